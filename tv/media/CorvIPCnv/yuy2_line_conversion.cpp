/*
 * Converts a picture row by row, with the blending routine as a template argument so that both
 * public functions share one walk over the rows. The fast one takes 16 bytes at a time where SSE2
 * is built in and leaves the rest of a row to the plain loop. Neighbouring rows are read from the
 * source, never from the output, and no state passes between rows.
 */
#include "tv/media/CorvIPCnv/yuy2_line_conversion.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiso::ipcnv {

namespace {

constexpr int kStillLimit = 24;

void BlendGroupsPlain(const uint8_t* above, const uint8_t* own, const uint8_t* below, uint8_t* out,
                      size_t bytes) {
    for (size_t g = 0; g + 4 <= bytes; g += 4) {
        std::memcpy(out + g, own + g, 4);
        // A difference of exactly 24 is still. Only the first luma is tested, and it decides for
        // both.
        if (std::abs(int(own[g]) - int(above[g])) <= kStillLimit) continue;
        // The sum is formed as int, so its maximum of 1020 does not overflow before the shift.
        out[g] = static_cast<uint8_t>((2 * above[g] + own[g] + below[g]) >> 2);
        out[g + 2] = static_cast<uint8_t>((2 * above[g + 2] + own[g + 2] + below[g + 2]) >> 2);
    }
}

#if defined(__SSE2__)
// Sixteen bytes (four groups) at a time; the rest by the plain form.
void BlendGroups(const uint8_t* above, const uint8_t* own, const uint8_t* below, uint8_t* out, size_t bytes) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi8(kStillLimit);
    // Selects bytes 0 and 2 of each group, the two lumas, so chroma is taken from the row itself.
    const __m128i luma = _mm_set1_epi32(0x00FF00FF);
    const __m128i one = _mm_set1_epi8(1);
    const __m128i all = _mm_set1_epi8(-1);
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(own + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
        // |o - a| > 24 per byte, then the first byte's answer over its group.
        const __m128i diff = _mm_or_si128(_mm_subs_epu8(o, a), _mm_subs_epu8(a, o));
        const __m128i still = _mm_cmpeq_epi8(_mm_subs_epu8(diff, limit), zero);
        // The left shift moves the first byte's answer to the top and drops the others; the
        // arithmetic right shift then spreads its sign over the group.
        const __m128i moving = _mm_srai_epi32(_mm_slli_epi32(_mm_andnot_si128(still, all), 24), 24);
        const __m128i mask = _mm_and_si128(moving, luma);
        // (2a + o + b) >> 2 == floor((a + floor((o + b) / 2)) / 2), each a
        // rounding-up byte average less the lost low bit.
        const __m128i ob = _mm_sub_epi8(_mm_avg_epu8(o, b), _mm_and_si128(_mm_xor_si128(o, b), one));
        const __m128i blended = _mm_sub_epi8(_mm_avg_epu8(a, ob), _mm_and_si128(_mm_xor_si128(a, ob), one));
        const __m128i result = _mm_or_si128(_mm_and_si128(mask, blended), _mm_andnot_si128(mask, o));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), result);
    }
    // Fewer than 16 bytes remain: a width of 18 has 36 bytes, of which the last 4 come here.
    BlendGroupsPlain(above + i, own + i, below + i, out + i, bytes - i);
}
#else
void BlendGroups(const uint8_t* above, const uint8_t* own, const uint8_t* below, uint8_t* out, size_t bytes) {
    BlendGroupsPlain(above, own, below, out, bytes);
}
#endif

template <void (*Blend)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t)>
void Convert(const uint8_t* source, size_t sourcePitch, uint8_t* destination, size_t destinationPitch,
             uint32_t width, uint32_t height) {
    const size_t line = size_t(width) * 2;
    for (uint32_t k = 0; k < height; ++k) {
        const uint8_t* own = source + size_t(k) * sourcePitch;
        uint8_t* out = destination + size_t(k) * destinationPitch;
        // Only rows with a neighbour on both sides go on to Blend, so it never reads outside the
        // picture. With a height of 6, row 5 is copied.
        if (k % 2 == 0 || k + 1 >= height) {
            std::memcpy(out, own, line);
            continue;
        }
        Blend(own - sourcePitch, own, own + sourcePitch, out, line);
    }
}

}  // namespace

void ConvertYuy2Lines(const uint8_t* source, size_t sourcePitch, uint8_t* destination, size_t destinationPitch,
                      uint32_t width, uint32_t height) {
    Convert<BlendGroups>(source, sourcePitch, destination, destinationPitch, width, height);
}

void ConvertYuy2LinesPlain(const uint8_t* source, size_t sourcePitch, uint8_t* destination,
                           size_t destinationPitch, uint32_t width, uint32_t height) {
    Convert<BlendGroupsPlain>(source, sourcePitch, destination, destinationPitch, width, height);
}

}  // namespace kiso::ipcnv

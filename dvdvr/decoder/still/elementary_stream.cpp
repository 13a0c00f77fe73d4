#include "dvdvr/decoder/still/elementary_stream.h"

#include <algorithm>
#include <new>

namespace kiso::still {
namespace {

constexpr size_t kGrowStep = 65536;

// Finds the next start code prefix 00 00 01 at or after pos whose code
// byte lies inside the pack; answers the offset of the prefix or kPackSize.
size_t FindPrefix(const uint8_t* p, size_t pos) {
    for (; pos + 3 < kPackSize; ++pos)
        if (p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1) return pos;
    return kPackSize;
}

void Append(std::vector<uint8_t>& out, const uint8_t* from, size_t n) {
    size_t need = out.size() + n;
    if (need > out.capacity()) out.reserve((need + kGrowStep - 1) / kGrowStep * kGrowStep);
    out.insert(out.end(), from, from + n);
}

// Offset of the payload of the video PES packet whose flag bytes start at
// pos, or 0 when its header is not one we know or leaves the pack.
size_t PayloadOffset(const uint8_t* p, size_t pos) {
    if (pos >= kPackSize) return 0;
    if ((p[pos] & 0xC0) == 0x80) {  // MPEG-2: two flag bytes, header length
        if (pos + 2 >= kPackSize) return 0;
        return pos + 3 + p[pos + 2];
    }
    while (pos < kPackSize && p[pos] == 0xFF) ++pos;  // MPEG-1 stuffing
    if (pos < kPackSize && (p[pos] & 0xC0) == 0x40) pos += 2;  // buffer size
    if (pos >= kPackSize) return 0;
    uint8_t b = p[pos];
    if (b == 0x0F) return pos + 1;
    if ((b & 0xF0) == 0x20) return pos + 5;
    if ((b & 0xF0) == 0x30) return pos + 10;
    return 0;
}

void ExtractFromPack(const uint8_t* p, std::vector<uint8_t>& out) {
    size_t pos = 0;
    while (kPackSize - pos >= 4) {
        pos = FindPrefix(p, pos);
        if (pos >= kPackSize) return;
        uint8_t code = p[pos + 3];
        size_t start = pos;
        pos += 4;
        if (code == 0xBA) {
            pos += 8;
            continue;
        }
        if (code <= 0xB9) return;
        if (pos + 2 > kPackSize) return;
        size_t length = static_cast<size_t>(p[pos]) << 8 | p[pos + 1];
        pos += 2;
        if (code != 0xE0) {
            pos += length;
            continue;
        }
        // A packet never runs past its pack: a length that says so is
        // damaged, and the pack's bytes are taken.
        size_t end = std::min(start + 6 + length, kPackSize);
        size_t payload = PayloadOffset(p, pos);
        if (payload != 0 && payload < end) Append(out, p + payload, end - payload);
        return;
    }
}

}  // namespace

bool ExtractVideoStream(const uint8_t* packs, size_t size, std::vector<uint8_t>& out) {
    static constexpr uint8_t kSequenceEnd[] = {0x00, 0x00, 0x01, 0xB7};
    out.clear();
    try {
        if (packs)
            for (size_t off = 0; off + kPackSize <= size; off += kPackSize)
                ExtractFromPack(packs + off, out);
        Append(out, kSequenceEnd, sizeof kSequenceEnd);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace kiso::still

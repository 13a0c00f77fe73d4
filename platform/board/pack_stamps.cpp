/*
 * Reads and rewrites the clock fields of a program-stream pack in place. ForEachStamp walks the
 * units after the pack header and reports where each PTS or DTS lies; the public functions pass it
 * a small callback that checks, reads or shifts. IsWholePack must have accepted a pack before the
 * others see it, because they ignore the walk's result.
 */
#include "platform/board/pack_stamps.h"

#include <algorithm>

namespace kiso::board {
namespace {

// The clock has 33 bits at 90 kHz and starts over after about 26.5 hours.
constexpr int64_t kWrap = int64_t{1} << 33;
constexpr size_t kPack = 2048;

bool StartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The 33 bits lie in three groups with marker bits between them: 32 to 30, 29 to 15 and 14 to 0.
int64_t ReadScr(const uint8_t* p) {
    return (int64_t{p[0] & 0x38u} << 27) | (int64_t{p[0] & 0x03u} << 28) | (int64_t{p[1]} << 20) |
           (int64_t{p[2] & 0xF8u} << 12) | (int64_t{p[2] & 0x03u} << 13) | (int64_t{p[3]} << 5) |
           (int64_t{p[4]} >> 3);
}

// The masks on the old bytes keep the marker bits and the top of the SCR extension, which shares
// the last byte.
void WriteScr(uint8_t* p, int64_t base) {
    p[0] = static_cast<uint8_t>((p[0] & 0xC4u) | ((base >> 27) & 0x38) | ((base >> 28) & 0x03));
    p[1] = static_cast<uint8_t>(base >> 20);
    p[2] = static_cast<uint8_t>((p[2] & 0x04u) | ((base >> 12) & 0xF8) | ((base >> 13) & 0x03));
    p[3] = static_cast<uint8_t>(base >> 5);
    p[4] = static_cast<uint8_t>((p[4] & 0x07u) | ((base << 3) & 0xF8));
}

int64_t ReadPts(const uint8_t* p) {
    return (int64_t{p[0] & 0x0Eu} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFEu} << 14) |
           (int64_t{p[3]} << 7) | (int64_t{p[4]} >> 1);
}

void WritePts(uint8_t* p, int64_t pts) {
    p[0] = static_cast<uint8_t>((p[0] & 0xF1u) | ((pts >> 29) & 0x0E));
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>((p[2] & 0x01u) | ((pts >> 14) & 0xFE));
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>((p[4] & 0x01u) | ((pts << 1) & 0xFE));
}

// The remainder of a negative number is negative, hence the added kWrap: -1 becomes 2^33 - 1.
int64_t Wrap(int64_t v) { return ((v % kWrap) + kWrap) % kWrap; }

// A PES stream whose header carries the MPEG-2 optional fields.
bool HasMpeg2Header(uint8_t id) { return id == 0xBD || (id >= 0xC0 && id <= 0xEF); }

// Calls fn(offset of the PTS or DTS field, is video) for every stamp of the
// pack; false when a unit runs past the pack.
template <class Fn>
bool ForEachStamp(const uint8_t* pack, Fn fn) {
    // The header takes 14 bytes plus the stuffing counted in the low three bits of byte 13.
    size_t o = 14 + (pack[13] & 7u);
    while (o < kPack) {
        if (o + 6 > kPack || !StartCode(pack + o)) return false;
        const uint8_t id = pack[o + 3];
        if (id == 0xBA || id < 0xB9) return false;
        const size_t length = size_t{pack[o + 4]} << 8 | pack[o + 5];
        if (o + 6 + length > kPack) return false;
        if (HasMpeg2Header(id) && length >= 3 && (pack[o + 6] & 0xC0) == 0x80) {
            const unsigned flags = pack[o + 7] >> 6;
            const size_t header = pack[o + 8];
            // A PTS alone takes 5 bytes, a PTS with a DTS 10; both must fit in the declared header
            // length.
            const size_t need = flags == 3 ? 10 : flags == 2 ? 5 : 0;
            if (3 + header > length || need > header) return false;
            const bool video = id >= 0xE0;
            if (flags >= 2) fn(o + 9, video);
            if (flags == 3) fn(o + 14, video);
        }
        o += 6 + length;
    }
    return o == kPack;
}

}  // namespace

bool IsWholePack(const uint8_t* pack, size_t size) {
    if (size != kPack || !StartCode(pack) || pack[3] != 0xBA || (pack[4] & 0xC0) != 0x40) return false;
    return ForEachStamp(pack, [](size_t, bool) {});
}

int64_t PackScr(const uint8_t* pack) { return ReadScr(pack + 4); }

bool FirstPts(const uint8_t* pack, int64_t* pts, bool* video) {
    bool found = false;
    ForEachStamp(pack, [&](size_t at, bool is_video) {
        if (found) return;
        found = true;
        *pts = ReadPts(pack + at);
        *video = is_video;
    });
    return found;
}

int64_t LastStamp(const uint8_t* pack) {
    int64_t last = ReadScr(pack + 4);
    ForEachStamp(pack, [&](size_t at, bool) { last = std::max(last, ReadPts(pack + at)); });
    return last;
}

// A negative result wraps: an SCR of 100 shifted by -200 becomes 2^33 - 100.
void ShiftPack(uint8_t* pack, int64_t delta) {
    WriteScr(pack + 4, Wrap(ReadScr(pack + 4) + delta));
    ForEachStamp(pack, [&](size_t at, bool) { WritePts(pack + at, Wrap(ReadPts(pack + at) + delta)); });
}

}  // namespace kiso::board

/*
 * Turns a program-stream file into VOBU entries by hopping from start code to start code. The
 * scanner hands out one code at a time, StartCodeLength tells how far it reaches and Skip jumps
 * there, so the payloads of known packets other than video go unsearched. IndexProgramStream first
 * runs a separate scanner over the end of a large file for an early last PTS, then walks from
 * offset 0, holding the state of the open VOBU until a system header in a later pack closes it.
 * Skip counts from the last code returned, so it belongs directly after Next.
 */
#include "dvdvr/decoder/file_index.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace kiso::playback {

namespace {

constexpr int64_t kEndScanBytes = 1 << 20;
constexpr uint8_t kCodePack = 0xBA, kCodeSystemHeader = 0xBB, kCodePadding = 0xBE, kCodePrivate1 = 0xBD,
                  kCodePrivate2 = 0xBF, kCodeVideo = 0xE0, kCodePicture = 0x00, kCodeExtension = 0xB5;

bool IsIndexedAudio(uint8_t code) { return code == 0xC0 || code == 0xC1 || code == 0xD0 || code == 0xD1; }

// The length field in bytes 4 and 5 counts what follows it, hence the 6: 07 EC gives 2028 + 6 =
// 2034. With fewer than 6 bytes at hand only the code itself is passed.
int64_t PesLength(const StartCode& c) {
    if (c.available < 6) return 4;
    return ((int64_t{c.bytes[4]} << 8) | c.bytes[5]) + 6;
}

template <typename T>
T Clamped(int64_t v) {
    return static_cast<T>(std::clamp<int64_t>(v, 0, std::numeric_limits<T>::max()));
}

}  // namespace

StartCodeScanner::StartCodeScanner(int fd, int64_t begin, int64_t end)
    : fd_(fd), end_(end), buf_(kBlock + kKeep), base_(begin), last_(begin) {}

// Moves the bytes from keep_from on to the front and reads behind them, shifting base_ and pos_ to
// match. StartCode::bytes points into this buffer, so it holds only until the following Next.
bool StartCodeScanner::Refill(size_t keep_from) {
    keep_from = std::min(keep_from, len_);
    std::memmove(buf_.data(), buf_.data() + keep_from, len_ - keep_from);
    base_ += static_cast<int64_t>(keep_from);
    len_ -= keep_from;
    pos_ -= std::min(pos_, keep_from);
    const int64_t at = base_ + static_cast<int64_t>(len_);
    const int64_t want = std::min<int64_t>(static_cast<int64_t>(buf_.size() - len_), end_ - at);
    if (want <= 0) return false;
    const ssize_t got = ::pread(fd_, buf_.data() + len_, static_cast<size_t>(want), at);
    if (got <= 0) return false;  // a failed or empty read ends the scan
    len_ += static_cast<size_t>(got);
    return true;
}

bool StartCodeScanner::Next(StartCode* code) {
    while (!ended_) {
        while (pos_ + 3 <= len_) {
            const uint8_t* p = buf_.data() + pos_;
            // A third byte above 1 can belong to no 00 00 01 that starts here or at the next two
            // places, so three bytes go by at once.
            if (p[2] > 1) pos_ += 3;
            else if (p[2] == 1 && p[1] == 0 && p[0] == 0) break;
            else ++pos_;
        }
        const bool found = pos_ + 3 <= len_;
        const bool more = base_ + static_cast<int64_t>(len_) < end_;
        // Handed out only with kKeep bytes at hand or at the end of the range, so that a header
        // cut by a block's edge is whole when the length and PTS are read from it.
        if (found && (pos_ + kKeep <= len_ || !more)) {
            if (pos_ + 4 > len_) return ended_ = true, false;
            code->code = buf_[pos_ + 3];
            code->offset = base_ + static_cast<int64_t>(pos_);
            code->bytes = buf_.data() + pos_;
            code->available = len_ - pos_;
            last_ = code->offset;
            pos_ += 3;  // a Skip moves on from the code's start
            return true;
        }
        // The code's header, or the bytes after a partial code, come in the next block.
        if (!more || !Refill(found ? pos_ : std::max(pos_, len_ >= 2 ? len_ - 2 : 0))) ended_ = true;
    }
    return false;
}

void StartCodeScanner::Skip(int64_t length) {
    // The minimum of 3 gets past the code just returned, so a short length cannot make Next return
    // it again.
    const int64_t target = last_ + std::max<int64_t>(length, 3);
    if (target <= base_ + static_cast<int64_t>(len_)) {
        pos_ = static_cast<size_t>(target - base_);
        return;
    }
    // Past what was read: on from there.
    pos_ = len_ = 0;
    base_ = target;
    if (target >= end_) ended_ = true;
}

int64_t StartCodeLength(const StartCode& c, int32_t* video_header) {
    if (video_header) *video_header = 0;
    const uint8_t code = c.code;
    if (code == kCodePack) {
        if (c.available < 14) return 4;
        if ((c.bytes[4] & 0xC0) != 0x40) return 12;  // an MPEG-1 pack header
        // The low three bits of byte 13 count the stuffing bytes: F8 gives 14, FB gives 17.
        return 14 + (c.bytes[13] & 7);
    }
    if (code == kCodeVideo) {
        // Byte 8 counts the header bytes after the first nine, so 10 gives 19. The return value
        // still spans the whole packet, which is what the end scan skips.
        const int64_t header = c.available >= 9 ? 9 + int64_t{c.bytes[8]} : 4;
        if (video_header) *video_header = static_cast<int32_t>(header);
        return PesLength(c);
    }
    if (code == kCodeSystemHeader || code == kCodePrivate2 || code == kCodePrivate1 || code == kCodePadding ||
        IsIndexedAudio(code))
        return PesLength(c);
    if (code == kCodePicture) return 5;
    if (code == kCodeExtension) return c.available > 4 && (c.bytes[4] & 0xF0) == 0x80 ? 8 : 4;
    return 4;
}

int64_t PesPts(const uint8_t* p, size_t n) {
    if (n < 14 || (p[6] & 0xC0) != 0x80 || !(p[7] & 0x80) || p[8] < 5) return -1;
    // The 33 bits lie in five bytes between marker bits, which the masks and shifts drop: 21 00 05
    // BF 21 gives 65536 + 24448 + 16 = 90000, one second.
    const uint8_t* t = p + 9;
    return (int64_t{t[0] & 0x0E} << 29) | (int64_t{t[1]} << 22) | (int64_t{t[2] & 0xFE} << 14) |
           (int64_t{t[3]} << 7) | (t[4] >> 1);
}

bool IndexProgramStream(int fd, int64_t size, const FileIndexHooks& hooks, int64_t* first_pts, int64_t* last_pts) {
    *first_pts = 0;
    *last_pts = 0;
    auto stopped = [&] { return hooks.stop && hooks.stop(); };
    StartCode c;
    int32_t header = 0;
    if (size > kEndScanBytes) {
        StartCodeScanner end_scan(fd, size - kEndScanBytes, size);
        while (!stopped() && end_scan.Next(&c)) {
            if (c.code == kCodeVideo) *last_pts = std::max(*last_pts, PesPts(c.bytes, c.available));
            end_scan.Skip(StartCodeLength(c, nullptr));
        }
        if (hooks.end_scanned && !stopped()) hooks.end_scanned(*last_pts);
    }

    StartCodeScanner scan(fd, 0, size);
    int64_t packs = 0, last_pack = 0, vobu_start = 0, i_packs = 0, fields = 0;
    bool intra_seen = false, have_first = false;
    auto close_vobu = [&](int64_t end) {
        if (hooks.append)
            hooks.append({Clamped<uint32_t>(end - vobu_start), Clamped<uint16_t>(i_packs), Clamped<uint16_t>(fields)});
    };
    while (scan.Next(&c)) {
        if (stopped()) return false;
        const int64_t length = StartCodeLength(c, &header);
        switch (c.code) {
            case kCodePack:
                last_pack = c.offset;
                if (hooks.on_pack) hooks.on_pack(++packs);
                break;
            case kCodeSystemHeader:
                // The VOBU begins at the pack holding the system header, not at the header itself.
                // Equal offsets mean that no earlier VOBU is open, as with a system header in the
                // file's first pack, or that this pack has already opened one.
                if (last_pack != vobu_start) close_vobu(last_pack);
                vobu_start = last_pack;
                i_packs = fields = 0;
                intra_seen = false;
                break;
            case kCodeVideo: {
                // This pass raises last_pts too, so a file too small for the end scan also gets
                // one.
                if (const int64_t pts = PesPts(c.bytes, c.available); pts >= 0) {
                    if (!have_first) *first_pts = pts;
                    have_first = true;
                    *last_pts = std::max(*last_pts, pts);
                }
                scan.Skip(header);  // its payload is scanned for pictures
                continue;
            }
            case kCodePicture:
                if (intra_seen && i_packs == 0) i_packs = (last_pack - vobu_start + 2047) / 2048;
                if (c.available > 5 && (c.bytes[5] & 0x38) == 0x08) intra_seen = true;
                break;
            case kCodeExtension:
                // The low two bits of byte 6 are the picture structure: 3 is a frame with two
                // fields, other values a single field.
                if (length == 8 && c.available > 6) fields += (c.bytes[6] & 3) == 3 ? 2 : 1;
                break;
            default:
                break;
        }
        scan.Skip(length);
    }
    if (stopped()) return false;
    // The last VOBU ends with the file.
    if (fields > 0 && size > vobu_start) close_vobu(size);
    return true;
}

}  // namespace kiso::playback

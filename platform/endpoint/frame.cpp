/*
 * Turns a Frame into the bytes that cross an endpoint's socket, and back. Decoding from a buffer
 * and reading from a blocking socket run the same header check before they fill a Frame, so both
 * refuse the same headers. Sending encodes the whole frame first, then writes until the last byte
 * is taken. No state is kept between calls, and a failed read can leave the stream in the middle
 * of a frame, so the connection is of no further use.
 */
#include "platform/endpoint/frame.h"

#include "platform/io/full_io.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace kiso::endpoint {

namespace {

uint32_t Get32(const uint8_t* p) {
    // Each byte is widened to uint32_t first; as a promoted int, a top byte of 0x80 or more would
    // be shifted into the sign bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

uint64_t Get64(const uint8_t* p) { return uint64_t{Get32(p)} | uint64_t{Get32(p + 4)} << 32; }

void Put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void Put64(uint8_t* p, uint64_t v) {
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(v >> 32));
}

// Checks a header; on success gives the length of the texts after it.
DecodeStatus CheckHeader(const uint8_t* h, size_t* text_len) {
    if (std::memcmp(h, kFrameMagic, 4) != 0) return DecodeStatus::BadMagic;
    uint8_t kind = h[4];
    // FillFrame casts this byte to FrameKind unchecked, so the range 1 to 5 has to be enforced
    // here.
    if (kind < static_cast<uint8_t>(FrameKind::Hello) || kind > static_cast<uint8_t>(FrameKind::Activate))
        return DecodeStatus::UnknownKind;
    if (h[7] != 0 || Get32(h + 12) != 0) return DecodeStatus::BadLayout;
    if (h[6] != 0 && kind != static_cast<uint8_t>(FrameKind::Hello)) return DecodeStatus::BadLayout;
    *text_len = size_t{h[5]} + size_t{h[6]};
    return DecodeStatus::Ok;
}

void FillFrame(const uint8_t* h, const uint8_t* text, Frame* out) {
    out->kind = static_cast<FrameKind>(h[4]);
    out->message = Get32(h + 8);
    out->wparam = static_cast<int64_t>(Get64(h + 16));
    out->lparam = static_cast<int64_t>(Get64(h + 24));
    out->name.assign(reinterpret_cast<const char*>(text), h[5]);
    out->title.assign(reinterpret_cast<const char*>(text) + h[5], h[6]);
}

}  // namespace

Decoded DecodeFrame(std::span<const uint8_t> bytes, Frame* out) {
    if (bytes.size() < kFrameHeaderSize) {
        // A wrong start is told at once, not after more bytes came.
        size_t n = bytes.size() < 4 ? bytes.size() : 4;
        if (std::memcmp(bytes.data(), kFrameMagic, n) != 0) return {DecodeStatus::BadMagic};
        return {DecodeStatus::NeedMore};
    }
    size_t text_len = 0;
    if (DecodeStatus s = CheckHeader(bytes.data(), &text_len); s != DecodeStatus::Ok) return {s};
    // The size is at least 32 here, so the subtraction cannot wrap.
    if (bytes.size() - kFrameHeaderSize < text_len) return {DecodeStatus::NeedMore};
    FillFrame(bytes.data(), bytes.data() + kFrameHeaderSize, out);
    return {DecodeStatus::Ok, kFrameHeaderSize + text_len};
}

std::vector<uint8_t> EncodeFrame(const Frame& f) {
    if (f.name.size() > kMaxFrameText || f.title.size() > kMaxFrameText) return {};
    // The zero fill supplies byte 7 and bytes 12 to 15, which CheckHeader requires to be 0.
    std::vector<uint8_t> out(kFrameHeaderSize + f.name.size() + f.title.size(), 0);
    std::memcpy(out.data(), kFrameMagic, 4);
    out[4] = static_cast<uint8_t>(f.kind);
    out[5] = static_cast<uint8_t>(f.name.size());
    out[6] = static_cast<uint8_t>(f.title.size());
    Put32(out.data() + 8, f.message);
    Put64(out.data() + 16, static_cast<uint64_t>(f.wparam));
    Put64(out.data() + 24, static_cast<uint64_t>(f.lparam));
    std::memcpy(out.data() + kFrameHeaderSize, f.name.data(), f.name.size());
    std::memcpy(out.data() + kFrameHeaderSize + f.name.size(), f.title.data(), f.title.size());
    return out;
}

bool ReadFrame(int fd, Frame* out) {
    // 32 + 2 * 255 = 542 bytes hold the longest texts that two length bytes can announce.
    uint8_t buf[kMaxFrameSize];
    if (!io::ReadFull(fd, buf, kFrameHeaderSize)) return false;
    size_t text_len = 0;
    if (CheckHeader(buf, &text_len) != DecodeStatus::Ok) return false;
    if (!io::ReadFull(fd, buf + kFrameHeaderSize, text_len)) return false;
    FillFrame(buf, buf + kFrameHeaderSize, out);
    return true;
}

bool WriteFrame(int fd, const Frame& f) {
    std::vector<uint8_t> bytes = EncodeFrame(f);
    // An encoded frame has at least 32 bytes, so empty can only mean that a text was too long.
    if (bytes.empty()) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an error
        // return instead of a SIGPIPE.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace kiso::endpoint

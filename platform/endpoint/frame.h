// The frames that carry window messages between processes over an
// endpoint's stream socket. Every field is written explicitly in
// little-endian order:
//
//   offset size field
//   0      4    magic "KWM1"
//   4      1    kind: 1 hello, 2 post, 3 send, 4 reply, 5 activate
//   5      1    name length (0..255)
//   6      1    title length (0..255; hello only)
//   7      1    0
//   8      4    message number (0 when a name is given)
//   12     4    0
//   16     8    wParam (signed 64-bit)
//   24     8    lParam (signed 64-bit; a reply's result)
//   32     n    name, then title
//
// A hello names the window's class and title and carries the owner's
// process id in wParam. A post or send names a registered message by its
// name, which the receiver maps to its own number; other messages go by
// number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kiso::endpoint {

enum class FrameKind : uint8_t { Hello = 1, Post = 2, Send = 3, Reply = 4, Activate = 5 };

inline constexpr uint8_t kFrameMagic[4] = {'K', 'W', 'M', '1'};
inline constexpr size_t kFrameHeaderSize = 32;
inline constexpr size_t kMaxFrameText = 255;
inline constexpr size_t kMaxFrameSize = kFrameHeaderSize + 2 * kMaxFrameText;

struct Frame {
    FrameKind kind = FrameKind::Post;
    uint32_t message = 0;
    int64_t wparam = 0;
    int64_t lparam = 0;
    std::string name;   // registered message name, or a hello's window class
    std::string title;  // a hello's window title
};

enum class DecodeStatus {
    Ok,
    NeedMore,     // the buffer holds only part of a frame
    BadMagic,
    UnknownKind,
    BadLayout,    // reserved bytes set, or a title outside a hello
};

struct Decoded {
    DecodeStatus status;
    size_t consumed = 0;  // bytes of the frame when Ok
};

// Decodes the first frame of `bytes`. Never reads past the span.
Decoded DecodeFrame(std::span<const uint8_t> bytes, Frame* out);

// Empty when a text is longer than 255 bytes.
std::vector<uint8_t> EncodeFrame(const Frame& f);

// Blocking whole-frame I/O on a socket; false on an error, the end of the
// stream or a frame that does not decode (the caller closes the connection).
bool ReadFrame(int fd, Frame* out);
bool WriteFrame(int fd, const Frame& f);

}  // namespace kiso::endpoint

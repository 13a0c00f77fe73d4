// Boards whose V4L2 driver delivers an MPEG-2 program stream of the DVD
// kind (the ivtv, cx18 and pvrusb2 kind). Every call to the device goes
// through a seam over open, ioctl, read and close, so that tests replay a
// recorded transcript instead of a card.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/board/board.h"

namespace kiso::board {

class V4l2Io {
public:
    virtual ~V4l2Io() = default;
    virtual std::vector<std::string> Devices() = 0;  // /dev/video* in order
    virtual int Open(const std::string& path) = 0;   // a descriptor, or -1
    virtual void Close(int fd) = 0;
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;  // 0, or -1 with errno
    virtual ssize_t Read(int fd, void* buffer, size_t size) = 0;
};

// The system's devices.
V4l2Io& RealV4l2();

// The first device whose driver captures and offers the MPEG stream
// controls; empty when none does.
std::string FindV4l2MpegCard(V4l2Io& io);

// The board on a device; null when it cannot be opened or has no MPEG encoder.
std::unique_ptr<Board> OpenV4l2Board(V4l2Io& io, const std::string& device);

}  // namespace kiso::board

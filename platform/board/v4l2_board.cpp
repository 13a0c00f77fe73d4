#include "platform/board/v4l2_board.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace kiso::board {
namespace {

class SystemV4l2 final : public V4l2Io {
public:
    std::vector<std::string> Devices() override {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("video", 0) == 0) out.push_back(entry.path().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    int Open(const std::string& path) override { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
    void Close(int fd) override { ::close(fd); }
    int Ioctl(int fd, unsigned long request, void* arg) override {
        int r;
        do r = ::ioctl(fd, request, arg);
        while (r == -1 && errno == EINTR);
        return r;
    }
    ssize_t Read(int fd, void* buffer, size_t size) override { return ::read(fd, buffer, size); }
};

}  // namespace

V4l2Io& RealV4l2() {
    static SystemV4l2 io;
    return io;
}

std::string FindV4l2MpegCard(V4l2Io&) { return {}; }

std::unique_ptr<Board> OpenV4l2Board(V4l2Io&, const std::string&) { return nullptr; }

}  // namespace kiso::board

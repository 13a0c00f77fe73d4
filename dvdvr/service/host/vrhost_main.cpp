// VRHost: the DVD-VR service program.
#include <climits>
#include <cstdint>
#include <string>
#include <unistd.h>
#include <vector>

#include "dvdvr/service/host/vrhost_shell.h"

int main(int argc, char** argv) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = n > 0 ? std::string(self, size_t(n)) : std::string(argv[0]);
    std::vector<std::string> args(argv + 1, argv + argc);
    // The exit status keeps the low eight bits of the result (1 when those
    // are 0 for a failure).
    const int32_t result = vr::service::RunVrHostShell(program, args);
    const int status = int(uint32_t(result) & 0xFF);
    return result != 0 && status == 0 ? 1 : status;
}

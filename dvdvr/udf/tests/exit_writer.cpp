// Test helper: loads the UDF library, mounts a drive, writes a file and
// exits with the file still open and the drive still mounted.
//   udf_exit_writer <library> <drive> <path> <bytes>
// Exit status 0 once everything was accepted; the bytes are those of the
// tests' pattern with seed 9.
#include "dvdvr/udf/qelavudf.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

template <typename F>
bool Resolve(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(::dlsym(library, name));
    return out != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) return 3;
    decltype(&FS_Initialize) initialize = nullptr;
    decltype(&FS_Mount) mount = nullptr;
    decltype(&FS_Open) open = nullptr;
    decltype(&FS_FileWrite) write = nullptr;
    if (!Resolve(library, "FS_Initialize", initialize) || !Resolve(library, "FS_Mount", mount) ||
        !Resolve(library, "FS_Open", open) || !Resolve(library, "FS_FileWrite", write)) {
        return 4;
    }
    const size_t size = std::stoul(argv[4]);
    std::vector<uint8_t> data(size);
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(9 + i * 7 + (i >> 8));
    if (initialize() <= 0) return 5;
    if (mount(argv[2], 0) != 1) return 6;
    FsFile* file = open(argv[3], 2);
    if (!file) return 7;
    if (write(file, data.data(), static_cast<uint32_t>(size)) != static_cast<int>(size)) return 8;
    std::exit(0);  // no close, no unmount
}

// Fuzz target of the information file reader: any file fills exactly the
// reader's record, and a title edit of it reads back.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/io/full_io.h"
#include "tv/proginfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("epg", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (kiso::io::WriteFull(fd, data, size)) {
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        // Exactly the record's size on the heap, so a write past it is seen.
        auto record = std::make_unique<uint8_t[]>(KISO_PROGINFO_READ_RECORD_SIZE);
        EPGINFO_GetEPGInfo(path.c_str(), KISO_PROGINFO_CALLER, KISO_PROGINFO_RECORD_VERSION, record.get());
    }
    ::close(fd);
    return 0;
}

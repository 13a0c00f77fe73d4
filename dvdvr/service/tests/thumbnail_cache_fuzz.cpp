// Fuzzes the loading of a disc's thumbnail cache from an earlier run: the
// input is a 4-byte length, that many bytes of THUMBNAIL.IDX, and the rest
// as THUMBNAIL.DAT. Every entry found is looked up, a picture is added and
// the cache is written back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>

#include "dvdvr/service/core/thumbnail_cache.h"
#include "platform/io/full_io.h"

using namespace vr::service;

namespace {

// A folder of its own, removed at exit (a plain array: no destructor runs
// before the exit handler).
std::string Folder() {
    static char folder[32] = "/tmp/kiso-thumbfuzz-XXXXXX";
    static const bool made = [] {
        if (!::mkdtemp(folder)) std::abort();
        std::atexit([] {
            const std::string disc = Folder() + "00000001/";
            for (const char* f : {kCacheNavigationFile, kCacheIndexFile, kCacheDataFile}) ::unlink((disc + f).c_str());
            ::rmdir(disc.c_str());
            ::unlink((Folder() + kCacheNavigationFile).c_str());
            ::rmdir(folder);
        });
        return true;
    }();
    (void)made;
    return std::string(folder) + "/";
}

void Write(const std::string& path, const uint8_t* data, size_t size) {
    kiso::io::WriteFileWhole(path, O_TRUNC, 0600, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    uint32_t indexSize = 0;
    std::memcpy(&indexSize, data, 4);
    data += 4;
    size -= 4;
    if (indexSize > size) indexSize = uint32_t(size);
    const uint8_t nav[4] = {'N', 'A', 'V', '1'};
    ThumbnailCache cache(Folder(), 2, 2);
    cache.PrepareMount(nav);
    const std::string disc = Folder() + "00000001/";
    ::mkdir(disc.c_str(), 0700);
    Write(disc + kCacheNavigationFile, nav, sizeof nav);
    Write(disc + kCacheIndexFile, data, indexSize);
    Write(disc + kCacheDataFile, data + indexSize, size - indexSize);
    if (cache.Open(1) != 0) return 0;
    const auto entries = cache.entries();
    for (const ThumbnailEntry& e : entries) (void)cache.Lookup(e.vob, e.frame);
    if (kiso::BitmapPtr picture = kiso::Bitmap::Create(2, 2)) (void)cache.Store(9, 9, *picture);
    (void)cache.Close(nullptr);
    return 0;
}

#include "dvdvr/service/core/drive_volume.h"

#include <string>

#include "dvdvr/udf/qelavudf.h"

namespace vr::service {
namespace {

constexpr uint32_t kMountRead = 1;
constexpr uint32_t kFileOpenRead = 1;
// VR_MANGR.IFO is far smaller; a larger file is not taken.
constexpr size_t kLargestNavigation = 16u << 20;

// The drive's volume mounted for reading while the object lives.
class ReadMount {
public:
    explicit ReadMount(uint32_t driveIndex) {
        if (driveIndex >= 26) return;
        volume_ = std::string(1, char('A' + driveIndex)) + ":";
        // The drives are looked for again, so that a drive or medium that
        // came since is seen.
        FS_Initialize();
        mounted_ = FS_Mount(volume_.c_str(), kMountRead) != 0;
    }
    ~ReadMount() {
        if (mounted_) FS_Umount(volume_.c_str());
    }
    ReadMount(const ReadMount&) = delete;
    ReadMount& operator=(const ReadMount&) = delete;
    bool mounted() const { return mounted_; }
    const std::string& volume() const { return volume_; }

private:
    std::string volume_;
    bool mounted_ = false;
};

}  // namespace

bool DriveVolumeReadable(uint32_t driveIndex) { return ReadMount(driveIndex).mounted(); }

bool ReadDriveNavigation(uint32_t driveIndex, std::vector<uint8_t>& out) {
    out.clear();
    ReadMount mount(driveIndex);
    if (!mount.mounted()) return false;
    FsFile* file = FS_Open((mount.volume() + "\\DVD_RTAV\\VR_MANGR.IFO").c_str(), kFileOpenRead);
    if (!file) return false;
    bool ok = true;
    uint8_t chunk[65536];
    while (true) {
        const int n = FS_FileRead(file, chunk, sizeof chunk);
        if (n < 0 || out.size() + size_t(n) > kLargestNavigation) {
            ok = false;
            break;
        }
        if (n == 0) break;
        out.insert(out.end(), chunk, chunk + n);
    }
    FS_Close(file);
    if (!ok) out.clear();
    return ok;
}

}  // namespace vr::service

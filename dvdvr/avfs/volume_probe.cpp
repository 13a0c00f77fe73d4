/*
 * Turns a drive letter into the mount answer that names the file system found on its medium.
 * ForeignFsCode gets a path from DrivePath, reads the start of that device or image and maps what
 * ProbeFileSystem recognises to a result code. DrivePath matches the library's drive list, sorted
 * by index, against the sorted /dev/sr* devices followed by the configured emulated paths. A step
 * that fails ends in the general kPiForeignFs answer.
 */
#include "dvdvr/avfs/volume_probe.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "dvdvr/udf/qelavudf.h"
#include "platform/io/full_io.h"
#include "platform/registry/registry.h"

namespace kiso::avfs {

namespace {

constexpr size_t kSector = 2048;
constexpr size_t kBootSector = 512;
constexpr size_t kRecognitionStart = 16 * kSector;
constexpr size_t kRecognitionSectors = 16;
// 16 sectors skipped plus 16 searched, at 2048 bytes each: 65536 bytes.
constexpr size_t kProbeBytes = kRecognitionStart + kRecognitionSectors * kSector;

// Emulated drives come last in the library's list, in this order.
void AddPaths(const std::string& text, std::vector<std::string>& out) {
    size_t pos = 0;
    // The last round sets next to text.size() and pos one past it, which ends the loop. Empty
    // parts and repeats are dropped: "a::b:a" adds a and b.
    while (pos <= text.size()) {
        size_t next = text.find(':', pos);
        if (next == std::string::npos) next = text.size();
        std::string p = text.substr(pos, next - pos);
        if (!p.empty() && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
        pos = next + 1;
    }
}

std::vector<std::string> EmulatedPaths() {
    std::vector<std::string> out;
    if (const char* env = std::getenv("KISO_EMULATED_DRIVES"); env && *env) AddPaths(env, out);
    reg::Key key;
    std::string value;
    if (reg::Key::Open(reg::Root::LocalMachine, "Software\\kiso\\qelAvudf", key) == reg::kOk &&
        key.QueryString("EmulatedDrives", value) == reg::kOk)
        AddPaths(value, out);
    return out;
}

std::vector<std::string> RealPaths() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code passed in, an unreadable /dev gives an empty list instead of an
    // exception.
    for (const auto& e : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 2 && name.compare(0, 2, "sr") == 0) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool HasId(std::span<const uint8_t> head, size_t at, const char* id) {
    const size_t n = std::strlen(id);
    // An id that would run past the end of the data counts as absent, so short input is never read
    // beyond its size.
    return at + n <= head.size() && std::memcmp(head.data() + at, id, n) == 0;
}

}  // namespace

ForeignFs ProbeFileSystem(std::span<const uint8_t> head) {
    bool beginning = false;
    for (size_t s = 0; s < kRecognitionSectors; ++s) {
        const size_t at = kRecognitionStart + s * kSector;
        if (at + 6 > head.size()) break;
        if (HasId(head, at + 1, "BEA01")) beginning = true;
        // An NSR id counts only once BEA01 has been seen in this or an earlier sector; TEA01
        // closes the sequence.
        if (beginning && (HasId(head, at + 1, "NSR02") || HasId(head, at + 1, "NSR03"))) return ForeignFs::kUdf;
        if (HasId(head, at + 1, "TEA01")) break;
    }
    // The size is tested first because bytes 510 and 511 are read next.
    if (head.size() < kBootSector || head[510] != 0x55 || head[511] != 0xAA) return ForeignFs::kUnknown;
    if (HasId(head, 82, "FAT32")) return ForeignFs::kFat32;
    if (HasId(head, 54, "FAT")) return ForeignFs::kFat;
    return ForeignFs::kUnknown;
}

std::string DrivePath(char letter) {
    const int n = FS_GetDriveInfo(nullptr, 0);
    if (n <= 0) return {};
    std::vector<FsDriveInfo> drives(static_cast<size_t>(n));
    // The second call may report more drives than the first; the vector holds n, so the count is
    // cut to n.
    const int got = std::min(FS_GetDriveInfo(drives.data(), static_cast<uint32_t>(n)), n);
    if (got <= 0) return {};
    drives.resize(static_cast<size_t>(got));
    std::sort(drives.begin(), drives.end(),
              [](const FsDriveInfo& a, const FsDriveInfo& b) { return a.drive_index < b.drive_index; });
    auto it = std::find_if(drives.begin(), drives.end(),
                           [&](const FsDriveInfo& d) { return d.drive_index == static_cast<uint32_t>(letter - 'A'); });
    if (it == drives.end()) return {};
    const size_t index = static_cast<size_t>(it - drives.begin());
    const std::vector<std::string> emulated = EmulatedPaths();
    // The first test keeps the unsigned subtraction from wrapping. With 3 drives and 1 emulated
    // path, index 2 takes emulated[0].
    if (emulated.size() <= drives.size() && index >= drives.size() - emulated.size())
        return emulated[index - (drives.size() - emulated.size())];
    const std::vector<std::string> real = RealPaths();
    // A real device is named only when both lists together account for every drive; otherwise the
    // positions can't be matched.
    return real.size() + emulated.size() == drives.size() && index < real.size() ? real[index] : std::string();
}

PiResult ForeignFsCode(char letter) {
    const std::string path = DrivePath(letter);
    if (path.empty()) return kPiForeignFs;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return kPiForeignFs;
    // A medium shorter than the recognition area can still hold a boot sector.
    std::vector<uint8_t> head(kProbeBytes);
    if (!io::PreadFull(fd, head.data(), head.size(), 0)) {
        head.resize(kBootSector);
        // An empty head makes the probe answer kUnknown, which becomes kPiForeignFs below.
        if (!io::PreadFull(fd, head.data(), head.size(), 0)) head.clear();
    }
    ::close(fd);
    switch (ProbeFileSystem(head)) {
        case ForeignFs::kUdf: return kPiForeignUdf;
        case ForeignFs::kFat32: return kPiForeignFat32;
        case ForeignFs::kFat: return kPiForeignFat;
        default: return kPiForeignFs;
    }
}

}  // namespace kiso::avfs

// The files of a DVD-VR set in a folder of the host, as the disc export
// writes them and the import reads them: navigation data, its backup and
// the VRO files, each VRO file whole or cut into numbered pieces
// (<name>01, <name>02, ...). Every name is opened relative to the folder
// the caller gave and never through a symbolic link, so nothing is read or
// made outside that folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"
#include "platform/io/unique_fd.h"

namespace kiso::avfs {

inline constexpr char kRtavName[] = "DVD_RTAV";
inline constexpr char kIfoName[] = "VR_MANGR.IFO";
inline constexpr char kBupName[] = "VR_MANGR.BUP";
// The VRO name of file type 2..4, else null.
const char* VroName(uint32_t type);
// <name> followed by the piece number in two digits.
std::string PieceName(const char* name, uint32_t piece);
inline constexpr uint32_t kMaxPieces = 99;

// A folder held open by its descriptor.
class FolderFiles {
public:
    // Opens the caller's folder; false when it is not a folder.
    bool Open(const std::string& path);
    // Opens (and creates when missing) a folder directly below; false when
    // it cannot be made or is not a folder of its own.
    bool OpenSub(const FolderFiles& parent, const char* name);
    // Opens a folder directly below that exists, not through a link.
    bool OpenExisting(const FolderFiles& parent, const char* name);
    bool IsOpen() const { return static_cast<bool>(fd_); }
    int fd() const { return fd_.get(); }

    // Byte size of a regular file; -1 when it is missing or no regular file.
    int64_t Size(const std::string& name) const;
    io::UniqueFd OpenForRead(const std::string& name) const;
    // Created, or emptied when it exists; a link is never followed.
    io::UniqueFd Create(const std::string& name) const;
    bool Rename(const std::string& from, const std::string& to) const;
    bool Remove(const std::string& name) const;
    // Reads a whole regular file of at most `limit` bytes.
    Status ReadWhole(const std::string& name, size_t limit, std::vector<uint8_t>& out) const;
    // Writes a whole file; kHostOpenFailed or kHostShortWrite.
    Status WriteWhole(const std::string& name, const uint8_t* data, size_t size) const;

    // Free space below the folder in 2048-byte units.
    uint64_t FreeSectors() const;
    // The folder lies on a FAT-family file system (VRO files are cut into
    // pieces there).
    bool OnFatFamily() const;

private:
    io::UniqueFd fd_;
};

// The statfs type of a FAT-family file system (msdos, vfat, exfat).
bool IsFatFamilyType(int64_t fs_type);

// The pieces a VRO file of the folder consists of, in order: the plain
// file when it has data, else <name>01, <name>02, ... up to the first
// missing one. Empty when the file is missing or its first file is empty.
struct VroPieces {
    std::vector<std::string> names;
    std::vector<uint64_t> bytes;
    uint64_t total = 0;
};
VroPieces FindVroPieces(const FolderFiles& dir, const char* name);

}  // namespace kiso::avfs

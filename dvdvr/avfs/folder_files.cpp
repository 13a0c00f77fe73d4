/*
 * Gives the disc export and import their file access below one host folder, held open as a
 * descriptor so that names resolve against that folder even if its path changes. A caller opens
 * the folder, then usually a subfolder, and only then uses the size, read, write and rename calls.
 * The free helpers name the VRO files and gather the pieces of a split one in order.
 */
#include "dvdvr/avfs/folder_files.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "dvdvr/avfs/vob_table.h"
#include "platform/io/full_io.h"

namespace kiso::avfs {

namespace {

constexpr int64_t kMsdosMagic = 0x4d44;
constexpr int64_t kExfatMagic = 0x2011BAB0;

}  // namespace

const char* VroName(uint32_t type) {
    switch (type) {
        case kTypeMovie: return "VR_MOVIE.VRO";
        case kTypeStill: return "VR_STILL.VRO";
        case kTypeAudio: return "VR_AUDIO.VRO";
        default: return nullptr;
    }
}

std::string PieceName(const char* name, uint32_t piece) {
    char digits[4];
    // Piece 7 gives "07". The remainder keeps the number to two digits, so it fits the buffer with
    // its terminator.
    std::snprintf(digits, sizeof digits, "%02u", piece % 100);
    return std::string(name) + digits;
}

bool FolderFiles::Open(const std::string& path) {
    // Links are followed here, unlike in the subfolder calls, since the path is the caller's own
    // choice.
    fd_.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return IsOpen();
}

bool FolderFiles::OpenSub(const FolderFiles& parent, const char* name) {
    // An existing name is accepted for now; OpenExisting then rejects it if it is a file or a
    // link.
    if (::mkdirat(parent.fd(), name, 0755) != 0 && errno != EEXIST) return false;
    return OpenExisting(parent, name);
}

bool FolderFiles::OpenExisting(const FolderFiles& parent, const char* name) {
    fd_.reset(::openat(parent.fd(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return IsOpen();
}

int64_t FolderFiles::Size(const std::string& name) const {
    struct stat st {};
    if (::fstatat(fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

io::UniqueFd FolderFiles::OpenForRead(const std::string& name) const {
    io::UniqueFd f(::openat(fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    // The check is made on the open descriptor, so the name cannot come to mean another file
    // between check and use.
    if (f && (::fstat(f.get(), &st) != 0 || !S_ISREG(st.st_mode))) f.reset();
    return f;
}

io::UniqueFd FolderFiles::Create(const std::string& name) const {
    return io::UniqueFd(::openat(fd(), name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
}

bool FolderFiles::Rename(const std::string& from, const std::string& to) const {
    return ::renameat(fd(), from.c_str(), fd(), to.c_str()) == 0;
}

bool FolderFiles::Remove(const std::string& name) const { return ::unlinkat(fd(), name.c_str(), 0) == 0; }

Status FolderFiles::ReadWhole(const std::string& name, size_t limit, std::vector<uint8_t>& out) const {
    io::UniqueFd f = OpenForRead(name);
    if (!f) return kHostOpenFailed;
    struct stat st {};
    // The limit is tested before the buffer is sized, so an oversized file is refused without
    // allocating memory for it.
    if (::fstat(f.get(), &st) != 0 || st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit)
        return kHostShortRead;
    try {
        out.resize(static_cast<size_t>(st.st_size));
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    return io::ReadFull(f.get(), out.data(), out.size()) ? kOk : kHostShortRead;
}

Status FolderFiles::WriteWhole(const std::string& name, const uint8_t* data, size_t size) const {
    io::UniqueFd f = Create(name);
    if (!f) return kHostOpenFailed;
    const bool ok = io::WriteFull(f.get(), data, size);
    // close stands first so that it also runs after a failed write, because release has given up
    // ownership. Its result counts, as some file systems report write errors only then.
    return ::close(f.release()) == 0 && ok ? kOk : kHostShortWrite;
}

uint64_t FolderFiles::FreeSectors() const {
    struct statvfs st {};
    if (::fstatvfs(fd(), &st) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
    // bytes give 2000 sectors. A failed query reads as no space.
    return uint64_t{st.f_bavail} * st.f_frsize / kSectorBytes;
}

bool FolderFiles::OnFatFamily() const {
    struct statfs st {};
    return ::fstatfs(fd(), &st) == 0 && IsFatFamilyType(static_cast<int64_t>(st.f_type));
}

bool IsFatFamilyType(int64_t fs_type) { return fs_type == kMsdosMagic || fs_type == kExfatMagic; }

VroPieces FindVroPieces(const FolderFiles& dir, const char* name) {
    VroPieces p;
    const int64_t plain = dir.Size(name);
    // An empty plain file does not hide numbered pieces; the search goes on to them.
    if (plain > 0) {
        p.names.emplace_back(name);
        p.bytes.push_back(static_cast<uint64_t>(plain));
        p.total = static_cast<uint64_t>(plain);
        return p;
    }
    for (uint32_t n = 1; n <= kMaxPieces; ++n) {
        std::string piece = PieceName(name, n);
        const int64_t size = dir.Size(piece);
        // An empty first piece means no data at all, while a later empty piece is kept. Sizes 100,
        // 0, 50 give three pieces with a total of 150.
        if (size < 0 || (n == 1 && size == 0)) break;
        p.names.push_back(std::move(piece));
        p.bytes.push_back(static_cast<uint64_t>(size));
        p.total += static_cast<uint64_t>(size);
    }
    return p;
}

}  // namespace kiso::avfs

/*
 * Reads the version stamp out of an ELF program file by parsing its headers. ReadElfSection goes
 * from the file header to the section table, then to the section names, and returns the bytes of
 * the first section with the wanted name. CFileVersionInfo::Open checks those bytes and keeps
 * them, and GetFileVersion searches the kept copy, so it needs a successful Open first. Failures
 * come back as an empty result or 0.
 */
#include "tv/app/file_version_info.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace kiso::tvapp {

namespace {

// ELF64 file header and section header fields this reader uses.
inline constexpr size_t kElfHeaderSize = 64;
inline constexpr size_t kElfSectionHeaderSize = 64;
inline constexpr size_t kElfShoff = 0x28;
inline constexpr size_t kElfShentsize = 0x3A;
inline constexpr size_t kElfShnum = 0x3C;
inline constexpr size_t kElfShstrndx = 0x3E;
inline constexpr size_t kShName = 0;
inline constexpr size_t kShOffset = 24;
inline constexpr size_t kShSize = 32;
inline constexpr size_t kMaxSections = 4096;
// The furthest fields read must end inside their headers: 32 + 8 = 40 and 0x3E + 2 = 64, both
// within 64 bytes.
static_assert(kShSize + 8 <= kElfSectionHeaderSize && kElfShstrndx + 2 <= kElfHeaderSize);

// Builds the value byte by byte, lowest first, so the host's byte order and alignment do not
// matter: the bytes 34 12 give 0x1234. n must be at most 8.
uint64_t ElfLe(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// Owns the descriptor; copying is deleted because two owners would close it twice. A failed open
// shows up only as Read returning false.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ElfFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;
    bool Read(uint64_t offset, size_t size, std::vector<uint8_t>& out) const {
        out.assign(size, 0);
        if (fd_ < 0) return false;
        size_t done = 0;
        // pread may return fewer bytes than asked, so the loop goes on from where it stopped. A
        // return of 0 means the file ended early and counts as failure.
        while (done < size) {
            const ssize_t n = ::pread(fd_, out.data() + done, size - done, static_cast<off_t>(offset + done));
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
};

}  // namespace

std::vector<uint8_t> ReadElfSection(const std::string& path, const std::string& name, size_t limit) {
    const ElfFile file(path);
    std::vector<uint8_t> header;
    if (!file.Read(0, kElfHeaderSize, header)) return {};
    // The literal is split so that the E is not taken as another hex digit of the escape. Byte 4
    // must be 2 (64-bit) and byte 5 must be 1 (little-endian), because the field offsets and ElfLe
    // rely on both.
    if (std::memcmp(header.data(), "\x7F" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1) return {};
    const uint64_t shoff = ElfLe(&header[kElfShoff], 8);
    const uint64_t shentsize = ElfLe(&header[kElfShentsize], 2);
    const uint64_t shnum = ElfLe(&header[kElfShnum], 2);
    const uint64_t shstrndx = ElfLe(&header[kElfShstrndx], 2);
    if (shentsize < kElfSectionHeaderSize || shnum == 0 || shnum > kMaxSections || shstrndx >= shnum) return {};
    std::vector<uint8_t> sections;
    if (!file.Read(shoff, static_cast<size_t>(shentsize * shnum), sections)) return {};
    auto field = [&](uint64_t index, size_t at, size_t n) {
        return ElfLe(&sections[static_cast<size_t>(index * shentsize) + at], n);
    };
    // The section names, bounded.
    const uint64_t names_size = field(shstrndx, kShSize, 8);
    if (names_size == 0 || names_size > (1u << 20)) return {};
    std::vector<uint8_t> names;
    if (!file.Read(field(shstrndx, kShOffset, 8), static_cast<size_t>(names_size), names)) return {};
    for (uint64_t i = 0; i < shnum; ++i) {
        const uint64_t at = field(i, kShName, 4);
        if (at >= names.size()) continue;
        const auto* start = reinterpret_cast<const char*>(&names[static_cast<size_t>(at)]);
        // The length is bounded by the table's end, in case the last name has no NUL.
        const std::string_view section(start, ::strnlen(start, names.size() - static_cast<size_t>(at)));
        if (section != name) continue;
        const uint64_t size = field(i, kShSize, 8);
        // A section over the limit gives an empty result, not a shortened one.
        if (size > limit) return {};
        std::vector<uint8_t> bytes;
        if (!file.Read(field(i, kShOffset, 8), static_cast<size_t>(size), bytes)) return {};
        return bytes;
    }
    return {};
}

int CFileVersionInfo::Open(const std::string& file) {
    // Clearing first means a failed Open leaves nothing of an earlier file behind.
    Clear();
    std::vector<uint8_t> stamp = ReadElfSection(file, kVersionSection);
    // "<language><code page>" in eight hex digits, then a NUL.
    if (stamp.size() < 9 || stamp[8] != 0) return 0;
    unsigned language = 0, code_page = 0;
    const std::string head(reinterpret_cast<const char*>(stamp.data()), 8);
    if (std::sscanf(head.c_str(), "%4x%4x", &language, &code_page) != 2) return 0;
    file_ = file;
    resource_ = std::move(stamp);
    language_ = static_cast<uint16_t>(language);
    code_page_ = static_cast<uint16_t>(code_page);
    return 1;
}

int CFileVersionInfo::GetFileVersion(std::string& out) const {
    out.clear();
    if (resource_.empty()) return 0;
    // Key and value pairs after the translation, each ending with a NUL.
    std::vector<std::string_view> fields;
    const auto* p = reinterpret_cast<const char*>(resource_.data());
    size_t at = 9;
    // For "041104B0", "FileVersion" and "1.2", each with its NUL, the key starts at 9, the value
    // at 21, and the loop ends at 25.
    while (at < resource_.size()) {
        const size_t len = ::strnlen(p + at, resource_.size() - at);
        fields.emplace_back(p + at, len);
        at += len + 1;
    }
    // Steps by two so that only keys are compared; a last key without a value is ignored.
    for (size_t i = 0; i + 1 < fields.size(); i += 2)
        if (fields[i] == "FileVersion") {
            out = std::string(fields[i + 1]);
            return 1;
        }
    return 0;
}

void CFileVersionInfo::Clear() {
    file_.clear();
    resource_.clear();
    language_ = code_page_ = 0;
}

}  // namespace kiso::tvapp

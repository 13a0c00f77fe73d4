// CFileVersionInfo: the version a deliverable carries. Our build stamps it
// into the program as an ELF section ".kiso_version" holding
// "<language><code page>\0FileVersion\0<version>\0" (the language and code
// page as eight hex digits), read here from the file without running it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiso::tvapp {

inline constexpr char kVersionSection[] = ".kiso_version";

class CFileVersionInfo {
public:
    ~CFileVersionInfo() { Clear(); }
    // Reads the stamp of `file` and its language and code page; 1 when
    // there is one.
    int Open(const std::string& file);
    // The "FileVersion" text of that language and code page; 1 or 0.
    int GetFileVersion(std::string& out) const;
    void Clear();

    uint16_t language() const { return language_; }
    uint16_t code_page() const { return code_page_; }

private:
    std::string file_;
    std::vector<uint8_t> resource_;
    uint16_t language_ = 0;
    uint16_t code_page_ = 0;
};

// The bytes of section `name` of an ELF file (at most `limit`); empty when
// the file is not a 64-bit little-endian ELF file, lacks the section or
// cannot be read.
std::vector<uint8_t> ReadElfSection(const std::string& path, const std::string& name, size_t limit = 4096);

}  // namespace kiso::tvapp

// Stands in for the private profile (ini) file calls: a file of "[section]"
// headers and "key=value" lines, section and key names compared without
// ASCII case. A file is read whole into a `ProfileFile`, changed in memory
// and written whole to a temporary file beside it that is then renamed
// over it, so a reader never sees half a file and a failed write leaves
// the old one. Lines that are neither (comments, blank lines) are kept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiso::profile {

class ProfileFile {
public:
    // Reads the file. A file that does not exist reads as empty (true); one
    // that exists but cannot be read answers false and leaves this empty.
    bool Load(const std::string& path);
    // Takes the text of a file.
    void Parse(std::string_view text);

    // The value of the key in the section (blanks around it removed).
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // Replaces the key's value where it stands, else appends the key to the
    // section, else appends the section. Names must not hold a line break,
    // "=" (keys) or "]" (sections); such a call is refused.
    bool Set(std::string_view section, std::string_view key, std::string_view value);

    std::string Text() const;
    // Writes the whole text through a temporary file and a rename.
    bool Save(const std::string& path) const;

private:
    struct Line {
        std::string text;  // the line as read, or "key=value"
        std::string key;   // empty: not a key line
        std::string value;
    };
    struct Section {
        std::string name;
        bool hasHeader = false;
        std::vector<Line> lines;
    };
    const Section* FindSection(std::string_view name) const;
    Section* FindSection(std::string_view name) {
        return const_cast<Section*>(static_cast<const ProfileFile*>(this)->FindSection(name));
    }

    std::vector<Section> sections_;
};

// The integer reading of the private profile calls: optional blanks, an
// optional sign and decimal digits; a value without digits reads 0 and a
// missing key (or file) reads `fallback`.
uint32_t ReadProfileUInt(const ProfileFile& file, std::string_view section, std::string_view key,
                         uint32_t fallback);
uint32_t ParseProfileUInt(std::string_view value);

}  // namespace kiso::profile

/*
 * Holds an ini file as a list of sections, each a list of lines, and edits it in that form. Load()
 * hands the file's bytes to Parse(), which fills sections_; Get() and Set() look names up there
 * through FindSection(), and Save() writes what Text() joins together. Nothing reaches the disc
 * before Save(). The first section has no header and holds the lines that stand before the first
 * "[section]"; lookups skip it, but Text() writes it back.
 */
#include "platform/profile/profile_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/full_io.h"

namespace kiso::profile {
namespace {

// Folds only A-Z, byte by byte, so the locale plays no part and non-ASCII bytes must match
// exactly.
bool ProfileNameEquals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string_view TrimProfileBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool HasProfileBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

bool ProfileFile::Load(const std::string& path) {
    sections_.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file counts as empty, so a first Set() and Save() can create it; other open errors
    // answer false.
    if (fd < 0) return errno == ENOENT;
    std::string text;
    char buf[8192];
    bool ok = true;
    for (;;) {
        ssize_t r = ::read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        text.append(buf, static_cast<size_t>(r));
    }
    ::close(fd);
    if (!ok) return false;
    Parse(text);
    return true;
}

void ProfileFile::Parse(std::string_view text) {
    sections_.clear();
    sections_.push_back(Section{});
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string_view t = TrimProfileBlanks(raw);
        if (!t.empty() && t.front() == '[') {
            size_t close = t.find(']');
            // Without a "]" the line falls through and is handled as an ordinary one: "[bad" stays
            // as text in the section before.
            if (close != std::string_view::npos) {
                sections_.push_back(Section{std::string(TrimProfileBlanks(t.substr(1, close - 1))), true, {}});
                continue;
            }
        }
        Line line{std::string(raw), {}, {}};
        size_t eq = t.find('=');
        // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c"; "; comment=no"
        // keeps an empty key and is only text.
        if (eq != std::string_view::npos && t.front() != ';') {
            std::string_view key = TrimProfileBlanks(t.substr(0, eq));
            if (!key.empty()) {
                line.key = std::string(key);
                line.value = std::string(TrimProfileBlanks(t.substr(eq + 1)));
            }
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

// The first section of a name wins; a later one with the same name is kept in the text but not
// found.
const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
    for (const Section& s : sections_) {
        if (s.hasHeader && ProfileNameEquals(s.name, name)) return &s;
    }
    return nullptr;
}

std::optional<std::string> ProfileFile::Get(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (s == nullptr) return std::nullopt;
    for (const Line& l : s->lines) {
        if (!l.key.empty() && ProfileNameEquals(l.key, key)) return l.value;
    }
    return std::nullopt;
}

bool ProfileFile::Set(std::string_view section, std::string_view key, std::string_view value) {
    section = TrimProfileBlanks(section);
    key = TrimProfileBlanks(key);
    // These would read back as something else: key "k=x" would be split at its own "=", and a
    // value holding a line break and "[B]" would start a section.
    if (section.empty() || key.empty() || HasProfileBreak(section) || HasProfileBreak(key) ||
        HasProfileBreak(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }
    Line line{std::string(key) + "=" + std::string(value), std::string(key), std::string(value)};
    Section* s = FindSection(section);
    if (s == nullptr) {
        // After Load() of a missing file the list is empty; the headerless first section is put
        // back before a named one is added.
        if (sections_.empty()) sections_.push_back(Section{});
        sections_.push_back(Section{std::string(section), true, {std::move(line)}});
        return true;
    }
    for (Line& l : s->lines) {
        if (!l.key.empty() && ProfileNameEquals(l.key, key)) {
            line.key = l.key;  // keep the spelling the file has
            line.text = l.key + "=" + line.value;
            l = std::move(line);
            return true;
        }
    }
    // After the section's last key, so blank lines before the next header stay there.
    auto at = s->lines.end();
    while (at != s->lines.begin() && std::prev(at)->key.empty() && TrimProfileBlanks(std::prev(at)->text).empty()) --at;
    s->lines.insert(at, std::move(line));
    return true;
}

std::string ProfileFile::Text() const {
    std::string out;
    for (const Section& s : sections_) {
        if (s.hasHeader) out += "[" + s.name + "]\n";
        for (const Line& l : s.lines) {
            out += l.text;
            out += '\n';
        }
    }
    return out;
}

bool ProfileFile::Save(const std::string& path) const {
    const std::string text = Text();
    // Beside the target, so that rename() stays within one file system, where it replaces the old
    // file in one step.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp() creates the file as 0600, hence the fchmod(). fsync() comes before the rename so
    // that the new name does not point to data still unwritten.
    bool ok = ::fchmod(fd, 0644) == 0 && io::WriteFull(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

// Reads up to the first non-digit: "12abc" gives 12, "abc" gives 0. Arithmetic is modulo 2^32, so
// "-1" gives 4294967295 and "4294967297" gives 1.
uint32_t ParseProfileUInt(std::string_view value) {
    value = TrimProfileBlanks(value);
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    uint32_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') break;
        n = n * 10u + static_cast<uint32_t>(c - '0');  // wraps as the 32-bit reading did
    }
    return negative ? 0u - n : n;
}

uint32_t ReadProfileUInt(const ProfileFile& file, std::string_view section, std::string_view key,
                         uint32_t fallback) {
    std::optional<std::string> v = file.Get(section, key);
    return v ? ParseProfileUInt(*v) : fallback;
}

}  // namespace kiso::profile

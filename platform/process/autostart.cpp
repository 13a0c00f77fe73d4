/*
 * Writes, finds and removes the desktop entry files that start a program at login. The three
 * operations on an entry get their file from AutostartPath, which joins the scope's folder with a
 * cleaned id, so the same id and scope lead to the same file. Text passes through the escaping
 * helpers on its way into the file. Nothing is cached: folders are worked out from the environment
 * on each call.
 */
#include "platform/process/autostart.h"

#include "platform/io/full_io.h"

#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiso::process {

namespace {

// An empty variable counts as unset, so callers need only one test before using their default.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

// Escapes a value of type string or localestring: backslash, newline, tab
// and carriage return.
std::string EscapeValue(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            // A raw newline would end the key's line, and the rest of the value would be read as a
            // line of its own.
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// One argument of an Exec line before the string escaping: quoted when it
// holds a reserved character, with '"', '`', '$' and '\' escaped inside the
// quotes; '%' doubled, as it starts a field code.
std::string QuoteExecArg(std::string_view arg) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument needs quotes too, or it would vanish between the spaces. For example, 50%
    // off becomes "50%% off".
    bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

// Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Since '/' is replaced,
// the id cannot name another folder. Different ids can share a file: "a b" and "a/b" both give
// a_b.
std::string SafeId(std::string_view id) {
    std::string out;
    for (char c : id) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-';
        out += ok ? c : '_';
    }
    if (out.empty() || out[0] == '.') out.insert(out.begin(), '_');
    return out;
}

}  // namespace

std::string AutostartDir(AutostartScope scope) {
    if (scope == AutostartScope::User) {
        std::string config = Env("XDG_CONFIG_HOME");
        if (config.empty()) config = paths::Join(Env("HOME"), ".config");
        return paths::Join(config, "autostart");
    }
    std::string dirs = Env("XDG_CONFIG_DIRS");
    // Without a colon, find gives npos and substr takes the whole list.
    std::string first = dirs.substr(0, dirs.find(':'));
    return paths::Join(first.empty() ? std::string("/etc/xdg") : first, "autostart");
}

std::string AutostartPath(std::string_view id, AutostartScope scope) {
    return paths::Join(AutostartDir(scope), SafeId(id) + ".desktop");
}

std::string DesktopExecLine(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& a : argv) {
        if (!line.empty()) line += ' ';
        line += QuoteExecArg(a);
    }
    // Quoting comes first and string escaping second, as a reader undoes them in reverse. One
    // backslash in an argument becomes two in the quotes and four in the file.
    return EscapeValue(line);
}

bool WriteAutostartEntry(std::string_view id, const AutostartEntry& entry, AutostartScope scope) {
    if (entry.exec.empty() || entry.name.empty()) return false;
    const std::string dir = AutostartDir(scope);
    if (!paths::MakeDirs(dir, 0755)) return false;
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeValue(entry.name) + "\n";
    if (!entry.comment.empty()) text += "Comment=" + EscapeValue(entry.comment) + "\n";
    text += "Exec=" + DesktopExecLine(entry.exec) + "\n";
    if (!entry.icon.empty()) text += "Icon=" + EscapeValue(entry.icon) + "\n";
    text += "Terminal=false\n";

    const std::string path = AutostartPath(id, scope);
    // Made in the same folder, so the rename stays within one file system and replaces an old
    // entry in one step.
    std::string tmp = path + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    // mkostemp creates the file for its owner only, hence the fchmod. The fsync puts the text on
    // disk before the rename gives it the final name.
    bool ok = ::fchmod(fd, 0644) == 0 && kiso::io::WriteFull(fd, text.data(), text.size()) && ::fsync(fd) == 0;
    // close stands first so that it runs even after a failed write.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

bool HasAutostartEntry(std::string_view id, AutostartScope scope) {
    // lstat does not follow links, so a symbolic link at this path does not count as an entry.
    struct stat st {};
    return ::lstat(AutostartPath(id, scope).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool RemoveAutostartEntry(std::string_view id, AutostartScope scope) {
    return ::unlink(AutostartPath(id, scope).c_str()) == 0 || errno == ENOENT;
}

}  // namespace kiso::process

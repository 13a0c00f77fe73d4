/*
 * Works out the runtime home from the environment and creates folders, with strict checks inside
 * the home and a plain mkdir -p elsewhere. Finding the path never touches the disk; only MakeDirs
 * does. It makes the home's parents by path, then goes down from the home one folder at a time,
 * opening each relative to the descriptor of the one before, so the path of a checked folder is
 * not looked up again.
 */
#include "platform/home/home.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/io/unique_fd.h"

namespace kiso::home {

namespace {

std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

bool Refuse(std::string* why, const std::string& text) {
    if (why) *why = text;
    return false;
}

// Plain mkdir -p, for the folders above the home.
bool MakePlain(const std::string& path) {
    // For /a/b the prefixes are an empty one (skipped), /a and /a/b. EEXIST is also the answer for
    // a plain file, so the stat at the end decides; it follows links, which are accepted here.
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string cur = path.substr(0, next);
        if (!cur.empty() && ::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        pos = next + 1;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes (when missing) and opens one trusted folder: `name` in the folder
// `at` (AT_FDCWD for a full path), never through a link, ours and writable
// by us alone.
io::UniqueFd OpenTrusted(int at, const std::string& name, const std::string& shown, std::string* why) {
    if (::mkdirat(at, name.c_str(), 0700) != 0 && errno != EEXIST) {
        Refuse(why, shown + ": cannot be made (" + std::strerror(errno) + ")");
        return {};
    }
    io::UniqueFd fd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        // A link opened with O_DIRECTORY and O_NOFOLLOW can fail with ENOTDIR as well as ELOOP, so
        // both get the same text.
        Refuse(why, shown + (errno == ELOOP || errno == ENOTDIR ? ": is a link or not a folder"
                                                                : std::string(": ") + std::strerror(errno)));
        return {};
    }
    if (st.st_uid != ::geteuid()) {
        Refuse(why, shown + ": belongs to another user (uid " + std::to_string(st.st_uid) + ")");
        return {};
    }
    // 022 holds the write bits of group and others: 0755 passes, while 0775 leaves 020 and is
    // refused.
    if ((st.st_mode & 022) != 0) {
        Refuse(why, shown + ": others may write to it (chmod go-w, or remove it)");
        return {};
    }
    return fd;
}

}  // namespace

std::string HomeDir() {
    if (auto h = EnvOr("KISO_HOME"); !h.empty()) return h;
    if (auto x = EnvOr("XDG_CONFIG_HOME"); !x.empty()) return x + "/kiso";
    if (auto u = EnvOr("HOME"); !u.empty()) return u + "/.config/kiso";
    return {};
}

std::string RunDir() {
    const std::string home = HomeDir();
    return home.empty() ? home : home + "/run";
}

bool MakeDirs(const std::string& path, std::string* why) {
    if (path.empty()) return Refuse(why, "no runtime home: set KISO_HOME or HOME");
    std::string home = HomeDir();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // The added slash keeps /x/kiso2 from counting as below /x/kiso.
    const bool below = !home.empty() && (path == home || path.compare(0, home.size() + 1, home + "/") == 0);
    if (!below) return MakePlain(path) || Refuse(why, path + ": cannot be made");

    const size_t slash = home.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakePlain(home.substr(0, slash)))
        return Refuse(why, home.substr(0, slash) + ": cannot be made");
    io::UniqueFd dir = OpenTrusted(AT_FDCWD, home, home, why);
    if (!dir) return false;
    std::string shown = home;
    size_t pos = home.size() + 1;
    while (pos < path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        const std::string name = path.substr(pos, next - pos);
        pos = next + 1;
        // With KISO_HOME=/x/ the run folder is /x//run, and the empty name between the slashes is
        // skipped here.
        if (name.empty() || name == ".") continue;
        if (name == "..") return Refuse(why, path + ": leaves the runtime home");
        shown += "/" + name;
        // The call finishes before the assignment closes the old descriptor, so the parent stays
        // open while its child is made and checked.
        dir = OpenTrusted(dir.get(), name, shown, why);
        if (!dir) return false;
    }
    return true;
}

}  // namespace kiso::home

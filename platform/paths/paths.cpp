/*
 * Works on paths as strings and asks the file system through stat, statvfs and mkdir. SameDrive
 * and FreeBytes first climb to something that exists, so they can judge a target that is still to
 * be made. The two folder getters share UserDir, which tries the environment, then the user-dirs
 * file, then a name under HOME.
 */
#include "platform/paths/paths.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace kiso::paths {

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}

// The path itself when it exists, else its nearest existing parent; empty
// when none can be reached.
std::string NearestExisting(const std::string& path) {
    std::string p = path.empty() ? "." : path;
    struct stat st {};
    for (;;) {
        if (::stat(p.c_str(), &st) == 0) return p;
        // Only a missing level sends the search upward. Another error, such as EACCES, ends it
        // with an empty result.
        if (errno != ENOENT && errno != ENOTDIR) return {};
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        size_t slash = p.rfind('/');
        if (slash == std::string::npos) {
            p = ".";
        } else if (p == "/") {
            return {};
        } else {
            // "/data/new/x" goes to "/data/new", then "/data"; "/new" goes to "/", and "new" to
            // ".".
            p.resize(slash == 0 ? 1 : slash);
        }
    }
}

// Reads one entry of the XDG user-dirs file: a line KEY="value" where the
// value is "$HOME/..." or an absolute path.
std::string UserDirsEntry(const std::string& key) {
    std::string config = Env("XDG_CONFIG_HOME");
    if (config.empty()) config = Env("HOME") + "/.config";
    std::ifstream in(config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = key + "=\"";
    while (std::getline(in, line)) {
        // The size check keeps the opening quote of a line that is just KEY=" from counting as the
        // closing one.
        if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 1 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        std::string out;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) {
                out += value[++i];
            } else {
                out += value[i];
            }
        }
        if (out.rfind("$HOME", 0) == 0) out = Env("HOME") + out.substr(5);
        if (!out.empty() && out[0] == '/') return out;
    }
    return {};
}

std::string UserDir(const char* key, const char* fallback) {
    // A relative value is passed over as if it were unset.
    if (auto v = Env(key); !v.empty() && v[0] == '/') return v;
    if (auto v = UserDirsEntry(key); !v.empty()) return v;
    return Join(Env("HOME"), fallback);
}

}  // namespace

std::string Join(std::string_view base, std::string_view more) {
    if (base.empty()) return std::string(more);
    if (more.empty()) return std::string(base);
    while (!base.empty() && base.back() == '/' && base.size() > 1) base.remove_suffix(1);
    while (!more.empty() && more.front() == '/') more.remove_prefix(1);
    std::string out(base);
    if (out.back() != '/') out += '/';
    out.append(more);
    return out;
}

bool MakeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return false;
    // Starts at 1 so that a leading "/" gives no empty level: "/a/b" makes "/a" and then, with pos
    // at npos, "/a/b".
    for (size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
        std::string level = path.substr(0, pos);
        if (::mkdir(level.c_str(), mode) != 0 && errno != EEXIST) return false;
        if (pos == std::string::npos) break;
    }
    // EEXIST was accepted above for plain files too, so the result rests on what the path is now.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameDrive(const std::string& a, const std::string& b) {
    std::string na = NearestExisting(a), nb = NearestExisting(b);
    struct stat sa {}, sb {};
    return !na.empty() && !nb.empty() && ::stat(na.c_str(), &sa) == 0 && ::stat(nb.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
    std::string p = NearestExisting(path);
    struct statvfs vfs {};
    if (p.empty() || ::statvfs(p.c_str(), &vfs) != 0) return std::nullopt;
    // f_bavail counts blocks of f_frsize bytes: 1000 blocks of 4096 are 4096000 bytes. The cast
    // comes first so that the product has 64 bits.
    return static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
}

std::string VideosDir() { return UserDir("XDG_VIDEOS_DIR", "Videos"); }
std::string PicturesDir() { return UserDir("XDG_PICTURES_DIR", "Pictures"); }

}  // namespace kiso::paths

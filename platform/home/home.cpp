#include "platform/home/home.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace kiso::home {

namespace {
std::string EnvOr(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string();
}
}  // namespace

std::string HomeDir() {
    if (auto h = EnvOr("KISO_HOME"); !h.empty()) return h;
    if (auto x = EnvOr("XDG_CONFIG_HOME"); !x.empty()) return x + "/kiso";
    if (auto u = EnvOr("HOME"); !u.empty()) return u + "/.config/kiso";
    return "/tmp/kiso";
}

std::string RunDir() { return HomeDir() + "/run"; }

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        size_t next = path.find('/', pos);
        if (next == std::string::npos) next = path.size();
        cur = path.substr(0, next);
        if (!cur.empty()) {
            if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        }
        pos = next + 1;
    }
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace kiso::home

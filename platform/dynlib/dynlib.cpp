/*
 * Maps library names to files, finds the folders to look in and wraps one dlopen handle. Open
 * passes a name with a slash, or a bare name found beside the program, to Load and leaves other
 * bare names to the system's search; OpenIn goes straight to Load. Each way of loading closes the
 * held handle first, so a failed attempt leaves the object empty with the reason in error_.
 * Addresses from Symbol are usable only while the library stays loaded.
 */
#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace kiso::dynlib {
namespace {

// Only s is folded to lower case, so the suffix must be given in lower case.
bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char a = s[s.size() - suffix.size() + i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != suffix[i]) return false;
    }
    return true;
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string DirOf(const std::string& path) {
    auto p = path.rfind('/');
    if (p == std::string::npos) return {};
    // "/opt/app" gives "/opt" and "/app" gives "/"; a path without a slash gave an empty string
    // above.
    return p == 0 ? std::string("/") : path.substr(0, p);
}

}  // namespace

std::string MapName(std::string_view name) {
    if (EndsWithNoCase(name, ".dll")) return std::string(name.substr(0, name.size() - 4)) + ".so";
    return std::string(name);
}

std::string ProgramDir() {
    char buf[PATH_MAX];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return DirOf(std::string(buf, size_t(n)));
}

std::string ModuleDir(const void* address_in_module) {
    Dl_info info{};
    if (::dladdr(address_in_module, &info) == 0 || !info.dli_fname) return {};
    std::string file = info.dli_fname;
    // The main program can be reported by the bare name it was started with, which tells no
    // folder.
    if (file.find('/') == std::string::npos) return ProgramDir();
    char real[PATH_MAX];
    if (::realpath(file.c_str(), real)) file = real;
    return DirOf(file);
}

Library::~Library() { Close(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
    if (this != &other) {
        Close();
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
        error_ = std::move(other.error_);
    }
    return *this;
}

Result Library::Load(const std::string& path) {
    Close();
    if (!IsFile(path)) {
        error_ = path + ": no such file";
        return Result::NotFound;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "dlopen failed";
        return Result::LoadFailed;
    }
    // Set only after success, since Close has emptied it: a non-empty path_ goes with a held
    // handle.
    path_ = path;
    error_.clear();
    return Result::Ok;
}

Result Library::Open(std::string_view name) {
    std::string file = MapName(name);
    if (file.empty()) {
        Close();
        error_ = "empty library name";
        return Result::NotFound;
    }
    if (file.find('/') != std::string::npos) return Load(file);
    if (std::string dir = ProgramDir(); !dir.empty() && IsFile(dir + "/" + file))
        return Load(dir + "/" + file);
    // The system's own search (LD_LIBRARY_PATH, the cache, default folders).
    Close();
    handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* e = ::dlerror();
        error_ = e ? e : "dlopen failed";
        // dlopen does not tell "missing" from "broken"; a bare name that no
        // folder holds is the common case.
        return Result::NotFound;
    }
    path_ = file;
    error_.clear();
    return Result::Ok;
}

Result Library::OpenIn(std::string_view folder, std::string_view name) {
    std::string dir(folder);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return Load(dir + "/" + MapName(name));
}

Result Library::Symbol(const char* name, void** out) const {
    *out = nullptr;
    if (!handle_) return Result::NotLoaded;
    ::dlerror();
    void* p = ::dlsym(handle_, name);
    // An export whose address is null counts as missing too, so Ok always comes with a usable
    // pointer.
    if (!p) {
        error_ = std::string(name) + ": symbol not found";
        return Result::SymbolMissing;
    }
    *out = p;
    return Result::Ok;
}

void Library::Close() {
    // error_ is left alone, so the reason for an earlier failure can still be read after closing.
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

}  // namespace kiso::dynlib

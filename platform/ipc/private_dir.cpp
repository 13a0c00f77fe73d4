#include "platform/ipc/private_dir.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiso::ipc {

namespace {

constexpr const char* kOwnerFile = "owner.lock";
// A folder without a complete owner file is still being set up by its creator,
// unless it has been like that for this long.
constexpr time_t kSetupGraceSeconds = 3600;

// Deletes the regular files directly inside the folder (never following
// links) and then the folder itself.
void RemoveFlatFolder(const std::string& path) {
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dfd >= 0) {
        if (DIR* d = ::fdopendir(dfd)) {
            while (dirent* e = ::readdir(d)) {
                std::string_view n = e->d_name;
                if (n == "." || n == "..") continue;
                ::unlinkat(::dirfd(d), e->d_name, 0);
            }
            ::closedir(d);  // closes dfd
        } else {
            ::close(dfd);
        }
    }
    ::rmdir(path.c_str());
}

}  // namespace

std::string TempFolder() {
    const char* t = std::getenv("TMPDIR");
    std::string dir = (t && *t) ? t : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

PrivateDir::~PrivateDir() { Remove(); }

bool PrivateDir::Create(const std::string& base, std::string_view prefix) {
    Remove();
    std::string tmpl = base + "/" + std::string(prefix) + "." + std::to_string(::getpid()) + ".XXXXXX";
    // mkdtemp makes the folder exclusively (it fails rather than reuse an
    // existing name) with mode 0700.
    if (!::mkdtemp(tmpl.data())) return false;
    std::string lock_path = tmpl + "/" + kOwnerFile;
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        RemoveFlatFolder(tmpl);
        return false;
    }
    // The pid marks the owner file as complete: a sweeper that finds it
    // empty leaves the folder to its creator.
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        ::close(fd);
        RemoveFlatFolder(tmpl);
        return false;
    }
    path_ = std::move(tmpl);
    lock_fd_ = fd;
    return true;
}

void PrivateDir::Remove() {
    if (path_.empty()) return;
    RemoveFlatFolder(path_);  // the owner file goes too; our lock dies with the descriptor
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    path_.clear();
}

int SweepOrphanDirs(const std::string& base, std::string_view prefix) {
    DIR* d = ::opendir(base.c_str());
    if (!d) return 0;
    std::string lead = std::string(prefix) + ".";
    int removed = 0;
    uid_t me = ::geteuid();
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n.substr(0, lead.size()) != lead) continue;
        std::string path = base + "/" + std::string(n);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
        std::string lock_path = path + "/" + kOwnerFile;
        int fd = ::open(lock_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT && ::time(nullptr) - st.st_mtime > kSetupGraceSeconds) {
                RemoveFlatFolder(path);
                ++removed;
            }
            continue;
        }
        struct stat lst {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &lst) == 0 &&
            (lst.st_size > 0 || ::time(nullptr) - lst.st_mtime > kSetupGraceSeconds)) {
            RemoveFlatFolder(path);
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(d);
    return removed;
}

}  // namespace kiso::ipc

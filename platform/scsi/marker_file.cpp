#include "platform/scsi/marker_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiso::scsi {

namespace {

constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int WatchFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return -1;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    if (::inotify_add_watch(fd, folder.c_str(), kFolderEvents) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

MarkerFile::MarkerFile(std::string path) : path_(std::move(path)), watch_(WatchFolderOf(path_)) {}

MarkerFile::~MarkerFile() {
    if (watch_ >= 0) ::close(watch_);
}

bool MarkerFile::Look() const {
    struct stat st {};
    return ::stat(path_.c_str(), &st) == 0;
}

// Drains the queued events; true when there were any or the watch cannot
// be trusted any more (then it is given up for good).
bool MarkerFile::FolderChanged() const {
    alignas(inotify_event) char events[4096];
    bool changed = false;
    for (;;) {
        const ssize_t n = ::read(watch_, events, sizeof(events));
        if (n < 0 && errno == EAGAIN) return changed;
        changed = true;
        bool lost = n <= 0;
        for (ssize_t at = 0; !lost && at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            lost = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
        if (lost) {
            ::close(watch_);
            watch_ = -1;
            return true;
        }
    }
}

bool MarkerFile::present() const {
    std::lock_guard lock(mu_);
    if (watch_ < 0) return Look();
    if (!known_ || FolderChanged()) {
        present_ = Look();
        known_ = true;
    }
    return present_;
}

}  // namespace kiso::scsi

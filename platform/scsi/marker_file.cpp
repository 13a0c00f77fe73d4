/*
 * Caches the result of a stat and repeats it only after the folder's inotify queue has shown
 * activity, whichever file caused it. The constructor sets up the watch before any look, and
 * present() drains the queue under the mutex to decide whether the cached answer still holds.
 */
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

io::UniqueFd WatchFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (path.empty() || path[0] != '/' || slash == std::string::npos) return {};
    // "/a.open" has its slash at 0 and gives "/", while "/d/a.open" gives "/d".
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // Non-blocking, so that draining ends with EAGAIN instead of hanging present() while it holds
    // the mutex.
    io::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd || ::inotify_add_watch(fd.get(), folder.c_str(), kFolderEvents) < 0) return {};
    return fd;
}

}  // namespace

MarkerFile::MarkerFile(std::string path) : path_(std::move(path)), watch_(WatchFolderOf(path_)) {}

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
        const ssize_t n = ::read(watch_.get(), events, sizeof(events));
        if (n < 0 && errno == EAGAIN) return changed;
        changed = true;
        bool lost = n <= 0;
        for (ssize_t at = 0; !lost && at + ssize_t(sizeof(inotify_event)) <= n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(events + at);
            lost = (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0;
            // Records vary in size: e->len bytes of name follow the fixed header.
            at += ssize_t(sizeof(inotify_event)) + e->len;
        }
        if (lost) {
            watch_.reset();
            return true;
        }
    }
}

bool MarkerFile::present() const {
    std::lock_guard lock(mu_);
    if (!watch_) return Look();
    // Draining comes before the stat, so a change made after the drain stays queued for the next
    // call.
    if (!known_ || FolderChanged()) {
        present_ = Look();
        known_ = true;
    }
    return present_;
}

}  // namespace kiso::scsi

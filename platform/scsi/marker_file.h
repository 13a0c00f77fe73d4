// Whether a marker file is present, asked often and cheaply: the answer is
// kept and looked at again only when something was created, removed or
// renamed in the marker's folder (an inotify watch, which the kernel feeds
// while the change is made, so a marker made by any process is seen by the
// next question after it). Without a watch (no inotify instance left, a
// relative path, the folder itself gone or moved) every question looks at
// the file.
#pragma once

#include <mutex>
#include <string>

#include "platform/io/unique_fd.h"

namespace kiso::scsi {

class MarkerFile {
public:
    explicit MarkerFile(std::string path);

    bool present() const;
    const std::string& path() const { return path_; }

private:
    bool Look() const;
    bool FolderChanged() const;

    std::string path_;
    mutable std::mutex mu_;
    mutable io::UniqueFd watch_;  // the inotify instance, empty without one
    mutable bool known_ = false;
    mutable bool present_ = false;
};

}  // namespace kiso::scsi

// A folder that belongs to one running process, for temporary files that
// must not be touched by other processes (the original platform put such
// files loose in the shared temporary folder and deleted every match at
// start, including another process's live files). The folder is created
// with mode 0700 under a unique name, and holds an "owner.lock" file that
// the owning process keeps locked with flock for its lifetime; a folder
// whose lock can be taken has lost its owner and may be swept.
#pragma once

#include <string>
#include <string_view>

namespace kiso::ipc {

// $TMPDIR when set, else "/tmp" (no trailing "/").
std::string TempFolder();

class PrivateDir {
public:
    PrivateDir() = default;
    ~PrivateDir();  // removes the folder and the files in it
    PrivateDir(const PrivateDir&) = delete;
    PrivateDir& operator=(const PrivateDir&) = delete;

    // Creates base/<prefix>.<pid>.XXXXXX and locks its owner file.
    bool Create(const std::string& base, std::string_view prefix);
    // Removes the files in the folder and the folder itself.
    void Remove();

    bool valid() const { return !path_.empty(); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    int lock_fd_ = -1;
};

// Removes every folder base/<prefix>.* that belongs to this user and whose
// owner process is gone (its owner lock can be taken), with the files in
// it. Live folders, other users' folders and anything that is not a plain
// folder are left alone. Returns the number of folders removed.
int SweepOrphanDirs(const std::string& base, std::string_view prefix);

}  // namespace kiso::ipc

// The library's process-wide state and the internal forms of its calls,
// which answer the internal result codes; the exports map them to public
// values.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/io/unique_fd.h"
#include "tv/media/ClipFile/rcx_record.h"

namespace kiso::clipfile {

using FreeBytesFn = std::function<std::optional<uint64_t>(const std::string&)>;
// Flushes an open file (or folder) to the disk; `path` names it for tests
// that watch the order of events.
using SyncFn = std::function<bool(int fd, const std::string& path)>;

struct Job {
    RcxJob pub{};
    std::string paths[4];  // source side, source media, destination side, destination media
    bool rename_move = false;
    clock::Clock* clock = nullptr;
    SyncFn sync;
    std::thread worker;
};

struct LibraryState {
    // Makes the library's calls one at a time within the process.
    std::mutex semaphore;
    // Records handed out; a freed record leaves an empty slot.
    std::vector<std::unique_ptr<uint8_t[]>> records;
    // Jobs live until the library goes; guarded apart from the semaphore
    // because RCX_CtrlFile must not wait for it.
    std::mutex jobs_mu;
    std::vector<std::unique_ptr<Job>> jobs;
    clock::Clock* clock = nullptr;
    FreeBytesFn free_bytes;
    SyncFn sync;
};

LibraryState& State();

// Tests hand in their clock, free-space answer and flush; nullptr and
// empty functions restore the machine's.
void SetServices(clock::Clock* clock, FreeBytesFn free_bytes, SyncFn sync = {});

// Opens a file that must be a regular one without waiting on anything else
// (a FIFO or a device named in its place); `not_regular` tells the two
// failures apart.
io::UniqueFd OpenRegularFile(const std::string& path, int flags, bool* not_regular = nullptr);
// Cancels and waits for every job, frees every record and job (the
// library's unload).
void ResetLibrary();

// Reads a side file that must be exactly one record long and begin with
// the header tag.
uint32_t ReadSideFile(const std::string& side_path, uint8_t* image);
// Reads a side file whole, validates it in its folder and gives the path
// of its media file.
uint32_t FindMediaPath(const std::string& side_path, std::string* media_path);

// The calls below take the semaphore themselves.
uint32_t LoadFile(const char* side_path, uint8_t* buffer, int32_t* size);
uint32_t SaveFile(const char* side_path, const uint8_t* record, int32_t* size);

// Copy and move.
RcxJob* StartJob(const char* source_side, const char* dest_side, int operation, uint32_t* error);
int32_t ControlJob(RcxJob* job, int32_t command, uint64_t* done, uint64_t* total);
// The destination media path: the side path cut behind the last "." of its
// last component and completed with "mpg"; false when that has no dot.
bool DestinationMediaPath(const std::string& dest_side, std::string* media);

}  // namespace kiso::clipfile

// Background copy and move of a recording with its side file.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/paths/paths.h"
#include "tv/media/ClipFile/clip_library.h"

namespace kiso::clipfile {

namespace {

// Both the largest read and write of a streamed copy and the capacity of the buffer RenameMove
// loads a side file into. A recording of 250000 bytes streams as 102400, 102400 and 45200.
constexpr size_t kBlockBytes = 102400;
// StreamMedia sleeps this long before each read and again before each write, so a full block takes
// at least 100 ms and a copy runs at no more than 1024000 bytes a second.
constexpr std::chrono::milliseconds kPause(50);
constexpr std::chrono::milliseconds kCancelPoll(10);

enum { kSourceSide, kSourceMedia, kDestSide, kDestMedia };

// Renames without replacing a file that stands at the destination.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    // EINVAL is how a file system without RENAME_NOREPLACE answers, and only then is the fallback
    // tried. Other errors, such as EEXIST for a taken name, are final.
    if (errno != EINVAL) return false;
    struct stat st {};
    // lstat does not follow links, so even a dangling symbolic link counts as something standing
    // at the destination.
    return ::lstat(to.c_str(), &st) != 0 && errno == ENOENT && ::rename(from.c_str(), to.c_str()) == 0;
}

// The state is stored last: whoever sees RCX_JOB_ENDED, such as the cancel loop in ControlJob,
// then finds the error and byte count already final.
void End(Job& job, uint32_t error, uint64_t done) {
    job.pub.error.store(error);
    job.pub.bytes_done.store(done);
    job.pub.state.store(RCX_JOB_ENDED);
}

// Moves within one drive: the media is renamed first, the side file is written under its new name,
// and only then is the old side file removed. The job state is not looked at on the way, so a
// cancel arriving here just waits for the move to finish.
void RenameMove(Job& job) {
    const std::string* p = job.paths;
    if (!RenameNoReplace(p[kSourceMedia], p[kDestMedia])) return End(job, kMoveFailed, RCX_JOB_FAILED_BYTES);
    // The source side file no longer matches its moved media; only its
    // bytes are wanted.
    std::vector<uint8_t> image(kBlockBytes);
    int32_t size = int32_t(image.size());
    uint32_t rc = LoadFile(p[kSourceSide].c_str(), image.data(), &size);
    if (rc == kOk || rc == kMediaMismatch) rc = PutMediaName(image.data(), NameOf(p[kDestMedia]));
    size = int32_t(kRecordSize);
    if (rc == kOk) rc = SaveFile(p[kDestSide].c_str(), image.data(), &size);
    if (rc != kOk) {
        // Puts the media back beside its old side file, which has not been touched yet.
        RenameNoReplace(p[kDestMedia], p[kSourceMedia]);
        return End(job, kMoveFailed, RCX_JOB_FAILED_BYTES);
    }
    ::unlink(p[kSourceSide].c_str());
    // Nothing was streamed, so the full size is reported to make progress read as complete.
    End(job, kOk, job.pub.bytes_total);
}

enum class Stream { kComplete, kCancelled, kFailed };

// Copies exactly the byte count taken when the job was made. The state is checked after each pause
// and after each write, so a cancel during the last block still gives kCancelled although all
// bytes were written.
Stream StreamMedia(Job& job, int in, int out) {
    std::vector<uint8_t> block(kBlockBytes);
    const uint64_t total = job.pub.bytes_total;
    uint64_t read_count = 0;
    auto running = [&] { return job.pub.state.load() == RCX_JOB_RUNNING; };
    while (read_count < total) {
        job.clock->Sleep(kPause);
        if (!running()) return Stream::kCancelled;
        const size_t want = size_t(std::min<uint64_t>(kBlockBytes, total - read_count));
        ssize_t got;
        do got = ::read(in, block.data(), want);
        while (got < 0 && errno == EINTR);
        // A read of 0 means the source ended before the expected total, which fails the copy
        // instead of leaving a short one.
        if (got <= 0) return Stream::kFailed;
        job.clock->Sleep(kPause);
        if (!running()) return Stream::kCancelled;
        ssize_t put;
        do put = ::write(out, block.data(), size_t(got));
        while (put < 0 && errno == EINTR);
        // A partial write is not continued; it counts as a failure.
        if (put != got) return Stream::kFailed;
        job.pub.bytes_done.fetch_add(uint64_t(put));
        if (!running()) return Stream::kCancelled;
        read_count += uint64_t(got);
    }
    return Stream::kComplete;
}

// Writes the copy's side file: the source's record with the copy's name
// and creation time.
uint32_t WriteCopySideFile(const Job& job) {
    const std::string* p = job.paths;
    uint8_t image[kRecordSize];
    int32_t size = int32_t(kRecordSize);
    uint32_t rc = LoadFile(p[kSourceSide].c_str(), image, &size);
    int64_t created = 0;
    // The creation time is read from the copy at its final name, so StreamCopy must have renamed
    // the media into place before calling this.
    if (rc == kOk && !CreationTime(AT_FDCWD, p[kDestMedia].c_str(), &created)) rc = kOpenFailed;
    if (rc != kOk) return rc;
    PutCreationTime(image, created);
    if ((rc = PutMediaName(image, NameOf(p[kDestMedia]))) != kOk) return rc;
    size = int32_t(kRecordSize);
    return SaveFile(p[kDestSide].c_str(), image, &size);
}

// A sync function set in the library state takes the place of fsync. It is given the path the data
// is meant for, which for streamed media is the final name, not the temporary one.
bool Sync(const Job& job, int fd, const std::string& path) {
    return job.sync ? job.sync(fd, path) : ::fsync(fd) == 0;
}

// Flushes a file named by path (the side file, a folder) to the disk.
bool SyncPath(const Job& job, const std::string& path, int flags) {
    io::UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC));
    return fd && Sync(job, fd.get(), path);
}

// Streams the source media into a hidden file in the target folder, so a
// recording standing at the destination stays whole until the copy is.
// The file is on the disk when this returns kComplete.
Stream CopyToTemporary(Job& job, const std::string& temp) {
    const std::string* p = job.paths;
    io::UniqueFd in = OpenRegularFile(p[kSourceMedia], O_RDONLY);
    struct stat sin {}, sout {};
    // Never replace the source itself.
    if (!in || ::fstat(in.get(), &sin) != 0 ||
        (::stat(p[kDestMedia].c_str(), &sout) == 0 && sin.st_dev == sout.st_dev && sin.st_ino == sout.st_ino))
        return Stream::kFailed;
    // TemporaryName has removed its file again, so O_EXCL makes this fail if another file has
    // taken the name since.
    io::UniqueFd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!out) return Stream::kFailed;
    Stream result = job.pub.bytes_total > 0 ? StreamMedia(job, in.get(), out.get()) : Stream::kComplete;
    if (result == Stream::kComplete && !Sync(job, out.get(), p[kDestMedia])) result = Stream::kFailed;
    // Closed by hand because a delayed write error may first show up here; release() keeps the
    // UniqueFd from closing the descriptor a second time.
    if (::close(out.release()) != 0 && result == Stream::kComplete) result = Stream::kFailed;
    if (result != Stream::kComplete) ::unlink(temp.c_str());
    return result;
}

// A name in the destination's folder that nothing stands on yet.
std::string TemporaryName(const std::string& dest_media) {
    // Staying in the destination's folder keeps the later rename within one file system. For
    // /rec/a.mpg the pattern is /rec/.a.mpg.XXXXXX, and mkostemp fills in the X's.
    std::string temp = paths::Join(FolderOf(dest_media), "." + NameOf(dest_media) + ".XXXXXX");
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return {};
    ::close(fd);
    ::unlink(temp.c_str());
    return temp;
}

void StreamCopy(Job& job) {
    const std::string* p = job.paths;
    const std::string temp = TemporaryName(p[kDestMedia]);
    if (temp.empty()) return End(job, kOpenFailed, RCX_JOB_FAILED_BYTES);
    const Stream result = CopyToTemporary(job, temp);
    // A cancel is no error: it ends with kOk and 0 bytes, while failures carry
    // RCX_JOB_FAILED_BYTES.
    if (result == Stream::kCancelled) return End(job, kOk, 0);
    if (result == Stream::kFailed) return End(job, kOpenFailed, RCX_JOB_FAILED_BYTES);

    // Puts the copy in place; a recording that stood there moves to the
    // temporary name until the copy's side file is written.
    bool swapped = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, p[kDestMedia].c_str(), RENAME_EXCHANGE) == 0;
    // The exchange needs a file on both sides, so it fails when nothing stands at the destination;
    // a plain rename then puts the new copy in place.
    if (!swapped && ::rename(temp.c_str(), p[kDestMedia].c_str()) != 0) {
        ::unlink(temp.c_str());
        return End(job, kOpenFailed, RCX_JOB_FAILED_BYTES);
    }
    if (uint32_t rc = WriteCopySideFile(job); rc != kOk) {
        // Without its side file the copy is no recording; what stood
        // there before comes back.
        if (swapped) ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, p[kDestMedia].c_str(), RENAME_EXCHANGE);
        ::unlink(swapped ? temp.c_str() : p[kDestMedia].c_str());
        return End(job, rc, RCX_JOB_FAILED_BYTES);
    }
    // After the exchange the temporary name holds the earlier recording, which is no longer
    // needed.
    if (swapped) ::unlink(temp.c_str());
    // The copy and its side file agree; a move keeps its source unless
    // both are on the disk.
    if (!SyncPath(job, p[kDestSide], 0) || !SyncPath(job, FolderOf(p[kDestMedia]), O_DIRECTORY))
        return End(job, kWriteFault, RCX_JOB_FAILED_BYTES);
    // Operation 1 is a move. It gets here only when source and destination are on different
    // drives, as MakeJob sends the others to RenameMove.
    if (job.pub.operation == 1) {
        ::unlink(p[kSourceMedia].c_str());
        ::unlink(p[kSourceSide].c_str());
    }
    End(job, kOk, job.pub.bytes_done.load());
}

void Work(Job* job) {
    if (job->rename_move)
        RenameMove(*job);
    else
        StreamCopy(*job);
}

bool EnoughSpace(const LibraryState& s, const std::string& dest_media, uint64_t needed) {
    std::optional<uint64_t> free = s.free_bytes ? s.free_bytes(dest_media) : paths::FreeBytes(dest_media);
    // Free space that cannot be determined counts as enough, and an exact fit passes.
    return !free || needed <= *free;
}

// Checks the source pair and builds the job under the library's semaphore, then starts its thread.
// *started is set only when the thread runs; otherwise the return value tells why.
uint32_t MakeJob(const char* source_side, const char* dest_side, int operation, RcxJob** started) {
    if (!source_side || !dest_side) return kInvalidParameter;
    LibraryState& s = State();
    std::lock_guard lock(s.semaphore);
    std::string source_media;
    if (uint32_t rc = FindMediaPath(source_side, &source_media); rc != kOk) return rc;
    uint8_t image[kRecordSize];
    if (uint32_t rc = ReadSideFile(source_side, image); rc != kOk) return rc;
    {
        int dir = ::open(FolderOf(source_side).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return kOpenFailed;
        RecordParser parser;
        uint32_t rc = Validate({image, kRecordSize}, dir, &parser);
        ::close(dir);
        if (rc != kOk) return rc;
    }
    std::string dest_media;
    if (!DestinationMediaPath(dest_side, &dest_media)) return kJobFailed;
    struct stat st {};
    if (::stat(source_media.c_str(), &st) != 0) return kMediaMismatch;

    auto job = std::make_unique<Job>();
    job->pub.record_size = sizeof(RcxJob);
    job->pub.bytes_total = uint64_t(st.st_size);
    job->pub.operation = operation;
    job->paths[kSourceSide] = source_side;
    job->paths[kSourceMedia] = source_media;
    job->paths[kDestSide] = dest_side;
    job->paths[kDestMedia] = dest_media;
    // The public record borrows these strings, so job->paths must not change from here on. The Job
    // stays at one heap address when its unique_ptr moves into the list, which keeps the pointers
    // valid.
    job->pub.source_side = job->paths[kSourceSide].c_str();
    job->pub.source_media = job->paths[kSourceMedia].c_str();
    job->pub.dest_side = job->paths[kDestSide].c_str();
    job->pub.dest_media = job->paths[kDestMedia].c_str();
    job->pub.worker = &job->worker;
    job->rename_move = operation == 1 && paths::SameDrive(source_media, dest_media);
    job->clock = s.clock ? s.clock : &clock::SystemClock();
    job->sync = s.sync;

    // The size needed comes from the side file's record, not from stat. A rename within the drive
    // needs no room and goes ahead regardless.
    const bool enough = EnoughSpace(s, dest_media, GetU64(image + RCX_OFS_MEDIA_SIZE));
    uint32_t rc = kOk;
    if (enough || job->rename_move) {
        // Must come before the thread starts: StreamMedia takes any other state for a cancel, and
        // a later store could overwrite the worker's RCX_JOB_ENDED.
        job->pub.state.store(RCX_JOB_RUNNING);
        try {
            job->worker = std::thread(Work, job.get());
        } catch (const std::system_error&) {
            job->pub.state.store(RCX_JOB_ENDED);
            rc = kJobFailed;
        }
    } else {
        rc = kDiskFull;
    }
    if (rc == kOk) *started = &job->pub;
    std::lock_guard jobs_lock(s.jobs_mu);
    // The list owns the job while the worker uses a bare pointer to it. Jobs that failed to start
    // are kept here too. jobs_mu is taken while the semaphore is held, so keep that order.
    s.jobs.push_back(std::move(job));
    return rc;
}

// Compares addresses only, so a pointer that belongs to no listed job gives null without being
// read.
Job* FindJob(RcxJob* pub) {
    LibraryState& s = State();
    std::lock_guard lock(s.jobs_mu);
    for (auto& job : s.jobs)
        if (&job->pub == pub) return job.get();
    return nullptr;
}

}  // namespace

// Swaps the extension for mpg: /rec/a.b.rcx gives /rec/a.b.mpg. A dot in a folder name does not
// count, so /rec.d/a returns false and leaves *media alone.
bool DestinationMediaPath(const std::string& dest_side, std::string* media) {
    const size_t slash = dest_side.rfind('/');
    const size_t dot = dest_side.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    *media = dest_side.substr(0, dot + 1) + "mpg";
    return true;
}

RcxJob* StartJob(const char* source_side, const char* dest_side, int operation, uint32_t* error) {
    RcxJob* job = nullptr;
    *error = MakeJob(source_side, dest_side, operation, &job);
    return job;
}

// Reports progress or cancels. After a job has ended, the done count may be RCX_JOB_FAILED_BYTES
// for a failure or 0 for a cancelled copy.
int32_t ControlJob(RcxJob* pub, int32_t command, uint64_t* done, uint64_t* total) {
    Job* job = pub ? FindJob(pub) : nullptr;
    if (!job || job->pub.record_size != sizeof(RcxJob)) return Public(kInvalidParameter);
    if (command == RCX_CTRL_PROGRESS) {
        if (!done || !total) return Public(kInvalidParameter);
        *done = job->pub.bytes_done.load();
        *total = job->pub.bytes_total;
        return 0;
    }
    if (command != RCX_CTRL_CANCEL) return Public(kInvalidParameter);
    int32_t running = RCX_JOB_RUNNING;
    // When the exchange fails, running receives the actual state. A second cancel therefore waits
    // for the worker like the first, while a job that has already ended returns at once.
    if (job->pub.state.compare_exchange_strong(running, RCX_JOB_CANCEL) || running == RCX_JOB_CANCEL) {
        while (job->pub.state.load() != RCX_JOB_ENDED) std::this_thread::sleep_for(kCancelPoll);
    }
    return 0;
}

}  // namespace kiso::clipfile

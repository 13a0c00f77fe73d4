/*
 * Creates, reads, writes and deletes side files that describe a media file in the same folder,
 * behind a C interface. The work runs in AllocRecord, LoadFile, SaveFile and FindMediaPath under
 * one process-wide semaphore held in State, and internal result codes go through Public on the way
 * out. Loading, saving and deleting rely on Validate, which needs the side file's folder open to
 * look up the media file. Copy and move are handed to StartJob, and ResetLibrary ends the jobs
 * before it frees the records.
 */
#include "tv/media/ClipFile/clip_library.h"

#include "platform/io/full_io.h"
#include "platform/io/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <new>

#include "platform/dynlib/library_lifetime.h"
#include "platform/paths/paths.h"
#include "platform/text/cp932.h"

namespace kiso::clipfile {

namespace {

// A side file is one record long; anything much larger is not one.
constexpr off_t kLargestSideFile = 1 << 20;

using Fd = kiso::io::UniqueFd;

// Validate resolves the stored media name against this descriptor, so the name is looked up in the
// side file's folder and not in the current directory.
Fd OpenFolder(const std::string& path) {
    return Fd(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The caller must hold the semaphore, because this appends to the shared record list. A null or
// zero size means 568 bytes, a smaller one is refused, and a larger one such as 600 leaves 32 zero
// bytes behind the chunks. On failure neither *size nor *out is written.
uint32_t AllocRecord(uint32_t kind, int32_t* size, const char* title, const char* media_path, uint8_t** out) {
    if (!title || !media_path) return kInvalidParameter;
    int32_t wanted = (size == nullptr || *size == 0) ? int32_t(kRecordSize) : *size;
    if (wanted < int32_t(kRecordSize)) return kInvalidParameter;
    const std::string path(media_path);
    // "clip.mpg" is refused here, while "./clip.mpg" passes.
    if (path.find('/') == std::string::npos) return kInvalidParameter;
    struct stat st {};
    // A media file of no bytes could never pass a later check.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return kMediaMismatch;
    std::string title_cp932;
    if (!text::Utf8ToCp932(title, &title_cp932)) return kInvalidParameter;
    title_cp932 = std::string(text::CutCp932Bytes(title_cp932, RCX_TITLE_BYTES));

    // The trailing parentheses zero the array; FillDefaults depends on that, since it leaves the
    // bytes it has no default for untouched.
    std::unique_ptr<uint8_t[]> record(new (std::nothrow) uint8_t[size_t(wanted)]());
    if (!record) return kOutOfMemory;
    uint8_t* image = record.get();
    FillDefaults(image, kind, uint32_t(wanted));
    std::memcpy(image + RCX_OFS_TITLE, title_cp932.data(), title_cp932.size());
    if (uint32_t rc = PutMediaName(image, NameOf(path)); rc != kOk) return rc;
    PutU64(image + RCX_OFS_MEDIA_SIZE, uint64_t(st.st_size));
    int64_t created = 0;
    if (!CreationTime(AT_FDCWD, path.c_str(), &created)) return kMediaMismatch;
    PutCreationTime(image, created);

    // The list owns the record and the caller gets a bare pointer. Growth of the vector moves only
    // the owning pointers, so addresses already handed out stay valid.
    State().records.push_back(std::move(record));
    if (size) *size = wanted;
    *out = image;
    return kOk;
}

}  // namespace

LibraryState& State() {
    static dynlib::Immortal<LibraryState> state;
    return *state;
}

void SetServices(clock::Clock* clock, FreeBytesFn free_bytes, SyncFn sync) {
    LibraryState& s = State();
    std::lock_guard lock(s.semaphore);
    s.clock = clock;
    s.free_bytes = std::move(free_bytes);
    s.sync = std::move(sync);
}

// An empty result with not_regular false means that the open or the flag change failed. The type
// is checked on the open descriptor, so the answer belongs to the very file that is returned.
Fd OpenRegularFile(const std::string& path, int flags, bool* not_regular) {
    if (not_regular) *not_regular = false;
    // Non-blocking, so that a FIFO's open returns at once; cleared again
    // for the regular file it must be.
    Fd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (not_regular) *not_regular = true;
        return Fd();
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return Fd();
    return fd;
}

void ResetLibrary() {
    LibraryState& s = State();
    std::vector<std::unique_ptr<Job>> jobs;
    {
        std::lock_guard lock(s.jobs_mu);
        // Taking the jobs out of the shared list lets the joins below run without holding jobs_mu.
        jobs.swap(s.jobs);
    }
    for (auto& job : jobs) {
        int32_t running = RCX_JOB_RUNNING;
        // The exchange succeeds only from the running state, so a job that has already ended keeps
        // its result.
        job->pub.state.compare_exchange_strong(running, RCX_JOB_CANCEL);
    }
    for (auto& job : jobs)
        if (job->worker.joinable()) job->worker.join();
    // The semaphore is taken after the joins, so a worker that needs it can still finish. The jobs
    // themselves are freed when the local vector goes out of scope.
    std::lock_guard lock(s.semaphore);
    s.records.clear();
}

uint32_t ReadSideFile(const std::string& side_path, uint8_t* image) {
    struct stat st {};
    // A path that cannot be examined answers kMediaMismatch (public 2), which keeps it apart from
    // a file that exists but will not open (public 110).
    if (::stat(side_path.c_str(), &st) != 0) return kMediaMismatch;
    bool not_regular = false;
    Fd fd = OpenRegularFile(side_path, O_RDONLY, &not_regular);
    if (not_regular) return kSideFileInvalid;
    if (!fd) return kOpenFailed;
    if (::fstat(fd.get(), &st) != 0 || st.st_size != off_t(kRecordSize)) return kSideFileInvalid;
    if (!kiso::io::ReadFull(fd.get(), image, kRecordSize) || GetU32(image) != RCX_HEADER_TAG) return kSideFileInvalid;
    return kOk;
}

uint32_t FindMediaPath(const std::string& side_path, std::string* media_path) {
    struct stat st {};
    if (::stat(side_path.c_str(), &st) != 0) return kMediaMismatch;
    bool not_regular = false;
    Fd fd = OpenRegularFile(side_path, O_RDONLY, &not_regular);
    if (not_regular) return kSideFileInvalid;
    if (!fd) return kOpenFailed;
    // Unlike ReadSideFile, this accepts other lengths up to 1 MiB, because the parser finds the
    // chunks by their own length fields.
    if (::fstat(fd.get(), &st) != 0 || st.st_size > kLargestSideFile) return kSideFileInvalid;
    std::vector<uint8_t> image(size_t(st.st_size));
    if (!kiso::io::ReadFull(fd.get(), image.data(), image.size())) return kSideFileInvalid;
    Fd dir = OpenFolder(side_path);
    if (!dir) return kOpenFailed;
    RecordParser parser;
    if (uint32_t rc = Validate(image, dir.get(), &parser); rc != kOk) return rc;
    std::string name;
    StoredMediaName(parser, &name);
    *media_path = paths::Join(FolderOf(side_path), name);
    if (::stat(media_path->c_str(), &st) != 0) return kMediaMismatch;
    return kOk;
}

uint32_t LoadFile(const char* side_path, uint8_t* buffer, int32_t* size) {
    if (!side_path || !buffer || !size) return kInvalidParameter;
    std::lock_guard lock(State().semaphore);
    uint8_t image[kRecordSize];
    if (uint32_t rc = ReadSideFile(side_path, image); rc != kOk) return rc;
    // A short buffer is a size query: with *size at 100 the call sets it to 568, leaves the buffer
    // alone and succeeds. The side file has been read by then, so an unreadable one still fails.
    if (*size < int32_t(kRecordSize)) {
        *size = int32_t(kRecordSize);
        return kOk;
    }
    // Bytes beyond the record are cleared too. Validation comes last, so the buffer and *size are
    // already filled in when it fails.
    std::memset(buffer, 0, size_t(*size));
    std::memcpy(buffer, image, kRecordSize);
    *size = int32_t(kRecordSize);
    Fd dir = OpenFolder(side_path);
    if (!dir) return kOpenFailed;
    RecordParser parser;
    return Validate({buffer, kRecordSize}, dir.get(), &parser);
}

uint32_t SaveFile(const char* side_path, const uint8_t* record, int32_t* size) {
    if (!side_path || !record || !size || *size < 0) return kInvalidParameter;
    std::lock_guard lock(State().semaphore);
    const std::string path(side_path);
    Fd dir = OpenFolder(path);
    if (!dir) return kOpenFailed;
    // Everything is checked before the old side file is touched; the new
    // one replaces it whole.
    RecordParser parser;
    if (uint32_t rc = Validate({record, size_t(*size)}, dir.get(), &parser); rc != kOk) return rc;
    std::vector<uint8_t> bytes;
    if (uint32_t rc = parser.Write(&bytes); rc != kOk) return rc;

    // The temporary file stands in the same folder because rename cannot cross file systems. For
    // "/a/b.rcx" the pattern is "/a/.b.rcx.XXXXXX", and mkostemp overwrites the X's in place, so
    // temp then holds the real name for rename and unlink.
    std::string temp = paths::Join(FolderOf(path), "." + NameOf(path) + ".XXXXXX");
    int raw = ::mkostemp(temp.data(), O_CLOEXEC);
    if (raw < 0) return kOpenFailed;
    uint32_t rc = kOk;
    {
        Fd fd(raw);
        // mkostemp creates the file readable by its owner alone, hence the wider mode.
        if (::fchmod(fd.get(), 0644) != 0 || !kiso::io::WriteFull(fd.get(), bytes.data(), bytes.size())) rc = kWriteFault;
    }
    if (rc == kOk && ::rename(temp.c_str(), path.c_str()) != 0) rc = kOpenFailed;
    if (rc != kOk) {
        ::unlink(temp.c_str());
        return rc;
    }
    *size = int32_t(bytes.size());
    return kOk;
}

}  // namespace kiso::clipfile

using namespace kiso::clipfile;

KISO_CAPI void* RCX_AllocRcx(uint32_t kind, int32_t* size, const char* title, const char* media_path,
                             int32_t* error, uint32_t) {
    std::lock_guard lock(State().semaphore);
    uint8_t* record = nullptr;
    uint32_t rc = AllocRecord(kind, size, title, media_path, &record);
    // *error is written on failure only; a successful call leaves it as it was.
    if (rc != kOk && error) *error = Public(rc);
    return record;
}

KISO_CAPI int32_t RCX_FreeRcx(void* record, uint32_t) {
    if (!record) return Public(kInvalidParameter);
    LibraryState& s = State();
    std::lock_guard lock(s.semaphore);
    // Slots are emptied and not erased, so the loop stays valid. A pointer that matches no slot
    // changes nothing and still returns 0.
    for (auto& slot : s.records)
        if (slot.get() == record) slot.reset();
    return 0;
}

// No lock here: SaveFile takes the semaphore itself, and a std::mutex must not be locked twice by
// one thread. RCX_LoadFile follows the same rule.
KISO_CAPI int32_t RCX_SaveFile(const char* side_path, void* record, int32_t* size, uint32_t) {
    return Public(SaveFile(side_path, static_cast<const uint8_t*>(record), size));
}

KISO_CAPI int32_t RCX_LoadFile(const char* side_path, void* buffer, int32_t* size, uint32_t) {
    return Public(LoadFile(side_path, static_cast<uint8_t*>(buffer), size));
}

KISO_CAPI int32_t RCX_DeleteFile(const char* side_path, uint32_t) {
    if (!side_path) return Public(kInvalidParameter);
    std::lock_guard lock(State().semaphore);
    std::string media;
    // The media path has to be found first, since its name is stored in the side file that is
    // removed next. If that removal fails, the media file is left in place.
    if (uint32_t rc = FindMediaPath(side_path, &media); rc != kOk) return Public(rc);
    if (::unlink(side_path) != 0) return Public(kDeleteFailed);
    if (::unlink(media.c_str()) != 0) return Public(kDeleteFailed);
    return 0;
}

KISO_CAPI RcxJob* RCX_CopyFile(const char* source_side, const char* dest_side, int32_t* error, uint32_t) {
    uint32_t rc = kOk;
    RcxJob* job = StartJob(source_side, dest_side, 0, &rc);
    // Unlike RCX_AllocRcx, this writes *error on success as well, as 0.
    if (error) *error = Public(rc);
    return job;
}

KISO_CAPI RcxJob* RCX_MoveFile(const char* source_side, const char* dest_side, int32_t* error, uint32_t) {
    uint32_t rc = kOk;
    RcxJob* job = StartJob(source_side, dest_side, 1, &rc);
    if (error) *error = Public(rc);
    return job;
}

KISO_CAPI int32_t RCX_CtrlFile(RcxJob* job, int32_t command, uint64_t* done, uint64_t* total, uint32_t) {
    // The result is returned as it comes, without passing through Public.
    return ControlJob(job, command, done, total);
}

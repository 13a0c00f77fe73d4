// The library's frame: every exported call becomes a request record that
// runs one at a time on the machine (a per-process request lock, then the
// machine-wide request mutex). The process's one worker thread, started by
// its first open, drives the AV streams between requests. A request runs
// in the caller's thread when the worker has nothing of its own to do (no
// stream, no step due), and is handed to the worker otherwise; the worker
// does all its work under the work lock, which a caller running a request
// holds too, so that nothing of the two ever overlaps.
#pragma once

#include "dvdvr/udf/request_context.h"
#include "platform/ipc/named_lock.h"
#include "platform/ipc/private_dir.h"
#include "platform/sync/event.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kiso::udf {

// Request codes.
enum RequestCode : uint32_t {
    kReqInitialize = 1,
    kReqUnmountAll = 2,
    kReqMount = 3,
    kReqUmount = 4,
    kReqOpen = 5,
    kReqClose = 6,
    kReqSeek = 7,
    kReqRead = 8,
    kReqWrite = 9,
    kReqCreateDirectory = 10,
    kReqRemove = 11,
    kReqRename = 12,
    kReqStat = 13,
    kReqTell = 14,
    kReqDriveInfo = 15,
    kReqSetSize = 16,
    kReqDiscInfo = 17,
    kReqControlDisc = 18,
    kReqLastError = 19,
    kReqEndWorker = 255,
    kReqAvInitRead = 257,
    kReqAvInitWrite = 258,
    kReqAvRead = 260,
    kReqAvStreamWrite = 261,
    kReqAvCheckCda = 262,
    kReqAvGetError = 263,
    kReqAvFlush = 264,
    kReqAvGetExtent = 265,
    kReqAvGetExtentEx = 266,
    kReqAvEditExtent = 267,
    kReqAvReplace = 268,
    kReqAvDeleteErrorExtent = 269,
    kRequestCodeLimit = 270,
};

inline constexpr char kRequestMutexName[] = "{9EFE3A74-4F24-42e3-A035-7DC80388669E}";
inline constexpr char kWriterTokenName[] = "{2385718A-6DBF-4f4c-A91C-2779EF68BBF7}";
inline constexpr char kOverflowPrefix[] = "DVDVRTMP";
inline constexpr uint32_t kReadRingSectors = 1536;

// One call: the code, the result the handler leaves, and the arguments.
struct FsRequest {
    uint32_t code = 0;
    int32_t result = 0;
    uint32_t size = 0;  // informational
    uintptr_t args[5] = {};
};

struct OpenFileState;

// An open file; filled by the file operations.
struct FileHandle {
    DriveMount* mount = nullptr;
    ErrorList* errors = nullptr;
    std::shared_ptr<OpenFileState> state;  // the file's own state (file operations)
};

using RequestHandler = int32_t (*)(RequestContext& ctx, FsRequest& req);

// Worker states.
enum class WorkerState : int { Idle = 0, ReadAhead = 1, WriteBehind = 2, WriteFailed = 3 };

// Stream counters the worker chooses its work by.
struct StreamCounters {
    int32_t need = 0;        // read target minus sectors filled into the read ring
    int32_t buffered = 0;    // sectors filled minus sectors consumed
    int32_t pending = 0;     // sectors queued for writing minus sectors written
    bool overflow_waiting = false;  // overflow files written, not yet opened for draining
    bool draining = false;          // an overflow file is being drained
};

// The AV stream work done between requests. The default has no streams.
class StreamEngine {
public:
    virtual ~StreamEngine() = default;
    virtual StreamCounters Counters() { return {}; }
    virtual void WriteBehindStep() {}
    virtual void ReadAheadStep() {}
    virtual void RaiseFlush() {}
    virtual bool FlushRaised() { return false; }
    // Sectors accepted for the write stream and not yet on disc.
    virtual uint32_t Unwritten() { return 0; }
    virtual FileHandle* WriteStreamFile() { return nullptr; }
    virtual FileHandle* ReadStreamFile() { return nullptr; }
    virtual void DropWriteStream() {}
    virtual void DropReadStream() {}
    // A file is closed without a flush (unmount): its write stream is
    // drained to the disc in this thread and ended, its read stream
    // stopped. Called on the worker, or when there is none. False when
    // accepted sectors could not be written; they are dropped then.
    virtual bool CloseStreamsOf(FileHandle*) { return true; }
    // Answers for stream files without a request; false: not a stream file.
    virtual bool StatStream(FileHandle*, uint8_t* /*stat48*/) { return false; }
    // Takes the file's status afresh into what a read stream keeps of it,
    // after its extents changed.
    virtual void RefreshStreamStat(FileHandle*) {}
    virtual bool TellStream(FileHandle*, uint64_t* /*position*/) { return false; }
};

class Frame {
public:
    // Process attach: sweeps orphaned overflow folders, opens the request
    // mutex (false when it cannot: every request then fails with error 1),
    // the writer token and the worker's events.
    static bool Attach();
    // Process detach: ends and joins the worker, unmounts everything,
    // removes this process's overflow folder.
    static void Detach();
    // Process exit with the frame still attached: as a detach, the worker
    // ends and every file is closed and every volume unmounted, so written
    // data and a closed integrity descriptor reach the disc; the frame
    // itself stays for the process's end to free. Everything this reaches
    // is kept where exit() does not destroy it.
    static void EndAtExit();
    // The attached frame, or null.
    static Frame* Get();

    int32_t Submit(FsRequest& req);          // SubmitRequest
    bool Dispatch(FsRequest& req);           // DispatchRequest: false for code 255

    // Runs fn under the per-process request lock, without the machine-wide
    // mutex: for direct calls that must not race this process's requests.
    template <typename Fn>
    auto UnderRequestLock(Fn fn) {
        std::lock_guard lock(request_lock_);
        return fn();
    }

    // Drains the write stream (used by AV_Flush and by close): raises the
    // flush flag and waits until the worker lowers it.
    void FlushWriteRing();

    // The worker's stream steps announce what they moved (sectors into the
    // read ring, out of the write ring, a step ended): a caller that waits
    // for the streams wakes then instead of at the end of its poll period.
    // Take the count before looking at the stream, then wait for a change.
    uint64_t StreamProgress();
    void AnnounceStreamProgress();
    // False when `timeout_ms` passed without a change from `seen`.
    bool AwaitStreamProgress(uint64_t seen, uint32_t timeout_ms);

    // Installs the handler of a request code; returns the previous one.
    RequestHandler SetHandler(uint32_t code, RequestHandler handler);
    void SetStreamEngine(std::unique_ptr<StreamEngine> engine);
    StreamEngine& streams() { return *HeldStreams(); }

    bool worker_running() const { return worker_running_.load(); }
    std::thread::id worker_id() const { return worker_id_.load(); }
    WorkerState worker_state() const { return static_cast<WorkerState>(worker_state_.load()); }
    void set_worker_state(WorkerState s) { worker_state_.store(static_cast<int>(s)); }
    void Kick() { kick_.Set(); }
    // A request is waiting for the worker: long stream steps give way.
    bool RequestWaiting() const { return request_event_.IsSet(); }

    ipc::NamedToken& writer_token() { return writer_token_; }
    uint8_t* read_ring() { return read_ring_.get(); }
    std::mutex& stream_lock() { return stream_lock_; }
    std::mutex& overflow_lock() { return overflow_lock_; }
    // This process's private folder for overflow files, made on first use;
    // empty when it cannot be made.
    std::string OverflowFolder();

    // Drive mounts and the last error of the latest removed mount.
    std::vector<std::unique_ptr<DriveMount>>& mounts() { return mounts_; }
    // Open files, in open order.
    std::vector<std::unique_ptr<FileHandle>>& files() { return files_; }
    DriveMount* FindMount(uint8_t drive_index);
    uint32_t kept_last_error = 0;

    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    ~Frame();

private:
    Frame();
    void StartWorker();
    void EndWorker();
    // Runs the request in this thread (request lock and machine-wide mutex
    // held) when the worker is idle with no stream; false: it is the
    // worker's to run.
    bool RunInCaller(FsRequest& req);
    // The worker has a stream step to take (ChooseWork would not wait).
    bool WorkDue(StreamEngine& s);
    void EndWorkAndUnmountAll();
    void WorkerLoop();
    uint32_t ChooseWork();  // does a step when due; returns the wait time-out

    bool mutex_ok_ = false;
    ipc::NamedMutex request_mutex_;
    ipc::NamedToken writer_token_;
    std::mutex request_lock_;
    std::mutex stream_lock_;
    std::mutex overflow_lock_;
    // Held by the worker around everything it does (stream steps, posted
    // requests) and by a caller running a request itself.
    std::mutex work_lock_;
    sync::Event request_event_, kick_, done_;
    std::mutex progress_mu_;
    std::condition_variable progress_cv_;
    uint64_t progress_ = 0;  // under progress_mu_
    FsRequest* posted_ = nullptr;
    std::thread worker_;
    std::atomic<bool> worker_running_{false};
    std::atomic<std::thread::id> worker_id_{};
    std::atomic<int> worker_state_{0};
    std::unique_ptr<uint8_t[]> read_ring_;
    // Replaced while the worker may be reading it: the worker keeps its own
    // reference for each step.
    std::shared_ptr<StreamEngine> HeldStreams();
    std::mutex streams_mu_;
    std::shared_ptr<StreamEngine> streams_;
    std::array<RequestHandler, kRequestCodeLimit> handlers_{};
    ipc::PrivateDir overflow_dir_;
    std::vector<std::unique_ptr<DriveMount>> mounts_;
    std::vector<std::unique_ptr<FileHandle>> files_;
};

// The process-wide serial counter: the current value, then incremented.
uint32_t NextSerial();

// Submits a request with the given arguments; the handler's result.
int32_t SubmitRequest(uint32_t code, std::initializer_list<uintptr_t> args);

// "X:" (any case) -> drive index 0..25, or -1.
int DriveIndexOf(const char* drive);

}  // namespace kiso::udf

#include "dvdvr/udf/library_frame.h"

#include "dvdvr/udf/udf_errors.h"

#include "platform/dynlib/library_lifetime.h"

#include <cctype>
#include <chrono>

namespace kiso::udf {

void InstallRequestHandlers(Frame& frame);  // request_handlers.cpp

namespace {
// The one frame of the process, between attach and detach. exit() never
// destroys it: the library's finaliser and its worker may still reach it
// while the process ends (see library_lifetime.h); an unload detaches it.
std::unique_ptr<Frame>& FrameSlot() {
    static dynlib::Immortal<std::unique_ptr<Frame>> slot;
    return *slot;
}
std::mutex& AttachLock() {
    static dynlib::Immortal<std::mutex> mu;
    return *mu;
}

constexpr uint32_t kStepWaitMs = 10;
constexpr uint32_t kFlushPollMs = 50;
}  // namespace

Frame::Frame() : streams_(std::make_shared<StreamEngine>()) {}

// A frame destroyed without a detach still ends its worker and waits for it.
Frame::~Frame() { EndWorker(); }

bool Frame::Attach() {
    std::lock_guard lock(AttachLock());
    std::unique_ptr<Frame>& g_frame = FrameSlot();
    if (g_frame) return g_frame->mutex_ok_;
    // Overflow files of processes that have gone; live processes' folders
    // are theirs and stay.
    ipc::SweepOrphanDirs(ipc::TempFolder(), kOverflowPrefix);
    std::unique_ptr<Frame> f(new Frame());
    f->mutex_ok_ = f->request_mutex_.Open(kRequestMutexName);
    f->writer_token_.Open(kWriterTokenName);
    f->read_ring_ = std::make_unique_for_overwrite<uint8_t[]>(size_t(kReadRingSectors) * 2048);
    InstallRequestHandlers(*f);
    g_frame = std::move(f);
    return g_frame->mutex_ok_;
}

void Frame::Detach() {
    std::unique_ptr<Frame> f;
    {
        std::lock_guard lock(AttachLock());
        std::unique_ptr<Frame>& g_frame = FrameSlot();
        if (!g_frame) return;
        g_frame->EndWorkAndUnmountAll();
        f = std::move(g_frame);
    }
    f->writer_token_.Give();
    f.reset();  // removes this process's overflow folder
    ipc::SweepOrphanDirs(ipc::TempFolder(), kOverflowPrefix);
}

void Frame::EndAtExit() {
    std::lock_guard lock(AttachLock());
    std::unique_ptr<Frame>& g_frame = FrameSlot();
    if (!g_frame) return;
    g_frame->EndWorkAndUnmountAll();
    g_frame->writer_token_.Give();
}

// Ends the worker and waits for it, then unmounts everything directly: a
// write stream still running is drained by the unmount in this thread, so
// no worker may step it at the same time.
void Frame::EndWorkAndUnmountAll() {
    EndWorker();
    if (RequestHandler h = handlers_[kReqUnmountAll]) {
        RequestContext ctx;
        FsRequest req;
        req.code = kReqUnmountAll;
        h(ctx, req);
    }
}

Frame* Frame::Get() { return FrameSlot().get(); }

RequestHandler Frame::SetHandler(uint32_t code, RequestHandler handler) {
    if (code >= handlers_.size()) return nullptr;
    RequestHandler old = handlers_[code];
    handlers_[code] = handler;
    return old;
}

void Frame::SetStreamEngine(std::unique_ptr<StreamEngine> engine) {
    std::shared_ptr<StreamEngine> next =
        engine ? std::shared_ptr<StreamEngine>(std::move(engine)) : std::make_shared<StreamEngine>();
    std::lock_guard lock(streams_mu_);
    streams_.swap(next);
}

std::shared_ptr<StreamEngine> Frame::HeldStreams() {
    std::lock_guard lock(streams_mu_);
    return streams_;
}

std::string Frame::OverflowFolder() {
    std::lock_guard lock(overflow_lock_);
    if (!overflow_dir_.valid()) overflow_dir_.Create(ipc::TempFolder(), kOverflowPrefix);
    return overflow_dir_.path();
}

DriveMount* Frame::FindMount(uint8_t drive_index) {
    for (auto& m : mounts_) {
        if (m->drive_index == drive_index) return m.get();
    }
    return nullptr;
}

int32_t Frame::Submit(FsRequest& req) {
    std::lock_guard request_lock(request_lock_);
    if (!mutex_ok_ || !request_mutex_.Lock()) {
        kept_last_error = kErrGeneric;
        return req.result;
    }
    if (!worker_running_.load()) {
        Dispatch(req);
    } else if (!RunInCaller(req)) {
        // One wait per request: the answer's event is cleared before the
        // request is posted, so only this request's answer can set it.
        done_.Reset();
        posted_ = &req;
        request_event_.Set();
        done_.Wait();
    }
    request_mutex_.Unlock();
    return req.result;
}

// Handing a request to the worker costs two thread wake-ups, and the data
// it moves then passes through the worker's core; a plain file read or
// write pays for both on every call. When the worker has no stream and
// nothing due, the caller runs the request itself, holding the work lock so
// that the worker starts nothing until it is done. With a stream, or a step
// under way, the request goes to the worker, whose steps give way to it.
bool Frame::RunInCaller(FsRequest& req) {
    if (req.code == kReqEndWorker) return false;
    // The counters are the worker's to read while it works: they are looked
    // at only under the work lock.
    auto streams_idle = [this](bool locked) {
        std::shared_ptr<StreamEngine> held = HeldStreams();
        StreamEngine& s = *held;
        if (s.WriteStreamFile() || s.ReadStreamFile()) return false;
        if (!locked) return worker_state() == WorkerState::Idle && !s.FlushRaised();
        return !WorkDue(s);
    };
    if (!streams_idle(false)) return false;
    // Held by the worker now only while it looks for work.
    std::lock_guard work(work_lock_);
    if (!streams_idle(true)) return false;
    Dispatch(req);
    // Whatever the request left to do is the worker's.
    if (!streams_idle(true)) kick_.Set();
    return true;
}

bool Frame::Dispatch(FsRequest& req) {
    if (req.code == kReqEndWorker) return false;
    if (req.code == kReqOpen && !worker_running_.load()) StartWorker();
    if (req.code >= handlers_.size() || !handlers_[req.code]) return true;  // no handler: result untouched
    RequestContext ctx;
    int32_t result = handlers_[req.code](ctx, req);
    if (req.code == kReqStat || req.code == kReqTell) result &= 0xFF;
    if (req.code == kReqAvInitRead) result = 1;
    req.result = result;
    return true;
}

void Frame::StartWorker() {
    if (worker_.joinable()) worker_.join();  // an earlier worker that has ended
    worker_running_.store(true);
    worker_ = std::thread([this] { WorkerLoop(); });
    std::this_thread::yield();
}

void Frame::EndWorker() {
    std::lock_guard request_lock(request_lock_);
    if (worker_running_.load()) {
        FsRequest end;
        end.code = kReqEndWorker;
        posted_ = &end;
        request_event_.Set();
        // Wait for the worker to finish instead of hoping it has.
        if (worker_.joinable()) worker_.join();
        posted_ = nullptr;
    } else if (worker_.joinable()) {
        worker_.join();
    }
}

// As ChooseWork decides, erring towards work: queued sectors count at once.
bool Frame::WorkDue(StreamEngine& s) {
    const WorkerState state = worker_state();
    if (state == WorkerState::WriteBehind || state == WorkerState::ReadAhead || s.FlushRaised()) return true;
    if (state != WorkerState::Idle) return false;
    const StreamCounters c = s.Counters();
    return (c.need > 0 && c.buffered < 768) || c.pending > 0 || c.overflow_waiting || c.draining;
}

uint32_t Frame::ChooseWork() {
    std::shared_ptr<StreamEngine> held = HeldStreams();
    StreamEngine& s = *held;
    bool stepped = false;
    WorkerState state = worker_state();
    if (state == WorkerState::WriteBehind) {
        s.WriteBehindStep();
        return kStepWaitMs;
    }
    if (state == WorkerState::Idle) {
        StreamCounters c = s.Counters();
        if (c.need > 0 && c.buffered < 768) {
            if (c.pending >= 1536) {
                set_worker_state(WorkerState::WriteBehind);
                s.WriteBehindStep();
                stepped = true;
            } else {
                set_worker_state(WorkerState::ReadAhead);
            }
        } else if (c.pending > 512 || (c.need <= 0 && c.pending > 0) || c.overflow_waiting || c.draining) {
            set_worker_state(WorkerState::WriteBehind);
            s.WriteBehindStep();
            stepped = true;
        }
        if (stepped) return kStepWaitMs;
    }
    state = worker_state();
    if (s.FlushRaised()) {
        s.WriteBehindStep();
        return kStepWaitMs;
    }
    if (state == WorkerState::ReadAhead) {
        s.ReadAheadStep();
        // A step that stopped with the ring still wanting data (it gave
        // way after its rounds) goes on at once: waiting would only hold
        // the reader up.
        return worker_state() == WorkerState::ReadAhead ? 0 : kStepWaitMs;
    }
    return sync::kInfinite;
}

uint64_t Frame::StreamProgress() {
    std::lock_guard lock(progress_mu_);
    return progress_;
}

void Frame::AnnounceStreamProgress() {
    {
        std::lock_guard lock(progress_mu_);
        ++progress_;
    }
    progress_cv_.notify_all();
}

bool Frame::AwaitStreamProgress(uint64_t seen, uint32_t timeout_ms) {
    std::unique_lock lock(progress_mu_);
    return progress_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return progress_ != seen; });
}

void Frame::WorkerLoop() {
    worker_id_.store(std::this_thread::get_id());
    sync::Event* events[] = {&request_event_, &kick_};
    for (;;) {
        uint32_t timeout;
        {
            std::lock_guard work(work_lock_);
            timeout = ChooseWork();
        }
        // Whatever the step did (the flush flag lowered among it) is seen.
        if (timeout != sync::kInfinite) AnnounceStreamProgress();
        int fired = sync::WaitAny(events, timeout);
        if (fired != 0) continue;  // a kick or a time-out only loops
        FsRequest* req = posted_;
        bool go_on = true;
        if (req) {
            std::lock_guard work(work_lock_);
            go_on = Dispatch(*req);
        }
        done_.Set();
        if (!go_on) break;
    }
    worker_id_.store(std::thread::id());
    worker_running_.store(false);
}

void Frame::FlushWriteRing() {
    std::shared_ptr<StreamEngine> held = HeldStreams();
    StreamEngine& s = *held;
    s.RaiseFlush();
    kick_.Set();
    for (;;) {
        const uint64_t seen = StreamProgress();
        if (!s.FlushRaised() || !worker_running_.load()) break;
        AwaitStreamProgress(seen, kFlushPollMs);
        if (worker_state() != WorkerState::WriteBehind) kick_.Set();
    }
}

int32_t SubmitRequest(uint32_t code, std::initializer_list<uintptr_t> args) {
    Frame* f = Frame::Get();
    if (!f) return 0;
    FsRequest req;
    req.code = code;
    size_t i = 0;
    for (uintptr_t a : args) {
        if (i < std::size(req.args)) req.args[i++] = a;
    }
    req.size = static_cast<uint32_t>(12 + 4 * i);
    return f->Submit(req);
}

uint32_t NextSerial() {
    static std::atomic<uint32_t> serial{0};
    return serial.fetch_add(1);
}

int DriveIndexOf(const char* drive) {
    if (!drive || !drive[0] || drive[1] != ':') return -1;
    int c = std::toupper(static_cast<unsigned char>(drive[0]));
    if (c < 'A' || c > 'Z') return -1;
    return c - 'A';
}

}  // namespace kiso::udf

// VrClient.so: opens tasks on the DVD-VR service and carries their commands.
// A task owns a shared-memory segment (its record at the start, the
// command's input and output behind it) and six eventfds; one command of a
// task is in flight at a time, and each channel carries one command of the
// process at a time.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <fcntl.h>

#include "dvdvr/service/common/channel.h"
#include "kiso/bitmap.h"
#include "platform/dynlib/library_lifetime.h"
#include "platform/home/home.h"
#include "platform/ipc/pid_file.h"
#include "vr/vr_service.h"

using namespace vr::service;

struct VrTask {
    uint32_t id = 0;
    std::mutex lock;
    int segment = -1;
    uint8_t* base = nullptr;
    size_t size = 0;
    int reply = -1;
    int events[5] = {-1, -1, -1, -1, -1};
    uint8_t* record() { return base; }

    ~VrTask() {
        if (base) ::munmap(base, size);
        for (int fd : {segment, reply, events[0], events[1], events[2], events[3], events[4]})
            if (fd >= 0) ::close(fd);
    }
};

namespace {

constexpr size_t kDataStart = 256;
constexpr size_t kFirstSegmentSize = 1 << 20;
constexpr int kReplySliceMs = 10000;
// Opening a task is quick; a service that has not answered by then will
// not (its descriptors ran out, or it is stuck).
constexpr std::chrono::milliseconds kOpenWait(30000);

struct Channel {
    std::mutex lock;
    int fd = -1;
};

struct ClientState {
    Channel command;
    Channel status;
    std::mutex tasksLock;
    std::set<VrTask*> tasks;
    std::atomic<uint32_t> nextId{1};
};

kiso::dynlib::Immortal<ClientState> state;

void CloseChannels() {
    for (Channel* c : {&state->command, &state->status}) {
        std::lock_guard g(c->lock);
        if (c->fd >= 0) ::close(c->fd);
        c->fd = -1;
    }
}

// Both channel locks held.
void CloseChannelsLocked() {
    for (Channel* c : {&state->command, &state->status}) {
        if (c->fd >= 0) ::close(c->fd);
        c->fd = -1;
    }
}

bool IsOpen(VrTask* task) {
    std::lock_guard g(state->tasksLock);
    return state->tasks.count(task) != 0;
}

// Opens both channels when they are not open; errno 1062 when the command
// channel has nobody behind it. Both channel locks are held by the caller.
bool OpenChannels() {
    if (state->command.fd >= 0 && state->status.fd >= 0) return true;
    // Sockets are looked for only in a runtime home nobody else can write to.
    if (!kiso::home::MakeDirs(kiso::home::RunDir())) {
        errno = kServiceNotActive;
        return false;
    }
    int command = ConnectChannel(RunPath(kCommandSocket));
    if (command < 0) {
        errno = kServiceNotActive;
        return false;
    }
    int status = ConnectChannel(RunPath(kStatusSocket));
    if (status < 0) {
        ::close(command);
        errno = kServiceNotActive;
        return false;
    }
    state->command.fd = command;
    state->status.fd = status;
    return true;
}

bool ServiceAlive() { return kiso::ipc::PidFile::IsHeld(RunPath(kPidFile)); }

// Waits for the answer to the record just sent on `channel`: the reply
// eventfd (the service wrote the answer into the segment), or a refusal on
// the channel's socket. Waits in slices and gives up with 0x87780001 once
// the service is gone or the wait outlasts `limit` (zero: no limit).
int32_t AwaitAnswer(VrTask* task, int channel, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int slice = kReplySliceMs;
        if (limit.count() > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return kChannelFailure;
            slice = int(std::min<int64_t>(slice, left.count()));
        }
        pollfd p[2] = {{task->reply, POLLIN, 0}, {channel, POLLIN, 0}};
        int r = ::poll(p, 2, slice);
        if (r < 0 && errno != EINTR) return kChannelFailure;
        if (r > 0) {
            if (p[1].revents & POLLIN) {
                uint8_t refusal[kTaskRecordSize];
                if (ReceiveNow(channel, refusal, sizeof refusal) == ssize_t(kTaskRecordSize))
                    return int32_t(Get32(refusal, field::kResult));
            }
            if ((p[0].revents & POLLIN) && TakeEvent(task->reply))
                return int32_t(Get32(task->record(), field::kResult));
            continue;
        }
        if (r == 0 && !ServiceAlive()) return kChannelFailure;
    }
}

// Drops what an earlier, abandoned wait left behind.
void DrainStale(VrTask* task, int channel) {
    uint8_t scrap[kTaskRecordSize];
    while (ReceiveNow(channel, scrap, sizeof scrap) >= 0) {
    }
    TakeEvent(task->reply);
}

// Sends the task's record on the channel (its lock held) and waits.
int32_t Transact(VrTask* task, int channel, const int* fds, size_t nfds, uint32_t* written,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(0)) {
    DrainStale(task, channel);
    if (!SendRecord(channel, task->record(), kTaskRecordSize, {fds, nfds})) {
        if (written) *written = 0;
        return kChannelFailure;
    }
    if (written) *written = uint32_t(kTaskRecordSize);
    return AwaitAnswer(task, channel, limit);
}

// Makes the segment hold at least `need` bytes (it only grows).
bool Reserve(VrTask* task, size_t need) {
    if (need <= task->size) return true;
    size_t size = std::max(need, task->size * 2);
    if (::ftruncate(task->segment, off_t(size)) != 0) return false;
    void* p = ::mremap(task->base, task->size, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    task->base = static_cast<uint8_t*>(p);
    task->size = size;
    return true;
}

size_t Align(size_t v) { return (v + 63) & ~size_t(63); }

std::unique_ptr<VrTask> MakeTask() {
    auto task = std::make_unique<VrTask>();
    task->segment = ::memfd_create("vrtask", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (task->segment < 0) return nullptr;
    if (::ftruncate(task->segment, kFirstSegmentSize) != 0) return nullptr;
    if (::fcntl(task->segment, F_ADD_SEALS, F_SEAL_SHRINK) != 0) return nullptr;
    void* p = ::mmap(nullptr, kFirstSegmentSize, PROT_READ | PROT_WRITE, MAP_SHARED, task->segment, 0);
    if (p == MAP_FAILED) return nullptr;
    task->base = static_cast<uint8_t*>(p);
    task->size = kFirstSegmentSize;
    task->reply = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (task->reply < 0) return nullptr;
    for (int& e : task->events) {
        e = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (e < 0) return nullptr;
    }
    task->id = state->nextId.fetch_add(1);
    return task;
}

void PrepareRecord(VrTask* task, uint32_t command) {
    uint8_t* r = task->record();
    Put32(r, field::kTaskId, task->id);
    Put32(r, field::kClientPid, uint32_t(::getpid()));
    Put32(r, field::kCommand, command);
    std::memset(r + kAnswerOffset, 0, kAnswerSize);
}

int32_t SendPlain(VrTask* task, uint32_t command, const void* in, uint32_t inSize, void* out, uint32_t outSize,
                  uint32_t* written) {
    const size_t inAt = kDataStart;
    const size_t outAt = Align(inAt + inSize);
    if (!Reserve(task, outAt + outSize)) return kChannelFailure;
    PrepareRecord(task, command);
    uint8_t* r = task->record();
    if (inSize) std::memcpy(task->base + inAt, in, inSize);
    Put32(r, field::kInSize, inSize);
    Put32(r, field::kInOffset, uint32_t(inAt));
    Put32(r, field::kOutSize, outSize);
    Put32(r, field::kOutOffset, uint32_t(outAt));
    Channel& ch = OnStatusChannel(command) ? state->status : state->command;
    std::lock_guard g(ch.lock);
    int32_t result = Transact(task, ch.fd, nullptr, 0, written);
    uint32_t got = std::min(Get32(r, field::kOutWritten), outSize);
    if (got) std::memcpy(out, task->base + outAt, got);
    return result;
}

// The thumbnail: a bitmap header the service reads and updates, its offset
// in input word 28, and the pixels in the segment.
constexpr size_t kHeaderSize = 40;
constexpr int32_t kLargestChosenWidth = 720;
constexpr int32_t kLargestChosenHeight = 576;

size_t ImageSize(int64_t width, int64_t height) {
    return size_t(((24 * width + 31) / 8) & ~int64_t(3)) * size_t(height < 0 ? -height : height);
}

int32_t SendThumbnail(VrTask* task, uint8_t* in, uint32_t inSize, void* out, uint32_t outSize,
                      uint32_t* written) {
    if (!in || inSize < 92 || !out || outSize < sizeof(kiso::Bitmap*)) return kInvalidParameter;
    auto** slot = static_cast<kiso::Bitmap**>(out);
    *slot = nullptr;
    bool serviceChooses = Get32(in, 20) == 0 || Get32(in, 24) == 0;
    if (serviceChooses) {
        Put32(in, 20, 576);
        Put32(in, 24, 720);
    }
    const int32_t height = int32_t(Get32(in, 20));
    const int32_t width = int32_t(Get32(in, 24));
    const int32_t absHeight = height < 0 ? -height : height;
    if (width < 1 || width > kiso::Bitmap::kMaxSide || absHeight < 1 || absHeight > kiso::Bitmap::kMaxSide)
        return kInvalidParameter;
    // A size the service chooses is at most a full video frame.
    const size_t capacity = serviceChooses ? ImageSize(kLargestChosenWidth, kLargestChosenHeight) : ImageSize(width, height);
    const size_t inAt = kDataStart;
    const size_t headerAt = Align(inAt + inSize);
    const size_t pixelsAt = Align(headerAt + kHeaderSize);
    if (!Reserve(task, pixelsAt + capacity)) return kChannelFailure;
    uint8_t* h = task->base + headerAt;
    std::memset(h, 0, kHeaderSize);
    Put32(h, 0, kHeaderSize);
    Put32(h, 4, serviceChooses ? 0 : uint32_t(width));
    Put32(h, 8, serviceChooses ? 0 : uint32_t(height));
    h[12] = 1;
    h[14] = 24;
    Put32(h, 20, uint32_t(serviceChooses ? 0 : ImageSize(width, height)));
    std::memcpy(task->base + inAt, in, inSize);
    Put32(task->base + inAt, 28, uint32_t(headerAt));
    PrepareRecord(task, VRCMD_GET_THUMBNAIL);
    uint8_t* r = task->record();
    Put32(r, field::kInSize, inSize);
    Put32(r, field::kInOffset, uint32_t(inAt));
    Put32(r, field::kOutSize, uint32_t(capacity));
    Put32(r, field::kOutOffset, uint32_t(pixelsAt));
    int32_t result;
    {
        std::lock_guard g(state->command.lock);
        result = Transact(task, state->command.fd, nullptr, 0, written);
    }
    if (result != kOk) return result;
    const int32_t w = int32_t(Get32(h, 4));
    const int32_t hh = int32_t(Get32(h, 8));
    const int32_t rows = hh < 0 ? -hh : hh;
    auto bitmap = kiso::Bitmap::Create(w, rows);
    if (!bitmap || ImageSize(w, hh) > capacity) {
        Put32(r, field::kResult, uint32_t(kInvalidParameter));
        return kInvalidParameter;
    }
    // A positive height is a bottom-up picture; the bitmap runs top-down.
    const size_t stride = kiso::Bitmap::RowStride(w);
    for (int y = 0; y < rows; ++y) {
        const int source = hh > 0 ? rows - 1 - y : y;
        std::memcpy(bitmap->Row(y), task->base + pixelsAt + size_t(source) * stride, stride);
    }
    *slot = bitmap.release();
    return kOk;
}

}  // namespace

KISO_CAPI VrTaskHandle CreateVRTask(void) {
    auto task = MakeTask();
    if (!task) {
        errno = ENOMEM;
        return nullptr;
    }
    // The new task is seen by no other thread until it is listed: its own
    // lock is not needed here.
    std::lock_guard command(state->command.lock);
    std::lock_guard status(state->status.lock);
    PrepareRecord(task.get(), VRCMD_TASK_OPEN);
    std::memset(task->record() + field::kHandlesBegin, 0, kTaskRecordSize - field::kHandlesBegin);
    const int fds[kOpenDescriptorCount] = {task->segment,  task->reply,     task->events[0], task->events[1],
                                           task->events[2], task->events[3], task->events[4]};
    int32_t result = kChannelFailure;
    // Channels kept from a service that has since ended are opened afresh once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!OpenChannels()) return nullptr;
        uint32_t sent = 0;
        result = Transact(task.get(), state->command.fd, fds, kOpenDescriptorCount, &sent, kOpenWait);
        if (sent) break;
        CloseChannelsLocked();
    }
    if (result != kOk) {
        // A channel that no longer answers is opened afresh next time.
        if (result == kChannelFailure) {
            CloseChannelsLocked();
            errno = kServiceNotActive;
        } else {
            errno = result;
        }
        return nullptr;
    }
    VrTask* handle = task.get();
    {
        std::lock_guard g(state->tasksLock);
        state->tasks.insert(handle);
    }
    task.release();
    return handle;
}

KISO_CAPI int32_t SendDVDVR(VrTaskHandle task, uint32_t command, void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* written) {
    if (written) *written = 0;
    if (command != VRCMD_GET_THUMBNAIL && ((!in && inSize) || (!out && outSize))) return kInvalidParameter;
    if (!IsOpen(task)) return kInvalidHandle;
    std::lock_guard g(task->lock);
    if (command == VRCMD_GET_THUMBNAIL)
        return SendThumbnail(task, static_cast<uint8_t*>(in), inSize, out, outSize, written);
    return SendPlain(task, command, in, inSize, out, outSize, written);
}

KISO_CAPI int32_t WaitForDVDVREvent(VrTaskHandle task, uint32_t milliseconds, uint32_t mask, uint32_t* kind,
                                    int32_t* value1, int32_t* value2) {
    if (!IsOpen(task)) return kInvalidHandle;
    pollfd p[5];
    int bitIndex[5];
    int n = 0;
    for (int i = 0; i < 5; ++i)
        if (mask & kEventBits[i]) {
            p[n] = {task->events[i], POLLIN, 0};
            bitIndex[n++] = i;
        }
    if (n == 0) return kWaitFailed;
    const int ms = milliseconds >= 0x7FFFFFFF ? -1 : int(milliseconds);
    for (;;) {
        int r = ::poll(p, nfds_t(n), ms);
        if (r < 0) return errno == EINTR ? kWaitTimeout : kWaitFailed;
        if (r == 0) return kWaitTimeout;
        for (int k = 0; k < n; ++k) {
            if (!(p[k].revents & POLLIN) || !TakeEvent(p[k].fd)) continue;
            const uint8_t* rec = task->record();
            int32_t a = 0, b = 0;
            switch (kEventBits[bitIndex[k]]) {
                case VREVT_PLAY_END: a = int32_t(Get32(rec, field::kPlayEndStatus)); b = int32_t(Get32(rec, field::kPlayEndValue)); break;
                case VREVT_REC_END: a = int32_t(Get32(rec, field::kRecEndStatus)); b = int32_t(Get32(rec, field::kRecEndFrames)); break;
                case VREVT_DECODER_NOTIFY: a = int32_t(Get32(rec, field::kDecoderValue1)); b = int32_t(Get32(rec, field::kDecoderValue2)); break;
                case VREVT_ENCODER_NOTIFY: a = int32_t(Get32(rec, field::kEncoderStatus)); break;
                default: break;
            }
            if (kind) *kind = kEventBits[bitIndex[k]];
            if (value1) *value1 = a;
            if (value2) *value2 = b;
            return kOk;
        }
    }
}

KISO_CAPI int32_t CloseVRTask(VrTaskHandle task) {
    if (!IsOpen(task)) return kInvalidHandle;
    int32_t result;
    {
        std::lock_guard own(task->lock);
        if (Get32(task->record(), field::kTaskId) == 0) return kTaskAlreadyClosed;
        std::lock_guard command(state->command.lock);
        std::lock_guard status(state->status.lock);
        PrepareRecord(task, VRCMD_TASK_CLOSE);
        result = Transact(task, state->command.fd, nullptr, 0, nullptr);
        Put32(task->record(), field::kTaskId, 0);
        std::lock_guard g(state->tasksLock);
        state->tasks.erase(task);
    }
    std::unique_ptr<VrTask> reclaimed(task);  // owned by the list until now
    return result;
}

KISO_ON_LIBRARY_UNLOAD(CloseChannels)

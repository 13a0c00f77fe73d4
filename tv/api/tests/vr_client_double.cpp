/*
 * Implements the four C calls of the DVD-VR client on top of one script shared by the whole
 * process. Each call takes the script's mutex, then either answers from the script or passes the
 * call to the real library. CreateVRTask makes that choice for a task by storing a real handle in
 * it or not, so forwardTo must be set before the task is created. Sending and waiting release the
 * mutex around the real call, while creating and closing keep it.
 */
#include "tv/api/tests/vr_client_double.h"

#include <algorithm>
#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "kiso/bitmap.h"
#include "vr/vr_service.h"

using kiso::tvapi::testing::VrClientScript;

struct VrTask {
    int number = 0;
    VrTaskHandle real = nullptr;  // forwarding: the real library's task
};

namespace {

// The real library's functions, when the script forwards.
struct RealClient {
    void* handle = nullptr;
    decltype(&::CreateVRTask) create = nullptr;
    decltype(&::SendDVDVR) send = nullptr;
    decltype(&::WaitForDVDVREvent) wait = nullptr;
    decltype(&::CloseVRTask) close = nullptr;
};

// Loads the library once and keeps it; after a successful open, path is no longer looked at. A
// failed open is tried again on the next call. The callers hold the script's mutex, which also
// guards these fields while they are filled.
RealClient* RealOf(const std::string& path) {
    static RealClient real;
    if (!real.handle) {
        real.handle = ::dlopen(path.c_str(), RTLD_NOW);
        if (!real.handle) return nullptr;
        real.create = reinterpret_cast<decltype(real.create)>(::dlsym(real.handle, "CreateVRTask"));
        real.send = reinterpret_cast<decltype(real.send)>(::dlsym(real.handle, "SendDVDVR"));
        real.wait = reinterpret_cast<decltype(real.wait)>(::dlsym(real.handle, "WaitForDVDVREvent"));
        real.close = reinterpret_cast<decltype(real.close)>(::dlsym(real.handle, "CloseVRTask"));
    }
    return real.create && real.send && real.wait && real.close ? &real : nullptr;
}

VrClientScript& DoubleScript() {
    static VrClientScript script;
    return script;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) VrClientScript* VrClientDoubleScript() { return &DoubleScript(); }

KISO_CAPI VrTaskHandle CreateVRTask(void) {
    VrClientScript& s = DoubleScript();
    std::lock_guard hold(s.mu);
    if (s.createErrno != 0) {
        errno = s.createErrno;
        return nullptr;
    }
    VrTaskHandle real = nullptr;
    if (!s.forwardTo.empty()) {
        RealClient* client = RealOf(s.forwardTo);
        if (!client) return nullptr;
        real = client->create();
        if (!real) return nullptr;  // errno as the real library left it
    }
    auto* task = new VrTask{++s.tasksCreated, real};
    ++s.tasksOpen;
    return task;
}

KISO_CAPI int32_t SendDVDVR(VrTaskHandle task, uint32_t command, void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* written) {
    if (!task) return vr::service::kInvalidHandle;
    VrClientScript& s = DoubleScript();
    std::unique_lock hold(s.mu);
    const auto* bytes = static_cast<const uint8_t*>(in);
    s.log.push_back({task->number, command, bytes ? std::vector<uint8_t>(bytes, bytes + inSize) : std::vector<uint8_t>{},
                     outSize});
    if (task->real && !s.answeredHere.count(command)) {
        RealClient* client = RealOf(s.forwardTo);
        // An index instead of a reference, because other threads may append while the mutex is
        // free and move the entries.
        const size_t entry = s.log.size() - 1;
        hold.unlock();
        const int32_t r = client->send(task->real, command, in, inSize, out, outSize, written);
        hold.lock();
        s.log[entry].result = r;
        return r;
    }
    kiso::tvapi::testing::VrScriptedAnswer answer;
    // Queued answers go first, then the standing one: with 5 and 6 queued and 9 standing, four
    // sends get 5, 6, 9, 9.
    if (auto q = s.queued.find(command); q != s.queued.end() && !q->second.empty()) {
        answer = q->second.front();
        q->second.pop_front();
    } else if (auto st = s.standing.find(command); st != s.standing.end()) {
        answer = st->second;
    }
    s.log.back().result = answer.result;
    if (written) *written = vr::service::kTaskRecordSize;
    // Handled before the zeroing below, since this output is a pointer slot and not record bytes;
    // on failure it stays untouched.
    if (command == vr::service::VRCMD_GET_THUMBNAIL) {
        // The output slot receives a bitmap the caller owns.
        if (answer.result == 0 && out && outSize >= sizeof(kiso::Bitmap*) && s.thumbnailWidth > 0) {
            kiso::BitmapPtr bitmap = kiso::Bitmap::Create(s.thumbnailWidth, s.thumbnailHeight);
            if (bitmap)
                for (int y = 0; y < bitmap->Height(); ++y) std::memset(bitmap->Row(y), y & 0xFF, bitmap->Stride());
            *static_cast<kiso::Bitmap**>(out) = bitmap.release();
        }
        return answer.result;
    }
    if (out && outSize > 0) {
        std::memset(out, 0, outSize);
        // A 4-byte answer in a 16-byte output leaves 12 zero bytes; a longer answer is cut to the
        // output's size.
        if (!answer.out.empty()) std::memcpy(out, answer.out.data(), std::min<size_t>(outSize, answer.out.size()));
    }
    return answer.result;
}

KISO_CAPI int32_t WaitForDVDVREvent(VrTaskHandle task, uint32_t milliseconds, uint32_t mask, uint32_t* kind, int32_t* value1,
                                    int32_t* value2) {
    if (!task) return vr::service::kInvalidHandle;
    VrClientScript& s = DoubleScript();
    std::unique_lock hold(s.mu);
    ++s.waits;
    if (task->real) {
        RealClient* client = RealOf(s.forwardTo);
        hold.unlock();
        return client->wait(task->real, milliseconds, mask, kind, value1, value2);
    }
    auto& queue = s.events[task->number];
    // Returns at once, without waiting out the milliseconds. Only the front event is tested: with
    // kinds 1 and 2 queued, mask 2 times out until a wait with mask 1 has taken the first.
    if (queue.empty() || !(queue.front().kind & mask)) return vr::service::kWaitTimeout;
    const auto e = queue.front();
    queue.pop_front();
    if (kind) *kind = e.kind;
    if (value1) *value1 = e.value1;
    if (value2) *value2 = e.value2;
    return vr::service::kOk;
}

KISO_CAPI int32_t CloseVRTask(VrTaskHandle task) {
    if (!task) return vr::service::kInvalidHandle;
    VrClientScript& s = DoubleScript();
    std::lock_guard hold(s.mu);
    // Frees the task on return, after its real handle has been used, and does so even when the
    // result reports a failure.
    std::unique_ptr<VrTask> gone(task);
    --s.tasksOpen;
    if (task->real) return RealOf(s.forwardTo)->close(task->real);
    return s.closeResult;
}

#include "tv/api/tests/vr_client_double.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "kiso/bitmap.h"
#include "vr/vr_service.h"

using kiso::tvapi::testing::VrClientScript;

struct VrTask {
    int number = 0;
};

namespace {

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
    auto* task = new VrTask{++s.tasksCreated};
    ++s.tasksOpen;
    return task;
}

KISO_CAPI int32_t SendDVDVR(VrTaskHandle task, uint32_t command, void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* written) {
    if (!task) return vr::service::kInvalidHandle;
    VrClientScript& s = DoubleScript();
    std::lock_guard hold(s.mu);
    const auto* bytes = static_cast<const uint8_t*>(in);
    s.log.push_back({task->number, command, bytes ? std::vector<uint8_t>(bytes, bytes + inSize) : std::vector<uint8_t>{},
                     outSize});
    kiso::tvapi::testing::VrScriptedAnswer answer;
    if (auto q = s.queued.find(command); q != s.queued.end() && !q->second.empty()) {
        answer = q->second.front();
        q->second.pop_front();
    } else if (auto st = s.standing.find(command); st != s.standing.end()) {
        answer = st->second;
    }
    if (written) *written = vr::service::kTaskRecordSize;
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
        if (!answer.out.empty()) std::memcpy(out, answer.out.data(), std::min<size_t>(outSize, answer.out.size()));
    }
    return answer.result;
}

KISO_CAPI int32_t WaitForDVDVREvent(VrTaskHandle task, uint32_t, uint32_t mask, uint32_t* kind, int32_t* value1,
                                    int32_t* value2) {
    if (!task) return vr::service::kInvalidHandle;
    VrClientScript& s = DoubleScript();
    std::lock_guard hold(s.mu);
    ++s.waits;
    auto& queue = s.events[task->number];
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
    std::unique_ptr<VrTask> gone(task);
    --s.tasksOpen;
    return s.closeResult;
}

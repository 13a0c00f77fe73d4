// The DVD-VR engine's life: construction step by step, the message window
// with its event poll and tray-cycle timer, the disc and drive commands,
// destruction, and the factory and hooks the exports use.
#include "tv/api/vr_wrapper_engine.h"

#include <cerrno>

#include "platform/msg/message_queue.h"
#include "platform/registry/registry.h"
#include "tv/api/vr_wrapper_records.h"

// The service's command codes of the playback and recording groups.
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"

namespace kiso::tvapi {

using namespace vrwrap;
namespace svc = ::vr::service;

namespace {

constexpr const char* kVrAppPathKey = "Software\\Corvane\\KQ-Kiso\\AppPath";
constexpr const char* kVrAppPathValue = "APP_PATH";
constexpr size_t kVrAppPathMax = 260;
constexpr uint32_t kVrEventMask = 31;
// EnsureDiscMounted skips the mount only for this state. HasMedium takes every nonzero state as a
// medium.
constexpr uint32_t kVrMediaStateMounted = 3;
constexpr int32_t kVrLastDriveBit = 25;
constexpr int32_t kVrMediaChecks = 10;

}  // namespace

bool VrClientApi::Open(const std::string& name) {
    // The chain stops at the first failure, so no function is looked up in a library that did not
    // open. The event function is not asked for here; Construct fetches it later and reports its
    // absence under its own step.
    return library.Open(name) == dynlib::Result::Ok && library.Function("CreateVRTask", create) == dynlib::Result::Ok &&
           library.Function("SendDVDVR", send) == dynlib::Result::Ok &&
           library.Function("CloseVRTask", close) == dynlib::Result::Ok;
}

CVRWrapperEngine::CVRWrapperEngine(intptr_t, TVAPI_HWND window, int32_t* error, const VrWrapperDeps& deps)
    : CTVEngine(window, TVAPI_ENGINE_VRWRAPPER),
      clock_(*deps.clock),
      ensureService_(deps.ensureService),
      clientName_(deps.clientLibrary) {
    // Set before Construct, because the window's handler reaches the engine through this pointer.
    // The lock keeps handlers out until construction is over.
    shared_->engine = this;
    std::lock_guard hold(shared_->mu);
    const int32_t r = Construct(window);
    // A failed construction still leaves an object, with the error as the only sign of it. The
    // destructor copes with each stage reached.
    if (error) *error = r;
}

// Each step returns its own error, and what was already made stays for the destructor to release.
int32_t CVRWrapperEngine::Construct(TVAPI_HWND window) {
    if (window == 0) return VrError(kStepWindowArg, kReasonNoWindow);
    if (!client_.Open(clientName_)) return VrError(kStepClientLibrary, kReasonClient, 7);
    if (ensureService_) ensureService_();
    // Cleared first, since a successful call need not reset errno and an old value could be taken
    // for kServiceNotActive.
    errno = 0;
    task_ = client_.create();
    if (!task_)
        return errno == svc::kServiceNotActive ? VrError(kStepTask, kReasonNoService)
                                               : VrError(kStepTask, kReasonClient, 7);
    if (int32_t r = CreateMessageWindow(); r != TVAPI_OK) return r;
    if (client_.library.Function("WaitForDVDVREvent", client_.wait) != dynlib::Result::Ok)
        return VrError(kStepEventFunctions, kReasonClient, 7);
    // Comes after the lookup of wait, which PollEvents needs on each tick.
    if (!msg::SetTimer(messageWindow, kVrPollTimer, kVrPollMs)) return VrError(kStepPollTimer, kReasonClient, 7);
    return SendInitialCommands();
}

int32_t CVRWrapperEngine::CreateMessageWindow() {
    msg::MessageQueue* queue = msg::MessageQueue::Current();
    if (!queue) return VrError(kStepMessageWindow, kReasonClient, 7);
    // The handler reaches the engine only while it lives, under its lock.
    std::shared_ptr<Shared> shared = shared_;
    // The handler holds its own reference to Shared, so the lock and the engine pointer outlive
    // the engine if a message arrives late. A null engine means it is being destroyed, and the
    // message is dropped.
    const msg::WindowId id =
        queue->CreateWindow(kVrWindowClass, kVrWindowTitle, [shared](uint32_t m, msg::WParam w, msg::LParam) {
            std::lock_guard hold(shared->mu);
            CVRWrapperEngine* engine = shared->engine;
            if (!engine) return msg::LResult{0};
            if (m == msg::WM_TIMER && w == kVrPollTimer) engine->PollEvents();
            else if (m == msg::WM_TIMER && w == kVrMediaTimer) engine->OnMediaTimer();
            else if (m == msg::WM_DESTROY) engine->messageWindow = 0;
            return msg::LResult{0};
        });
    if (id == msg::kNoWindow) return VrError(kStepMessageWindow, kReasonClient, 7);
    messageWindow = static_cast<TVAPI_HWND>(id);
    return TVAPI_OK;
}

// Points the service at the encoder module, then sets volume, colour key and audio mode. The first
// failure ends the sequence and is reported as the same error for each of them.
int32_t CVRWrapperEngine::SendInitialCommands() {
    const int32_t failed = VrError(kStepInitialCommands, kReasonClient, 7);
    reg::Key key;
    std::string app;
    // An APP_PATH that is empty or has 260 or more bytes counts as missing; 259 is the longest
    // accepted. The limit is on the folder, before the module name is added.
    if (reg::Key::Open(reg::Root::LocalMachine, kVrAppPathKey, key) != reg::kOk ||
        key.QueryString(kVrAppPathValue, app) != reg::kOk || app.empty() || app.size() >= kVrAppPathMax)
        return failed;
    const std::string module = app + kBoardCaptureModule;
    // The size leaves out the terminating zero, so the service gets the bare characters of the
    // path.
    if (Send(svc::VRCMD_REC_LOAD_ENCODER_MODULE, module.data(), static_cast<uint32_t>(module.size())) != 0)
        return failed;
    if (Send32(svc::VRCMD_PLAY_AUDIO_VOLUME, -3) != 0) return failed;
    ColorKeyRecord key_in = ColorKey(), key_out = ColorKey();
    if (Send(svc::VRCMD_PLAY_COLOR_KEY, key_in.data(), kColorKeySize, key_out.data(), kColorKeySize) != 0)
        return failed;
    if (Send32(svc::VRCMD_REC_AUDIO_MODE, 3) != 0) return failed;
    return TVAPI_OK;
}

// Cuts the handler off first, then removes the window, and only then ends the service session, so
// no timer can use a task that is being closed.
CVRWrapperEngine::~CVRWrapperEngine() {
    msg::WindowId window = msg::kNoWindow;
    {
        std::lock_guard hold(shared_->mu);
        // DestroyWindow can bring a WM_DESTROY to the handler, which then finds no engine and
        // returns.
        shared_->engine = nullptr;
        window = static_cast<msg::WindowId>(messageWindow);
        messageWindow = 0;
    }
    if (window != msg::kNoWindow) {
        msg::KillTimer(window, kVrPollTimer);
        msg::KillTimer(window, kVrMediaTimer);
        msg::DestroyWindow(window);
    }
    std::lock_guard hold(shared_->mu);
    // Construction may have stopped before a task existed, and then there is nothing to tell the
    // service.
    if (!task_) return;
    // A recording still running is ended first, so that the disc is closed
    // with it rather than left open.
    if (recording_ && Send(svc::VRCMD_REC_STOP, nullptr, 0) == 0) recording_ = false;
    (void)EndPreview();
    (void)Send(svc::VRCMD_REC_LOAD_ENCODER_MODULE, nullptr, 0);
    (void)Send(svc::VRCMD_DISC_UNMOUNT, nullptr, 0);
    // The commands above need the task, so it is closed last. Their failures are ignored, since
    // the close has to happen anyway.
    client_.close(task_);
    task_ = nullptr;
}

// Returns the client's result unchanged, with 0 as success, and drops the count of bytes written.
// It checks nothing, so the caller needs a live task_ and an output buffer of at least outSize
// bytes.
int32_t CVRWrapperEngine::Send(uint32_t command, const void* in, uint32_t inSize, void* out, uint32_t outSize) {
    uint32_t written = 0;
    // The client copies the input; it never writes it.
    return client_.send(task_, command, const_cast<void*>(in), inSize, out, outSize, &written);
}

// ---- the window's handlers ----

void CVRWrapperEngine::PollEvents() {
    // Takes at most one event per tick; further ones wait for the next tick.
    if (!task_ || !client_.wait) return;
    uint32_t kind = 0;
    int32_t value = 0, second = 0;
    if (client_.wait(task_, 0, kVrEventMask, &kind, &value, &second) != svc::kOk) return;
    if (kind != svc::VREVT_REC_END && kind != svc::VREVT_ENCODER_NOTIFY) return;
    const int32_t mapped = MapRecordingEnd(value);
    // A negative mapping means the value does not end the recording, so recording_ stays set and
    // nothing is posted.
    if (mapped < 0) return;
    recording_ = false;
    Notify(TVAPI_NOTIFY_VRRECEND, mapped);
}

void CVRWrapperEngine::Notify(uint32_t wparam, int64_t lparam) {
    if (notifyWindow == 0) return;
    // Posted rather than called, so the receiver's code runs later from its queue and not inside
    // this engine's lock.
    msg::PostMessage(static_cast<msg::WindowId>(notifyWindow), notifyMessage, wparam, lparam);
}

// Returns the raw result beside the flag because the callers differ: EjectMedia reports a failed
// query, while OnMediaTimer treats it as no medium yet.
int32_t CVRWrapperEngine::HasMedium(bool* medium) {
    int32_t drive = dvdDriveIndex;
    uint32_t state = 0;
    const int32_t r = Send(svc::VRCMD_DISC_GET_MEDIA_STATE, &drive, sizeof drive, &state, sizeof state);
    *medium = r == 0 && state != 0;
    return r;
}

void CVRWrapperEngine::OnMediaTimer() {
    const auto window = static_cast<msg::WindowId>(messageWindow);
    // Stopped for the length of the check and set again only if another is needed, so each wait
    // starts after the previous check is done.
    msg::KillTimer(window, kVrMediaTimer);
    // EjectMedia starts the count at 1, and each check without a medium adds one. Ten checks run
    // at counts 1 to 10; the eleventh tick finds 11, gives up and posts the end message.
    if (mediaCycleCount_ > kVrMediaChecks) {
        mediaCycleCount_ = 0;
        Notify(TVAPI_NOTIFY_EJECTEND, 0);
        return;
    }
    bool medium = false;
    (void)HasMedium(&medium);
    if (medium) {
        (void)EnsureDiscMounted();
        // Zero lets EjectMedia act again. The end message is posted whether or not the mount
        // worked; it only says that the wait is over.
        mediaCycleCount_ = 0;
        Notify(TVAPI_NOTIFY_EJECTEND, 0);
        return;
    }
    ++mediaCycleCount_;
    msg::SetTimer(window, kVrMediaTimer, kVrMediaMs);
}

// ---- disc and drive ----

int32_t CVRWrapperEngine::EnsureDiscMounted() {
    // OnMediaTimer gets here with the lock already held by the window's handler, so mu has to let
    // the same thread lock it twice.
    std::lock_guard hold(shared_->mu);
    if (dvdDriveIndex == -1) return VrError(kStepMountDisc, kReasonDrive);
    if (!task_) return VrError(kStepMountDisc, kReasonNoTask);
    int32_t drive = dvdDriveIndex;
    uint32_t state = 0;
    // A failed query is not an error here; it leads to a mount attempt, whose own result decides.
    if (Send(svc::VRCMD_DISC_GET_MEDIA_STATE, &drive, sizeof drive, &state, sizeof state) == 0 &&
        state == kVrMediaStateMounted)
        return TVAPI_OK;
    int32_t mount[2] = {dvdDriveIndex, 0};
    const int32_t r = Send(svc::VRCMD_DISC_MOUNT, mount, sizeof mount);
    return r == 0 ? TVAPI_OK : MapMountFailure(r);
}

int32_t CVRWrapperEngine::EjectMedia() {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepEject, kReasonNoTask);
    if (dvdDriveIndex == -1) return VrError(kStepEject, kReasonDrive);
    // A load is still being waited for, so a repeated call succeeds without sending a second
    // command.
    if (mediaCycleCount_ != 0) return TVAPI_OK;
    bool medium = false;
    if (HasMedium(&medium) != 0) return VrError(kStepEject, kReasonDrive);
    // With a medium present the call ejects it and is finished; without one it loads and starts
    // the timed wait for a disc.
    if (medium) return Send32(svc::VRCMD_DISC_EJECT, dvdDriveIndex) == 0 ? TVAPI_OK : VrError(kStepEject, kReasonDrive);
    if (Send32(svc::VRCMD_DISC_LOAD, dvdDriveIndex) != 0) return VrError(kStepEject, kReasonDrive);
    // The count and the start message depend on the timer, because only its ticks lead to the
    // matching end message and back to zero.
    if (msg::SetTimer(static_cast<msg::WindowId>(messageWindow), kVrMediaTimer, kVrMediaMs)) {
        mediaCycleCount_ = 1;
        Notify(TVAPI_NOTIFY_EJECTSTART, 0);
    }
    return TVAPI_OK;
}

// Needs no engine: it opens the client library and a task of its own and closes the task before
// returning. Without a drive the result is success with an index of -1.
int32_t CVRWrapperEngine::QueryDvdDriveIndex(int32_t* index, const VrWrapperDeps& deps) {
    if (!index) return VrError(kStepDriveQuery, kReasonNoOutput);
    *index = -1;
    VrClientApi api;
    if (!api.Open(deps.clientLibrary)) return VrError(kStepDriveQuery, kReasonClient, 7);
    if (deps.ensureService) deps.ensureService();
    errno = 0;
    VrTaskHandle task = api.create();
    if (!task)
        return errno == svc::kServiceNotActive ? VrError(kStepDriveQuery, kReasonNoService, 8)
                                               : VrError(kStepDriveQuery, kReasonClient, 7);
    uint32_t mask = 0, written = 0;
    int32_t r = TVAPI_OK;
    if (api.send(task, svc::VRCMD_DISC_GET_DRIVES, nullptr, 0, &mask, sizeof mask, &written) != 0) {
        r = VrError(kStepDriveQuery, kReasonDrive);
    } else {
        // The lowest set bit wins: a mask of 0x18 has bits 3 and 4 set and gives index 3.
        for (int32_t bit = 0; bit <= kVrLastDriveBit; ++bit)
            if (mask & (1u << bit)) {
                *index = bit;
                break;
            }
    }
    // A failed close replaces an earlier result, even when *index already holds a drive.
    if (api.close(task) != 0) return VrError(kStepDriveQuery, kReasonClient);
    return r;
}

std::unique_ptr<CTVEngine> MakeVRWrapperEngine(intptr_t value, TVAPI_HWND window, int32_t* error,
                                               const VrWrapperDeps& deps) {
    return std::make_unique<CVRWrapperEngine>(value, window, error, deps);
}

int32_t VrQueryDvdDriveIndex(int32_t* index) { return CVRWrapperEngine::QueryDvdDriveIndex(index); }

int32_t VrEnsureDiscMounted(CTVEngine& engine) {
    // An engine of another kind has no disc to mount, so the call counts as done.
    auto* vr = dynamic_cast<CVRWrapperEngine*>(&engine);
    return vr ? vr->EnsureDiscMounted() : TVAPI_OK;
}

}  // namespace kiso::tvapi

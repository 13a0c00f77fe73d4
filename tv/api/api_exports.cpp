// The exported calls. Each one looks its handle up among the live contexts,
// holds the context's lock for its whole run, checks the context's state and
// forwards to the current engine; a few change the state after the engine
// succeeded. Calls that others build on (the switch of engines and the
// restart of live capture) use the same steps on the context they hold.
#include <cstring>
#include <new>
#include <string>

#include "platform/mixer/mixer.h"
#include "tv/api/api_context.h"
#include "tv/api/engine_factory.h"
#include "tv/api/tv_engine.h"
#include "tv/kisoapi.h"

namespace kiso::tvapi {

namespace {

// One bit for each state, so that a set of allowed states is a plain OR: state 3 becomes 8, and
// the five states together make 31.
constexpr uint32_t In(int state) { return 1u << state; }
constexpr uint32_t kAnyState = In(0) | In(1) | In(2) | In(3) | In(4);
constexpr uint32_t kCapture = In(TVAPI_STATE_CAPTURE);
constexpr uint32_t kSurf = In(TVAPI_STATE_SURF);
constexpr uint32_t kTimeShift = In(TVAPI_STATE_TIMESHIFT);
constexpr uint32_t kFilePlay = In(TVAPI_STATE_FILEPLAY);
constexpr uint32_t kIdle = In(TVAPI_STATE_IDLE);

// The checks on a held context: a state outside 0..4 → 19, a state not
// allowed → 20, no engine → 255; then the engine operation.
template <typename Fn>
int32_t Checked(Context& c, uint32_t allowed, Fn&& fn) {
    // The range has to be tested before the shift in In, because shifting by a negative number or
    // by 32 and more is undefined.
    if (c.state < TVAPI_STATE_IDLE || c.state > TVAPI_STATE_FILEPLAY) return TVAPI_E_RANGE;
    // The order of the tests decides the answer: a context that is in a wrong state and also has
    // no engine reports the state.
    if (!(allowed & In(c.state))) return TVAPI_E_STATE;
    if (!c.engine) return TVAPI_E_NOENGINE;
    return fn(c, *c.engine);
}

// The common prologue: handle missing or dead → 18, then Checked.
template <typename Fn>
int32_t Forward(TVAPI_CONTEXT handle, uint32_t allowed, Fn&& fn) {
    // The lock lives in this local until the engine operation has returned, so another thread can
    // neither switch nor close the engine under it. The lock is recursive, so the same thread may
    // enter again.
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return Checked(*c, allowed, std::forward<Fn>(fn));
}

// Like Forward, without a state check.
template <typename Fn>
int32_t ForwardInAnyState(TVAPI_CONTEXT handle, Fn&& fn) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    // Only the engine is required here; even a state outside the known range passes.
    if (!c->engine) return TVAPI_E_NOENGINE;
    return fn(*c, *c->engine);
}

// The engine call sits in the argument list, so it has finished before the state is touched. A
// failure leaves the old state, and the caller may try the same step again.
int32_t SetStateOnSuccess(Context& c, int32_t r, int32_t state) {
    if (r == TVAPI_OK) c.state = state;
    return r;
}

void KeepFileName(Context& c, const char* file) {
    if (!file) return;
    // Keeps at most 259 bytes and cuts a longer name, which leaves room for the terminator. A null
    // name leaves the one kept before.
    size_t n = ::strnlen(file, sizeof c.lastFileName - 1);
    std::memcpy(c.lastFileName, file, n);
    c.lastFileName[n] = '\0';
}

// One of the two timeshift closes succeeded: the first one leaves the
// state at 3, the second one returns the context to idle.
int32_t TimeShiftClosed(Context& c, int32_t r) {
    if (r != TVAPI_OK) return r;
    // The flag counts successful closes and not which of the two they were, so record and play may
    // be closed in either order. Example: the first success sets the flag and the state stays at
    // timeshift; the second clears it and the state becomes idle. A failed close changes neither
    // and can be repeated.
    if (!c.timeShiftClosedOnce) {
        c.timeShiftClosedOnce = true;
    } else {
        c.timeShiftClosedOnce = false;
        c.state = TVAPI_STATE_IDLE;
    }
    return r;
}

// The steps that other calls build on, on a held context.

int32_t DoInitTVCapture(Context& c, TVAPI_HWND owner, int32_t sizeCode, int32_t flag) {
    // Takes a context that is already held instead of a handle, so that the restart of live
    // capture can run it in the middle of its own steps and under the same lock.
    return Checked(c, kIdle, [&](Context& cx, CTVEngine& e) {
        return SetStateOnSuccess(cx, e.InitTVCapture(owner, sizeCode, flag), TVAPI_STATE_CAPTURE);
    });
}

int32_t DoCloseTVCapture(Context& c) {
    // The return to idle is what lets another mode start or the engines be switched, so it happens
    // only when the engine has really closed.
    return Checked(c, kCapture, [](Context& cx, CTVEngine& e) {
        return SetStateOnSuccess(cx, e.CloseTVCapture(), TVAPI_STATE_IDLE);
    });
}

int32_t DoStartPreview(Context& c) {
    return Checked(c, kCapture, [](Context&, CTVEngine& e) { return e.StartPreview(); });
}

int32_t DoStopPreview(Context& c) {
    return Checked(c, kCapture, [](Context&, CTVEngine& e) { return e.StopPreview(); });
}

int32_t DoSetInputMode(Context& c, int32_t mode) {
    return Checked(c, kCapture | kSurf | kTimeShift, [&](Context& cx, CTVEngine& e) {
        int32_t r = e.SetInputMode(mode);
        // Recorded only after the engine accepted it, so a refused mode leaves the old value.
        if (r == TVAPI_OK) cx.inputMode = mode;
        return r;
    });
}

// The engine is checked before the state here.
int32_t DoSetChannel(Context& c, int32_t display, int32_t tuning) {
    // Turns round the order used in Checked: an idle context without an engine answers
    // TVAPI_E_NOENGINE here, where the other steps answer TVAPI_E_STATE.
    if (!c.engine) return TVAPI_E_NOENGINE;
    return Checked(c, kCapture | kSurf | kTimeShift, [&](Context& cx, CTVEngine& e) {
        int32_t r = e.SetChannel(display, tuning);
        // In the surf state the engine still gets the channel, but the context's channel pair
        // stays as it was.
        if (r == TVAPI_OK && (cx.state == TVAPI_STATE_CAPTURE || cx.state == TVAPI_STATE_TIMESHIFT)) {
            cx.displayChannel = display;
            cx.tuningChannel = tuning;
        }
        return r;
    });
}

int32_t DoGetMediaRemain(Context& c, int32_t* a, int32_t* b) {
    return Checked(c, kAnyState, [&](Context&, CTVEngine& e) {
        // Other engines answer TVAPI_OK and leave both outputs untouched, so callers must set them
        // beforehand; the exported call and the restart both start them at 0.
        return e.engineType == TVAPI_ENGINE_VRWRAPPER ? e.GetMediaRemain(a, b) : TVAPI_OK;
    });
}

int32_t DoLoadFrequencyTable(Context& c) {
    return Checked(c, kAnyState, [](Context&, CTVEngine& e) {
        std::string folder;
        // Without a registered folder the engine is not asked at all. Initialisation and the
        // engine switch ignore this result, so a missing table does not stop them.
        if (!ReadAppDataPath(&folder)) return TVAPI_E_READ;
        std::string path = folder + "/kisoapi.ini";
        return e.LoadFrequencyTable(path.c_str());
    });
}

// Replaces the engine by one of the given type, carrying the kept
// settings over. When the new engine cannot be made, an engine of the type
// before is made again; the context is left without an engine only when
// that fails too.
int32_t DoSwitchEngine(Context& c, int32_t type, const uint16_t* quality) {
    // The second type needs a recording quality; without one it is refused here, before the
    // current engine is touched.
    if (!(type == TVAPI_ENGINE_DSHOW || (type == TVAPI_ENGINE_VRWRAPPER && quality))) return TVAPI_E_SWITCH;
    KeptSettings kept{};
    bool hadOld = false;
    TVAPI_HWND window = c.window;
    if (c.engine) {
        // An engine of the wanted type is left alone, and a quality given with the call is not
        // applied to it.
        if (c.engine->engineType == type) return TVAPI_OK;
        // Settings and window have to be read before the reset, which destroys the engine that
        // holds them. The old engine goes before the new one is made, so this context does not own
        // two at a time.
        c.engine->SaveSettings(&kept);
        window = c.engine->initWindow;
        c.engine.reset();
        hadOld = true;
    }
    // The order matters: the engine must be in the context first, because loading the table goes
    // through Checked and would answer TVAPI_E_NOENGINE. The kept settings are restored last, on
    // top of the table and the quality. Failures of these steps are not reported.
    auto install = [&](std::unique_ptr<CTVEngine> engine) {
        c.engine = std::move(engine);
        DoLoadFrequencyTable(c);
        if (quality) c.engine->SetRecQuality(*quality);
        if (hadOld) c.engine->RestoreSettings(&kept);
    };
    CreatedEngine created = CreateEngine(type, 0, window);
    if (created.engine) {
        install(std::move(created.engine));
        return TVAPI_OK;
    }
    // Kept for the end: when the way back works, the caller learns why the requested engine
    // failed. A creation that failed without a code of its own counts as TVAPI_E_SWITCH.
    int32_t error = created.error != 0 ? created.error : TVAPI_E_SWITCH;
    // With no engine before there is nothing to go back to, and the more exact creation error is
    // not passed on.
    if (!hadOld) return TVAPI_E_SWITCH;
    // Only two types pass the test at the top, and an engine of the requested type has already
    // returned, so the type before is the other one.
    int32_t other = type == TVAPI_ENGINE_DSHOW ? TVAPI_ENGINE_VRWRAPPER : TVAPI_ENGINE_DSHOW;
    CreatedEngine back = CreateEngine(other, 0, window);
    if (!back.engine) return TVAPI_E_SWITCH;
    install(std::move(back.engine));
    return error;
}

// Tears a live capture down before a switch.
int32_t StopLiveCapture(Context& c) {
    // An idle context has nothing to stop and counts as success. Surf, timeshift and file play are
    // refused, so a switch cannot cut them off.
    if (c.state == TVAPI_STATE_IDLE) return TVAPI_OK;
    if (c.state != TVAPI_STATE_CAPTURE) return TVAPI_E_STATE;
    // The preview is stopped before the capture is closed. If stopping fails, the capture stays
    // open and the context remains in the capture state.
    if (int32_t r = DoStopPreview(c); r != TVAPI_OK) return r;
    return DoCloseTVCapture(c);
}

// Builds the live capture again on the current engine with the input and
// channel it kept; undoes what it did when a step fails.
int32_t RestartLiveCapture(Context& c, const uint16_t* quality) {
    if (!c.engine) return TVAPI_E_NOENGINE;
    if (c.engine->engineType == TVAPI_ENGINE_VRWRAPPER && !quality) return TVAPI_E_NOOUTPUT;
    if (c.state != TVAPI_STATE_IDLE) return TVAPI_E_STATE;
    KeptSettings kept{};
    c.engine->SaveSettings(&kept);
    int32_t r = DoInitTVCapture(c, kept.ownerWindow, 0, 0);
    // A failed init has left the state idle, so there is nothing to undo yet.
    if (r != TVAPI_OK) return r;
    bool previewing = false;
    // Takes the steps back in reverse order and drops their results, so the caller sees the error
    // of the step that failed. The preview flag is captured by reference: a failure in setting the
    // channel only closes the capture, while a failure in the disc check stops the preview first.
    auto undo = [&](int32_t error) {
        if (previewing) DoStopPreview(c);
        DoCloseTVCapture(c);
        return error;
    };
    if ((r = DoSetInputMode(c, kept.inputMode)) != TVAPI_OK) return undo(r);
    // The engine keeps a single channel number, which serves here as both the display and the
    // tuning channel.
    if ((r = DoSetChannel(c, kept.channel, kept.channel)) != TVAPI_OK) return undo(r);
    if (c.state != TVAPI_STATE_CAPTURE) return undo(TVAPI_E_STATE);
    if ((r = DoStartPreview(c)) != TVAPI_OK) return undo(r);
    // Set only after the start succeeded, so that undo does not stop a preview that is not
    // running.
    previewing = true;
    if (c.engine->engineType == TVAPI_ENGINE_VRWRAPPER) {
        EngineHooks hooks = CurrentEngineHooks();
        // The hook is optional; without one the mount step is skipped and the check of the
        // remaining space still runs.
        if (hooks.ensureDiscMounted && (r = hooks.ensureDiscMounted(*c.engine)) != TVAPI_OK) return undo(r);
        int32_t remain = 0, other = 0;
        if ((r = DoGetMediaRemain(c, &remain, &other)) != TVAPI_OK) return undo(r);
        // A call that succeeds but reports 0 remaining is treated as a failure, and the running
        // preview and capture are taken down again.
        if (remain == 0) return undo(TVAPI_E_VR_DISCFULL);
    }
    return TVAPI_OK;
}

// True when the machine has no sound device at all. The engine then runs
// without a mixer (the mute and record-level calls answer TVAPI_E_AUDIO)
// instead of refusing to start: there is nothing to mute. A named device
// that is missing while others are there is still a failure.
bool NoSoundDevice() {
    mixer::AudioDevParam device{};
    int32_t count = 0;
    // The result code is not looked at. Only the count decides, and it starts at 0, so a call that
    // writes no count reads as a machine without devices.
    mixer::EnumerateAudioDevice(&device, 0, &count);
    return count == 0;
}

// Undoes a failed initialisation after the mixer was opened.
int32_t FailInitialisation(Context& c, int32_t code) {
    // Clearing the flag makes a call that found the context in the table and waits for its lock
    // see it as dead. The mute is put back before the mixer is closed, because it is set through
    // that mixer.
    c.alive = false;
    mixer::MixerSetMute(&c.mixer, c.savedMute);
    mixer::CloseAudioControl(&c.mixer);
    c.engine.reset();
    return code;
}

}  // namespace

}  // namespace kiso::tvapi

using namespace kiso::tvapi;
namespace mixer = kiso::mixer;

// Context and engine.

TVAPI_RESULT InitializeTVAPIEx(TVAPI_CONTEXT* out, intptr_t value, TVAPI_HWND window) {
    // Once the output pointer is known to be usable it is set to null, so each later failure
    // leaves the caller with a null handle.
    if (!out) return TVAPI_E_NOOUTPUT;
    *out = nullptr;
    if (value == 0 || window == 0) return TVAPI_E_NOHANDLE;
    // The first initialisation fixes the preset for the process unless SetWrapperMode has set one
    // before. It stays in force even if this call fails further down, and later calls then read it
    // instead of the fallback.
    EnginePreset preset = PresetOrDefault(EnginePreset{TVAPI_ENGINE_DSHOW, uint16_t{4}});

    std::shared_ptr<Context> ctx;
    try {
        // Turns a failed allocation into an error code, so that this exception does not leave the
        // exported call.
        ctx = std::make_shared<Context>();
    } catch (const std::bad_alloc&) {
        return TVAPI_E_NOMEMORY;
    }
    Context& c = *ctx;
    ReadAudioCaptureNames(c);
    // The names must have been read from the registry by now. A failure here is accepted only on a
    // machine without any sound device, and the context then goes on without a working mixer.
    if (mixer::InitAudioControl(&c.mixer, c.audioWaveName,
                                static_cast<int32_t>(::strnlen(c.audioWaveName, sizeof c.audioWaveName)),
                                c.audioCaptureName,
                                static_cast<int32_t>(::strnlen(c.audioCaptureName, sizeof c.audioCaptureName))) !=
            mixer::kOk &&
        !NoSoundDevice()) {
        mixer::CloseAudioControl(&c.mixer);
        return TVAPI_E_AUDIO;
    }
    int32_t muted = 0;
    // The user's mute has to be read before it is switched off below, since closing puts it back.
    // If it cannot be read, the saved value stays 0 and closing leaves the sound on.
    if (mixer::MixerGetMute(&c.mixer, &muted) == mixer::kOk) c.savedMute = muted;
    mixer::MixerSetMute(&c.mixer, 0);
    c.window = window;

    // The first engine is of this type whatever the preset says; the switch below replaces it when
    // the preset differs. This is the only creation that is given the caller's value, as the
    // switch passes 0.
    CreatedEngine created = CreateEngine(TVAPI_ENGINE_DSHOW, value, window);
    if (!created.engine) {
        // The causes are tested in this order, so a missing factory wins over a failed allocation,
        // and the engine's own code is used only when neither flag is set.
        int32_t code = created.noFactory      ? TVAPI_E_SWITCH
                       : created.notAllocated ? TVAPI_E_NOMEMORY
                                              : created.error;
        return FailInitialisation(c, code);
    }
    c.engine = std::move(created.engine);

    // Held until the context is complete: a call that guesses the handle
    // waits and then finds it whole, or dead.
    std::unique_lock hold(c.lock);
    TVAPI_CONTEXT handle = AddContext(ctx);
    // The handle leaves the table first, so no new call can find the context. Calls that found it
    // earlier are still waiting for the lock held here, and see a dead context once this function
    // returns.
    auto fail = [&](int32_t code) {
        RemoveContext(handle);
        return FailInitialisation(c, code);
    };
    DoLoadFrequencyTable(c);
    uint16_t quality = preset.quality.value_or(0);
    // Does nothing when the first engine already has the preset type. The pointer is null when the
    // preset carries no quality, which a preset of the other type needs.
    int32_t r = DoSwitchEngine(c, preset.type, preset.quality ? &quality : nullptr);
    if (r != TVAPI_OK) return fail(r);
    if (!c.engine) return fail(TVAPI_E_NOMEMORY);

    // Stays at -1 when there is no hook or the hook fails, and EnumDrives then reports an empty
    // mask. It is stored after the switch, so it lands on the engine that stays.
    int32_t drive = -1;
    EngineHooks hooks = CurrentEngineHooks();
    if (hooks.queryDvdDriveIndex) {
        int32_t index = -1;
        if (hooks.queryDvdDriveIndex(&index) == TVAPI_OK) drive = index;
    }
    c.engine->dvdDriveIndex = drive;
    *out = handle;
    return TVAPI_OK;
}

TVAPI_RESULT UnintializeTVAPI(TVAPI_CONTEXT handle) {
    // Taking the handle out first makes a second close answer TVAPI_E_NOHANDLE, even from two
    // threads at once. The lock below then waits for a call in progress. The shared pointer is
    // declared before the lock guard, so the mutex is released before the context can be freed.
    std::shared_ptr<Context> ctx = RemoveContext(handle);
    if (!ctx) return TVAPI_E_NOHANDLE;
    std::lock_guard hold(ctx->lock);
    ctx->alive = false;
    mixer::MixerSetMute(&ctx->mixer, ctx->savedMute);
    mixer::CloseAudioControl(&ctx->mixer);
    ctx->engine.reset();
    return TVAPI_OK;
}

TVAPI_RESULT SetWrapperMode(TVAPI_CONTEXT handle, int32_t type, int32_t, const uint16_t* quality) {
    if (type == TVAPI_ENGINE_VRWRAPPER && !quality) return TVAPI_E_NOOUTPUT;
    if (type != TVAPI_ENGINE_DSHOW && type != TVAPI_ENGINE_VRWRAPPER) return TVAPI_E_RANGE;
    // Without a handle only the preset for later initialisations changes; contexts that are
    // already live keep their engines.
    if (!handle) {
        EnginePreset preset{type, {}};
        if (quality) preset.quality = *quality;
        SetPreset(preset);
        return TVAPI_OK;
    }
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    if (!c->engine) return TVAPI_E_NOENGINE;
    // A context that already runs the wanted type succeeds at once, and a live capture goes on
    // undisturbed.
    if (c->engine->engineType == type) return TVAPI_OK;
    // With no capture to carry over, a plain switch is enough.
    if (c->state == TVAPI_STATE_IDLE) return DoSwitchEngine(*c, type, quality);

    if (int32_t r = StopLiveCapture(*c); r != TVAPI_OK) return r;
    int32_t r = DoSwitchEngine(*c, type, quality);
    // This code ends the call without a restart. Any other error from the switch means that an
    // engine of the type before has been put back, and that case goes on to the restart at the
    // end.
    if (r == TVAPI_E_SWITCH) return TVAPI_E_SWITCH;
    bool wantedVR = type == TVAPI_ENGINE_VRWRAPPER;
    if (r == TVAPI_OK) {
        // A failed restart has undone its own steps, so the context is idle again and the engines
        // can be switched back. Example: the recording engine is wanted and the disc is full. The
        // restart gives TVAPI_E_VR_DISCFULL, the other engine returns, its capture is restarted,
        // and the caller gets TVAPI_E_VR_DISCFULL while the old picture runs again.
        int32_t restart = RestartLiveCapture(*c, quality);
        if (restart == TVAPI_OK) return TVAPI_OK;
        int32_t other = wantedVR ? TVAPI_ENGINE_DSHOW : TVAPI_ENGINE_VRWRAPPER;
        // Going back to the type that needs a quality fails at once when the caller gave none; the
        // engine just installed then stays, idle.
        if (DoSwitchEngine(*c, other, quality) != TVAPI_OK) return TVAPI_E_SWITCH;
        if (RestartLiveCapture(*c, quality) != TVAPI_OK) return TVAPI_E_SWITCH;
        return wantedVR ? restart : TVAPI_E_SWITCH;
    }
    // The requested engine failed and one of the type before took its place.
    if (RestartLiveCapture(*c, quality) != TVAPI_OK) return TVAPI_E_SWITCH;
    // The exact cause is told only for a switch to the recording type; in the other direction each
    // failure is reported as TVAPI_E_SWITCH.
    return wantedVR ? r : TVAPI_E_SWITCH;
}

TVAPI_RESULT SwitchEngine(TVAPI_CONTEXT handle, int32_t type, const uint16_t* quality) {
    // Tested before the handle, so a wrong type answers TVAPI_E_SWITCH even on a dead handle.
    if (!(type == TVAPI_ENGINE_DSHOW || (type == TVAPI_ENGINE_VRWRAPPER && quality))) return TVAPI_E_SWITCH;
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoSwitchEngine(*c, type, quality);
}

TVAPI_RESULT SetNotification(TVAPI_CONTEXT handle, TVAPI_HWND window, int32_t, uint32_t message) {
    // Needs an engine but no particular state, so the target can be set before a capture or a file
    // is opened. The unnamed third argument is ignored.
    return ForwardInAnyState(handle, [&](Context&, CTVEngine& e) {
        e.SetNotificationTarget(window, message);
        return TVAPI_OK;
    });
}

// Live capture.

TVAPI_RESULT InitTVCapture(TVAPI_CONTEXT handle, TVAPI_HWND owner, int32_t sizeCode, int32_t flag) {
    // Calls with a shared step behind them take the lock here and hand over the held context; the
    // step makes the checks of state and engine.
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoInitTVCapture(*c, owner, sizeCode, flag);
}

TVAPI_RESULT CloseTVCapture(TVAPI_CONTEXT handle) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoCloseTVCapture(*c);
}

TVAPI_RESULT StartPreview(TVAPI_CONTEXT handle) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoStartPreview(*c);
}

TVAPI_RESULT PausePreview(TVAPI_CONTEXT handle) {
    return Forward(handle, kCapture, [](Context&, CTVEngine& e) { return e.PausePreview(); });
}

TVAPI_RESULT StopPreview(TVAPI_CONTEXT handle) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoStopPreview(*c);
}

TVAPI_RESULT StartCaptureToHDD(TVAPI_CONTEXT handle, const char* file, int32_t videoKbps, int32_t audioKbps,
                               int32_t kind, int32_t sizeCode, int32_t extraFlag) {
    return Forward(handle, kCapture, [&](Context& c, CTVEngine& e) {
        // The name is kept before the engine is asked, so it stays recorded even when the
        // recording does not start.
        KeepFileName(c, file);
        return e.StartCaptureToHDD(file, videoKbps, audioKbps, kind, sizeCode, extraFlag);
    });
}

TVAPI_RESULT StopCaptureToHDD(TVAPI_CONTEXT handle, int32_t thumbnails, int32_t kind) {
    return Forward(handle, kCapture, [&](Context&, CTVEngine& e) { return e.StopCaptureToHDD(thumbnails, kind); });
}

// File play.

TVAPI_RESULT InitFilePlay(TVAPI_CONTEXT handle, const char* file, TVAPI_HWND owner, int32_t flag) {
    // File play, live capture, surf and timeshift each open only from idle, so a context is in one
    // of them at a time and must close it before the next.
    return Forward(handle, kIdle, [&](Context& c, CTVEngine& e) {
        return SetStateOnSuccess(c, e.InitFilePlay(file, owner, flag), TVAPI_STATE_FILEPLAY);
    });
}

TVAPI_RESULT CloseFilePlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kFilePlay, [](Context& c, CTVEngine& e) {
        return SetStateOnSuccess(c, e.CloseFilePlay(), TVAPI_STATE_IDLE);
    });
}

TVAPI_RESULT StartFilePlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kFilePlay, [](Context&, CTVEngine& e) { return e.StartFilePlay(); });
}

TVAPI_RESULT PauseFilePlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kFilePlay, [](Context&, CTVEngine& e) { return e.PauseFilePlay(); });
}

TVAPI_RESULT StopFilePlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kFilePlay, [](Context&, CTVEngine& e) { return e.StopFilePlay(); });
}

// Tiled surface.

TVAPI_RESULT InitTVSurf(TVAPI_CONTEXT handle, TVAPI_SURF_FORMAT* format) {
    return Forward(handle, kIdle, [&](Context& c, CTVEngine& e) {
        return SetStateOnSuccess(c, e.InitTVSurf(format), TVAPI_STATE_SURF);
    });
}

TVAPI_RESULT CloseTVSurf(TVAPI_CONTEXT handle) {
    return Forward(handle, kSurf, [](Context& c, CTVEngine& e) {
        int32_t r = SetStateOnSuccess(c, e.CloseTVSurf(), TVAPI_STATE_IDLE);
        // A surface may be closed while it is still running; without this the next one would start
        // out marked as running, and StartTVSurf would refuse it.
        if (r == TVAPI_OK) c.surfStarted = 0;
        return r;
    });
}

TVAPI_RESULT StartTVSurf(TVAPI_CONTEXT handle) {
    return Forward(handle, kSurf, [](Context& c, CTVEngine& e) {
        // Running or stopped is kept apart from the context's state, which is surf in both cases.
        // A second start is refused here and does not reach the engine.
        if (c.surfStarted) return TVAPI_E_SURFSTATE;
        int32_t r = e.StartTVSurf();
        if (r == TVAPI_OK) c.surfStarted = 1;
        return r;
    });
}

TVAPI_RESULT StopTVSurf(TVAPI_CONTEXT handle) {
    return Forward(handle, kSurf, [](Context& c, CTVEngine& e) {
        if (!c.surfStarted) return TVAPI_E_SURFSTATE;
        int32_t r = e.StopTVSurf();
        // Cleared only on success, so a stop that failed can be tried again.
        if (r == TVAPI_OK) c.surfStarted = 0;
        return r;
    });
}

// Timeshift.

TVAPI_RESULT InitTimeShiftRecord(TVAPI_CONTEXT handle, const char* file, int32_t videoKbps, int32_t audioBps,
                                 int32_t kind, int32_t extraFlag) {
    return Forward(handle, kIdle, [&](Context& c, CTVEngine& e) {
        KeepFileName(c, file);
        int32_t r = e.InitTimeShiftRecord(file, videoKbps, audioBps, kind, extraFlag);
        // A new session has to start counting its closes from zero; with the flag still set, the
        // first successful close would already return the context to idle.
        if (r == TVAPI_OK) c.timeShiftClosedOnce = false;
        return SetStateOnSuccess(c, r, TVAPI_STATE_TIMESHIFT);
    });
}

TVAPI_RESULT CloseTimeShiftRecord(TVAPI_CONTEXT handle, int32_t thumbnails, int32_t kind) {
    return Forward(handle, kTimeShift, [&](Context& c, CTVEngine& e) {
        return TimeShiftClosed(c, e.CloseTimeShiftRecord(thumbnails, kind));
    });
}

TVAPI_RESULT StartTimeShiftRecord(TVAPI_CONTEXT handle) {
    // Recording and playing share the one timeshift state, so this test does not tell whether the
    // play side is open; that is left to the engine.
    return Forward(handle, kTimeShift, [](Context&, CTVEngine& e) { return e.StartTimeShiftRecord(); });
}

TVAPI_RESULT StopTimeShiftRecord(TVAPI_CONTEXT handle) {
    return Forward(handle, kTimeShift, [](Context&, CTVEngine& e) { return e.StopTimeShiftRecord(); });
}

TVAPI_RESULT InitTimeShiftPlay(TVAPI_CONTEXT handle, const char* file, TVAPI_HWND owner, int32_t flag) {
    // Opens inside the session that the recording started and leaves the state as it is. This is
    // why a session takes two closes to end.
    return Forward(handle, kTimeShift,
                   [&](Context&, CTVEngine& e) { return e.InitTimeShiftPlay(file, owner, flag); });
}

TVAPI_RESULT CloseTimeShiftPlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kTimeShift,
                   [](Context& c, CTVEngine& e) { return TimeShiftClosed(c, e.CloseTimeShiftPlay()); });
}

TVAPI_RESULT StartTimeShiftPlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kTimeShift, [](Context&, CTVEngine& e) { return e.StartTimeShiftPlay(); });
}

TVAPI_RESULT PauseTimeShiftPlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kTimeShift, [](Context&, CTVEngine& e) { return e.PauseTimeShiftPlay(); });
}

TVAPI_RESULT StopTimeShiftPlay(TVAPI_CONTEXT handle) {
    return Forward(handle, kTimeShift, [](Context&, CTVEngine& e) { return e.StopTimeShiftPlay(); });
}

// Input, channel, sound and picture.

TVAPI_RESULT SetInputMode(TVAPI_CONTEXT handle, int32_t mode) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoSetInputMode(*c, mode);
}

TVAPI_RESULT GetInputMode(TVAPI_CONTEXT handle, int32_t* mode) {
    return Forward(handle, kCapture | kSurf | kTimeShift,
                   [&](Context&, CTVEngine& e) { return e.GetInputMode(mode); });
}

TVAPI_RESULT SetChannel(TVAPI_CONTEXT handle, int32_t displayChannel, int32_t tuningChannel) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoSetChannel(*c, displayChannel, tuningChannel);
}

TVAPI_RESULT SetVoiceMode(TVAPI_CONTEXT handle, int32_t mode) {
    // File play may set the voice mode but may not ask which modes are available; the query below
    // leaves that state out.
    return Forward(handle, kCapture | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.SetVoiceMode(mode); });
}

TVAPI_RESULT GetAvailableVoiceMode(TVAPI_CONTEXT handle, int32_t* bits) {
    return Forward(handle, kCapture | kTimeShift,
                   [&](Context&, CTVEngine& e) { return e.GetAvailableVoiceMode(bits); });
}

TVAPI_RESULT Mute(TVAPI_CONTEXT handle, int32_t on) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    // Idle gets its own answer, TVAPI_E_RANGE, before the common checks would give TVAPI_E_STATE.
    // It also comes before the test for a missing engine.
    if (c->state == TVAPI_STATE_IDLE) return TVAPI_E_RANGE;
    return Checked(*c, kCapture | kSurf | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.Mute(on); });
}

TVAPI_RESULT SetVideoWindowPos(TVAPI_CONTEXT handle, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Surf is allowed here, while visibility and owner window below are refused in that state.
    return Forward(handle, kCapture | kSurf | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.SetVideoWindowPos(x, y, width, height); });
}

TVAPI_RESULT SetVisible(TVAPI_CONTEXT handle, int32_t visible) {
    return Forward(handle, kCapture | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.SetVisible(visible); });
}

TVAPI_RESULT SetOwnerWindow(TVAPI_CONTEXT handle, TVAPI_HWND window) {
    return Forward(handle, kCapture | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.SetOwnerWindow(window); });
}

TVAPI_RESULT GetDuration(TVAPI_CONTEXT handle, int64_t* duration) {
    return Forward(handle, kCapture | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.GetDuration(duration); });
}

TVAPI_RESULT GetPictureSize(TVAPI_CONTEXT handle, int32_t* width, int32_t* height, int32_t* bitCount) {
    return Forward(handle, kCapture | kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.GetPictureSize(width, height, bitCount); });
}

TVAPI_RESULT GetStillPicture(TVAPI_CONTEXT handle, uint8_t* buffer, int32_t size) {
    return Forward(handle, kCapture | kSurf | kTimeShift | kFilePlay, [&](Context& c, CTVEngine& e) {
        // A tiled surface has a picture call of its own in the engine, so the state picks the
        // source; buffer and size go through unchanged.
        return c.state == TVAPI_STATE_SURF ? e.GetSurfStillPicture(buffer, size) : e.GetStillPicture(buffer, size);
    });
}

TVAPI_RESULT GetPlayingPosition(TVAPI_CONTEXT handle, int64_t* position) {
    return Forward(handle, kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.GetPlayingPosition(position); });
}

TVAPI_RESULT SetPlayingPosition(TVAPI_CONTEXT handle, uint32_t low, int32_t high, int32_t a, int32_t b) {
    // The position comes in as a low and a high 32-bit part and reaches the engine that way, while
    // reading it back gives one 64-bit number.
    return Forward(handle, kTimeShift | kFilePlay,
                   [&](Context&, CTVEngine& e) { return e.SetPlayingPosition(low, high, a, b); });
}

TVAPI_RESULT SetPlayingSpeed(TVAPI_CONTEXT handle, int32_t speed) {
    // Speed belongs to file play alone: the same call during timeshift play answers TVAPI_E_STATE.
    return Forward(handle, kFilePlay, [&](Context&, CTVEngine& e) { return e.SetPlayingSpeed(speed); });
}

TVAPI_RESULT GetPlayingSpeed(TVAPI_CONTEXT handle, int32_t* speed) {
    return Forward(handle, kFilePlay, [&](Context&, CTVEngine& e) { return e.GetPlayingSpeed(speed); });
}

TVAPI_RESULT SetVideoProperty(TVAPI_CONTEXT handle, int32_t property, int32_t value) {
    // Setting works in each state, idle included, but the two queries that follow need capture,
    // surf or timeshift.
    return Forward(handle, kAnyState, [&](Context&, CTVEngine& e) { return e.SetVideoProperty(property, value); });
}

TVAPI_RESULT GetVideoProperty(TVAPI_CONTEXT handle, int32_t property, int32_t* value) {
    return Forward(handle, kCapture | kSurf | kTimeShift,
                   [&](Context&, CTVEngine& e) { return e.GetVideoProperty(property, value); });
}

TVAPI_RESULT GetVideoPropertyRange(TVAPI_CONTEXT handle, int32_t property, TVAPI_PROPERTY_RANGE* range) {
    return Forward(handle, kCapture | kSurf | kTimeShift,
                   [&](Context&, CTVEngine& e) { return e.GetVideoPropertyRange(property, range); });
}

TVAPI_RESULT SetEffect(TVAPI_CONTEXT handle, const TVAPI_EFFECT* effect) {
    // Answered before the handle is looked up, so a null effect on a dead handle gives
    // TVAPI_E_NOOUTPUT.
    if (!effect) return TVAPI_E_NOOUTPUT;
    return ForwardInAnyState(handle, [&](Context&, CTVEngine& e) {
        return e.SetEffect(effect->flag1, effect->flag2, effect->flag3);
    });
}

// Media, channels and frequencies.

TVAPI_RESULT EjectMedia(TVAPI_CONTEXT handle) {
    return Forward(handle, kAnyState, [](Context&, CTVEngine& e) { return e.EjectMedia(); });
}

TVAPI_RESULT SetChannelFrequecy(TVAPI_CONTEXT handle, int32_t band, int32_t channel, int32_t frequency) {
    return Forward(handle, kAnyState,
                   [&](Context&, CTVEngine& e) { return e.SetChannelFrequecy(band, channel, frequency); });
}

TVAPI_RESULT GetChannelFrequecy(TVAPI_CONTEXT handle, int32_t band, int32_t channel, int32_t* frequency) {
    // The output is tested and zeroed before the lookup, so a caller that ignores the result reads
    // 0 after a dead handle and not an old value.
    if (!frequency) return TVAPI_E_NOOUTPUT;
    *frequency = 0;
    return Forward(handle, kAnyState,
                   [&](Context&, CTVEngine& e) { return e.GetChannelFrequecy(band, channel, frequency); });
}

TVAPI_RESULT GetDefaultChannelFrequecy(TVAPI_CONTEXT handle, int32_t band, int32_t channel, int32_t* frequency) {
    if (!frequency) return TVAPI_E_NOOUTPUT;
    *frequency = 0;
    return Forward(handle, kAnyState,
                   [&](Context&, CTVEngine& e) { return e.GetDefaultChannelFrequecy(band, channel, frequency); });
}

TVAPI_RESULT LoadFrequencyTable(TVAPI_CONTEXT handle) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoLoadFrequencyTable(*c);
}

TVAPI_RESULT SaveFrequencyTable(TVAPI_CONTEXT handle) {
    return Forward(handle, kAnyState, [](Context&, CTVEngine& e) {
        // Only one engine type saves the table. The other answers TVAPI_E_STATE, whatever state
        // the context is in. Saving uses the same folder and file name as loading, so a saved
        // table is the one that the next engine loads.
        if (e.engineType != TVAPI_ENGINE_DSHOW) return TVAPI_E_STATE;
        std::string folder;
        if (!ReadAppDataPath(&folder)) return TVAPI_E_READ;
        std::string path = folder + "/kisoapi.ini";
        return e.SaveFrequencyTable(path.c_str());
    });
}

TVAPI_RESULT AutoTuningEx(TVAPI_CONTEXT handle, int32_t* found, int32_t* count, int32_t band,
                          TVAPI_HWND notifyWindow, uint32_t endMessage, TVAPI_HANDLE* thread, int32_t ignored) {
    return Forward(handle, kCapture, [&](Context&, CTVEngine& e) {
        int32_t r = e.AutoTuningEx(handle, found, count, band, notifyWindow, endMessage, thread, ignored);
        // Runs only after the engine has accepted the tuning, so a refused call leaves the
        // frequency table alone.
        if (r == TVAPI_OK) e.ResetFrequencyTable();
        return r;
    });
}

TVAPI_RESULT CheckTunerHW(TVAPI_CONTEXT handle, int32_t kind, void*) {
    return Forward(handle, kAnyState, [&](Context&, CTVEngine& e) {
        if (e.engineType != TVAPI_ENGINE_DSHOW) return TVAPI_E_STATE;
        int32_t found = 0;
        // The hardware is asked before the kind is looked at, so a failed query gives TVAPI_E_READ
        // even for a wrong kind. After that kind 0 is not supported, 1 and 2 depend on what was
        // found, and other kinds are out of range.
        if (e.QueryYCSeparation(&found) != TVAPI_OK) return TVAPI_E_READ;
        if (kind == 0) return TVAPI_E_NOTSUPPORTED;
        if (kind == 1 || kind == 2) return found ? TVAPI_OK : TVAPI_E_NOTSUPPORTED;
        return TVAPI_E_RANGE;
    });
}

TVAPI_RESULT SetRecInfo(TVAPI_CONTEXT handle, int32_t kind, const TVAPI_REC_INFO* info) {
    if (!info) return TVAPI_E_NOOUTPUT;
    return Forward(handle, kAnyState, [&](Context&, CTVEngine& e) {
        // Other engines accept the record information and drop it, so TVAPI_OK does not show that
        // it was used. A null pointer is refused for both types.
        return e.engineType == TVAPI_ENGINE_VRWRAPPER ? e.SetRecInfo(kind, info) : TVAPI_OK;
    });
}

TVAPI_RESULT GetMediaRemain(TVAPI_CONTEXT handle, int32_t* a, int32_t* b) {
    // Both outputs must be zeroed here, because an engine that does not report remaining space
    // succeeds without writing to them.
    if (!a || !b) return TVAPI_E_NOOUTPUT;
    *a = 0;
    *b = 0;
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    return DoGetMediaRemain(*c, a, b);
}

TVAPI_RESULT SetRecQuality(TVAPI_CONTEXT handle, int32_t quality) {
    return Forward(handle, kAnyState, [&](Context&, CTVEngine& e) {
        // As with the record information, an engine without this setting answers TVAPI_OK and
        // nothing changes.
        return e.engineType == TVAPI_ENGINE_VRWRAPPER ? e.SetRecQuality(quality) : TVAPI_OK;
    });
}

TVAPI_RESULT EnumDrives(TVAPI_CONTEXT handle, uint32_t* mask) {
    if (!mask) return TVAPI_E_NOOUTPUT;
    *mask = 0;
    // Read under the lock: a switch on another thread may replace the engine.
    return ForwardInAnyState(handle, [&](Context&, CTVEngine& e) {
        int32_t index = e.dvdDriveIndex;
        // Index 3 gives the mask 8. The unknown index -1, or one above 25, leaves the mask at 0
        // and still counts as success; the test also keeps the shift within 32 bits.
        if (index >= 0 && index <= 25) *mask = 1u << index;
        return TVAPI_OK;
    });
}

// Audio mixer and devices.

TVAPI_RESULT SetRecordLevel(TVAPI_CONTEXT handle, uint32_t level) {
    LockedContext c(handle);
    if (!c) return TVAPI_E_NOHANDLE;
    // The highest level itself is allowed. Neither state nor engine is checked, because the level
    // goes straight to the context's mixer.
    if (level > mixer::kMaxLevel) return TVAPI_E_RANGE;
    return mixer::MixerSetRecordLevel(&c->mixer, level) == mixer::kOk ? TVAPI_OK : TVAPI_E_AUDIO;
}

TVAPI_RESULT RegisterAudioDevice(const TVAPI_AUDIO_DEVICE_NAMES* names) {
    if (!names) return TVAPI_E_NOOUTPUT;
    // Needs no context, since the names go to the registry, where the next initialisation reads
    // the first of them. Each write stands alone: one that fails does not stop the next, and the
    // answer is TVAPI_OK either way.
    WriteDeviceName("AudioCapture", names->capture, sizeof names->capture);
    WriteDeviceName("AudioCapture In", names->captureIn, sizeof names->captureIn);
    WriteDeviceName("AudioCapture LineIn", names->captureLineIn, sizeof names->captureLineIn);
    return TVAPI_OK;
}

TVAPI_RESULT EnumerateAudioDevices(tag_AUDIODEV_PARAM* device, int32_t index, int32_t* count) {
    // The public and the mixer's structure are declared apart; this stops the build when their
    // sizes drift, before the copies below could go wrong.
    static_assert(sizeof(tag_AUDIODEV_PARAM) == sizeof(mixer::AudioDevParam));
    mixer::AudioDevParam found{};
    int32_t r = mixer::EnumerateAudioDevice(device ? &found : nullptr, index, count);
    // The caller's structure is filled only on success. The return value is the mixer's own code,
    // passed on without translation.
    if (r == mixer::kOk) {
        std::memcpy(device->name, found.name, sizeof device->name);
        std::memcpy(device->description, found.description, sizeof device->description);
    }
    return r;
}

// Calls that do nothing.

#define KISOAPI_ANSWERS(name, code) \
    TVAPI_RESULT name(...) { return code; }

// These take any arguments and look at none of them, so a null or closed handle gets the same
// fixed answer. The first three report success without doing anything; the rest report that they
// are not supported.
KISOAPI_ANSWERS(InitializeTVAPI, TVAPI_OK)
KISOAPI_ANSWERS(RepaintVideo, TVAPI_OK)
KISOAPI_ANSWERS(SelectDrive, TVAPI_OK)

KISOAPI_ANSWERS(AutoTuning, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(BuildTimeShiftPlayEx, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(CancelAutoTuning, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(CancelInitialize, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(CheckInputSignal, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(ClearFile, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(ClearRecStartTime, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(DisplayTitle, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetAudioBalance, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetAudioVolume, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetAutoTuneError, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetChannel, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetCurrentMode, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetFileID, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetHWSupportVoiceMode, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetInitializeError, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetNotificationCode, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetOwnerWindow, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetRecordLevel, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetState, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetTelopFontSize, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetTitleFontSize, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetVideoWindowPos, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(GetVoiceMode, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(InitTVCaptureEx, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(InitTimeShiftPlayEx, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(IsBoldTitle, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(IsD1, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(IsVisible, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(IsWide, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetAudioBalance, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetAudioVolume, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetBoldTitle, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetChannelVisible, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetD1, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetDispChannel, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetTelopFontSize, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetTitleBGColor, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetTitleFontSize, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(SetWide, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(StartCaptureToHDDEx, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(StartThumbnail, TVAPI_E_NOTSUPPORTED)
KISOAPI_ANSWERS(StopThumbnail, TVAPI_E_NOTSUPPORTED)

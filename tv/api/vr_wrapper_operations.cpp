// The DVD-VR engine's operations: inputs, channels, sound, the video
// window and overlay, picture settings, the preview, recording with its
// programme information, and the status queries, each one command or a few
// to the service.
#include <algorithm>
#include <chrono>

#include "platform/x11/x_window.h"
#include "tv/api/graph/still_picture.h"
#include "tv/api/vr_wrapper_engine.h"
#include "tv/api/vr_wrapper_records.h"

// The service's command codes of the playback and recording groups.
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"

namespace kiso::tvapi {

using namespace vrwrap;
namespace svc = ::vr::service;

namespace {

// Frame size that SetupOverlayWindow cuts its rectangle from. Its height is 540, while
// GetPictureSize reports still pictures as 480 lines high, so the two are not interchangeable.
constexpr int32_t kVrFrameWidth = 720, kVrFrameHeight = 540;
// StartCaptureToHDD pauses this long after each busy answer, the last one included, so a service
// that stays busy costs 3 x 500 ms = 1.5 s with the engine lock held.
constexpr std::chrono::milliseconds kVrRetryPause{500};
constexpr int kVrStartTries = 3;
// One NTSC frame (1001/30000 s) in 100 ns units, as the engine rounds it.
constexpr int64_t kVrFrame100ns = 333667;

// The port of an input mode: 1 composite, 2 S-Video, 0 and 3 the tuner.
int32_t VrPortOfMode(int32_t mode) { return mode == 1 ? 0 : mode == 2 ? 1 : 2; }

// Looks at raw bytes, so one nonzero byte anywhere in the structure makes it count as given.
// WriteRecordingInfo relies on this to tell pending information from the zeroed state it leaves
// behind.
bool VrRecInfoEmpty(const TVAPI_REC_INFO& info) {
    const auto* p = reinterpret_cast<const uint8_t*>(&info);
    return std::all_of(p, p + sizeof info, [](uint8_t b) { return b == 0; });
}

}  // namespace

// ---- inputs, channels and sound ----

int32_t CVRWrapperEngine::SendPort(int32_t port) { return Send32(svc::VRCMD_REC_INPUT_PORT, port); }

// Compares ports, not modes. Going from mode 0 to mode 3 stays on port 2, so after the query just
// inputMode changes, and the new band takes effect with the next SetChannel. A real port change is
// made with the preview stopped.
int32_t CVRWrapperEngine::SetInputMode(int32_t mode) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepSetInputMode, kReasonNoTask);
    if (mode < 0 || mode > 3) return VrError(kStepSetInputMode, kReasonRange);
    // Changing the port stops the preview, and StartCaptureToHDD makes sure one is running before
    // it records, so a switch is refused until the recording has ended.
    if (recording_) return VrError(kStepSetInputMode, kReasonCommand);
    const int32_t wanted = VrPortOfMode(mode);
    int32_t current = -1;
    // A failed query is not an error here: the code goes on and sends the wanted port anyway.
    if (Send(svc::VRCMD_REC_INPUT_PORT, nullptr, 0, &current, sizeof current) == 0 && current == wanted) {
        inputMode = mode;
        return TVAPI_OK;
    }
    // Remembered before EndPreview clears the flag. The preview is started again even when the
    // port command fails, so a refused switch does not leave the picture off; the return value
    // reflects the port command alone.
    const bool ran = previewRunning_;
    if (ran) (void)EndPreview();
    const int32_t r = SendPort(wanted);
    if (r == 0) inputMode = mode;
    if (ran) (void)BeginPreview();
    return r == 0 ? TVAPI_OK : VrError(kStepSetInputMode, kReasonCommand);
}

// The answer comes from the service, and inputMode is left as it was even if the two disagree.
int32_t CVRWrapperEngine::GetInputMode(int32_t* mode) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepGetInputMode, kReasonNoTask);
    if (!mode) return VrError(kStepGetInputMode, kReasonNoOutput);
    int32_t port = -1;
    if (Send(svc::VRCMD_REC_INPUT_PORT, nullptr, 0, &port, sizeof port) != 0)
        return VrError(kStepGetInputMode, kReasonQuery);
    switch (port) {
        case 0: *mode = 1; return TVAPI_OK;
        case 1: *mode = 2; return TVAPI_OK;
        // Both tuner bands share port 2, so the service cannot tell them apart and the last mode
        // set decides. If inputMode is 1 while the service reports port 2, the answer is 0.
        case 2: *mode = inputMode == 3 ? 3 : 0; return TVAPI_OK;
        default: return VrError(kStepGetInputMode, kReasonQuery);
    }
}

// The display channel is ignored. With inputMode 3, tuning channel 23 is sent as 0x10017, while
// the channel field keeps the plain 23; in the other modes 23 is sent as it is.
int32_t CVRWrapperEngine::SetChannel(int32_t, int32_t tuningChannel) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepSetChannel, kReasonNoTask);
    // The cable band travels as 0x10000 above the channel.
    const int32_t sent = inputMode == 3 ? tuningChannel + 0x10000 : tuningChannel;
    if (Send32(svc::VRCMD_REC_SET_CHANNEL, sent) != 0) return VrError(kStepSetChannel, kReasonCommand);
    channel = tuningChannel;
    return TVAPI_OK;
}

// Bits 1, 2 and 4 are the bilingual choices, 8 and 16 the mono and stereo ones. Each becomes an
// audio mode and a stream selection, sent in that order. Bit 2 gives mode 2 with selection 2
// normally, but mode 3 with selection 1 during a recording.
int32_t CVRWrapperEngine::SetVoiceMode(int32_t bit) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepSetVoiceMode, kReasonNoTask);
    int32_t audioMode = 0;
    uint32_t selection = 0;
    if (recording_) {
        // The recording keeps both sounds; only what is heard changes.
        audioMode = 3;
        switch (bit) {
            case 1: case 8: selection = 0; break;
            case 2: selection = 1; break;
            case 4: case 16: selection = 2; break;
            default: return VrError(kStepSetVoiceMode, kReasonRange);
        }
    } else {
        // Outside a recording the selection is fixed and the audio mode alone picks the sound, the
        // reverse of the branch above.
        selection = 2;
        switch (bit) {
            case 1: case 8: audioMode = 1; break;
            case 2: audioMode = 2; break;
            case 4: case 16: audioMode = 3; break;
            default: return VrError(kStepSetVoiceMode, kReasonRange);
        }
    }
    if (Send32(svc::VRCMD_REC_AUDIO_MODE, audioMode) != 0) return VrError(kStepSetVoiceMode, kReasonCommand);
    const SelectStreamsRecord streams = SelectStreams(selection);
    if (Send(svc::VRCMD_PLAY_SELECT_STREAMS, streams.data(), kSelectStreamsSize) != 0)
        return VrError(kStepSetVoiceMode, kReasonCommand);
    // Reached after both commands succeeded, so the fields hold the last choice the service took
    // in each group. BeginPreview and StartCaptureToHDD send both again, stereo first and
    // bilingual second.
    if (bit <= 4) voiceModeBilingual = bit;
    else voiceModeStereo = bit;
    return TVAPI_OK;
}

// The output is set to 8 before the service is asked, so after a failed query or an unknown answer
// the caller still finds mono there.
int32_t CVRWrapperEngine::GetAvailableVoiceMode(int32_t* bits) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepAvailableVoice, kReasonNoTask);
    if (!bits) return VrError(kStepAvailableVoice, kReasonNoOutput);
    *bits = 8;
    uint32_t answer = 0;
    if (Send(svc::VRCMD_REC_AUDIO_MODE, nullptr, 0, &answer, sizeof answer) != 0)
        return VrError(kStepAvailableVoice, kReasonQuery);
    // Bits 8 to 11 alone decide; an answer of 0x203 is read as 0x200. The results are sums of
    // SetVoiceMode's bits: 24 = 8 + 16 and 7 = 1 + 2 + 4.
    switch (answer & 0x0F00u) {
        case 0: *bits = 24; return TVAPI_OK;       // mono, stereo
        case 0x100: *bits = 8; return TVAPI_OK;    // mono
        case 0x200: *bits = 7; return TVAPI_OK;    // main, sub, both
        default: return VrError(kStepAvailableVoice, kReasonQuery);
    }
}

int32_t CVRWrapperEngine::Mute(int32_t on) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepMute, kReasonNoTask);
    // Unmuting sends a fixed level; no earlier volume is remembered or restored.
    return Send32(svc::VRCMD_PLAY_AUDIO_VOLUME, on ? -10000 : -3) == 0 ? TVAPI_OK : VrError(kStepMute, kReasonCommand);
}

// ---- the video window ----

int32_t CVRWrapperEngine::SendWindowRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The service takes corners, not a size: x 10, y 20, width 320, height 240 travels as {10, 20,
    // 330, 260}.
    const int32_t rect[4] = {x, y, x + w, y + h};
    return Send(svc::VRCMD_PLAY_SET_WINDOW_RECT, rect, sizeof rect);
}

// Four zeros stand for the owner window's whole inside. The size found then replaces the zeros in
// the stored fields, so a later resize of the owner is not followed until this is called with
// zeros again.
int32_t CVRWrapperEngine::SetVideoWindowPos(int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepWindowPos, kReasonNoTask);
    if (x == 0 && y == 0 && width == 0 && height == 0) {
        // The owner window's whole inside.
        auto display = x11::XConnection::Open();
        if (!display || !display->WindowSize(static_cast<uint32_t>(ownerWindow), &width, &height))
            return VrError(kStepWindowPos, kReasonCommand);
    }
    // While the video is hidden the position is just stored, and SetVisible sends it when the
    // video is shown again. Sending it here would bring the picture back.
    if (videoVisible && SendWindowRect(x, y, width, height) != 0) return VrError(kStepWindowPos, kReasonCommand);
    videoX = x;
    videoY = y;
    videoWidth = width;
    videoHeight = height;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::SetVisible(int32_t visible) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepVisible, kReasonNoTask);
    // Hiding sends an empty rectangle and leaves the stored position alone, which is what lets
    // showing restore it.
    const int32_t r = visible ? SendWindowRect(videoX, videoY, videoWidth, videoHeight) : SendWindowRect(0, 0, 0, 0);
    if (r != 0) return VrError(kStepVisible, kReasonCommand);
    videoVisible = visible ? 1 : 0;
    return TVAPI_OK;
}

// The window is stored before the task is checked, so it is kept even when this fails.
// BeginPreview passes the stored window back through here to tell the service again.
int32_t CVRWrapperEngine::SetOwnerWindow(TVAPI_HWND window) {
    std::lock_guard hold(shared_->mu);
    ownerWindow = window;
    if (!task_) return VrError(kStepOwnerWindow, kReasonNoTask);
    const uint32_t id = static_cast<uint32_t>(window);
    if (Send(svc::VRCMD_PLAY_SET_OWNER_WINDOW, &id, sizeof id) != 0) return VrError(kStepOwnerWindow, kReasonCommand);
    if (window != 0) (void)x11::RedrawWindow(id);
    return TVAPI_OK;
}

// Sends nothing and needs no task: the service learns of the window when BeginPreview runs. Unlike
// SetOwnerWindow, this refuses window 0.
int32_t CVRWrapperEngine::InitTVCapture(TVAPI_HWND owner, int32_t, int32_t) {
    std::lock_guard hold(shared_->mu);
    if (owner == 0) return VrError(kStepInitCapture, kReasonNoWindow);
    ownerWindow = owner;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::SetupOverlayWindow() {
    // Starts zeroed because the read's result is ignored; with no cuts set, the overlay covers the
    // full 720 by 540 frame.
    PixelCut cut{};
    (void)ReadPixelCut(&cut);
    int32_t left = 0, right = 0, top = 0, bottom = 0;
    // One nonzero percentage is enough to choose this branch for both axes, and the pixel cuts are
    // then ignored.
    if (cut.percentWidth != 0 || cut.percentHeight != 0) {
        // Tenths of a percent of the frame on each side.
        left = right = static_cast<int32_t>(static_cast<uint32_t>(cut.percentWidth) * 720u / 1000u);
        // Fractions are dropped. With both percentages at 25, the sides lose 18 each and top and
        // bottom 13 each, giving the rectangle (18, 13) to (702, 527).
        top = bottom = static_cast<int32_t>(static_cast<uint32_t>(cut.percentHeight) * 540u / 1000u);
    } else {
        left = cut.left;
        right = cut.right;
        // The base cut is added to the top alone, and only when the cuts are given in pixels.
        top = cut.baseTopCut + cut.top;
        bottom = cut.bottom;
    }
    const int32_t x = std::max(left, 0), y = std::max(top, 0);
    // Cuts that together exceed the frame give an empty rectangle instead of a negative size: left
    // 400 and right 400 make w 0.
    const int32_t w = std::max(kVrFrameWidth - left - right, 0), h = std::max(kVrFrameHeight - top - bottom, 0);
    const OverlayWindowRecord record = OverlayWindow(static_cast<uint32_t>(ownerWindow), x, y, x + w, y + h);
    return Send(svc::VRCMD_PLAY_SET_WINDOW, record.data(), kOverlayWindowSize) == 0
               ? TVAPI_OK
               : VrError(kStepOverlay, kReasonCommand);
}

// ---- picture settings ----

int32_t CVRWrapperEngine::SetVideoProperty(int32_t property, int32_t value) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepVideoProperty, kReasonNoTask);
    // The order is 0 brightness, 1 contrast, 2 hue, 3 saturation, as in GetVideoPropertyRange. The
    // value itself is not checked against those ranges.
    if (property < 0 || property > 3) return VrError(kStepVideoProperty, kReasonRange);
    int32_t next[4] = {videoProperty[0], videoProperty[1], videoProperty[2], videoProperty[3]};
    next[property] = value;
    // One record carries the four values together and -1 marks one not set, so nothing is sent
    // until the last of them is known. Until then the value is stored and the call succeeds.
    if (std::any_of(next, next + 4, [](int32_t v) { return v == -1; })) {
        videoProperty[property] = value;
        return TVAPI_OK;
    }
    // The command also returns a record of the same size; that answer is not used, and the stored
    // value stays the one the caller gave.
    ColorParamRecord in = ColorParam(next), out = in;
    if (Send(svc::VRCMD_REC_COLOR_PARAM, in.data(), kColorParamSize, out.data(), kColorParamSize) != 0)
        return VrError(kStepVideoProperty, kReasonCommand);
    videoProperty[property] = value;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::GetVideoPropertyRange(int32_t property, TVAPI_PROPERTY_RANGE* range) {
    if (!range) return VrError(kStepPropertyRange, kReasonNoOutput);
    switch (property) {
        case 0: case 2: *range = TVAPI_PROPERTY_RANGE{0, 255, 1, 128}; return TVAPI_OK;  // brightness, hue
        case 1: *range = TVAPI_PROPERTY_RANGE{0, 127, 1, 68}; return TVAPI_OK;           // contrast
        case 3: *range = TVAPI_PROPERTY_RANGE{0, 127, 1, 64}; return TVAPI_OK;           // saturation
        default: return VrError(kStepPropertyRange, kReasonRange);
    }
}

int32_t CVRWrapperEngine::ApplyVideoProperties() {
    // A failure is remembered but does not stop the loop, so the remaining properties still get
    // their turn. While one property is still -1, SetVideoProperty sends nothing and the result is
    // success.
    int32_t r = TVAPI_OK;
    for (int32_t p = 0; p < 4; ++p)
        if (videoProperty[p] != -1 && SetVideoProperty(p, videoProperty[p]) != TVAPI_OK)
            r = VrError(kStepVideoProperties, kReasonCommand);
    return r;
}

// Stores the flags without telling the service; ApplyEffects sends them at the next preview start
// or quality change. The changed mark keeps SetRecQuality from skipping its work when the quality
// itself is the same.
int32_t CVRWrapperEngine::SetEffect(int32_t flag1, int32_t flag2, int32_t flag3) {
    std::lock_guard hold(shared_->mu);
    if (flag1 != effect1 || flag2 != effect2 || flag3 != effect3) effectsChanged_ = true;
    effect1 = flag1;
    effect2 = flag2;
    effect3 = flag3;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::ApplyEffects() {
    VideoOptionRecord in = VideoOption(effect1, effect2, effect3), out = in;
    return Send(svc::VRCMD_REC_VIDEO_OPTION, in.data(), kVideoOptionSize, out.data(), kVideoOptionSize) == 0
               ? TVAPI_OK
               : VrError(kStepEffects, kReasonCommand);
}

int32_t CVRWrapperEngine::SetRecQuality(int32_t quality) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepRecQuality, kReasonNoTask);
    if (recording_) return VrError(kStepRecQuality, kReasonCommand);
    // The shortcut needs a running preview, the same quality and no changed effects. Without a
    // preview the mode is sent again even if it is equal.
    if (previewRunning_ && quality == recQuality_ && !effectsChanged_) return TVAPI_OK;
    RecModeRecord mode{};
    // The quality is checked before the preview is stopped, so a bad value does not interrupt the
    // picture.
    if (!RecMode(quality, &mode)) return VrError(kStepRecQuality, kReasonRange);
    const bool ran = previewRunning_;
    if (ran) (void)EndPreview();
    bool failed = Send(svc::VRCMD_REC_SET_MODE, mode.data(), kRecModeSize) != 0;
    if (!failed) {
        // Follows the mode command alone: if the effects then fail, the new quality is still
        // remembered although the call reports a failure.
        recQuality_ = static_cast<uint16_t>(quality);
        failed = ApplyEffects() != TVAPI_OK;
        effectsChanged_ = false;
    }
    if (ran) (void)BeginPreview();
    return failed ? VrError(kStepRecQuality, kReasonCommand) : TVAPI_OK;
}

// ---- the preview ----

int32_t CVRWrapperEngine::StartPreview() {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepBeginPreview, kReasonNoTask);
    // StopPreview sends nothing and leaves this flag set, so a stop followed by a start ends here
    // without restarting the picture.
    if (previewRunning_) return TVAPI_OK;
    return BeginPreview();
}

// Runs with the engine lock held and calls public operations that take it again, which works
// because the mutex is recursive. The owner window, position and overlay must succeed before the
// start command; picture settings, effects and sound are sent on a best-effort basis. Every
// failure comes back as the same value.
int32_t CVRWrapperEngine::BeginPreview() {
    const int32_t failed = VrError(kStepBeginPreview, kReasonStart);
    if (SetOwnerWindow(ownerWindow) != TVAPI_OK) return failed;
    if (SetVideoWindowPos(videoX, videoY, videoWidth, videoHeight) != TVAPI_OK) return failed;
    if (SetupOverlayWindow() != TVAPI_OK) return failed;
    (void)ApplyVideoProperties();
    (void)ApplyEffects();
    (void)SetVoiceMode(voiceModeStereo);
    (void)SetVoiceMode(voiceModeBilingual);
    const PreviewBlockRecord block = PreviewBlock();
    if (Send(svc::VRCMD_REC_PREVIEW_START, block.data(), kPreviewBlockSize) != 0) return failed;
    if (ownerWindow != 0) (void)x11::RedrawWindow(static_cast<uint32_t>(ownerWindow));
    // Set after the start command was accepted, so a failed start leaves the flag as it was and
    // StartPreview can try again.
    previewRunning_ = true;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::EndPreview() {
    // When the stop is refused the flag stays set, since the preview counts as still running.
    if (Send(svc::VRCMD_REC_PREVIEW_STOP, nullptr, 0) != 0) return VrError(kStepEndPreview, kReasonStop);
    previewRunning_ = false;
    return TVAPI_OK;
}

// ---- recording ----

int32_t CVRWrapperEngine::StartCaptureToHDD(const char*, int32_t, int32_t, int32_t, int32_t, int32_t) {
    // The file, bit rates, kind and size are ignored: the recording goes to the disc, with the
    // quality set through SetRecQuality.
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepStartRecording, kReasonNoTask);
    if (recording_) return TVAPI_OK;
    // Set before the recording starts because SetVoiceMode chooses by it. With a bilingual choice
    // of 1, a running preview has audio mode 1; sending the choice again below turns it into mode
    // 3 with selection 0. Each failure path from here on must clear the flag.
    recording_ = true;
    if (int32_t r = EnsureDiscMounted(); r != TVAPI_OK) {
        recording_ = false;
        return r;
    }
    // A preview started here is left running if the recording then fails to start.
    if (!previewRunning_)
        if (int32_t r = BeginPreview(); r != TVAPI_OK) {
            recording_ = false;
            return r;
        }
    (void)SetVoiceMode(voiceModeStereo);
    (void)SetVoiceMode(voiceModeBilingual);
    int32_t r = 0;
    for (int attempt = 0; attempt < kVrStartTries; ++attempt) {
        r = Send32(svc::VRCMD_REC_START, -1);
        if (r == 0) return TVAPI_OK;
        // Only the busy answer is worth another try; other failures end the loop at once and are
        // mapped below.
        if (r != kVrBusyRetry) break;
        clock_.Sleep(kVrRetryPause);
    }
    recording_ = false;
    return MapRecordingStartFailure(r);
}

int32_t CVRWrapperEngine::StopCaptureToHDD(int32_t, int32_t) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepStopRecording, kReasonNoTask);
    // With no recording running, the stop command is skipped and pending programme information is
    // still written. A refused stop leaves the flag set, so the call can be repeated; if just the
    // information fails, a second call retries that alone.
    if (recording_) {
        if (Send(svc::VRCMD_REC_STOP, nullptr, 0) != 0) return VrError(kStepStopRecording, kReasonStop);
        recording_ = false;
    }
    return WriteRecordingInfo();
}

int32_t CVRWrapperEngine::WriteRecordingInfo() {
    // Nothing given since the last write: the newest program keeps what it
    // has rather than getting an empty title.
    if (VrRecInfoEmpty(recInfo_)) return TVAPI_OK;
    int32_t programs = 1;
    // The number of programs also serves as the number of the newest one: with a count of 3, the
    // information goes to item 3.
    uint32_t count = 0;
    if (Send(svc::VRCMD_EDIT_GET_COUNT, &programs, sizeof programs, &count, sizeof count) != 0)
        return VrError(kStepRecordingInfo, kReasonCommand);
    const ItemInfoExRecord record = RecordingItemInfo(count, recInfo_);
    if (Send(svc::VRCMD_EDIT_ITEM_INFO_EX, record.data(), kItemInfoExSize) != 0)
        return VrError(kStepRecordingInfo, kReasonClient);
    // Cleared after a successful write, so the next recording does not inherit this title. After a
    // failure the information is kept for the next StopCaptureToHDD.
    recInfo_ = TVAPI_REC_INFO{};
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::SetRecInfo(int32_t, const TVAPI_REC_INFO* info) {
    std::lock_guard hold(shared_->mu);
    if (!info) return VrError(kStepRecInfo, kReasonNoOutput);
    // Kept until StopCaptureToHDD writes it, and needs no task. A second call replaces the first,
    // and an all-zero structure cancels what was pending.
    recInfo_ = *info;
    return TVAPI_OK;
}

// ---- status ----

int32_t CVRWrapperEngine::GetDuration(int64_t* duration) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepDuration, kReasonNoTask);
    if (!duration) return VrError(kStepDuration, kReasonNoOutput);
    uint8_t status[kRecStatusBytes] = {};
    if (Send(svc::VRCMD_REC_GET_STATUS, nullptr, 0, status, sizeof status) != 0)
        return VrError(kStepDuration, kReasonQuery);
    // The frame count is a 32-bit value at byte 20 of the status. 1800 frames give 600,600,600
    // units, or 60.06 s. The product is taken in 64 bits because 32 would overflow after 6436
    // frames, less than four minutes.
    const int32_t frames = static_cast<int32_t>(svc::Get32(status, 20));
    *duration = int64_t(frames) * kVrFrame100ns;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::GetMediaRemain(int32_t* a, int32_t* b) {
    std::lock_guard hold(shared_->mu);
    if (!task_) return VrError(kStepMediaRemain, kReasonNoTask);
    if (!a || !b) return VrError(kStepMediaRemain, kReasonNoOutput);
    // This query can mount the disc as a side effect, and a mount failure is returned unchanged,
    // not as a failure of this step.
    if (int32_t r = EnsureDiscMounted(); r != TVAPI_OK) return r;
    uint8_t status[kRecStatusBytes] = {};
    // A first status word of 1 is treated like a failed query, and neither output is written.
    if (Send(svc::VRCMD_REC_GET_STATUS, nullptr, 0, status, sizeof status) != 0 || svc::Get32(status, 0) == 1)
        return VrError(kStepMediaRemain, kReasonQuery);
    // Values below 10 are reported as 0: 9 becomes 0 and 10 stays 10. The second output is passed
    // on as it comes.
    const int32_t remain = static_cast<int32_t>(svc::Get32(status, 28));
    *a = remain > 9 ? remain : 0;
    *b = static_cast<int32_t>(svc::Get32(status, 32));
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::GetPictureSize(int32_t* width, int32_t* height, int32_t* bitCount) {
    // The size is fixed, so neither the task nor the lock is needed. At 24 bits the pixels take
    // 720 x 480 x 3 = 1,036,800 bytes.
    if (!width || !height || !bitCount) return VrError(kStepStillPicture, kReasonNoOutput);
    *width = 720;
    *height = 480;
    *bitCount = 24;
    return TVAPI_OK;
}

int32_t CVRWrapperEngine::GetStillPicture(uint8_t* buffer, int32_t size) {
    std::lock_guard hold(shared_->mu);
    if (!buffer) return VrError(kStepStillPicture, kReasonNoOutput);
    ThumbnailRequestRecord request = ThumbnailRequest();
    // The service hands back a pointer to a bitmap, not the pixels. It is wrapped before the
    // result is looked at, so that the early returns release it too.
    Bitmap* raw = nullptr;
    const int32_t r = Send(svc::VRCMD_GET_THUMBNAIL, request.data(), kThumbnailRequestSize, &raw, sizeof raw);
    const BitmapPtr bitmap(raw);
    if (r != 0 || !bitmap) return VrError(kStepStillPicture, kReasonQuery);
    // A negative size becomes 0; cast directly, it would turn into a huge capacity.
    const BitmapCopyTarget target{buffer, size > 0 ? static_cast<size_t>(size) : 0};
    return CopyBitmapBits(target, bitmap.get()) != 0 ? TVAPI_OK : VrError(kStepStillPicture, kReasonQuery);
}

int32_t CVRWrapperEngine::LoadFrequencyTable(const char* iniPath) {
    std::lock_guard hold(shared_->mu);
    if (!iniPath) return VrError(kStepFrequencyTable, kReasonNoOutput);
    if (com::Failed(frequencyTable_.Load(iniPath))) return VrError(kStepFrequencyTable, kReasonQuery);
    // Every channel of both bands goes to the board, results aside.
    const auto send = [&](int32_t cable, int32_t channelNumber) {
        // A channel the table lacks and one it lists as 0 are treated alike: both get the default
        // frequency.
        int32_t khz = 0;
        if (com::Failed(frequencyTable_.Get(cable, channelNumber, &khz)) || khz == 0)
            khz = DefaultChannelFrequency(cable, channelNumber);
        const BoardParamRecord record = BoardParam(channelNumber, cable == 1, khz);
        (void)Send(svc::VRCMD_REC_SET_BOARD_PARAM, record.data(), kBoardParamSize);
    };
    // Numbers start at 1 in both bands. The band goes as its own field of the record, so cable
    // channels are not raised by 0x10000 as they are in SetChannel.
    for (int32_t c = 1; c <= kTerrestrialChannels; ++c) send(0, c);
    for (int32_t c = 1; c <= kCableEntries; ++c) send(1, c);
    return TVAPI_OK;
}

}  // namespace kiso::tvapi

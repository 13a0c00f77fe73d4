/*
 * Runs the television engine in one mode at a time, live, tiles, timeshift or file play, and keeps
 * the state that goes with it. InitializeApi must come first, because it puts the engine handle
 * into the shared State() that the base classes read. ChangeMode then stops the old mode and
 * starts the new one, and calls such as Play or SetChannel go to whichever mode is current.
 * Settings for tuning and timeshift are stored beforehand and take effect at the next start. Side
 * files describing recordings are written here too, at once or later through a single waiting
 * entry.
 */
#include "tv/app/tv_controller.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/dynlib/dynlib.h"
#include "platform/msg/pumps.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/viewer_mixer.h"
#include "tv/clipfile.h"
#include "tv/kiso_crnman.h"

namespace kiso::tvapp {

namespace {

// 10 hours are 36,000 s, each of 10,000,000 units. GetPlayTimes takes longer times as invalid.
constexpr int64_t kTenHours = 360'000'000'000;  // in units of 100 ns
constexpr int kLiveRetries = 20;
constexpr uint32_t kLiveRetryWaitMs = 10'000;
constexpr int32_t kResultDeviceBusy = 37;

uint32_t Wait(const DwordValue& v) { return CSettingsStore::Get(v); }

int PixelCut() { return static_cast<int>(CSettingsStore::Get(values::PIXEL_CUT)); }

// The mixer's mute is kept and set for the time of an engine change.
class MutedMixer {
public:
    // The destructor puts the earlier state back on each way out of the scope, so a mixer that was
    // already muted stays muted.
    MutedMixer() : was_(MixerLineGetMute()) { MixerLineSetMute(1); }
    ~MutedMixer() { MixerLineSetMute(was_); }
    MutedMixer(const MutedMixer&) = delete;
    MutedMixer& operator=(const MutedMixer&) = delete;

private:
    int was_;
};

}  // namespace

CTVController::CTVController(clock::Clock& clock, EngineSurroundings* surroundings) {
    // The state is shared and not a member, so it is cleared first, and the clock and surroundings
    // are entered afterwards. Both must outlive this object.
    EngineStateAccess::Reset();
    EngineState& s = State();
    s.clock = &clock;
    s.surroundings = surroundings;
}

CTVController::~CTVController() {
    EngineState& s = State();
    // State() lives on after the controller, so the pointers to objects owned elsewhere are taken
    // out of it.
    s.surroundings = nullptr;
    s.clock = nullptr;
}

// ------------------------------------------------------------ mode switching

int CTVController::InitializeApi(TVAPI_HWND owner, TVAPI_HWND notify) {
    EngineState& s = State();
    s.owner_window = owner;
    s.notify_window = notify;
    TVAPI_CONTEXT h = nullptr;
    // The handle is stored only after success. Until then State().handle stays empty, which
    // FitVideoWindow and SetScreenMode test for.
    if (!Ok(::InitializeTVAPIEx(&h, 1, notify))) return 0;
    s.handle = h;
    SetMuteHandle(h);
    return 1;
}

void CTVController::SetNetworkStationModel() {
    State().model[0] = kModelNetworkStation;
    State().model[1] = kModelNetworkStation;
}

// The old mode is stopped completely before the new one starts, with kEngineNone in between, so a
// failed start or an unknown target leaves no mode set. The answer is the mode itself if it was
// already current, kEngineTimeshift after a change to timeshift, 0 after another change and -1 on
// failure.
int CTVController::ChangeMode(int mode) {
    EngineState& s = State();
    if (mode == s.mode) return mode;
    switch (s.mode) {
    case kEngineLive:
        CLiveTV::StopLive();
        // Each engine gets time from the settings to close before the next one opens. Timeshift
        // and file play need the wait only on the local board.
        SleepMs(Wait(values::wt_clslive));
        break;
    case kEngineTiles:
        CTileView::Stop();
        SleepMs(Wait(values::wt_clsmulti));
        break;
    case kEngineTimeshift:
        CTimeShift::Stop();
        if (OnLocalBoard()) SleepMs(Wait(values::wt_clstmsft_up));
        break;
    case kEngineFilePlay:
        CFilePlay::Close();
        if (OnLocalBoard()) SleepMs(Wait(values::wt_clsplay_up));
        ClearPlayFileName();
        break;
    case kEngineNone: break;
    default: return -1;
    }
    s.mode = kEngineNone;

    int started = 0;
    switch (mode) {
    case kEngineNone: started = 1; break;
    case kEngineLive: started = StartLive(); break;
    case kEngineTiles: started = CTileView::Start(); break;
    case kEngineTimeshift:
        // Timeshift is entered as the mode before its start, unlike the others; if the start
        // fails, kEngineNone is put back below.
        s.mode = kEngineTimeshift;
        started = StartTimeShift();
        break;
    case kEngineFilePlay: started = CFilePlay::Open(); break;
    default: return -1;
    }
    if (!started) {
        s.mode = kEngineNone;
        return -1;
    }

    s.mode = mode;
    Surroundings().NotifyModeChange(mode);
    // The timeshift starts with its own stored input and channel, which may differ from the live
    // ones, so the surroundings are told about them.
    if (mode == kEngineTimeshift) Surroundings().NotifyInputChange(ts_input_kind_, ts_display_);
    if (mode & 0x0F) {
        // The ranges must be loaded first, since ApplyPictureSettings converts its percentages
        // with them.
        CTVAdjust::LoadPictureRanges();
        ApplyPictureSettings();
    }
    // Registered again after every successful change, the one to kEngineNone included.
    Ok(::SetNotification(s.handle, s.notify_window, 0, WM_KISO_TVAPI_NOTIFY));
    return mode == kEngineTimeshift ? kEngineTimeshift : 0;
}

int CTVController::StartLive() {
    // The mute covers all attempts and the waits between them.
    MutedMixer muted;
    if (CLiveTV::StartLive()) return 1;
    // Only a busy device is worth another try, and only when retries are switched on. The result
    // code is in the low byte.
    if (!live_retry_ || (State().last_result & 0xFF) != kResultDeviceBusy) return 0;
    for (int failed = 0;;) {
        if (CLiveTV::StartLive()) return 1;
        // The limit is tested before the wait, so 20 failed retries have 19 waits of 10 s between
        // them, about 190 s in all on top of the first attempt.
        if (++failed == kLiveRetries) return 0;
        SleepMs(kLiveRetryWaitMs);
        if ((State().last_result & 0xFF) != kResultDeviceBusy) return 0;
    }
}

int CTVController::Shutdown() {
    EngineState& s = State();
    switch (s.mode) {
    case kEngineLive: CLiveTV::StopLive(); break;
    case kEngineTiles: CTileView::Stop(); break;
    case kEngineTimeshift: CTimeShift::Stop(); break;
    case kEngineFilePlay: CFilePlay::Close(); break;
    default: break;
    }
    // The running mode is stopped before the engine is let go, and the mute helper loses its
    // handle afterwards. The settling waits of ChangeMode are left out, as no other mode follows.
    const int result = CLiveTV::Uninitialize();
    SetMuteHandle(nullptr);
    s.mode = kEngineNone;
    return result;
}

// ---------------------------------------------------------- channel and input

int CTVController::SetTuning(int tuning, int display, int input_kind, int size_kind) {
    State().tuning_channel = tuning;
    CLiveTV::SetTuning(tuning, display, input_kind, size_kind);
    return 1;
}

int CTVController::SetChannel(int tuning, int display) {
    // The live tuning is stored in every mode, so the next live start uses the new channel even if
    // nothing can be tuned now.
    CLiveTV::SetTuning(tuning, display, 1, 0);
    switch (State().mode) {
    case kEngineTimeshift:
        if (!CTVAdjust::TuneChannel(tuning, display)) return 0;
        // The timeshift gets time to take up the new channel. Messages are handled meanwhile, so
        // other handlers can run before this call returns.
        msg::WaitPumpingMessages(Wait(values::wt_setch_tmsft));
        Surroundings().NotifyInputChange(1, display);
        break;
    case kEngineLive:
        if (!CTVAdjust::TuneChannel(tuning, display)) return 0;
        Surroundings().NotifyInputChange(1, display);
        break;
    case kEngineNone: break;
    // In the tile view and file play nothing is tuned, and State().tuning_channel keeps its old
    // value.
    default: return 1;
    }
    State().tuning_channel = tuning;
    return 1;
}

int CTVController::TuneChannel(int tuning, int display, int kind) {
    // Kind 2 is marked by adding 100: tuning 13 becomes 113, which CTVAdjust::TuneChannel splits
    // into input mode 3 and channel 13.
    return CTVAdjust::TuneChannel(kind == 2 ? tuning + 100 : tuning, display);
}

int CTVController::SelectInput(int kind) {
    if (kind == 1) {
        // Going back to the tuner needs the channel set again as well as the input mode, and both
        // come from the stored live tuning.
        Ok(::SetInputMode(State().handle, LiveTuning() >= 100 ? 3 : 0));
        CTVAdjust::TuneChannel(LiveTuning(), LiveDisplay());
    } else if (!CTVAdjust::SelectInput(kind)) {
        return 0;
    }
    if (State().mode == kEngineTimeshift) msg::WaitPumpingMessages(Wait(values::wt_setch_tmsft));
    Surroundings().NotifyInputChange(kind, LiveDisplay());
    CLiveTV::SetTuning(LiveTuning(), LiveDisplay(), kind, 0);
    CTVAdjust::SetVisible(1);
    return 1;
}

int CTVController::SetVoiceMode(int mode) { return CTVAdjust::SetVoiceMode(mode); }

// ----------------------------------------------------- video window, picture

int CTVController::SetVideoOwner(TVAPI_HWND window, int width, int height) {
    if (!CTVAdjust::SetOwnerWindow(window)) return 0;
    // Stored only once the engine has accepted the window, because RepaintVideo and the start of
    // timeshift playback use it.
    State().owner_window = window;
    FitVideoWindow(width, height);
    return 1;
}

int CTVController::SetVideoOwnerAndPos(TVAPI_HWND window, int width, int height) {
    if (!SetVideoOwner(window, width, height)) return 0;
    // The picture begins 2 pixels above the window and is 2 taller, so its lower edge stays at
    // height.
    if (State().handle) Ok(::SetVideoWindowPos(State().handle, 0, -2, width, height + 2));
    return 1;
}

int CTVController::FitVideoWindow(int width, int height) {
    const EngineState& s = State();
    if (!s.handle) return 1;
    if (s.mode == kEngineTiles) CTileView::AdjustView();
    CFilePlay::AdjustThumbView();
    // A screen mode other than 0 has its own rectangle from SetScreenMode, which must not be
    // overwritten here.
    if (s.screen_mode != 0) return 1;
    VideoRect r;
    if (Surroundings().PartlySpaceVideoRect(&r)) return CTVAdjust::SetVideoWindowPos(0, 0, r.width, r.height);
    const int p = PixelCut();
    // The top p lines are pushed out of sight. The height grows by the same amount, so the picture
    // still ends at the lower edge.
    return CTVAdjust::SetVideoWindowPos(0, -p, width, height + p);
}

// Works out the picture's rectangle for a screen mode and answers the previous mode. Without a
// size the mode is still stored and the surroundings are told, but the engine's window is not
// moved to the calculated rectangle.
int CTVController::SetScreenMode(int mode, std::optional<ClientSize> size) {
    EngineState& s = State();
    const int previous = s.screen_mode;
    const int p = PixelCut();
    VideoRect r{0, -p, 0, 0};
    int width = 0, height = 0;
    if (size) {
        width = size->width;
        height = size->height + p;
    }
    s.screen_mode = mode;
    if (mode == 0 || mode == 2) {
        if (size) r = {0, -p, width - 1, height};
        CTVAdjust::SetWide(0);
    } else if (mode == 4) {
        const int d = static_cast<int>(CSettingsStore::Get(values::DH_WIDE));
        // The wide picture reaches d lines beyond the client area at the top and, with p already
        // in height, d lines at the bottom, which cuts off bars inside the picture.
        r = {0, -d - p, width - 1, height + 2 * d};
        CTVAdjust::SetWide(1);
    } else if (size) {
        // An area taller than 4:3 gets bars above and below: 1280 by 1024 with sx 32 and p 0 gives
        // a picture at y 32 that is 960 high.
        if (height > 0.75 * width) {
            const int sx = static_cast<int>(CSettingsStore::Get(values::DH_SXGA));
            r = {0, sx - p, width - 1, height - 2 * sx};
        } else {
            // An area wider than 4:3 gets bars at the sides, each half of the spare width. For
            // 1280 by 700 with p 0, a 4:3 picture is about 933 wide and leaves 346.7, so c is 173
            // and the width 1280 - 346 - 1 = 933. The test of height avoids a division by zero.
            const double bars = height > 0 ? height * (static_cast<double>(width) / height - 4.0 / 3.0) * 0.5 : 0.0;
            const int c = static_cast<int>(std::fabs(bars));
            r = {c, -p, width - 2 * c - 1, height};
        }
        CTVAdjust::SetWide(0);
    }
    VideoRect manager;
    if (Surroundings().LcdGetTVRectForMode(mode, &manager) && s.handle) {
        CFilePlay::AdjustThumbView();
        CTVAdjust::SetVideoWindowPos(manager.x, manager.y, manager.width, manager.height);
    }
    // The rectangle is passed by address and stored only afterwards, so changes made to it by the
    // surroundings count for State() and for the engine.
    Surroundings().LcdApplyScreenMode(mode, &r);
    s.video_rect = r;
    if (size && s.handle) {
        CFilePlay::AdjustThumbView();
        CTVAdjust::SetVideoWindowPos(r.x, r.y, r.width, r.height);
    }
    return previous;
}

int CTVController::SetCaptureSize(int kind) {
    const int code = SizeCodeOfKind(kind);
    // The size is changed while live TV is stopped, and the new start picks it up. If live TV
    // cannot be stopped, the old size stays.
    if (!CLiveTV::StopLive()) return 0;
    State().capture_size_code = code;
    if (!CLiveTV::StartLive()) return 0;
    CTVAdjust::SetTitleFontSize(code == 1 ? 12 : 24);
    return 1;
}

// Only stores the size, for the next start; the old code is returned so that the caller can keep
// it.
int CTVController::SetCaptureSizeKind(int kind) {
    const int previous = State().capture_size_code;
    State().capture_size_code = SizeCodeOfKind(kind);
    return previous;
}

int CTVController::ApplyPictureSettings() {
    int32_t d[4] = {50, 50, 50, 50};
    // The defaults are for settings the user does not have yet. Such a value is also stored
    // through SetPictureValue, while an existing one is used as it is.
    if (!CTVAdjust::GetDefaultPictureProperties(&d[0], &d[1], &d[2], &d[3])) d[0] = d[1] = d[2] = d[3] = 50;
    CRegistryKey common(keys::kCommon);
    const char* names[4] = {"vpbright", "vpcontra", "vphue", "vpsatura"};
    int v[4];
    for (int i = 0; i < 4; ++i) {
        uint32_t value = 0;
        if (!common.ReadDword(kRootCurrentUser, names[i], value)) {
            value = static_cast<uint32_t>(d[i]);
            CSettingsStore::SetPictureValue(names[i], value);
        }
        v[i] = static_cast<int>(value);
    }
    return CTVAdjust::SetPictureProperties(v[0], v[1], v[2], v[3]);
}

int CTVController::SetEffect(uint32_t bits) {
    // The engine's record is 28 bytes; its first four words carry the flags.
    int32_t record[7] = {1, static_cast<int32_t>(bits & 1), static_cast<int32_t>((bits >> 1) & 1),
                         static_cast<int32_t>((bits >> 2) & 1), 0, 0, 0};
    TVAPI_EFFECT effect;
    // The copy takes sizeof effect bytes, so TVAPI_EFFECT must not be larger than the record. Bits
    // 5, for example, give the words 1, 1, 0, 1 and then zeros.
    std::memcpy(&effect, record, sizeof effect);
    return Ok(::SetEffect(State().handle, &effect)) ? 1 : 0;
}

int CTVController::RepaintVideo() {
    return Ok(::RepaintVideo(State().handle, State().owner_window, 0)) ? 1 : 0;
}

int CTVController::CheckInputSignal() {
    int32_t signal = 0;
    // A failed query answers 1, not 0.
    return Ok(::CheckInputSignal(State().handle, &signal)) ? signal : 1;
}

int CTVController::CheckTunerHW() { return Ok(::CheckTunerHW(State().handle, 1, nullptr)) ? 1 : 0; }

// --------------------------------------------------- recording and timeshift

int CTVController::CaptureStill(const char* bitmap_file) { return CLiveTV::CaptureStill(bitmap_file); }

int CTVController::StartRecord(const char* file, int quality) {
    int result = 0;
    {
        MutedMixer muted;
        // Recording is possible only in live mode; elsewhere the result stays 0. The inner block
        // ends the mute before the rest of the work.
        if (State().mode == kEngineLive) result = CLiveTV::StartRecord(file, quality);
    }
    EngineState& s = State();
    s.rec_quality = quality;
    // The size is kept apart from State(), because the capture size may change before WriteRcxFile
    // describes this recording.
    rec_size_code_ = s.capture_size_code;
    if (result && !OnLocalBoard()) {
        // A network engine knows the recording by a number. Its text is kept for
        // GetNetworkRecordingInfo, and without a number the start counts as failed.
        int32_t id = 0;
        if (!Ok(::GetFileID(s.handle, &id, 0))) return 0;
        s.network_file_id = std::to_string(id);
    }
    return result;
}

int CTVController::StopRecord(int stay_stopped) {
    MutedMixer muted;
    if (State().mode != kEngineLive) return 0;
    return CLiveTV::StopRecord(stay_stopped);
}

// Stores what the next timeshift start will use; a timeshift already running is not changed. The
// answer is the size code, or 0 if the stream table cannot be read, in which case the earlier bit
// rate and size remain.
int CTVController::SetTimeShiftQuality(int input_kind, int tuning, int display, int quality) {
    ts_input_kind_ = input_kind;
    ts_tuning_ = tuning;
    ts_display_ = display;
    State().rec_quality = quality;
    StreamCfgRow table[kStreamCfgRows];
    if (!CSettingsStore::GetStreamCfg(table)) return 0;
    // Economy takes row 5, normal row 4 and every other quality row 3.
    const StreamCfgRow& r = table[quality == kQualityEconomy ? 5 : quality == kQualityNormal ? 4 : 3];
    ts_video_kbps_ = r.video_kbps;
    ts_size_code_ = GetCaptureSizeCode(r.width, r.height);
    return ts_size_code_;
}

TimeShiftParams CTVController::TimeShiftBlock() const {
    TimeShiftParams p;
    p.kind = 2;
    p.video_kbps = ts_video_kbps_;
    p.audio_bps = 224000;
    p.tuning = ts_tuning_;
    p.display = ts_display_;
    p.input_kind = ts_input_kind_;
    p.thumbnails = static_cast<int32_t>(CSettingsStore::Get(values::THUMBNAIL_COUNT));
    return p;
}

bool CTVController::TimeShiftBufferPath(std::string* path) {
    const std::string folder = CSettingsStore::GetString(values::recpath);
    // Without a recording folder there is no place for the buffer, and the callers give up before
    // they touch the engine.
    if (folder.empty()) return false;
    *path = (std::filesystem::path(folder) / "savebuffer.mpg").string();
    return true;
}

int CTVController::StartTimeShift() {
    const TimeShiftParams block = TimeShiftBlock();
    EngineState& s = State();
    // Bit rate and size go into State() as well, where GetRecordingInfo and QueuePendingRcx look
    // for them.
    s.video_kbps = ts_video_kbps_;
    s.capture_size_code = ts_size_code_;
    std::string buffer;
    if (!TimeShiftBufferPath(&buffer)) return 0;
    CTimeShift::SetFileName(buffer.c_str());
    CTimeShift::SetParams(block);
    return CTimeShift::Start();
}

int CTVController::RestartTimeShift(const char* buffer_file, int keep_running) {
    EngineState& s = State();
    s.mode = kEngineTimeshift;
    // Stop must come before SetParams, because it closes the old buffer with the thumbnail count
    // of the stored parameters.
    if (!keep_running) CTimeShift::Stop();
    CTimeShift::SetParams(TimeShiftBlock());
    s.video_kbps = ts_video_kbps_;
    s.capture_size_code = ts_size_code_;
    file_name_ = buffer_file ? buffer_file : "";
    rec_size_code_ = ts_size_code_;
    if (OnLocalBoard()) SleepMs(Wait(values::wt_clsopntmsftrec));
    CTimeShift::SetFileName(buffer_file);
    return CTimeShift::Start();
}

// Starts over with an empty run on the standard buffer file and the parameters of the last start.
// With stop_only the timeshift just ends and the mode becomes kEngineNone.
int CTVController::ResetTimeShiftBuffer(int stop_only) {
    std::string buffer;
    if (!TimeShiftBufferPath(&buffer)) return 0;
    CTimeShift::Stop();
    CTimeShift::SetFileName(buffer.c_str());
    if (!stop_only) return CTimeShift::Start();
    State().mode = kEngineNone;
    return 1;
}

int CTVController::GetRecordingInfo(std::string* file, int32_t* kbps, int64_t* duration_ms, int* flag, int* quality,
                                    int* valid) {
    const EngineState& s = State();
    // Outside live and timeshift there is no recording to describe. The call still succeeds, with
    // valid at 0 and an empty file name, and the other outputs are left untouched.
    if (s.mode != kEngineLive && s.mode != kEngineTimeshift) {
        if (file) file->clear();
        if (valid) *valid = 0;
        return 1;
    }
    if (file) *file = s.mode == kEngineLive ? FileName() : BufferFile();
    if (kbps) *kbps = s.video_kbps;
    if (duration_ms) {
        int64_t d = 0;
        *duration_ms = Ok(::GetDuration(s.handle, &d)) && d > 0 ? d / 10000 : 0;
    }
    if (flag) *flag = 1;
    if (quality) *quality = s.rec_quality;
    if (valid) *valid = 1;
    return 1;
}

int CTVController::GetNetworkRecordingInfo(int32_t* kbps, int64_t* duration_ms, int* quality, std::string* id,
                                           int* reserved) {
    const EngineState& s = State();
    // Each output pointer may be null and is then skipped.
    if (id) *id = s.network_file_id;
    if (reserved) *reserved = 0;
    if (kbps) *kbps = s.video_kbps;
    if (quality) *quality = s.rec_quality;
    dynlib::Library lib;
    crn::FnGetFileInfo* get_file_info = nullptr;
    if (lib.Open(crn::kLibraryName) == dynlib::Result::Ok &&
        lib.Function("KISOCRN_GetFileInfo", get_file_info) == dynlib::Result::Ok && get_file_info) {
        int32_t seconds = 0;
        // The library reports whole seconds; when its call answers 0, a length of 3 s is assumed.
        // If the library or its function is not available, the engine's own duration is used
        // below.
        if (get_file_info(static_cast<int32_t>(std::atoi(s.network_file_id.c_str())), &seconds) == 0) seconds = 3;
        if (duration_ms) *duration_ms = static_cast<int64_t>(seconds) * 1000;
        return 1;
    }
    int64_t d = 0;
    if (!Ok(::GetDuration(s.handle, &d))) {
        if (duration_ms) *duration_ms = 0;
        return 0;
    }
    // The engine counts in 100 ns, so 50,000,000 becomes 5000 ms.
    if (duration_ms) *duration_ms = d > 0 ? d / 10000 : 0;
    return 1;
}

int CTVController::SetRecInfo(const char* title, const char* text, std::time_t start, std::time_t end) {
    TVAPI_REC_INFO info{};
    auto put = [](char* field, size_t size, const char* value) {
        // The record starts out zeroed and at most size - 1 characters are copied, so a long text
        // is cut but still ends in a zero. A null text leaves the field empty.
        if (value) std::strncpy(field, value, size - 1);
    };
    put(info.title, sizeof info.title, title);
    put(info.text, sizeof info.text, text);
    auto stamp = [](char* field, size_t size, std::time_t t) {
        std::tm tm = clock::LocalTime(std::chrono::system_clock::from_time_t(t));
        std::strftime(field, size, "%Y:%m:%d:%H:%M:%S", &tm);
    };
    stamp(info.start, sizeof info.start, start);
    stamp(info.end, sizeof info.end, end);
    // An end that is not after the start gives a length of 0.
    info.durationSeconds = static_cast<uint16_t>(end > start ? end - start : 0);
    info.kind = 14;
    return Ok(::SetRecInfo(State().handle, 1, &info)) ? 1 : 0;
}

int CTVController::SetRecQuality(int quality) { return Ok(::SetRecQuality(State().handle, quality)) ? 1 : 0; }

int CTVController::SetWrapperMode(int type, int argument, int quality) {
    // The engine takes the quality as a 16-bit value by address, so it is copied into a local that
    // lives until the call returns.
    const auto q = static_cast<uint16_t>(quality);
    return Ok(::SetWrapperMode(State().handle, type, argument, &q)) ? 1 : 0;
}

int CTVController::EnumDrives(uint32_t* mask) { return Ok(::EnumDrives(State().handle, mask)) ? 1 : 0; }
int CTVController::SelectDrive(uint32_t drive) { return Ok(::SelectDrive(State().handle, drive)) ? 1 : 0; }
int CTVController::EjectMedia() { return Ok(::EjectMedia(State().handle)) ? 1 : 0; }
int CTVController::GetMediaRemain(int32_t* a, int32_t* b) { return Ok(::GetMediaRemain(State().handle, a, b)) ? 1 : 0; }

// ------------------------------------------------------------------ side files

int CTVController::WriteRcxFile(const char* media_file, const char* side_file) {
    return WriteRcx(media_file, side_file, rec_size_code_, State().video_kbps);
}

int CTVController::WriteRcx(const char* media_file, const char* side_file, int size_code, int32_t kbps) {
    // The old side file stays until the new one has been written whole.
    std::error_code ec;
    // A side file is written only for a recording that exists as a regular file.
    if (!media_file || !side_file || !std::filesystem::is_regular_file(media_file, ec)) return 0;
    int32_t size = 0, error = 0;
    const std::string title = CSettingsStore::GetVendorName();
    auto* record = static_cast<uint8_t*>(RCX_AllocRcx(RCX_VIDEO_TAG, &size, title.c_str(), media_file, &error, 0));
    if (!record) return 0;
    record[RCX_OFS_VIDEO_CODING] = 1;
    record[RCX_OFS_VIDEO_ATTR2] = 0;
    record[RCX_OFS_VIDEO_ATTR3] = 0;
    record[RCX_OFS_PICTURE_SIZE] = size_code == 2 ? 0 : size_code == 5 ? 2 : 3;
    record[RCX_OFS_VIDEO_FLAG] = 0;
    // The rate is stored in bits per second, lowest byte first: 4000 kbps is 4,000,000 or
    // 0x3D0900, written as 00 09 3D 00.
    const uint32_t bps = static_cast<uint32_t>(kbps) * 1000u;
    for (int i = 0; i < 4; ++i) record[RCX_OFS_VIDEO_BITRATE + i] = static_cast<uint8_t>(bps >> (8 * i));
    record[RCX_OFS_AUDIO_CODING] = 2;
    record[RCX_OFS_AUDIO_CHANNELS] = 1;
    record[RCX_OFS_AUDIO_BITRATE] = 8;
    record[RCX_OFS_AUDIO_ATTR3] = 0;
    record[RCX_OFS_AUDIO_FLAG] = 1;
    const int32_t saved = RCX_SaveFile(side_file, record, &size, 0);
    // The record belongs to the RCX library and is given back whether or not saving worked.
    RCX_FreeRcx(record, 0);
    return saved == RCX_OK ? 1 : 0;
}

int CTVController::QueuePendingRcx(const char* side_file, const char* media_file, int use_current_size) {
    int result = 1;
    // There is room for one waiting side file, so an earlier one is written now. The answer tells
    // how that went, or is 1 if none was waiting; the new entry takes the place either way.
    if (pending_) result = WriteRcx(pending_->media_file.c_str(), pending_->side_file.c_str(), pending_->size_code,
                                    pending_->video_kbps);
    const EngineState& s = State();
    PendingRcx p;
    p.side_file = side_file ? side_file : "";
    p.media_file = media_file ? media_file : FileName();
    // Size, bit rate and quality are copied now, since State() may describe another recording by
    // the time the file is written.
    p.size_code = use_current_size ? s.capture_size_code : rec_size_code_;
    p.video_kbps = s.video_kbps;
    p.quality = s.rec_quality;
    pending_ = std::move(p);
    return result;
}

int CTVController::FlushPendingRcx(int delay_ms) {
    if (!pending_) return 0;
    if (delay_ms > 0) SleepMs(static_cast<uint32_t>(delay_ms));
    PendingRcx p = std::move(*pending_);
    // The entry is removed before writing, so it is tried once only, even if the writing fails.
    pending_.reset();
    return WriteRcx(p.media_file.c_str(), p.side_file.c_str(), p.size_code, p.video_kbps);
}

int CTVController::LoadRcxFile(const char* side_file, uint8_t* record) {
    if (!record) return 0;
    // The caller's buffer must have room for RCX_RECORD_SIZE bytes.
    int32_t size = RCX_RECORD_SIZE;
    return RCX_LoadFile(side_file, record, &size, 0) == RCX_OK ? 1 : 0;
}

// -------------------------------------------------------------------- playback

int CTVController::SetPlayFile(const char* file) {
    CFilePlay::SetFileName(file);
    // In file play the new file replaces the open one at once; in other modes the name waits for
    // the next Open.
    if (State().mode != kEngineFilePlay) return 1;
    CFilePlay::Close();
    return CFilePlay::Open();
}

int CTVController::OpenClosePlayFile(int close) { return close ? CFilePlay::Close() : CFilePlay::Open(); }

int CTVController::Play() {
    switch (State().mode) {
    case kEngineFilePlay: return CFilePlay::Play();
    case kEngineTimeshift: return CTimeShift::Play();
    default: return 0;
    }
}

int CTVController::Pause() {
    switch (State().mode) {
    case kEngineFilePlay: return CFilePlay::Pause();
    case kEngineTimeshift: return CTimeShift::Pause();
    default: return 0;
    }
}

int CTVController::StopPlay() {
    // The speed goes back to 100 before the stop, so a fast or slow setting is not left behind.
    Ok(::SetPlayingSpeed(State().handle, 100));
    return CFilePlay::Stop();
}

int CTVController::SetPlayPosition(int64_t position) {
    switch (State().mode) {
    case kEngineFilePlay: return CFilePlay::SetPosition(position);
    case kEngineTimeshift: return CTimeShift::SetPosition(position);
    default: return 0;
    }
}

int CTVController::GetPlayTimes(int64_t* position, int64_t* duration) {
    int64_t p = 0, d = 0;
    if (!CFilePlay::GetPosition(&p) || !CFilePlay::GetDuration(&d)) return 0;
    // Times beyond ten hours are given as 0, as is a negative duration. Both values are read
    // first, so on failure neither output is changed.
    if (position) *position = p > kTenHours ? 0 : p;
    if (duration) *duration = d > kTenHours || d <= 0 ? 0 : d;
    return 1;
}

int CTVController::SetPlayingSpeed(int speed) { return Ok(::SetPlayingSpeed(State().handle, speed)) ? 1 : 0; }

int CTVController::GetPlayingSpeed() {
    int32_t speed = 0;
    return Ok(::GetPlayingSpeed(State().handle, &speed)) ? speed : 0;
}

int CTVController::ResetPlayingSpeed() { return SetPlayingSpeed(static_cast<int>(CSettingsStore::GetPlayStep())); }

int CTVController::GetNotificationCode(int32_t* a, int32_t* b, int32_t* c) {
    return Ok(::GetNotificationCode(State().handle, 0, a, b, c)) ? 1 : 0;
}

// ------------------------------------------------ tiles and the thumbnail view

int CTVController::SetTileChannelList(const TileChannel* pairs, int count) {
    // A running tile view takes the new list at once; otherwise it is stored for the next start.
    if (State().mode == kEngineTiles) return CTileView::SetChannelList(pairs, count);
    return CTileView::StoreChannelList(pairs, count);
}

int CTVController::SetTileDisplayType(int type, int left, int top, int right, int bottom) {
    // Four zeros mean that no margins were given, and the saved ones stay.
    if (left || top || right || bottom)
        CSettingsStore::SaveMultiBlank(static_cast<uint32_t>(left), static_cast<uint32_t>(top),
                                       static_cast<uint32_t>(right), static_cast<uint32_t>(bottom));
    return ChangeTileDisplayType(type);
}

int CTVController::RelayTileViewMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam,
                                        msg::LParam lparam) {
    if (State().mode != kEngineTiles) return 1;
    return CTileView::RelayMessage(window, message, wparam, lparam);
}

int CTVController::StartThumbView(int display_type) {
    // The video is hidden while the thumbnails take its place; StopThumbView shows it again.
    CTVAdjust::SetVisible(0);
    const int started = CFilePlay::StartThumbView();
    CFilePlay::SetThumbDisplayType(display_type);
    thumb_running_ = true;
    return started;
}

int CTVController::StopThumbView() {
    CFilePlay::StopThumbView();
    CTVAdjust::SetVisible(1);
    thumb_running_ = false;
    return 1;
}

// --------------------------------------------------------------- frequencies

int CTVController::LoadFrequencyTable() { return Ok(::LoadFrequencyTable(State().handle)) ? 1 : 0; }
int CTVController::SaveFrequencyTable() { return Ok(::SaveFrequencyTable(State().handle)) ? 1 : 0; }

}  // namespace kiso::tvapp

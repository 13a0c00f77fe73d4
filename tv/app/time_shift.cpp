/*
 * Records the input into a buffer file and plays that file back at the same time, both halves on
 * the one engine handle in the shared State(). SetFileName and SetParams only store values; Start
 * reads them, so both must be called first. Start opens and starts the recording half before the
 * playing half, and Stop ends play before recording. Start and Stop answer 1 for success and 0 for
 * failure.
 */
#include "tv/app/time_shift.h"

#include <filesystem>

#include "tv/app/settings_store.h"

namespace kiso::tvapp {

int CTimeShift::SetFileName(const char* file) {
    buffer_ = file ? file : "";
    return 1;
}

int CTimeShift::SetParams(const int32_t* block) {
    if (!block) return 0;
    // Seven values of the 32-byte block, in order.
    params_ = TimeShiftParams{block[0], block[1], block[2], block[3], block[4], block[5], block[6], 0};
    return 1;
}

int CTimeShift::SetParams(const TimeShiftParams& params) {
    params_ = params;
    return 1;
}

int CTimeShift::CloseBoth() {
    TVAPI_CONTEXT h = State().handle;
    ::CloseTimeShiftPlay(h);
    ::CloseTimeShiftRecord(h, 0, 2);
    return 0;
}

int CTimeShift::Start() {
    EngineState& s = State();
    TVAPI_CONTEXT h = s.handle;
    // A buffer left read-only by an earlier run is made writable again.
    std::error_code ec;
    if (std::filesystem::exists(buffer_, ec))
        std::filesystem::permissions(buffer_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::add, ec);
    if (!Ok(::InitTimeShiftRecord(h, buffer_.c_str(), params_.video_kbps, params_.audio_bps, params_.kind,
                                  static_cast<int32_t>(CSettingsStore::GetCaptureExtraFlag()))))
        return 0;
    const int input_mode = InputModeOf(params_.input_kind, params_.tuning);
    if (input_mode < 0) {
        // No buffer is left open for an input the engine does not have.
        ::CloseTimeShiftRecord(h, 0, 2);
        return 0;
    }
    Surroundings().LcdSetInputMode(input_mode);
    Ok(::SetInputMode(h, input_mode));
    // Only the tuner has a channel to set. The engine gets the last two digits, so a tuning of 113
    // sets channel 13.
    if (params_.input_kind == 1) Ok(::SetChannel(h, params_.display, params_.tuning % 100));
    if (!Ok(::StartTimeShiftRecord(h))) {
        ::CloseTimeShiftRecord(h, 0, 2);
        return 0;
    }
    // On the local board the recording gets a head start, by a wait that depends on the bit rate,
    // before the file is opened for playing.
    if (OnLocalBoard()) SleepMs(CSettingsStore::GetWaitOpenTimeshift(params_.video_kbps));
    if (!Ok(::InitTimeShiftPlay(h, buffer_.c_str(), s.owner_window, 1))) return CloseBoth();
    if (!Ok(::StartTimeShiftPlay(h))) {
        ::StopTimeShiftRecord(h);
        return CloseBoth();
    }
    if (!OnLocalBoard()) {
        int32_t id = 999;
        if (!Ok(::GetFileID(h, &id, 0))) return 0;
        s.network_file_id = std::to_string(id);
    }
    return 1;
}

int CTimeShift::Stop() {
    TVAPI_CONTEXT h = State().handle;
    // Play goes first because it reads the file that is still being written. If it will not stop,
    // recording is stopped all the same and both halves are closed.
    if (!Ok(::StopTimeShiftPlay(h))) {
        ::StopTimeShiftRecord(h);
        return CloseBoth();
    }
    if (!Ok(::StopTimeShiftRecord(h))) return CloseBoth();
    if (OnLocalBoard()) SleepMs(CSettingsStore::Get(values::wt_clstmsft));
    if (!Ok(::CloseTimeShiftPlay(h))) {
        ::CloseTimeShiftRecord(h, 0, 2);
        return 0;
    }
    // The thumbnail count comes from the stored parameters, so calling SetParams before Stop would
    // change how the old buffer is closed. The failure paths pass 0 instead.
    return Ok(::CloseTimeShiftRecord(h, params_.thumbnails, 2)) ? 1 : 0;
}

int CTimeShift::Play() { return Ok(::StartTimeShiftPlay(State().handle)) ? 1 : 0; }
int CTimeShift::Pause() { return Ok(::PauseTimeShiftPlay(State().handle)) ? 1 : 0; }

int CTimeShift::ClearFile() {
    if (!Ok(::ClearFile(State().handle))) return 0;
    // Play is started again after the buffer is emptied, and its result is the answer.
    return CTimeShift::Play();
}

int CTimeShift::SetPosition(int64_t position) { return SetPlayingPosition100ns(position); }
int CTimeShift::GetPosition(int64_t* position) { return GetPlayingPosition100ns(position); }
int CTimeShift::GetDuration(int64_t* duration) { return GetDuration100ns(duration); }

}  // namespace kiso::tvapp

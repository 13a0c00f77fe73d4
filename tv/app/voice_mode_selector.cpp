/*
 * Turns the engine's mode and the broadcast's best audio mode into the audio mode to set,
 * remembering one choice each for live, timeshift and file play as an index into a shared table.
 * NextVoiceMode advances the choice, while GetCurrentVoiceMode reads it but also realigns the
 * timeshift index, so even a query changes state.
 */
#include "tv/app/voice_mode_selector.h"

#include "tv/app/engine_state.h"

namespace kiso::tvapp {

namespace {

// Step cycles through the first three entries only; the last two are reached through
// SetCurrentVoiceMode, and from there the next step goes to index 0.
constexpr int kVoiceModes[5] = {1, 2, 3, 4, 8};

}  // namespace

CVoiceModeSelector::CVoiceModeSelector(ModeSource engine_mode, ModeSource best_voice_mode)
    : engine_mode_(std::move(engine_mode)), best_voice_mode_(std::move(best_voice_mode)) {}

// Mono becomes index 0 (mode 1) and stereo index 2 (mode 3), so a later timeshift starts within
// the cycle.
bool CVoiceModeSelector::FollowBroadcast(int best) {
    if (best == 4) timeshift_ = 0;
    else if (best == 8) timeshift_ = 2;
    else return false;
    return true;
}

int CVoiceModeSelector::NextVoiceMode() {
    const int mode = engine_mode_();
    if (mode == kEngineTimeshift) {
        timeshift_ = Step(timeshift_);
        live_ = Step(live_);
        return kVoiceModes[timeshift_];
    }
    if (mode == kEngineFilePlay) {
        file_play_ = Step(file_play_);
        return kVoiceModes[file_play_];
    }
    const int best = best_voice_mode_();
    // With nothing reported the live choice is returned as it stands, without a step.
    if (best == 0) return kVoiceModes[live_];
    if (FollowBroadcast(best)) return best;
    live_ = Step(live_);
    timeshift_ = live_;
    return kVoiceModes[live_];
}

int CVoiceModeSelector::GetCurrentVoiceMode() {
    const int mode = engine_mode_();
    if (mode == kEngineTimeshift) return kVoiceModes[timeshift_];
    if (mode == kEngineFilePlay) return kVoiceModes[file_play_];
    if (mode != kEngineLive) return kVoiceModes[live_];
    const int best = best_voice_mode_();
    if (FollowBroadcast(best)) return best;
    timeshift_ = live_;
    return kVoiceModes[live_];
}

const char* CVoiceModeSelector::LabelOf(int value, bool timeshift_or_file_play) {
    switch (value) {
    case 1: return timeshift_or_file_play ? "主音声／モノラル" : "主音声";
    case 2: return "副音声";
    case 3: return timeshift_or_file_play ? "主＋副／ステレオ" : "主＋副";
    case 4: return "モノラル";
    case 8: return "ステレオ";
    default: return nullptr;
    }
}

const char* CVoiceModeSelector::GetVoiceModeLabel() {
    const int value = GetCurrentVoiceMode();
    const int mode = engine_mode_();
    return LabelOf(value, mode == kEngineTimeshift || mode == kEngineFilePlay);
}

int CVoiceModeSelector::SetCurrentVoiceMode(int value) {
    // A value not in the table falls back to index 0, main audio.
    int index = 0;
    for (int i = 0; i < 5; ++i)
        if (kVoiceModes[i] == value) index = i;
    if (engine_mode_() == kEngineFilePlay) file_play_ = index;
    else live_ = index;
    return 1;
}

// Lets timeshift start from what live was using, unless the broadcast dictates mono or stereo.
void CVoiceModeSelector::SyncTimeShiftVoiceMode() {
    if (!FollowBroadcast(best_voice_mode_())) timeshift_ = live_;
}

}  // namespace kiso::tvapp

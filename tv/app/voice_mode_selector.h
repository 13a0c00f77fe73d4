// CVoiceModeSelector: which audio mode the user chose for live TV, for
// timeshift and for file play, and the cycle of the audio-mode command.
// Audio modes: 1 main, 2 sub, 3 main and sub, 4 mono, 8 stereo.
#pragma once

#include <functional>

namespace kiso::tvapp {

class CVoiceModeSelector {
public:
    // The engine mode now, and the broadcast's best audio mode (0 when not
    // reported); both asked at every use.
    using ModeSource = std::function<int()>;
    CVoiceModeSelector(ModeSource engine_mode, ModeSource best_voice_mode);
    virtual ~CVoiceModeSelector() = default;

    // The audio mode to set now.
    int NextVoiceMode();
    int GetCurrentVoiceMode();
    // The label of the current mode; null for values without one.
    const char* GetVoiceModeLabel();
    int SetCurrentVoiceMode(int value);
    void SyncTimeShiftVoiceMode();

    static const char* LabelOf(int value, bool timeshift_or_file_play);

private:
    static int Step(int index) { return index >= 2 ? 0 : index + 1; }
    // Mono or stereo sets the timeshift index; true then.
    bool FollowBroadcast(int best);

    ModeSource engine_mode_;
    ModeSource best_voice_mode_;
    int live_ = 0;
    int timeshift_ = 0;
    int file_play_ = 0;
};

}  // namespace kiso::tvapp

/*
 * Keeps the process's sound state in one global and drives two separate paths from it: the mixer's
 * playback line and the engine's Mute call. InitMixer comes first, since it opens the line and
 * derives the step size that the volume calls divide by. While a forced mute is held, VolumeUp,
 * VolumeDown and MixerLineSetMute answer 1 without touching the line; the engine's path takes no
 * notice of it.
 */
#include "tv/app/viewer_mixer.h"

#include <memory>

#include "platform/mixer/mixer.h"

namespace kiso::tvapp {

namespace {

// The process's sound state.
struct MixerState {
    std::unique_ptr<mixer::PlaybackLine> line;
    int steps = 0;
    uint32_t step_size = 0;
    bool forced = false;
    int saved_mute = 0;
    TVAPI_CONTEXT mute_handle = nullptr;
};

MixerState g_mixer;

uint32_t Volume() {
    uint32_t v = 0;
    if (g_mixer.line) g_mixer.line->GetVolume(&v);
    return v;
}

int SetVolume(uint32_t v) { return g_mixer.line && g_mixer.line->SetVolume(v) == mixer::kOk ? 1 : 0; }

int SetLineMute(int on) { return g_mixer.line && g_mixer.line->SetMute(on != 0) == mixer::kOk ? 1 : 0; }

}  // namespace

int InitMixer(msg::WindowId, int steps) {
    g_mixer.steps = steps;
    g_mixer.line.reset();
    if (mixer::OpenPlaybackLine("", &g_mixer.line) != mixer::kOk || !g_mixer.line) return 0;
    // Rounds down, so the top step can lie below the maximum: 65535 over 20 steps gives 3276, and
    // step 20 is 65520. A count of 0 or less gives 0, which makes the step calls answer 0.
    g_mixer.step_size = steps > 0 ? g_mixer.line->Maximum() / static_cast<uint32_t>(steps) : 0;
    return 1;
}

void CloseMixer() { g_mixer.line.reset(); }

int MixerChangeFd() { return g_mixer.line ? g_mixer.line->ChangeFd() : -1; }

void MixerTakeChanges() {
    if (g_mixer.line) g_mixer.line->TakeChanges();
}

int GetVolumeLevel() { return g_mixer.step_size ? static_cast<int>(Volume() / g_mixer.step_size) : 0; }

int VolumeUp() {
    if (g_mixer.forced) return 1;
    if (!g_mixer.step_size) return 0;
    // A volume between steps snaps to one: with steps of 3276, 5000 is level 1, so up sets 6552
    // and down sets 0.
    const int level = static_cast<int>(Volume() / g_mixer.step_size);
    if (level == g_mixer.steps) return 1;
    return SetVolume(g_mixer.step_size * static_cast<uint32_t>(level + 1));
}

int VolumeDown() {
    if (g_mixer.forced) return 1;
    if (!g_mixer.step_size) return 0;
    const int level = static_cast<int>(Volume() / g_mixer.step_size) - 1;
    if (level < 0) return SetVolume(0);
    return SetVolume(g_mixer.step_size * static_cast<uint32_t>(level));
}

int MixerLineGetMute() {
    bool muted = false;
    return g_mixer.line && g_mixer.line->GetMute(&muted) == mixer::kOk && muted ? 1 : 0;
}

int MixerLineSetMute(int on) {
    if (g_mixer.forced) return 1;
    return SetLineMute(on);
}

int SetForcedMute(int on) {
    const bool was_held = g_mixer.forced;
    g_mixer.forced = false;
    if (on) {
        // Saved on the first hold only; a repeated call would record the forced mute itself, and
        // the release would leave the line muted.
        if (!was_held) g_mixer.saved_mute = MixerLineGetMute();
        SetLineMute(1);
        g_mixer.forced = true;
        return 1;
    }
    if (was_held) SetLineMute(g_mixer.saved_mute);
    return 0;
}

int IsForcedMute() { return g_mixer.forced ? 1 : 0; }
int GetSavedMute() { return g_mixer.saved_mute; }
void SetSavedMute(int state) { g_mixer.saved_mute = state; }

void SetMuteHandle(TVAPI_CONTEXT handle) { g_mixer.mute_handle = handle; }
int32_t TVApiMute(int on) { return ::Mute(g_mixer.mute_handle, on ? 1 : 0); }
int32_t TVApiMuteOn() { return ::Mute(g_mixer.mute_handle, 1); }
int32_t TVApiMuteOff() { return ::Mute(g_mixer.mute_handle, 0); }

}  // namespace kiso::tvapp

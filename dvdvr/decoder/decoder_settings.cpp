// The settings the playback graph keeps in step with the outside decoders:
// the fast mode and the colour offsets of the InterVideo video decoder,
// read from the session's settings key (and polled while the worker runs),
// and the audio output channel, which the Tovelle decoders read from the
// registry, the InterVideo audio decoder takes through its controls and
// the audio level filter plays as one channel on both sides.
#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/outside_decoders.h"
#include "dvdvr/decoder/playback_graph.h"

namespace kiso::playback {

using namespace com;

namespace {

constexpr uint32_t kSettingsChangedPauseMs = 200;
constexpr uint32_t kSettingsPollMs = 1000;
constexpr char kFastModeValue[] = "FASTMODE";
constexpr const char* kOffsetValues[3] = {"YOffset", "UOffset", "VOffset"};
constexpr uint32_t kOffsetProperties[3] = {kIntervideoYOffset, kIntervideoUOffset, kIntervideoVOffset};
// The InterVideo key lies under the current user on this system.
constexpr reg::Root kFastModeRoot = reg::Root::CurrentUser;

}  // namespace

void CDecGraph::SetSettingsKey(reg::Root root, const std::string& path) {
    std::lock_guard lk(settings_mu_);
    settings_key_.Create(root, path);
}

std::array<int32_t, 3> CDecGraph::ColorOffsets() {
    std::lock_guard lk(settings_mu_);
    return {color_offsets_[0], color_offsets_[1], color_offsets_[2]};
}

// ---- fast mode ----

void CDecGraph::SaveFastMode() {
    std::lock_guard lk(settings_mu_);
    if (fast_mode_is_saved_) return;
    vr::CRegKeyPath key;
    if (key.Open(kFastModeRoot, kFastModeKey) != reg::kOk) return;
    uint32_t value = 0;
    fast_mode_saved_ = key.key().QueryDword(kFastModeValue, value) == reg::kOk ? value : 0;
    fast_mode_is_saved_ = true;
}

void CDecGraph::WriteFastMode() {
    uint32_t value = 0;
    {
        std::lock_guard lk(settings_mu_);
        if (settings_key_.IsOpen() && settings_key_.key().QueryDword(kFastModeValue, value) == reg::kOk)
            fast_mode_ = value;
        value = fast_mode_;
    }
    vr::CRegKeyPath key;
    if (key.Open(kFastModeRoot, kFastModeKey) == reg::kOk) key.WriteDword(kFastModeValue, value);
}

void CDecGraph::RestoreFastMode() {
    std::lock_guard lk(settings_mu_);
    if (!fast_mode_is_saved_) return;
    vr::CRegKeyPath key;
    if (key.Open(kFastModeRoot, kFastModeKey) == reg::kOk) key.WriteDword(kFastModeValue, fast_mode_saved_);
    fast_mode_is_saved_ = false;
}

// ---- colour offsets ----

bool CDecGraph::ReadDecoderSettings() {
    bool changed = false, fast_mode_changed = false;
    {
        std::lock_guard lk(settings_mu_);
        if (!settings_key_.IsOpen()) return false;
        for (int i = 0; i < 3; ++i) {
            uint32_t value = 0;
            if (settings_key_.key().QueryDword(kOffsetValues[i], value) != reg::kOk) continue;
            if (static_cast<int32_t>(value) != color_offsets_[i]) {
                color_offsets_[i] = static_cast<int32_t>(value);
                changed = true;
            }
        }
        uint32_t fast = 0;
        fast_mode_changed = settings_key_.key().QueryDword(kFastModeValue, fast) == reg::kOk && fast != fast_mode_;
    }
    if (fast_mode_changed) WriteFastMode();
    return changed;
}

void CDecGraph::ApplyColorOffsets() {
    ComPtr<IIntervideoVideoProperties> properties =
        video_decoder_ ? video_decoder_.As<IIntervideoVideoProperties>() : nullptr;
    if (!properties) return;  // our decoders have no offsets
    const std::array<int32_t, 3> offsets = ColorOffsets();
    for (int i = 0; i < 3; ++i) properties->SetProperty(kOffsetProperties[i], offsets[static_cast<size_t>(i)]);
}

void CDecGraph::SettingsPollLoop() {
    while (!settings_poll_.StopRequested()) {
        const bool changed = ReadDecoderSettings();
        if (changed) ApplyColorOffsets();
        settings_wake_.Wait(changed ? kSettingsChangedPauseMs : kSettingsPollMs);
    }
}

// ---- the audio output channel ----

HRESULT CDecGraph::SetAudioOutputChannel(int32_t channel) {
    std::lock_guard sl(state_mu_);
    s3_.store(channel);
    std::lock_guard gl(graph_lock());
    return ApplyAudioOutputChannel();
}

HRESULT CDecGraph::ApplyAudioOutputChannel() {
    const int32_t channel = s3_.load();
    if (family_ == DecoderFamily::Tovelle) {
        // 0 left, 1 right; anything else is stereo, stored as 2.
        vr::CRegKeyPath key;
        if (const long rc = key.Create(reg::Root::CurrentUser, kTovelleDecoderKey); rc != reg::kOk) return rc;
        uint32_t value = 0;
        if (channel == 0) value = 1;
        else if (channel == 1) value = 2;
        else s3_.store(2);
        return key.WriteDword("AudioOutputCh", value);
    }
    if (family_ == DecoderFamily::Intervideo && audio_decoder_) {
        if (ComPtr<IIntervideoAudioControl> control = audio_decoder_.As<IIntervideoAudioControl>()) {
            control->SetControl(35, 1);
            control->SetControl(66, 0);
        }
    }
    // Our decoders play both channels: the level filter picks one for them.
    if (ComPtr<IAudioAdjuster> adjuster = audio_adjuster_ ? audio_adjuster_.As<IAudioAdjuster>() : nullptr)
        adjuster->SetMonoMode(channel);
    return S_OK;
}

}  // namespace kiso::playback

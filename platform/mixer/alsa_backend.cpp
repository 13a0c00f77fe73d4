// The mixer on ALSA's simple-mixer interface. A device name is an ALSA
// control name ("hw:1", "default") or a card id ("PCH", opened as
// "hw:CARD=PCH"); an empty name is the default card. The mute is the
// playback switch of the wave device's master control, the record level the
// capture volume of the capture device. The playback line is the playback
// volume and switch of the mute's control. Any element's volume is read by
// its simple-element name (index 0) on its first channel.
#include "platform/mixer/mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace kiso::mixer {

namespace {

// A colon marks a complete ALSA name, which passes unchanged; without that test "hw:1" would turn
// into "hw:CARD=hw:1".
std::string ControlName(const std::string& name) {
    if (name.empty()) return "default";
    if (name == "default" || name.find(':') != std::string::npos) return name;
    return "hw:CARD=" + name;
}

// One opened simple mixer.
class MixerHandle {
public:
    MixerHandle() = default;
    ~MixerHandle() {
        if (h_) snd_mixer_close(h_);
    }
    MixerHandle(const MixerHandle&) = delete;
    MixerHandle& operator=(const MixerHandle&) = delete;

    // h_ is set only after attach, register and load have all succeeded, so a failed call leaves
    // the handle empty. Call it once per handle, since h_ is overwritten without a close.
    int32_t Open(const std::string& control) {
        snd_mixer_t* h = nullptr;
        if (snd_mixer_open(&h, 0) < 0 || !h) return kFailed;
        // The order matters: the simple-element class is registered on the attached control, and
        // the load then fills the element list that the searches walk.
        if (snd_mixer_attach(h, control.c_str()) < 0 || snd_mixer_selem_register(h, nullptr, nullptr) < 0 ||
            snd_mixer_load(h) < 0) {
            snd_mixer_close(h);
            return kNoDevice;
        }
        h_ = h;
        return kOk;
    }
    snd_mixer_t* get() const { return h_; }

private:
    snd_mixer_t* h_ = nullptr;
};

using ElemTest = int (*)(snd_mixer_elem_t*);

// The first active element among the preferred names that passes the test,
// else the first active element that does.
snd_mixer_elem_t* FindElement(snd_mixer_t* h, std::initializer_list<const char*> preferred, ElemTest test) {
    // The order of the preferred names decides, not the mixer's own order: if "Master" has no
    // playback switch but "PCM" has one, "PCM" is taken. The element returned belongs to the mixer
    // and is valid only while that mixer stays open. The id is on the stack and needs no free.
    snd_mixer_selem_id_t* sid = nullptr;
    snd_mixer_selem_id_alloca(&sid);
    for (const char* name : preferred) {
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, name);
        snd_mixer_elem_t* e = snd_mixer_find_selem(h, sid);
        if (e && snd_mixer_selem_is_active(e) && test(e)) return e;
    }
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(h); e; e = snd_mixer_elem_next(e)) {
        if (snd_mixer_selem_is_active(e) && test(e)) return e;
    }
    return nullptr;
}

// The control that carries a device's mute.
snd_mixer_elem_t* FindMuteElement(snd_mixer_t* h) {
    return FindElement(h, {"Master", "PCM", "Speaker", "Headphone"}, snd_mixer_selem_has_playback_switch);
}

// Answers from the first playback channel the element has and does not ask the others. An ALSA
// switch is on when sound passes, so 0 means muted. An element without a playback channel gives
// kNoDevice and leaves *muted as it was.
int32_t GetSwitchMute(snd_mixer_elem_t* e, bool* muted) {
    for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
        auto channel = static_cast<snd_mixer_selem_channel_id_t>(ch);
        if (!snd_mixer_selem_has_playback_channel(e, channel)) continue;
        int on = 1;
        if (snd_mixer_selem_get_playback_switch(e, channel, &on) < 0) return kFailed;
        *muted = on == 0;
        return kOk;
    }
    return kNoDevice;
}

// Sets all channels alike, so the single channel that GetSwitchMute reads stands for the whole
// element.
int32_t SetSwitchMute(snd_mixer_elem_t* e, bool muted) {
    return snd_mixer_selem_set_playback_switch_all(e, muted ? 0 : 1) < 0 ? kFailed : kOk;
}

// The playback volume and switch of the mute's control; the volume is
// scaled onto 0..kMaxLevel.
class AlsaPlaybackLine final : public PlaybackLine {
public:
    int32_t Open(const std::string& device) {
        if (int32_t r = mixer_.Open(ControlName(device)); r != kOk) return r;
        elem_ = FindMuteElement(mixer_.get());
        if (!elem_) return kNoDevice;
        struct pollfd pfd {};
        // fd_ stays -1 unless exactly one descriptor is reported. The open succeeds all the same,
        // so a user of ChangeFd has to expect -1.
        if (snd_mixer_poll_descriptors(mixer_.get(), &pfd, 1) == 1) fd_ = pfd.fd;
        return kOk;
    }
    uint32_t Maximum() const override { return kMaxLevel; }
    // Scales the distance from lo onto 0..kMaxLevel, adding half the divisor to round to nearest.
    // With lo 0 and hi 4, v 4 gives (4 * kMaxLevel + 2) / 4 = kMaxLevel, and v 0 gives 2 / 4 = 0.
    // The product is formed in long long because long may have 32 bits. A range of a single value
    // reports 0 instead of dividing by zero.
    int32_t GetVolume(uint32_t* volume) override {
        long lo = 0, hi = 0, v = 0;
        if (!Range(&lo, &hi)) return kNoDevice;
        if (snd_mixer_selem_get_playback_volume(elem_, SND_MIXER_SCHN_FRONT_LEFT, &v) < 0) return kFailed;
        *volume = hi == lo ? 0 : static_cast<uint32_t>(((v - lo) * static_cast<long long>(kMaxLevel) + (hi - lo) / 2) / (hi - lo));
        return kOk;
    }
    int32_t SetVolume(uint32_t volume) override {
        long lo = 0, hi = 0;
        if (!Range(&lo, &hi)) return kNoDevice;
        volume = std::min(volume, kMaxLevel);
        // The inverse of the scaling in GetVolume, again rounded to nearest. With lo -10 and hi
        // 10, kMaxLevel gives an offset of 20 and so v 10, while volume 0 gives v -10. When the
        // hardware has fewer steps than kMaxLevel, several volumes share a step, so a later
        // GetVolume can differ slightly from what was set.
        long v = lo + static_cast<long>((static_cast<long long>(hi - lo) * volume + kMaxLevel / 2) / kMaxLevel);
        return snd_mixer_selem_set_playback_volume_all(elem_, v) < 0 ? kFailed : kOk;
    }
    int32_t GetMute(bool* muted) override { return GetSwitchMute(elem_, muted); }
    int32_t SetMute(bool muted) override { return SetSwitchMute(elem_, muted); }
    int ChangeFd() const override { return fd_; }
    // Lets ALSA process the pending events, which drains the descriptor and refreshes the
    // element's cached values. Until this is called the descriptor stays readable, and a change
    // made by another program does not show in GetVolume or GetMute.
    void TakeChanges() override { snd_mixer_handle_events(mixer_.get()); }

private:
    // The element was picked for its playback switch, so it may have no volume at all; both volume
    // calls then answer kNoDevice. True guarantees hi >= lo, which leaves hi == lo as the one case
    // to keep away from the division.
    bool Range(long* lo, long* hi) const {
        return snd_mixer_selem_has_playback_volume(elem_) &&
               snd_mixer_selem_get_playback_volume_range(elem_, lo, hi) >= 0 && *hi >= *lo;
    }

    MixerHandle mixer_;
    snd_mixer_elem_t* elem_ = nullptr;
    int fd_ = -1;
};

// Keeps one or two mixers open for as long as it lives, because mute_ and level_ point into them.
class AlsaDevice final : public Device {
public:
    int32_t Open(const std::string& wave, const std::string& capture) {
        std::string wave_ctl = ControlName(wave);
        std::string capture_ctl = ControlName(capture);
        if (int32_t r = wave_.Open(wave_ctl); r != kOk) return r;
        snd_mixer_t* capture_mixer = wave_.get();
        // The translated names are compared, so an empty wave name and "default" as the capture
        // name share one mixer. capture_ then stays empty and level_ points into wave_.
        if (capture_ctl != wave_ctl) {
            if (int32_t r = capture_.Open(capture_ctl); r != kOk) return r;
            capture_mixer = capture_.get();
        }
        mute_ = FindMuteElement(wave_.get());
        if (!mute_) return kNoDevice;
        // A missing capture volume does not fail the open, unlike a missing mute control: level_
        // is then null and SetRecordLevel answers kNoDevice while the mute still works.
        level_ = FindElement(capture_mixer, {"Capture", "Mic", "Line"}, snd_mixer_selem_has_capture_volume);
        return kOk;
    }

    int32_t GetMute(bool* muted) override { return GetSwitchMute(mute_, muted); }
    int32_t SetMute(bool muted) override { return SetSwitchMute(mute_, muted); }

    // Expects level to be at most kMaxLevel, as MixerSetRecordLevel passes it; a larger one would
    // map beyond hi. With lo 0 and hi 15, kMaxLevel gives (15 * kMaxLevel + kMaxLevel / 2) /
    // kMaxLevel = 15.
    int32_t SetRecordLevel(uint32_t level) override {
        if (!level_) return kNoDevice;
        long lo = 0, hi = 0;
        if (snd_mixer_selem_get_capture_volume_range(level_, &lo, &hi) < 0 || hi < lo) return kFailed;
        long value = lo + static_cast<long>((static_cast<long long>(hi - lo) * level + kMaxLevel / 2) / kMaxLevel);
        return snd_mixer_selem_set_capture_volume_all(level_, value) < 0 ? kFailed : kOk;
    }

private:
    MixerHandle wave_;
    MixerHandle capture_;
    snd_mixer_elem_t* mute_ = nullptr;
    snd_mixer_elem_t* level_ = nullptr;
};

bool HasVolume(snd_mixer_elem_t* e, Direction direction) {
    return direction == Direction::Playback ? snd_mixer_selem_has_playback_volume(e) != 0
                                            : snd_mixer_selem_has_capture_volume(e) != 0;
}

class Alsa final : public Backend {
public:
    int32_t OpenPlaybackLine(const std::string& device, std::unique_ptr<PlaybackLine>* out) override {
        auto line = std::make_unique<AlsaPlaybackLine>();
        // On failure the line is destroyed here, which closes its mixer, and *out is not touched.
        if (int32_t r = line->Open(device); r != kOk) return r;
        *out = std::move(line);
        return kOk;
    }

    int32_t Open(const std::string& wave, const std::string& capture, std::unique_ptr<Device>* out) override {
        if (!out) return kBadArgument;
        auto device = std::make_unique<AlsaDevice>();
        if (int32_t r = device->Open(wave, capture); r != kOk) return r;
        *out = std::move(device);
        return kOk;
    }

    // Appends to names without clearing it first. The names are copied into strings, so they
    // outlive the mixer, which closes on return.
    int32_t ListElements(const std::string& device, Direction direction, std::vector<std::string>* names) override {
        MixerHandle mixer;
        if (int32_t r = mixer.Open(ControlName(device)); r != kOk) return r;
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer.get()); e; e = snd_mixer_elem_next(e)) {
            if (snd_mixer_selem_is_active(e) && HasVolume(e, direction)) names->push_back(snd_mixer_selem_get_name(e));
        }
        return kOk;
    }

    int32_t ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                              ElementVolume* out) override {
        MixerHandle mixer;
        if (int32_t r = mixer.Open(ControlName(device)); r != kOk) return r;
        snd_mixer_selem_id_t* sid = nullptr;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, element.c_str());
        snd_mixer_elem_t* e = snd_mixer_find_selem(mixer.get(), sid);
        // An element that exists but has no volume in the asked direction counts as absent, such
        // as a playback-only element asked for capture.
        if (!e || !HasVolume(e, direction)) return kNoDevice;
        // The first channel: front left, which is also a mono element's one.
        const auto first = SND_MIXER_SCHN_FRONT_LEFT;
        const bool playback = direction == Direction::Playback;
        const int range = playback ? snd_mixer_selem_get_playback_volume_range(e, &out->minimum, &out->maximum)
                                   : snd_mixer_selem_get_capture_volume_range(e, &out->minimum, &out->maximum);
        const int got = playback ? snd_mixer_selem_get_playback_volume(e, first, &out->volume)
                                 : snd_mixer_selem_get_capture_volume(e, first, &out->volume);
        // Both reads are made before either result is checked, so after kFailed *out may hold the
        // range without the volume, or the reverse.
        return range < 0 || got < 0 ? kFailed : kOk;
    }

    int32_t Enumerate(int32_t index, DeviceInfo* info, int32_t* count) override {
        std::vector<int> cards;
        // snd_card_next begins from -1 and sets card back to -1 after the last one. Card numbers
        // can have gaps, so index is a position in this list: with cards 0 and 2, index 1 opens
        // "hw:2".
        for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) cards.push_back(card);
        *count = static_cast<int32_t>(cards.size());
        // The count is already stored at this point, so an index out of range, such as -1, still
        // tells how many cards there are.
        if (index < 0 || index >= *count) return kNoDevice;
        std::string control = "hw:" + std::to_string(cards[static_cast<size_t>(index)]);
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, control.c_str(), 0) < 0) return kNoDevice;
        snd_ctl_card_info_t* card_info = nullptr;
        snd_ctl_card_info_alloca(&card_info);
        int32_t r = kFailed;
        if (snd_ctl_card_info(ctl, card_info) >= 0) {
            // The name is the card's id, which ControlName accepts, so a listed name can be passed
            // straight to the open calls.
            info->name = snd_ctl_card_info_get_id(card_info);
            info->description = snd_ctl_card_info_get_name(card_info);
            r = kOk;
        }
        snd_ctl_close(ctl);
        return r;
    }
};

}  // namespace

// Built on the first call, which C++ makes thread-safe. The object has no fields; what is open
// lives in the devices and lines it hands out.
Backend& AlsaBackend() {
    static Alsa alsa;
    return alsa;
}

}  // namespace kiso::mixer

#include "platform/mixer/fake_mixer.h"

namespace kiso::mixer {

class FakeMixerDevice final : public Device {
public:
    explicit FakeMixerDevice(FakeMixer& owner) : owner_(owner) {}
    ~FakeMixerDevice() override {
        std::lock_guard lock(owner_.mu_);
        ++owner_.state_.closes;
    }
    int32_t GetMute(bool* muted) override {
        std::lock_guard lock(owner_.mu_);
        *muted = owner_.state_.muted;
        return kOk;
    }
    int32_t SetMute(bool muted) override {
        std::lock_guard lock(owner_.mu_);
        owner_.state_.muted = muted;
        return kOk;
    }
    int32_t SetRecordLevel(uint32_t level) override {
        std::lock_guard lock(owner_.mu_);
        if (owner_.state_.level_result != kOk) return owner_.state_.level_result;
        owner_.state_.level = level;
        return kOk;
    }

private:
    FakeMixer& owner_;
};

FakeMixer::FakeMixer() { previous_ = SetBackend(this); }

FakeMixer::~FakeMixer() { SetBackend(previous_); }

int32_t FakeMixer::Open(const std::string& wave, const std::string& capture, std::unique_ptr<Device>* out) {
    {
        std::lock_guard lock(mu_);
        state_.last_wave = wave;
        state_.last_capture = capture;
        if (state_.open_result != kOk) return state_.open_result;
        ++state_.opens;
    }
    *out = std::make_unique<FakeMixerDevice>(*this);
    return kOk;
}

int32_t FakeMixer::Enumerate(int32_t index, DeviceInfo* info, int32_t* count) {
    std::lock_guard lock(mu_);
    *count = static_cast<int32_t>(state_.devices.size());
    if (index < 0 || index >= *count) return kNoDevice;
    *info = state_.devices[static_cast<size_t>(index)];
    return kOk;
}

FakeMixer::State FakeMixer::Snapshot() {
    std::lock_guard lock(mu_);
    return state_;
}

}  // namespace kiso::mixer

// Test support: a mixer back-end in memory. It counts opens and closes,
// keeps one mute and one record level, can be told to refuse opening, and
// lists the devices it was given. Put in place for its lifetime.
#pragma once

#include "platform/mixer/mixer.h"

#include <mutex>
#include <vector>

namespace kiso::mixer {

class FakeMixer final : public Backend {
public:
    FakeMixer();
    ~FakeMixer() override;
    FakeMixer(const FakeMixer&) = delete;
    FakeMixer& operator=(const FakeMixer&) = delete;

    int32_t Open(const std::string& wave, const std::string& capture, std::unique_ptr<Device>* out) override;
    int32_t Enumerate(int32_t index, DeviceInfo* info, int32_t* count) override;

    // What the fake answers and holds; read and set under its lock.
    struct State {
        int32_t open_result = kOk;       // Open answers this
        int32_t level_result = kOk;      // SetRecordLevel answers this
        bool muted = false;
        uint32_t level = 0;
        int opens = 0;                   // successful opens
        int closes = 0;                  // devices destroyed
        std::string last_wave, last_capture;
        std::vector<DeviceInfo> devices;
    };
    State Snapshot();
    template <typename Fn>
    void Change(Fn&& fn) {
        std::lock_guard lock(mu_);
        fn(state_);
    }

private:
    friend class FakeMixerDevice;
    std::mutex mu_;
    State state_;
    Backend* previous_ = nullptr;
};

}  // namespace kiso::mixer

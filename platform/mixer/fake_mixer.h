// Test support: a mixer back-end in memory. It counts opens and closes,
// keeps one mute (shared by the device and the playback line, as on one
// control), one record level and the line's volume, can be told to refuse
// opening, and lists the devices it was given and the simple elements
// (device, name, direction, volume and range) a test puts in. A line's change descriptor
// (an eventfd) becomes readable on every change of volume or mute. Put in
// place for its lifetime.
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
    int32_t OpenPlaybackLine(const std::string& device, std::unique_ptr<PlaybackLine>* out) override;
    int32_t Enumerate(int32_t index, DeviceInfo* info, int32_t* count) override;
    int32_t ListElements(const std::string& device, Direction direction, std::vector<std::string>* names) override;
    int32_t ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                              ElementVolume* out) override;

    // A simple element of a device; a device is there when it is listed in
    // `devices` (by its name).
    struct Element {
        std::string device;
        std::string name;
        Direction direction = Direction::Playback;
        ElementVolume volume;
    };

    // What the fake answers and holds; read and set under its lock.
    struct State {
        int32_t open_result = kOk;       // Open answers this
        int32_t level_result = kOk;      // SetRecordLevel answers this
        int32_t line_result = kOk;       // OpenPlaybackLine answers this
        uint32_t maximum = kMaxLevel;    // the line's largest volume
        uint32_t volume = 0;
        int line_opens = 0;
        bool muted = false;
        uint32_t level = 0;
        int opens = 0;                   // successful opens
        int closes = 0;                  // devices destroyed
        std::string last_wave, last_capture;
        std::vector<DeviceInfo> devices;
        std::vector<Element> elements;
        int element_reads = 0;           // ReadElementVolume calls
    };
    State Snapshot();
    // Changes the state as another program would: open lines see a change.
    template <typename Fn>
    void Change(Fn&& fn) {
        {
            std::lock_guard lock(mu_);
            fn(state_);
        }
        SignalLines();
    }

private:
    friend class FakeMixerDevice;
    friend class FakeMixerLine;
    void SignalLines();
    int32_t GetMuted(bool* muted);
    int32_t SetMuted(bool muted);
    std::mutex mu_;
    State state_;
    std::vector<int> line_fds_;
    Backend* previous_ = nullptr;
};

}  // namespace kiso::mixer

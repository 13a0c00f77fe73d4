/*
 * Answers mixer calls from a single State in memory, guarded by mu_. Devices and lines hold only a
 * reference to their FakeMixer, so they see the same mute, and the mixer has to outlive them. A
 * change is made under the lock, which is then released before SignalLines takes it again to write
 * to the eventfd of each open line. The constructor installs the fake as the current back-end, and
 * the destructor puts the former one back.
 */
#include "platform/mixer/fake_mixer.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace kiso::mixer {

class FakeMixerDevice final : public Device {
public:
    explicit FakeMixerDevice(FakeMixer& owner) : owner_(owner) {}
    ~FakeMixerDevice() override {
        std::lock_guard lock(owner_.mu_);
        ++owner_.state_.closes;
    }
    int32_t GetMute(bool* muted) override { return owner_.GetMuted(muted); }
    int32_t SetMute(bool muted) override { return owner_.SetMuted(muted); }
    int32_t SetRecordLevel(uint32_t level) override {
        std::lock_guard lock(owner_.mu_);
        // A set failure code leaves the stored level as it was.
        if (owner_.state_.level_result != kOk) return owner_.state_.level_result;
        owner_.state_.level = level;
        return kOk;
    }

private:
    FakeMixer& owner_;
};

class FakeMixerLine final : public PlaybackLine {
public:
    // The descriptor is non-blocking so that TakeChanges returns at once when nothing has changed.
    explicit FakeMixerLine(FakeMixer& owner) : owner_(owner), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        std::lock_guard lock(owner_.mu_);
        owner_.line_fds_.push_back(fd_);
    }
    ~FakeMixerLine() override {
        {
            std::lock_guard lock(owner_.mu_);
            // The descriptor leaves the list before it is closed; in the other order SignalLines
            // could write to a number that is closed or already reused.
            std::erase(owner_.line_fds_, fd_);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    uint32_t Maximum() const override {
        std::lock_guard lock(owner_.mu_);
        return owner_.state_.maximum;
    }
    int32_t GetVolume(uint32_t* volume) override {
        std::lock_guard lock(owner_.mu_);
        *volume = owner_.state_.volume;
        return kOk;
    }
    int32_t SetVolume(uint32_t volume) override {
        {
            std::lock_guard lock(owner_.mu_);
            owner_.state_.volume = std::min(volume, owner_.state_.maximum);
        }
        // Called after the inner block has ended, because SignalLines locks mu_ itself and a
        // std::mutex locked twice by one thread deadlocks.
        owner_.SignalLines();
        return kOk;
    }
    int32_t GetMute(bool* muted) override { return owner_.GetMuted(muted); }
    int32_t SetMute(bool muted) override { return owner_.SetMuted(muted); }
    int ChangeFd() const override { return fd_; }
    void TakeChanges() override {
        // Reading an eventfd returns its counter and resets it to zero, so one call takes up any
        // number of changes: three signals before it leave nothing to read after it.
        uint64_t n = 0;
        (void)!::read(fd_, &n, sizeof n);
    }

private:
    FakeMixer& owner_;
    int fd_;
};

int32_t FakeMixer::GetMuted(bool* muted) {
    std::lock_guard lock(mu_);
    *muted = state_.muted;
    return kOk;
}

// The device and the line share the one mute: every change shows on the
// lines.
int32_t FakeMixer::SetMuted(bool muted) {
    // Change does the locking, so mu_ must not be held here.
    Change([muted](State& s) { s.muted = muted; });
    return kOk;
}

void FakeMixer::SignalLines() {
    std::lock_guard lock(mu_);
    // An eventfd takes an 8-byte value and adds it to its counter.
    const uint64_t one = 1;
    for (int fd : line_fds_) (void)!::write(fd, &one, sizeof one);
}

int32_t FakeMixer::OpenPlaybackLine(const std::string&, std::unique_ptr<PlaybackLine>* out) {
    {
        // The lock ends with this block because the constructor of FakeMixerLine takes it too.
        std::lock_guard lock(mu_);
        if (state_.line_result != kOk) return state_.line_result;
        ++state_.line_opens;
    }
    *out = std::make_unique<FakeMixerLine>(*this);
    return kOk;
}

FakeMixer::FakeMixer() { previous_ = SetBackend(this); }

// With nested fakes the last one made must go first, or a back-end that no longer exists would be
// put back.
FakeMixer::~FakeMixer() { SetBackend(previous_); }

int32_t FakeMixer::Open(const std::string& wave, const std::string& capture, std::unique_ptr<Device>* out) {
    {
        std::lock_guard lock(mu_);
        // The names are recorded even when the open is refused, while opens counts just the
        // successes.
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

namespace {

bool FakeHasDevice(const FakeMixer::State& s, const std::string& device) {
    return std::any_of(s.devices.begin(), s.devices.end(), [&](const DeviceInfo& d) { return d.name == device; });
}

}  // namespace

int32_t FakeMixer::ListElements(const std::string& device, Direction direction, std::vector<std::string>* names) {
    std::lock_guard lock(mu_);
    // A listed device without matching elements gives kOk and adds no names; only an unlisted one
    // gives kNoDevice.
    if (!FakeHasDevice(state_, device)) return kNoDevice;
    for (const Element& e : state_.elements) {
        if (e.device == device && e.direction == direction) names->push_back(e.name);
    }
    return kOk;
}

int32_t FakeMixer::ReadElementVolume(const std::string& device, const std::string& element, Direction direction,
                                     ElementVolume* out) {
    std::lock_guard lock(mu_);
    // Counted before the look-up, so reads that find nothing count as well.
    ++state_.element_reads;
    if (!FakeHasDevice(state_, device)) return kNoDevice;
    for (const Element& e : state_.elements) {
        if (e.device == device && e.name == element && e.direction == direction) {
            *out = e.volume;
            return kOk;
        }
    }
    return kNoDevice;
}

// Returns a copy, which later changes do not reach.
FakeMixer::State FakeMixer::Snapshot() {
    std::lock_guard lock(mu_);
    return state_;
}

}  // namespace kiso::mixer

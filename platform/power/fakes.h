// Fakes of the power facilities, for tests of the code that uses them: they
// record what was asked and let the test raise events and alarms.
#pragma once

#include "platform/power/inhibit.h"
#include "platform/power/power_events.h"
#include "platform/power/wake_alarm.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kiso::power {

class FakeKeepAwake final : public KeepAwake {
public:
    bool Start(std::string_view why) override;
    void Stop() override;
    bool active() const override;
    void Renew() override;
    int starts() const;
    int renewals() const;
    std::string why() const;

private:
    mutable std::mutex mu_;
    bool active_ = false;
    int starts_ = 0;
    int renewals_ = 0;
    std::string why_;
};

class FakeScreenSaverInhibit final : public ScreenSaverInhibit {
public:
    bool Inhibit(std::string_view why) override;
    void Release() override;
    bool inhibited() const override;
    int inhibits() const;
    int releases() const;

private:
    mutable std::mutex mu_;
    bool inhibited_ = false;
    int inhibits_ = 0;
    int releases_ = 0;
};

class FakeSuspendRefusal final : public SuspendRefusal {
public:
    bool Refuse(std::string_view why) override;
    void Allow() override;
    bool refusing() const override;

private:
    mutable std::mutex mu_;
    bool refusing_ = false;
};

// Events pushed by the test come out of Dispatch; its descriptor (an
// eventfd) is readable while any wait.
class FakePowerEvents final : public PowerEvents {
public:
    FakePowerEvents();
    ~FakePowerEvents() override;
    FakePowerEvents(const FakePowerEvents&) = delete;
    FakePowerEvents& operator=(const FakePowerEvents&) = delete;

    int fd() const override { return fd_; }
    size_t Dispatch(std::vector<PowerEvent>* out) override;
    PowerState state() const override;

    // May be called from any thread.
    void Push(PowerEventKind kind, std::optional<PowerState> new_state = std::nullopt);

private:
    int fd_ = -1;
    mutable std::mutex mu_;
    std::vector<PowerEvent> pending_;
    PowerState state_;
};

// An alarm that fires when the test says so.
class FakeWakeAlarm final : public WakeAlarm {
public:
    explicit FakeWakeAlarm(WakeMode mode = WakeMode::AlarmClock);
    ~FakeWakeAlarm() override;
    FakeWakeAlarm(const FakeWakeAlarm&) = delete;
    FakeWakeAlarm& operator=(const FakeWakeAlarm&) = delete;

    bool Arm(std::chrono::system_clock::time_point at) override;
    void Cancel() override;
    int fd() const override { return fd_; }
    bool TakeFired() override;
    WakeMode mode() const override { return mode_; }

    std::optional<std::chrono::system_clock::time_point> armed_at() const;
    // Fires the armed alarm; false when none is armed.
    bool Fire();

private:
    int fd_ = -1;
    WakeMode mode_;
    mutable std::mutex mu_;
    std::optional<std::chrono::system_clock::time_point> at_;
};

}  // namespace kiso::power

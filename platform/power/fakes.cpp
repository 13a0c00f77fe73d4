/*
 * Keeps the state of each fake in plain members behind its own mutex, so the tested code and the
 * test may use it from different threads. The events and the alarm also signal an eventfd under
 * that mutex, which keeps the descriptor in step with the queued events or the firing; code that
 * polls it then collects with Dispatch or TakeFired.
 */
#include "platform/power/fakes.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace kiso::power {

namespace {

void Signal(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

// Reads the counter and sets it back to 0 in one step: after two signals the first call gives true
// and the next false. With a counter of 0 the non-blocking read fails at once instead of waiting.
bool Drain(int fd) {
    uint64_t n = 0;
    return ::read(fd, &n, sizeof n) == sizeof n && n > 0;
}

}  // namespace

bool FakeKeepAwake::Start(std::string_view why) {
    std::lock_guard lock(mu_);
    // Counts changes from off to on: Start, Start, Stop, Start gives 2. The reason is replaced
    // each time.
    if (!active_) ++starts_;
    active_ = true;
    why_ = why;
    return true;
}

void FakeKeepAwake::Stop() {
    std::lock_guard lock(mu_);
    active_ = false;
}

bool FakeKeepAwake::active() const {
    std::lock_guard lock(mu_);
    return active_;
}

void FakeKeepAwake::Renew() {
    std::lock_guard lock(mu_);
    ++renewals_;
}

int FakeKeepAwake::starts() const {
    std::lock_guard lock(mu_);
    return starts_;
}

int FakeKeepAwake::renewals() const {
    std::lock_guard lock(mu_);
    return renewals_;
}

std::string FakeKeepAwake::why() const {
    std::lock_guard lock(mu_);
    return why_;
}

bool FakeScreenSaverInhibit::Inhibit(std::string_view) {
    std::lock_guard lock(mu_);
    if (!inhibited_) ++inhibits_;
    inhibited_ = true;
    return true;
}

void FakeScreenSaverInhibit::Release() {
    std::lock_guard lock(mu_);
    // A Release with nothing inhibited is not counted.
    if (inhibited_) ++releases_;
    inhibited_ = false;
}

bool FakeScreenSaverInhibit::inhibited() const {
    std::lock_guard lock(mu_);
    return inhibited_;
}

int FakeScreenSaverInhibit::inhibits() const {
    std::lock_guard lock(mu_);
    return inhibits_;
}

int FakeScreenSaverInhibit::releases() const {
    std::lock_guard lock(mu_);
    return releases_;
}

bool FakeSuspendRefusal::Refuse(std::string_view) {
    std::lock_guard lock(mu_);
    refusing_ = true;
    return true;
}

void FakeSuspendRefusal::Allow() {
    std::lock_guard lock(mu_);
    refusing_ = false;
}

bool FakeSuspendRefusal::refusing() const {
    std::lock_guard lock(mu_);
    return refusing_;
}

FakePowerEvents::FakePowerEvents() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FakePowerEvents::~FakePowerEvents() {
    if (fd_ >= 0) ::close(fd_);
}

size_t FakePowerEvents::Dispatch(std::vector<PowerEvent>* out) {
    std::lock_guard lock(mu_);
    // Emptied under the same lock as pending_: a Push comes either wholly before, and is returned
    // now, or wholly after, and makes the descriptor readable again.
    Drain(fd_);
    size_t n = pending_.size();
    out->insert(out->end(), pending_.begin(), pending_.end());
    pending_.clear();
    return n;
}

PowerState FakePowerEvents::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

void FakePowerEvents::Push(PowerEventKind kind, std::optional<PowerState> new_state) {
    std::lock_guard lock(mu_);
    if (new_state) state_ = *new_state;
    pending_.push_back({kind});
    Signal(fd_);
}

FakeWakeAlarm::FakeWakeAlarm(WakeMode mode) : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), mode_(mode) {}

FakeWakeAlarm::~FakeWakeAlarm() {
    if (fd_ >= 0) ::close(fd_);
}

bool FakeWakeAlarm::Arm(std::chrono::system_clock::time_point at) {
    std::lock_guard lock(mu_);
    // A firing not yet taken is forgotten, so TakeFired answers only for the alarm set here.
    Drain(fd_);
    at_ = at;
    return true;
}

void FakeWakeAlarm::Cancel() {
    std::lock_guard lock(mu_);
    Drain(fd_);
    at_.reset();
}

bool FakeWakeAlarm::TakeFired() {
    std::lock_guard lock(mu_);
    return Drain(fd_);
}

std::optional<std::chrono::system_clock::time_point> FakeWakeAlarm::armed_at() const {
    std::lock_guard lock(mu_);
    return at_;
}

bool FakeWakeAlarm::Fire() {
    std::lock_guard lock(mu_);
    if (!at_) return false;
    // Firing disarms: a second Fire without a new Arm gives false.
    at_.reset();
    Signal(fd_);
    return true;
}

}  // namespace kiso::power

// Reference clocks. ClockBase keeps the advise requests of a clock and sets
// their events when the clock passes their times; a clock calls
// CheckAdvises whenever its time moves (the system clock from its own timer
// thread, a test clock when it is set). MonotonicNow reads the machine's
// monotonic clock in units of 100 ns.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>

#include "platform/media/interfaces.h"
#include "platform/media/worker_thread.h"

namespace kiso::media {

REFERENCE_TIME MonotonicNow();

class ClockBase : public IReferenceClock {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;
    HRESULT GetTime(REFERENCE_TIME* now) override;
    HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME offset, sync::Event* event, uintptr_t* cookie) override;
    HRESULT Unadvise(uintptr_t cookie) override;

    // A reference only while the clock still lives.
    bool TryAddRef() { return refs_.TryAdd(); }

protected:
    virtual ~ClockBase() = default;
    // At the last Release.
    virtual void Destroy() { delete this; }
    virtual REFERENCE_TIME Now() = 0;
    // A new request came: a clock with a timer re-arms it.
    virtual void OnAdvise() {}
    // Sets the events of the requests that are due.
    void CheckAdvises() { CheckAdvisesAt(Now()); }
    // The same at a given time, without a virtual call (for a timer thread
    // that may run while the object is made or ended).
    void CheckAdvisesAt(REFERENCE_TIME now);
    // The earliest time asked for, or INT64_MAX.
    REFERENCE_TIME NextDue();

private:
    com::RefCount refs_;
    std::mutex mu_;
    uintptr_t next_cookie_ = 1;
    std::map<uintptr_t, std::pair<REFERENCE_TIME, sync::Event*>> advises_;
};

// The machine's monotonic clock, with a timer thread for advise requests
// that runs while the clock lives.
class SystemClock : public ClockBase {
public:
    static ComPtr<SystemClock> Create();

protected:
    REFERENCE_TIME Now() override { return MonotonicNow(); }
    void OnAdvise() override;

    SystemClock();
    ~SystemClock() override;

private:
    void TimerLoop();

    std::mutex timer_mu_;
    std::condition_variable timer_cv_;
    bool quit_ = false;
    bool poked_ = false;
    WorkerThread timer_;
};

}  // namespace kiso::media

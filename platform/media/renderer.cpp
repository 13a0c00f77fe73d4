/*
 * Holds each incoming sample on the streaming thread until it may be shown, then hands it to
 * DoRenderSample. ReceiveSample is a loop that looks at the state, waits, and looks again after
 * every wake. State changes, flushes and steps alter the fields under mu_ and call WakeStreaming,
 * whose counter tells the loop that what it saw is out of date. Graph events are sent with mu_
 * released.
 */
#include "platform/media/renderer.h"

#include <chrono>

namespace kiso::media {

using namespace com;

BaseRenderer::BaseRenderer(const Guid& clsid) : BaseFilter(clsid), input_(std::make_unique<InputPin>(this)) {}

BaseRenderer::BaseRenderer(const Guid& clsid, std::string pin_name)
    : BaseFilter(clsid), input_(std::make_unique<InputPin>(this, std::move(pin_name))) {}

BaseRenderer::~BaseRenderer() = default;

BasePin* BaseRenderer::PinAt(int) { return input_.get(); }
BaseRenderer::InputPin& BaseRenderer::input() { return *input_; }

bool BaseRenderer::QueryExtra(const Guid& iid, void** out) {
    return Offer<IAMFilterMiscFlags>(iid, this, out) || Offer<IVideoFrameStep>(iid, this, out);
}

// A held sample waits on cv_, one waiting for its time on wake_event_, so both are signalled. The
// count must rise before the event is set: ReceiveSample clears the event and then compares the
// count, which catches a wake whose signal it has just cleared.
void BaseRenderer::WakeStreaming() {
    {
        std::lock_guard lk(mu_);
        ++wake_count_;
        cv_.notify_all();
    }
    wake_event_.Set();
}

void BaseRenderer::OnStateChanged(FilterState state) {
    bool send_complete = false;
    {
        std::lock_guard lk(mu_);
        if (state == FilterState::Stopped) {
            eos_ = false;
            complete_sent_ = false;
            have_sample_ = false;
            step_ = 0;
            step_blocked_ = false;
        } else if (state == FilterState::Paused) {
            // Pausing holds samples by itself; a finished step no longer needs to.
            // (Not at Run: a step can finish before the Run that started it is
            // announced here, and must stay finished.)
            step_blocked_ = false;
        } else if (state == FilterState::Running) {
            // The stream may have ended while paused, when EndOfStreamReached sends nothing; the
            // completion is then sent here at Run. complete_sent_ keeps a later pause and Run from
            // sending it again.
            send_complete = eos_ && !complete_sent_;
            complete_sent_ |= send_complete;
        }
    }
    WakeStreaming();
    if (send_complete) NotifyEvent(EC_COMPLETE, S_OK, 0);
}

HRESULT BaseRenderer::GetState(uint32_t timeout_ms, FilterState* state) {
    HRESULT hr = BaseFilter::GetState(timeout_ms, state);
    if (hr != S_OK || *state != FilterState::Paused) return hr;
    std::unique_lock lk(mu_);
    const bool ready = cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        // Leaving Paused or losing the connection also ends the wait, since no sample may ever
        // come then.
        return have_sample_ || eos_ || this->state() != FilterState::Paused || !input_->IsConnected();
    });
    return ready ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

HRESULT BaseRenderer::ReceiveSample(IMediaSample* sample) {
    for (;;) {
        uint64_t seen;
        REFERENCE_TIME due = 0;
        ComPtr<IReferenceClock> clk;
        {
            std::unique_lock lk(mu_);
            const FilterState s = state();
            if (s == FilterState::Stopped || flushing_) {
                have_sample_ = false;
                lk.unlock();
                OnDiscard(sample);
                return s == FilterState::Stopped ? VFW_E_WRONG_STATE : S_FALSE;
            }
            // Read under the same lock as the state, so any later wake makes the count differ.
            // That covers the gap below where the lock is dropped to send EC_RENDERER_READY.
            seen = wake_count_;
            if (s == FilterState::Paused || step_blocked_) {
                if (!have_sample_) {
                    have_sample_ = true;
                    cv_.notify_all();
                    lk.unlock();
                    NotifyEvent(EC_RENDERER_READY, 0, 0);
                    lk.lock();
                }
                cv_.wait(lk, [&] { return wake_count_ != seen; });
                continue;
            }
            clk = clock();
            REFERENCE_TIME start = 0, stop = 0;
            if (clk && Succeeded(sample->GetTime(&start, &stop))) due = start;
            else clk.reset();
        }
        if (clk) {
            REFERENCE_TIME now = 0;
            clk->GetTime(&now);
            const REFERENCE_TIME base = start_time();
            // Sample times count from the start of the run. With a base of 50,000,000, a start of
            // 400,000 and a clock at 50,100,000, the wait is 300,000 units, or 30 ms.
            if (now < base + due) {
                uintptr_t cookie = 0;
                advise_event_.Reset();
                wake_event_.Reset();
                {
                    // A wake that came before the events were cleared.
                    std::lock_guard lk(mu_);
                    if (wake_count_ != seen) continue;
                }
                if (Succeeded(clk->AdviseTime(base, due, &advise_event_, &cookie))) {
                    sync::Event* events[] = {&advise_event_, &wake_event_};
                    const int which = sync::WaitAny(events);
                    // Withdrawn after either outcome, so that the clock keeps no request for an
                    // event that the next sample uses again.
                    clk->Unadvise(cookie);
                    if (which != 0) continue;  // woken: look at the state again
                }
            }
        }
        {
            std::lock_guard lk(mu_);
            // A state change since the time was looked at: look again.
            if (wake_count_ != seen || state() != FilterState::Running || flushing_ || step_blocked_) continue;
            have_sample_ = false;
        }
        HRESULT hr = DoRenderSample(sample);
        bool step_done = false;
        {
            std::lock_guard lk(mu_);
            // After Step(2) the first sample leaves 1 and the second leaves 0, which sends
            // EC_STEP_COMPLETE; the third is held by step_blocked_ even while running.
            if (step_ > 0 && --step_ == 0) {
                step_blocked_ = true;
                step_done = true;
            }
        }
        if (step_done) NotifyEvent(EC_STEP_COMPLETE, 0, 0);
        return hr;
    }
}

HRESULT BaseRenderer::EndOfStreamReached() {
    bool send = false;
    {
        std::lock_guard lk(mu_);
        eos_ = true;
        cv_.notify_all();
        send = state() == FilterState::Running && !complete_sent_;
        complete_sent_ |= send;
    }
    if (send) NotifyEvent(EC_COMPLETE, S_OK, 0);
    return S_OK;
}

// The begin wakes a waiting sample so that it is discarded with S_FALSE. The end clears the
// end-of-stream marks so that the next stream can complete anew. A step count is kept across both.
void BaseRenderer::Flush(bool begin) {
    {
        std::lock_guard lk(mu_);
        flushing_ = begin;
        if (!begin) {
            eos_ = false;
            complete_sent_ = false;
            have_sample_ = false;
        }
    }
    if (begin) WakeStreaming();
}

HRESULT BaseRenderer::Step(uint32_t frames, IUnknown*) {
    if (frames == 0) return E_INVALIDARG;
    {
        std::lock_guard lk(mu_);
        step_ = frames;
        step_blocked_ = false;
    }
    WakeStreaming();
    return S_OK;
}

HRESULT BaseRenderer::CancelStep() {
    {
        std::lock_guard lk(mu_);
        step_ = 0;
        step_blocked_ = false;
    }
    WakeStreaming();
    return S_OK;
}

}  // namespace kiso::media

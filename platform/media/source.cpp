/*
 * Runs a worker thread for an output pin, which gets a buffer, fills it and delivers it until a
 * stop, the end of the stream or an error ends the loop. Activation starts the thread;
 * deactivation only asks it to stop, and joining is a separate step. Repositioning ends the thread
 * inside a flush, so the position changes while nothing is being filled.
 */
#include "platform/media/source.h"

namespace kiso::media {

using namespace com;

HRESULT SourceStreamPin::Active() {
    HRESULT hr = BaseOutputPin::Active();
    if (Failed(hr) || !IsConnected()) return hr;
    StartThread();
    return S_OK;
}

HRESULT SourceStreamPin::Inactive() {
    // Comes before the base call, so a thread woken from its wait already sees the request.
    worker_.RequestStop();
    return BaseOutputPin::Inactive();  // wakes a GetBuffer wait
}

void SourceStreamPin::StartThread() {
    // The thread holds the filter, so a thread left to end keeps what it uses.
    ComPtr<IBaseFilter> keep(filter());
    worker_.Start("source " + name(), [this, keep] { ThreadProc(); });
}

void SourceStreamPin::ThreadProc() {
    OnThreadStart();
    while (!worker_.StopRequested()) {
        ComPtr<IMediaSample> sample;
        HRESULT hr = GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
        if (Failed(hr)) break;  // decommitted: stopping
        hr = FillBuffer(sample.get());
        if (hr == S_FALSE) {
            // Gives the buffer back before the end of the stream is sent.
            sample.reset();
            DeliverEndOfStream();
            break;
        }
        if (Failed(hr)) {
            filter()->NotifyEvent(EC_ERRORABORT, hr, 0);
            break;
        }
        hr = Deliver(sample.get());
        sample.reset();
        if (hr != S_OK) {
            // S_FALSE: downstream flushes; VFW_E_WRONG_STATE: it stopped.
            if (Failed(hr) && hr != VFW_E_WRONG_STATE && !worker_.StopRequested())
                filter()->NotifyEvent(EC_ERRORABORT, hr, 0);
            break;
        }
    }
}

HRESULT SourceStreamPin::Reposition(const std::function<void()>& reposition, REFERENCE_TIME segment_start,
                                    REFERENCE_TIME segment_stop, double rate) {
    const bool active = filter()->state() != FilterState::Stopped && IsConnected();
    if (active) {
        worker_.RequestStop();
        DeliverBeginFlush();  // ends a wait downstream, so Deliver and GetBuffer return
        // A thread still running may be in FillBuffer, so `reposition` is not called.
        if (!worker_.Join(filter()->stop_bound())) return VFW_E_TIMEOUT;
    }
    reposition();
    if (active) {
        // The flush ends and the segment is announced before the thread can deliver new samples.
        DeliverEndFlush();
        DeliverNewSegment(segment_start, segment_stop, rate);
        StartThread();
    }
    return S_OK;
}

bool SourceFilter::JoinThreads(uint32_t bound) {
    bool all = true;
    // `&=` does not short-circuit, so each pin is joined even after one times out.
    for (auto& p : pins_) all &= p->Join(bound);
    return all;
}

bool SourceFilter::ThreadsRunning() {
    for (auto& p : pins_)
        if (p->ThreadRunning()) return true;
    return false;
}

}  // namespace kiso::media

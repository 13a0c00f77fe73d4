// Push sources: each output pin runs its own thread that fills samples and
// delivers them downstream while the filter is paused or running.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/media/filter_base.h"

namespace kiso::media {

class SourceStreamPin : public BaseOutputPin {
public:
    HRESULT Active() override;
    HRESULT Inactive() override;

    bool Join(uint32_t bound_ms) { return worker_.Join(bound_ms); }
    bool ThreadRunning() const { return worker_.Running(); }
    // Moves the stream while it may be flowing: flushes downstream, ends the
    // thread, calls `reposition`, ends the flush, sends a new segment and
    // starts again if the filter is active. Filter lock held by the caller.
    HRESULT Reposition(const std::function<void()>& reposition, REFERENCE_TIME segment_start,
                       REFERENCE_TIME segment_stop, double rate);

protected:
    SourceStreamPin(BaseFilter* filter, std::string name) : BaseOutputPin(filter, std::move(name), PinDirection::Output) {}
    // Fills one sample: S_OK to deliver it, S_FALSE at the end of the
    // stream, a failure to abort.
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    // On the thread, before the first sample.
    virtual void OnThreadStart() {}

private:
    void StartThread();
    void ThreadProc();
    WorkerThread worker_;
};

class SourceFilter : public BaseFilter {
protected:
    using BaseFilter::BaseFilter;
    // Derived filters add their pins here.
    std::vector<std::unique_ptr<SourceStreamPin>> pins_;

    int Pins() override { return static_cast<int>(pins_.size()); }
    BasePin* PinAt(int i) override { return pins_[static_cast<size_t>(i)].get(); }
    bool JoinThreads(uint32_t bound) override;
    bool ThreadsRunning() override;
};

}  // namespace kiso::media

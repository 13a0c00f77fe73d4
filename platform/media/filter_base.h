// Base classes of filters and pins.
//
// Locks, in the order they are taken: the filter lock (state changes,
// connections), then the streaming lock (held by Receive, end of stream and
// new segment, which never take the filter or graph lock), then allocator
// and queue locks; upstream before downstream. Stop marks the filter
// stopped, decommits the allocators (a waiting GetBuffer answers
// VFW_E_NOT_COMMITTED), wakes every streaming wait, joins the filter's
// threads and takes the streaming lock once to wait out a Receive, each
// within the filter's stop bound; past it the filter answers
// VFW_S_STATE_INTERMEDIATE until its streaming ends.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media/allocator.h"
#include "platform/media/interfaces.h"
#include "platform/media/property_set.h"
#include "platform/media/worker_thread.h"

namespace kiso::media {

class BasePin;

class BaseFilter : public IBaseFilter, public PropertySetHost {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    HRESULT GetClassID(Guid* clsid) override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;
    HRESULT GetState(uint32_t timeout_ms, FilterState* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    int PinCount() override;
    HRESULT GetPin(int index, IPin** pin) override;
    HRESULT FindPin(const std::string& id, IPin** pin) override;
    HRESULT QueryFilterInfo(FilterInfo* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) override;

    FilterState state() const { return state_.load(std::memory_order_acquire); }
    std::recursive_mutex& filter_lock() { return filter_lock_; }
    TimedLock& streaming_lock() { return streaming_; }
    // Stream time: the clock's time less the start time; 0 without a clock
    // or while not running.
    REFERENCE_TIME StreamTime();
    REFERENCE_TIME start_time();
    ComPtr<IReferenceClock> clock();
    // Posts an event to the graph's sink; never blocks.
    HRESULT NotifyEvent(int32_t code, intptr_t param1, intptr_t param2);
    void SetStopBound(uint32_t ms) { stop_bound_ms_.store(ms); }
    uint32_t stop_bound() const { return stop_bound_ms_.load(); }

protected:
    explicit BaseFilter(const Guid& clsid);
    virtual ~BaseFilter();

    virtual BasePin* PinAt(int index) = 0;
    virtual int Pins() = 0;
    // Further interfaces of a derived filter.
    virtual bool QueryExtra(const Guid&, void**) { return false; }
    // Ends waits of streaming calls (stop, flush).
    virtual void WakeStreaming() {}
    // Joins the filter's own threads within the bound; false when one is
    // still running.
    virtual bool JoinThreads(uint32_t) { return true; }
    virtual bool ThreadsRunning() { return false; }
    // After the state was set (filter lock held).
    virtual void OnStateChanged(FilterState) {}

    std::atomic<FilterState> state_{FilterState::Stopped};

private:
    com::RefCount refs_;
    Guid clsid_;
    std::recursive_mutex filter_lock_;
    TimedLock streaming_;
    std::mutex shared_mu_;  // sink, clock, start time: read by streaming threads
    ComPtr<IMediaEventSink> sink_;
    ComPtr<IReferenceClock> clock_;
    REFERENCE_TIME start_ = 0;
    IFilterGraph* graph_ = nullptr;
    std::string name_;
    std::atomic<uint32_t> stop_bound_ms_{kDefaultStopBoundMs};
    std::atomic<bool> streaming_stuck_{false};
};

class BasePin : public IPin, public PropertySetHost {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return filter_->AddRef(); }
    uint32_t Release() override { return filter_->Release(); }

    HRESULT Connect(IPin* receive_pin, const MediaType* type) override;
    HRESULT ReceiveConnection(IPin* connector, const MediaType& type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(MediaType* type) override;
    HRESULT QueryPinInfo(PinInfo* info) override;
    HRESULT QueryDirection(PinDirection* dir) override;
    HRESULT QueryId(std::string* id) override;
    HRESULT QueryAccept(const MediaType& type) override { return CheckMediaType(type) == com::S_OK ? com::S_OK : com::S_FALSE; }
    HRESULT GetMediaType(int, MediaType*) override { return VFW_S_NO_MORE_ITEMS; }
    HRESULT EndOfStream() override { return com::S_OK; }
    HRESULT BeginFlush() override { return com::S_OK; }
    HRESULT EndFlush() override { return com::S_OK; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return com::S_OK; }

    BaseFilter* filter() const { return filter_; }
    const std::string& name() const { return name_; }
    bool IsConnected() const { return connected_ != nullptr; }
    IPin* peer() const { return connected_.get(); }
    const MediaType& media_type() const { return mt_; }
    // Answered through the pin property set.
    void SetCategory(const Guid& category) { category_ = category; }

    // The filter leaves or enters the stopped state (filter lock held).
    virtual HRESULT Active() { return com::S_OK; }
    virtual HRESULT Inactive() { return com::S_OK; }

    virtual ~BasePin() = default;

protected:
    BasePin(BaseFilter* filter, std::string name, PinDirection dir);

    virtual HRESULT CheckMediaType(const MediaType& type) = 0;
    virtual HRESULT CompleteConnect(IPin*) { return com::S_OK; }
    virtual void BreakConnect() {}
    virtual bool QueryExtra(const Guid&, void**) { return false; }

private:
    HRESULT TryConnection(IPin* receive, const MediaType& type);

    BaseFilter* filter_;
    std::string name_;
    PinDirection dir_;
    ComPtr<IPin> connected_;
    MediaType mt_;
    Guid category_;
};

class BaseInputPin : public BasePin, public IMemInputPin {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BasePin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, bool read_only) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return com::E_NOTIMPL; }
    // Takes the streaming lock; refuses while stopped (VFW_E_WRONG_STATE)
    // or flushing (S_FALSE), then calls OnReceive.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return com::S_OK; }
    HRESULT EndOfStream() override;
    // Sets flushing, calls OnBeginFlush (which wakes waits and passes the
    // flush on) and waits out a Receive within the stop bound.
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT Inactive() override;
    bool flushing() const { return flushing_.load(std::memory_order_acquire); }
    ComPtr<IMemAllocator> allocator();
    bool read_only() const { return read_only_; }

protected:
    using BasePin::BasePin;
    bool QueryExtra(const Guid& iid, void** out) override;
    // S_OK when samples may come now.
    HRESULT CheckStreaming();
    virtual HRESULT OnReceive(IMediaSample*) { return com::S_OK; }
    virtual HRESULT OnEndOfStream() { return com::S_OK; }
    virtual void OnBeginFlush() {}
    virtual void OnEndFlush() {}
    virtual void OnNewSegment(REFERENCE_TIME, REFERENCE_TIME, double) {}

private:
    std::mutex alloc_mu_;
    ComPtr<IMemAllocator> allocator_;
    bool read_only_ = false;
    std::atomic<bool> flushing_{false};
};

class BaseOutputPin : public BasePin {
public:
    HRESULT Active() override;
    HRESULT Inactive() override;

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);
    IMemAllocator* allocator() const { return allocator_.get(); }

protected:
    using BasePin::BasePin;
    // Sets the buffer count and size on the allocator; `request` holds what
    // the input pin asked for, if anything.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
    HRESULT CompleteConnect(IPin* receive) override;
    void BreakConnect() override;

private:
    HRESULT DecideAllocator();
    ComPtr<IMemInputPin> input_;
    ComPtr<IMemAllocator> allocator_;
};

// A pin that stands for a pin of another filter (an inner filter shown on
// the outside): every call goes to the target; references count on the
// owner.
class ForwardingPin final : public IPin {
public:
    ForwardingPin(IBaseFilter* owner, IPin* target) : owner_(owner), target_(target) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return owner_->AddRef(); }
    uint32_t Release() override { return owner_->Release(); }
    HRESULT Connect(IPin* p, const MediaType* t) override { return target_->Connect(p, t); }
    HRESULT ReceiveConnection(IPin* p, const MediaType& t) override { return target_->ReceiveConnection(p, t); }
    HRESULT Disconnect() override { return target_->Disconnect(); }
    HRESULT ConnectedTo(IPin** p) override { return target_->ConnectedTo(p); }
    HRESULT ConnectionMediaType(MediaType* t) override { return target_->ConnectionMediaType(t); }
    HRESULT QueryPinInfo(PinInfo* info) override;
    HRESULT QueryDirection(PinDirection* d) override { return target_->QueryDirection(d); }
    HRESULT QueryId(std::string* id) override { return target_->QueryId(id); }
    HRESULT QueryAccept(const MediaType& t) override { return target_->QueryAccept(t); }
    HRESULT GetMediaType(int i, MediaType* t) override { return target_->GetMediaType(i, t); }
    HRESULT EndOfStream() override { return target_->EndOfStream(); }
    HRESULT BeginFlush() override { return target_->BeginFlush(); }
    HRESULT EndFlush() override { return target_->EndFlush(); }
    HRESULT NewSegment(REFERENCE_TIME s, REFERENCE_TIME e, double r) override { return target_->NewSegment(s, e, r); }

private:
    IBaseFilter* owner_;
    ComPtr<IPin> target_;
};

}  // namespace kiso::media

/*
 * Runs the state, connection and sample-flow rules that derived filters and pins build on. A
 * filter moves between stopped, paused and running by activating or deactivating its pins, which
 * commits or decommits the allocators samples come from. Connecting starts at the output pin: it
 * proposes a type, the input pin accepts it, then both settle on an allocator. Samples, end of
 * stream and flushes then pass from output pin to peer, where the input pin checks the filter's
 * state and its own flush flag before calling the derived hooks. Pins have no reference count of
 * their own and share the filter's.
 */
#include "platform/media/filter_base.h"

#include "platform/media/guids.h"

namespace kiso::media {

using namespace com;

// ---- BaseFilter ----

BaseFilter::BaseFilter(const Guid& clsid) : clsid_(clsid) {}

BaseFilter::~BaseFilter() = default;

HRESULT BaseFilter::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IBaseFilter>(iid, this, out) || Offer<IKsPropertySet>(iid, this, out)) return S_OK;
    // Identity queries are answered through the IBaseFilter base, so callers get one and the same
    // IUnknown pointer although the class has several interface bases.
    if (iid == IUnknown::kIid) return Offer<IBaseFilter>(IBaseFilter::kIid, this, out) ? S_OK : E_NOINTERFACE;
    return QueryExtra(iid, out) ? S_OK : E_NOINTERFACE;
}

uint32_t BaseFilter::Release() {
    const uint32_t left = refs_.Drop();
    // The count was copied to a local first because no member may be read once the object is
    // deleted.
    if (!left) delete this;
    return left;
}

HRESULT BaseFilter::GetClassID(Guid* clsid) {
    if (!clsid) return E_POINTER;
    *clsid = clsid_;
    return S_OK;
}

// The filter lock is held throughout, so a worker that needs it cannot finish until the waits here
// give up. The two waits run one after the other: with a bound of 200 ms, Stop can block for about
// 400 ms. A repeated Stop returns at once and does not wait again.
HRESULT BaseFilter::Stop() {
    std::lock_guard fl(filter_lock_);
    if (state() == FilterState::Stopped) return S_OK;
    // Published before anything is woken, so a streaming call that resumes or arrives from here on
    // sees Stopped and does not begin new work.
    state_.store(FilterState::Stopped, std::memory_order_release);
    for (int i = 0; i < Pins(); ++i) PinAt(i)->Inactive();
    WakeStreaming();
    const uint32_t bound = stop_bound();
    // The result is not needed here: GetState asks ThreadsRunning itself and reports a thread that
    // outlived the bound.
    JoinThreads(bound);
    // The lock is taken only to prove that no streaming call is inside. Later calls may still take
    // it, but CheckStreaming turns them away.
    if (streaming_.try_lock_for(bound)) {
        streaming_.unlock();
        streaming_stuck_ = false;
    } else {
        LogLine("filter \"%s\": a streaming call still runs %u ms after stop; left to end", name_.c_str(), bound);
        streaming_stuck_ = true;
    }
    OnStateChanged(FilterState::Stopped);
    return S_OK;
}

// Pins are activated only when coming from Stopped; from Running only the state changes.
// Activation precedes the state change, so allocators are committed before input pins start to
// accept samples.
HRESULT BaseFilter::Pause() {
    std::lock_guard fl(filter_lock_);
    if (state() == FilterState::Stopped) {
        for (int i = 0; i < Pins(); ++i) {
            HRESULT hr = PinAt(i)->Active();
            if (Failed(hr)) {
                // Undoes the pins already activated and leaves the filter stopped. If pin 2 of
                // three fails, pins 0 and 1 are deactivated; pin 2 gets no Inactive call, so an
                // Active that fails must clean up after itself.
                for (int j = 0; j < i; ++j) PinAt(j)->Inactive();
                return hr;
            }
        }
    }
    state_.store(FilterState::Paused, std::memory_order_release);
    OnStateChanged(FilterState::Paused);
    return S_OK;
}

HRESULT BaseFilter::Run(REFERENCE_TIME start) {
    std::lock_guard fl(filter_lock_);
    if (state() == FilterState::Stopped) {
        // Starting from Stopped passes through Paused, so OnStateChanged is called twice, first
        // with Paused and then with Running. Pause takes the filter lock again, which works
        // because it is recursive.
        HRESULT hr = Pause();
        if (Failed(hr)) return hr;
    }
    {
        std::lock_guard lk(shared_mu_);
        // Stored before Running is published, so StreamTime cannot see Running and still use the
        // previous start time. Calling Run on a running filter simply replaces the start.
        start_ = start;
    }
    state_.store(FilterState::Running, std::memory_order_release);
    OnStateChanged(FilterState::Running);
    return S_OK;
}

// Answers at once, whatever timeout is passed, and takes no filter lock. The state is filled in
// even when the answer is VFW_S_STATE_INTERMEDIATE.
HRESULT BaseFilter::GetState(uint32_t, FilterState* state) {
    if (!state) return E_POINTER;
    *state = this->state();
    if (*state == FilterState::Stopped) {
        // The lock is examined only after a Stop that timed out, so a late call that holds it
        // briefly just to be refused is not reported as unfinished streaming. The flag is cleared
        // the first time the lock is found free.
        if (streaming_stuck_.load()) {
            if (streaming_.held()) return VFW_S_STATE_INTERMEDIATE;
            streaming_stuck_ = false;
        }
        if (ThreadsRunning()) return VFW_S_STATE_INTERMEDIATE;
    }
    return S_OK;
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock) {
    std::lock_guard fl(filter_lock_);
    std::lock_guard lk(shared_mu_);
    clock_ = clock;
    return S_OK;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock) {
    if (!clock) return E_POINTER;
    std::lock_guard lk(shared_mu_);
    *clock = ComPtr<IReferenceClock>(clock_).detach();
    return S_OK;
}

ComPtr<IReferenceClock> BaseFilter::clock() {
    std::lock_guard lk(shared_mu_);
    return clock_;
}

REFERENCE_TIME BaseFilter::start_time() {
    std::lock_guard lk(shared_mu_);
    return start_;
}

// Clock and start are copied as a pair under the mutex, and the clock is called after it is
// released, so a slow clock does not hold up other users. A clock at 5,000,000 with a start of
// 3,000,000 gives 2,000,000; before the start time is reached the result is negative.
REFERENCE_TIME BaseFilter::StreamTime() {
    if (state() != FilterState::Running) return 0;
    ComPtr<IReferenceClock> c;
    REFERENCE_TIME start = 0;
    {
        std::lock_guard lk(shared_mu_);
        c = clock_;
        start = start_;
    }
    if (!c) return 0;
    REFERENCE_TIME now = 0;
    c->GetTime(&now);
    return now - start;
}

int BaseFilter::PinCount() { return Pins(); }

HRESULT BaseFilter::GetPin(int index, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    // This is a success code, so callers must compare with S_OK or check the pointer, which stays
    // null.
    if (index < 0 || index >= Pins()) return VFW_S_NO_MORE_ITEMS;
    BasePin* p = PinAt(index);
    p->AddRef();
    *pin = p;
    return S_OK;
}

// The match is exact, and the first pin wins if two share a name. The pin returned carries a
// reference, added by GetPin.
HRESULT BaseFilter::FindPin(const std::string& id, IPin** pin) {
    if (!pin) return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < Pins(); ++i) {
        if (PinAt(i)->name() == id) return GetPin(i, pin);
    }
    return VFW_E_NOT_FOUND;
}

HRESULT BaseFilter::QueryFilterInfo(FilterInfo* info) {
    if (!info) return E_POINTER;
    std::lock_guard fl(filter_lock_);
    info->name = name_;
    info->graph = graph_;
    return S_OK;
}

// The graph is kept as a plain pointer without a reference, while the sink is held with one. The
// sink is queried before shared_mu_ is taken, so no graph code runs under that mutex.
HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const std::string& name) {
    std::lock_guard fl(filter_lock_);
    graph_ = graph;
    name_ = graph ? name : std::string();
    ComPtr<IMediaEventSink> sink = QueryAs<IMediaEventSink>(graph);
    std::lock_guard lk(shared_mu_);
    sink_ = sink;
    return S_OK;
}

HRESULT BaseFilter::NotifyEvent(int32_t code, intptr_t param1, intptr_t param2) {
    ComPtr<IMediaEventSink> sink;
    {
        std::lock_guard lk(shared_mu_);
        sink = sink_;
    }
    if (!sink) return E_NOTIMPL;
    // Completion events name their sender when the caller gave none. The cast to IBaseFilter comes
    // first because, with several bases, the address of that base need not equal this.
    if (code == EC_COMPLETE && param2 == 0) param2 = reinterpret_cast<intptr_t>(static_cast<IBaseFilter*>(this));
    return sink->Notify(code, param1, param2);
}

// ---- BasePin ----

BasePin::BasePin(BaseFilter* filter, std::string name, PinDirection dir)
    : filter_(filter), name_(std::move(name)), dir_(dir) {
    // The getter reads category_ when it is called, so a category set after construction is the
    // one reported.
    properties().Add(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, PropertyTable::Value<Guid>([this] { return category_; }));
}

HRESULT BasePin::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IPin>(iid, this, out) || Offer<IKsPropertySet>(iid, this, out)) return S_OK;
    if (iid == IUnknown::kIid) return Offer<IPin>(IPin::kIid, this, out) ? S_OK : E_NOINTERFACE;
    return QueryExtra(iid, out) ? S_OK : E_NOINTERFACE;
}

// A fully specified type gets exactly one attempt, and its error is returned. Otherwise the type
// acts as a pattern: this pin's own types are tried first, then the receiver's, and individual
// failures are dropped in favour of VFW_E_NO_ACCEPTABLE_TYPES. This filter's lock stays held while
// the receiver takes its own, hence upstream before downstream.
HRESULT BasePin::Connect(IPin* receive, const MediaType* type) {
    if (!receive) return E_POINTER;
    std::lock_guard fl(filter_->filter_lock());
    if (dir_ != PinDirection::Output) return VFW_E_INVALID_DIRECTION;
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->state() != FilterState::Stopped) return VFW_E_NOT_STOPPED;
    PinDirection other{};
    if (Failed(receive->QueryDirection(&other)) || other != PinDirection::Input) return VFW_E_INVALID_DIRECTION;
    if (type && type->IsFullySpecified()) return TryConnection(receive, *type);
    const MediaType pattern = type ? *type : MediaType{};
    MediaType mt;
    for (int i = 0; GetMediaType(i, &mt) == S_OK; ++i) {
        if (mt.Matches(pattern) && TryConnection(receive, mt) == S_OK) return S_OK;
    }
    for (int i = 0; receive->GetMediaType(i, &mt) == S_OK; ++i) {
        if (mt.Matches(pattern) && TryConnection(receive, mt) == S_OK) return S_OK;
    }
    return VFW_E_NO_ACCEPTABLE_TYPES;
}

HRESULT BasePin::TryConnection(IPin* receive, const MediaType& type) {
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    // Peer and type are set before the receiver is called, so that it can query this pin during
    // the handshake. Each failure below must clear them again, or the next candidate would start
    // from a half-made connection.
    connected_ = receive;
    mt_ = type;
    HRESULT hr = receive->ReceiveConnection(this, type);
    if (Succeeded(hr)) {
        hr = CompleteConnect(receive);
        if (Succeeded(hr)) return S_OK;
        // The receiver had already accepted, so its side has to be undone as well.
        receive->Disconnect();
    }
    BreakConnect();
    connected_.reset();
    mt_ = {};
    return Failed(hr) ? hr : VFW_E_CANNOT_CONNECT;
}

HRESULT BasePin::ReceiveConnection(IPin* connector, const MediaType& type) {
    if (!connector) return E_POINTER;
    std::lock_guard fl(filter_->filter_lock());
    if (dir_ != PinDirection::Input) return VFW_E_INVALID_DIRECTION;
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    if (filter_->state() != FilterState::Stopped) return VFW_E_NOT_STOPPED;
    if (CheckMediaType(type) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    connected_ = connector;
    mt_ = type;
    HRESULT hr = CompleteConnect(connector);
    if (Failed(hr)) {
        BreakConnect();
        connected_.reset();
        mt_ = {};
    }
    return hr;
}

// Clears this side only; the peer needs its own Disconnect. BreakConnect runs while the peer and
// type are still set, so overrides can use them.
HRESULT BasePin::Disconnect() {
    std::lock_guard fl(filter_->filter_lock());
    if (!connected_) return S_FALSE;
    if (filter_->state() != FilterState::Stopped) return VFW_E_NOT_STOPPED;
    BreakConnect();
    connected_.reset();
    mt_ = {};
    return S_OK;
}

HRESULT BasePin::ConnectedTo(IPin** pin) {
    if (!pin) return E_POINTER;
    std::lock_guard fl(filter_->filter_lock());
    *pin = ComPtr<IPin>(connected_).detach();
    return *pin ? S_OK : VFW_E_NOT_CONNECTED;
}

HRESULT BasePin::ConnectionMediaType(MediaType* type) {
    if (!type) return E_POINTER;
    std::lock_guard fl(filter_->filter_lock());
    if (!connected_) {
        *type = {};
        return VFW_E_NOT_CONNECTED;
    }
    *type = mt_;
    return S_OK;
}

HRESULT BasePin::QueryPinInfo(PinInfo* info) {
    if (!info) return E_POINTER;
    // The caller receives this reference with info->filter and must release it.
    filter_->AddRef();
    info->filter = filter_;
    info->dir = dir_;
    info->name = name_;
    return S_OK;
}

HRESULT BasePin::QueryDirection(PinDirection* dir) {
    if (!dir) return E_POINTER;
    *dir = dir_;
    return S_OK;
}

HRESULT BasePin::QueryId(std::string* id) {
    if (!id) return E_POINTER;
    *id = name_;
    return S_OK;
}

// ---- BaseInputPin ----

bool BaseInputPin::QueryExtra(const Guid& iid, void** out) { return Offer<IMemInputPin>(iid, this, out); }

HRESULT BaseInputPin::GetAllocator(IMemAllocator** allocator) {
    if (!allocator) return E_POINTER;
    std::lock_guard lk(alloc_mu_);
    // Created on first request and then kept, so repeated calls return the same allocator until
    // NotifyAllocator replaces it.
    if (!allocator_) allocator_ = ComPtr<IMemAllocator>(MemAllocator::Create().get());
    *allocator = ComPtr<IMemAllocator>(allocator_).detach();
    return S_OK;
}

HRESULT BaseInputPin::NotifyAllocator(IMemAllocator* allocator, bool read_only) {
    if (!allocator) return E_POINTER;
    std::lock_guard lk(alloc_mu_);
    allocator_ = allocator;
    read_only_ = read_only;
    return S_OK;
}

ComPtr<IMemAllocator> BaseInputPin::allocator() {
    std::lock_guard lk(alloc_mu_);
    return allocator_;
}

HRESULT BaseInputPin::CheckStreaming() {
    if (filter()->state() == FilterState::Stopped) return VFW_E_WRONG_STATE;
    if (flushing()) return S_FALSE;
    return S_OK;
}

HRESULT BaseInputPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    std::lock_guard sl(filter()->streaming_lock());
    // Checked after the lock is obtained: a call that waited behind Stop or BeginFlush must see
    // the new state. OnReceive then runs with the streaming lock held.
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return OnReceive(sample);
}

HRESULT BaseInputPin::EndOfStream() {
    std::lock_guard sl(filter()->streaming_lock());
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return OnEndOfStream();
}

// The flag goes up first so that new samples are refused, then the hook wakes waiting calls, and
// only then is the lock tried; in another order the wait could run its full bound for nothing. A
// timeout is only logged.
HRESULT BaseInputPin::BeginFlush() {
    flushing_.store(true, std::memory_order_release);
    OnBeginFlush();
    TimedLock& sl = filter()->streaming_lock();
    if (sl.try_lock_for(filter()->stop_bound())) {
        sl.unlock();
    } else {
        LogLine("pin \"%s\": a Receive still runs after a flush began", name().c_str());
    }
    return S_OK;
}

HRESULT BaseInputPin::EndFlush() {
    // The hook runs while samples are still refused, so a derived pin can reset its state before
    // the next one arrives.
    OnEndFlush();
    flushing_.store(false, std::memory_order_release);
    return S_OK;
}

// Unlike Receive, this makes no state check, so a segment is also accepted while stopped or
// flushing.
HRESULT BaseInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    std::lock_guard sl(filter()->streaming_lock());
    OnNewSegment(start, stop, rate);
    return S_OK;
}

HRESULT BaseInputPin::Inactive() {
    // A flush still open at stop is cancelled here; otherwise the pin would go on refusing samples
    // after a restart.
    flushing_.store(false, std::memory_order_release);
    if (ComPtr<IMemAllocator> a = allocator()) a->Decommit();
    return S_OK;
}

// ---- BaseOutputPin ----

HRESULT BaseOutputPin::CompleteConnect(IPin* receive) {
    input_ = QueryAs<IMemInputPin>(receive);
    if (!input_) return E_NOINTERFACE;
    return DecideAllocator();
}

HRESULT BaseOutputPin::DecideAllocator() {
    ALLOCATOR_PROPERTIES request{};
    // The result is ignored on purpose: an input pin with no wishes answers E_NOTIMPL and the
    // request stays all zero.
    input_->GetAllocatorRequirements(&request);
    ComPtr<IMemAllocator> a;
    if (Succeeded(input_->GetAllocator(a.put()))) {
        // Works on a copy, so that changes made by DecideBufferSize for the receiver's allocator
        // do not leak into the fallback attempt with a new one.
        ALLOCATOR_PROPERTIES r = request;
        if (Succeeded(DecideBufferSize(a.get(), &r)) && Succeeded(input_->NotifyAllocator(a.get(), false))) {
            allocator_ = a;
            return S_OK;
        }
    }
    a = ComPtr<IMemAllocator>(MemAllocator::Create().get());
    HRESULT hr = DecideBufferSize(a.get(), &request);
    if (Failed(hr)) return hr;
    hr = input_->NotifyAllocator(a.get(), false);
    if (Failed(hr)) return hr;
    allocator_ = a;
    return S_OK;
}

// Also runs after a failed CompleteConnect, when the allocator may not have been set yet.
void BaseOutputPin::BreakConnect() {
    if (allocator_) allocator_->Decommit();
    allocator_.reset();
    input_.reset();
}

HRESULT BaseOutputPin::Active() {
    // An unconnected output does not keep the filter from starting.
    if (!IsConnected()) return S_OK;
    return allocator_ ? allocator_->Commit() : VFW_E_NO_ALLOCATOR;
}

HRESULT BaseOutputPin::Inactive() {
    if (allocator_) allocator_->Decommit();
    return S_OK;
}

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                         uint32_t flags) {
    if (!allocator_) return VFW_E_NO_ALLOCATOR;
    return allocator_->GetBuffer(sample, start, stop, flags);
}

// Reads input_ without a lock, relying on connections being changed only while the filter is
// stopped.
HRESULT BaseOutputPin::Deliver(IMediaSample* sample) {
    if (!input_) return VFW_E_NOT_CONNECTED;
    return input_->Receive(sample);
}

HRESULT BaseOutputPin::DeliverEndOfStream() { return peer() ? peer()->EndOfStream() : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverBeginFlush() { return peer() ? peer()->BeginFlush() : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverEndFlush() { return peer() ? peer()->EndFlush() : VFW_E_NOT_CONNECTED; }
HRESULT BaseOutputPin::DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    return peer() ? peer()->NewSegment(start, stop, rate) : VFW_E_NOT_CONNECTED;
}

// ---- ForwardingPin ----

HRESULT ForwardingPin::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // IPin and IUnknown are answered here so that callers stay with the outer pin; other
    // interfaces come from the target.
    if (Offer<IPin>(iid, this, out)) return S_OK;
    if (iid == IUnknown::kIid) return Offer<IPin>(IPin::kIid, this, out) ? S_OK : E_NOINTERFACE;
    return target_->QueryInterface(iid, out);
}

HRESULT ForwardingPin::QueryPinInfo(PinInfo* info) {
    HRESULT hr = target_->QueryPinInfo(info);
    if (Failed(hr)) return hr;
    // The target returned a referenced inner filter. That reference is given back and replaced by
    // one on the owner, so callers see the outer filter.
    if (info->filter) info->filter->Release();
    owner_->AddRef();
    info->filter = owner_;
    return S_OK;
}

}  // namespace kiso::media

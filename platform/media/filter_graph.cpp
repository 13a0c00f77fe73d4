/*
 * Builds a chain of connected filters and plays it as one unit under a single recursive lock.
 * Connecting tries the two pins directly and then searches for transforms to put between them; a
 * state change walks the filters so that receivers change before their suppliers; position is
 * worked out from a base, the clock and the rate. Filters report into a separate queue with its
 * own lock. That queue serves the application, and holds back two kinds of notice for a worker
 * thread, which takes the graph lock to finish a pause or a step. Running from stopped passes
 * through paused first.
 */
#include "platform/media/filter_graph.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "platform/media/reference_filters.h"
#include "platform/media/worker_thread.h"

namespace kiso::media {
namespace {

using namespace com;

// What the parameters mean depends on the code. In an EC_COMPLETE sent by a renderer param2
// identifies that renderer, while the combined one the queue posts carries S_OK and 0.
struct GraphEvent {
    int32_t code;
    intptr_t param1, param2;
};

// The graph's event sink. Filters hold it, not the graph, so a filter that
// outlives its graph can still post. Notify only takes the queue's lock.
class EventQueue final : public IMediaEventSink {
public:
    // In semaphore mode each read takes one from the counter, so the descriptor stays readable
    // while events are queued: three posts and one Get leave a count of two. Non-blocking mode
    // keeps a read from hanging under the lock. If eventfd fails, fd_ is negative and the queue
    // works without a descriptor.
    EventQueue() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}
    ~EventQueue() {
        if (fd_ >= 0) close(fd_);
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        return Offer<IMediaEventSink>(iid, this, out) || Offer<IUnknown>(iid, this, out) ? S_OK : E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        const uint32_t left = refs_.Drop();
        if (!left) delete this;
        return left;
    }

    HRESULT Notify(int32_t code, intptr_t p1, intptr_t p2) override {
        std::lock_guard lk(mu_);
        // These two notices need the graph lock, which the posting thread must not wait for here,
        // so they go to the worker. They skip the descriptor because the application has nothing
        // to fetch yet.
        if (code == EC_RENDERER_READY || code == EC_STEP_COMPLETE) {
            internal_.push_back({code, p1, p2});
            cv_.notify_all();
            return S_OK;
        }
        // Completion is counted per renderer, with p2 as its identity. With two renderers the
        // first notice is only recorded and the second posts one EC_COMPLETE; a repeat or an
        // unknown sender is swallowed. With no expected renderers the event passes through
        // unchanged below.
        if (code == EC_COMPLETE && !renderers_.empty()) {
            if (!renderers_.count(p2) || !completed_.insert(p2).second) return S_OK;
            if (completed_.size() == renderers_.size()) PostLocked({EC_COMPLETE, S_OK, 0});
            return S_OK;
        }
        PostLocked({code, p1, p2});
        return S_OK;
    }

    void Post(const GraphEvent& e) {
        std::lock_guard lk(mu_);
        PostLocked(e);
    }

    // EC_COMPLETE is sent once all of these sent theirs.
    void ExpectRenderers(std::set<intptr_t> renderers) {
        std::lock_guard lk(mu_);
        renderers_ = std::move(renderers);
        // A new round starts empty, so a renderer that finished before a seek has to finish again
        // before EC_COMPLETE goes out.
        completed_.clear();
    }

    HRESULT Get(GraphEvent* e, uint32_t timeout_ms) {
        std::unique_lock lk(mu_);
        // The predicate is tested before any waiting, so a timeout of 0 simply polls. Internal
        // notices wake this wait too, but do not end it.
        if (!cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return !events_.empty(); })) return E_ABORT;
        *e = events_.front();
        events_.pop_front();
        uint64_t one = 0;
        // One read for one popped event keeps the counter in step with the queue length.
        if (fd_ >= 0) [[maybe_unused]] auto n = read(fd_, &one, sizeof one);
        return S_OK;
    }

    // For the graph's worker: the next internal notice, or false on quit.
    bool WaitInternal(GraphEvent* e) {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return quit_ || !internal_.empty(); });
        // Quit is tested before the queue, so notices still pending at shutdown are dropped.
        if (quit_) return false;
        *e = internal_.front();
        internal_.pop_front();
        return true;
    }
    void Quit() {
        std::lock_guard lk(mu_);
        quit_ = true;
        cv_.notify_all();
    }

    int fd() const { return fd_; }

private:
    void PostLocked(const GraphEvent& e) {
        events_.push_back(e);
        if (fd_ >= 0) {
            const uint64_t one = 1;
            [[maybe_unused]] auto n = write(fd_, &one, sizeof one);
        }
        // Get and WaitInternal wait on the same condition variable for different things, so waking
        // just one thread could wake the wrong one and leave the other asleep.
        cv_.notify_all();
    }

    RefCount refs_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<GraphEvent> events_;
    std::deque<GraphEvent> internal_;
    std::set<intptr_t> renderers_;
    std::set<intptr_t> completed_;
    bool quit_ = false;
    int fd_;
};

struct GraphFilter {
    ComPtr<IBaseFilter> filter;
    std::string name;
};

// Returns a snapshot holding a reference on each pin, so a caller can disconnect pins while
// walking it. An index for which GetPin does not return S_OK is left out.
template <typename I>
std::vector<ComPtr<I>> PinsOf(IBaseFilter* f) {
    std::vector<ComPtr<I>> pins;
    for (int i = 0; i < f->PinCount(); ++i) {
        ComPtr<IPin> p;
        if (f->GetPin(i, p.put()) == S_OK) pins.push_back(p);
    }
    return pins;
}

std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* f, PinDirection dir) {
    std::vector<ComPtr<IPin>> out;
    for (auto& p : PinsOf<IPin>(f)) {
        PinDirection d{};
        if (p->QueryDirection(&d) == S_OK && d == dir) out.push_back(p);
    }
    return out;
}

// QueryPinInfo hands back a counted filter reference, and Adopt takes it over without adding
// another. The result is null for a null pin, a failed query or a pin with no filter.
ComPtr<IBaseFilter> FilterOfPin(IPin* pin) {
    PinInfo info;
    if (!pin || Failed(pin->QueryPinInfo(&info)) || !info.filter) return nullptr;
    return ComPtr<IBaseFilter>::Adopt(info.filter);
}

class FilterGraph final : public IGraphBuilder,
                          public IMediaControl,
                          public IMediaEvent,
                          public IMediaFilter,
                          public IMediaSeeking,
                          public IVideoFrameStep,
                          public IBasicAudio,
                          public IBasicVideo,
                          public IVideoWindow {
public:
    // The worker starts in the body, once the queue and the other members exist. Its lambda holds
    // a plain pointer to the graph, so the thread does not keep the graph alive.
    FilterGraph() : events_(MakeObject<EventQueue>()) {
        worker_.Start("graph events", [this] { WorkerLoop(); });
    }

    ~FilterGraph() {
        {
            // The lock is released before the join below: the worker may be waiting for it to
            // handle a notice, and joining while holding it would block both sides. RemoveLocked
            // shortens filters_ on each pass, which ends the loop.
            std::lock_guard gl(mu_);
            StopLocked();
            while (!filters_.empty()) RemoveLocked(filters_.back().filter.get());
        }
        events_->Quit();
        worker_.Join(kDefaultStopBoundMs);
    }

    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // The sink is answered by the queue object itself, with its own reference count, so
        // holding the sink adds no reference to the graph.
        if (iid == IMediaEventSink::kIid) return events_->QueryInterface(iid, out);
        if (Offer<IGraphBuilder>(iid, this, out) || Offer<IFilterGraph>(iid, this, out) ||
            Offer<IMediaControl>(iid, this, out) || Offer<IMediaEvent>(iid, this, out) ||
            Offer<IMediaFilter>(iid, this, out) || Offer<IMediaSeeking>(iid, this, out) ||
            Offer<IVideoFrameStep>(iid, this, out) || Offer<IBasicAudio>(iid, this, out) ||
            Offer<IBasicVideo>(iid, this, out) || Offer<IVideoWindow>(iid, this, out))
            return S_OK;
        // COM compares IUnknown pointers to tell objects apart. With several bases there are
        // several possible addresses, so IUnknown is always answered through IGraphBuilder.
        if (iid == IUnknown::kIid) return Offer<IGraphBuilder>(IGraphBuilder::kIid, this, out) ? S_OK : E_NOINTERFACE;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        const uint32_t left = refs_.Drop();
        if (!left) delete this;
        return left;
    }

    // ---- IFilterGraph / IGraphBuilder ----

    HRESULT AddFilter(IBaseFilter* filter, const std::string& name) override {
        if (!filter) return E_POINTER;
        std::lock_guard gl(mu_);
        if (Find(filter) >= 0) return E_INVALIDARG;
        std::string unique = name.empty() ? "Filter" : name;
        HRESULT result = S_OK;
        // The suffix is put on the original name each time, so adding "A" three times gives "A",
        // "A 0001" and "A 0002". The duplicate code is still a success code, which lets TryThrough
        // add several unnamed transforms.
        for (int n = 1; FindByName(unique) >= 0; ++n) {
            char suffix[16];
            snprintf(suffix, sizeof suffix, " %04d", n);
            unique = (name.empty() ? "Filter" : name) + suffix;
            result = VFW_S_DUPLICATE_NAME;
        }
        // Joining comes before the filter is stored, so a refusal leaves the list as it was.
        HRESULT hr = filter->JoinFilterGraph(this, unique);
        if (Failed(hr)) return hr;
        filters_.push_back({filter, unique});
        // A filter added after the clock was picked would otherwise miss it, since PauseLocked
        // does not hand out a clock that is already held.
        if (clock_) filter->SetSyncSource(clock_.get());
        return result;
    }

    HRESULT RemoveFilter(IBaseFilter* filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard gl(mu_);
        return RemoveLocked(filter);
    }

    int FilterCount() override {
        std::lock_guard gl(mu_);
        return static_cast<int>(filters_.size());
    }

    HRESULT GetFilter(int index, IBaseFilter** filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard gl(mu_);
        *filter = nullptr;
        // Running off the end is a success code with a null filter, so callers must test for S_OK
        // or null and not just for failure. A filter that is returned carries a reference the
        // caller has to release.
        if (index < 0 || index >= static_cast<int>(filters_.size())) return VFW_S_NO_MORE_ITEMS;
        *filter = ComPtr<IBaseFilter>(filters_[static_cast<size_t>(index)].filter).detach();
        return S_OK;
    }

    HRESULT FindFilterByName(const std::string& name, IBaseFilter** filter) override {
        if (!filter) return E_POINTER;
        std::lock_guard gl(mu_);
        *filter = nullptr;
        const int i = FindByName(name);
        if (i < 0) return VFW_E_NOT_FOUND;
        *filter = ComPtr<IBaseFilter>(filters_[static_cast<size_t>(i)].filter).detach();
        return S_OK;
    }

    HRESULT ConnectDirect(IPin* out, IPin* in, const MediaType* type) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard gl(mu_);
        HRESULT hr = CheckPins(out, in);
        if (Failed(hr)) return hr;
        return out->Connect(in, type);
    }

    HRESULT Disconnect(IPin* pin) override {
        if (!pin) return E_POINTER;
        std::lock_guard gl(mu_);
        // This disconnects just the given end; the peer needs its own call, as RemoveLocked does
        // for both ends.
        return pin->Disconnect();
    }

    HRESULT Connect(IPin* out, IPin* in) override {
        if (!out || !in) return E_POINTER;
        std::lock_guard gl(mu_);
        HRESULT hr = CheckPins(out, in);
        if (Failed(hr)) return hr;
        return ConnectLocked(out, in, 0);
    }

    // ---- IMediaControl ----

    HRESULT Run() override {
        std::lock_guard gl(mu_);
        return RunLocked();
    }
    HRESULT Pause() override {
        std::lock_guard gl(mu_);
        return PauseLocked();
    }
    HRESULT Stop() override {
        std::lock_guard gl(mu_);
        // Clearing this first keeps a late step notice from pausing a graph that has been stopped.
        stepping_ = false;
        return StopLocked();
    }

    HRESULT GetState(uint32_t timeout_ms, FilterState* state) override {
        if (!state) return E_POINTER;
        std::lock_guard gl(mu_);
        *state = state_;
        // All filters share one deadline. With 100 ms given and 70 ms spent on the first filter,
        // the second gets about 30 ms, and once time is up the rest are asked with 0.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        HRESULT result = S_OK;
        for (auto& f : filters_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            FilterState fs{};
            HRESULT hr = f.filter->GetState(static_cast<uint32_t>(std::max<int64_t>(left.count(), 0)), &fs);
            if (Failed(hr)) return hr;
            if (hr == VFW_S_STATE_INTERMEDIATE) result = hr;
        }
        return result;
    }

    // ---- IMediaEvent ----

    HRESULT GetEventHandle(int* fd) override {
        if (!fd) return E_POINTER;
        *fd = events_->fd();
        return *fd >= 0 ? S_OK : E_FAIL;
    }
    HRESULT GetEvent(int32_t* code, intptr_t* p1, intptr_t* p2, uint32_t timeout_ms) override {
        if (!code || !p1 || !p2) return E_POINTER;
        GraphEvent e{};
        HRESULT hr = events_->Get(&e, timeout_ms);
        if (Failed(hr)) return hr;
        *code = e.code, *p1 = e.param1, *p2 = e.param2;
        return S_OK;
    }
    HRESULT WaitForCompletion(uint32_t timeout_ms, int32_t* code) override {
        if (!code) return E_POINTER;
        // No graph lock is taken here, so the worker and other callers can go on while this waits.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            GraphEvent e{};
            // Events other than the three below are taken off the queue and dropped. After the
            // deadline the timeout is held at 0, so events already queued are still looked through
            // before E_ABORT.
            if (Failed(events_->Get(&e, static_cast<uint32_t>(std::max<int64_t>(left.count(), 0))))) return E_ABORT;
            if (e.code == EC_COMPLETE || e.code == EC_USERABORT || e.code == EC_ERRORABORT) {
                *code = e.code;
                return S_OK;
            }
        }
    }

    // ---- IMediaFilter (the clock) ----

    HRESULT SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard gl(mu_);
        // start_ is a reading of the current clock, so changing clocks in mid-stream would make
        // stream time meaningless.
        if (state_ != FilterState::Stopped) return VFW_E_NOT_STOPPED;
        clock_ = clock;
        // This is set for a null clock as well, and stops PauseLocked from choosing one for a
        // caller who wants none.
        clock_chosen_ = true;
        for (auto& f : filters_) f.filter->SetSyncSource(clock);
        return S_OK;
    }
    HRESULT GetSyncSource(IReferenceClock** clock) override {
        if (!clock) return E_POINTER;
        std::lock_guard gl(mu_);
        *clock = ComPtr<IReferenceClock>(clock_).detach();
        return *clock ? S_OK : S_FALSE;
    }
    HRESULT SetDefaultSyncSource() override {
        std::lock_guard gl(mu_);
        if (state_ != FilterState::Stopped) return VFW_E_NOT_STOPPED;
        clock_chosen_ = false;
        return ChooseClock();
    }

    // ---- IMediaSeeking ----

    HRESULT GetCapabilities(uint32_t* caps) override {
        if (!caps) return E_POINTER;
        std::lock_guard gl(mu_);
        // Starting from all bits lets the loop keep just what every answering seeker supports:
        // 0111 and 0101 give 0101. The current position is added at the end because the graph
        // works it out itself, even with no seekers.
        uint32_t all = ~0u;
        bool any = false;
        for (auto& s : Seekers()) {
            uint32_t c = 0;
            if (Succeeded(s->GetCapabilities(&c))) all &= c, any = true;
        }
        *caps = (any ? all : 0) | AM_SEEKING_CanGetCurrentPos;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* duration) override {
        if (!duration) return E_POINTER;
        std::lock_guard gl(mu_);
        bool any = false;
        *duration = 0;
        // The longest stream decides: durations of 40 and 60 give 60. Seekers that fail are passed
        // over.
        for (auto& s : Seekers()) {
            REFERENCE_TIME d = 0;
            if (Succeeded(s->GetDuration(&d))) *duration = std::max(*duration, d), any = true;
        }
        return any ? S_OK : E_NOTIMPL;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME* position) override {
        if (!position) return E_POINTER;
        std::lock_guard gl(mu_);
        *position = CurrentPositionLocked();
        return S_OK;
    }
    HRESULT GetStopPosition(REFERENCE_TIME* stop) override {
        if (!stop) return E_POINTER;
        std::lock_guard gl(mu_);
        for (auto& s : Seekers())
            if (Succeeded(s->GetStopPosition(stop))) return S_OK;
        return E_NOTIMPL;
    }
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t current_flags, REFERENCE_TIME* stop,
                         uint32_t stop_flags) override {
        std::lock_guard gl(mu_);
        return SetPositionsLocked(current, current_flags, stop, stop_flags);
    }
    HRESULT SetRate(double rate) override {
        // Written as a negated test so that NaN is refused along with zero and negative rates.
        if (!(rate > 0)) return E_INVALIDARG;
        std::lock_guard gl(mu_);
        for (auto& s : Seekers()) {
            HRESULT hr = s->SetRate(rate);
            if (Failed(hr) && hr != E_NOTIMPL) return hr;
        }
        // The time played so far must be converted at the old rate, so this comes before rate_
        // changes. Stream time then restarts at zero; otherwise the old stretch would be counted
        // again at the new rate.
        position_base_ = CurrentPositionLocked();
        rate_ = rate;
        RebaseStreamTime();
        return S_OK;
    }
    HRESULT GetRate(double* rate) override {
        if (!rate) return E_POINTER;
        std::lock_guard gl(mu_);
        *rate = rate_;
        return S_OK;
    }

    // ---- IVideoFrameStep ----

    HRESULT Step(uint32_t frames, IUnknown* step_object) override {
        std::lock_guard gl(mu_);
        auto steppers = Each<IVideoFrameStep>();
        if (steppers.empty()) return E_NOTIMPL;
        // The renderer is told of the step before the graph runs, so that it is prepared when
        // frames arrive.
        HRESULT hr = steppers.front()->Step(frames, step_object);
        if (Failed(hr)) return hr;
        // Tells WorkerLoop to pause the graph when EC_STEP_COMPLETE arrives.
        stepping_ = true;
        return state_ == FilterState::Running ? S_OK : RunLocked();
    }
    HRESULT CanStep(int32_t multiple, IUnknown* step_object) override {
        std::lock_guard gl(mu_);
        auto steppers = Each<IVideoFrameStep>();
        return steppers.empty() ? S_FALSE : steppers.front()->CanStep(multiple, step_object);
    }
    HRESULT CancelStep() override {
        std::lock_guard gl(mu_);
        // A step notice already queued for the worker is still passed to the application, but no
        // longer pauses the graph.
        stepping_ = false;
        for (auto& s : Each<IVideoFrameStep>()) s->CancelStep();
        return S_OK;
    }

    // ---- IBasicAudio / IBasicVideo: to the renderers that have them ----

    HRESULT put_Volume(int32_t volume) override {
        // Both ends, -10000 and 0, are accepted.
        if (volume > 0 || volume < -10000) return E_INVALIDARG;
        return ToEach<IBasicAudio>([&](IBasicAudio* a) { return a->put_Volume(volume); });
    }
    HRESULT get_Volume(int32_t* volume) override {
        if (!volume) return E_POINTER;
        return ToFirst<IBasicAudio>([&](IBasicAudio* a) { return a->get_Volume(volume); });
    }
    HRESULT SetSourcePosition(const Rect& r) override {
        return ToEach<IBasicVideo>([&](IBasicVideo* v) { return v->SetSourcePosition(r); });
    }
    HRESULT GetSourcePosition(Rect* r) override {
        if (!r) return E_POINTER;
        return ToFirst<IBasicVideo>([&](IBasicVideo* v) { return v->GetSourcePosition(r); });
    }
    HRESULT SetDestinationPosition(const Rect& r) override {
        return ToEach<IBasicVideo>([&](IBasicVideo* v) { return v->SetDestinationPosition(r); });
    }
    HRESULT GetDestinationPosition(Rect* r) override {
        if (!r) return E_POINTER;
        return ToFirst<IBasicVideo>([&](IBasicVideo* v) { return v->GetDestinationPosition(r); });
    }

    HRESULT GetVideoSize(int32_t* width, int32_t* height) override {
        if (!width || !height) return E_POINTER;
        return ToFirst<IBasicVideo>([&](IBasicVideo* v) { return v->GetVideoSize(width, height); });
    }

    // ---- IVideoWindow: to the video renderer ----
    HRESULT put_Owner(intptr_t window) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_Owner(window); });
    }
    HRESULT get_Owner(intptr_t* window) override {
        if (!window) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_Owner(window); });
    }
    HRESULT put_WindowStyle(int32_t style) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_WindowStyle(style); });
    }
    HRESULT get_WindowStyle(int32_t* style) override {
        if (!style) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_WindowStyle(style); });
    }
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->SetWindowPosition(left, top, width, height); });
    }
    HRESULT GetWindowPosition(int32_t* left, int32_t* top, int32_t* width, int32_t* height) override {
        if (!left || !top || !width || !height) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->GetWindowPosition(left, top, width, height); });
    }
    HRESULT put_Visible(int32_t visible) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_Visible(visible); });
    }
    HRESULT get_Visible(int32_t* visible) override {
        if (!visible) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_Visible(visible); });
    }
    HRESULT put_MessageDrain(intptr_t window) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_MessageDrain(window); });
    }
    HRESULT get_MessageDrain(intptr_t* window) override {
        if (!window) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_MessageDrain(window); });
    }
    HRESULT put_WindowStyleEx(int32_t style) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_WindowStyleEx(style); });
    }
    HRESULT get_WindowStyleEx(int32_t* style) override {
        if (!style) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_WindowStyleEx(style); });
    }
    HRESULT put_WindowState(int32_t state) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_WindowState(state); });
    }
    HRESULT get_WindowState(int32_t* state) override {
        if (!state) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_WindowState(state); });
    }
    HRESULT put_AutoShow(int32_t on) override {
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->put_AutoShow(on); });
    }
    HRESULT get_AutoShow(int32_t* on) override {
        if (!on) return E_POINTER;
        return ToFirst<IVideoWindow>([&](IVideoWindow* w) { return w->get_AutoShow(on); });
    }

private:
    int Find(IBaseFilter* f) const {
        for (size_t i = 0; i < filters_.size(); ++i)
            if (filters_[i].filter.get() == f) return static_cast<int>(i);
        return -1;
    }
    int FindByName(const std::string& name) const {
        for (size_t i = 0; i < filters_.size(); ++i)
            if (filters_[i].name == name) return static_cast<int>(i);
        return -1;
    }

    // Both pins must belong to filters held here. A pin without a filter gives null, which Find
    // does not match because AddFilter refuses null.
    HRESULT CheckPins(IPin* out, IPin* in) {
        if (Find(FilterOfPin(out).get()) < 0 || Find(FilterOfPin(in).get()) < 0) return VFW_E_NOT_IN_GRAPH;
        PinDirection d{};
        if (Failed(out->QueryDirection(&d)) || d != PinDirection::Output) return VFW_E_INVALID_DIRECTION;
        if (Failed(in->QueryDirection(&d)) || d != PinDirection::Input) return VFW_E_INVALID_DIRECTION;
        return S_OK;
    }

    HRESULT RemoveLocked(IBaseFilter* filter) {
        const int i = Find(filter);
        if (i < 0) return VFW_E_NOT_FOUND;
        // Erasing the list entry may drop the last reference, yet the filter is still queried for
        // its clock afterwards, so one is held until return.
        ComPtr<IBaseFilter> keep(filter);
        filter->Stop();
        // The filter is stopped before its pins are taken apart. Each link is broken at both ends,
        // so the peer is free to be connected again.
        for (auto& p : PinsOf<IPin>(filter)) {
            ComPtr<IPin> peer;
            if (p->ConnectedTo(peer.put()) == S_OK) {
                peer->Disconnect();
                p->Disconnect();
            }
        }
        filter->JoinFilterGraph(nullptr, {});
        filter->SetSyncSource(nullptr);
        filters_.erase(filters_.begin() + i);
        // A clock that belongs to the leaving filter goes with it. With clock_ null and
        // clock_chosen_ false, the next pause from stopped picks a new one.
        if (clock_ && QueryAs<IReferenceClock>(filter) == clock_) {
            clock_.reset();
            clock_chosen_ = false;
            for (auto& f : filters_) f.filter->SetSyncSource(nullptr);
        }
        return S_OK;
    }

    // Direct first; then each registered transform above "do not use" that
    // takes one of the output's types, by merit, to the given depth.
    HRESULT ConnectLocked(IPin* out, IPin* in, int depth) {
        HRESULT hr = out->Connect(in, nullptr);
        // A transform cannot help when the graph is not stopped or a pin is already taken, so
        // these two errors end the search.
        if (Succeeded(hr) || hr == VFW_E_NOT_STOPPED || hr == VFW_E_ALREADY_CONNECTED) return hr;
        // Depth starts at 0 and grows by one per inserted transform. At 4 just the direct attempt
        // above is made, so a chain holds at most four transforms.
        if (depth >= kMaxConnectDepth) return VFW_E_CANNOT_CONNECT;
        std::vector<KisoRegPinType> types;
        MediaType mt;
        for (int i = 0; out->GetMediaType(i, &mt) == S_OK; ++i) types.push_back({mt.majortype, mt.subtype});
        // The first call asks just for the number of matches, and the second fills an array of
        // that size.
        uint32_t count = 0;
        KisoMedia_FindFilters(KISO_MERIT_DO_NOT_USE + 1, types.data(), static_cast<uint32_t>(types.size()), nullptr, 0,
                              nullptr, 0, &count);
        std::vector<Guid> classes(count);
        KisoMedia_FindFilters(KISO_MERIT_DO_NOT_USE + 1, types.data(), static_cast<uint32_t>(types.size()), nullptr, 0,
                              classes.data(), count, &count);
        // The two calls may report different counts. The smaller one is kept, so no unfilled ids
        // are tried and the array is not overrun.
        classes.resize(std::min<size_t>(count, classes.size()));
        for (const Guid& clsid : classes) {
            if (TryThrough(clsid, out, in, depth)) return S_OK;
        }
        return VFW_E_CANNOT_CONNECT;
    }

    // Puts one new transform between the pins and recurses from its outputs. On success the filter
    // stays in the graph, connected; on failure it is removed again, so the next candidate starts
    // from the same graph.
    bool TryThrough(const Guid& clsid, IPin* out, IPin* in, int depth) {
        ComPtr<IBaseFilter> mid = CreateInstance<IBaseFilter>(clsid);
        if (!mid || Failed(AddFilter(mid.get(), std::string()))) return false;
        for (auto& mid_in : PinsOf(mid.get(), PinDirection::Input)) {
            if (Failed(out->Connect(mid_in.get(), nullptr))) continue;
            for (auto& mid_out : PinsOf(mid.get(), PinDirection::Output)) {
                if (Succeeded(ConnectLocked(mid_out.get(), in, depth + 1))) return true;
            }
            // Both ends are released so that the output pin is free for the transform's next
            // input.
            mid_in->Disconnect();
            out->Disconnect();
        }
        RemoveLocked(mid.get());
        return false;
    }

    // Filters in the order states change: every filter before those
    // upstream of it.
    std::vector<IBaseFilter*> DownstreamFirst() {
        std::vector<IBaseFilter*> order;
        std::set<IBaseFilter*> seen;
        // A filter is appended after everything it feeds, so source, decoder, renderer comes out
        // as renderer, decoder, source. The seen set visits a filter shared by two branches once
        // and ends any loop. The plain pointers stay valid because filters_ holds references while
        // the lock is held.
        std::function<void(IBaseFilter*)> visit = [&](IBaseFilter* f) {
            if (!seen.insert(f).second) return;
            for (auto& p : PinsOf(f, PinDirection::Output)) {
                ComPtr<IPin> peer;
                if (p->ConnectedTo(peer.put()) != S_OK) continue;
                ComPtr<IBaseFilter> down = FilterOfPin(peer.get());
                if (down && Find(down.get()) >= 0) visit(down.get());
            }
            order.push_back(f);
        };
        for (auto& f : filters_) visit(f.filter.get());
        return order;
    }

    template <typename I>
    std::vector<ComPtr<I>> Each() {
        std::vector<ComPtr<I>> out;
        for (auto& f : filters_)
            if (auto i = QueryAs<I>(f.filter.get())) out.push_back(i);
        return out;
    }
    std::vector<ComPtr<IMediaSeeking>> Seekers() { return Each<IMediaSeeking>(); }

    template <typename I, typename Fn>
    HRESULT ToEach(Fn fn) {
        std::lock_guard gl(mu_);
        auto all = Each<I>();
        if (all.empty()) return E_NOTIMPL;
        HRESULT result = S_OK;
        for (auto& i : all) {
            HRESULT hr = fn(i.get());
            // One failure does not keep the remaining filters from being asked; the last failure
            // is what the caller gets.
            if (Failed(hr)) result = hr;
        }
        return result;
    }
    template <typename I, typename Fn>
    HRESULT ToFirst(Fn fn) {
        std::lock_guard gl(mu_);
        auto all = Each<I>();
        // First means first in the order the filters were added.
        return all.empty() ? E_NOTIMPL : fn(all.front().get());
    }

    HRESULT ChooseClock() {
        ComPtr<IReferenceClock> chosen;
        // The first filter that offers a clock wins, and the system clock is used when none does.
        // clock_chosen_ is left alone, so the choice does not count as an explicit one.
        for (auto& f : filters_)
            if ((chosen = QueryAs<IReferenceClock>(f.filter.get()))) break;
        if (!chosen) {
            HRESULT hr = KisoMedia_GetSystemClock(chosen.put_void());
            if (Failed(hr)) return hr;
        }
        clock_ = chosen;
        for (auto& f : filters_) f.filter->SetSyncSource(clock_.get());
        return S_OK;
    }

    REFERENCE_TIME ClockNow() {
        REFERENCE_TIME now = 0;
        if (clock_) clock_->GetTime(&now);
        return now;
    }

    REFERENCE_TIME StreamTimeLocked() {
        // Stream time counts from start_ while running and stands still at paused_at_ otherwise.
        // Without a clock it is 0 while running.
        if (state_ == FilterState::Running) return clock_ ? ClockNow() - start_ : 0;
        return paused_at_;
    }

    // With a base of 500, a stream time of 200 and a rate of 2.0 the position is 900.
    REFERENCE_TIME CurrentPositionLocked() {
        return position_base_ + static_cast<REFERENCE_TIME>(static_cast<double>(StreamTimeLocked()) * rate_);
    }

    // Position and stream time start again from here.
    void RebaseStreamTime() {
        paused_at_ = 0;
        if (state_ == FilterState::Running) start_ = ClockNow();
    }

    // The addresses serve as identities and are not dereferenced, so no reference is kept. Notify
    // compares them with param2, so a renderer has to send this same IBaseFilter address with its
    // EC_COMPLETE.
    std::set<intptr_t> Renderers() {
        std::set<intptr_t> r;
        for (auto& f : Each<IAMFilterMiscFlags>())
            if (f->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) {
                ComPtr<IBaseFilter> base = QueryAs<IBaseFilter>(f.get());
                r.insert(reinterpret_cast<intptr_t>(base.get()));
            }
        return r;
    }

    HRESULT PauseLocked() {
        if (state_ == FilterState::Stopped) {
            // A null clock is left as it is if it was set explicitly; a clock already held is
            // kept.
            if (!clock_chosen_ && !clock_) {
                HRESULT hr = ChooseClock();
                if (Failed(hr)) return hr;
            }
            // This is set before any filter pauses. Data may start to flow during the loop below,
            // and clearing later could lose an early completion.
            events_->ExpectRenderers(Renderers());
            paused_at_ = 0;
        } else if (state_ == FilterState::Running) {
            // Taken before the filters are paused, while start_ still describes the running
            // stream.
            paused_at_ = clock_ ? ClockNow() - start_ : 0;
        }
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Pause();
            if (Failed(hr)) {
                // Some filters may have paused already, so all are stopped to leave the graph in
                // one state.
                StopLocked();
                return hr;
            }
        }
        // CheckPaused acts only in the paused state, so the state is set before it is called.
        state_ = FilterState::Paused;
        paused_posted_ = false;
        CheckPaused();
        // S_FALSE means that some filter is still getting ready; EC_PAUSED follows when the worker
        // finds them all done. It counts as success, so RunLocked goes on without waiting.
        return AllComplete() ? S_OK : S_FALSE;
    }

    HRESULT RunLocked() {
        if (state_ == FilterState::Running) return S_OK;
        if (state_ == FilterState::Stopped) {
            HRESULT hr = PauseLocked();
            if (Failed(hr)) return hr;
        }
        // Moving the start back by the time already played makes stream time continue. Paused at
        // 300 and resumed at clock 1000, start_ is 700, so at clock 1100 stream time is 400.
        start_ = clock_ ? ClockNow() - paused_at_ : 0;
        for (IBaseFilter* f : DownstreamFirst()) {
            HRESULT hr = f->Run(start_);
            if (Failed(hr)) {
                StopLocked();
                return hr;
            }
        }
        state_ = FilterState::Running;
        return S_OK;
    }

    HRESULT StopLocked() {
        // The position is saved while state_ and paused_at_ still describe the stream. Clearing
        // paused_at_ afterwards leaves the reported position unchanged. A graph already stopped
        // has its position in the base.
        if (state_ != FilterState::Stopped) position_base_ = CurrentPositionLocked();
        for (IBaseFilter* f : DownstreamFirst()) f->Stop();
        state_ = FilterState::Stopped;
        paused_at_ = 0;
        return S_OK;
    }

    bool AllComplete() {
        for (auto& f : filters_) {
            FilterState s{};
            // The zero timeout keeps this from waiting under the graph lock. A filter in an
            // intermediate state and one that fails both count as not complete.
            if (f.filter->GetState(0, &s) != S_OK) return false;
        }
        return true;
    }

    // Called at the end of a pause and again for each renderer notice; paused_posted_ limits
    // EC_PAUSED to one per pause or seek.
    void CheckPaused() {
        if (state_ == FilterState::Paused && !paused_posted_ && AllComplete()) {
            paused_posted_ = true;
            events_->Post({EC_PAUSED, S_OK, 0});
        }
    }

    HRESULT SetPositionsLocked(REFERENCE_TIME* current, uint32_t current_flags, REFERENCE_TIME* stop,
                               uint32_t stop_flags) {
        const uint32_t cur_pos = current_flags & AM_SEEKING_PositioningBitsMask;
        if ((cur_pos != AM_SEEKING_NoPositioning && !current) ||
            ((stop_flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning && !stop))
            return E_POINTER;
        const REFERENCE_TIME now_pos = CurrentPositionLocked();
        REFERENCE_TIME target = now_pos;
        // A relative move is turned into an absolute target here, so each seeker gets the same
        // place. At 90, a move of -100 gives -10 and is refused before anything is touched.
        if (cur_pos == AM_SEEKING_AbsolutePositioning) target = *current;
        else if (cur_pos == AM_SEEKING_RelativePositioning) target = now_pos + *current;
        else if (cur_pos == AM_SEEKING_IncrementalPositioning) return E_INVALIDARG;
        if (target < 0) return E_INVALIDARG;
        const bool was_running = state_ == FilterState::Running;
        // A running graph is paused for the seek and run again below. If just the stop position
        // changes, paused_at_ survives and play continues where it was.
        if (was_running) PauseLocked();
        HRESULT result = S_OK;
        for (auto& s : Seekers()) {
            // Each seeker gets its own copy, so one that writes back through the pointer cannot
            // alter the target for the next.
            REFERENCE_TIME c = target;
            HRESULT hr = s->SetPositions(cur_pos ? &c : nullptr, cur_pos ? AM_SEEKING_AbsolutePositioning : 0, stop,
                                         stop_flags & ~AM_SEEKING_ReturnTime);
            if (Failed(hr)) result = hr;
        }
        if (cur_pos != AM_SEEKING_NoPositioning) {
            // The target becomes the position at stream time 0. Completion and the paused notice
            // start over too, because the renderers have to get ready and finish again.
            position_base_ = target;
            paused_at_ = 0;
            events_->ExpectRenderers(Renderers());
            paused_posted_ = false;
        }
        if (was_running) RunLocked();
        // This is read after the restart and comes from the graph's own reckoning, not from a
        // seeker.
        if (current && (current_flags & AM_SEEKING_ReturnTime)) *current = CurrentPositionLocked();
        return result;
    }

    void WorkerLoop() {
        GraphEvent e{};
        while (events_->WaitInternal(&e)) {
            // WaitInternal has let go of the queue's lock by now. The order is graph lock first,
            // then queue lock, as in the Post calls made under it.
            std::lock_guard gl(mu_);
            if (e.code == EC_RENDERER_READY) {
                CheckPaused();
            } else if (e.code == EC_STEP_COMPLETE) {
                if (stepping_) {
                    stepping_ = false;
                    // The pause comes before the event is posted, so an application woken by
                    // EC_STEP_COMPLETE does not find the graph still running because of the step.
                    PauseLocked();
                }
                events_->Post({EC_STEP_COMPLETE, e.param1, e.param2});
            }
        }
    }

    RefCount refs_;
    // It is recursive because TryThrough calls the public AddFilter while Connect already holds
    // the lock.
    std::recursive_mutex mu_;  // the graph lock, taken before any filter lock
    std::vector<GraphFilter> filters_;
    ComPtr<EventQueue> events_;
    ComPtr<IReferenceClock> clock_;
    bool clock_chosen_ = false;  // set explicitly (null: no clock)
    FilterState state_ = FilterState::Stopped;
    REFERENCE_TIME start_ = 0;
    REFERENCE_TIME paused_at_ = 0;      // stream time where the graph paused
    REFERENCE_TIME position_base_ = 0;  // position at stream time 0
    // Stream time is multiplied by this to give position, so a change needs a new base first, as
    // SetRate does.
    double rate_ = 1.0;
    bool stepping_ = false;
    bool paused_posted_ = false;
    WorkerThread worker_;
};

}  // namespace

HRESULT CreateFilterGraph(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // This reference keeps the graph alive during the query. If the interface is not offered,
    // dropping it on return destroys the graph and the caller is left with null.
    ComPtr<FilterGraph> graph = MakeObject<FilterGraph>();
    return graph->QueryInterface(iid, out);
}

}  // namespace kiso::media

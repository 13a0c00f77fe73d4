/*
 * Owns a DirectShow filter graph with its control, seeking and event interfaces, plus an optional
 * capture graph builder. CreateGraph comes first, since the other graph operations fail without
 * it; filters are then created or found by device name, added and connected pin by pin. When a
 * window is given, a thread forwards graph events to it as messages. Connecting, stopping and
 * reading the state are retried a bounded number of times, because devices and state changes can
 * take a while.
 */
#include "tv/api/graph/graph_base.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/devices.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"
#include "platform/msg/message_queue.h"

namespace kiso::tvapi {

using namespace com;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

namespace {

constexpr uint32_t kEventPollMs = 50;

ComPtr<IPin> PeerOfPin(IPin* pin) {
    ComPtr<IPin> peer;
    pin->ConnectedTo(peer.put());
    return peer;
}

}  // namespace

CGraphBase::CGraphBase(clock::Clock& clock) : clock_(clock) {}

// ReleaseGraph also joins the forwarding thread, which must be over before the members are
// destroyed.
CGraphBase::~CGraphBase() {
    ReleaseGraph();
    ReleaseCaptureBuilder();
}

HRESULT CGraphBase::CreateGraph(msg::WindowId notify, uint32_t message, intptr_t instance) {
    HRESULT hr = S_OK;
    // A second call keeps what exists and fetches only missing interfaces. Any failure releases
    // the whole graph, including one made by an earlier call.
    if (!graph_) graph_ = CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph, &hr);
    if (graph_) {
        if (!control_) control_ = graph_.As<media::IMediaControl>();
        if (!seeking_) seeking_ = graph_.As<media::IMediaSeeking>();
        if (!event_) event_ = graph_.As<media::IMediaEvent>();
        if (!control_ || !seeking_ || !event_) hr = E_NOINTERFACE;
    } else if (Succeeded(hr)) {
        hr = E_FAIL;
    }
    if (Failed(hr)) {
        ReleaseGraph();
        return hr;
    }
    // With notify 0, forwarding that already runs is left as it is. Otherwise the old thread is
    // joined first, as a joinable thread can't be assigned over.
    if (notify != 0) {
        StopForwarding();
        forwarding_.store(true);
        // The thread holds its own reference to the event interface through the captured copy.
        forwarder_ = std::thread([this, events = event_, notify, message, instance] {
            while (forwarding_.load()) {
                int32_t code = 0;
                intptr_t p1 = 0, p2 = 0;
                // The 50 ms timeout lets the loop notice a cleared forwarding_ even when no events
                // arrive. The window receives the event code and the instance, not p1 and p2.
                if (events->GetEvent(&code, &p1, &p2, kEventPollMs) == S_OK)
                    msg::PostMessage(notify, message, static_cast<msg::WParam>(static_cast<uint32_t>(code)),
                                     static_cast<msg::LParam>(instance));
            }
        });
    }
    return S_OK;
}

void CGraphBase::StopForwarding() {
    // The flag must be cleared before the join, or the thread would never end. The join can take
    // about one poll period.
    forwarding_.store(false);
    if (forwarder_.joinable()) forwarder_.join();
}

HRESULT CGraphBase::ReleaseGraph() {
    // Comes first because the thread's own event reference would otherwise keep the graph alive
    // after the resets below.
    StopForwarding();
    seeking_.reset();
    control_.reset();
    event_.reset();
    graph_.reset();
    return S_OK;
}

HRESULT CGraphBase::CreateCaptureBuilder() {
    if (!graph_) return E_FAIL;
    // An existing builder stays bound to the graph it was given, so call ReleaseCaptureBuilder
    // before building on a new graph.
    if (builder_) return S_OK;
    HRESULT hr = S_OK;
    builder_ = CreateInstance<media::ICaptureGraphBuilder2>(media::CLSID_CaptureGraphBuilder2, &hr);
    if (builder_) hr = builder_->SetFiltergraph(graph_.get());
    else if (Succeeded(hr)) hr = E_FAIL;
    // A builder that did not accept the graph is dropped, so a later call tries afresh.
    if (Failed(hr)) builder_.reset();
    return hr;
}

HRESULT CGraphBase::ReleaseCaptureBuilder() {
    builder_.reset();
    return S_OK;
}

HRESULT CGraphBase::CreateFilter(const Guid& clsid, ComPtr<IBaseFilter>* out) {
    if (!out) return E_POINTER;
    HRESULT hr = S_OK;
    *out = CreateInstance<IBaseFilter>(clsid, &hr);
    // Callers get either a filter with a success code or an empty pointer with a failure: a
    // success without an object becomes E_FAIL.
    if (Failed(hr)) out->reset();
    else if (!*out) hr = E_FAIL;
    return hr;
}

HRESULT CGraphBase::FindDevice(ComPtr<IBaseFilter>* out, const Guid& category, const char* pattern) {
    if (!out || !pattern) return E_POINTER;
    out->reset();
    const std::vector<media::DeviceEntry> devices = media::EnumDevices(category);
    if (devices.empty()) return E_FAIL;
    for (const media::DeviceEntry& device : devices) {
        // The pattern may occur anywhere in the name, with case respected. The first device that
        // matches decides, even if binding it fails.
        if (device.friendly_name.find(pattern) == std::string::npos) continue;
        HRESULT hr = S_OK;
        *out = media::BindDevice(device, &hr);
        if (!*out) return Failed(hr) ? hr : E_FAIL;
        return S_OK;
    }
    // Devices exist but none matches: this is S_OK with an empty out, so callers must test the
    // pointer as well as the result.
    return S_OK;
}

HRESULT CGraphBase::AddFilter(IBaseFilter* filter, const char* name) {
    if (!filter || !name) return E_POINTER;
    if (!graph_) return E_FAIL;
    return graph_->AddFilter(filter, name);
}

HRESULT CGraphBase::ConnectPins(IPin* out, IPin* in, bool direct) {
    if (!out || !in) return E_POINTER;
    if (!graph_) return E_FAIL;
    HRESULT hr = E_FAIL;
    // Unless direct, pins that are already joined to each other count as done, so repeating a call
    // does no harm. Partial rendering and "already connected" are also reported as plain S_OK. The
    // pause follows each failed try, the last one included.
    for (int attempt = 0; attempt < kConnectTries; ++attempt) {
        if (direct) hr = media::ConnectPinsDirect(graph_.get(), out, in, nullptr);
        else if (PeerOfPin(out).get() == in) hr = S_OK;
        else hr = media::ConnectPinsThroughGraph(graph_.get(), out, in);
        if (hr == S_OK || hr == VFW_S_PARTIAL_RENDER || hr == VFW_E_ALREADY_CONNECTED) return S_OK;
        clock_.Sleep(kConnectPause);
    }
    return hr;
}

HRESULT CGraphBase::RemoveFilter(IBaseFilter* filter, bool disconnect_first) {
    if (!filter) return E_POINTER;
    if (!graph_) return E_FAIL;
    ComPtr<IBaseFilter> keep(filter);  // the graph may hold the last reference
    if (disconnect_first) {
        const int pins = filter->PinCount();
        for (int i = 0; i < pins; ++i) {
            ComPtr<IPin> pin;
            if (Failed(filter->GetPin(i, pin.put())) || !pin) continue;
            ComPtr<IPin> peer = PeerOfPin(pin.get());
            if (!peer) continue;
            // A DirectShow connection is held by both pins, so each end is disconnected, the peer
            // first. A failure ends this loop, but the filter is still removed below.
            if (Failed(graph_->Disconnect(peer.get())) || Failed(graph_->Disconnect(pin.get()))) break;
        }
    }
    return graph_->RemoveFilter(filter);
}

HRESULT CGraphBase::RemoveAllFilters() {
    if (!graph_) return E_FAIL;
    // Each removal changes the list: start again from its head.
    while (graph_->FilterCount() > 0) {
        ComPtr<IBaseFilter> first;
        if (graph_->GetFilter(0, first.put()) != S_OK || !first) break;
        // Returning on failure keeps the loop from trying the same head filter forever.
        if (HRESULT hr = RemoveFilter(first.get(), true); hr != S_OK) return hr;
    }
    return S_OK;
}

// Returns the first pin, in the filter's own order, that passes every test given; a null prefix,
// category, major or sub skips its test. E_FAIL means that no pin fits.
HRESULT CGraphBase::FindPin(IBaseFilter* filter, ComPtr<IPin>* out, PinDirection dir, const char* prefix,
                            const Guid* category, const Guid* major, const Guid* sub) {
    if (!filter || !out) return E_POINTER;
    out->reset();
    const Guid any_type{};
    const int pins = filter->PinCount();
    for (int i = 0; i < pins; ++i) {
        ComPtr<IPin> pin;
        if (Failed(filter->GetPin(i, pin.put())) || !pin) continue;
        media::PinInfo info;
        if (Failed(pin->QueryPinInfo(&info))) continue;
        // QueryPinInfo hands over a reference to the owning filter. Adopting it in a temporary
        // releases it at once; otherwise each pin examined would leak one.
        ComPtr<IBaseFilter>::Adopt(info.filter);
        if (info.dir != dir) continue;
        if (prefix && info.name.compare(0, std::strlen(prefix), prefix) != 0) continue;
        if (category) {
            Guid pin_category;
            if (!media::PinCategory(pin.get(), &pin_category) || pin_category != *category) continue;
        }
        if ((major || sub) && !media::PinHasType(pin.get(), major ? *major : any_type, sub ? *sub : any_type))
            continue;
        *out = pin;
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CGraphBase::Run() { return control_ ? control_->Run() : E_FAIL; }

HRESULT CGraphBase::Pause() { return control_ ? control_->Pause() : E_FAIL; }

HRESULT CGraphBase::StopAndWait() {
    if (!control_) return E_FAIL;
    HRESULT hr = control_->Stop();
    if (Failed(hr)) return hr;
    for (int query = 0; query < kStateQueries; ++query) {
        // Starts as Running so that a query that leaves it unset is not taken for a finished stop.
        media::FilterState s = media::FilterState::Running;
        hr = control_->GetState(kStateQueryMs, &s);
        if (hr == S_OK && s == media::FilterState::Stopped) break;
        clock_.Sleep(kStopPause);
    }
    // This is the result of the last state query, not of Stop, so a stop that never settled can
    // show up here.
    return hr;
}

HRESULT CGraphBase::GetState(int32_t* state) {
    if (!state) return E_POINTER;
    *state = kGraphPaused;
    if (!control_) return E_FAIL;
    HRESULT hr = E_FAIL;
    for (int query = 0; query < kStateQueries; ++query) {
        media::FilterState s = media::FilterState::Paused;
        hr = control_->GetState(kStateQueryMs, &s);
        if (hr == S_OK) {
            *state = static_cast<int32_t>(s);
            break;
        }
        // DirectShow reports this for a paused graph that can't deliver data, as with live
        // sources. It counts as paused, and the code itself is returned, so callers should not
        // insist on S_OK.
        if (hr == VFW_S_CANT_CUE) {
            *state = kGraphPaused;
            break;
        }
    }
    return hr;
}

// A null clock is valid in DirectShow: the graph then runs without one and renders samples as they
// arrive.
HRESULT CGraphBase::SetSyncSource(media::IReferenceClock* clock) {
    auto filter = graph_.As<media::IMediaFilter>();
    if (!filter) return graph_ ? E_NOINTERFACE : E_FAIL;
    return filter->SetSyncSource(clock);
}

}  // namespace kiso::tvapi

/*
 * Wraps one filter graph: creates it, switches it between running, paused and stopped, puts
 * filters into it and joins their pins, largely by handing the held graph to the media functions.
 * CreateGraph has to come first; without a graph, Run, Stop, Pause and the connection calls return
 * E_FAIL. Filters taken from a category or by registered name are first looked up in the graph, so
 * repeating such a call reuses the filter already there. helper_lock_ is held while the graph is
 * created, released or switched; the filter and pin methods do not take it themselves.
 */
#include "dvdvr/plugcommon/filter_graph_helper.h"

#include <cstring>

#include "platform/com/factory.h"
#include "platform/media/devices.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"

namespace kiso::vr {

using namespace com;
using media::FilterState;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

namespace {

// A friendly name as the comparison sees it: at most 80 characters.
std::string DeviceName(const std::string& name) {
    return name.substr(0, FilterGraphHelper::kDeviceNameMax);
}

bool SameDevice(const std::string& a, const std::string& b) {
    // Only the first kDeviceNameCompare characters decide, so names that differ further on count
    // as the same device and the first one enumerated wins.
    return std::strncmp(DeviceName(a).c_str(), DeviceName(b).c_str(), FilterGraphHelper::kDeviceNameCompare) == 0;
}

}  // namespace

// ---- graph and state ----

HRESULT FilterGraphHelper::CreateGraph() {
    std::lock_guard lk(helper_lock_);
    // A repeated call keeps the existing graph together with the filters in it.
    if (graph_) return S_OK;
    HRESULT hr = S_OK;
    graph_ = CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph, &hr);
    if (Failed(hr)) return hr;
    return graph_ ? S_OK : E_FAIL;
}

void FilterGraphHelper::ReleaseGraph() {
    std::lock_guard lk(helper_lock_);
    graph_.reset();
}

ComPtr<media::IMediaControl> FilterGraphHelper::Control() const { return graph_.As<media::IMediaControl>(); }

// GetState's negative error code and its 0 for a missing control both count as not running.
bool FilterGraphHelper::IsRunning() { return graph_ && GetState() == 2; }

HRESULT FilterGraphHelper::Run() {
    std::lock_guard lk(helper_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    const HRESULT hr = control->Run();
    if (Failed(hr)) {
        // A failed start can leave some filters already running, so the whole graph is stopped
        // before the error goes back.
        control->Stop();
        return hr;
    }
    // S_FALSE means the change to running is still under way. Each poll waits up to kRunPollMs,
    // which limits the whole wait to about kRunPolls times kRunPollMs.
    if (hr != S_FALSE) return S_OK;
    for (int i = 0; i < kRunPolls; ++i) {
        FilterState state = FilterState::Stopped;
        control->GetState(kRunPollMs, &state);
        if (state == FilterState::Running) return S_OK;
    }
    // This is a success code, so a caller that tests only for failure takes a graph that has not
    // reached running as started.
    return S_FALSE;
}

HRESULT FilterGraphHelper::Stop() {
    std::lock_guard lk(helper_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    const HRESULT hr = control->Stop();
    // Stopping may finish after the call returns, so this waits up to a second for it. The outcome
    // of the wait is dropped; the caller gets Stop's own result.
    FilterState state = FilterState::Stopped;
    control->GetState(1000, &state);
    return hr;
}

HRESULT FilterGraphHelper::Pause() {
    std::lock_guard lk(helper_lock_);
    ComPtr<media::IMediaControl> control = Control();
    if (!graph_ || !control) return E_FAIL;
    // Unlike Run and Stop, this does not wait for the change, so S_FALSE can reach the caller
    // while filters are still pausing.
    return control->Pause();
}

// One number carries both errors and states: E_FAIL is negative and so stays apart from the
// states. The call can block for up to a second.
int32_t FilterGraphHelper::GetState() {
    if (!graph_) return E_FAIL;
    ComPtr<media::IMediaControl> control = Control();
    if (!control) return 0;
    FilterState state = FilterState::Stopped;
    control->GetState(1000, &state);
    return static_cast<int32_t>(state);
}

// ---- filters ----

HRESULT FilterGraphHelper::FindFilterByName(const std::string& name, ComPtr<IBaseFilter>* slot) {
    if (!graph_) return E_FAIL;
    return media::FindFilterByName(graph_.get(), name, slot);
}

HRESULT FilterGraphHelper::AddFilterByClass(const Guid& clsid, const std::string& name, ComPtr<IBaseFilter>* slot) {
    if (!graph_) return E_FAIL;
    return media::AddFilterByClass(graph_.get(), clsid, name, slot);
}

HRESULT FilterGraphHelper::AddAndKeep(IBaseFilter* filter, const std::string& name, ComPtr<IBaseFilter>* slot) {
    // The callers have checked graph_. The slot is filled only once the graph has accepted the
    // filter, and a filter the slot already holds is not replaced.
    const HRESULT hr = graph_->AddFilter(filter, name);
    if (Succeeded(hr) && slot && !*slot) *slot = filter;
    return hr;
}

HRESULT FilterGraphHelper::AddFilterFromCategory(const Guid& category, const char* friendly, const std::string& name,
                                                 ComPtr<IBaseFilter>* slot) {
    if (!graph_) return E_FAIL;
    if (HRESULT hr = FindFilterByName(name, slot); Succeeded(hr)) return hr;
    const std::vector<media::DeviceEntry> devices = media::EnumDevices(category);
    if (devices.empty()) return E_FAIL;
    // Without a friendly name the first enumerated device is used. With one, a missing match is a
    // failure, not a fall back to the first device.
    const media::DeviceEntry* chosen = &devices.front();
    if (friendly && *friendly) {
        chosen = nullptr;
        for (const media::DeviceEntry& d : devices) {
            if (SameDevice(d.friendly_name, friendly)) {
                chosen = &d;
                break;
            }
        }
        if (!chosen) return E_FAIL;
    }
    ComPtr<IBaseFilter> filter = media::BindDevice(*chosen);
    if (!filter) return E_FAIL;
    return AddAndKeep(filter.get(), name, slot);
}

HRESULT FilterGraphHelper::AddFilterByRegisteredName(const std::string& name, ComPtr<IBaseFilter>* slot) {
    if (!graph_) return E_FAIL;
    if (HRESULT hr = FindFilterByName(name, slot); Succeeded(hr)) return hr;
    // A filter still held in the slot is added again instead of creating a second instance, for
    // example after the graph was released and created anew.
    ComPtr<IBaseFilter> filter = slot ? *slot : nullptr;
    if (!filter) {
        for (const media::DeviceEntry& e : media::EnumDevices(media::CLSID_LegacyAmFilterCategory)) {
            // Here the name must match in full, unlike in SameDevice, and entries below
            // kRegisteredMerit are passed over. The first match ends the search even when its
            // filter cannot be created.
            if (e.merit < kRegisteredMerit || e.friendly_name != name) continue;
            filter = CreateInstance<IBaseFilter>(e.clsid);
            break;
        }
        // Callers have to compare with S_OK to know that a filter was added, since S_FALSE passes
        // a plain success test.
        if (!filter) return S_FALSE;
    }
    const HRESULT hr = AddAndKeep(filter.get(), name, slot);
    // Other success codes, such as the one for a filter added under a changed name, become S_OK,
    // so that S_FALSE keeps its one meaning here.
    return Failed(hr) ? hr : S_OK;
}

HRESULT FilterGraphHelper::RemoveDownstream(IBaseFilter* filter) {
    if (!graph_) return E_FAIL;
    return media::RemoveFilterTree(graph_.get(), filter);
}

HRESULT FilterGraphHelper::DisconnectAndRemoveDownstream(IPin* pin) {
    if (!graph_) return E_FAIL;
    return media::DisconnectDownstream(graph_.get(), pin);
}

// ---- pins ----

ComPtr<IPin> FilterGraphHelper::FindPinByName(IBaseFilter* filter, const std::string& name, PinDirection dir) {
    return media::FindPinByName(filter, name, dir);
}

ComPtr<IPin> FilterGraphHelper::FindPin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub) {
    return media::FindAnyPin(filter, dir, major, sub);
}

ComPtr<IPin> FilterGraphHelper::FindUnconnectedPin(IBaseFilter* filter, PinDirection dir, const Guid& major,
                                                   const Guid& sub) {
    return media::FindFreePin(filter, dir, major, sub);
}

// ---- connections ----

HRESULT FilterGraphHelper::ConnectPins(IPin* out, IPin* in, const media::MediaType* type) {
    if (!graph_ || !out || !in) return E_FAIL;
    return media::ConnectPinsDirect(graph_.get(), out, in, type);
}

HRESULT FilterGraphHelper::ConnectPinToFilter(IPin* out, IBaseFilter* filter, const Guid& major, const Guid& sub) {
    if (!graph_ || !out || !filter) return E_FAIL;
    return media::ConnectPinToFilter(graph_.get(), out, filter, major, sub);
}

HRESULT FilterGraphHelper::ConnectByPinNames(IBaseFilter* up, const std::string& out_name, IBaseFilter* down,
                                             const std::string& in_name, const Guid& major, const Guid& sub) {
    if (!graph_ || !up || !down) return E_FAIL;
    ComPtr<IPin> out = FindPinByName(up, out_name, PinDirection::Output);
    ComPtr<IPin> in = FindPinByName(down, in_name, PinDirection::Input);
    // A missing pin is a failure: the build must not go on without it.
    if (!out || !in) return VFW_E_NOT_FOUND;
    if (major.IsNull() && sub.IsNull()) return ConnectPins(out.get(), in.get(), nullptr);
    media::MediaType t;
    HRESULT hr = S_OK;
    // A null GUID matches any type: with only major given, the first offered type of that major is
    // used. Only that first match is tried, and its result is returned even if the connection
    // fails.
    for (int i = 0; (hr = out->GetMediaType(i, &t)) == S_OK; ++i) {
        if ((!major.IsNull() && t.majortype != major) || (!sub.IsNull() && t.subtype != sub)) continue;
        return ConnectPins(out.get(), in.get(), &t);
    }
    // The types ran out without a match. The end of the list becomes S_FALSE, a success code
    // although nothing was connected.
    return Failed(hr) ? hr : S_FALSE;
}

HRESULT FilterGraphHelper::ConnectFilters(IBaseFilter* up, IBaseFilter* down, const Guid& major, const Guid& sub) {
    if (!graph_ || !up || !down) return E_FAIL;
    return media::ConnectFilters(graph_.get(), up, down, major, sub, media::UntypedFallback::FirstFreeInput);
}

HRESULT FilterGraphHelper::ConnectToFirstFreeInput(IPin* out, IBaseFilter* filter) {
    if (!graph_ || !out || !filter) return E_FAIL;
    return media::ConnectToFirstFreeInput(graph_.get(), out, filter);
}

}  // namespace kiso::vr

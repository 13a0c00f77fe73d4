/*
 * Finds, connects and removes filters and pins through the graph's interfaces, keeping no state of
 * its own. The look-ups first copy a filter's pins or a graph's filters into a vector of counted
 * references, then pick by direction, type, name or connection. The Connect functions choose pins
 * with those look-ups and mostly end in ConnectPinsDirect, which accepts a pair that is already
 * joined. DisconnectDownstream and RemoveFilterTree call each other to take a branch down from its
 * far end. Results must be read with care, as S_FALSE and VFW_S_NO_MORE_ITEMS are success codes
 * with meanings of their own.
 */
#include "platform/media/graph_plumbing.h"

#include <vector>

#include "platform/com/factory.h"

namespace kiso::media {

using namespace com;

namespace {

// The references keep the pins alive while callers connect, disconnect or remove filters during
// the walk. A null filter gives an empty list.
std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter) {
    std::vector<ComPtr<IPin>> pins;
    if (!filter) return pins;
    const int n = filter->PinCount();
    for (int i = 0; i < n; ++i) {
        ComPtr<IPin> pin;
        // A pin that can't be fetched is skipped, so a position in the result need not be the
        // filter's pin index.
        if (Succeeded(filter->GetPin(i, pin.put())) && pin) pins.push_back(std::move(pin));
    }
    return pins;
}

// A pin that fails the query counts as neither input nor output.
bool HasDirection(IPin* pin, PinDirection dir) {
    PinDirection d{};
    return Succeeded(pin->QueryDirection(&d)) && d == dir;
}

// The call's result is ignored: a pin counts as connected exactly when a peer pointer came back.
ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (pin) pin->ConnectedTo(peer.put());
    return peer;
}

ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PinInfo info;
    if (!pin || Failed(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo hands over a counted reference to the filter; Adopt takes it without adding
    // another.
    return ComPtr<IBaseFilter>::Adopt(info.filter);
}

Guid ClassOf(IBaseFilter* filter) {
    Guid clsid;
    if (filter) filter->GetClassID(&clsid);
    return clsid;
}

std::vector<ComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
    std::vector<ComPtr<IBaseFilter>> filters;
    const int n = graph->FilterCount();
    for (int i = 0; i < n; ++i) {
        ComPtr<IBaseFilter> f;
        if (graph->GetFilter(i, f.put()) == S_OK && f) filters.push_back(std::move(f));
    }
    return filters;
}

// Only the wanted side can be a wildcard: a null identifier offered by a pin doesn't satisfy a
// specific request.
bool Matches(const Guid& want, const Guid& have) { return want.IsNull() || want == have; }

ComPtr<IPin> FindPin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub, bool free_only) {
    for (ComPtr<IPin>& pin : PinsOf(filter)) {
        if (free_only && PeerOf(pin.get())) continue;
        if (HasDirection(pin.get(), dir) && PinHasType(pin.get(), major, sub)) return pin;
    }
    return nullptr;
}

// A partial type: it names the two identifiers, either of which may be null, and sets no format
// block.
MediaType TypeOf(const Guid& major, const Guid& sub) {
    MediaType t;
    t.majortype = major;
    t.subtype = sub;
    t.sample_size = 0;
    t.fixed_size_samples = false;
    return t;
}

}  // namespace

HRESULT AddFilterOnce(IFilterGraph* graph, IBaseFilter* filter, const std::string& name) {
    if (!graph || !filter) return E_POINTER;
    // The class alone decides: a second filter of the class isn't added even under a different
    // name.
    if (HasFilterOfClass(graph, ClassOf(filter)) == S_OK) return S_OK;
    return graph->AddFilter(filter, name);
}

HRESULT FindFilterByName(IFilterGraph* graph, const std::string& name, ComPtr<IBaseFilter>* slot) {
    if (!graph) return E_POINTER;
    ComPtr<IBaseFilter> found;
    HRESULT hr = graph->FindFilterByName(name, found.put());
    if (Failed(hr)) return hr;
    // Covers a look-up that reports success but yields no filter.
    if (!found) return VFW_E_NOT_FOUND;
    if (!slot) return S_OK;
    if (!*slot) {
        *slot = found;
        return S_OK;
    }
    return *slot == found ? S_OK : S_FALSE;
}

HRESULT AddFilterByClass(IFilterGraph* graph, const Guid& clsid, const std::string& name, ComPtr<IBaseFilter>* slot) {
    if (!graph) return E_POINTER;
    // Success includes S_FALSE: when another filter already has the name, nothing is added and the
    // slot keeps its own filter.
    if (HRESULT hr = FindFilterByName(graph, name, slot); Succeeded(hr)) return hr;
    ComPtr<IBaseFilter> filter = slot ? *slot : nullptr;
    if (!filter) {
        HRESULT hr = S_OK;
        filter = CreateInstance<IBaseFilter>(clsid, &hr);
        if (Failed(hr)) return hr;
        if (!filter) return E_FAIL;
    }
    if (HRESULT hr = graph->AddFilter(filter.get(), name); Failed(hr)) return hr;
    // Stored only after the add succeeded. If the add fails, a filter created here is released
    // when the local pointer goes.
    if (slot) *slot = filter;
    return S_OK;
}

HRESULT HasFilterOfClass(IFilterGraph* graph, const Guid& clsid) {
    if (!graph) return E_POINTER;
    for (ComPtr<IBaseFilter>& f : FiltersOf(graph))
        if (ClassOf(f.get()) == clsid) return S_OK;
    return VFW_E_NOT_FOUND;
}

bool PinHasType(IPin* pin, const Guid& major, const Guid& sub) {
    // Comes before the null check and the type walk, so with two null identifiers even a pin that
    // lists no types qualifies.
    if (major.IsNull() && sub.IsNull()) return true;
    if (!pin) return false;
    MediaType t;
    // Must compare with S_OK: the end-of-list code is a success code, and a Succeeded test would
    // run on past it.
    for (int i = 0; pin->GetMediaType(i, &t) == S_OK; ++i)
        if (Matches(major, t.majortype) && Matches(sub, t.subtype)) return true;
    return false;
}

ComPtr<IPin> FindFreePin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub) {
    return FindPin(filter, dir, major, sub, true);
}

ComPtr<IPin> FindAnyPin(IBaseFilter* filter, PinDirection dir, const Guid& major, const Guid& sub) {
    return FindPin(filter, dir, major, sub, false);
}

ComPtr<IPin> FindPinByName(IBaseFilter* filter, const std::string& name, PinDirection dir) {
    for (ComPtr<IPin>& pin : PinsOf(filter)) {
        PinInfo info;
        if (Failed(pin->QueryPinInfo(&info))) continue;
        // The temporary releases the filter reference that QueryPinInfo returned; without it each
        // pin visited would leak one.
        ComPtr<IBaseFilter>::Adopt(info.filter);
        if (info.dir == dir && info.name == name) return pin;
    }
    return nullptr;
}

HRESULT ConnectPinsDirect(IFilterGraph* graph, IPin* out, IPin* in, const MediaType* type) {
    if (!graph || !out || !in) return E_POINTER;
    // A pair already joined counts as done whatever type it uses; the type argument isn't compared
    // with the connection's.
    if (ComPtr<IPin> peer = PeerOf(in)) return peer.get() == out ? S_OK : E_FAIL;
    if (ComPtr<IPin> peer = PeerOf(out)) return peer.get() == in ? S_OK : E_FAIL;
    return graph->ConnectDirect(out, in, type);
}

HRESULT ConnectPinsThroughGraph(IGraphBuilder* graph, IPin* out, IPin* in) {
    if (!graph || !out || !in) return E_POINTER;
    // Stricter than ConnectPinsDirect: two pins already joined to each other also give E_FAIL.
    if (!HasDirection(out, PinDirection::Output) || !HasDirection(in, PinDirection::Input) || PeerOf(out) ||
        PeerOf(in))
        return E_FAIL;
    return graph->Connect(out, in);
}

HRESULT ConnectToFreeInput(IFilterGraph* graph, IPin* out, IBaseFilter* filter, const Guid& major, const Guid& sub) {
    if (!graph || !out || !filter) return E_POINTER;
    const MediaType type = TypeOf(major, sub);
    // This stands when the filter has no unconnected input to try.
    HRESULT hr = E_FAIL;
    for (ComPtr<IPin>& pin : PinsOf(filter)) {
        if (!HasDirection(pin.get(), PinDirection::Input) || PeerOf(pin.get())) continue;
        hr = ConnectPinsDirect(graph, out, pin.get(), &type);
        if (Failed(hr)) hr = graph->ConnectDirect(out, pin.get(), &type);
        if (Succeeded(hr)) break;
    }
    return hr;
}

HRESULT ConnectPinToFilter(IFilterGraph* graph, IPin* out, IBaseFilter* filter, const Guid& major, const Guid& sub) {
    if (!graph || !out || !filter) return E_POINTER;
    // The identifiers only choose the input pin; the connection itself is made without a type.
    ComPtr<IPin> in = FindFreePin(filter, PinDirection::Input, major, sub);
    if (!in) return E_FAIL;
    return ConnectPinsDirect(graph, out, in.get(), nullptr);
}

HRESULT ConnectToFirstFreeInput(IFilterGraph* graph, IPin* out, IBaseFilter* filter) {
    if (!graph || !out || !filter) return E_POINTER;
    // Two null identifiers make PinHasType true, so the first unconnected input is taken whatever
    // it offers.
    ComPtr<IPin> in = FindFreePin(filter, PinDirection::Input, Guid{}, Guid{});
    if (!in) return E_FAIL;
    return ConnectPinsDirect(graph, out, in.get(), nullptr);
}

HRESULT ConnectFilters(IFilterGraph* graph, IBaseFilter* up, IBaseFilter* down, const Guid& major, const Guid& sub,
                       UntypedFallback fallback) {
    if (!graph || !up || !down) return E_FAIL;
    ComPtr<IPin> out = FindFreePin(up, PinDirection::Output, major, sub);
    if (!out) return S_OK;  // nothing to connect
    ComPtr<IPin> in = FindFreePin(down, PinDirection::Input, major, sub);
    if (!in) {
        if (fallback == UntypedFallback::FirstFreeInput) return ConnectToFirstFreeInput(graph, out.get(), down);
        return ConnectToFreeInput(graph, out.get(), down, major, sub);
    }
    // With no type asked for there is nothing to pick from the output's list, so the connection is
    // left untyped.
    if (major.IsNull() && sub.IsNull()) return ConnectPinsDirect(graph, out.get(), in.get(), nullptr);
    MediaType t;
    HRESULT hr = S_OK;
    // Only the first matching type is tried, then once more without a type. For video of any
    // subtype and a list of audio, YUY2, RGB32, the loop tries YUY2 and never reaches RGB32. After
    // the loop hr holds the code that ended the list, which separates a failed query from a list
    // without a match.
    for (int i = 0; (hr = out->GetMediaType(i, &t)) == S_OK; ++i) {
        if (!Matches(major, t.majortype) || !Matches(sub, t.subtype)) continue;
        hr = ConnectPinsDirect(graph, out.get(), in.get(), &t);
        if (Failed(hr)) hr = ConnectPinsDirect(graph, out.get(), in.get(), nullptr);
        return hr;
    }
    if (Failed(hr)) return E_FAIL;
    return S_FALSE;  // no type of the output matches
}

HRESULT DisconnectDownstream(IFilterGraph* graph, IPin* pin) {
    if (!graph || !pin) return E_POINTER;
    // Fetched before disconnecting, because afterwards the pin no longer leads to its peer.
    ComPtr<IPin> peer = PeerOf(pin);
    if (!peer) return S_OK;
    // A connection has two ends and Disconnect releases one, so it is called for both.
    graph->Disconnect(peer.get());
    graph->Disconnect(pin);
    if (ComPtr<IBaseFilter> next = OwnerOf(peer.get())) return RemoveFilterTree(graph, next.get());
    return S_OK;
}

// Works depth first. If A feeds B and C, and both feed D, the walk through B leaves D because C
// still feeds it; the walk through C then finds D unfed and removes it.
HRESULT RemoveFilterTree(IFilterGraph* graph, IBaseFilter* filter) {
    if (!graph || !filter) return E_POINTER;
    ComPtr<IBaseFilter> keep(filter);  // the graph may hold the last reference
    bool fed = false;
    for (ComPtr<IPin>& pin : PinsOf(filter)) {
        if (HasDirection(pin.get(), PinDirection::Output)) DisconnectDownstream(graph, pin.get());
        else if (PeerOf(pin.get())) fed = true;
    }
    // S_OK also means the filter was left in place because an input is still connected, so success
    // doesn't prove removal.
    return fed ? S_OK : graph->RemoveFilter(filter);
}

}  // namespace kiso::media

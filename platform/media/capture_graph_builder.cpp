// The capture graph builder: finds pins by category and interfaces around a
// capture filter, and brings in the analogue devices wired to a capture
// device's inputs (tuner, TV sound decoder, crossbar), reusing those the
// graph already holds.
#include <set>

#include "platform/com/factory.h"
#include "platform/media/analog.h"
#include "platform/media/devices.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

// Answers two kinds of question about a capture filter: which pin fits a description, and where
// around it an interface can be found. FindPin tests a pin, or the pins of one filter, with
// Matches. FindInterface tries the filter itself, then walks the connections with Downstream and
// Upstream, which share one set of visited filters. Upstream can change the graph: before it
// walks, BringInDevice connects devices to free inputs, which needs an earlier SetFiltergraph.
// Without a graph the walks still follow the connections that exist.
std::vector<ComPtr<IPin>> Pins(IBaseFilter* f) {
    std::vector<ComPtr<IPin>> out;
    for (int i = 0, n = f->PinCount(); i < n; ++i) {
        ComPtr<IPin> p;
        if (f->GetPin(i, p.put()) == S_OK && p) out.push_back(std::move(p));
    }
    return out;
}

PinDirection Direction(IPin* p) {
    // Input is the answer when QueryDirection leaves d alone.
    PinDirection d = PinDirection::Input;
    p->QueryDirection(&d);
    return d;
}

ComPtr<IPin> Peer(IPin* p) {
    ComPtr<IPin> peer;
    p->ConnectedTo(peer.put());
    return peer;
}

ComPtr<IBaseFilter> Owner(IPin* p) {
    PinInfo info;
    if (p->QueryPinInfo(&info) != S_OK) return nullptr;
    return ComPtr<IBaseFilter>::Adopt(info.filter);  // QueryPinInfo's reference
}

bool MediumOf(IPin* p, Guid* medium) {
    auto m = QueryAs<IPinMedium>(p);
    if (!m) return false;
    *medium = m->Medium();
    // A null medium counts as none; otherwise two pins that both lack one would seem wired
    // together.
    return !medium->IsNull();
}

// A null category or type sets no condition, and unconnected false accepts a pin whether connected
// or not. A pin without a category fails when one is asked for.
bool Matches(IPin* p, PinDirection dir, const Guid* category, const Guid* type, bool unconnected) {
    if (Direction(p) != dir) return false;
    if (category != nullptr) {
        Guid c;
        if (!PinCategory(p, &c) || c != *category) return false;
    }
    if (type != nullptr && !PinHasType(p, *type, GUID_NULL)) return false;
    return !unconnected || !Peer(p);
}

bool Query(IUnknown* object, const Guid& iid, void** out) { return object->QueryInterface(iid, out) == S_OK; }

bool QueryFilterAndPins(IBaseFilter* f, const Guid& iid, void** out) {
    if (Query(f, iid, out)) return true;
    for (auto& p : Pins(f)) {
        if (Query(p.get(), iid, out)) return true;
    }
    return false;
}

class CaptureGraphBuilder final : public ICaptureGraphBuilder2 {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        *out = nullptr;
        // The class id is accepted as an interface id too.
        if (iid == IUnknown::kIid || iid == ICaptureGraphBuilder2::kIid || iid == CLSID_CaptureGraphBuilder2) {
            AddRef();
            *out = static_cast<ICaptureGraphBuilder2*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        // The count is kept in n because refs_ is gone once the object is deleted.
        const uint32_t n = refs_.Drop();
        if (n == 0) delete this;
        return n;
    }

    HRESULT SetFiltergraph(IGraphBuilder* graph) override {
        if (graph == nullptr) return E_POINTER;
        // The graph can be set once; a second call is refused and the first graph stays.
        if (graph_) return E_UNEXPECTED;
        graph_ = ComPtr<IGraphBuilder>(graph);
        return S_OK;
    }
    HRESULT GetFiltergraph(IGraphBuilder** graph) override {
        if (graph == nullptr) return E_POINTER;
        *graph = graph_.get();
        if (!graph_) return E_UNEXPECTED;
        graph_->AddRef();
        return S_OK;
    }

    HRESULT FindPin(IUnknown* source, PinDirection dir, const Guid* category, const Guid* type, bool unconnected,
                    int num, IPin** out) override {
        if (source == nullptr || out == nullptr) return E_POINTER;
        *out = nullptr;
        if (auto pin = QueryAs<IPin>(source)) {
            if (num != 0 || !Matches(pin.get(), dir, category, type, unconnected)) return E_FAIL;
            *out = pin.detach();
            return S_OK;
        }
        auto filter = QueryAs<IBaseFilter>(source);
        if (!filter) return E_NOINTERFACE;
        for (auto& p : Pins(filter.get())) {
            if (!Matches(p.get(), dir, category, type, unconnected)) continue;
            // num counts matching pins alone: if pins 1 and 2 of a filter match and num is 1, pin
            // 1 lowers it to 0 and pin 2 is returned.
            if (num-- == 0) {
                *out = p.detach();
                return S_OK;
            }
        }
        return E_FAIL;
    }

    HRESULT FindInterface(const Guid* category, const Guid* type, IBaseFilter* filter, const Guid& iid,
                          void** out) override {
        if (filter == nullptr || out == nullptr) return E_POINTER;
        *out = nullptr;
        // category doubles as a search direction. With either direction value the starting filter
        // and its pins are not asked, and no pin category applies.
        const bool up_only = category != nullptr && *category == LOOK_UPSTREAM_ONLY;
        const bool down_only = category != nullptr && *category == LOOK_DOWNSTREAM_ONLY;
        const Guid* pin_category = up_only || down_only ? nullptr : category;
        // The starting filter counts as visited, so a loop in the graph does not search it again.
        std::set<IBaseFilter*> seen{filter};
        if (!up_only && !down_only) {
            if (Query(filter, iid, out)) return S_OK;
            for (auto& p : Pins(filter)) {
                // Passing the pin's own direction lets inputs and outputs through alike, leaving
                // category and type to decide. type has no effect here unless a category is given.
                if (pin_category != nullptr && !Matches(p.get(), Direction(p.get()), pin_category, type, false))
                    continue;
                if (Query(p.get(), iid, out)) return S_OK;
            }
        }
        if (!up_only && Downstream(filter, pin_category, type, iid, out, seen)) return S_OK;
        if (!down_only && Upstream(filter, iid, out, seen)) return S_OK;
        return E_NOINTERFACE;
    }

private:
    bool Downstream(IBaseFilter* f, const Guid* category, const Guid* type, const Guid& iid, void** out,
                    std::set<IBaseFilter*>& seen) {
        for (auto& p : Pins(f)) {
            if (Direction(p.get()) != PinDirection::Output) continue;
            if (category != nullptr && !Matches(p.get(), PinDirection::Output, category, type, false)) continue;
            auto peer = Peer(p.get());
            if (!peer) continue;
            auto next = Owner(peer.get());
            if (!next || !seen.insert(next.get()).second) continue;
            if (QueryFilterAndPins(next.get(), iid, out)) return true;
            // The category picks the branches that leave the first filter; beyond it any connected
            // output is followed, hence the nulls.
            if (Downstream(next.get(), nullptr, nullptr, iid, out, seen)) return true;
        }
        return false;
    }

    bool Upstream(IBaseFilter* f, const Guid& iid, void** out, std::set<IBaseFilter*>& seen) {
        const auto pins = Pins(f);
        // All free inputs are tried for a device before any is followed. Peer is asked again in
        // the second loop, so devices connected just now are searched as well.
        for (auto& p : pins) {
            if (Direction(p.get()) == PinDirection::Input && !Peer(p.get())) BringInDevice(p.get());
        }
        for (auto& p : pins) {
            if (Direction(p.get()) != PinDirection::Input) continue;
            auto peer = Peer(p.get());
            if (!peer) continue;
            auto next = Owner(peer.get());
            if (!next || !seen.insert(next.get()).second) continue;
            if (QueryFilterAndPins(next.get(), iid, out)) return true;
            if (Upstream(next.get(), iid, out, seen)) return true;
        }
        return false;
    }

    // A free output pin of the medium on a filter.
    static ComPtr<IPin> OutputOfMedium(IBaseFilter* f, const Guid& medium) {
        for (auto& p : Pins(f)) {
            Guid m;
            if (Direction(p.get()) == PinDirection::Output && !Peer(p.get()) && MediumOf(p.get(), &m) && m == medium)
                return p;
        }
        return nullptr;
    }

    // Connects the device wired to an analogue input: one in the graph, else
    // a registered one, which is added under its name; then that device's
    // own analogue inputs likewise.
    void BringInDevice(IPin* in) {
        Guid medium;
        // depth_ bounds the recursion below: it is 0 in the outermost call and 8 in the ninth of a
        // chain, and a call made at 9 returns at once. An input without a medium is left as it is.
        if (!graph_ || !MediumOf(in, &medium) || depth_ > 8) return;
        ComPtr<IBaseFilter> device;
        ComPtr<IPin> out;
        // Filters of the graph come first, so a device already there with a free matching output
        // is not added again.
        for (int i = 0, n = graph_->FilterCount(); i < n && !out; ++i) {
            ComPtr<IBaseFilter> f;
            if (graph_->GetFilter(i, f.put()) != S_OK || !f) continue;
            out = OutputOfMedium(f.get(), medium);
            if (out) device = f;
        }
        bool added = false;
        for (const Guid& category : {AM_KSCATEGORY_CROSSBAR, AM_KSCATEGORY_TVAUDIO, AM_KSCATEGORY_TVTUNER}) {
            // An output found in the graph makes this list empty, so no device is enumerated or
            // created.
            for (const DeviceEntry& e : out ? std::vector<DeviceEntry>{} : EnumDevices(category)) {
                // The filter has to be created before its pins can be compared; one without a
                // matching output is let go with f.
                auto f = BindDevice(e);
                if (!f) continue;
                if (auto candidate = OutputOfMedium(f.get(), medium)) {
                    if (Failed(graph_->AddFilter(f.get(), e.friendly_name))) return;
                    device = f;
                    out = candidate;
                    added = true;
                    break;
                }
            }
            if (out) break;
        }
        if (!out || Failed(graph_->ConnectDirect(out.get(), in, nullptr))) {
            // A filter added above is taken out again; one the graph held before stays.
            if (added) graph_->RemoveFilter(device.get());
            return;
        }
        ++depth_;
        // The device may have wired inputs of its own, such as a crossbar fed by a tuner, so the
        // same search runs for these.
        for (auto& p : Pins(device.get())) {
            if (Direction(p.get()) == PinDirection::Input && !Peer(p.get())) BringInDevice(p.get());
        }
        --depth_;
    }

    RefCount refs_;
    ComPtr<IGraphBuilder> graph_;
    int depth_ = 0;
};

}  // namespace

int32_t CreateCaptureGraphBuilder(const Guid* iid, void** out) {
    if (iid == nullptr || out == nullptr) return E_POINTER;
    *out = nullptr;
    auto builder = MakeObject<CaptureGraphBuilder>();
    // An unsupported iid leaves the caller with a null pointer and E_NOINTERFACE.
    return builder->QueryInterface(*iid, out);
}

}  // namespace kiso::media

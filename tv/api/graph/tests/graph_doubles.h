// Test filters for the TV engine's graph toolkit: a filter whose pins have
// names, directions, categories and types of the test's choosing (one
// without a property set), a source of 720 × 480 YUY2 pictures, doubles of
// the interlace filter and the sound filter that record what they are
// asked, and a media control that answers states from a script.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/filter_base.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/tests/test_filters.h"
#include "platform/media/transform.h"
#include "tv/api/graph/capture_graph.h"
#include "tv/api/graph/tv_graph.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi::graph_doubles {

using namespace com;
using media::BaseFilter;
using media::BasePin;
using media::IPin;
using media::MediaType;
using media::PinDirection;

inline constexpr Guid kToolkitFilterClass = MakeGuid("7E570000-0000-4000-8000-000000000001");

inline MediaType Yuy2Picture(int width = 720, int height = 480) {
    media::VIDEOINFOHEADER v;
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = 0x32595559;  // 'YUY2'
    v.bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * 2);
    MediaType t;
    t.majortype = media::MEDIATYPE_Video;
    t.subtype = media::MEDIASUBTYPE_YUY2;
    t.formattype = media::FORMAT_VideoInfo;
    t.format = media::ToBytes(v);
    t.sample_size = static_cast<int32_t>(v.bmiHeader.biSizeImage);
    return t;
}

struct PinSpec {
    std::string name;
    PinDirection dir;
    Guid category;               // null: none set
    std::vector<MediaType> types;
    bool property_set = true;    // false: the pin answers no IKsPropertySet
};

// A filter with the pins of its specs. Outputs give their first type and
// take what the peer accepts; inputs take their types.
class PinBoardFilter final : public BaseFilter, public media::PinOwner {
public:
    explicit PinBoardFilter(const std::vector<PinSpec>& specs) : BaseFilter(kToolkitFilterClass), specs_(specs) {
        for (size_t i = 0; i < specs.size(); ++i) {
            const int n = static_cast<int>(i);
            if (specs[i].dir == PinDirection::Input)
                pins_.push_back(std::make_unique<InPin>(this, this, n, specs[i].name, specs[i].property_set));
            else
                pins_.push_back(std::make_unique<media::OwnedOutputPin>(this, this, n, specs[i].name));
            if (!specs[i].category.IsNull()) pins_.back()->SetCategory(specs[i].category);
        }
    }
    HRESULT CheckPinType(int pin, const MediaType& t) override {
        for (const MediaType& own : specs_[static_cast<size_t>(pin)].types)
            if (own.majortype == t.majortype && own.subtype == t.subtype) return S_OK;
        return VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT PinType(int pin, int index, MediaType* t) override {
        const auto& types = specs_[static_cast<size_t>(pin)].types;
        if (index < 0 || static_cast<size_t>(index) >= types.size()) return media::VFW_S_NO_MORE_ITEMS;
        *t = types[static_cast<size_t>(index)];
        return S_OK;
    }
    HRESULT PinBufferSize(int, media::IMemAllocator* a, media::ALLOCATOR_PROPERTIES* r) override {
        return media::SetBuffers(a, r, 1, 720 * 480 * 2);
    }
    IPin* pin(size_t i) { return pins_[i].get(); }

protected:
    int Pins() override { return static_cast<int>(pins_.size()); }
    BasePin* PinAt(int i) override { return i >= 0 && i < Pins() ? pins_[static_cast<size_t>(i)].get() : nullptr; }

private:
    // An input pin that may refuse the property-set interface.
    class InPin final : public media::BaseInputPin {
    public:
        InPin(BaseFilter* f, PinOwner* owner, int n, std::string name, bool props)
            : BaseInputPin(f, std::move(name), PinDirection::Input), owner_(owner), n_(n), props_(props) {}
        HRESULT QueryInterface(const Guid& iid, void** out) override {
            if (!props_ && iid == media::IKsPropertySet::kIid) {
                *out = nullptr;
                return E_NOINTERFACE;
            }
            return BaseInputPin::QueryInterface(iid, out);
        }
        HRESULT GetMediaType(int i, MediaType* t) override { return owner_->PinType(n_, i, t); }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override { return owner_->CheckPinType(n_, t); }

    private:
        PinOwner* owner_;
        int n_;
        bool props_;
    };

    std::vector<PinSpec> specs_;
    std::vector<std::unique_ptr<BasePin>> pins_;
};

// The interlace filter's stand-in under its class: passes YUY2 pictures on
// unchanged.
class IPCnvPassThrough final : public media::TransInPlaceFilter {
public:
    IPCnvPassThrough() : TransInPlaceFilter(CLSID_CorvaneIPCnv, "XForm In", "XForm Out") {}

protected:
    HRESULT CheckInputType(const MediaType& t) override {
        return t.subtype == media::MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT TransformInPlace(media::IMediaSample*) override { return S_OK; }
};

// The environment of the graph tests that build real graphs: the
// simulated board, SDL on its dummy drivers and the interlace filter's
// stand-in under its class.
inline void EnterGraphTestEnvironment() {
    ::setenv("KISO_BOARD", "sim", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("SDL_VIDEODRIVER", "dummy", 1);
    KisoCom_RegisterClass(&CLSID_CorvaneIPCnv, CreateOf<IPCnvPassThrough>);
}
inline void LeaveGraphTestEnvironment() {
    KisoCom_UnregisterClass(&CLSID_CorvaneIPCnv, CreateOf<IPCnvPassThrough>);
    ::unsetenv("KISO_BOARD");
}

// One YUY2 picture output.
inline ComPtr<PinBoardFilter> MakeYuy2Source() {
    return MakeObject<PinBoardFilter>(std::vector<PinSpec>{{"Out", PinDirection::Output, {}, {Yuy2Picture()}}});
}

// The interlace filter's double: a snapshot of `snapshot` bytes (none when
// empty) behind a connected output of `connected_bytes`.
class IPCnvDouble final : public BaseFilter, public ISampleGrabber, public IIPCnvEnable {
public:
    static constexpr Guid kClsid = MakeGuid("7E570000-0000-4000-8000-000000000002");
    IPCnvDouble() : BaseFilter(kClsid) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT SetBufferSamples(int32_t on) override {
        std::lock_guard lk(mu);
        buffering.push_back(on);
        return S_OK;
    }
    HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer) override {
        std::lock_guard lk(mu);
        ++buffer_calls;
        if (!size) return E_POINTER;
        if (!buffer) {
            *size = connected_bytes;
            return S_OK;
        }
        if (*size <= 0 || snapshot.empty()) return E_INVALIDARG;
        const auto n = std::min(static_cast<size_t>(*size), snapshot.size());
        std::memcpy(buffer, snapshot.data(), n);
        if (snapshot.size() < static_cast<size_t>(*size)) *size = static_cast<int32_t>(snapshot.size());
        return S_OK;
    }
    HRESULT SetEnable(int32_t on) override {
        std::lock_guard lk(mu);
        enables.push_back(on);
        return S_OK;
    }

    std::mutex mu;
    int32_t connected_bytes = 691200;
    std::vector<uint8_t> snapshot;
    std::vector<int32_t> buffering, enables;
    int buffer_calls = 0;

protected:
    int Pins() override { return 0; }
    BasePin* PinAt(int) override { return nullptr; }
    bool QueryExtra(const Guid& iid, void** out) override {
        return Offer<ISampleGrabber>(iid, this, out) || Offer<IIPCnvEnable>(iid, this, out);
    }
};

class AuralisDouble final : public BaseFilter, public IAuralisControl {
public:
    static constexpr Guid kClsid = MakeGuid("7E570000-0000-4000-8000-000000000003");
    AuralisDouble() : BaseFilter(kClsid) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }
    HRESULT SetChannelSelect(uint8_t select) override {
        selects.push_back(select);
        return E_FAIL;  // the answer is not looked at
    }
    std::vector<int> selects;

protected:
    int Pins() override { return 0; }
    BasePin* PinAt(int) override { return nullptr; }
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IAuralisControl>(iid, this, out); }
};

// A media control whose state queries answer from a script (the last
// entry repeats); Stop is counted.
class ScriptedControl final : public media::IMediaControl {
public:
    struct Answer {
        HRESULT hr;
        media::FilterState state;
    };
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (iid == media::IMediaControl::kIid || iid == IUnknown::kIid) {
            AddRef();
            *out = static_cast<media::IMediaControl*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override {
        const uint32_t n = refs_.Drop();
        if (n == 0) delete this;
        return n;
    }
    HRESULT Run() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Stop() override {
        ++stops;
        return S_OK;
    }
    HRESULT GetState(uint32_t, media::FilterState* state) override {
        ++queries;
        const Answer a = script.size() > 1 ? script.front() : script.back();
        if (script.size() > 1) script.pop_front();
        *state = a.state;
        return a.hr;
    }
    std::deque<Answer> script;
    int stops = 0, queries = 0;

private:
    RefCount refs_;
};

// A graph of the toolkit with the five operations over an "Audio Renderer"
// that takes the "audio source" output; it records the graph's state when
// the audio switch runs.
class ToolkitGraph final : public CTVGraph {
public:
    explicit ToolkitGraph(clock::Clock& clock) : CTVGraph(clock) {}
    HRESULT Build(const std::string&) override { return S_OK; }
    HRESULT TearDown() override { return RemoveAllFilters(); }
    int32_t IsAudioConnected() override {
        ComPtr<media::IBaseFilter> renderer;
        if (Failed(FindNamedFilter("Audio Renderer", &renderer))) return 0;
        ComPtr<IPin> in, peer;
        if (Failed(FindPin(renderer.get(), &in, media::PinDirection::Input))) return 0;
        return Succeeded(in->ConnectedTo(peer.put())) && peer ? 1 : 0;
    }
    HRESULT SetAudio(int32_t on) override {
        int32_t state = -1;
        GetState(&state);
        states_at_switch.push_back(state);
        ComPtr<media::IBaseFilter> source, renderer;
        if (HRESULT hr = FindNamedFilter("audio source", &source); Failed(hr)) return hr;
        if (!on) {
            if (Succeeded(FindNamedFilter("Audio Renderer", &renderer))) return RemoveFilter(renderer.get(), true);
            return S_OK;
        }
        renderer = MakeObject<media::testing::TestRenderer>();
        if (HRESULT hr = AddFilter(renderer.get(), "Audio Renderer"); Failed(hr)) return hr;
        ComPtr<IPin> out, in;
        FindPin(source.get(), &out, media::PinDirection::Output);
        FindPin(renderer.get(), &in, media::PinDirection::Input);
        return ConnectPins(out.get(), in.get(), true);
    }
    HRESULT GetLength(int64_t* length) override {
        *length = 0;
        return S_OK;
    }
    void UseControl(media::IMediaControl* control) { control_ = control; }
    std::vector<int32_t> states_at_switch;
};

}  // namespace kiso::tvapi::graph_doubles

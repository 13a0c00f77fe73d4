// Stand-ins for the outside DVD decoders, registered under the class
// identifiers of the known decoder modules and one of their own: filters
// with the pins a decoder of that family has, which take DVD packs and
// keep what they are given.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/module_table.h"
#include "dvdvr/decoder/outside_decoders.h"
#include "dvdvr/decoder/vr_source.h"
#include "platform/com/factory.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::playback::testing {

using media::MediaType;

inline constexpr com::Guid kFakeDecoderClsid = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F74");
// Serves as the media subtype of the sub-picture outputs below.
inline constexpr com::Guid kFakeSubOverlay = com::MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F75");

// Describes one pin. The name is a bare pointer, so the text must outlive the decoder; the specs
// below use literals. A null sub accepts any subtype of the major type.
struct FakePinSpec {
    bool output;
    const char* name;
    com::Guid major, sub;
};

// What an input pin was given.
struct FakeReceived {
    // The pin's position in the decoder's list of specs, which leads back to its name.
    int pin = 0;
    std::vector<uint8_t> bytes;
    bool discontinuity = false;
    bool typed = false;
};

// Only the YUY2 and PCM types get a format block; the pack types and the overlay carry major type
// and subtype alone.
inline MediaType FakeTypeOf(const FakePinSpec& s) {
    MediaType t;
    t.majortype = s.major;
    t.subtype = s.sub;
    if (s.sub == media::MEDIASUBTYPE_YUY2) {
        media::VIDEOINFOHEADER2 v;
        v.bmiHeader.biWidth = 720;
        v.bmiHeader.biHeight = 480;
        v.bmiHeader.biBitCount = 16;
        t.formattype = media::FORMAT_VideoInfo2;
        t.format = media::ToBytes(v);
        // Two bytes a pixel: 720 x 480 x 2 = 691200.
        t.sample_size = 720 * 480 * 2;
    } else if (s.sub == media::MEDIASUBTYPE_PCM) {
        media::WAVEFORMATEX w;
        w.wFormatTag = media::WAVE_FORMAT_PCM;
        w.nChannels = 2;
        w.nSamplesPerSec = 48000;
        w.wBitsPerSample = 16;
        // Two channels of two bytes make 4 a block, and 48000 blocks a second make the 192000
        // below.
        w.nBlockAlign = 4;
        w.nAvgBytesPerSec = 192000;
        t.formattype = media::FORMAT_WaveFormatEx;
        t.format = media::ToBytes(w);
        t.sample_size = 4;
    }
    return t;
}

// A vendor call the InterVideo stand-ins were given: property or control,
// value, and when.
struct FakeVendorCall {
    uint32_t id = 0;
    int32_t value = 0;
    std::chrono::steady_clock::time_point at;
};

// One class plays every decoder; the class identifier and the pin specs passed in make the
// difference. Its pins call back with their number, which is the index into both specs_ and pins_.
class FakeDvdDecoder final : public media::BaseFilter,
                             public media::PinOwner,
                             public IIntervideoVideoProperties,
                             public IIntervideoAudioControl {
public:
    FakeDvdDecoder(const com::Guid& clsid, std::vector<FakePinSpec> specs)
        : BaseFilter(clsid), clsid_(clsid), specs_(std::move(specs)) {
        // Inputs and outputs share one numbering, so each pin must be added at the position of its
        // spec, whichever kind it is.
        for (size_t i = 0; i < specs_.size(); ++i) {
            const int n = static_cast<int>(i);
            if (specs_[i].output)
                pins_.push_back(std::make_unique<media::OwnedOutputPin>(this, this, n, specs_[i].name));
            else
                pins_.push_back(std::make_unique<media::OwnedInputPin>(this, this, n, specs_[i].name));
        }
    }
    // Several bases declare these three methods. Sending them all to BaseFilter gives the object a
    // single reference count, whichever interface a caller holds.
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    com::HRESULT CheckPinType(int pin, const MediaType& t) override {
        const FakePinSpec& s = specs_[static_cast<size_t>(pin)];
        return t.majortype == s.major && (s.sub.IsNull() || t.subtype == s.sub) ? com::S_OK
                                                                                 : com::VFW_E_TYPE_NOT_ACCEPTED;
    }
    com::HRESULT PinType(int pin, int index, MediaType* t) override {
        // Each pin offers exactly one type, at index 0.
        if (index != 0) return media::VFW_S_NO_MORE_ITEMS;
        *t = FakeTypeOf(specs_[static_cast<size_t>(pin)]);
        return com::S_OK;
    }
    com::HRESULT PinBufferSize(int, media::IMemAllocator* a, media::ALLOCATOR_PROPERTIES* r) override {
        return media::SetBuffers(a, r, 1, 16);
    }
    com::HRESULT PinReceive(int pin, media::IMediaSample* s) override {
        FakeReceived r;
        r.pin = pin;
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        // The bytes are copied because the sample's buffer may be used again once this call
        // returns.
        r.bytes.assign(p, p + s->GetActualDataLength());
        // S_FALSE, the answer for no, is a success code too, so the comparison has to be with
        // S_OK.
        r.discontinuity = s->IsDiscontinuity() == com::S_OK;
        MediaType changed;
        r.typed = s->GetMediaType(&changed) == com::S_OK;
        std::lock_guard lk(mu_);
        received_.push_back(std::move(r));
        return com::S_OK;
    }

    void Clear() {
        std::lock_guard lk(mu_);
        received_.clear();
    }
    std::vector<FakeReceived> Received() {
        std::lock_guard lk(mu_);
        return received_;
    }
    // The InterVideo vendor interfaces, on the stand-ins of that vendor only.
    com::HRESULT GetProperty(uint32_t, int32_t*) override { return com::E_NOTIMPL; }
    // Properties and controls go into one list in order of arrival, told apart by id alone.
    com::HRESULT SetProperty(uint32_t property, int32_t value) override { return Record(property, value); }
    com::HRESULT SetControl(uint32_t control, int32_t value) override { return Record(control, value); }
    std::vector<FakeVendorCall> VendorCalls() {
        std::lock_guard lk(mu_);
        return vendor_calls_;
    }

    // The bytes given to the input pin named `name`, in order.
    std::vector<FakeReceived> ReceivedOn(const std::string& name) {
        std::vector<FakeReceived> out;
        // Received returns a copy, so moving entries out of it leaves the decoder's own record
        // whole, and no lock is held during the search. An unknown name gives an empty list.
        for (FakeReceived& r : Received())
            if (name == specs_[static_cast<size_t>(r.pin)].name) out.push_back(std::move(r));
        return out;
    }

protected:
    bool QueryExtra(const com::Guid& iid, void** out) override {
        if (clsid_ == CLSID_IntervideoVideoDecoder && com::Offer<IIntervideoVideoProperties>(iid, this, out))
            return true;
        return clsid_ == CLSID_IntervideoAudioDecoder && com::Offer<IIntervideoAudioControl>(iid, this, out);
    }
    int Pins() override { return static_cast<int>(pins_.size()); }
    media::BasePin* PinAt(int i) override { return pins_[static_cast<size_t>(i)].get(); }

private:
    com::HRESULT Record(uint32_t id, int32_t value) {
        std::lock_guard lk(mu_);
        // The time is taken under the lock, so the times never run backwards along the list, even
        // with calls from several threads.
        vendor_calls_.push_back({id, value, std::chrono::steady_clock::now()});
        return com::S_OK;
    }

    const com::Guid clsid_;
    std::vector<FakeVendorCall> vendor_calls_;
    std::vector<FakePinSpec> specs_;
    std::vector<std::unique_ptr<media::BasePin>> pins_;
    std::mutex mu_;
    std::vector<FakeReceived> received_;
};

// Whether the InterVideo video decoder stand-in has its sub-picture output.
inline std::atomic<bool>& IntervideoHasSubpictureOutput() {
    // Shared by the whole process and read when a decoder's pins are listed: a change affects
    // decoders made afterwards, and a test that turns it off has to turn it on again.
    static std::atomic<bool> on{true};
    return on;
}

// The order of the specs fixes the pin numbers. The InterVideo decoders split video and audio
// between two filters, the others take both in one.
inline std::vector<FakePinSpec> FakeDecoderPins(const com::Guid& clsid) {
    using namespace media;
    const FakePinSpec video_in{false, "Video", MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO};
    const FakePinSpec audio_in{false, "Audio", MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3};
    const FakePinSpec sub_in{false, "SubPicture", MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE};
    const FakePinSpec video_out{true, "Video Out", MEDIATYPE_Video, MEDIASUBTYPE_YUY2};
    const FakePinSpec audio_out{true, "Audio Out", MEDIATYPE_Audio, MEDIASUBTYPE_PCM};
    if (clsid == CLSID_IntervideoVideoDecoder) {
        std::vector<FakePinSpec> pins{video_in, sub_in, video_out};
        // Added last, so the numbers of the other three pins are the same with or without it.
        if (IntervideoHasSubpictureOutput()) pins.push_back({true, "~Subpicture Output", MEDIATYPE_Video, kFakeSubOverlay});
        return pins;
    }
    if (clsid == CLSID_IntervideoAudioDecoder) return {audio_in, audio_out};
    if (clsid == CLSID_TovelleVrDecoder)
        return {video_in, audio_in, sub_in, video_out, audio_out, {true, "Subpicture Out", MEDIATYPE_Video, kFakeSubOverlay}};
    // Reached by kFakeDecoderClsid: the same five pins, but no sub-picture output.
    return {video_in, audio_in, sub_in, video_out, audio_out};
}

// Registration takes a plain function with no room for further data, so the class identifier is a
// template argument and each class gets a function of its own.
template <const com::Guid& Clsid>
int32_t CreateFakeDvdDecoder(const com::Guid* iid, void** out) {
    // The local pointer holds the object during the query. If the interface is refused, its
    // release frees the object; otherwise the caller's reference keeps it.
    com::ComPtr<FakeDvdDecoder> f(new FakeDvdDecoder(Clsid, FakeDecoderPins(Clsid)));
    return f->QueryInterface(*iid, out);
}

inline int32_t CreateTestVRSource(const com::Guid* iid, void** out) { return com::CreateOf<VRSource>(iid, out); }

// Registers the stand-ins and the pack source once per process.
inline void RegisterFakeDvdDecoders() {
    static std::once_flag once;
    // Any number of tests may call this; a call made while the first is still registering waits
    // until that is finished.
    std::call_once(once, [] {
        KisoCom_RegisterClass(&CLSID_TovelleVrDecoder, &CreateFakeDvdDecoder<CLSID_TovelleVrDecoder>);
        KisoCom_RegisterClass(&CLSID_IntervideoVideoDecoder, &CreateFakeDvdDecoder<CLSID_IntervideoVideoDecoder>);
        KisoCom_RegisterClass(&CLSID_IntervideoAudioDecoder, &CreateFakeDvdDecoder<CLSID_IntervideoAudioDecoder>);
        KisoCom_RegisterClass(&kFakeDecoderClsid, &CreateFakeDvdDecoder<kFakeDecoderClsid>);
        RegisterVRSource(&CreateTestVRSource);
        RegisterAudioAdjuster();
    });
}

}  // namespace kiso::playback::testing

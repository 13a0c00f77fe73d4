/*
 * Presents the process's one board as DirectShow-style filters: tuner, TV sound decoder, crossbar,
 * capture device, stream filter and VBI decoder. The filters hold little state of their own; most
 * settings go straight to the board, so two instances of a filter act on the same hardware. The
 * analogue pins only model the wiring. Data starts at the capture device: leaving the stopped
 * state subscribes its connected pins, and the board then hands chunks to CapturePin::Push, which
 * copies them into samples and delivers them downstream. RegisterBoardFilters makes the classes
 * creatable and lists them by category.
 */
#include "platform/board/capture_filters.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/board/board.h"
#include "platform/board/carriers.h"
#include "platform/com/factory.h"
#include "platform/media/analog.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/kiso_media.h"
#include "platform/media/transform.h"

namespace kiso::board {
namespace {

using namespace kiso::media;
using namespace kiso::com;

// The wires between the devices of the board.
constexpr Guid kTunerVideoWire = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F41");
// Both ends of a wire carry the same GUID: this one sits on the tuner's audio output and on the TV
// sound decoder's input. IPinMedium exposes it, so a graph builder can find the matching pin.
constexpr Guid kTunerAudioWire = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F42");
constexpr Guid kTvAudioWire = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F43");
constexpr Guid kDecoderVideoWire = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F44");
constexpr Guid kDecoderAudioWire = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F45");
// The subtype of analogue connections.
constexpr Guid kAnalogSubtype = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F46");

// Asks for the board on each use instead of keeping a pointer. The first use in a process opens
// the board, and every use takes the lock inside KisoBoard_Instance for a moment.
Board& TheBoard() { return *KisoBoard_Instance(); }

// Only a bad argument keeps its meaning. Other board errors, kNotReady among them, become E_FAIL,
// so code that must tell them apart has to look at the board's own result, as OnStateChanged does.
HRESULT FromBoard(int result) {
    if (result == kOk) return S_OK;
    return result == kBadArgument ? E_INVALIDARG : E_FAIL;
}

// A pin of an analogue connection: it is connected, and no samples flow.
class AnalogPin final : public BasePin, public IPinMedium {
public:
    AnalogPin(BaseFilter* f, std::string name, PinDirection dir, const Guid& major, const Guid& medium,
              const Guid& category = GUID_NULL)
        : BasePin(f, std::move(name), dir), major_(major), medium_(medium) {
        SetCategory(category);
    }
    // Calls that arrive through the IPinMedium base land here too, so both bases share BasePin's
    // identity and reference count. The filters below forward these three methods for the same
    // reason.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BasePin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }
    Guid Medium() override { return medium_; }
    HRESULT GetMediaType(int i, MediaType* t) override {
        if (t == nullptr) return E_POINTER;
        // There is one type, at index 0. Any other index ends the enumeration with a success code,
        // so callers must compare with S_OK and not just test for failure.
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        *t = MediaType{};
        t->majortype = major_;
        t->subtype = kAnalogSubtype;
        t->formattype = FORMAT_None;
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        // Only the major type is compared. The subtype is left open, so a peer may propose a type
        // without kAnalogSubtype.
        return t.majortype == major_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    bool QueryExtra(const Guid& iid, void** out) override {
        // A pin with a null medium does not offer IPinMedium at all, so a query for it shows that
        // the pin has no fixed wire. The crossbar's composite, S-Video and line inputs are such
        // pins.
        return !medium_.IsNull() && Offer<IPinMedium>(iid, this, out);
    }

private:
    Guid major_, medium_;
};

// A device whose pins are all analogue connections.
class AnalogDevice : public BaseFilter {
protected:
    using BaseFilter::BaseFilter;
    void AddPin(std::string name, PinDirection dir, const Guid& major, const Guid& medium,
                const Guid& category = GUID_NULL) {
        // The order of the AddPin calls fixes the pin numbers. Each pin is allocated on its own,
        // so its address stays valid when the vector grows and other code may hold the pointer.
        pins_.push_back(std::make_unique<AnalogPin>(this, std::move(name), dir, major, medium, category));
    }
    int Pins() override { return static_cast<int>(pins_.size()); }
    // There is no range check: the index must be at least 0 and below Pins().
    BasePin* PinAt(int i) override { return pins_[static_cast<size_t>(i)].get(); }

private:
    std::vector<std::unique_ptr<AnalogPin>> pins_;
};

// ---- tuner ----

class Tuner final : public AnalogDevice, public IAMTVTuner {
public:
    Tuner() : AnalogDevice(CLSID_BoardTuner) {
        AddPin("Analog Video", PinDirection::Output, MEDIATYPE_AnalogVideo, kTunerVideoWire);
        AddPin("Analog Audio", PinDirection::Output, MEDIATYPE_AnalogAudio, kTunerAudioWire);
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return AnalogDevice::QueryInterface(iid, out); }
    uint32_t AddRef() override { return AnalogDevice::AddRef(); }
    uint32_t Release() override { return AnalogDevice::Release(); }

    HRESULT put_Channel(int32_t channel, int32_t, int32_t) override {
        // The input type chooses between the cable and the antenna carriers. A result of 0 means
        // the channel has no carrier there, and the call fails before the board is touched.
        const uint32_t khz = ChannelCarrier(input_type_ == TunerInputCable, channel);
        if (khz == 0) return E_INVALIDARG;
        HRESULT hr = FromBoard(TheBoard().Tune(khz));
        // Remembered only once the board has accepted the frequency, so after a failed change
        // get_Channel still reports the last channel that was tuned.
        if (Succeeded(hr)) channel_ = channel;
        return hr;
    }
    HRESULT get_Channel(int32_t* channel, int32_t* video, int32_t* audio) override {
        if (channel == nullptr) return E_POINTER;
        *channel = channel_;
        // The two sub-channel arguments of put_Channel are ignored, so the answer for them is the
        // constant -1. Both pointers may be null; only the channel pointer is required.
        if (video != nullptr) *video = -1;
        if (audio != nullptr) *audio = -1;
        return S_OK;
    }
    HRESULT ChannelMinMax(int32_t* min, int32_t* max) override {
        if (min == nullptr || max == nullptr) return E_POINTER;
        *min = 1;
        *max = input_type_ == TunerInputCable ? 113 : 62;
        return S_OK;
    }
    HRESULT put_CountryCode(int32_t code) override {
        // Stored for get_CountryCode and not used in tuning: put_Channel looks at the input type
        // alone. The tuning space below is kept in the same way.
        country_ = code;
        return S_OK;
    }
    HRESULT get_CountryCode(int32_t* code) override { return Answer(code, country_); }
    HRESULT put_TuningSpace(int32_t space) override {
        space_ = space;
        return S_OK;
    }
    HRESULT get_TuningSpace(int32_t* space) override { return Answer(space, space_); }
    HRESULT put_Mode(int32_t mode) override { return mode == AMTUNER_MODE_TV ? S_OK : E_INVALIDARG; }
    HRESULT get_Mode(int32_t* mode) override { return Answer(mode, AMTUNER_MODE_TV); }
    // The strength is reduced to a flag: 1 when the board sees a signal, else 0.
    HRESULT SignalPresent(int32_t* strength) override { return Answer(strength, TheBoard().SignalPresent() ? 1 : 0); }
    HRESULT put_InputType(int32_t index, TunerInputType type) override {
        if (index != 0 || (type != TunerInputCable && type != TunerInputAntenna)) return E_INVALIDARG;
        // This does not retune. The new type takes effect at once in ChannelMinMax, but the board
        // stays on its frequency until the next put_Channel.
        input_type_ = type;
        return S_OK;
    }
    HRESULT get_InputType(int32_t index, TunerInputType* type) override {
        if (type == nullptr) return E_POINTER;
        if (index != 0) return E_INVALIDARG;
        *type = input_type_;
        return S_OK;
    }
    HRESULT get_VideoFrequency(int32_t* hz) override {
        // The board counts in kHz and the interface in Hz: 91250 becomes 91250000.
        return Answer(hz, static_cast<int32_t>(TheBoard().Frequency() * 1000));
    }
    HRESULT get_AudioFrequency(int32_t* hz) override {
        // NTSC places the sound carrier 4.5 MHz above the picture carrier, so a picture at 91250
        // kHz gives 95750000 Hz here. The board itself is asked only for the picture frequency.
        return Answer(hz, static_cast<int32_t>(TheBoard().Frequency() * 1000 + 4500000));
    }

protected:
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IAMTVTuner>(iid, this, out); }

private:
    static HRESULT Answer(int32_t* out, int32_t value) {
        if (out == nullptr) return E_POINTER;
        *out = value;
        return S_OK;
    }
    int32_t channel_ = 0, country_ = 81, space_ = 0;
    TunerInputType input_type_ = TunerInputAntenna;
};

// ---- TV sound decoder ----

class TvAudio final : public AnalogDevice, public IAMTVAudio {
public:
    TvAudio() : AnalogDevice(CLSID_BoardTvAudio) {
        // The input shares its wire with the tuner's audio output, and the output shares
        // kTvAudioWire with crossbar input 3. The sound path is therefore tuner, this filter,
        // crossbar, capture device.
        AddPin("TVAudio In", PinDirection::Input, MEDIATYPE_AnalogAudio, kTunerAudioWire);
        AddPin("TVAudio Out", PinDirection::Output, MEDIATYPE_AnalogAudio, kTvAudioWire);
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return AnalogDevice::QueryInterface(iid, out); }
    uint32_t AddRef() override { return AnalogDevice::AddRef(); }
    uint32_t Release() override { return AnalogDevice::Release(); }

    // This is the fixed set the device can handle. GetAvailableTVAudioModes asks the board
    // instead, so its answer can change with what is being received.
    HRESULT GetHardwareSupportedTVAudioModes(int32_t* modes) override {
        if (modes == nullptr) return E_POINTER;
        *modes = AMTVAUDIO_MODE_MONO | AMTVAUDIO_MODE_STEREO | AMTVAUDIO_MODE_LANG_A | AMTVAUDIO_MODE_LANG_B |
                 AMTVAUDIO_MODE_LANG_C;
        return S_OK;
    }
    HRESULT GetAvailableTVAudioModes(int32_t* modes) override {
        if (modes == nullptr) return E_POINTER;
        *modes = TheBoard().AvailableTvSoundModes();
        return S_OK;
    }
    HRESULT get_TVAudioMode(int32_t* mode) override {
        if (mode == nullptr) return E_POINTER;
        *mode = TheBoard().GetTvSoundMode();
        return S_OK;
    }
    // The mode is not checked here. The board judges it, and kBadArgument comes back as
    // E_INVALIDARG.
    HRESULT put_TVAudioMode(int32_t mode) override { return FromBoard(TheBoard().SetTvSoundMode(mode)); }

protected:
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IAMTVAudio>(iid, this, out); }
};

// ---- crossbar ----

struct CrossbarPin {
    const char* name;
    int32_t type;
    // Index of the partner pin in the same table, linking a picture pin with its sound pin. Inputs
    // 0 and 3 name each other, as do 1 and 4, and 2 and 5.
    int32_t related;
    const Guid* medium;
};
constexpr Guid kNoWire{};
// The position in this table is the pin number callers pass to Route, and for the three video
// entries it is also the board's Input value. Reordering the rows would switch the hardware to the
// wrong input.
constexpr CrossbarPin kCrossbarInputs[] = {
    {"0: Video Tuner In", PhysConn_Video_Tuner, 3, &kTunerVideoWire},
    {"1: Video Composite In", PhysConn_Video_Composite, 4, &kNoWire},
    {"2: Video SVideo In", PhysConn_Video_SVideo, 5, &kNoWire},
    {"3: Audio Tuner In", PhysConn_Audio_Tuner, 0, &kTvAudioWire},
    {"4: Audio Line In", PhysConn_Audio_Line, 1, &kNoWire},
    {"5: Audio Line In 2", PhysConn_Audio_Line, 2, &kNoWire},
};
// These come after the six inputs among the filter's pins, so crossbar output 0 is filter pin 6.
// The IAMCrossbar methods count inputs and outputs separately, each from 0.
constexpr CrossbarPin kCrossbarOutputs[] = {
    {"0: Video Decoder Out", PhysConn_Video_VideoDecoder, 1, &kDecoderVideoWire},
    {"1: Audio Decoder Out", PhysConn_Audio_AudioDecoder, 0, &kDecoderAudioWire},
};
// Written by hand, and used as the bounds for table lookups and for routes_. They must change
// together with the tables.
constexpr int32_t kCrossbarInputCount = 6, kCrossbarOutputCount = 2;

// Works because DirectShow numbers the video connectors below the audio ones, whose first value is
// PhysConn_Audio_Tuner.
bool IsVideo(int32_t type) { return type < PhysConn_Audio_Tuner; }

// The video route picks the board's input; the sound follows the input.
class Crossbar final : public AnalogDevice, public IAMCrossbar {
public:
    Crossbar() : AnalogDevice(CLSID_BoardCrossbar) {
        for (const CrossbarPin& p : kCrossbarInputs)
            AddPin(p.name, PinDirection::Input, IsVideo(p.type) ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio,
                   *p.medium);
        for (const CrossbarPin& p : kCrossbarOutputs)
            AddPin(p.name, PinDirection::Output, IsVideo(p.type) ? MEDIATYPE_AnalogVideo : MEDIATYPE_AnalogAudio,
                   *p.medium);
        // The board outlives this filter and may already be on another input, so the video route
        // starts from the board's own answer rather than from 0.
        routes_[0] = static_cast<int32_t>(TheBoard().GetInput());
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return AnalogDevice::QueryInterface(iid, out); }
    uint32_t AddRef() override { return AnalogDevice::AddRef(); }
    uint32_t Release() override { return AnalogDevice::Release(); }

    HRESULT get_PinCounts(int32_t* outputs, int32_t* inputs) override {
        if (outputs == nullptr || inputs == nullptr) return E_POINTER;
        *outputs = kCrossbarOutputCount;
        *inputs = kCrossbarInputCount;
        return S_OK;
    }
    HRESULT CanRoute(int32_t output, int32_t input) override {
        if (output < 0 || output >= kCrossbarOutputCount || input < 0 || input >= kCrossbarInputCount)
            return E_INVALIDARG;
        const bool video_out = IsVideo(kCrossbarOutputs[output].type);
        // Both pins exist, but picture and sound cannot be joined: output 0 with input 2 gives
        // S_OK, output 0 with input 3 gives S_FALSE.
        return video_out == IsVideo(kCrossbarInputs[input].type) ? S_OK : S_FALSE;
    }
    HRESULT Route(int32_t output, int32_t input) override {
        HRESULT hr = CanRoute(output, input);
        // S_FALSE counts as success in COM, so it has to be turned into an error here. Otherwise a
        // caller testing only for failure would take a refused route as made.
        if (hr != S_OK) return Failed(hr) ? hr : E_INVALIDARG;
        // Only the video output drives the hardware. Route(0, 2) selects S-Video on the board,
        // while Route(1, 4) is merely recorded, since the sound follows the board's input.
        if (output == 0) {
            hr = FromBoard(TheBoard().SetInput(static_cast<Input>(input)));
            if (Failed(hr)) return hr;
        }
        // Recorded after the board has agreed, so a refused input leaves the old route in place.
        // The lock covers just the table and is not held during the board call.
        std::lock_guard lock(mu_);
        routes_[output] = input;
        return S_OK;
    }
    HRESULT get_IsRoutedTo(int32_t output, int32_t* input) override {
        if (input == nullptr) return E_POINTER;
        if (output < 0 || output >= kCrossbarOutputCount) return E_INVALIDARG;
        std::lock_guard lock(mu_);
        *input = routes_[output];
        return S_OK;
    }
    HRESULT get_CrossbarPinInfo(bool is_input, int32_t index, int32_t* related, int32_t* type) override {
        if (related == nullptr || type == nullptr) return E_POINTER;
        const int32_t count = is_input ? kCrossbarInputCount : kCrossbarOutputCount;
        if (index < 0 || index >= count) return E_INVALIDARG;
        const CrossbarPin& p = is_input ? kCrossbarInputs[index] : kCrossbarOutputs[index];
        *related = p.related;
        *type = p.type;
        return S_OK;
    }

protected:
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IAMCrossbar>(iid, this, out); }

private:
    std::mutex mu_;
    // The input for each output. The audio output starts at 3, the tuner's sound.
    int32_t routes_[2] = {0, 3};
};

// ---- capture device ----

constexpr int32_t kMinWidth = 160, kMinHeight = 120, kMaxWidth = 720, kMaxHeight = 576;
// One frame in units of 100 ns: 1001/30000 of a second is 333666.67 units, rounded up.
constexpr int64_t kNtscFrame = 333667;

MediaType VideoType(int width, int height) {
    VIDEOINFOHEADER v;
    v.rcSource = v.rcTarget = RECT{0, 0, width, height};
    v.AvgTimePerFrame = kNtscFrame;
    v.bmiHeader.biWidth = width;
    v.bmiHeader.biHeight = height;
    v.bmiHeader.biBitCount = 16;
    v.bmiHeader.biCompression = 0x32595559;  // 'YUY2'
    // YUY2 takes two bytes a pixel, so 720 by 480 gives 691200 bytes. DecideBufferSize uses the
    // same product and has to agree with it.
    v.bmiHeader.biSizeImage = static_cast<uint32_t>(width * height * 2);
    // The product needs 64 bits: 691200 * 8 * 30000 is about 166 thousand million. Dividing by
    // 1001 last gives 165722277 bits a second for 720 by 480.
    v.dwBitRate = static_cast<uint32_t>(int64_t{v.bmiHeader.biSizeImage} * 8 * 30000 / 1001);
    MediaType t;
    t.majortype = MEDIATYPE_Video;
    t.subtype = MEDIASUBTYPE_YUY2;
    t.sample_size = v.bmiHeader.biSizeImage;
    t.formattype = FORMAT_VideoInfo;
    t.format = ToBytes(v);
    return t;
}

MediaType AudioType() {
    WAVEFORMATEX w;
    w.wFormatTag = WAVE_FORMAT_PCM;
    w.nChannels = 2;
    w.nSamplesPerSec = 48000;
    w.wBitsPerSample = 16;
    // Two channels of two bytes each. Push relies on these 4 bytes a frame and on the 48000 rate
    // when it works out how long an audio chunk lasts.
    w.nBlockAlign = 4;
    w.nAvgBytesPerSec = 48000 * 4;
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.sample_size = 4;
    t.formattype = FORMAT_WaveFormatEx;
    t.format = ToBytes(w);
    return t;
}

MediaType StreamType() {
    MediaType t;
    t.majortype = MEDIATYPE_Stream;
    t.subtype = MEDIASUBTYPE_MPEG2_PROGRAM;
    // Stream samples vary in length, so no fixed sample size is promised.
    t.fixed_size_samples = false;
    t.sample_size = 0;
    t.formattype = FORMAT_None;
    return t;
}

MediaType VbiType() {
    MediaType t;
    t.majortype = MEDIATYPE_VBI;
    t.subtype = kAnalogSubtype;
    t.formattype = FORMAT_None;
    return t;
}

class CaptureDevice;

enum class PinKind { Capture, Preview, Audio, Vbi, Transport };

class CapturePin final : public BaseOutputPin, public IAMStreamConfig {
public:
    CapturePin(CaptureDevice* owner, std::string name, PinKind kind);
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseOutputPin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseOutputPin::AddRef(); }
    uint32_t Release() override { return BaseOutputPin::Release(); }

    HRESULT GetMediaType(int i, MediaType* t) override;
    HRESULT SetFormat(const MediaType* type) override;
    HRESULT GetFormat(MediaType* type) override;
    HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) override;
    HRESULT GetStreamCaps(int32_t index, MediaType* type, uint8_t* caps) override;

    // On the board's thread.
    void Push(const Chunk& c);
    // Lets the owner choose what each pin subscribes to.
    PinKind kind() const { return kind_; }

protected:
    HRESULT CheckMediaType(const MediaType& t) override;
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) override;
    bool QueryExtra(const Guid& iid, void** out) override {
        // Only the two raw video pins have a format to choose. The IAMStreamConfig methods can
        // therefore describe video without looking at kind_.
        return (kind_ == PinKind::Capture || kind_ == PinKind::Preview) && Offer<IAMStreamConfig>(iid, this, out);
    }

private:
    // Not owned: the device owns its pins and is destroyed after them, so the plain pointer holds
    // for the pin's whole life.
    CaptureDevice* owner_;
    PinKind kind_;
};

class CaptureDevice final : public BaseFilter, public IAMVideoProcAmp, public IAMAnalogVideoDecoder {
public:
    CaptureDevice() : BaseFilter(CLSID_BoardCapture) {
        inputs_.push_back(std::make_unique<AnalogPin>(this, "Analog Video In", PinDirection::Input,
                                                      MEDIATYPE_AnalogVideo, kDecoderVideoWire,
                                                      PIN_CATEGORY_ANALOGVIDEOIN));
        inputs_.push_back(std::make_unique<AnalogPin>(this, "Analog Audio In", PinDirection::Input,
                                                      MEDIATYPE_AnalogAudio, kDecoderAudioWire));
        outputs_.push_back(std::make_unique<CapturePin>(this, "Capture", PinKind::Capture));
        outputs_.push_back(std::make_unique<CapturePin>(this, "Preview", PinKind::Preview));
        outputs_.push_back(std::make_unique<CapturePin>(this, "Audio", PinKind::Audio));
        outputs_.push_back(std::make_unique<CapturePin>(this, "VBI", PinKind::Vbi));
        outputs_.push_back(std::make_unique<CapturePin>(this, "Transport Out", PinKind::Transport));
    }
    // Must run before the members go, because the board's callbacks hold plain pointers to the
    // pins in outputs_. It does nothing if streaming has already ended.
    ~CaptureDevice() override { EndStreaming(); }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // IAMVideoProcAmp
    HRESULT GetRange(int32_t property, int32_t* min, int32_t* max, int32_t* step, int32_t* fallback,
                     int32_t* caps) override {
        if (min == nullptr || max == nullptr || step == nullptr || fallback == nullptr || caps == nullptr)
            return E_POINTER;
        // Each row is minimum, maximum and default, and the row number is the property. The same
        // number is cast to PictureControl in Set and Get, so the two orders must match.
        static constexpr int32_t kRanges[5][3] = {{0, 255, 128}, {0, 255, 68}, {-128, 127, 0}, {0, 255, 64}, {0, 15, 0}};
        if (property < 0 || property > 4) return E_PROP_ID_UNSUPPORTED;
        *min = kRanges[property][0];
        *max = kRanges[property][1];
        *fallback = kRanges[property][2];
        *step = 1;
        *caps = VideoProcAmp_Flags_Manual;
        return S_OK;
    }
    HRESULT Set(int32_t property, int32_t value, int32_t) override {
        if (property < 0 || property > 4) return E_PROP_ID_UNSUPPORTED;
        // The value is not compared with kRanges here; whether to accept it is left to the board.
        // The flags argument is ignored, as manual control is the only mode reported.
        return FromBoard(TheBoard().SetPicture(static_cast<PictureControl>(property), value));
    }
    HRESULT Get(int32_t property, int32_t* value, int32_t* flags) override {
        if (value == nullptr || flags == nullptr) return E_POINTER;
        if (property < 0 || property > 4) return E_PROP_ID_UNSUPPORTED;
        *flags = VideoProcAmp_Flags_Manual;
        int v = 0;
        HRESULT hr = FromBoard(TheBoard().GetPicture(static_cast<PictureControl>(property), &v));
        *value = v;
        return hr;
    }

    // IAMAnalogVideoDecoder
    HRESULT get_AvailableTVFormats(int32_t* formats) override {
        if (formats == nullptr) return E_POINTER;
        *formats = AnalogVideo_NTSC_M_J | AnalogVideo_PAL_B;
        return S_OK;
    }
    HRESULT put_TVFormat(int32_t format) override {
        // Several formats share one board setting, so what is read back can differ from what was
        // set: after AnalogVideo_PAL_D, get_TVFormat answers AnalogVideo_PAL_B.
        if (format == AnalogVideo_NTSC_M_J || format == AnalogVideo_NTSC_M)
            return FromBoard(TheBoard().SetTvSystem(TvSystem::NtscJapan));
        if (format == AnalogVideo_PAL_B || format == AnalogVideo_PAL_D || format == AnalogVideo_PAL_I)
            return FromBoard(TheBoard().SetTvSystem(TvSystem::Pal));
        return E_INVALIDARG;
    }
    HRESULT get_TVFormat(int32_t* format) override {
        if (format == nullptr) return E_POINTER;
        *format = TheBoard().GetTvSystem() == TvSystem::Pal ? AnalogVideo_PAL_B : AnalogVideo_NTSC_M_J;
        return S_OK;
    }
    HRESULT get_HorizontalLocked(int32_t* locked) override {
        if (locked == nullptr) return E_POINTER;
        *locked = TheBoard().Locked() ? 1 : 0;
        return S_OK;
    }

    // The size of the raw pictures, shared by the capture and preview pins.
    std::pair<int, int> CaptureSize() {
        // Width and height are read together under the lock, so a reader cannot get the width of
        // one size with the height of another.
        std::lock_guard lock(size_mu_);
        return {width_, height_};
    }
    HRESULT SetCaptureSize(int width, int height) {
        // The board is asked first and without the lock. If it refuses, the stored size, and with
        // it the type both pins offer, stays as it was.
        HRESULT hr = FromBoard(TheBoard().SetCaptureSize(width, height));
        if (Failed(hr)) return hr;
        std::lock_guard lock(size_mu_);
        width_ = width;
        height_ = height;
        return S_OK;
    }

protected:
    int Pins() override { return static_cast<int>(inputs_.size() + outputs_.size()); }
    BasePin* PinAt(int i) override {
        const auto n = static_cast<size_t>(i);
        // Inputs come first, then the outputs in the order of construction. With two inputs, pin 4
        // is outputs_[2], the audio pin. kCapturePins lists the pins in this order.
        return n < inputs_.size() ? static_cast<BasePin*>(inputs_[n].get()) : outputs_[n - inputs_.size()].get();
    }
    bool QueryExtra(const Guid& iid, void** out) override {
        return Offer<IAMVideoProcAmp>(iid, this, out) || Offer<IAMAnalogVideoDecoder>(iid, this, out);
    }
    // Leaving the stopped state: the board streams to the connected pins.
    void OnStateChanged(FilterState state) override {
        // The filter can pass through paused to running. The second change finds the subscriptions
        // in place and must not add them again, or each chunk would be delivered twice.
        if (state == FilterState::Stopped || !subscriptions_.empty()) return;
        Board& b = TheBoard();
        for (auto& pin : outputs_) {
            // An unconnected pin costs the board nothing. The VBI pin can be connected but is not
            // subscribed, so no samples leave it.
            if (!pin->IsConnected() || pin->kind() == PinKind::Vbi) continue;
            // Capture and Preview both take the raw pictures, each through a subscription of its
            // own, so either can be connected without the other.
            const Output what = pin->kind() == PinKind::Transport ? Output::Program
                                : pin->kind() == PinKind::Audio   ? Output::Audio
                                                                  : Output::Video;
            CapturePin* target = pin.get();
            const int id = b.Subscribe(what, [target](const Chunk& c) { target->Push(c); });
            // Only positive ids are kept, as EndStreaming passes each one back to Unsubscribe. A
            // failed subscription leaves that pin silent while the others go on.
            if (id > 0) subscriptions_.push_back(id);
        }
        // With nothing to feed, the board is not started, and EndStreaming will not stop it
        // either.
        if (subscriptions_.empty()) return;
        // A board that has not been initialised answers kNotReady. It is then initialised and
        // started once more; any other result is left as it is.
        if (b.Start() == kNotReady && b.Init() == kOk) b.Start();
    }
    // Stopping: the allocators are decommitted, so a delivery that waits
    // for a buffer ends; then the board stops.
    bool JoinThreads(uint32_t) override {
        EndStreaming();
        return true;
    }

private:
    void EndStreaming() {
        // An empty list means this device did not start the board or has already ended, so Stop is
        // not sent a second time.
        if (subscriptions_.empty()) return;
        Board& b = TheBoard();
        // The callbacks are withdrawn before the board is stopped, and clearing the list lets the
        // next start subscribe afresh.
        for (int id : subscriptions_) b.Unsubscribe(id);
        subscriptions_.clear();
        b.Stop();
    }

    std::vector<std::unique_ptr<AnalogPin>> inputs_;
    std::vector<std::unique_ptr<CapturePin>> outputs_;
    std::vector<int> subscriptions_;  // filter lock
    std::mutex size_mu_;
    int width_ = 720, height_ = 480;
};

CapturePin::CapturePin(CaptureDevice* owner, std::string name, PinKind kind)
    : BaseOutputPin(owner, std::move(name), PinDirection::Output), owner_(owner), kind_(kind) {
    switch (kind) {
        case PinKind::Capture:
        case PinKind::Audio: SetCategory(PIN_CATEGORY_CAPTURE); break;
        case PinKind::Preview: SetCategory(PIN_CATEGORY_PREVIEW); break;
        case PinKind::Vbi: SetCategory(PIN_CATEGORY_VBI); break;
        // The program stream pin gets no category, so a search by pin category will not find it.
        case PinKind::Transport: break;
    }
}

HRESULT CapturePin::GetMediaType(int i, MediaType* t) {
    if (t == nullptr) return E_POINTER;
    if (i != 0) return VFW_S_NO_MORE_ITEMS;
    switch (kind_) {
        case PinKind::Capture:
        case PinKind::Preview: {
            // Read at each call, so after SetFormat both video pins offer the new size at their
            // next connection.
            const auto [w, h] = owner_->CaptureSize();
            *t = VideoType(w, h);
            break;
        }
        case PinKind::Audio: *t = AudioType(); break;
        case PinKind::Vbi: *t = VbiType(); break;
        case PinKind::Transport: *t = StreamType(); break;
    }
    return S_OK;
}

HRESULT CapturePin::CheckMediaType(const MediaType& t) {
    MediaType mine;
    // Compares with the type this pin offers itself, so the two cannot drift apart. For example,
    // the audio pin accepts only PCM audio by major type and subtype.
    GetMediaType(0, &mine);
    if (t.majortype != mine.majortype || t.subtype != mine.subtype) return VFW_E_TYPE_NOT_ACCEPTED;
    if (kind_ == PinKind::Capture || kind_ == PinKind::Preview) {
        VIDEOINFOHEADER v;
        if (t.formattype != FORMAT_VideoInfo || !Read(t.format, &v)) return VFW_E_TYPE_NOT_ACCEPTED;
        const auto [w, h] = owner_->CaptureSize();
        // The picture is not scaled, so the peer must take exactly the current size. The sign of
        // the height is ignored: with 480 set, both 480 and -480 pass.
        if (v.bmiHeader.biWidth != w || std::abs(v.bmiHeader.biHeight) != h) return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CapturePin::DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* request) {
    switch (kind_) {
        case PinKind::Capture:
        case PinKind::Preview: {
            const auto [w, h] = owner_->CaptureSize();
            // Four whole pictures; at 720 by 480 each buffer holds 691200 bytes. The size is taken
            // when the pins connect, and Push drops a chunk that does not fit.
            return SetBuffers(a, request, 4, w * h * 2);
        }
        // 32768 bytes are 8192 frames, about 171 ms at 48000 Hz.
        case PinKind::Audio: return SetBuffers(a, request, 8, 32768);
        case PinKind::Vbi: return SetBuffers(a, request, 1, 4096);
        // One pack for each buffer, with many buffers to ride out a slow reader.
        case PinKind::Transport: return SetBuffers(a, request, 64, static_cast<int32_t>(kPackSize));
    }
    return E_UNEXPECTED;
}

HRESULT CapturePin::SetFormat(const MediaType* type) {
    if (type == nullptr) return E_POINTER;
    VIDEOINFOHEADER v;
    if (type->majortype != MEDIATYPE_Video || type->subtype != MEDIASUBTYPE_YUY2 ||
        type->formattype != FORMAT_VideoInfo || !Read(type->format, &v))
        return VFW_E_INVALIDMEDIATYPE;
    const int32_t w = v.bmiHeader.biWidth, h = std::abs(v.bmiHeader.biHeight);
    // The width must be even because YUY2 stores pixels in pairs that share their colour values. A
    // height may be odd: 640 by 481 passes, 641 by 480 does not.
    if (w < kMinWidth || w > kMaxWidth || h < kMinHeight || h > kMaxHeight || w % 2 != 0)
        return VFW_E_INVALIDMEDIATYPE;
    // Checked after the type, so a bad type is reported as such even while the filter runs. The
    // size may change only when stopped, since buffers and connections depend on it.
    if (filter()->state() != FilterState::Stopped) return VFW_E_WRONG_STATE;
    // Sets the size for the whole device: a change made on the Capture pin changes what Preview
    // offers as well.
    return owner_->SetCaptureSize(w, h);
}

HRESULT CapturePin::GetFormat(MediaType* type) { return GetMediaType(0, type); }

HRESULT CapturePin::GetNumberOfCapabilities(int32_t* count, int32_t* size) {
    if (count == nullptr || size == nullptr) return E_POINTER;
    *count = 1;
    *size = static_cast<int32_t>(VIDEO_STREAM_CONFIG_CAPS::kSize);
    return S_OK;
}

HRESULT CapturePin::GetStreamCaps(int32_t index, MediaType* type, uint8_t* caps) {
    if (type == nullptr || caps == nullptr) return E_POINTER;
    // S_FALSE is a success code, but nothing is written to either output in this case.
    if (index != 0) return S_FALSE;
    *type = VideoType(720, 480);
    VIDEO_STREAM_CONFIG_CAPS c;
    c.guid = FORMAT_VideoInfo;
    c.VideoStandard = static_cast<uint32_t>(AnalogVideo_NTSC_M_J | AnalogVideo_PAL_B);
    c.InputSize = SIZE{720, 480};
    c.MinCroppingSize = SIZE{kMinWidth, kMinHeight};
    c.MaxCroppingSize = SIZE{kMaxWidth, kMaxHeight};
    c.CropGranularityX = c.CropGranularityY = c.CropAlignX = c.CropAlignY = 1;
    c.MinOutputSize = SIZE{kMinWidth, kMinHeight};
    c.MaxOutputSize = SIZE{kMaxWidth, kMaxHeight};
    // Widths go in steps of 2 and heights in steps of 1, the same rule SetFormat applies.
    c.OutputGranularityX = 2;
    c.OutputGranularityY = 1;
    c.MinFrameInterval = kNtscFrame;
    // 40 ms, the length of a PAL frame at 25 a second; the minimum above is the NTSC frame.
    c.MaxFrameInterval = 400000;
    c.MinBitsPerSecond = kMinWidth * kMinHeight * 16 * 25;
    // The product is 199065600, which still fits in 32 bits. Larger limits would need a wider type
    // in the calculation.
    c.MaxBitsPerSecond = kMaxWidth * kMaxHeight * 16 * 30;
    const auto bytes = ToBytes(c);
    std::memcpy(caps, bytes.data(), bytes.size());
    return S_OK;
}

void CapturePin::Push(const Chunk& c) {
    if (!IsConnected()) return;
    ComPtr<IMediaSample> sample;
    // May wait for a free buffer, which holds up the board's thread. Once the allocator is
    // decommitted the call fails instead, and the chunk is dropped.
    if (GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0) != S_OK || !sample) return;
    uint8_t* data = nullptr;
    // A chunk larger than the sample is dropped whole, so the copy below stays inside the buffer
    // and no partial picture goes out.
    if (sample->GetPointer(&data) != S_OK || c.size > static_cast<size_t>(sample->GetSize())) return;
    std::memcpy(data, c.data, c.size);
    sample->SetActualDataLength(static_cast<int32_t>(c.size));
    REFERENCE_TIME start = c.time;
    // A picture lasts one NTSC frame, whatever the TV system. Sound lasts as long as its frames:
    // 4608 bytes are 1152 frames, giving 240000 units or 24 ms. Program data gets a length of 1,
    // just enough to make the stop later than the start.
    REFERENCE_TIME stop = c.time + (c.kind == Output::Video     ? kNtscFrame
                                    : c.kind == Output::Audio ? static_cast<int64_t>(c.size / 4) * 10000000 / 48000
                                                              : 1);
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(true);
    // Passes on the board's mark of a gap, so that filters downstream know this sample does not
    // follow the last one.
    sample->SetDiscontinuity(c.discontinuity);
    Deliver(sample.get());
}

// ---- stream filter and VBI decoder ----

// Passes the encoder's program stream on.
class StreamFilter final : public TransInPlaceFilter {
public:
    StreamFilter() : TransInPlaceFilter(CLSID_BoardStreamFilter, "Input", "Stream Out") {}

protected:
    HRESULT CheckInputType(const MediaType& in) override {
        // Any stream subtype is accepted, not only the MPEG-2 program stream that the registration
        // names.
        return in.majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // S_OK without touching the sample sends it on unchanged.
    HRESULT TransformInPlace(IMediaSample*) override { return S_OK; }
};

// Takes the VBI lines; nothing here reads them.
class VbiDecoder final : public BaseFilter, public PinOwner {
public:
    VbiDecoder() : BaseFilter(CLSID_BoardVbiDecoder), input_(this, this, 0, "Input") {}
    HRESULT CheckPinType(int, const MediaType& t) override {
        return t.majortype == MEDIATYPE_VBI ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }

protected:
    int Pins() override { return 1; }
    BasePin* PinAt(int) override { return &input_; }

private:
    OwnedInputPin input_;
};

// ---- registration ----

constexpr KisoRegPinType kAnalogVideo[] = {{MEDIATYPE_AnalogVideo, GUID_NULL}};
constexpr KisoRegPinType kAnalogAudio[] = {{MEDIATYPE_AnalogAudio, GUID_NULL}};
constexpr KisoRegPinType kCaptureVideo[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
constexpr KisoRegPinType kCaptureAudio[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
constexpr KisoRegPinType kVbi[] = {{MEDIATYPE_VBI, GUID_NULL}};
constexpr KisoRegPinType kStream[] = {{MEDIATYPE_Stream, MEDIASUBTYPE_MPEG2_PROGRAM}};

// In each entry the first number is 0 for an input and 1 for an output; the second is the length
// of the type list that follows. The order is that of CaptureDevice::PinAt.
constexpr KisoRegPin kCapturePins[] = {
    {0, 1, kAnalogVideo}, {0, 1, kAnalogAudio}, {1, 1, kCaptureVideo}, {1, 1, kCaptureVideo},
    {1, 1, kCaptureAudio}, {1, 1, kVbi},        {1, 1, kStream},
};
constexpr KisoRegPin kTunerPins[] = {{1, 1, kAnalogVideo}, {1, 1, kAnalogAudio}};
constexpr KisoRegPin kTvAudioPins[] = {{0, 1, kAnalogAudio}, {1, 1, kAnalogAudio}};
// Describes the eight pins by kind, with one entry for each pairing of direction and major type.
constexpr KisoRegPin kCrossbarPins[] = {{0, 1, kAnalogVideo}, {0, 1, kAnalogAudio}, {1, 1, kAnalogVideo},
                                        {1, 1, kAnalogAudio}};
constexpr KisoRegPin kStreamFilterPins[] = {{0, 1, kStream}, {1, 1, kStream}};
constexpr KisoRegPin kVbiPins[] = {{0, 1, kVbi}};

// Takes the length from the array type, so the pin counts in the registration follow the tables
// when a row is added.
template <size_t N>
constexpr uint32_t Count(const KisoRegPin (&)[N]) {
    return N;
}

}  // namespace

void RegisterBoardFilters() {
    // Makes the call repeatable: later calls do nothing, and a call made at the same time waits
    // until the first has finished registering.
    static std::once_flag once;
    std::call_once(once, [] {
        struct Entry {
            const Guid* category;
            Guid clsid;
            int32_t (*create)(const Guid*, void**);
            const char* name;
            uint32_t pin_count;
            const KisoRegPin* pins;
        };
        const Entry entries[] = {
            {&CLSID_VideoInputDeviceCategory, CLSID_BoardCapture, CreateOf<CaptureDevice>, kCaptureDeviceName,
             Count(kCapturePins), kCapturePins},
            {&AM_KSCATEGORY_CAPTURE, CLSID_BoardCapture, nullptr, kCaptureDeviceName, Count(kCapturePins),
             kCapturePins},
            {&AM_KSCATEGORY_TVTUNER, CLSID_BoardTuner, CreateOf<Tuner>, kTunerName, Count(kTunerPins), kTunerPins},
            {&AM_KSCATEGORY_TVAUDIO, CLSID_BoardTvAudio, CreateOf<TvAudio>, kTvAudioName, Count(kTvAudioPins),
             kTvAudioPins},
            {&AM_KSCATEGORY_CROSSBAR, CLSID_BoardCrossbar, CreateOf<Crossbar>, kCrossbarName, Count(kCrossbarPins),
             kCrossbarPins},
            {nullptr, CLSID_BoardStreamFilter, CreateOf<StreamFilter>, kStreamFilterName, Count(kStreamFilterPins),
             kStreamFilterPins},
            {nullptr, CLSID_BoardVbiDecoder, CreateOf<VbiDecoder>, kVbiDecoderName, Count(kVbiPins), kVbiPins},
        };
        for (const Entry& e : entries) {
            // The capture device is listed in two categories under one class ID. Its second entry
            // has a null creator, so the class is registered once while the filter appears in
            // both.
            if (e.create != nullptr) KisoCom_RegisterClass(&e.clsid, e.create);
            const KisoRegFilter reg{e.clsid, e.name, nullptr, kBoardFilterMerit, e.pin_count, e.pins};
            KisoMedia_RegisterFilter(e.category, &reg);
        }
    });
}

}  // namespace kiso::board

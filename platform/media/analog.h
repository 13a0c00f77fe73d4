// Analogue capture: the media and device categories of tuners, TV sound
// decoders and crossbars, their interfaces, the video amplifier and video
// decoder interfaces of a capture device, stream configuration with its
// 128-byte video capability record, and the capture graph builder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/media/guids.h"
#include "platform/media/interfaces.h"

namespace kiso::media {

inline constexpr Guid MEDIATYPE_AnalogVideo = MakeGuid("0482DDE1-7817-11CF-8A03-00AA006ECB65");
inline constexpr Guid MEDIATYPE_AnalogAudio = MakeGuid("0482DEE1-7817-11CF-8A03-00AA006ECB65");

// The capture graph builder's class; its interface is also answered by the
// class's own identifier.
inline constexpr Guid CLSID_CaptureGraphBuilder2 = MakeGuid("BF87B6E0-8C27-11D0-B3F0-00AA003761C5");
// Search directions for FindInterface.
inline constexpr Guid LOOK_UPSTREAM_ONLY = MakeGuid("AC798BE0-98E3-11D1-B3F1-00AA003761C5");
inline constexpr Guid LOOK_DOWNSTREAM_ONLY = MakeGuid("AC798BE1-98E3-11D1-B3F1-00AA003761C5");

// Physical connector types of crossbar pins.
enum PhysicalConnectorType : int32_t {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite = 2,
    PhysConn_Video_SVideo = 3,
    PhysConn_Video_VideoDecoder = 12,
    PhysConn_Audio_Tuner = 0x1000,
    PhysConn_Audio_Line = 0x1001,
    PhysConn_Audio_AudioDecoder = 0x1009,
};

// Analogue video standards (bits).
inline constexpr int32_t AnalogVideo_NTSC_M = 0x1;
inline constexpr int32_t AnalogVideo_NTSC_M_J = 0x2;
inline constexpr int32_t AnalogVideo_PAL_B = 0x10;
inline constexpr int32_t AnalogVideo_PAL_D = 0x20;
inline constexpr int32_t AnalogVideo_PAL_I = 0x200;

// TV sound modes.
inline constexpr int32_t AMTVAUDIO_MODE_MONO = 0x1;
inline constexpr int32_t AMTVAUDIO_MODE_STEREO = 0x2;
inline constexpr int32_t AMTVAUDIO_MODE_LANG_A = 0x10;
inline constexpr int32_t AMTVAUDIO_MODE_LANG_B = 0x20;
inline constexpr int32_t AMTVAUDIO_MODE_LANG_C = 0x40;

// Tuner modes and input types.
inline constexpr int32_t AMTUNER_MODE_TV = 0x1;
enum TunerInputType : int32_t { TunerInputCable = 0, TunerInputAntenna = 1 };

// Video amplifier properties and flags.
enum VideoProcAmpProperty : int32_t {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast = 1,
    VideoProcAmp_Hue = 2,
    VideoProcAmp_Saturation = 3,
    VideoProcAmp_Sharpness = 4,
};
inline constexpr int32_t VideoProcAmp_Flags_Auto = 1;
inline constexpr int32_t VideoProcAmp_Flags_Manual = 2;

struct SIZE {
    int32_t cx = 0, cy = 0;
};

// The video capability record of a stream configuration, 128 bytes.
struct VIDEO_STREAM_CONFIG_CAPS {
    Guid guid;
    uint32_t VideoStandard = 0;
    SIZE InputSize, MinCroppingSize, MaxCroppingSize;
    int32_t CropGranularityX = 0, CropGranularityY = 0, CropAlignX = 0, CropAlignY = 0;
    SIZE MinOutputSize, MaxOutputSize;
    int32_t OutputGranularityX = 0, OutputGranularityY = 0;
    int32_t StretchTapsX = 0, StretchTapsY = 0, ShrinkTapsX = 0, ShrinkTapsY = 0;
    int64_t MinFrameInterval = 0, MaxFrameInterval = 0;
    int32_t MinBitsPerSecond = 0, MaxBitsPerSecond = 0;
    static constexpr size_t kSize = 128;
};
std::array<uint8_t, VIDEO_STREAM_CONFIG_CAPS::kSize> ToBytes(const VIDEO_STREAM_CONFIG_CAPS& caps);
VIDEO_STREAM_CONFIG_CAPS ReadCaps(const uint8_t* bytes);  // kSize bytes

class IAMStreamConfig : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("C6E13340-30AC-11D0-A18C-00A0C9118956");
    virtual HRESULT SetFormat(const MediaType* type) = 0;
    virtual HRESULT GetFormat(MediaType* type) = 0;
    virtual HRESULT GetNumberOfCapabilities(int32_t* count, int32_t* size) = 0;
    // `caps` receives the capability record (the size GetNumberOfCapabilities gives).
    virtual HRESULT GetStreamCaps(int32_t index, MediaType* type, uint8_t* caps) = 0;
};

class IAMVideoProcAmp : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("C6E13360-30AC-11D0-A18C-00A0C9118956");
    virtual HRESULT GetRange(int32_t property, int32_t* min, int32_t* max, int32_t* step, int32_t* fallback,
                             int32_t* caps_flags) = 0;
    virtual HRESULT Set(int32_t property, int32_t value, int32_t flags) = 0;
    virtual HRESULT Get(int32_t property, int32_t* value, int32_t* flags) = 0;
};

class IAMAnalogVideoDecoder : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("C6E13350-30AC-11D0-A18C-00A0C9118956");
    virtual HRESULT get_AvailableTVFormats(int32_t* formats) = 0;
    virtual HRESULT put_TVFormat(int32_t format) = 0;
    virtual HRESULT get_TVFormat(int32_t* format) = 0;
    virtual HRESULT get_HorizontalLocked(int32_t* locked) = 0;
};

class IAMTVTuner : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("211A8766-03AC-11D1-8D13-00AA00BD8339");
    virtual HRESULT put_Channel(int32_t channel, int32_t video_subchannel, int32_t audio_subchannel) = 0;
    virtual HRESULT get_Channel(int32_t* channel, int32_t* video_subchannel, int32_t* audio_subchannel) = 0;
    virtual HRESULT ChannelMinMax(int32_t* min, int32_t* max) = 0;
    virtual HRESULT put_CountryCode(int32_t code) = 0;
    virtual HRESULT get_CountryCode(int32_t* code) = 0;
    virtual HRESULT put_TuningSpace(int32_t space) = 0;
    virtual HRESULT get_TuningSpace(int32_t* space) = 0;
    virtual HRESULT put_Mode(int32_t mode) = 0;
    virtual HRESULT get_Mode(int32_t* mode) = 0;
    // 1 signal, 0 none.
    virtual HRESULT SignalPresent(int32_t* strength) = 0;
    virtual HRESULT put_InputType(int32_t index, TunerInputType type) = 0;
    virtual HRESULT get_InputType(int32_t index, TunerInputType* type) = 0;
    virtual HRESULT get_VideoFrequency(int32_t* hz) = 0;
    virtual HRESULT get_AudioFrequency(int32_t* hz) = 0;
};

class IAMTVAudio : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("83EC1C30-23D1-11D1-99E6-00A0C9560266");
    virtual HRESULT GetHardwareSupportedTVAudioModes(int32_t* modes) = 0;
    virtual HRESULT GetAvailableTVAudioModes(int32_t* modes) = 0;
    virtual HRESULT get_TVAudioMode(int32_t* mode) = 0;
    virtual HRESULT put_TVAudioMode(int32_t mode) = 0;
};

class IAMCrossbar : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("C6E13380-30AC-11D0-A18C-00A0C9118956");
    virtual HRESULT get_PinCounts(int32_t* outputs, int32_t* inputs) = 0;
    virtual HRESULT CanRoute(int32_t output, int32_t input) = 0;
    virtual HRESULT Route(int32_t output, int32_t input) = 0;
    virtual HRESULT get_IsRoutedTo(int32_t output, int32_t* input) = 0;
    virtual HRESULT get_CrossbarPinInfo(bool is_input, int32_t index, int32_t* related, int32_t* physical_type) = 0;
};

// The physical connection a pin of an analogue device stands for: pins of
// two devices with the same medium are wired together on the board, which
// is how the capture graph builder finds a capture device's tuner, TV sound
// decoder and crossbar.
class IPinMedium : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F20");
    virtual Guid Medium() = 0;
};

class ICaptureGraphBuilder2 : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("93E5A4E0-2D50-11D2-ABFA-00A0C9C6E38D");
    virtual HRESULT SetFiltergraph(IGraphBuilder* graph) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** graph) = 0;
    // Looks for the interface on the filter, on its pins of the category
    // (and type), then downstream of them, then upstream of the filter; a
    // direction of LOOK_UPSTREAM_ONLY or LOOK_DOWNSTREAM_ONLY searches only
    // there. Upstream of an analogue input that is not connected, the
    // devices wired to it are added (or taken from the graph) and connected.
    virtual HRESULT FindInterface(const Guid* category, const Guid* type, IBaseFilter* filter, const Guid& iid,
                                  void** out) = 0;
    // The num-th pin of the filter (or the pin itself) of the direction,
    // category and type; `unconnected` only unconnected ones.
    virtual HRESULT FindPin(IUnknown* source, PinDirection dir, const Guid* category, const Guid* type,
                            bool unconnected, int num, IPin** out) = 0;
};

// The pin's category through the pin property set; false without one.
bool PinCategory(IPin* pin, Guid* category);

}  // namespace kiso::media

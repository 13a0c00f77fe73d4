// The hardware encoder interface between the encoder plug-in and an encoder
// module, with its parameter records and the event sink the module is
// given. The plug-in reaches a module only through this interface, behind
// a proxy that serialises every call; the DVD-VR service borrows the same
// proxy.
#pragma once

#include <cstdint>

#include "platform/com/unknown.h"
#include "platform/media/interfaces.h"

namespace kiso::vr {

using com::Guid;
using com::HRESULT;
using com::MakeGuid;

// Video encoding parameters: seven words.
struct VREncVideoParam {
    uint32_t tvSystem = 0;       // 0 NTSC (525/60), else PAL (625/50)
    uint32_t fixed = 2;          // always 2
    uint32_t maxBitRate = 0;     // bit/s
    uint32_t avgBitRate = 0;     // bit/s
    uint32_t resolution = 0;     // 0 720, 1 704, 2 352, 3 352 x half height, 4 544, 5 480 wide
    uint32_t optionFlag = 0;
    uint32_t reserved = 0;
};
static_assert(sizeof(VREncVideoParam) == 28);

// Audio encoding parameters: coding (0 MPEG-1 Layer II, 1 AC-3, 2 LPCM),
// bit rate in bit/s, the fixed value 2 and a reserved 0.
struct VREncAudioParam {
    uint32_t coding = 0;
    uint32_t bitRate = 0;
    uint32_t fixed = 2;
    uint32_t reserved = 0;
};
static_assert(sizeof(VREncAudioParam) == 16);

// A channel: its number, flags (as an answer: bit 0 cable table, plus the
// received sound 0 stereo, 256 mono, 512 bilingual; as a request the low
// four bits choose the table) and its frequency in Hz.
struct VREncChannelInfo {
    uint32_t channel = 0;
    uint32_t flags = 0;
    uint32_t frequency = 0;
};
static_assert(sizeof(VREncChannelInfo) == 12);

struct VREncColorParam {
    int32_t reserved = 0;
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t saturation = 0;
    int32_t hue = 0;
};
static_assert(sizeof(VREncColorParam) == 20);

// Bit 0: three-line comb filter on; bit 1: ghost reducer on.
struct VREncVideoOptions {
    uint32_t options = 0;
    uint32_t zero1 = 0;
    uint32_t zero2 = 0;
};
static_assert(sizeof(VREncVideoOptions) == 12);

// State 1 not initialised, 2 initialised, 3 encoding, 4 reserved; flags
// bit 1 (value 2) no input signal; error 0 or kEncStatusQueryFailed.
struct VREncStatus {
    uint32_t state = 0;
    uint32_t flags = 0;
    uint32_t error = 0;
};
static_assert(sizeof(VREncStatus) == 12);

inline constexpr uint32_t kEncStateNotInitialised = 1;
inline constexpr uint32_t kEncStateInitialised = 2;
inline constexpr uint32_t kEncStateEncoding = 3;
inline constexpr uint32_t kEncStatusNoSignal = 2;
inline constexpr uint32_t kEncStatusQueryFailed = 0x87780001u;
// Bit 16 of the channel word of SelChannel: the cable table.
inline constexpr uint32_t kEncChannelCable = 0x10000u;

// What the graph gives an encoder module to report events; the graph turns
// them into in-band markers. Not queried by identifier.
class IEncoderEventSink : public com::IUnknown {
public:
    virtual HRESULT Notify(uint32_t kind, uint32_t value) = 0;
};

// The hardware encoder. Every operation returns 0 or a negative failure.
// The paired operations apply the new value when one is given, then fill
// the current value when asked; either pointer may be null. The reserved
// operations answer E_NOTIMPL unless a module replaces them.
class IVREncoder : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("8F813A5B-16CD-4E71-A3E2-7C65E7E4D0F7");

    // Root key (0x80000002 for the machine root), registry key path, sink.
    virtual HRESULT Initialize(uint32_t rootKey, const char* keyPath, IEncoderEventSink* sink) = 0;
    // Puts the module's filters into the graph; its output pins (a module
    // with one output gives no second) and its output type 0..8.
    virtual HRESULT LoadEncoder(media::IGraphBuilder* graph, media::IPin** first, media::IPin** second,
                                uint32_t* outputType) = 0;
    virtual HRESULT GraphConnected(media::IGraphBuilder* graph) = 0;
    virtual HRESULT ReleaseGraph(media::IGraphBuilder* graph) = 0;
    virtual HRESULT InitializeEncoder() = 0;
    virtual HRESULT TerminateEncoder() = 0;
    virtual HRESULT StartEncoder() = 0;
    virtual HRESULT StopEncoder() = 0;
    virtual HRESULT Reserved11() { return com::E_NOTIMPL; }
    virtual HRESULT Reserved12() { return com::E_NOTIMPL; }
    // 0 composite, 1 S-video, 2 tuner.
    virtual HRESULT SetVideoSource(const uint32_t* source, uint32_t* current) = 0;
    virtual HRESULT SetVideoParam(const VREncVideoParam* param, VREncVideoParam* current) = 0;
    virtual HRESULT SetAudioParam(const VREncAudioParam* param, VREncAudioParam* current) = 0;
    // Bits 0..15 the channel number, bit 16 the cable table.
    virtual HRESULT SelChannel(uint32_t channel, VREncChannelInfo* info) = 0;
    virtual HRESULT SetBoardParameter(const VREncChannelInfo* info) = 0;
    virtual HRESULT GetBoardParameter(VREncChannelInfo* info) = 0;
    // TV sound selection 1..4.
    virtual HRESULT SetAudioMode(uint32_t mode) = 0;
    virtual HRESULT GetAudioMode(uint32_t* mode, uint32_t* received) = 0;
    // Hundredths of a decibel, -10000..0.
    virtual HRESULT SetAudioVolume(const int32_t* volume, int32_t* current) = 0;
    virtual HRESULT SetColorParam(const VREncColorParam* param, VREncColorParam* current) = 0;
    virtual HRESULT SetVideoOption(const uint32_t* options, VREncVideoOptions* current) = 0;
    virtual HRESULT GetEncStatus(VREncStatus* status) = 0;
    virtual HRESULT Reserved25(uint32_t, uint32_t, uint32_t, uint32_t) { return com::E_NOTIMPL; }
};

}  // namespace kiso::vr

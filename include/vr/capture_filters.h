// The encoder plug-in's own media filters as other modules reach them: class
// identifiers, the control interfaces of the program-stream splitter, of
// the audio/video synchroniser and of the pack sink, the marker relay, and
// the stream sink that the pack sink feeds.
#pragma once

#include <cstdint>

#include "platform/media/interfaces.h"

namespace kiso::vr {

using com::Guid;
using com::HRESULT;
using com::MakeGuid;

inline constexpr Guid CLSID_VRSplitter = MakeGuid("C1254DCC-BB1A-434A-827C-23C846253DFE");
inline constexpr Guid CLSID_EncDump = MakeGuid("4CF98B66-484A-11D5-BA69-0090CC00E7A4");
inline constexpr Guid CLSID_LPCMFilter = MakeGuid("A0C2C021-311E-477B-AB9A-A04974DC037A");
inline constexpr Guid CLSID_AVSynchronizer = MakeGuid("013B7ECA-9835-4438-A888-7DFA4FBA18F8");

// The in-band marker sample: 16 bytes, little-endian words
// {kMarkerTag, event, code, 0}.
inline constexpr uint32_t kMarkerTag = 0x87781233;
inline constexpr int32_t kMarkerLength = 16;
// Event 1 with this code: the pack sink found no buffer for a pack.
inline constexpr uint32_t kMarkerStopEvent = 1;
inline constexpr uint32_t kCodeBufferStarvation = 0x87780028;

// Passes an event and its code on (to the stream as a marker, or to the
// sink set on a relaying filter).
class IMarkerNotify : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("9A0E69C1-E15D-4501-B377-0B3D87534F90");
    virtual HRESULT Notify(uint32_t event, uint32_t code) = 0;
};

// Aligns PCM audio with the video passing beside it.
class IAVSyncControl : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("CF793F56-AC80-4E6A-92BA-7CD078F9E14F");
    // 0 off; low 16 bits 1: measure against the audio clock, 2: against the
    // video time stamps; bit 16 is the graph's own.
    virtual HRESULT SetMode(uint32_t mode) = 0;
    // Audio start minus video start, in 100 ns: a negative offset is cut
    // from the audio at once, a positive one added gradually.
    virtual HRESULT SetOffset(int64_t offset) = 0;
    // Clears the audio frame total and both pending counts.
    virtual HRESULT Reset() = 0;
    // Keeps the sink with a reference; null lets the previous one go.
    virtual HRESULT SetMarkerSink(IMarkerNotify* sink) = 0;
    // In 90 kHz ticks: positive cuts leading audio, negative sends silence
    // ahead of it; the audio input then takes the start-offset path.
    virtual HRESULT SetStartOffset(int64_t offset) = 0;
};

// Audio coding of the splitter's audio output.
enum SplitterAudioType : uint32_t { kSplitterAudioMpeg = 0, kSplitterAudioAc3 = 1, kSplitterAudioLpcm = 2 };

class IVRSplitterControl : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("891F6115-A595-4D5A-990A-8DE669FDCF8D");
    virtual HRESULT SetAudioType(uint32_t type) = 0;
    // Keeps the sink with a reference; null lets the previous one go.
    virtual HRESULT SetMarkerSink(IMarkerNotify* sink) = 0;
    // Waits up to `timeout_ms` until the first timed video and audio samples
    // went out; S_FALSE (nothing written) on time-out, else S_OK with both
    // times in 100 ns units.
    virtual HRESULT GetFirstTimes(int64_t* video, int64_t* audio, uint32_t timeout_ms) = 0;
};

// What the pack sink hands its samples to (the plug-in's stream output).
// Not reference counted.
class IEncStreamSink {
public:
    // Takes over the caller's reference to the sample.
    virtual void DeliverSample(media::IMediaSample* sample) = 0;
    // Drops what is queued so that buffers come free.
    virtual void EmergencyStop() = 0;

protected:
    ~IEncStreamSink() = default;
};

class IEncDumpControl : public com::IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("EAF9F6E0-4888-11D5-BA69-0090CC00E7A4");
    // Keeps the allocator (one reference) and the sink (none).
    virtual HRESULT Attach(media::IMemAllocator* allocator, IEncStreamSink* sink) = 0;
    // Sends one marker sample {kMarkerTag, event, code, 0}.
    virtual HRESULT Notify(uint32_t event, uint32_t code) = 0;
    // S_OK (and the count cleared) when packs arrived since the last call,
    // else S_FALSE.
    virtual HRESULT PollReceived() = 0;
};

}  // namespace kiso::vr

// The encoder plug-in's own media filters as other modules reach them: class
// identifiers, the control interfaces of the program-stream splitter and of
// the pack sink, the marker relay, and the stream sink that the pack sink
// feeds.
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

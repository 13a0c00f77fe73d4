// The interfaces of the media-graph framework: clocks, samples, allocators,
// filters, pins, the graph and its controls. Objects are reached through
// QueryInterface by these identifiers only, never by casting, so that a
// filter of one module works in a graph of another.
#pragma once

#include <cstdint>
#include <string>

#include "platform/com/unknown.h"
#include "platform/media/media_type.h"

namespace kiso::sync {
class Event;
}

namespace kiso::media {

using com::ComPtr;
using com::Guid;
using com::HRESULT;
using com::IUnknown;
using com::MakeGuid;

// Times are in units of 100 ns.
using REFERENCE_TIME = int64_t;
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
inline constexpr REFERENCE_TIME kUnitsPerMs = 10'000;

enum class FilterState : int32_t { Stopped = 0, Paused = 1, Running = 2 };
enum class PinDirection : int32_t { Input = 0, Output = 1 };

inline constexpr HRESULT VFW_S_NO_MORE_ITEMS = 0x00040103;

class IReferenceClock : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A86897-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetTime(REFERENCE_TIME* now) = 0;
    // Sets `event` once the clock reaches base + stream_offset; the cookie
    // names the request for Unadvise.
    virtual HRESULT AdviseTime(REFERENCE_TIME base, REFERENCE_TIME stream_offset, sync::Event* event,
                               uintptr_t* cookie) = 0;
    virtual HRESULT Unadvise(uintptr_t cookie) = 0;
};

// AM_SAMPLE_* property flags.
inline constexpr uint32_t AM_SAMPLE_SPLICEPOINT = 0x01;
inline constexpr uint32_t AM_SAMPLE_PREROLL = 0x02;
inline constexpr uint32_t AM_SAMPLE_DATADISCONTINUITY = 0x04;
inline constexpr uint32_t AM_SAMPLE_TYPECHANGED = 0x08;
inline constexpr uint32_t AM_SAMPLE_TIMEVALID = 0x10;
inline constexpr uint32_t AM_SAMPLE_STOPVALID = 0x100;

class IMediaSample : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A8689A-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetPointer(uint8_t** buffer) = 0;
    virtual int32_t GetSize() = 0;
    // VFW_E_SAMPLE_TIME_NOT_SET without times; a start without a stop
    // gives stop = start + 1.
    virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) = 0;
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(bool sync) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(bool preroll) = 0;
    virtual int32_t GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(int32_t length) = 0;
    // S_FALSE and nothing when the type did not change with this sample.
    virtual HRESULT GetMediaType(MediaType* out) = 0;
    virtual HRESULT SetMediaType(const MediaType* type) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(bool discontinuity) = 0;
    virtual HRESULT GetMediaTime(int64_t* start, int64_t* stop) = 0;
    virtual HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) = 0;
    // The AM_SAMPLE_* flags and the stream id.
    virtual uint32_t GetFlags() = 0;
    virtual uint32_t GetStreamId() = 0;
    virtual HRESULT SetStreamId(uint32_t id) = 0;
};

struct ALLOCATOR_PROPERTIES {
    int32_t cBuffers = 0;
    int32_t cbBuffer = 0;
    int32_t cbAlign = 0;
    int32_t cbPrefix = 0;
};

// GetBuffer flags.
inline constexpr uint32_t AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr uint32_t AM_GBF_NOTASYNCPOINT = 2;
inline constexpr uint32_t AM_GBF_NOWAIT = 4;

class IMemAllocator : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A8689C-0AD4-11CE-B03A-0020AF0BA770");
    // Answers the properties granted in `actual`.
    virtual HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Commit() = 0;
    // Waiting GetBuffer calls answer VFW_E_NOT_COMMITTED; the memory goes
    // when the last sample comes back.
    virtual HRESULT Decommit() = 0;
    // Waits for a free sample unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
    virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) = 0;
    virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

class IBaseFilter;
class IFilterGraph;

struct PinInfo {
    IBaseFilter* filter = nullptr;  // holds a reference when set
    PinDirection dir = PinDirection::Input;
    std::string name;
};

class IPin : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A86891-0AD4-11CE-B03A-0020AF0BA770");
    // Called on an output pin; `type` may be partial or null.
    virtual HRESULT Connect(IPin* receive_pin, const MediaType* type) = 0;
    virtual HRESULT ReceiveConnection(IPin* connector, const MediaType& type) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pin) = 0;
    virtual HRESULT ConnectionMediaType(MediaType* type) = 0;
    virtual HRESULT QueryPinInfo(PinInfo* info) = 0;
    virtual HRESULT QueryDirection(PinDirection* dir) = 0;
    virtual HRESULT QueryId(std::string* id) = 0;
    virtual HRESULT QueryAccept(const MediaType& type) = 0;
    // The preferred types by index; VFW_S_NO_MORE_ITEMS past the end.
    virtual HRESULT GetMediaType(int index, MediaType* type) = 0;
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

class IMemInputPin : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A8689D-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* allocator, bool read_only) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
    virtual HRESULT Receive(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

struct FilterInfo {
    std::string name;
    IFilterGraph* graph = nullptr;  // no reference: the graph holds the filter
};

class IBaseFilter : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A86895-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT GetClassID(Guid* clsid) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Run(REFERENCE_TIME start) = 0;
    // VFW_S_STATE_INTERMEDIATE while the change is not complete.
    virtual HRESULT GetState(uint32_t timeout_ms, FilterState* state) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
    virtual int PinCount() = 0;
    virtual HRESULT GetPin(int index, IPin** pin) = 0;
    virtual HRESULT FindPin(const std::string& id, IPin** pin) = 0;
    virtual HRESULT QueryFilterInfo(FilterInfo* info) = 0;
    virtual HRESULT JoinFilterGraph(IFilterGraph* graph, const std::string& name) = 0;
};

// Event codes.
inline constexpr int32_t EC_COMPLETE = 0x01;
inline constexpr int32_t EC_USERABORT = 0x02;
inline constexpr int32_t EC_ERRORABORT = 0x03;
inline constexpr int32_t EC_TIME = 0x04;
inline constexpr int32_t EC_PAUSED = 0x0E;
inline constexpr int32_t EC_STEP_COMPLETE = 0x24;
// Sent by a renderer to its graph when it holds a sample while paused.
inline constexpr int32_t EC_RENDERER_READY = 0x8000;

// A graph answers this interface with its event queue, which filters hold
// instead of the graph.
class IMediaEventSink : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868A2-0AD4-11CE-B03A-0020AF0BA770");
    // Never blocks on a filter or the graph: may be called from streaming.
    virtual HRESULT Notify(int32_t code, intptr_t param1, intptr_t param2) = 0;
};

class IFilterGraph : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A8689F-0AD4-11CE-B03A-0020AF0BA770");
    // An empty name becomes "Filter"; a name already taken gets " 0001"
    // (or the next free number) added and VFW_S_DUPLICATE_NAME answered.
    virtual HRESULT AddFilter(IBaseFilter* filter, const std::string& name) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
    virtual int FilterCount() = 0;
    virtual HRESULT GetFilter(int index, IBaseFilter** filter) = 0;
    virtual HRESULT FindFilterByName(const std::string& name, IBaseFilter** filter) = 0;
    virtual HRESULT ConnectDirect(IPin* out, IPin* in, const MediaType* type) = 0;
    virtual HRESULT Disconnect(IPin* pin) = 0;
};

class IGraphBuilder : public IFilterGraph {
public:
    static constexpr Guid kIid = MakeGuid("56A868A9-0AD4-11CE-B03A-0020AF0BA770");
    // Directly, else through registered transforms by merit.
    virtual HRESULT Connect(IPin* out, IPin* in) = 0;
};

class IMediaControl : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868B1-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(uint32_t timeout_ms, FilterState* state) = 0;
};

class IMediaEvent : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868B6-0AD4-11CE-B03A-0020AF0BA770");
    // A descriptor that polls readable while events wait.
    virtual HRESULT GetEventHandle(int* fd) = 0;
    // E_ABORT when nothing came within the time-out.
    virtual HRESULT GetEvent(int32_t* code, intptr_t* param1, intptr_t* param2, uint32_t timeout_ms) = 0;
    // Waits for EC_COMPLETE, EC_USERABORT or EC_ERRORABORT.
    virtual HRESULT WaitForCompletion(uint32_t timeout_ms, int32_t* code) = 0;
};

// The graph's clock choice.
class IMediaFilter : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A86899-0AD4-11CE-B03A-0020AF0BA770");
    // Null runs the graph without a clock: samples render on arrival.
    virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

// Seeking flags.
inline constexpr uint32_t AM_SEEKING_NoPositioning = 0;
inline constexpr uint32_t AM_SEEKING_AbsolutePositioning = 1;
inline constexpr uint32_t AM_SEEKING_RelativePositioning = 2;
inline constexpr uint32_t AM_SEEKING_IncrementalPositioning = 3;
inline constexpr uint32_t AM_SEEKING_PositioningBitsMask = 3;
inline constexpr uint32_t AM_SEEKING_SeekToKeyFrame = 4;
inline constexpr uint32_t AM_SEEKING_ReturnTime = 8;
// Capabilities.
inline constexpr uint32_t AM_SEEKING_CanSeekAbsolute = 0x1;
inline constexpr uint32_t AM_SEEKING_CanSeekForwards = 0x2;
inline constexpr uint32_t AM_SEEKING_CanSeekBackwards = 0x4;
inline constexpr uint32_t AM_SEEKING_CanGetCurrentPos = 0x8;
inline constexpr uint32_t AM_SEEKING_CanGetStopPos = 0x10;
inline constexpr uint32_t AM_SEEKING_CanGetDuration = 0x20;

// The time format of positions: media time, in 100 ns.
inline constexpr Guid TIME_FORMAT_MEDIA_TIME = MakeGuid("7B785574-8C82-11CF-BC0C-00AA00AC74F6");

class IMediaSeeking : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("36B73880-C2C8-11CF-8B46-00805F6CEF60");
    virtual HRESULT GetCapabilities(uint32_t* caps) = 0;
    virtual HRESULT GetDuration(REFERENCE_TIME* duration) = 0;
    virtual HRESULT GetCurrentPosition(REFERENCE_TIME* position) = 0;
    virtual HRESULT GetStopPosition(REFERENCE_TIME* stop) = 0;
    virtual HRESULT SetPositions(REFERENCE_TIME* current, uint32_t current_flags, REFERENCE_TIME* stop,
                                 uint32_t stop_flags) = 0;
    virtual HRESULT SetRate(double rate) = 0;
    virtual HRESULT GetRate(double* rate) = 0;
    // Positions are in media time only: other formats are refused.
    virtual HRESULT SetTimeFormat(const Guid& format) {
        return format == TIME_FORMAT_MEDIA_TIME ? com::S_OK : com::E_NOTIMPL;
    }
};

class IVideoFrameStep : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("E46A9787-2B71-444D-A4B5-1FAB7B708D6A");
    // Renders `frames` frames, then pauses and sends EC_STEP_COMPLETE.
    virtual HRESULT Step(uint32_t frames, IUnknown* step_object) = 0;
    virtual HRESULT CanStep(int32_t multiple, IUnknown* step_object) = 0;
    virtual HRESULT CancelStep() = 0;
};

class IBasicAudio : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868B3-0AD4-11CE-B03A-0020AF0BA770");
    // Hundredths of a decibel, 0 (full) down to -10000 (silence).
    virtual HRESULT put_Volume(int32_t volume) = 0;
    virtual HRESULT get_Volume(int32_t* volume) = 0;
    // Hundredths of a decibel taken off the other side: -10000 (left only)
    // to 10000 (right only).
    virtual HRESULT put_Balance(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_Balance(int32_t*) { return com::E_NOTIMPL; }
};

struct Rect {
    int32_t left = 0, top = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

class IBasicVideo : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868B5-0AD4-11CE-B03A-0020AF0BA770");
    virtual HRESULT SetSourcePosition(const Rect& rect) = 0;
    virtual HRESULT GetSourcePosition(Rect* rect) = 0;
    virtual HRESULT SetDestinationPosition(const Rect& rect) = 0;
    virtual HRESULT GetDestinationPosition(Rect* rect) = 0;
    // The size of the pictures coming in.
    virtual HRESULT GetVideoSize(int32_t*, int32_t*) { return com::E_NOTIMPL; }
};

inline constexpr uint32_t KSPROPERTY_SUPPORT_GET = 1;
inline constexpr uint32_t KSPROPERTY_SUPPORT_SET = 2;

class IKsPropertySet : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("31EFAC30-515C-11D0-A9AA-00AA0061BE93");
    virtual HRESULT Set(const Guid& set, uint32_t id, const void* instance, uint32_t instance_size, const void* data,
                        uint32_t size) = 0;
    virtual HRESULT Get(const Guid& set, uint32_t id, const void* instance, uint32_t instance_size, void* data,
                        uint32_t size, uint32_t* returned) = 0;
    virtual HRESULT QuerySupported(const Guid& set, uint32_t id, uint32_t* support) = 0;
};

inline constexpr uint32_t AM_FILTER_MISC_FLAGS_IS_RENDERER = 1;
inline constexpr uint32_t AM_FILTER_MISC_FLAGS_IS_SOURCE = 2;

class IAMFilterMiscFlags : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("2DD74950-A890-11D1-ABE8-00A0C905F375");
    virtual uint32_t GetMiscFlags() = 0;
};

}  // namespace kiso::media

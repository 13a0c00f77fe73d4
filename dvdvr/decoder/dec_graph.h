// What a decode session asks of its module's playback graph: the graph
// operations on top of GraphHelper, the event record through which the
// graph reports back, and the sink that receives it. The session owns the
// graph; the graph calls the sink on a thread of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "dvdvr/decoder/graph_helper.h"
#include "dvdvr/decoder/nav_model.h"
#include "platform/com/guid.h"
#include "platform/registry/registry.h"
#include "vr/plugin_interface.h"

namespace kiso::playback {

// The three decoder filters of a module.
struct DecoderClsids {
    com::Guid video{};
    com::Guid audio{};
    com::Guid subpicture{};
};

// What the graph reports. Kind 0: playback ended at `frame` for `cause`
// (0: the range played out); kind 3: the picture format; kind 4: the play
// position `frame`.
struct DecGraphEvent {
    static constexpr int32_t kEnded = 0;
    static constexpr int32_t kPictureFormat = 3;
    static constexpr int32_t kPosition = 4;

    int32_t kind = 0;
    int32_t frame = 0;
    int32_t cause = 0;
    int32_t aspectX = 0;
    int32_t aspectY = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class IDecGraphEventSink {
public:
    virtual void OnGraphEvent(const DecGraphEvent& event) = 0;

protected:
    ~IDecGraphEventSink() = default;
};

// The play position: the cell (from 1), the frame of the program and the
// frame within the cell.
struct DecPosition {
    int32_t cell = 0;
    int32_t frame = 0;
    int32_t frameInCell = 0;
};

// The operations a session calls. Results are HRESULT values; a negative
// one is a refusal. Records named `in`/`out` are the graph's own.
class DecGraph : public GraphHelper {
public:
    virtual bool IsBuilt() = 0;
    virtual void SetSettingsKey(reg::Root root, const std::string& path) = 0;
    virtual void SetEventSink(IDecGraphEventSink* sink) = 0;
    // The disc access block and the file-system session the graph reads
    // VOBUs through; (null, null) detaches them.
    virtual HRESULT SetStreamIo(const ::vr::PiStreamIoBlock* block, void* session) = 0;
    virtual HRESULT SetNavigation(const ::vr::ifo::VrIfoCaches* info, const ::vr::ifo::VrTaggedList* program) = 0;

    // Speed in thousandths of normal speed.
    virtual HRESULT SetSpeed(int32_t speed) = 0;
    virtual int32_t GetSpeed() = 0;
    virtual HRESULT SetStillAudioMode(int32_t mode) = 0;
    virtual HRESULT GetStillAudioMode(int32_t* mode) = 0;
    virtual HRESULT SetAudioStream(int32_t stream) = 0;
    virtual HRESULT GetAudioStream(int32_t* stream) = 0;
    virtual HRESULT SetAudioOutputChannel(int32_t channel) = 0;
    virtual HRESULT GetAudioOutputChannel(int32_t* channel) = 0;
    virtual HRESULT SetSubpictureDisplay(int32_t on) = 0;
    virtual HRESULT GetSubpictureDisplay(int32_t* on) = 0;
    virtual HRESULT SetStillTime(int32_t seconds) = 0;
    virtual HRESULT GetStillTime(int32_t* seconds) = 0;

    // Plays the program's frames from `start` to `last` (backwards when
    // last < start) at `speed`.
    virtual HRESULT Start(int32_t start, int32_t last, int32_t speed, int32_t flags) = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT Seek(int32_t frame, bool noWait, int32_t flags) = 0;
    virtual HRESULT ResetRange() = 0;
    virtual HRESULT GetPosition(DecPosition* position) = 0;
    // Whether the graph is playing, and a buffer of its sample allocator
    // taken without waiting and handed back at once (false when none was
    // free or the graph has no allocator).
    virtual bool IsPlaying() = 0;
    virtual bool ProbeFreeBuffer() = 0;
    // Where a frame of the program the graph plays lies.
    virtual HRESULT LocateFrame(int32_t frame, NavPosition* position) = 0;

    virtual HRESULT SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t width, int32_t height) = 0;
    virtual HRESULT ShowOverlay(bool show) = 0;
    // Flags bit 0 keeps the current size, bit 1 the current position.
    virtual HRESULT SetOverlayPosition(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) = 0;
    virtual HRESULT SetFullScreen(int32_t mode, void* out) = 0;
    virtual HRESULT SetLiveMode(int32_t hold) = 0;
    virtual HRESULT GetLiveSink(void* where) = 0;
    virtual HRESULT ControlOverlay(void* in) = 0;
    // Fills {width, height, aspect x, aspect y}.
    virtual HRESULT QueryVideoInfo(int32_t* info) = 0;
    virtual HRESULT PlayFile(const std::string& path) = 0;
    virtual HRESULT PlayFileRange(int32_t start, int32_t last, int32_t speed) = 0;
    virtual HRESULT SeekFrame(int32_t frame) = 0;
    virtual HRESULT CaptureStill(void* in) = 0;
    virtual HRESULT AdjustVolume(int32_t* in, int32_t* out) = 0;
    virtual HRESULT ColorKey(void* in, void* out) = 0;
    virtual HRESULT ColorControls(void* in, void* out) = 0;
};

// Makes the playback graph of a module with the module's decoders.
using DecGraphFactory = std::function<std::shared_ptr<DecGraph>(const DecoderClsids& decoders)>;

}  // namespace kiso::playback

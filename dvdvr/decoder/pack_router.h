// The pack source's router: one thread takes the packs queued for playback,
// stamps each from its PTS on the time line and hands it to the video,
// audio or sub-picture output by its stream; with hardware-rendering
// decoders it also collects the packs of each GOP's I-picture in the still
// buffers. Routing can be parked and resumed; drains wait for the queue to
// empty, but no longer than routing runs and the filter is not stopped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "dvdvr/decoder/pack_parser.h"
#include "dvdvr/decoder/pack_timeline.h"
#include "dvdvr/decoder/still_buffers.h"
#include "platform/media/worker_thread.h"

namespace kiso::playback {

enum class PackRoute { None, Video, Audio, SubPicture };

// The output a pack goes to: video (stream 0xE0), sub-picture (private
// stream 1, 0x20 to 0x3F), audio (MPEG audio 0xC0, 0xC1, 0xD0, 0xD1; AC-3
// and linear PCM in private stream 1), or none.
PackRoute RouteOf(const PackParser& parser);

// Milliseconds a still-picture grab waits for its GOP to be shown.
uint32_t StillWaitMs(REFERENCE_TIME gop_start, REFERENCE_TIME now);

class PackRouter {
public:
    // What the router needs of its filter.
    class Sink {
    public:
        virtual REFERENCE_TIME StreamTime() = 0;
        virtual bool IsRunning() = 0;
        // Takes the sample over.
        virtual void QueueOn(PackRoute route, com::ComPtr<media::IMediaSample> sample) = 0;

    protected:
        ~Sink() = default;
    };

    // How long turning routing on waits first.
    static constexpr uint32_t kResumeDelayMs = 100;

    // dxva: whether the outside decoder renders through hardware.
    PackRouter(Sink& sink, PackTimeline& timeline, StillBuffers& stills, std::function<bool()> dxva);
    ~PackRouter();
    PackRouter(const PackRouter&) = delete;
    PackRouter& operator=(const PackRouter&) = delete;

    // Appends a pack (taken over) to the input queue.
    void Queue(com::ComPtr<media::IMediaSample> sample);
    void EnableRouting(bool on);
    bool RoutingEnabled() const;
    // Waits until every queued pack has been routed: true; false as soon as
    // routing is parked, the filter stops (SetStopped) or the router ends.
    bool WaitDrained();
    // While set, drains end at once.
    void SetStopped(bool stopped);
    size_t Pending() const;

private:
    void Run();
    void Route(com::ComPtr<media::IMediaSample> sample);

    Sink& sink_;
    PackTimeline& timeline_;
    StillBuffers& stills_;
    std::function<bool()> dxva_;
    PictureEndScanner scanner_;  // the router thread's
    int32_t gop_state_ = 0;      // the router thread's

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<com::ComPtr<media::IMediaSample>> input_;
    bool routing_ = true;
    bool busy_ = false;  // a pack taken from the queue is being routed
    bool stopped_ = false;
    bool quit_ = false;
    media::WorkerThread thread_;
};

}  // namespace kiso::playback

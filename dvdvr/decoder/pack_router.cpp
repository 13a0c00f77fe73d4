/*
 * Moves packs from a locked input queue to the sink's outputs on one thread. Queue appends, Run
 * takes one pack at a time and Route stamps, classifies and forwards it without holding the lock.
 * One mutex and one condition variable serve the router thread and the drains alike, so each state
 * change wakes both.
 */
#include "dvdvr/decoder/pack_router.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace kiso::playback {

using com::ComPtr;
using media::IMediaSample;

PackRoute RouteOf(const PackParser& parser) {
    if (!parser.IsPack()) return PackRoute::None;
    if (parser.IsVideo()) return PackRoute::Video;
    if (parser.IsSubPicture()) return PackRoute::SubPicture;
    if (parser.Audio().number >= 0) return PackRoute::Audio;
    return PackRoute::None;
}

uint32_t StillWaitMs(REFERENCE_TIME gop_start, REFERENCE_TIME now) {
    // A start 300 ms ahead gives 300, one already past gives 0, and one five seconds ahead is cut
    // to 1000.
    const int64_t ms = gop_start / media::kUnitsPerMs - now / media::kUnitsPerMs;
    return static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, 1000));
}

PackRouter::PackRouter(Sink& sink, PackTimeline& timeline, StillBuffers& stills, std::function<bool()> dxva)
    : sink_(sink), timeline_(timeline), stills_(stills), dxva_(std::move(dxva)) {
    thread_.Start("pack router", [this] { Run(); });
}

PackRouter::~PackRouter() {
    {
        std::lock_guard lock(mu_);
        // Run checks quit_ before it takes another pack, so whatever is still queued is not
        // routed.
        quit_ = true;
        cv_.notify_all();
    }
    thread_.RequestStop();
    thread_.Join(media::kDefaultStopBoundMs);
}

void PackRouter::Queue(ComPtr<IMediaSample> sample) {
    if (!sample) return;
    std::lock_guard lock(mu_);
    input_.push_back(std::move(sample));
    cv_.notify_all();
}

void PackRouter::EnableRouting(bool on) {
    {
        std::lock_guard lock(mu_);
        if (routing_ == on) return;
        if (!on) {
            routing_ = false;
            cv_.notify_all();
            return;
        }
    }
    // Sleeps in the caller's thread with the mutex free, so Queue and the router are not held up.
    std::this_thread::sleep_for(std::chrono::milliseconds(kResumeDelayMs));
    std::lock_guard lock(mu_);
    routing_ = true;
    cv_.notify_all();
}

bool PackRouter::RoutingEnabled() const {
    std::lock_guard lock(mu_);
    return routing_;
}

bool PackRouter::WaitDrained() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return (input_.empty() && !busy_) || !routing_ || stopped_ || quit_; });
    // Tests the queue again, whatever ended the wait: an empty, idle router gives true even when
    // stopped or parked.
    return input_.empty() && !busy_;
}

void PackRouter::SetStopped(bool stopped) {
    std::lock_guard lock(mu_);
    stopped_ = stopped;
    cv_.notify_all();
}

size_t PackRouter::Pending() const {
    std::lock_guard lock(mu_);
    return input_.size() + (busy_ ? 1 : 0);
}

void PackRouter::Run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return quit_ || (routing_ && !input_.empty()); });
        if (quit_) break;
        ComPtr<IMediaSample> sample = std::move(input_.front());
        input_.pop_front();
        // Set under the same lock as the pop, so a drain cannot mistake the pack in hand for an
        // empty router.
        busy_ = true;
        lock.unlock();
        Route(std::move(sample));
        lock.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

void PackRouter::Route(ComPtr<IMediaSample> sample) {
    if (timeline_.FreeRunning() && !sink_.IsRunning()) return;
    timeline_.Stamp(sample.get(), 0, sink_.StreamTime());
    uint8_t* bytes = nullptr;
    if (com::Failed(sample->GetPointer(&bytes)) || !bytes) return;
    PackParser parser;
    parser.AttachPack(bytes, static_cast<size_t>(std::max(sample->GetActualDataLength(), 0)));
    if (!parser.IsPack()) return;
    if (parser.HasSystemHeader()) gop_state_ = 1;  // the first pack of a video object unit
    const PackRoute route = RouteOf(parser);
    // gop_state_ is 0 when nothing is being collected, 1 until the GOP's first video pack is
    // appended, and higher after it.
    if (route != PackRoute::Video || gop_state_ == 0 || !dxva_ || !dxva_()) {
        if (route != PackRoute::None) sink_.QueueOn(route, std::move(sample));
        return;
    }
    // Collects the GOP's packs up to the end of its I-picture.
    const REFERENCE_TIME gop_start = gop_state_ == 1 ? REFERENCE_TIME{parser.Pts()} * 1000 / 9 : -1;
    IMediaSample* kept = sample.get();
    // The sink takes `sample` over and may release it at once; this extra reference keeps the
    // bytes valid for the append and the scan below.
    kept->AddRef();
    sink_.QueueOn(PackRoute::Video, std::move(sample));
    stills_.Append(kept, gop_start);
    ++gop_state_;
    const uint8_t* payload = nullptr;
    size_t length = 0;
    const bool ends = parser.Payload(&payload, &length) && scanner_.StartsNonIPicture(payload, length);
    kept->Release();
    // The pack that starts the next picture is itself appended before the buffers are swapped;
    // collecting then rests until another system header.
    if (ends) {
        gop_state_ = 0;
        stills_.Swap();
    }
}

}  // namespace kiso::playback

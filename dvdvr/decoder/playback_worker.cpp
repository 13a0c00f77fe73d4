// The playback graph's command worker: the session's commands (start, stop,
// seek, speed, end of live, file range) go through a ring of ten records
// to one worker thread, which carries them out and then streams the
// program VOBU by VOBU, stepping forwards or backwards through the
// navigation model, skipping VOBUs whose time has passed in fast play and
// pacing itself on the picture clock. A clock thread reports the position
// once a second and picture-format changes when they become visible.
#include <algorithm>
#include <chrono>
#include <climits>

#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/still/thumbnail_decoder.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"
#include "platform/media/graph_plumbing.h"

namespace kiso::playback {

using namespace com;
using media::REFERENCE_TIME;

namespace {

// The longest that one attempt to queue a record blocks before PostCommand looks again at whether
// the worker still runs.
constexpr uint32_t kWorkerPostStepMs = 100;
constexpr uint32_t kWorkerRingStepMs = 20;
constexpr uint32_t kWorkerDoneStepMs = 50;
constexpr int64_t kWorkerPresentationStepMs = 250;
// Longer than the largest source latency, before which the clock stands.
constexpr int64_t kWorkerPresentationStallMs = 1500;
// The latency used while a seek shows its single picture; the next StartPlay for a command
// replaces it through ApplySpeed.
constexpr int32_t kWorkerSeekLatency = 100;
constexpr int32_t kVolumeFloor = -10000;
constexpr int32_t kVolumeStep = 1000;

// A tick is 1/90000 s, so 9 ticks are 1000 units of 100 ns. Multiplying first keeps the precision:
// 3003 ticks give 333666, while dividing first would give 333000.
REFERENCE_TIME WorkerTicksTo100ns(int64_t ticks) { return ticks * 1000 / 9; }

}  // namespace

// ---- the session's operations ----

bool CDecGraph::PostCommand(const DecCommand& command) {
    // Cleared before the record is queued. Clearing it afterwards could wipe out the completion of
    // a command the worker had already carried out, and WaitCommandDone would then run to its
    // limit.
    command_done_.Reset();
    for (;;) {
        const media::QueueWait w = commands_.Put(command, kWorkerPostStepMs);
        if (w == media::QueueWait::Ok) {
            command_posted_.Set();
            return true;
        }
        // A full ring keeps the poster waiting only while a worker can empty it.
        if (w == media::QueueWait::Stopped || !worker_.Running()) return false;
    }
}

// Waits in short steps so that a worker that has ended is noticed early. False means the worker is
// gone or the time limit passed; in the second case the command may still be carried out later.
bool CDecGraph::WaitCommandDone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(command_bound_ms_.load());
    for (;;) {
        if (command_done_.Wait(kWorkerDoneStepMs) == sync::WaitResult::Signaled) return true;
        if (!worker_.Running() || std::chrono::steady_clock::now() > end) return false;
    }
}

// Parks the worker between two rounds of its loop or lets it go on. The wait for the
// acknowledgement is bounded, so returning is no proof that the worker is parked.
void CDecGraph::HoldWorker(bool hold) {
    hold_worker_.store(hold);
    command_posted_.Set();
    if (!hold) return;
    // Returns once the worker has seen the hold (or is gone).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(command_bound_ms_.load());
    // The event is set again on each turn because the worker may be sleeping on it, for up to a
    // second when idle, and a single wake can be used up by another wait.
    while (!worker_held_.load() && worker_.Running() && std::chrono::steady_clock::now() < end)
        command_posted_.Set(), worker_wake_.Wait(1);
}

// Queues the start and returns without waiting for it; a failure to start reaches the session as
// an ended event. The range may be given in either order: frame 500 with last 100 becomes the
// range 100 to 500, entered at 500.
HRESULT CDecGraph::Start(int32_t frame, int32_t last, int32_t speed, int32_t flags) {
    std::lock_guard sl(state_mu_);
    if (speed == 0) return E_INVALIDARG;  // no rate and no pacing divide by it
    file_source_.store(false);
    live_flag_.store(false);
    const DecCommand c{kCmdStart, frame, std::min(frame, last), std::max(frame, last), speed, flags};
    return PostCommand(c) ? S_OK : E_FAIL;
}

HRESULT CDecGraph::Stop() {
    std::lock_guard sl(state_mu_);
    // Live output does not come through the worker's streaming, so no command is queued: the graph
    // is only resynchronised, and the live flag stays set.
    if (live_flag_.load()) {
        if (built_.load() && video_path_.load()) Resynchronise();
        return S_OK;
    }
    if (!PostCommand({kCmdStop, 0, 0, 0, 0, 0})) return E_FAIL;
    return WaitCommandDone() ? S_OK : E_FAIL;
}

// Shows one frame. A locate-only seek leaves the live and file source flags alone, since it moves
// the position without touching what is being shown. With no_wait, S_OK means only that the
// command was queued.
HRESULT CDecGraph::Seek(int32_t frame, bool no_wait, int32_t flags) {
    std::lock_guard sl(state_mu_);
    if (!(flags & kFlagLocateOnly)) {
        file_source_.store(false);
        live_flag_.store(false);
    }
    if (!PostCommand({kCmdSeek, frame, frame, frame, 1000, flags})) return E_FAIL;
    return no_wait || WaitCommandDone() ? S_OK : E_FAIL;
}

HRESULT CDecGraph::SeekFrame(int32_t frame) {
    std::lock_guard sl(state_mu_);
    // After a file range, seeks locate in the file's index.
    const int32_t flags = file_source_.load() ? kFlagFile : 0;
    if (!PostCommand({kCmdSeek, frame, frame, frame, 1000, flags})) return E_FAIL;
    return WaitCommandDone() ? S_OK : E_FAIL;
}

HRESULT CDecGraph::SetSpeed(int32_t speed) {
    std::lock_guard sl(state_mu_);
    if (speed == 0) return E_INVALIDARG;
    // With no worker to take a command the speed is only remembered; otherwise the worker restarts
    // play at the current frame with the new speed.
    if (!worker_.Running()) {
        speed_setting_.store(speed);
        return S_OK;
    }
    return PostCommand({kCmdSpeed, 0, 0, 0, speed, 0}) ? S_OK : E_FAIL;
}

HRESULT CDecGraph::PlayFileRange(int32_t frame, int32_t last, int32_t speed) {
    std::lock_guard sl(state_mu_);
    if (speed == 0) return E_INVALIDARG;
    live_flag_.store(false);
    file_source_.store(true);
    const DecCommand c{kCmdFileRange, frame, std::min(frame, last), std::max(frame, last), speed, 0};
    return PostCommand(c) ? S_OK : E_FAIL;
}

HRESULT CDecGraph::ResetRange() {
    std::lock_guard sl(state_mu_);
    requested_frame_.store(0);
    // The widest range makes the range clamp in RecomputeFrameLocked do nothing, leaving zero as
    // the lower limit of a reported frame.
    range_start_.store(INT32_MIN);
    range_end_.store(INT32_MAX);
    return S_OK;
}

// Either argument may be null to keep what was set before. The program list is held by pointer, so
// it has to outlive its use here. state_mu_ is taken before cursor_mu_, the same order as in
// LocateFrame.
HRESULT CDecGraph::SetNavigation(const ::vr::ifo::VrIfoCaches* info, const ::vr::ifo::VrTaggedList* program) {
    std::lock_guard sl(state_mu_);
    std::lock_guard cl(cursor_mu_);
    if (info) {
        nav_info_ = *info;
        have_nav_info_ = true;
    }
    if (program) nav_program_ = program;
    return S_OK;
}

HRESULT CDecGraph::LocateFrame(int32_t frame, NavPosition* position) {
    if (!position) return E_POINTER;
    std::lock_guard sl(state_mu_);
    // A model of its own, so a lookup from the session disturbs neither nav_ nor cursor_, which
    // belong to the worker. state_mu_ stays held during Locate and keeps SetNavigation from
    // changing the sources underneath it.
    NavModel model;
    {
        std::lock_guard cl(cursor_mu_);
        if (!nav_program_ || !have_nav_info_) return E_FAIL;
        const HRESULT hr = model.SetSources(&nav_info_, nav_program_, s5_.load(), s1_.load());
        if (Failed(hr)) return hr;
    }
    return model.Locate(position, frame);
}

HRESULT CDecGraph::GetPosition(DecPosition* position) {
    if (!position) return E_POINTER;
    std::lock_guard cl(cursor_mu_);
    // The frame is derived afresh only while the clock moves; otherwise the last stored frame
    // stands, such as the one a stop or a seek left behind. The Locked form is needed because
    // cursor_mu_ is already held.
    if (playing_.load() && clock_running_.load()) RecomputeFrameLocked();
    // Worked example for the offset below: a cursor at programFrame 100, offsetInCell 40 and
    // offsetInUnit 5, with frame 112 showing, gives 40 - 5 + 112 - 100 = 47.
    const int32_t frame = current_frame_.load();
    position->frame = frame;
    position->cell = published_.cellNumber;
    // The unit's own offset in the cell: the cursor's offset is that of the
    // frame it was located at.
    position->frameInCell =
        published_.offsetInCell - published_.offsetInUnit + frame - published_.programFrame;
    return S_OK;
}

NavPosition CDecGraph::PublishedCursor() {
    std::lock_guard cl(cursor_mu_);
    return published_;
}

// ---- the worker ----

void CDecGraph::WorkerLoop() {
    // Nothing is carried out until the graph is built. A stop request ends that wait too; the
    // helper threads are then never started and control falls through to the cleanup.
    playing_.store(false);
    while (!worker_.StopRequested() && !built_.load(std::memory_order_acquire)) worker_wake_.Wait(10);
    if (!worker_.StopRequested()) {
        clock_.Start("playback clock", [this] { ClockLoop(); });
        settings_wake_.Reset();
        settings_poll_.Start("decoder settings", [this] { SettingsPollLoop(); });
    }
    while (!worker_.StopRequested()) {
        // Checked at the top of each round, when no pump or command is under way, so the holder
        // finds the worker at rest. Commands posted meanwhile stay in the ring.
        if (hold_worker_.load()) {
            worker_held_.store(true);
            worker_wake_.Wait(10);
            continue;
        }
        worker_held_.store(false);
        // While playing, the wait is a single millisecond so that streaming is hardly delayed;
        // when idle it is long, and posting a command ends it early.
        if (commands_.size() == 0) command_posted_.Wait(playing_.load() ? 1 : 1000);
        // HoldWorker wakes the wait above, so the hold has to be looked at again before a record
        // is taken.
        if (hold_worker_.load()) continue;
        DecCommand command;
        const media::QueueWait w = commands_.Get(&command, 0);
        if (w == media::QueueWait::Stopped) break;
        if (w == media::QueueWait::Ok) {
            // A result other than S_OK becomes the cause of an ended event, which also releases a
            // session waiting for the command.
            if (const HRESULT r = HandleCommand(command); r != S_OK) ReportEnded(r);
            continue;
        }
        if (!playing_.load()) continue;
        // Published before the pump, so that positions asked for during delivery are worked out
        // against the VOBU being delivered.
        Publish();
        const HRESULT r = mode_.load() == 2 ? PumpFileVobu(cursor_, 0) : PumpVobu(cursor_, 0);
        // RecomputeFrameLocked uses this start as its limit in reverse and very fast play.
        delivered_start_.store(play_.vobu_start);
        // A result of 1 leaves the cursor where it is: the loop serves the ring first and then
        // pumps the same VOBU again.
        if (r == 1) continue;
        if (r != S_OK) {
            playing_.store(false);
            ReportEnded(r);
            continue;
        }
        // A result of 0 means a command or a stop came in while the still was up. The cursor is
        // not stepped, so the still is taken up again if play goes on afterwards.
        if (cursor_.isStill && WaitStillDisplay() == 0) continue;
        PollGraphEvents();
        // Cleared once the VOBU is through and before StepCursor, which sets it again when the
        // next VOBU does not follow on.
        play_.discontinuity = false;
        StepCursor();
    }
    clock_running_.store(false);
    playing_.store(false);
    CloseVobObjects();
    StopHelperThreads();
}

// For each thread the stop request comes before the wake. In the other order a thread could wake,
// see no request and go back to sleep. The joins are bounded, so a stuck thread cannot block this
// for ever.
void CDecGraph::StopHelperThreads() {
    clock_.RequestStop();
    clock_wake_.Set();
    clock_.Join(worker_bound_ms_.load());
    settings_poll_.RequestStop();
    settings_wake_.Set();
    settings_poll_.Join(worker_bound_ms_.load());
}

// The latch makes repeated calls harmless, as when a stop follows the end of a cell that has
// already flushed. It is not set while there is no built video path, so a later call can still
// flush.
void CDecGraph::FlushSourceOnce() {
    if (play_.flushed_once || !built_.load() || !video_path_.load() || !control_) return;
    play_.flushed_once = true;
    control_->Flush();
}

// Runs on the worker thread. Branches that start play clear playing_ first and set it only on
// S_OK, so after a failed start the loop does not pump a cursor that was never opened.
HRESULT CDecGraph::HandleCommand(const DecCommand& c) {
    switch (c.type) {
        case kCmdStart: {
            control_->SetFreeRunning(0);
            playing_.store(false);
            const HRESULT hr = StartPlay(&c);
            if (hr == S_OK) playing_.store(true);
            return hr;
        }
        case kCmdStop: {
            const bool was_playing = playing_.load();
            // Taken before the fade and again after it, because the picture goes on moving while
            // the volume comes down.
            RecomputeFrame();
            if (was_playing) {
                Fade(true);
                RecomputeFrame();
                PauseGraph();
                if (ComPtr<media::IMediaEvent> events = QueryAs<media::IMediaEvent>(graph())) {
                    int32_t code = 0;
                    intptr_t p1 = 0, p2 = 0;
                    // Takes one event from the graph and waits up to a second for it; the code it
                    // brings is not looked at.
                    events->GetEvent(&code, &p1, &p2, 1000);
                }
            }
            // Cleared before the flush and the report: ReportEnded recomputes the frame only while
            // this is set, so it reports the frame taken above and not a position disturbed by the
            // flush.
            clock_running_.store(false);
            if (was_playing) {
                FlushSourceOnce();
                playing_.store(false);
                CloseVobObjects();
            }
            // Brings the volume back even when nothing was playing; Fade returns at once if it was
            // not lowered.
            Fade(false);
            // Cause 2 marks a commanded stop. Since the report is made here, S_OK is returned and
            // WorkerLoop does not report a second end.
            ReportEnded(2);
            return S_OK;
        }
        case kCmdSeek: {
            const HRESULT hr = SeekCommand(c);
            // A seek shows one picture and leaves nothing to stream, whether it succeeded or not.
            playing_.store(false);
            return hr;
        }
        case kCmdSpeed: {
            clock_running_.store(false);
            // The current frame is read before the flush, as it becomes the point where play
            // restarts.
            const int32_t frame = RecomputeFrame();
            if (!playing_.load()) {
                speed_setting_.store(c.speed);
                play_.speed = c.speed;
                return S_OK;
            }
            FlushSourceOnce();
            control_->SetFreeRunning(0);
            playing_.store(false);
            if (mode_.load() == 2) {
                // The range is kept and only the entry frame and speed change: at frame 420 of the
                // range 100 to 900, a change to 2000 restarts at 420 with 100 and 900 as before.
                const DecCommand range{kCmdFileRange, frame, range_start_.load(), range_end_.load(), c.speed, 0};
                const HRESULT hr = StartFileRange(range);
                if (hr == S_OK) playing_.store(true);
                return hr;
            }
            const DecCommand restart{kCmdStart,          frame, range_start_.load(), range_end_.load(), c.speed,
                                     mode_.load() == 1 ? kFlagLive : 0};
            const HRESULT hr = StartPlay(&restart);
            if (hr == S_OK) playing_.store(true);
            return hr;
        }
        case kCmdEndLive:
            FlushSourceOnce();
            control_->SetFreeRunning(0);
            // Cause 1 is the same one StepCursor gives when play runs out of its range.
            ReportEnded(1);
            return S_OK;
        case kCmdFileRange: {
            FlushSourceOnce();
            control_->SetFreeRunning(0);
            playing_.store(false);
            const HRESULT hr = StartFileRange(c);
            if (hr == S_OK) playing_.store(true);
            return hr;
        }
        default:
            return S_OK;
    }
}

// Sets trick mode, latency and rate together. Speed 2000 plays all streams at rate 2000 unless a
// live index exists, when it is trick play; 3000 is trick play at rate 3000. Reverse and anything
// above 3000 run at rate 1000, and StepCursor makes up the pace by skipping VOBUs.
void CDecGraph::ApplySpeed(int32_t speed) {
    play_.speed = speed;
    speed_setting_.store(speed);
    // Compared unsigned: every reverse speed counts as very fast.
    const auto u = static_cast<uint32_t>(speed);
    const bool live = live_index_.load();
    const int32_t trick = (u <= 1000 || (u < 3000 && !live)) ? 0 : kTrickMode;
    play_.trick_mode = trick;
    trick_mode_.store(trick);
    const int32_t latency = trick ? 50 : live ? 1000 : 700;
    latency_.store(latency);
    control_->SetLatency(latency);
    rate_.store(u <= 3000 ? speed : 1000);
}

// Finds the frame in the source that mode_ selects, so mode_ has to be set before the call. An
// empty navigation model is a failure and not an empty position.
HRESULT CDecGraph::LocateCursor(int32_t frame) {
    if (mode_.load() == 2) {
        if (const HRESULT hr = LocateFile(frame); Failed(hr)) return hr;
    } else if (mode_.load() == 1) {
        if (const HRESULT hr = LocateLive(frame); Failed(hr)) return hr;
    } else {
        std::lock_guard cl(cursor_mu_);
        if (!nav_program_ || !have_nav_info_) return E_FAIL;
        if (const HRESULT hr = nav_.SetSources(&nav_info_, nav_program_, s5_.load(), s1_.load()); Failed(hr))
            return hr;
        if (const HRESULT located = nav_.Locate(&cursor_, frame); Failed(located)) return located;
    }
    // The timing object is shared by the whole process. It is set here, before callers turn frames
    // into times, because the same frame number falls at different times in PAL and NTSC.
    vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    if (cursor_.streamBytes[1] == 1) timing.SetPal();
    else timing.SetNtsc();
    return S_OK;
}

void CDecGraph::ResetPlayStart() {
    play_.discontinuity = true;
    play_.first_video = true;
    play_.first_video_pts = 0;
    play_.has_first_video_pts = false;
    play_.audio_offset_done = false;
    // With -1 a pending picture-format change is due at once: ClockLoop works out the frames left
    // as max(0, -1 - f), which is 0.
    change_frame_.store(-1);
}

// Presents an indexed recording as a single cell, so the frame counts for program and cell are the
// same. The cell's length is cellEndPts less cellFirstPts, in which start_pts cancels out.
void CDecGraph::FillIndexedCursor(NavPosition* p, const IndexedVobu& v) {
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    *p = NavPosition{};
    p->unitTime = timing.Ticks(v.frames_before);
    p->unitNumber = static_cast<int32_t>(v.entry);
    p->unitSize = v.size;
    p->firstPictureSize = v.first_picture;
    p->programStartPts = v.start_pts;
    p->cellFirstPts = v.start_pts;
    p->unitDuration = timing.Ticks(v.frames);
    p->unitFrames = v.frames;
    p->offsetInUnit = v.in_unit;
    p->programFrame = static_cast<int32_t>(v.frames_before);
    p->offsetInCell = static_cast<int32_t>(v.frames_before);
    p->cellEndPts = v.start_pts + timing.Ticks(v.total_frames);
    p->vobByte11 = 1;  // continuous
}

// With a command it sets range, mode and speed and locates the frame. With null it goes on from a
// cursor_ that StepCursor has already moved, and keeps range, mode and speed. In both cases
// clock_running_ is set only after the objects are open and the graph runs.
HRESULT CDecGraph::StartPlay(const DecCommand* c) {
    clock_running_.store(false);
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    if (c) {
        if (!video_path_.load()) return kNoVideoPath;
        control_->SetSubpictureComposite(s4_.load());
        range_start_.store(c->low);
        range_end_.store(c->high);
        mode_.store((c->flags & kFlagLive) ? 1 : 0);
        requested_frame_.store(c->frame);
        current_frame_.store(c->frame);
        ApplySpeed(c->speed);
        control_->SetRate(rate_.load());
        control_->SetSpeed(play_.speed);
        if (const HRESULT hr = LocateCursor(c->frame); Failed(hr)) return hr;
        if (play_.speed < 0) {  // reverse play starts at the end of the VOBU
            // AdvanceCursor makes the same shift for each later VOBU. A VOBU at 90000 ticks
            // lasting 45045 is held as 135045, and WaitStillDisplay takes the duration off again
            // to get its start.
            cursor_.unitTime += cursor_.unitDuration;
            cursor_.programStartPts += cursor_.unitDuration;
        }
        const REFERENCE_TIME position = timing.HundredNs(c->frame);
        control_->SetPosition(&position, &position, 1);
    } else {
        control_->SetRate(rate_.load());
        control_->SetSpeed(play_.speed);
        const REFERENCE_TIME position = timing.HundredNs(cursor_.programFrame);
        control_->SetPosition(nullptr, &position, 1);
    }
    Publish();
    if (const HRESULT hr = OpenVobObjects(cursor_); hr != S_OK) return hr;
    ResetPlayStart();
    repacker_.SetMode(play_.trick_mode, vr::ProcessVideoTiming().IsPal() ? 1 : 0);
    RunGraph();
    // Delivery begins at the start of the VOBU, so when the requested frame is its eighth picture,
    // offsetInUnit is 7 and the drawer is told to pass over seven pictures. Reverse play and
    // speeds from 3000 up show the VOBU without that.
    play_.frames_to_skip = cursor_.offsetInUnit;
    if (play_.frames_to_skip != 0 && play_.speed > 0 && play_.speed < 3000 && drawer_)
        drawer_->SkipFrames(play_.frames_to_skip);
    clock_running_.store(true);
    control_->EnableRouting(0);  // the first VOBU queues up before anything flows
    return S_OK;
}

// Locates a frame and, unless only the position was asked for, shows it through the still decoder
// or by one pump through the graph. Range, requested and current frame all become the target, so a
// position asked for afterwards is exactly that frame.
HRESULT CDecGraph::SeekCommand(const DecCommand& c) {
    clock_running_.store(false);
    requested_frame_.store(c.frame);
    current_frame_.store(c.frame);
    range_start_.store(c.frame);
    range_end_.store(c.frame);
    mode_.store((c.flags & kFlagFile) ? 2 : (c.flags & kFlagLive) ? 1 : 0);
    HRESULT hr = LocateCursor(c.frame);
    if (Succeeded(hr)) {
        Publish();
        const REFERENCE_TIME position = vr::ProcessVideoTiming().HundredNs(c.frame);
        change_frame_.store(-1);
        if (!(c.flags & kFlagLocateOnly)) {
            control_->SetSubpictureComposite(s4_.load());
            FlushSourceOnce();
            control_->SetFreeRunning(0);
            control_->SetLatency(kWorkerSeekLatency);
            latency_.store(kWorkerSeekLatency);
            play_.speed = 1000;
            speed_setting_.store(1000);
            rate_.store(1000);
            play_.frames_to_skip = 0;
            control_->SetRate(1000);
            control_->SetSpeed(1000);
            control_->SetPosition(&position, &position, 1);
            RunGraph();
            // From here the objects are closed again on every path below, including a failed open.
            hr = mode_.load() == 2 ? OpenPlainFile() : OpenVobObjects(cursor_);
            if (hr == S_OK) {
                play_.discontinuity = true;
                if ((c.flags & kFlagStillDecoder) && mode_.load() != 2) {
                    hr = ShowFrameWithStillDecoder();
                } else {
                    // A single VOBU is sent in trick mode without its audio. Draining then brings
                    // out the picture the decoder still holds, and only after that is the source
                    // flushed.
                    play_.trick_mode = kTrickMode;
                    trick_mode_.store(kTrickMode);
                    repacker_.SetMode(kTrickMode, vr::ProcessVideoTiming().IsPal() ? 1 : 0);
                    control_->EnableRouting(1);
                    hr = mode_.load() == 2 ? PumpFileVobu(cursor_, kDropAudio) : PumpVobu(cursor_, kDropAudio);
                    delivered_start_.store(play_.vobu_start);
                    control_->DrainAndEndStream();
                    control_->Flush();
                }
            }
            CloseVobObjects();
        }
    }
    // Reached on every path, so a waiting Seek never has to run to its limit because of a failure.
    // The failure itself is reported by WorkerLoop after this.
    command_done_.Set();
    return hr;
}

// The picture size the mixer's first input shows, and the pitch that fills
// a sample of `sample_size` bytes of packed 4:2:2.
struct StillFrameGeometry {
    int32_t width = 0, height = 0, pitch = 0;
};

// Tries the target height, then the video height, and accepts a width that the buffer fills
// exactly. 691200 bytes at height 480 give 691200 / 480 / 2 = 720, which matches a 720 wide
// target. False means no geometry fits the sample.
static bool ChooseStillFrameGeometry(int32_t bitmap_w, int32_t bitmap_h, const media::RECT& target, int32_t video_w,
                                     int32_t video_h, int32_t sample_size, StillFrameGeometry* out) {
    // An empty or inverted target rectangle gives way to the bitmap's own size.
    const int32_t target_w = target.right > target.left ? target.right - target.left : bitmap_w;
    const int32_t height = target.bottom > target.top ? target.bottom - target.top : bitmap_h;
    if (height <= 0 || sample_size <= 0) return false;
    const int32_t w = sample_size / height / 2;
    if (target_w == w || (video_w == w && video_w > 0)) {
        *out = {w, height, w};
        return w > 0;
    }
    // The buffer may be laid out for the video and not for the target: 691200 bytes with a 720x400
    // target give 864, which matches nothing, while a video height of 480 gives 720.
    if (video_h > 0) {
        const int32_t v = sample_size / video_h / 2;
        if (video_w == v || target_w == v) {
            *out = {v, video_h, v};
            return v > 0;
        }
    }
    *out = {std::min(w, target_w), height, std::max(w, target_w)};
    // With a 640x480 target and a buffer 720 wide the picture is 640 wide at pitch 720. A target
    // wider than the buffer fails here, since its pitch would run past the end of the sample.
    return out->width > 0 && out->pitch * height * 2 <= sample_size;
}

// Reads the packs around the cursor, decodes one picture in memory and hands it to the mixer's
// input as a sample, without using the graph's video decoder. Read errors from the disc layer are
// returned unchanged.
HRESULT CDecGraph::ShowFrameWithStillDecoder() {
    // A movie VOBU's first pictures may need the one before it.
    int32_t address = cursor_.unitAddress;
    // A still needs only the packs of its first picture; a movie VOBU is read whole and the
    // picture is counted from its start.
    int32_t packs = cursor_.isStill ? cursor_.firstPictureSize : cursor_.unitSize;
    int32_t picture = cursor_.isStill ? 0 : cursor_.offsetInUnit;
    if (!cursor_.isStill && picture < 2) {
        NavPosition before = cursor_;
        if (Succeeded(nav_.PrevVobuInVob(&before))) {
            address = before.unitAddress;
            // One read has to cover both VOBUs, so this relies on them lying next to each other on
            // the disc. Picture 1 after a VOBU of 15 frames becomes picture 16 of the joined data.
            packs += before.unitSize;
            picture += before.unitFrames;
        }
    }
    // Also keeps a negative count from turning into an enormous size in the allocation below.
    if (packs <= 0) return E_FAIL;
    std::vector<uint8_t> data(static_cast<size_t>(packs) * kPackSize);
    {
        // The disc lock is taken before io_mu_, and both are released before the slow decoding
        // starts.
        std::lock_guard read_lock(*disc_read_lock_);
        std::lock_guard lk(io_mu_);
        if (!movie_object_ || !stream_io_.fsio.SeekObject || !stream_io_.fsio.ReadObject) return E_FAIL;
        if (const int32_t r = stream_io_.fsio.SeekObject(movie_object_, address, 1, 0); r != 0) return r;
        int32_t error = 0;
        const int32_t got = stream_io_.fsio.ReadObject(movie_object_, data.data(), packs, 0, &error, 0);
        if (error != 0) return error;
        // A short read without an error is still a failure, because the rest of the buffer would
        // be decoded as zeros.
        if (got != packs) return E_FAIL;
    }
    // With this byte set, the aspect is looked for in the packs that carry neither video, audio
    // nor sub-picture; otherwise the stream's own aspect byte is used, and a change is noted for
    // ClockLoop to report.
    if (cursor_.streamBytes[3] != 0) {
        for (size_t at = 0; at < data.size(); at += kPackSize) {
            PackParser parser;
            parser.AttachPack(data.data() + at, kPackSize);
            if (parser.IsPack() && !parser.IsVideo() && parser.Audio().number < 0 && !parser.IsSubPicture())
                UpdateRdiAspect(parser, cursor_);
        }
    } else if (cursor_.streamBytes[2] != stream_aspect_.load()) {
        stream_aspect_.store(cursor_.streamBytes[2]);
        SetFormatChange(cursor_.programFrame);
    }

    ComPtr<media::IPin> input = overlay_mixer_ ? media::FindPinByName(overlay_mixer_.get(), "Input0",
                                                                      media::PinDirection::Input)
                                               : nullptr;
    ComPtr<media::IMemInputPin> mem = input ? input.As<media::IMemInputPin>() : nullptr;
    media::MediaType type;
    // The connection's media type gives the sizes used below, so an unconnected input counts as
    // having no video path.
    if (!mem || Failed(input->ConnectionMediaType(&type))) return kNoVideoPath;
    media::BITMAPINFOHEADER bitmap{};
    media::RECT target{};
    if (media::VIDEOINFOHEADER v; type.formattype == media::FORMAT_VideoInfo && media::Read(type.format, &v)) {
        bitmap = v.bmiHeader;
        target = v.rcTarget;
    } else if (media::VIDEOINFOHEADER2 v2; type.formattype == media::FORMAT_VideoInfo2 && media::Read(type.format, &v2)) {
        bitmap = v2.bmiHeader;
        target = v2.rcTarget;
    } else {
        return E_FAIL;
    }
    ComPtr<media::IMemAllocator> allocator;
    if (Failed(mem->GetAllocator(allocator.put())) || !allocator) return E_FAIL;
    ComPtr<media::IMediaSample> sample;
    if (HRESULT hr = allocator->GetBuffer(sample.put(), nullptr, nullptr, 0); Failed(hr) || !sample)
        return Failed(hr) ? hr : E_FAIL;
    uint8_t* buffer = nullptr;
    sample->GetPointer(&buffer);
    const int32_t size = sample->GetSize();
    media::Rect video{};
    if (ComPtr<media::IBasicVideo> basic = QueryAs<media::IBasicVideo>(graph())) basic->GetSourcePosition(&video);
    StillFrameGeometry g;
    // The height is taken without its sign, as a bitmap stored from the top down has a negative
    // one.
    if (!buffer || !ChooseStillFrameGeometry(bitmap.biWidth, std::abs(bitmap.biHeight), target, video.width,
                                             video.height, size, &g))
        return E_FAIL;
    const int decoded = still::DecodeFrameYuy2(data.data(), data.size(), picture, g.width, g.height, g.pitch, 3,
                                               buffer, static_cast<size_t>(size));
    if (decoded <= 0) return E_FAIL;
    sample->SetActualDataLength(size);
    return mem->Receive(sample.get());
}

// GetPosition and PublishedCursor read this copy under the lock, so the worker can change cursor_
// field by field without showing them a half-made position.
void CDecGraph::Publish() {
    std::lock_guard cl(cursor_mu_);
    published_ = cursor_;
}

// ---- stepping ----

bool CDecGraph::AdvanceCursor(NavPosition* next) {
    const bool forward = play_.speed > 0;
    if (mode_.load() == 1) {
        if (!StepLive(next, forward)) return false;
    } else if (mode_.load() == 2) {
        if (!StepFile(next, forward)) return false;
    } else if (Failed(forward ? nav_.NextVobu(next) : nav_.PrevVobu(next))) {
        return false;
    }
    if (!forward) {
        // In reverse the times stand for the VOBU's end, as StartPlay sets them for the first one.
        next->unitTime += next->unitDuration;
        next->programStartPts += next->unitDuration;
    }
    return true;
}

// Chooses the next VOBU and makes the stream ready for it. cursor_ is moved last: when a wait is
// cut short by a command, the method returns with the old cursor, and the step is tried again
// after the command if play goes on.
void CDecGraph::StepCursor() {
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    NavPosition next = cursor_;
    for (;;) {
        // Both ends of the range are tested because play may run either way. Clearing playing_
        // here only marks the end; it is confirmed below once the last picture has had its time.
        if (!AdvanceCursor(&next) || next.programFrame < range_start_.load() ||
            next.programFrame > range_end_.load()) {
            playing_.store(false);
            break;
        }
        // Up to normal speed every VOBU is taken, however late it is.
        const int32_t speed = play_.speed;
        if (speed >= 1 && speed <= 1000) break;
        // Fast and reverse play skip what the clock has passed.
        const REFERENCE_TIME now = PresentationTime();
        const REFERENCE_TIME frame = timing.FrameDuration();
        const REFERENCE_TIME start = timing.HundredNs(next.programFrame);
        // In fast play a VOBU starting at frame 100 is skipped when the clock stands at 102. In
        // reverse the test is mirrored, and one starting at least a frame after the clock is
        // skipped.
        const bool passed = speed > 0 ? start <= now - frame : start >= now + frame;
        if (!passed) break;
    }
    if (!playing_.load()) {
        // A result of 0 means a command is waiting, so play counts as going on. That way a stop
        // still fades and closes as it does in the middle of play.
        if (WaitEndOfLast() == 1) {
            clock_running_.store(false);
            RecomputeFrame();
            // The decoders keep their last pictures until the stream goes on
            // or ends: it ends here, and they show them.
            if (!cursor_.isStill) control_->DrainAndEndStream();
            ReportEnded(1);
        } else {
            playing_.store(true);  // the wait resumes after the command
        }
        return;
    }
    // Stills and movies are read through different objects, so a change between them ends the
    // stream completely: the old objects are closed, the decoders drained and play started afresh
    // at the new cursor.
    if (next.isStill != cursor_.isStill) {
        if (WaitEndOfLast() == 0) return;
        CloseVobObjects();
        clock_running_.store(false);
        control_->DrainAndEndStream();
        control_->DrainAndFlush();
        cursor_ = next;
        if (const HRESULT hr = StartPlay(nullptr); hr != S_OK) {
            playing_.store(false);
            ReportEnded(hr);
        }
        return;
    }
    const bool continuous = (next.vobByte11 & 1) != 0;
    if (next.cellNumber == cursor_.cellNumber) {
        // A plain file's VOBUs follow one another; the pump finds each by its offset.
        if (mode_.load() != 2 && (next.unitAddress != cursor_.unitAddress + cursor_.unitSize ||
                                  next.programStartPts != cursor_.programStartPts)) {
            ReseekVobObjects(next);
            play_.discontinuity = true;
        }
    } else {
        // Only a continuous step into another VOB goes on without waiting. In the other cases the
        // old cell has to be shown to its end first.
        if ((next.vobNumber == cursor_.vobNumber || !continuous) && WaitEndOfLast() == 0) return;
        // The new cell is entered inside a VOBU, and the pictures before that point have to be
        // passed over, which StartPlay arranges.
        if (next.offsetInUnit != 0) {
            cursor_ = next;
            if (const HRESULT hr = StartPlay(nullptr); hr != S_OK) {
                playing_.store(false);
                ReportEnded(hr);
            }
            return;
        }
        CloseVobObjects();
        control_->SetRate(rate_.load());
        if (const HRESULT hr = OpenVobObjects(next); hr != S_OK) {
            playing_.store(false);
            ReportEnded(hr);
            return;
        }
        clock_running_.store(false);
        clock_running_.store(true);
        if (!continuous) play_.discontinuity = true;
    }
    cursor_ = next;
}

// ---- pacing ----

int CDecGraph::WaitOnRing(int64_t ms) {
    // Returns 1 when the time has passed and 0 as soon as a command is queued or a stop requested.
    // The record is left in the ring for WorkerLoop. Zero or negative times still look at the ring
    // once.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(ms, 0));
    for (;;) {
        if (commands_.size() > 0 || worker_.StopRequested()) return 0;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return 1;
        // Short steps bound the delay in noticing a stop request.
        command_posted_.Wait(static_cast<uint32_t>(std::min<int64_t>(left, kWorkerRingStepMs)));
    }
}

// Returns 1 when target is reached and 0 when a command or stop interrupts. speed must not be
// zero; in reverse it is negative and so is the distance, which makes the time left positive.
int CDecGraph::WaitForPresentation(REFERENCE_TIME target, int32_t speed) {
    // The clock starts only once the source's latency has passed, and may
    // run behind: the time left is measured again after each step.
    REFERENCE_TIME last = PresentationTime();
    int64_t stalled_ms = 0;
    for (;;) {
        // The distance is scaled to real time: 2000000 units ahead at speed 2000 leave 1000000,
        // which is 100 ms. Less than 1 ms counts as reached.
        const REFERENCE_TIME left = (target - last) * 1000 / speed;
        if (left < 10000) return 1;
        const int64_t ms = std::min<int64_t>(left / 10000, kWorkerPresentationStepMs);
        if (WaitOnRing(ms) == 0) return 0;
        const REFERENCE_TIME now = PresentationTime();
        // Any movement of the clock starts the count again. With full steps of 250 ms, six in a
        // row without movement reach the limit of 1500.
        stalled_ms = now == last ? stalled_ms + ms : 0;
        if (stalled_ms >= kWorkerPresentationStallMs) return 1;  // a clock that stands still
        last = now;
    }
}

int CDecGraph::WaitStillDisplay() {
    // Zero would divide in WaitForPresentation, so it counts as normal speed.
    const int32_t speed = play_.speed != 0 ? play_.speed : 1000;
    const int64_t ticks = speed > 0 ? cursor_.unitTime + cursor_.unitDuration : cursor_.unitTime - cursor_.unitDuration;
    return WaitForPresentation(WorkerTicksTo100ns(ticks), speed);
}

// Waits until what was delivered has been shown. At normal speed the last VOBU of a cell also has
// the graph paused, flushed and run again; any other case just waits out the VOBU. 0 means
// interrupted.
int CDecGraph::WaitEndOfLast() {
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    const int64_t cell_ticks = cursor_.cellEndPts - cursor_.cellFirstPts;
    const REFERENCE_TIME end = timing.HundredNs(cursor_.framesBeforeCell) + WorkerTicksTo100ns(cell_ticks);
    // Program frames count the cells before this one, as the end time does.
    const int64_t cell_end_frame = int64_t{cursor_.framesBeforeCell} + timing.FramesFromTicks(cell_ticks);
    // With 300 frames before the cell and 150 in it, the cell ends at 450. A VOBU at 440 with 15
    // frames reaches 455 and takes this branch; one that ends exactly at 450 does not.
    if (int64_t{cursor_.programFrame} + cursor_.unitFrames > cell_end_frame && play_.speed == 1000) {
        // The following VOBU is sent without its pictures, so that sound stored there is delivered
        // before the wait. If there is none in this VOB, nothing is sent and that is no error.
        NavPosition after = cursor_;
        if (!cursor_.isStill && mode_.load() != 2 && Succeeded(nav_.NextVobuInVob(&after)))
            PumpVobu(after, kDropVideo);
        // PresentationTime runs half a frame ahead, so aiming half a frame before the end makes
        // the wait finish as the last picture begins.
        if (WaitForPresentation(end - timing.FrameDuration() / 2, 1000) == 0) return 0;
        PauseGraph();
        if (ComPtr<media::IMediaEvent> events = QueryAs<media::IMediaEvent>(graph())) {
            int32_t code = 0;
            intptr_t p1 = 0, p2 = 0;
            events->GetEvent(&code, &p1, &p2, 0);
        }
        // The position is fixed before the flush, and with the clock flag cleared no later report
        // recomputes it.
        RecomputeFrame();
        clock_running_.store(false);
        FlushSourceOnce();
        RunGraph();
        return 1;
    }
    return WaitStillDisplay();
}

// ---- position ----

REFERENCE_TIME CDecGraph::PresentationTime() {
    REFERENCE_TIME position = 0;
    if (control_) control_->GetPosition(&position);
    int32_t offset_ms = 0;
    if (quality_) quality_->get_AvgSyncOffset(&offset_ms);
    return position + vr::ProcessVideoTiming().FrameDuration() / 2 - REFERENCE_TIME{offset_ms} * 10000;
}

int32_t CDecGraph::RecomputeFrame() {
    std::lock_guard cl(cursor_mu_);
    return RecomputeFrameLocked();
}

// For callers that already hold cursor_mu_, since the published cell is read here. The result is
// also stored as the current frame.
int32_t CDecGraph::RecomputeFrameLocked() {
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    REFERENCE_TIME t = std::max<REFERENCE_TIME>(PresentationTime(), 0);
    int64_t frame = 0;
    if (mode_.load() == 1) {
        frame = timing.FramesFromHundredNs(t);
    } else {
        const int32_t speed = speed_setting_.load();
        const REFERENCE_TIME delivered = delivered_start_.load();
        // Reverse and very fast play run ahead of the data, so the frame is held to the VOBU last
        // delivered: not before its start in reverse, not after it going forwards.
        if (speed < 0) t = std::max(t, delivered);
        else if (speed > 3000) t = std::min(t, delivered);
        frame = timing.FramesFromHundredNs(t);
        // From 1 to 3000 the clock may pass the end of the published cell while the next one is
        // being opened; the frame stops at that end.
        if (speed >= 1 && speed <= 3000)
            frame = std::min<int64_t>(frame, int64_t{published_.framesBeforeCell} +
                                                 timing.FramesFromTicks(published_.cellEndPts - published_.cellFirstPts));
    }
    // The clamp needs the lower limit not to exceed the upper, which Start and PlayFileRange
    // ensure by ordering them. After ResetRange the lower limit is negative, so zero is applied
    // separately.
    frame = std::clamp<int64_t>(frame, range_start_.load(), range_end_.load());
    frame = std::max<int64_t>(frame, 0);
    current_frame_.store(static_cast<int32_t>(frame));
    return static_cast<int32_t>(frame);
}

// ---- reports ----

void CDecGraph::Report(const DecGraphEvent& event) {
    // Called from the worker and from the clock thread, so a sink has to expect events from both.
    if (IDecGraphEventSink* sink = sink_.load()) sink->OnGraphEvent(event);
}

void CDecGraph::ReportEnded(int32_t cause) {
    if (clock_running_.load()) RecomputeFrame();
    DecGraphEvent e;
    e.kind = DecGraphEvent::kEnded;
    e.cause = cause;
    e.frame = current_frame_.load();
    // A quiet end leaves out only the event. The waiting session is released either way, and only
    // after the final frame has been stored and reported.
    if (!quiet_end_.load()) Report(e);
    command_done_.Set();
}

void CDecGraph::ClockLoop() {
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    auto sleep_frames = [&](int64_t frames) {
        // An event wait and not a plain sleep, so that StopHelperThreads can end it early.
        if (frames > 0) clock_wake_.Wait(static_cast<uint32_t>(timing.Ms(frames)));
    };
    auto report_position = [&](int32_t frame) {
        DecGraphEvent e;
        e.kind = DecGraphEvent::kPosition;
        e.frame = frame;
        Report(e);
    };
    int64_t last_seconds = -1;  // the first round always reports
    while (!clock_.StopRequested()) {
        if (clock_running_.load() && playing_.load()) {
            const int32_t f = RecomputeFrame();
            // 90090 ticks are 30 NTSC frames or 25 PAL frames. The lower limit of 1 protects the
            // division.
            const int32_t s = std::max(1, timing.FramesFromTicks(90090));
            // At frame 95 with 30 frames to the second, 95 % 30 is 5 and 25 frames remain; exactly
            // on a second, a full 30 remain.
            const int32_t to_second = s - f % s;
            const int32_t stream_aspect = stream_aspect_.load(), stream_resolution = stream_resolution_.load();
            int64_t to_change = INT64_MAX;
            if (stream_aspect != shown_aspect_ || stream_resolution != shown_resolution_)
                to_change = std::max<int64_t>(0, int64_t{change_frame_.load()} - f);
            // A format change due before or at the next second goes first. The loop then measures
            // again, so the second's report is not lost.
            if (to_change <= to_second) {
                sleep_frames(to_change);
                // Takes the values read before the sleep. If the stream changed again meanwhile,
                // the next round sees the difference and reports that too.
                shown_aspect_ = stream_aspect;
                shown_resolution_ = stream_resolution;
                DecGraphEvent e;
                e.kind = DecGraphEvent::kPictureFormat;
                e.aspectX = shown_aspect_ == 1 ? 16 : 4;
                e.aspectY = shown_aspect_ == 1 ? 9 : 3;
                timing.PictureSize(shown_resolution_, &e.width, &e.height);
                Report(e);
                if (to_change == to_second) report_position(f);
                sleep_frames(1);
            } else {
                sleep_frames(to_second);
                if (!clock_.StopRequested()) report_position(f);
            }
        } else if (live_index_.load()) {
            // Nothing plays while recording: the index's length.
            int64_t frames = 0;
            {
                std::lock_guard il(index_mu_);
                frames = LiveIndexFramesLocked();
            }
            // Only a change in whole seconds is reported, although the index is looked at every
            // few frames. The lock covers just the count and is released before the sink is
            // called.
            const int64_t seconds = frames / std::max(1, timing.FramesFromTicks(90090));
            if (seconds != last_seconds) {
                last_seconds = seconds;
                report_position(static_cast<int32_t>(frames));
            }
            sleep_frames(3);
        } else {
            clock_wake_.Wait(500);
        }
    }
}

// ---- volume ----

void CDecGraph::Fade(bool down) {
    // The flag records the direction last asked for, so repeated stops neither fade twice nor
    // start from a volume that is already down.
    if (faded_.load() == down) return;  // already that way
    faded_.store(down);
    ComPtr<media::IBasicAudio> audio = QueryAs<media::IBasicAudio>(graph());
    if (!audio) return;
    const int32_t v = restore_volume_.load();
    if (down) {
        if (v < kVolumeFloor) {
            audio->put_Volume(kVolumeFloor);
            return;
        }
        // From -2500 the steps are -2500, -3500 and so on to -9500, and the line after sets the
        // floor exactly.
        for (int32_t level = v >= 0 ? -1 : v; level >= kVolumeFloor; level -= kVolumeStep) audio->put_Volume(level);
        audio->put_Volume(kVolumeFloor);
    } else {
        int32_t level = kVolumeFloor;
        // Rising starts from the volume actually in force, or from the floor if it cannot be read.
        // Towards -2500 the last step is -3000, and the final call sets the exact value.
        audio->get_Volume(&level);
        for (; level < v; level += kVolumeStep) audio->put_Volume(level);
        audio->put_Volume(v);
    }
}

}  // namespace kiso::playback

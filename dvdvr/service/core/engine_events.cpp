/*
 * Turns the engine's end reports into service state and task events. A recording end clears the
 * recording marks, waits for the engine to settle, takes over the new program with its pending
 * entry points, and raises its event last. A playback end notes where playback stopped, then
 * either starts the neighbouring item, in which case no end event goes out, or settles the pause
 * flags, clears the active marks and raises the event. Both ends poll the engine in
 * one-millisecond sleeps under a shared time bound, so an engine that stays in its running state
 * cannot keep the caller polling forever.
 */
#include "dvdvr/service/core/engine_events.h"

#include <thread>

#include "dvdvr/service/core/edit_commands.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/service_state.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/plugin_interface.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_pgpl_info.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

constexpr uint32_t kEndLeaveUnheld = 0x01000000;
constexpr int32_t kEndLastVobu = 2;
constexpr uint32_t kEndSeekNewProgram = 0x200;

// Reads the playback status until it no longer shows a playback, within
// the bound; false when the status could not be read.
bool SettledPlayStatus(VrHost& host, int32_t& state, int32_t& position) {
    const auto until = std::chrono::steady_clock::now() + kEndSettleBound;
    while (true) {
        if (ReadPlayStatus(MakePlayStatusView(host), false, state, position) != kOk) return false;
        // Reaching the bound still counts as an answer: the last values read are used, so a slow
        // engine does not cost the caller its resume point.
        if (state != kPlaying || std::chrono::steady_clock::now() >= until) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Continues a continuous playback into the neighbouring item; true when
// it did.
bool ContinuePlayback(VrHost& host, const PlayRequest& last) {
    PlaybackState& pb = host.state().playback;
    const int32_t selector = last.kind - 1;
    PlayRequest next = last;
    next.speed = pb.speed;
    next.count = -1;
    if (pb.speed <= 0) {
        if (last.item <= 0) return false;
        next.item = last.item - 1;
        // Going backwards, the previous item is entered near its end. With a duration of 900 the
        // boundary is asked for frame 899, and an answer of 885 becomes the start; a negative
        // answer starts at frame 0.
        VrPgPlInfo info{};
        if (VRFldGetPGPLInfo(host.disc().handle, selector, next.item + 1, &info, 0) != 0) return false;
        const int32_t at = VRFldGetVOBUBoundary(host.disc().handle, selector, next.item + 1, kEndLastVobu,
                                                info.duration > 0 ? info.duration - 1 : 0, 0);
        next.start = at > 0 ? at : 0;
    } else {
        const int32_t items = ItemCount(host, uint32_t(last.kind));
        next.item = last.item + 1;
        // The program being recorded is not in the count yet, so its index equals the count: with
        // 3 programs and item 2 finished, item 3 is accepted only while the recording runs.
        const bool recorded = selector == 0 && next.item == items && host.recordingActive();
        if (next.item >= items && !recorded) return false;
        next.start = 0;
    }
    return StartPlayback(host, next) == kOk;
}

constexpr uint32_t kEndRecordingState = 3;
constexpr int32_t kEndEngineDiscFull = -0x01000054;

// Reads the recording status until it no longer shows a recording, within
// the bound.
void SettleRecording(VrHost& host) {
    VrRecResource* rec = host.resources().recording;
    if (!rec) return;
    const auto until = std::chrono::steady_clock::now() + kEndSettleBound;
    while (std::chrono::steady_clock::now() < until) {
        PiStatusRecord status{};
        uint8_t extra[16] = {};
        if (VRRecGetStatus(rec, &status, extra) < 0 || status.state != kEndRecordingState) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int32_t FinishRecordingEnd(VrHost& host, int32_t cause, int32_t frames) {
    host.state().flags &= ~kStateRecordingStarted;
    host.SetRecordingActive(false);
    SettleRecording(host);
    switch (cause) {
        case 0:
        case 1: {
            // Without a positive limit there is nothing to compare. With a limit of 9000, an end
            // at 9000 frames reports the used disc, one at 8999 reports success.
            const int64_t limit = host.state().encoder.frameLimit;
            return limit > 0 && frames >= limit ? kRecEndUsedTheDisc : kOk;
        }
        case 2: return kEndStoppedOnRequest;
        case 3: return kRecEndCause3;
        case 4: return kRecEndCause4;
        case 5: return kRecEndCause5;
        case kEndEngineDiscFull: return kRecEndDiscFull;
        default: return host.Map(cause);
    }
}

void AdoptRecordedProgram(VrHost& host) {
    DiscState& d = host.disc();
    const int32_t count = d.handle ? VRFldGetNumofPGPL(d.handle, 0, 0) : -1;
    // The stored count dates from before the recording, so only a higher engine count means a new
    // program: 3 becoming 4 gives index 3 and engine id 4. Otherwise the pending entry points go,
    // or they would land on a later recording.
    if (count < 0 || count <= d.programs) {
        host.state().pendingEntryPoints.Clear();
        return;
    }
    d.programs = count;
    const int32_t index = count - 1;
    ResourceState& res = host.resources();
    // Seeking is left out while a playback runs, since it would move that playback.
    if (res.playback && !res.playbackActive) {
        PlayRequest first;
        first.kind = 1;
        first.item = index;
        first.flags = kEndSeekNewProgram;
        (void)SeekPlayback(host, first);
    }
    const VrPgPlPosition picture{0, index + 1, 0};
    (void)VRFldSetRepPict(d.handle, &picture, 0);
    WritePendingEntryPoints(host, index);
}

void HandleRecordingEnd(VrHost& host, int32_t cause, int32_t frames) {
    const int32_t status = FinishRecordingEnd(host, cause, frames);
    AdoptRecordedProgram(host);
    host.RaiseOnEveryTask(VREVT_REC_END, status, frames);
}

void HandlePlaybackEnd(VrHost& host, int32_t cause, int32_t value) {
    ServiceState& s = host.state();
    PlaybackState& pb = s.playback;
    const PlayRequest last = pb.last;
    int32_t state = 0, position = 0;
    if (SettledPlayStatus(host, state, position)) pb.resume = {last.kind, last.item, int32_t(last.cellTable), position};
    const bool leave = (last.flags & kEndLeaveUnheld) != 0;
    int32_t status = kOk;
    if (cause == 1) {
        s.flags &= ~(kStatePaused | kStateStopForPause);
        // A successful continuation returns before the active marks are cleared and the event is
        // raised, so to the tasks the playback simply goes on.
        if (last.count == -1 && (last.kind == 1 || last.kind == 2) && ContinuePlayback(host, last)) return;
        if (!leave) HoldDecoder(host);
    } else if (cause == 2) {
        // A pause is carried out as a stop. The marker set for it is exchanged for the paused
        // state here, while an ordinary stop drops both flags and holds the decoder.
        if (s.flags & kStateStopForPause) {
            s.flags = (s.flags & ~kStateStopForPause) | kStatePaused;
        } else {
            s.flags &= ~(kStatePaused | kStateStopForPause);
            HoldDecoder(host);
        }
        status = kEndStoppedOnRequest;
    } else {
        status = host.Map(cause);
        s.flags &= ~(kStatePaused | kStateStopForPause);
        if (!leave) HoldDecoder(host);
    }
    host.resources().playbackActive = false;
    s.flags &= ~kStatePlayRequested;
    host.RaiseOnEveryTask(VREVT_PLAY_END, status, value);
}

}  // namespace vr::service

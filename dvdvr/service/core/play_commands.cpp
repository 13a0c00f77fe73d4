/*
 * Carries out the playback commands: they check block sizes and resources, drive the engine or the
 * decoder plug-in, and map the results. Starts converge on StartPlayback, which records an
 * accepted request in the shared playback state; SeekPlayback leaves a resume point there that a
 * later start of kind 5 picks up. Status, pause and stop read that state together with the pause
 * flags. The window commands go through ApplyWindow, which keeps what was asked apart from what
 * the decoder receives. An owner window must be set before other window values are accepted.
 */
#include "dvdvr/service/core/play_commands.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/vr_host.h"
#include "platform/registry/registry.h"
#include "vr/plugin_interface.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_pgpl_info.h"

namespace vr::service {
namespace {

// The decoder plug-in's extra commands.
constexpr int32_t kPlayDecSetVideoWindow = 0x31007;
constexpr int32_t kPlayDecPictureSize = 0x31008;
constexpr int32_t kPlayDecPlayFile = 0x120002;
constexpr int32_t kPlayDecPlayFileRange = 0x120003;
constexpr int32_t kPlayDecSeekFile = 0x120004;
constexpr int32_t kPlayDecAudioVolume = 0x120011;
constexpr int32_t kPlayDecColorKey = 0x120013;
constexpr int32_t kPlayDecGraphControl = 0x120012;
// The encoder plug-in's picture size.
constexpr int32_t kPlayEncPictureSize = 0x10000017;

constexpr int32_t kPlayChaseFlag = 0x20000;
// Mask for a seek request's flags; other bits a client sets are dropped before the engine sees
// them.
constexpr uint32_t kPlaySeekFlags = 0x40200;
// Speeds go to the engine as the pair {speed, 1000}, so this limit bounds the ratio at 256 in
// either direction.
constexpr int32_t kPlaySpeedLimit = 256000;
constexpr int32_t kPlaySpeedUnit = 1000;
// Counts the terminating NUL, so the longest file name is 1023 bytes.
constexpr size_t kPlayNameLimit = 1024;
constexpr int32_t kPlayVolumeMute = -10000;

// Window record flags and value B's bits.
constexpr uint32_t kWinOwner = 0x01;
constexpr uint32_t kWinValueA = 0x02;
constexpr uint32_t kWinValueB = 0x04;
constexpr uint32_t kWinValueC = 0x08;
constexpr uint32_t kWinValueD = 0x10;
constexpr uint32_t kWinRect = 0x20;
constexpr uint32_t kWinColours = 0x40;
// This bit and the next are tested in the value B word, not in the record's flags word.
constexpr uint32_t kWinEnlarge = 0x20000;
constexpr uint32_t kWinRepaintAfterMove = 0x10000;
// Value A that asks for the owner's children to be repainted first.
constexpr uint32_t kWinRepaintChildren = 0x8000000Cu;
// The system's answer for a window handle that names no window.
constexpr int32_t kWinInvalidHandle = 1400;
// The short record stops exactly where the colours begin (offset 40); the long one adds their 16
// bytes.
constexpr size_t kWinShortSize = 40;
constexpr size_t kWinLongSize = 56;
enum WinOffset : size_t { kWinFlags = 0, kWinHandle = 4, kWinA = 8, kWinB = 12, kWinC = 16, kWinD = 20, kWinLeft = 24,
                          kWinColour = 40 };

// These two kinds become engine selectors 0 and 1 by subtracting one.
bool IsPlayItem(int32_t kind) { return kind == 1 || kind == 2; }
// Both values ask for everything from the start position to the end.
bool IsUnbounded(int32_t count) { return count == -1 || count == -2; }
bool SpeedInRange(int32_t speed) { return speed >= -kPlaySpeedLimit && speed <= kPlaySpeedLimit; }

// Reads seven consecutive words, so 28 bytes must be present at b; callers take the whole request
// block first.
PlayRequest ReadPlayRequest(const uint8_t* b) {
    return PlayRequest{int32_t(Get32(b, 0)),  int32_t(Get32(b, 4)),  Get32(b, 8), int32_t(Get32(b, 12)),
                       int32_t(Get32(b, 16)), int32_t(Get32(b, 20)), Get32(b, 24)};
}

// For callers that need only the mapped result. Code that must look at the raw sign first calls
// DecoderCommand itself.
int32_t PlayCommand(VrHost& host, int32_t code, void* in, void* out) {
    return host.Map(DecoderCommand(host, code, in, out));
}

// 0, or the result of a missing disc or missing playback resources.
int32_t NeedDiscAndPlayback(VrHost& host) {
    // The disc is tested first, so when both are missing the caller hears about the disc.
    if (!host.disc().handle) return kNoDisc;
    if (!host.resources().playback) return kResourcesMissing;
    return kOk;
}

// The frames of an item, or a negative engine code.
int32_t ItemLength(VrHost& host, int32_t selector, int32_t index) {
    VrPgPlInfo info{};
    // Indexes here count from 0, the engine's from 1. A positive failure code becomes -1, because
    // callers recognise failure by the sign and would otherwise take it for a length.
    if (const int32_t r = VRFldGetPGPLInfo(host.disc().handle, selector, index + 1, &info, 0); r != 0)
        return r < 0 ? r : -1;
    return info.duration;
}

int64_t CellTableLength(const VrClientCellTable& table) {
    const uint32_t n = table.count();
    // The end of the last cell is the length of the table. Without the test for an empty table, n
    // - 1 would wrap around to a huge index.
    return n == 0 ? 0 : int64_t(table.StartOf(n - 1)) + table.cells()[n - 1].length;
}

// The frames from `start` to the end of a length, within 32 bits.
int32_t RestOf(int64_t length, int32_t start) {
    // With a length of 900, a start of 300 leaves 600, a start of 900 leaves 0, and a start of
    // 1000 gives -100, which callers refuse as an invalid parameter.
    return int32_t(std::clamp<int64_t>(length - start, INT32_MIN, INT32_MAX));
}

// Called only after a start returned kOk, so a refused request never replaces the last accepted
// one.
void KeepAccepted(VrHost& host, const PlayRequest& request) {
    ServiceState& s = host.state();
    s.playback.last = request;
    s.flags |= kStatePlayRequested;
    host.resources().playbackActive = true;
}

int32_t StartItem(VrHost& host, const PlayRequest& r, int32_t speed) {
    const int32_t selector = r.kind - 1;
    const VrPlySpeed sp{speed, kPlaySpeedUnit};
    VrPlyResource* ply = host.resources().playback;
    // Valid items run from 0 to items - 1; the engine calls below add one.
    const int32_t items = ItemCount(host, uint32_t(r.kind));
    if (r.item < 0) return kInvalidParameter;
    if (r.item >= items) {
        // Only the program being recorded lies beyond the count.
        if (selector != 0 || r.item != items || !host.recordingActive()) return kInvalidParameter;
        // Nothing was asked for, so this succeeds without calling the engine.
        if (r.count == 0) return kOk;
        if (r.count < 0 && !IsUnbounded(r.count)) return kInvalidParameter;
        // The count goes to the engine as it came, -1 and -2 included, instead of being turned
        // into a length as below. The chase flag marks the program still being recorded.
        return host.Map(VRPlyStart(ply, 0, r.item + 1, r.start, r.count, &sp, 0, kPlayChaseFlag, 0));
    }
    int64_t count = r.count;
    // An open-ended count is replaced by the frames left in the item, so the engine call below
    // receives a definite number.
    if (IsUnbounded(r.count)) {
        const int32_t length = ItemLength(host, selector, r.item);
        if (length < 0) return host.Map(length);
        count = RestOf(length, r.start);
    }
    // Catches both a negative count other than -1 and -2, and an open-ended request that starts
    // past the end of the item.
    if (count < 0) return kInvalidParameter;
    // Also reached when an open-ended request starts exactly at the end; the engine is not called.
    if (count == 0) return kOk;
    return host.Map(VRPlyStart(ply, selector, r.item + 1, r.start, int32_t(count), &sp, 0, 0, 0));
}

int32_t StartCellTable(VrHost& host, const PlayRequest& r, int32_t speed) {
    // The client's handle is looked up again for each request, so a table no longer found is
    // reported as an invalid handle instead of being used.
    VrClientCellTable* table = FindCellTable(host.disc(), r.cellTable);
    if (!table) return kInvalidHandle;
    int64_t count = r.count;
    // The start is measured from the beginning of the whole table, not of a single cell, so the
    // rest is taken from the table's full length.
    if (IsUnbounded(r.count)) count = RestOf(CellTableLength(*table), r.start);
    if (count < 0) return kInvalidParameter;
    if (count == 0) return kOk;
    const VrPlySpeed sp{speed, kPlaySpeedUnit};
    return host.Map(VRPlyStartCellTable(host.resources().playback, table->table(), r.start, int32_t(count), &sp, 0,
                                        0, 0));
}

// --- window -------------------------------------------------------------------------

// Enlarges a rectangle around its centre by 2 % of its size on each side.
std::array<int32_t, 4> Enlarged(const std::array<int32_t, 4>& r) {
    // Works in 64 bits so that edges near the 32-bit limits cannot overflow. For 0 to 720 the size
    // is 720 and the centre 360; the growth is 14, giving -14 to 734. For 0 to 480 it is 9, giving
    // -9 to 489.
    auto grow = [](int64_t lo, int64_t hi, int64_t& outLo, int64_t& outHi) {
        const int64_t w = hi - lo, c = (lo + hi) / 2;
        outLo = c - w / 2 - w * 2 / 100;
        outHi = c + w / 2 + w * 2 / 100;
    };
    int64_t v[4];
    // Elements 0 and 2 are one pair of edges, 1 and 3 the other, so each axis grows by its own
    // size.
    grow(r[0], r[2], v[0], v[2]);
    grow(r[1], r[3], v[1], v[3]);
    std::array<int32_t, 4> out{};
    for (size_t i = 0; i < 4; ++i) out[i] = int32_t(std::clamp<int64_t>(v[i], INT32_MIN, INT32_MAX));
    return out;
}

std::array<int32_t, 4> RectAt(const uint8_t* b) {
    return {int32_t(Get32(b, kWinLeft)), int32_t(Get32(b, kWinLeft + 4)), int32_t(Get32(b, kWinLeft + 8)),
            int32_t(Get32(b, kWinLeft + 12))};
}
void PutRect(uint8_t* b, const std::array<int32_t, 4>& r) {
    for (size_t i = 0; i < 4; ++i) Put32(b, kWinLeft + 4 * i, uint32_t(r[i]));
}

// Applies a 56-byte window record: keeps what it sets in the window state
// and hands the decoder what it passes on.
int32_t ApplyWindow(VrHost& host, const std::array<uint8_t, kWinLongSize>& in, pid_t client = 0) {
    PlaybackState& pb = host.state().playback;
    // A reference into the service state: changes made here stay even if the decoder later refuses
    // the record.
    std::array<uint8_t, kWinLongSize>& kept = pb.window;
    const uint32_t flags = Get32(in.data(), kWinFlags);
    std::array<uint8_t, kWinLongSize> out{};
    // Collects the flags of the fields that go to the decoder; it can differ from the flags that
    // are kept.
    uint32_t passed = 0;
    if (flags & kWinOwner) {
        // A new owner starts from an empty record, so the old window's rectangle, values and
        // colours do not carry over. With owner 0 the record stays empty, which detaches the
        // window.
        kept = {};
        const uint32_t owner = Get32(in.data(), kWinHandle);
        if (owner) {
            Put32(kept.data(), kWinFlags, kWinOwner);
            Put32(kept.data(), kWinHandle, owner);
        }
        // The process id is remembered only together with an owner; callers that give no client
        // leave 0 here.
        pb.windowOwnerPid = owner ? client : 0;
        Put32(out.data(), kWinHandle, owner);
        passed |= kWinOwner;
    }
    // Read after the owner step, so one record may set the owner and its other values together.
    uint32_t keptFlags = Get32(kept.data(), kWinFlags);
    // Without a kept owner the other fields are refused before they are stored or sent.
    if ((flags & (kWinValueA | kWinValueB | kWinValueC | kWinValueD | kWinRect | kWinColours)) &&
        !(keptFlags & kWinOwner))
        return kStateBusy;
    if (flags & kWinValueA) {
        const int32_t a = int32_t(Get32(in.data(), kWinA));
        // The handle comes from the kept record, so it is the new owner if this same record set
        // one.
        if (uint32_t(a) == kWinRepaintChildren) host.repaint().Now(Get32(kept.data(), kWinHandle));
        Put32(kept.data(), kWinA, uint32_t(a));
        keptFlags |= kWinValueA;
        // Values with the top bit set are negative here: they are kept but not passed on.
        // kWinRepaintChildren is one of them, so the decoder never receives it from this function.
        if (a >= 0) {
            Put32(out.data(), kWinA, uint32_t(a));
            passed |= kWinValueA;
        }
    }
    if (flags & kWinValueB) {
        const uint32_t b = Get32(in.data(), kWinB);
        // Enlarging needs a rectangle, either in this record or kept from an earlier one.
        if ((b & kWinEnlarge) && !(flags & kWinRect) && !(keptFlags & kWinRect)) return kStateBusy;
        Put32(kept.data(), kWinB, b);
        keptFlags |= kWinValueB;
        Put32(out.data(), kWinB, b);
        passed |= kWinValueB;
    }
    // Evaluated after value B is stored, so a new enlarge bit already governs a rectangle arriving
    // in the same record. Value B kept from an earlier record counts too.
    const bool enlarge = (keptFlags & kWinValueB) && (Get32(kept.data(), kWinB) & kWinEnlarge);
    if (flags & kWinRect) {
        const std::array<int32_t, 4> rect = RectAt(in.data());
        // The rectangle is kept as the client gave it and only the decoder's copy is enlarged.
        // Keeping the enlarged one would lose the size that was asked for.
        PutRect(kept.data(), rect);
        keptFlags |= kWinRect;
        PutRect(out.data(), enlarge ? Enlarged(rect) : rect);
        passed |= kWinRect;
    }
    // These three fields need no checks or conversion, so they are copied unchanged to both
    // records.
    for (const auto& [bit, at, size] : {std::tuple{kWinValueC, size_t(kWinC), size_t(4)},
                                        std::tuple{kWinValueD, size_t(kWinD), size_t(4)},
                                        std::tuple{kWinColours, size_t(kWinColour), size_t(16)}}) {
        if (!(flags & bit)) continue;
        std::memcpy(kept.data() + at, in.data() + at, size);
        std::memcpy(out.data() + at, in.data() + at, size);
        keptFlags |= bit;
        passed |= bit;
    }
    // The kept flags gather what was set since the owner was last given; the outgoing flags name
    // only the fields this call passes on.
    Put32(kept.data(), kWinFlags, keptFlags);
    Put32(out.data(), kWinFlags, passed);
    const int32_t r = DecoderCommand(host, kPlayDecSetVideoWindow, out.data(), nullptr);
    if (passed & kWinRect) {
        // Remembers the rectangle as sent, enlarged or not, whatever the decoder answered.
        // PlaySetWindowRect reports this one.
        pb.appliedRect = RectAt(out.data());
        if ((keptFlags & kWinValueB) && (Get32(kept.data(), kWinB) & kWinRepaintAfterMove))
            host.repaint().After(Get32(kept.data(), kWinHandle), kRepaintDelay);
    }
    return host.Map(r);
}

// Gives 0 when the command comes without a task, the same value that stands for no owner process.
pid_t TaskPid(const CommandContext& ctx) { return ctx.task ? ctx.task->pid() : 0; }

// Allocates the playback resources on demand, so window and colour key commands can come before
// anything else has set up playback. NeedDiscAndPlayback, in contrast, only reports that they are
// missing.
int32_t NeedPlaybackAllocated(VrHost& host) {
    if (host.resources().playback) return kOk;
    return host.Map(AllocatePlaybackResources(host));
}

// --- streams and decoder settings ----------------------------------------------------

constexpr size_t kStreamsSize = 20;
// One leading word, then the four settings in the order of the names below, at offsets 4, 8, 12
// and 16.
constexpr size_t kDecoderSettingsSize = 20;
constexpr const char* kDecoderSettingNames[4] = {"FASTMODE", "YOffset", "UOffset", "VOffset"};
// Reported for a setting whose value, or whose whole key, cannot be read from the registry.
constexpr uint32_t kDecoderSettingDefaults[4] = {0, 8, 8, 8};

std::string DecoderKeyPath(VrHost& host) { return "Software\\" + host.config().registryKey; }

}  // namespace

// --- status ----------------------------------------------------------------------------

PlayStatusView MakePlayStatusView(VrHost& host) {
    // Gathers what ReadPlayStatus needs, so that function can work from the view alone without the
    // host.
    PlayStatusView v;
    v.playback = host.resources().playback;
    v.disc = host.disc().handle != nullptr;
    v.paused = (host.state().flags & kStatePaused) != 0;
    v.playing = host.resources().playbackActive;
    v.last = host.state().playback.last;
    return v;
}

// Writes state and position only when it returns kOk. The client flag changes how an open-ended
// playback is reported; PlayPause passes false to see the engine's own view.
int32_t ReadPlayStatus(const PlayStatusView& view, bool client, int32_t& state, int32_t& position) {
    PiStatusRecord st{};
    const int32_t r = VRPlyGetStatus(view.playback, &st, 0);
    // The record starts zeroed, so a size still 0 means the engine filled nothing in, and its
    // result is all there is to report.
    if (st.size == 0) return MapEngineResult(r, false);
    // A result of 0 or more is itself the position; on a negative one the position comes from the
    // record.
    position = r >= 0 ? r : int32_t(st.values[1]);
    switch (st.state) {
        case 8: case 16: case 17: state = kPlaying; break;
        case 18: state = kPlayStopped; break;
        case 0: case 1: state = kPlayNone; break;
        case 2: case 4:
            // The order decides: a missing disc hides a pause, and a pause hides an open-ended
            // playback. For a client, a last request with count -1 still reads as playing while
            // playback is active, although the engine is in state 2 or 4.
            if (!view.disc) state = kPlayReadyWithoutDisc;
            else if (view.paused) state = kPlayPaused;
            else if (client && view.last.count == -1 && view.playing) state = kPlaying;
            else state = kPlayStopped;
            break;
        default: state = kPlayStopped; break;
    }
    return kOk;
}

int32_t PlayGetStatus(VrHost& host, CommandContext& ctx) {
    const PlayStatusView view = host.PlayStatus();
    if (!view.playback) return kResourcesMissing;
    // A call with no output block succeeds once the resources exist and reads no status.
    if (OutputSize(ctx) == 0) return kOk;
    if (OutputSize(ctx) < kPlayStatusSize) return kInvalidParameter;
    int32_t state = 0, position = 0;
    if (const int32_t r = ReadPlayStatus(view, true, state, position); r != kOk) return r;
    uint8_t out[kPlayStatusSize];
    Put32(out, 0, uint32_t(state));
    // Kind, item and table come from the last request; only the state and the position are read
    // from the engine.
    Put32(out, 4, uint32_t(view.last.kind));
    Put32(out, 8, uint32_t(view.last.item));
    Put32(out, 12, view.last.cellTable);
    Put32(out, 16, uint32_t(position));
    WriteOutput(ctx, out, sizeof out);
    return kOk;
}

// --- start, pause, seek, stop ------------------------------------------------------------

int32_t StartPlayback(VrHost& host, const PlayRequest& request) {
    ServiceState& s = host.state();
    PlaybackState& pb = s.playback;
    // Checked before the kinds are told apart, so these limits hold for items, cell tables and
    // files alike.
    if (!SpeedInRange(request.speed) || request.start < 0) return kInvalidParameter;
    // Added in 64 bits, because the sum may not fit in 32: a start of 2000000000 with a count of
    // 200000000 gives 2200000000, above 2147483647, and is refused. Negative counts add nothing
    // here and are judged later.
    if (int64_t(request.start) + (request.count > 0 ? request.count : 0) > INT32_MAX) return kInvalidParameter;
    // Speed 0 in a request means the speed last used.
    const int32_t speed = request.speed != 0 ? request.speed : pb.speed;
    int32_t r = kInvalidParameter;
    switch (request.kind) {
        case 1: case 2: r = StartItem(host, request, speed); break;
        case 4: r = StartCellTable(host, request, speed); break;
        case 5: {
            // A resume point that is itself of kind 5 would make this function call itself without
            // end.
            if (pb.resume[0] == 5) return kInvalidParameter;
            // Plays from the resume point to the end (count -1), with the speed already settled.
            // The inner call records this rebuilt request, so the last request holds the real kind
            // and not 5.
            PlayRequest again{pb.resume[0], pb.resume[1], uint32_t(pb.resume[2]), pb.resume[3], -1, speed,
                              request.flags};
            return StartPlayback(host, again);
        }
        case 6: {
            pb.resume[0] = 6;
            // Files are played by the decoder plug-in, not the engine. The request is packed in
            // the word order ReadPlayRequest uses, with the settled speed in place of a possible
            // 0.
            std::array<uint8_t, kPlayRequestSize> b{};
            const int32_t words[7] = {request.kind, request.item, int32_t(request.cellTable), request.start,
                                      request.count, speed, int32_t(request.flags)};
            for (size_t i = 0; i < 7; ++i) Put32(b.data(), 4 * i, uint32_t(words[i]));
            r = PlayCommand(host, kPlayDecPlayFileRange, b.data(), nullptr);
            break;
        }
        default: return kInvalidParameter;
    }
    // Leaving here keeps the previous speed, pause flags and last request untouched after a
    // refused start.
    if (r != kOk) return r;
    host.resources().decoderHeld = false;
    pb.speed = speed;
    // A new start ends a pause, and also withdraws the mark that a stop was meant as one.
    s.flags &= ~(kStatePaused | kStateStopForPause);
    KeepAccepted(host, request);
    return kOk;
}

int32_t PlayStart(VrHost& host, CommandContext& ctx) {
    if (const int32_t r = NeedDiscAndPlayback(host); r != kOk) return r;
    // Without input the command resumes: kind 5, to the end, at the speed last used.
    PlayRequest request{5, 0, 0, 0, -1, 0, 0};
    if (InputSize(ctx) != 0) {
        if (!TakeInput(ctx, kPlayRequestSize)) return kInvalidParameter;
        request = ReadPlayRequest(ctx.input.data());
    }
    // Reset before the start. Done afterwards, it could wipe out the end event of a playback that
    // finishes at once.
    host.ResetOnEveryTask(VREVT_PLAY_END);
    return StartPlayback(host, request);
}

int32_t PlayPause(VrHost& host, CommandContext& ctx) {
    (void)ctx;
    if (const int32_t r = NeedDiscAndPlayback(host); r != kOk) return r;
    ServiceState& s = host.state();
    int32_t state = 0, position = 0;
    // Asked with client false, so an open-ended request whose engine state is 2 or 4 is not
    // mistaken for one still running.
    const int32_t read = ReadPlayStatus(MakePlayStatusView(host), false, state, position);
    // If the status cannot be read, playback is treated as running and is stopped.
    if (read != kOk || state == kPlaying) {
        // Set before the stop, so whatever the stop sets off already finds it marked as a pause.
        s.flags |= kStateStopForPause;
        return host.Map(VRPlyStop(host.resources().playback, 0));
    }
    if ((s.flags & kStatePaused) && (state == kPlayStopped || state == kPlayPaused)) {
        // Pausing a second time resumes: the last request is started again from the current
        // position, and speed 0 selects the speed in use.
        PlayRequest again = s.playback.last;
        again.start = position;
        again.speed = 0;
        return StartPlayback(host, again);
    }
    return kOk;
}

int32_t SeekPlayback(VrHost& host, const PlayRequest& request) {
    PlaybackState& pb = host.state().playback;
    VrPlyResource* ply = host.resources().playback;
    const int32_t flags = int32_t(request.flags & kPlaySeekFlags);
    if (request.start < 0) return kInvalidParameter;
    // Makes the seek target both the last request and the resume point. Count 1 matters to
    // ReadPlayStatus, which would report count -1 as playing. It is called once the target is
    // found valid but before the engine seeks, so the target stays even if the seek fails.
    auto keep = [&] {
        pb.last.kind = request.kind;
        pb.last.item = request.item;
        pb.last.cellTable = request.cellTable;
        pb.last.start = request.start;
        pb.last.count = 1;
        pb.resume = {request.kind, request.item, int32_t(request.cellTable), request.start};
    };
    int32_t r = 0;
    if (IsPlayItem(request.kind)) {
        const int32_t selector = request.kind - 1;
        const int32_t items = ItemCount(host, uint32_t(request.kind));
        int32_t extra = 0;
        if (request.item < 0) return kInvalidParameter;
        if (request.item >= items) {
            if (selector != 0 || request.item != items || !host.recordingActive()) return kInvalidParameter;
            // As in StartItem, the item just past the count is allowed only while it is the
            // program being recorded.
            extra = kPlayChaseFlag;
        }
        keep();
        r = VRPlySeek(ply, selector, request.item + 1, request.start, flags | extra, 0);
    } else if (request.kind == 4) {
        VrClientCellTable* table = FindCellTable(host.disc(), request.cellTable);
        if (!table) return kInvalidHandle;
        keep();
        r = VRPlySeekCellTable(ply, table->table(), request.start, flags, 0);
    } else if (request.kind == 6) {
        // A file seek goes to the plug-in and leaves the last request and the resume point as they
        // were. The raw result is needed below, hence DecoderCommand and not PlayCommand.
        std::array<uint8_t, kPlayRequestSize> b{};
        const int32_t words[7] = {request.kind, request.item, int32_t(request.cellTable), request.start,
                                  request.count, request.speed, int32_t(request.flags)};
        for (size_t i = 0; i < 7; ++i) Put32(b.data(), 4 * i, uint32_t(words[i]));
        r = DecoderCommand(host, kPlayDecSeekFile, b.data(), nullptr);
    } else {
        return kInvalidParameter;
    }
    // The owner draws the picture the seek left.
    const std::array<uint8_t, kWinLongSize>& window = pb.window;
    if (Get32(window.data(), kWinFlags) & kWinOwner) host.repaint().Now(Get32(window.data(), kWinHandle));
    // Only negative results are failures; positive ones are reported as kOk.
    return r < 0 ? host.Map(r) : kOk;
}

int32_t PlaySeek(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, kPlayRequestSize)) return kInvalidParameter;
    if (const int32_t r = NeedDiscAndPlayback(host); r != kOk) return r;
    return SeekPlayback(host, ReadPlayRequest(ctx.input.data()));
}

int32_t PlayStop(VrHost& host, CommandContext& ctx) {
    (void)ctx;
    if (const int32_t r = NeedDiscAndPlayback(host); r != kOk) return r;
    ServiceState& s = host.state();
    int32_t r = kOk;
    // Three cases: running playback is stopped through the engine, a paused one only has its
    // decoder held, and otherwise just the flags change.
    if (host.resources().playbackActive && !(s.flags & kStatePaused)) {
        // Zero replaces a possible -1, so the status stops reporting an open-ended playback as
        // playing.
        s.playback.last.count = 0;
        r = host.Map(VRPlyStop(host.resources().playback, 0));
    } else if (s.flags & kStatePaused) {
        HoldDecoder(host);
    }
    // Cleared even when the stop failed, so a later pause command does not resume from here.
    s.flags &= ~(kStatePaused | kStateStopForPause);
    return r;
}

// --- speed, still time, streams ------------------------------------------------------------

int32_t PlayStillTime(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 4) || !AbsentOrWhole(OutputSize(ctx), 4)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    // The still time may be neither changed nor read while playing or recording.
    if (host.resources().playbackActive || host.recordingActive()) return kBusy;
    uint32_t value = 0;
    if (ReadInput32(ctx, value))
        if (const int32_t r = VRSetStillTime(disc, int32_t(value), 0); r != 0) return host.Map(r);
    // Read after a possible change, so the reply is the value the disc now holds.
    if (OutputSize(ctx)) WriteOutput32(ctx, uint32_t(VRIfoGetStillTime(disc, 0)));
    return kOk;
}

int32_t PlaySelectStreams(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), kStreamsSize) || !AbsentOrWhole(OutputSize(ctx), kStreamsSize))
        return kInvalidParameter;
    if (const int32_t r = NeedDiscAndPlayback(host); r != kOk) return r;
    if (host.resources().playbackActive) return kBusy;
    VrPlyResource* ply = host.resources().playback;
    VrDiscHandle* disc = host.disc().handle;
    int32_t channel = 0, mode = 0, still = 0, sub = 0;
    // With 1 as second argument these calls read the current selection, with 0 they set it.
    // Reading everything first supplies the fields the client leaves out, and the reply.
    if (const int32_t r = VRPlyAudioSelect(ply, 1, &channel, &mode, 0); r != 0) return host.Map(r);
    if (const int32_t r = VRSelectStillAudio(disc, 1, &still, 0); r != 0) return host.Map(r);
    if (const int32_t r = VRPlySPSelect(ply, 1, &sub, 0); r != 0) return host.Map(r);
    if (TakeInput(ctx, InputSize(ctx) ? kStreamsSize : 0) && InputSize(ctx)) {
        const uint8_t* in = ctx.input.data();
        const uint32_t flags = Get32(in, 0);
        const int32_t nc = int32_t(Get32(in, 4)), nm = int32_t(Get32(in, 8)), ns = int32_t(Get32(in, 12)),
                      nsp = int32_t(Get32(in, 16));
        // The flag bits do not follow the word order: 0x02 goes with word 1, 0x08 with word 2,
        // 0x01 with word 3 and 0x04 with word 4. All are checked before the first change, so a
        // value out of range alters nothing.
        if (((flags & 0x02) && (nc < 0 || nc > 1)) || ((flags & 0x08) && (nm < 0 || nm > 2)) ||
            ((flags & 0x01) && (ns < 0 || ns > 1)) || ((flags & 0x04) && (nsp < 0 || nsp > 1)))
            return kInvalidParameter;
        if (flags & 0x02) channel = nc;
        if (flags & 0x08) mode = nm;
        // One engine call sets channel and mode together. With flags 0x08 alone, the channel read
        // above is written back unchanged. If a later selection fails, this one stays in force.
        if (flags & (0x02 | 0x08))
            if (const int32_t r = VRPlyAudioSelect(ply, 0, &channel, &mode, 0); r != 0) return host.Map(r);
        if (flags & 0x01) {
            still = ns;
            if (const int32_t r = VRSelectStillAudio(disc, 0, &still, 0); r != 0) return host.Map(r);
        }
        if (flags & 0x04) {
            sub = nsp;
            if (const int32_t r = VRPlySPSelect(ply, 0, &sub, 0); r != 0) return host.Map(r);
        }
    }
    uint8_t out[kStreamsSize];
    // 0x0F marks all four values as present, whichever of them were set.
    const uint32_t words[5] = {0x0F, uint32_t(channel), uint32_t(mode), uint32_t(still), uint32_t(sub)};
    for (size_t i = 0; i < 5; ++i) Put32(out, 4 * i, words[i]);
    if (OutputSize(ctx)) WriteOutput(ctx, out, sizeof out);
    return kOk;
}

int32_t PlayControl(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 4) || !AbsentOrWhole(OutputSize(ctx), 4)) return kInvalidParameter;
    if (!host.resources().playback) return kResourcesMissing;
    PlaybackState& pb = host.state().playback;
    uint32_t word = 0;
    if (ReadInput32(ctx, word)) {
        const int32_t speed = int32_t(word);
        // The decoder divides by the speed.
        if (speed == 0 || !SpeedInRange(speed)) return kInvalidParameter;
        // Without a disc, or when the speed is already in use, the engine is not called and the
        // reply gives the current speed.
        if (host.disc().handle && speed != pb.speed) {
            int32_t state = 0, position = 0;
            int32_t flags = 0;
            // Adds the chase flag when the last request names a program at or beyond the disc's
            // count. Only the success of the status read matters; the state and position are not
            // used.
            if (ReadPlayStatus(MakePlayStatusView(host), false, state, position) == kOk &&
                pb.last.kind == 1 && pb.last.item >= host.disc().programs)
                flags = kPlayChaseFlag;
            const VrPlySpeed sp{speed, kPlaySpeedUnit};
            if (const int32_t r = VRPlyControl(host.resources().playback, &sp, flags, 0); r != 0)
                return host.Map(r);
            // Stored only after the engine took the speed, so later starts with speed 0 use one
            // that was accepted.
            pb.speed = speed;
            pb.last.speed = speed;
        }
    }
    if (OutputSize(ctx)) WriteOutput32(ctx, uint32_t(pb.speed));
    return kOk;
}

int32_t PlaySelectAudio(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 4) || !AbsentOrWhole(OutputSize(ctx), 4)) return kInvalidParameter;
    VrPlyResource* ply = host.resources().playback;
    if (!ply) return kResourcesMissing;
    int32_t channel = 0, mode = 0;
    // The engine sets channel and mode in one call, so the channel is read first and handed back
    // unchanged.
    if (const int32_t r = VRPlyAudioSelect(ply, 1, &channel, &mode, 0); r != 0) return host.Map(r);
    uint32_t word = 0;
    if (ReadInput32(ctx, word)) {
        // The unsigned comparison also refuses negative numbers, which arrive as very large ones.
        if (word > 2) return kInvalidParameter;
        mode = int32_t(word);
        if (const int32_t r = VRPlyAudioSelect(ply, 0, &channel, &mode, 0); r != 0) return host.Map(r);
    }
    if (OutputSize(ctx)) WriteOutput32(ctx, uint32_t(mode));
    return kOk;
}

// --- window ------------------------------------------------------------------------------

int32_t PlaySetWindow(VrHost& host, CommandContext& ctx) {
    if (OutputSize(ctx) != 0 && OutputSize(ctx) < kWinShortSize) return kInvalidParameter;
    if (const int32_t r = NeedPlaybackAllocated(host); r != kOk) return r;
    const size_t n = InputSize(ctx);
    if (n != kWinShortSize && n != kWinLongSize) return kInvalidParameter;
    std::array<uint8_t, kWinLongSize> record{};
    ReadInput(ctx, record.data(), n);
    // A short record has no room for colours. Without clearing the flag, the zeros behind it would
    // be stored and sent as colours.
    if (n == kWinShortSize) Put32(record.data(), kWinFlags, Get32(record.data(), kWinFlags) & ~kWinColours);
    const int32_t r = ApplyWindow(host, record, TaskPid(ctx));
    // A copy, so that clearing the colour flag for a short reply leaves the kept state alone. The
    // reply is written even if the record was refused, and shows what is then in force.
    std::array<uint8_t, kWinLongSize> kept = host.state().playback.window;
    const size_t outSize = OutputSize(ctx) >= kWinLongSize ? kWinLongSize : kWinShortSize;
    if (outSize == kWinShortSize) Put32(kept.data(), kWinFlags, Get32(kept.data(), kWinFlags) & ~kWinColours);
    if (OutputSize(ctx)) WriteOutput(ctx, kept.data(), outSize);
    return r;
}

int32_t PlaySetOwnerWindow(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 4) || !AbsentOrWhole(OutputSize(ctx), 4)) return kInvalidParameter;
    if (const int32_t r = NeedPlaybackAllocated(host); r != kOk) return r;
    uint32_t owner = 0;
    int32_t r = kOk;
    if (ReadInput32(ctx, owner)) {
        std::array<int32_t, 4> rect{};
        // Asking for the client rectangle also tests the handle: a failure ends the command before
        // any window state changes.
        if (!host.repaint().ClientRect(owner, rect)) return kWinInvalidHandle;
        std::array<uint8_t, kWinLongSize> record{};
        // The rectangle in this record stays all zero; the window's real one goes only into the
        // kept state below.
        Put32(record.data(), kWinFlags, kWinOwner | kWinValueA | kWinRect);
        Put32(record.data(), kWinHandle, owner);
        Put32(record.data(), kWinA, 1);
        r = ApplyWindow(host, record, TaskPid(ctx));
        // What is kept is the owner with its inside rectangle.
        std::array<uint8_t, kWinLongSize>& kept = host.state().playback.window;
        // Replaces what ApplyWindow stored, so value A and its flag are dropped from the kept
        // record. The owner's process id lies outside the record and remains.
        kept = {};
        Put32(kept.data(), kWinFlags, kWinOwner | kWinRect);
        Put32(kept.data(), kWinHandle, owner);
        PutRect(kept.data(), rect);
    }
    // Without input this simply reports the current owner.
    if (OutputSize(ctx)) WriteOutput32(ctx, Get32(host.state().playback.window.data(), kWinHandle));
    return r;
}

int32_t PlaySetWindowRect(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 16) || !AbsentOrWhole(OutputSize(ctx), 16)) return kInvalidParameter;
    if (!host.resources().playback) return kResourcesMissing;
    int32_t r = kOk;
    if (InputSize(ctx)) {
        std::array<uint8_t, kWinLongSize> record{};
        Put32(record.data(), kWinFlags, kWinRect);
        // The four edges are read straight into their place in the record, behind the flags
        // already set.
        ReadInput(ctx, record.data() + kWinLeft, 16);
        r = ApplyWindow(host, record);
    }
    uint8_t out[16];
    // Reports the rectangle as sent to the decoder: with the enlarge bit kept, setting 0, 0, 720,
    // 480 returns -14, -9, 734, 489.
    for (size_t i = 0; i < 4; ++i) Put32(out, 4 * i, uint32_t(host.state().playback.appliedRect[i]));
    if (OutputSize(ctx)) WriteOutput(ctx, out, sizeof out);
    return r;
}

int32_t PlaySetWindowParam(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), 4) || !AbsentOrWhole(OutputSize(ctx), 4)) return kInvalidParameter;
    if (!host.resources().playback) return kResourcesMissing;
    int32_t r = kOk;
    uint32_t value = 0;
    if (ReadInput32(ctx, value)) {
        std::array<uint8_t, kWinLongSize> record{};
        Put32(record.data(), kWinFlags, kWinValueA);
        Put32(record.data(), kWinA, value);
        r = ApplyWindow(host, record);
    }
    // Read from the kept record, so a value withheld from the decoder is reported as well.
    if (OutputSize(ctx)) WriteOutput32(ctx, Get32(host.state().playback.window.data(), kWinA));
    return r;
}

void DetachVideoWindow(VrHost& host) {
    // Done before the resource check, so the process is forgotten even when there is no decoder to
    // tell.
    host.state().playback.windowOwnerPid = 0;
    if (!host.resources().playback) return;
    std::array<uint8_t, kWinLongSize> record{};
    // The owner flag with a zero handle makes ApplyWindow empty the kept record and pass the zero
    // on. The command after it carries the number 1 itself in the pointer argument, not an
    // address. Both results are ignored.
    Put32(record.data(), kWinFlags, kWinOwner);
    (void)ApplyWindow(host, record);
    (void)DecoderCommand(host, kPlayDecGraphControl, reinterpret_cast<void*>(intptr_t(1)), nullptr);
}

int32_t PlayClearWindow(VrHost& host, CommandContext& ctx) {
    (void)ctx;
    if (!host.resources().playback) return kResourcesMissing;
    // Uses the same empty owner record as DetachVideoWindow, but sends no graph command and
    // returns the result to the client.
    std::array<uint8_t, kWinLongSize> record{};
    Put32(record.data(), kWinFlags, kWinOwner);
    return ApplyWindow(host, record);
}

// --- pictures, files, audio and decoder settings ------------------------------------------

int32_t PlayGetPictureSize(VrHost& host, CommandContext& ctx) {
    if (OutputSize(ctx) < 16) return kInvalidParameter;
    int32_t size[4] = {};
    int32_t r = 0;
    // While the decoder is held the size comes from the encoder, which needs recording resources
    // and a running preview; otherwise it comes from the decoder.
    if (host.resources().decoderHeld) {
        if (!host.resources().recording) return kResourcesMissing;
        if (!(host.state().flags & kStatePreviewRunning)) return kStateBusy;
        r = VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &host.resources().encoderPort, kPlayEncPictureSize,
                             nullptr, size);
    } else {
        if (!host.resources().playback) return kResourcesMissing;
        r = DecoderCommand(host, kPlayDecPictureSize, nullptr, size);
    }
    if (r != 0) return host.Map(r);
    uint8_t out[16];
    for (size_t i = 0; i < 4; ++i) Put32(out, 4 * i, uint32_t(size[i]));
    WriteOutput(ctx, out, sizeof out);
    return kOk;
}

int32_t PlayDecoderSettings(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), kDecoderSettingsSize) || !AbsentOrWhole(OutputSize(ctx), kDecoderSettingsSize))
        return kInvalidParameter;
    if (!host.resources().playback) return kResourcesMissing;
    const std::string path = DecoderKeyPath(host);
    if (TakeInput(ctx, InputSize(ctx) ? kDecoderSettingsSize : 0) && InputSize(ctx)) {
        const uint8_t* in = ctx.input.data();
        // The leading word must be 0 and the first setting 0 or 1; the other three are stored as
        // given.
        if (Get32(in, 0) != 0 || Get32(in, 4) > 1) return kInvalidParameter;
        kiso::reg::Key key;
        // Failures to create the key or write a value are not reported; a client can ask for
        // output to see what is stored.
        if (kiso::reg::Key::Create(kiso::reg::Root::CurrentUser, path, key) == kiso::reg::kOk)
            for (size_t i = 0; i < 4; ++i) (void)key.SetDword(kDecoderSettingNames[i], Get32(in, 4 + 4 * i));
    }
    if (OutputSize(ctx)) {
        kiso::reg::Key key;
        const bool open = kiso::reg::Key::Open(kiso::reg::Root::CurrentUser, path, key) == kiso::reg::kOk;
        uint8_t out[kDecoderSettingsSize] = {};
        for (size_t i = 0; i < 4; ++i) {
            uint32_t v = kDecoderSettingDefaults[i];
            // The default is assigned again after a failed query, so it holds whatever that call
            // left in v.
            if (open && key.QueryDword(kDecoderSettingNames[i], v) != kiso::reg::kOk) v = kDecoderSettingDefaults[i];
            // The leading word stays 0, so a reply has the same layout that the input check
            // expects.
            Put32(out, 4 + 4 * i, v);
        }
        WriteOutput(ctx, out, sizeof out);
    }
    return kOk;
}

int32_t PlayFile(VrHost& host, CommandContext& ctx) {
    const size_t n = InputSize(ctx);
    if (n == 0 || n > kPlayNameLimit) return kInvalidParameter;
    if (!host.resources().playback) return kResourcesMissing;
    // The name ends at a NUL inside its field.
    const auto end = std::find(ctx.input.begin(), ctx.input.end(), uint8_t(0));
    // Refuses a field without a NUL and an empty name; bytes after the first NUL are ignored.
    if (end == ctx.input.end() || end == ctx.input.begin()) return kInvalidParameter;
    TakeInput(ctx, n);
    // The string supplies a writable, NUL-terminated copy, as the command takes its input through
    // a non-const pointer.
    std::string name(ctx.input.begin(), end);
    host.ResetOnEveryTask(VREVT_PLAY_END);
    return PlayCommand(host, kPlayDecPlayFile, name.data(), nullptr);
}

int32_t PlayAudioVolume(VrHost& host, CommandContext& ctx) {
    if (!host.resources().playback) return kResourcesMissing;
    if (!AbsentOrWhole(InputSize(ctx), 4)) return kInvalidParameter;
    uint32_t word = 0;
    if (ReadInput32(ctx, word)) {
        const int32_t volume = int32_t(word);
        // Read as a signed number, the volume runs from -10000 to 0; anything positive is refused.
        if (volume < kPlayVolumeMute || volume > 0) return kInvalidParameter;
        if (const int32_t r = PlayCommand(host, kPlayDecAudioVolume, &word, nullptr); r != kOk) return r;
    }
    if (OutputSize(ctx) >= 4) {
        int32_t volume = 0;
        // The same command reads the volume when given only an output, so after a change the reply
        // comes from the decoder and not from the input.
        if (const int32_t r = PlayCommand(host, kPlayDecAudioVolume, nullptr, &volume); r != kOk) return r;
        WriteOutput32(ctx, uint32_t(volume));
    }
    return kOk;
}

int32_t PlayColorKey(VrHost& host, CommandContext& ctx) {
    if (const int32_t r = NeedPlaybackAllocated(host); r != kOk) return r;
    if (!AbsentOrWhole(InputSize(ctx), 16)) return kInvalidParameter;
    uint8_t in[16] = {}, out[16] = {};
    const bool set = ReadInput(ctx, in, InputSize(ctx) ? 16 : 0) && InputSize(ctx);
    // A null input makes this a plain query; the current key is asked for in both cases.
    if (const int32_t r = PlayCommand(host, kPlayDecColorKey, set ? in : nullptr, out); r != kOk) return r;
    if (OutputSize(ctx)) WriteOutput(ctx, out, sizeof out);
    return kOk;
}

}  // namespace vr::service

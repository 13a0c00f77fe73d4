/*
 * Serves the client commands that allocate and free the playback and recording resources, report
 * versions and disc properties, and make thumbnails. The commands work on the resource and disc
 * state kept by the host and pass engine errors through its mapping before answering. Engine
 * callbacks reach the host through one process-wide pointer, set on allocation and cleared by
 * FreeAllResources; the ends of playback and recording are posted as messages and take effect when
 * the host handles them. Dropping a disc first repeats the allocations without it and only then
 * unmounts it.
 */
#include "dvdvr/service/core/resource_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/picture_stretch.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/text_rules.h"
#include "dvdvr/service/core/thumbnail_cache.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/enc_stream_notify.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_play.h"
#include "vr/vr_record.h"

namespace vr::service {
namespace {

// Extra commands of the plug-ins.
constexpr int32_t kCmdSetRegistryPath = 0x120001;
constexpr int32_t kDecCmdSetNotify = 0x31009;
constexpr int32_t kDecCmdHoldGraph = 0x31005;
constexpr int32_t kDecCmdGetCurrentImage = 0x120010;
constexpr int32_t kEncCmdSetNotify = 0x10000016;
constexpr uintptr_t kCurrentUserRoot = 0x80000001u;

// Engine flags of a thumbnail.
constexpr int32_t kThumbnailOfItem = 0x40000;
constexpr int32_t kThumbnailOfRecording = 0x20000;

constexpr size_t kThumbnailRequestSize = 92;
constexpr size_t kBitmapHeaderSize = 40;
constexpr auto kReleaseAllWait = std::chrono::seconds(10);

// The host the engine's callbacks post to: they carry no context of their
// own. Set while resources exist.
std::atomic<VrHost*> callbackHost{nullptr};

// Without a registered host the message is dropped.
void Post(uint32_t message, int32_t a, int32_t b) {
    if (VrHost* host = callbackHost.load()) host->PostMessage(message, a, b);
}

// The engine gives the frame before the cause, but the message carries the cause first, as the
// message for the end of a recording does.
int32_t PlaybackEnded(const PortInfo*, int32_t frame, int32_t cause, int32_t) {
    Post(kMsgPlayEnd, cause, frame);
    return 0;
}

int32_t RecordingEnded(const PortInfo*, int32_t cause, const VrRecStopInfo* info, intptr_t) {
    int32_t frames = 0;
    if (VrHost* host = callbackHost.load(); host && info) {
        // Unsigned subtraction stays right when the clock wraps between start and end. The clock
        // runs at 90 kHz, so a frame lasts 3600 ticks in PAL and 3003 in NTSC: 90090 ticks are 30
        // NTSC frames.
        const uint32_t ticks = info->endPtm[0] - info->startPtm[0];
        frames = int32_t(ticks / (host->tvStandard() != 0 ? 3600u : 3003u));
    }
    // The message is posted even without stop information, then with 0 frames, because whoever
    // waits for the end depends on it.
    Post(kMsgRecEnd, cause, frames);
    return 0;
}

// The encoder plug-in's hooks, on its own threads: a recording stop
// begins, a reserved one, and a status for every task.
void EncoderStopBegins(uint32_t, uint32_t, uint32_t) {
    // Goes straight to the host instead of through Post, so it does not wait its turn among the
    // posted messages.
    if (VrHost* host = callbackHost.load()) host->RaiseRecordStopBetweenTurns();
}
// Fills the second place in the hook table; a reserved stop needs no action here.
void EncoderStopReserved(uint32_t, uint32_t, uint32_t) {}
void EncoderStatus(uint32_t code, uint32_t, uint32_t) {
    if (VrHost* host = callbackHost.load()) host->RaiseOnEveryTask(VREVT_ENCODER_NOTIFY, int32_t(code), 0);
}

void DecoderNotified(uint32_t aspect, uint32_t size) { Post(kMsgDecoderNotify, int32_t(aspect), int32_t(size)); }
void DecoderSignalled(int32_t value) { Post(kMsgDecoderSignal, value, 0); }

// The decoder receives both callbacks as one block, so the order of the pointers is part of the
// interface.
struct DecoderNotifyPair {
    void (*notify)(uint32_t, uint32_t);
    void (*signal)(int32_t);
};

std::string RegistryPath(const VrHost& host) { return "Software\\" + host.config().registryKey; }

// The port of the configured plug-in entry in its category's port table.
bool ResolvePort(const VrPluginEntry& entry, uint32_t category, PortInfo& out) {
    if (entry.path.empty()) return false;
    const int32_t count = VRMgGetPortInfoTable(category, nullptr, 0, 0);
    if (count <= 0) return false;
    std::vector<PiPortInfoEntry> table(static_cast<size_t>(count));
    const int32_t got = VRMgGetPortInfoTable(category, table.data(), count, 0);
    // Bounded by both counts, as the second call may report a different number than the table was
    // sized for.
    for (int32_t i = 0; i < got && i < count; ++i) {
        const PortInfo& p = table[size_t(i)].port;
        if (p.moduleType == entry.port.moduleType && p.moduleId == entry.port.moduleId) {
            out = p;
            return true;
        }
    }
    return false;
}

}  // namespace

// Uses the decoder port in the resource state, which AllocatePlaybackResources must have resolved
// before.
int32_t DecoderCommand(VrHost& host, int32_t command, void* in, void* out) {
    return VRMgExtraCommand(kCategoryDecoder, kPlugTypeDec, &host.resources().decoderPort, command, in,
                            out);
}

uint32_t ServiceVersionWord() {
    return uint32_t(KISO_VERSION_MAJOR & 0xFF) << 24 | uint32_t(KISO_VERSION_MINOR & 0xFF) << 16 |
           uint32_t(KISO_VERSION_BUILD & 0xFF) << 8 | uint32_t(KISO_VERSION_REVISION & 0xFF);
}

// Sixteen bits for each part: 1.2 gives 0x00010002.
uint32_t EngineVersionWord() {
    return uint32_t(KISO_VERSION_MAJOR & 0xFFFF) << 16 | uint32_t(KISO_VERSION_MINOR & 0xFFFF);
}

// --- resources ---------------------------------------------------------------------

int32_t AllocatePlaybackResources(VrHost& host) {
    ResourceState& res = host.resources();
    // DropDisc calls this again while resources exist. The port and the decoder's callbacks are
    // then already set up, and only the engine allocations are repeated with the current disc
    // handle.
    const bool first = res.playback == nullptr;
    if (first) {
        if (!ResolvePort(host.config().plugins[1], kCategoryDecoder, res.decoderPort)) return kInvalidParameter;
        // Set before the decoder gets its callbacks, so that a notice arriving at once finds its
        // host.
        callbackHost = &host;
        std::string path = RegistryPath(host);
        (void)DecoderCommand(host, kCmdSetRegistryPath, reinterpret_cast<void*>(kCurrentUserRoot), path.data());
        DecoderNotifyPair pair{DecoderNotified, DecoderSignalled};
        (void)DecoderCommand(host, kDecCmdSetNotify, &pair, nullptr);
    }
    const VrPlyClientBlock client{PlaybackEnded, {}};
    int32_t error = 0;
    VrPlyResource* main = VRPlyAllocResources(host.disc().handle, &res.decoderPort, &client, nullptr, &error, 0);
    // The engine may fail without giving an error; -1 keeps such a failure from looking like
    // success.
    if (!main) return error ? error : -1;
    // Thumbnails get a second set of resources on a copy of the port with module id 1. No client
    // block is passed, so they never report a playback end.
    PortInfo thumbnailPort = res.decoderPort;
    thumbnailPort.moduleId = 1;
    error = 0;
    VrPlyResource* thumbnail = VRPlyAllocResources(host.disc().handle, &thumbnailPort, nullptr, nullptr, &error, 0);
    // Both sets exist or neither does: when the second fails the first is freed again. An error
    // from that freeing takes the place of the allocation's own.
    if (!thumbnail) {
        const int32_t freed = VRPlyFreeResources(main, 0);
        res.playback = res.thumbnail = nullptr;
        return freed == 0 ? (error ? error : -1) : freed;
    }
    res.playback = main;
    res.thumbnail = thumbnail;
    return kOk;
}

int32_t AllocateRecordingResources(VrHost& host) {
    ResourceState& res = host.resources();
    // Skipped when DropDisc repeats the allocation, as the port and the registry path are then
    // already in place.
    if (!res.recording) {
        if (!ResolvePort(host.config().plugins[2], kCategoryEncoder, res.encoderPort)) return kInvalidParameter;
        callbackHost = &host;
        std::string path = RegistryPath(host);
        (void)VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &res.encoderPort, kCmdSetRegistryPath,
                               reinterpret_cast<void*>(kCurrentUserRoot), path.data());
    }
    // ResolvePort overwrites the whole port with the table's entry, so the type has to be set
    // after it.
    res.encoderPort.portType = 2;
    const VrRecClientBlock client{RecordingEnded, {}};
    int32_t error = 0;
    VrRecResource* rec = VRRecAllocResources(host.disc().handle, &res.encoderPort, &client, nullptr, &error, 0);
    if (!rec) {
        // On a repeated allocation this forgets the earlier pointer, so later commands find no
        // recording resources.
        res.recording = nullptr;
        return error ? error : -1;
    }
    res.recording = rec;
    // Given to the encoder after every successful allocation, a repeated one included, while the
    // decoder gets its callbacks only the first time.
    kiso::vr::EncNotifyHooks hooks{EncoderStopBegins, EncoderStopReserved, EncoderStatus};
    (void)VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &res.encoderPort, kEncCmdSetNotify, &hooks, nullptr);
    return kOk;
}

// Frees both sets even if the first fails and answers with the first error. The pointers are
// cleared in either case, so a failed free is not tried again.
int32_t FreePlaybackResources(VrHost& host) {
    ResourceState& res = host.resources();
    if (!res.playback && !res.thumbnail) return kResourcesMissing;
    int32_t result = kOk;
    if (res.thumbnail) result = VRPlyFreeResources(res.thumbnail, 0);
    if (res.playback) {
        const int32_t r = VRPlyFreeResources(res.playback, 0);
        if (result == kOk) result = r;
    }
    res.thumbnail = res.playback = nullptr;
    // The next HoldDecoder must send its command again, as the hold belonged to the freed
    // resources.
    res.decoderHeld = false;
    return result;
}

int32_t FreeRecordingResources(VrHost& host) {
    // Comes before the check, so the encoder is let go even when no recording resources exist.
    DropEncoder(host);
    ResourceState& res = host.resources();
    if (!res.recording) return kResourcesMissing;
    const int32_t result = VRRecFreeResources(res.recording, 0);
    res.recording = nullptr;
    return result;
}

void FreeAllResources(VrHost& host) {
    (void)FreeRecordingResources(host);
    (void)FreePlaybackResources(host);
    // Cleared only after both frees, so callbacks during them still find the host, and only if
    // this host is the registered one; another host's registration stays.
    VrHost* expected = &host;
    callbackHost.compare_exchange_strong(expected, nullptr);
}

// Order matters here: the resources are detached from the disc, its cell tables are freed, and
// then it is unmounted. Without a disc there is nothing to do and the answer is success.
int32_t DropDisc(VrHost& host) {
    DiscState& d = host.disc();
    VrDiscHandle* disc = d.handle;
    if (!disc) return kOk;
    // Saved now because the disc state is reset before the result is mapped.
    const bool readOnly = d.readOnly;
    // Both allocations below read this handle; with it null they bind the resources to no disc, so
    // nothing refers to the disc when it is unmounted.
    d.handle = nullptr;
    if (host.resources().recording) (void)AllocateRecordingResources(host);
    if (host.resources().playback) (void)AllocatePlaybackResources(host);
    d.cellTables.clear();  // each frees its engine table
    const int32_t r = VRDiscUnMount(disc, 0, 0);
    (void)host.thumbnails().Close(nullptr);
    // Reset even when the unmount fails; the service then no longer knows the disc.
    d = DiscState{};
    return MapEngineResult(r, readOnly);
}

// Sends the hold once: later calls return early until FreePlaybackResources clears the flag. The
// flag is set whatever the decoder answers, and GetThumbnailCommand uses it to choose the source
// of the current picture.
void HoldDecoder(VrHost& host) {
    ResourceState& res = host.resources();
    if (!res.playback || res.decoderHeld) return;
    (void)DecoderCommand(host, kDecCmdHoldGraph, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    res.decoderHeld = true;
}

int32_t AllocResourcesCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4)) return kInvalidParameter;
    const uint32_t kind = Get32(ctx.input.data(), 0);
    if (kind == kResourcePlayback) {
        // A second request is refused here, because the allocation function itself would run again
        // over the existing resources.
        if (host.resources().playback) return kResourcesExist;
        return host.Map(AllocatePlaybackResources(host));
    }
    if (kind == kResourceRecording) {
        if (host.resources().recording) return kResourcesExist;
        return host.Map(AllocateRecordingResources(host));
    }
    return kInvalidParameter;
}

int32_t FreeResourcesCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4)) return kInvalidParameter;
    const uint32_t kind = Get32(ctx.input.data(), 0);
    if (kind == kResourcePlayback) {
        const int32_t r = FreePlaybackResources(host);
        // kResourcesMissing is the service's own code and goes out unchanged; other results come
        // from the engine and need mapping. The recording branch does the same.
        return r == kResourcesMissing ? r : host.Map(r);
    }
    if (kind == kResourceRecording) {
        const int32_t r = FreeRecordingResources(host);
        return r == kResourcesMissing ? r : host.Map(r);
    }
    // Nothing is ever allocated under these kinds.
    if ((kind >= 0x100020 && kind <= 0x10002F) || (kind >= 0x100030 && kind <= 0x10003F)) return kResourcesMissing;
    // Any other kind succeeds without freeing anything.
    return kOk;
}

int32_t HoldDecoderCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4)) return kInvalidParameter;
    const uint32_t value = Get32(ctx.input.data(), 0);
    // Only 0 and 1 are accepted; 0 sends the hold below, and 1 passes the checks without any
    // effect.
    if (value > 1) return kInvalidParameter;
    if (!host.resources().recording) return kResourcesMissing;
    if (host.resources().playbackActive) return kBusy;
    // The decoder's own answer is not the command's.
    if (value == 0) (void)DecoderCommand(host, kDecCmdHoldGraph, reinterpret_cast<void*>(intptr_t(1)), nullptr);
    return kOk;
}

// --- information -------------------------------------------------------------------

int32_t GetVersionCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4) || ctx.output.size() < 4) return kInvalidParameter;
    switch (Get32(ctx.input.data(), 0)) {
        case 0: WriteOutput32(ctx, ServiceVersionWord()); return kOk;
        case 1: WriteOutput32(ctx, EngineVersionWord()); return kOk;
        // The disc's own version is the only one of the three that needs a mounted disc.
        case 2: {
            VrDiscHandle* disc = host.disc().handle;
            if (!disc) return kNoDisc;
            uint16_t version = 0;
            const int32_t r = VRIfoGetVersionNumber(disc, &version, 0);
            if (r != 0) return host.Map(r);
            WriteOutput32(ctx, version);
            return kOk;
        }
        default: return kInvalidParameter;
    }
}

// Input and output are each optional. The new zone is written before the zone is read, so a call
// with both gets back what the disc now holds.
int32_t DiscInitializeCommand(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(ctx.input.size(), 8) || !AbsentOrWhole(ctx.output.size(), 8)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (!ctx.input.empty()) {
        TakeInput(ctx, 8);
        const int32_t zone[2] = {int32_t(Get32(ctx.input.data(), 0)), int32_t(Get32(ctx.input.data(), 4))};
        const int32_t apply = 1;
        // The still time is read from the disc and handed back with the new zone, along with the
        // host's character set.
        const int32_t r = VRFsInitializeDisc(disc, VRIfoGetStillTime(disc, 0), zone, int32_t(host.characterSet()), &apply);
        if (r != 0) return host.Map(r);
    }
    if (!ctx.output.empty()) {
        int32_t zone[2] = {};
        const int32_t r = VRIfoGetTimeZone(disc, zone, 0);
        if (r != 0) return host.Map(r);
        uint8_t b[8];
        Put32(b, 0, uint32_t(zone[0]));
        Put32(b, 4, uint32_t(zone[1]));
        WriteOutput(ctx, b, sizeof b);
    }
    return kOk;
}

int32_t GetVobuBoundaryCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 20) || ctx.output.size() < 20) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    uint8_t r[20];
    // The reply is the request with a single word changed, so work is done on a copy of it.
    std::memcpy(r, ctx.input.data(), sizeof r);
    const uint32_t kind = Get32(r, 4);
    if (kind != 1 && kind != 2) return kInvalidParameter;
    // Clients count from 0 and the engine from 1, and kinds 1 and 2 become selectors 0 and 1: kind
    // 2 with index 0 asks for selector 1, id 1.
    const int32_t boundary = VRFldGetVOBUBoundary(disc, int32_t(kind - 1), int32_t(Get32(r, 8)) + 1,
                                                  int32_t(Get32(r, 0)), int32_t(Get32(r, 16)), 0);
    // A negative value is an engine error; anything else is the boundary and replaces the word at
    // 16.
    if (boundary < 0) return host.Map(boundary);
    Put32(r, 16, uint32_t(boundary));
    WriteOutput(ctx, r, sizeof r);
    return kOk;
}

int32_t TvSystemCommand(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(ctx.input.size(), 4) || !AbsentOrWhole(ctx.output.size(), 4)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!ctx.input.empty()) {
        TakeInput(ctx, 4);
        // The standard can change only with no disc mounted and the encoder inactive.
        if (disc || host.encoderActive()) return kStateBusy;
        host.SetTvStandard(Get32(ctx.input.data(), 0));
    }
    if (!ctx.output.empty()) {
        uint8_t system = 0;
        // A mounted disc's own system comes before the service's setting, which answers when there
        // is no disc or the query fails.
        if (disc && VRIfoGetTvSystem(disc, &system, 0) == 0)
            WriteOutput32(ctx, system != 0 ? 1 : 0);
        else
            WriteOutput32(ctx, host.tvStandard());
    }
    return kOk;
}

int32_t DiscRepPictureCommand(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(ctx.input.size(), 16) || !AbsentOrWhole(ctx.output.size(), 16)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (!ctx.input.empty()) {
        TakeInput(ctx, 16);
        const uint32_t kind = Get32(ctx.input.data(), 0);
        if (kind != 1 && kind != 2) return kInvalidParameter;
        // Kind 2 with index 4 becomes selector 1, id 5; the word at 8 is not used.
        VrPgPlPosition p{int32_t(kind - 1), int32_t(Get32(ctx.input.data(), 4)) + 1, int32_t(Get32(ctx.input.data(), 12))};
        const int32_t r = VRIfoSetDiscRepPict(disc, &p, 0);
        if (r != 0) return host.Map(r);
    }
    if (!ctx.output.empty()) {
        VrPgPlPosition p{};
        const int32_t r = VRIfoGetDiscRepPict(disc, &p, 0);
        if (r != 0) return host.Map(r);
        // Zeroed first, so the unused word at 8 goes back as 0. The conversion above is undone:
        // selector 1, id 5 gives kind 2, index 4.
        uint8_t b[16] = {};
        Put32(b, 0, p.selector == 1 ? 2 : 1);
        Put32(b, 4, uint32_t(p.id - 1));
        Put32(b, 12, uint32_t(p.frame));
        WriteOutput(ctx, b, sizeof b);
    }
    return kOk;
}

int32_t DiscNameCommand(VrHost& host, CommandContext& ctx) {
    // The input may be shorter than half a name, but the output must be absent or exactly one
    // half.
    if (ctx.input.size() > kTextHalf || ctx.output.size() > kTextHalf ||
        (!ctx.output.empty() && ctx.output.size() < kTextHalf))
        return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    std::array<uint8_t, 2 * kTextHalf> name{};
    // The whole name is read even for a write, since only one half is replaced and the other must
    // go back to the disc unchanged.
    int32_t r = VRIfoGetDiscRepName(disc, name.data(), 0);
    if (r != 0) return host.Map(r);
    const int32_t code = VRIfoGetPrimaryTextCharCode(disc, 0);
    // An error from the query is not passed on; the text is then handled with code 0.
    const uint32_t discCode = code < 0 ? 0 : uint32_t(code & 0xFF);
    const UserLanguage language = CurrentUserLanguage();
    if (!ctx.input.empty()) {
        TakeInput(ctx, ctx.input.size());
        r = WriteHalf(language, discCode, ctx.input, name);
        if (r != 0) return r;
        r = VRIfoSetDiscRepName(disc, name.data(), 0);
        if (r != 0) return host.Map(r);
    }
    // ReadHalf gives the number of the half, so half 1 starts at kTextHalf. After a write the text
    // comes from the buffer just stored, not from a new read of the disc.
    if (!ctx.output.empty()) WriteOutput(ctx, name.data() + size_t(ReadHalf(language, discCode)) * kTextHalf, kTextHalf);
    return kOk;
}

int32_t TextCharCodeCommand(VrHost& host, CommandContext& ctx) {
    if (ctx.input.size() != 4 || ctx.output.size() != 4) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    TakeInput(ctx, 4);
    const bool primary = Get32(ctx.input.data(), 0) == 0;
    const int32_t code = primary ? VRIfoGetPrimaryTextCharCode(disc, 0) : VRFldGetItemTextCharCode(disc, 0);
    if (code < 0) return host.Map(code);
    // The primary code is cut to its low byte, while the item code goes out whole.
    WriteOutput32(ctx, primary ? uint32_t(code & 0xFF) : uint32_t(code));
    return kOk;
}

int32_t ReleaseAllCommand(VrHost& host, CommandContext&) {
    ResourceState& res = host.resources();
    // Stopping only begins the end: the activity flags change later, when the end messages are
    // handled in the loop below.
    if (host.recordingActive() && res.recording) (void)VRRecStop(res.recording, 0);
    if (res.playbackActive && res.playback) (void)VRPlyStop(res.playback, 0);
    // The ends of playback and recording arrive as messages; a bounded wait
    // leaves what is still in use.
    const auto until = std::chrono::steady_clock::now() + kReleaseAllWait;
    // The end messages are handled right here, as this command occupies the caller while it waits.
    // It sleeps only when no message was there, and when time runs out it answers kBusy with
    // nothing freed.
    while (host.resources().playbackActive || host.recordingActive()) {
        if (std::chrono::steady_clock::now() >= until) return kBusy;
        if (!host.HandleOneEndMessage()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    (void)FreeRecordingResources(host);
    (void)ReleaseDisc(host);
    (void)FreePlaybackResources(host);
    return kOk;
}

// --- thumbnails --------------------------------------------------------------------

namespace {

// Frees a table loaded for this request on every way out, so it lives until the picture is
// decoded. A client's table is only borrowed and stays with `owned` false. An owning object must
// not be copied, or the table would be freed twice.
struct LoadedTable {
    VrDiscHandle* disc = nullptr;
    VrCellTable* table = nullptr;
    bool owned = false;
    ~LoadedTable() {
        if (owned && table) (void)VRCtFree(disc, table, 0);
    }
};

// Finds the cell table, the cache keys and the engine flags of a request
// and decodes (or finds) its picture.
int32_t MakeThumbnail(VrHost& host, uint32_t kind, uint32_t index, uint32_t tableId, uint32_t frame, int32_t width,
                      int32_t height, kiso::BitmapPtr& picture) {
    DiscState& d = host.disc();
    if (!d.handle) return kNoDisc;
    LoadedTable ct{d.handle};
    int32_t flags = kThumbnailOfItem;
    uint32_t vobKey = 0, frameKey = 0;
    int32_t error = 0;
    if (kind == 1) {
        // Index 0 is the first program, which the engine calls 1. The index just past the last
        // program stands for the one being recorded: with 3 programs, index 3 is valid only during
        // a recording. It has no cell table, so a null table and an extra flag go to the engine.
        if (int64_t(index) < d.programs) {
            ct.table = VRCtLoad(d.handle, 0, int32_t(index) + 1, &error, 0);
            if (!ct.table) return host.Map(error ? error : -1);
            ct.owned = true;
            if (ct.table->numCells < 1 || !ct.table->pCellInfo) return kInvalidParameter;
            // The key is made from the first cell's VOB and the start position plus the requested
            // frame.
            vobKey = uint32_t(ct.table->pCellInfo[0].vobId);
            frameKey = ct.table->pCellInfo[0].startPos + frame;
        } else if (int64_t(index) == d.programs && host.recordingActive()) {
            vobKey = d.recordingVob;
            frameKey = frame;
            flags |= kThumbnailOfRecording;
        } else {
            return kInvalidParameter;
        }
    } else if (kind == 2 || kind == 4) {
        if (kind == 2) {
            ct.table = VRCtLoad(d.handle, 1, int32_t(index) + 1, &error, 0);
            if (!ct.table) return host.Map(error ? error : -1);
            ct.owned = true;
        } else {
            // The table belongs to the client's object, so `owned` stays false and it is not freed
            // here.
            VrClientCellTable* object = FindCellTable(d, tableId);
            if (!object) return kInvalidHandle;
            ct.table = object->table();
        }
        const int32_t cell = VRCtGetCellId(d.handle, ct.table, int32_t(frame), 0);
        if (cell < 0) return host.Map(cell);
        // The engine counts cells from 1; the range is checked before the number is used as an
        // index.
        if (cell < 1 || cell > ct.table->numCells || !ct.table->pCellInfo) return kInvalidParameter;
        // Takes away the durations of the cells before the found one. With cells of 100 and 50
        // frames, frame 120 in cell 2 leaves 20, and the key is that cell's start position plus
        // 20.
        int64_t remaining = int64_t(frame);
        for (int32_t c = 0; c + 1 < cell; ++c) remaining -= ct.table->pCellInfo[c].duration;
        vobKey = uint32_t(ct.table->pCellInfo[cell - 1].vobId);
        frameKey = ct.table->pCellInfo[cell - 1].startPos + uint32_t(remaining);
    } else {
        return kInvalidParameter;
    }

    ThumbnailCache& cache = host.thumbnails();
    // The cache holds pictures of one size only; other sizes are neither looked up nor stored. The
    // key names the VOB and frame instead of the item, so a program and a play list showing the
    // same frame share an entry.
    const bool cached = width == cache.width() && height == cache.height();
    if (cached && (picture = cache.Lookup(vobKey, frameKey))) return kOk;
    error = 0;
    // The engine gets the frame as requested, counted within the item; the computed position
    // serves only as a cache key.
    picture.reset(VROtGetThumbnailHBMPCellTable(host.resources().thumbnail, ct.table, int32_t(frame), width, height,
                                                flags, &error, 0));
    if (!picture) return host.Map(error ? error : -1);
    // The cache never fails the command.
    if (cached) (void)cache.Store(vobKey, frameKey, *picture);
    return kOk;
}

// Fills a Windows BITMAPINFOHEADER for an uncompressed 24-bit picture. The planes and bit count
// are 16-bit fields written through their low byte only, so the clearing must come first.
void PutHeader(uint8_t* h, int32_t width, int32_t height) {
    std::memset(h, 0, kBitmapHeaderSize);
    Put32(h, 0, kBitmapHeaderSize);
    Put32(h, 4, uint32_t(width));
    Put32(h, 8, uint32_t(height));
    h[12] = 1;
    h[14] = 24;
    // The height is negated in 64 bits, so even the lowest 32-bit value gives a proper number of
    // rows.
    Put32(h, 20, uint32_t(kiso::Bitmap::RowStride(width) * size_t(height < 0 ? -int64_t(height) : height)));
}

}  // namespace

int32_t GetThumbnailCommand(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, kThumbnailRequestSize)) return kInvalidParameter;
    ResourceState& res = host.resources();
    if (!res.playback || !res.thumbnail) return kResourcesMissing;
    const uint8_t* in = ctx.input.data();
    uint32_t kind = Get32(in, 0), index = Get32(in, 4), tableId = Get32(in, 8), frame = Get32(in, 12);
    // The height comes before the width in the request.
    const int32_t height = int32_t(Get32(in, 20)), width = int32_t(Get32(in, 24));
    const uint32_t headerAt = Get32(in, 28);
    uint8_t* record = ctx.record.data();
    std::span<uint8_t> header;
    // Checked before the costly decoding, so a bad offset fails early.
    if (!ctx.task->Range(headerAt, kBitmapHeaderSize, header)) return kInvalidParameter;
    uint8_t clientHeader[kBitmapHeaderSize];
    // The client's header is copied because decoding may take a while and the mapping can move
    // under it; the code below works on the copy.
    std::memcpy(clientHeader, header.data(), sizeof clientHeader);

    kiso::BitmapPtr source;
    int32_t result;
    // Kind 5 asks for the current picture. A decoder that is playing or held supplies it directly;
    // otherwise the resume marker gives the kind, index, table and frame, and the picture is made
    // like any other.
    if (kind == 5 && (res.decoderHeld || res.playbackActive)) {
        kiso::Bitmap* slot = nullptr;
        result = host.Map(DecoderCommand(host, kDecCmdGetCurrentImage, &slot, nullptr));
        // Takes ownership of the picture the decoder put in the slot; a slot left null is caught
        // by the check below.
        source.reset(slot);
    } else {
        if (kind == 5) {
            const auto& marker = host.disc().resumeMarker;
            kind = marker[0];
            index = marker[1];
            tableId = marker[2];
            frame = marker[3];
        }
        result = MakeThumbnail(host, kind, index, tableId, frame, width, height, source);
    }
    if (result != kOk) return result;
    if (!source) return kDrawingFailed;

    int32_t outWidth = int32_t(Get32(clientHeader, 4)), outHeight = int32_t(Get32(clientHeader, 8));
    // A zero width or height in the client's header asks for the picture's own size; only then is
    // the header filled in and written back.
    const bool takeSource = outWidth == 0 || outHeight == 0;
    if (takeSource) {
        outWidth = source->Width();
        outHeight = source->Height();
        PutHeader(clientHeader, outWidth, outHeight);
    }
    const int32_t rows = outHeight < 0 ? -outHeight : outHeight;
    if (outWidth < 1 || outWidth > kiso::Bitmap::kMaxSide || rows < 1 || rows > kiso::Bitmap::kMaxSide)
        return kDrawingFailed;
    kiso::BitmapPtr stretched;
    const kiso::Bitmap* picture = source.get();
    // The sign of the height only sets the row order, so sizes are compared by the number of rows
    // and an equal picture is used without stretching.
    if (source->Width() != outWidth || source->Height() != rows) {
        stretched = StretchPicture(*source, outWidth, rows);
        if (!stretched) return kDrawingFailed;
        picture = stretched.get();
    }
    // The header's range was reached after the output's: both are looked up
    // again, the output last, as the mapping may have moved.
    std::span<uint8_t> output;
    if (!ctx.task->Range(headerAt, kBitmapHeaderSize, header) ||
        !ctx.task->Range(Get32(record, field::kOutOffset), Get32(record, field::kOutSize), output))
        return kInvalidParameter;
    if (takeSource) std::memcpy(header.data(), clientHeader, kBitmapHeaderSize);
    // A positive height is a bottom-up picture.
    const size_t stride = picture->Stride();
    // A short output gets as much as fits, even part of a row: with a stride of 2160 and 5000
    // bytes, two full rows and 680 bytes of the third are copied.
    size_t written = 0;
    for (int32_t r = 0; r < rows && written < output.size(); ++r) {
        // With 480 rows and a positive height the first row written is 479; with a negative height
        // it is 0.
        const uint8_t* row = picture->Row(outHeight > 0 ? rows - 1 - r : r);
        const size_t n = std::min(stride, output.size() - written);
        std::memcpy(output.data() + written, row, n);
        written += n;
    }
    // Tells the client how many bytes are valid, which may be fewer than the whole picture.
    Put32(record, field::kOutWritten, uint32_t(written));
    return kOk;
}

}  // namespace vr::service

/*
 * Carries out the service's recording commands: loading an encoder into the encoder plug-in,
 * setting its mode, rates, tuner, picture and sound, running the preview, and starting, stopping
 * and reporting a recording. A handler checks its input and the resources, then calls the
 * recording engine, the plug-in's extra commands or the encoder interface, and most failures come
 * back mapped to service results. A load has to come first, because it allocates the recording
 * resources and fetches the interface that preview, tuning and recording need. Modes and
 * parameters are kept in the service state and the registry, from which a load restores them.
 */
#include "dvdvr/service/core/rec_commands.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/rec_computations.h"
#include "dvdvr/service/core/rec_records.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/service_state.h"
#include "dvdvr/service/core/timeshift_commands.h"
#include "dvdvr/service/core/vr_host.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"
#include "vr/vr_result.h"

namespace vr::service {
namespace {

namespace kvr = kiso::vr;

// The encoder plug-in's extra commands.
constexpr int32_t kRecEncTunerControl = 0x10000003;
constexpr int32_t kRecEncLoadModule = 0x10000011;
constexpr int32_t kRecEncLoadClassId = 0x10000012;
constexpr int32_t kRecEncLoadCaptureModule = 0x10000013;
constexpr int32_t kRecEncRunGraph = 0x10000014;
constexpr int32_t kRecEncStopGraph = 0x10000015;
constexpr int32_t kRecEncGetEncoder = 0x10000018;
constexpr int32_t kRecEncInputPort = 0x10000019;
constexpr int32_t kRecEncTimeShiftStore = 0x10000023;
constexpr int32_t kRecEncShiftPosition = 0x10000025;
// The decoder plug-in's notify object and graph hold.
constexpr int32_t kRecDecGetEncoderNotify = 0x31006;
constexpr int32_t kRecDecHoldGraph = 0x31005;

constexpr int32_t kRecFileMissing = 2;
// The limit counts the bytes before the NUL: a text of 1024 bytes still passes, one of 1025 is
// refused.
constexpr size_t kRecPathLimit = 1024;
constexpr size_t kRecBoardRecordSize = 88;
constexpr size_t kRecTunerRecordSize = 8;
constexpr size_t kRecColorSize = 20;
constexpr size_t kRecOptionSize = 12;
constexpr size_t kRecReservedSize = 12;
constexpr size_t kRecPreviewBlockSize = 24;
constexpr int kRecStartPolls = 50;
constexpr auto kRecStartPollPause = std::chrono::milliseconds(100);
constexpr int32_t kRecVolumeMute = -10000;
constexpr uint32_t kRecDefaultChannel = 2;
constexpr uint32_t kRecDefaultAudioMode = 1;
constexpr uint32_t kRecTunerLoad = 1;
constexpr uint32_t kRecReadOnlyBit = 0x80000000u;
constexpr uint32_t kRecReceivedSound = 0x300;
// The disc information: free sectors for any rate, and for the asked rate.
constexpr size_t kRecDiscInfoSize = 328;
constexpr size_t kRecFreeSectors = 24;
constexpr size_t kRecFreeSectorsAtRate = 44;
// Bounds the search for a rate in mode 6, which could otherwise swing between two values for good.
constexpr int kRecFitRounds = 5;
// The enumerators index a row of the configured bit rates directly, so their order has to follow
// the order of the columns there.
enum RecRowField : size_t { kRecRowTotal, kRecRowPeak, kRecRowAverage, kRecRowAudio };
constexpr uint32_t kRecModeSP = 1;

// Modes 0 to 3 take their rates from a row of the configured table, 5 and 6 fit a rate to the
// minutes. The resolution counts for the table modes; with 5 and 6 it comes out of the fitted
// rate. The defaults describe mode 1 at resolution 1.
struct RecModeRequest {
    uint32_t mode = 1;
    int64_t minutes = 0;
    int32_t resolution = 1;
    bool clearAspect = false;
};

// --- plumbing ------------------------------------------------------------------------

int32_t EncCommand(VrHost& host, int32_t code, void* in, void* out) {
    // The answer is the engine's raw code, 0 for success; a caller that reports a failure to the
    // client has to map it first.
    return VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &host.resources().encoderPort, code, in, out);
}

// The pointer is borrowed from the state, which holds the reference; it is null once DropEncoder
// has run.
kvr::IVREncoder* EncoderOf(VrHost& host) { return host.state().encoder.encoder.get(); }
bool HasResource(VrHost& host) { return host.resources().recording != nullptr; }
// Stricter than HasResource: a loaded capture module has recording resources but no encoder
// interface, so the handlers that ask for the interface answer kResourcesMissing then, while the
// mode and the video and audio parameters still work.
bool HasInterface(VrHost& host) { return HasResource(host) && EncoderOf(host) != nullptr; }

std::string ServiceKeyPath(VrHost& host) { return "Software\\" + host.config().registryKey; }

bool OpenServiceKey(VrHost& host, kiso::reg::Key& key) {
    // An empty key name in the configuration counts as no key, since the path would otherwise be
    // the bare Software branch.
    return !host.config().registryKey.empty() &&
           kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, ServiceKeyPath(host), key) == kiso::reg::kOk;
}

uint32_t ReadServiceDword(const kiso::reg::Key& key, const char* name, uint32_t fallback) {
    // A key that is not open gives the fallback too, so a caller may ignore a failed open and
    // still get usable defaults, as LoadEncoder does.
    uint32_t v = fallback;
    return key.valid() && key.QueryDword(name, v) == kiso::reg::kOk ? v : fallback;
}

void WriteServiceDword(VrHost& host, const char* name, uint32_t value) {
    kiso::reg::Key key;
    // Failures to create the key or to write the value are dropped: the running service goes on
    // with its own state, and a later restore finds the earlier value or the default.
    if (kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, ServiceKeyPath(host), key) == kiso::reg::kOk)
        (void)key.SetDword(name, value);
}

void WriteServiceBinary(VrHost& host, const char* name, std::span<const uint8_t> bytes) {
    kiso::reg::Key key;
    if (kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, ServiceKeyPath(host), key) == kiso::reg::kOk)
        (void)key.SetBinary(name, bytes);
}

bool IsRegularModuleFile(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes, while folders, devices and
    // missing paths do not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The text of an input before its first NUL; false when it is empty or
// longer than the limit.
bool RecInputText(const CommandContext& ctx, std::string& out) {
    // Without a NUL the whole input is the text. Bytes after the first NUL are ignored: "a.so",
    // NUL, "xyz" gives "a.so". On false the output string is left as it was.
    const auto end = std::find(ctx.input.begin(), ctx.input.end(), uint8_t(0));
    const size_t n = size_t(end - ctx.input.begin());
    if (n == 0 || n > kRecPathLimit) return false;
    out.assign(ctx.input.begin(), end);
    return true;
}

// Does not check the size: the caller has to make sure first that the input holds four bytes from
// this offset.
int32_t RecInputWord(const CommandContext& ctx, size_t at) { return int32_t(Get32(ctx.input.data(), at)); }

// A size that is 0 or at least the record's.
bool NoneOrAtLeast(size_t size, size_t record) { return AbsentOrWhole(size, record); }

// The 88-byte board and tuning record: number (channel), table flags,
// value (frequency), the rest zero.
void WriteChannelRecord(CommandContext& ctx, const kvr::VREncChannelInfo& info) {
    std::array<uint8_t, kRecBoardRecordSize> b{};
    Put32(b.data(), 0, info.channel);
    Put32(b.data(), 4, info.flags);
    Put32(b.data(), 8, info.frequency);
    WriteOutput(ctx, b.data(), b.size());
}

// --- parameters ----------------------------------------------------------------------

int32_t ReadEngineParams(VrHost& host, EngineEncodeParams& p) {
    const int32_t r = VRRecGetParams(host.resources().recording, &p.attributes, &p.added, &p.extra, 0, 0);
    // A busy engine is answered as kStateBusy directly; the other failures go through the host's
    // mapping.
    if (r == kErrBusy) return kStateBusy;
    return r == 0 ? kOk : host.Map(r);
}

// Applies video or audio parameters; they are kept, and written to the
// registry, only once the engine took them.
int32_t ApplyEncoderParams(VrHost& host, const VideoParamRecord* video, const AudioParamRecord* audio) {
    if (host.recordingActive()) return kBusy;
    // The engine takes video and audio parameters as one set. The current set is therefore read
    // first and only the half that was passed is replaced, so a null pointer leaves that half as
    // the engine has it.
    EngineEncodeParams p;
    if (const int32_t r = ReadEngineParams(host, p); r != kOk) return r;
    if (video) PutVideoParam(*video, host.tvStandard(), p);
    if (audio) PutAudioParam(*audio, p);
    if (const int32_t r = VRRecSetParams(host.resources().recording, &p.attributes, &p.added, &p.extra, 0); r != 0)
        return host.Map(r);
    EncoderState& enc = host.state().encoder;
    // New rates change how long the free space lasts, so the last slot of the cached remaining
    // times goes back to -1 instead of keeping a figure for the old rate.
    host.state().remainingSeconds[kRemainingSlots - 1] = -1;
    if (video) {
        enc.video = *video;
        // The kept record takes its TV system from the host, as 0 or 1, whatever value the caller
        // passed in.
        enc.video.tvSystem = host.tvStandard() != 0 ? 1 : 0;
        std::array<uint8_t, kVideoParamSize> b{};
        WriteVideoParam(enc.video, b);
        WriteServiceBinary(host, "VideoParam", b);
    }
    if (audio) {
        enc.audio = *audio;
        std::array<uint8_t, kAudioParamSize> b{};
        WriteAudioParam(enc.audio, b);
        WriteServiceBinary(host, "AudioParam", b);
    }
    return kOk;
}

// Free sectors above the reserve, from the disc information for a rate.
int32_t FreeSectorsAbove(VrHost& host, int32_t rate, size_t field, int64_t& sectors) {
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    uint8_t info[kRecDiscInfoSize] = {};
    if (const int32_t r = VRFsGetDiscInfo(disc, 0, rate, rate, info, nullptr); r != 0) return host.Map(r);
    // Widened to 64 bits before the subtraction: a disc with less free than the reserve gives a
    // negative count instead of a huge wrapped one, and RateFitting turns that into rate 0.
    sectors = int64_t(Get32(info, field)) - kReservedSectors;
    return kOk;
}

// The total rate that fills the free sectors in the minutes, a multiple of 400.
uint32_t RateFitting(int64_t sectors, int64_t minutes) {
    // The minutes must be above 0, which ComputeMode checks before it calls, or the division below
    // fails. No space above the reserve gives rate 0.
    if (sectors <= 0) return 0;
    // A sector of 2048 bytes holds 16384 bits. For 1,000,000 sectors and 60 minutes that is
    // 16,384,000,000 / 3600 = 4,551,111 bits per second, and dividing and multiplying by 400
    // rounds it down to 4,550,800. Rounding down keeps the recording within the space.
    const int64_t rate = sectors * 16384 / (minutes * 60) / 400 * 400;
    return rate > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(rate);
}

// The parameters of a mode, from the current ones.
int32_t ComputeMode(VrHost& host, const RecModeRequest& m, VideoParamRecord& v, AudioParamRecord& a,
                    uint32_t& total) {
    const BitrateRows& rows = host.config().bitrates;
    // The starting value for modes that are neither in the table nor fitted, such as 4: they keep
    // the current rates and this total. When a later step fails, v and a are still as they were
    // passed in, because they are changed only after the last check of their branch.
    total = TotalBitRateOf(v, a);
    if (m.mode <= 3) {
        if (m.resolution < 0 || m.resolution > 5) return kInvalidParameter;
        const auto& row = rows[m.mode];
        v.streamKind = 2;
        v.resolution = m.resolution;
        v.peakRate = int32_t(row[kRecRowPeak]);
        v.averageRate = int32_t(row[kRecRowAverage]);
        a.bitRate = int32_t(row[kRecRowAudio]);
        total = row[kRecRowTotal];
    } else if (m.mode == 5 || m.mode == 6) {
        if (m.minutes <= 0) return kInvalidParameter;
        uint32_t rate = 0;
        int64_t sectors = 0;
        if (m.mode == 5) {
            // Mode 5 asks once, with rate 0, for the free sectors that hold for any rate, so one
            // division settles the result.
            if (const int32_t r = FreeSectorsAbove(host, 0, kRecFreeSectors, sectors); r != kOk) return r;
            rate = RateFitting(sectors, m.minutes);
        } else {
            // In mode 6 the free sectors depend on the rate asked for, and the rate on the free
            // sectors. The search starts from the total of row 1, asks for the sectors at that
            // rate, computes the rate that fills them and repeats. If 1,000,000 sectors come back
            // for 60 minutes, the next rate is 4,550,800; if that rate gives the same count again,
            // the loop ends. After five rounds the last rate is used, settled or not.
            rate = rows[kRecModeSP][kRecRowTotal];
            for (int round = 0; round < kRecFitRounds; ++round) {
                // The disc query takes a signed rate, so a larger one is capped instead of turning
                // negative.
                const int32_t asked = int32_t(std::min<uint32_t>(rate, INT32_MAX));
                if (const int32_t r = FreeSectorsAbove(host, asked, kRecFreeSectorsAtRate, sectors); r != kOk) return r;
                const uint32_t next = RateFitting(sectors, m.minutes);
                if (next == rate) break;
                rate = next;
            }
        }
        EncoderSettings s;
        // Splits the total into a resolution, video rates and an audio rate. The total that is
        // kept below is the fitted rate itself, not the sum of the chosen parts.
        if (const int32_t r = ChooseEncoderSettings(rows, rate, s); r != kOk) return r;
        v.resolution = int32_t(s.resolution);
        v.peakRate = int32_t(s.peakVideo);
        v.averageRate = int32_t(s.averageVideo);
        a.bitRate = int32_t(s.audio);
        total = rate;
    }
    if (m.clearAspect) v.aspect = 0;
    return kOk;
}

// Called once the engine has taken the parameters or already had them. The resolution is passed
// separately because it can differ from the one requested, after a fitted mode or after the retry
// with the other resolution.
void KeepRecordingMode(VrHost& host, const RecModeRequest& m, int32_t resolution, uint32_t total) {
    ServiceState& st = host.state();
    st.recordingMode = m.mode;
    st.totalBitRate = total;
    st.encoder.minutes = int32_t(std::clamp<int64_t>(m.minutes, 0, INT32_MAX));
    st.encoder.resolution = resolution;
    WriteServiceDword(host, "RecMode", m.mode);
    WriteServiceDword(host, "RecModeResolution", uint32_t(resolution));
    WriteServiceDword(host, "RecModeMinutes", uint32_t(st.encoder.minutes));
}

void StopRunningPreview(VrHost& host) {
    uint32_t& flags = host.state().flags;
    // Does nothing without a running preview. The flag is cleared only when the graph did stop, so
    // after a failure the state still says that the preview runs.
    if (!(flags & kStatePreviewRunning)) return;
    if (EncCommand(host, kRecEncStopGraph, nullptr, nullptr) == 0) flags &= ~kStatePreviewRunning;
}

// Applies a mode; a client's request leaves an unchanged encoder alone,
// stops a running preview first and tries the other of resolutions 0 and
// 1 when the encoder refuses the one asked for.
int32_t ApplyRecordingMode(VrHost& host, const RecModeRequest& m, bool fromClient) {
    EngineEncodeParams current;
    if (const int32_t r = ReadEngineParams(host, current); r != kOk) return r;
    const VideoParamRecord before = VideoParamOf(current);
    const AudioParamRecord beforeAudio = AudioParamOf(current);
    VideoParamRecord v = before;
    AudioParamRecord a = beforeAudio;
    uint32_t total = 0;
    if (const int32_t r = ComputeMode(host, m, v, a, total); r != kOk) return r;
    // The new values are written into the engine's own form and read back from there for the
    // comparison, so both sides have gone through the same conversion and a difference in form
    // alone does not count as a change.
    PutVideoParam(v, host.tvStandard(), current);
    PutAudioParam(a, current);
    // Only a client's request may stop here. A restore after a load goes on and sets the
    // parameters even when they are equal.
    if (fromClient && VideoParamOf(current) == before && AudioParamOf(current) == beforeAudio) {
        KeepRecordingMode(host, m, v.resolution, total);
        return kOk;
    }
    // Comes after the check for changes, so a request that changes nothing leaves the preview
    // running. Nothing on this path starts it again.
    if (fromClient) StopRunningPreview(host);
    int32_t r = ApplyEncoderParams(host, &v, nullptr);
    // Only a refused resolution is retried, and only once: 0 becomes 1 and 1 becomes 0. Another
    // resolution or another failure goes back to the client as it is.
    if (fromClient && r == kResolutionRefused && (v.resolution == 0 || v.resolution == 1)) {
        v.resolution = 1 - v.resolution;
        r = ApplyEncoderParams(host, &v, nullptr);
    }
    if (r != kOk) return r;
    // Video and audio go in separate calls, which lets the resolution be retried without touching
    // the audio. The mode is kept only after both have succeeded.
    if (r = ApplyEncoderParams(host, nullptr, &a); r != kOk) return r;
    KeepRecordingMode(host, m, v.resolution, total);
    return kOk;
}

// The kept mode and parameters, as at every load.
int32_t RestoreRecordingMode(VrHost& host) {
    kiso::reg::Key key;
    if (!OpenServiceKey(host, key)) return kConfigMissing;
    RecModeRequest m;
    m.mode = ReadServiceDword(key, "RecMode", 1);
    // The same default as in RecSetMode: resolution 2 for mode 0 and 1 for the others.
    m.resolution = int32_t(ReadServiceDword(key, "RecModeResolution", m.mode == 0 ? 2 : 1));
    // Table modes are computed anew from the configured rows. The others are restored from the
    // stored records, so modes 5 and 6 are not fitted again to whatever disc is present now.
    if (m.mode <= 3) return ApplyRecordingMode(host, m, false);
    std::vector<uint8_t> videoBytes, audioBytes;
    const bool present = key.QueryBinary("VideoParam", videoBytes) == kiso::reg::kOk &&
                         key.QueryBinary("AudioParam", audioBytes) == kiso::reg::kOk &&
                         videoBytes.size() == kVideoParamSize && audioBytes.size() == kAudioParamSize;
    // The sizes were compared first because the spans below have a fixed length and would reach
    // past the end of a shorter vector.
    if (present) {
        const VideoParamRecord v = ReadVideoParam(std::span<const uint8_t, kVideoParamSize>(videoBytes.data(), kVideoParamSize));
        const AudioParamRecord a = ReadAudioParam(std::span<const uint8_t, kAudioParamSize>(audioBytes.data(), kAudioParamSize));
        if (ValidVideoParam(v) && ValidAudioParam(a)) {
            host.state().recordingMode = m.mode;
            host.state().totalBitRate = TotalBitRateOf(v, a);
            if (const int32_t r = ApplyEncoderParams(host, &v, nullptr); r != kOk) return r;
            return ApplyEncoderParams(host, nullptr, &a);
        }
    }
    // Missing, cut short or invalid records lead back to mode 1 at resolution 1 with the aspect
    // set to 0.
    return ApplyRecordingMode(host, RecModeRequest{1, 0, 1, true}, false);
}

// --- channel and TV sound --------------------------------------------------------

// Tunes with the sound turned down; the tune's own failure is the answer.
int32_t TuneChannel(VrHost& host, uint32_t channel, kvr::VREncChannelInfo* answer) {
    if (!HasInterface(host)) return kResourcesMissing;
    kvr::IVREncoder* e = EncoderOf(host);
    // Stored before the tuner is asked, so the next load of a module tries this channel even if
    // the tune fails now. SetAudioModeOf keeps its mode in the same way.
    WriteServiceDword(host, "TvChannel", channel);
    int32_t volume = 0;
    // A null first argument only reads the volume. Whether that worked is remembered, because
    // without the old value there is nothing to put back.
    const bool volumeRead = e->SetAudioVolume(nullptr, &volume) >= 0;
    const int32_t mute = kRecVolumeMute;
    (void)e->SetAudioVolume(&mute, nullptr);
    kvr::VREncChannelInfo info{};
    const kiso::com::HRESULT tuned = e->SelChannel(channel, &info);
    int32_t result = kOk;
    ResourceState& res = host.resources();
    // While the encoder is active and no playback runs, the playback resource is stopped as part
    // of the tune, still with the sound turned down.
    if (!res.playbackActive && res.playback && EncodingActive(host)) result = host.Map(VRPlyStop(res.playback, 0));
    // Put back before the tune's result is looked at, so a failed tune does not leave the sound
    // muted. If the volume could not be read, the 0 in the variable must not be set: it is the top
    // of the range RecAudioVolume accepts.
    if (volumeRead) (void)e->SetAudioVolume(&volume, nullptr);
    // A failed tune hides the result of the stop above. In the opposite case, a tune that worked
    // and a stop that failed, the channel information is filled in and the stop's failure is
    // returned.
    if (tuned < 0) return host.Map(tuned);
    if (answer) *answer = info;
    return result;
}

int32_t SetAudioModeOf(VrHost& host, uint32_t mode) {
    if (!HasInterface(host)) return kResourcesMissing;
    WriteServiceDword(host, "AudioMode", mode);
    const kiso::com::HRESULT r = EncoderOf(host)->SetAudioMode(mode);
    return r < 0 ? host.Map(r) : kOk;
}

// --- loading ---------------------------------------------------------------------------

int32_t SendTimeShiftStore(VrHost& host) {
    std::vector<uint8_t> store(kTimeShiftSettingsSize);
    PutTimeShiftSettings(ReadTimeShiftSettings(host), store.data());
    return EncCommand(host, kRecEncTimeShiftStore, store.data(), nullptr);
}

// The module's path: "./" or ".\" leads from the service's folder.
std::string EncoderModulePath(VrHost& host, const std::string& text) {
    // With the service folder "/opt/vr", "./enc.so" becomes "/opt/vr/enc.so". Other texts, among
    // them absolute paths and those starting with "../", are used as they are.
    if (text.size() >= 2 && text[0] == '.' && (text[1] == '/' || text[1] == '\\'))
        return host.config().serviceFolder + "/" + text.substr(2);
    return text;
}

// Declared ahead because two callers share the loader: LoadIntoEncoderPlugin, which checks a
// client's input first, and RebindResources, which loads a kept request again.
int32_t LoadEncoder(VrHost& host, EncoderLoadRequest request);
// Holds the decoder unless a playback runs, then runs the capture graph with
// the block (empty: none) and keeps the block for a re-binding.
int32_t RunPreview(VrHost& host, std::vector<uint8_t> block) {
    ResourceState& res = host.resources();
    if (!res.playbackActive && res.playback && res.recording) {
        (void)VRMgExtraCommand(kCategoryDecoder, kPlugTypeDec, &res.decoderPort, kRecDecHoldGraph,
                               reinterpret_cast<void*>(intptr_t(1)), nullptr);
        res.decoderHeld = true;
    }
    // An empty vector may still return a non-null data pointer, so the absence of a block is
    // passed as an explicit null.
    const int32_t r = EncCommand(host, kRecEncRunGraph, block.empty() ? nullptr : block.data(), nullptr);
    if (r != 0) return host.Map(r);
    // The flag and the block are set only after the graph runs. RebindResources relies on both to
    // start the same preview again.
    host.state().flags |= kStatePreviewRunning;
    host.state().encoder.previewBlock = std::move(block);
    return kOk;
}


// The client's way to the loader: it settles a recording still marked active, treats an empty
// input as an unload, refuses a second encoder and checks the input before LoadEncoder touches any
// resource.
int32_t LoadIntoEncoderPlugin(VrHost& host, CommandContext& ctx, EncoderLoadKind kind) {
    ServiceState& st = host.state();
    if (host.recordingActive()) {
        if (kind != EncoderLoadKind::Module) return kBusy;
        uint8_t status[kRecStatusSize];
        // For a module load the active mark is checked against the engine. State 3 is the one
        // RecStart waits for; with any other state, or when the status cannot be read, the mark
        // counts as stale and is cleared so that the load can go on.
        if (FillRecStatus(MakeRecStatusView(host), status) == kOk && Get32(status, 0) == 3) return kBusy;
        host.SetRecordingActive(false);
    }
    // An empty input frees the recording resources. Having none counts as success, so unloading
    // twice does no harm.
    if (ctx.input.empty()) {
        const int32_t r = FreeRecordingResources(host);
        return r == kResourcesMissing ? kOk : host.Map(r);
    }
    // Tests the interface, not the kept request: after a capture module there is no interface, so
    // another load is let through here.
    if (st.encoder.encoder) return kind == EncoderLoadKind::Module ? kEncoderAlreadyLoaded : kEncoderInterfacePresent;

    // The input: a path, a class id or a capture module's file name.
    EncoderLoadRequest request;
    request.kind = kind;
    std::string& text = request.text;
    if (kind == EncoderLoadKind::ClassId) {
        if (!ReadInput(ctx, request.classId.data(), request.classId.size())) return kInvalidParameter;
    } else {
        if (!RecInputText(ctx, text)) return kInvalidParameter;
        TakeInput(ctx, ctx.input.size());
        if (kind == EncoderLoadKind::Module) {
            text = EncoderModulePath(host, text);
            if (!IsRegularModuleFile(text)) return kRecFileMissing;
        } else {
            // The plug-in loads a capture module from its own folder by name.
            if (text.find('/') != std::string::npos || text == "." || text == "..") return kInvalidParameter;
            // The full path serves this check only; the plug-in is given the bare name.
            if (!IsRegularModuleFile(host.config().pluginFolder + "/plugin/" + text)) return kRecFileMissing;
        }
    }
    return LoadEncoder(host, std::move(request));
}

// Loads what the request names into the encoder plug-in on recording
// resources allocated here when there are none, and sets it up.
int32_t LoadEncoder(VrHost& host, EncoderLoadRequest request) {
    ServiceState& st = host.state();
    // Copied out because the request is moved into the state further down, while the kind is still
    // needed after that.
    const EncoderLoadKind kind = request.kind;
    ResourceState& res = host.resources();
    // The playback resources come first: the decoder port that belongs to them is asked below for
    // the notify object handed to the encoder. Resources allocated here stay allocated when a
    // later step fails.
    if (!res.playback)
        if (const int32_t r = AllocatePlaybackResources(host); r != kOk) return host.Map(r);
    if (!res.recording)
        if (const int32_t r = AllocateRecordingResources(host); r != kOk) return host.Map(r);
    st.encoder.captureModule = false;
    (void)SendTimeShiftStore(host);
    // Starts as null, and the result of the query is ignored, so a decoder that has no such object
    // does not stop the load.
    void* notify = nullptr;
    (void)VRMgExtraCommand(kCategoryDecoder, kPlugTypeDec, &res.decoderPort, kRecDecGetEncoderNotify, &notify,
                           nullptr);
    // Taken before the plug-in loads anything. After a successful load, that of a capture module
    // included, the lock stays held until DropEncoder releases it; the failure paths below release
    // it themselves.
    if (st.encoder.timeShiftLock.Take(kTimeShiftLockName, kiso::ipc::Scope::User) != kiso::ipc::TakeResult::Taken)
        return kTimeShiftLockHeld;

    int32_t r = 0;
    switch (kind) {
        case EncoderLoadKind::Module: r = EncCommand(host, kRecEncLoadModule, request.text.data(), notify); break;
        case EncoderLoadKind::ClassId: r = EncCommand(host, kRecEncLoadClassId, request.classId.data(), notify); break;
        case EncoderLoadKind::CaptureModule:
            r = EncCommand(host, kRecEncLoadCaptureModule, request.text.data(), notify);
            break;
        case EncoderLoadKind::None: r = kInvalidParameter; break;
    }
    if (r != 0) {
        st.encoder.timeShiftLock.Release();
        return host.Map(r);
    }
    // Kept only after the plug-in accepted it, so that RebindResources can load the same thing
    // again.
    st.encoder.loaded = std::move(request);
    st.encoder.captureModule = kind == EncoderLoadKind::CaptureModule;
    (void)RestoreRecordingMode(host);
    if (kind == EncoderLoadKind::CaptureModule) {
        // The command's first argument is a number carried in a pointer, not an address; the value
        // travels through the second. A capture module's load ends here, without an encoder
        // interface.
        uint32_t value = 0;
        (void)EncCommand(host, kRecEncTunerControl, reinterpret_cast<void*>(uintptr_t(kRecTunerLoad)), &value);
        return kOk;
    }
    kvr::IVREncoder* encoder = nullptr;
    r = EncCommand(host, kRecEncGetEncoder, &encoder, nullptr);
    if (r != 0 || !encoder) {
        // The command may hand out an interface and still report a failure; the reference it
        // returned is then released here.
        if (encoder) encoder->Release();
        st.encoder.timeShiftLock.Release();
        return r != 0 ? host.Map(r) : kResourcesMissing;
    }
    // Adopt takes over the reference the command returned, the same one the failure path releases
    // by hand.
    st.encoder.encoder = kiso::com::ComPtr<kvr::IVREncoder>::Adopt(encoder);
    if (kind == EncoderLoadKind::Module) {
        // Only a load by module path sets the stored channel and audio mode. Without a registry
        // key the defaults are channel 2 and mode 1, and a failure of either does not fail the
        // load.
        kiso::reg::Key key;
        (void)OpenServiceKey(host, key);
        (void)TuneChannel(host, ReadServiceDword(key, "TvChannel", kRecDefaultChannel), nullptr);
        (void)SetAudioModeOf(host, ReadServiceDword(key, "AudioMode", kRecDefaultAudioMode));
    }
    return kOk;
}

// A parameters command's shared frame: sizes, the apply and the read-back.
template <typename Record, size_t Size>
int32_t ParamCommand(VrHost& host, CommandContext& ctx, Record (*read)(std::span<const uint8_t, Size>),
                     void (*write)(const Record&, std::span<uint8_t, Size>), bool (*valid)(const Record&),
                     Record (*of)(const EngineEncodeParams&)) {
    // Both input and output are optional. With both, the input is applied first and the output
    // then shows what the engine made of it.
    if (!NoneOrAtLeast(ctx.input.size(), Size) || !NoneOrAtLeast(ctx.output.size(), Size)) return kInvalidParameter;
    if (!HasResource(host)) return kResourcesMissing;
    if (!ctx.input.empty()) {
        TakeInput(ctx, Size);
        const Record r = read(std::span<const uint8_t, Size>(ctx.input.data(), Size));
        if (!valid(r)) return kInvalidParameter;
        if (EncodingActive(host)) return kStateBusy;
        int32_t applied;
        // Chosen at compile time because each record type fits only one of the two pointer
        // parameters; the other branch would not compile.
        if constexpr (std::is_same_v<Record, VideoParamRecord>)
            applied = ApplyEncoderParams(host, &r, nullptr);
        else
            applied = ApplyEncoderParams(host, nullptr, &r);
        if (applied != kOk) return applied;
        // Read again because the total is to follow what the engine now holds, not what the client
        // sent. If this read fails the parameters still count as applied and the mode stays as it
        // was.
        EngineEncodeParams now;
        if (ReadEngineParams(host, now) == kOk) {
            // Mode 4 stands for parameters set directly. As it lies above 3, RestoreRecordingMode
            // takes the stored records at the next load instead of overwriting them with a table
            // row.
            host.state().recordingMode = 4;
            host.state().totalBitRate = TotalBitRateOf(VideoParamOf(now), AudioParamOf(now));
            WriteServiceDword(host, "RecMode", 4);
        }
    }
    if (!ctx.output.empty()) {
        EngineEncodeParams now;
        if (const int32_t rc = ReadEngineParams(host, now); rc != kOk) return rc;
        std::array<uint8_t, Size> b{};
        write(of(now), b);
        WriteOutput(ctx, b.data(), b.size());
    }
    return kOk;
}

}  // namespace

// --- status ------------------------------------------------------------------------------

RecStatusView MakeRecStatusView(VrHost& host) {
    // Copies out all that FillRecStatus needs, so that it can work without the host.
    RecStatusView v;
    const ServiceState& st = host.state();
    v.recording = host.resources().recording;
    v.encoder = st.encoder.encoder;
    v.encoderPort = host.resources().encoderPort;
    v.disc = host.disc().handle;
    v.readOnly = host.disc().readOnly;
    v.recordingActive = host.recordingActive();
    v.programs = host.disc().programs;
    v.recordingMode = st.recordingMode;
    v.totalBitRate = st.totalBitRate;
    v.remainingSeconds = st.remainingSeconds;
    return v;
}

// Fills the record from the view alone. It is zeroed first, so without resources or an encoder the
// answer is an all-zero record and kOk, and fields whose query fails further down stay 0.
int32_t FillRecStatus(const RecStatusView& view, uint8_t (&out)[kRecStatusSize]) {
    std::memset(out, 0, sizeof out);
    if (!view.recording || !view.encoder) return kOk;
    PiStatusRecord status{};
    status.size = sizeof status;
    uint8_t extra[16] = {};
    const int32_t frames = VRRecGetStatus(view.recording, &status, extra);
    // A result below 0 is an error; otherwise it is the frame count that goes out at offset 20 and
    // that RecStart waits to see above 0.
    if (frames < 0) return MapEngineResult(frames, view.readOnly);
    const uint32_t word = Get32(extra, 0);
    Put32(out, 0, uint32_t(RecordingStateOf(status.state, word, view.disc != nullptr)));
    Put32(out, 4, word | (view.readOnly ? kRecReadOnlyBit : 0));
    Put32(out, 8, 1);
    Put32(out, 12, uint32_t(view.programs));
    Put32(out, 20, uint32_t(frames));
    Put32(out, 24, Get32(extra, 4));
    // The remaining time on a scratch copy: the cache stays the main loop's.
    ServiceState scratch;
    scratch.recordingMode = view.recordingMode;
    scratch.totalBitRate = view.totalBitRate;
    scratch.remainingSeconds = view.remainingSeconds;
    int32_t seconds = 0;
    // Without a disc the seconds stay 0. The result is ignored, because a failed estimate should
    // not cost the client the rest of the status.
    if (view.disc)
        (void)RemainingRecordableTime(scratch, view.disc, view.readOnly, view.recordingActive, seconds, VRFsGetDiscInfo);
    Put32(out, 28, uint32_t(seconds));
    Put32(out, 32, scratch.freeSpaceKiB);
    // Readers 1 and 2 land at offsets 36 and 40. The command takes a pointer it could write
    // through, so it gets a copy of the port and the view stays unchanged.
    for (int reader = 1; reader <= 2; ++reader) {
        int32_t position = 0;
        PortInfo port = view.encoderPort;
        if (VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &port, kRecEncShiftPosition,
                             reinterpret_cast<void*>(intptr_t(reader)), &position) != 0)
            position = 0;
        Put32(out, 32 + 4 * size_t(reader), uint32_t(position));
    }
    kvr::VREncStatus enc{};
    // On failure bytes 44 to 46 keep the zeros from the start.
    if (view.encoder->GetEncStatus(&enc) >= 0) {
        out[44] = uint8_t(enc.state);
        out[45] = uint8_t(enc.flags);
        out[46] = enc.error != 0 ? 1 : 0;
    }
    return kOk;
}

bool EncodingActive(VrHost& host) {
    // Asks the engine at the time of the call, unlike recordingActive, which is the service's own
    // mark. A recording can start only while this is true and the mark is not set.
    return EncoderStatusBit(host.resources().recording, EncoderOf(host) != nullptr, VRRecGetStatus) != 0;
}

// Leaves the recording resources, the kept load request and the preview block alone; freeing or
// taking those is up to the caller. The interface is let go before the lock, so another holder
// cannot get the lock while it is still in use here.
void DropEncoder(VrHost& host) {
    EncoderState& enc = host.state().encoder;
    enc.encoder.reset();
    enc.captureModule = false;
    enc.timeShiftLock.Release();
    host.state().flags &= ~(kStatePreviewRunning | kStateRecordingStarted);
}

void RebindResources(VrHost& host) {
    // The engine frees a port's resource before it binds a new one, and the
    // encoder plug-in's graph goes with it; the graph also feeds the
    // decoder's live sink, which goes with the playback resources. So the
    // recording resources are freed first, the playback ones bound anew,
    // then the recording ones, with what was loaded loaded again and a
    // preview that ran run again with its block.
    // A recording still marked active keeps its resource as it is: the
    // engine re-binds it in place or refuses.
    ResourceState& res = host.resources();
    if (host.recordingActive()) {
        if (res.playback) (void)AllocatePlaybackResources(host);
        if (res.recording) (void)AllocateRecordingResources(host);
        return;
    }
    EncoderState& enc = host.state().encoder;
    const bool recording = res.recording != nullptr;
    // Read before DropEncoder, which clears the preview flag.
    const bool previewing = recording && (host.state().flags & kStatePreviewRunning) != 0;
    // Taken out of the state, not copied: if a step below fails, no old request or block is left
    // behind. LoadEncoder and RunPreview fill them in again when they succeed.
    EncoderLoadRequest loaded = std::exchange(enc.loaded, {});
    std::vector<uint8_t> preview = std::exchange(enc.previewBlock, {});
    if (recording) {
        DropEncoder(host);
        (void)VRRecFreeResources(res.recording, 0);
        res.recording = nullptr;
    }
    if (res.playback) (void)AllocatePlaybackResources(host);
    // Stops when there was no recording resource before, when the new one cannot be had or when
    // nothing had been loaded; the playback resources have been bound anew by then.
    if (!recording || AllocateRecordingResources(host) != kOk || loaded.kind == EncoderLoadKind::None) return;
    if (LoadEncoder(host, std::move(loaded)) != kOk || !previewing) return;
    (void)RunPreview(host, std::move(preview));
}

// --- the commands ------------------------------------------------------------------------

int32_t RecLoadEncoderModule(VrHost& host, CommandContext& ctx) { return LoadIntoEncoderPlugin(host, ctx, EncoderLoadKind::Module); }
int32_t RecLoadEncoderClsid(VrHost& host, CommandContext& ctx) { return LoadIntoEncoderPlugin(host, ctx, EncoderLoadKind::ClassId); }
int32_t RecLoadCaptureModule(VrHost& host, CommandContext& ctx) { return LoadIntoEncoderPlugin(host, ctx, EncoderLoadKind::CaptureModule); }

int32_t RecSetMode(VrHost& host, CommandContext& ctx) {
    const size_t n = ctx.input.size();
    // The input is the mode and the minutes, and in the longer form the resolution too, four bytes
    // each. Sizes between or beyond these are refused.
    if (n != 8 && n != 12) return kInvalidParameter;
    TakeInput(ctx, n);
    RecModeRequest m;
    m.mode = uint32_t(RecInputWord(ctx, 0));
    m.minutes = RecInputWord(ctx, 4);
    m.resolution = n == 12 ? RecInputWord(ctx, 8) : m.mode == 0 ? 2 : 1;
    // Checked here for all modes, so a bad resolution is refused before the engine is asked, even
    // with modes 5 and 6, which choose their own.
    if (m.resolution < 0 || m.resolution > 5) return kInvalidParameter;
    if ((m.mode == 5 || m.mode == 6) && m.minutes <= 0) return kInvalidParameter;
    if (!HasResource(host)) return kResourcesMissing;
    if (EncodingActive(host)) return kStateBusy;
    return ApplyRecordingMode(host, m, true);
}

int32_t RecInputPort(VrHost& host, CommandContext& ctx) {
    if (!NoneOrAtLeast(ctx.input.size(), 4) || !NoneOrAtLeast(ctx.output.size(), 4)) return kInvalidParameter;
    if (!HasResource(host)) return kResourcesMissing;
    int32_t port = 0;
    const bool set = !ctx.input.empty();
    if (set) {
        TakeInput(ctx, 4);
        port = RecInputWord(ctx, 0);
        if (port < 0 || port > 2) return kInvalidParameter;
    }
    int32_t current = 0;
    // A null input pointer only queries. In both cases the plug-in reports the current port, which
    // is what the client gets.
    if (const int32_t r = EncCommand(host, kRecEncInputPort, set ? &port : nullptr, &current); r != 0)
        return host.Map(r);
    if (!ctx.output.empty()) WriteOutput32(ctx, uint32_t(current));
    return kOk;
}

int32_t RecVideoParam(VrHost& host, CommandContext& ctx) {
    return ParamCommand<VideoParamRecord, kVideoParamSize>(host, ctx, ReadVideoParam, WriteVideoParam, ValidVideoParam,
                                                           VideoParamOf);
}

int32_t RecAudioParam(VrHost& host, CommandContext& ctx) {
    return ParamCommand<AudioParamRecord, kAudioParamSize>(host, ctx, ReadAudioParam, WriteAudioParam, ValidAudioParam,
                                                           AudioParamOf);
}

int32_t RecEncoderReserved(VrHost& host, CommandContext& ctx) {
    if (!HasInterface(host)) return kResourcesMissing;
    if (ctx.input.empty()) return kOk;
    if (!TakeInput(ctx, kRecReservedSize)) return kInvalidParameter;
    // The client's three words are passed on with its process id as the second argument, and the
    // encoder's own return value is the answer, unmapped.
    return EncoderOf(host)->Reserved25(uint32_t(RecInputWord(ctx, 0)), uint32_t(ctx.task->pid()), uint32_t(RecInputWord(ctx, 4)),
                                     uint32_t(RecInputWord(ctx, 8)));
}

int32_t RecStart(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4)) return kInvalidParameter;
    const int64_t limit = RecInputWord(ctx, 0);
    if (limit < -1) return kInvalidParameter;
    if (!HasInterface(host)) return kResourcesMissing;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (host.recordingActive()) return kBusy;
    // The reverse of the parameter commands, which refuse while the encoder is active: here it has
    // to be active already.
    if (!EncodingActive(host)) return kStateBusy;
    ServiceState& st = host.state();
    int32_t remaining = 0;
    if (const int32_t r = RemainingRecordableTime(st, disc, host.disc().readOnly, false, remaining, VRFsGetDiscInfo);
        r != kOk)
        return r;
    // With 3600 seconds remaining, a limit of 600 gives 600, while -1 or 5000 gives 3600.
    const int64_t seconds = limit == -1 || limit >= remaining ? remaining : limit;
    // Reset before the start, so that a task waiting for the end does not wake on the end of an
    // earlier recording.
    host.ResetOnEveryTask(VREVT_REC_END);
    // The length of a frame in ticks of a 90 kHz clock: 3600 is 25 frames per second, 3003 is
    // 29.97. A recording of 600 seconds is 15000 frames in the first case and 17982 in the second.
    const int64_t unit = st.discTvSystem != 0 ? 3600 : 3003;
    const int64_t frames = seconds * 90000 / unit;
    // Follows the whole remaining time, not the shorter limit a client may have asked for.
    st.encoder.frameLimit = int64_t(remaining) * 90000 / unit;
    const int32_t started = VRRecStart(host.resources().recording, kRecMovie,
                                       int32_t(std::min<int64_t>(frames, INT32_MAX)), ctx.task.get(), 0, 0, 0);
    if (started != 0) return host.Map(started);
    st.flags |= kStateRecordingStarted;
    host.SetRecordingActive(true);
    uint8_t status[kRecStatusSize] = {};
    int32_t result = kOk;
    // Blocks the caller until the status shows state 3 and at least one frame. Running out of
    // polls is not an error in itself: the result is that of the last status read, and the
    // recording stays marked active.
    for (int poll = 0; poll < kRecStartPolls; ++poll) {
        if (poll > 0) std::this_thread::sleep_for(kRecStartPollPause);
        result = FillRecStatus(MakeRecStatusView(host), status);
        if (result == kOk && Get32(status, 0) == 3 && int32_t(Get32(status, 20)) > 0) break;
    }
    EntryPointRecord ep;
    ep.kind = kKindProgram;
    // The index is the current number of programs: 3 with three programs on the disc, and 0 when
    // the count is negative.
    ep.index = uint32_t(std::max(host.disc().programs, 0));
    ep.flags = kEpByFrame | kEpExists;
    ep.frame = 0;
    (void)st.pendingEntryPoints.Insert(ep);
    return result;
}

int32_t RecStop(VrHost& host, CommandContext&) {
    if (!host.disc().handle) return kNoDisc;
    if (!HasInterface(host)) return kResourcesMissing;
    // No end would ever lower the counter for a recording that is not
    // running, and the service would wait for it for good.
    if (!host.recordingActive()) return kStateBusy;
    // Raised before the stop, so that an end arriving while VRRecStop still runs finds the counter
    // up. It is lowered here only when the stop fails, as no end will then follow from it.
    host.RaiseRecordStop();
    const int32_t r = VRRecStop(host.resources().recording, 0);
    if (r == 0) return kOk;
    host.LowerRecordStop();
    return r == kErrBusy ? kStateBusy : host.Map(r);
}

int32_t RecPreviewStart(VrHost& host, CommandContext& ctx) {
    if (!HasInterface(host)) return kResourcesMissing;
    if (!NoneOrAtLeast(ctx.input.size(), kRecPreviewBlockSize)) return kInvalidParameter;
    host.ResetOnEveryTask(VREVT_ENCODER_NOTIFY);
    std::vector<uint8_t> block;
    if (!ctx.input.empty()) {
        // A longer input is accepted, but only its first 24 bytes make up the block.
        block.resize(kRecPreviewBlockSize);
        (void)ReadInput(ctx, block.data(), block.size());
    }
    return RunPreview(host, std::move(block));
}

int32_t RecPreviewStop(VrHost& host, CommandContext&) {
    if (!HasInterface(host)) return kResourcesMissing;
    if (host.recordingActive()) return kStateBusy;
    const int32_t r = EncCommand(host, kRecEncStopGraph, nullptr, nullptr);
    if (r != 0) return host.Map(r);
    // Cleared only after the graph has stopped, so a refused stop leaves the preview marked as
    // running.
    host.state().flags &= ~kStatePreviewRunning;
    return kOk;
}

int32_t RecGetStatus(VrHost& host, CommandContext& ctx) {
    if (!NoneOrAtLeast(ctx.output.size(), kRecStatusSize)) return kInvalidParameter;
    // Uses the view the host keeps instead of gathering one from the live state. Without an output
    // buffer the command only tells whether there are recording resources.
    const RecStatusView view = host.RecStatus();
    if (!view.recording) return kResourcesMissing;
    if (ctx.output.empty()) return kOk;
    uint8_t status[kRecStatusSize];
    const int32_t r = FillRecStatus(view, status);
    if (r != kOk) return r;
    WriteOutput(ctx, status, sizeof status);
    return kOk;
}

int32_t RecSetBoardParam(VrHost& host, CommandContext& ctx) {
    if (host.state().encoder.captureModule) return kCaptureModuleLoaded;
    if (!TakeInput(ctx, kRecBoardRecordSize)) return kInvalidParameter;
    if (!HasInterface(host)) return kResourcesMissing;
    // Only the first three words of the 88-byte record count: channel, flags and frequency.
    const kvr::VREncChannelInfo info{Get32(ctx.input.data(), 0), Get32(ctx.input.data(), 4), Get32(ctx.input.data(), 8)};
    const kiso::com::HRESULT r = EncoderOf(host)->SetBoardParameter(&info);
    return r < 0 ? host.Map(r) : kOk;
}

int32_t RecGetBoardParam(VrHost& host, CommandContext& ctx) {
    if (host.state().encoder.captureModule) return kCaptureModuleLoaded;
    if (ctx.output.size() < kRecBoardRecordSize || !NoneOrAtLeast(ctx.input.size(), 4)) return kInvalidParameter;
    if (!HasInterface(host)) return kResourcesMissing;
    uint32_t asked = 0;
    if (!ctx.input.empty()) (void)ReadInput32(ctx, asked);
    // The asked word packs the channel into its low half and the flags into its high half:
    // 0x00010005 asks for channel 5 with flags 1. Without an input both are 0.
    kvr::VREncChannelInfo info{asked & 0xFFFF, asked >> 16, 0};
    const kiso::com::HRESULT r = EncoderOf(host)->GetBoardParameter(&info);
    if (r < 0) return host.Map(r);
    WriteChannelRecord(ctx, info);
    return kOk;
}

int32_t RecSetChannel(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 4) || !NoneOrAtLeast(ctx.output.size(), kRecBoardRecordSize)) return kInvalidParameter;
    kvr::VREncChannelInfo info{};
    const int32_t r = TuneChannel(host, Get32(ctx.input.data(), 0), &info);
    // The record is written only on full success; a stop of the playback that failed after a good
    // tune leaves the output empty.
    if (r == kOk && !ctx.output.empty()) WriteChannelRecord(ctx, info);
    return r;
}

int32_t RecAudioMode(VrHost& host, CommandContext& ctx) {
    if (!NoneOrAtLeast(ctx.input.size(), 4) || !NoneOrAtLeast(ctx.output.size(), 4)) return kInvalidParameter;
    if (!HasInterface(host)) return kResourcesMissing;
    if (!ctx.input.empty()) {
        TakeInput(ctx, 4);
        const uint32_t mode = Get32(ctx.input.data(), 0);
        if (mode < 1 || mode > 4) return kInvalidParameter;
        if (const int32_t r = SetAudioModeOf(host, mode); r != kOk) return r;
    }
    if (!ctx.output.empty()) {
        uint32_t mode = 0, received = 0;
        const kiso::com::HRESULT r = EncoderOf(host)->GetAudioMode(&mode, &received);
        if (r < 0) return host.Map(r);
        // Two bits of the received sound are merged into the mode: mode 2 with 0x100 received is
        // answered as 0x102.
        WriteOutput32(ctx, mode | (received & kRecReceivedSound));
    }
    return kOk;
}

int32_t RecTunerControl(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, kRecTunerRecordSize) || !NoneOrAtLeast(ctx.output.size(), kRecTunerRecordSize))
        return kInvalidParameter;
    if (!HasInterface(host)) return kResourcesMissing;
    const uint32_t request = Get32(ctx.input.data(), 0);
    uint32_t value = Get32(ctx.input.data(), 4);
    uint32_t kind = 0;
    // Translates the client's codes to the plug-in's numbers, which do not follow the same order:
    // 0x20008 gives 6 and 0x2000A gives 4. Codes outside the list are refused before the plug-in
    // is called.
    switch (request) {
        case 0x20001: kind = 1; break;
        case 0x20002: kind = 2; break;
        case 0x20003: kind = 3; break;
        case 0x20008: kind = 6; break;
        case 0x20009: kind = 7; break;
        case 0x2000A: kind = 4; break;
        default: return kInvalidParameter;
    }
    // The number itself travels in the pointer argument. The value goes both ways: it holds the
    // client's word on the way in, and whatever it holds afterwards is returned beside the echoed
    // request code.
    const int32_t r = EncCommand(host, kRecEncTunerControl, reinterpret_cast<void*>(uintptr_t(kind)), &value);
    if (r != 0) return host.Map(r);
    uint8_t b[kRecTunerRecordSize];
    Put32(b, 0, request);
    Put32(b, 4, value);
    if (!ctx.output.empty()) WriteOutput(ctx, b, sizeof b);
    return kOk;
}

int32_t RecColorParam(VrHost& host, CommandContext& ctx) {
    if (host.state().encoder.captureModule) return kCaptureModuleLoaded;
    if (!HasInterface(host)) return kResourcesMissing;
    if (!NoneOrAtLeast(ctx.input.size(), kRecColorSize) || !NoneOrAtLeast(ctx.output.size(), kRecColorSize))
        return kInvalidParameter;
    kvr::VREncColorParam set{}, current{};
    const bool withInput = TakeInput(ctx, kRecColorSize) && !ctx.input.empty();
    if (withInput) {
        const uint8_t* in = ctx.input.data();
        // The five words fill the structure in the order of its members, and the answer below has
        // to list them in that same order.
        set = {int32_t(Get32(in, 0)), int32_t(Get32(in, 4)), int32_t(Get32(in, 8)), int32_t(Get32(in, 12)),
               int32_t(Get32(in, 16))};
    }
    const kiso::com::HRESULT r = EncoderOf(host)->SetColorParam(withInput ? &set : nullptr, &current);
    if (r < 0) return host.Map(r);
    if (!ctx.output.empty()) {
        uint8_t b[kRecColorSize];
        const int32_t words[5] = {current.reserved, current.brightness, current.contrast, current.saturation, current.hue};
        for (size_t i = 0; i < 5; ++i) Put32(b, 4 * i, uint32_t(words[i]));
        WriteOutput(ctx, b, sizeof b);
    }
    return kOk;
}

int32_t RecVideoOption(VrHost& host, CommandContext& ctx) {
    if (host.state().encoder.captureModule) return kCaptureModuleLoaded;
    if (!HasInterface(host)) return kResourcesMissing;
    if (!NoneOrAtLeast(ctx.input.size(), kRecOptionSize) || !NoneOrAtLeast(ctx.output.size(), kRecOptionSize))
        return kInvalidParameter;
    uint32_t options = 0;
    const bool withInput = !ctx.input.empty();
    if (withInput) {
        TakeInput(ctx, kRecOptionSize);
        // Only a change is refused while the encoder is active; a query without input still works.
        // Of the input's 12 bytes the first word alone is used.
        if (EncodingActive(host)) return kStateBusy;
        options = Get32(ctx.input.data(), 0);
    }
    kvr::VREncVideoOptions current{};
    const kiso::com::HRESULT r = EncoderOf(host)->SetVideoOption(withInput ? &options : nullptr, &current);
    if (r < 0) return host.Map(r);
    if (!ctx.output.empty()) {
        uint8_t b[kRecOptionSize];
        Put32(b, 0, current.options);
        Put32(b, 4, current.zero1);
        Put32(b, 8, current.zero2);
        WriteOutput(ctx, b, sizeof b);
    }
    return kOk;
}

int32_t RecAudioVolume(VrHost& host, CommandContext& ctx) {
    if (host.state().encoder.captureModule) return kCaptureModuleLoaded;
    if (!HasInterface(host)) return kResourcesMissing;
    if (!NoneOrAtLeast(ctx.input.size(), 4) || !NoneOrAtLeast(ctx.output.size(), 4)) return kInvalidParameter;
    int32_t volume = 0;
    const bool withInput = !ctx.input.empty();
    if (withInput) {
        TakeInput(ctx, 4);
        volume = RecInputWord(ctx, 0);
        // The range runs from -10000, the value TuneChannel mutes with, up to 0. Negative volumes
        // are answered as the same 32 bits: -10000 goes out as 0xFFFFD8F0.
        if (volume < kRecVolumeMute || volume > 0) return kInvalidParameter;
    }
    int32_t current = 0;
    const kiso::com::HRESULT r = EncoderOf(host)->SetAudioVolume(withInput ? &volume : nullptr, &current);
    if (r < 0) return host.Map(r);
    if (!ctx.output.empty()) WriteOutput32(ctx, uint32_t(current));
    return kOk;
}

}  // namespace vr::service

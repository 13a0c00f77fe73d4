// The fake encoder's extra commands, as the encoder plug-in answers them to
// the DVD-VR service: graph loads by module path, class id or capture
// module, the time-shift store, running and stopping the graph, the input,
// tuner requests, and an encoder interface that keeps and logs every
// setting handed to it. While the graph runs the status reports the
// encoder as encoding (bit 16 of the extra status word).
#include <algorithm>
#include <cstring>
#include <iterator>
#include <mutex>

#include "dvdvr/engine/tests/fakes/fake_enc_common.h"
#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"
#include "vr/vr_encoder.h"

namespace fake {
namespace {

using kiso::com::Guid;
using kiso::com::HRESULT;
namespace kvr = kiso::vr;

// Answers an encoder's extra commands and stands in for its interface, writing what it is given to
// one log under one mutex. A static initialiser registers the command and status functions as
// hooks, so the ENC table's extra slot asks here first. A load must come before running or
// stopping the graph, the input, the timeshift mode and handing out the interface; the other
// commands work without it. The graph's running flag then drives both the extra status and the
// interface's status. The exports read the log, reset it and call the stored notify hooks.
constexpr int32_t kExtraTunerControl = 0x10000003;
constexpr int32_t kExtraLoadModule = 0x10000011;
constexpr int32_t kExtraLoadClassId = 0x10000012;
constexpr int32_t kExtraLoadCaptureModule = 0x10000013;
constexpr int32_t kExtraRunGraph = 0x10000014;
constexpr int32_t kExtraStopGraph = 0x10000015;
constexpr int32_t kExtraGetEncoder = 0x10000018;
constexpr int32_t kExtraInputPort = 0x10000019;
constexpr int32_t kExtraTimeShiftStore = 0x10000023;
constexpr int32_t kExtraTimeShiftMode = 0x10000020;
constexpr int32_t kExtraSetShiftTime = 0x10000021;
constexpr int32_t kExtraTimeShiftSegment = 0x10000024;
constexpr int32_t kExtraShiftPosition = 0x10000025;
constexpr int32_t kExtraSetNotify = 0x10000016;
constexpr uint32_t kExtraEncodingBit = 1u << 16;
constexpr int32_t kExtraFailed = int32_t(0x80004005u);

struct FakeTimeShiftStoreArgs {
    uint32_t mode, maxFiles, fileMiB;
    char folder[1024];
};
// Three 4-byte words and 1024 characters make 1036 bytes. The command reads the caller's block
// through this layout, so padding or a changed field would shift what is read.
static_assert(sizeof(FakeTimeShiftStoreArgs) == 1036);

using FakeNotifyHook = void(uint32_t, uint32_t, uint32_t);
// The mutex guards all the other members. It is not recursive, so a function that holds it must
// not call one that locks it.
struct FakeExtraState {
    std::mutex mutex;
    FakeEncExtraLog log{};
    // Set by any load and cleared only by FakeEncExtraReset; stopping the graph leaves it set.
    bool loaded = false;
    FakeNotifyHook* hooks[3] = {};
};

FakeExtraState& extraState() {
    static FakeExtraState s;
    return s;
}

// Clearing first keeps the name terminated and free of the tail of a longer earlier one. The limit
// bounds the read and 255 bounds the copy: a 300-character path with limit 1024 keeps its first
// 255. Null gives an empty name.
void FakeExtraCopyName(char (&to)[256], const char* from, size_t limit) {
    std::memset(to, 0, sizeof to);
    if (!from) return;
    const size_t n = strnlen(from, std::min(limit, sizeof to - 1));
    std::memcpy(to, from, n);
}

// The interface lives as long as the plug-in; references are only counted.
class FakeEncoderInterface final : public kvr::IVREncoder {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override {
        if (!out) return kiso::com::E_POINTER;
        if (iid != kiso::com::IID_IUnknown && iid != kvr::IVREncoder::kIid) return kiso::com::E_NOINTERFACE;
        // The pointer goes out with a reference of its own, which the caller must release.
        AddRef();
        *out = this;
        return kiso::com::S_OK;
    }
    uint32_t AddRef() override { return Change(1); }
    uint32_t Release() override { return Change(-1); }

    HRESULT Initialize(uint32_t, const char*, kvr::IEncoderEventSink*) override { return 0; }
    HRESULT LoadEncoder(kiso::media::IGraphBuilder*, kiso::media::IPin**, kiso::media::IPin**, uint32_t*) override {
        return kiso::com::E_NOTIMPL;
    }
    HRESULT GraphConnected(kiso::media::IGraphBuilder*) override { return 0; }
    HRESULT ReleaseGraph(kiso::media::IGraphBuilder*) override { return 0; }
    HRESULT InitializeEncoder() override { return 0; }
    HRESULT TerminateEncoder() override { return 0; }
    HRESULT StartEncoder() override { return 0; }
    HRESULT StopEncoder() override { return 0; }
    HRESULT SetVideoSource(const uint32_t*, uint32_t*) override { return 0; }
    HRESULT SetVideoParam(const kvr::VREncVideoParam*, kvr::VREncVideoParam*) override { return 0; }
    HRESULT SetAudioParam(const kvr::VREncAudioParam*, kvr::VREncAudioParam*) override { return 0; }
    HRESULT SelChannel(uint32_t channel, kvr::VREncChannelInfo* info) override {
        int32_t r;
        // Asked before the lock and the log, so a failed tuning leaves no trace in the log.
        if (Hit("EncSelChannel", &r)) return r;
        std::lock_guard lock(extraState().mutex);
        FakeEncExtraLog& l = extraState().log;
        l.channel = channel;
        ++l.channelCalls;
        // Kept apart from volume, which later calls may change.
        l.volumeAtTune = l.volume;
        // The low 16 bits become the number, so 0x10005 gives 5, and the cable flag becomes 1 or
        // 0. The last value is the same for every channel, while the log keeps the full word.
        if (info) *info = {channel & 0xFFFF, (channel & kvr::kEncChannelCable) ? 1u : 0u, 91250000};
        return 0;
    }
    HRESULT SetBoardParameter(const kvr::VREncChannelInfo* info) override {
        if (!info) return kExtraFailed;
        std::lock_guard lock(extraState().mutex);
        FakeEncExtraLog& l = extraState().log;
        l.boardParam[0] = info->channel;
        l.boardParam[1] = info->flags;
        l.boardParam[2] = info->frequency;
        ++l.boardSets;
        return 0;
    }
    HRESULT GetBoardParameter(kvr::VREncChannelInfo* info) override {
        if (!info) return kExtraFailed;
        std::lock_guard lock(extraState().mutex);
        const FakeEncExtraLog& l = extraState().log;
        // Only the last set is remembered. After setting {5, 1, 77}, asking for channel 5 with
        // flags 1 gives 77, and with flags 0 gives 0.
        const bool same = info->channel == l.boardParam[0] && info->flags == l.boardParam[1];
        info->frequency = same ? l.boardParam[2] : 0;
        return 0;
    }
    HRESULT SetAudioMode(uint32_t mode) override {
        std::lock_guard lock(extraState().mutex);
        extraState().log.audioMode = mode;
        ++extraState().log.audioModeSets;
        return 0;
    }
    HRESULT GetAudioMode(uint32_t* mode, uint32_t* received) override {
        std::lock_guard lock(extraState().mutex);
        if (mode) *mode = extraState().log.audioMode;
        // Fixed, whatever mode was set.
        if (received) *received = 0x200;
        return 0;
    }
    HRESULT SetAudioVolume(const int32_t* volume, int32_t* current) override {
        std::lock_guard lock(extraState().mutex);
        // Null only reads. With both pointers given, the new value is stored first and then read
        // back; the colour and option calls work the same way.
        if (volume) {
            extraState().log.volume = *volume;
            ++extraState().log.volumeSets;
        }
        if (current) *current = extraState().log.volume;
        return 0;
    }
    HRESULT SetColorParam(const kvr::VREncColorParam* param, kvr::VREncColorParam* current) override {
        std::lock_guard lock(extraState().mutex);
        // A reference to the log's array, so the assignments below change the log itself.
        int32_t(&c)[5] = extraState().log.color;
        if (param) {
            c[0] = param->reserved, c[1] = param->brightness, c[2] = param->contrast;
            c[3] = param->saturation, c[4] = param->hue;
            ++extraState().log.colorSets;
        }
        if (current) *current = {c[0], c[1], c[2], c[3], c[4]};
        return 0;
    }
    HRESULT SetVideoOption(const uint32_t* options, kvr::VREncVideoOptions* current) override {
        std::lock_guard lock(extraState().mutex);
        if (options) {
            extraState().log.videoOptions = *options;
            ++extraState().log.optionSets;
        }
        if (current) *current = {extraState().log.videoOptions, 0, 0};
        return 0;
    }
    HRESULT GetEncStatus(kvr::VREncStatus* status) override {
        std::lock_guard lock(extraState().mutex);
        if (status)
            *status = {extraState().log.graphRunning ? kvr::kEncStateEncoding : kvr::kEncStateInitialised, 0, 0};
        return 0;
    }
    HRESULT Reserved25(uint32_t a, uint32_t pid, uint32_t b, uint32_t c) override {
        std::lock_guard lock(extraState().mutex);
        FakeEncExtraLog& l = extraState().log;
        l.reserved[0] = a, l.reserved[1] = pid, l.reserved[2] = b, l.reserved[3] = c;
        ++l.reservedCalls;
        // Reported as not implemented, though the arguments have been logged.
        return kiso::com::E_NOTIMPL;
    }

private:
    // The log counts references from 0 and the result adds one for the plug-in's own, so the first
    // AddRef returns 2 and its Release 1. Nothing is destroyed at any count. It locks the mutex,
    // so callers must not hold it.
    static uint32_t Change(int32_t by) {
        std::lock_guard lock(extraState().mutex);
        extraState().log.encoderRefs += by;
        return uint32_t(extraState().log.encoderRefs + 1);
    }
};

FakeEncoderInterface& encoderInterface() {
    static FakeEncoderInterface e;
    return e;
}

// Shared by the three kinds of load; a new load replaces the kind, name and notify object of the
// last. It takes the mutex itself.
int32_t FakeExtraLoad(int32_t kind, const char* name, size_t limit, void* notify) {
    std::lock_guard lock(extraState().mutex);
    FakeEncExtraLog& l = extraState().log;
    l.loadKind = kind;
    ++l.loads;
    FakeExtraCopyName(l.loadName, name, limit);
    l.loadNotify = notify;
    extraState().loaded = true;
    return 0;
}

bool FakeExtraCommand(int32_t code, void* in, void* out, int32_t& result) {
    const char* fault = nullptr;
    // This switch decides whether the code is known here and which fault belongs to it. An unknown
    // code returns false before anything is touched, and the shared slot answers it.
    switch (code) {
        case kExtraLoadModule: fault = "EncLoadEncoderModule"; break;
        case kExtraLoadClassId: fault = "EncLoadEncoderClsid"; break;
        case kExtraLoadCaptureModule: fault = "EncLoadCaptureModule"; break;
        case kExtraRunGraph: fault = "EncRunGraph"; break;
        case kExtraGetEncoder: fault = "EncGetEncoder"; break;
        case kExtraTunerControl: fault = "EncTunerControl"; break;
        case kExtraStopGraph:
        case kExtraInputPort:
        case kExtraTimeShiftStore:
        case kExtraTimeShiftMode:
        case kExtraSetShiftTime:
        case kExtraTimeShiftSegment:
        case kExtraShiftPosition:
        case kExtraSetNotify: break;
        default: return false;
    }
    // True even on a fault: the command counts as handled, with the injected result.
    if (fault && Hit(fault, &result)) return true;
    result = 0;
    // Loads are dealt with before the lock below, because FakeExtraLoad takes the same mutex.
    switch (code) {
        case kExtraLoadModule:
            if (!in) return (result = kExtraFailed), true;
            // For loads the out argument carries the notify object and nothing is written through
            // it.
            result = FakeExtraLoad(1, static_cast<const char*>(in), 1024, out);
            return true;
        case kExtraLoadClassId:
            if (!in) return (result = kExtraFailed), true;
            // A fixed text is logged; the class id behind in is not read.
            result = FakeExtraLoad(2, "class id", 256, out);
            return true;
        case kExtraLoadCaptureModule:
            // Null is accepted here and logs an empty name.
            result = FakeExtraLoad(3, static_cast<const char*>(in), 256, out);
            return true;
        default: break;
    }
    std::lock_guard lock(extraState().mutex);
    FakeEncExtraLog& l = extraState().log;
    switch (code) {
        case kExtraRunGraph:
            if (!extraState().loaded) return (result = kExtraFailed), true;
            l.graphRunning = 1;
            ++l.runs;
            l.runWithBlock = in != nullptr;
            return true;
        case kExtraStopGraph:
            if (!extraState().loaded) return (result = kExtraFailed), true;
            l.graphRunning = 0;
            ++l.stops;
            return true;
        case kExtraGetEncoder:
            if (!extraState().loaded || !in) return (result = kExtraFailed), true;
            // After a capture module load there is no interface to hand out.
            if (l.loadKind == 3) return (result = kiso::com::E_NOTIMPL), true;
            // Counted directly, since AddRef would lock the mutex already held here.
            ++l.encoderRefs;  // handed out with a reference
            ++l.encoderHandedOut;
            *static_cast<kvr::IVREncoder**>(in) = &encoderInterface();
            return true;
        case kExtraInputPort:
            if (!extraState().loaded) return (result = kExtraFailed), true;
            // Set before it is read, so a call with both pointers gets its own new value back.
            if (in) l.inputPort = *static_cast<const int32_t*>(in);
            if (out) *static_cast<int32_t*>(out) = l.inputPort;
            return true;
        case kExtraTunerControl:
            ++l.tunerCalls;
            // The in argument is the number itself, not a pointer, while out points to an input
            // value.
            l.lastTunerKind = uint32_t(reinterpret_cast<uintptr_t>(in));
            l.lastTunerValue = out ? *static_cast<const uint32_t*>(out) : 0;
            return true;
        case kExtraTimeShiftStore: {
            // Null succeeds without being logged.
            if (!in) return true;
            const auto* args = static_cast<const FakeTimeShiftStoreArgs*>(in);
            l.timeShiftMode = args->mode;
            l.timeShiftMaxFiles = args->maxFiles;
            l.timeShiftFileMiB = args->fileMiB;
            FakeExtraCopyName(l.timeShiftFolder, args->folder, sizeof args->folder);
            ++l.timeShiftStores;
            return true;
        }
        case kExtraTimeShiftMode:
            // Refused before any load and after a capture module load.
            if (!extraState().loaded || l.loadKind == 3) return (result = kiso::com::E_NOTIMPL), true;
            if (in) {
                l.liveTimeShiftMode = *static_cast<const uint32_t*>(in);
                ++l.timeShiftModeSets;
            }
            if (out) *static_cast<uint32_t*>(out) = l.liveTimeShiftMode;
            return true;
        case kExtraSetShiftTime:
            if (!in) return (result = kExtraFailed), true;
            std::memcpy(l.shiftTime, in, sizeof l.shiftTime);
            ++l.shiftTimeSets;
            return true;
        case kExtraTimeShiftSegment: {
            if (!in || !out) return (result = kExtraFailed), true;
            uint32_t answer[6] = {0, 1, 2, 3, 4, 5};
            // The request's first word replaces the leading 0: a request of 7 is answered with {7,
            // 1, 2, 3, 4, 5}. The caller's out block must hold 24 bytes.
            std::memcpy(answer, in, 4);
            std::memcpy(out, answer, sizeof answer);
            ++l.segmentQueries;
            return true;
        }
        case kExtraSetNotify:
            // The in argument must point to three function pointers in a row. Null keeps the
            // present hooks, yet the call is still counted.
            if (in) std::memcpy(extraState().hooks, in, sizeof extraState().hooks);
            ++l.notifySets;
            return true;
        case kExtraShiftPosition:
            // The position travels in the pointer argument itself, so 7 is answered with 70.
            if (out) *static_cast<int32_t*>(out) = int32_t(reinterpret_cast<intptr_t>(in)) * 10;
            return true;
        default: return false;
    }
}

// Always writes 16 bytes. While the graph runs the first word is 65536, bit 16, and the second 7;
// otherwise all are zero.
void FakeExtraStatus(void* out) {
    std::lock_guard lock(extraState().mutex);
    uint8_t words[16] = {};
    const uint32_t word0 = extraState().log.graphRunning ? kExtraEncodingBit : 0;
    const uint32_t word1 = extraState().log.graphRunning ? 7 : 0;
    std::memcpy(words, &word0, 4);
    std::memcpy(words + 4, &word1, 4);
    std::memcpy(out, words, sizeof words);
}

// Runs during static initialisation, before a table can be asked for. The hooks live in a
// function-local static that is built on first use, so the order in which source files are
// initialised does not matter.
[[maybe_unused]] const bool fakeExtraHooksSet = [] {
    SetEncExtraHooks({FakeExtraCommand, FakeExtraStatus});
    return true;
}();

}  // namespace
}  // namespace fake

KISO_CAPI void FakeEncExtraReset(void) {
    std::lock_guard lock(fake::extraState().mutex);
    const int32_t refs = fake::extraState().log.encoderRefs;
    fake::extraState().log = FakeEncExtraLog{};
    fake::extraState().log.encoderRefs = refs;  // held by whoever holds them
    // Running or stopping the graph fails again until the next load.
    fake::extraState().loaded = false;
    std::fill(std::begin(fake::extraState().hooks), std::end(fake::extraState().hooks), nullptr);
}

KISO_CAPI bool FakeEncCallHook(int32_t which, uint32_t a, uint32_t b) {
    fake::FakeNotifyHook* hook = nullptr;
    {
        std::lock_guard lock(fake::extraState().mutex);
        // Hook 1 is element 0; a number outside 1 to 3 leaves the pointer null.
        if (which >= 1 && which <= 3) hook = fake::extraState().hooks[which - 1];
    }
    if (!hook) return false;
    // Called with the mutex released, so the hook may itself issue extra commands or use the
    // interface.
    hook(a, b, 0);
    return true;
}

KISO_CAPI void FakeEncExtraRead(FakeEncExtraLog* out) {
    if (!out) return;
    // The whole log is copied under the lock, so its counts and values belong to the same moment.
    std::lock_guard lock(fake::extraState().mutex);
    *out = fake::extraState().log;
}

/*
 * Handles the requests that set and query the timeshift store, turning each command context into
 * registry access or a call to the encoder plug-in. The settings command works on the registry
 * alone. The mode, shift and segment commands pass NeedStore before they reach ShiftEncCommand,
 * and a non-zero answer of the plug-in goes through VrHost::Map. What the settings and mode
 * commands leave in the registry is read back at service start by StartAutomaticTimeShift, which
 * fills command contexts of its own and runs the same handler for the mode.
 */
#include "dvdvr/service/core/timeshift_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/service_state.h"
#include "dvdvr/service/core/vr_host.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"

namespace vr::service {
namespace {

// The encoder plug-in's timeshift commands.
constexpr int32_t kShiftEncMode = 0x10000020;
constexpr int32_t kShiftEncSetShiftTime = 0x10000021;
constexpr int32_t kShiftEncSegment = 0x10000024;

// Asks for the mode to be kept in the registry as well as applied: 0x80000002 stores 2 and hands 2
// to the plug-in.
constexpr uint32_t kShiftStoreBit = 0x80000000u;
constexpr uint32_t kShiftModeMask = 0x0FFFFFFFu;
constexpr size_t kShiftTimeSize = 8;
constexpr size_t kShiftSegmentRequestSize = 16;
constexpr size_t kShiftSegmentSize = 24;

std::string ShiftKeyPath(VrHost& host) { return "Software\\" + host.config().registryKey; }

// The port comes from the host's resources, so callers establish that the recording resource
// exists first.
int32_t ShiftEncCommand(VrHost& host, int32_t code, void* in, void* out) {
    return VRMgExtraCommand(kCategoryEncoder, kPlugTypeEnc, &host.resources().encoderPort, code, in, out);
}

// The recording resource and a module with the store: 0 or the answer.
int32_t NeedStore(VrHost& host) {
    // The missing resource is reported ahead of the capture module, so a client without either
    // condition met sees kResourcesMissing.
    if (!host.resources().recording) return kResourcesMissing;
    if (host.state().encoder.captureModule) return kTimeShiftNotImplemented;
    return kOk;
}

}  // namespace

// Each value that reads successfully replaces one default; without a key the result is mode 0, 50
// files of 100 MiB and an empty folder.
TimeShiftSettings ReadTimeShiftSettings(VrHost& host) {
    TimeShiftSettings s;
    kiso::reg::Key key;
    if (host.config().registryKey.empty() ||
        kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, ShiftKeyPath(host), key) != kiso::reg::kOk)
        return s;
    auto dword = [&](const char* name, uint32_t& v) {
        // Read into a local, so a failed query cannot disturb the default in v.
        uint32_t read = 0;
        if (key.QueryDword(name, read) == kiso::reg::kOk) v = read;
    };
    dword("TimeShiftMode", s.mode);
    dword("TimeShiftMaxFiles", s.maxFiles);
    dword("TimeShiftFileSize", s.fileMiB);
    std::string folder;
    // Cut at the first NUL or at 1023 bytes, whichever is less; find gives npos without a NUL, and
    // min then picks 1023. That leaves room for the terminator in the record.
    if (key.QueryString("TimeShiftFolder", folder) == kiso::reg::kOk)
        s.folder = folder.substr(0, std::min(folder.find('\0'), kTimeShiftFolderSize - 1));
    return s;
}

// The record must have room for 1036 bytes: three 32-bit words at 0, 4 and 8, then the 1024-byte
// folder field at 12. Clearing it first supplies the folder's terminator and padding.
void PutTimeShiftSettings(const TimeShiftSettings& s, uint8_t* record) {
    std::memset(record, 0, kTimeShiftSettingsSize);
    Put32(record, 0, s.mode);
    Put32(record, 4, s.maxFiles);
    Put32(record, 8, s.fileMiB);
    std::memcpy(record + 12, s.folder.data(), std::min(s.folder.size(), kTimeShiftFolderSize - 1));
}

// Input stores, output reports, and one call may do both, storing first.
int32_t TimeShiftSettingsCommand(VrHost& host, CommandContext& ctx) {
    if (!AbsentOrWhole(InputSize(ctx), kTimeShiftSettingsSize) ||
        !AbsentOrWhole(OutputSize(ctx), kTimeShiftSettingsSize))
        return kInvalidParameter;
    if (!host.resources().recording) return kResourcesMissing;
    if (InputSize(ctx)) {
        const uint8_t* in = ctx.input.data();
        // Taken as signed, so values from 0x80000000 up turn negative and are refused together
        // with zero.
        const int32_t files = int32_t(Get32(in, 4)), size = int32_t(Get32(in, 8));
        const uint8_t* folder = in + 12;
        const uint8_t* end = std::find(folder, folder + kTimeShiftFolderSize, uint8_t(0));
        // The search ends at the field's end when there is no NUL, which marks an unterminated
        // folder.
        if (files <= 0 || size <= 0 || end == folder + kTimeShiftFolderSize) return kInvalidParameter;
        TakeInput(ctx, kTimeShiftSettingsSize);
        // Failures to store are not the command's.
        kiso::reg::Key key;
        if (kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, ShiftKeyPath(host), key) == kiso::reg::kOk) {
            (void)key.SetDword("TimeShiftMode", Get32(in, 0) & kShiftModeMask);
            (void)key.SetDword("TimeShiftMaxFiles", uint32_t(files));
            (void)key.SetDword("TimeShiftFileSize", uint32_t(size));
            (void)key.SetString("TimeShiftFolder", std::string(folder, end));
        }
    }
    if (OutputSize(ctx)) {
        std::vector<uint8_t> out(kTimeShiftSettingsSize);
        // Read back from the registry, not echoed from the input: a value that could not be stored
        // shows its old content, and a mode sent as 0x10000001 returns as 1.
        PutTimeShiftSettings(ReadTimeShiftSettings(host), out.data());
        WriteOutput(ctx, out.data(), out.size());
    }
    return kOk;
}

int32_t TimeShiftModeCommand(VrHost& host, CommandContext& ctx) {
    if (const int32_t r = NeedStore(host); r != kOk) return r;
    uint32_t mode = 0, reported = 0;
    int32_t r = 0;
    if (!ReadInput32(ctx, mode)) {
        // Without a mode in the input this is a query: the plug-in gets no input and only fills in
        // the reported mode.
        r = ShiftEncCommand(host, kShiftEncMode, nullptr, &reported);
    } else {
        if (mode & kShiftStoreBit) {
            kiso::reg::Key key;
            if (kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, ShiftKeyPath(host), key) == kiso::reg::kOk)
                (void)key.SetDword("TimeShiftMode", mode & kShiftModeMask);
        }
        // The top bits are the service's: the store knows modes 0 to 2 only.
        mode &= kShiftModeMask;
        r = ShiftEncCommand(host, kShiftEncMode, &mode, &reported);
    }
    if (r != 0) return host.Map(r);
    // A smaller output buffer gets no mode, but the command still succeeds.
    if (OutputSize(ctx) >= 4) WriteOutput32(ctx, reported);
    return kOk;
}

int32_t TimeShiftSetShiftCommand(VrHost& host, CommandContext& ctx) {
    if (const int32_t r = NeedStore(host); r != kOk) return r;
    uint8_t time[kShiftTimeSize];
    if (!ReadInput(ctx, time, sizeof time)) return kInvalidParameter;
    const int32_t r = ShiftEncCommand(host, kShiftEncSetShiftTime, time, nullptr);
    return r != 0 ? host.Map(r) : kOk;
}

int32_t TimeShiftGetSegmentCommand(VrHost& host, CommandContext& ctx) {
    if (!host.resources().recording) return kResourcesMissing;
    // Sizes are tested before the capture module, so a short buffer gives kInvalidParameter even
    // while such a module is loaded.
    if (InputSize(ctx) < kShiftSegmentRequestSize || OutputSize(ctx) < kShiftSegmentSize) return kInvalidParameter;
    if (const int32_t r = NeedStore(host); r != kOk) return r;
    uint8_t request[kShiftSegmentRequestSize];
    // Zeroed so that bytes the plug-in leaves alone reach the client as 0.
    uint8_t segment[kShiftSegmentSize] = {};
    ReadInput(ctx, request, sizeof request);
    const int32_t r = ShiftEncCommand(host, kShiftEncSegment, request, segment);
    if (r != 0) return host.Map(r);
    WriteOutput(ctx, segment, sizeof segment);
    return kOk;
}

// A step that fails ends the sequence silently, and the steps before it are not undone here.
void StartAutomaticTimeShift(VrHost& host) {
    kiso::reg::Key key;
    if (host.config().registryKey.empty() ||
        kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, ShiftKeyPath(host), key) != kiso::reg::kOk)
        return;
    std::string module;
    uint32_t mode = 0;
    if (key.QueryString("EncoderModule", module) != kiso::reg::kOk || key.QueryDword("TimeShiftMode", mode) != kiso::reg::kOk)
        return;
    // Registry text may carry its terminator; it is cut here and exactly one is appended below.
    module = module.substr(0, module.find('\0'));
    if (module.empty() || mode == 0) return;
    CommandContext load;
    load.input.assign(module.begin(), module.end());
    load.input.push_back(0);
    if (RecLoadEncoderModule(host, load) != kOk) return;
    CommandContext preview;
    if (RecPreviewStart(host, preview) != kOk) return;
    CommandContext shift;
    shift.input.resize(4);
    // The mask also clears the store bit, so this call does not write back the registry value it
    // was read from.
    Put32(shift.input.data(), 0, mode & kShiftModeMask);
    (void)TimeShiftModeCommand(host, shift);
}

}  // namespace vr::service

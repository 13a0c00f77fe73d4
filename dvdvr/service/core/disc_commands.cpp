#include "dvdvr/service/core/disc_commands.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/drive_volume.h"
#include "dvdvr/service/core/user_defaults.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/vr_engine.h"

namespace vr::service {
namespace {

// VRDiscMount's open modes.
constexpr uint32_t kOpenRead = 1;
constexpr uint32_t kOpenReadWrite = 3;
constexpr uint32_t kMountFlagReadOnly = 1;

// Tray commands of the file-system plug-in.
constexpr int32_t kTrayEject = 1;
constexpr int32_t kTrayLoad = 2;
constexpr int32_t kTrayMediumPresent = 3;

// Media states.
constexpr uint32_t kMediaNone = 0;
constexpr uint32_t kMediaUnreadable = 1;
constexpr uint32_t kMediaReadable = 2;
constexpr uint32_t kMediaMounted = 3;

constexpr int32_t kDecoderSeekFlag = 0x200;
constexpr int32_t kMountedReadOnlyWriteRefused = int32_t(0x87780016);
constexpr int32_t kStillTime = 3;
constexpr uint32_t kTimeZoneType = 1;
constexpr size_t kManufacturerIdSize = 32;
constexpr uint32_t kNoTvSystem = 16;

// Fields of the engine's disc information.
constexpr size_t kInfoMediaKind = 12;
constexpr size_t kInfoFlags = 16;
constexpr size_t kInfoDiscId = 48;
constexpr size_t kInfoVolumeName = 52;
constexpr size_t kVolumeNameSize = 256;
constexpr size_t kInfoFsType = 312;
constexpr size_t kInfoRevisions = 316;

// Engine states of the playback and recording status that block a release:
// playing, and recording (the states the status command reports as 4 and 3).
bool Playing(uint32_t s) { return s == 8 || s == 16 || s == 17; }
bool Recording(uint32_t s) { return (s >= 8 && s <= 11) || s == 16 || s == 17; }

bool PlaybackRunning(VrPlyResource* ply) {
    if (!ply) return false;
    PiStatusRecord status{};
    return VRPlyGetStatus(ply, &status, 0) >= 0 && Playing(status.state);
}

bool RecordingRunning(VrRecResource* rec) {
    if (!rec) return false;
    PiStatusRecord status{};
    uint8_t extra[16] = {};
    return VRRecGetStatus(rec, &status, extra) >= 0 && Recording(status.state);
}

std::vector<PiPortInfoEntry> FileSystemPorts() {
    const int32_t count = VRMgGetPortInfoTable(kCategoryFileSystem, nullptr, 0, 0);
    if (count <= 0) return {};
    std::vector<PiPortInfoEntry> ports(static_cast<size_t>(count));
    const int32_t got = VRMgGetPortInfoTable(kCategoryFileSystem, ports.data(), count, 0);
    ports.resize(size_t(got > 0 && got <= count ? got : 0));
    return ports;
}

// The input is absent or holds at least 4 bytes; 1 to 3 bytes are refused.
bool OptionalIndex(CommandContext& ctx, bool& given, uint32_t& index) {
    given = InputSize(ctx) != 0;
    return !given || ReadInput32(ctx, index);
}

void WriteResumeMarker(VrHost& host) {
    ServiceState& st = host.state();
    const PositionRecord& m = st.resumeMarker;
    if (!st.disc || (m.kind != 1 && m.kind != 2)) return;
    (void)VRIfoSetResumeMarker(st.disc, int32_t(m.kind - 1), int32_t(m.index + 1), int32_t(m.frame), 0);
}

PositionRecord ReadResumeMarker(VrDiscHandle* disc) {
    VrPgPlPosition p{};
    if (VRIfoGetResumeMarker(disc, &p, 0) != 0 || (p.selector != 0 && p.selector != 1) || p.id < 1) return {};
    return {uint32_t(p.selector + 1), uint32_t(p.id - 1), 0, uint32_t(p.frame)};
}

// Takes the disc out of the state: the resources are bound anew without
// it, the clients' cell tables go, and the engine unmounts it.
int32_t UnmountDisc(VrHost& host) {
    ServiceState& st = host.state();
    VrDiscHandle* disc = st.disc;
    st.disc = nullptr;
    const DiscHooks& h = host.hooks();
    if (st.rec && h.rebindRecording) (void)h.rebindRecording(host);
    if (st.ply && h.rebindPlayback) (void)h.rebindPlayback(host);
    if (!disc) return kOk;
    if (h.dropCellTables) h.dropCellTables(host);
    return VRDiscUnMount(disc, 0, 0);
}

// Steps after the engine mounted the disc that can fail: the disc
// information, the manufacturer id, the counts and the TV system.
int32_t DescribeDisc(VrHost& host, uint32_t mountFlags, bool& unmountOnFailure) {
    ServiceState& st = host.state();
    uint8_t info[kEngineDiscInfoSize] = {};
    unmountOnFailure = false;
    if (const int32_t rc = VRFsGetDiscInfo(st.disc, 0, 0, 0, info, nullptr); rc != 0) return host.Map(rc);
    st.discId = Get32(info, kInfoDiscId);
    const char* name = reinterpret_cast<const char*>(info + kInfoVolumeName);
    st.volumeName.assign(name, strnlen(name, kVolumeNameSize - 1));

    unmountOnFailure = true;
    if (mountFlags == 0) {
        uint8_t id[kManufacturerIdSize] = {};
        const std::string& configured = host.config().manufacturerId;
        std::memcpy(id, configured.data(), std::min(configured.size(), sizeof id));
        if (const int32_t rc = VRMnfSetMNF_ID(st.disc, id, 0); rc != 0) return host.Map(rc);
    }
    const int32_t programs = VRFldGetNumofPGPL(st.disc, 0, 0);
    if (programs < 0) return host.Map(programs);
    int32_t entryPoints = 0;
    for (int32_t id = 1; id <= programs; ++id) {
        VrPgPlInfo pg{};
        if (const int32_t rc = VRFldGetPGPLInfo(st.disc, 0, id, &pg, 0); rc != 0) return host.Map(rc);
        entryPoints += pg.allEntryPoints;
    }
    const int32_t playlists = VRFldGetNumofPGPL(st.disc, 1, 0);
    if (playlists < 0) return host.Map(playlists);
    uint8_t tv = uint8_t(kNoTvSystem);
    if (const int32_t rc = VRIfoGetTvSystem(st.disc, &tv, 0); rc != 0) return host.Map(rc);
    st.programCount = programs;
    st.playlistCount = playlists;
    st.entryPointCount = entryPoints;
    st.discTvSystem = tv == 0 || tv == 1 ? tv : host.tvStandard();
    return kOk;
}

// New texts take the user's character set and time zone; the defaults are
// given to the engine only when the disc's TV system is the configured one.
void SetTextDefaults(VrHost& host) {
    ServiceState& st = host.state();
    const uint32_t charSet = UserCharacterSet();
    host.setCharacterSet(charSet);
    const int32_t timeZone[2] = {int32_t(kTimeZoneType), TimeZoneBiasMinutes()};
    const uint32_t configured = host.tvStandard() != 0 ? 1 : 0;
    const int32_t apply = (st.discTvSystem != 0 ? 1 : 0) == configured ? 1 : 0;
    (void)VRFsInitializeDisc(st.disc, kStillTime, timeZone, int32_t(charSet), &apply);
}

}  // namespace

uint32_t DriveMask(std::span<const PiPortInfoEntry> ports) {
    uint32_t mask = 0;
    for (const PiPortInfoEntry& e : ports)
        if (e.port.moduleId >= 1 && e.port.moduleId <= 32) mask |= 1u << (e.port.moduleId - 1);
    return mask;
}

bool FindDrivePort(uint32_t driveIndex, PortInfo& out) {
    if (driveIndex == UINT32_MAX) return false;  // no module id 0
    for (const PiPortInfoEntry& e : FileSystemPorts())
        if (e.port.moduleId == driveIndex + 1) {
            out = e.port;
            return true;
        }
    return false;
}

void BuildDiscInfoReply(const uint8_t* info, uint8_t* reply) {
    std::memset(reply, 0, kDiscInfoReplySize);
    const char* name = reinterpret_cast<const char*>(info + kInfoVolumeName);
    std::memcpy(reply, name, strnlen(name, kVolumeNameSize - 1));
    Put32(reply, 256, Get32(info, kInfoDiscId));
    Put32(reply, 260, 254);
    Put32(reply, 264, 6);
    const uint32_t fsType = Get32(info, kInfoFsType);
    const char* fsName = fsType == 2 ? "UDFFS" : fsType == 3 ? "UDFFS20" : "UNKNOWN";
    std::memcpy(reply + 268, fsName, std::strlen(fsName));
    Put32(reply, 284, (Get32(info, kInfoMediaKind) & 0x7FFFFFFFu) | (Get32(info, kInfoFlags) & 1u) << 31);
    Put32(reply, 288, fsType);
    for (size_t i = 0; i < 3; ++i) Put32(reply, 292 + 4 * i, Get32(info, kInfoRevisions + 4 * i));
}

int32_t ReleaseDisc(VrHost& host) {
    ServiceState& st = host.state();
    if (st.playbackActive) {
        if (PlaybackRunning(st.ply)) return kBusy;
        st.playbackActive = false;
    }
    if (host.recordingActive()) {
        if (RecordingRunning(st.rec)) return kBusy;
        host.setRecordingActive(false);
    }
    WriteResumeMarker(host);
    const bool hadDisc = st.disc != nullptr;
    const int32_t rc = UnmountDisc(host);
    if (hadDisc && host.hooks().storeCache) host.hooks().storeCache(host);
    const int32_t mapped = host.Map(rc);
    st.flags &= kStateReleaseKeep;
    st.programCount = 0;
    return mapped;
}

int32_t DiscMount(VrHost& host, CommandContext& ctx) {
    ServiceState& st = host.state();
    uint8_t request[8];
    if (!ReadInput(ctx, request, sizeof request)) return kInvalidParameter;
    if (st.disc) return kWrongDiscState;
    const uint32_t driveIndex = Get32(request, 0);
    const uint32_t mountFlags = Get32(request, 4);
    st.driveIndex = driveIndex;
    PortInfo port{};
    if (!FindDrivePort(driveIndex, port)) {
        st.flags &= ~(kStateMounted | kStateReadOnly);
        return kInvalidParameter;
    }
    const bool readOnly = (mountFlags & kMountFlagReadOnly) != 0;
    if (readOnly) st.flags |= kStateReadOnly;
    else st.flags &= ~kStateReadOnly;
    if (host.hooks().prepareCache) host.hooks().prepareCache(host, driveIndex);

    int32_t error = 0;
    VrDiscHandle* disc = VRDiscMount(&port, readOnly ? kOpenRead : kOpenReadWrite, &error, nullptr);
    int32_t mapped = host.Map(error);
    // A write-protected disc mounts for reading.
    if (readOnly && (mapped == kWriteProtected || mapped == kMountedReadOnlyWriteRefused)) mapped = kOk;
    st.remainingSeconds.fill(-1);
    if (!disc || mapped != kOk) {
        if (disc) (void)VRDiscUnMount(disc, 0, 0);
        st.flags &= ~(kStateMounted | kStateReadOnly);
        return mapped != kOk ? mapped : kChannelFailure;
    }
    st.disc = disc;
    if (st.ply && host.hooks().rebindPlayback) (void)host.hooks().rebindPlayback(host);
    if (st.rec && host.hooks().rebindRecording) (void)host.hooks().rebindRecording(host);

    bool unmountOnFailure = false;
    if (const int32_t rc = DescribeDisc(host, mountFlags, unmountOnFailure); rc != kOk) {
        if (unmountOnFailure) {
            (void)UnmountDisc(host);
            st.flags &= ~(kStateMounted | kStateReadOnly);
        }
        return rc;
    }
    SetTextDefaults(host);
    if (host.hooks().loadCache) host.hooks().loadCache(host);
    st.resumeMarker = ReadResumeMarker(st.disc);
    if (st.ply) {
        const PositionRecord& m = st.resumeMarker;
        (void)VRPlySeek(st.ply, int32_t(m.kind - 1), int32_t(m.index + 1), int32_t(m.frame), kDecoderSeekFlag, 0);
    }
    st.flags |= kStateMounted;
    return kOk;
}

int32_t DiscUnmount(VrHost& host, CommandContext& ctx) {
    bool given = false;
    uint32_t unused = 0;
    if (!OptionalIndex(ctx, given, unused)) return kInvalidParameter;
    return ReleaseDisc(host);
}

int32_t DiscGetDrives(VrHost& host, CommandContext& ctx) {
    if (OutputSize(ctx) < 4) return kInvalidParameter;
    std::vector<PiPortInfoEntry> ports = FileSystemPorts();
    if (!ports.empty() && !host.state().disc) {
        // The plug-in looks for drives again before the mask is built.
        PortInfo first = ports.front().port;
        (void)VRMgExtraCommand(kCategoryFileSystem, kPlugTypeFsio, &first, kRescanDrives, nullptr,
                               nullptr);
        ports = FileSystemPorts();
    }
    WriteOutput32(ctx, DriveMask(ports));
    return kOk;
}

int32_t DiscGetInfo(VrHost& host, CommandContext& ctx) {
    if (OutputSize(ctx) < kDiscInfoReplyLeast) return kInvalidParameter;
    ServiceState& st = host.state();
    if (!st.mounted()) return kWrongDiscState;
    uint8_t info[kEngineDiscInfoSize] = {};
    if (const int32_t rc = VRFsGetDiscInfo(st.disc, 0, 0, 0, info, nullptr); rc != 0) return host.Map(rc);
    uint8_t reply[kDiscInfoReplySize];
    BuildDiscInfoReply(info, reply);
    WriteOutput(ctx, reply, sizeof reply);
    return kOk;
}

int32_t DiscEject(VrHost& host, CommandContext& ctx) {
    ServiceState& st = host.state();
    bool given = false;
    uint32_t driveIndex = 0;
    if (!OptionalIndex(ctx, given, driveIndex)) return kInvalidParameter;
    if (!given || (st.disc && driveIndex == st.driveIndex)) {
        // A playback or recording that refuses the release keeps the tray
        // shut; any other outcome of the release leaves the eject to go on.
        if (ReleaseDisc(host) == kBusy) return kBusy;
        if (!given) driveIndex = st.driveIndex;
    }
    PortInfo port{};
    if (!FindDrivePort(driveIndex, port)) return kInvalidParameter;
    int32_t out = 0;
    return host.Map(VRMgFsioControlDisc(&port, kTrayEject, &out));
}

int32_t DiscLoad(VrHost& host, CommandContext& ctx) {
    uint32_t driveIndex = 0;
    if (!ReadInput32(ctx, driveIndex)) return kInvalidParameter;
    if (host.state().disc && driveIndex == host.state().driveIndex) return kOk;
    PortInfo port{};
    if (!FindDrivePort(driveIndex, port)) return kInvalidParameter;
    int32_t out = 0;
    return host.Map(VRMgFsioControlDisc(&port, kTrayLoad, &out));
}

int32_t DiscGetMediaState(VrHost& host, CommandContext& ctx) {
    uint32_t driveIndex = 0;
    if (OutputSize(ctx) < 4 || !ReadInput32(ctx, driveIndex)) return kInvalidParameter;
    PortInfo port{};
    if (!FindDrivePort(driveIndex, port)) return kInvalidParameter;
    uint32_t state = kMediaNone;
    // The mounted disc is not touched: its drive is busy with the engine.
    if (host.state().mounted() && driveIndex == host.state().driveIndex) {
        state = kMediaMounted;
    } else {
        // The plug-in answers the presence either in its result or, when it
        // gives one, in the value.
        int32_t present = 1;
        if (VRMgFsioControlDisc(&port, kTrayMediumPresent, &present) == 0 && present != 0)
            state = DriveVolumeReadable(driveIndex) ? kMediaReadable : kMediaUnreadable;
    }
    WriteOutput32(ctx, state);
    return kOk;
}

int32_t ReleaseAll(VrHost& host, CommandContext&) {
    ServiceState& st = host.state();
    if (host.recordingActive() && st.rec) (void)VRRecStop(st.rec, 0);
    if (st.playbackActive && st.ply) (void)VRPlyStop(st.ply, 0);
    // The ends arrive as messages; a playback or recording that does not
    // end in time is left as it is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReleaseAllWaitMs);
    while (st.playbackActive || host.recordingActive()) {
        if (std::chrono::steady_clock::now() >= deadline) return kBusy;
        if (!host.HandleQueuedEnd()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const DiscHooks& h = host.hooks();
    if (st.rec && h.freeRecording) (void)h.freeRecording(host);
    (void)ReleaseDisc(host);
    if (st.ply && h.freePlayback) (void)h.freePlayback(host);
    return kOk;
}

}  // namespace vr::service

/*
 * Serves the commands that mount, release, describe, eject and load a disc, and keeps the host's
 * disc state in step with the engine. A mount finds the drive's port, opens the disc, rebinds held
 * resources, reads the disc's details and only then raises the mounted flag. A release goes the
 * other way: it refuses while playback or recording runs, writes the resume marker back while the
 * handle still exists, then drops the disc. Drive indexes from clients are 0-based while the
 * engine's module ids are 1-based, and programs and playlists differ in the same way, so the
 * conversions are made at these borders.
 */
#include "dvdvr/service/core/disc_commands.h"

#include <array>
#include <cstring>
#include <vector>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/drive_volume.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/text_rules.h"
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
// Preset before the engine is asked for the TV system. It is neither 0 nor 1, so a value the
// engine leaves untouched falls back to the configured standard.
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

// The handle alone is not enough: DiscMount stores it before the disc has been described, and
// raises the flag as its last step.
bool Mounted(VrHost& host) { return host.disc().handle && (host.state().flags & kStateMounted) != 0; }

// A missing resource or a failed status query counts as not running, so neither can block a
// release.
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

// Asks twice: with no buffer for the count, then with a buffer of that size. The second answer
// decides the final length, so 3 announced and 2 delivered gives 2 entries. A negative answer, or
// one above the buffer's size, gives an empty list.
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
    // An absent input succeeds and leaves index as it was, so the caller must look at given before
    // using it.
    given = InputSize(ctx) != 0;
    return !given || ReadInput32(ctx, index);
}

// The resume marker: kind (1 program, 2 playlist), 0-based index,
// cell-table id, frame.
using Marker = std::array<uint32_t, 4>;
// The very start of the first program: kind 1 and index 0 become the engine's selector 0 and id 1.
constexpr Marker kNoMarker{1, 0, 0, 0};

// Turns the marker into the engine's numbering: kind 2, index 4, frame 900 becomes selector 1, id
// 5, frame 900. The cell-table id is not passed on. Any other kind writes nothing, and an engine
// failure is ignored so that a release can go on.
void WriteResumeMarker(VrHost& host) {
    const DiscState& d = host.disc();
    const Marker& m = d.resumeMarker;
    if (!d.handle || (m[0] != 1 && m[0] != 2)) return;
    (void)VRIfoSetResumeMarker(d.handle, int32_t(m[0] - 1), int32_t(m[1] + 1), int32_t(m[3]), 0);
}

// The inverse of WriteResumeMarker. An engine error, an unknown selector or an id below 1, which
// would wrap when made 0-based, gives the default marker instead.
Marker ReadResumeMarker(VrDiscHandle* disc) {
    VrPgPlPosition p{};
    if (VRIfoGetResumeMarker(disc, &p, 0) != 0 || (p.selector != 0 && p.selector != 1) || p.id < 1) return kNoMarker;
    return {uint32_t(p.selector + 1), uint32_t(p.id - 1), 0, uint32_t(p.frame)};
}

// Steps after the engine mounted the disc that can fail: the disc
// information, the manufacturer id, the counts and the TV system.
int32_t DescribeDisc(VrHost& host, uint32_t mountFlags, bool& unmountOnFailure) {
    ServiceState& st = host.state();
    DiscState& d = host.disc();
    uint8_t info[kEngineDiscInfoSize] = {};
    // A failure to read the disc information leaves the handle in place; the caller drops the disc
    // only for failures after this step.
    unmountOnFailure = false;
    if (const int32_t rc = VRFsGetDiscInfo(d.handle, 0, 0, 0, info, nullptr); rc != 0) return host.Map(rc);
    d.id = Get32(info, kInfoDiscId);
    const char* name = reinterpret_cast<const char*>(info + kInfoVolumeName);
    // At most 255 bytes are taken, so a name that fills its field without a terminator does not
    // run into the next field.
    st.volumeName.assign(name, strnlen(name, kVolumeNameSize - 1));

    unmountOnFailure = true;
    // Only a mount with no flag at all sets the manufacturer id; read-only or any other bit skips
    // it. The id is cut at 32 bytes or padded with zeros.
    if (mountFlags == 0) {
        uint8_t id[kManufacturerIdSize] = {};
        const std::string& configured = host.config().manufacturerId;
        std::memcpy(id, configured.data(), std::min(configured.size(), sizeof id));
        if (const int32_t rc = VRMnfSetMNF_ID(d.handle, id, 0); rc != 0) return host.Map(rc);
    }
    const int32_t programs = VRFldGetNumofPGPL(d.handle, 0, 0);
    if (programs < 0) return host.Map(programs);
    const int32_t entryPoints = CountAllEntryPoints(d.handle, programs);
    if (entryPoints < 0) return host.Map(entryPoints);
    const int32_t playlists = VRFldGetNumofPGPL(d.handle, 1, 0);
    if (playlists < 0) return host.Map(playlists);
    uint8_t tv = uint8_t(kNoTvSystem);
    if (const int32_t rc = VRIfoGetTvSystem(d.handle, &tv, 0); rc != 0) return host.Map(rc);
    // The counts are stored together once every query has succeeded, so a failure midway leaves
    // the earlier counts unchanged.
    d.programs = programs;
    d.playlists = playlists;
    st.entryPointCount = entryPoints;
    st.discTvSystem = tv == 0 || tv == 1 ? tv : host.tvStandard();
    return kOk;
}

// New texts take the user's character set and time zone; the defaults are
// given to the engine only when the disc's TV system is the configured one.
void SetTextDefaults(VrHost& host) {
    ServiceState& st = host.state();
    const uint32_t charSet = CharacterSetOf(CurrentUserLanguage());
    host.SetCharacterSet(charSet);
    const int32_t timeZone[2] = {int32_t(kTimeZoneType), TimeZoneBiasMinutes()};
    // Both standards are reduced to 0 or 1 before they are compared. A configured 0 with a disc
    // value of 1 gives apply 0.
    const uint32_t configured = host.tvStandard() != 0 ? 1 : 0;
    const int32_t apply = (st.discTvSystem != 0 ? 1 : 0) == configured ? 1 : 0;
    (void)VRFsInitializeDisc(host.disc().handle, kStillTime, timeZone, int32_t(charSet), &apply);
}

}  // namespace

// Module id 1 is bit 0, so ids 1 and 3 give mask 5. Ids outside 1 to 32 have no bit and are
// skipped, which also keeps the shift within the word.
uint32_t DriveMask(std::span<const PiPortInfoEntry> ports) {
    uint32_t mask = 0;
    for (const PiPortInfoEntry& e : ports)
        if (e.port.moduleId >= 1 && e.port.moduleId <= 32) mask |= 1u << (e.port.moduleId - 1);
    return mask;
}

// Leaves out untouched when no port matches. The largest index is refused first because adding 1
// would wrap it to 0.
bool FindDrivePort(uint32_t driveIndex, PortInfo& out) {
    if (driveIndex == UINT32_MAX) return false;  // no module id 0
    for (const PiPortInfoEntry& e : FileSystemPorts())
        if (e.port.moduleId == driveIndex + 1) {
            out = e.port;
            return true;
        }
    return false;
}

// Clearing the whole reply first supplies the terminators of both texts, which are copied without
// one, and zeroes any gaps.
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
    // Bit 31 carries the lowest flag bit and the rest the media kind: kind 5 with the flag set
    // becomes 0x80000005.
    Put32(reply, 284, (Get32(info, kInfoMediaKind) & 0x7FFFFFFFu) | (Get32(info, kInfoFlags) & 1u) << 31);
    Put32(reply, 288, fsType);
    for (size_t i = 0; i < 3; ++i) Put32(reply, 292 + 4 * i, Get32(info, kInfoRevisions + 4 * i));
}

// An active mark is checked against the engine, and a stale one is cleared rather than blocking
// the release. The marker must be written before DropDisc, since it needs the handle. The state
// flags are trimmed whatever DropDisc returns.
int32_t ReleaseDisc(VrHost& host) {
    ResourceState& res = host.resources();
    if (res.playbackActive) {
        if (PlaybackRunning(res.playback)) return kBusy;
        res.playbackActive = false;
    }
    if (host.recordingActive()) {
        if (RecordingRunning(res.recording)) return kBusy;
        host.SetRecordingActive(false);
    }
    WriteResumeMarker(host);
    const int32_t result = DropDisc(host);
    host.state().flags &= kStateReleaseKeep;
    return result;
}

int32_t DiscMount(VrHost& host, CommandContext& ctx) {
    ServiceState& st = host.state();
    DiscState& d = host.disc();
    uint8_t request[8];
    if (!ReadInput(ctx, request, sizeof request)) return kInvalidParameter;
    if (d.handle) return kNoDisc;
    const uint32_t driveIndex = Get32(request, 0);
    const uint32_t mountFlags = Get32(request, 4);
    // Kept even when the mount fails, so a later eject without input addresses this drive.
    st.driveIndex = driveIndex;
    PortInfo port{};
    if (!FindDrivePort(driveIndex, port)) {
        st.flags &= ~(kStateMounted | kStateReadOnly);
        return kInvalidParameter;
    }
    const bool readOnly = (mountFlags & kMountFlagReadOnly) != 0;
    if (readOnly) st.flags |= kStateReadOnly;
    else st.flags &= ~kStateReadOnly;
    d.readOnly = readOnly;
    // The thumbnail cache keeps the drive's navigation data, to tell at
    // the cache's opening whether the disc changed.
    std::vector<uint8_t> navigation;
    if (host.thumbnails().enabled()) (void)ReadDriveNavigation(driveIndex, navigation);
    host.thumbnails().PrepareMount(navigation);

    int32_t error = 0;
    VrDiscHandle* disc = VRDiscMount(&port, readOnly ? kOpenRead : kOpenReadWrite, &error, nullptr);
    int32_t mapped = host.Map(error);
    // A write-protected disc mounts for reading.
    if (readOnly && (mapped == kWriteProtected || mapped == kMountedReadOnlyWriteRefused)) mapped = kOk;
    st.remainingSeconds.fill(-1);
    // Success needs both a handle and a good code. A handle that came with an error is unmounted
    // here, and a missing handle without an error is reported as a channel failure.
    if (!disc || mapped != kOk) {
        if (disc) (void)VRDiscUnMount(disc, 0, 0);
        st.flags &= ~(kStateMounted | kStateReadOnly);
        d = DiscState{};
        return mapped != kOk ? mapped : kChannelFailure;
    }
    // Stored before the steps below because DescribeDisc, SetTextDefaults and the marker all work
    // through this handle.
    d.handle = disc;
    d.mountedBy = TaskPid(ctx);
    // The resources held are bound to the disc.
    RebindResources(host);

    bool unmountOnFailure = false;
    if (const int32_t rc = DescribeDisc(host, mountFlags, unmountOnFailure); rc != kOk) {
        if (unmountOnFailure) {
            (void)DropDisc(host);
            st.flags &= ~(kStateMounted | kStateReadOnly);
        }
        return rc;
    }
    SetTextDefaults(host);
    (void)host.thumbnails().Open(d.id);
    d.resumeMarker = ReadResumeMarker(d.handle);
    if (VrPlyResource* ply = host.resources().playback) {
        const Marker& m = d.resumeMarker;
        (void)VRPlySeek(ply, int32_t(m[0] - 1), int32_t(m[1] + 1), int32_t(m[3]), kDecoderSeekFlag, 0);
    }
    // Set last, so Mounted stays false until every step that can fail is over.
    st.flags |= kStateMounted;
    return kOk;
}

int32_t DiscUnmount(VrHost& host, CommandContext& ctx) {
    bool given = false;
    uint32_t unused = 0;
    // The index is checked for length only; its value is not used, and the disc held is the one
    // released.
    if (!OptionalIndex(ctx, given, unused)) return kInvalidParameter;
    return ReleaseDisc(host);
}

int32_t DiscGetDrives(VrHost& host, CommandContext& ctx) {
    if (OutputSize(ctx) < 4) return kInvalidParameter;
    std::vector<PiPortInfoEntry> ports = FileSystemPorts();
    if (!ports.empty() && !host.disc().handle) {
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
    if (!Mounted(host)) return kNoDisc;
    uint8_t info[kEngineDiscInfoSize] = {};
    if (const int32_t rc = VRFsGetDiscInfo(host.disc().handle, 0, 0, 0, info, nullptr); rc != 0) return host.Map(rc);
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
    // Naming another drive leaves the mounted disc alone: with drive 2 mounted, ejecting drive 3
    // skips the release.
    if (!given || (host.disc().handle && driveIndex == st.driveIndex)) {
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
    // The mounted drive already holds its disc, so the tray is not touched and the command
    // succeeds.
    if (host.disc().handle && driveIndex == host.state().driveIndex) return kOk;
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
    if (Mounted(host) && driveIndex == host.state().driveIndex) {
        state = kMediaMounted;
    } else {
        // The plug-in answers the presence either in its result or, when it
        // gives one, in the value.
        int32_t present = 1;
        // The preset 1 means a result of 0 with the value untouched counts as present. A failed
        // query is reported as no medium, not as an error.
        if (VRMgFsioControlDisc(&port, kTrayMediumPresent, &present) == 0 && present != 0)
            state = DriveVolumeReadable(driveIndex) ? kMediaReadable : kMediaUnreadable;
    }
    WriteOutput32(ctx, state);
    return kOk;
}

}  // namespace vr::service

// What the service keeps between commands about the mounted disc, the
// engine resources it holds and the recording computations. One object per
// service, owned by the host and used on its main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "vr/vr_handles.h"

namespace vr::service {

class VrHost;

// Results of the service's commands besides those of vr/vr_service.h.
inline constexpr int32_t kWriteProtected = 19;
inline constexpr int32_t kBusy = 170;
inline constexpr int32_t kResourcesAllocated = 1073;
inline constexpr int32_t kResourcesMissing = 4316;
inline constexpr int32_t kNoDiscForRemainingTime = 4317;
inline constexpr int32_t kWrongDiscState = 4318;

// State flags.
inline constexpr uint32_t kStateMounted = 0x100;
inline constexpr uint32_t kStateReadOnly = 0x200;
// What a release of the disc clears: the playback flags 0x002, 0x004, 0x008,
// 0x020 and the two disc flags.
inline constexpr uint32_t kStateReleaseKeep = 0xFFFFFCD1u;

// A place on the disc: kind 1 program, 2 playlist (other kinds name a cell
// table); index 0-based; the cell table's handle for those kinds; frame.
struct PositionRecord {
    uint32_t kind = 1;
    uint32_t index = 0;
    uint32_t cellTable = 0;
    uint32_t frame = 0;
};
inline constexpr uint32_t kPositionRecordSize = 16;

// Remaining-time cache slots: one per recording mode 0..3, one for the rest.
inline constexpr size_t kRemainingSlots = 5;

struct ServiceState {
    // The disc.
    VrDiscHandle* disc = nullptr;
    uint32_t driveIndex = 0;  // of the mounted disc, else of the one mounted last (0 = A:)
    uint32_t flags = 0;
    uint32_t discId = 0;
    std::string volumeName;
    int32_t programCount = 0;
    int32_t playlistCount = 0;
    int32_t entryPointCount = 0;
    uint32_t discTvSystem = 0;
    PositionRecord resumeMarker;

    // The engine resources, and whether a playback runs (whether a
    // recording runs the host keeps: its loop waits for the end).
    VrPlyResource* ply = nullptr;
    VrPlyResource* thumbnailPly = nullptr;
    VrRecResource* rec = nullptr;
    bool playbackActive = false;

    // The recording mode (0 LP, 1 SP, 2 XP, 3 XP2, others custom), its total
    // bit rate, and what the remaining-time computation keeps.
    uint32_t recordingMode = 0;
    uint32_t totalBitRate = 0;
    std::array<int32_t, kRemainingSlots> remainingSeconds{-1, -1, -1, -1, -1};
    uint32_t freeSpaceKiB = 0;

    bool mounted() const { return (flags & kStateMounted) != 0 && disc != nullptr; }
    bool readOnly() const { return (flags & kStateReadOnly) != 0; }
};

// Work of the resource and thumbnail commands that the disc commands call
// at mount and release; an empty hook is skipped. The host's owner of those
// commands fills them.
struct DiscHooks {
    // Before the engine mounts the drive: the thumbnail cache takes a copy
    // of the drive's navigation file.
    void (*prepareCache)(VrHost& host, uint32_t driveIndex) = nullptr;
    // After the mount: the cache of the disc (its identifier is known).
    void (*loadCache)(VrHost& host) = nullptr;
    // After the unmount: the cache is written and pruned.
    void (*storeCache)(VrHost& host) = nullptr;
    // Allocate the playback or recording resources again, with the disc of
    // the state (or none); only called while they are allocated.
    int32_t (*rebindPlayback)(VrHost& host) = nullptr;
    int32_t (*rebindRecording)(VrHost& host) = nullptr;
    // Delete every cell table clients made.
    void (*dropCellTables)(VrHost& host) = nullptr;
    // Free the recording or playback resources (with what goes with them:
    // the timeshift mutex, the video window).
    int32_t (*freeRecording)(VrHost& host) = nullptr;
    int32_t (*freePlayback)(VrHost& host) = nullptr;
};

}  // namespace vr::service

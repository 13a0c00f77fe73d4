// What the service keeps between commands besides the mounted disc and the
// engine resources (core/resource_commands.h): the drive, the state flags,
// the disc's description and the recording computations. One object per
// service, owned by the host and used on its main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/rec_records.h"
#include "dvdvr/service/core/resource_commands.h"
#include "platform/com/unknown.h"
#include "platform/ipc/lock_scope.h"
#include "vr/vr_encoder.h"

namespace vr::service {

// Results of the service's commands besides those of vr/vr_service.h and
// of the resource commands.
inline constexpr int32_t kWriteProtected = 19;
inline constexpr int32_t kNoDiscForRemainingTime = 4317;

// State flags.
inline constexpr uint32_t kStatePreviewRunning = 0x10;
inline constexpr uint32_t kStateRecordingStarted = 0x20;
inline constexpr uint32_t kStateMounted = 0x100;
inline constexpr uint32_t kStateReadOnly = 0x200;
// What a release of the disc clears: the playback flags 0x002, 0x004, 0x008,
// 0x020 and the two disc flags.
inline constexpr uint32_t kStateReleaseKeep = 0xFFFFFCD1u;

// Remaining-time cache slots: one per recording mode 0..3, one for the rest.
inline constexpr size_t kRemainingSlots = 5;

// What the recording commands keep: the encoder interface of the loaded
// module, whether a capture-graph module was loaded (it gives none), the
// timeshift lock held while a module is loaded, the parameters as last
// applied, the recording mode's minutes and resolution, and the frame
// limit of the recording in progress.
struct EncoderState {
    kiso::com::ComPtr<kiso::vr::IVREncoder> encoder;
    bool captureModule = false;
    kiso::ipc::HeldNamedLock timeShiftLock;
    VideoParamRecord video{};
    AudioParamRecord audio{};
    int32_t minutes = 0;
    int32_t resolution = 1;
    int64_t frameLimit = 0;
};

// The playback request as a client gives it (start and seek).
struct PlayRequest {
    int32_t kind = 0;  // 1 program, 2 playlist, 4 cell table, 5 resume, 6 range of the open plain file
    int32_t item = 0;
    uint32_t cellTable = 0;
    int32_t start = 0;
    int32_t count = 0;  // -1 and -2: up to the item's end
    int32_t speed = 0;  // over 1000; 0 keeps the kept speed
    uint32_t flags = 0;
};

// Playback state flags.
inline constexpr uint32_t kStatePlayRequested = 0x02;
inline constexpr uint32_t kStateStopForPause = 0x04;
inline constexpr uint32_t kStatePaused = 0x08;

// What the playback commands keep: the last request, the point a resume
// starts from, the kept speed and the video window as last applied.
struct PlaybackState {
    PlayRequest last;
    std::array<int32_t, 4> resume{0, 0, 0, 0};  // kind, item, cell table, position
    int32_t speed = 1000;
    std::array<uint8_t, 56> window{};
    std::array<int32_t, 4> appliedRect{};
    pid_t windowOwnerPid = 0;  // the client process that attached the window
};

struct ServiceState {
    uint32_t driveIndex = 0;  // of the mounted disc, else of the one mounted last (0 = A:)
    uint32_t flags = 0;
    std::string volumeName;
    int32_t entryPointCount = 0;
    uint32_t discTvSystem = 0;

    // The recording mode (0 LP, 1 SP, 2 XP, 3 XP2, others custom), its total
    // bit rate, and what the remaining-time computation keeps.
    uint32_t recordingMode = 0;
    uint32_t totalBitRate = 0;
    std::array<int32_t, kRemainingSlots> remainingSeconds{-1, -1, -1, -1, -1};
    uint32_t freeSpaceKiB = 0;

    // The entry points set on the recording in progress, until it ends.
    PendingEntryPoints pendingEntryPoints;
    // The id the next cell table of a client gets; never reused while the
    // service runs, so a handle from an earlier disc names nothing.
    uint32_t nextCellTableId = 1;

    EncoderState encoder;
    PlaybackState playback;
};

}  // namespace vr::service

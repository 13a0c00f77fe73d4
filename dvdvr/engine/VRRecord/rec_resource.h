// A recording as the engine keeps it: the host's handle (VrRecResource) at
// its start, the encoder's tables bound for its port, the host's blocks,
// and the entry lists the encoder fills while it records. The registry of
// recordings is shared with the encoder's callbacks, which run on the
// plug-in's threads and never take the engine mutex: the registry has a
// lock of its own, and so do a recording's entry lists.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "dvdvr/engine/common/engine_overlay.h"
#include "vr/vr_handles.h"
#include "vr/vr_record.h"

namespace vr {

// Local date and time when a recording or a still group started.
struct RecTime {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
RecTime RecTimeNow();

// What the encoder has delivered; guarded by RecRecord::listMutex.
struct RecEntries {
    bool movie = false;                        // a VOBU list exists
    bool still = false;                        // a still list exists
    std::vector<ifo::VrVobuEntry> vobus;       // movie: one per VOBU
    std::vector<ifo::VrStillVobEntry> stills;  // still: one per started picture
    int32_t entryCount = 0;                    // entries delivered
    RecTime start;                             // when the VOB or still group began
};

struct RecRecord {
    VrRecResource handle{};
    PortInfo port{};                    // the encode resource's port
    VrRecClientBlock client{};
    EngineOverlay overlay;              // the preview window
    PiEncProcTable enc{};
    bool encBound = false;
    PiPortProcTable portTable{};
    void* userValue = nullptr;          // last VRRecStart's
    intptr_t secondValue = 0;

    std::mutex listMutex;
    RecEntries entries;

    std::atomic<int32_t> pendingCompletions{0};
};

// --- registry ---------------------------------------------------------------

// The recording registered for a port (first 16 bytes), or null.
std::shared_ptr<RecRecord> RecFindByPort(const PortInfo& port);
// The recording behind a host's handle, checked for tag and size and, with
// needEnc, for a bound ENC table; null otherwise. Engine mutex held.
RecRecord* RecFindHandle(const void* handle, bool needEnc = true);

// Frees every recording of a disc (null: every recording) as
// VRRecFreeResources does, then runs the completions they leave. Engine
// mutex held.
void RecFreeDiscResources(const VrDiscHandle* disc);
// Frees every recording and terminates the encoder modules they used.
void RecFreeAllResources();

// --- completion ---------------------------------------------------------------

// Runs the queued completions of a disc's recordings (null: of all) on this
// thread. Engine mutex held.
void RecRunPendingCompletions(const VrDiscHandle* disc);
// Waits for the completion worker to end. Engine mutex not held.
void RecJoinCompletionWorker();

// The recording's stream information in the layout the navigation data
// loads it in (reserved and unused bytes zero), so that equal streams find
// the same entry.
ifo::VrMVobSti RecMovieSti(const VrEncVideoAttributes& video, const VrEncAudioAttributes& audio);
ifo::VrSVobSti RecStillSti(const VrEncVideoAttributes& video, const VrEncAudioAttributes* audio);

// Checks of encoding attributes; 0 or kErrParam (logged).
Result RecCheckVideoAttr(const VrEncVideoAttributes& v);
Result RecCheckAudioAttr(const VrEncAudioAttributes& a);

}  // namespace vr

// The engine's callbacks handed to the encoder plug-in.
int32_t OnEncVobuEntryCallback(const vr::PortInfo* port, int32_t vobId, int32_t a, int32_t b, int32_t c,
                               void* userValue);
int32_t OnEncStopCallback(const vr::PortInfo* port, int32_t stopCause, const void* stopInfo, intptr_t value);
int32_t OnEncCheckResourceCallback(const vr::PortInfo* port, int32_t r1, int32_t r2, int32_t r3);

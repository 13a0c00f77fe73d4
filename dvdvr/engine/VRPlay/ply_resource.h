// A playback as the engine keeps it: the host's handle (VrPlyResource) at
// its start, the decoder's tables bound for its port, the host's blocks,
// the program list last sent to the decoder, the commercial-skip table
// that maps the decoder's positions to the host's, the position mark and
// the copy of the navigation caches the decoder reads. The decoder's stop
// callback runs on the plug-in's thread and never takes the engine mutex:
// the registry has a lock of its own, the skip table too, and the mark is
// atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/tagged_list.h"
#include "dvdvr/engine/common/engine_overlay.h"
#include "vr/vr_handles.h"
#include "vr/vr_play.h"

namespace vr {

// Position mark values besides a seek position (0 or more).
inline constexpr int32_t kMarkNone = -1;
inline constexpr int32_t kMarkStarting = -2;

// Still-audio type and still time of a playback without a disc.
inline constexpr int32_t kNoDiscStillAudioType = 0;
inline constexpr int32_t kNoDiscStillTime = 3;

// An independent copy of the navigation caches handed to a decoder, which
// keeps the pointer and reads the lists from its own thread. A copy lives
// as long as a playback holds it, whatever commits do to the engine's own
// caches meanwhile.
class PlyCachesCopy {
public:
    // A copy of `live` (null: a block of empty lists); null when memory is
    // short.
    static std::shared_ptr<PlyCachesCopy> Of(const ifo::VrIfoCaches* live);
    const ifo::VrIfoCaches* Block() const { return &block_; }

private:
    PlyCachesCopy();
    ifo::VrTaggedListSlot mVobSti_, mVobi_, sVobSti_, sVogi_, sAaSti_, sAagi_;
    ifo::VrIfoCaches block_{};
};

struct PlyRecord {
    VrPlyResource handle{};
    PortInfo port{};                    // the decode resource's port
    VrPlyClientBlock client{};
    EngineOverlay overlay;              // the video window
    PiDecProcTable dec{};
    bool decBound = false;
    PiPortProcTable portTable{};

    std::vector<uint8_t> programList;   // a VrTaggedList with its entries; empty: none sent
    std::shared_ptr<PlyCachesCopy> caches;  // the block the decoder holds; engine mutex

    std::mutex skipMutex;               // guards hasSkip and skip
    bool hasSkip = false;
    std::vector<VrCmSkipEntry> skip;

    std::atomic<int32_t> mark{kMarkNone};
};

// --- registry -----------------------------------------------------------------

// A decoder module whose resources were freed, terminated by
// LibAllResourceFree; a module is listed once.
struct PlyTermEntry {
    PiDecProcTable dec;
    uint32_t moduleType;
    uint32_t moduleId;
};

struct PlyRegistryState {
    std::mutex mutex;  // guards `records`; never held while a plug-in is called
    std::vector<std::shared_ptr<PlyRecord>> records;
    std::vector<PlyTermEntry> terminate;  // engine mutex

    std::vector<std::shared_ptr<PlyRecord>> Snapshot();
};
PlyRegistryState& PlyRegistry();

// From the first allocation on, every reload of the tree hands the
// playbacks of its disc new caches copies.
void PlyListenForReloads();

// The playback registered for a port (first 16 bytes), or null.
std::shared_ptr<PlyRecord> PlyFindByPort(const PortInfo& port);
// The playback behind a host's handle, checked for tag and size and, with
// needDec, for a bound DEC table; null otherwise. Engine mutex held.
PlyRecord* PlyFindHandle(const void* handle, bool needDec = true);

// Frees every playback of a disc (null: every playback). Engine mutex held.
void PlyFreeDiscResources(const VrDiscHandle* disc);
// Frees every playback and terminates the decoder modules they used.
void PlyFreeAllResources();
// Waits for the stop worker to end. Engine mutex not held.
void PlyJoinStopWorker();
// Frees a registered playback's decoder resources and drops it, as
// VRPlyFreeResources does; the decoder's result.
Result PlyFreeRecord(PlyRecord& ply);

// --- playing ------------------------------------------------------------------

// Hands the decoder a fresh copy of the navigation caches, selects its
// streams with the disc's still-audio type and still time and sends the
// program of the table (with flag kPlyFlagCmSkip, of its commercial-skip
// table). Engine mutex held.
Result PrepareDecode(PlyRecord& ply, int32_t flags, CtTable* table);
// Sends the table without its temporarily erased parts as the program.
Result SetDecodeProgram(PlyRecord& ply, CtTable* table);

// Hands the decoder a new copy of the caches; the copy it held is freed
// once it holds the new one.
Result PlySendCaches(PlyRecord& ply);
// Reads (get) or selects the audio values, as VRPlyAudioSelect does.
Result PlyAudioSelect(PlyRecord& ply, bool get, int32_t* first, int32_t* second);

// Still-audio type and still time a playback selects.
int32_t PlyStillAudioType(const PlyRecord& ply);
int32_t PlyStillTime(const PlyRecord& ply);

// The commercial-skip mappings: decoder positions to the host's timeline
// and back. An empty table maps every value to itself.
int32_t PlyMapDecoderToHost(const std::vector<VrCmSkipEntry>& skip, int32_t frame);
int32_t PlyMapHostToDecoder(const std::vector<VrCmSkipEntry>& skip, int32_t frame);
// The same through a playback's table, when it has one.
int32_t PlyToHost(PlyRecord& ply, int32_t frame);
int32_t PlyToDecoder(PlyRecord& ply, int32_t frame);

// After a still-time or still-audio change: every playback of the disc
// selects its audio again with the disc's still-audio type. 0, or kErrParam
// for a disc that is not live.
Result PlyNotifyChangeStillTime(VrDiscHandle* disc);

}  // namespace vr

// The engine's callback handed to the decoder plug-in.
int32_t OnDecStopCallback(const vr::PortInfo* port, int32_t frame, int32_t stopCause, int32_t value);

// The resource, information and thumbnail commands (group 0x02): the
// engine's playback and recording resources, versions, the disc's time
// zone, name, representative picture and text codes, VOBU boundaries, the
// TV system, the decoder hold, thumbnails through the per-disc cache, and
// the release of everything at once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "dvdvr/service/core/client_cell_table.h"
#include "dvdvr/service/core/command_table.h"
#include "vr/port_info.h"
#include "vr/vr_cell_table.h"
#include "vr/vr_handles.h"

namespace vr::service {

class VrHost;

// Resource kinds of allocate and free.
inline constexpr uint32_t kResourcePlayback = 0x100001;
inline constexpr uint32_t kResourceRecording = 0x100011;

// Results of this group.
inline constexpr int32_t kResourcesExist = 1073;
inline constexpr int32_t kResourcesMissing = 4316;
inline constexpr int32_t kNoDisc = 4318;
inline constexpr int32_t kBusy = 170;
inline constexpr int32_t kStateBusy = int32_t(0x87780024);
inline constexpr int32_t kDrawingFailed = int32_t(0x80004005);

// The engine resources the service holds, with the ports they were made for.
struct ResourceState {
    VrPlyResource* playback = nullptr;
    VrPlyResource* thumbnail = nullptr;
    VrRecResource* recording = nullptr;
    PortInfo decoderPort{};
    PortInfo encoderPort{};
    bool decoderHeld = false;
    bool playbackActive = false;
};

// The mounted disc as the command groups see it; the disc commands keep it.
struct DiscState {
    VrDiscHandle* handle = nullptr;
    bool readOnly = false;
    uint32_t id = 0;          // names the disc's thumbnail folder
    int32_t programs = 0;
    int32_t playlists = 0;
    std::array<uint32_t, 4> resumeMarker{1, 0, 0, 0};  // kind, index, cell-table id, frame
    uint32_t recordingVob = 0;  // the object being recorded, while a recording runs
    pid_t mountedBy = 0;        // the client process that mounted it
    // The cell tables clients made, by the id they were given.
    std::vector<std::pair<uint32_t, std::unique_ptr<VrClientCellTable>>> cellTables;
};

// The client's cell table of an id, or null.
VrClientCellTable* FindCellTable(DiscState& disc, uint32_t id);

// Allocates the playback resources (decoder and thumbnail decoder) on the
// mounted disc or none; the first allocation also hands the decoder the
// settings key and the notification callbacks. Used at service start, by
// the allocate command, and again at mount and release to re-bind them.
int32_t AllocatePlaybackResources(VrHost& host);
int32_t AllocateRecordingResources(VrHost& host);
int32_t FreePlaybackResources(VrHost& host);
int32_t FreeRecordingResources(VrHost& host);
// Frees both kinds, as at service end; the callbacks no longer reach the host.
void FreeAllResources(VrHost& host);
// Lets the disc go without the checks of the disc commands' release
// (ReleaseDisc): the resources are bound again without it, its cell tables
// are freed, it is unmounted and its thumbnail cache is stored. The mapped
// unmount result, 0 without a disc.
int32_t DropDisc(VrHost& host);
// An extra command of the decoder plug-in on the decoder's port.
int32_t DecoderCommand(VrHost& host, int32_t command, void* in, void* out);
// Holds the decoder's graph once while playback resources exist.
void HoldDecoder(VrHost& host);

int32_t AllocResourcesCommand(VrHost& host, CommandContext& ctx);
int32_t FreeResourcesCommand(VrHost& host, CommandContext& ctx);
int32_t GetVersionCommand(VrHost& host, CommandContext& ctx);
int32_t DiscInitializeCommand(VrHost& host, CommandContext& ctx);
int32_t GetVobuBoundaryCommand(VrHost& host, CommandContext& ctx);
int32_t GetThumbnailCommand(VrHost& host, CommandContext& ctx);
int32_t TvSystemCommand(VrHost& host, CommandContext& ctx);
int32_t HoldDecoderCommand(VrHost& host, CommandContext& ctx);
int32_t DiscRepPictureCommand(VrHost& host, CommandContext& ctx);
int32_t DiscNameCommand(VrHost& host, CommandContext& ctx);
int32_t TextCharCodeCommand(VrHost& host, CommandContext& ctx);
int32_t ReleaseAllCommand(VrHost& host, CommandContext& ctx);

// The version words: the service's (major << 24 | minor << 16 | build << 8
// | revision) and the engine's (major << 16 | minor).
uint32_t ServiceVersionWord();
uint32_t EngineVersionWord();

}  // namespace vr::service

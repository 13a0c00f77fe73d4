#include "dvdvr/service/core/command_table.h"

#include <algorithm>

#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/resource_commands.h"

namespace vr::service {
namespace {

// Sorted by code. The task and service commands are served by the
// dispatcher itself and do not appear here.
constexpr CommandEntry kCommands[] = {
    {0x10101, "DISC_MOUNT", DiscMount},
    {0x10102, "DISC_UNMOUNT", DiscUnmount},
    {0x10103, "DISC_GET_DRIVES", DiscGetDrives},
    {0x10104, "DISC_GET_INFO", DiscGetInfo},
    {0x10105, "DISC_EJECT", DiscEject},
    {0x10106, "DISC_LOAD", DiscLoad},
    {0x10107, "DISC_GET_MEDIA_STATE", DiscGetMediaState},
    {0x10202, "FREE_RESOURCES", FreeResourcesCommand},
    {0x10203, "GET_VERSION", GetVersionCommand},
    {0x10204, "DISC_INITIALIZE", DiscInitializeCommand},
    {0x10205, "GET_VOBU_BOUNDARY", GetVobuBoundaryCommand},
    {0x10206, "GET_THUMBNAIL", GetThumbnailCommand},
    {0x10207, "TV_SYSTEM", TvSystemCommand},
    {0x10208, "HOLD_DECODER", HoldDecoderCommand},
    {0x10209, "DISC_REP_PICTURE", DiscRepPictureCommand},
    {0x1020A, "DISC_NAME", DiscNameCommand},
    {0x1020B, "TEXT_CHAR_CODE", TextCharCodeCommand},
    {0x1020C, "RELEASE_ALL", ReleaseAllCommand},
    {0x10301, "EDIT_GET_COUNT", nullptr},
    {0x10302, "EDIT_ITEM_INFO", nullptr},
    {0x10303, "EDIT_DELETE", nullptr},
    {0x10304, "EDIT_MERGE", nullptr},
    {0x10305, "EDIT_MOVE", nullptr},
    {0x10306, "EDIT_ITEM_INFO_EX", nullptr},
    {0x10307, "EDIT_SPLIT", nullptr},
    {0x10310, "EP_SET", nullptr},
    {0x10311, "EP_DELETE", nullptr},
    {0x10312, "EP_SET_TEXT", nullptr},
    {0x10313, "EP_GET", nullptr},
    {0x10314, "EP_GET_COUNT", nullptr},
    {0x10402, "PLAY", nullptr},
    {0x10403, "PLAY", nullptr},
    {0x10404, "PLAY", nullptr},
    {0x10405, "PLAY", nullptr},
    {0x10406, "PLAY", nullptr},
    {0x10407, "PLAY", nullptr},
    {0x10408, "PLAY", nullptr},
    {0x10409, "PLAY", nullptr},
    {0x1040A, "PLAY", nullptr},
    {0x1040B, "PLAY", nullptr},
    {0x1040C, "PLAY", nullptr},
    {0x1040D, "PLAY", nullptr},
    {0x1040E, "PLAY", nullptr},
    {0x1040F, "PLAY", nullptr},
    {0x10410, "PLAY", nullptr},
    {0x10411, "PLAY", nullptr},
    {0x10412, "PLAY", nullptr},
    {0x10413, "PLAY", nullptr},
    {0x10501, "REC", nullptr},
    {0x10502, "REC", nullptr},
    {0x10503, "REC", nullptr},
    {0x10504, "REC", nullptr},
    {0x10505, "REC", nullptr},
    {0x10506, "REC", nullptr},
    {0x10507, "REC", nullptr},
    {0x10508, "REC", nullptr},
    {0x10509, "REC", nullptr},
    {0x1050A, "REC", nullptr},
    {0x1050C, "REC", nullptr},
    {0x1050D, "REC", nullptr},
    {0x1050E, "REC", nullptr},
    {0x1050F, "REC", nullptr},
    {0x10511, "REC", nullptr},
    {0x10512, "REC", nullptr},
    {0x10513, "REC", nullptr},
    {0x10514, "REC", nullptr},
    {0x10515, "REC", nullptr},
    {0x10520, "TIMESHIFT", nullptr},
    {0x10521, "TIMESHIFT", nullptr},
    {0x10522, "TIMESHIFT", nullptr},
    {0x10523, "TIMESHIFT", nullptr},
    {0x10601, "CELL_TABLE", nullptr},
    {0x10602, "CELL_TABLE", nullptr},
    {0x10603, "CELL_TABLE", nullptr},
    {0x10604, "CELL_TABLE", nullptr},
    {0x10606, "CELL_TABLE", nullptr},
    {0x10608, "CELL_TABLE", nullptr},
    {0x10609, "CELL_TABLE", nullptr},
    {0x1060A, "CELL_TABLE", nullptr},
    {0x1060B, "CELL_TABLE", nullptr},
    {0x40010401, "PLAY_GET_STATUS", nullptr},
    {0x4001050B, "REC_GET_STATUS", nullptr},
    {0x80010201, "ALLOC_RESOURCES", AllocResourcesCommand},
    {0x80010510, "REC_LOAD_CAPTURE_MODULE", nullptr},
};

}  // namespace

std::span<const CommandEntry> CommandTable() { return kCommands; }

const CommandEntry* FindCommand(uint32_t code) {
    auto it = std::lower_bound(std::begin(kCommands), std::end(kCommands), code,
                               [](const CommandEntry& e, uint32_t c) { return e.code < c; });
    return it != std::end(kCommands) && it->code == code ? &*it : nullptr;
}

}  // namespace vr::service

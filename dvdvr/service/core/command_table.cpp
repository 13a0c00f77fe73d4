/*
 * The service's map from a command code to the function that serves it. One constant array holds a
 * row for each code served here, and both accessors hand out views into it: one gives the whole
 * array, the other searches it for a single code. The search is binary, so it depends on the rows
 * standing in ascending order of the numeric codes. The array is built at compile time and never
 * written, so lookups share no changing state and need no lock or earlier set-up call. A found
 * row's handler is then called with the host and the command's context.
 */
#include "dvdvr/service/core/command_table.h"

#include <algorithm>

#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/edit_commands.h"
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/timeshift_commands.h"

namespace vr::service {
namespace {

// Sorted by code. The task and service commands are served by the
// dispatcher itself and do not appear here.
constexpr CommandEntry kCommands[] = {
    {VRCMD_DISC_MOUNT, "DISC_MOUNT", DiscMount},
    {VRCMD_DISC_UNMOUNT, "DISC_UNMOUNT", DiscUnmount},
    {VRCMD_DISC_GET_DRIVES, "DISC_GET_DRIVES", DiscGetDrives},
    {VRCMD_DISC_GET_INFO, "DISC_GET_INFO", DiscGetInfo},
    {VRCMD_DISC_EJECT, "DISC_EJECT", DiscEject},
    {VRCMD_DISC_LOAD, "DISC_LOAD", DiscLoad},
    {VRCMD_DISC_GET_MEDIA_STATE, "DISC_GET_MEDIA_STATE", DiscGetMediaState},
    {VRCMD_FREE_RESOURCES, "FREE_RESOURCES", FreeResourcesCommand},
    {VRCMD_GET_VERSION, "GET_VERSION", GetVersionCommand},
    {VRCMD_DISC_INITIALIZE, "DISC_INITIALIZE", DiscInitializeCommand},
    {VRCMD_GET_VOBU_BOUNDARY, "GET_VOBU_BOUNDARY", GetVobuBoundaryCommand},
    {VRCMD_GET_THUMBNAIL, "GET_THUMBNAIL", GetThumbnailCommand},
    {VRCMD_TV_SYSTEM, "TV_SYSTEM", TvSystemCommand},
    {VRCMD_HOLD_DECODER, "HOLD_DECODER", HoldDecoderCommand},
    {VRCMD_DISC_REP_PICTURE, "DISC_REP_PICTURE", DiscRepPictureCommand},
    {VRCMD_DISC_NAME, "DISC_NAME", DiscNameCommand},
    {VRCMD_TEXT_CHAR_CODE, "TEXT_CHAR_CODE", TextCharCodeCommand},
    {VRCMD_RELEASE_ALL, "RELEASE_ALL", ReleaseAllCommand},
    {VRCMD_EDIT_GET_COUNT, "EDIT_GET_COUNT", EditGetCount},
    {VRCMD_EDIT_ITEM_INFO, "EDIT_ITEM_INFO", EditItemInfo},
    {VRCMD_EDIT_DELETE, "EDIT_DELETE", EditDelete},
    {VRCMD_EDIT_MERGE, "EDIT_MERGE", EditMerge},
    {VRCMD_EDIT_MOVE, "EDIT_MOVE", EditMove},
    {VRCMD_EDIT_ITEM_INFO_EX, "EDIT_ITEM_INFO_EX", EditItemInfoEx},
    {VRCMD_EDIT_SPLIT, "EDIT_SPLIT", EditSplit},
    {VRCMD_EP_SET, "EP_SET", EpSet},
    {VRCMD_EP_DELETE, "EP_DELETE", EpDelete},
    {VRCMD_EP_SET_TEXT, "EP_SET_TEXT", EpSetText},
    {VRCMD_EP_GET, "EP_GET", EpGet},
    {VRCMD_EP_GET_COUNT, "EP_GET_COUNT", EpGetCount},
    {VRCMD_PLAY_START, "PLAY_START", PlayStart},
    {VRCMD_PLAY_PAUSE, "PLAY_PAUSE", PlayPause},
    {VRCMD_PLAY_SEEK, "PLAY_SEEK", PlaySeek},
    {VRCMD_PLAY_STOP, "PLAY_STOP", PlayStop},
    {VRCMD_PLAY_STILL_TIME, "PLAY_STILL_TIME", PlayStillTime},
    {VRCMD_PLAY_SELECT_STREAMS, "PLAY_SELECT_STREAMS", PlaySelectStreams},
    {VRCMD_PLAY_CONTROL, "PLAY_CONTROL", PlayControl},
    {VRCMD_PLAY_SET_WINDOW, "PLAY_SET_WINDOW", PlaySetWindow},
    {VRCMD_PLAY_SET_OWNER_WINDOW, "PLAY_SET_OWNER_WINDOW", PlaySetOwnerWindow},
    {VRCMD_PLAY_SET_WINDOW_RECT, "PLAY_SET_WINDOW_RECT", PlaySetWindowRect},
    {VRCMD_PLAY_SET_WINDOW_PARAM, "PLAY_SET_WINDOW_PARAM", PlaySetWindowParam},
    {VRCMD_PLAY_CLEAR_WINDOW, "PLAY_CLEAR_WINDOW", PlayClearWindow},
    {VRCMD_GET_PICTURE_SIZE, "GET_PICTURE_SIZE", PlayGetPictureSize},
    {VRCMD_PLAY_DECODER_SETTINGS, "PLAY_DECODER_SETTINGS", PlayDecoderSettings},
    {VRCMD_PLAY_FILE, "PLAY_FILE", PlayFile},
    {VRCMD_PLAY_AUDIO_VOLUME, "PLAY_AUDIO_VOLUME", PlayAudioVolume},
    {VRCMD_PLAY_COLOR_KEY, "PLAY_COLOR_KEY", PlayColorKey},
    {VRCMD_PLAY_SELECT_AUDIO, "PLAY_SELECT_AUDIO", PlaySelectAudio},
    {VRCMD_REC_LOAD_ENCODER_MODULE, "REC_LOAD_ENCODER_MODULE", RecLoadEncoderModule},
    {VRCMD_REC_SET_MODE, "REC_SET_MODE", RecSetMode},
    {VRCMD_REC_INPUT_PORT, "REC_INPUT_PORT", RecInputPort},
    {VRCMD_REC_VIDEO_PARAM, "REC_VIDEO_PARAM", RecVideoParam},
    {VRCMD_REC_AUDIO_PARAM, "REC_AUDIO_PARAM", RecAudioParam},
    {VRCMD_REC_ENCODER_RESERVED, "REC_ENCODER_RESERVED", RecEncoderReserved},
    {VRCMD_REC_START, "REC_START", RecStart},
    {VRCMD_REC_STOP, "REC_STOP", RecStop},
    {VRCMD_REC_PREVIEW_START, "REC_PREVIEW_START", RecPreviewStart},
    {VRCMD_REC_PREVIEW_STOP, "REC_PREVIEW_STOP", RecPreviewStop},
    {VRCMD_REC_SET_BOARD_PARAM, "REC_SET_BOARD_PARAM", RecSetBoardParam},
    {VRCMD_REC_GET_BOARD_PARAM, "REC_GET_BOARD_PARAM", RecGetBoardParam},
    {VRCMD_REC_SET_CHANNEL, "REC_SET_CHANNEL", RecSetChannel},
    {VRCMD_REC_AUDIO_MODE, "REC_AUDIO_MODE", RecAudioMode},
    {VRCMD_REC_TUNER_CONTROL, "REC_TUNER_CONTROL", RecTunerControl},
    {VRCMD_REC_LOAD_ENCODER_CLSID, "REC_LOAD_ENCODER_CLSID", RecLoadEncoderClsid},
    {VRCMD_REC_COLOR_PARAM, "REC_COLOR_PARAM", RecColorParam},
    {VRCMD_REC_VIDEO_OPTION, "REC_VIDEO_OPTION", RecVideoOption},
    {VRCMD_REC_AUDIO_VOLUME, "REC_AUDIO_VOLUME", RecAudioVolume},
    {VRCMD_TIMESHIFT_SETTINGS, "TIMESHIFT_SETTINGS", TimeShiftSettingsCommand},
    {VRCMD_TIMESHIFT_MODE, "TIMESHIFT_MODE", TimeShiftModeCommand},
    {VRCMD_TIMESHIFT_SET_SHIFT, "TIMESHIFT_SET_SHIFT", TimeShiftSetShiftCommand},
    {VRCMD_TIMESHIFT_GET_SEGMENT, "TIMESHIFT_GET_SEGMENT", TimeShiftGetSegmentCommand},
    {VRCMD_CT_CREATE, "CT_CREATE", CtCreate},
    {VRCMD_CT_FREE, "CT_FREE", CtFree},
    {VRCMD_CT_SAVE, "CT_SAVE", CtSave},
    {VRCMD_CT_GET_CELL, "CT_GET_CELL", CtGetCell},
    {VRCMD_CT_COPY_PART, "CT_COPY_PART", CtCopyPart},
    {VRCMD_CT_COPY_CELL, "CT_COPY_CELL", CtCopyCell},
    {VRCMD_CT_CUT_CELL, "CT_CUT_CELL", CtCutCell},
    {VRCMD_CT_SET_CELL, "CT_SET_CELL", CtSetCell},
    {VRCMD_CT_GET_CELL_COUNT, "CT_GET_CELL_COUNT", CtGetCellCount},
    {VRCMD_PLAY_GET_STATUS, "PLAY_GET_STATUS", PlayGetStatus},
    {VRCMD_REC_GET_STATUS, "REC_GET_STATUS", RecGetStatus},
    {VRCMD_ALLOC_RESOURCES, "ALLOC_RESOURCES", AllocResourcesCommand},
    {VRCMD_REC_LOAD_CAPTURE_MODULE, "REC_LOAD_CAPTURE_MODULE", RecLoadCaptureModule},
};

}  // namespace

// The span points at the constant array itself and copies nothing. The array has static storage,
// so the span and pointers to its rows stay valid for the whole run. Rows come out in code order,
// and a walk over them sees the same entries that FindCommand can return.
std::span<const CommandEntry> CommandTable() { return kCommands; }

// Looks a code up by halving the range, about seven comparisons for a table of this size. A new
// row must therefore go in at its numeric place: a row put out of order could make the search step
// past it, or past its neighbours, and a listed code would then be answered as unknown. The
// returned pointer refers to the static array, so the caller neither frees it nor has to copy the
// row.
const CommandEntry* FindCommand(uint32_t code) {
    // The comparison takes a row on the left and a bare code on the right, so no dummy row has to
    // be built for the search. The result is the first row whose code is not less than the one
    // wanted, which is not yet a match.
    auto it = std::lower_bound(std::begin(kCommands), std::end(kCommands), code,
                               [](const CommandEntry& e, uint32_t c) { return e.code < c; });
    // The end test must come first, because a code greater than the last row's yields the end
    // position, which may not be read. The equality test then rejects a code that falls in a gap:
    // if the table had rows 10 and 20, a search for 15 would stop at 20 and give null.
    return it != std::end(kCommands) && it->code == code ? &*it : nullptr;
}

}  // namespace vr::service

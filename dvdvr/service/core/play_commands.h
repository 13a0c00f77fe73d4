// The playback commands (group 0x04): start, pause, seek and stop the
// playback of programs, playlists, cell tables and the open plain file;
// speed, still time, streams, audio and the decoder's video window; and the
// playback status the status channel answers.
#pragma once

#include <cstdint>

#include "dvdvr/service/core/command_table.h"
#include "dvdvr/service/core/service_state.h"
#include "vr/vr_handles.h"

namespace vr::service {

class VrHost;

inline constexpr uint32_t VRCMD_PLAY_START = 0x10402;
inline constexpr uint32_t VRCMD_PLAY_PAUSE = 0x10403;
inline constexpr uint32_t VRCMD_PLAY_SEEK = 0x10404;
inline constexpr uint32_t VRCMD_PLAY_STOP = 0x10405;
inline constexpr uint32_t VRCMD_PLAY_STILL_TIME = 0x10406;
inline constexpr uint32_t VRCMD_PLAY_SELECT_STREAMS = 0x10407;
inline constexpr uint32_t VRCMD_PLAY_CONTROL = 0x10408;
inline constexpr uint32_t VRCMD_PLAY_SET_WINDOW = 0x10409;
inline constexpr uint32_t VRCMD_PLAY_SET_OWNER_WINDOW = 0x1040A;
inline constexpr uint32_t VRCMD_PLAY_SET_WINDOW_RECT = 0x1040B;
inline constexpr uint32_t VRCMD_PLAY_SET_WINDOW_PARAM = 0x1040C;
inline constexpr uint32_t VRCMD_PLAY_CLEAR_WINDOW = 0x1040D;
inline constexpr uint32_t VRCMD_GET_PICTURE_SIZE = 0x1040E;
inline constexpr uint32_t VRCMD_PLAY_DECODER_SETTINGS = 0x1040F;
inline constexpr uint32_t VRCMD_PLAY_FILE = 0x10410;
inline constexpr uint32_t VRCMD_PLAY_AUDIO_VOLUME = 0x10411;
inline constexpr uint32_t VRCMD_PLAY_COLOR_KEY = 0x10412;
inline constexpr uint32_t VRCMD_PLAY_SELECT_AUDIO = 0x10413;

inline constexpr size_t kPlayRequestSize = 28;
inline constexpr size_t kPlayStatusSize = 20;

// Playback states as the service reports them.
enum PlayState : int32_t {
    kPlayNone = 0,
    kPlayReadyWithoutDisc = 1,
    kPlayStopped = 2,
    kPlayPaused = 3,
    kPlaying = 4,
};

// What the playback status is made of, as the main loop last left it; the
// status channel's thread reads only this and the engine.
struct PlayStatusView {
    VrPlyResource* playback = nullptr;
    bool disc = false;
    bool paused = false;
    bool playing = false;
    PlayRequest last;
};

PlayStatusView MakePlayStatusView(VrHost& host);

// The service's playback state and the engine's position; 0 or the mapped
// engine error. `client` counts a continuous playback between two items
// as playing.
int32_t ReadPlayStatus(const PlayStatusView& view, bool client, int32_t& state, int32_t& position);

// Starts a playback of a request (also the resume after a pause and the
// continuation of a continuous playback); 0 or the service's result.
int32_t StartPlayback(VrHost& host, const PlayRequest& request);
// Seeks the playback or the held decoder (flags within 0x40200).
int32_t SeekPlayback(VrHost& host, const PlayRequest& request);

// The process that attached the video window has no task left: the
// window is detached and the decoder's graph torn down.
void DetachVideoWindow(VrHost& host);

int32_t PlayGetStatus(VrHost& host, CommandContext& ctx);  // status channel
int32_t PlayStart(VrHost& host, CommandContext& ctx);
int32_t PlayPause(VrHost& host, CommandContext& ctx);
int32_t PlaySeek(VrHost& host, CommandContext& ctx);
int32_t PlayStop(VrHost& host, CommandContext& ctx);
int32_t PlayStillTime(VrHost& host, CommandContext& ctx);
int32_t PlaySelectStreams(VrHost& host, CommandContext& ctx);
int32_t PlayControl(VrHost& host, CommandContext& ctx);
int32_t PlaySetWindow(VrHost& host, CommandContext& ctx);
int32_t PlaySetOwnerWindow(VrHost& host, CommandContext& ctx);
int32_t PlaySetWindowRect(VrHost& host, CommandContext& ctx);
int32_t PlaySetWindowParam(VrHost& host, CommandContext& ctx);
int32_t PlayClearWindow(VrHost& host, CommandContext& ctx);
int32_t PlayGetPictureSize(VrHost& host, CommandContext& ctx);
int32_t PlayDecoderSettings(VrHost& host, CommandContext& ctx);
int32_t PlayFile(VrHost& host, CommandContext& ctx);
int32_t PlayAudioVolume(VrHost& host, CommandContext& ctx);
int32_t PlayColorKey(VrHost& host, CommandContext& ctx);
int32_t PlaySelectAudio(VrHost& host, CommandContext& ctx);

}  // namespace vr::service

// The viewer's sound: the volume and mute of the mixer's playback line, the
// engine's own sound path, and a forced mute of the viewer's own that wins
// over every other mute request while it is held.
#pragma once

#include <cstdint>

#include "platform/msg/message.h"
#include "tv/kisoapi.h"

namespace kiso::tvapp {

// Opens the playback line; the volume slider has `steps` steps. 1, or 0
// when there is no line.
int InitMixer(msg::WindowId window, int steps);
void CloseMixer();
// The pollable descriptor that becomes readable when the line changes
// (-1 without a line), and the call that takes the change in.
int MixerChangeFd();
void MixerTakeChanges();

int GetVolumeLevel();
int VolumeUp();
int VolumeDown();
int MixerLineGetMute();
int MixerLineSetMute(int on);

int SetForcedMute(int on);
int IsForcedMute();
int GetSavedMute();
void SetSavedMute(int state);

// The engine's own sound path.
void SetMuteHandle(TVAPI_CONTEXT handle);
int32_t TVApiMute(int on);
int32_t TVApiMuteOn();
int32_t TVApiMuteOff();

}  // namespace kiso::tvapp

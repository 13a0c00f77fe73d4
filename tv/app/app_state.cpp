/*
 * Keeps the viewer's play and record flags in step with its modes and derives from them which
 * controls are allowed. The setters change fields that GetControlMask and AllowsResize later read;
 * those two change nothing. The mask is built by gathering bits to disable, returning early for
 * states that override the rest, then choosing an allowed set by engine mode and removing the
 * disabled bits from it.
 */
#include "tv/app/app_state.h"

namespace kiso::tvapp {

void CAppState::SetMode(int mode) {
    engine_mode = mode;
    switch (mode) {
    case 0:
    case 1:
        recording = 0;
        playing = 0;
        break;
    case 2:
        // GetControlMask treats input kind 1 as the tuner, so entering this mode also selects the
        // tuner's controls for later modes.
        input_kind = 1;
        recording = 0;
        playing = 0;
        break;
    case 17:
        playing = 1;
        recording = 0;
        break;
    case 32:
        recording = 0;
        playing = 0;
        paused = 0;
        play_file_open = 0;
        return;
    // An unknown mode is stored, but the flags, including paused, stay as they were.
    default: return;
    }
    paused = 0;
}

// Reapplies the flags of the current mode without touching input_kind or play_file_open. Other
// modes keep their flags, and the result is 0 on every path.
int CAppState::ResetPlayState() {
    switch (engine_mode) {
    case 1:
    case 32:
        recording = 0;
        playing = 0;
        break;
    case 17:
        playing = 1;
        recording = 0;
        break;
    default: return 0;
    }
    paused = 0;
    return 0;
}

void CAppState::SetPlaying(int on) {
    playing = on;
    // Starting playback ends a pause; stopping it leaves paused alone.
    if (on) paused = 0;
}

void CAppState::SetFastForward(int on) {
    // Only a change between off and on resets the step to its starting value; going from 1 to 2
    // keeps it.
    if ((fast_forward != 0) != (on != 0)) seek_step = -1;
    fast_forward = on;
}

void CAppState::SetRewind(int on) {
    if ((rewind != 0) != (on != 0)) seek_step = -1;
    rewind = on;
}

void CAppState::SetApplicationMode(int mode) {
    application_mode = mode;
    // Clearing the flag here keeps an old busy state from emptying the mask when another
    // application mode is entered later.
    if (mode == 1) media_library_busy = 0;
}

void CAppState::AddDisabledBits(uint32_t low, uint32_t high) {
    extra_low_disable |= low;
    extra_high_disable |= high;
}

// Kinds 2, 3 and 5 match the kDisplay values: a minimised window refuses 2 and a full-screen one
// refuses 3, while a normal window accepts all three.
int CAppState::AllowsResize(int kind) const {
    if (video_outside) return 0;
    switch (display_state) {
    case kDisplayMinimised: return kind == 3 || kind == 5;
    case kDisplayFullScreen: return kind == 2 || kind == 5;
    case kDisplayNormal: return kind == 2 || kind == 3 || kind == 5;
    default: return 0;
    }
}

ControlMask CAppState::GetControlMask(bool forced_mute, bool partly_space_active) const {
    // d and e collect the bits to remove from the low and high words; k is the part of the high
    // word shared by most engine modes.
    uint32_t d = extra_low_disable, e = extra_high_disable, k = 4;
    if (rec_destination == 1) {
        if (dvd_drive_mask == 0) e |= 0x400;
    } else if (rec_destination == 2) {
        d |= 0x28000;
        e |= 0x600E0;
        if (!recording) k = 0x180404;
    }
    if (recording && !timer_recording) k |= 0x800;

    // The order sets the priority: a busy library wins over a reservation, and a reservation over
    // busy. Modes other than 2, 3 and 4 carry on to the general rules below.
    if (application_mode != 1) {
        if (media_library_busy) return {};
        if (reserved) return {0, 0x10};
        if (busy) return {};
        if (application_mode == 2 || application_mode == 3) return {0x80000u & ~d, 0xF0u & ~e};
        if (application_mode == 4) return {0x80000u & ~d, 0x30u & ~e};
    }
    if (display_state == kDisplayFullScreen) d |= 0x200000;
    if (video_outside) {
        // Assigned rather than ORed, so the bits gathered so far are dropped. The extra disable
        // bits come back further down, which is why they are merged a second time.
        d = 0x1080000;
        e = 0;
    }
    if (forced_mute) d |= 0x8001C;
    if (partly_space_deferred) return busy ? ControlMask{} : ControlMask{0x8001C, 0};
    if (busy) {
        if (engine_mode != 2 && !thumb_view_on && reserved)
            return {partly_space_active || display_state == kDisplayFullScreen ? 0x1Cu : 0x20001Cu, 0};
        return {};
    }
    if (partly_space_active) {
        d |= 0x620C000;
        e |= 0xF4;
    }
    d |= extra_low_disable;
    e |= extra_high_disable;
    if (thumb_view_on) return {0x40C4000u & ~d, 0};

    const bool tuner = input_kind == 1;
    const uint32_t t = network_recorder_busy ? 0x0428001Cu : 0x0420001Cu;
    uint32_t a = 0, b = 0;
    switch (engine_mode) {
    case 0: return {};
    case 1:
        if (recording) {
            a = 0x0520013C;
            b = k;
        } else {
            a = tuner ? 0x172FD0FF : 0x172FD0DC;
            b = k | 0x1F04F0;
        }
        break;
    case 2:
        d |= 0x1C;
        a = 0x142A405C;
        b = k | 0x70400;
        break;
    case 17:
        // Neither paused nor playing allows every low bit, so only d limits the low word.
        if (!paused && !playing) {
            a = 0xFFFFFFFF;
            b = k;
        } else if (!paused) {
            a = recording ? t | 0x21002F20 : t | (tuner ? 0x31093EA3 : 0x31093EA0);
            b = recording ? k : k | 0x70400;
        } else {
            a = recording ? t | 0x21102D20 : t | (tuner ? 0x31183CA3 : 0x31183CA0);
            b = recording ? k : k | 0x70400;
        }
        break;
    case 32:
        if (!play_file_open) {
            a = 0x0420001C | 0x020C4060;
            // Pause is tested before fast forward and rewind, and those before playing, because
            // several of these flags can be set at once.
            b = k | 0x704F0;
        } else if (paused) {
            a = 0x0420001C | 0x23180D20;
            b = k | 0x700F0;
        } else if (fast_forward || rewind) {
            a = 0x0420001C | 0x23180120;
            b = k | 0xF3;
        } else if (playing) {
            a = 0x0420001C | 0x23090F20;
            b = k | 0x700F3;
        } else {
            a = 0x0420001C | 0x031C4060;
            b = k | 0x704F0;
        }
        break;
    default: return {0xFFFFFFFF, 0};
    }
    // For example, a manual hard-disk recording in mode 1 has a = 0x0520013C; forced mute puts
    // 0x8001C in d, leaving 0x05200120.
    return {a & ~d, b & ~e};
}

}  // namespace kiso::tvapp

// The timeshift commands (group 0x052x): the segment store's settings in
// the service key, its mode, the readers' delay and the segment of a time.
#pragma once

#include <cstdint>
#include <string>

#include "dvdvr/service/core/command_table.h"

namespace vr::service {

class VrHost;

inline constexpr uint32_t VRCMD_TIMESHIFT_SETTINGS = 0x10520;
inline constexpr uint32_t VRCMD_TIMESHIFT_MODE = 0x10521;
inline constexpr uint32_t VRCMD_TIMESHIFT_SET_SHIFT = 0x10522;
inline constexpr uint32_t VRCMD_TIMESHIFT_GET_SEGMENT = 0x10523;

// The answer of the timeshift commands with a capture module loaded.
inline constexpr int32_t kTimeShiftNotImplemented = int32_t(0x80004001u);

inline constexpr size_t kTimeShiftSettingsSize = 1036;
inline constexpr size_t kTimeShiftFolderSize = 1024;

// The settings of the segment store as the service key holds them.
struct TimeShiftSettings {
    uint32_t mode = 0;
    uint32_t maxFiles = 50;
    uint32_t fileMiB = 100;
    std::string folder;
};

// The settings from the service key, with the defaults for what is missing.
TimeShiftSettings ReadTimeShiftSettings(VrHost& host);
// The 1036-byte record of settings.
void PutTimeShiftSettings(const TimeShiftSettings& s, uint8_t* record);

// At service start: when the service key names an "EncoderModule" and holds
// a non-zero "TimeShiftMode", loads that module, starts the preview and
// switches the store on with that mode, each step only after the one
// before succeeded.
void StartAutomaticTimeShift(VrHost& host);

int32_t TimeShiftSettingsCommand(VrHost& host, CommandContext& ctx);
int32_t TimeShiftModeCommand(VrHost& host, CommandContext& ctx);
int32_t TimeShiftSetShiftCommand(VrHost& host, CommandContext& ctx);
int32_t TimeShiftGetSegmentCommand(VrHost& host, CommandContext& ctx);

}  // namespace vr::service

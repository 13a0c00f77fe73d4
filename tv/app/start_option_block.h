// The viewer's start flag word and option block: what the command line
// asks for, kept until the main window applies it.
#pragma once

#include <array>
#include <cstdint>

namespace kiso::tvapp {

// Start flags (bits not named here are never set).
inline constexpr uint32_t kStartOnOptionChannel = 0x4;       // -stch
inline constexpr uint32_t kStartDisplayProgram = 0x10;       // -dpm
inline constexpr uint32_t kStartNoTimerErrors = 0x20;        // -nerr, -lao, -rao
inline constexpr uint32_t kStartLocked = 0x100;              // -lock
inline constexpr uint32_t kStartNoSplash = 0x4000;
inline constexpr uint32_t kStartNoPanel = 0x8000;            // -nopanel
inline constexpr uint32_t kStartModeMask = 0xF0000;
inline constexpr int kStartModeShift = 16;
inline constexpr uint32_t kStartRecordAtOnce = 0x100000;     // -rao
inline constexpr uint32_t kStartWithChannelOptions = 0x200000;  // -lao, -rao
inline constexpr uint32_t kStartFromMediaLibrary = 0x1000000;   // -castlane
inline constexpr uint32_t kStartFromTimer = 0x2000000;          // -tmr
inline constexpr uint32_t kStartNetworkModel = 0x10000000;
inline constexpr uint32_t kStartSmGiven = 0x20000000;        // -sm
inline constexpr uint32_t kStartFullScreen = 0x40000000;     // -max
inline constexpr uint32_t kStartDvdRam = 0x80000000;         // -dvdram
inline constexpr uint32_t kStartNoArguments = 0x10000;       // start mode 1
inline constexpr uint32_t kStartModeBits = 0x10000 | 0x80000;  // cleared on a first start

// Start modes (bits 16-19 of the flag word).
inline constexpr int kStartModeNormal = 1;
inline constexpr int kStartModePlayFile = 2;
inline constexpr int kStartModeRecord = 3;
inline constexpr int kStartModeReservation = 7;
inline constexpr int kStartModeGuide = 9;
inline constexpr int kStartModeGuideAdd = 13;  // what -dg adds

constexpr int StartModeOf(uint32_t flags) { return static_cast<int>((flags & kStartModeMask) >> kStartModeShift); }

// The options that take values; zeroed before parsing.
inline constexpr size_t kStartFileChars = 260;  // with the terminator
struct StartOptionBlock {
    int32_t channel = 0;  // display channel, or 200 S-video, 210 video
    int32_t quality = 0;  // -rao: 1 live recording, else the timeshift's quality
    std::array<char, kStartFileChars> file{};
    uint16_t smValue = 0;
};
static_assert(sizeof(StartOptionBlock) == 272);

}  // namespace kiso::tvapp

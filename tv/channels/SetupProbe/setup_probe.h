// The capture-device probe the installation calls: which of the tuner
// capture boards the system knows is present among the video input devices,
// and, for SetVideoCapture, the names of its capture and preview output pins,
// stored where the TV engine library reads them when it builds its capture
// graph.
#pragma once

#include <cstdint>
#include <string>

#include "kiso/export.h"

namespace kiso::setupprobe {

// Results of both exports.
inline constexpr int32_t kFound = 0;
inline constexpr int32_t kNullBuffer = 87;
inline constexpr int32_t kNotInstalled = -1;
inline constexpr int32_t kNoDevice = -2;

// The caller's buffer holds at least this many bytes.
inline constexpr size_t kNameBufferBytes = 260;

// The board found by the probe: the table entry that matched and the names
// of its capture and preview output pins.
struct ProbedBoard {
    std::string device;
    std::string capture_pin;
    std::string preview_pin;
};

// Tries the boards of SetVideoCapture's table in order; false when none is
// present with both pins.
bool ProbeBoards(ProbedBoard* board);

// The first entry of GetVideoCapture's table present among the video input
// devices; empty when none is.
std::string FindListedDevice();

}  // namespace kiso::setupprobe

// The first two arguments are not used; `name` is the caller's buffer of at
// least kNameBufferBytes bytes.
KISO_CAPI int32_t SetVideoCapture(void* unused1, void* unused2, char* name);
KISO_CAPI int32_t GetVideoCapture(void* unused1, void* unused2, char* name);

// Control export of the replay encoder plug-in: the program stream it
// delivers.
#pragma once

#include <cstdint>

#include "kiso/export.h"

// Reads the program stream every later movie recording delivers (2048-byte
// DVD packs; a VOBU starts at each navigation pack). Returns the number of
// VOBUs, or -1 when the file cannot be read or holds no whole VOBU.
KISO_CAPI int32_t ReplayEncSetStream(const char* path);

// The plug-in's result codes: the two tables that turn internal statuses
// into what the exported calls answer, and the codes the exports produce
// themselves.
#pragma once

#include <cstdint>

#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

using PiResult = int32_t;

inline constexpr PiResult kPiOk = 0;
inline constexpr PiResult kPiFailed = -1;
inline constexpr PiResult kPiBadArgument = -2;
inline constexpr PiResult kPiAccess = -4;
inline constexpr PiResult kPiNotSupported = -5;
inline constexpr PiResult kPiRateTooHigh = -17;
inline constexpr PiResult kPiNoMemory = -18;
inline constexpr PiResult kPiSystemCall = -20;
inline constexpr PiResult kPiBusy = -21;
inline constexpr PiResult kPiNotMounted = -33;
inline constexpr PiResult kPiWriteProtected = -39;
inline constexpr PiResult kPiDamagedAudio = -54;
inline constexpr PiResult kPiShortRead = -54;
inline constexpr PiResult kPiShortWrite = -55;
inline constexpr PiResult kPiWrongModuleType = -113;
inline constexpr PiResult kPiUnknownModule = -116;
inline constexpr PiResult kPiWrongPortType = -117;

constexpr PiResult FsCode(uint32_t v) { return static_cast<PiResult>(v); }
inline constexpr PiResult kPiNavUnreadable = FsCode(0xFDFFFE9E);
inline constexpr PiResult kPiNoDvdVrVolume = FsCode(0xFDFFFFDF);
inline constexpr PiResult kPiNotNsr03 = FsCode(0xFDFFFFDE);
inline constexpr PiResult kPiForeignFs = FsCode(0xFDFFFEB0);
inline constexpr PiResult kPiForeignUdf = FsCode(0xFDFFFEBD);
inline constexpr PiResult kPiForeignFat32 = FsCode(0xFDFFFEBE);
inline constexpr PiResult kPiForeignFat = FsCode(0xFDFFFEBF);

// Writes the error of a call that has an error pointer and gives its result.
template <typename T>
T Answer(int32_t* error, PiResult code, T result) {
    *error = code;
    return result;
}

// Table A: mount, unmount, drive control and erase.
PiResult TranslateA(Status status);
// Table B: every other call.
PiResult TranslateB(Status status);

}  // namespace kiso::avfs

// Result codes of the DVD-VR side: every export of the engine and every
// plug-in slot answers one signed 32-bit result. Success is 0 or a count,
// size, position or handle; failures come in families.
#pragma once

#include <cstdint>

namespace vr {

using Result = int32_t;

constexpr Result EngineError(uint32_t n) { return -static_cast<Result>(0x01000000u + n); }  // 0xFEFFxxxx
constexpr Result FsError(uint32_t n) { return -static_cast<Result>(0x02000000u + n); }      // 0xFDFFxxxx
constexpr Result DeviceError(uint32_t n) { return -static_cast<Result>(0x00800000u + n); }  // 0xFF7Fxxxx

constexpr Result FromHex(uint32_t v) { return static_cast<Result>(v); }

inline constexpr Result kOk = 0;

// Shared small codes.
inline constexpr Result kErrBadTableHeader = -2;
inline constexpr Result kErrNotOffered = -5;       // null slot, unsupported plug type, stub
inline constexpr Result kErrNoMemory = -18;
inline constexpr Result kErrBusy = -21;            // busy, already mounted or initialised
inline constexpr Result kErrReadOnly = -39;        // navigation data mounted read-only
inline constexpr Result kErrUnknownCategory = -113;
inline constexpr Result kErrWrongModuleType = -115;
inline constexpr Result kErrUnknownModule = -116;

// Engine codes.
inline constexpr Result kErrGeneral = FromHex(0xFEFFFFFF);
inline constexpr Result kErrParam = FromHex(0xFEFFFFFE);
inline constexpr Result kErrNavData = FromHex(0xFEFFFFFD);
inline constexpr Result kErrProgramListFull = FromHex(0xFEFFFFFB);
inline constexpr Result kErrCtLimitA = FromHex(0xFEFFFFFA);
inline constexpr Result kErrCtLimitB = FromHex(0xFEFFFFF8);
inline constexpr Result kErrCtLimitC = FromHex(0xFEFFFFF6);
inline constexpr Result kErrCtLimitD = FromHex(0xFEFFFFF4);
inline constexpr Result kErrCtLimitE = FromHex(0xFEFFFFEB);
inline constexpr Result kErrNoMovieCellRoom = FromHex(0xFEFFFFF9);
inline constexpr Result kErrNoStillCellRoom = FromHex(0xFEFFFFF7);
inline constexpr Result kErrEntryPointLimit = FromHex(0xFEFFFFF5);
inline constexpr Result kErrPlaylistEntryPointLimit = FromHex(0xFEFFFFF4);
inline constexpr Result kErrNoUserMarkerLeft = FromHex(0xFEFFFFEB);
inline constexpr Result kErrNoMovieVobRoom = FromHex(0xFEFFFFF3);
inline constexpr Result kErrNoStillVogRoom = FromHex(0xFEFFFFF2);
inline constexpr Result kErrMovieStiFull = FromHex(0xFEFFFFEE);
inline constexpr Result kErrStillStiFull = FromHex(0xFEFFFFED);
inline constexpr Result kErrAudioStiFull = FromHex(0xFEFFFFEC);
inline constexpr Result kErrProtected = FromHex(0xFEFFFFEA);
inline constexpr Result kErrUsedByPlaylist = FromHex(0xFEFFFFE9);
inline constexpr Result kErrCellTable = FromHex(0xFEFFFFE8);
inline constexpr Result kErrNoTextManager = FromHex(0xFEFFFFE6);
inline constexpr Result kErrNoManufacturerId = FromHex(0xFEFFFFE5);
inline constexpr Result kErrNoItemText = FromHex(0xFEFFFFE4);
inline constexpr Result kErrTextTooLong = FromHex(0xFEFFFFDF);
inline constexpr Result kErrNoCapacity = FromHex(0xFEFFFFE2);
inline constexpr Result kErrEntryPointExists = FromHex(0xFEFFFFCF);
inline constexpr Result kErrCellTablesOpen = FromHex(0xFEFFFFAF);
inline constexpr Result kErrNothingToSplit = FromHex(0xFEFFFFAE);
inline constexpr Result kErrTempErased = FromHex(0xFEFFFFAD);
inline constexpr Result kErrTooShort = FromHex(0xFEFFFFAC);
inline constexpr Result kErrWriteProtected = FromHex(0xFEFFFF9F);
inline constexpr Result kErrRepaired = FromHex(0xFEFFFF9E);

// File-system plug-in warning known to the engine: the stored navigation
// data does not describe the data in the AV files.
inline constexpr Result kFsWarnNavMismatch = FromHex(0xFDFFFE9E);

// Device and stream state.
inline constexpr Result kDevGraphFailed = FromHex(0xFF7FFFFF);
inline constexpr Result kDevWrongState = FromHex(0xFF7FFFFA);
inline constexpr Result kDevBusy = FromHex(0xFF7FFFF9);
inline constexpr Result kDevNoGraph = FromHex(0xFF7FFFF8);

static_assert(kErrGeneral == EngineError(1));
static_assert(kFsWarnNavMismatch == FsError(0x162));
static_assert(kDevBusy == DeviceError(7));

}  // namespace vr

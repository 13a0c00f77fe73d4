// The disc information and disc contents records the fsio table fills for
// the engine (and the engine hands on to its callers), written byte by byte
// at their fixed offsets, and the patch library's calls the contents record
// takes its program list from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "dvdvr/navpatch/vie_api.h"
#include "dvdvr/udf/qelavudf.h"

namespace kiso::avfs {

// PiRateSpec: {u32 kind, i32 rate, i32 peak}.
inline constexpr size_t kRateSpecSize = 12;
inline constexpr int32_t kMaxRate = 10080000;

// PiDiscInfo.
inline constexpr uint32_t kDiscInfoTag = 0x111;
inline constexpr size_t kDiscInfoSize = 328;
namespace info {
inline constexpr size_t kMediaKind = 12, kFlags = 16, kSectorSize = 20, kTotal = 24, kFree = 28, kRateKind = 32,
                        kRate = 36, kPeak = 40, kContiguous = 44, kSerial = 48, kVolumeName = 52, kReserved = 308,
                        kFsType = 312, kMinRead = 316, kMinWrite = 320, kMaxWrite = 324;
inline constexpr size_t kVolumeNameSize = 256;
}  // namespace info

// PiDiscContents.
inline constexpr uint32_t kContentsTag = 0x112;
inline constexpr size_t kContentsSize = 244620;
namespace contents {
inline constexpr size_t kIfoBytes = 12, kVroSectors = 16, kCharSet = 24, kVersionByte = 25, kRecorded = 229404,
                        kDiscName = 229409, kManufacturer = 229537, kPrograms = 229569, kProgramList = 229572;
inline constexpr size_t kProgramSize = 152, kMaxPrograms = 99;
// Inside one program's entry.
inline constexpr size_t kFirstText = 0, kSecondText = 64, kProgramRecorded = 128, kTotalSectors = 136,
                        kObjectKind = 140, kObjectNumber = 144, kAttribute = 148;
static_assert(kProgramList + kMaxPrograms * kProgramSize == kContentsSize);
}  // namespace contents
static_assert(info::kMaxWrite + 4 == kDiscInfoSize);

// Writes a disc information record from the UDF library's disc record and
// the rate asked (kind, rate and peak 0 without one).
void WriteDiscInfo(uint8_t* out, const FsDiscInfo& fs, const char* volume_name, bool with_rate, uint32_t rate_kind,
                   int32_t rate, int32_t peak);

// The patch library's calls that the plug-in binds from its own folder, all
// or none.
struct NavPatchApi {
    decltype(&VIE_AppendIfo) AppendIfo = nullptr;
    decltype(&VIE_CopyPgIfo) CopyPgIfo = nullptr;
    decltype(&VIE_GetVroData) GetVroData = nullptr;
    decltype(&VIE_GetPgNum) GetPgNum = nullptr;
    decltype(&VIE_GetPgInfo) GetPgInfo = nullptr;
    decltype(&VIE_SetMNF_ID) SetMNF_ID = nullptr;
    // The form that knows the caller's buffer size.
    decltype(&VIE_SetMNF_IDBounded) SetMNF_IDBounded = nullptr;
};

// Binds VRNavPatch.so from a folder; false (and nothing bound) when the
// library or one of its calls is missing.
bool BindNavPatch(const std::string& folder);
void ReleaseNavPatch();
// The bound calls, or null.
const NavPatchApi* NavPatch();

// Starts a contents record: cleared, tag, size and byte 25 = 0x10.
void BeginContents(uint8_t* record);
// Fills what a navigation image gives: character set, first recording
// time, disc name, manufacturer identifier and, when asked and the patch
// library is given, the program list. The image is outside input: every
// read is bounded by its size.
void FillContentsFromImage(std::span<const uint8_t> image, bool programs, const NavPatchApi* api, uint8_t* record);

}  // namespace kiso::avfs

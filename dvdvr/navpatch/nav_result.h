// Results of the patch library's parser, checks and writer.
#pragma once

#include <cstdint>

#include "vr/vr_result.h"

namespace vr::navpatch {

// Parser: the table that failed.
inline constexpr Result kParseSlotBusy = FromHex(0xC0000003);
inline constexpr Result kParseRtrVmgi = FromHex(0xC0001000);
inline constexpr Result kParseMAvfit = FromHex(0xC0001001);
inline constexpr Result kParseSAvfit = FromHex(0xC0001002);
inline constexpr Result kParseOrgPgci = FromHex(0xC0001003);
inline constexpr Result kParseUdPgcit = FromHex(0xC0001004);
inline constexpr Result kParseTxtdtMg = FromHex(0xC0001005);
inline constexpr Result kParseMnfit = FromHex(0xC0001006);

// Checks: lengths, search pointers or addresses that do not add up, and
// everything else that breaks the format.
inline constexpr Result kBadLayout = kErrParam;   // 0xFEFFFFFE
inline constexpr Result kBadImage = kErrNavData;  // 0xFEFFFFFD

// Writer: the image does not fit the caller's buffer.
inline constexpr Result kOutputTooSmall = kErrParam;

// Warnings of a rebuild: the image was shortened but is whole.
inline constexpr Result kWarnTextsDropped = FromHex(0xBEFF200F);
inline constexpr Result kWarnTextEntryPointsCleared = FromHex(0xBEFF400F);
inline constexpr Result kWarnEntryPointsCut = FromHex(0xBEFF800F);

// Warnings carry 0xBEFF in their upper half; errors are other negatives.
constexpr bool IsRebuildWarning(Result r) {
    return r != 0 && (static_cast<uint32_t>(r) & 0xFFFF0000u) == 0xBEFF0000u;
}

}  // namespace vr::navpatch

// Media type identifiers of DVD streams that the encoder's filters offer
// and register, beside the framework's common ones.
#pragma once

#include "platform/media/guids.h"

namespace kiso::vr {

using com::MakeGuid;

inline constexpr com::Guid MEDIATYPE_DVD_ENCRYPTED_PACK = MakeGuid("ED0B916A-044D-11D1-AA78-00C04FC31D60");
inline constexpr com::Guid MEDIASUBTYPE_DOLBY_AC3 = MakeGuid("E06D802C-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_DVD_SUBPICTURE = MakeGuid("E06D802D-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_DVD_LPCM_AUDIO = MakeGuid("E06D8032-DB46-11CF-B4D1-00805F6CBBEA");
inline constexpr com::Guid MEDIASUBTYPE_MPEG1Audio = MakeGuid("E436EB87-524F-11CE-9F53-0020AF0BA770");

}  // namespace kiso::vr

// The DVD stream types the encoder's filters offer and register.
#pragma once

#include "platform/media/guids.h"

namespace kiso::vr {

using media::MEDIASUBTYPE_DOLBY_AC3;
using media::MEDIASUBTYPE_DVD_LPCM_AUDIO;
using media::MEDIASUBTYPE_DVD_SUBPICTURE;
using media::MEDIASUBTYPE_MPEG1Audio;
using media::MEDIATYPE_DVD_ENCRYPTED_PACK;

}  // namespace kiso::vr

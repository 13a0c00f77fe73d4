// The module object and data exports of SoundFilterA.
#include "codecs/SoundFilterA/audio_encoder_filter.h"
#include "kiso/export.h"

KISO_CAPI const uint8_t Dst_clsid[16] = {0x6C, 0x6B, 0x8D, 0x5F, 0x72, 0x75, 0x23, 0x40,
                                         0xA9, 0xA9, 0x3D, 0x0C, 0x9B, 0x0F, 0xE7, 0x33};
KISO_CAPI const char16_t Dst_filtername[] = u"MPEG1 Audio Encoder";

namespace kiso::dst {
DstModule& ThisModule() {
    static AudioEncoderFilter module;
    return module;
}
}  // namespace kiso::dst

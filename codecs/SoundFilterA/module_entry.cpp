// The module object and data exports of SoundFilterA.
#include "codecs/SoundFilterA/audio_encoder_filter.h"
#include "kiso/export.h"

KISO_CAPI const kiso::dst::Guid Dst_clsid = kiso::dst::kAudioEncoderClsid;
KISO_CAPI const decltype(kiso::dst::kAudioEncoderName) Dst_filtername = kiso::dst::kAudioEncoderName;

namespace kiso::dst {
DstModule& ThisModule() {
    static AudioEncoderFilter module;
    return module;
}
}  // namespace kiso::dst

// The module object and data exports of SoundFilterB.
#include "codecs/SoundFilterB/mux_filter.h"
#include "kiso/export.h"

KISO_CAPI const uint8_t Dst_clsid[16] = {0x16, 0x05, 0x2C, 0xB5, 0x39, 0x41, 0xE8, 0x49,
                                         0xAA, 0x98, 0xC4, 0x66, 0xA5, 0xC5, 0xD0, 0x3F};
KISO_CAPI const char16_t Dst_filtername[] = u"MPEG2 System Multiplexer";

namespace kiso::dst {
DstModule& ThisModule() {
    static MuxFilter module;
    return module;
}
}  // namespace kiso::dst

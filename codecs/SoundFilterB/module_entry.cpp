// The module object and data exports of SoundFilterB.
#include "codecs/SoundFilterB/mux_filter.h"
#include "kiso/export.h"

KISO_CAPI const kiso::dst::Guid Dst_clsid = kiso::dst::kMuxFilterClsid;
KISO_CAPI const decltype(kiso::dst::kMuxFilterName) Dst_filtername = kiso::dst::kMuxFilterName;

namespace kiso::dst {
DstModule& ThisModule() {
    static MuxFilter module;
    return module;
}
}  // namespace kiso::dst

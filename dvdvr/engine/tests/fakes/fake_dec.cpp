// Fake decoder plug-in: modules 1 (thumbnails), 2, 3 and 5, each with one
// port "Overlay"; DEC and OVLY tables.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryDecoder,
        vr::kModuleTypeDecoder,
        "Decoder Plugin V2",
        {vr::kPlugTypeDec, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{1, "Thumbnail Decoder", {{0, "Overlay"}}},
         {2, "Decoder 2", {{0, "Overlay"}}},
         {3, "Decoder 3", {{0, "Overlay"}}},
         {5, "Decoder 5", {{0, "Overlay"}}}},
        FillExtraCommand,
    };
    return offer;
}

}  // namespace fake

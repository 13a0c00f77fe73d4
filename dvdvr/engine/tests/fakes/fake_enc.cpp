// Fake encoder plug-in: one module (id 0) with the ports Composite, S-Video
// and Tuner; ENC and OVLY tables.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryEncoder,
        vr::kModuleTypeEncoder,
        "Encoder Plugin V3",
        {vr::kPlugTypeEnc, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{0, "Encoder generic module", {{0, "Composite"}, {1, "S-Video"}, {2, "Tuner"}}}},
        FillExtraCommand,
    };
    return offer;
}

}  // namespace fake

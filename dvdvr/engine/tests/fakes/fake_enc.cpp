// Fake encoder plug-in: one module (id 0) with the ports Composite, S-Video
// and Tuner; ENC and OVLY tables.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {
namespace {

bool FillTable(vr::PiProcTableHeader* header) {
    switch (header->plugType) {
    case vr::kPlugTypeEnc:
        reinterpret_cast<vr::PiEncProcTable*>(header)->ExtraCommand = ExtraCommand<vr::kPlugTypeEnc>;
        return true;
    case vr::kPlugTypeOvly:
        reinterpret_cast<vr::PiOvlyProcTable*>(header)->ExtraCommand = ExtraCommand<vr::kPlugTypeOvly>;
        return true;
    default: return false;
    }
}

}  // namespace

const Spec& ThisFake() {
    static const Spec spec{
        vr::kCategoryEncoder,
        vr::kModuleTypeEncoder,
        "Encoder Plugin V3",
        {vr::kPlugTypeEnc, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{0, "Encoder generic module", {{0, "Composite"}, {1, "S-Video"}, {2, "Tuner"}}}},
        FillTable,
    };
    return spec;
}

}  // namespace fake

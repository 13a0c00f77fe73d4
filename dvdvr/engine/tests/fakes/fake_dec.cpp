// Fake decoder plug-in: modules 1 (thumbnails), 2, 3 and 5, each with one
// port "Overlay"; DEC and OVLY tables.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {
namespace {

bool FillTable(vr::PiProcTableHeader* header) {
    switch (header->plugType) {
    case vr::kPlugTypeDec:
        reinterpret_cast<vr::PiDecProcTable*>(header)->ExtraCommand = ExtraCommand<vr::kPlugTypeDec>;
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
        vr::kCategoryDecoder,
        vr::kModuleTypeDecoder,
        "Decoder Plugin V2",
        {vr::kPlugTypeDec, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{1, "Thumbnail Decoder", {{0, "Overlay"}}},
         {2, "Decoder 2", {{0, "Overlay"}}},
         {3, "Decoder 3", {{0, "Overlay"}}},
         {5, "Decoder 5", {{0, "Overlay"}}}},
        FillTable,
    };
    return spec;
}

}  // namespace fake

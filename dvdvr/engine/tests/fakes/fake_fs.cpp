// Fake file-system plug-in: one DVD-RAM drive (module 4) and the hard-disk
// folder (module 100), each with port type 0; FSIO, FSED and FSPC tables.
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {
namespace {

int32_t ControlDisc(const vr::PortInfo* port, int32_t command, int32_t* out) {
    Record(vr::kPlugTypeFsio, port, command, nullptr, out);
    int32_t r;
    if (Hit("PiFsioControlDisc", &r)) return r;
    if (out) *out = 1;   // media present
    return 0;
}

bool FillTable(vr::PiProcTableHeader* header) {
    if (header->plugType == vr::kPlugTypeFsio) reinterpret_cast<vr::PiFsioProcTable*>(header)->ControlDisc = ControlDisc;
    return FillExtraCommand(header);
}

}  // namespace

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryFileSystem,
        vr::kModuleTypeFileSystem,
        "This Plug-In is AV File System(UDF) I/O Module",
        {vr::kPlugTypeFsio, vr::kPlugTypePort, vr::kPlugTypeFsed, vr::kPlugTypeFspc},
        {{4, "DVD-RAM 4.7GB Drive : D", {{0, ""}}}, {100, "Fixed Drive : C", {{0, ""}}}},
        FillTable,
    };
    return offer;
}

}  // namespace fake

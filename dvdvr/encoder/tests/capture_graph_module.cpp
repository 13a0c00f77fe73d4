// A capture-graph module for the encoder plug-in's tests: "CreateGraph"
// hands out a graph double, and "CaptureGraphDoubleLast" lets the test see
// the last one made (null once the plug-in has deleted it).
#include "dvdvr/encoder/tests/encoder_graph_double.h"
#include "kiso/export.h"

namespace {

using kiso::vr::testing::EncoderGraphDouble;

class ModuleGraphDouble final : public EncoderGraphDouble {
public:
    using EncoderGraphDouble::EncoderGraphDouble;
    ~ModuleGraphDouble() override;
};

ModuleGraphDouble* last_capture_graph = nullptr;

ModuleGraphDouble::~ModuleGraphDouble() {
    if (last_capture_graph == this) last_capture_graph = nullptr;
}

}  // namespace

KISO_CAPI kiso::vr::EncoderGraphBase* CreateGraph(kiso::media::IMemAllocator* allocator, kiso::vr::IEncStreamSink*) {
    last_capture_graph = new ModuleGraphDouble(allocator);
    return last_capture_graph;
}

KISO_CAPI EncoderGraphDouble* CaptureGraphDoubleLast() { return last_capture_graph; }

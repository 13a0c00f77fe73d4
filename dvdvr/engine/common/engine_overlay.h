// What recordings and playbacks share: calling a plug-in's slot with its
// name for the error line, and the video window a resource may put into
// its host's owner window through the plug-in's OVLY table.
#pragma once

#include <cstdint>

#include "dvdvr/engine/common/dbg_log.h"
#include "vr/plugin_interface.h"
#include "vr/vr_record.h"
#include "vr/vr_result.h"

namespace vr {

// Calls a slot; a failure is logged as "Mg<name> err(...)" under the
// module. kErrNotOffered when the plug-in left the slot null.
template <class Fn, class... Args>
Result CallSlot(const LogModule& log, Fn* slot, const char* name, Args... args) {
    if (!slot) return kErrNotOffered;
    const Result rc = slot(args...);
    if (rc != kOk) LogError(log, "Mg%s err(%08x)", name, unsigned(rc));
    return rc;
}

// The overlay of one resource. Modes the plug-in answers: 1 the window goes
// up before the stream resources are allocated, 2 and 3 after them.
class EngineOverlay {
public:
    // Binds the OVLY table of the port's module in the category; with the
    // host's block, keeps a copy and asks the plug-in for its mode.
    void Bind(const LogModule& log, uint32_t category, const PortInfo& port, const VrOverlayBlock* block);
    // Mode 1: creates and shows the window. The word the plug-in answers
    // goes back into the host's block.
    void BeforeResources(const PortInfo& port, VrOverlayBlock* block);
    // Modes 2 and 3: creates the window; its failure.
    Result AfterResources(const PortInfo& port, VrOverlayBlock* block);
    // Takes the window down when it is up.
    void Destroy(const PortInfo& port);
    bool HasWindow() const { return window_ != 0; }

    Result Start(const PortInfo& port, int32_t show, int32_t v1, int32_t v2);
    Result SetPos(const PortInfo& port, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5, int32_t v6,
                  int32_t v7);

private:
    Result Create(const PortInfo& port, VrOverlayBlock* block);

    const LogModule* log_ = &kLogRecord;
    PiOvlyProcTable ovly_{};
    bool hasBlock_ = false;
    VrOverlayBlock block_{};
    PiOverlayCaps caps_{};
    int32_t window_ = 0;  // 1 while the engine's window exists
};

}  // namespace vr

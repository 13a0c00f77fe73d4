/*
 * Drives a plug-in's overlay window for one resource. Bind comes first, because it fills the slot
 * table and the mode that decide whether BeforeResources or AfterResources creates the window.
 * Both go through Create, whose success is what lets Destroy act later.
 */
#include "dvdvr/engine/common/engine_overlay.h"

#include "dvdvr/engine/manage/plugin_management.h"

namespace vr {

void EngineOverlay::Bind(const LogModule& log, uint32_t category, const PortInfo& port, const VrOverlayBlock* block) {
    log_ = &log;
    BindProcTable(port.moduleType, category, ovly_);
    hasBlock_ = block != nullptr;
    if (!block) return;
    block_ = *block;
    caps_ = PiOverlayCaps{kOverlayCapsTag, sizeof(PiOverlayCaps), 0, {}};
    // The result is not needed: without an answer the mode stays 0, and neither creation step
    // acts.
    CallSlot(*log_, ovly_.CanOverlayWindow, "OvlyCanOverlayWindow", &port, block->owner, block->width, block->height,
             block->value, &caps_, 0);
}

Result EngineOverlay::Create(const PortInfo& port, VrOverlayBlock* block) {
    int32_t word = 0;
    const Result rc = CallSlot(*log_, ovly_.CreateOverlayWindow, "OvlyCreateOverlayWindow", &port, block_.owner,
                               &word, block_.x, block_.y, block_.width, block_.height, block_.value, 0);
    // The flag is set only on success, so Destroy never takes down a window that failed to open.
    // Position and size came from the copy made in Bind; only the answered word goes to the host's
    // block.
    if (rc == kOk) {
        window_ = 1;
        if (block) block->word = word;
    }
    return rc;
}

void EngineOverlay::BeforeResources(const PortInfo& port, VrOverlayBlock* block) {
    if (hasBlock_ && caps_.mode == 1 && Create(port, block) == kOk)
        CallSlot(*log_, ovly_.StartOverlayWindow, "OvlyStartOverlayWindow", &port, 1, block_.value, 0);
}

Result EngineOverlay::AfterResources(const PortInfo& port, VrOverlayBlock* block) {
    if (!hasBlock_ || (caps_.mode != 2 && caps_.mode != 3)) return kOk;
    return Create(port, block);
}

void EngineOverlay::Destroy(const PortInfo& port) {
    if (!window_) return;
    CallSlot(*log_, ovly_.DestroyOverlayWindow, "OvlyDestroyOverlayWindow", &port, 0, 0);
    window_ = 0;
}

Result EngineOverlay::Start(const PortInfo& port, int32_t show, int32_t v1, int32_t v2) {
    // Only exactly 1 shows the window; 2, for example, is passed on as 0.
    return CallSlot(*log_, ovly_.StartOverlayWindow, "OvlyStartOverlayWindow", &port, show == 1 ? 1 : 0, v1, v2);
}

Result EngineOverlay::SetPos(const PortInfo& port, int32_t v1, int32_t v2, int32_t v3, int32_t v4, int32_t v5,
                             int32_t v6, int32_t v7) {
    return CallSlot(*log_, ovly_.SetOverlayWindowPos, "OvlySetOverlayWindowPos", &port, v1, v2, v3, v4, v5, v6, v7);
}

}  // namespace vr

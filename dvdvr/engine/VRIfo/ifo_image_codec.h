// The reader and writer of the VR_MANGR.IFO byte image, as the IFO manager
// sees them. The manager owns the transaction around them (state, dirty
// flag, which disc); a codec only turns bytes into a tree and back.
#pragma once

#include <cstdint>

#include "vr/vr_result.h"

namespace vr::ifo {

class CIfoManager;

class IfoImageCodec {
public:
    virtual ~IfoImageCodec() = default;

    // Builds a new tree with its caches from `size` bytes of `image` into the
    // manager (which has set state and dirty for the start of a load; the
    // reader may raise both). 0, kErrWriteProtected or kErrRepaired to keep
    // the tree; any other code fails the load.
    virtual Result Load(CIfoManager& manager, const uint8_t* image, int32_t size) = 0;

    // Writes the manager's tree and caches into `image` (at most `capacity`
    // bytes) and reports the byte count in `size`. The tree is left as it
    // was, whatever the result.
    virtual Result Save(CIfoManager& manager, uint8_t* image, int32_t capacity, int32_t* size) = 0;
};

}  // namespace vr::ifo

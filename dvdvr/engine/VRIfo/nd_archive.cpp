/*
 * Moves raw bytes from a borrowed span to a node, or from a node to the end of a caller's vector.
 */
#include "dvdvr/engine/VRIfo/nd_archive.h"

#include <cstring>

namespace vr::ifo {

bool NdArchive::Read(uint8_t* dst, size_t n) {
    if (!IsLoading()) return false;
    // Testing the position first keeps the unsigned subtraction from wrapping.
    if (pos_ > in_.size() || in_.size() - pos_ < n) {
        pos_ = in_.size();
        return false;
    }
    if (n) std::memcpy(dst, in_.data() + pos_, n);
    pos_ += n;
    return true;
}

void NdArchive::Write(const uint8_t* src, size_t n) {
    if (!IsStoring() || n == 0) return;
    out_->insert(out_->end(), src, src + n);
}

}  // namespace vr::ifo

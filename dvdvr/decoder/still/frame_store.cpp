/*
 * Manages the sample memory of one picture; Resize has to succeed before SetDisplaySize, which
 * clamps to the coded size and so yields 0 on an empty store.
 */
#include "dvdvr/decoder/still/frame_store.h"

#include <algorithm>
#include <new>

namespace kiso::still {

bool FrameStore::Resize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || (width | height) & 1)
        return false;
    // The old samples and any display size set earlier both survive here.
    if (width == width_ && height == height_ && !luma_.empty()) return true;
    try {
        size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
        luma_.assign(luma, 0);
        cb_.assign(luma / 4, 128);
        cr_.assign(luma / 4, 128);
    } catch (const std::bad_alloc&) {
        // luma_ may already have its new size when a chroma plane fails, so everything is dropped.
        Release();
        return false;
    }
    width_ = display_width_ = width;
    height_ = display_height_ = height;
    return true;
}

void FrameStore::SetDisplaySize(int width, int height) {
    // 479 becomes 480, while 480 stays.
    display_width_ = std::clamp((width + 1) & ~1, 0, width_);
    display_height_ = std::clamp((height + 1) & ~1, 0, height_);
}

void FrameStore::Clear() {
    std::fill(luma_.begin(), luma_.end(), uint8_t{0});
    std::fill(cb_.begin(), cb_.end(), uint8_t{128});
    std::fill(cr_.begin(), cr_.end(), uint8_t{128});
}

void FrameStore::Release() {
    // Swapping with a temporary frees the memory; clear() would keep the capacity.
    std::vector<uint8_t>().swap(luma_);
    std::vector<uint8_t>().swap(cb_);
    std::vector<uint8_t>().swap(cr_);
    width_ = height_ = display_width_ = display_height_ = 0;
}

}  // namespace kiso::still

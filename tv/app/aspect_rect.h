// CAspectRect: a window rectangle adjusted so that its picture, the window
// less its borders, title and margins, keeps a ratio of height / width = b / a.
#pragma once

#include <cstdint>

namespace kiso::tvapp {

class CAspectRect {
public:
    enum Anchor { kKeepLeftTop = 1, kKeepRight = 2, kKeepBottom = 3, kKeepRightBottom = 4 };
    enum Mode { kHeightFromWidth = 1, kWidthFromHeight = 2, kLarger = 3 };

    CAspectRect() = default;
    CAspectRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}

    void SetOverhead(int32_t width, int32_t height) {
        overheadWidth_ = width;
        overheadHeight_ = height;
    }
    // Results are truncated toward zero. A ratio with a zero term leaves the
    // rectangle as it is.
    void Adjust(int anchor, int mode, int32_t a, int32_t b);

    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

private:
    int32_t overheadWidth_ = 0;
    int32_t overheadHeight_ = 0;
};

}  // namespace kiso::tvapp

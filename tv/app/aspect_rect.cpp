/*
 * Recomputes one side of a rectangle from the other so that the area inside the overhead keeps its
 * ratio, then moves the result back to the kept edges. SetOverhead must come before Adjust for
 * borders to count.
 */
#include "tv/app/aspect_rect.h"

namespace kiso::tvapp {

void CAspectRect::Adjust(int anchor, int mode, int32_t a, int32_t b) {
    if (a == 0 || b == 0) return;
    const int32_t oldRight = right;
    const int32_t oldBottom = bottom;
    auto bottomFromWidth = [&] {
        // With an overhead of 20, a width of 660 at 4:3 gives 640 * 3 / 4 = 480, plus the height
        // overhead.
        return static_cast<int32_t>(int64_t(right - overheadWidth_ - left) * b / a) + overheadHeight_ + top;
    };
    auto rightFromHeight = [&] {
        return static_cast<int32_t>(int64_t(bottom - top - overheadHeight_) * a / b) + overheadWidth_ + left;
    };
    switch (mode) {
        case kHeightFromWidth:
            bottom = bottomFromWidth();
            break;
        case kWidthFromHeight:
            right = rightFromHeight();
            break;
        case kLarger: {
            const int32_t newBottom = bottomFromWidth();
            // Widens instead when the new height would be smaller, so neither side shrinks.
            if (newBottom < bottom) right = rightFromHeight();
            else bottom = newBottom;
            break;
        }
        default:
            return;
    }
    if (anchor == kKeepRight || anchor == kKeepRightBottom) {
        left += oldRight - right;
        right = oldRight;
    }
    if (anchor == kKeepBottom || anchor == kKeepRightBottom) {
        top += oldBottom - bottom;
        bottom = oldBottom;
    }
}

}  // namespace kiso::tvapp

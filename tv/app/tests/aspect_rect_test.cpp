#include "tv/app/aspect_rect.h"

#include <gtest/gtest.h>

namespace kiso::tvapp {
namespace {

struct AdjustCase {
    int anchor, mode;
    int32_t l, t, r, b;
    int32_t wantL, wantT, wantR, wantB;
};

class AspectRectCases : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AspectRectCases, KeepsFourToThree) {
    const AdjustCase c = GetParam();
    CAspectRect rect(c.l, c.t, c.r, c.b);
    rect.SetOverhead(10, 40);
    rect.Adjust(c.anchor, c.mode, 4, 3);
    EXPECT_EQ(rect.left, c.wantL);
    EXPECT_EQ(rect.top, c.wantT);
    EXPECT_EQ(rect.right, c.wantR);
    EXPECT_EQ(rect.bottom, c.wantB);
}

// Picture area = (width - 10) x (height - 40).
INSTANTIATE_TEST_SUITE_P(Cases, AspectRectCases, ::testing::Values(
    // Height from width: 400 x 3 / 4 = 300, + 40.
    AdjustCase{1, 1, 0, 0, 410, 100, 0, 0, 410, 340},
    // Truncated: 401 x 3 / 4 = 300.75 -> 300.
    AdjustCase{1, 1, 0, 0, 411, 100, 0, 0, 411, 340},
    // Width from height: 300 x 4 / 3 = 400, + 10.
    AdjustCase{1, 2, 0, 0, 100, 340, 0, 0, 410, 340},
    // Larger: the height from the width when that is not less ...
    AdjustCase{1, 3, 0, 0, 410, 100, 0, 0, 410, 340},
    // ... else the width from the height.
    AdjustCase{1, 3, 0, 0, 410, 400, 0, 0, 490, 400},
    // Anchors: keep the right edge, the bottom edge, or both.
    AdjustCase{2, 2, 100, 0, 200, 340, -210, 0, 200, 340},
    AdjustCase{3, 1, 0, 500, 410, 600, 0, 260, 410, 600},
    AdjustCase{4, 3, 100, 100, 510, 200, 100, -140, 510, 200},
    // A picture narrower than the overhead truncates toward zero: -5 x 3 / 4 = -3.
    AdjustCase{1, 1, 0, 0, 5, 0, 0, 0, 5, 37}));

TEST(AspectRect, ZeroRatioOrUnknownModeLeavesTheRectangle) {
    CAspectRect rect(1, 2, 3, 4);
    rect.Adjust(1, 1, 0, 3);
    rect.Adjust(1, 1, 4, 0);
    rect.Adjust(1, 9, 4, 3);
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.top, 2);
    EXPECT_EQ(rect.right, 3);
    EXPECT_EQ(rect.bottom, 4);
}

}  // namespace
}  // namespace kiso::tvapp

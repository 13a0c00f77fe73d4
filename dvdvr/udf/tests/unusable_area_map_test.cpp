#include "dvdvr/udf/unusable_area_map.h"

#include "dvdvr/udf/tests/emulated_fixture.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_home.h"

namespace kiso::udf {
namespace {

using Entry = std::tuple<uint32_t, uint32_t, uint32_t>;  // start, length|kind, extra

std::vector<Entry> Entries(const UnusableAreaMap& m) {
    std::vector<Entry> out;
    for (const auto& e : m.entries()) out.emplace_back(e.start, e.length_kind, e.extra);
    return out;
}

constexpr uint32_t Z = kAreaZoneBoundary;
constexpr uint32_t R = kAreaReplaced;

TEST(UnusableAreaMap, BuiltFromTheDrivesZonesSlipsAndReplacements) {
    kiso::testing::TempHome home;
    scsi::EmulatedDriveConfig cfg;
    cfg.last_sector = 99999;
    cfg.zone_boundaries = {{999, 0}, {4999, 8}};
    cfg.slipped = {{1999, 4}};
    cfg.replaced = {{3000, 32}};
    DriveDevice dev;
    auto* rec = testing::AttachEmulated(dev, home.path() + "/disc.img", cfg);
    RequestContext ctx;
    UnusableAreaMap map;
    BuildUnusableAreaMap(ctx, dev, map);

    EXPECT_EQ(Entries(map), (std::vector<Entry>{
                                {0, 1000, Z},
                                {1000, 1000, 4},
                                {2000, 1000, 0},
                                {3000, 32 | R, 0},
                                {3032, 1968, 8 | Z},
                                {5000, 95000, 0},
                            }));
    // Each list is asked for its size first, then in full.
    EXPECT_EQ(rec->sent.size(), 6u);

    EXPECT_EQ(map.RemainingAt(990), 10u);
    EXPECT_EQ(map.RemainingAt(3010), 22u | R);
    EXPECT_EQ(map.RemainingAt(100000), 0u);
    EXPECT_EQ(map.ExtraAt(1000), Z);
    EXPECT_EQ(map.ExtraAt(2000), 4u);
    EXPECT_EQ(map.ExtraAt(5000), 8u | Z);
    EXPECT_EQ(map.ExtraAt(1500), 0u);
    EXPECT_TRUE(map.Continues(998));
    EXPECT_FALSE(map.Continues(999));
}

TEST(UnusableAreaMap, MergeEdgeCases) {
    UnusableAreaMap map;
    map.Reset(199);
    map.Merge(kAreaZoneBoundary, {{99, 0}});
    // A replacement running over an area end continues in the next area.
    map.Merge(kAreaReplaced, {{90, 20}});
    EXPECT_EQ(Entries(map), (std::vector<Entry>{
                                {0, 90, 0},
                                {90, 10 | R, Z},
                                {100, 10 | R, 0},
                                {110, 90, 0},
                            }));
    // A slip that falls on an existing boundary adds to the area ending there.
    map.Merge(kAreaSlipped, {{109, 3}});
    EXPECT_EQ(std::get<2>(Entries(map)[2]), 3u);
    // One inside a replaced area is recorded after it.
    map.Merge(kAreaReplaced, {{95, 2}});
    EXPECT_EQ(Entries(map)[2], Entry(95, 2 | R, 0));
    // Descriptors beyond the disc change nothing.
    auto before = Entries(map);
    map.Merge(kAreaSlipped, {{500, 1}, {0xFFFFFFFF, 1}});
    EXPECT_EQ(Entries(map), before);
}

TEST(UnusableAreaMap, NoZoneDataMakesTheDriveReadOnly) {
    kiso::testing::TempHome home;
    scsi::EmulatedDriveConfig cfg;  // no zone boundaries at all
    DriveDevice dev;
    testing::AttachEmulated(dev, home.path() + "/disc.img", cfg);
    RequestContext ctx;
    UnusableAreaMap map;
    BuildUnusableAreaMap(ctx, dev, map);
    EXPECT_EQ(map.count(), 0u);
    EXPECT_TRUE(dev.state & kStateReadOnly);

    // A drive without stream writing has no map and stays as it was.
    DriveDevice plain;
    testing::AttachEmulated(plain, home.path() + "/other.img", testing::DefaultConfig());
    plain.capabilities &= ~kCapStreamWriting;
    BuildUnusableAreaMap(ctx, plain, map);
    EXPECT_EQ(map.count(), 0u);
    EXPECT_FALSE(plain.state & kStateReadOnly);
}

}  // namespace
}  // namespace kiso::udf

/*
 * Checks the arithmetic that links presentation times, frame counts, sectors and recording dates
 * for the two TV systems. Tv wraps a bare system number in video attributes, which is how the
 * functions under test learn the frame length. For time maps, a VOBU list is laid out as raw
 * bytes, a head followed by its entries, and Build calls the maker twice, first for the size and
 * then for the data. The tests share no state, so their order does not matter.
 */
#include "dvdvr/engine/VRIfo/ifo_tools.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace vr::ifo {
namespace {

// System 0 is 525/60 with 3003 ticks a frame, system 1 is 625/50 with 3600. The tests pass 2, 3
// and 7 as unknown systems.
VrVideoAttributes Tv(uint8_t system) {
    VrVideoAttributes a = kDefaultVideoAttributes;
    a.TvSystem = system;
    return a;
}

TEST(IfoTools, PtmAndFramesForBothTvSystems) {
    struct Row {
        uint8_t tv;
        uint64_t ptm;
        int32_t frames;
    };
    // Part frames are dropped: 3002 ticks are one short of a frame and give 0. An unknown system
    // yields an error code instead of a count.
    for (const Row& r : std::vector<Row>{{0, 3003, 1},
                                         {0, 3002, 0},
                                         {0, 90090, 30},
                                         {0, 0x100000000ull + 3003, 1},  // only the low 32 bits count
                                         {1, 90000, 25},
                                         {1, 3599, 0},
                                         {2, 90000, kErrParam}})
        EXPECT_EQ(IfoToolsPtmToFrames(Tv(r.tv), r.ptm), r.frames) << int(r.tv) << " " << r.ptm;

    EXPECT_EQ(IfoToolsFramesToPtm(Tv(0), 30), 90090u);
    EXPECT_EQ(IfoToolsFramesToPtm(Tv(1), 25), 90000u);
    // In this direction an unknown system gives 0 ticks, not kErrParam.
    EXPECT_EQ(IfoToolsFramesToPtm(Tv(3), 25), 0u);
    // Computed in 32 bits: about 13 hours is the end of what is exact.
    EXPECT_EQ(IfoToolsFramesToPtm(Tv(0), 1500000), (1500000ull * 3003) & 0xFFFFFFFF);
}

TEST(IfoTools, PtmRangeCountsANonZeroExtensionAsOneFrameLess) {
    // Both ends become frame numbers before the subtraction, and a non-zero extension lowers its
    // own end by one. With 3003/1 to 9009/0 the start falls from 1 to 0 and the end is 3, so the
    // range has 3 frames.
    EXPECT_EQ(PtmRangeToFrames(Tv(0), 0, 0, 3003, 0), 1);
    EXPECT_EQ(PtmRangeToFrames(Tv(0), 0, 0, 3003, 5), 0);
    EXPECT_EQ(PtmRangeToFrames(Tv(0), 3003, 1, 3 * 3003, 0), 3);
    EXPECT_EQ(PtmRangeToFrames(Tv(1), 3600, 0, 90000, 0), 24);
    EXPECT_EQ(PtmRangeToFrames(Tv(2), 0, 0, 90000, 0), kErrParam);
}

// A VOBU-entry list as the caches hold it.
std::vector<uint8_t> VobuList(const std::vector<VrVobuEntry>& entries) {
    // The head and its entries form one block, and totalSize in the head counts both.
    std::vector<uint8_t> bytes(sizeof(VrTaggedList) + entries.size() * sizeof(VrVobuEntry));
    auto* head = reinterpret_cast<VrTaggedList*>(bytes.data());
    *head = VrTaggedList{kTagVobuEntry, uint32_t(bytes.size()), uint32_t(entries.size()), sizeof(VrVobuEntry)};
    std::copy(entries.begin(), entries.end(), reinterpret_cast<VrVobuEntry*>(head + 1));
    return bytes;
}

// Holds copies of the head and entries, because the buffer they were written to dies when Build
// returns.
struct Tmap {
    uint32_t needed;
    VrTaggedList head;
    std::vector<VrTmapEntry> entries;
};

// The null target with size 0 asks for the size alone. The second call gets a buffer of exactly
// that size and must report the same number, so a size that is too small or too large shows up
// here.
Tmap Build(const std::vector<uint8_t>& vobus, uint32_t unit) {
    const auto* list = reinterpret_cast<const VrTaggedList*>(vobus.data());
    Tmap map{IfoToolsMakeTmap(nullptr, 0, list, unit), {}, {}};
    std::vector<uint8_t> out(map.needed);
    EXPECT_EQ(IfoToolsMakeTmap(reinterpret_cast<VrTaggedList*>(out.data()), map.needed, list, unit), map.needed);
    map.head = *reinterpret_cast<VrTaggedList*>(out.data());
    const auto* e = reinterpret_cast<const VrTmapEntry*>(out.data() + sizeof(VrTaggedList));
    map.entries.assign(e, e + map.head.count);
    return map;
}

bool Same(const VrTmapEntry& a, const VrTmapEntry& b) {
    return a.vobuEntryNumber == b.vobuEntryNumber && a.timeDiff == b.timeDiff && a.vobuAddress == b.vobuAddress;
}

TEST(IfoTools, TimeMapsOfBothTvSystems) {
    struct Row {
        const char* what;
        uint32_t vobus;
        uint8_t fields;  // per VOBU
        uint32_t unit;
        std::vector<VrTmapEntry> want;
    };
    // VOBU i (1-based) holds i sectors, so the sectors before VOBU k are
    // k(k-1)/2.
    const std::vector<Row> rows{
        {"525/60 on the unit", 30, 30, 600, {{1, 0, 0}, {21, 0, 210}}},
        {"525/60 off the unit", 30, 28, 600, {{1, 0, 0}, {22, 12, 231}}},
        {"625/50 exactly one unit", 20, 25, 500, {{1, 0, 0}}},
        {"625/50 past one unit", 21, 25, 500, {{1, 0, 0}, {21, 0, 210}}},
        {"no VOBU", 0, 30, 600, {}},
    };
    // An entry names the VOBU playing at a multiple of the unit, the fields from its start to that
    // moment and the sectors before it. With 28 fields per VOBU, 21 VOBUs end at field 588, so
    // field 600 is 12 fields into VOBU 22, behind 22*21/2 = 231 sectors. Twenty VOBUs of 25 fields
    // end exactly at 500 and get no second entry.
    for (const Row& r : rows) {
        std::vector<VrVobuEntry> entries;
        for (uint32_t i = 1; i <= r.vobus; ++i) entries.push_back({0, r.fields, uint16_t(i)});
        const Tmap map = Build(VobuList(entries), r.unit);
        EXPECT_EQ(map.needed, 16 + 8 * r.want.size()) << r.what;
        EXPECT_EQ(map.head.tag, kTagTmapEntry) << r.what;
        EXPECT_EQ(map.head.totalSize, map.needed) << r.what;
        EXPECT_EQ(map.head.elementSize, 8u) << r.what;
        ASSERT_EQ(map.entries.size(), r.want.size()) << r.what;
        for (size_t i = 0; i < r.want.size(); ++i) EXPECT_TRUE(Same(map.entries[i], r.want[i])) << r.what << " " << i;
    }
}

TEST(IfoTools, TimeMapWritesNothingWithoutRoomOrVobuList) {
    std::vector<VrVobuEntry> entries(30, VrVobuEntry{0, 30, 1});
    const auto vobus = VobuList(entries);
    const auto* list = reinterpret_cast<const VrTaggedList*>(vobus.data());
    std::vector<uint8_t> out(64, 0xAB);
    auto* target = reinterpret_cast<VrTaggedList*>(out.data());
    // The 900 fields need two entries, so 16 + 2*8 = 32 bytes. With 31 the needed size is still
    // returned, and the 0xAB filling shows that not even the head was written.
    EXPECT_EQ(IfoToolsMakeTmap(target, 31, list, 600), 32u);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));

    auto wrongKind = vobus;
    // A list with another tag is treated like a missing one: the size is 0, although the buffer
    // has room.
    reinterpret_cast<VrTaggedList*>(wrongKind.data())->tag = kTagTmapEntry;
    EXPECT_EQ(IfoToolsMakeTmap(target, 64, reinterpret_cast<const VrTaggedList*>(wrongKind.data()), 600), 0u);
    EXPECT_EQ(IfoToolsMakeTmap(target, 64, nullptr, 600), 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 0xAB));
}

TEST(IfoTools, FramesAddedToARecordingDate) {
    struct Row {
        VrDateTime from;
        uint32_t frames;
        uint8_t tv;
        VrDateTime want;
    };
    // A second is 30 or 25 whole frames here, and subSecond rises by two per frame. At 625/50, 40
    // plus 10 frames is 60, which carries one second (50) and leaves 10, rolling the date over to
    // the new year. The year 2000 row needs the leap day.
    const std::vector<Row> rows{
        {{1999, 12, 31, 23, 59, 59, 0}, 30, 0, {2000, 1, 1, 0, 0, 0, 0}},
        {{1999, 12, 31, 23, 59, 59, 0}, 15, 0, {1999, 12, 31, 23, 59, 59, 30}},
        {{1999, 12, 31, 23, 59, 59, 40}, 10, 1, {2000, 1, 1, 0, 0, 0, 10}},
        {{2000, 2, 28, 23, 0, 0, 0}, 2 * 3600 * 25, 1, {2000, 2, 29, 1, 0, 0, 0}},
        {{2024, 3, 31, 1, 30, 0, 0}, 3600 * 30, 0, {2024, 3, 31, 2, 30, 0, 0}},  // no summer-time jump
        {{2024, 3, 31, 1, 30, 0, 0}, 3600 * 30, 7, {2024, 3, 31, 1, 30, 0, 0}},  // unknown TV system
    };
    for (const Row& r : rows) {
        const VrDateTime got = AddFramesToDateTime(r.from, r.frames, Tv(r.tv));
        EXPECT_EQ(std::memcmp(&got, &r.want, sizeof got), 0)
            << r.frames << ": " << got.year << "-" << int(got.month) << "-" << int(got.day) << " " << int(got.hour)
            << ":" << int(got.minute) << ":" << int(got.second) << "." << int(got.subSecond);
    }
}

}  // namespace
}  // namespace vr::ifo

/*
 * Checks how navigation images and test records become a table of VOBs per type, and how that
 * table answers lookups and changes. ParseNavInfo turns an image into start sectors, and Rebuild
 * turns these, with the length of each data file, into sizes. The edit, state and record tests
 * skip the image and fill the table with RebuildFromTest. Ids and positions both start at 1 and
 * agree until the first edit, after which a VOB has to be found by its id. Each test builds its
 * own tables, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dvdvr/avfs/nav_info.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/vob_table.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {
namespace {

using testing::MovieImage;
using testing::ReadFile;
using testing::WriteModel;

constexpr uint64_t SectorsToBytes(uint64_t sectors) { return sectors * kSectorBytes; }

// Reads the sizes back in table order. It also expects id and position to be equal, so it suits
// only a freshly built table; EditModes walks the entries itself for that reason.
std::vector<uint32_t> Sizes(const VobTable& t, uint32_t type) {
    std::vector<uint32_t> out;
    for (uint32_t p = 1; p <= t.Count(type); ++p) {
        uint32_t id = 0, size = 0;
        EXPECT_EQ(t.EntryAt(type, p, &id, &size), kOk);
        EXPECT_EQ(id, p);
        out.push_back(size);
    }
    return out;
}

TEST(VobTable, SampleDiscGivesItsThreeMovieVobs) {
    const auto image = ReadFile(AVFS_SAMPLE_IFO);
    ASSERT_FALSE(image.empty());
    VobTable t;
    // Starts as the opposite of the expected result, so the check below fails if Rebuild leaves
    // the flag unwritten.
    bool without = true;
    ASSERT_EQ(t.Rebuild(image, {SectorsToBytes(4343), 0, 0}, &without), kOk);
    // The last size runs to the end of the 4343-sector file: 4343 - (1726 + 1448) = 1169.
    EXPECT_EQ(Sizes(t, kTypeMovie), (std::vector<uint32_t>{1726, 1448, 1169}));
    EXPECT_EQ(t.Count(kTypeStill), 0u);
    EXPECT_EQ(t.Count(kTypeAudio), 0u);
    EXPECT_FALSE(without);
    EXPECT_EQ(t.version(), ImageVersion(image));
    EXPECT_EQ(0, std::memcmp(t.disc_name().data(), &image[kImageDiscNameOffset], kDiscNameSize));
    EXPECT_EQ(t.StartSector(kTypeMovie, 3), 1726u + 1448u);
    EXPECT_EQ(t.StartSector(kTypeMovie, 99), 4343u);  // an absent id: the end of the file
    EXPECT_TRUE(t.IsLast(kTypeMovie, 3));
    EXPECT_FALSE(t.IsLast(kTypeMovie, 2));
}

// On every image the patch library takes as valid, both parses find the
// same VOBs in the same places.
TEST(VobTable, AgreesWithThePatchLibraryParse) {
    std::vector<std::vector<uint8_t>> images = {ReadFile(AVFS_SAMPLE_IFO),
                                                WriteModel(vr::navpatch::testing::RichModel()),
                                                WriteModel(vr::navpatch::testing::MovieModel({1, 2, 3}, {3}))};
    for (const auto& image : images) {
        vr::navpatch::ImageSlot slot;
        // Parsing and validation come first because agreement is required only for images that
        // pass both.
        ASSERT_EQ(vr::navpatch::ParseImage(slot, image, vr::navpatch::LoadMode::kValidating), 0);
        ASSERT_EQ(vr::navpatch::ValidateImage(slot.image), 0);
        NavInfo nav;
        ASSERT_EQ(ParseNavInfo(image, nav), kOk);
        std::array<std::vector<uint32_t>, kVobTypes> expected;
        // The slots of expected follow the order of nav.starts: movie, still, audio.
        for (const auto& v : slot.image.m_avfit.vobis) expected[0].push_back(v.adr_ofs);
        for (const auto& g : slot.image.s_avfit.vogis) expected[1].push_back(g.s_vog_sa);
        for (const auto& g : slot.image.s_avfit.aagis) expected[2].push_back(g.s_aag_sa);
        EXPECT_EQ(nav.starts, expected);
    }
}

// One Rebuild call on a movie-only image. Starts and file length are in sectors, and sizes is left
// empty where the status is a failure.
struct RebuildCase {
    const char* name;
    std::vector<uint32_t> starts;
    uint64_t vro_sectors;
    Status status;
    std::vector<uint32_t> sizes;
};

TEST(VobTable, SizesComeFromTheNextStartOrTheFileEnd) {
    // In the second case the sizes are 500 - 100 = 400 and 600 - 500 = 100, so the 100 sectors
    // ahead of the first VOB belong to none. Equal starts are refused, as they would give a VOB of
    // zero sectors.
    const RebuildCase cases[] = {
        {"three VOBs", {0, 500, 1200}, 2000, kOk, {500, 700, 800}},
        {"a gap counts into the VOB before it", {100, 500}, 600, kOk, {400, 100}},
        {"equal starts", {0, 0, 1200}, 2000, kBadNavData, {}},
        {"a start past the file end", {0, 2500}, 2000, kBadNavData, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VobTable t;
        EXPECT_EQ(t.Rebuild(MovieImage(c.starts), {SectorsToBytes(c.vro_sectors), 0, 0}, nullptr), c.status);
        if (c.status == kOk) EXPECT_EQ(Sizes(t, kTypeMovie), c.sizes);
        else EXPECT_EQ(t.Count(kTypeMovie), 0u);  // a failed rebuild changes nothing
    }
}

TEST(VobTable, DamagedOrRefusedImagesAreNotRead) {
    const auto good = MovieImage({0, 500});
    // The image stores the position of M_AVFIT big-endian at byte 256; the offsets below are built
    // on it so that they hit the intended fields wherever the table lies.
    const uint32_t m_sa = kiso::bytes::LoadBE32(&good[256]);
    // Each case overwrites a few bytes of a good image, so the one damaged field alone decides the
    // status.
    struct Case {
        const char* name;
        size_t offset;
        std::vector<uint8_t> bytes;
        Status status;
    } cases[] = {
        {"not navigation data", 0, {'X'}, kBadNavData},
        {"version 0x0F", 32, {0x00, 0x0F}, kBadNavData},
        {"STILL_TM 11", 66, {11}, kBadNavData},
        {"100 playlists", 515, {100}, kBadNavData},
        {"M_AVFIT past the image", 256, {0x7F, 0xFF, 0xFF, 0xF0}, kBadMAvfit},
        {"S_AVFIT past the image", 260, {0xFF, 0xFF, 0xFF, 0xFF}, kBadSAvfit},
        {"1000 VOBs", m_sa + 8 + 60, {0x03, 0xE8}, kBadMAvfit},
        {"VOB pointer past the image", m_sa + 8 + 60 + 2, {0x7F, 0, 0, 0}, kBadMAvfit},
        {"65 stream infos", m_sa + 3, {65}, kBadMAvfit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = good;
        std::copy(c.bytes.begin(), c.bytes.end(), image.begin() + static_cast<long>(c.offset));
        NavInfo nav;
        EXPECT_EQ(ParseNavInfo(image, nav), c.status);
    }
    NavInfo nav;
    // The cuts move from an empty image into M_AVFIT. The last one keeps only two bytes of the
    // four-byte VOB pointer, which starts at m_sa + 8 + 60 + 2. Any failure status will do here.
    for (size_t cut : {size_t{0}, size_t{100}, size_t{519}, size_t{m_sa} + 4, size_t{m_sa} + 8 + 60 + 4}) {
        SCOPED_TRACE(cut);
        EXPECT_NE(ParseNavInfo(std::span(good).first(cut), nav), kOk);
    }
    // Newer versions are read; the rule refuses them for writing only.
    auto newer = good;
    // Low byte of the two-byte version at offset 32.
    newer[33] = 0x19;
    EXPECT_EQ(ParseNavInfo(newer, nav), kOk);
    EXPECT_TRUE(CheckVersion(0x18, false));
    EXPECT_FALSE(CheckVersion(0x19, false));
    EXPECT_TRUE(CheckVersion(0x19, true));
}

TEST(VobTable, WithoutFileInformationTheTableIsEmpty) {
    auto image = MovieImage({0, 500});
    const uint32_t m_sa = kiso::bytes::LoadBE32(&image[256]);
    image[m_sa + 2] = 0;  // M_AVFI_Ns
    VobTable t;
    bool without = false;
    // The VOB starts are still in the image, yet a zero count gives success with an empty table,
    // not an error.
    ASSERT_EQ(t.Rebuild(image, {SectorsToBytes(2000), 0, 0}, &without), kOk);
    EXPECT_EQ(t.Count(kTypeMovie), 0u);
    EXPECT_TRUE(without);  // the VRO holds data the navigation data does not list
}

TEST(VobTable, EditModes) {
    // The steps run in sequence on one table, each starting from the ids the previous one left. A
    // resize replaces the id as well as the size, new ids count upward from 4, and failed steps
    // leave the order as it was.
    struct Step {
        uint32_t id, value, mode;
        Status status;
        uint32_t new_id;
        std::vector<uint32_t> ids;
    } steps[] = {
        {2, 50, kEditResize, kOk, 4, {1, 4, 3}},
        {4, 10, kEditInsertAfter, kOk, 5, {1, 4, 5, 3}},
        {1, 20, kEditInsertBefore, kOk, 6, {6, 1, 4, 5, 3}},
        {4, 0, kEditRemove, kOk, 0, {6, 1, 5, 3}},
        {9, 0, kEditRemove, kNotFound, 0, {6, 1, 5, 3}},
        {1, 0, 2, kBadArgument, 0, {6, 1, 5, 3}},
    };
    VobTable t;
    t.RebuildFromTest({std::vector<uint32_t>{100, 200, 300}, {}, {}});
    for (const auto& s : steps) {
        SCOPED_TRACE(::testing::PrintToString(s.ids));
        // 99 is never a valid result here, so the check also proves that removals and failures
        // write 0.
        uint32_t id = 99;
        EXPECT_EQ(t.Edit(kTypeMovie, s.id, s.value, s.mode, &id), s.status);
        EXPECT_EQ(id, s.new_id);
        std::vector<uint32_t> ids;
        for (uint32_t p = 1; p <= t.Count(kTypeMovie); ++p) {
            uint32_t x = 0;
            t.EntryAt(kTypeMovie, p, &x, nullptr);
            ids.push_back(x);
        }
        EXPECT_EQ(ids, s.ids);
    }
    uint32_t size = 0, pos = 0;
    ASSERT_EQ(t.Find(kTypeMovie, 6, &pos, &size), kOk);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(size, 20u);
    // The order is now 6, 1, 5, 3, so VOB 5 starts after sizes 20 and 100.
    EXPECT_EQ(t.StartSector(kTypeMovie, 5), 20u + 100u);

    Status st = kOk;
    EXPECT_EQ(t.Count(5, &st), 0u);
    EXPECT_EQ(st, kBadArgument);
    // Four VOBs remain, so position 5 is just past the end.
    EXPECT_EQ(t.EntryAt(kTypeMovie, 5, nullptr, nullptr), kBadArgument);
    EXPECT_EQ(t.Find(1, 1, nullptr, nullptr), kBadArgument);

    VobTable full;
    full.RebuildFromTest({std::vector<uint32_t>(kMaxVobsPerType, 1), {}, {}});
    uint32_t id = 0;
    EXPECT_EQ(full.Edit(kTypeMovie, 1, 5, kEditInsertAfter, &id), kTableFull);
    EXPECT_EQ(full.Edit(kTypeMovie, 1, 5, kEditInsertBefore, &id), kTableFull);
    EXPECT_EQ(full.Count(kTypeMovie), kMaxVobsPerType);
    // A resize keeps the count, so it works on a full table. Its id is 1000 because the table took
    // 1 to 999 and the two refused inserts used none.
    EXPECT_EQ(full.Edit(kTypeMovie, 1, 5, kEditResize, &id), kOk);
    EXPECT_EQ(id, 1000u);
}

TEST(VobTable, StatesOfOpenVobs) {
    VobTable t;
    t.RebuildFromTest({std::vector<uint32_t>{10}, std::vector<uint32_t>{5}, {}});
    EXPECT_TRUE(t.AllIdle());
    ASSERT_TRUE(t.SetState(kTypeStill, 1, 1));
    EXPECT_FALSE(t.AllIdle());
    // State 1 makes a VOB busy without counting as being written, so the two queries differ.
    EXPECT_TRUE(t.NoneBeingWritten());
    ASSERT_TRUE(t.SetState(kTypeMovie, 1, kVobBeingWritten));
    EXPECT_FALSE(t.NoneBeingWritten());
    EXPECT_FALSE(t.SetState(kTypeMovie, 7, 0));
    EXPECT_TRUE(t.UpdateSize(kTypeMovie, 1, 77));
    // Id 2 is absent, so this is the end of the movie VOBs and shows that the new size counts.
    EXPECT_EQ(t.StartSector(kTypeMovie, 2), 77u);
}

TEST(VobTable, TestRecords) {
    VobTable t;
    t.RebuildFromTest({std::vector<uint32_t>{100}, {}, {}});
    const auto record = t.TestRecord();
    // 12 bytes of tag, then a little-endian count and its sizes for each type: 12 + (4 + 4) + 4 +
    // 4 = 28.
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(0, std::memcmp(record.data(), "FSIO_RECTEST", 12));
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[12]), 1u);
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[16]), 100u);
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[20]), 0u);
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[24]), 0u);
    EXPECT_EQ(t.version(), 0x10);

    VobSizes sizes;
    EXPECT_EQ(ParseTestRecord(record, sizes), kOk);
    EXPECT_EQ(sizes[0], std::vector<uint32_t>{100});
    EXPECT_EQ(ParseTestRecord(std::span(record).first(27), sizes), kBadNavData);  // shorter than its counts
    auto many = record;
    kiso::bytes::StoreLE32(&many[12], 1000);
    // Long enough for 1000 sizes and the two other counts, so the limit is what refuses it, not
    // the length.
    many.resize(12 + 4 + 4 * 1000 + 8);
    EXPECT_EQ(ParseTestRecord(many, sizes), kBadNavData);  // more than 999 of a type
    auto huge = record;
    // Four times this count does not fit in 32 bits, so a wrapped length must not pass as a short
    // one.
    kiso::bytes::StoreLE32(&huge[12], 0xFFFFFFFF);
    EXPECT_EQ(ParseTestRecord(huge, sizes), kBadNavData);
}

}  // namespace
}  // namespace kiso::avfs

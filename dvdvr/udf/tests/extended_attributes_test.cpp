/*
 * Checks the layout of the extended attribute space of a file entry and how it changes when
 * attributes are replaced or added. NewEntry creates an entry with its standard attributes and
 * reads it back, and Space returns the raw bytes, whether they lie inside the entry or in a
 * separate attribute file. The tests compare those bytes at fixed offsets, then go through
 * OpenEaSpace to change the space and read the entry again from its block. File data is written
 * alongside to show that moving attributes leaves it intact.
 */
#include "dvdvr/udf/extended_attributes.h"

#include "dvdvr/udf/tests/udf_image_fixture.h"

#include <cstring>

namespace kiso::udf {
namespace {

class ExtendedAttributesTest : public testing::FormattedImageTest {
protected:
    // Returns the entry as ReadIcb sees it after the attributes were added, not the object they
    // were added through, so the tests examine what was really stored. On failure it records the
    // error and returns null.
    std::unique_ptr<IcbObject> NewEntry(uint8_t type) {
        auto icb = testing::NewIcb(ctx, type);
        uint8_t now[12];
        MakeTimestamp(now);
        if (!icb || !AddNewEntryAttributes(ctx, *icb, now)) {
            ADD_FAILURE() << "attributes: " << std::hex << ctx.error;
            return nullptr;
        }
        return ReadIcb(ctx, icb->icb_block);
    }
    std::vector<uint8_t> Space(IcbObject& icb) {
        std::vector<uint8_t> b(2048);
        int n = ReadEaSpace(ctx, icb, b.size(), b.data());
        // A failed read gives a negative count and becomes an empty vector, which the size checks
        // of the callers then catch.
        b.resize(n > 0 ? size_t(n) : 0);
        return b;
    }
};

// Sums the first 48 bytes of an attribute, the part in front of the stored checksum at offset 48.
// The sum is at most 48 * 255 = 12240, so the cast loses nothing.
uint16_t Checksum(const uint8_t* a) {
    uint32_t sum = 0;
    for (int i = 0; i < 48; ++i) sum += a[i];
    return static_cast<uint16_t>(sum);
}

TEST_F(ExtendedAttributesTest, NewFilesAndDirectoriesCarryTheirThreeAttributes) {
    for (uint8_t type : {kFileTypeFile, kFileTypeDirectory}) {
        auto icb = NewEntry(type);
        ASSERT_TRUE(icb) << std::hex << ctx.error;
        auto s = Space(*icb);
        // 24 bytes of header, 32 of file times, 56 of copy management information and 120 of free
        // space add up to 232.
        ASSERT_EQ(s.size(), 232u);
        EXPECT_EQ(icb->ea_length(), 232u);
        EXPECT_EQ(LE32(icb->work.data() + efe::kEaIcb), 0u) << "no extended attribute file";
        RequestContext check;
        EXPECT_EQ(VerifyDescriptorTag(check, kTagExtendedAttributeHeader, icb->icb_block, s.size(), s.data()),
                  kTagExtendedAttributeHeader);
        // The implementation attributes start behind the header and the file times: 24 + 32 = 56.
        EXPECT_EQ(LE32(s.data() + 16), 56u);
        EXPECT_EQ(LE32(s.data() + 20), 0xFFFFFFFFu) << "no application attributes";

        const uint8_t* times = s.data() + 24;
        EXPECT_EQ(LE32(times), kEaTypeFileTimes);
        EXPECT_EQ(LE32(times + 8), 32u);
        EXPECT_EQ(LE32(times + 12), 12u);
        EXPECT_EQ(LE32(times + 16), 1u) << "creation time";

        const uint8_t* cgms = s.data() + 56;
        EXPECT_EQ(LE32(cgms), kEaTypeImplementation);
        EXPECT_EQ(LE32(cgms + 8), 56u);
        EXPECT_TRUE(RegidMatches(kCgmsInfoId, cgms + 16));
        EXPECT_EQ(LE16(cgms + 48), Checksum(cgms));

        const uint8_t* free = s.data() + 112;
        EXPECT_TRUE(RegidMatches(kFreeEaSpaceId, free + 16));
        EXPECT_EQ(LE32(free + 8), 120u);
        // The attribute is 120 bytes long with 48 in front of its payload, which leaves 72.
        EXPECT_EQ(LE32(free + 12), 72u);
        EXPECT_EQ(LE16(free + 48), Checksum(free));
    }

    // Data still goes after the attributes, and a later time is replaced in
    // place.
    auto icb = NewEntry(kFileTypeFile);
    ASSERT_TRUE(icb);
    std::vector<uint8_t> data(5000, 0x5A);
    ASSERT_EQ(WriteFileData(ctx, *icb, 0, 5000, kTransferFileData, data.data()), 5000);
    auto space = OpenEaSpace(ctx, *icb);
    ASSERT_TRUE(space) << std::hex << ctx.error;
    uint8_t later[12] = {0x01, 0x10, 0xE8, 0x07, 1, 2, 3, 4, 5};
    ASSERT_TRUE(SetFileTimesAttribute(ctx, *space, later, 0));
    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    auto s = Space(*reread);
    ASSERT_EQ(s.size(), 232u);
    // The time stamp lies 20 bytes into the file times attribute at 24, hence offset 44. The
    // unchanged total of 232 shows that no second attribute was added.
    EXPECT_EQ(std::memcmp(s.data() + 44, later, 12), 0);
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(ReadFileData(ctx, *reread, 0, 5000, kTransferFileData, back.data()), 5000);
    EXPECT_EQ(back, data);
    EXPECT_FALSE(mount.volume->flags & kVolDamaged);
}

TEST_F(ExtendedAttributesTest, ASpaceTooLargeForTheEntryGoesToAnAttributeFile) {
    auto icb = NewEntry(kFileTypeFile);
    ASSERT_TRUE(icb);
    std::vector<uint8_t> data(3000, 0x33);
    ASSERT_EQ(WriteFileData(ctx, *icb, 0, 3000, kTransferFileData, data.data()), 3000);
    auto space = OpenEaSpace(ctx, *icb);
    ASSERT_TRUE(space) << std::hex << ctx.error;
    auto app = MakeImplementationAttribute("*KISO Test", 1700, nullptr, 0x0200);
    // The builder makes an implementation attribute. Overwriting the type in its first four bytes
    // turns it into an application attribute, which belongs behind all the others.
    PutLE32(app.data(), kEaTypeApplication);
    // The 1700 bytes of payload and the 232 already present exceed the 1872 bytes that follow the
    // 176-byte fixed part of the entry, so the space has to move out.
    ASSERT_TRUE(PutExtendedAttribute(ctx, *space, app)) << std::hex << ctx.error;

    auto reread = ReadIcb(ctx, icb->icb_block);
    ASSERT_TRUE(reread);
    EXPECT_EQ(reread->ea_length(), 0u);
    const uint8_t* ref = reread->work.data() + efe::kEaIcb;
    EXPECT_EQ(LE32(ref), 2048u) << "the length has its own field";
    // The reference has its length in the first four bytes and the block of the attribute file's
    // entry in the next four.
    auto ea = ReadIcb(ctx, LE32(ref + 4));
    ASSERT_TRUE(ea);
    EXPECT_EQ(ea->work[efe::kFileType], kFileTypeEaFile);
    auto s = Space(*reread);
    ASSERT_EQ(s.size(), 232u + app.size());
    RequestContext check;
    EXPECT_EQ(VerifyDescriptorTag(check, kTagExtendedAttributeHeader, ea->extents.at(0).position, s.size(), s.data()),
              kTagExtendedAttributeHeader)
        << "tagged at the block that holds it";
    // The application attribute is appended at 232, directly behind the earlier ones, and the free
    // space attribute stays at 112.
    EXPECT_EQ(LE32(s.data() + 20), 232u);
    EXPECT_EQ(LE32(s.data() + 232), kEaTypeApplication);

    auto again = OpenEaSpace(ctx, *reread);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->total, 232u + app.size());
    EXPECT_EQ(again->free_position, 112);
    std::vector<uint8_t> back(3000);
    EXPECT_EQ(ReadFileData(ctx, *reread, 0, 3000, kTransferFileData, back.data()), 3000);
    EXPECT_EQ(back, data);
}

TEST_F(ExtendedAttributesTest, InconsistentSpacesAreRefused) {
    auto icb = NewEntry(kFileTypeFile);
    ASSERT_TRUE(icb);
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"application before implementation attributes", 20, 40},
        {"attribute running past its region", 24 + 8, 400},
        {"attribute shorter than its header", 24 + 8, 8},
        {"attribute in the wrong region", 56, 5},
    };
    const auto pristine = icb->work;
    const auto pristine_fe = icb->fe;
    for (const auto& c : cases) {
        icb->work = pristine;
        icb->fe = pristine_fe;
        // The damage flag and both copies of the entry are restored, so each case is judged on its
        // own change alone.
        mount.volume->flags &= ~kVolDamaged;
        auto s = Space(*icb);
        PutLE32(s.data() + c.offset, c.value);
        // The tag is built anew after the change; otherwise a tag mismatch could hide the
        // inconsistency the case is about.
        MakeDescriptorTag(mount.volume->stamp(), kTagExtendedAttributeHeader, 24, icb->icb_block, s.data());
        // Changes just the entry in memory. The block on the disc keeps the good space.
        std::memcpy(icb->area(), s.data(), s.size());
        ctx.error = 0;
        EXPECT_FALSE(OpenEaSpace(ctx, *icb)) << c.name;
        EXPECT_EQ(ctx.error, kErrEaInconsistent) << c.name;
    }
}

}  // namespace
}  // namespace kiso::udf

// Parsing navigation images: the sample, a built image with every kind of
// record, crafted damage and truncation.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/nav_writer.h"
#include "dvdvr/navpatch/tests/image_builder.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;

// Each call uses a new slot, so results do not depend on earlier parses. On failure out is left as
// it was.
Result Parse(const std::vector<uint8_t>& bytes, LoadMode mode, NavImage* out = nullptr) {
    // A heap copy of exactly the image's size, so a read past the end is
    // caught by the address sanitizer.
    std::vector<uint8_t> exact(bytes);
    ImageSlot slot;
    Result r = ParseImage(slot, exact, mode);
    if (r == 0 && out) *out = slot.image;
    // Checked on every parse made through this helper, so each damage and truncation case also
    // proves that a refused image does not keep the slot occupied.
    EXPECT_EQ(slot.status, r == 0 ? kSlotInUse : kSlotFree);
    return r;
}

TEST(NavParser, SampleParsesWithItsPrograms) {
    NavImage img;
    ASSERT_EQ(Parse(SampleImage(), LoadMode::kValidating, &img), 0);
    EXPECT_EQ(ValidateImage(img), 0);
    EXPECT_EQ(img.vmgi.vern, 0x11);
    EXPECT_EQ(img.vmgi.rtr_vmg_ea, 0x8B1u);
    EXPECT_FALSE(img.ud_pgcit);
    ASSERT_TRUE(img.txtdt_mg);
    ASSERT_TRUE(img.mnfit);

    ASSERT_EQ(img.m_avfit.vobis.size(), 3u);
    // Each start is the sum of the sectors before it: the first VOB has 1726 sectors, and the
    // second must have 3174 - 1726 = 1448.
    const uint32_t starts[] = {0, 1726, 3174};
    const size_t vobus[] = {62, 52, 42};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(img.m_avfit.vobis[i].adr_ofs, starts[i]);
        EXPECT_EQ(img.m_avfit.vobis[i].vobu_entries.size(), vobus[i]);
    }
    EXPECT_EQ(MVobSectors(img.m_avfit.vobis[0]), 1726u);

    ASSERT_EQ(img.org_pgci.pgis.size(), 3u);
    ASSERT_EQ(img.org_pgci.cells.size(), 3u);
    const char* titles[] = {"TEST1", "TEST2", "TEST3"};
    for (size_t i = 0; i < 3; ++i) {
        // The titles are in the other-character-set half of the text.
        const PrimaryText& text = img.org_pgci.pgis[i].prm_txti;
        EXPECT_EQ(std::string(text.begin() + 64, text.begin() + 69), titles[i]);
        EXPECT_TRUE(img.org_pgci.cells[i].IsMovie());
        EXPECT_EQ(img.org_pgci.cells[i].vob_srpn, i + 1);
    }
    ASSERT_EQ(img.mnfit->items.size(), 1u);
    EXPECT_EQ(img.mnfit->items[0].data.size(), 20u);
}

TEST(NavParser, BuiltImageParsesBackToItsModel) {
    // The model is rebuilt first because the comparison includes the address fields, which are 0
    // in a plain RichModel. Serialize rebuilds its copy once more, so the test also needs a second
    // rebuild to change nothing.
    NavImage built = RebuiltRichModel();
    std::vector<uint8_t> bytes = Serialize(built);
    for (LoadMode mode : {LoadMode::kValidating, LoadMode::kPlain}) {
        NavImage parsed;
        ASSERT_EQ(Parse(bytes, mode, &parsed), 0);
        EXPECT_TRUE(parsed == built);
        EXPECT_EQ(ValidateImage(parsed), 0);
    }
}

// Offsets and lengths counted by hand from the record layouts.
TEST(NavParser, BuiltImageLayoutMatchesHandCount) {
    std::vector<uint8_t> b = Serialize(RichModel());
    ASSERT_EQ(b.size(), 2047u);
    // End addresses name the last byte, not the one after it, hence 2046 for 2047 bytes.
    EXPECT_EQ(Get32(b, 12), 2046u);  // RTR_VMG_EA
    EXPECT_EQ(Get32(b, 28), 146u + 519);  // VMGI_EA
    // Each table starts where the one before it ends. Their lengths are 274, 156, 774, 37, 21 and
    // 119 bytes, which leads from 666 to 2047. A change to RichModel or to a record layout moves
    // these starts, and the damage test below uses the same numbers.
    const uint32_t m = 666, s = 940, o = 1096, u = 1870, t = 1907, f = 1928;
    EXPECT_EQ(Get32(b, 256), m);
    EXPECT_EQ(Get32(b, 260), s);
    EXPECT_EQ(Get32(b, 304), o);
    EXPECT_EQ(Get32(b, 308), u);
    EXPECT_EQ(Get32(b, 352), t);
    EXPECT_EQ(Get32(b, 356), f);
    // M_VOBI: 23 + 10 + 7 x 2 + 3 x 4, then 23 + 12 + 16 + 10 + 7 + 3 x 3.
    EXPECT_EQ(Get32(b, m + 130), 138u);
    EXPECT_EQ(Get32(b, m + 134), 138u + 59);
    // The records start at 10 + 2 x 60 + 2 x 4 = 138, after the header, two stream records and two
    // pointers. Adding 59 and 77 bytes of records gives 274.
    EXPECT_EQ(Get32(b, m + 4), 274u - 1);
    // The second VOB starts where the first one's VOBUs end.
    EXPECT_EQ(Get32(b, m + 197 + 23 + 12 + 16 + 6), 100u);
    // S_VOGI: 18 + 2 + 6 + 5 + 9, then 18 + 2; S_AAGI after the audio STI.
    EXPECT_EQ(Get32(b, s + 64), 72u);
    EXPECT_EQ(Get32(b, s + 68), 112u);
    // 3 + 4 + 5 + 6 + 7 + 8 sectors in the first group, where the second and fourth entries count
    // two sizes each.
    EXPECT_EQ(Get32(b, s + 112 + 12), 33u);  // S_VOG_SA of the second group
    EXPECT_EQ(Get32(b, s + 136), 140u);
    // Cells: movie with entry points of type 0, 1, 0 takes 18 + 7 + 135 + 7.
    EXPECT_EQ(Get32(b, o + 430), 446u);
    EXPECT_EQ(Get32(b, o + 434), 446u + 167);
    // The second cell has no entry points and takes only the 18 bytes of its header.
    EXPECT_EQ(Get32(b, o + 438), 446u + 167 + 18);
    EXPECT_EQ(Get32(b, o + 442), 446u + 167 + 18 + 141);
    EXPECT_EQ(Get32(b, u + 2), 36u);
    EXPECT_EQ(Get16(b, t + 8), 16u);
    // The first text is 3 bytes long, so the second follows at 16 + 3.
    EXPECT_EQ(Get16(b, t + 12), 19u);
    EXPECT_EQ(Get32(b, f + 2), 118u);  // MNFIT_EA
    EXPECT_EQ(Get16(b, f + 38), 42u);
    // A manufacturer record has a 37-byte header, 32 for the identifier and 5 for the date. With 3
    // data bytes the first one ends at 42 + 37 + 3 = 82; the second has no data and ends at 119,
    // one past MNFIT_EA.
    EXPECT_EQ(Get16(b, f + 40), 82u);
}

// One change to a good image and the result expected in each load mode. The two differ where a
// pointer is moved but still reaches a readable record: plain mode follows it, validating mode
// insists on records lying back to back.
struct Damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> apply;
    Result plain;       // result of the non-validating parse
    Result validating;  // result of the validating parse
};

// Each table has its own error code, so a case also shows which table's parser stopped. Several
// counts are tried twice, once just over the limit and once at the limit but with too few bytes
// behind it, such as 1000 and 999 M_VOBI pointers, so that the range check and the end check are
// both reached.
TEST(NavParser, DamagedImagesFailTheirTable) {
    // Table starts as checked in the layout test. The huge pointers in the cases below catch sums
    // that wrap in 32 bits: 0xFFFFFF00 + 666 would come out as 410, well inside the image.
    const uint32_t m = 666, s = 940, o = 1096, u = 1870, t = 1907, f = 1928;
    const Damage cases[] = {
        {"identifier", [](auto& b) { b[11] = '1'; }, kParseRtrVmgi, kParseRtrVmgi},
        {"version 0x0F", [](auto& b) { Put16(b, 32, 0x0F); }, kParseRtrVmgi, kParseRtrVmgi},
        {"version 0x19", [](auto& b) { Put16(b, 32, 0x19); }, 0, 0},
        {"still time 11", [](auto& b) { b[66] = 11; }, kParseRtrVmgi, kParseRtrVmgi},
        {"100 playlists", [](auto& b) { b[515] = 100; }, kParseRtrVmgi, kParseRtrVmgi},
        {"playlists past the end", [](auto& b) { b[515] = 99; }, kParseRtrVmgi, kParseRtrVmgi},
        {"M_AVFIT past the end", [](auto& b) { Put32(b, 256, 0xFFFFFFF0); }, kParseMAvfit, kParseMAvfit},
        {"M_AVFI_Ns 2", [=](auto& b) { b[m + 2] = 2; }, kParseMAvfit, kParseMAvfit},
        {"M_VOB_STI_Ns 65", [=](auto& b) { b[m + 3] = 65; }, kParseMAvfit, kParseMAvfit},
        {"M_VOBI_SRP_Ns 1000", [=](auto& b) { Put16(b, m + 128, 1000); }, kParseMAvfit, kParseMAvfit},
        {"M_VOBI_SRP_Ns past the end", [=](auto& b) { Put16(b, m + 128, 999); }, kParseMAvfit, kParseMAvfit},
        {"M_VOBI past the end", [=](auto& b) { Put32(b, m + 134, 0xFFFFFF00); }, kParseMAvfit, kParseMAvfit},
        {"M_VOB_STIN 65", [=](auto& b) { b[m + 138 + 8] = 65; }, kParseMAvfit, kParseMAvfit},
        {"VOBU entries past the end", [=](auto& b) { Put16(b, m + 138 + 25, 0xFFFF); }, kParseMAvfit, kParseMAvfit},
        {"M_VOBI pointers not back to back", [=](auto& b) { Put32(b, m + 134, 138); }, 0, kParseMAvfit},
        {"S_AVFIT past the end", [](auto& b) { Put32(b, 260, 0x7FFFFFFF); }, kParseSAvfit, kParseSAvfit},
        {"S_AVFI_Ns 2", [=](auto& b) { b[s] = 2; }, kParseSAvfit, kParseSAvfit},
        {"S_AAFI_Ns 2", [=](auto& b) { b[s + 1] = 2; }, kParseSAvfit, kParseSAvfit},
        {"S_VOB_STI_Ns 65", [=](auto& b) { b[s + 2] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_AA_STI_Ns 65", [=](auto& b) { b[s + 3] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_VOGI_SRP_Ns 1000", [=](auto& b) { Put16(b, s + 62, 1000); }, kParseSAvfit, kParseSAvfit},
        {"S_VOB_Ns 65", [=](auto& b) { b[s + 72] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_VOB_STIN 65", [=](auto& b) { b[s + 73] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_VOGI past the end", [=](auto& b) { Put32(b, s + 68, 0xFFFFFFFF); }, kParseSAvfit, kParseSAvfit},
        {"S_VOGI pointers not back to back", [=](auto& b) { Put32(b, s + 68, 72); }, 0, kParseSAvfit},
        {"S_AAGI_SRP_Ns 1000", [=](auto& b) { Put16(b, s + 134, 1000); }, kParseSAvfit, kParseSAvfit},
        {"AA_ENT_Ns 65", [=](auto& b) { b[s + 140] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_AA_STIN 65", [=](auto& b) { b[s + 141] = 65; }, kParseSAvfit, kParseSAvfit},
        {"S_AAGI pointer off", [=](auto& b) { Put32(b, s + 136, 141); }, 0, kParseSAvfit},
        {"ORG_PGCI past the end", [](auto& b) { Put32(b, 304, 5000); }, kParseOrgPgci, kParseOrgPgci},
        {"CI_SRP_Ns past the end", [=](auto& b) { Put16(b, o + 2, 0xFFFF); }, kParseOrgPgci, kParseOrgPgci},
        {"C_EPI_Ns past the end", [=](auto& b) { Put16(b, o + 446 + 4, 0xFFFF); }, kParseOrgPgci, kParseOrgPgci},
        {"UD_PGCIT past the end", [](auto& b) { Put32(b, 308, 2047); }, kParseUdPgcit, kParseUdPgcit},
        {"UD_PGCI past the end", [=](auto& b) { Put32(b, u + 6, 0x10000); }, kParseUdPgcit, kParseUdPgcit},
        {"TXTDT_MG past the end", [](auto& b) { Put32(b, 352, 2046); }, kParseTxtdtMg, kParseTxtdtMg},
        {"item text past the end", [=](auto& b) { Put16(b, t + 14, 0xFFFF); }, kParseTxtdtMg, kParseTxtdtMg},
        {"item text pointer off", [=](auto& b) { Put16(b, t + 12, 20); }, 0, kParseTxtdtMg},
        {"MNFIT past the end", [](auto& b) { Put32(b, 356, 0xFFFFFFFF); }, kParseMnfit, kParseMnfit},
        {"MNFI_Ns past the end", [=](auto& b) { Put16(b, f, 3); }, kParseMnfit, kParseMnfit},
        {"MNFI_DT past the end", [=](auto& b) { Put32(b, f + 2, 118 + 100); }, kParseMnfit, kParseMnfit},
    };
    const std::vector<uint8_t> good = Serialize(RichModel());
    for (const Damage& d : cases) {
        // A new copy for each case keeps the damage from adding up.
        std::vector<uint8_t> b = good;
        d.apply(b);
        EXPECT_EQ(Parse(b, LoadMode::kPlain), d.plain) << d.name;
        EXPECT_EQ(Parse(b, LoadMode::kValidating), d.validating) << d.name;
    }
}

// Plain mode is used because it is the more lenient one: in the damage cases above, whatever it
// refuses is refused by the validating mode too. The lengths run from 0, an empty image, to one
// byte short of the whole.
TEST(NavParser, EveryTruncationIsRefused) {
    for (const std::vector<uint8_t>& whole : {SampleImage(), Serialize(RichModel())}) {
        for (size_t n = 0; n < whole.size(); ++n) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
            EXPECT_NE(Parse(cut, LoadMode::kPlain), 0) << n;
        }
    }
}

// The steps share one slot and depend on their order: fill it, try to fill it again, release it
// twice, then fail a parse in it.
TEST(NavParser, SlotMustBeFreeAndFailureLeavesItFree) {
    std::vector<uint8_t> bytes = SampleImage();
    ImageSlot slot;
    ASSERT_EQ(ParseImage(slot, bytes, LoadMode::kValidating), 0);
    // A copy to compare with, since the refused second parse must leave the loaded tables as they
    // were.
    NavImage held = slot.image;
    EXPECT_EQ(ParseImage(slot, bytes, LoadMode::kValidating), kParseSlotBusy);
    EXPECT_TRUE(slot.image == held);
    EXPECT_EQ(ReleaseSlot(slot), 0);
    EXPECT_EQ(slot.status, kSlotFree);
    // Releasing a slot that is already free succeeds as well.
    EXPECT_EQ(ReleaseSlot(slot), 0);

    // Breaks the identifier, so the parse fails in the first table and the slot must end up both
    // free and holding an empty image.
    bytes[0] = 'X';
    EXPECT_EQ(ParseImage(slot, bytes, LoadMode::kValidating), kParseRtrVmgi);
    EXPECT_EQ(slot.status, kSlotFree);
    EXPECT_TRUE(slot.image == NavImage{});
}

// Without stream information the movie table ends after its header, even
// when it says it has file information.
TEST(NavParser, MovieTableWithoutStreamInfoHasNoVobs) {
    // The cells, programs, user-defined chain and playlist go along with the VOBs, as they would
    // otherwise refer to records that no longer exist. m_avfi_ns stays 1, which is the point of
    // the test.
    NavImage model = RebuiltRichModel();
    model.m_avfit.stis.clear();
    model.m_avfit.vobis.clear();
    model.org_pgci.cells.resize(0);
    model.org_pgci.pgis.clear();
    model.ud_pgcit.reset();
    model.vmgi.pl_srps.clear();
    std::vector<uint8_t> b = Serialize(model);
    // Read from the image rather than taken as 666, because dropping the playlist makes the part
    // before the movie table shorter.
    const uint32_t m = Get32(b, 256);
    EXPECT_EQ(b[m + 2], 1);  // M_AVFI_Ns
    EXPECT_EQ(b[m + 3], 0);  // M_VOB_STI_Ns
    NavImage parsed;
    ASSERT_EQ(Parse(b, LoadMode::kValidating, &parsed), 0);
    EXPECT_EQ(parsed.m_avfit.m_avfi_ns, 1);
    EXPECT_TRUE(parsed.m_avfit.vobis.empty());
    EXPECT_EQ(ValidateImage(parsed), 0);
}

// Search pointers may make records overlap in the plain mode, but the
// records they reach cannot add up to more bytes than the image has.
TEST(NavParser, OverlappingRecordsCannotOutgrowTheImage) {
    // A movie table is appended by hand to an image without one. All its pointers lead to the same
    // record of 23 + 10 + 3 x 300 = 933 bytes. One pointer is fine, but 40 would yield 37320 bytes
    // of records from an appended table of only 230 + 933 = 1163 bytes.
    NavImage empty;
    empty.vmgi.vmg_id = Text<12>("DVD_RTR_VMG0");
    empty.vmgi.vern = 0x10;
    for (uint16_t pointers : {1, 40}) {
        std::vector<uint8_t> b = Serialize(empty);
        const size_t m = b.size();
        Put32(b, 256, static_cast<uint32_t>(m));
        // Offset of the record within the table: 8 header bytes, one 60-byte stream record, the
        // 2-byte pointer count and the pointers, which makes 74 for one pointer and 230 for 40.
        const uint32_t record = 10 + 60 + 4 * pointers;
        // Bytes 2 and 3 are the file information and stream record counts, both 1. With no stream
        // record the parser would stop before the pointers.
        b.insert(b.end(), {0, 0, 1, 1, 0, 0, 0, 0});
        b.resize(b.size() + 60);
        b.insert(b.end(), {static_cast<uint8_t>(pointers >> 8), static_cast<uint8_t>(pointers)});
        for (uint16_t i = 0; i < pointers; ++i) {
            b.resize(b.size() + 4);
            Put32(b, b.size() - 4, record);
        }
        b.resize(b.size() + 23 + 10 + 3 * 300);
        b[m + record + 8] = 1;                      // M_VOB_STIN
        Put16(b, m + record + 23 + 2, 300);         // VOBU_ENT_Ns
        EXPECT_EQ(Parse(b, LoadMode::kPlain), pointers == 40 ? kParseMAvfit : 0) << pointers;
    }
}

// A manufacturer record whose data would run past 10240 bytes is kept
// empty: it reads no further, and the writer emits it empty too.
TEST(NavParser, OverlongManufacturerDataIsKeptEmpty) {
    std::vector<uint8_t> b = Serialize(RichModel());
    const uint32_t f = Get32(b, 356);
    // The length of a record's data follows from the next record's pointer, less the 37-byte
    // header. 10241 is the first length over the limit.
    Put16(b, f + 40, 42 + 37 + 10241);  // second MNFI_SA: the first one's data would be 10241 bytes
    NavImage parsed;
    // The pointer to the second record no longer matches where that record is read, yet the
    // validating mode accepts the image.
    ASSERT_EQ(Parse(b, LoadMode::kValidating, &parsed), 0);
    ASSERT_EQ(parsed.mnfit->items.size(), 2u);
    EXPECT_TRUE(parsed.mnfit->items[0].data.empty());
    // The second record is read straight after the first one's header.
    EXPECT_EQ(parsed.mnfit->items[1].mnf_id[0], 1);
    // The second header is read at 42 + 37 = 79, where the first record's data bytes 1, 2, 3 lie,
    // so they become the start of its identifier.
    EXPECT_EQ(parsed.mnfit->items[1].mnf_id[2], 3);
}

}  // namespace
}  // namespace vr::navpatch

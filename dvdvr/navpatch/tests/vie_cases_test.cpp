// Images that showed faults in outside checks (tests/data/F*.ifo), through
// the exported calls.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_append.h"
#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/tests/image_builder.h"
#include "dvdvr/navpatch/vie_api.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;

std::vector<uint8_t> Case(const std::string& name) { return ReadFile(NAVPATCH_TEST_DATA "/" + name); }
struct Output {
    int32_t result = 0;
    std::vector<uint8_t> image;
};

Output Append(const std::vector<uint8_t>& d, const std::vector<uint8_t>& s) {
    Output o;
    o.image.assign(kCallerBuffer, 0x5A);
    uint32_t size = Size(o.image);
    o.result = VIE_AppendIfo(d.data(), Size(d), s.data(), Size(s), o.image.data(), &size, 0);
    o.image.resize(size);
    return o;
}

// Program 2 has two still cells on one still group, whose first entry with
// additional audio names audio group 1.
TEST(VieCases, SharedStillGroupIsListedAndCopiedOnce) {
    const std::vector<uint8_t> src = Case("F1_shared_still_group.ifo");
    const std::vector<VieVroEntry> listed = VroData(src, 2);
    uint32_t kinds[5] = {}, sectors = 0;
    for (const VieVroEntry& e : listed) {
        ++kinds[e.kind];
        sectors += e.sectors;
    }
    EXPECT_EQ(kinds[3], 1u);
    EXPECT_EQ(kinds[4], 1u);
    VieProgramInfo info{};
    ASSERT_EQ(VIE_GetPgInfo(src.data(), Size(src), 2, &info, 0), 0);
    EXPECT_EQ(info.sectors, sectors);
    EXPECT_EQ(info.sectors, 56u);

    std::vector<uint8_t> out(kCallerBuffer);
    uint32_t size = Size(out);
    ASSERT_EQ(VIE_CopyPgIfo(src.data(), Size(src), 2, out.data(), &size, 0), 0);
    out.resize(size);
    const NavImage copy = ParseValid(out);
    ASSERT_EQ(copy.s_avfit.vogis.size(), 1u);
    EXPECT_EQ(SVogSectors(copy.s_avfit.vogis[0]), 33u);
    EXPECT_EQ(copy.s_avfit.aagis.size(), 1u);
    // The copy's own list describes the same data as the source's.
    const std::vector<VieVroEntry> copied = VroData(out, 1);
    ASSERT_EQ(copied.size(), listed.size());
    for (size_t i = 0; i < copied.size(); ++i) {
        EXPECT_EQ(copied[i].kind, listed[i].kind);
        EXPECT_EQ(copied[i].sectors, listed[i].sectors);
    }
}

// Program cell counts that do not add up to the number of cells would move
// recordings between programs in a merge.
TEST(VieCases, CellCountsThatDoNotAddUpAreRefused) {
    const std::vector<uint8_t> partner = Case("F3_partner_m3.ifo");
    EXPECT_EQ(VIE_GetPgNum(partner.data(), Size(partner), 0), 3);
    for (const char* name : {"F3a_cns_over.ifo", "F3b_cns_under.ifo", "F3c_sample_cns2.ifo"}) {
        const std::vector<uint8_t> bad = Case(name);
        EXPECT_EQ(VIE_GetPgNum(bad.data(), Size(bad), 0), kBadImage) << name;
        Output o = Append(bad, partner);
        EXPECT_EQ(o.result, kBadImage) << name;
        EXPECT_TRUE(o.image.empty()) << name;
        o = Append(partner, bad);
        EXPECT_EQ(o.result, kBadImage) << name;
    }
}

// A's table is nearly full; B's ten texts cannot all follow. The appended
// texts go from the end, A's stays.
TEST(VieCases, TextOverflowDropsAppendedTextsFromTheEnd) {
    const std::vector<uint8_t> a = Case("F4_text_a.ifo"), b = Case("F4_text_b.ifo");
    const NavImage first = ParseValid(a), second = ParseValid(b);
    Output o = Append(a, b);
    ASSERT_EQ(o.result, kWarnTextsDropped);
    const NavImage merged = ParseValid(o.image);
    ASSERT_TRUE(merged.txtdt_mg.has_value());
    ASSERT_EQ(merged.txtdt_mg->items.size(), 3u);
    EXPECT_EQ(merged.txtdt_mg->items[0].text, first.txtdt_mg->items[0].text);
    EXPECT_EQ(merged.txtdt_mg->items[1].text, second.txtdt_mg->items[0].text);
    EXPECT_EQ(merged.txtdt_mg->items[2].text, second.txtdt_mg->items[1].text);
    // A's programs keep their text; none names a text that is gone.
    EXPECT_EQ(merged.org_pgci.pgis[0].it_txt_srpn, first.org_pgci.pgis[0].it_txt_srpn);
    for (const Pgi& p : merged.org_pgci.pgis) EXPECT_LE(p.it_txt_srpn, 3u);
}

TEST(VieCases, AnImageWithoutRecordingsAppendsEitherWay) {
    const std::vector<uint8_t> movie = Case("F3_partner_m3.ifo"), empty = Case("F6_empty.ifo");
    Output o = Append(movie, empty);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(ParseValid(o.image).org_pgci.pgis.size(), 3u);
    o = Append(empty, movie);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(ParseValid(o.image).org_pgci.pgis.size(), 3u);
}

// A new manufacturer id changes no program or cell: the resume marker and
// the representative picture stay. A merge still resets them.
TEST(VieCases, ManufacturerIdKeepsTheMarkers) {
    std::vector<uint8_t> image = Case("F5_markers.ifo");
    const NavImage before = ParseValid(image);
    ASSERT_EQ(before.vmgi.rsm_mrki.pgn, 1);
    ASSERT_EQ(before.vmgi.disc_rep_picti.pgn, 1);
    const size_t original = image.size();
    image.resize(original + 78);
    uint32_t size = static_cast<uint32_t>(original);
    const ManufacturerId id = Text<32>("kiso");
    ASSERT_EQ(VIE_SetMNF_ID(image.data(), &size, id.data(), 0), 0);
    image.resize(size);
    const NavImage after = ParseValid(image);
    EXPECT_EQ(after.vmgi.rsm_mrki, before.vmgi.rsm_mrki);
    EXPECT_EQ(after.vmgi.disc_rep_picti, before.vmgi.disc_rep_picti);
    EXPECT_EQ(after.mnfit->last_mnf_id, id);

    const std::vector<uint8_t> original_image = Case("F5_markers.ifo");
    Output o = Append(original_image, original_image);
    ASSERT_EQ(o.result, 0);
    EXPECT_EQ(ParseValid(o.image).vmgi.rsm_mrki.pgn, 0xFF);
}

}  // namespace
}  // namespace vr::navpatch

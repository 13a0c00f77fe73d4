// Moving programs between images: limits, renumbering, shared records,
// additional audio, item texts, thumbnails and manufacturer records.
#include <functional>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_append.h"
#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/tests/image_builder.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;

NavImage Rebuilt(NavImage img) {
    EXPECT_EQ(RebuildImage(img), 0);
    return img;
}

struct LimitCase {
    const char* name;
    std::function<void(NavImage& s, NavImage& d)> grow;
    Result expected;
};

TEST(NavAppend, LimitsAreCheckedInOrder) {
    auto many = [](auto& v, size_t n) { v.resize(n, v.empty() ? typename std::decay_t<decltype(v)>::value_type{} : v[0]); };
    auto cells = [](NavImage& i, size_t n, uint8_t c_ty) {
        Cell c;
        c.c_ty = c_ty;
        i.org_pgci.cells.assign(n, c);
    };
    const LimitCase cases[] = {
        {"59 + 40 programs", [&](NavImage& s, NavImage& d) { many(s.org_pgci.pgis, 59); many(d.org_pgci.pgis, 40); }, 0},
        {"60 + 40 programs", [&](NavImage& s, NavImage& d) { many(s.org_pgci.pgis, 60); many(d.org_pgci.pgis, 40); },
         kErrTooManyPrograms},
        {"movie cells", [&](NavImage& s, NavImage& d) { cells(s, 500, 0x00); cells(d, 500, 0x00); }, kErrTooManyMovieCells},
        {"still cells", [&](NavImage& s, NavImage& d) { cells(s, 500, 0x20); cells(d, 500, 0x20); }, kErrTooManyStillCells},
        {"movie VOBs", [&](NavImage& s, NavImage& d) { many(s.m_avfit.vobis, 500); many(d.m_avfit.vobis, 500); },
         kErrTooManyMovieVobs},
        {"still groups", [&](NavImage& s, NavImage& d) { many(s.s_avfit.vogis, 500); many(d.s_avfit.vogis, 500); },
         kErrTooManyStillGroups},
        {"audio groups", [&](NavImage& s, NavImage& d) { many(s.s_avfit.aagis, 500); many(d.s_avfit.aagis, 500); },
         kErrTooManyAudioGroups},
        {"movie STIs", [&](NavImage& s, NavImage& d) { many(s.m_avfit.stis, 33); many(d.m_avfit.stis, 32); },
         kErrTooManyMovieStis},
        {"still STIs", [&](NavImage& s, NavImage& d) { many(s.s_avfit.vob_stis, 33); many(d.s_avfit.vob_stis, 32); },
         kErrTooManyStillStis},
        {"audio STIs", [&](NavImage& s, NavImage& d) { many(s.s_avfit.aa_stis, 33); many(d.s_avfit.aa_stis, 32); },
         kErrTooManyAudioStis},
        {"source over its own limit", [&](NavImage& s, NavImage&) { many(s.org_pgci.pgis, 100); }, kBadImage},
        {"source video systems differ", [&](NavImage& s, NavImage&) { s.s_avfit.vob_stis[0][0] = 0x10; }, kBadImage},
    };
    for (const LimitCase& c : cases) {
        NavImage s = RebuiltRichModel();
        NavImage d = RebuiltRichModel();
        c.grow(s, d);
        EXPECT_EQ(CheckAppendLimits(s, d), c.expected) << c.name;
    }
}

TEST(NavAppend, VideoSystemsMustAgree) {
    EXPECT_EQ(CheckAppendLimits(MovieModel({1}, {1}, 1), MovieModel({1}, {1}, 0)), kErrVideoSystemNot0);
    EXPECT_EQ(CheckAppendLimits(MovieModel({1}, {1}, 0), MovieModel({1}, {1}, 1)), kErrVideoSystemNot1);
    EXPECT_EQ(CheckAppendLimits(MovieModel({1}, {1}, 0), MovieModel({1}, {1}, 2)), kBadImage);
    EXPECT_EQ(CheckAppendLimits(MovieModel({1}, {1}, 1), MovieModel({1}, {1}, 1)), 0);
    // An image without stream information has no video system to differ,
    // as destination or as source.
    EXPECT_EQ(CheckAppendLimits(MovieModel({1}, {1}, 1), MovieModel({}, {})), 0);
    EXPECT_EQ(CheckAppendLimits(MovieModel({}, {}), MovieModel({1}, {1}, 1)), 0);
}

std::vector<uint16_t> CellRefs(const NavImage& img) {
    std::vector<uint16_t> refs;
    for (const Cell& c : img.org_pgci.cells) refs.push_back(c.vob_srpn);
    return refs;
}

std::vector<size_t> VobSizes(const NavImage& img) {
    std::vector<size_t> sizes;
    for (const MVobi& v : img.m_avfit.vobis) sizes.push_back(v.vobu_entries.size());
    return sizes;
}

// The caller copies the source's VRO whole after the destination's, so the
// merged VOB table must hold exactly the source's VOBs, in its order,
// whether the cells use them in order, out of order, twice or not at all.
TEST(NavAppend, MergedTablesDescribeTheSourceVobsExactly) {
    struct Case {
        std::vector<uint16_t> cells, programs, refs;
    };
    const Case cases[] = {
        {{1, 2, 3}, {2, 1}, {1, 2, 3, 4}},      // one to one: program by program
        {{1, 3, 2}, {2, 1}, {1, 2, 4, 3}},      // out of order
        {{1, 2, 2, 3}, {2, 2}, {1, 2, 3, 3, 4}},  // VOB 2 shared
        {{1, 3}, {1, 1}, {1, 2, 4}},            // VOB 2 unused
    };
    for (const Case& c : cases) {
        NavImage d = Rebuilt(MovieModel({1}, {1}));
        const NavImage s = Rebuilt(MovieModel(c.cells, c.programs));
        MovePrograms(s, d);
        EXPECT_EQ(CellRefs(d), c.refs);
        std::vector<size_t> expected = VobSizes(Rebuilt(MovieModel({1}, {1})));
        for (size_t n : VobSizes(s)) expected.push_back(n);
        EXPECT_EQ(VobSizes(d), expected);
        EXPECT_EQ(d.org_pgci.pgis.size(), 1 + c.programs.size());
        EXPECT_EQ(RebuildImage(d), 0);
        // The source's VOBs follow the destination's back to back.
        EXPECT_EQ(d.m_avfit.vobis[1].adr_ofs, 2u);
    }
}

// VR_AUDIO.VRO goes over whole as well, so the merged audio table must
// hold exactly the source's audio groups in order after the destination's,
// however the still groups name them. Here the cells use every VOB and
// still group once, so only the audio rules out copying program by program.
TEST(NavAppend, MergedTablesDescribeTheSourceAudioGroupsExactly) {
    NavImage s = RichModel();
    Cell second_still = s.org_pgci.cells[2];
    second_still.vob_srpn = 2;
    second_still.s_s_vob_entn = 1;
    second_still.e_s_vob_entn = 2;
    second_still.entry_points.clear();
    s.org_pgci.cells.push_back(second_still);
    s.org_pgci.pgis[2].c_ns = 2;
    SAvfit& sa = s.s_avfit;
    sa.aa_stis.push_back({0x56, 0x78});
    sa.aagis.clear();
    for (uint16_t n = 1; n <= 4; ++n) {
        SAagi a;
        a.s_aa_stin = n == 3 ? 2 : 1;
        a.entries = {{0, static_cast<uint16_t>(100 * n), 0}, {1, static_cast<uint16_t>(100 * n + 1), 0}};
        sa.aagis.push_back(a);
    }
    // Group 1 names 3 and then 1, group 2 shares 3; 2 and 4 are named by none.
    sa.vogis[0].entries[2].aagi_number = 3;
    sa.vogis[0].entries[3].aagi_number = 1;
    sa.vogis[1].entries.push_back({0x80, 2, 0, 0, 3, 2});
    s = Rebuilt(std::move(s));

    NavImage d = RebuiltRichModel();
    const std::vector<AudioEntry> own_audio = d.s_avfit.aagis[0].entries;
    MovePrograms(s, d);
    const SAvfit& da = d.s_avfit;
    ASSERT_EQ(da.aagis.size(), 5u);
    EXPECT_EQ(da.aagis[0].entries, own_audio);
    for (size_t n = 1; n <= 4; ++n) EXPECT_EQ(da.aagis[n].entries, sa.aagis[n - 1].entries) << n;
    EXPECT_EQ(da.aa_stis.size(), 2u);
    EXPECT_EQ(da.aagis[3].s_aa_stin, 2);
    EXPECT_EQ(da.aagis[4].s_aa_stin, 1);
    // Each entry still names its own group, moved up by one.
    ASSERT_EQ(da.vogis.size(), 4u);
    EXPECT_EQ(da.vogis[2].entries[2].aagi_number, 4);
    EXPECT_EQ(da.vogis[2].entries[3].aagi_number, 2);
    EXPECT_EQ(da.vogis[3].entries[1].aagi_number, 4);
    EXPECT_EQ(da.vogis[0].entries[3].aagi_number, 1);
    EXPECT_EQ(RebuildImage(d), 0);
    // The source's audio follows the destination's back to back.
    EXPECT_EQ(da.aagis[1].s_aag_sa, 11u + 12u);
    EXPECT_EQ(da.aagis[4].s_aag_sa, 23u + 201u + 401u + 601u);
}

TEST(NavAppend, IdenticalRecordsAreShared) {
    NavImage d = RebuiltRichModel();
    const NavImage s = RebuiltRichModel();
    AppendAllPrograms(s, d);
    EXPECT_EQ(d.m_avfit.stis.size(), 2u);
    EXPECT_EQ(d.s_avfit.vob_stis.size(), 1u);
    EXPECT_EQ(d.s_avfit.aa_stis.size(), 1u);
    EXPECT_EQ(d.txtdt_mg->items.size(), 2u);  // same texts
    EXPECT_EQ(d.m_avfit.vobis.size(), 4u);
    EXPECT_EQ(d.m_avfit.vobis[3].m_vob_stin, 2);
    // The copied still cell refers to the appended group, whose audio
    // entries name the appended audio group.
    EXPECT_EQ(d.org_pgci.cells[6].vob_srpn, 3);
    EXPECT_EQ(d.s_avfit.vogis[2].entries[2].aagi_number, 2);
    EXPECT_EQ(d.s_avfit.vogis[2].entries[3].aagi_number, 2);
    // Thumbnails move with their cells.
    EXPECT_EQ(d.org_pgci.pgis[3].thm_cell, 5);
    EXPECT_EQ(d.org_pgci.pgis[4].thm_cell, 7);
    EXPECT_EQ(RebuildImage(d), 0);
}

TEST(NavAppend, CopiedProgramCarriesItsStillGroupAndAudio) {
    const NavImage s = RebuiltRichModel();
    NavImage d;
    InitEmptyDestination(d);
    CopyProgram(s, d, 2);
    EXPECT_EQ(d.vmgi.vmg_id, kVmgId);
    EXPECT_TRUE(d.vmgi.pl_srps.empty());
    ASSERT_EQ(d.s_avfit.vogis.size(), 1u);
    ASSERT_EQ(d.s_avfit.aagis.size(), 1u);
    EXPECT_EQ(d.s_avfit.s_avfi_ns, 1);
    EXPECT_EQ(d.s_avfit.s_aafi_ns, 1);
    EXPECT_EQ(d.s_avfit.vogis[0].entries[3].aagi_number, 1);
    EXPECT_TRUE(d.m_avfit.vobis.empty());
    ASSERT_EQ(d.org_pgci.pgis.size(), 1u);
    EXPECT_EQ(d.org_pgci.pgis[0].thm_cell, 1);  // its own cell 3 became cell 1
    EXPECT_EQ(d.org_pgci.pgis[0].it_txt_srpn, 1);
    EXPECT_EQ(d.txtdt_mg->items[0].text, (std::vector<uint8_t>{'d', 'e'}));
    EXPECT_EQ(d.txtdt_mg->byte0, 0x12);
    EXPECT_FALSE(d.ud_pgcit);
    EXPECT_FALSE(d.mnfit);
    EXPECT_EQ(RebuildImage(d), 0);
}

TEST(NavAppend, ThumbnailInAnotherProgramIsCleared) {
    // Program 1 has cells 1 and 2; program 2 starts at cell 3. Cell 2, just
    // before it, is as foreign to program 2 as cell 1.
    for (uint16_t foreign : {1, 2}) {
        NavImage s = RebuiltRichModel();
        ASSERT_EQ(s.org_pgci.pgis[0].c_ns, 2);
        s.org_pgci.pgis[1].thm_cell = foreign;
        NavImage d;
        CopyProgram(s, d, 2);
        EXPECT_EQ(d.org_pgci.pgis[0].thm_cell, 0xFFFF) << foreign;
        EXPECT_EQ(d.org_pgci.pgis[0].thm_pt, (Ptm{0xFFFFFFFF, 0xFFFF})) << foreign;
        NavImage whole = RebuiltRichModel();
        whole.org_pgci.pgis[1].thm_cell = foreign;
        NavImage e;
        AppendAllPrograms(whole, e);
        EXPECT_EQ(e.org_pgci.pgis[1].thm_cell, 0xFFFF) << foreign;
    }
}

TEST(NavAppend, TextEntryPointsOfBothImagesAreLimited) {
    NavImage s = RebuiltRichModel();
    s.org_pgci.cells[0].entry_points.assign(59, s.org_pgci.cells[0].entry_points[1]);
    s.org_pgci.cells[1].entry_points.clear();
    NavImage d = s;
    ASSERT_EQ(CheckAppendLimits(s, d), 0);  // 60 each
    AppendAllPrograms(s, d);
    EXPECT_EQ(RebuildImage(d), kWarnTextEntryPointsCleared);
}

TEST(NavAppend, ManufacturerRecords) {
    NavImage img;
    img.mnfit.emplace().mnfit_ea = 37;
    const Date date = PackDate(2019, 10, 30, 22, 32, 7);
    EXPECT_EQ(date, (Date{0x1f, 0x8e, 0xbd, 0x68, 0x07}));  // as the sample's first VOB records it
    AddManufacturerId(img, Text<32>("one"), date);
    ASSERT_EQ(img.mnfit->items.size(), 1u);
    EXPECT_EQ(img.mnfit->items[0].sa, 40);
    EXPECT_EQ(img.mnfit->mnfit_ea, 77u);
    EXPECT_EQ(img.mnfit->items[0].data, std::vector<uint8_t>{0});
    AddManufacturerId(img, Text<32>("one"), date);
    EXPECT_EQ(img.mnfit->items.size(), 1u);
    for (const char* id : {"two", "three", "four", "five", "six"}) AddManufacturerId(img, Text<32>(id), date);
    ASSERT_EQ(img.mnfit->items.size(), 5u);
    EXPECT_EQ(img.mnfit->items[0].sa, 40 + 8);
    EXPECT_EQ(img.mnfit->items[4].mnf_id, Text<32>("five"));
    EXPECT_EQ(img.mnfit->mnfit_ea, MnfitRecordsLength(*img.mnfit) - 1);
}

}  // namespace
}  // namespace vr::navpatch

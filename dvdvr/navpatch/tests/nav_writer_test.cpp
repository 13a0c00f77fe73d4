// Rebuilding addresses and writing images back.
#include <algorithm>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/nav_writer.h"
#include "dvdvr/navpatch/tests/image_builder.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;
using Ranges = std::vector<std::pair<size_t, size_t>>;  // offset, length

NavImage ParseOk(const std::vector<uint8_t>& bytes) {
    ImageSlot slot;
    EXPECT_EQ(ParseImage(slot, bytes, LoadMode::kValidating), 0);
    EXPECT_EQ(ValidateImage(slot.image), 0);
    return slot.image;
}

std::vector<uint8_t> Write(const NavImage& img) {
    std::vector<uint8_t> out(WrittenLength(img));
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(WriteImage(img, out.data(), size), 0);
    EXPECT_EQ(size, out.size());
    return out;
}

void AddPgci(Ranges& r, size_t at, const Pgci& p) {
    r.push_back({at, 1});
    for (size_t k = 0; k < p.pgis.size(); ++k) r.push_back({at + 4 + kPgiSize * k, 1});
    for (const Cell& c : p.cells) r.push_back({at + c.sa, 1});
}

// The bytes of an image that the library does not keep and writes as zero:
// the reserved ranges of VMGI_MAT and PL_SRPTI, byte 0 of every PL_SRP,
// bytes 0-1 of M_AVFIT, bytes 10-11 of every M_VOB_STI, bytes 21-22 of every
// M_VOBI, bytes 4-5 of every S_VOB_STI, bytes 16-17 of every S_VOGI, byte 0
// of every PGCI, PGI and CI, byte 0 of UD_PGCIT and byte 1 of TXTDT_MG.
Ranges NotKept(const NavImage& img) {
    Ranges r = {{16, 12}, {34, 30}, {226, 30}, {278, 26}, {312, 40}, {360, 152}, {512, 3}};
    for (size_t k = 0; k < img.vmgi.pl_srps.size(); ++k) r.push_back({520 + kPlSrpSize * k, 1});
    const size_t m = img.vmgi.m_avfit_sa, s = img.vmgi.s_avfit_sa;
    r.push_back({m, 2});
    for (size_t k = 0; k < img.m_avfit.stis.size(); ++k) r.push_back({m + 8 + kMVobStiSize * k + 10, 2});
    for (const MVobi& v : img.m_avfit.vobis) r.push_back({m + v.sa + 21, 2});
    if (img.s_avfit.s_avfi_ns)
        for (size_t k = 0; k < img.s_avfit.vob_stis.size(); ++k) r.push_back({s + 8 + kSVobStiSize * k + 4, 2});
    for (const SVogi& g : img.s_avfit.vogis) r.push_back({s + g.sa + 16, 2});
    AddPgci(r, img.vmgi.org_pgci_sa, img.org_pgci);
    if (img.ud_pgcit) {
        r.push_back({img.vmgi.ud_pgcit_sa, 1});
        for (const Pgci& p : img.ud_pgcit->pgcis) AddPgci(r, img.vmgi.ud_pgcit_sa + p.sa, p);
    }
    if (img.txtdt_mg) r.push_back({img.vmgi.txtdt_mg_sa + 1, 1});
    return r;
}

std::vector<uint8_t> Fill(std::vector<uint8_t> b, const Ranges& ranges, uint8_t value) {
    for (auto [at, n] : ranges) std::fill_n(b.begin() + static_cast<ptrdiff_t>(at), n, value);
    return b;
}

TEST(NavWriter, SampleWritesBackByteForByte) {
    const std::vector<uint8_t> input = SampleImage();
    NavImage img = ParseOk(input);
    // The sample holds zeros in every byte that is not kept, so it comes
    // back whole, both as parsed and after a rebuild (its resume marker and
    // representative picture are already all 0xFF).
    EXPECT_EQ(Fill(input, NotKept(img), 0), input);
    EXPECT_EQ(Write(img), input);
    NavImage rebuilt = img;
    EXPECT_EQ(RebuildImage(rebuilt), 0);
    EXPECT_TRUE(rebuilt == img);
    EXPECT_EQ(Write(rebuilt), input);
}

TEST(NavWriter, BytesNotKeptComeBackAsZero) {
    const std::vector<uint8_t> clean = Serialize(RichModel());
    const Ranges not_kept = NotKept(ParseOk(clean));
    ASSERT_EQ(not_kept.size(), 7u + 1 + 1 + 2 + 2 + 1 + 2 + (1 + 3 + 4) + 1 + (1 + 0 + 1) + 1);
    std::vector<uint8_t> dirty = Fill(clean, not_kept, 0xA5);
    EXPECT_EQ(Write(ParseOk(dirty)), clean);
}

TEST(NavWriter, RebuildPutsEveryAddressBack) {
    const NavImage good = RebuiltRichModel();
    NavImage img = good;
    RtrVmgi& v = img.vmgi;
    v.rtr_vmg_ea = v.vmgi_ea = v.pl_srpt_ea = 7;
    v.m_avfit_sa = v.s_avfit_sa = v.org_pgci_sa = v.ud_pgcit_sa = v.txtdt_mg_sa = v.mnfit_sa = 3;
    v.rsm_mrki = MarkerInfo{1, 2, 3, {4, 5}, {6}};
    v.disc_rep_picti = v.rsm_mrki;
    img.m_avfit.m_avfit_ea = img.s_avfit.s_avfit_ea = 1;
    for (MVobi& m : img.m_avfit.vobis) m.sa = m.adr_ofs = 9;
    for (SVogi& g : img.s_avfit.vogis) g.sa = g.s_vog_sa = 9;
    for (SAagi& g : img.s_avfit.aagis) g.sa = g.s_aag_sa = 9;
    for (Cell& c : img.org_pgci.cells) c.sa = 9;
    img.ud_pgcit->ud_pgcit_ea = 1;
    for (Pgci& p : img.ud_pgcit->pgcis) p.sa = 9;
    img.txtdt_mg->txtdt_mg_ea = 1;
    for (ItemText& t : img.txtdt_mg->items) t.sa = 9;
    img.mnfit->mnfit_ea = 1;
    for (Mnfi& m : img.mnfit->items) m.sa = 9;

    EXPECT_EQ(RebuildImage(img), 0);
    EXPECT_TRUE(img == good);
}

TEST(NavWriter, RebuiltImagesAreConsistent) {
    for (NavImage img : {ParseOk(SampleImage()), RichModel()}) {
        ASSERT_EQ(RebuildImage(img), 0);
        std::vector<uint8_t> b = Write(img);
        EXPECT_EQ(Get32(b, 12) + 1, b.size());
        EXPECT_TRUE(std::all_of(b.begin() + 68, b.begin() + 98, [](uint8_t x) { return x == 0xFF; }));
        NavImage again = ParseOk(b);
        EXPECT_TRUE(again == img);
    }
}

// VOBU sizes take ten bits: a VOBU of 512 sectors or more keeps its size
// through a save, and the VOBs after it their addresses.
TEST(NavWriter, LargeVobusSurviveASave) {
    NavImage img = MovieModel({1, 2}, {1, 1});
    img.m_avfit.vobis[0].vobu_entries[0] = Vobu(700);
    img.m_avfit.vobis[0].vobu_entries[1] = Vobu(512);
    ASSERT_EQ(RebuildImage(img), 0);
    NavImage again = ParseOk(Write(img));
    ASSERT_EQ(again.m_avfit.vobis.size(), 2u);
    EXPECT_EQ(VobuSize(again.m_avfit.vobis[0].vobu_entries[0]), 700u);
    EXPECT_EQ(VobuSize(again.m_avfit.vobis[0].vobu_entries[1]), 512u);
    EXPECT_EQ(again.m_avfit.vobis[1].adr_ofs, 700u + 512);
    EXPECT_TRUE(again == img);
}

TEST(NavWriter, AbsentTablesHaveAddressZero) {
    NavImage img = RichModel();
    img.ud_pgcit.reset();
    img.vmgi.pl_srps.clear();
    img.txtdt_mg.reset();
    img.mnfit.reset();
    ASSERT_EQ(RebuildImage(img), 0);
    std::vector<uint8_t> b = Write(img);
    EXPECT_EQ(Get32(b, 308), 0u);
    EXPECT_EQ(Get32(b, 352), 0u);
    EXPECT_EQ(Get32(b, 356), 0u);
    EXPECT_EQ(Get32(b, 304) + PgciLength(img.org_pgci), b.size());
    EXPECT_EQ(Get32(b, 12) + 1, b.size());
    EXPECT_TRUE(ParseOk(b) == img);
}

TEST(NavWriter, TextsPastTheTableLimitAreDropped) {
    NavImage img = RichModel();
    // 20 bytes of header and pointers, then 16384 + 16364 + 1: 0x8001 bytes.
    img.txtdt_mg->items = {{0, std::vector<uint8_t>(16384, 'a')},
                           {0, std::vector<uint8_t>(16364, 'b')},
                           {0, {'c'}}};
    img.org_pgci.pgis[0].it_txt_srpn = 3;
    img.vmgi.pl_srps[0].it_txt_srpn = 3;
    EXPECT_EQ(RebuildImage(img), kWarnTextsDropped);
    ASSERT_EQ(img.txtdt_mg->items.size(), 2u);
    EXPECT_EQ(TxtdtMgLength(*img.txtdt_mg), 32764u);
    EXPECT_EQ(img.org_pgci.pgis[0].it_txt_srpn, 0);
    EXPECT_EQ(img.org_pgci.pgis[1].it_txt_srpn, 2);
    EXPECT_EQ(img.vmgi.pl_srps[0].it_txt_srpn, 0);
    EXPECT_TRUE(ParseOk(Write(img)) == img);
}

EntryPoint TextEp(uint32_t at, uint8_t low_bits) {
    EntryPoint ep;
    ep.ep_ty = static_cast<uint8_t>(0x40 | low_bits);
    ep.ptm = Ptm{at, 0};
    ep.text = Text<128>("mark");
    return ep;
}

// 120 text entry points: walking back from the last cell, 21 lose their
// text (the still cell's one and the last 20 of the second movie cell).
TEST(NavWriter, TextEntryPointsPast99LoseTheirTexts) {
    NavImage img = RichModel();
    img.org_pgci.cells[0].entry_points.assign(60, TextEp(5000, 0));
    img.org_pgci.cells[1].entry_points.assign(59, TextEp(6000, 0x05));
    EXPECT_EQ(RebuildImage(img), kWarnTextEntryPointsCleared);
    const auto& second = img.org_pgci.cells[1].entry_points;
    for (size_t k = 0; k < second.size(); ++k) {
        bool cleared = k >= 39;
        EXPECT_EQ(second[k].ep_ty, cleared ? 0x05 : 0x45) << k;
        EXPECT_EQ(second[k].text, cleared ? PrimaryText{} : Text<128>("mark")) << k;
    }
    EXPECT_EQ(img.org_pgci.cells[2].entry_points[1].Type(), 0);
    EXPECT_EQ(img.org_pgci.cells[0].entry_points[59].Type(), 1);
    EXPECT_TRUE(ParseOk(Write(img)) == img);
}

TEST(NavWriter, EntryPointsPast999AreCut) {
    NavImage img = RichModel();
    EntryPoint plain;
    plain.ptm = Ptm{7000, 0};
    img.org_pgci.cells[0].entry_points.assign(600, plain);
    img.org_pgci.cells[1].entry_points.assign(402, plain);  // with the still cell's 3: 1005
    EXPECT_EQ(RebuildImage(img), kWarnEntryPointsCut);
    EXPECT_EQ(img.org_pgci.cells[0].entry_points.size(), 600u);
    EXPECT_EQ(img.org_pgci.cells[1].entry_points.size(), 399u);
    EXPECT_EQ(img.org_pgci.cells[2].entry_points.size(), 0u);
    EXPECT_TRUE(ParseOk(Write(img)) == img);
}

TEST(NavWriter, BothEntryPointWarningsCombine) {
    NavImage img = RichModel();
    img.org_pgci.cells[0].entry_points.assign(990, TextEp(5000, 0));
    img.org_pgci.cells[1].entry_points.assign(20, EntryPoint{0, Ptm{7000, 0}, 0, {}});
    EXPECT_EQ(static_cast<uint32_t>(RebuildImage(img)), 0xBEFFC00Fu);
}

TEST(NavWriter, TooManyCellsFailTheRebuild) {
    NavImage img = RichModel();
    img.org_pgci.cells.resize(1999, img.org_pgci.cells[3]);
    EXPECT_EQ(RebuildImage(img), kBadImage);
}

TEST(NavWriter, NeverWritesPastTheBuffer) {
    const NavImage img = RebuiltRichModel();
    const size_t needed = WrittenLength(img);
    std::vector<uint8_t> small(needed - 1, 0x5A);
    uint32_t size = static_cast<uint32_t>(small.size());
    EXPECT_EQ(WriteImage(img, small.data(), size), kOutputTooSmall);
    EXPECT_EQ(size, needed);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t x) { return x == 0x5A; }));

    size = 0;
    EXPECT_EQ(WriteImage(img, nullptr, size), kOutputTooSmall);

    // A larger buffer is cleared up to 1 MiB behind the image.
    std::vector<uint8_t> big(0x100000 + 16, 0x5A);
    size = static_cast<uint32_t>(big.size());
    ASSERT_EQ(WriteImage(img, big.data(), size), 0);
    EXPECT_EQ(size, needed);
    EXPECT_TRUE(std::all_of(big.begin() + static_cast<ptrdiff_t>(needed), big.begin() + 0x100000,
                            [](uint8_t x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(big.begin() + 0x100000, big.end(), [](uint8_t x) { return x == 0x5A; }));
}

// A manufacturer record whose data length the pointers give as too long is
// kept empty; the rebuild lays the table out from what was kept, so the
// written table's pointers, end address and bytes agree.
TEST(NavWriter, ManufacturerDataFollowsOneRule) {
    std::vector<uint8_t> b = Serialize(RichModel());
    const uint32_t f = Get32(b, 356);
    Put16(b, f + 40, 42 + 37 + 10241);
    NavImage img = ParseOk(b);
    ASSERT_TRUE(img.mnfit->items[0].data.empty());
    ASSERT_EQ(RebuildImage(img), 0);
    std::vector<uint8_t> out = Write(img);
    EXPECT_EQ(Get32(out, 12) + 1, out.size());
    EXPECT_EQ(Get16(out, f + 38), 42u);
    EXPECT_EQ(Get16(out, f + 40), 42u + 37);
    // The second record then starts 37 bytes on, and its own length from
    // the old pointers comes out negative: kept empty as well.
    EXPECT_TRUE(img.mnfit->items[1].data.empty());
    EXPECT_EQ(Get32(out, f + 2), 42u + 37 + 37 - 1);
    EXPECT_EQ(out.size(), f + 42u + 37 + 37);
    EXPECT_TRUE(ParseOk(out) == img);
}

}  // namespace
}  // namespace vr::navpatch

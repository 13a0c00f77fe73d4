// Validation: one case per check, each a small change to a valid image.
#include <functional>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_lengths.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/tests/image_builder.h"

namespace vr::navpatch {
namespace {

using namespace vr::navpatch::testing;

// Keep a table's end address in step with a change of its length, so that
// the check behind the length check is reached.
void FixMovieEnd(NavImage& i) { i.m_avfit.m_avfit_ea = static_cast<uint32_t>(MAvfitLength(i.m_avfit) - 1); }
// The end address is the offset of the table's last byte, hence the length minus one. A row that
// resizes a part of S_AVFIT calls this last; otherwise the stale end address would give
// kBadLayout, as in the S_AVFIT_EA row, and hide the kBadImage that the row is after.
void FixStillEnd(NavImage& i) { i.s_avfit.s_avfit_ea = static_cast<uint32_t>(SAvfitLength(i.s_avfit) - 1); }

// The ORG_PGCI rows rely on the order of cells in the rich model: 0 and 1 are movie cells, 2 is
// the still cell and 3 has another type. at() throws if the model has fewer cells, so a row cannot
// write outside the vector.
Cell& OrgCell(NavImage& i, size_t n) { return i.org_pgci.cells.at(n); }

// One row of the table below. A row expecting 0 matters as much as one expecting an error: it
// marks a value that is still accepted, or something the validator leaves alone.
struct Case {
    // Printed on a mismatch, because the rows share one EXPECT_EQ and its line number would not
    // tell them apart.
    const char* name;
    // Works on the image in place. A change that alters the length of M_AVFIT or S_AVFIT must also
    // bring that table's end address back in step.
    std::function<void(NavImage&)> change;
    Result expected;
};

// The codes split by kind. kBadLayout stands for a wrong end address, record address or ADR_OFS
// inside M_AVFIT and S_AVFIT; the other refusals give kBadImage, among them S_VOG_SA, S_AAG_SA and
// wrong addresses in the remaining tables.
TEST(NavValidate, EveryCheckHasItsCode) {
    // Some limits are held from both sides by neighbouring rows: a time entry may name VOBU 4 but
    // not 5, and an entry point may lie at 900000, the end of its cell, but not at 900001.
    const Case cases[] = {
        // RTR_VMGI
        {"identifier", [](NavImage& i) { i.vmgi.vmg_id[0] = 'X'; }, kBadImage},
        {"100 playlists", [](NavImage& i) { i.vmgi.pl_srps.resize(100, i.vmgi.pl_srps[0]); }, kBadImage},
        {"playlist without chains", [](NavImage& i) { i.ud_pgcit.reset(); }, kBadImage},
        {"text address without table", [](NavImage& i) { i.txtdt_mg.reset(); }, kBadImage},
        {"playlist chain missing", [](NavImage& i) { i.vmgi.pl_srps[0].pgcn = 2; }, kBadImage},
        {"playlist text missing", [](NavImage& i) { i.vmgi.pl_srps[0].it_txt_srpn = 3; }, kBadImage},
        {"PL_SRPT_EA", [](NavImage& i) { ++i.vmgi.pl_srpt_ea; }, kBadImage},
        {"VMGI_EA", [](NavImage& i) { --i.vmgi.vmgi_ea; }, kBadImage},
        // M_AVFIT
        {"M_AVFIT_EA", [](NavImage& i) { ++i.m_avfit.m_avfit_ea; }, kBadLayout},
        {"65 movie STIs", [](NavImage& i) { i.m_avfit.stis.resize(65); FixMovieEnd(i); }, kBadImage},
        {"1000 M_VOBIs", [](NavImage& i) { i.m_avfit.vobis.resize(1000); FixMovieEnd(i); }, kBadImage},
        {"M_VOBI_SA", [](NavImage& i) { ++i.m_avfit.vobis[1].sa; }, kBadLayout},
        {"ADR_OFS one past", [](NavImage& i) { ++i.m_avfit.vobis[1].adr_ofs; }, kBadLayout},
        {"M_VOB_STIN 0", [](NavImage& i) { i.m_avfit.vobis[0].m_vob_stin = 0; }, kBadImage},
        {"M_VOB_STIN 3", [](NavImage& i) { i.m_avfit.vobis[1].m_vob_stin = 3; }, kBadImage},
        {"time entry past VOBUs", [](NavImage& i) { i.m_avfit.vobis[0].time_entries[1].vobu_entn = 5; }, kBadImage},
        {"time entry at last VOBU", [](NavImage& i) { i.m_avfit.vobis[0].time_entries[1].vobu_entn = 4; }, 0},
        // S_AVFIT
        {"S_AVFIT_EA", [](NavImage& i) { --i.s_avfit.s_avfit_ea; }, kBadLayout},
        {"65 still STIs", [](NavImage& i) { i.s_avfit.vob_stis.resize(65); FixStillEnd(i); }, kBadImage},
        {"65 audio STIs", [](NavImage& i) { i.s_avfit.aa_stis.resize(65); FixStillEnd(i); }, kBadImage},
        {"1000 S_VOGIs", [](NavImage& i) { i.s_avfit.vogis.resize(1000); FixStillEnd(i); }, kBadImage},
        {"1000 S_AAGIs", [](NavImage& i) { i.s_avfit.aagis.resize(1000); FixStillEnd(i); }, kBadImage},
        {"S_VOGI_SA", [](NavImage& i) { ++i.s_avfit.vogis[1].sa; }, kBadLayout},
        {"65 still VOBs",
         [](NavImage& i) {
             i.s_avfit.vogis[1].entries.resize(65);
             // Has to follow the resize, since it measures the table as it stands at that moment.
             FixStillEnd(i);
         },
         kBadImage},
        {"S_VOB_STIN 0", [](NavImage& i) { i.s_avfit.vogis[0].s_vob_stin = 0; }, kBadImage},
        {"S_VOB_STIN 2", [](NavImage& i) { i.s_avfit.vogis[1].s_vob_stin = 2; }, kBadImage},
        {"S_VOG_SA", [](NavImage& i) { ++i.s_avfit.vogis[1].s_vog_sa; }, kBadImage},
        {"missing audio group", [](NavImage& i) { i.s_avfit.vogis[0].entries[2].aagi_number = 2; }, kBadImage},
        {"missing audio entry", [](NavImage& i) { i.s_avfit.vogis[0].entries[3].aa_entn = 3; }, kBadImage},
        {"audio group 0 is no reference", [](NavImage& i) { i.s_avfit.vogis[0].entries[3].aagi_number = 0; }, 0},
        {"S_AAGI_SA", [](NavImage& i) { --i.s_avfit.aagis[0].sa; }, kBadLayout},
        {"65 audio entries",
         [](NavImage& i) {
             i.s_avfit.aagis[0].entries.resize(65);
             // The audio groups lie inside S_AVFIT, so their growth moves the same end address as
             // that of the still groups.
             FixStillEnd(i);
         },
         kBadImage},
        {"S_AA_STIN 0", [](NavImage& i) { i.s_avfit.aagis[0].s_aa_stin = 0; }, kBadImage},
        {"S_AAG_SA", [](NavImage& i) { i.s_avfit.aagis[0].s_aag_sa = 1; }, kBadImage},
        // ORG_PGCI
        {"100 programs", [](NavImage& i) { i.org_pgci.pgis.resize(100); }, kBadImage},
        {"1999 cells", [](NavImage& i) { i.org_pgci.cells.resize(1999); }, kBadImage},
        {"CI_SA", [](NavImage& i) { ++OrgCell(i, 2).sa; }, kBadImage},
        {"movie cell on VOB 3", [](NavImage& i) { OrgCell(i, 1).vob_srpn = 3; }, kBadImage},
        {"1000 movie entry points",
         [](NavImage& i) { OrgCell(i, 1).entry_points.resize(1000, OrgCell(i, 0).entry_points[0]); },
         kBadImage},
        {"cell ends before it starts", [](NavImage& i) { OrgCell(i, 1).c_v_e_ptm.base = 999; }, kBadImage},
        {"entry point one tick late", [](NavImage& i) { OrgCell(i, 0).entry_points[2].ptm.base = 900001; }, kBadImage},
        {"entry point at the cell end", [](NavImage& i) { OrgCell(i, 0).entry_points[2].ptm.base = 900000; }, 0},
        {"text entry point early", [](NavImage& i) { OrgCell(i, 0).entry_points[1].ptm.base = 999; }, kBadImage},
        {"still cell on group 3", [](NavImage& i) { OrgCell(i, 2).vob_srpn = 3; }, kBadImage},
        {"1000 still entry points",
         [](NavImage& i) { OrgCell(i, 2).entry_points.resize(1000, OrgCell(i, 2).entry_points[0]); },
         kBadImage},
        {"S_S_VOB_ENTN 0", [](NavImage& i) { OrgCell(i, 2).s_s_vob_entn = 0; }, kBadImage},
        {"E_S_VOB_ENTN 65", [](NavImage& i) { OrgCell(i, 2).e_s_vob_entn = 65; }, kBadImage},
        {"still cell backwards", [](NavImage& i) { OrgCell(i, 2).e_s_vob_entn = 1; }, kBadImage},
        {"still entry point outside", [](NavImage& i) { OrgCell(i, 2).entry_points[0].s_vob_entn = 5; }, kBadImage},
        {"other cell type passes", [](NavImage& i) { OrgCell(i, 3).c_ty = 0xE0; }, 0},
        // UD_PGCIT
        {"chain table without address", [](NavImage& i) { i.vmgi.ud_pgcit_sa = 0; }, kBadImage},
        {"100 chains", [](NavImage& i) { i.ud_pgcit->pgcis.resize(100); }, kBadImage},
        {"UD_PGCI_SA", [](NavImage& i) { ++i.ud_pgcit->pgcis[0].sa; }, kBadImage},
        {"chain cell on VOB 9", [](NavImage& i) { i.ud_pgcit->pgcis[0].cells[0].vob_srpn = 9; }, kBadImage},
        {"UD_PGCIT_EA", [](NavImage& i) { ++i.ud_pgcit->ud_pgcit_ea; }, kBadImage},
        // TXTDT_MG
        {"text table without address", [](NavImage& i) { i.vmgi.txtdt_mg_sa = 0; }, kBadImage},
        {"IT_TXT_SA", [](NavImage& i) { ++i.txtdt_mg->items[1].sa; }, kBadImage},
        {"TXTDT_MG_EA", [](NavImage& i) { ++i.txtdt_mg->txtdt_mg_ea; }, kBadImage},
        // MNFIT
        {"no manufacturer table", [](NavImage& i) { i.mnfit.reset(); i.vmgi.mnfit_sa = 0; }, 0},
        {"manufacturer table is not checked", [](NavImage& i) { i.mnfit->mnfit_ea = 1; }, 0},
    };
    const NavImage good = RebuiltRichModel();
    // Stops the test if the starting image is itself refused. Otherwise the rows expecting
    // kBadImage could pass without their change having any part in it.
    ASSERT_EQ(ValidateImage(good), 0);
    for (const Case& c : cases) {
        // A fresh copy for each row keeps changes from adding up, so the result depends on this
        // row alone and rows can be added or moved freely.
        NavImage img = good;
        c.change(img);
        // Compares the exact code, so a change caught by the wrong check shows up when the two
        // codes differ. EXPECT lets the remaining rows run after a mismatch.
        EXPECT_EQ(ValidateImage(img), c.expected) << c.name;
    }
}

// The item-text table may take 32768 bytes but not one more.
TEST(NavValidate, TextTableSizeLimit) {
    for (size_t total : {size_t{32768}, size_t{32769}}) {
        NavImage img = RebuiltRichModel();
        TxtdtMg& t = *img.txtdt_mg;
        // With a single item the text starts at byte 12: 8 bytes of header and one 4-byte pointer.
        t.items.resize(1);
        t.items[0].sa = 12;
        // Fills the table to exactly the wanted size: 12 + 32756 is 32768, and 12 + 32757 is
        // 32769.
        t.items[0].text.assign(total - 12, 'x');
        // Kept correct for both sizes, 32767 and 32768, so that only the size limit can refuse the
        // larger table.
        t.txtdt_mg_ea = static_cast<uint32_t>(total - 1);
        // The playlist must name the one item left, as a playlist text that does not exist is
        // refused with the same kBadImage.
        img.vmgi.pl_srps[0].it_txt_srpn = 1;
        EXPECT_EQ(ValidateImage(img), total == 32768 ? 0 : kBadImage) << total;
    }
}

}  // namespace
}  // namespace vr::navpatch

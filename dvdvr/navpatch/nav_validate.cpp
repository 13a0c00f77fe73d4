/*
 * Compares the counts, addresses and references stored in a parsed image with what the table
 * contents imply, and stops at the first mismatch. The address checks share one pattern: a running
 * offset starts at the base of the first record, must equal the stored address, then grows by that
 * record's length. Running sector totals check the data positions in the same way. ValidateImage
 * runs the table checks in order, and one chain check serves both the original programs and the
 * playlists, holding their cells against the movie and still tables.
 */
#include "dvdvr/navpatch/nav_validate.h"

#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

// Both ends are included. With lo = 1 and hi = 0 nothing passes, so a record that needs a 1-based
// stream info fails when that list is empty.
bool InRange(uint64_t v, uint64_t lo, uint64_t hi) { return v >= lo && v <= hi; }

Result CheckRtrVmgi(const NavImage& img) {
    const RtrVmgi& t = img.vmgi;
    size_t n = t.pl_srps.size();
    if (t.vmg_id != kVmgId) return kBadImage;
    if (n > kMaxPlaylists) return kBadImage;
    // Playlists need a chain table to point into. In the loop below a pgcn or it_txt_srpn of 0
    // passes, since just numbers above the table's count are refused.
    if (n != 0 && !img.ud_pgcit) return kBadImage;
    if (t.txtdt_mg_sa != 0 && !img.txtdt_mg) return kBadImage;
    for (const PlSrp& p : t.pl_srps) {
        if (img.ud_pgcit && p.pgcn > img.ud_pgcit->pgcis.size()) return kBadImage;
        if (img.txtdt_mg && p.it_txt_srpn > img.txtdt_mg->items.size()) return kBadImage;
    }
    // End addresses are offsets of the last byte, not lengths. With 2 playlists this one is 146 *
    // 2 + 7 = 299 and the next is 292 + 520 - 1 = 811; they differ by the 512 bytes of VMGI_MAT.
    if (t.pl_srpt_ea != kPlSrpSize * n + 7) return kBadImage;
    if (t.vmgi_ea != kPlSrpSize * n + kRtrVmgiFixedSize - 1) return kBadImage;
    return kOk;
}

Result CheckMAvfit(const MAvfit& t) {
    // The end address is widened before 1 is added, so 0xFFFFFFFF cannot wrap round to 0.
    if (MAvfitLength(t) != uint64_t{t.m_avfit_ea} + 1) return kBadLayout;
    if (t.stis.size() > kMaxStreamInfos || t.vobis.size() > kMaxSearchPointers) return kBadImage;
    uint64_t expected_sa = MVobiBase(t);
    uint64_t sectors = 0;
    for (const MVobi& v : t.vobis) {
        // adr_ofs must equal the sectors of all VOBs before it: VOBs of 100 and 50 sectors start
        // at 0 and 100, and a third would start at 150.
        if (v.sa != expected_sa || v.adr_ofs != sectors) return kBadLayout;
        if (!InRange(v.m_vob_stin, 1, t.stis.size())) return kBadImage;
        for (const TimeEntry& e : v.time_entries)
            if (e.vobu_entn > v.vobu_entries.size()) return kBadImage;
        expected_sa += MVobiLength(v);
        sectors += MVobSectors(v);
    }
    return kOk;
}

Result CheckSAvfit(const SAvfit& t) {
    if (SAvfitLength(t) != uint64_t{t.s_avfit_ea} + 1) return kBadLayout;
    if (t.vob_stis.size() > kMaxStreamInfos || t.aa_stis.size() > kMaxStreamInfos ||
        t.vogis.size() > kMaxSearchPointers || t.aagis.size() > kMaxSearchPointers)
        return kBadImage;
    uint64_t expected_sa = SVogiBase(t);
    uint64_t sectors = 0;
    for (const SVogi& g : t.vogis) {
        if (g.sa != expected_sa) return kBadLayout;
        if (g.entries.size() > kMaxGroupEntries) return kBadImage;
        if (!InRange(g.s_vob_stin, 1, t.vob_stis.size())) return kBadImage;
        if (g.s_vog_sa != sectors) return kBadImage;
        for (const StillVobEntry& e : g.entries) {
            // A 0 in either number means there is no audio entry to look up; skipping it also
            // keeps the index aagi_number - 1 from wrapping.
            if (!e.HasAdditionalAudio() || e.aagi_number == 0 || e.aa_entn == 0) continue;
            if (e.aagi_number > t.aagis.size()) return kBadImage;
            if (e.aa_entn > t.aagis[e.aagi_number - 1].entries.size()) return kBadImage;
        }
        expected_sa += SVogiLength(g);
        sectors += SVogSectors(g);
    }
    // Audio groups have their own address base, and their sectors count from 0 again, independent
    // of the still groups.
    expected_sa = SAagiBase(t);
    sectors = 0;
    for (const SAagi& g : t.aagis) {
        if (g.sa != expected_sa) return kBadLayout;
        if (g.entries.size() > kMaxGroupEntries) return kBadImage;
        if (!InRange(g.s_aa_stin, 1, t.aa_stis.size())) return kBadImage;
        if (g.s_aag_sa != sectors) return kBadImage;
        expected_sa += SAagiLength(g);
        sectors += SAagSectors(g);
    }
    return kOk;
}

bool MovieCellOk(const Cell& c, const NavImage& img) {
    if (c.vob_srpn > kMaxSearchPointers || c.vob_srpn > img.m_avfit.vobis.size()) return false;
    if (c.entry_points.size() > kMaxEntryPoints) return false;
    // Times are compared by their 4-byte base alone; ext plays no part. In a cell from 1000 to
    // 5000 an entry point at 5000 passes and one at 5001 fails.
    if (c.c_v_e_ptm.base < c.c_v_s_ptm.base) return false;
    for (const EntryPoint& ep : c.entry_points)
        if (ep.Type() <= 1 && !InRange(ep.ptm.base, c.c_v_s_ptm.base, c.c_v_e_ptm.base)) return false;
    return true;
}

bool StillCellOk(const Cell& c, const NavImage& img) {
    if (c.vob_srpn > kMaxSearchPointers || c.vob_srpn > img.s_avfit.vogis.size()) return false;
    if (c.entry_points.size() > kMaxEntryPoints) return false;
    if (!InRange(c.s_s_vob_entn, 1, kMaxGroupEntries) || !InRange(c.e_s_vob_entn, 1, kMaxGroupEntries) ||
        c.e_s_vob_entn < c.s_s_vob_entn)
        return false;
    for (const EntryPoint& ep : c.entry_points)
        if (ep.Type() <= 1 && !InRange(ep.s_vob_entn, c.s_s_vob_entn, c.e_s_vob_entn)) return false;
    return true;
}

// The programs take the cells one after another: their counts add up to
// the number of cells. A chain without programs (a playlist) is exempt.
bool ProgramsTakeEveryCell(const Pgci& t, bool programs_required) {
    // ORG_PGCI takes the other path: without programs its total is 0, so it passes only if it has
    // no cells either.
    if (t.pgis.empty() && !programs_required) return true;
    uint64_t cells = 0;
    for (const Pgi& p : t.pgis) cells += p.c_ns;
    return cells == t.cells.size();
}

Result CheckPgci(const Pgci& t, const NavImage& img, bool programs_required) {
    if (t.pgis.size() > kMaxPrograms || t.cells.size() > kMaxCells) return kBadImage;
    if (!ProgramsTakeEveryCell(t, programs_required)) return kBadImage;
    uint64_t expected_sa = PgciCellBase(t);
    for (const Cell& c : t.cells) {
        if (c.sa != expected_sa) return kBadImage;
        if (c.IsMovie() && !MovieCellOk(c, img)) return kBadImage;
        if (c.IsStill() && !StillCellOk(c, img)) return kBadImage;
        // A cell that is neither movie nor still gets no content check, but its length still moves
        // the offset for the next cell.
        expected_sa += CellLength(c);
    }
    return kOk;
}

Result CheckUdPgcit(const NavImage& img) {
    // The start address and the table must be present together or absent together.
    if ((img.vmgi.ud_pgcit_sa != 0) != img.ud_pgcit.has_value()) return kBadImage;
    if (!img.ud_pgcit) return kOk;
    const UdPgcit& t = *img.ud_pgcit;
    if (t.pgcis.size() > kMaxPlaylists) return kBadImage;
    uint64_t expected_sa = UdPgciBase(t);
    for (const Pgci& p : t.pgcis) {
        if (p.sa != expected_sa) return kBadImage;
        if (Result r = CheckPgci(p, img, false); r != kOk) return r;
        expected_sa += PgciLength(p);
    }
    if (UdPgcitLength(t) != uint64_t{t.ud_pgcit_ea} + 1) return kBadImage;
    return kOk;
}

Result CheckTxtdtMg(const NavImage& img) {
    if ((img.vmgi.txtdt_mg_sa != 0) != img.txtdt_mg.has_value()) return kBadImage;
    if (!img.txtdt_mg) return kOk;
    const TxtdtMg& t = *img.txtdt_mg;
    // Item addresses are 16 bits wide, so the running offset may wrap; the length limit of 0x8000
    // after the loop refuses a table that long.
    uint16_t expected_sa = static_cast<uint16_t>(ItemTextBase(t));
    for (const ItemText& it : t.items) {
        if (it.sa != expected_sa) return kBadImage;
        expected_sa = static_cast<uint16_t>(expected_sa + it.text.size());
    }
    size_t length = TxtdtMgLength(t);
    if (length != uint64_t{t.txtdt_mg_ea} + 1 || length > kTxtdtMaxSize) return kBadImage;
    return kOk;
}

}  // namespace

Result ValidateImage(const NavImage& img) {
    if (Result r = CheckRtrVmgi(img); r != kOk) return r;
    if (Result r = CheckMAvfit(img.m_avfit); r != kOk) return r;
    if (Result r = CheckSAvfit(img.s_avfit); r != kOk) return r;
    if (Result r = CheckPgci(img.org_pgci, img, true); r != kOk) return r;
    if (Result r = CheckUdPgcit(img); r != kOk) return r;
    if (Result r = CheckTxtdtMg(img); r != kOk) return r;
    return kOk;  // the manufacturer table has nothing to check
}

}  // namespace vr::navpatch

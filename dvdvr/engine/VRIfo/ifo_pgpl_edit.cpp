// Edits of whole programs and playlists that stay inside the navigation
// tree: removing a playlist, moving a program or playlist, merging
// programs, primary texts and protection. The resume marker and the disc's
// picture follow every renumbering.
#include <vector>

#include "dvdvr/engine/VRIfo/cell_lookup.h"

namespace vr::ifo {
namespace {

// Moves a picture pointer by `delta` cells when it names a cell.
void ShiftThumbnail(CNdRtrTHM_PTRI& thm, int32_t cells, int32_t delta) {
    // A cell number of 0 or one beyond the chain's `cells` is left alone, so the 0xFFFF that
    // GetRepPictFrame reads as no picture is not turned into a number that looks real.
    const int32_t cn = thm.CN.GetValue();
    if (cn != 0 && cn <= cells) thm.CN.SetValue(uint16_t(cn + delta));
}

// The resume marker and the disc's picture when they lie in a playlist
// chain: rule(pgcn) answers the new number, or 0 to clear the marker.
template <class Rule>
void MovePlaylistMarkers(CNdRtrVMGI_MAT& mat, Rule rule) {
    // PGCN 0 names the original chain, which MoveProgramMarkers looks after; only numbers from 1
    // to kMaxPrograms reach the rule.
    auto apply = [&](auto& marker, auto& point, auto& time) {
        const int32_t k = marker.PGCN.GetValue();
        if (k == 0 || k > kMaxPrograms) return;
        const int32_t to = rule(k);
        if (to == 0) ClearMarker(marker, point, time);
        else marker.PGCN.SetValue(uint8_t(to));
    };
    apply(mat.RSM_MRKI, mat.RSM_MRKI.MRK_PT, mat.RSM_MRKI.MRK_TM);
    apply(mat.DISC_REP_PICTI, mat.DISC_REP_PICTI.PICT_PT, mat.DISC_REP_PICTI.REP_PICT_CREATE_TM);
}

}  // namespace

Result CIfoManager::DeletePL(int32_t id) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root) return kErrParam;
    auto& srpt = root->RTR_VMGI.PL_SRPT;
    auto& srps = srpt.PL_SRP_Array;
    const int32_t count = GetNumofPGPL(1);
    if (id < 1 || id > count || id > srps.GetCount()) return kErrParam;
    auto& udt = root->UD_PGCIT;
    // The entry's place in the list and its chain number can differ, since MovePGPL reorders
    // entries without touching chains. The chain number must be read before the entry is removed.
    const int32_t g = srps[id - 1].PGCN.GetValue();

    RemoveAt(srps, id - 1);
    // Chains above g slide down one place, so the entries naming them follow: with g = 2, an entry
    // naming chain 3 now names 2 and one naming chain 1 stays.
    for (int32_t i = 0; i < srps.GetCount(); ++i)
        if (int32_t k = srps[i].PGCN.GetValue(); k > g) srps[i].PGCN.SetValue(uint8_t(k - 1));
    srpt.PL_SRPTI.PL_SRP_Ns.SetValue(uint8_t(count - 1));
    udt.UD_PGCITI.UD_PGCI_SRP_Ns.SetValue(uint8_t(count - 1));
    // The chain goes with its cells, entry points and texts.
    if (g >= 1 && g <= udt.UD_PGCI_Array.GetCount()) RemoveAt(udt.UD_PGCI_Array, g - 1);
    if (g >= 1 && g <= udt.UD_PGCI_SRP_Array.GetCount()) RemoveAt(udt.UD_PGCI_SRP_Array, g - 1);
    // With the last playlist gone the arrays are emptied outright, whatever they still hold beyond
    // the count, and the table's start address goes to 0 with them.
    if (count == 1) {
        srps.SetNumofElements(0);
        udt.UD_PGCI_Array.SetNumofElements(0);
        udt.UD_PGCI_SRP_Array.SetNumofElements(0);
        root->RTR_VMGI.VMGI_MAT.UD_PGCIT_SA.SetValue(0);
    }
    MovePlaylistMarkers(root->RTR_VMGI.VMGI_MAT, [g](int32_t k) { return k == g ? 0 : k > g ? k - 1 : k; });
    dirty = 1;
    return kOk;
}

Result CIfoManager::MovePGPL(int32_t selector, int32_t id, int32_t displacement) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (CheckPGPLId(selector, id) != kOk || displacement == 0) return kErrParam;
    const int32_t count = GetNumofPGPL(selector);
    const int32_t t = id + displacement;
    if (t < 1 || t > count) return kErrParam;

    if (selector == 1) {
        // The chains stay where they are: nothing that names one changes.
        auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
        if (t > srps.GetCount()) return kErrParam;
        MoveElement(srps, id - 1, t - 1);
        dirty = 1;
        return kOk;
    }

    auto& org = root->ORG_PGCI;
    auto& pgis = org.PGI_Array;
    const int32_t cells = org.PGC_GI.CI_SRP_Ns.GetValue();
    if (count > pgis.GetCount()) return kErrNavData;
    // RecomputeStartCells will overwrite the start cells, and the markers at the end need the old
    // ones to work out how far their cells moved. Indexed by program number, so element 0 is
    // unused.
    std::vector<int32_t> oldStart(size_t(count) + 1);
    for (int32_t p = 1; p <= count; ++p) oldStart[size_t(p)] = pgis[p - 1].startCellId.GetValue();
    const int32_t f = pgis[id - 1].C_Ns.GetValue();
    const int32_t lo = std::min(id, t), hi = std::max(id, t);
    // Last cell of the run of programs from lo to hi. Only cells inside this run change place, and
    // its bounds are checked before the first change so that a refusal leaves the tree as it was.
    const int32_t blockEnd = pgis[hi - 1].startCellId.GetValue() + pgis[hi - 1].C_Ns.GetValue() - 1;
    if (oldStart[size_t(lo)] < 1 || blockEnd > cells || blockEnd > org.CI_Array.GetCount()) return kErrNavData;

    // Picture pointers name cells of the whole chain: they follow their cells.
    int32_t passed = 0;
    // Programs that are passed shift by the moved program's length, and the moved one by the sum
    // of theirs. Moving program 3 (2 cells) to place 1 past programs of 3 and 1 cells adds 2 to
    // their pictures' cells and takes 4 from its own.
    for (int32_t p = lo; p <= hi; ++p) {
        if (p == id) continue;
        passed += pgis[p - 1].C_Ns.GetValue();
        ShiftThumbnail(pgis[p - 1].THM_PTRI, cells, displacement < 0 ? f : -f);
    }
    ShiftThumbnail(pgis[id - 1].THM_PTRI, cells, displacement < 0 ? -passed : passed);

    // The program's cells, one at a time and in their order, to the place
    // of their block.
    const int32_t start = oldStart[size_t(id)];
    // Going back, source and target both advance. Going forward, the source index stays, because
    // taking a cell out brings the next one into its place: A B C D E with a two-cell program A B
    // becomes B C D E A, then C D E A B.
    for (int32_t i = 0; i < f; ++i) {
        if (displacement < 0) MoveElement(org.CI_Array, start - 1 + i, oldStart[size_t(t)] - 1 + i);
        else MoveElement(org.CI_Array, start - 1, blockEnd - 1);
    }
    MoveElement(pgis, id - 1, t - 1);
    RecomputeStartCells(org);

    // The cell number moves by the difference between the program's new and old start. With
    // lengths 3, 1, 2 and program 3 moved to place 1, a marker on cell 6 gets 6 + 1 - 5 = 2, still
    // the program's second cell.
    MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [&](int32_t& p, int32_t& cn) {
        const int32_t from = p;
        if (from > count) return true;
        if (p == id) p = t;
        else if (displacement > 0 && p > id && p <= t) --p;
        else if (displacement < 0 && p >= t && p < id) ++p;
        cn += pgis[p - 1].startCellId.GetValue() - oldStart[size_t(from)];
        return true;
    });
    dirty = 1;
    return kOk;
}

// Joins programs a to b into a. Their cells are already neighbours in the chain, so only the cell
// counts are added up and no cell moves. The result keeps a's text, type and picture; those of the
// others go with their records. Unlike the other edits here, it commits at once.
Result CIfoManager::MergePGs(int32_t a, int32_t b) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root) return kErrParam;
    auto& org = root->ORG_PGCI;
    const int32_t c = GetNumofPGPL(0);
    if (a <= 0 || a >= c || a >= b || b > c || c > org.PGI_Array.GetCount()) return kErrParam;
    for (int32_t p = a; p <= b; ++p)
        if (IsProtected(p) != kOk) return kErrProtected;

    int32_t cells = 0;
    for (int32_t p = a; p <= b; ++p) cells += org.PGI_Array[p - 1].C_Ns.GetValue();
    org.PGI_Array[a - 1].C_Ns.SetValue(uint16_t(cells));
    // Index a is program a + 1, and after a removal the next program stands there. Merging 2 to 4
    // removes index 2 twice, and the former program 5 becomes 3.
    for (int32_t p = a + 1; p <= b; ++p) RemoveAt(org.PGI_Array, a);
    org.PGC_GI.PG_Ns.SetValue(uint8_t(c - (b - a)));
    RecomputeStartCells(org);
    MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [&](int32_t& p, int32_t&) {
        if (p > b) p -= b - a;
        else if (p > a) p = a;
        return true;
    });
    dirty = 1;
    return CommitEdit();
}

// Selector 1 names a playlist; selector 0 names a program, or the disc itself when id is negative.
// The text is two halves, the second starting at byte 64, so the caller must supply both.
Result CIfoManager::SetPrimaryText(int32_t selector, int32_t id, const uint8_t* text) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !text) return kErrParam;
    CNdRtrPRM_TXTI* target = nullptr;
    if (selector == 1) {
        if (id < 1 || id > GetNumofPGPL(1) || id > root->RTR_VMGI.PL_SRPT.PL_SRP_Array.GetCount()) return kErrParam;
        target = &root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1].PRM_TXTI;
    } else if (selector == 0 && id < 0) {
        target = &root->RTR_VMGI.VMGI_MAT.DISC_REP_NM;
    } else if (selector == 0) {
        // This also does the range check for the index below: an id of 0 or past the last program
        // comes back as kErrParam.
        if (Result rc = IsProtected(id); rc != kOk) return rc;
        target = &root->ORG_PGCI.PGI_Array[id - 1].PRM_TXTI;
    } else {
        return kErrParam;
    }
    CopyBytes(target->TXTI_ASCII, text);
    CopyBytes(target->TXTI_OTHER, text + 64);
    dirty = 1;
    return kOk;
}

Result CIfoManager::ProtectPG(int32_t id, int32_t flag) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (CheckPGPLId(0, id) != kOk || id > root->ORG_PGCI.PGI_Array.GetCount() || (flag != 0 && flag != 0x80))
        return kErrParam;
    VrPgPlInfo info{};
    if (Result rc = GetPGPLInfo(0, id, &info); rc != kOk) return rc;
    // Only setting protection is refused while parts are temporarily erased; taking it off is
    // still allowed.
    if (info.hasErasedParts == 1 && flag == 0x80) return kErrTempErased;
    // The flag is 0 or 0x80, which the shift turns into the field's 0 or 1.
    root->ORG_PGCI.PGI_Array[id - 1].PG_TY.Protect.SetValue(uint32_t(flag >> 7));
    dirty = 1;
    return kOk;
}

}  // namespace vr::ifo

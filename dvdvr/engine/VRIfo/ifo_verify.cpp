// Checks of loaded navigation data that field ranges cannot express, with
// the repairs the engine makes: character set, resume marker, disc
// representative picture, program chains and cells, playlist search
// pointers, item texts, and the room left for time maps.
#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// Bytes that GetIfoSpaceCapacity shares out, 217088 in decimal.
constexpr uint32_t kIfoSpace = 0x35000;

// A marked point lies inside cell n of the chain: between the PTMs of a
// movie cell, or on a picture of a still cell (the picture number is the
// top byte of the PTM base).
bool PointInCell(const CNdRtrPGCI& chain, int32_t n, uint32_t ptmBase) {
    const CNdRtrCI* ci = CellOf(chain, n);
    if (!ci) return false;
    if (CellTypeOf(*ci) == kMovieCell) {
        const auto& gi = ci->M_CI.M_C_GI;
        // Both ends count as inside, for PTMs as for the picture numbers below. Only the base is
        // compared, not the extension.
        return gi.C_V_S_PTM.PTM_base.GetValue() <= ptmBase && ptmBase <= gi.C_V_E_PTM.PTM_base.GetValue();
    }
    if (CellTypeOf(*ci) == kStillCell) {
        const uint32_t picture = ptmBase >> 24;
        const auto& gi = ci->S_CI().S_C_GI;
        return gi.S_S_VOB_ENTN.GetValue() <= picture && picture <= gi.E_S_VOB_ENTN.GetValue();
    }
    return false;
}

// Cell n lies in program `pgn` of the original chain.
bool CellOfProgram(const CNdRtrPGCI& org, int32_t pgn, int32_t n) {
    if (pgn < 1 || pgn > org.PGI_Array.GetCount()) return false;
    const auto& pgi = org.PGI_Array[pgn - 1];
    // A program that starts at cell 4 with 3 cells holds cells 4 to 6; with no cells the upper
    // limit falls below the first and nothing matches.
    const int32_t first = pgi.startCellId.GetValue();
    return first <= n && n <= first + pgi.C_Ns.GetValue() - 1;
}

template <class Array>
void RemoveEntryPoint(Array& eps, CNDUShort& count, int32_t i) {
    // The array and the stored count must shrink together, so entry points are removed through
    // this function alone.
    RemoveAt(eps, i);
    count.SetValue(uint16_t(count.GetValue() - 1));
}

// The PTMs (base, extension) of a cell's entry points, as the nodes hold
// them; usable only when every entry point and its PTM is valid.
struct EntryPoints {
    std::vector<std::pair<uint32_t, uint32_t>> at;
    bool usable = false;

    void Fill(const CNdRtrM_C_EPI_Array& eps) {
        const int32_t n = eps.GetCount();
        // All points are checked before the first is copied, so `at` is either complete or empty.
        for (int32_t i = 0; i < n; ++i)
            if (!eps[i].IsValid() || !eps[i].EP_PTM.IsValid()) return;
        try {
            // Reserving is the step that may run out of memory. A failure just leaves `usable`
            // false and the caller reads the nodes instead; after it the loop below needs no
            // further allocation.
            at.reserve(size_t(n));
        } catch (const std::bad_alloc&) {
            return;
        }
        for (int32_t i = 0; i < n; ++i)
            at.emplace_back(eps[i].EP_PTM.PTM_base.GetValue(), eps[i].EP_PTM.PTM_extension.GetValue());
        usable = true;
    }
};

}  // namespace

Result CIfoManager::VerifyChrs() {
    if (!root) return kErrNavData;
    auto& chrs = root->RTR_VMGI.VMGI_MAT.CHRS;
    const uint8_t v = chrs.GetValue();
    if (v == 0 || (v >= 0x11 && v <= 0x14)) return kOk;
    // The value is replaced, yet the answer is an error, which tells the caller that the stored
    // value was not acceptable. A second call then answers kOk.
    chrs.SetValue(0);
    return kErrNavData;
}

Result CIfoManager::VerifyResumeMarker() {
    if (!root) return kErrNavData;
    auto& r = root->RTR_VMGI.VMGI_MAT.RSM_MRKI;
    const int32_t pgcn = r.PGCN.GetValue();
    const int32_t cn = r.CN.GetValue();
    const uint32_t point = r.MRK_PT.PTM_base.GetValue();
    bool valid = false;
    // Chain number 0 means the original chain, where program, cell and point must all agree.
    // Numbers up to kMaxPrograms mean a playlist, where only cell and point are checked, and 255
    // means no marker.
    if (pgcn == 0) {
        const auto& org = root->ORG_PGCI;
        const int32_t pgn = r.PGN.GetValue();
        // The order of these tests matters: the program number is checked against the count before
        // the cell is looked up in that program, and the point is tested last.
        valid = pgn >= 1 && pgn <= std::min<int32_t>(org.PGC_GI.PG_Ns.GetValue(), kMaxPrograms) &&
                CellOfProgram(org, pgn, cn) && PointInCell(org, cn, point);
    } else if (pgcn <= kMaxPrograms) {
        const int32_t playlists = root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.GetValue();
        const auto& chains = root->UD_PGCIT.UD_PGCI_Array;
        valid = playlists <= kMaxPrograms && pgcn <= playlists && pgcn <= chains.GetCount() &&
                PointInCell(chains[pgcn - 1], cn, point);
    } else if (pgcn == 255) {
        // Clearing an unset marker as well leaves its other fields in one known form, and this is
        // not reported as an error.
        ClearMarker(r, r.MRK_PT, r.MRK_TM);
        return kOk;
    }
    if (valid) return kOk;
    ClearMarker(r, r.MRK_PT, r.MRK_TM);
    return kErrNavData;
}

Result CIfoManager::VerifyDiscRepPict() {
    if (!root) return kErrNavData;
    auto& d = root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI;
    const int32_t pgcn = d.PGCN.GetValue();
    if (pgcn == 255) {
        ClearMarker(d, d.PICT_PT, d.REP_PICT_CREATE_TM);
        return kOk;
    }
    const auto& org = root->ORG_PGCI;
    const int32_t pgn = d.PGN.GetValue();
    const int32_t cn = d.CN.GetValue();
    // Unlike the resume marker, the picture may only refer to the original chain, so a playlist
    // number is cleared like any other mismatch.
    if (pgcn == 0 && pgn >= 1 && pgn <= org.PGC_GI.PG_Ns.GetValue() && CellOfProgram(org, pgn, cn) &&
        PointInCell(org, cn, d.PICT_PT.PTM_base.GetValue()))
        return kOk;
    ClearMarker(d, d.PICT_PT, d.REP_PICT_CREATE_TM);
    return kErrNavData;
}

Result CIfoManager::VerifyPgci(int32_t selector, CNdRtrPGCI& pgci) {
    int32_t cells = 0;
    if (Result rc = VerifyPgciPrograms(selector, pgci, cells); rc != kOk) return rc;
    // The answers of VerifyCell are not passed on: its repairs stay in the cells and are noted in
    // `dirty`, and one bad cell does not fail the chain.
    for (int32_t c = 1; c <= cells; ++c) VerifyCell(pgci, c);
    return kOk;
}

// Checks what belongs to the chain as a whole and sets cellsToCheck only when everything passed.
// An original chain without programs is valid and leaves it 0, so VerifyPgci then visits no cell.
Result CIfoManager::VerifyPgciPrograms(int32_t selector, CNdRtrPGCI& pgci, int32_t& cellsToCheck) {
    cellsToCheck = 0;
    if (!root) return kErrNavData;
    auto& gi = pgci.PGC_GI;
    if (selector == 0) {
        if (gi.PG_Ns.GetValue() > kMaxPrograms) return kErrNavData;
        if (gi.PG_Ns.GetValue() == 0) return kOk;
    } else if (selector == 1) {
        if (root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.GetValue() > kMaxPrograms) return kErrNavData;
        // A playlist chain has no programs. VerifyCell takes a non-zero count as the sign of the
        // original chain, so this reset must come before the cells are checked.
        if (gi.PG_Ns.GetValue() != 0) gi.PG_Ns.SetValue(0);
    } else {
        return kErrNavData;
    }
    const int32_t cells = gi.CI_SRP_Ns.GetValue();
    if (cells < 1 || cells > kMaxCells) return kErrNavData;
    if (selector == 0) {
        const bool texts = root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.GetValue() != 0;
        const int32_t programs = std::min<int32_t>(gi.PG_Ns.GetValue(), pgci.PGI_Array.GetCount());
        for (int32_t p = 0; p < programs; ++p) {
            auto& pgi = pgci.PGI_Array[p];
            if (pgi.C_Ns.GetValue() < 1 || pgi.C_Ns.GetValue() > cells) return kErrNavData;
            if (!AsciiClean(pgi.PRM_TXTI.TXTI_ASCII)) return kErrNavData;
            // Without a text table, a text number would point at nothing.
            if (pgi.IT_TXT_SRPN.GetValue() != 0 && !texts) pgi.IT_TXT_SRPN.SetValue(0);
            const int32_t thumb = pgi.THM_PTRI.CN.GetValue();
            // 0xFFFF is the unset thumbnail. One that names a cell outside its own program is
            // unset rather than failing the chain.
            if (thumb != 0xFFFF && !CellOfProgram(pgci, p + 1, thumb)) {
                pgi.THM_PTRI.CN.SetValue(0xFFFF);
                FillUnset(pgi.THM_PTRI.THM_PT);
            }
        }
    }
    cellsToCheck = cells;
    return kOk;
}

// Fits a cell and its entry points to the VOB or still group it refers to. Cells of the original
// chain that go beyond it are rejected, while playlist cells are cut back. `changed` is set for
// every alteration, kErrRepaired and `dirty` only for repairs, so moving an entry point off the
// cell's end sets `changed` alone.
Result CIfoManager::VerifyCell(CNdRtrPGCI& pgci, int32_t n, bool* changed) {
    CNdRtrCI* ci = CellOf(pgci, n);
    const VrIfoCaches* caches = Caches();
    if (!ci || !caches) return kErrNavData;
    const bool programs = pgci.PGC_GI.PG_Ns.GetValue() != 0;
    bool repaired = false;
    if (CellTypeOf(*ci) == kMovieCell) {
        auto& gi = ci->M_CI.M_C_GI;
        int32_t error = kOk;
        const VrVideoAttributes attr = GetCellVideoAttr(pgci, n, &error);
        const auto* vob = ListEntry<VrMVobi>(caches->mVobi, gi.M_VOBI_SRPN.GetValue());
        if (!vob || error != kOk) return kErrNavData;
        if (gi.C_V_S_PTM.PTM_base.GetValue() < vob->vStartPtmBase) {
            if (programs) return kErrNavData;
            gi.C_V_S_PTM.PTM_base.SetValue(vob->vStartPtmBase);
            gi.C_V_S_PTM.PTM_extension.SetValue(vob->vStartPtmExt);
            repaired = true;
        }
        if (gi.C_V_E_PTM.PTM_base.GetValue() > vob->vEndPtmBase) {
            if (programs) return kErrNavData;
            gi.C_V_E_PTM.PTM_base.SetValue(vob->vEndPtmBase);
            gi.C_V_E_PTM.PTM_extension.SetValue(vob->vEndPtmExt);
            repaired = true;
        }
        auto& eps = ci->M_CI.M_C_EPI_Array;
        // Read after the cell has been cut back, so the entry points are tested against the range
        // that now holds.
        const uint32_t start = gi.C_V_S_PTM.PTM_base.GetValue(), end = gi.C_V_E_PTM.PTM_base.GetValue();
        // The search for repeats compares every later point with each one:
        // it reads the points from a copy kept in step with the array. A
        // removal moves the points that follow down one place, which the
        // copy follows as long as every point is valid (an invalid one keeps
        // what its place held), so with an invalid point the nodes are read.
        EntryPoints points;
        if (eps.GetCount() > 1) points.Fill(eps);  // one point has no repeats to look for
        auto point = [&](int32_t j) {
            if (points.usable) return points.at[size_t(j)];
            const auto& ptm = eps[j].EP_PTM;
            return std::pair{ptm.PTM_base.GetValue(), ptm.PTM_extension.GetValue()};
        };
        auto remove = [&](int32_t j) {
            RemoveEntryPoint(eps, gi.C_EPI_Ns, j);
            if (points.usable) points.at.erase(points.at.begin() + j);
        };
        // The index advances only past a point that is kept, because a removal brings the next
        // point to place i.
        for (int32_t i = 0; i < eps.GetCount();) {
            const auto [base, ext] = point(i);
            if (base < start || base > end) {
                remove(i);
                repaired = true;
                continue;
            }
            const uint32_t period = PtmPerFrame(attr.TvSystem);
            // A point on the cell's very end is moved one frame earlier, such as from 90090 to
            // 87087 with 3003 ticks per frame; the test against the period keeps the subtraction
            // from going below zero. `base` keeps the old value, so another point on the end is
            // still recognised below as a repeat and removed.
            if (base == end && base >= period) {
                eps[i].EP_PTM.PTM_base.SetValue(base - period);
                if (changed) *changed = true;
            }
            // Going backwards, a removal shifts only points already compared. The first of several
            // equal points is the one that stays.
            for (int32_t j = eps.GetCount() - 1; j > i; --j)
                if (point(j) == std::pair{base, ext}) {
                    remove(j);
                    repaired = true;
                }
            ++i;
        }
    } else if (CellTypeOf(*ci) == kStillCell) {
        auto& gi = ci->S_CI().S_C_GI;
        const auto* group = ListEntry<VrSVogi>(caches->sVogi, gi.S_VOGI_SRPN.GetValue());
        if (!group) return kErrNavData;
        const uint32_t pictures = ListCount(group->entries);
        // Entry points are compared with E_S_VOB_ENTN below, so it has to be cut to the group's
        // pictures first.
        if (gi.E_S_VOB_ENTN.GetValue() > pictures) {
            if (programs) return kErrNavData;
            gi.E_S_VOB_ENTN.SetValue(uint8_t(pictures));
            repaired = true;
        }
        auto& eps = ci->S_CI().S_C_EPI_Array;
        for (int32_t i = 0; i < eps.GetCount();) {
            const uint8_t picture = eps[i].S_VOB_ENTN.GetValue();
            if (picture < gi.S_S_VOB_ENTN.GetValue() || picture > gi.E_S_VOB_ENTN.GetValue()) {
                RemoveEntryPoint(eps, gi.C_EPI_Ns, i);
                repaired = true;
                continue;
            }
            for (int32_t j = eps.GetCount() - 1; j > i; --j)
                if (eps[j].S_VOB_ENTN.GetValue() == picture) {
                    RemoveEntryPoint(eps, gi.C_EPI_Ns, j);
                    repaired = true;
                }
            ++i;
        }
    } else {
        return kErrNavData;
    }
    if (!repaired) return kOk;
    if (changed) *changed = true;
    dirty = 1;
    return kErrRepaired;
}

Result CIfoManager::VerifyPlayListSearchPointers() {
    if (!root) return kErrNavData;
    auto& info = root->RTR_VMGI.PL_SRPT.PL_SRPTI;
    auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    const int32_t chains = root->UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns.GetValue();
    if (info.PL_SRP_Ns.GetValue() == 0) return kOk;
    // With unequal counts, pointers and chains cannot be matched reliably, so nothing is repaired
    // and the state becomes write-protected.
    if (info.PL_SRP_Ns.GetValue() != chains) {
        state = kStateWriteProtected;
        return kErrNavData;
    }
    auto remove = [&](int32_t i) {
        RemoveAt(srps, i);
        info.PL_SRP_Ns.SetValue(uint8_t(info.PL_SRP_Ns.GetValue() - 1));
        dirty = 1;
    };
    // Runs from the last pointer down, so a removal does not move those still to be visited.
    // Starting at the smaller of count and array size keeps the index within the array.
    for (int32_t i = std::min<int32_t>(info.PL_SRP_Ns.GetValue(), srps.GetCount()) - 1; i >= 0; --i) {
        if (!AsciiClean(srps[i].PRM_TXTI.TXTI_ASCII)) FillBytes(srps[i].PRM_TXTI.TXTI_ASCII, 0);
        if (srps[i].PGCN.GetValue() > chains) remove(i);
    }
    // Of several pointers to one chain the last is kept. Removing the earlier one at k moves the
    // pointer at s down a place, hence the --s: for chains 2, 1, 2 the first goes, and s follows
    // its pointer from place 2 to place 1.
    for (int32_t s = srps.GetCount() - 1; s >= 1; --s)
        for (int32_t k = s - 1; k >= 0; --k)
            if (srps[k].PGCN.GetValue() == srps[s].PGCN.GetValue()) {
                remove(k);
                --s;
            }
    return kOk;
}

Result CIfoManager::VerifyTextData() {
    if (!root) return kErrNavData;
    auto& t = root->TXTDT_MG;
    const int32_t texts = t.TXTDTI.IT_TXT_SRP_Ns.GetValue();
    auto& pgis = root->ORG_PGCI.PGI_Array;
    for (int32_t i = 0; i < pgis.GetCount(); ++i)
        if (pgis[i].IT_TXT_SRPN.GetValue() > texts) {
            pgis[i].IT_TXT_SRPN.SetValue(0);
            dirty = 1;
        }
    auto& pls = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    for (int32_t i = 0; i < pls.GetCount(); ++i)
        if (pls[i].IT_TXT_SRPN.GetValue() > texts) pls[i].IT_TXT_SRPN.SetValue(0);

    bool repaired = false;
    const uint8_t chrs = t.TXTDTI.CHRS.GetValue();
    const int32_t count = std::min<int32_t>(texts, t.IT_TXT_Array.GetCount());
    // For the other character sets, whatever follows the first zero byte is leftover and is
    // zeroed: 41 42 00 43 becomes 41 42 00 00. A text without a zero byte is left alone.
    if (chrs != 0x01 && chrs != 0x11 && chrs != 0x12) {
        for (int32_t i = count - 1; i >= 0; --i) {
            auto& text = t.IT_TXT_Array[i];
            uint8_t* d = text.GetData();
            const int32_t len = text.GetLength();
            int32_t zero = 0;
            while (zero < len && d[zero] != 0) ++zero;
            bool junk = false;
            for (int32_t k = zero + 1; k < len; ++k) junk |= d[k] != 0;
            if (junk) {
                std::fill(d + zero + 1, d + len, uint8_t(0));
                repaired = true;
            }
        }
    }
    // Empty or invalid texts are deleted, judged on the bytes as the fill above left them. The
    // walk goes from the last text down, so the places still to be visited lie below each
    // deletion; DeleteItemText counts from 1.
    for (int32_t i = count - 1; i >= 0; --i) {
        const auto& text = t.IT_TXT_Array[i];
        if (text.GetLength() == 0 || VerifyItemText(text.GetLength(), text.GetData()) != kOk) {
            DeleteItemText(i + 1);
            repaired = true;
        }
    }
    if (!repaired) return kOk;
    dirty = 1;
    return kErrRepaired;
}

Result CIfoManager::VerifyItemText(int32_t size, const uint8_t* bytes) const {
    // With no text table there is nothing to check against, so any text passes.
    if (!root || root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.GetValue() == 0) return kOk;
    return CheckItemTextEntries(size, bytes);
}

// Adds up the bytes that the present movie and still VOBs take for their maps and turns the rest
// into frames that can still be recorded. Each full 67 bytes left give 300 or 250 frames, ten
// seconds in either TV system. With no VOBs, (217088 - 8) / 67 = 3240 units, or 972000 frames at
// 525/60.
int32_t CIfoManager::GetIfoSpaceCapacity(int32_t tv) const {
    uint64_t total = 8;
    if (const VrIfoCaches* caches = Caches()) {
        for (int32_t i = 1; const auto* vob = ListEntry<VrMVobi>(caches->mVobi, i); ++i)
            total += 10 + 7ull * ListCount(vob->tmap) + 3ull * ListCount(vob->vobu);
        static constexpr uint32_t kPictureBytes[4] = {2, 6, 10, 14};
        for (int32_t g = 1; const auto* group = ListEntry<VrSVogi>(caches->sVogi, g); ++g)
            for (int32_t p = 1; const auto* pic = ListEntry<VrStillVobEntry>(group->entries, p); ++p)
                if (pic->MAP_TY < 4) total += kPictureBytes[pic->MAP_TY];
    }
    if (total > kIfoSpace) return kErrNavData;
    // Exactly full is told apart from overfull, which counts as bad data. Fewer than 67 bytes left
    // pass both tests and give 0 frames.
    if (total == kIfoSpace) return kErrNoCapacity;
    const int32_t f = int32_t((kIfoSpace - total) / 67);
    if (tv == kTv525) return f * 300;
    if (tv == kTv625) return f * 250;
    return kErrParam;
}

}  // namespace vr::ifo

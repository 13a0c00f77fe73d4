// Lookups shared by the query, entry-point and timeline units of the IFO
// manager: the cells of a program or playlist, the cache entries behind a
// cell, and which cells and pictures are temporarily erased.
#pragma once

#include <algorithm>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {

// The cells of a program (selector 0) or playlist (1): chain cells
// first .. first + count - 1. `rc` is the id check's code, or kErrNavData
// when a playlist names no chain.
struct ProgramCells {
    const CNdRtrPGCI* chain = nullptr;
    int32_t first = 0;
    int32_t count = 0;
    Result rc = kErrParam;

    int32_t end() const { return first + count; }
    // Cell n of the chain (first .. end() - 1), or null.
    CNdRtrCI* Cell(int32_t n) const { return chain ? CellOf(*chain, n) : nullptr; }
};

inline ProgramCells CellsOf(const CIfoManager& m, int32_t selector, int32_t id) {
    ProgramCells p;
    p.rc = m.CheckPGPLId(selector, id);
    if (p.rc != kOk) return p;
    p.chain = m.ChainOf(selector, id, &p.first, &p.count);
    if (!p.chain) p.rc = kErrNavData;
    return p;
}

inline const VrMVobi* MovieVobOf(const CIfoManager& m, const CNdRtrCI& ci) {
    return ListEntry<VrMVobi>(m.Caches() ? m.Caches()->mVobi : nullptr, ci.M_CI.M_C_GI.M_VOBI_SRPN.GetValue());
}

inline const VrSVogi* StillGroupOf(const CIfoManager& m, int32_t group) {
    return ListEntry<VrSVogi>(m.Caches() ? m.Caches()->sVogi : nullptr, group);
}

inline const VrSVogi* StillGroupOf(const CIfoManager& m, const CNdRtrCI& ci) {
    return StillGroupOf(m, ci.S_CI().S_C_GI.S_VOGI_SRPN.GetValue());
}

inline const VrStillVobEntry* PictureOf(const VrSVogi* group, int32_t picture) {
    return group ? ListEntry<VrStillVobEntry>(group->entries, picture) : nullptr;
}

// Sectors of one still picture: its video part, its own audio (audio kind 1
// or 3) and the additional-audio entry it names (2 or 3); kErrNavData for a
// reference outside the additional-audio groups.
inline int32_t StillPictureSectors(const CIfoManager& m, const VrStillVobEntry& pic) {
    int32_t sum = pic.videoSize;
    if (pic.MAP_TY == 1 || pic.MAP_TY == 3) sum += pic.audioSize;
    if (pic.MAP_TY == 2 || pic.MAP_TY == 3) {
        const auto& s = m.root->S_AVFIT;
        const int32_t groups = s.S_AVFITI.S_AAFI_Ns.GetValue() != 1 ? 0 : s.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue();
        if (pic.aaGroupNumber < 1 || pic.aaGroupNumber > groups) return kErrNavData;
        const auto* aag = ListEntry<VrSAagi>(m.Caches()->sAagi, pic.aaGroupNumber);
        const auto* aa = aag ? ListEntry<VrAaEntry>(aag->entries, pic.aaEntryNumber) : nullptr;
        if (!aa) return kErrNavData;
        sum += aa->value1;
    }
    return sum;
}

// Frames from the start of chain cell cn to a point in it: a movie cell's
// PTM base, or a still cell's picture number in the top 8 bits (pictures
// past the cell's last count as its last). kErrNavData for another cell
// type, or a still duration's code.
inline int32_t FramesIntoCell(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t cn, uint32_t pointBase) {
    const CNdRtrCI* ci = CellOf(chain, cn);
    if (!ci) return kErrParam;
    if (CellTypeOf(*ci) == kMovieCell)
        return IfoToolsPtmToFrames(m.GetCellVideoAttr(chain, cn, nullptr),
                                   uint32_t(pointBase - ci->M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue()));
    if (CellTypeOf(*ci) != kStillCell) return kErrNavData;
    const auto& gi = ci->S_CI().S_C_GI;
    const int32_t n = std::min(int32_t(pointBase >> 24), int32_t(gi.E_S_VOB_ENTN.GetValue()));
    int32_t offset = 0;
    for (int32_t pic = gi.S_S_VOB_ENTN.GetValue(); pic < n; ++pic) {
        const int32_t d = m.GetStillDuration(gi.S_VOGI_SRPN.GetValue(), pic, 0);
        if (d < 0) return d;
        offset += d;
    }
    return offset;
}

// A movie cell whose VOB is temporarily erased.
inline bool MovieCellErased(const CIfoManager& m, const CNdRtrCI& ci) {
    const VrMVobi* vob = MovieVobOf(m, ci);
    return vob && vob->TE != 0;
}

inline bool PictureErased(const VrSVogi* group, int32_t picture) {
    const VrStillVobEntry* e = PictureOf(group, picture);
    return e && e->TE != 0;
}

// Runs of pictures that are not temporarily erased among pictures
// from .. to of a group: each counts as one visible cell.
inline int32_t VisibleRuns(const VrSVogi* group, int32_t from, int32_t to) {
    int32_t runs = 0;
    bool previousErased = true;
    for (int32_t p = from; p <= to; ++p) {
        const bool erased = PictureErased(group, p);
        if (!erased && previousErased) ++runs;
        previousErased = erased;
    }
    return runs;
}

// Visible cells a cell of a program or playlist makes: a movie cell one
// unless its VOB is erased, a still cell one per run of visible pictures;
// kErrNavData for another cell type.
inline int32_t VisibleCellsOf(const CIfoManager& m, const CNdRtrCI& ci) {
    if (CellTypeOf(ci) == kMovieCell) return MovieCellErased(m, ci) ? 0 : 1;
    if (CellTypeOf(ci) != kStillCell) return kErrNavData;
    return VisibleRuns(StillGroupOf(m, ci), ci.S_CI().S_C_GI.S_S_VOB_ENTN.GetValue(),
                       ci.S_CI().S_C_GI.E_S_VOB_ENTN.GetValue());
}

// Counts the visible cells of a program or playlist in cell order until the
// count reaches k: the count, or a code; `at` receives the place (1-based)
// of the cell where it reached k, 0 when it did not.
inline int32_t CountVisibleCells(const CIfoManager& m, const ProgramCells& p, int32_t k, int32_t* at) {
    int32_t visible = 0;
    *at = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const CNdRtrCI* ci = p.Cell(c);
        const int32_t n = ci ? VisibleCellsOf(m, *ci) : kErrNavData;
        if (n < 0) return n;
        visible += n;
        if (visible >= k) {
            *at = c - p.first + 1;
            break;
        }
    }
    return visible;
}

}  // namespace vr::ifo

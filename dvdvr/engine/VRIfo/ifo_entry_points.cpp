// Entry points of programs and playlists and the user markers (entry points
// with a text): counting, finding the n-th visible one, adding, naming and
// removing them within the disc's limits.
#include <cstring>

#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"

namespace vr::ifo {
namespace {

// Counts, finds and edits the entry points kept in the cells of programs and playlists. Two
// numberings meet here: callers use n, counted from 1 over the visible entry points of a program
// or playlist, while the arrays also hold those on temporarily erased material. LocateEP
// translates the first into a chain cell and array index, and reading, naming and deleting all go
// through it. Edits apply to programs only, need a writable manager, keep the cell's C_EPI_Ns in
// step with its array and set dirty without committing.
constexpr int32_t kMaxEPsInProgram = 999;
// Compared with the count before the insertion: at 998 one more is accepted, which makes 999, and
// at 999 SetEP refuses.
constexpr int32_t kMaxVisibleEPsOnDisc = 998;  // before one is added

// Entry points stored in a cell; -1 for a cell of another type.
int32_t StoredEPs(const CNdRtrCI& ci) {
    // Counts what is stored, including entry points on erased material; GetNumofEPsInCell gives
    // the visible number.
    if (CellTypeOf(ci) == kMovieCell) return ci.M_CI.M_C_EPI_Array.GetCount();
    if (CellTypeOf(ci) == kStillCell) return ci.S_CI().S_C_EPI_Array.GetCount();
    return -1;
}

// The entry point's type byte and texts, whatever its cell type.
CNdRtrEP_TY& EpType(CNdRtrCI& ci, int32_t index) {
    // A cell that isn't a movie cell is taken to be a still cell, so callers must have ruled out
    // other types, and index must lie within the cell's array.
    return CellTypeOf(ci) == kMovieCell ? ci.M_CI.M_C_EPI_Array[index].EP_TY : ci.S_CI().S_C_EPI_Array[index].EP_TY;
}
CNdRtrPRM_TXTI& EpText(CNdRtrCI& ci, int32_t index) {
    return CellTypeOf(ci) == kMovieCell ? ci.M_CI.M_C_EPI_Array[index].PRM_TXTI()
                                        : ci.S_CI().S_C_EPI_Array[index].PRM_TXTI();
}

// C_EPI_Ns repeats the array's length in the cell's general information, so it has to be set again
// after each insertion or removal. The cell must be a movie or still cell.
void SetC_EPI_Ns(CNdRtrCI& ci, int32_t n) {
    if (CellTypeOf(ci) == kMovieCell) ci.M_CI.M_C_GI.C_EPI_Ns.SetValue(uint16_t(n));
    else ci.S_CI().S_C_GI.C_EPI_Ns.SetValue(uint16_t(n));
}

// A still cell's entry point on a picture that is not temporarily erased.
bool StillEPVisible(const CIfoManager& m, const CNdRtrCI& ci, int32_t index) {
    // The cell must be a still cell. Visibility is decided per picture here, whereas a movie cell
    // is visible or erased as a whole.
    return !PictureErased(StillGroupOf(m, ci), ci.S_CI().S_C_EPI_Array[index].S_VOB_ENTN.GetValue());
}

// Goes by the type byte alone, so markers on temporarily erased material count too. A cell of
// another type adds nothing.
int32_t UserMarkersOfCell(const CNdRtrCI& ci) {
    int32_t n = 0;
    if (CellTypeOf(ci) == kMovieCell) {
        for (int32_t i = 0; i < ci.M_CI.M_C_EPI_Array.GetCount(); ++i)
            n += ci.M_CI.M_C_EPI_Array[i].EP_TY.EP_TY1.GetValue() == 1;
    } else if (CellTypeOf(ci) == kStillCell) {
        for (int32_t i = 0; i < ci.S_CI().S_C_EPI_Array.GetCount(); ++i)
            n += ci.S_CI().S_C_EPI_Array[i].EP_TY.EP_TY1.GetValue() == 1;
    }
    return n;
}

void ZeroText(CNdRtrPRM_TXTI& text) {
    FillBytes(text.TXTI_ASCII, 0);
    FillBytes(text.TXTI_OTHER, 0);
}

// Where the n-th visible entry point of a program or playlist is stored:
// chain cell and index in the cell's array.
struct EpPlace {
    int32_t cell = 0;
    int32_t index = -1;
    Result rc = kErrNavData;
    CNdRtrCI* ci = nullptr;
};

// n counts from 1. A result that stays unfound keeps the default kErrNavData, and ci is set only
// together with kOk.
EpPlace LocateEP(const CIfoManager& m, const ProgramCells& p, int32_t n) {
    EpPlace place;
    int32_t before = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const int32_t visible = m.GetNumofEPsInCell(*p.chain, c);
        if (visible < 0) {
            place.rc = visible;
            return place;
        }
        // Skips whole cells while n lies beyond them. With 2, 0 and 3 visible entry points and n =
        // 4, the first two cells are passed with before = 2, and k = 2 picks the second visible
        // one of the third cell.
        if (before + visible < n) {
            before += visible;
            continue;
        }
        const CNdRtrCI& ci = *p.Cell(c);
        int32_t k = n - before;
        for (int32_t i = 0; i < StoredEPs(ci); ++i) {
            // Hidden entry points don't use up k, but they still advance i, so the returned index
            // fits the stored array. Movie cells need no such test: an erased one reports 0
            // visible and was skipped above.
            if (CellTypeOf(ci) == kStillCell && !StillEPVisible(m, ci, i)) continue;
            if (--k == 0) return EpPlace{c, i, kOk, p.Cell(c)};
        }
        return place;
    }
    return place;
}

// The n-th visible entry point of a program about to be changed: the
// manager must be writable and n one of the program's visible numbers.
EpPlace LocateProgramEP(const CIfoManager& m, int32_t id, int32_t n) {
    EpPlace place;
    const ProgramCells p = CellsOf(m, 0, id);
    const int32_t visible = p.rc == kOk ? m.GetNumofEPs(0, id) : p.rc;
    // Write protection is reported ahead of a bad program or number. The returned ci points into
    // the tree and is what the callers modify.
    if (m.state != kStateWritable) place.rc = kErrWriteProtected;
    else if (visible < 0) place.rc = visible;
    else if (n < 1 || n > visible) place.rc = kErrParam;
    else place = LocateEP(m, p, n);
    return place;
}

}  // namespace

// Counts stored entry points, erased material included, unlike GetNumofEPs.
int32_t CIfoManager::GetNumofAllEPs(int32_t selector, int32_t id) const {
    if (selector != 0 && selector != 1) return kErrParam;
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc == kErrNavData && selector == 1) return 0;  // a playlist that plays no chain
    if (p.rc != kOk) return p.rc;
    if (selector == 0 && p.count > 0 && p.first == 0) return kErrNavData;
    int32_t all = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const CNdRtrCI* ci = p.Cell(c);
        const int32_t n = ci ? StoredEPs(*ci) : -1;
        if (n < 0) return kErrNavData;
        all += n;
    }
    // A total of 999 is still returned; from 1000 on the answer is an error, which differs for
    // programs and playlists.
    if (all > kMaxEPsInProgram) return selector == 0 ? kErrEntryPointLimit : kErrPlaylistEntryPointLimit;
    return all;
}

int32_t CIfoManager::GetNumofEPsInCell(const CNdRtrPGCI& chain, int32_t cell) const {
    const CNdRtrCI* ci = CellOf(chain, cell);
    if (!ci) return kErrNavData;
    // A movie cell is all or nothing: erased it has 0 visible entry points, otherwise all that it
    // stores.
    if (CellTypeOf(*ci) == kMovieCell) return MovieCellErased(*this, *ci) ? 0 : ci->M_CI.M_C_EPI_Array.GetCount();
    if (CellTypeOf(*ci) != kStillCell) return kErrNavData;
    int32_t n = 0;
    for (int32_t i = 0; i < ci->S_CI().S_C_EPI_Array.GetCount(); ++i) n += StillEPVisible(*this, *ci, i);
    return n;
}

int32_t CIfoManager::GetNumofVisibleStillEPs(int32_t selector, int32_t id, int32_t cell) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    // Here cell counts from 1 within the program or playlist, not within the chain. If its first
    // chain cell is 4, cell 2 means chain cell 5.
    if (cell < 1 || cell > p.count) return kErrParam;
    const CNdRtrCI* ci = p.Cell(p.first + cell - 1);
    if (!ci || CellTypeOf(*ci) != kStillCell) return kErrNavData;
    return GetNumofEPsInCell(*p.chain, p.first + cell - 1);
}

int32_t CIfoManager::GetNumofEPs(int32_t selector, int32_t id) const {
    if (selector != 0 && selector != 1) return kErrParam;
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    int32_t visible = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const int32_t n = GetNumofEPsInCell(*p.chain, c);
        // One unreadable cell fails the whole count, as a partial sum would shift the numbers
        // callers use for n.
        if (n < 0) return n;
        visible += n;
    }
    return visible;
}

// The meaning of position depends on the cell: a picture number in a still cell, an offset into
// the VOB in a movie cell.
int32_t CIfoManager::CountEPsUpTo(const CNdRtrPGCI& chain, int32_t cell, int32_t position) const {
    const CNdRtrCI* ci = CellOf(chain, cell);
    if (!ci) return kErrParam;
    if (CellTypeOf(*ci) == kStillCell) {
        int32_t n = 0;
        // The test for position >= 0 matters because the comparison is unsigned: -1 would turn
        // into the largest value and match every picture.
        for (int32_t i = 0; i < ci->S_CI().S_C_EPI_Array.GetCount(); ++i)
            n += ci->S_CI().S_C_EPI_Array[i].S_VOB_ENTN.GetValue() <= uint32_t(position) && position >= 0 &&
                 StillEPVisible(*this, *ci, i);
        return n;
    }
    if (CellTypeOf(*ci) != kMovieCell) return kErrNavData;
    if (MovieCellErased(*this, *ci)) return 0;
    const auto& eps = ci->M_CI.M_C_EPI_Array;
    // Stops at the first entry point past position and returns its index as the count, which is
    // right only while the array is in ascending time order. SetEP inserts in that order.
    for (int32_t i = 0; i < eps.GetCount(); ++i)
        if (GetEPOffsetInVob(chain, cell, i + 1) > position) return i;
    return eps.GetCount();
}

int32_t CIfoManager::GetEPFrame(int32_t selector, int32_t id, int32_t n) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    const int32_t visible = GetNumofEPs(selector, id);
    if (visible < 0) return visible;
    if (n < 1 || n > visible) return kErrParam;
    const EpPlace at = LocateEP(*this, p, n);
    if (at.rc != kOk) return kErrParam;
    // The frame is the length of the material before the cell plus the offset inside it.
    const int32_t before = at.cell == p.first ? 0 : GetCellsDuration(selector, id, at.cell, 0);
    if (before < 0) return before;
    const CNdRtrCI& ci = *p.Cell(at.cell);
    if (CellTypeOf(ci) == kMovieCell) {
        const int32_t offset = GetEPOffsetInCell(*p.chain, at.cell, at.index + 1);
        return offset < 0 ? offset : before + offset;
    }
    const auto& gi = ci.S_CI().S_C_GI;
    int32_t offset = 0;
    // In a still cell the offset is the sum of the durations of the pictures ahead of the entry
    // point's own. If the cell starts at picture 3 and the entry point is on 5, pictures 3 and 4
    // lasting 90 and 120 frames give 210.
    for (int32_t pic = gi.S_S_VOB_ENTN.GetValue(); pic < int32_t(ci.S_CI().S_C_EPI_Array[at.index].S_VOB_ENTN.GetValue());
         ++pic) {
        const int32_t d = GetStillDuration(gi.S_VOGI_SRPN.GetValue(), pic, 0);
        if (d < 0) return d;
        offset += d;
    }
    return before + offset;
}

Result CIfoManager::GetEPInfo(int32_t selector, int32_t id, int32_t n, VrEpInfo* out) const {
    if (selector != 0 && selector != 1) return kErrParam;
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    const int32_t visible = GetNumofEPs(selector, id);
    if (visible < 0) return kErrParam;
    if (!out || n < 1 || n > visible) return kErrParam;
    const EpPlace at = LocateEP(*this, p, n);
    if (at.rc != kOk) return at.rc;
    out->frame = 0;

    // Cells are numbered as in the program's cell table without temporarily
    // erased material: visible cells before this one, and in a still cell
    // the run of visible pictures that holds the entry point.
    int32_t cellId = 0;
    for (int32_t c = p.first; c < at.cell; ++c) {
        const int32_t cells = VisibleCellsOf(*this, *p.Cell(c));
        if (cells < 0) return kErrParam;
        cellId += cells;
    }
    CNdRtrCI& ci = *p.Cell(at.cell);
    if (CellTypeOf(ci) == kMovieCell) {
        out->cellId = cellId + 1;
        // For a movie cell the frame is an offset into the VOB, not into the cell or program;
        // GetEPFrame gives the latter.
        out->frame = GetEPOffsetInVob(*p.chain, at.cell, at.index + 1);
    } else {
        const auto& gi = ci.S_CI().S_C_GI;
        const int32_t group = gi.S_VOGI_SRPN.GetValue();
        const int32_t picture = ci.S_CI().S_C_EPI_Array[at.index].S_VOB_ENTN.GetValue();
        const VrSVogi* g = StillGroupOf(*this, group);
        out->cellId = cellId + VisibleRuns(g, gi.S_S_VOB_ENTN.GetValue(), picture);
        // Moves the start to just after the last erased picture ahead of the entry point. From
        // picture 1 with 2 erased and the entry point on 4, runStart ends at 3, so the frame is
        // the duration of picture 3 alone.
        int32_t runStart = gi.S_S_VOB_ENTN.GetValue();
        for (int32_t pic = runStart; pic < picture; ++pic)
            if (PictureErased(g, pic)) runStart = pic + 1;
        for (int32_t pic = runStart; pic < picture; ++pic) {
            const int32_t d = GetStillDuration(group, pic, 0);
            if (d < 0) return d;
            out->frame += d;
        }
    }
    out->epType = int32_t(EpType(ci, at.index).EP_TY1.GetValue());
    // Both texts are cleared first, so an entry point without a text, or with an empty field,
    // doesn't leave the caller's old bytes behind.
    std::memset(out->ascii, 0, sizeof out->ascii);
    std::memset(out->last, 0, sizeof out->last);
    if (out->epType == 1) {
        const CNdRtrPRM_TXTI& t = EpText(ci, at.index);
        if (t.TXTI_ASCII.GetData()) std::memcpy(out->ascii, t.TXTI_ASCII.GetData(), sizeof out->ascii);
        if (t.TXTI_OTHER.GetData()) std::memcpy(out->last, t.TXTI_OTHER.GetData(), sizeof out->last);
    }
    return kOk;
}

// Returns the new entry point's visible number within the program, or an error code. The duplicate
// checks run before the insertion, so a refused position leaves the array as it was.
int32_t CIfoManager::SetEP(int32_t id, int32_t frame) {
    if (state != kStateWritable) return kErrWriteProtected;
    const ProgramCells p = CellsOf(*this, 0, id);
    if (p.rc != kOk) return p.rc;
    int32_t onDisc = 0;
    // The limit is for the disc as a whole, so the visible entry points of all programs are added
    // up, not just those of id.
    for (int32_t pg = 1; pg <= GetNumofPGPL(0); ++pg) {
        const int32_t n = GetNumofEPs(0, pg);
        if (n < 0) return n;
        onDisc += n;
    }
    if (onDisc > kMaxVisibleEPsOnDisc) return kErrEntryPointLimit;
    // An error code from GetCellsDuration is refused here as well, because a frame of 0 or more is
    // always at least as large as a negative value.
    if (frame < 0 || frame >= GetCellsDuration(0, id, -1, 0)) return kErrParam;
    VrCellPosition pos{};
    if (Result rc = FrameToCellPosition(0, id, frame, &pos, 0); rc != kOk) return rc;
    if (pos.cell < 1) return kErrNavData;
    CNdRtrCI* ci = p.Cell(pos.cell);
    if (!ci) return kErrNavData;

    int32_t position;
    if (CellTypeOf(*ci) == kStillCell) {
        auto& eps = ci->S_CI().S_C_EPI_Array;
        // For a still cell the top byte of ptmBase carries the picture number: 0x05000000 gives
        // picture 5.
        const uint32_t picture = pos.ptmBase >> 24;
        int32_t at = eps.GetCount();
        for (int32_t i = 0; i < eps.GetCount(); ++i) {
            if (eps[i].S_VOB_ENTN.GetValue() == picture) return kErrEntryPointExists;
            // Remembers the first larger picture as the insertion place but scans on for a
            // duplicate. With pictures 2, 5 and 9, adding 7 gives at = 2, ahead of the 9; if none
            // is larger, the new one goes to the end.
            if (eps[i].S_VOB_ENTN.GetValue() > picture && at == eps.GetCount()) at = i;
        }
        if (!InsertAt(eps, at)) return kErrNoMemory;
        eps[at].EP_TY.EP_TY1.SetValue(0);
        eps[at].S_VOB_ENTN.SetValue(uint8_t(picture));
        ZeroText(eps[at].PRM_TXTI());
        position = int32_t(picture);
    } else if (CellTypeOf(*ci) == kMovieCell) {
        auto& eps = ci->M_CI.M_C_EPI_Array;
        int32_t at = eps.GetCount();
        for (int32_t i = 0; i < eps.GetCount(); ++i) {
            const uint32_t base = eps[i].EP_PTM.PTM_base.GetValue();
            if (base == pos.ptmBase) return kErrEntryPointExists;
            // Same ordered insertion by time, which CountEPsUpTo depends on when it stops at the
            // first later entry point.
            if (base > pos.ptmBase && at == eps.GetCount()) at = i;
        }
        if (!InsertAt(eps, at)) return kErrNoMemory;
        eps[at].EP_TY.EP_TY1.SetValue(0);
        eps[at].EP_PTM.PTM_base.SetValue(pos.ptmBase);
        eps[at].EP_PTM.PTM_extension.SetValue(pos.ptmExtension);
        ZeroText(eps[at].PRM_TXTI());
        position = pos.offset;
    } else {
        return kErrParam;
    }
    SetC_EPI_Ns(*ci, StoredEPs(*ci));
    dirty = 1;

    int32_t before = 0;
    // The number is the visible entry points of the earlier cells plus those up to and including
    // the new one. Three before and the second place in this cell give 5.
    for (int32_t c = p.first; c < pos.cell; ++c) before += GetNumofEPsInCell(*p.chain, c);
    const int32_t upTo = CountEPsUpTo(*p.chain, pos.cell, position);
    return upTo < 0 ? upTo : before + upTo;
}

Result CIfoManager::SetEPText(int32_t id, int32_t n, const uint8_t* text) {
    if (!text) return kErrParam;
    // Besides finding the place this checks for a writable manager and a valid n. The text must
    // hold 128 bytes, 64 for each half.
    const EpPlace at = LocateProgramEP(*this, id, n);
    if (at.rc != kOk) return at.rc;
    const int32_t markers = GetNumofUserMarkers();
    if (markers < 0) return markers;
    CNdRtrCI& ci = *at.ci;
    CNdRtrEP_TY& type = EpType(ci, at.index);
    // Only an entry point that isn't a marker yet uses up one of the 99, so an existing marker can
    // still be renamed when all are taken.
    if (type.EP_TY1.GetValue() != 1 && markers >= kMaxUserMarkers) return kErrNoUserMarkerLeft;
    type.EP_TY1.SetValue(1);
    CopyBytes(EpText(ci, at.index).TXTI_ASCII, text);
    CopyBytes(EpText(ci, at.index).TXTI_OTHER, text + 64);
    dirty = 1;
    return kOk;
}

Result CIfoManager::DeleteEPText(int32_t id, int32_t n) {
    const EpPlace at = LocateProgramEP(*this, id, n);
    if (at.rc != kOk) return at.rc;
    CNdRtrCI& ci = *at.ci;
    // The entry point stays where it is and only stops being a user marker, so the visible numbers
    // don't change.
    EpType(ci, at.index).EP_TY1.SetValue(0);
    ZeroText(EpText(ci, at.index));
    dirty = 1;
    return kOk;
}

Result CIfoManager::DeleteEP(int32_t id, int32_t n) {
    const EpPlace at = LocateProgramEP(*this, id, n);
    if (at.rc != kOk) return at.rc;
    // Protection blocks removal, while SetEPText and DeleteEPText don't test it.
    if (root->ORG_PGCI.PGI_Array[id - 1].PG_TY.Protect.GetValue() != 0) return kErrProtected;
    CNdRtrCI& ci = *at.ci;
    // Removing one lowers the visible number of each later entry point by one, so numbers a caller
    // holds from before no longer fit.
    if (CellTypeOf(ci) == kMovieCell) RemoveAt(ci.M_CI.M_C_EPI_Array, at.index);
    else RemoveAt(ci.S_CI().S_C_EPI_Array, at.index);
    SetC_EPI_Ns(ci, StoredEPs(ci));
    dirty = 1;
    return kOk;
}

int32_t CIfoManager::GetNumofUserMarkersInPGC(const CNdRtrPGCI& chain) const {
    int32_t n = 0;
    // Cell numbers for which CellOf finds nothing are skipped and don't fail the count.
    for (int32_t c = 1; c <= chain.PGC_GI.CI_SRP_Ns.GetValue(); ++c)
        if (const CNdRtrCI* ci = CellOf(chain, c)) n += UserMarkersOfCell(*ci);
    return n;
}

int32_t CIfoManager::GetNumofUserMarkers() const {
    if (!root) return kErrNavData;
    const int32_t programs = GetNumofPGPL(0);
    if (programs > kMaxPrograms) return kErrNavData;
    int32_t n = 0;
    for (int32_t pg = 1; pg <= programs; ++pg) {
        int32_t first = 0, count = 0;
        const CNdRtrPGCI* chain = ChainOf(0, pg, &first, &count);
        // A program without a chain adds nothing.
        for (int32_t c = first; chain && c < first + count; ++c)
            if (const CNdRtrCI* ci = CellOf(*chain, c)) n += UserMarkersOfCell(*ci);
    }
    const int32_t playlists = GetNumofPGPL(1);
    if (playlists > kMaxPrograms) return kErrNavData;
    const auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    for (int32_t i = 0; i < playlists && i < chains.GetCount(); ++i) n += GetNumofUserMarkersInPGC(chains[i]);
    // 99 markers are a valid count; more are reported as kErrNavData, which also makes SetEPText
    // fail before it changes anything.
    return n > kMaxUserMarkers ? kErrNavData : n;
}

}  // namespace vr::ifo

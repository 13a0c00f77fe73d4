// The bridge between program chains and cell tables: programs, playlists
// and runs of original-chain cells extracted into tables (with or without
// temporarily erased material), tables written back into a playlist or a
// program, and the data size of a table cell.
#include <algorithm>
#include <cstring>
#include <new>

#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"

namespace vr::ifo {
namespace {

// Applied to movie cells and to still cells separately, and to their totals over the playlists
// rather than to a single playlist.
constexpr int32_t kMaxPlaylistCells = 999;

// The video attributes of a movie VOB's stream, or null.
const VrVideoAttributes* VobVideo(const CIfoManager& m, int32_t vob) {
    // Null comes back when the caches, the VOB or its stream entry is absent, which lets
    // CheckTableForSave use this lookup as its validity test.
    const VrIfoCaches* c = m.Caches();
    const VrMVobi* v = c ? ListEntry<VrMVobi>(c->mVobi, vob) : nullptr;
    const VrMVobSti* sti = v ? ListEntry<VrMVobSti>(c->mVobSti, v->M_VOB_STIN) : nullptr;
    return sti ? &sti->video : nullptr;
}

// Ticks of the 90 kHz clock per frame: 3600 at 25 frames a second, 3003 at 29.97. Any other TV
// system gives 0, which callers must rule out before they divide by it or turn frames into PTMs.
uint32_t FramePeriod(const VrVideoAttributes& attr) {
    return attr.TvSystem == kTv625 ? 3600 : attr.TvSystem == 0 ? 3003 : 0;
}

// In-VOB frame of a PTM base of a cell's VOB.
int32_t FrameInVob(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t cell, const VrMVobi& vob, uint32_t base) {
    return IfoToolsPtmToFrames(m.GetCellVideoAttr(chain, cell, nullptr), uint32_t(base - vob.vStartPtmBase));
}

// Both fields are zeroed first, so a short text ends in zeros and an absent one is empty. A text
// of 64 bytes or more is cut to 64 and gets no terminator here; SetEPText adds one on the way
// back.
void CopyText(const CNdRtrPRM_TXTI& text, VrEpInfo& ep) {
    std::memset(ep.ascii, 0, sizeof ep.ascii);
    std::memset(ep.last, 0, sizeof ep.last);
    if (text.TXTI_ASCII.GetData())
        std::memcpy(ep.ascii, text.TXTI_ASCII.GetData(), size_t(std::min(64, text.TXTI_ASCII.GetLength())));
    if (text.TXTI_OTHER.GetData())
        std::memcpy(ep.last, text.TXTI_OTHER.GetData(), size_t(std::min(64, text.TXTI_OTHER.GetLength())));
}

// The entry point's type and texts; other types keep the texts as they are.
template <class EntryPoint>
void FillEP(VrEpInfo& ep, const EntryPoint& point, int32_t cellId, int32_t frame) {
    // Type 1 carries texts and type 0 has them blanked. The cell id stored is the 1-based number
    // of the cell inside the table, not in the chain.
    const uint32_t type = point.EP_TY.EP_TY1.GetValue();
    ep.epType = int32_t(type);
    ep.cellId = cellId;
    ep.frame = frame;
    if (type == 1) {
        CopyText(point.PRM_TXTI(), ep);
    } else if (type == 0) {
        std::memset(ep.ascii, 0, sizeof ep.ascii);
        std::memset(ep.last, 0, sizeof ep.last);
    }
}

// A table being filled: every write is bounded by the table's counts.
struct TableWriter {
    // The caller sets numCells and numEPs before filling, and here they act as capacities. The two
    // counters tell how many slots have been handed out, and the table's own counts are not
    // changed.
    VrCellTable* t;
    int32_t cells = 0;
    int32_t eps = 0;

    VrCellInfo* NextCell() {
        if (cells >= t->numCells || !t->pCellInfo) return nullptr;
        // The counter moves past the slot as it is handed out, so right after this call `cells` is
        // the 1-based number of the new cell, the form entry points need.
        return &t->pCellInfo[cells++];
    }
    VrEpInfo* NextEP() {
        if (eps >= t->numEPs || !t->pEpInfo) return nullptr;
        return &t->pEpInfo[eps++];
    }
};

// Visible leaves out erased movie cells and cuts still cells into runs. WithTE keeps erased
// material and flags it. OrgRange keeps it too, but leaves start frames and entry points
// unadjusted and accepts a table without room for entry points.
enum class Extract { Visible, WithTE, OrgRange };

// One chain cell as one table cell with all its entry points (movie cells,
// and still cells when erased pictures are kept).
Result PutWholeCell(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t c, bool program, Extract kind,
                    TableWriter& w) {
    // The cell and its VOB or picture group are used unchecked from here on, so the caller must
    // have looked both up first, as Extraction and GetOrgCellRangeContents do.
    const CNdRtrCI& ci = *CellOf(chain, c);
    const bool movie = CellTypeOf(ci) == kMovieCell;
    VrCellInfo* cell = w.NextCell();
    if (!cell) return kErrGeneral;
    const int32_t start = m.GetCellStartOffset(chain, c);
    const int32_t end = m.GetCellEndOffset(chain, c);
    const int32_t length = m.GetCellVobLength(chain, c);
    const int32_t duration = m.GetCellDuration(chain, c, kind == Extract::Visible ? 1 : 0);
    // A failed position lookup is reported as kErrParam whatever its code was, while a failed
    // duration keeps its own code.
    if (start < 0 || end < 0 || length < 0) return kErrParam;
    if (duration < 0) return duration;
    *cell = VrCellInfo{movie ? 0 : 1, int32_t(movie ? ci.M_CI.M_C_GI.M_VOBI_SRPN.GetValue()
                                                    : ci.S_CI().S_C_GI.S_VOGI_SRPN.GetValue()),
                       uint32_t(start), uint32_t(end), movie ? 0u : 1u, uint32_t(length), duration, 0};
    // The mark is 1 for an erased movie cell and 2 for a still cell in which at least one picture
    // is erased; otherwise it stays 0.
    if (kind != Extract::Visible) {
        if (movie) {
            cell->te = MovieCellErased(m, ci) ? 1 : 0;
        } else {
            const VrSVogi* g = StillGroupOf(m, ci);
            for (uint32_t p = cell->startPos; p <= cell->endPos; ++p)
                if (PictureErased(g, int32_t(p))) cell->te = 2;
        }
    }
    // This has to come before the entry points are read, because they are held against the start
    // frame it may raise.
    if (program && kind != Extract::OrgRange) m.AlignCellStart(*cell, chain, c);

    // NextCell has already counted this cell, so the value is its 1-based number.
    const int32_t cellId = w.cells;
    if (movie) {
        const auto& eps = ci.M_CI.M_C_EPI_Array;
        // A range may be read for its cells alone, as DeleteCell does with a table it sizes for
        // one cell. If the table's entry point count is below that of this cell, the entry points
        // are skipped and the cell still succeeds.
        if (kind == Extract::OrgRange && w.t->numEPs < int32_t(ci.M_CI.M_C_GI.C_EPI_Ns.GetValue())) return kOk;
        const VrMVobi* vob = MovieVobOf(m, ci);
        for (int32_t i = 0; i < eps.GetCount(); ++i) {
            VrEpInfo* ep = w.NextEP();
            if (!ep) return kErrGeneral;
            int32_t frame = FrameInVob(m, chain, c, *vob, eps[i].EP_PTM.PTM_base.GetValue());
            // Alignment can push the start past an entry point that sat on it. With the start
            // raised from 10 to 11, an entry point at frame 10 is moved to 11 and stays inside the
            // cell.
            if (program && kind != Extract::OrgRange && frame < int32_t(cell->startPos)) frame = int32_t(cell->startPos);
            FillEP(*ep, eps[i], cellId, frame);
        }
    } else {
        const auto& eps = ci.S_CI().S_C_EPI_Array;
        if (kind == Extract::OrgRange && w.t->numEPs < int32_t(ci.S_CI().S_C_GI.C_EPI_Ns.GetValue())) return kOk;
        for (int32_t i = 0; i < eps.GetCount(); ++i) {
            VrEpInfo* ep = w.NextEP();
            if (!ep) return kErrGeneral;
            // For a still cell the frame field holds the picture's number in its group.
            FillEP(*ep, eps[i], cellId, int32_t(eps[i].S_VOB_ENTN.GetValue()));
        }
    }
    return kOk;
}

// A still cell cut into its runs of visible pictures.
Result PutVisibleRuns(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t c, TableWriter& w) {
    // Say a group has ten pictures, the cell plays 2 to 8, and 4 and 5 are erased. The cell
    // becomes two table cells, 2 to 3 and 6 to 8. A cell whose pictures are all erased adds
    // nothing and still returns kOk.
    const CNdRtrCI& ci = *CellOf(chain, c);
    const auto& gi = ci.S_CI().S_C_GI;
    const int32_t group = gi.S_VOGI_SRPN.GetValue();
    const VrSVogi* g = StillGroupOf(m, group);
    if (!g) return kErrParam;
    const int32_t pictures = int32_t(ListCount(g->entries));
    const int32_t last = gi.E_S_VOB_ENTN.GetValue();
    const auto& eps = ci.S_CI().S_C_EPI_Array;
    for (int32_t p = gi.S_S_VOB_ENTN.GetValue(); p <= last; ++p) {
        if (PictureErased(g, p)) continue;
        int32_t runEnd = p;
        while (runEnd < last && !PictureErased(g, runEnd + 1)) ++runEnd;
        // The two searches find the nearest visible pictures around the run, looking through the
        // whole group and not just the cell. In the example, run 2 to 3 gets the limits 2 and 5 if
        // picture 1 is visible, and run 6 to 8 gets 4 and 8 if picture 9 is.
        int32_t before = p - 1;
        while (before >= 1 && !PictureErased(g, before)) --before;
        int32_t after = runEnd + 1;
        while (after <= pictures && !PictureErased(g, after)) ++after;

        VrCellInfo* cell = w.NextCell();
        if (!cell) return kErrGeneral;
        // The duration is summed over the pictures of the run, since the cell's total would
        // include the erased ones and the other runs.
        int32_t duration = 0;
        for (int32_t q = p; q <= runEnd; ++q) {
            const int32_t d = m.GetStillDuration(group, q, 0);
            if (d < 0) return d;
            duration += d;
        }
        *cell = VrCellInfo{1, group, uint32_t(p), uint32_t(runEnd), uint32_t(before + 1),
                           uint32_t(after <= pictures ? after - 1 : pictures), duration, 0};
        const int32_t cellId = w.cells;
        // Going picture by picture puts the entry points in picture order whatever their order in
        // the cell, and those on erased pictures are left out because no run contains them.
        for (int32_t q = p; q <= runEnd; ++q)
            for (int32_t i = 0; i < eps.GetCount(); ++i) {
                if (int32_t(eps[i].S_VOB_ENTN.GetValue()) != q) continue;
                VrEpInfo* ep = w.NextEP();
                if (!ep) return kErrGeneral;
                FillEP(*ep, eps[i], cellId, q);
            }
        // Filling the last slot ends this cell with success. A later cell that needs a slot then
        // gets kErrGeneral from NextCell.
        if (w.cells == w.t->numCells) return kOk;
        // The loop's own step moves on to the picture after the run, which is either erased or
        // past the end of the cell.
        p = runEnd;
    }
    return kOk;
}

// Shared path of the two public extractions. The caller provides a table already sized for the
// result; running out of slots ends in an error, not in growth.
Result Extraction(const CIfoManager& m, int32_t selector, int32_t id, VrCellTable* table, Extract kind) {
    if (!table) return kErrParam;
    const ProgramCells p = CellsOf(m, selector, id);
    if (p.rc != kOk) return p.rc;
    // Erased material shifts later frames, so the picture's frame is converted to the visible
    // timeline to match the cells. A negative code is stored in the table as it is and does not
    // stop the extraction.
    if (kind == Extract::Visible) {
        const int32_t whole = m.GetRepPictFrame(selector, id);
        table->repPictFrame = whole < 0 ? whole : m.WholeToVisibleFrame(selector, id, whole);
    } else {
        table->repPictFrame = m.GetRepPictFrame(selector, id);
    }
    // A program that claims cells but has no start cell is damaged navigation data; the numbering
    // starts at 1.
    if (selector == 0 && p.count > 0 && p.first == 0) return kErrNavData;
    // A program whose cells run past the chain's cell array.
    if (p.count > 0 && !p.Cell(p.end() - 1)) return kErrParam;
    TableWriter w{table};
    for (int32_t c = p.first; c < p.end(); ++c) {
        const CNdRtrCI& ci = *p.Cell(c);
        const uint32_t type = CellTypeOf(ci);
        if (type != kMovieCell && type != kStillCell) return kErrNavData;
        // PutWholeCell dereferences the VOB when it places entry points, so a cell without its
        // object must be turned away here.
        if (type == kMovieCell ? !MovieVobOf(m, ci) : !StillGroupOf(m, ci)) return kErrParam;
        Result rc = kOk;
        // The cell takes no slot at all, so table cell numbers can run behind the chain's.
        if (kind == Extract::Visible && type == kMovieCell && MovieCellErased(m, ci)) continue;
        if (kind == Extract::Visible && type == kStillCell) rc = PutVisibleRuns(m, *p.chain, c, w);
        else rc = PutWholeCell(m, *p.chain, c, selector == 0, kind, w);
        if (rc != kOk) return rc;
    }
    return kOk;
}

// The PTM of an in-VOB frame, brought into the VOB's range when `clampStart`
// or `clampEnd` says so; `below`/`above` tell where it lay.
struct Ptm {
    uint32_t base, ext;
};

// The inverse of FrameInVob: at 25 frames a second, frame 10 lies 36000 ticks after the VOB's
// start. The extension is taken from the start, since whole frames do not change it.
Ptm FramePtm(const VrMVobi& vob, const VrVideoAttributes& attr, uint32_t frame) {
    return Ptm{uint32_t(vob.vStartPtmBase + frame * FramePeriod(attr)), vob.vStartPtmExt};
}

// A PTM that is moved takes both base and extension from the VOB's edge, so the pair stays
// consistent.
Ptm Clamp(const VrMVobi& vob, Ptm p, bool start, bool end) {
    if (start && p.base < vob.vStartPtmBase) return {vob.vStartPtmBase, vob.vStartPtmExt};
    if (end && p.base > vob.vEndPtmBase) return {vob.vEndPtmBase, vob.vEndPtmExt};
    return p;
}

void SetPtm(CNdRtrPTM& field, Ptm p) {
    field.PTM_base.SetValue(p.base);
    field.PTM_extension.SetValue(p.ext);
}

void SetEPText(CNdRtrPRM_TXTI& text, const VrEpInfo& ep) {
    char half[65];
    std::memcpy(half, ep.ascii, 64);
    // The table's 64 bytes may be full with no zero among them. The second copy also writes just
    // 64 bytes, so this terminator serves both texts.
    half[64] = 0;
    text.TXTI_ASCII.SetString(half);
    std::memcpy(half, ep.last, 64);
    text.TXTI_OTHER.SetString(half);
}

// Every cell of a table is a movie or still cell on a VOB the caches hold,
// and every entry point names one of its cells.
Result CheckTableForSave(const CIfoManager& m, const VrCellTable& t) {
    // Both save paths call this before they change the tree, because WriteCell and AppendEP use
    // the VOB, its attributes and the cell index without checking them again.
    if (t.numCells < 0 || t.numEPs < 0 || (t.numCells > 0 && !t.pCellInfo) || (t.numEPs > 0 && !t.pEpInfo))
        return kErrParam;
    for (int32_t i = 0; i < t.numCells; ++i) {
        const VrCellInfo& c = t.pCellInfo[i];
        // A movie cell also needs a known frame period; with a period of 0 all its frames would
        // land on the VOB's first PTM.
        if (c.cellType == 0 ? !VobVideo(m, c.vobId) || !FramePeriod(*VobVideo(m, c.vobId))
                            : c.cellType != 1 || !StillGroupOf(m, c.vobId))
            return kErrParam;
    }
    for (int32_t i = 0; i < t.numEPs; ++i)
        if (t.pEpInfo[i].cellId < 1 || t.pEpInfo[i].cellId > t.numCells) return kErrParam;
    return kOk;
}

// Writes table cell `cell` into chain cell `ci`; `clamp` brings both PTMs
// into the VOB (program), else only the start is raised and the end lowered.
void WriteCell(const CIfoManager& m, CNdRtrCI& ci, const VrCellInfo& cell, bool clamp) {
    // The chain cell may be an old one being reused. Entry points are appended to whatever the
    // arrays hold, so both kinds must be emptied first, even if the cell changes type.
    ci.M_CI.M_C_EPI_Array.SetNumofElements(0);
    if (CNdRtrS_CI* still = ci.S_CIIfBuilt()) still->S_C_EPI_Array.SetNumofElements(0);  // unbuilt: none
    ci.C_TY.C_TY1.SetValue(uint32_t(cell.cellType));
    if (cell.cellType == 0) {
        auto& gi = ci.M_CI.M_C_GI;
        gi.C_TY.C_TY1.SetValue(0);
        gi.M_VOBI_SRPN.SetValue(uint16_t(cell.vobId));
        gi.C_EPI_Ns.SetValue(0);
        const VrMVobi& vob = *ListEntry<VrMVobi>(m.Caches()->mVobi, cell.vobId);
        const VrVideoAttributes& attr = *VobVideo(m, cell.vobId);
        // With a VOB from 9000 to 99000 at 3600 ticks a frame, end frame 30 gives 117000 and is
        // lowered to 99000 in either mode. The flag decides about the opposite edges: a start
        // beyond the VOB's end and an end before its start.
        SetPtm(gi.C_V_S_PTM, Clamp(vob, FramePtm(vob, attr, cell.startPos), true, clamp));
        SetPtm(gi.C_V_E_PTM, Clamp(vob, FramePtm(vob, attr, cell.endPos), clamp, true));
    } else {
        auto& gi = ci.S_CI().S_C_GI;
        gi.C_TY.C_TY1.SetValue(1);
        gi.S_VOGI_SRPN.SetValue(uint16_t(cell.vobId));
        gi.C_EPI_Ns.SetValue(0);
        gi.S_S_VOB_ENTN.SetValue(uint8_t(cell.startPos));
        gi.E_S_VOB_ENTN.SetValue(uint8_t(cell.endPos));
    }
}

// Appends a table entry point to its chain cell; a playlist's movie entry
// point outside its cell and VOB is dropped, a program's is clamped.
void AppendEP(const CIfoManager& m, CNdRtrCI& ci, const VrEpInfo& ep, bool program) {
    // The type and VOB number are read back from the chain cell, so WriteCell must have filled it
    // before this runs.
    if (CellTypeOf(ci) == kMovieCell) {
        auto& gi = ci.M_CI.M_C_GI;
        const int32_t vobId = gi.M_VOBI_SRPN.GetValue();
        const VrMVobi& vob = *ListEntry<VrMVobi>(m.Caches()->mVobi, vobId);
        Ptm p = FramePtm(vob, *VobVideo(m, vobId), uint32_t(ep.frame));
        // A program's entry point is pulled into the VOB, not into the cell. For a playlist the
        // lower bound is the cell's start but the upper one is the VOB's end, so a point between
        // the cell's end and the VOB's end is kept.
        if (program) p = Clamp(vob, p, true, true);
        else if (p.base < gi.C_V_S_PTM.PTM_base.GetValue() || p.base > vob.vEndPtmBase) return;
        auto& eps = ci.M_CI.M_C_EPI_Array;
        const int32_t n = eps.GetCount();
        if (eps.SetNumofElements(n + 1) != n + 1) throw std::bad_alloc();
        eps[n].EP_TY.EP_TY1.SetValue(uint32_t(ep.epType));
        SetPtm(eps[n].EP_PTM, p);
        if (ep.epType == 1) SetEPText(eps[n].PRM_TXTI(), ep);
        // The count in the cell's general information is raised with each append, so it matches
        // the array at every step.
        gi.C_EPI_Ns.SetValue(uint16_t(n + 1));
    } else {
        auto& eps = ci.S_CI().S_C_EPI_Array;
        const int32_t n = eps.GetCount();
        if (eps.SetNumofElements(n + 1) != n + 1) throw std::bad_alloc();
        eps[n].EP_TY.EP_TY1.SetValue(uint32_t(ep.epType));
        eps[n].S_VOB_ENTN.SetValue(uint8_t(ep.frame));
        if (ep.epType == 1) SetEPText(eps[n].PRM_TXTI(), ep);
        ci.S_CI().S_C_GI.C_EPI_Ns.SetValue(uint16_t(n + 1));
    }
}

}  // namespace

Result CIfoManager::AlignCellStart(VrCellInfo& cell, const CNdRtrPGCI& chain, int32_t cellNumber) const {
    const CNdRtrCI* ci = CellOf(chain, cellNumber);
    if (!ci || CellTypeOf(*ci) != kMovieCell) return kOk;
    const VrMVobi* vob = MovieVobOf(*this, *ci);
    // No period means no frame grid to test against, and the check below also keeps the remainder
    // from dividing by zero.
    const uint32_t period = FramePeriod(GetCellVideoAttr(chain, cellNumber, nullptr));
    if (!vob || !period) return kOk;
    // A start PTM between two frames makes the cell begin at the next whole frame. At 3600 ticks,
    // an offset of 37000 leaves a remainder of 1000, so the start frame goes up by one and the
    // duration down by one, with the end unchanged.
    if (uint32_t(ci->M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue() - vob->vStartPtmBase) % period != 0) {
        ++cell.startPos;
        --cell.duration;
    }
    return kOk;
}

Result CIfoManager::GetCellTableContents(int32_t selector, int32_t id, VrCellTable* table) const {
    return Extraction(*this, selector, id, table, Extract::Visible);
}

Result CIfoManager::GetCellTableContentsWithTE(int32_t selector, int32_t id, VrCellTable* table) const {
    return Extraction(*this, selector, id, table, Extract::WithTE);
}

Result CIfoManager::GetOrgCellRangeContents(int32_t first, int32_t count, VrCellTable* table) const {
    if (!table || !root) return kErrParam;
    const CNdRtrPGCI& org = root->ORG_PGCI;
    if (first < 1 || count < 1 || first + count - 1 > org.PGC_GI.CI_SRP_Ns.GetValue()) return kErrParam;
    // A run of cells has no representative picture of its own.
    table->repPictFrame = -1;
    TableWriter w{table};
    for (int32_t c = first; c < first + count; ++c) {
        const CNdRtrCI* ci = CellOf(org, c);
        if (!ci) return kErrParam;
        const uint32_t type = CellTypeOf(*ci);
        if (type != kMovieCell && type != kStillCell) return kErrNavData;
        if (type == kMovieCell ? !MovieVobOf(*this, *ci) : !StillGroupOf(*this, *ci)) return kErrParam;
        // The program flag has no effect together with OrgRange: start frames are not aligned and
        // entry points are not raised to them.
        if (Result rc = PutWholeCell(*this, org, c, true, Extract::OrgRange, w); rc != kOk) return rc;
    }
    return kOk;
}

// A positive id replaces that playlist and -1 appends a new one. Limits and references are checked
// before the first write, so a refused table leaves the tree as it was.
Result CIfoManager::SaveCellTable(int32_t id, const VrCellTable* table) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !table) return kErrParam;
    const int32_t playlists = GetNumofPGPL(1);
    if (id > playlists || id == 0 || id < -1) return kErrParam;
    if (Result rc = CheckTableForSave(*this, *table); rc != kOk) return rc;

    // Totals over the playlists as they stand. The share of the playlist being replaced is taken
    // off below and that of the new table added.
    const int32_t M = GetNumofMovieCells(1), S = GetNumofStillCells(1);
    if (M < 0) return M;
    if (S < 0) return S;
    int32_t E = 0;
    for (int32_t n = 1; n <= playlists; ++n) {
        if (CheckPGPLId(1, n) != kOk) continue;  // an unused playlist slot
        const int32_t e = GetNumofAllEPs(1, n);
        if (e < 0) return e;
        E += e;
    }
    const int32_t U = GetNumofUserMarkers();
    if (U < 0) return U;
    int32_t m = 0, s = 0, u = 0;
    for (int32_t i = 0; i < table->numCells; ++i) (table->pCellInfo[i].cellType == 0 ? m : s) += 1;
    // Entry points of type 1 count twice, once among all entry points and once against the
    // separate limit for user markers.
    for (int32_t i = 0; i < table->numEPs; ++i) u += table->pEpInfo[i].epType == 1;
    int32_t m0 = 0, s0 = 0, e0 = 0, u0 = 0;
    auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    // For a new playlist nothing is replaced and these shares stay 0.
    if (id > 0) {
        const ProgramCells p = CellsOf(*this, 1, id);
        if (p.rc != kOk) return p.rc;
        for (int32_t c = 1; c <= p.count; ++c) {
            const CNdRtrCI* ci = p.Cell(c);
            if (!ci) return kErrNavData;
            if (CellTypeOf(*ci) == kMovieCell) ++m0;
            else if (CellTypeOf(*ci) == kStillCell) ++s0;
            else return kErrNavData;
        }
        e0 = GetNumofAllEPs(1, id);
        if (e0 < 0) return e0;
        u0 = GetNumofUserMarkersInPGC(*p.chain);
        if (u0 < 0) return u0;
    }
    if (id == -1 && playlists >= kMaxPlaylists) return kErrCtLimitA;
    // With 990 movie cells in total and 20 in the playlist being replaced, a table of 25 gives 995
    // and fits, while one of 30 gives 1000 and is refused.
    if (M - m0 + m > kMaxPlaylistCells) return kErrCtLimitB;
    if (S - s0 + s > kMaxPlaylistCells) return kErrCtLimitC;
    if (E - e0 + table->numEPs > kMaxPlaylistEPs) return kErrCtLimitD;
    if (U - u0 + u > kMaxUserMarkers) return kErrCtLimitE;

    int32_t pgcn;
    if (id > 0) {
        // The chain is found through the number the playlist stores, which need not equal the
        // playlist's id; both count from 1. The cells themselves are not cleared here, which is
        // why WriteCell empties their entry points.
        pgcn = srps[id - 1].PGCN.GetValue();
        chains[pgcn - 1].CI_SRP_Array.Clear();
    } else {
        const int32_t n = playlists + 1;
        // The playlist entries, chain pointers and chains grow together, so a new playlist and its
        // chain get the same number.
        if (srps.SetNumofElements(n) != n || root->UD_PGCIT.UD_PGCI_SRP_Array.SetNumofElements(n) != n ||
            chains.SetNumofElements(n) != n)
            throw std::bad_alloc();
        root->RTR_VMGI.VMGI_MAT.UD_PGCIT_SA.SetValue(1);
        root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.SetValue(uint8_t(n));
        // The end address grows by 146 for each playlist: 153 for one, 299 for two.
        root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRPT_EA.SetValue(uint32_t(146 * n + 7));
        srps[n - 1].PRM_TXTI.TXTI_ASCII.SetString(" ");
        srps[n - 1].PRM_TXTI.TXTI_OTHER.SetString("");
        srps[n - 1].IT_TXT_SRPN.SetValue(0);
        root->UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns.SetValue(uint8_t(n));
        root->UD_PGCIT.UD_PGCITI.UD_PGCIT_EA.SetValue(1);
        root->UD_PGCIT.UD_PGCI_SRP_Array[n - 1].UD_PGCI_SA.SetValue(1);
        id = n;
        pgcn = n;
    }
    // Taken after the arrays have grown, since growth may move their elements.
    auto& srp = srps[id - 1];
    srp.PL_TY.SetValue(0);
    srp.PGCN.SetValue(uint8_t(pgcn));
    // Replacing a playlist also renews its creation time.
    StampNow(srp.PL_CREATE_TM);

    CNdRtrPGCI& chain = chains[pgcn - 1];
    chain.PGC_GI.PG_Ns.SetValue(0);
    chain.PGC_GI.CI_SRP_Ns.SetValue(uint16_t(table->numCells));
    if (chain.CI_SRP_Array.SetNumofElements(table->numCells) != table->numCells ||
        chain.CI_Array.SetNumofElements(table->numCells) != table->numCells)
        throw std::bad_alloc();
    bool movie = false, still = false;
    for (int32_t i = 0; i < table->numCells; ++i) {
        WriteCell(*this, chain.CI_Array[i], table->pCellInfo[i], false);
        (table->pCellInfo[i].cellType == 0 ? movie : still) = true;
    }
    // Entry points go in after the cells exist and keep the order of the table within each cell.
    for (int32_t i = 0; i < table->numEPs; ++i)
        AppendEP(*this, chain.CI_Array[table->pEpInfo[i].cellId - 1], table->pEpInfo[i], false);
    SetRepPict(1, id, table->repPictFrame);
    // 0x00 stands for movie cells alone, 0x10 for still cells alone and 0x20 for a mixture; a
    // table without cells also ends up as 0x20.
    srp.PL_TY.SetValue(movie && !still ? 0x00 : still && !movie ? 0x10 : 0x20);
    dirty = 1;
    return kOk;
}

// Saving program 1 empties the whole original chain, and any other program is appended at its end.
// Programs must therefore be written back in order from 1 to the last, with their tables read
// beforehand, as SplitCellAt does.
Result CIfoManager::SaveCellTableToPG(int32_t id, const VrCellTable* table) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !table) return kErrParam;
    CNdRtrPGCI& org = root->ORG_PGCI;
    if (id < 1 || id > org.PGC_GI.PG_Ns.GetValue() || id > org.PGI_Array.GetCount()) return kErrParam;
    // Deleting a program goes through the program-editing export.
    if (table->numCells == 0) return kErrNotOffered;
    if (Result rc = CheckTableForSave(*this, *table); rc != kOk) return rc;
    // Number of cells already in the chain ahead of this program. If program 1 has three cells and
    // program 2 has two, program 2 finds 3 here, starts at cell 4 and brings the total to 5.
    const int32_t c = id == 1 ? 0 : org.PGC_GI.CI_SRP_Ns.GetValue();
    if (c > org.CI_Array.GetCount() || c + table->numCells > kMaxCells) return kErrParam;

    if (id == 1) {
        org.CI_SRP_Array.Clear();
        org.CI_Array.Clear();
        org.CI_SRP_Array.SetNumofElements(0);
        org.CI_Array.SetNumofElements(0);
    }
    const int32_t n = c + table->numCells;
    org.PGC_GI.CI_SRP_Ns.SetValue(uint16_t(n));
    auto& pgi = org.PGI_Array[id - 1];
    pgi.startCellId.SetValue(uint16_t(c + 1));
    pgi.C_Ns.SetValue(uint16_t(table->numCells));
    if (org.CI_SRP_Array.SetNumofElements(n) != n || org.CI_Array.SetNumofElements(n) != n)
        throw std::bad_alloc();
    for (int32_t i = 0; i < table->numCells; ++i) WriteCell(*this, org.CI_Array[c + i], table->pCellInfo[i], true);
    // Table cell ids count from 1 within the program, so the cells ahead of it are added to reach
    // the chain cell.
    for (int32_t i = 0; i < table->numEPs; ++i)
        AppendEP(*this, org.CI_Array[c + table->pEpInfo[i].cellId - 1], table->pEpInfo[i], true);
    SetRepPict(0, id, table->repPictFrame);
    dirty = 1;
    return kOk;
}

// The size is in sectors, and a negative value is an error code.
int32_t CIfoManager::GetCellDataSize(const VrCellTable* table, int32_t cellId) const {
    if (!table || cellId < 1 || cellId > table->numCells || !table->pCellInfo) return kErrParam;
    const VrCellInfo& cell = table->pCellInfo[cellId - 1];
    const VrIfoCaches* caches = Caches();
    if (!caches) return kErrParam;
    if (cell.cellType == 0) {
        const VrMVobi* vob = ListEntry<VrMVobi>(caches->mVobi, cell.vobId);
        if (!vob) return kErrParam;
        // An erased VOB, or one without a VOBU list, counts as no data and not as an error.
        if (vob->TE != 0 || !vob->vobu) return 0;
        // The VOBU entries lie in memory directly behind the list's header.
        const auto* vobus = reinterpret_cast<const VrVobuEntry*>(vob->vobu + 1);
        int64_t total = 0, sectors = 0;
        bool started = false;
        for (uint32_t i = 0; i < ListCount(vob->vobu); ++i) {
            // The playback time is halved and rounded up to whole frames, so 30 and 31 give 15 and
            // 16.
            const int64_t next = total + (vobus[i].VOBU_PB_TM + 1) / 2;
            // Counting starts with the first VOBU that reaches past the start frame and stops with
            // the one that reaches the end frame, both taken whole. With VOBUs of 15 frames, a
            // cell from 20 to 40 gets the sectors of the second and third.
            if (!started && cell.startPos < next) started = true;
            if (started) sectors += vobus[i].VOBU_SZ;
            total = next;
            if (started && total >= cell.endPos) return int32_t(sectors);
        }
        return 0;  // the cell ends beyond the VOBUs' frames
    }
    if (cell.cellType != 1) return kErrParam;
    const VrSVogi* g = StillGroupOf(*this, cell.vobId);
    // Pictures are numbered from 1, so the end position may equal the group's count but not exceed
    // it.
    if (!g || ListCount(g->entries) < cell.endPos) return kErrParam;
    int64_t sum = 0;
    for (uint32_t p = cell.startPos; p <= cell.endPos; ++p) {
        const VrStillVobEntry* e = PictureOf(g, int32_t(p));
        // One picture that is not found or cannot be sized fails the whole cell, so a partial sum
        // is never returned.
        const int32_t n = e ? StillPictureSectors(*this, *e) : kErrParam;
        if (n < 0) return n;
        sum += n;
    }
    return int32_t(sum);
}

}  // namespace vr::ifo

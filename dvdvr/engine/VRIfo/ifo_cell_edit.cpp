// Cell edits of the original program chain: the cell under a frame split
// in two together with its object on the disc, a program split at a frame,
// a frame range or a single cell deleted, a cell moved inside its program.
//
// Everything that can refuse an edit is checked before the file-system
// plug-in is first called; once the disc has changed, the tree is brought
// to match it and committed.
#include <algorithm>
#include <new>
#include <vector>

#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_edit_tables.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"

namespace vr::ifo {
namespace {

constexpr int32_t kMaxCellsOfKind = 999;  // movie, or still, cells of the chains of a kind

// Boundary types of the VOBU search.
constexpr int32_t kNearest = 0;
constexpr int32_t kNext = 1;
constexpr int32_t kPrevious = 2;

// A frame of program id's whole timeline on a VOBU (or picture) boundary:
// the frame itself when it is one, else the boundary of `type` (next or
// previous). The search runs on the visible timeline.
int32_t AlignToBoundary(const CIfoManager& m, int32_t id, int32_t frame, int32_t type) {
    const int32_t visible = m.WholeToVisibleFrameClamped(0, id, frame);
    if (visible < 0) return visible;
    int32_t boundary = m.FindVOBUBoundary(0, id, kNearest, frame, 0);
    if (boundary >= 0 && boundary != visible) boundary = m.FindVOBUBoundary(0, id, type, frame, 0);
    if (boundary < 0) return boundary;
    return m.VisibleToWholeFrame(0, id, boundary);
}

// The frame starts a cell of program id, or ends the program.
bool OnCellBoundary(const CIfoManager& m, int32_t id, int32_t frame) {
    const int32_t n = m.GetCellBoundaryList(0, id, 0, nullptr);
    if (n <= 0) return false;
    std::vector<int32_t> list(size_t(n), 0);
    if (m.GetCellBoundaryList(0, id, n, list.data()) != n) return false;
    return std::find(list.begin(), list.end(), frame) != list.end();
}

// Where a split at a frame cuts: the object and the position in it (movie:
// the first frame of the second part, from the VOB's first frame; still:
// the pictures of the group before the cut).
struct Cut {
    bool movie;
    int32_t number;
    int32_t position;
    int32_t CellType() const { return movie ? 0 : 1; }
};

Result LocateCut(const CIfoManager& m, int32_t id, int32_t frame, Cut& cut) {
    VrCellPosition at{};
    if (Result rc = m.FrameToCellPosition(0, id, frame, &at, 0); rc != kOk) return rc;
    const CNdRtrPGCI& org = m.root->ORG_PGCI;
    const CNdRtrCI* ci = CellOf(org, at.cell);
    if (!ci) return kErrNavData;
    if (CellTypeOf(*ci) == kStillCell) {
        cut = {false, int32_t(ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue()), int32_t(at.ptmBase >> 24) - 1};
        return kOk;
    }
    if (CellTypeOf(*ci) != kMovieCell) return kErrNavData;
    const VrMVobi* vob = MovieVobOf(m, *ci);
    if (!vob) return kErrNavData;
    cut = {true, int32_t(ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue()),
           IfoToolsPtmToFrames(m.GetCellVideoAttr(org, at.cell, nullptr), uint32_t(at.ptmBase - vob->vStartPtmBase))};
    return kOk;
}

// Cuts every cell of a table that plays across the cut in two, while the
// object is still whole (still pictures are timed by the group that holds
// them). After the split CtSplitCellbySplitPG moves the parts from the cut
// on to the new object. The number of cells added, or a code.
int32_t CutCellsAt(VrCellTable* table, const Cut& cut) {
    CtTable* ct = CtFindTable(table);
    if (!ct) return kErrCellTable;
    const uint32_t s = uint32_t(cut.position);
    int32_t added = 0;
    for (int32_t i = 1; i <= ct->NumCells(); ++i) {
        const VrCellInfo cell = ct->cells[size_t(i - 1)];
        if (cell.cellType != cut.CellType() || cell.vobId != cut.number || s >= cell.endPos) continue;
        if (cut.movie ? s <= cell.startPos : s < cell.startPos) continue;
        const int32_t before = CtGetCellsDuration(*ct, 1, i - 1);
        const int32_t at = CtPosToFrames(cell, cut.movie ? s : s + 1);
        const int32_t start = CtPosToFrames(cell, cell.startPos);
        for (const int32_t v : {before, at, start})
            if (v < 0) return v;
        if (Result rc = CtSplitCell(*ct, before + at - start); rc != kOk) return rc;
        ct->cells[size_t(i - 1)].maxCellPos = ct->cells[size_t(i - 1)].endPos;
        ++added;
        ++i;
    }
    ct->Sync();
    return added;
}

// The playlist limits every write-back checks (those of the cell-table
// verification), with `added` more cells of the cut's kind over all
// playlists. A split changes no number of entry points or user markers.
Result CheckPlaylistLimits(const CIfoManager& m, const Cut& cut, int32_t added) {
    const int32_t cells = cut.movie ? m.GetNumofMovieCells(1) : m.GetNumofStillCells(1);
    if (cells < 0) return cells;
    if (cells + added > kMaxCellsOfKind) return cut.movie ? kErrCtLimitB : kErrCtLimitC;
    int32_t eps = 0;
    for (int32_t pl = 1; pl <= m.GetNumofPGPL(1); ++pl) {
        if (m.CheckPGPLId(1, pl) != kOk) continue;
        const int32_t n = m.GetNumofAllEPs(1, pl);
        if (n < 0) return n;
        eps += n;
    }
    if (eps > kMaxPlaylistEPs) return kErrCtLimitD;
    const int32_t markers = m.GetNumofUserMarkers();
    return markers < 0 ? markers : kOk;
}

bool MarkerSet(const VrPgPlPosition& at) { return at.id >= 1 && at.id <= kMaxPrograms && at.frame >= 0; }

}  // namespace

int32_t CIfoManager::SplitCellAt(int32_t id, int32_t frame, int32_t* error) {
    int32_t scratch = 0;
    int32_t& err = error ? *error : scratch;
    auto fail = [&err](int32_t rc) { return err = rc; };
    if (state != kStateWritable) return fail(kErrWriteProtected);
    if (Result rc = CheckPGPLId(0, id); rc != kOk) return fail(rc);
    const int32_t r = AlignToBoundary(*this, id, frame, kNext);
    if (r < 0) return fail(r);
    if (OnCellBoundary(*this, id, r)) {
        err = kErrNothingToSplit;
        return r;
    }
    Cut cut{};
    if (Result rc = LocateCut(*this, id, r, cut); rc != kOk) return fail(rc);
    if (cut.movie ? GetNumofMovieCells(0) >= kMaxCellsOfKind : GetNumofStillCells(0) >= kMaxCellsOfKind)
        return fail(cut.movie ? kErrNoMovieCellRoom : kErrNoStillCellRoom);

    // Every marker, program and playlist is read as a table and cut before
    // the disc changes, and every table that will be written back is known
    // to fit.
    LoadedTables tables;
    int32_t rc = kOk;
    auto load = [&](int32_t selector, int32_t n, int32_t rep) -> VrCellTable* {
        VrCellTable* t = tables.Load(discHandle, selector, n, &rc);
        if (!t) return nullptr;
        if (rep >= 0) t->repPictFrame = rep;
        const int32_t added = CutCellsAt(t, cut);
        if (added < 0) rc = added;
        return added < 0 ? nullptr : t;
    };
    VrPgPlPosition resume{}, picture{};
    VrCellTable* resumeTable = nullptr;
    VrCellTable* pictureTable = nullptr;
    if (GetResumeMarker(&resume) == kOk && MarkerSet(resume))
        if (!(resumeTable = load(resume.selector, resume.id, resume.frame))) return fail(rc);
    if (GetDiscRepPict(&picture) == kOk && MarkerSet(picture))
        if (!(pictureTable = load(0, picture.id, picture.frame))) return fail(rc);
    std::vector<VrCellTable*> programs;
    for (int32_t pg = 1; pg <= GetNumofPGPL(0); ++pg) {
        programs.push_back(load(0, pg, -1));
        if (!programs.back()) return fail(rc);
    }
    std::vector<std::pair<int32_t, VrCellTable*>> playlists;
    int32_t added = 0;
    for (int32_t pl = GetNumofPGPL(1); pl >= 1; --pl) {
        if (CheckPGPLId(1, pl) != kOk || GetNumofCells(1, pl) <= 0) continue;
        const int32_t before = GetNumofCells(1, pl);
        VrCellTable* t = load(1, pl, -1);
        if (!t) return fail(rc);
        playlists.emplace_back(pl, t);
        added += t->numCells - before;
    }
    if (added > 0)
        if (Result limit = CheckPlaylistLimits(*this, cut, added); limit != kOk) return fail(limit);

    const int32_t position = SplitVob(cut.movie ? kObjectMovie : kObjectStill, cut.number, cut.position);
    if (position < 0) return fail(position);

    // The disc holds the two objects: the tree follows, and is committed
    // whatever else fails. The original chain is written afresh program by
    // program; a protected program's picture pointer follows its cells too.
    Result failure = kOk;
    auto& pgis = root->ORG_PGCI.PGI_Array;
    for (int32_t pg = 1; pg <= int32_t(programs.size()); ++pg) {
        VrCellTable* t = programs[size_t(pg - 1)];
        CtSplitCellbySplitPG(discHandle, t, cut.CellType(), cut.number, position);
        auto& protect = pgis[pg - 1].PG_TY.Protect;
        const uint32_t wasProtected = protect.GetValue();
        protect.SetValue(0);
        const Result saved = SaveCellTableToPG(pg, t);
        protect.SetValue(wasProtected);
        if (saved != kOk && failure == kOk) failure = saved;
    }
    // Playlists from the last: one that cannot be written back would play
    // the wrong part, so it goes without moving the ids still to come.
    std::vector<int32_t> dropped;
    for (auto [pl, t] : playlists) {
        if (CtSplitCellbySplitPG(discHandle, t, cut.CellType(), cut.number, position) <= 0) continue;
        if (Result saved = VRCtSave(discHandle, pl, t, 0); saved != kOk) {
            if (failure == kOk) failure = saved;
            DeletePL(pl);
            dropped.push_back(pl);
        }
    }
    if (pictureTable) {
        CtSplitCellbySplitPG(discHandle, pictureTable, cut.CellType(), cut.number, position);
        SetDiscRepPict({0, picture.id, pictureTable->repPictFrame});
    }
    if (resumeTable) {
        // A dropped playlist took the marker in it along.
        int32_t at = resume.id;
        bool gone = false;
        if (resume.selector == 1)
            for (int32_t pl : dropped) {
                if (pl == resume.id) gone = true;
                else if (pl < resume.id) --at;
            }
        if (!gone) {
            CtSplitCellbySplitPG(discHandle, resumeTable, cut.CellType(), cut.number, position);
            SetResumeMarker(resume.selector, at, resumeTable->repPictFrame);
        }
    }
    dirty = 1;
    if (Result committed = CommitEdit(); committed != kOk) return fail(committed);
    if (failure != kOk) return fail(failure);
    err = kOk;
    return r;
}

int32_t CIfoManager::SplitPGAt(VrDiscHandle* disc, int32_t id, int32_t frame) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!IsCurrentDisc(disc)) return kErrParam;
    if (Result rc = CheckPGPLId(0, id); rc != kOk) return rc;
    if (GetNumofPGPL(0) >= kMaxPrograms) return kErrProgramListFull;
    const int32_t whole = GetPGPLDuration(0, id, 0);
    if (whole < 0) return whole;
    if (frame < 0 || frame >= whole) return kErrParam;

    int32_t err = kOk;
    const int32_t r = SplitCellAt(id, frame, &err);
    if (err != kOk && err != kErrNothingToSplit) return err;
    if (r >= whole) return kErrParam;
    VrCellPosition at{};
    if (Result rc = FrameToCellPosition(0, id, r, &at, 0); rc != kOk) return rc;
    const int32_t k = at.cell - int32_t(root->ORG_PGCI.PGI_Array[id - 1].startCellId.GetValue());
    if (k <= 0) return kErrParam;  // the program's first frame
    if (Result rc = SplitPGbyCell(id, k); rc != kOk) return rc;
    dirty = 1;
    return GetPGPLDuration(0, id, 1);
}

Result CIfoManager::DeletePartofPGAt(VrDiscHandle* disc, int32_t id, int32_t first, int32_t count, int32_t type,
                                     VrDeleteResult* result) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !result || !IsCurrentDisc(disc) || type < 0 || type > 2) return kErrParam;
    result->playlistsDeleted = result->cellsRemoved = result->playlistsChanged = result->dataSize = 0;
    if (Result rc = CheckPGPLId(0, id); rc != kOk) return rc;
    const int32_t whole = GetPGPLDuration(0, id, 0);
    if (whole < 0) return whole;

    // The range shrinks to VOBU boundaries: its first frame to the next
    // one, its last frame to the one before it.
    const int32_t s = AlignToBoundary(*this, id, first, kNext);
    if (s < 0) return s;
    const int64_t last = int64_t(first) + count - 1;
    if (last >= whole || last <= s) return kErrNavData;
    const int32_t c = AlignToBoundary(*this, id, int32_t(last), kPrevious);
    if (c < 0) return c;
    if (c >= whole || s >= c) return kErrNavData;

    int32_t err = kOk;
    SplitCellAt(id, s, &err);
    if (err != kOk && err != kErrNothingToSplit) return err;
    SplitCellAt(id, c, &err);
    if (err != kOk && err != kErrNothingToSplit) return err;
    VrCellPosition from{}, to{};
    if (Result rc = FrameToCellPosition(0, id, s, &from, 0); rc != kOk) return rc;
    if (Result rc = FrameToCellPosition(0, id, c, &to, 0); rc != kOk) return rc;
    if (to.cell < from.cell) return kOk;

    // The cells between the two cuts go one at a time, each committed.
    const int32_t cell = from.cell - int32_t(root->ORG_PGCI.PGI_Array[id - 1].startCellId.GetValue()) + 1;
    for (int32_t n = from.cell; n < to.cell; ++n) {
        VrDeleteResult one{};
        const Result rc = DeleteCell(disc, id, cell, type, &one);
        result->playlistsDeleted += one.playlistsDeleted;
        result->cellsRemoved += one.cellsRemoved;
        result->playlistsChanged += one.playlistsChanged;
        result->dataSize += one.dataSize;
        if (rc != kOk) return rc;
    }
    return kOk;
}

Result CIfoManager::DeleteCell(VrDiscHandle* disc, int32_t id, int32_t cell, int32_t type, VrDeleteResult* result) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !result || !IsCurrentDisc(disc) || type < 0 || type > 2) return kErrParam;
    result->playlistsDeleted = result->cellsRemoved = result->playlistsChanged = result->dataSize = 0;
    const ProgramCells p = CellsOf(*this, 0, id);
    if (p.rc != kOk) return p.rc;
    if (cell < 1 || cell > p.count) return kErrParam;
    const int32_t j = p.first + cell - 1;
    if (!p.Cell(j)) return kErrNavData;
    const std::vector<PlayedObject> object = ObjectsOf(*p.chain, j, 1);
    if (object.size() != 1) return kErrNavData;
    const PlayedObject o = object.front();
    auto& org = root->ORG_PGCI;
    // The object goes whole: another cell that plays it would lose its data.
    for (int32_t c = 1; c <= org.PGC_GI.CI_SRP_Ns.GetValue(); ++c)
        if (c != j && ObjectsOf(org, c, 1) == object) return kErrNavData;
    if (!discHandle || !discHandle->fsio || !discHandle->fsio->DeleteObject) return kErrNotOffered;

    // The playlists, exactly as for a program deletion, settled before
    // anything changes; none may be left playing the object.
    std::vector<PlaylistFate> fates;
    LoadedTables tables;
    if (GetNumofPGPL(1) > 0) {
        CtTable* one = nullptr;
        try {
            one = &CtNewTable();
            tables.Keep(&one->t);
            one->cells.resize(1);
        } catch (const std::bad_alloc&) {
            return kErrNoMemory;
        }
        one->Sync();
        if (Result rc = GetOrgCellRangeContents(j, 1, &one->t); rc != kOk) return rc;
        if (Result rc = SettlePlaylistFates(*this, disc, &one->t, type, tables, fates); rc != kOk) return rc;
    }
    for (int32_t pl = 1; pl <= GetNumofPGPL(1); ++pl) {
        int32_t firstCell = 0, cells = 0;
        const CNdRtrPGCI* chain = ChainOf(1, pl, &firstCell, &cells);
        if (!chain) continue;
        const auto fate = std::find_if(fates.begin(), fates.end(), [pl](const PlaylistFate& f) { return f.id == pl; });
        if (fate == fates.end()) {
            if (ChainPlays(*chain, object)) return kErrNavData;
        } else if (type == 1 && fate->outcome == kCtModifyChanged) {
            const VrCellTable& t = *fate->table;
            for (int32_t i = 0; i < t.numCells; ++i)
                if (t.pCellInfo[i].cellType == (o.movie ? 0 : 1) && t.pCellInfo[i].vobId == o.number) return kErrNavData;
        }
    }

    VrPgPlPosition resumeAt{};
    const bool resumeInPlaylist = GetResumeMarker(&resumeAt) == kOk && resumeAt.selector == 1;
    if (Result rc = ApplyPlaylistFates(*this, disc, type, fates, result); rc != kOk) return rc;
    // Its place in a playlist that was written back may be gone.
    auto& resume = root->RTR_VMGI.VMGI_MAT.RSM_MRKI;
    for (const PlaylistFate& f : fates)
        if (resumeInPlaylist && f.id == resumeAt.id && type == 1 && f.outcome == kCtModifyChanged)
            ClearMarker(resume, resume.MRK_PT, resume.MRK_TM);

    if (p.count == 1) {
        // The program goes with its only cell, as in a program deletion.
        return FinishDiscEdit(*this, [&] { return DeletePG(id); });
    }
    return FinishDiscEdit(*this, [&]() -> Result {
        if (Result rc = RemoveVobObject(o.movie ? kObjectMovie : kObjectStill, o.number, o.number, true); rc != kOk)
            return rc;
        auto& chains = root->UD_PGCIT.UD_PGCI_Array;
        for (int32_t g = 0; g < chains.GetCount(); ++g) RenumberObjectRefs(chains[g], o.movie, o.number, -1, -1);
        const int32_t cells = org.PGC_GI.CI_SRP_Ns.GetValue();
        RemoveAt(org.CI_Array, j - 1);
        if (org.CI_SRP_Array.GetCount() >= j) RemoveAt(org.CI_SRP_Array, j - 1);
        org.PGC_GI.CI_SRP_Ns.SetValue(uint16_t(cells - 1));
        org.PGI_Array[id - 1].C_Ns.SetValue(uint16_t(p.count - 1));
        RecomputeStartCells(org);
        for (int32_t pg = 0; pg < org.PGI_Array.GetCount(); ++pg) {
            auto& thm = org.PGI_Array[pg].THM_PTRI;
            const int32_t cn = thm.CN.GetValue();
            if (cn == j) ClearThumbnail(thm);
            else if (cn > j && cn <= cells) thm.CN.SetValue(uint16_t(cn - 1));
        }
        MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [j](int32_t&, int32_t& cn) {
            if (cn == j) return false;
            if (cn > j) --cn;
            return true;
        });
        dirty = 1;
        return kOk;
    });
}

Result CIfoManager::MoveCell(int32_t id, int32_t cell, int32_t displacement) {
    if (state != kStateWritable) return kErrWriteProtected;
    const ProgramCells p = CellsOf(*this, 0, id);
    if (p.rc != kOk) return p.rc;
    const int32_t a = p.first + cell - 1;
    const int32_t t = a + displacement;
    if (cell < 1 || cell > p.count || displacement == 0 || t < p.first || t >= p.end()) return kErrParam;
    auto& org = root->ORG_PGCI;
    if (!p.Cell(a) || !p.Cell(t)) return kErrNavData;

    // The cell moves with its entry points and texts; the cells between
    // take one step towards its old place.
    MoveElement(org.CI_Array, a - 1, t - 1);
    if (org.CI_SRP_Array.GetCount() >= std::max(a, t)) MoveElement(org.CI_SRP_Array, a - 1, t - 1);
    auto follow = [&](int32_t n) {
        if (n == a) return t;
        if (displacement < 0 && n >= t && n < a) return n + 1;
        if (displacement > 0 && n > a && n <= t) return n - 1;
        return n;
    };
    auto& thm = org.PGI_Array[id - 1].THM_PTRI;
    if (const int32_t cn = thm.CN.GetValue(); cn >= p.first && cn < p.end()) thm.CN.SetValue(uint16_t(follow(cn)));
    MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [&](int32_t& pg, int32_t& cn) {
        if (pg == id) cn = follow(cn);
        return true;
    });
    dirty = 1;
    return kOk;
}

}  // namespace vr::ifo

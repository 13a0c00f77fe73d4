// Bringing cell tables in line with changes made elsewhere: a playlist
// loses what it used of a deleted program, follows a VOB split, a table is
// made playable without its temporarily erased material, and every listed
// table keeps its representative picture on the same picture while the
// still time or still-audio type changes.
#include <new>
#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/common/dbg_log.h"

namespace vr {
namespace {

// Where a listed table's representative picture lies between the two
// still-time notifications: its cell and its position in the VOB.
struct RepPlace {
    const CtTable* table;
    int32_t cell;      // -1 without a representative picture
    int32_t position;  // movie: frame in the VOB; still: picture number
};

std::vector<RepPlace>& RepPlaces() {
    static std::vector<RepPlace> places;
    return places;
}

void DropTable(CtTable* ct) {
    if (ct) CTFreeCt(&ct->t);
}

bool InsideProgramCell(const VrCellInfo& pl, const VrCellInfo& pg, int32_t plDuration, int32_t pgDuration) {
    if (pl.startPos == pg.startPos && pl.endPos == pg.endPos && pl.minCellPos == pg.minCellPos &&
        pl.maxCellPos == pg.maxCellPos)
        return true;
    return pl.minCellPos == pg.minCellPos && pl.maxCellPos == pg.maxCellPos && pl.startPos >= pg.startPos &&
           pl.endPos <= pg.endPos && plDuration <= pgDuration;
}

// Frames from the playlist cell's start up to the end of the program cell.
int32_t FramesToProgramEnd(const VrCellInfo& pl, const VrCellInfo& pg) {
    const uint32_t end = pl.cellType == 0 ? pg.endPos : pg.endPos + 1;
    const int32_t to = CtPosToFrames(pl, end);
    const int32_t from = CtPosToFrames(pl, pl.startPos);
    if (to < 0) return to;
    if (from < 0) return from;
    return to - from;
}

// The part of a playlist cell that a program cell covers, in frames from
// the playlist cell's start; length 0 when the two do not overlap.
Result Overlap(const VrCellInfo& pl, const VrCellInfo& pg, int32_t plDuration, int32_t pgDuration, int32_t& start,
               int32_t& length) {
    start = 0;
    length = 0;
    if (pl.startPos > pg.endPos || pg.startPos > pl.endPos) return kOk;
    if (pg.startPos > pl.startPos) {
        const int32_t a = CtPosToFrames(pl, pg.startPos);
        const int32_t b = CtPosToFrames(pl, pl.startPos);
        if (a < 0) return a;
        if (b < 0) return b;
        start = a - b;
        length = pg.endPos < pl.endPos ? pgDuration : plDuration - start;
    } else if (pg.endPos >= pl.endPos) {
        length = plDuration;
    } else {
        length = FramesToProgramEnd(pl, pg);
        if (length < 0) return length;
    }
    return kOk;
}

}  // namespace

int32_t CtRemoveCellFromCt(CtTable& pl, const VrCellInfo& pgCell) {
    const int32_t pgDuration = CtCalcCellDuration(pgCell);
    if (pgDuration < 0) return pgDuration;
    int32_t removed = 0;
    for (int32_t i = 1; i <= pl.NumCells();) {
        const VrCellInfo cell = pl.cells[size_t(i - 1)];
        if (cell.cellType != pgCell.cellType || cell.vobId != pgCell.vobId) {
            ++i;
            continue;
        }
        const int32_t duration = CtCalcCellDuration(cell);
        if (duration < 0) return duration;
        if (InsideProgramCell(cell, pgCell, duration, pgDuration)) {
            if (Result rc = DeleteCell(pl, i, i); rc != kOk) {
                LogError(kLogCellTable, "DeleteCell err(%08x)", unsigned(rc));
                return rc;
            }
            ++removed;
            continue;  // the next cell now has this index
        }
        int32_t start = 0, length = 0;
        if (Result rc = Overlap(cell, pgCell, duration, pgDuration, start, length); rc != kOk) return rc;
        if (length > 0) {
            const int32_t before = CtGetCellsDuration(pl, 1, i - 1);
            if (before < 0) return before;
            int32_t err = kOk;
            CtTable* cut = CtCutPartofCtAt(pl, before + start, length, &err);
            if (!cut) {
                LogError(kLogCellTable, "VRCtCutPartofCtAt err(%08x)", unsigned(err));
                return err != kOk ? err : kErrGeneral;
            }
            DropTable(cut);
            ++removed;
        }
        ++i;
    }
    return removed;
}

int32_t CtModifyPLbyDeletePG(const void* hVrDisc, VrCellTable* pgTable, VrCellTable* plTable, int32_t* removed,
                             int32_t* err) {
    LogTrace(kLogCellTable, "CtModifyPLbyDeletePG");
    int32_t scratch = 0;
    int32_t& e = err ? *err : scratch;
    if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) {
        e = rc;
        return kCtModifyError;
    }
    CtTable* pg = CtFindTable(pgTable);
    CtTable* pl = CtFindTable(plTable);
    if (!pg || !pl || pg->cells.empty() || pl->cells.empty() || !removed) {
        e = kErrParam;
        return kCtModifyError;
    }
    *removed = 0;
    int32_t result = kCtModifyUnchanged;
    const std::vector<VrCellInfo> programCells = pg->cells;
    for (const VrCellInfo& cell : programCells) {
        const int32_t n = CtRemoveCellFromCt(*pl, cell);
        if (n < 0) {
            // What is left must not keep a range of the deleted program.
            LogError(kLogCellTable, "CtRemoveCellFromCt err(%08x)", unsigned(n));
            e = n;
            return kCtModifyError;
        }
        if (n > 0) {
            *removed += n;
            result = kCtModifyChanged;
        }
    }
    return pl->cells.empty() ? kCtModifyEmptied : result;
}

void CtRebaseEPs(CtTable& ct, int32_t cellId, uint32_t split) {
    const VrCellInfo& cell = ct.cells[size_t(cellId - 1)];
    for (VrEpInfo& ep : ct.eps) {
        if (ep.cellId != cellId || ep.frame < int32_t(split)) continue;
        ep.frame -= int32_t(split);
        const int32_t low = cell.cellType == 0 ? 0 : 1;
        const int32_t high = cell.cellType == 0 ? int32_t(cell.endPos) - 1 : int32_t(cell.endPos);
        if (ep.frame > high) ep.frame = high;
        if (ep.frame < low) ep.frame = low;
    }
}

namespace {

// A cell's positions after its VOB lost the part before `split`.
void MoveToNextVob(VrCellInfo& cell, uint32_t split) {
    const uint32_t floor = cell.cellType == 0 ? 0 : 1;
    ++cell.vobId;
    cell.startPos -= split;
    cell.endPos -= split;
    if (cell.maxCellPos >= split) cell.maxCellPos -= split;
    // The lower bound stays at or before the start, or the table fails its check.
    cell.minCellPos = cell.minCellPos >= split + floor ? cell.minCellPos - split : floor;
    const int32_t d = CtCalcCellDuration(cell);
    if (d >= 0) cell.duration = d;
}

// Splits cell i (1-based) where the VOB was split; the second part moves
// to the next VOB number.
Result SplitAtVobSplit(CtTable& ct, int32_t i, uint32_t split) {
    const VrCellInfo cell = ct.cells[size_t(i - 1)];
    const int32_t before = CtGetCellsDuration(ct, 1, i - 1);
    if (before < 0) return before;
    const uint32_t secondStart = cell.cellType == 0 ? split : split + 1;
    const int32_t at = CtPosToFrames(cell, secondStart);
    const int32_t start = CtPosToFrames(cell, cell.startPos);
    if (at < 0) return at;
    if (start < 0) return start;
    if (Result rc = CtSplitCell(ct, before + at - start); rc != kOk) return rc;
    VrCellInfo& first = ct.cells[size_t(i - 1)];
    first.maxCellPos = first.endPos;
    MoveToNextVob(ct.cells[size_t(i)], split);
    CtRebaseEPs(ct, i + 1, split);
    ct.Sync();
    return kOk;
}

}  // namespace

int32_t CtSplitCellbySplitPG(const void*, VrCellTable* table, int32_t cellType, int32_t vobId, int32_t splitPos) {
    LogTrace(kLogCellTable, "CtSplitCellbySplitPG cellType(%d)vobId(%d)splitPos(%d)", cellType, vobId, splitPos);
    CtTable* ct = CtFindTable(table);
    if (!ct || ct->cells.empty()) return kErrCellTable;
    const uint32_t s = uint32_t(splitPos);
    int32_t changed = 0;
    for (VrCellInfo& cell : ct->cells)
        if (cell.cellType == cellType && cell.vobId > vobId) {
            ++cell.vobId;
            ++changed;
        }
    for (int32_t i = 1; i <= ct->NumCells(); ++i) {
        VrCellInfo& cell = ct->cells[size_t(i - 1)];
        if (cell.cellType != cellType || cell.vobId != vobId || s >= cell.endPos) continue;
        const bool wholeCellAfter = cellType == 0 ? s <= cell.startPos : s < cell.startPos;
        if (wholeCellAfter) {
            MoveToNextVob(cell, s);
            CtRebaseEPs(*ct, i, s);
            ++changed;
        } else if (Result rc = SplitAtVobSplit(*ct, i, s); rc != kOk) {
            LogError(kLogCellTable, "SplitCellbySplitPG err(%08x)", unsigned(rc));
        } else {
            ++changed;
            ++i;  // the second part is already on the next VOB
        }
    }
    int32_t& rep = ct->RepPict();
    const int32_t total = CtGetTotalDuration(*ct);
    if (rep < 0 || total < 0 || rep >= total) {
        LogError(kLogCellTable, "SplitCellbySplitPG repPictFrame invalid %d", rep);
        rep = -1;
    }
    ct->Sync();
    return changed;
}

Result CtCutErasedStills(CtTable& one) {
    if (one.cells.size() != 1 || one.cells[0].cellType != 1) return kErrCellTable;
    const VrCellInfo cell = one.cells[0];
    // The runs of pictures that stay, each a cell of its own; the cut is
    // made on pictures, not on the boundaries of the visible timeline,
    // which already leave the erased pictures out.
    std::vector<VrCellInfo> runs;
    int32_t& rep = one.RepPict();
    int32_t frame = 0, erasedFrames = 0, newRep = -1;
    bool open = false;
    for (uint32_t p = cell.startPos; p <= cell.endPos; ++p) {
        VrStillInfo info{};
        if (Result rc = ifo::ImGetStillInfo(cell.vobId, int32_t(p), &info); rc != kOk) return rc;
        const int32_t d = CtGetStillDuration(cell.vobId, int32_t(p));
        if (d < 0) return d;
        const bool repHere = rep >= frame && rep < frame + d;
        frame += d;
        if (info.erased) {
            open = false;
            erasedFrames += d;
            continue;
        }
        if (repHere) newRep = rep - erasedFrames;
        if (!open) {
            VrCellInfo run = cell;
            run.startPos = p;
            run.te = 0;
            runs.push_back(run);
            open = true;
        }
        runs.back().endPos = p;
    }
    for (VrCellInfo& run : runs) {
        const int32_t d = CtCalcCellDuration(run);
        if (d < 0) return d;
        run.duration = d;
    }
    std::vector<VrEpInfo> eps;
    for (VrEpInfo ep : one.eps)
        for (size_t r = 0; r < runs.size(); ++r)
            if (uint32_t(ep.frame) >= runs[r].startPos && uint32_t(ep.frame) <= runs[r].endPos) {
                ep.cellId = int32_t(r + 1);
                eps.push_back(ep);
            }
    one.cells.swap(runs);
    one.eps.swap(eps);
    rep = newRep;
    one.Sync();
    return kOk;
}

namespace {

// Replaces still cell i (1-based) of `copy` by its pictures that are not
// temporarily erased; `i` is left on the last cell inserted (or before).
Result ReplaceByVisiblePictures(CtTable& copy, int32_t& i) {
    int32_t err = kOk;
    CtTable* one = CtCutCell(copy, i, i, &err);
    if (!one) return err != kOk ? err : kErrGeneral;
    Result rc = CtCutErasedStills(*one);
    const int32_t kept = one->NumCells();
    if (rc == kOk && kept > 0) rc = CtInsertCt(copy, *one, i - 1);
    DropTable(one);
    if (rc != kOk) return rc;
    i += kept - 1;
    return kOk;
}

}  // namespace

VrCellTable* CtCutPartTE(const void* hVrDisc, VrCellTable* table, int32_t* err) {
    LogTrace(kLogCellTable, "CtCutPartTE");
    int32_t scratch = 0;
    int32_t& e = err ? *err : scratch;
    // Picture lengths follow the disc's still time and still-audio type.
    if (hVrDisc)
        if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) {
            e = rc;
            return nullptr;
        }
    CtTable* ct = CtFindTable(table);
    if (!ct || ct->cells.empty()) {
        e = kErrCellTable;
        return nullptr;
    }
    CtTable* copy = CtCopyCellRange(*ct, 1, ct->NumCells(), &e);
    if (!copy) return nullptr;
    auto fail = [&](Result rc) -> VrCellTable* {
        LogError(kLogCellTable, "CtCutPartTE err(%08x)", unsigned(rc));
        DropTable(copy);
        e = rc;
        return nullptr;
    };
    try {
        for (int32_t i = copy->NumCells(); i >= 1; --i)
            if (copy->cells[size_t(i - 1)].te == 1)
                if (Result rc = DeleteCell(*copy, i, i); rc != kOk) return fail(rc);
        for (int32_t i = 1; i <= copy->NumCells(); ++i) {
            const VrCellInfo& cell = copy->cells[size_t(i - 1)];
            if (cell.cellType != 1 || cell.te != 2) continue;
            if (Result rc = ReplaceByVisiblePictures(*copy, i); rc != kOk) return fail(rc);
        }
    } catch (const std::bad_alloc&) {
        return fail(kErrNoMemory);
    }
    copy->Sync();
    return &copy->t;
}

Result CtNotifyPreChangeStillTime(const void* hVrDisc, int32_t) {
    LogTrace(kLogCellTable, "CtNotifyPreChangeStillTime");
    if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
    std::vector<RepPlace>& places = RepPlaces();
    places.clear();
    std::vector<CtTable*> tables;
    try {
        tables = CtListedTables();
        places.reserve(tables.size());
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    for (CtTable* ct : tables) {
        RepPlace place{ct, -1, -1};
        int32_t frame = ct->RepPict();
        const int32_t c = frame >= 0 ? GetCellId(*ct, frame) : -1;
        if (c > 0) {
            const VrCellInfo& cell = ct->cells[size_t(c - 1)];
            if (cell.cellType == 1 && GetCellId(*ct, frame + 1) == c) ++frame;
            const int32_t offset = CtGetOffsetInCell(*ct, frame);
            if (offset >= 0) {
                place.cell = c;
                place.position = int32_t(cell.startPos) + offset - (cell.cellType == 1 ? 1 : 0);
            }
        }
        places.push_back(place);
    }
    return kOk;
}

Result CtNotifyChangeStillTime(const void* hVrDisc, int32_t) {
    LogTrace(kLogCellTable, "CtNotifyChangeStillTime");
    if (Result rc = CtCheckDiscHandle(hVrDisc); rc != kOk) return rc;
    std::vector<RepPlace> places;
    places.swap(RepPlaces());
    std::vector<CtTable*> tables;
    try {
        tables = CtListedTables();
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    for (CtTable* ct : tables) {
        for (int32_t c = 1; c <= ct->NumCells(); ++c)
            if (ct->cells[size_t(c - 1)].cellType == 1) CtGetCellDuration(*ct, c);
        for (const RepPlace& place : places) {
            if (place.table != ct || place.cell < 1 || place.cell > ct->NumCells()) continue;
            const VrCellInfo& cell = ct->cells[size_t(place.cell - 1)];
            const int32_t before = CtGetCellsDuration(*ct, 1, place.cell - 1);
            const int32_t at = CtPosToFrames(cell, uint32_t(place.position));
            const int32_t start = CtPosToFrames(cell, cell.startPos);
            if (before >= 0 && at >= 0 && start >= 0) ct->RepPict() = before + at - start;
        }
        ct->Sync();
    }
    return kOk;
}

}  // namespace vr

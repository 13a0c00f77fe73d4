// Editing cell tables in memory: copying, cutting, splitting and inserting
// cells and frame ranges, entry points and their texts, the representative
// picture and the VOBU and picture boundaries a client cuts on.
#include <algorithm>
#include <cstring>
#include <new>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/common/dbg_log.h"

namespace vr {
namespace {

// Frees a listed table made by an operation that then failed.
void Drop(CtTable* ct) {
    if (ct) CTFreeCt(&ct->t);
}

CtTable* Fail(int32_t* err, Result rc) {
    if (err) *err = rc;
    return nullptr;
}

}  // namespace

CtTable* CtCopyCellRange(CtTable& ct, int32_t from, int32_t to, int32_t* err) {
    CtTable* copy = nullptr;
    try {
        copy = &CtNewTable();
        for (const VrEpInfo& e : ct.eps)
            if (e.cellId >= from && e.cellId <= to) {
                copy->eps.push_back(e);
                copy->eps.back().cellId -= from - 1;
            }
        copy->cells.assign(ct.cells.begin() + (from - 1), ct.cells.begin() + to);
        const int32_t rep = ct.RepPict();
        if (rep >= 0) {
            const int32_t c = GetCellId(ct, rep);
            const int32_t before = CtGetCellsDuration(ct, 1, from - 1);
            if (c >= from && c <= to && before >= 0) copy->RepPict() = rep - before;
        }
        copy->Sync();
        return copy;
    } catch (const std::bad_alloc&) {
        Drop(copy);
        return Fail(err, kErrNoMemory);
    }
}

Result DeleteEntryPointInCell(CtTable& ct, int32_t cell) {
    if (ct.cells.empty()) return kErrCellTable;
    if (cell < 1 || cell > ct.NumCells()) return kErrParam;
    std::erase_if(ct.eps, [&](const VrEpInfo& e) { return e.cellId == cell; });
    ct.Sync();
    return kOk;
}

Result DeleteCell(CtTable& ct, int32_t from, int32_t to) {
    if (ct.cells.empty()) return kErrCellTable;
    if (from < 1 || to > ct.NumCells() || from > to) return kErrParam;
    int32_t& rep = ct.RepPict();
    if (rep >= 0) {
        int32_t c = GetCellId(ct, rep);
        if (c < 0) c = ct.NumCells() + 1;  // the end of the table
        if (c >= from && c <= to) {
            rep = -1;
        } else if (c > to) {
            const int32_t removed = CtGetCellsDuration(ct, from, to);
            rep = removed < 0 ? -1 : rep - removed;
        }
    }
    for (int32_t c = from; c <= to; ++c)
        if (Result rc = DeleteEntryPointInCell(ct, c); rc != kOk)
            LogError(kLogCellTable, "DeleteEntryPointInCell err(%08x)", unsigned(rc));
    for (VrEpInfo& e : ct.eps)
        if (e.cellId > to) e.cellId -= to - from + 1;
    ct.cells.erase(ct.cells.begin() + (from - 1), ct.cells.begin() + to);
    ct.Sync();
    return kOk;
}

Result AppendCell(CtTable& destination, const CtTable& source) {
    if (source.cells.empty()) return kErrCellTable;
    try {
        const std::vector<VrCellInfo> cells = source.cells;
        std::vector<VrEpInfo> eps = source.eps;
        const int32_t sourceRep = source.t.repPictFrame;
        int32_t rep = destination.RepPict();
        if (rep < 0 && sourceRep >= 0) {
            const int32_t before = destination.cells.empty() ? 0 : CtGetTotalDuration(destination);
            rep = before < 0 ? -1 : before + sourceRep;
        }
        for (VrEpInfo& e : eps) e.cellId += destination.NumCells();
        destination.cells.reserve(destination.cells.size() + cells.size());
        destination.eps.reserve(destination.eps.size() + eps.size());
        destination.cells.insert(destination.cells.end(), cells.begin(), cells.end());
        destination.eps.insert(destination.eps.end(), eps.begin(), eps.end());
        destination.RepPict() = rep;
        destination.Sync();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

Result CtCopyCellTable(const CtTable& source, CtTable& destination) {
    try {
        std::vector<VrCellInfo> cells = source.cells;
        std::vector<VrEpInfo> eps = source.eps;
        destination.cells.swap(cells);
        destination.eps.swap(eps);
        destination.RepPict() = source.t.repPictFrame;
        destination.Sync();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

Result CtSplitCell(CtTable& ct, int32_t frame) {
    if (ct.cells.empty()) return kErrCellTable;
    const int32_t total = CtGetTotalDuration(ct);
    if (total < 0) return total;
    if (frame <= 0 || frame >= total) return kErrParam;
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) {
        LogError(kLogCellTable, "GetCellId err(%08x)", unsigned(c));
        return c;
    }
    const int32_t start = CtIsCellStart(ct, frame);
    if (start < 0) return start;
    if (start == 1) return kErrNothingToSplit;
    const int32_t n = CtGetOffsetInCell(ct, frame);
    if (n < 0) return n;
    const int32_t before = CtGetCellsDuration(ct, 1, c - 1);
    if (before < 0) return before;
    const VrCellInfo cell = ct.cells[size_t(c - 1)];
    if (cell.cellType == 1 && cell.startPos + uint32_t(n) > cell.endPos) return kErrParam;

    const int32_t offset = frame - before;
    const int32_t cellStart = CtPosToFrames(cell, cell.startPos);
    try {
        ct.cells.insert(ct.cells.begin() + c, cell);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    for (VrEpInfo& e : ct.eps) {
        if (e.cellId > c) {
            ++e.cellId;
        } else if (e.cellId == c) {
            const int32_t at = cell.cellType == 0 ? e.frame - int32_t(cell.startPos)
                                                  : CtPosToFrames(cell, uint32_t(e.frame)) - cellStart;
            if (at >= (cell.cellType == 0 ? n : offset)) e.cellId = c + 1;
        }
    }
    VrCellInfo& first = ct.cells[size_t(c - 1)];
    VrCellInfo& second = ct.cells[size_t(c)];
    if (cell.cellType == 0) {
        first.endPos = cell.startPos + uint32_t(n);
        second.startPos = cell.startPos + uint32_t(n);
    } else {
        first.endPos = cell.startPos + uint32_t(n) - 1;
        second.startPos = cell.startPos + uint32_t(n);
    }
    first.duration = CtCalcCellDuration(first);
    second.duration = CtCalcCellDuration(second);
    ct.Sync();
    return kOk;
}

CtTable* CtCutCell(CtTable& ct, int32_t from, int32_t to, int32_t* err) {
    if (ct.cells.empty()) return Fail(err, kErrCellTable);
    if (from < 1 || from > to || to > ct.NumCells()) return Fail(err, kErrParam);
    CtTable* copy = CtCopyCellRange(ct, from, to, err);
    if (!copy) return nullptr;
    if (Result rc = DeleteCell(ct, from, to); rc != kOk) {
        Drop(copy);
        LogError(kLogCellTable, "DeleteCell err(%08x)", unsigned(rc));
        return Fail(err, rc);
    }
    return copy;
}

CtTable* CtSplitCtbyCell(CtTable& ct, int32_t cell, int32_t* err) {
    if (cell <= 0 || cell >= ct.NumCells()) return Fail(err, kErrParam);
    return CtCutCell(ct, cell + 1, ct.NumCells(), err);
}

Result CtSplitCellAt(CtTable& ct, int32_t frame) {
    if (frame < 0) return kErrParam;
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return c;
    const int32_t type = ct.cells[size_t(c - 1)].cellType;
    if (type == 1) {
        const int32_t nearest = CtGetVOBUBoundary(ct, 0, frame);
        if (nearest < 0) return nearest;
        if (nearest != frame) {
            frame = CtGetVOBUBoundary(ct, 1, frame);
            if (frame < 0) return frame;
            // The picture ends the table: nothing follows it to split off.
            if (frame == CtGetTotalDuration(ct)) return kErrNothingToSplit;
        }
    } else if (type != 0) {
        return kOk;
    }
    return CtSplitCell(ct, frame);
}

CtTable* CtSplitCtAt(CtTable& ct, int32_t frame, int32_t* err) {
    if (frame < 0) return Fail(err, kErrParam);
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return Fail(err, c);
    const int32_t start = CtIsCellStart(ct, frame);
    if (start < 0) return Fail(err, start);
    if (start == 1) return CtSplitCtbyCell(ct, c - 1, err);
    if (Result rc = CtSplitCellAt(ct, frame); rc != kOk && rc != kErrNothingToSplit) {
        LogError(kLogCellTable, "VRCtSplitCellAt err(%08x)", unsigned(rc));
        return Fail(err, rc);
    }
    return CtSplitCtbyCell(ct, c, err);
}

CtTable* CtCutPartofCtAt(CtTable& ct, int32_t start, int32_t duration, int32_t* err) {
    if (duration < 1 || start < 0) return Fail(err, kErrParam);
    if (ct.cells.empty()) return Fail(err, kErrCellTable);
    const int32_t total = CtGetTotalDuration(ct);
    if (total < 0) return Fail(err, total);
    // A still picture is cut whole.
    if (start < total) {
        const int32_t c = GetCellId(ct, start);
        if (c > 0 && ct.cells[size_t(c - 1)].cellType == 1 && CtGetVOBUBoundary(ct, 0, start) != start) {
            const int32_t previous = CtGetVOBUBoundary(ct, 2, start);
            if (previous < 0) return Fail(err, previous);
            duration += start - previous;
            start = previous;
        }
    }
    if (int64_t(start) + duration < total) {
        const int32_t end = start + duration;
        const int32_t c = GetCellId(ct, end);
        if (c > 0 && ct.cells[size_t(c - 1)].cellType == 1 && CtGetVOBUBoundary(ct, 0, end) != end) {
            const int32_t next = CtGetVOBUBoundary(ct, 1, end);
            if (next < 0) return Fail(err, next);
            duration = next - start;
        }
    }
    if (int64_t(start) + duration > total) return Fail(err, kErrParam);
    if (start + duration == total) return start == 0 ? CtCutCell(ct, 1, ct.NumCells(), err) : CtSplitCtAt(ct, start, err);

    int32_t first = GetCellId(ct, start);
    int32_t last = GetCellId(ct, start + duration);
    if (first < 0) return Fail(err, first);
    if (last < 0) return Fail(err, last);
    if (start > 0 && CtIsCellStart(ct, start) == 0) {
        if (Result rc = CtSplitCellAt(ct, start); rc != kOk) {
            LogError(kLogCellTable, "VRCtSplitCellAt err(%08x)", unsigned(rc));
            return Fail(err, rc);
        }
        ++first;
        ++last;
    }
    if (CtIsCellStart(ct, start + duration) == 1) {
        --last;
    } else if (Result rc = CtSplitCellAt(ct, start + duration); rc != kOk) {
        LogError(kLogCellTable, "VRCtSplitCellAt err(%08x)", unsigned(rc));
        return Fail(err, rc);
    }
    return CtCutCell(ct, first, last, err);
}

CtTable* CtCopyPartofCtAt(CtTable& ct, int32_t start, int32_t duration, int32_t* err) {
    if (start < 0 || duration < 1) return Fail(err, kErrParam);
    if (ct.cells.empty()) return Fail(err, kErrCellTable);
    CtTable* copy = CtCopyCellRange(ct, 1, ct.NumCells(), err);
    if (!copy) return nullptr;
    CtTable* part = CtCutPartofCtAt(*copy, start, duration, err);
    Drop(copy);
    return part;
}

Result CtAppendPartOfCt(CtTable& destination, CtTable& source, int32_t start, int32_t end) {
    if (end <= start) return kOk;
    int32_t err = kOk;
    CtTable* part = CtCopyPartofCtAt(source, start, end - start, &err);
    if (!part) return err;
    const Result rc = AppendCell(destination, *part);
    Drop(part);
    return rc;
}

Result CtInsertCt(CtTable& target, const CtTable& source, int32_t position) {
    if (position < 0) return kErrParam;
    if (source.cells.empty()) return kErrCellTable;
    const int32_t n = target.NumCells();
    const int32_t at = std::min(position, n);
    const int32_t added = int32_t(source.cells.size());
    // The result is built aside, so a memory failure leaves the target whole.
    try {
        std::vector<VrCellInfo> cells;
        cells.reserve(target.cells.size() + source.cells.size());
        cells.insert(cells.end(), target.cells.begin(), target.cells.begin() + at);
        cells.insert(cells.end(), source.cells.begin(), source.cells.end());
        cells.insert(cells.end(), target.cells.begin() + at, target.cells.end());
        std::vector<VrEpInfo> eps;
        eps.reserve(target.eps.size() + source.eps.size());
        for (const VrEpInfo& e : target.eps)
            if (e.cellId <= at) eps.push_back(e);
        for (VrEpInfo e : source.eps) {
            e.cellId += at;
            eps.push_back(e);
        }
        for (VrEpInfo e : target.eps)
            if (e.cellId > at) {
                e.cellId += added;
                eps.push_back(e);
            }

        CtTable scratch;
        scratch.cells = source.cells;
        const int32_t sourceLength = CtGetTotalDuration(scratch);
        const int32_t head = CtGetCellsDuration(target, 1, at);
        if (sourceLength < 0) return sourceLength;
        if (head < 0) return head;
        // The target's picture when it stays in front, else the source's,
        // else the target's behind the source.
        const int32_t targetRep = target.RepPict();
        const int32_t sourceRep = source.t.repPictFrame;
        int32_t repCell = targetRep >= 0 ? GetCellId(target, targetRep) : -1;
        if (targetRep >= 0 && repCell < 0) repCell = n;  // at the end of the table
        int32_t rep = -1;
        if (at > 0 && targetRep >= 0 && repCell <= at) rep = targetRep;
        else if (at == 0 && targetRep >= 0) rep = targetRep + sourceLength;
        else if (sourceRep >= 0) rep = head + sourceRep;
        else if (targetRep >= 0) rep = targetRep + sourceLength;

        target.cells.swap(cells);
        target.eps.swap(eps);
        target.RepPict() = rep;
        target.Sync();
        return kOk;
    } catch (const std::bad_alloc&) {
        LogError(kLogCellTable, "AppendCell err(%08x)", unsigned(kErrNoMemory));
        return kErrNoMemory;
    }
}

Result CtInsertCtAt(CtTable& target, const CtTable& source, int32_t frame) {
    if (frame < 0) return kErrParam;
    if (source.cells.empty()) return kErrCellTable;
    if (target.cells.empty()) return frame == 0 ? CtCopyCellTable(source, target) : kErrParam;
    const int32_t total = CtGetTotalDuration(target);
    if (total < 0) return total;
    if (frame > total) return kErrParam;
    int32_t position = target.NumCells();
    if (frame < total) {
        if (CtIsCellStart(target, frame) == 0) {
            if (Result rc = CtSplitCellAt(target, frame); rc != kOk && rc != kErrNothingToSplit) return rc;
            if (CtIsCellStart(target, frame) == 0) {
                const int32_t c = GetCellId(target, frame);
                const int32_t end = c < 0 ? c : CtGetCellsDuration(target, 1, c);
                if (end < 0) return kErrGeneral;
                frame = end;
            }
        }
        if (frame < total) position = GetCellId(target, frame) - 1;
    }
    if (Result rc = CtInsertCt(target, source, position); rc != kOk) {
        LogError(kLogCellTable, "VRCtInsertCt err(%08x)", unsigned(rc));
        return rc;
    }
    return kOk;
}

int32_t CtAddEP(CtTable& ct, int32_t frame) {
    if (ct.cells.empty()) return kErrCellTable;
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return c;
    const int32_t n = CtGetOffsetInCell(ct, frame);
    if (n < 0) return n;
    const VrCellInfo& cell = ct.cells[size_t(c - 1)];
    const int32_t position = int32_t(cell.startPos) + (cell.cellType == 0 ? n : n - 1);
    for (const VrEpInfo& e : ct.eps)
        if (e.cellId == c && e.frame == position) return kErrEntryPointExists;
    VrEpInfo ep{};
    ep.cellId = c;
    ep.frame = position;
    int32_t index = ct.NumEPs();
    for (int32_t i = 0; i < ct.NumEPs(); ++i) {
        const int32_t at = CtGetEPFrame(ct, i + 1);
        if (at > frame) {
            index = i;
            break;
        }
    }
    try {
        ct.eps.insert(ct.eps.begin() + index, ep);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    ct.Sync();
    return index + 1;
}

int32_t CtSetEP(CtTable& ct, int32_t frame) {
    if (frame < 0) return kErrParam;
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return c;
    if (ct.cells[size_t(c - 1)].cellType == 1 && GetCellId(ct, frame + 1) == c) ++frame;
    return CtAddEP(ct, frame);
}

Result CtDeleteEP(CtTable& ct, int32_t ep) {
    if (ct.cells.empty() || ct.eps.empty()) return kErrCellTable;
    if (ep < 1 || ep > ct.NumEPs()) return kErrParam;
    ct.eps.erase(ct.eps.begin() + (ep - 1));
    ct.Sync();
    return kOk;
}

Result CtSetEPText(CtTable& ct, int32_t ep, const uint8_t* text) {
    if (ct.cells.empty() || ct.eps.empty()) return kErrCellTable;
    if (ep < 1 || ep > ct.NumEPs() || !text) return kErrParam;
    VrEpInfo& e = ct.eps[size_t(ep - 1)];
    e.epType = 1;
    std::memcpy(e.ascii, text, 64);
    std::memcpy(e.last, text + 64, 64);
    return kOk;
}

Result CtDeleteEPText(CtTable& ct, int32_t ep) {
    if (ct.cells.empty() || ct.eps.empty()) return kErrCellTable;
    if (ep < 1 || ep > ct.NumEPs()) return kErrParam;
    VrEpInfo& e = ct.eps[size_t(ep - 1)];
    e.epType = 0;
    std::memset(e.ascii, 0, sizeof e.ascii);
    std::memset(e.last, 0, sizeof e.last);
    return kOk;
}

int32_t CtSetRepPict(CtTable& ct, int32_t frame) {
    if (frame < 0) return kErrParam;
    const int32_t total = CtGetTotalDuration(ct);
    if (total < 0) return total;
    if (frame >= total) return kErrParam;
    CtTable scratch;
    try {
        scratch.cells = ct.cells;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const int32_t ep = CtSetEP(scratch, frame);
    if (ep <= 0) return ep;
    const int32_t normalised = CtGetEPFrame(scratch, ep);
    if (normalised < 0) return normalised;
    ct.RepPict() = normalised;
    return normalised;
}

// --- boundaries ----------------------------------------------------------------------

namespace {

// Boundaries of one cell as frames from the start of the cell.
Result CellBoundaries(const VrCellInfo& cell, int32_t duration, std::vector<int32_t>& out) {
    VrDiscHandle* disc = CtCurrentDisc();
    const bool movie = cell.cellType == 0;
    const int32_t first = int32_t(cell.startPos);
    const int32_t length = movie ? duration : int32_t(cell.endPos - cell.startPos) + 1;
    const int32_t bound = ifo::ImGetCellVOBUBoundaries(disc, movie ? 0 : 1, cell.vobId, first, length, 0, nullptr);
    if (bound <= 0) return bound;
    std::vector<int32_t> values(static_cast<size_t>(bound));
    const int32_t n =
        ifo::ImGetCellVOBUBoundaries(disc, movie ? 0 : 1, cell.vobId, first, length, bound, values.data());
    if (n < 0) return n;
    int32_t cellStart = first;
    if (!movie) {
        const ifo::CIfoManager& m = ifo::IfoManager();
        const ifo::VrSVogi* g = ifo::StillGroupOf(m, cell.vobId);
        cellStart = 0;
        for (int32_t p = 1; p < first; ++p) {
            if (ifo::PictureErased(g, p)) continue;
            const int32_t d = m.GetStillDuration(cell.vobId, p, 0);
            if (d < 0) return d;
            cellStart += d;
        }
    }
    for (int32_t i = 0; i < n; ++i) out.push_back(values[size_t(i)] - cellStart);
    return kOk;
}

int32_t BoundaryList(CtTable& ct, std::vector<int32_t>& list) {
    int32_t before = 0;
    std::vector<int32_t> cell;
    for (int32_t c = 1; c <= ct.NumCells(); ++c) {
        const int32_t d = CtGetCellDuration(ct, c);
        if (d < 0) return d;
        cell.clear();
        if (Result rc = CellBoundaries(ct.cells[size_t(c - 1)], d, cell); rc < 0) return rc;
        for (int32_t v : cell)
            if (list.empty() || list.back() != before + v) list.push_back(before + v);
        before += d;
    }
    return int32_t(list.size());
}

}  // namespace

int32_t CtGetVOBUBoundaryList(CtTable& ct, int32_t capacity, int32_t* out) {
    try {
        std::vector<int32_t> list;
        const int32_t n = BoundaryList(ct, list);
        if (n < 0) return n;
        if (out && capacity >= n) std::copy(list.begin(), list.end(), out);
        return n;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
}

int32_t CtGetVOBUBoundary(CtTable& ct, int32_t type, int32_t frame) {
    if (type < 0 || type > 2 || frame < 0) return kErrParam;
    if (ct.cells.empty()) return kErrCellTable;
    const int32_t total = CtGetTotalDuration(ct);
    if (total < 0 || frame > total) return kErrParam;
    const int32_t n = ct.NumCells();
    const int32_t c = frame == total ? n : GetCellId(ct, frame);
    if (c < 0) return c;
    int32_t lo = std::max(c - 1, 1), hi = std::min(c + 1, n);
    // Search on over cells too short to hold a VOBU boundary of their own.
    if (type != 1)
        while (lo > 1) {
            const int32_t d = CtGetCellDuration(ct, lo);
            if (d < 0) LogError(kLogCellTable, "GetCellId_HaveVobuBoundary err(%08x)", unsigned(d));
            if (d < 0 || d >= 30) break;
            --lo;
        }
    if (type != 2)
        while (hi < n) {
            const int32_t d = CtGetCellDuration(ct, hi);
            if (d < 0) LogError(kLogCellTable, "GetCellId_HaveVobuBoundary err(%08x)", unsigned(d));
            if (d < 0 || d >= 30) break;
            ++hi;
        }
    std::vector<int32_t> list;
    try {
        CtTable window;
        window.cells.assign(ct.cells.begin() + (lo - 1), ct.cells.begin() + hi);
        const int32_t count = BoundaryList(window, list);
        if (count <= 0) return count;
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const int32_t shift = CtGetCellsDuration(ct, 1, lo - 1);
    if (shift < 0) return shift;
    for (int32_t& v : list) v += shift;
    if (frame < list.front()) return type == 2 ? kErrParam : list.front();
    if (frame > list.back()) return type == 1 ? kErrParam : list.back();
    if (type == 2 && frame == list.front()) return kErrParam;
    if (type == 1 && frame == list.back()) return kErrParam;
    if (list.size() == 1) return list.front();
    size_t i = 1;
    while (i < list.size() && list[i] < frame) ++i;
    switch (type) {
    case 0: return frame - list[i - 1] <= list[i] - frame ? list[i - 1] : list[i];
    case 1: return list[i] == frame ? list[i + 1] : list[i];
    default: return list[i - 1];
    }
}

}  // namespace vr

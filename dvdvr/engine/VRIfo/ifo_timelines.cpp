// The visible timeline of a program or playlist (temporarily erased movie
// cells and pictures left out) against the whole one, and the VOBU and
// picture boundaries at which it may be cut.
#include <algorithm>
#include <vector>

#include "dvdvr/engine/VRIfo/cell_lookup.h"

namespace vr::ifo {
namespace {

// ListCellBoundaries answers kErrParam for a kind other than these two, so AppendObjectBoundaries
// can treat whatever is not a movie object as a still group.
constexpr int32_t kMovieObject = 0;
constexpr int32_t kStillObject = 1;

// Frames of the whole timeline of a still cell's pictures from its first
// picture up to `offset` that belong to temporarily erased pictures.
int32_t ErasedFramesBefore(const CIfoManager& m, const CNdRtrCI& ci, int32_t offset) {
    const auto& gi = ci.S_CI().S_C_GI;
    const int32_t group = gi.S_VOGI_SRPN.GetValue();
    const VrSVogi* g = StillGroupOf(m, group);
    int32_t start = 0, erased = 0;
    // The walk ends at the picture that reaches `offset`, and an erased picture cut by `offset`
    // counts only up to it. With pictures of 100, 50 and 80 frames and the second erased, offset
    // 120 gives min(50, 120 - 100) = 20 and offset 170 gives 50.
    for (int32_t p = gi.S_S_VOB_ENTN.GetValue(); p <= gi.E_S_VOB_ENTN.GetValue() && start < offset; ++p) {
        const int32_t d = m.GetStillDuration(group, p, 0);
        // A negative duration is an error code and goes back as it is, so callers must test the
        // answer for a negative value before subtracting it.
        if (d < 0) return d;
        if (PictureErased(g, p)) erased += std::min(d, offset - start);
        start += d;
    }
    return erased;
}

// The boundaries of one VOB or still VOB group between positions f and
// f + l (movie: frames from the VOB's first frame, the VOB's end included;
// still: pictures f .. f + l - 1), each plus `base`, appended in order.
// Still positions count the durations of the group's visible pictures.
void AppendObjectBoundaries(const CIfoManager& m, int32_t kind, int32_t number, int32_t f, int32_t l, int32_t base,
                            std::vector<int32_t>& out) {
    const VrIfoCaches* caches = m.Caches();
    // Held in 64 bits so that f + l cannot overflow.
    const int64_t end = int64_t(f) + l;
    if (kind == kMovieObject) {
        const VrMVobi* v = ListEntry<VrMVobi>(caches->mVobi, number);
        if (!v || v->TE != 0) return;
        int32_t s = 0;
        // The loop makes one pass more than there are VOBUs, which is how the VOB's end gets in;
        // the exit stands before the lookup because no entry follows the last. Playback times are
        // fields, rounded up to frames: VOBUs of 30, 30 and 31 fields start at 0, 15 and 30 and
        // end at 46. Then f = 10, l = 25 and base = 100 append 115 and 130.
        for (uint32_t i = 0;; ++i) {
            if (s >= f && s <= end) out.push_back(base + s);
            if (i == ListCount(v->vobu) || s > end) break;
            s += (ListEntry<VrVobuEntry>(v->vobu, int32_t(i + 1))->VOBU_PB_TM + 1) / 2;
        }
        return;
    }
    const VrSVogi* g = StillGroupOf(m, number);
    if (!g) return;
    // From the first picture on, the group's start is stored once here and
    // not again as the start of its first visible picture.
    if (f == 1) out.push_back(base);
    int32_t t = 0;
    // Each visible picture's end is also the start of the next visible one, so only the first
    // needs its start stored. Visible pictures of 100, 50 and 80 frames with f = 2 and l = 2
    // append base + 100, base + 150 and base + 230: t counts from the group's first picture even
    // when f lies later.
    bool startStored = f == 1;
    for (int32_t p = 1; p <= int32_t(ListCount(g->entries)) && p < end; ++p) {
        if (PictureErased(g, p)) continue;
        const int32_t d = m.GetStillDuration(number, p, 0);
        if (d < 0) return;
        if (p >= f) {
            if (!startStored) out.push_back(base + t);
            startStored = true;
            out.push_back(base + t + d);
        }
        t += d;
    }
}

// Frames of a still group's visible pictures before picture `picture`.
int32_t VisibleStillFramesBefore(const CIfoManager& m, int32_t group, int32_t picture) {
    const VrSVogi* g = StillGroupOf(m, group);
    int32_t t = 0;
    // With pictures of 100, 50 and 80 frames and the second erased, picture 3 gives 100. Picture 1
    // gives 0, as the loop does not run.
    for (int32_t p = 1; p < picture; ++p) {
        if (PictureErased(g, p)) continue;
        const int32_t d = m.GetStillDuration(group, p, 0);
        if (d < 0) return d;
        t += d;
    }
    return t;
}

}  // namespace

int32_t CIfoManager::VisibleCellToCell(int32_t selector, int32_t id, int32_t k, int32_t*) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    // A still cell split by erased pictures holds several visible cells, so
    // k may exceed the number of cells.
    if (k <= 0) return kErrParam;
    // CountVisibleCells reports the cell through `at`; if that is still 0 afterwards, no cell was
    // found and the answer is kErrNavData.
    int32_t at = 0;
    const int32_t visible = CountVisibleCells(*this, p, k, &at);
    if (visible < 0) return visible;
    return at > 0 ? at : kErrNavData;
}

// Finds the cell by adding up visible cell lengths, then, in a still cell, the picture by walking
// its entries. An empty program answers kOk and leaves *out untouched, so the caller must have
// preset it.
Result CIfoManager::VisibleFrameToCellPosition(int32_t selector, int32_t id, int32_t frame, VrCellPosition* out) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    if (!out) return kErrParam;
    if (p.count == 0) return kOk;
    int32_t cell = p.first, start = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        cell = c;
        const int32_t d = GetCellDuration(*p.chain, c, 1);
        if (d < 0) return d;
        // The comparison is strict, so a frame equal to a cell's end belongs to the next cell:
        // with cells of 100 and 200 visible frames, frame 100 is offset 0 of the second. The last
        // cell takes whatever remains, so frame 350 becomes offset 250 there.
        if (start + d > frame || c == p.end() - 1) break;
        start += d;
    }
    const CNdRtrCI* ci = p.Cell(cell);
    if (!ci) return kErrNavData;
    const int32_t visibleOffset = frame - start;
    if (CellTypeOf(*ci) == kMovieCell) {
        const auto& gi = ci->M_CI.M_C_GI;
        uint32_t base = uint32_t(IfoToolsFramesToPtm(GetCellVideoAttr(*p.chain, cell, nullptr), visibleOffset)) +
                        gi.C_V_S_PTM.PTM_base.GetValue();
        uint32_t ext = gi.C_V_S_PTM.PTM_extension.GetValue();
        // The PTM is held within the VOB's video range. Base and extension are replaced together,
        // since an extension has meaning only with its own base; the frame offset is stored
        // unclamped.
        if (const VrMVobi* v = MovieVobOf(*this, *ci)) {
            if (base < v->vStartPtmBase) base = v->vStartPtmBase, ext = v->vStartPtmExt;
            else if (base > v->vEndPtmBase) base = v->vEndPtmBase, ext = v->vEndPtmExt;
        }
        *out = VrCellPosition{selector, id, cell, visibleOffset, base, ext};
        return kOk;
    }
    if (CellTypeOf(*ci) != kStillCell) return kErrNavData;
    const auto& gi = ci->S_CI().S_C_GI;
    const int32_t group = gi.S_VOGI_SRPN.GetValue();
    const VrSVogi* g = StillGroupOf(*this, group);
    // These presets serve a walk that finds no picture: the cell's last picture is answered, and
    // offset -1 marks that none was found.
    int32_t picture = gi.E_S_VOB_ENTN.GetValue(), visibleAt = 0, wholeAt = 0, offset = -1;
    // Two sums run side by side: visibleAt skips erased pictures, wholeAt counts them. With
    // pictures of 100, 50 (erased) and 80 frames, visible offset 120 is not below 100, passes the
    // erased picture, and is below 180 at the third, giving the whole offset 150 + 20 = 170.
    for (int32_t pic = gi.S_S_VOB_ENTN.GetValue(); pic <= gi.E_S_VOB_ENTN.GetValue(); ++pic) {
        const int32_t d = GetStillDuration(group, pic, 0);
        if (d < 0) return d;
        if (!PictureErased(g, pic) && visibleOffset < visibleAt + d) {
            picture = pic;
            offset = wholeAt + (visibleOffset - visibleAt);
            break;
        }
        if (!PictureErased(g, pic)) visibleAt += d;
        wholeAt += d;
    }
    // Past the last visible picture the excess is added to the cell's whole length: with the same
    // pictures, visible offset 180 gives 230, the cell's end.
    if (offset < 0) offset = wholeAt + (visibleOffset - visibleAt);
    *out = VrCellPosition{selector, id, cell, offset, uint32_t(picture) << 24, 0};
    return kOk;
}

int32_t CIfoManager::VisibleToWholeFrame(int32_t selector, int32_t id, int32_t frame) const {
    if (Result rc = CellsOf(*this, selector, id).rc; rc != kOk) return rc;
    const int32_t whole = GetCellsDuration(selector, id, -1, 0);
    if (whole < 0) return whole;
    if (frame < 0 || frame > whole) return kErrParam;
    VrCellPosition pos{};
    if (Result rc = VisibleFrameToCellPosition(selector, id, frame, &pos); rc != kOk) return rc;
    // The whole length of the cells before the position's cell plus the offset inside it is the
    // answer. With movie cells of 100, 50 (erased) and 200 frames, visible frame 130 is offset 30
    // of the third cell and becomes 150 + 30 = 180.
    const int32_t before = GetCellsDuration(selector, id, pos.cell, 0);
    return before < 0 ? before : before + pos.offset;
}

namespace {

// Whole to visible: the visible frames of the cells before the frame's cell
// plus the visible part of the offset. An erased movie cell gives
// kErrTempErased, or its visible start when `clamped`.
int32_t WholeToVisible(const CIfoManager& m, int32_t selector, int32_t id, int32_t frame, bool clamped) {
    if (frame == -1) return -1;  // no frame (an unset representative picture)
    const ProgramCells p = CellsOf(m, selector, id);
    if (p.rc != kOk) return p.rc;
    if (frame < 0) return kErrParam;
    VrCellPosition pos{};
    pos.cell = p.first;
    if (Result rc = m.FrameToCellPosition(selector, id, frame, &pos, 0); rc != kOk) return rc;
    if (p.count == 0) return 0;
    const CNdRtrCI* ci = p.Cell(pos.cell);
    if (!ci) return kErrNavData;
    const int32_t before = m.GetCellsDuration(selector, id, pos.cell, 1);
    if (before < 0) return before;
    int32_t visible;
    if (CellTypeOf(*ci) == kMovieCell) {
        if (MovieCellErased(m, *ci)) {
            if (!clamped) return kErrTempErased;
            return before;
        }
        visible = before + pos.offset;
    } else if (CellTypeOf(*ci) == kStillCell) {
        // This reverses the picture walk of VisibleFrameToCellPosition: with pictures of 100, 50
        // (erased) and 80 frames, whole offset 170 becomes 120. An offset inside the erased
        // picture, such as 120, falls back to 100, where the next visible picture starts.
        const int32_t erased = ErasedFramesBefore(m, *ci, pos.offset);
        if (erased < 0) return erased;
        visible = before + pos.offset - erased;
    } else {
        return kErrNavData;
    }
    // An error code from GetCellsDuration is negative and therefore the smaller value, so it comes
    // back as the answer.
    if (clamped) visible = std::min(visible, m.GetCellsDuration(selector, id, -1, 1));
    return visible;
}

}  // namespace

int32_t CIfoManager::WholeToVisibleFrame(int32_t selector, int32_t id, int32_t frame) const {
    return WholeToVisible(*this, selector, id, frame, false);
}

int32_t CIfoManager::WholeToVisibleFrameClamped(int32_t selector, int32_t id, int32_t frame) const {
    return WholeToVisible(*this, selector, id, frame, true);
}

// With capacity 0 this answers how many values to make room for; otherwise it stores up to
// `capacity` values from values[index] on and answers how many it stored. The buffer must
// therefore hold index + capacity values.
int32_t CIfoManager::ListCellBoundaries(int32_t kind, int32_t number, int32_t first, int32_t length, int32_t capacity,
                                        int32_t* values, int32_t index, int32_t base) const {
    if (index < 0 || (kind != kMovieObject && kind != kStillObject)) return kErrParam;
    // Recording completion adds its tables under the engine mutex, so a
    // missing table is missing, not late.
    const VrIfoCaches* caches = Caches();
    if (!root || !caches) return 0;
    if (capacity == 0) {
        if (kind == kMovieObject) {
            const VrMVobi* v = ListEntry<VrMVobi>(caches->mVobi, number);
            if (!v || v->TE != 0) return 0;
            // The initial 1 is room for the VOB's end, counted whether or not the range reaches
            // it. VOBUs starting at 0, 15 and 30 with first = 10 and length = 25 give 3, while the
            // filling call stores only 15 and 30, so callers must go by the number that call
            // answers.
            int32_t n = 1, s = 0;
            for (uint32_t i = 1; i <= ListCount(v->vobu); ++i) {
                if (s >= first && s <= int64_t(first) + length) ++n;
                s += (ListEntry<VrVobuEntry>(v->vobu, int32_t(i))->VOBU_PB_TM + 1) / 2;
            }
            return n;
        }
        const VrSVogi* g = StillGroupOf(*this, number);
        const int64_t last = int64_t(first) + length - 1;
        if (!g || last > int64_t(ListCount(g->entries))) return kErrParam;
        if (length <= 0) return 1;
        // Here the 1 is the start of the first visible picture: n pictures in a row have n + 1
        // boundaries.
        int32_t n = 1;
        for (int32_t p = std::max(first, 1); p <= last; ++p) n += !PictureErased(g, p);
        return n;
    }
    if (!values) return 0;
    std::vector<int32_t> found;
    AppendObjectBoundaries(*this, kind, number, first, length, base, found);
    const int32_t n = std::min<int32_t>(int32_t(found.size()), capacity);
    std::copy_n(found.begin(), n, values + index);
    return n;
}

// Takes its range in whole frames but answers boundaries in visible frames. It collects them cell
// by cell, then trims them to the range.
int32_t CIfoManager::FindVOBUBoundaryList(int32_t selector, int32_t id, int32_t start, int32_t length,
                                          int32_t capacity, int32_t* values) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    const int32_t whole = GetCellsDuration(selector, id, -1, 0);
    if (whole < 0) return whole;
    if (start < 0 || length < 0 || int64_t(start) + length > whole) return kErrParam;
    if (p.count == 0) return 0;
    VrCellPosition from{}, to{};
    if (Result rc = FrameToCellPosition(selector, id, start, &from, 0); rc != kOk) return rc;
    if (Result rc = FrameToCellPosition(selector, id, start + length, &to, 0); rc != kOk) return rc;

    std::vector<int32_t> list;
    for (int32_t c = from.cell; c <= to.cell; ++c) {
        const CNdRtrCI* ci = p.Cell(c);
        if (!ci) return kErrNavData;
        const int32_t cellStart = GetCellsDuration(selector, id, c, 1);
        if (cellStart < 0) return cellStart;
        if (CellTypeOf(*ci) == kMovieCell) {
            if (MovieCellErased(*this, *ci)) continue;
            // A later cell's start is a place to cut even when the cell begins between two VOBU
            // starts.
            if (c != from.cell) list.push_back(cellStart);
            // The boundaries are found in frames of the VOB and shifted by cellStart - inVob. A
            // cell that begins at VOB frame 45 and at visible program frame 300 has the shift 255,
            // so a VOBU starting at 60 is listed as 315.
            const int32_t inVob = GetCellStartOffset(*p.chain, c);
            const int32_t f = c == from.cell ? inVob + from.offset : inVob;
            const int32_t e = c == to.cell ? inVob + to.offset : GetCellEndOffset(*p.chain, c);
            if (inVob < 0 || e < 0) return kErrNavData;
            // Frames from the VOB's start become frames of the program.
            AppendObjectBoundaries(*this, kMovieObject, ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue(), f, e - f,
                                   cellStart - inVob, list);
        } else if (CellTypeOf(*ci) == kStillCell) {
            if (c != from.cell) list.push_back(cellStart);
            const auto& gi = ci->S_CI().S_C_GI;
            const int32_t group = gi.S_VOGI_SRPN.GetValue();
            // For a still cell the position's PTM base carries the picture number in its top byte.
            // Both f and e are pictures to include, hence the length e - f + 1 below.
            const int32_t f = c == from.cell ? int32_t(from.ptmBase >> 24) : int32_t(gi.S_S_VOB_ENTN.GetValue());
            const int32_t e = c == to.cell ? int32_t(to.ptmBase >> 24) : int32_t(gi.E_S_VOB_ENTN.GetValue());
            // Like a movie cell's, a still cell's values count from the
            // cell's own first picture, not from the group's.
            const int32_t groupFrames = VisibleStillFramesBefore(*this, group, gi.S_S_VOB_ENTN.GetValue());
            if (groupFrames < 0) return groupFrames;
            AppendObjectBoundaries(*this, kStillObject, group, f, e - f + 1, cellStart - groupFrames, list);
        } else {
            return kErrNavData;
        }
    }
    // This removes equal neighbours, such as one cell's end and the next cell's start.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    // The clamped conversion is needed because either end of the range may lie in an erased movie
    // cell, where the strict one fails.
    const int32_t low = WholeToVisibleFrameClamped(selector, id, start);
    const int32_t high = WholeToVisibleFrameClamped(selector, id, start + length);
    if (low < 0) return low;
    if (high < 0) return high;
    std::erase_if(list, [&](int32_t v) { return v < low || v > high; });
    const int32_t n = int32_t(list.size());
    // The count is answered even when nothing is copied, so a caller can ask with a null buffer
    // first and call again with enough room.
    if (values && capacity >= n) std::copy(list.begin(), list.end(), values);
    return n;
}

// Type 0 answers the nearest boundary, 1 the next and 2 the previous one. `frame` is a whole
// frame, while the answer is a visible one.
int32_t CIfoManager::FindVOBUBoundary(int32_t selector, int32_t id, int32_t type, int32_t frame, int32_t) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    if (type < 0 || type > 2) return kErrParam;
    const int32_t whole = GetCellsDuration(selector, id, -1, 0);
    if (whole < 0) return whole;
    if (frame < 0 || frame > whole) return kErrParam;
    const int32_t d = WholeToVisibleFrameClamped(selector, id, frame);
    if (d < 0) return d;
    VrCellPosition at{};
    if (Result rc = FrameToCellPosition(selector, id, frame, &at, 0); rc != kOk) return rc;
    if (p.count == 0) return kErrParam;
    const int32_t h = at.cell;
    // The search covers the frame's cell and the one before it, so a previous boundary can be
    // found even from the start of a cell.
    const int32_t from = GetCellsDuration(selector, id, h == p.first ? h : h - 1, 0);
    const int32_t to = GetCellsDuration(selector, id, h + 1, 0);
    if (from < 0) return from;
    if (to < 0) return to;

    const int32_t n = FindVOBUBoundaryList(selector, id, from, to - from, 0, nullptr);
    if (n <= 0) return n;
    std::vector<int32_t> list(size_t(n), 0);
    if (FindVOBUBoundaryList(selector, id, from, to - from, n, list.data()) != n) return kErrNavData;

    if (d < list.front()) return type == 2 ? kErrParam : list.front();
    if (list.back() < d) return type == 1 ? kErrParam : list.back();
    if ((d == list.front() && type == 2) || (d == list.back() && type == 1)) return kErrParam;
    if (list.size() == 1) return list.front();  // d is that boundary
    // Starting at 1 keeps list[i - 1] valid, and d is not past the last boundary, so i stays in
    // the list. For boundaries 0, 15, 30 and 46 and d = 22, i is 2: the nearest is 15 (7 away
    // against 8), the next 30, the previous 15. A tie goes to the earlier boundary, and d = 15
    // itself has 30 as its next and 0 as its previous.
    size_t i = 1;
    while (i < list.size() && list[i] < d) ++i;
    switch (type) {
    case 0: return list[i] - d < d - list[i - 1] ? list[i] : list[i - 1];
    case 1: return list[i] == d && i + 1 < list.size() ? list[i + 1] : list[i];
    default: return list[i - 1];
    }
}

}  // namespace vr::ifo

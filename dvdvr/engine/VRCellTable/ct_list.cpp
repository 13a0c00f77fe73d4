// The cell-table list, the disc check of the cell-table calls, the frame
// arithmetic on tables, loading a table from a program or playlist and
// checking that a table can be saved as a playlist.
#include <algorithm>
#include <new>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRIfo/tree_access.h"
#include "dvdvr/engine/VRLib/init_api.h"
#include "dvdvr/engine/common/dbg_log.h"

namespace vr {
namespace {

// Owns the live tables and the still settings of the disc checked last. Each table sits behind a
// unique_ptr, so growing the vector moves only the pointers and the address of a table's record,
// which identifies it to clients, stays the same.
struct CtState {
    std::vector<std::unique_ptr<CtTable>> tables;
    VrDiscHandle* disc = nullptr;
    int32_t stillTime = 0;
    int32_t stillAudioType = 0;
};

CtState& State() {
    static CtState state;
    return state;
}

}  // namespace

CtTable& CtNewTable() {
    auto& tables = State().tables;
    tables.reserve(tables.size() + 1);
    tables.push_back(std::make_unique<CtTable>());
    return *tables.back();
}

CtTable* CtFindTable(const VrCellTable* table) {
    if (!table) return nullptr;
    // Only addresses are compared; nothing is read through the client's pointer, so a pointer that
    // is not in the list simply gives null.
    for (auto& t : State().tables)
        if (&t->t == table) return t.get();
    return nullptr;
}

Result CTFreeCt(const VrCellTable* table) {
    auto& tables = State().tables;
    const auto it = std::find_if(tables.begin(), tables.end(), [&](const auto& t) { return &t->t == table; });
    if (it == tables.end()) return kErrParam;
    // Destroys the table together with its cell and entry-point arrays, so the record and the
    // array pointers in it are dead from here on.
    tables.erase(it);
    return kOk;
}

Result CtAllCellTableFree() {
    LogTrace(kLogCellTable, "CtAllCellTableFree");
    // Swapping with an empty temporary empties the list first and then destroys the tables; unlike
    // clear(), it also gives back the vector's storage.
    std::vector<std::unique_ptr<CtTable>>().swap(State().tables);
    return kOk;
}

std::vector<CtTable*> CtListedTables() {
    std::vector<CtTable*> out;
    out.reserve(State().tables.size());
    for (auto& t : State().tables) out.push_back(t.get());
    return out;
}

int32_t CtGetCellTableNum() {
    LogTrace(kLogCellTable, "CtGetCellTableNum");
    return int32_t(State().tables.size());
}

// State changes only once the handle is found, so a failed check leaves the previous disc and its
// still settings in force.
Result CtCheckDiscHandle(const void* hVrDisc) {
    VrDiscHandle* disc = LibFindDiscHandle(hVrDisc);
    if (!disc) return kErrParam;
    CtState& s = State();
    const int32_t still = ifo::ImGetStillTime(disc);
    // An error code from ImGetStillTime counts as a still time of 0.
    s.stillTime = still < 0 ? 0 : still;
    s.stillAudioType = disc->stillAudioType;
    s.disc = disc;
    return kOk;
}

VrDiscHandle* CtCurrentDisc() { return State().disc; }

// --- arithmetic -----------------------------------------------------------------

int32_t CtGetStillDuration(int32_t group, int32_t picture) {
    VrStillInfo info{};
    if (Result rc = ifo::ImGetStillInfo(group, picture, &info); rc != kOk) return rc;
    const ifo::VrIfoCaches* caches = ifo::IfoManager().Caches();
    const auto* g = caches ? ifo::ListEntry<ifo::VrSVogi>(caches->sVogi, group) : nullptr;
    const auto* sti = g ? ifo::ListEntry<ifo::VrSVobSti>(caches->sVobSti, g->S_VOB_STIN) : nullptr;
    // The frame rate comes from the group's stream information; when any link of that lookup is
    // missing, 30 is used. A still time of 5 gives 125 frames at 25 and 150 at 30.
    const int32_t fps = sti && sti->video.TvSystem == ifo::kTv625 ? 25 : 30;
    const CtState& s = State();
    const int32_t S = s.stillTime * fps;
    // The length each audio kind (none, own, additional, both) plays for,
    // by still-audio type; type 3 and unknown types play the still time.
    enum { Still, Own, Add };
    // Rows are the still-audio type, columns the picture's audio kind. With both kinds of audio
    // present, type 0 plays the additional length and type 4 the picture's own.
    static constexpr int kChoice[5][4] = {
        {Still, Own, Add, Add}, {Still, Own, Still, Own}, {Still, Still, Add, Add}, {Still, Still, Still, Still},
        {Still, Own, Add, Own}};
    if (s.stillAudioType < 0 || s.stillAudioType > 4 || info.audioKind < 0 || info.audioKind > 3) return S;
    switch (kChoice[s.stillAudioType][info.audioKind]) {
    case Own: return info.ownAudioFrames;
    case Add: return info.additionalAudioFrames;
    default: return S;
    }
}

// A movie position is already a frame. A still position is a 1-based picture number, so the
// lengths of the pictures before it are added: with pictures of 90 and 150 frames, position 2
// gives 90 and position 3 gives 240.
int32_t CtPosToFrames(const VrCellInfo& cell, uint32_t position) {
    if (cell.cellType == 0) return int32_t(position);
    int32_t sum = 0;
    for (uint32_t p = 1; p < position && p <= cell.maxCellPos; ++p) {
        const int32_t d = CtGetStillDuration(cell.vobId, int32_t(p));
        if (d < 0) return d;
        sum += d;
    }
    return sum;
}

// endPos is exclusive in a movie cell but names the last picture in a still cell, hence the + 1.
// For pictures of 90, 150 and 60 frames, a cell from 2 to 3 lasts 300 - 90 = 210.
int32_t CtCalcCellDuration(const VrCellInfo& cell) {
    if (cell.cellType == 0) return int32_t(cell.endPos - cell.startPos);
    const int32_t end = CtPosToFrames(cell, cell.endPos + 1);
    const int32_t start = CtPosToFrames(cell, cell.startPos);
    if (end < 0) return end;
    if (start < 0) return start;
    return end - start;
}

int32_t CtGetCellDuration(CtTable& ct, int32_t cell) {
    if (cell == 0) return kErrParam;
    if (ct.cells.empty() || cell < 1 || cell > ct.NumCells()) return kErrCellTable;
    VrCellInfo& c = ct.cells[size_t(cell - 1)];
    const int32_t d = CtCalcCellDuration(c);
    // A failed calculation leaves the stored duration as it was.
    if (d >= 0) c.duration = d;
    return d;
}

// An empty range (`to` below `from`) gives 0; callers rely on this when they ask for the time
// before cell 1.
int32_t CtGetCellsDuration(CtTable& ct, int32_t from, int32_t to) {
    int64_t sum = 0;
    for (int32_t c = from; c <= to; ++c) {
        const int32_t d = CtGetCellDuration(ct, c);
        if (d < 0) return d;
        sum += d;
    }
    return sum > INT32_MAX ? kErrGeneral : int32_t(sum);
}

int32_t CtGetTotalDuration(CtTable& ct) {
    if (ct.cells.empty()) return kErrParam;
    return CtGetCellsDuration(ct, 1, ct.NumCells());
}

// Finds the 1-based cell that holds a table frame by adding durations until the sum passes it.
// With cells of 100 and 50 frames, frame 99 is in cell 1, frame 100 in cell 2, and frame 150 is
// past the end and gives kErrParam. A cell of no length is never chosen.
int32_t GetCellId(CtTable& ct, int32_t frame) {
    if (ct.cells.empty()) return kErrCellTable;
    if (frame < 0) return kErrParam;
    int64_t sum = 0;
    for (int32_t c = 1; c <= ct.NumCells(); ++c) {
        const int32_t d = CtGetCellDuration(ct, c);
        if (d < 0) return d;
        sum += d;
        if (sum > frame) return c;
    }
    return kErrParam;
}

int32_t CtGetEPFrame(CtTable& ct, int32_t ep) {
    if (ep < 1 || ep > ct.NumEPs()) return kErrParam;
    const VrEpInfo& e = ct.eps[size_t(ep - 1)];
    if (e.cellId < 1 || e.cellId > ct.NumCells()) return kErrParam;
    const int32_t before = CtGetCellsDuration(ct, 1, e.cellId - 1);
    if (before < 0) return before;
    const VrCellInfo& c = ct.cells[size_t(e.cellId - 1)];
    // The entry point's frame counts in the cell's own positions, not from the cell's start, so
    // the start is subtracted. With 100 frames before the cell, startPos 30 and an entry point at
    // 45, a movie cell gives 100 + 45 - 30 = 115.
    const int32_t at = CtPosToFrames(c, uint32_t(e.frame));
    const int32_t start = CtPosToFrames(c, c.startPos);
    if (at < 0) return at;
    if (start < 0) return start;
    return before + at - start;
}

// The unit of the answer depends on the cell: a 0-based frame offset for a movie cell, a 1-based
// picture count from startPos for a still cell.
int32_t CtGetOffsetInCell(CtTable& ct, int32_t frame) {
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return c;
    const int32_t before = CtGetCellsDuration(ct, 1, c - 1);
    if (before < 0) return before;
    const int32_t offset = frame - before;
    const VrCellInfo& cell = ct.cells[size_t(c - 1)];
    if (cell.cellType == 0) return offset;
    int32_t n = 0, acc = 0;
    for (uint32_t p = cell.startPos; p <= cell.maxCellPos; ++p) {
        const int32_t d = CtGetStillDuration(cell.vobId, int32_t(p));
        if (d < 0) return d;
        ++n;
        acc += d;
        if (acc >= offset) break;
    }
    return std::max(n, 1);
}

int32_t CtIsCellStart(CtTable& ct, int32_t frame) {
    if (ct.cells.empty()) return kErrCellTable;
    if (frame == 0) return 1;
    const int32_t c = GetCellId(ct, frame);
    if (c < 0) return c;
    // In the first cell only frame 0, answered above, is a start.
    if (c == 1) return 0;
    const int32_t before = CtGetCellsDuration(ct, 1, c - 1);
    if (before < 0) return before;
    const VrCellInfo& cell = ct.cells[size_t(c - 1)];
    if (cell.cellType == 0) return frame == before ? 1 : 0;
    const int32_t n = CtGetOffsetInCell(ct, frame);
    if (n < 0) return n;
    const int32_t d = CtGetStillDuration(cell.vobId, int32_t(cell.startPos) + n - 1);
    if (d < 0) return d;
    return frame - before < d ? 1 : 0;
}

// --- loading ----------------------------------------------------------------------

CtTable* CtLoadCellTable(VrDiscHandle* disc, int32_t selector, int32_t id, bool withTE, int32_t* err) {
    const char* variant = withTE ? "_withTE" : " ";
    int32_t cells = 0, eps = 0;
    Result rc = withTE ? ifo::ImGetNumofCTElements_withTE(disc, selector, id, &cells, &eps)
                       : ifo::ImGetNumofCTElements(disc, selector, id, &cells, &eps);
    if (rc == kOk && cells <= 0) rc = kErrGeneral;
    if (rc != kOk) {
        LogError(kLogCellTable, "ImGetNumofCTElements%s err(%08x)", variant, unsigned(rc));
        *err = rc;
        return nullptr;
    }
    CtTable& ct = CtNewTable();
    ct.cells.assign(size_t(cells), VrCellInfo{});
    ct.eps.assign(size_t(eps), VrEpInfo{});
    // The record must carry the counts and array pointers before the contents call, which receives
    // only the record.
    ct.Sync();
    rc = withTE ? ifo::ImGetCellTableContents_withTE(disc, selector, id, &ct.t)
                : ifo::ImGetCellTableContents(disc, selector, id, &ct.t);
    if (rc != kOk) {
        CTFreeCt(&ct.t);
        LogError(kLogCellTable, "ImGetCellTableContents%s err(%08x)", variant, unsigned(rc));
        *err = rc;
        return nullptr;
    }
    // Points the record at the engine's arrays again, whatever the contents call left in it.
    ct.Sync();
    if (rc = CTCheck(&ct); rc != kOk) {
        CtDumpCellTable(&ct);
        CTFreeCt(&ct.t);
        LogError(kLogCellTable, "CTCheck err(%08x)", unsigned(rc));
        *err = rc;
        return nullptr;
    }
    return &ct;
}

namespace {

struct Figures {
    int32_t movie = 0, still = 0, eps = 0, texts = 0;
};

Figures FiguresOf(const CtTable& ct) {
    Figures f;
    // The cell type picks the counter, and the comparison adds 0 for types other than 0 and 1, so
    // those count nowhere.
    for (const VrCellInfo& c : ct.cells) (c.cellType == 0 ? f.movie : f.still) += c.cellType == 0 || c.cellType == 1;
    f.eps = ct.NumEPs();
    for (const VrEpInfo& e : ct.eps) f.texts += e.epType == 1;
    return f;
}

}  // namespace

// plId -1 stands for a new playlist, a positive id for one to be replaced. Each disc limit is
// tested as disc total + new table - replaced playlist: with 990 movie cells on the disc,
// replacing a playlist of 20 by one of 30 gives 1000 and fails with kErrCtLimitB.
Result CtVerifyCellTable(VrDiscHandle* disc, int32_t plId, CtTable& ct) {
    const int32_t P = ifo::IfoManager().IsCurrentDisc(disc) ? ifo::IfoManager().GetNumofPGPL(1) : kErrParam;
    if (P < 0) return P;
    if (plId < -1 || plId == 0 || plId > P) return kErrParam;
    if (plId == -1 && P >= 99) return kErrCtLimitA;
    if (Result rc = CTCheck(&ct); rc != kOk) return rc;
    if (ct.cells.empty()) return kErrCellTable;
    Figures old;
    if (plId > 0) {
        int32_t err = 0;
        // The stored playlist is loaded only to be counted, and is freed at once so that it does
        // not linger in the list.
        CtTable* existing = CtLoadCellTable(disc, 1, plId, false, &err);
        if (!existing) return err;
        old = FiguresOf(*existing);
        CTFreeCt(&existing->t);
    }
    const Figures f = FiguresOf(ct);
    const int32_t M = ifo::ImGetNumofMovieCells(disc, 1);
    if (M < 0) return M;
    // A disc total smaller than the playlist it should include is inconsistent, so the call fails
    // instead of computing with it.
    if (M < old.movie) return kErrGeneral;
    if (M + f.movie - old.movie > 999) return kErrCtLimitB;
    const int32_t S = ifo::ImGetNumofStillCells(disc, 1);
    if (S < 0) return S;
    if (S < old.still) return kErrGeneral;
    if (S + f.still - old.still > 999) return kErrCtLimitC;
    const int32_t E = ifo::ImGetNumofEPsOnDisc(disc, 1);
    if (E < 0) return E;
    if (E < old.eps) return kErrGeneral;
    if (E + f.eps - old.eps > 999) return kErrCtLimitD;
    const int32_t U = ifo::ImGetNumofUserMarkers(disc);
    if (U < 0) return U;
    if (U < old.texts) return kErrGeneral;
    if (U + f.texts - old.texts > 99) return kErrCtLimitE;
    return kOk;
}

int32_t CtGetDataSize(VrDiscHandle* disc, CtTable& ct) {
    if (ct.cells.empty()) return kErrParam;
    // Summed in 64 bits so that a total beyond int32_t is answered as kErrGeneral instead of
    // overflowing.
    int64_t sum = 0;
    for (int32_t c = 1; c <= ct.NumCells(); ++c) {
        const int32_t n = ifo::ImGetCellDataSize(disc, &ct.t, c, 0);
        if (n < 0) return n;
        sum += n;
    }
    return sum > INT32_MAX ? kErrGeneral : int32_t(sum);
}

}  // namespace vr

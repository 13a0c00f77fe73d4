// The cell-table commands: client cell tables made empty or from a program
// or playlist, edited by copying, cutting and setting stretches of
// programs, saved as playlists, and freed by the client or with the disc.
#include <algorithm>
#include <cstring>
#include <memory>

#include "dvdvr/service/core/client_cell_table.h"
#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/edit_commands.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/vr_folder.h"
#include "vr/vr_result.h"

namespace vr::service {
namespace {

constexpr size_t kFirstRoom = 10;
constexpr size_t kRoomStep = 16;
constexpr size_t kCellRecordSize = 28;
constexpr size_t kCopyCellSize = 20;
constexpr size_t kSaveSize = 8;
constexpr size_t kCreateSize = 12;

// Where a table frame lies in the source programs.
struct ProgramPlace {
    // While this is false the other fields say nothing about a program.
    bool mapped = false;
    uint32_t program = 0;  // 0-based
    int64_t frame = 0;     // within the program
    int64_t total = 0;     // the program's duration
};

// The programs' cell tables, each loaded once while a rebuild runs.
class ProgramTables {
public:
    // A negative program count gives an empty cache, so lookups find nothing. Ids run from 1 to
    // count(), and Get does not check them.
    ProgramTables(VrDiscHandle* disc, int32_t programs) : disc_(disc), tables_(size_t(std::max(programs, 0))) {}

    VrCellTable* Get(int32_t id) {
        Slot& s = tables_[size_t(id - 1)];
        if (!s.tried) {
            // Set before the load, so a program that fails to load is tried once and stays null
            // afterwards. The error is dropped; MapCell passes over such a program.
            s.tried = true;
            int32_t error = 0;
            s.table = LoadCellTable(disc_, 0, id, error);
        }
        return s.table.get();
    }
    int32_t count() const { return int32_t(tables_.size()); }
    VrDiscHandle* disc() const { return disc_; }

private:
    struct Slot {
        bool tried = false;
        OwnedCellTable table;
    };
    VrDiscHandle* disc_;
    std::vector<Slot> tables_;
};

int32_t CellDuration(VrDiscHandle* disc, VrCellTable* table, int32_t cell) {
    return VRCtGetCellDuration(disc, table, cell, 0);
}

// The program place of frame `offset` of the table's cell `cell` (1-based).
ProgramPlace MapCell(ProgramTables& programs, VrCellTable* table, int32_t cell, int64_t offset) {
    // Searches the programs in id order and takes the first cell of the same type and VOB whose
    // range encloses this one. With program cells of 300 and 200 frames, the second starting at
    // position 1000, a table cell starting at 1050 with offset 10 maps to frame 300 + 50 + 10 =
    // 360 of 500.
    ProgramPlace place;
    if (!table->pCellInfo || cell < 1 || cell > table->numCells) return place;
    const VrCellInfo& c = table->pCellInfo[cell - 1];
    for (int32_t id = 1; id <= programs.count(); ++id) {
        VrCellTable* pg = programs.Get(id);
        if (!pg || !pg->pCellInfo) continue;
        int64_t before = 0, total = 0;
        int32_t hit = 0;
        for (int32_t k = 1; k <= pg->numCells; ++k) {
            const VrCellInfo& p = pg->pCellInfo[k - 1];
            const int32_t d = std::max(CellDuration(programs.disc(), pg, k), 0);
            // Only the first match in a program counts. The loop still runs to the end after it,
            // because the total needs the duration of all the cells, while `before` stops growing
            // at the hit.
            if (!hit && p.cellType == c.cellType && p.vobId == c.vobId && p.startPos <= c.startPos &&
                p.endPos >= c.endPos) {
                hit = k;
                place.frame = before + int64_t(c.startPos) - int64_t(p.startPos) + offset;
            }
            if (!hit) before += d;
            total += d;
        }
        if (hit) {
            place.mapped = true;
            place.program = uint32_t(id - 1);
            place.total = total;
            return place;
        }
    }
    return place;
}

// The program place of a table frame.
ProgramPlace MapFrame(ProgramTables& programs, VrCellTable* table, int64_t frame) {
    // Walks the cells, taking off each duration until the rest falls inside one. With cells of 100
    // and 50 frames, frame 120 is offset 20 of cell 2. A frame at or past the end comes back
    // unmapped.
    int64_t rest = frame;
    for (int32_t cell = 1; cell <= table->numCells; ++cell) {
        const int32_t d = std::max(CellDuration(programs.disc(), table, cell), 0);
        if (rest < d) return MapCell(programs, table, cell, rest);
        rest -= d;
    }
    return {};
}

// An entry point at table frame a, splitting the cell there first.
int32_t PutEntryPoint(VrDiscHandle* disc, VrCellTable* table, int32_t a) {
    // An entry point already at this frame is enough, so calling this twice for one frame adds
    // nothing.
    const int32_t n = VRCtGetNumofEPs(disc, table, 0);
    if (n < 0) return n;
    for (int32_t e = 1; e <= n; ++e)
        if (VRCtGetEPFrame(disc, table, e, 0) == a) return kOk;
    if (a > 0) {
        const int32_t rc = VRCtSplitCellAt(disc, table, a, 0);
        // Nothing to split means that no new boundary is needed here, so it is not treated as a
        // failure. Frame 0 skips the split altogether.
        if (rc < 0 && rc != kErrNothingToSplit) return rc;
    }
    const int32_t rc = VRCtSetEP(disc, table, a, 0);
    return rc < 0 ? rc : kOk;
}

// The object of a handle the client sent, or null.
VrClientCellTable* HandleOf(VrHost& host, uint32_t handle) { return FindCellTable(host.disc(), handle); }

// A new logical-cell position must lie within 0..count.
bool PositionFits(const VrClientCellTable& object, uint32_t position) { return position <= object.count(); }

// The program's duration (sum of its cells), or an engine code.
int64_t ProgramDuration(VrDiscHandle* disc, VrCellTable* program) {
    // Summed in 64 bits, so that a long program cannot wrap into a negative number, which callers
    // would take for an engine code.
    int64_t total = 0;
    for (int32_t cell = 1; cell <= program->numCells; ++cell) {
        const int32_t d = CellDuration(disc, program, cell);
        if (d < 0) return d;
        total += d;
    }
    return total;
}

// Deletes every entry point of a table.
int32_t DeleteAllEntryPoints(VrDiscHandle* disc, VrCellTable* table) {
    const int32_t n = VRCtGetNumofEPs(disc, table, 0);
    if (n < 0) return n;
    // Deletes number 1 each time, relying on the remaining entry points moving down by one.
    // Counting e upwards in the call would skip every second one.
    for (int32_t e = 0; e < n; ++e)
        if (const int32_t rc = VRCtDeleteEP(disc, table, 1, 0); rc != 0) return rc;
    return kOk;
}

// Inserts a copied table at logical position n and rebuilds.
int32_t InsertCopy(VrHost& host, VrClientCellTable& object, uint32_t position, OwnedCellTable copy) {
    VrDiscHandle* disc = host.disc().handle;
    // Worked out before the insertion, while the logical cells still describe the table as it is.
    // The rebuild afterwards replaces them all, since the new cells may join or part their
    // neighbours.
    const int32_t at = object.InsertionPosition(position);
    if (const int32_t rc = VRCtInsertCt(disc, object.table(), copy.get(), at, 0); rc != 0) return host.Map(rc);
    copy.Reset();
    return host.Map(object.Rebuild(host.disc().programs));
}

// Loads a program whose stretch {start, length} lies within it.
int32_t LoadStretch(VrHost& host, uint32_t program, uint32_t start, uint32_t length, OwnedCellTable& source) {
    VrDiscHandle* disc = host.disc().handle;
    int32_t error = 0;
    // The client counts programs from 0, the engine from 1.
    source = LoadCellTable(disc, 0, int32_t(program) + 1, error);
    if (!source) return host.Map(error);
    const int64_t total = ProgramDuration(disc, source.get());
    if (total < 0) return host.Map(int32_t(total));
    // Added in 64 bits: in 32 bits a start of 0xFFFFFFFF with length 2 would wrap to 1 and pass. A
    // stretch may end exactly at the program's end, so with 500 frames, start 400 and length 100
    // fits and length 101 does not.
    return uint64_t(start) + uint64_t(length) > uint64_t(total) ? kInvalidParameter : kOk;
}

// Copies the stretch {start, length} of a program into logical position n.
int32_t CopyPart(VrHost& host, VrClientCellTable& object, uint32_t position, uint32_t program, uint32_t start,
                 uint32_t length) {
    VrDiscHandle* disc = host.disc().handle;
    OwnedCellTable source;
    if (const int32_t rc = LoadStretch(host, program, start, length, source); rc != kOk) return rc;
    int32_t error = 0;
    OwnedCellTable copy(disc, VRCtCopyPartofCtAt(disc, source.get(), int32_t(start), int32_t(length), &error, 0));
    source.Reset();
    // A null table without an error code is still reported as a failure, with kErrParam standing
    // in for the code.
    if (!copy) return host.Map(error ? error : kErrParam);
    return InsertCopy(host, object, position, std::move(copy));
}

// The checks of a stretch the client names before anything changes.
bool StretchFits(VrHost& host, uint32_t program, uint32_t length) {
    // Covers what can be told without loading the program; LoadStretch compares the stretch with
    // the real duration. The upper limit keeps the length positive when it is passed to the engine
    // as int32_t.
    return IndexBelow(program, host.disc().programs) && length > 0 && length <= uint32_t(INT32_MAX);
}

int32_t CutLogicalCell(VrHost& host, VrClientCellTable& object, uint32_t n) {
    VrDiscHandle* disc = host.disc().handle;
    // The caller must have checked n against count(). Turns the logical cell into the range of
    // table cells it covers and cuts that range.
    const LogicalCell cell = object.cells()[n];
    const uint64_t first = object.StartOf(n);
    // The last frame is inclusive. With lengths 100, 50 and 30, cell 1 covers frames 100 to 149;
    // looking up frame 150 would find the next logical cell's first table cell and cut that as
    // well.
    const uint64_t last = first + (cell.length > 0 ? cell.length - 1 : 0);
    if (last > uint64_t(INT32_MAX)) return kInvalidParameter;
    const int32_t from = VRCtGetCellId(disc, object.table(), int32_t(first), 0);
    if (from < 0) return host.Map(from);
    const int32_t to = VRCtGetCellId(disc, object.table(), int32_t(last), 0);
    if (to < 0) return host.Map(to);
    int32_t error = 0;
    OwnedCellTable cut(disc, VRCtCutCell(disc, object.table(), from, to, &error, 0));
    if (!cut) return host.Map(error ? error : kErrParam);
    // No rebuild is needed for the list to stay usable: the other cells keep their program, start
    // and length, and their places in the table are summed anew by StartOf. It must follow the
    // successful cut, so that a failed one leaves the list unchanged.
    object.Forget(n);
    return kOk;
}

// Common start of the commands on a handle: sizes, the disc, the handle.
int32_t TakeObject(VrHost& host, CommandContext& ctx, size_t size, VrClientCellTable*& object) {
    // The size comes first because the handle is read from the first four input bytes. `object` is
    // set only once the size and the disc have passed, and is null when the handle is unknown.
    if (!TakeInput(ctx, size)) return kInvalidParameter;
    if (!host.disc().handle) return kNoDisc;
    object = HandleOf(host, Get32(ctx.input.data(), 0));
    return object ? kOk : kInvalidHandle;
}

}  // namespace

// --- the object ----------------------------------------------------------------------

VrClientCellTable* FindCellTable(DiscState& disc, uint32_t id) {
    // The disc's list owns the objects, so the pointer returned holds only until the entry is
    // erased.
    for (auto& entry : disc.cellTables)
        if (entry.first == id) return entry.second.get();
    return nullptr;
}

void VrClientCellTable::Reserve(size_t needed) {
    if (needed <= cells_.capacity()) return;
    // The first small request gets room for 10. Others go to the next multiple of 16 above the
    // need: 11 gives 16, and 16 gives 32.
    cells_.reserve(needed <= kFirstRoom && cells_.capacity() == 0 ? kFirstRoom
                                                                  : (needed / kRoomStep + 1) * kRoomStep);
}

int32_t VrClientCellTable::TotalDuration() const {
    int64_t total = 0;
    for (int32_t cell = 1; cell <= table()->numCells; ++cell) {
        const int32_t d = CellDuration(disc_, table(), cell);
        if (d < 0) return d;
        total += d;
    }
    // Capped at INT32_MAX, because a sum that wrapped negative would look like an engine code to
    // the caller.
    return int32_t(std::min<int64_t>(total, INT32_MAX));
}

uint64_t VrClientCellTable::StartOf(uint32_t n) const {
    // Adds the lengths of the cells before n, which works because Rebuild leaves no gaps between
    // logical cells. An n past the end gives the sum of them all.
    uint64_t start = 0;
    for (uint32_t i = 0; i < n && i < cells_.size(); ++i) start += cells_[i].length;
    return start;
}

int32_t VrClientCellTable::InsertionPosition(uint32_t n) const {
    // Gives the number of table cells that stay in front of the insertion. At or past the last
    // logical cell that is all of them; otherwise it is one less than the cell holding the start
    // frame. If logical cell 1 starts in table cell 3, the result is 2.
    if (n >= count()) return table()->numCells;
    const uint64_t start = StartOf(n);
    const int32_t cell = start > uint64_t(INT32_MAX) ? -1 : VRCtGetCellId(disc_, table(), int32_t(start), 0);
    return std::max(cell - 1, 0);
}

void VrClientCellTable::Forget(uint32_t n) {
    if (n < cells_.size()) cells_.erase(cells_.begin() + ptrdiff_t(n));
}

// Derives the logical cells from the table in three passes: make sure of an entry point at frame
// 0, add one at each break between program stretches, then turn each entry point into a logical
// cell. It changes the table's entry points and may split its cells. Errors are raw engine codes,
// which callers pass through host.Map. An empty table ends with no logical cells and kOk.
int32_t VrClientCellTable::Rebuild(int32_t programCount) {
    VrCellTable* t = table();
    cells_.clear();
    if (t->numCells < 1) return kOk;
    ProgramTables programs(disc_, programCount);
    // An entry point at frame 0.
    const int32_t eps = VRCtGetNumofEPs(disc_, t, 0);
    if (eps < 0) return eps;
    // Without an entry point at 0, the frames before the first one would belong to no logical
    // cell, and StartOf would no longer match table positions.
    if (eps == 0 || VRCtGetEPFrame(disc_, t, 1, 0) != 0)
        if (const int32_t rc = PutEntryPoint(disc_, t, 0); rc != kOk) return rc;
    // An entry point wherever the next cell does not continue the program
    // stretch of the one before. The cells are walked by position; a split
    // by an entry point does not change the boundaries walked.
    std::vector<std::pair<int32_t, ProgramPlace>> starts;
    int64_t position = 0;
    for (int32_t cell = 1; cell <= t->numCells; ++cell) {
        starts.emplace_back(int32_t(position), MapCell(programs, t, cell, 0));
        const int32_t d = CellDuration(disc_, t, cell);
        if (d < 0) return d;
        position += d;
    }
    const int64_t total = position;
    // Breaks are gathered first and applied after the walk, since adding an entry point may split
    // cells and so change the numbering being walked.
    std::vector<int32_t> breaks;
    for (size_t i = 1; i < starts.size(); ++i) {
        const ProgramPlace& before = starts[i - 1].second;
        const ProgramPlace& here = starts[i].second;
        const int64_t length = starts[i].first - starts[i - 1].first;
        // The frame at which the next cell must start to continue this one. A cell at program 0,
        // frame 100, of 50 frames is continued only by program 0, frame 150; any other frame or
        // program makes a break.
        const int64_t end = before.frame + std::min(length, before.total);
        // An unmapped cell breaks on both sides, so it is never joined to a neighbour.
        if (!before.mapped || !here.mapped || here.program != before.program || here.frame != end)
            breaks.push_back(starts[i].first);
    }
    for (int32_t frame : breaks)
        if (const int32_t rc = PutEntryPoint(disc_, t, frame); rc != kOk) return rc;
    // The logical cells, one per entry point.
    const int32_t n = VRCtGetNumofEPs(disc_, t, 0);
    if (n < 0) return n;
    std::vector<int64_t> frames;
    for (int32_t e = 1; e <= n; ++e) {
        const int32_t f = VRCtGetEPFrame(disc_, t, e, 0);
        if (f < 0) return f;
        // An entry point at or past the table's end would make a cell with no frames, so it is
        // left out.
        if (f < total) frames.push_back(f);
    }
    // Sorted and without duplicates, each frame is below the next, which keeps every length
    // computed below above zero.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    Reserve(frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        // Each cell runs to the next entry point and the last to the table's end: frames 0, 100
        // and 250 with a total of 300 give lengths 100, 150 and 50.
        const int64_t next = k + 1 < frames.size() ? frames[k + 1] : total;
        const ProgramPlace place = MapFrame(programs, t, frames[k]);
        // A stretch found in no program is kept, as kNoProgram with start 0, so that the lengths
        // still add up to the whole table.
        cells_.push_back({place.mapped ? place.program : kNoProgram, place.mapped ? uint32_t(place.frame) : 0,
                          uint32_t(next - frames[k])});
    }
    return kOk;
}

// --- the commands ----------------------------------------------------------------------

int32_t CtCreate(VrHost& host, CommandContext& ctx) {
    // Empty input asks for an empty table. Otherwise the input names a kind and a 0-based index of
    // the item to load.
    const bool fromItem = !ctx.input.empty();
    if ((fromItem && !TakeInput(ctx, kCreateSize)) || ctx.output.size() < 4) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    int32_t error = 0;
    OwnedCellTable table;
    uint32_t kind = 0;
    if (fromItem) {
        kind = Get32(ctx.input.data(), 0);
        const uint32_t index = Get32(ctx.input.data(), 4);
        int32_t selector = 0;
        if (!SelectorOf(kind, selector) || !IndexBelow(index, ItemCount(host, kind))) return kInvalidParameter;
        table = LoadCellTable(disc, selector, int32_t(index) + 1, error);
    } else {
        table = OwnedCellTable(disc, VRCtCreateEmptyCellTable(disc, &error, 0));
        if (!table && error == 0) error = kErrParam;
    }
    if (!table) return host.Map(error);
    // A program's own entry points would each begin a logical cell. With them gone, Rebuild
    // divides the table only where the program stretch breaks off. Other kinds keep theirs as cell
    // boundaries.
    if (kind == kKindProgram)
        if (const int32_t rc = DeleteAllEntryPoints(disc, table.get()); rc != kOk) return host.Map(rc);
    auto object = std::make_unique<VrClientCellTable>(disc, std::move(table));
    if (const int32_t rc = object->Rebuild(host.disc().programs); rc != kOk) return host.Map(rc);
    // The id is taken only after the rebuild has worked, so a failed command uses up no number and
    // lists no object.
    const uint32_t id = host.state().nextCellTableId++;
    host.disc().cellTables.emplace_back(id, std::move(object));
    WriteOutput32(ctx, id);
    return kOk;
}

int32_t CtFree(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (const int32_t rc = TakeObject(host, ctx, 4, object); rc != kOk) return rc;
    auto& list = host.disc().cellTables;
    // Erasing the entry also destroys the object, so `object` must not be used after this.
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& e) { return e.second.get() == object; }),
               list.end());
    return kOk;
}

int32_t CtSave(VrHost& host, CommandContext& ctx) {
    // The handle is the second word here, after the playlist index, so TakeObject cannot be used.
    if (!TakeInput(ctx, kSaveSize)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    const uint32_t index = Get32(ctx.input.data(), 0);
    VrClientCellTable* object = HandleOf(host, Get32(ctx.input.data(), 4));
    if (!object) return kInvalidHandle;
    // An index equal to the count is allowed and stands for no existing playlist. With 3
    // playlists, 0 to 2 become ids 1 to 3, and 3 becomes -1.
    if (index > uint32_t(std::max(host.disc().playlists, 0))) return kInvalidParameter;
    const int32_t playlists = VRFldGetNumofPGPL(disc, 1, 0);
    if (playlists < 0) return host.Map(playlists);
    // The stored count is refreshed from the engine before the id is chosen, so the choice does
    // not rest on an old number.
    host.disc().playlists = playlists;
    const int32_t id = IndexBelow(index, playlists) ? int32_t(index) + 1 : -1;
    const int32_t rc = VRCtSave(disc, id, object->table(), 0);
    const int32_t after = VRFldGetNumofPGPL(disc, 1, 0);
    // The count is read again whether or not the save worked. If that reading fails, the earlier
    // count stays and the save's own result is still returned.
    if (after >= 0) host.disc().playlists = after;
    return host.Map(rc);
}

int32_t CtGetCell(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    // Input and output share one 28-byte record layout, though only the handle and the cell number
    // are read from the input.
    if (ctx.output.size() < kCellRecordSize) return kInvalidParameter;
    if (const int32_t rc = TakeObject(host, ctx, kCellRecordSize, object); rc != kOk) return rc;
    const uint32_t n = Get32(ctx.input.data(), 4);
    if (n >= object->count()) return kInvalidParameter;
    const int32_t total = object->TotalDuration();
    if (total < 0) return host.Map(total);
    const LogicalCell& cell = object->cells()[n];
    uint8_t out[kCellRecordSize];
    Put32(out, 0, Get32(ctx.input.data(), 0));
    Put32(out, 4, n);
    Put32(out, 8, cell.program);
    Put32(out, 12, cell.start);
    Put32(out, 16, cell.length);
    // The cell's place in the table, unlike `cell.start`, which is its place in the program.
    Put32(out, 20, uint32_t(object->StartOf(n)));
    Put32(out, 24, uint32_t(total));
    WriteOutput(ctx, out, sizeof out);
    return kOk;
}

int32_t CtCopyPart(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (const int32_t rc = TakeObject(host, ctx, kCellRecordSize, object); rc != kOk) return rc;
    const uint8_t* in = ctx.input.data();
    const uint32_t position = Get32(in, 4), program = Get32(in, 8), start = Get32(in, 12), length = Get32(in, 16);
    // The position may equal the cell count, which appends the stretch. The start is checked
    // later, in LoadStretch, once the program's duration is known.
    if (!PositionFits(*object, position) || !StretchFits(host, program, length)) return kInvalidParameter;
    return CopyPart(host, *object, position, program, start, length);
}

int32_t CtCopyCell(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (const int32_t rc = TakeObject(host, ctx, kCopyCellSize, object); rc != kOk) return rc;
    VrDiscHandle* disc = host.disc().handle;
    const uint8_t* in = ctx.input.data();
    const uint32_t position = Get32(in, 4), kind = Get32(in, 8), index = Get32(in, 12);
    if (!PositionFits(*object, position)) return kInvalidParameter;
    int32_t error = 0;
    OwnedCellTable copy;
    int32_t selector = 0;
    // A kind with a selector is loaded from the disc by index. For kKindCellTable the same input
    // word is a handle instead of an index.
    if (SelectorOf(kind, selector)) {
        if (!IndexBelow(index, ItemCount(host, kind))) return kInvalidParameter;
        copy = LoadCellTable(disc, selector, int32_t(index) + 1, error);
    } else if (kind == kKindCellTable) {
        const VrClientCellTable* source = HandleOf(host, index);
        if (!source) return kInvalidHandle;
        // Copies the whole source, cells 1 to numCells, into a table of its own before the
        // insertion, so the client may name one object as both source and target.
        copy = OwnedCellTable(disc, VRCtCopyCell(disc, source->table(), 1, source->table()->numCells, &error, 0));
        if (!copy && error == 0) error = kErrParam;
    } else {
        return kInvalidParameter;
    }
    if (!copy) return host.Map(error);
    // The entry points are dropped so that the source's own divisions do not become logical cells
    // of the target.
    if (const int32_t rc = DeleteAllEntryPoints(disc, copy.get()); rc != kOk) return host.Map(rc);
    return InsertCopy(host, *object, position, std::move(copy));
}

int32_t CtCutCell(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (const int32_t rc = TakeObject(host, ctx, kCellRecordSize, object); rc != kOk) return rc;
    const uint32_t n = Get32(ctx.input.data(), 4);
    // Must be strictly below the count, since CutLogicalCell indexes the list without a check.
    if (n >= object->count()) return kInvalidParameter;
    return CutLogicalCell(host, *object, n);
}

int32_t CtSetCell(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (const int32_t rc = TakeObject(host, ctx, kCellRecordSize, object); rc != kOk) return rc;
    const uint8_t* in = ctx.input.data();
    const uint32_t n = Get32(in, 4), program = Get32(in, 8), start = Get32(in, 12), length = Get32(in, 16);
    if (n >= object->count() || !StretchFits(host, program, length)) return kInvalidParameter;
    {
        // The new stretch is checked before the old one goes.
        OwnedCellTable source;
        // Loaded only for the check and released at the end of this block; CopyPart loads the
        // program again for the copy.
        if (const int32_t rc = LoadStretch(host, program, start, length, source); rc != kOk) return rc;
    }
    if (const int32_t rc = CutLogicalCell(host, *object, n); rc != kOk) return rc;
    // The cut has already taken cell n off the list, so n now names the gap it left. For the last
    // of 3 cells, n is 2 and the count is now 2, which puts the new stretch at the end.
    return CopyPart(host, *object, n, program, start, length);
}

int32_t CtGetCellCount(VrHost& host, CommandContext& ctx) {
    VrClientCellTable* object = nullptr;
    if (ctx.output.size() < 4) return kInvalidParameter;
    if (const int32_t rc = TakeObject(host, ctx, 4, object); rc != kOk) return rc;
    WriteOutput32(ctx, object->count());
    return kOk;
}

// --- entry points of an object ------------------------------------------------------

int32_t GetCellTableEntryPoint(VrHost& host, EntryPointRecord& r) {
    VrDiscHandle* disc = host.disc().handle;
    // For cell tables the record's `reserved` field carries the handle.
    VrClientCellTable* object = HandleOf(host, r.reserved);
    if (!object) return kInvalidHandle;
    VrCellTable* t = object->table();
    int32_t entry = 0;
    if (r.flags & kEpExists) {
        // Limited before the 1 is added, so the largest client value becomes INT32_MAX instead of
        // overflowing. This way of choosing wins when both flags are set.
        entry = int32_t(std::min<uint32_t>(r.entry, INT32_MAX - 1)) + 1;
    } else if (r.flags & kEpByFrame) {
        const int32_t n = VRCtGetNumofEPs(disc, t, 0);
        if (n < 0) return host.Map(n);
        // Only an entry point exactly at the frame matches, and the first one found ends the
        // search.
        for (int32_t e = 1; e <= n && entry == 0; ++e)
            if (VRCtGetEPFrame(disc, t, e, 0) == r.frame) entry = e;
        if (entry == 0) return kInvalidParameter;
    } else {
        return kInvalidParameter;
    }
    VrEpInfo info{};
    if (const int32_t rc = VRCtGetEPInfo(disc, t, entry, &info, 0); rc != 0) return host.Map(rc);
    const int32_t frame = VRCtGetEPFrame(disc, t, entry, 0);
    if (frame < 0) return host.Map(frame);
    r.kind = kKindCellTable;
    // Back to the client's 0-based number. With kEpExists set as well, a record found by frame can
    // be sent again to choose by number.
    r.entry = uint32_t(entry - 1);
    r.frame = frame;
    r.flags |= kEpExists;
    uint8_t pair[2 * kItemTextSize];
    // Lays the two text fields side by side, `ascii` first, as the one buffer that ReadTextHalf is
    // given.
    std::memcpy(pair, info.ascii, kItemTextSize);
    std::memcpy(pair + kItemTextSize, info.last, kItemTextSize);
    ReadTextHalf(disc, pair, r.text);
    if (std::any_of(r.text.begin(), r.text.end(), [](uint8_t b) { return b != 0; })) r.flags |= kEpHasText;
    return kOk;
}

}  // namespace vr::service

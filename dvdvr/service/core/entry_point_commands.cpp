// The entry-point commands: set, delete, name, read and count the entry
// points of programs and playlists, and of the recording in progress, whose
// entry points wait in the service until the recording ends.
#include <algorithm>
#include <cstring>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/edit_commands.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/vr_folder.h"

namespace vr::service {
namespace {

constexpr int32_t kEpTypeWithText = 1;

// The text fills a fixed array, so empty means that all 64 bytes are zero.
bool TextEmpty(const std::array<uint8_t, kItemTextSize>& text) {
    return std::all_of(text.begin(), text.end(), [](uint8_t b) { return b == 0; });
}

// The record of a playlist without entry points: one at frame 0.
void VirtualEntryPoint(EntryPointRecord& r) {
    // EpGetCount answers 1 for such a playlist, so reading its entry 0 has to succeed as well; the
    // two must stay in step.
    r.entry = 0;
    r.flags = kEpByFrame | kEpExists;
    r.frame = 0;
    r.text.fill(0);
}

// Entry point `entry` (1-based) of an item into the record, its text when
// wanted.
int32_t ReadEngineEntryPoint(VrHost& host, int32_t selector, int32_t id, int32_t entry, bool withText,
                             EntryPointRecord& r, bool& matched, bool byFrame) {
    VrDiscHandle* disc = host.disc().handle;
    VrEpInfo info{};
    if (const int32_t rc = VRFldGetEPInfo(disc, selector, id, entry, &info, 0); rc != 0) return host.Map(rc);
    const int32_t frame = VRFldGetEPFrame(disc, selector, id, entry, 0);
    if (frame < 0) return host.Map(frame);
    // When searching by frame, r.frame is the frame wanted, and a miss returns success with the
    // record untouched. The caller's loop depends on this: it passes the same record on to the
    // next entry point.
    matched = !byFrame || frame == r.frame;
    if (!matched) return kOk;
    r.entry = uint32_t(entry - 1);
    r.frame = frame;
    r.flags = kEpByFrame | kEpExists;
    r.text.fill(0);
    if (withText && info.epType == kEpTypeWithText) {
        // The engine keeps the two halves of the text in separate fields. They are joined into one
        // pair because ReadTextHalf picks the half to show from such a pair.
        uint8_t pair[kEngineTextPair];
        std::memcpy(pair, info.ascii, kItemTextSize);
        std::memcpy(pair + kItemTextSize, info.last, kItemTextSize);
        ReadTextHalf(disc, pair, r.text);
        // An entry point of the text type can still have nothing in the half that is read; it is
        // then reported as having no text.
        if (!TextEmpty(r.text)) r.flags |= kEpHasText;
    }
    return kOk;
}

// Finds an entry point by the record's frame (byFrame) or its index.
int32_t FindEntryPoint(VrHost& host, EntryPointRecord& r, bool byFrame, bool withText) {
    int32_t selector = 0;
    // Finished items are tried first and the recording in progress second. The client's index and
    // entry are 0-based, the engine's ids and entries 1-based, hence the additions of 1, which are
    // made only after the range checks.
    if (SelectorOf(r.kind, selector) && IndexBelow(r.index, ItemCount(host, r.kind))) {
        const int32_t id = int32_t(r.index) + 1;
        const int32_t n = VRFldGetNumofEPs(host.disc().handle, selector, id, 0);
        if (n < 0) return host.Map(n);
        if (r.kind == kKindPlaylist && n == 0 && r.entry == 0) {
            VirtualEntryPoint(r);
            return kOk;
        }
        if (n < 1) return kInvalidParameter;
        if (!byFrame) {
            if (r.entry >= uint32_t(n)) return kInvalidParameter;
            bool matched = false;
            return ReadEngineEntryPoint(host, selector, id, int32_t(r.entry) + 1, withText, r, matched, false);
        }
        // The engine is asked for one entry point after another until a frame matches exactly; a
        // frame between two entry points finds nothing. An engine error ends the search instead of
        // being skipped.
        for (int32_t e = 1; e <= n; ++e) {
            bool matched = false;
            if (const int32_t rc = ReadEngineEntryPoint(host, selector, id, e, withText, r, matched, true); rc != kOk)
                return rc;
            if (matched) return kOk;
        }
        return kInvalidParameter;
    }
    if (IsRecordingInProgress(host, r.kind, r.index)) {
        const PendingEntryPoints& pending = host.state().pendingEntryPoints;
        const EntryPointRecord* found = byFrame ? pending.FindFrame(r.frame) : pending.At(r.entry);
        if (!found) return kInvalidParameter;
        r.entry = found->entry;
        r.frame = found->frame;
        r.text = found->text;
        // Only the text flag is taken from the stored record. The other two are set because the
        // record now holds a valid frame and a valid position, whichever way it was looked up.
        r.flags = (found->flags & kEpHasText) | kEpByFrame | kEpExists;
        return kOk;
    }
    return kInvalidParameter;
}

bool ReadEntryPointInput(CommandContext& ctx, EntryPointRecord& r) {
    if (!TakeInput(ctx, kEntryPointSize)) return false;
    r = ReadEntryPoint(std::span<const uint8_t>(ctx.input).first<kEntryPointSize>());
    return true;
}

void WriteEntryPointOutput(CommandContext& ctx, const EntryPointRecord& r) {
    // The answer is optional for the commands that change something, and an absent output buffer
    // is no error there.
    if (ctx.output.empty()) return;
    uint8_t out[kEntryPointSize];
    WriteEntryPoint(r, out);
    WriteOutput(ctx, out, sizeof out);
}

// The text of the record into a pair and onto program entry point `entry`.
int32_t StoreEntryPointText(VrHost& host, uint32_t index, uint32_t entry, const EntryPointRecord& r) {
    VrDiscHandle* disc = host.disc().handle;
    // The pair starts zeroed, and a text that WriteTextHalf refuses returns before the engine is
    // called, so the stored text stays as it was. Both index and entry are 0-based here.
    std::array<uint8_t, kEngineTextPair> pair{};
    if (const int32_t rc = WriteTextHalf(disc, r.text, pair); rc != kOk) return rc;
    return host.Map(VRPgSetEPText(disc, int32_t(index) + 1, int32_t(entry) + 1, pair.data(), 0));
}

}  // namespace

int32_t EpSet(VrHost& host, CommandContext& ctx) {
    EntryPointRecord r;
    if (!ReadEntryPointInput(ctx, r) || !AbsentOrWhole(ctx.output.size(), kEntryPointSize)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (r.kind != kKindProgram || !(r.flags & kEpByFrame)) return kInvalidParameter;
    if (IndexBelow(r.index, host.disc().programs)) {
        const int32_t entry = VRPgSetEP(disc, int32_t(r.index) + 1, r.frame, 0);
        // The engine answers with the 1-based position of the entry point. Zero is no position but
        // no error code either, so it is turned into -1 before mapping and cannot pass as success.
        if (entry < 1) return host.Map(entry < 0 ? entry : -1);
        r.entry = uint32_t(entry - 1);
        r.flags |= kEpExists;
        ++host.state().entryPointCount;
        if (r.flags & kEpHasText) {
            if (const int32_t rc = StoreEntryPointText(host, r.index, r.entry, r); rc != kOk) return rc;
        }
    } else if (IsRecordingInProgress(host, r.kind, r.index)) {
        r.flags |= kEpExists;
        // Nothing reaches the disc yet; the text waits in the record and is first checked when the
        // recording has ended. Positions follow the frames: with entries at 10 and 30, setting 20
        // answers position 1 and moves 30 to position 2, so a position the client noted earlier
        // may have shifted.
        const int32_t position = host.state().pendingEntryPoints.Insert(r);
        if (position < 0) return kEntryPointExists;
        r.entry = uint32_t(position);
    } else {
        return kInvalidParameter;
    }
    WriteEntryPointOutput(ctx, r);
    return kOk;
}

void WritePendingEntryPoints(VrHost& host, int32_t program) {
    PendingEntryPoints& pending = host.state().pendingEntryPoints;
    VrDiscHandle* disc = host.disc().handle;
    for (uint32_t i = 0; disc && i < pending.Count(); ++i) {
        // A copy is changed, not the waiting record. The engine's position replaces the pending
        // one, because the two can differ: if the program already has an entry at frame 0, a first
        // pending entry at frame 50 is pending position 0 but engine entry 2.
        EntryPointRecord r = *pending.At(i);
        // The entry at frame 0 may be there already: the program starts
        // with one.
        const int32_t entry = VRPgSetEP(disc, program + 1, r.frame, 0);
        // A refused entry point is passed over and not counted, so that one failure does not lose
        // those behind it.
        if (entry < 1) continue;
        ++host.state().entryPointCount;
        r.index = uint32_t(program);
        r.entry = uint32_t(entry - 1);
        if (r.flags & kEpHasText) (void)StoreEntryPointText(host, r.index, r.entry, r);
    }
    // The list is emptied even when there is no disc or some entries failed, so nothing carries
    // over into the next recording.
    pending.Clear();
}

int32_t EpDelete(VrHost& host, CommandContext& ctx) {
    EntryPointRecord r;
    if (!ReadEntryPointInput(ctx, r)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (r.kind != kKindProgram) return kInvalidParameter;
    // The lookup replaces the client's entry with the one found and sets the exists flag. A
    // request by position must bring that flag itself, or the test below refuses it.
    if (r.flags & kEpByFrame) {
        if (const int32_t rc = FindEntryPoint(host, r, true, false); rc != kOk) return rc;
    }
    if (!(r.flags & kEpExists)) return kInvalidParameter;
    if (IndexBelow(r.index, host.disc().programs)) {
        const int32_t n = VRFldGetNumofEPs(disc, 0, int32_t(r.index) + 1, 0);
        if (n < 0) return host.Map(n);
        // The bound is taken from the engine just before deleting, and it keeps the later addition
        // of 1 in range: with 5 entry points, entry 4 passes and entry 5 does not.
        if (r.entry >= uint32_t(n)) return kInvalidParameter;
        if (const int32_t rc = VRPgDeleteEP(disc, int32_t(r.index) + 1, int32_t(r.entry) + 1, 0); rc != 0)
            return host.Map(rc);
        // The service's total covers entry points on the disc only; removing a pending one below
        // leaves it alone.
        --host.state().entryPointCount;
        return kOk;
    }
    if (IsRecordingInProgress(host, r.kind, r.index))
        return host.state().pendingEntryPoints.Remove(r.entry) ? kOk : kInvalidParameter;
    return kInvalidParameter;
}

int32_t EpSetText(VrHost& host, CommandContext& ctx) {
    EntryPointRecord r;
    if (!ReadEntryPointInput(ctx, r) || !AbsentOrWhole(ctx.output.size(), kEntryPointSize)) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    if (!(r.flags & kEpHasText) || r.kind != kKindProgram) return kInvalidParameter;
    if (r.flags & kEpByFrame) {
        // The lookup works on a copy because it clears or overwrites the text of the record it is
        // given, and r still holds the new text to be stored.
        EntryPointRecord found = r;
        if (const int32_t rc = FindEntryPoint(host, found, true, false); rc != kOk) return rc;
        r.entry = found.entry;
        r.flags |= found.flags & kEpExists;
    }
    if (!(r.flags & kEpExists)) return kInvalidParameter;
    if (IndexBelow(r.index, host.disc().programs)) {
        const int32_t n = VRFldGetNumofEPs(disc, 0, int32_t(r.index) + 1, 0);
        if (n < 0) return host.Map(n);
        if (r.entry >= uint32_t(n)) return kInvalidParameter;
        if (const int32_t rc = StoreEntryPointText(host, r.index, r.entry, r); rc != kOk) return rc;
    } else if (IsRecordingInProgress(host, r.kind, r.index)) {
        const EntryPointRecord* pending = host.state().pendingEntryPoints.At(r.entry);
        if (!pending) return kInvalidParameter;
        r = *pending;
    } else {
        return kInvalidParameter;
    }
    WriteEntryPointOutput(ctx, r);
    return kOk;
}

int32_t EpGet(VrHost& host, CommandContext& ctx) {
    EntryPointRecord r;
    if (!ReadEntryPointInput(ctx, r) || ctx.output.size() < kEntryPointSize) return kInvalidParameter;
    if (!host.disc().handle) return kNoDisc;
    int32_t result;
    // The order decides: a cell table goes to its own handler whatever the flags say, and a frame
    // wins over a position when both flags are set. With neither flag there is nothing to look up.
    if (r.kind == kKindCellTable)
        result = GetCellTableEntryPoint(host, r);
    else if (r.flags & kEpByFrame)
        result = FindEntryPoint(host, r, true, true);
    else if (r.flags & kEpExists)
        result = FindEntryPoint(host, r, false, true);
    else
        result = kInvalidParameter;
    if (result != kOk) return result;
    WriteEntryPointOutput(ctx, r);
    return kOk;
}

int32_t EpGetCount(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, 12) || ctx.output.size() < 4) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    const uint32_t kind = Get32(ctx.input.data(), 0), index = Get32(ctx.input.data(), 4);
    int32_t selector = 0;
    uint32_t count = 0;
    if (SelectorOf(kind, selector) && IndexBelow(index, ItemCount(host, kind))) {
        const int32_t n = VRFldGetNumofEPs(disc, selector, int32_t(index) + 1, 0);
        if (n < 0) return host.Map(n);
        // A playlist without entry points counts as having one, the virtual entry at frame 0 that
        // EpGet returns. A program with none is reported as 0.
        count = kind == kKindPlaylist && n == 0 ? 1 : uint32_t(n);
    } else if (IsRecordingInProgress(host, kind, index)) {
        count = host.state().pendingEntryPoints.Count();
    } else {
        return kInvalidParameter;
    }
    WriteOutput32(ctx, count);
    return kOk;
}

}  // namespace vr::service

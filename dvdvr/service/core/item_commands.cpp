// The program and playlist commands: counts, information, item texts,
// deletion, merge, move and split.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dvdvr/service/core/command_io.h"
#include "dvdvr/service/core/edit_commands.h"
#include "dvdvr/service/core/edit_records.h"
#include "dvdvr/service/core/text_rules.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/vr_cell_table.h"
#include "vr/vr_folder.h"
#include "vr/vr_result.h"

namespace vr::service {
namespace {

constexpr uint32_t kGenreLast = 13;
constexpr uint32_t kFirstTextKindLast = 3;
constexpr int32_t kProtectFlag = 0x80;

// The record of the four-word commands: kind, index, reserved, argument.
struct ItemCommand {
    uint32_t kind;
    uint32_t index;
    // What this holds depends on the command: the value handed to the engine for a deletion, the
    // source index for a merge, the target index for a move, the frame for a split.
    uint32_t argument;
};
constexpr size_t kItemCommandSize = 16;

bool ReadItemCommand(CommandContext& ctx, ItemCommand& c) {
    if (!TakeInput(ctx, kItemCommandSize)) return false;
    const uint8_t* p = ctx.input.data();
    // The word at offset 8 is reserved and is passed over.
    c = {Get32(p, 0), Get32(p, 4), Get32(p, 12)};
    return true;
}

// Fills the record's answer fields from the engine's information.
void FillItemInfo(VrDiscHandle* disc, const VrPgPlInfo& info, ItemInfoRecord& r) {
    uint8_t pair[kEngineTextPair];
    std::memcpy(pair, info.textAscii, kItemTextSize);
    std::memcpy(pair + kItemTextSize, info.textOther, kItemTextSize);
    // The three bits together give 7, which tells the client that all three parts hold current
    // values, whatever it had asked to change. Kind, index and the reserved word keep what the
    // client sent.
    r.change = kChangePicture | kChangeText | kChangeProtection;
    r.frame = info.repPictFrame;
    ReadTextHalf(disc, pair, r.text);
    r.isProtected = (info.programType & kProtectFlag) != 0 ? 1 : 0;
    // The size comes in units of 2048 bytes and is widened before multiplying: 3,000,000 units are
    // 6,144,000,000 bytes, which would not fit in 32 bits.
    r.bytes = uint64_t(uint32_t(info.dataSize)) * 2048;
    r.duration = uint32_t(info.duration);
    const VrPgPlTime* times[3] = {&info.creationTime, &info.firstRecordingTime, &info.lastRecordingTime};
    for (size_t i = 0; i < 3; ++i) {
        uint8_t* t = r.times[i].data();
        // The year goes low byte first, like the other numbers of the record: 2004 is 0x07D4 and
        // becomes D4 07. The other parts take one byte each.
        t[0] = uint8_t(times[i]->year);
        t[1] = uint8_t(times[i]->year >> 8);
        t[2] = times[i]->month;
        t[3] = times[i]->day;
        t[4] = times[i]->hour;
        t[5] = times[i]->minute;
        t[6] = times[i]->second;
        t[7] = times[i]->last;
    }
    r.visibleCells = uint32_t(info.visibleCells);
    r.visibleEntryPoints = uint32_t(info.visibleEntryPoints);
    // The engine gives totals and visible counts, the record visible and hidden ones: 7 cells with
    // 5 visible leave 2 hidden.
    r.hiddenCells = uint32_t(info.allCells - info.visibleCells);
    r.hiddenEntryPoints = uint32_t(info.allEntryPoints - info.visibleEntryPoints);
    r.hasErasedParts = uint32_t(info.hasErasedParts);
}

// Applies the changes the record asks for and refills it with the state
// reached; `filled` tells whether the record holds the item's information.
int32_t ApplyItemInfo(VrHost& host, ItemInfoRecord& r, bool& filled) {
    filled = false;
    VrDiscHandle* disc = host.disc().handle;
    int32_t selector = 0;
    // The index is checked while still unsigned and 0-based. Only then is 1 added for the engine,
    // so a huge client value cannot wrap into a valid id.
    if (!SelectorOf(r.kind, selector) || !IndexBelow(r.index, ItemCount(host, r.kind))) return kInvalidParameter;
    // Only programs are protected: refused before anything changes.
    if ((r.change & kChangeProtection) && r.kind != kKindProgram) return kInvalidParameter;
    const int32_t id = int32_t(r.index) + 1;
    // Reading the information first proves that the item can be read before anything is changed,
    // and gives the answer for a request that changes nothing.
    VrPgPlInfo info{};
    if (const int32_t rc = VRFldGetPGPLInfo(disc, selector, id, &info, 0); rc != 0) return host.Map(rc);

    // Picture, text and protection are applied in this order and the first failure stops the rest.
    // Changes already made are not taken back; the client learns of them from the refilled record.
    int32_t result = kOk;
    bool changed = false;
    if (r.change & kChangePicture) {
        const VrPgPlPosition position{selector, id, r.frame};
        const int32_t frame = VRFldSetRepPict(disc, &position, 0);
        // Success is a frame number, so only a negative value is an error. Passing a frame on as
        // the result would make the following steps see a failure.
        result = frame < 0 ? host.Map(frame) : kOk;
        changed = true;
    }
    if (result == kOk && (r.change & kChangeText)) {
        std::array<uint8_t, kEngineTextPair> pair{};
        result = WriteTextHalf(disc, r.text, pair);
        // A text refused by WriteTextHalf has not reached the engine, so it does not count as a
        // change and calls for no second read.
        if (result == kOk) {
            result = host.Map(VRFldSetPrimaryText(disc, selector, id, pair.data(), 0));
            changed = true;
        }
    }
    if (result == kOk && (r.change & kChangeProtection)) {
        result = host.Map(VRPgProtect(disc, id, r.isProtected != 0 ? kProtectFlag : 0, 0));
        changed = true;
    }
    // The record tells the state reached, also after a failure.
    if (changed) (void)VRFldGetPGPLInfo(disc, selector, id, &info, 0);
    // This overwrites the requested picture, text and protection with what the engine reports. If
    // the second read fails, its result is ignored and the answer is built from info as it stands.
    FillItemInfo(disc, info, r);
    filled = true;
    return result;
}

// The item text's code as the rules take it: 1 counts as 0; for writing,
// the primary-text code stands in when the item-text code cannot be read.
int32_t CheckItemTextCode(VrDiscHandle* disc, std::span<const uint8_t> text, bool writing) {
    int32_t code = VRFldGetItemTextCharCode(disc, 0);
    if (code < 0) {
        // For reading, an unknown code is no obstacle and the text is handed out. For writing a
        // code has to be settled on; PrimaryTextCode gives 0 when it fails too, which leads to the
        // ASCII rule below.
        if (!writing) return kOk;
        code = int32_t(PrimaryTextCode(disc));
    }
    if (code == 1) code = 0;
    const uint32_t own = CharacterSetOf(CurrentUserLanguage());
    // A disc with a code of its own takes and gives text only for a user whose character set is
    // the same.
    if (code != 0 && uint32_t(code) != own) return kTextDoesNotFit;
    // With code 0 and a user set other than 0, only ASCII may be written: plain letters pass,
    // while a text with a byte of 0x80 or above is refused because the disc's code would not tell
    // how to read it.
    if (writing && code == 0 && own != 0 && !IsAscii(text)) return kTextDoesNotFit;
    return kOk;
}

// The stored item text (empty when the item has none), or an engine code.
int32_t ReadStoredItemText(VrDiscHandle* disc, int32_t selector, int32_t id, std::vector<uint8_t>& text) {
    text.clear();
    // The first call, with no buffer, only asks for the size; the second fetches the bytes.
    const int32_t size = VRFldGetItemText(disc, selector, id, 0, nullptr, 0);
    // These two engine codes mean that there is no text yet, which is a normal start for an edit.
    // They have to be tested before the general error check.
    if (size == kErrNoItemText || size == kErrNoTextManager || size == 0) return kOk;
    if (size < 0) return size;
    text.resize(size_t(size));
    const int32_t again = VRFldGetItemText(disc, selector, id, size, text.data(), 0);
    if (again < 0) return again;
    // The second answer may be shorter than the first. The text is cut to it, so no zero bytes
    // left from the resize are parsed as fields, and it does not grow past what was fetched.
    text.resize(size_t(std::min(again, size)));
    return kOk;
}

bool HasField(const std::vector<uint8_t>& text, uint8_t code) {
    for (const ItemTextField& f : ParseItemText(text))
        if (f.code == code) return true;
    return false;
}

// The parsed item text into the record's text part.
int32_t FillItemText(VrDiscHandle* disc, const std::vector<uint8_t>& text, ItemTextRecord& t) {
    t = ItemTextRecord{};
    for (const ItemTextField& f : ParseItemText(text)) {
        // Genre codes run from 48 to 60, so code 52 is genre 5. The flag doubles as a mark that
        // the part is filled: of several genre fields the first one counts.
        if (f.code > kGenreCodeBase && f.code <= kGenreCodeBase + kGenreLast && !(t.flags & kItemGenre)) {
            t.flags |= kItemGenre;
            t.genre = f.code - kGenreCodeBase;
        } else if (f.code > kFirstTextCodeBase && f.code <= kFirstTextCodeBase + kFirstTextKindLast &&
                   !(t.flags & kItemFirstText)) {
            // The check comes before the flag and the copy. A text the user's character set cannot
            // show ends the whole reading with an error instead of being left out.
            if (const int32_t rc = CheckItemTextCode(disc, f.bytes, false); rc != kOk) return rc;
            t.flags |= kItemFirstText;
            t.firstKind = f.code - kFirstTextCodeBase;
            t.firstLength = uint32_t(f.bytes.size());
            std::copy(f.bytes.begin(), f.bytes.end(), t.first.begin());
        } else if (f.code == kSecondTextCode && !(t.flags & kItemSecondText)) {
            if (const int32_t rc = CheckItemTextCode(disc, f.bytes, false); rc != kOk) return rc;
            t.flags |= kItemSecondText;
            t.secondLength = uint32_t(f.bytes.size());
            std::copy(f.bytes.begin(), f.bytes.end(), t.second.begin());
        }
    }
    return kOk;
}

// The changes of the item text the record asks for.
int32_t EditItemText(VrHost& host, int32_t selector, int32_t id, const ItemTextRecord& t) {
    VrDiscHandle* disc = host.disc().handle;
    std::vector<uint8_t> text;
    // The stored text is edited in memory and written back whole, so fields that the request does
    // not name survive. Nothing is written until all requested parts have passed their checks.
    if (const int32_t rc = ReadStoredItemText(disc, selector, id, text); rc != kOk) return host.Map(rc);
    if (t.flags & kItemGenre) {
        const uint8_t code = uint8_t(kGenreCodeBase + t.genre);
        // When the wanted genre is there already, the genre fields stay as they are. Otherwise the
        // whole range 48 to 60 is removed first, so that the item does not end up with two genres;
        // the new field has no bytes, since its code says it all.
        if (!HasField(text, code)) {
            RemoveItemTextFields(text, kGenreCodeBase + 1, kGenreCodeBase + kGenreLast);
            AppendItemTextField(text, code, {});
        }
    }
    if (t.flags & kItemFirstText) {
        // The length was checked against the 256-byte array by EditItemInfoEx before this is
        // called; the span relies on it.
        const std::span<const uint8_t> bytes(t.first.data(), t.firstLength);
        if (const int32_t rc = CheckItemTextCode(disc, bytes, true); rc != kOk) return rc;
        // Codes 96 to 98 share one slot: storing kind 2 as code 97 also removes a text of kind 1
        // or 3.
        RemoveItemTextFields(text, kFirstTextCodeBase + 1, kFirstTextCodeBase + kFirstTextKindLast);
        AppendItemTextField(text, uint8_t(kFirstTextCodeBase + t.firstKind), bytes);
    }
    if (t.flags & kItemSecondText) {
        const std::span<const uint8_t> bytes(t.second.data(), t.secondLength);
        if (const int32_t rc = CheckItemTextCode(disc, bytes, true); rc != kOk) return rc;
        RemoveItemTextFields(text, kSecondTextCode, kSecondTextCode);
        AppendItemTextField(text, kSecondTextCode, bytes);
    }
    // Without a requested part the engine is not called, so a plain information request does not
    // rewrite the item text.
    if (!(t.flags & (kItemGenre | kItemFirstText | kItemSecondText))) return kOk;
    return host.Map(VRFldSetItemText(disc, selector, id, int32_t(text.size()), text.data(), 0));
}

// The lowest object a program plays, 0 when it cannot be read.
uint32_t FirstObjectOf(VrDiscHandle* disc, int32_t id) {
    int32_t error = 0;
    OwnedCellTable table = LoadCellTable(disc, 0, id, error);
    // The caller takes 0 as no object, so a table that is missing or has no cells simply means
    // that no thumbnail is removed.
    if (!table || table.get()->numCells < 1 || !table.get()->pCellInfo) return 0;
    int32_t lowest = table.get()->pCellInfo[0].vobId;
    // The cells need not be in object order, so all of them are compared: objects 7, 4 and 9 give
    // 4.
    for (int32_t c = 1; c < table.get()->numCells; ++c) lowest = std::min(lowest, table.get()->pCellInfo[c].vobId);
    return lowest > 0 ? uint32_t(lowest) : 0;
}

// Reads the counts and the entry-point total again after an edit.
void RecountItems(VrHost& host) {
    VrDiscHandle* disc = host.disc().handle;
    const int32_t programs = VRFldGetNumofPGPL(disc, 0, 0);
    // A count that cannot be read leaves the former one standing, as an error code stored here
    // would spoil the index checks of later commands.
    if (programs >= 0) host.disc().programs = programs;
    const int32_t playlists = VRFldGetNumofPGPL(disc, 1, 0);
    if (playlists >= 0) host.disc().playlists = playlists;
    // This comes after the program count because it runs over that many programs; with the old
    // count it would miss a new program or ask for one that is gone.
    const int32_t entryPoints = CountAllEntryPoints(disc, host.disc().programs);
    if (entryPoints >= 0) host.state().entryPointCount = entryPoints;
}

// The checks every structural edit starts with.
int32_t StructuralEditAllowed(VrHost& host) {
    if (!host.disc().handle) return kNoDisc;
    if (EditsBlocked(host)) return kStateBusy;
    return kOk;
}

// Two playlists become one: the source's cells follow the destination's.
// The destination is written back as it was when the source cannot go.
int32_t MergePlaylists(VrHost& host, uint32_t destination, uint32_t source) {
    VrDiscHandle* disc = host.disc().handle;
    int32_t error = 0;
    OwnedCellTable target = LoadCellTable(disc, 1, int32_t(destination) + 1, error);
    if (!target) return host.Map(error);
    // The destination is loaded a second time because the insertion changes the first copy, and
    // the second is what gets written back. All three tables are loaded before the first save, so
    // a failed load leaves the disc unchanged.
    OwnedCellTable original = LoadCellTable(disc, 1, int32_t(destination) + 1, error);
    if (!original) return host.Map(error);
    OwnedCellTable added = LoadCellTable(disc, 1, int32_t(source) + 1, error);
    if (!added) return host.Map(error);
    // The insert position is the destination's cell count, meaning behind its last cell: with 3
    // cells there, the source's cells start at position 3.
    if (int32_t rc = VRCtInsertCt(disc, target.get(), added.get(), target.get()->numCells, 0); rc != 0)
        return host.Map(rc);
    if (int32_t rc = VRCtSave(disc, int32_t(destination) + 1, target.get(), 0); rc != 0) return host.Map(rc);
    VrDeleteResult deleted{};
    // The source goes only after the merged table is saved, so its cells are on the disc at every
    // step. As the deletion has failed when the old table is restored, no playlist has moved up
    // and the destination's id still holds.
    if (int32_t rc = VRFldDeletePGPL(disc, 1, int32_t(source) + 1, 0, &deleted, 0); rc != 0) {
        (void)VRCtSave(disc, int32_t(destination) + 1, original.get(), 0);
        return host.Map(rc);
    }
    --host.disc().playlists;
    return kOk;
}

// A playlist becomes two at a frame: the second part is a new playlist. The
// playlist is written back as it was when the new one cannot be made.
int32_t SplitPlaylist(VrHost& host, uint32_t index, int32_t frame) {
    VrDiscHandle* disc = host.disc().handle;
    const int32_t id = int32_t(index) + 1;
    int32_t error = 0;
    OwnedCellTable first = LoadCellTable(disc, 1, id, error);
    if (!first) return host.Map(error);
    OwnedCellTable original = LoadCellTable(disc, 1, id, error);
    if (!original) return host.Map(error);
    // The split shortens the first table in memory and returns the rest as a second one, which is
    // why an unsplit copy had to be loaded beforehand.
    OwnedCellTable second(disc, VRCtSplitCtAt(disc, first.get(), frame, &error, 0));
    // A split that fails without a code is given one, since mapping 0 would report the failure as
    // a success.
    if (!second) return host.Map(error ? error : kErrParam);
    if (int32_t rc = VRCtSave(disc, id, first.get(), 0); rc != 0) return host.Map(rc);
    // The id -1 asks for a new playlist instead of replacing one. The shortened first part is on
    // the disc by now, so a failure here has to put the full table back or the second part would
    // be lost.
    if (int32_t rc = VRCtSave(disc, -1, second.get(), 0); rc != 0) {
        (void)VRCtSave(disc, id, original.get(), 0);
        return host.Map(rc);
    }
    ++host.disc().playlists;
    return kOk;
}

}  // namespace

// Callers may rely on error being nonzero whenever the returned table is empty, and they map it
// for the client without a further test. The table belongs to the returned owner, so early returns
// release it.
OwnedCellTable LoadCellTable(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t& error) {
    error = 0;
    VrCellTable* table = VRCtLoad(disc, selector, id, &error, 0);
    if (!table && error == 0) error = kErrParam;
    return OwnedCellTable(disc, table);
}

int32_t EditGetCount(VrHost& host, CommandContext& ctx) {
    uint32_t kind = 0;
    if (!ReadInput32(ctx, kind) || ctx.output.size() < 4) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    if (!disc) return kNoDisc;
    int32_t selector = 0;
    if (!SelectorOf(kind, selector)) return kInvalidParameter;
    // The count is read from the engine and not from the number the service keeps, and the stored
    // number is not updated here.
    const int32_t count = VRFldGetNumofPGPL(disc, selector, 0);
    if (count < 0) return host.Map(count);
    WriteOutput32(ctx, uint32_t(count));
    return kOk;
}

int32_t EditItemInfo(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, kItemInfoSize) || !AbsentOrWhole(ctx.output.size(), kItemInfoSize)) return kInvalidParameter;
    if (!host.disc().handle) return kNoDisc;
    ItemInfoRecord r = ReadItemInfo(std::span<const uint8_t>(ctx.input).first<kItemInfoSize>());
    bool filled = false;
    const int32_t result = ApplyItemInfo(host, r, filled);
    // The record is also returned with an error, as long as the item could be read: the client
    // then sees which changes took hold before the failure.
    if (filled && !ctx.output.empty()) {
        uint8_t out[kItemInfoSize];
        WriteItemInfo(r, out);
        WriteOutput(ctx, out, sizeof out);
    }
    return result;
}

int32_t EditItemInfoEx(VrHost& host, CommandContext& ctx) {
    if (!TakeInput(ctx, kItemInfoExSize) || !AbsentOrWhole(ctx.output.size(), kItemInfoExSize))
        return kInvalidParameter;
    if (!host.disc().handle) return kNoDisc;
    const auto in = std::span<const uint8_t>(ctx.input).first<kItemInfoExSize>();
    ItemInfoRecord r = ReadItemInfo(in.first<kItemInfoSize>());
    ItemTextRecord t = ReadItemText(in);
    // The item text part is checked before ApplyItemInfo runs, so a genre of 14 or a length of 257
    // is refused without the picture, text or protection having been changed. A part whose flag is
    // not set is not checked.
    if (((t.flags & kItemGenre) && (t.genre < 1 || t.genre > kGenreLast)) ||
        ((t.flags & kItemFirstText) &&
         (t.firstKind < 1 || t.firstKind > kFirstTextKindLast || t.firstLength > kItemTextLongest)) ||
        ((t.flags & kItemSecondText) && t.secondLength > kItemTextLongest))
        return kInvalidParameter;
    bool filled = false;
    int32_t result = ApplyItemInfo(host, r, filled);
    VrDiscHandle* disc = host.disc().handle;
    // An unknown kind leaves the selector at 0, which does no harm: ApplyItemInfo has then failed,
    // and the steps that use the selector are not reached.
    int32_t selector = 0;
    (void)SelectorOf(r.kind, selector);
    const int32_t id = int32_t(r.index) + 1;
    if (result == kOk) result = EditItemText(host, selector, id, t);
    if (!filled || ctx.output.empty()) return result;
    std::vector<uint8_t> text;
    // After a success the text part is read back from the disc and so also shows parts that were
    // not in the request. After a failure it still holds what the client sent.
    if (result == kOk) {
        if (const int32_t rc = ReadStoredItemText(disc, selector, id, text); rc != kOk) return host.Map(rc);
        if (const int32_t rc = FillItemText(disc, text, t); rc != kOk) return rc;
    }
    uint8_t out[kItemInfoExSize];
    // The answer starts as a copy of the request, and the two writers then put their fields over
    // it.
    std::memcpy(out, in.data(), sizeof out);
    WriteItemInfo(r, std::span<uint8_t, kItemInfoExSize>(out).first<kItemInfoSize>());
    WriteItemText(t, out);
    WriteOutput(ctx, out, sizeof out);
    return result;
}

int32_t EditDelete(VrHost& host, CommandContext& ctx) {
    ItemCommand c{};
    if (!ReadItemCommand(ctx, c) || !AbsentOrWhole(ctx.output.size(), kDeleteAnswerSize)) return kInvalidParameter;
    if (const int32_t rc = StructuralEditAllowed(host); rc != kOk) return rc;
    int32_t selector = 0;
    if (!SelectorOf(c.kind, selector) || !IndexBelow(c.index, ItemCount(host, c.kind))) return kInvalidParameter;
    VrDiscHandle* disc = host.disc().handle;
    const int32_t id = int32_t(c.index) + 1;
    if (c.kind == kKindProgram) {
        // The object number has to be fetched before the deletion, because it comes from the
        // program's own cell table, which can no longer be loaded under this id afterwards.
        if (const uint32_t vob = FirstObjectOf(disc, id)) host.thumbnails().RemoveFromVob(vob);
    }
    VrDeleteResult deleted{};
    if (const int32_t rc = VRFldDeletePGPL(disc, selector, id, int32_t(c.argument), &deleted, 0); rc != 0)
        return host.Map(rc);
    // Deleting a program can take playlists and entry points with it, so everything is counted
    // again. Deleting a playlist removes just that one.
    if (c.kind == kKindProgram)
        RecountItems(host);
    else
        --host.disc().playlists;
    auto& marker = host.disc().resumeMarker;
    // The indexes behind a deleted item move down by one, and the marker follows: after deleting
    // item 2, a marker at 4 points to 3. A marker at index 0 is left alone, as there is nothing
    // below it.
    if (marker[0] == c.kind && marker[1] >= c.index && marker[1] > 0) {
        --marker[1];
        marker[3] = 0;
    }
    if (!ctx.output.empty()) {
        uint8_t out[kDeleteAnswerSize];
        WriteDeleteAnswer(deleted, out);
        WriteOutput(ctx, out, sizeof out);
    }
    return kOk;
}

int32_t EditMerge(VrHost& host, CommandContext& ctx) {
    ItemCommand c{};
    if (!ReadItemCommand(ctx, c)) return kInvalidParameter;
    if (const int32_t rc = StructuralEditAllowed(host); rc != kOk) return rc;
    const uint32_t destination = c.index, source = c.argument;
    const int32_t count = ItemCount(host, c.kind);
    // The kind is tested along with both indexes because the count for an unknown kind is 0.
    // Merging an item with itself is refused; for a playlist it would double the cells and then
    // delete the result.
    if ((c.kind != kKindProgram && c.kind != kKindPlaylist) || !IndexBelow(destination, count) ||
        !IndexBelow(source, count) || source == destination)
        return kInvalidParameter;
    if (c.kind == kKindPlaylist) return MergePlaylists(host, destination, source);
    VrDiscHandle* disc = host.disc().handle;
    // The engine merges neighbours only by their two ids, so the source is first moved to the
    // destination's place. With destination 4 and source 1 the shift is 3: id 2 becomes id 5.
    const int32_t shift = int32_t(destination) - int32_t(source);
    if (const int32_t rc = VRFldMovePGPL(disc, 0, int32_t(source) + 1, shift, 0); rc != 0) return host.Map(rc);
    // A source taken from in front lets the destination slide down by one. In the example it goes
    // from id 5 to id 4, and the pair to merge is 4 and 5.
    const int32_t first = source < destination ? int32_t(destination) : int32_t(destination) + 1;
    if (const int32_t rc = VRFldMergePGs(disc, first, first + 1, 0); rc != 0) {
        // The source goes back to where it was.
        (void)VRFldMovePGPL(disc, 0, int32_t(destination) + 1, -shift, 0);
        return host.Map(rc);
    }
    // The merge leaves one program fewer and may change the entry points, so both totals are read
    // again.
    RecountItems(host);
    return kOk;
}

int32_t EditMove(VrHost& host, CommandContext& ctx) {
    ItemCommand c{};
    if (!ReadItemCommand(ctx, c)) return kInvalidParameter;
    if (const int32_t rc = StructuralEditAllowed(host); rc != kOk) return rc;
    int32_t selector = 0;
    const int32_t count = ItemCount(host, c.kind);
    if (!SelectorOf(c.kind, selector) || !IndexBelow(c.index, count) || !IndexBelow(c.argument, count))
        return kInvalidParameter;
    // A move onto itself is answered as done without troubling the engine. Other moves pass the
    // distance, not the target: from index 5 to 2 is id 6 with -3. The counts stay the same, so
    // nothing is counted again.
    if (c.index == c.argument) return kOk;
    return host.Map(VRFldMovePGPL(host.disc().handle, selector, int32_t(c.index) + 1,
                                  int32_t(c.argument) - int32_t(c.index), 0));
}

int32_t EditSplit(VrHost& host, CommandContext& ctx) {
    ItemCommand c{};
    if (!ReadItemCommand(ctx, c)) return kInvalidParameter;
    if (const int32_t rc = StructuralEditAllowed(host); rc != kOk) return rc;
    if ((c.kind != kKindProgram && c.kind != kKindPlaylist) || !IndexBelow(c.index, ItemCount(host, c.kind)))
        return kInvalidParameter;
    const int32_t frame = int32_t(c.argument);
    // Playlists are split through their cell tables with a way back; programs are split by the
    // engine in one call.
    if (c.kind == kKindPlaylist) return SplitPlaylist(host, c.index, frame);
    const int32_t rc = VRPgSplitPGAt(host.disc().handle, int32_t(c.index) + 1, frame, 0);
    // Only negative values are errors here; a positive answer counts as success and is not passed
    // to the client.
    if (rc < 0) return host.Map(rc);
    RecountItems(host);
    return kOk;
}

}  // namespace vr::service

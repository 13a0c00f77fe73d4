/*
 * Converts the fixed-layout edit records between wire bytes and structs, keeps the entry points
 * set during a recording in frame order, and answers small questions about kinds, counts and text
 * codes for the edit commands. Each Read function has a Write twin using the same offsets, so a
 * layout change must be made in both. Item texts are a packed run of code, length and bytes, which
 * is parsed into views and rebuilt by appending.
 */
#include "dvdvr/service/core/edit_records.h"

#include <algorithm>
#include <cstring>

#include "dvdvr/service/core/text_rules.h"
#include "dvdvr/service/core/vr_host.h"
#include "vr/vr_folder.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

// Room of the pending array: 16 records at first, 10 more when full.
constexpr size_t kPendingFirstRoom = 16;
constexpr size_t kPendingGrowth = 10;

// Two 32-bit words, the low one first.
uint64_t Get64(const uint8_t* p, size_t at) { return uint64_t(Get32(p, at)) | uint64_t(Get32(p, at + 4)) << 32; }
void Put64(uint8_t* p, size_t at, uint64_t v) {
    Put32(p, at, uint32_t(v));
    Put32(p, at + 4, uint32_t(v >> 32));
}

// The array's own size sets how much is copied, so changing a field's type also changes the bytes
// taken from the record.
template <size_t N>
void CopyIn(std::array<uint8_t, N>& to, const uint8_t* p, size_t at) {
    std::memcpy(to.data(), p + at, N);
}
template <size_t N>
void CopyOut(const std::array<uint8_t, N>& from, uint8_t* p, size_t at) {
    std::memcpy(p + at, from.data(), N);
}

}  // namespace

ItemInfoRecord ReadItemInfo(std::span<const uint8_t, kItemInfoSize> in) {
    const uint8_t* p = in.data();
    ItemInfoRecord r;
    r.kind = Get32(p, 0);
    r.index = Get32(p, 4);
    r.reserved = Get32(p, 8);
    r.change = Get32(p, 12);
    r.frame = int32_t(Get32(p, 16));
    // The text fills 20 to 83, up to the protection word at 84.
    CopyIn(r.text, p, 20);
    r.isProtected = Get32(p, 84);
    r.bytes = Get64(p, 88);
    r.duration = Get32(p, 96);
    // Three 8-byte times at 100, 108 and 116, ending where the cell count starts at 124.
    for (size_t i = 0; i < 3; ++i) CopyIn(r.times[i], p, 100 + 8 * i);
    r.visibleCells = Get32(p, 124);
    r.visibleEntryPoints = Get32(p, 128);
    r.hiddenCells = Get32(p, 132);
    r.hiddenEntryPoints = Get32(p, 136);
    r.hasErasedParts = Get32(p, 140);
    return r;
}

void WriteItemInfo(const ItemInfoRecord& r, std::span<uint8_t, kItemInfoSize> out) {
    uint8_t* p = out.data();
    Put32(p, 0, r.kind);
    Put32(p, 4, r.index);
    Put32(p, 8, r.reserved);
    Put32(p, 12, r.change);
    Put32(p, 16, uint32_t(r.frame));
    CopyOut(r.text, p, 20);
    Put32(p, 84, r.isProtected);
    Put64(p, 88, r.bytes);
    Put32(p, 96, r.duration);
    for (size_t i = 0; i < 3; ++i) CopyOut(r.times[i], p, 100 + 8 * i);
    Put32(p, 124, r.visibleCells);
    Put32(p, 128, r.visibleEntryPoints);
    Put32(p, 132, r.hiddenCells);
    Put32(p, 136, r.hiddenEntryPoints);
    Put32(p, 140, r.hasErasedParts);
}

ItemTextRecord ReadItemText(std::span<const uint8_t, kItemInfoExSize> in) {
    // The extended record begins with a whole item info; the offsets below count from its end.
    const uint8_t* p = in.data() + kItemInfoSize;
    ItemTextRecord r;
    r.flags = Get32(p, 0);
    r.genre = Get32(p, 4);
    r.firstKind = Get32(p, 8);
    r.firstLength = Get32(p, 12);
    CopyIn(r.first, p, 16);
    r.secondLength = Get32(p, 16 + kItemTextLongest);
    CopyIn(r.second, p, 20 + kItemTextLongest);
    return r;
}

void WriteItemText(const ItemTextRecord& r, std::span<uint8_t, kItemInfoExSize> out) {
    uint8_t* p = out.data() + kItemInfoSize;
    Put32(p, 0, r.flags);
    Put32(p, 4, r.genre);
    Put32(p, 8, r.firstKind);
    Put32(p, 12, r.firstLength);
    CopyOut(r.first, p, 16);
    Put32(p, 16 + kItemTextLongest, r.secondLength);
    CopyOut(r.second, p, 20 + kItemTextLongest);
}

// The fields are views into the given text and hold only while it is neither changed nor freed.
// Parsing stops at the first field that overruns the end and keeps those before it: 01 02 41 42 05
// 09 43 gives one field, code 1 with two bytes, because the second claims 9 bytes where 1 is left.
std::vector<ItemTextField> ParseItemText(std::span<const uint8_t> text) {
    std::vector<ItemTextField> fields;
    size_t at = 0;
    while (at + 2 <= text.size()) {
        const size_t length = text[at + 1];
        // The loop condition ensures at + 2 is within the text, so the subtraction cannot wrap.
        if (length > text.size() - at - 2) break;
        fields.push_back({text[at], text.subspan(at + 2, length)});
        at += 2 + length;
    }
    return fields;
}

// Drops the codes from low to high, both included. The rest is built in a second vector because
// the parsed fields point into the first; an incomplete field at the end is lost as well.
void RemoveItemTextFields(std::vector<uint8_t>& text, uint8_t low, uint8_t high) {
    std::vector<uint8_t> kept;
    kept.reserve(text.size());
    for (const ItemTextField& f : ParseItemText(text))
        if (f.code < low || f.code > high) AppendItemTextField(kept, f.code, f.bytes);
    text = std::move(kept);
}

// The bytes must not lie in the same vector, as growing it would move them.
void AppendItemTextField(std::vector<uint8_t>& text, uint8_t code, std::span<const uint8_t> bytes) {
    // A field's length is one byte: longer texts are cut at 255.
    const size_t n = std::min<size_t>(bytes.size(), 255);
    text.push_back(code);
    text.push_back(uint8_t(n));
    text.insert(text.end(), bytes.begin(), bytes.begin() + ptrdiff_t(n));
}

EntryPointRecord ReadEntryPoint(std::span<const uint8_t, kEntryPointSize> in) {
    const uint8_t* p = in.data();
    EntryPointRecord r;
    r.kind = Get32(p, 0);
    r.index = Get32(p, 4);
    r.reserved = Get32(p, 8);
    r.entry = Get32(p, 12);
    r.flags = Get32(p, 16);
    r.frame = int32_t(Get32(p, 20));
    CopyIn(r.text, p, 24);
    return r;
}

void WriteEntryPoint(const EntryPointRecord& r, std::span<uint8_t, kEntryPointSize> out) {
    uint8_t* p = out.data();
    Put32(p, 0, r.kind);
    Put32(p, 4, r.index);
    Put32(p, 8, r.reserved);
    Put32(p, 12, r.entry);
    Put32(p, 16, r.flags);
    Put32(p, 20, uint32_t(r.frame));
    CopyOut(r.text, p, 24);
}

void WriteDeleteAnswer(const VrDeleteResult& r, std::span<uint8_t, kDeleteAnswerSize> out) {
    uint8_t* p = out.data();
    // Widened before multiplying: 3,000,000 units give 6,144,000,000 bytes, more than 32 bits
    // hold.
    Put64(p, 0, uint64_t(uint32_t(r.dataSize)) * 2048);
    Put32(p, 8, uint32_t(r.playlistsDeleted));
    Put32(p, 12, uint32_t(r.cellsRemoved));
    Put32(p, 16, uint32_t(r.playlistsChanged));
}

// --- pending entry points ------------------------------------------------------------

int32_t PendingEntryPoints::Insert(const EntryPointRecord& r) {
    // Keeps the records sorted by frame, each frame once; a repeated frame returns -1 and changes
    // nothing. With frames 10 and 30 stored, 20 goes to position 1 and the record of frame 30 is
    // renumbered from 1 to 2.
    auto at = std::lower_bound(records_.begin(), records_.end(), r.frame,
                               [](const EntryPointRecord& e, int32_t f) { return e.frame < f; });
    if (at != records_.end() && at->frame == r.frame) return -1;
    // Taken as an index because the reserve below can invalidate the iterator.
    const size_t position = size_t(at - records_.begin());
    if (records_.size() == records_.capacity())
        records_.reserve(records_.empty() ? kPendingFirstRoom : records_.capacity() + kPendingGrowth);
    records_.insert(records_.begin() + ptrdiff_t(position), r);
    Renumber(position);
    return int32_t(position);
}

// The pointer holds until the next insertion or removal; null past the end.
const EntryPointRecord* PendingEntryPoints::At(uint32_t position) const {
    return position < records_.size() ? &records_[position] : nullptr;
}

const EntryPointRecord* PendingEntryPoints::FindFrame(int32_t frame) const {
    for (const EntryPointRecord& r : records_)
        if (r.frame == frame) return &r;
    return nullptr;
}

bool PendingEntryPoints::Remove(uint32_t position) {
    if (position >= records_.size()) return false;
    records_.erase(records_.begin() + ptrdiff_t(position));
    // The records behind the gap moved down by one, so their entry numbers follow.
    Renumber(position);
    return true;
}

// Restores the rule that entry equals the position; records before the start are unaffected by the
// change.
void PendingEntryPoints::Renumber(size_t from) {
    for (size_t i = from; i < records_.size(); ++i) records_[i].entry = uint32_t(i);
}

// --- shared ----------------------------------------------------------------------

bool SelectorOf(uint32_t kind, int32_t& selector) {
    // For other kinds the selector is left as it was.
    if (kind != kKindProgram && kind != kKindPlaylist) return false;
    selector = int32_t(kind - 1);
    return true;
}

int32_t ItemCount(VrHost& host, uint32_t kind) {
    return kind == kKindProgram ? host.disc().programs : kind == kKindPlaylist ? host.disc().playlists : 0;
}

bool IsRecordingInProgress(VrHost& host, uint32_t kind, uint32_t index) {
    // With 5 finished programs at indices 0 to 4, index 5 is the recording. A negative count is
    // ruled out first, since the cast would turn it into a huge index.
    return kind == kKindProgram && host.recordingActive() && host.disc().programs >= 0 &&
           index == uint32_t(host.disc().programs);
}

bool EditsBlocked(VrHost& host) { return host.recordingActive() || host.resources().playbackActive; }

uint32_t PrimaryTextCode(VrDiscHandle* disc) {
    // A failed query counts as code 0; otherwise only the low byte is used.
    const int32_t code = VRIfoGetPrimaryTextCharCode(disc, 0);
    return code < 0 ? 0 : uint32_t(code & 0xFF);
}

void ReadTextHalf(VrDiscHandle* disc, const uint8_t* pair, std::span<uint8_t, kItemTextSize> out) {
    // The user's language and the disc's text code choose which half of the pair is read.
    const int half = ReadHalf(CurrentUserLanguage(), PrimaryTextCode(disc));
    std::memcpy(out.data(), pair + size_t(half) * kTextHalf, kItemTextSize);
}

int32_t WriteTextHalf(VrDiscHandle* disc, std::span<const uint8_t> text, std::span<uint8_t, 2 * kItemTextSize> pair) {
    // Cleared first, so that whatever WriteHalf leaves unwritten is zero rather than old text.
    std::fill(pair.begin(), pair.end(), uint8_t(0));
    return WriteHalf(CurrentUserLanguage(), PrimaryTextCode(disc), text, pair);
}

int32_t CountAllEntryPoints(VrDiscHandle* disc, int32_t programs) {
    int32_t total = 0;
    for (int32_t id = 1; id <= programs; ++id) {
        VrPgPlInfo info{};
        // Ids start at 1. A positive error code is turned into -1, because returned as it is it
        // would pass for a count; one failing program ends the whole sum.
        if (const int32_t rc = VRFldGetPGPLInfo(disc, 0, id, &info, 0); rc != 0) return rc < 0 ? rc : -1;
        total += info.allEntryPoints;
    }
    return total;
}

}  // namespace vr::service

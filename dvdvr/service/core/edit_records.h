// The records of the program, playlist and entry-point commands as they
// travel (little-endian, read and written field by field), the pending
// entry points of the recording in progress, and what the edit handlers
// share: kinds, the counts the service keeps, and the text rules applied to
// the mounted disc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "vr/vr_handles.h"
#include "vr/vr_pgpl_info.h"

namespace vr::service {

class VrHost;

// Kinds on the wire.
inline constexpr uint32_t kKindProgram = 1;
inline constexpr uint32_t kKindPlaylist = 2;
inline constexpr uint32_t kKindCellTable = 4;

inline constexpr int32_t kEntryPointExists = int32_t(0x87780012);

// --- item information (144 bytes) -------------------------------------------------

inline constexpr size_t kItemTextSize = 64;
// The engine takes and gives an item text as two halves of this size.
inline constexpr size_t kEngineTextPair = 2 * kItemTextSize;
inline constexpr uint32_t kChangePicture = 1, kChangeText = 2, kChangeProtection = 4;

struct ItemInfoRecord {
    uint32_t kind = 0;
    uint32_t index = 0;
    uint32_t reserved = 0;
    uint32_t change = 0;  // in: what to change; out: 7
    int32_t frame = 0;
    std::array<uint8_t, kItemTextSize> text{};
    uint32_t isProtected = 0;
    uint64_t bytes = 0;
    uint32_t duration = 0;                // the engine's word at 148
    std::array<uint8_t, 8> times[3]{};    // the engine's bytes at 152, 160, 168
    uint32_t visibleCells = 0;            // 176
    uint32_t visibleEntryPoints = 0;      // 184
    uint32_t hiddenCells = 0;             // 180 - 176
    uint32_t hiddenEntryPoints = 0;       // 188 - 184
    uint32_t hasErasedParts = 0;          // 196
};
inline constexpr size_t kItemInfoSize = 4 * 4 + 4 + kItemTextSize + 4 + 8 + 4 + 3 * 8 + 5 * 4;
static_assert(kItemInfoSize == 144, "the item information record is 144 bytes");

ItemInfoRecord ReadItemInfo(std::span<const uint8_t, kItemInfoSize> in);
void WriteItemInfo(const ItemInfoRecord& r, std::span<uint8_t, kItemInfoSize> out);

// --- the extended item record (676 bytes) ------------------------------------------

inline constexpr size_t kItemTextLongest = 256;
inline constexpr uint32_t kItemGenre = 0x10, kItemFirstText = 0x20, kItemSecondText = 0x40;

struct ItemTextRecord {
    uint32_t flags = 0;
    uint32_t genre = 0;       // 1..13
    uint32_t firstKind = 0;   // 1..3
    uint32_t firstLength = 0;
    std::array<uint8_t, kItemTextLongest> first{};
    uint32_t secondLength = 0;
    std::array<uint8_t, kItemTextLongest> second{};
};
inline constexpr size_t kItemInfoExSize = kItemInfoSize + 4 * 4 + kItemTextLongest + 4 + kItemTextLongest;
static_assert(kItemInfoExSize == 676, "the extended item record is 676 bytes");

ItemTextRecord ReadItemText(std::span<const uint8_t, kItemInfoExSize> in);
void WriteItemText(const ItemTextRecord& r, std::span<uint8_t, kItemInfoExSize> out);

// --- item text on the disc: fields {code, length, bytes} ------------------------------

inline constexpr uint8_t kGenreCodeBase = 47;      // + genre 1..13
inline constexpr uint8_t kFirstTextCodeBase = 95;  // + kind 1..3
inline constexpr uint8_t kSecondTextCode = 128;

struct ItemTextField {
    uint8_t code;
    std::span<const uint8_t> bytes;
};
// The fields of an item text in their order; a field that runs past the end
// ends the list.
std::vector<ItemTextField> ParseItemText(std::span<const uint8_t> text);
// Removes every field whose code lies in [low, high].
void RemoveItemTextFields(std::vector<uint8_t>& text, uint8_t low, uint8_t high);
void AppendItemTextField(std::vector<uint8_t>& text, uint8_t code, std::span<const uint8_t> bytes);

// --- entry points (88 bytes) --------------------------------------------------------

inline constexpr uint32_t kEpByFrame = 1, kEpExists = 2, kEpHasText = 4;

struct EntryPointRecord {
    uint32_t kind = 0;
    uint32_t index = 0;
    uint32_t reserved = 0;  // a cell-table handle for kind 4
    uint32_t entry = 0;     // 0-based
    uint32_t flags = 0;
    int32_t frame = 0;
    std::array<uint8_t, kItemTextSize> text{};
};
inline constexpr size_t kEntryPointSize = 6 * 4 + kItemTextSize;
static_assert(kEntryPointSize == 88, "the entry-point record is 88 bytes");

EntryPointRecord ReadEntryPoint(std::span<const uint8_t, kEntryPointSize> in);
void WriteEntryPoint(const EntryPointRecord& r, std::span<uint8_t, kEntryPointSize> out);

// The deletion answer: bytes freed, playlists deleted, cells removed,
// playlists changed.
inline constexpr size_t kDeleteAnswerSize = 8 + 3 * 4;
static_assert(kDeleteAnswerSize == 20, "the deletion answer is 20 bytes");
void WriteDeleteAnswer(const VrDeleteResult& r, std::span<uint8_t, kDeleteAnswerSize> out);

// The entry points of the recording in progress, sorted by frame, one per
// frame, each record's index equal to its position.
class PendingEntryPoints {
public:
    // The position of the new record, or -1 when its frame is taken.
    int32_t Insert(const EntryPointRecord& r);
    const EntryPointRecord* At(uint32_t position) const;
    const EntryPointRecord* FindFrame(int32_t frame) const;
    bool Remove(uint32_t position);
    void RemoveFirst() { (void)Remove(0); }
    void Clear() { records_.clear(); }
    uint32_t Count() const { return uint32_t(records_.size()); }

private:
    void Renumber(size_t from);
    std::vector<EntryPointRecord> records_;
};

// --- shared by the handlers ----------------------------------------------------------

// 1 -> 0, 2 -> 1; false for another kind.
bool SelectorOf(uint32_t kind, int32_t& selector);
// The programs or playlists the service counts (0 for another kind).
int32_t ItemCount(VrHost& host, uint32_t kind);
// An index the client sent, before anything is added to it.
inline bool IndexBelow(uint32_t index, int32_t count) { return count > 0 && index < uint32_t(count); }
// The program index of the recording in progress while one runs.
bool IsRecordingInProgress(VrHost& host, uint32_t kind, uint32_t index);
// A structural edit must wait for the recording or playback to end.
bool EditsBlocked(VrHost& host);
// The disc's primary-text code (0 when it cannot be read).
uint32_t PrimaryTextCode(VrDiscHandle* disc);
// The half of a 128-byte pair the user reads.
void ReadTextHalf(VrDiscHandle* disc, const uint8_t* pair, std::span<uint8_t, kItemTextSize> out);
// Writes the text into its half of a cleared pair; 0 or 0x87780025.
int32_t WriteTextHalf(VrDiscHandle* disc, std::span<const uint8_t> text, std::span<uint8_t, 2 * kItemTextSize> pair);
// The sum of the entry points of every program (the engine's word at 188),
// or a negative engine code.
int32_t CountAllEntryPoints(VrDiscHandle* disc, int32_t programs);

}  // namespace vr::service

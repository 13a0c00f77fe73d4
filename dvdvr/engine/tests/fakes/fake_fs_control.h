// Control exports of the fake file-system plug-in: the discs it serves (one
// per module id) with their VR_MANGR.IFO and VR_MANGR.BUP, the objects of
// their AV files and their warnings.
#pragma once

#include <cstdint>

#include "kiso/export.h"

// Files of a fake disc.
inline constexpr int32_t kFakeIfo = 1;
inline constexpr int32_t kFakeBup = 2;

// Flags of a fake disc.
inline constexpr uint32_t kFakeAvDataUndescribed = 1;  // reads answer 0xFDFFFE9E
inline constexpr uint32_t kFakeIfoUnreadable = 2;      // VR_MANGR.IFO cannot be opened

// The answer of a write to a disc mounted read-only.
inline constexpr int32_t kFakeFsWriteRefused = static_cast<int32_t>(0xFDFFFFE0u);
// A read that delivers less than the whole file.
inline constexpr int32_t kFakeFsShortRead = static_cast<int32_t>(0xFDFFFFE1u);

// Replaces a file of the disc of a module; a negative size removes it.
KISO_CAPI void FakeFsSetFile(uint32_t moduleId, int32_t file, const uint8_t* bytes, int32_t size);
// Copies a file out; its size (-1 when absent) whatever the capacity.
KISO_CAPI int32_t FakeFsGetFile(uint32_t moduleId, int32_t file, uint8_t* out, int32_t capacity);
KISO_CAPI void FakeFsSetFlags(uint32_t moduleId, uint32_t flags);
// What the disc information reports from now on: the free sectors (the
// word at 24) and the sectors recordable at the asked peak rate (the word
// at 44: `recordable` less `lostPerMbit` for every whole Mbit/s); all 0
// reports neither.
KISO_CAPI void FakeFsSetFreeSectors(uint32_t moduleId, uint32_t freeSectors, uint32_t recordableSectors,
                                    uint32_t sectorsLostPerMbit);
// Objects of a kind (2 movie VOB, 3 still VOB group, 4 additional audio).
KISO_CAPI void FakeFsSetObjects(uint32_t moduleId, int32_t kind, int32_t count);
KISO_CAPI int32_t FakeFsObjects(uint32_t moduleId, int32_t kind);
// The id of the object at a place (1-based, disc order) of a kind, or -1.
// Ids are 1..count after every read or write of the image; a split between
// two gives both pieces new ids, a deletion leaves a gap.
KISO_CAPI int32_t FakeFsObjectId(uint32_t moduleId, int32_t kind, int32_t position);
// Sectors of the object at a place of a kind (-1: not known or no object).
// Objects get a size only when one was set for new objects; a split
// divides it, a cut of the tail shortens it.
KISO_CAPI int32_t FakeFsObjectSectors(uint32_t moduleId, int32_t kind, int32_t position);
// The size of every object created from now on (-1: not known).
KISO_CAPI void FakeFsSetNewObjectSectors(int32_t sectors);
// The engine's FSIO and FSED calls (CreateObject, which the encoder makes,
// aside) counted in one sequence: starts the sequence afresh, and its call
// nth (1-based; 0 for none) answers `result` as an injected fault would.
KISO_CAPI void FakeFsFailCall(int32_t nth, int32_t result);
// Calls of the sequence so far.
KISO_CAPI int32_t FakeFsCallCount(void);
// The slot name of call n of the sequence ("PiFsioWriteIfo"), or null.
KISO_CAPI const char* FakeFsCallName(int32_t n);
// File-system disc handles still mounted.
KISO_CAPI int32_t FakeFsMounted(void);
// Forgets every disc (files, flags, objects, mounts), the call sequence
// and the size of new objects.
KISO_CAPI void FakeFsResetDiscs(void);

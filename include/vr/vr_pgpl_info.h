// Records that the engine fills for its host about programs, playlists,
// still pictures and entry points. They cross the service boundary as they
// are, so their sizes and field offsets are fixed.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr {

// A date and time: 16-bit year, then month, day, hour, minute, second and
// a last byte (the fields within the second of a movie recording, else 0).
struct VrPgPlTime {
    uint16_t year;
    uint8_t month, day, hour, minute, second, last;
};
static_assert(sizeof(VrPgPlTime) == 8);

// The summary of one program (selector 0) or playlist (selector 1).
struct VrPgPlInfo {
    int32_t selector;
    int32_t id;
    int32_t contentKind;      // 0 only movie cells, 1 only still cells, 2 both or none
    int32_t repPictFrame;     // visible frame, -1 for none
    uint8_t textAscii[64];
    uint8_t textOther[64];
    int32_t dataSize;         // sectors; 0 for a playlist
    int32_t duration;         // visible frames
    VrPgPlTime creationTime;  // zero for a program
    VrPgPlTime firstRecordingTime;
    VrPgPlTime lastRecordingTime;
    int32_t visibleCells;
    int32_t allCells;
    int32_t visibleEntryPoints;
    int32_t allEntryPoints;
    uint16_t programType;     // PG_TY; bit 7 protects the program
    uint8_t unused[2];
    int32_t hasErasedParts;   // 1 when temporarily erased material is inside
};
static_assert(sizeof(VrPgPlInfo) == 200);
static_assert(offsetof(VrPgPlInfo, textAscii) == 16 && offsetof(VrPgPlInfo, dataSize) == 144);
static_assert(offsetof(VrPgPlInfo, creationTime) == 152 && offsetof(VrPgPlInfo, visibleCells) == 176);
static_assert(offsetof(VrPgPlInfo, programType) == 192 && offsetof(VrPgPlInfo, hasErasedParts) == 196);

// One still picture.
struct VrStillInfo {
    int32_t audioKind;           // 0 none, 1 own audio, 2 additional audio, 3 both
    int32_t erased;              // 2 when the picture is temporarily erased, else 0
    int32_t additionalErased;    // TE of its additional-audio entry
    int32_t ownAudioFrames;
    int32_t additionalAudioFrames;
};
static_assert(sizeof(VrStillInfo) == 20);

// An entry point: its type (1 with a text), its cell, its position in the
// cell and its text halves.
struct VrEpInfo {
    int32_t epType;
    int32_t cellId;
    int32_t frame;
    uint8_t ascii[64];
    uint8_t last[64];
};
static_assert(sizeof(VrEpInfo) == 140);

// A place in a program (selector 0) or playlist (1) at an interface: id
// 1-based or -1 for none, frame from its first frame or -1 for none.
struct VrPgPlPosition {
    int32_t selector;
    int32_t id;
    int32_t frame;
    bool operator==(const VrPgPlPosition&) const = default;
};
static_assert(sizeof(VrPgPlPosition) == 12);

// What the deletion of a program or playlist did, for its caller. The
// first two words belong to the caller and are left alone; the counters
// start at 0.
struct VrDeleteResult {
    int32_t callerWords[2];
    int32_t playlistsDeleted;
    int32_t cellsRemoved;     // playlist cells taken out
    int32_t playlistsChanged; // playlists written back
    int32_t dataSize;         // sectors of the deleted program
};
static_assert(sizeof(VrDeleteResult) == 24);
static_assert(offsetof(VrDeleteResult, playlistsDeleted) == 8 && offsetof(VrDeleteResult, cellsRemoved) == 12 &&
              offsetof(VrDeleteResult, playlistsChanged) == 16 && offsetof(VrDeleteResult, dataSize) == 20);

}  // namespace vr

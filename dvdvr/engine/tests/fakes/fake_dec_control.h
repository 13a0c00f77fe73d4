// Control exports of the fake decoder plug-in: what its slots were called
// with, the positions and states it answers, a hook run inside DecodeStart,
// its stop callback and the thread that reads the caches it was given.
#pragma once

#include <cstdint>

#include "kiso/export.h"

// What the fake saw and answers, per module.
struct FakeDecModule {
    int32_t state;             // module state GetCurrentStatus reports (2 stopped, 8 playing, ...)
    int32_t position;          // its play position
    int32_t seekResult;        // DecodeSeek's answer; -1: the frame asked for
    int32_t streams[5];        // the stream values Query answers and Select stores
    int32_t selects;           // SelectDecodeStreams calls
    int32_t vobInfoPacks;      // SetVobInfoPack calls
    int32_t programs;          // SetProgram calls
    int32_t programCells;      // cells of the last program list
    int32_t programEntries[8][4];  // its first cells {type, vob, start, end}
    int32_t lastStart;         // DecodeStart's start frame
    int32_t lastDuration;
    int32_t lastFlags;
    int32_t lastSeek;          // DecodeSeek's frame
    int32_t lastOneFrame;      // DecodeOneFrame's frame
    int32_t lastControlMask;
};

// The record of a module (1, 2, 3 or 5); false for another id.
KISO_CAPI bool FakeDecGetModule(uint32_t moduleId, FakeDecModule* out);
// Replaces state, position, seekResult and streams of a module; a
// negative state forgets the module's record (counters included) instead.
KISO_CAPI void FakeDecScript(uint32_t moduleId, int32_t state, int32_t position, int32_t seekResult,
                             const int32_t* streams);
// A function DecodeStart calls before it answers (null: none).
KISO_CAPI void FakeDecSetStartHook(void (*hook)(void* context), void* context);
// Calls the engine's stop callback of a module on the calling thread, as
// the decoder's own thread does when playback ends; its answer.
KISO_CAPI int32_t FakeDecSendStop(uint32_t moduleId, int32_t frame, int32_t cause, int32_t value);
// Walks of the caches the reader thread has made since the fake was
// loaded; the thread runs from the first SetVobInfoPack of a resource to
// its free. Each walk reads every list, nested lists included.
KISO_CAPI int64_t FakeDecCacheReads(void);

// What the playback extra commands of the fake decoder saw (the video
// window, picture size, plain files, volume and colour key), for every
// module together.
struct FakeDecPlayLog {
    int32_t windowCalls;
    uint32_t window[14];        // the last 56-byte window record
    int32_t pictureSizeCalls;
    int32_t playFileCalls;
    char playFile[256];         // the last file name
    int32_t fileRangeCalls;
    int32_t fileSeekCalls;
    int32_t fileRequest[7];     // the last range or seek request
    int32_t volume;             // as last set (0 at first)
    int32_t volumeSets;
    int32_t colorKey[4];
};
KISO_CAPI void FakeDecPlayRead(FakeDecPlayLog* out);

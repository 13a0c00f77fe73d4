// Control exports of the fake encoder plug-in: what its delivery thread
// hands the engine after EncodeStart, and the stop information it ends
// with.
#pragma once

#include <cstdint>

#include "kiso/export.h"

struct FakeEncDelivery {
    int32_t entries;          // movie: VOBUs delivered after EncodeStart
    int32_t vobuSectors;      // VOBU_SZ of each
    int32_t vobuFields;       // VOBU_PB_TM of each (fields)
    int32_t intervalMs;       // pause after each entry
    int32_t autoStop;         // 1: the stop follows the last entry without EncodeStop
    int32_t cutCount;         // stop information: frames or pictures to cut
    int32_t writtenDelta;     // stop information: written size = sectors delivered + this
    int32_t stopCause;
    int32_t pictureSectors;   // still: video part of each picture
    int32_t audioSectors;     // still with audio: audio part of each picture
    int32_t audioValue;       // still with audio: the value reported with it
    int32_t endPtmDelta;      // added to the end time the stop information reports
};

// Replaces the delivery of every later EncodeStart (the default: 8 VOBUs of
// 100 sectors and 30 fields, stop on EncodeStop, cause 1, pictures of 20
// sectors).
KISO_CAPI void FakeEncSetDelivery(const FakeEncDelivery* delivery);
// The default delivery.
KISO_CAPI void FakeEncDefaultDelivery(FakeEncDelivery* out);
// The state the status of an allocated resource reports from now on
// (-1: its own).
KISO_CAPI void FakeEncReportState(int32_t state);
// The duration in frames the last EncodeStart asked for (-1 before any).
KISO_CAPI int32_t FakeEncLastStartFrames(void);
// Stop callbacks the fake has made since it was loaded.
KISO_CAPI int32_t FakeEncStopsSent(void);

// What the fake encoder's extra commands and its encoder interface saw
// (VRFakeEnc only): the graph loads, the time-shift store, the graph runs,
// the input, the tuner requests and every setting handed to the interface.
struct FakeEncExtraLog {
    int32_t loadKind;            // last load: 0 none, 1 module path, 2 class id, 3 capture module
    int32_t loads;
    char loadName[256];          // path or module name of the last load
    void* loadNotify;            // the notify object it was given
    int32_t timeShiftStores;
    uint32_t timeShiftMode, timeShiftMaxFiles, timeShiftFileMiB;
    char timeShiftFolder[256];
    int32_t graphRunning;
    int32_t runs, stops;
    int32_t runWithBlock;        // the last run came with a block
    int32_t inputPort;
    int32_t tunerCalls;
    uint32_t lastTunerKind, lastTunerValue;
    int32_t encoderHandedOut;    // PIENC_CMD_GET_ENCODER answers given
    int32_t encoderRefs;         // references held on the interface beyond the fake's own
    uint32_t channel;
    int32_t channelCalls;
    int32_t volumeAtTune;        // the volume while the last channel was tuned
    uint32_t audioMode;
    int32_t audioModeSets;
    int32_t volume;
    int32_t volumeSets;
    uint32_t boardParam[3];      // number, table flags, value of the last set
    int32_t boardSets;
    int32_t color[5];
    int32_t colorSets;
    uint32_t videoOptions;
    int32_t optionSets;
    uint32_t reserved[4];        // the reserved operation's four arguments
    int32_t reservedCalls;
    uint32_t liveTimeShiftMode;  // the store's mode as the timeshift mode command left it
    int32_t timeShiftModeSets;
    uint32_t shiftTime[2];       // the last reader delay {first, second}
    int32_t shiftTimeSets;
    int32_t segmentQueries;      // a query answers {request's first word, 1, 2, 3, 4, 5}
    int32_t notifySets;          // the service's notify hooks handed over
};

// Forgets the log and unloads the fake graph (the interface's settings go
// back to their start values).
KISO_CAPI void FakeEncExtraReset(void);
KISO_CAPI void FakeEncExtraRead(FakeEncExtraLog* out);
// Calls the service's notify hook 1, 2 or 3 (stop, reserved, event) with
// (a, b, 0) on the calling thread, as the encoder's own threads do; false
// when none was handed over.
KISO_CAPI bool FakeEncCallHook(int32_t which, uint32_t a, uint32_t b);

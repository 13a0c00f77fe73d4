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
// Stop callbacks the fake has made since it was loaded.
KISO_CAPI int32_t FakeEncStopsSent(void);

// The channel-setting library TuneHelper.so: the viewer's channel table of
// 124 positions and the display channel of one position. Its functions were
// bound by ordinal and are exported as TuneHelper_<n>.
//
// The table stays inside one process: an array of 124 native records of
// 48 bytes in their field order.
#pragma once

#include <cstdint>

#include "kiso/export.h"

#define TUNEHELPER_POSITIONS 124
#define TUNEHELPER_NAME_BYTES 40

/* One position of the channel table; an entry with tuning channel 0 is empty. */
typedef struct TuneHelperEntry {
    int32_t tuning;  /* terrestrial 1..62, cable 100 + its number */
    int32_t display; /* the channel number shown to the user */
    char name[TUNEHELPER_NAME_BYTES]; /* station name, UTF-8, zero-terminated, cut at a whole character */
} TuneHelperEntry;

#ifdef __cplusplus
static_assert(sizeof(TuneHelperEntry) == 48, "a channel table entry is 48 bytes");
#endif

/* Ordinal 1: fills the 124 entries from the station table; non-zero on
   success, 0 for a null table. */
typedef int TuneHelperFillTableFn(TuneHelperEntry* table);
/* Ordinal 2: sets the display channel of a position 1..124; non-zero on
   success, 0 for a position outside 1..124, a channel outside 1..0xFFFF, an
   unused position or a failed write. */
typedef int TuneHelperSetDisplayFn(int position, int display);

KISO_CAPI int TuneHelper_1(TuneHelperEntry* table);
KISO_CAPI int TuneHelper_2(int position, int display);

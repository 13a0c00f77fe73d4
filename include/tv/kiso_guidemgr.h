// The reservation manager library KISO_GUIDEMGR.so: stores, checks and
// enumerates the reservations of the programme guide's tree and of the
// timer's own tree. Its functions were bound by ordinal and are exported as
// KISO_GUIDEMGR_<n>; the viewer binds KISO_EPGGetNextResSpan by name.
//
// The records passed stay inside one process: the weekly record and the
// new-reservation record are native structs in their field order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiso/export.h"

// Trees, reservation kinds and reason codes.
#define GUIDEMGR_TREE_GUIDE 1
#define GUIDEMGR_TREE_TIMER 2

#define GUIDEMGR_KIND_RECORD 1     /* record to the hard disk ("DSVCAP") */
#define GUIDEMGR_KIND_VIEW 2       /* viewing ("DSTVUI") */
#define GUIDEMGR_KIND_RECORD_DVD 3 /* record to DVD-RAM ("DVDCAP") */

#define GUIDEMGR_REASON_NONE 0
#define GUIDEMGR_REASON_NO_ROOM 1          /* longer than the recordable minutes */
#define GUIDEMGR_REASON_OVERLAP 2          /* overlaps a reservation of the timer's tree */
#define GUIDEMGR_REASON_NO_NUMBER 3        /* 001..999 all taken */
#define GUIDEMGR_REASON_WRITE_FAILED 4
#define GUIDEMGR_REASON_NOT_INSTALLED 5    /* the suite's AppPath key is missing */
#define GUIDEMGR_REASON_BAD_REQUEST 6      /* malformed times, unknown channel or kind */
#define GUIDEMGR_REASON_NO_FREE_SPACE 11   /* free space of the recording folder unreadable */
#define GUIDEMGR_REASON_STARTED 13         /* edit after the start has passed */

// Channels that are not station positions.
#define GUIDEMGR_CHANNEL_SVIDEO 200
#define GUIDEMGR_CHANNEL_VIDEO 210
#define GUIDEMGR_POSITIONS 124

// Date-time texts "%04d%02d%02d%02d%02d" (year, month, day, hour, minute),
// local time. An out buffer for one holds GUIDEMGR_DATETIME_BYTES.
#define GUIDEMGR_DATETIME_BYTES 13

#ifdef __cplusplus
extern "C" {
#endif

// Ten int32 in this order: weekdays set; 1 when all seven are set; Sunday ..
// Saturday (0 or 1 each); 0.
typedef struct GuideWeeklyRecord {
    int32_t count;
    int32_t every_day;
    int32_t days[7];   // [0] Sunday .. [6] Saturday
    int32_t zero;
} GuideWeeklyRecord;

// A new reservation, as the manual reservation dialog hands it over.
typedef struct GuideNewReservation {
    int16_t channel;           // position 1..124, or 200 / 210
    const char* start;         // date-time text
    const char* end;           // date-time text; the start text for viewing
    int16_t kind;              // GUIDEMGR_KIND_*
    int16_t quality;           // 1, 4, 7
    GuideWeeklyRecord weekly;
} GuideNewReservation;

// 2: deletes one of the timer's own reservations (tree must be 2).
KISO_CAPI int KISO_GUIDEMGR_2(int32_t tree, int32_t number);
// 3: the station at a position (1..124, 200, 210): its name (cut to room
// bytes with its zero; name may be null), its tuning channel and its display
// channel. 0 for a position that holds none.
KISO_CAPI int KISO_GUIDEMGR_3(int32_t position, char* name, int32_t room, int32_t* tuning_out,
                              int32_t* display_out);
// 7: the reason code of the last failed add or edit.
KISO_CAPI int KISO_GUIDEMGR_7(int32_t zero);
// 8: non-zero when the channel (position, 200 or 210) may be reserved now.
KISO_CAPI int KISO_GUIDEMGR_8(int32_t channel);
// 9: the position of a reservation key's "Channel" value; 0 for none.
KISO_CAPI int KISO_GUIDEMGR_9(int32_t channel_value);
// 10: one stored reservation of a tree, by number.
KISO_CAPI int KISO_GUIDEMGR_10(int32_t tree, int32_t number, int16_t* position_out, char* name, int32_t room,
                               char* datetime, int32_t* duration_out, int16_t* kind_out, int16_t* quality_out,
                               int32_t zero, GuideWeeklyRecord* weekly_out);
// 11: replaces a reservation of the timer's tree; the replacement's number.
KISO_CAPI int KISO_GUIDEMGR_11(int32_t number, int32_t channel, const char* start, const char* end, int32_t kind,
                               int32_t quality, const GuideWeeklyRecord* weekly, int32_t* new_number_out);
// 12: the minutes that the recording folder still holds at a quality.
KISO_CAPI int KISO_GUIDEMGR_12(int32_t quality, int32_t* minutes_out);
// 13: stores a new reservation in the timer's tree; its number.
KISO_CAPI int KISO_GUIDEMGR_13(const GuideNewReservation* reservation, int32_t* number_out);
// 14, 15: the first and the next reservation of both trees (the guide's
// first, each in key order); 0 after the last.
KISO_CAPI int KISO_GUIDEMGR_14(uint8_t* source_out, int16_t* channel_out, char* name, int32_t room, char* datetime,
                               int32_t* duration_out, int16_t* kind_out, int16_t* quality_out, int32_t zero,
                               int32_t* number_out, GuideWeeklyRecord* weekly_out);
KISO_CAPI int KISO_GUIDEMGR_15(uint8_t* source_out, int16_t* channel_out, char* name, int32_t room, char* datetime,
                               int32_t* duration_out, int16_t* kind_out, int16_t* quality_out, int32_t zero,
                               int32_t* number_out, GuideWeeklyRecord* weekly_out);
// 16: deletes a reservation of either tree; a weekly one moves on to its
// next occurrence instead.
KISO_CAPI int KISO_GUIDEMGR_16(int32_t tree, int32_t number);
// 18: the minutes to the next reservation of either tree.
KISO_CAPI int KISO_GUIDEMGR_18(const uint8_t* respri, int32_t* minutes_out, int32_t, int32_t, int32_t, int32_t);
// 19: called at network-recorder start-up.
KISO_CAPI int KISO_GUIDEMGR_19(int32_t mode);
// 20: the station name of a tuning channel (cut to room bytes with its
// zero) and, when display_out is given, its display channel.
KISO_CAPI int KISO_GUIDEMGR_20(int32_t tuning_channel, char* name, int32_t room, int32_t zero, int32_t* display_out);
// The viewer's question: minutes to the next reservation of either tree.
KISO_CAPI int KISO_EPGGetNextResSpan(int32_t zero, int32_t* minutes_out, int32_t, int32_t, int32_t, int32_t);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(GuideWeeklyRecord) == 40, "the weekly record is ten int32");
#endif

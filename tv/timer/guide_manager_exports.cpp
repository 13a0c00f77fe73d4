// The C interface of KISO_GUIDEMGR.so over the process's GuideManager.
// Out pointers may be null; texts are cut to the caller's room at a
// character boundary and nothing is written past a given buffer.
#include <cstring>

#include "platform/text/cp932.h"
#include "tv/kiso_guidemgr.h"
#include "tv/timer/guide_manager.h"
#include "tv/timer/station_table.h"

using kiso::timer::ProcessGuideManager;
using kiso::timer::ReservationRequest;
using kiso::timer::ReservationView;

namespace {

// `room` counts the terminating zero: 31 leaves at most 30 bytes of text, and 1 gives an empty
// string.
void CopyText(const std::string& text, char* buffer, int32_t room) {
    if (!buffer || room <= 0) return;
    std::string_view cut = kiso::text::CutUtf8Bytes(text, size_t(room) - 1);
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
}

// Converts to the caller's narrower type, such as int to int16_t or uint8_t, and skips an out
// pointer that is null.
template <typename T, typename V>
void Put(T* out, V value) {
    if (out) *out = T(value);
}

// `datetime` comes without a length, so a caller that passes it must provide
// GUIDEMGR_DATETIME_BYTES. Each output is optional by itself.
void PutView(const ReservationView& v, uint8_t* source, int16_t* channel, char* name, int32_t room, char* datetime,
             int32_t* duration, int16_t* kind, int16_t* quality, int32_t* number, GuideWeeklyRecord* weekly) {
    Put(source, v.source);
    Put(channel, v.position);
    CopyText(v.name, name, room);
    CopyText(v.datetime, datetime, GUIDEMGR_DATETIME_BYTES);
    Put(duration, v.duration);
    Put(kind, v.kind);
    Put(quality, v.quality);
    Put(number, v.number);
    if (weekly) *weekly = v.weekly;
}

// With no station it answers 0 and leaves the caller's variables as they were.
int PutStation(const std::optional<kiso::timer::Station>& s, char* name, int32_t room, int32_t* tuning,
               int32_t* display) {
    if (!s) return 0;
    CopyText(s->name, name, room);
    Put(tuning, s->tuning);
    Put(display, s->display);
    return 1;
}

// Reads at most 64 bytes of each text, so a start or end without a terminator is cut there instead
// of being read on. A null text becomes an empty one, and a null weekly record leaves the zeroed
// one, with no weekdays set.
ReservationRequest RequestOf(int32_t channel, const char* start, const char* end, int32_t kind, int32_t quality,
                             const GuideWeeklyRecord* weekly) {
    ReservationRequest r;
    r.channel = channel;
    r.start = start ? std::string(start, strnlen(start, 64)) : std::string();
    r.end = end ? std::string(end, strnlen(end, 64)) : std::string();
    r.kind = kind;
    r.quality = quality;
    if (weekly) r.weekly = *weekly;
    return r;
}

}  // namespace

// Deletes outright, a weekly reservation included, and refuses any tree but the timer's;
// KISO_GUIDEMGR_16 is the call that moves weekly ones on.
KISO_CAPI int KISO_GUIDEMGR_2(int32_t tree, int32_t number) {
    if (tree != GUIDEMGR_TREE_TIMER) return 0;
    return ProcessGuideManager().Delete(tree, number, false);
}

KISO_CAPI int KISO_GUIDEMGR_3(int32_t position, char* name, int32_t room, int32_t* tuning_out, int32_t* display_out) {
    return PutStation(kiso::timer::StationAt(position), name, room, tuning_out, display_out);
}

// The argument is ignored: the manager keeps one reason for the whole process, so it has to be
// asked right after the call that failed.
KISO_CAPI int KISO_GUIDEMGR_7(int32_t) { return ProcessGuideManager().LastReason(); }

KISO_CAPI int KISO_GUIDEMGR_8(int32_t channel) { return kiso::timer::StationAt(channel).has_value(); }

KISO_CAPI int KISO_GUIDEMGR_9(int32_t channel_value) {
    // Only the low 16 bits name the channel, so 0x10005 is looked up as 5. No match gives position
    // 0.
    auto s = kiso::timer::StationOfDisplay(channel_value & 0xFFFF);
    return s ? s->position : 0;
}

KISO_CAPI int KISO_GUIDEMGR_10(int32_t tree, int32_t number, int16_t* position_out, char* name, int32_t room,
                               char* datetime, int32_t* duration_out, int16_t* kind_out, int16_t* quality_out, int32_t,
                               GuideWeeklyRecord* weekly_out) {
    ReservationView v;
    if (!ProcessGuideManager().Read(tree, number, v)) return 0;
    // Source and number are passed as null because the caller named both itself.
    PutView(v, nullptr, position_out, name, room, datetime, duration_out, kind_out, quality_out, nullptr, weekly_out);
    return 1;
}

KISO_CAPI int KISO_GUIDEMGR_11(int32_t number, int32_t channel, const char* start, const char* end, int32_t kind,
                               int32_t quality, const GuideWeeklyRecord* weekly, int32_t* new_number_out) {
    // The number goes through a local, so the caller's variable changes only on success.
    int32_t made = 0;
    if (!ProcessGuideManager().Replace(number, RequestOf(channel, start, end, kind, quality, weekly), made)) return 0;
    Put(new_number_out, made);
    return 1;
}

KISO_CAPI int KISO_GUIDEMGR_12(int32_t quality, int32_t* minutes_out) {
    int32_t minutes = 0;
    if (!ProcessGuideManager().RecordableMinutes(quality, minutes)) return 0;
    Put(minutes_out, minutes);
    return 1;
}

KISO_CAPI int KISO_GUIDEMGR_13(const GuideNewReservation* r, int32_t* number_out) {
    // Refused before the manager is reached, so LastReason does not change for a null request.
    if (!r) return 0;
    int32_t made = 0;
    if (!ProcessGuideManager().Add(RequestOf(r->channel, r->start, r->end, r->kind, r->quality, &r->weekly), made))
        return 0;
    Put(number_out, made);
    return 1;
}

// Starts the enumeration that KISO_GUIDEMGR_15 continues. The cursor belongs to the process's one
// manager, so two callers enumerating at the same time would move each other's position.
KISO_CAPI int KISO_GUIDEMGR_14(uint8_t* source_out, int16_t* channel_out, char* name, int32_t room, char* datetime,
                               int32_t* duration_out, int16_t* kind_out, int16_t* quality_out, int32_t,
                               int32_t* number_out, GuideWeeklyRecord* weekly_out) {
    ReservationView v;
    if (!ProcessGuideManager().First(v)) return 0;
    PutView(v, source_out, channel_out, name, room, datetime, duration_out, kind_out, quality_out, number_out,
            weekly_out);
    return 1;
}

KISO_CAPI int KISO_GUIDEMGR_15(uint8_t* source_out, int16_t* channel_out, char* name, int32_t room, char* datetime,
                               int32_t* duration_out, int16_t* kind_out, int16_t* quality_out, int32_t,
                               int32_t* number_out, GuideWeeklyRecord* weekly_out) {
    ReservationView v;
    if (!ProcessGuideManager().Next(v)) return 0;
    PutView(v, source_out, channel_out, name, room, datetime, duration_out, kind_out, quality_out, number_out,
            weekly_out);
    return 1;
}

// Takes either tree and asks for weekly reservations to be moved on to their next occurrence; the
// others are deleted.
KISO_CAPI int KISO_GUIDEMGR_16(int32_t tree, int32_t number) {
    if (tree != GUIDEMGR_TREE_GUIDE && tree != GUIDEMGR_TREE_TIMER) return 0;
    return ProcessGuideManager().Delete(tree, number, true);
}

// Of the arguments only `minutes_out` is used; it may be null, and then the result just tells
// whether there is a next start.
KISO_CAPI int KISO_GUIDEMGR_18(const uint8_t*, int32_t* minutes_out, int32_t, int32_t, int32_t, int32_t) {
    int32_t minutes = 0;
    if (!ProcessGuideManager().MinutesToNext(minutes)) return 0;
    Put(minutes_out, minutes);
    return 1;
}

KISO_CAPI int KISO_GUIDEMGR_19(int32_t) { return 1; }

// The tuning slot stays null since the caller already gave that value.
KISO_CAPI int KISO_GUIDEMGR_20(int32_t tuning_channel, char* name, int32_t room, int32_t, int32_t* display_out) {
    return PutStation(kiso::timer::StationOfTuning(tuning_channel), name, room, nullptr, display_out);
}

// Same answer as KISO_GUIDEMGR_18, but here a null pointer is refused, because the manager writes
// straight into the caller's variable.
KISO_CAPI int KISO_EPGGetNextResSpan(int32_t, int32_t* minutes_out, int32_t, int32_t, int32_t, int32_t) {
    if (!minutes_out) return 0;
    return ProcessGuideManager().MinutesToNext(*minutes_out);
}

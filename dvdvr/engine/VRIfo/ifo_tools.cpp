/*
 * Converts between presentation times and frames, builds a time map from VOBU entries and moves a
 * date by a number of frames. The functions keep no state and work only on their arguments. Those
 * that take video attributes read the TV system to get their ticks or frames per second, and each
 * has its own answer when it is unknown. PtmRangeToFrames relies on IfoToolsPtmToFrames for both
 * of its ends.
 */
#include "dvdvr/engine/VRIfo/ifo_tools.h"

#include <cstring>
#include <ctime>

namespace vr::ifo {

int32_t IfoToolsPtmToFrames(VrVideoAttributes attr, uint64_t ptmBase) {
    const uint32_t perFrame = PtmPerFrame(attr.TvSystem);
    if (!perFrame) return kErrParam;
    return static_cast<int32_t>(static_cast<uint32_t>(ptmBase) / perFrame);
}

uint64_t IfoToolsFramesToPtm(VrVideoAttributes attr, int32_t frames) {
    const uint32_t perFrame = PtmPerFrame(attr.TvSystem);
    return static_cast<uint32_t>(static_cast<uint32_t>(frames) * perFrame);
}

int32_t PtmRangeToFrames(VrVideoAttributes attr, uint32_t startBase, uint32_t startExt, uint32_t endBase,
                         uint32_t endExt) {
    int32_t start = IfoToolsPtmToFrames(attr, startBase);
    if (start < 0) return start;
    int32_t end = IfoToolsPtmToFrames(attr, endBase);
    if (end < 0) return end;
    // Bases 3003 and 30030 at 3003 ticks per frame give 10 - 1 = 9 frames; an extension on the end
    // alone makes it 8, and extensions on both cancel out.
    if (startExt) --start;
    if (endExt) --end;
    return end - start;
}

uint32_t IfoToolsMakeTmap(VrTaggedList* out, uint32_t size, const VrTaggedList* vobus, uint32_t unit) {
    if (!vobus || unit == 0 || !IsListOfKind(vobus, *FindListKind(kTagVobuEntry))) return 0;
    const auto* entries = reinterpret_cast<const VrVobuEntry*>(vobus + 1);
    uint64_t total = 0;
    for (uint32_t i = 0; i < vobus->count; ++i) total += entries[i].VOBU_PB_TM;
    const uint32_t n = static_cast<uint32_t>((total + unit - 1) / unit);
    const uint32_t needed = sizeof(VrTaggedList) + n * sizeof(VrTmapEntry);
    if (!out || size < needed) return needed;

    *out = VrTaggedList{kTagTmapEntry, size, n, sizeof(VrTmapEntry)};
    auto* map = reinterpret_cast<VrTmapEntry*>(out + 1);
    if (n == 0) return needed;
    map[0] = VrTmapEntry{1, 0, 0};
    uint32_t written = 1;
    uint64_t t = 0, h = unit;
    uint32_t a = 0;
    for (uint32_t i = 0; i < vobus->count && written < n; ++i) {
        const uint32_t pb = entries[i].VOBU_PB_TM;
        t += pb;
        // With three VOBUs of 400 fields and a unit of 600, the map has two entries. The second
        // VOBU passes 600, so its entry holds VOBU 2, field 600 - 400 = 200 within it, and the
        // size of VOBU 1: `a` grows only after this test.
        if (t > h) {
            map[written++] = VrTmapEntry{static_cast<uint16_t>(i + 1), static_cast<uint16_t>(h - (t - pb)), a};
            h += unit;
        }
        a += entries[i].VOBU_SZ;
    }
    return needed;
}

VrDateTime AddFramesToDateTime(VrDateTime d, uint32_t frames, VrVideoAttributes attr) {
    const uint32_t f = FramesPerSecond(attr.TvSystem);
    if (!f) return d;
    // Works in fields, two per frame: at 30 frames per second, subSecond 10 plus 45 frames is 100
    // fields, which is 1 second and 40 fields.
    const uint32_t fields = d.subSecond + 2 * frames;
    const int8_t hours = static_cast<int8_t>(fields / (f * 7200));
    uint32_t rest = fields % (f * 7200);
    const uint32_t minutes = rest / (f * 120);
    rest %= f * 120;
    const uint32_t seconds = rest / (2 * f);
    const uint8_t sub = static_cast<uint8_t>(rest % (2 * f));

    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = d.month - 1;
    tm.tm_mday = d.day;
    tm.tm_hour = d.hour;
    tm.tm_min = d.minute;
    tm.tm_sec = d.second;
    const time_t t = timegm(&tm) + static_cast<time_t>(hours) * 3600 + minutes * 60 + seconds;
    std::tm out{};
    if (!gmtime_r(&t, &out)) return d;
    return VrDateTime{static_cast<uint16_t>((out.tm_year + 1900) % 10000), static_cast<uint8_t>(out.tm_mon + 1),
                      static_cast<uint8_t>(out.tm_mday), static_cast<uint8_t>(out.tm_hour),
                      static_cast<uint8_t>(out.tm_min), static_cast<uint8_t>(out.tm_sec), sub};
}

}  // namespace vr::ifo

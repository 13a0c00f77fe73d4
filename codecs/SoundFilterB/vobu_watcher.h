// Measures every VOBU of the multiplexed DVD stream as its packs go out:
// packs up to the end of the first picture, fields and packs, reported
// through the callback a caller sets in the settings.
#pragma once

#include <cstdint>

#include "codecs/stream_core.h"

namespace kiso::dst {

// {F, fields, packs} and the same three as arguments; 0 means failed.
using VobuReport = int32_t (*)(const int32_t* words, int32_t first_picture_packs, int32_t fields, int32_t packs);

class VobuWatcher {
public:
    // False when a report failed.
    bool Watch(const StreamCoreUnit* units, int32_t count, VobuReport report);
    // Reports the VOBU in progress and starts over; false when it failed.
    bool ReportLast(VobuReport report);
    void Clear() { f_ = p_ = n_ = l_ = 0; }

private:
    bool Report(VobuReport report);
    int32_t f_ = 0, p_ = 0, n_ = 0, l_ = 0;
};

}  // namespace kiso::dst

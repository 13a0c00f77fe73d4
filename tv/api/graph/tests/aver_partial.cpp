// A test stand-in for the board's control library that lacks the tuning,
// TV sound, parameter-record, settings-sync and video-option entries, and
// whose firmware reports ready on the fifth poll after initialisation.
#include <cstdint>

#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int polls_since_init = 0;
int setter_calls = 0;
}  // namespace

PARTIAL_EXPORT int AVER_HWInit() {
    polls_since_init = 0;
    return 0;
}
PARTIAL_EXPORT int AVER_Free() { return 0; }
PARTIAL_EXPORT int AVER_IsFWComplete(int32_t* ready) {
    *ready = ++polls_since_init >= 5 ? 1 : 0;
    return 0;
}
PARTIAL_EXPORT int AVER_SetTVSystem(int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetStreamType(int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetVideoResolution(int32_t, int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetGOPStructure(int32_t, int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetVideoBitRate(int32_t, int32_t, int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetAudioSampleRate(int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetAudioMode(int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetAudioBitRate(int32_t) { return ++setter_calls, 0; }
PARTIAL_EXPORT int AVER_SetClosedGOP(int32_t) { return ++setter_calls, 0; }
// Test support: firmware polls since the last initialisation, setter calls.
PARTIAL_EXPORT int AverPartial_Polls() { return polls_since_init; }
PARTIAL_EXPORT int AverPartial_Setters() { return setter_calls; }

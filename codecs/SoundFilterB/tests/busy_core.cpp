// Test support: a multiplexer core that refuses every other hand-over and
// the first flush, and keeps the bytes it takes per stream.
#include <cstdint>
#include <vector>

#include "codecs/stream_core.h"

namespace {
std::vector<uint8_t> g_streams[2];
int g_calls = 0, g_flushes = 0;
int32_t Take(int stream, StreamCoreUnit* units, int32_t count) {
    if (++g_calls % 2 == 0) return kMuxBusy;
    for (int32_t i = 0; i < count; ++i) g_streams[stream].insert(g_streams[stream].end(), units[i].data, units[i].data + units[i].length);
    return 0;
}
}  // namespace

KISO_CAPI std::vector<uint8_t>* BusyCore_Stream(int stream) { return &g_streams[stream]; }
KISO_CAPI int32_t BusyCore_Flushes() { return g_flushes; }
KISO_CAPI int32_t KVK202000(const StreamCoreOption*, int32_t) {
    g_streams[0].clear(), g_streams[1].clear();
    g_calls = g_flushes = 0;
    return 0;
}
KISO_CAPI int32_t KVK202010() { return 0; }
KISO_CAPI int32_t KVK202020(StreamCoreUnit* units, int32_t count) { return Take(0, units, count); }
KISO_CAPI int32_t KVK202030(StreamCoreUnit* units, int32_t count) { return Take(1, units, count); }
KISO_CAPI int32_t KVK202040() { return ++g_flushes == 1 ? kMuxBusy : 0; }
KISO_CAPI int32_t KVK202050() { return 0; }

// Feeds arbitrary bytes through the multiplexer module's input stages: the
// first byte picks the stage (even: video, odd: audio) and the sample size;
// the sink refuses every third hand-over. Every unit must lie inside memory
// the stage owns or the sample just given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codecs/SoundFilterB/es_input_stages.h"
#include "codecs/SoundFilterB/mux_filter.h"

namespace kiso::dst {
DstModule& ThisModule() {
    static MuxFilter module;
    return module;
}
}  // namespace kiso::dst

namespace {
int g_calls = 0;
size_t g_bytes = 0;
int32_t Sink(StreamCoreUnit* units, int32_t count) {
    if (++g_calls % 3 == 0) return kMuxBusy;
    for (int32_t i = 0; i < count; ++i) {
        if (units[i].length < 0 || (units[i].length > 0 && !units[i].data)) std::abort();
        volatile uint8_t touch = 0;
        for (int32_t k = 0; k < units[i].length; ++k) touch = static_cast<uint8_t>(touch ^ units[i].data[k]);
        g_bytes += static_cast<size_t>(units[i].length);
    }
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool video = (data[0] & 1) == 0;
    const size_t step = 1 + static_cast<size_t>(data[0] >> 1) * 97;
    kiso::dst::VideoInputStage v;
    kiso::dst::AudioInputStage a;
    kiso::dst::ChunkInput& stage = video ? static_cast<kiso::dst::ChunkInput&>(v) : a;
    if (!stage.Open(&Sink)) return 0;
    g_calls = 0;
    for (size_t at = 1; at < size;) {
        const size_t n = std::min(step, size - at);
        std::vector<uint8_t> sample(data + at, data + at + n);  // the sample's memory ends with the call
        int32_t rc = stage.Put(sample.data(), sample.size());
        if (rc == kMuxBusy) continue;  // offered again
        if (rc != 0) return 0;
        at += n;
    }
    for (int i = 0; i < 100 && stage.End() == kMuxBusy; ++i) {
    }
    return 0;
}

// The stream table stage: stamps every list of PES packets with the tag,
// class and third word of its stream before handing it down. It has one put
// per described stream; the multiplexer uses entry 0 for video and 1 for
// audio.
#pragma once

#include <array>
#include <cstdint>

#include "codecs/SoundCoreB/mux_stage.h"

namespace kiso::mux {

inline constexpr int32_t kKeyStreamDescription = 9001;
inline constexpr int32_t kStreamTableMaxStreams = 16;

struct StreamEntry {
    int32_t tag = 0;
    int32_t stream_class = 0;
    int32_t word = 0;
};

class StreamTableStage final : public MuxStage {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start() override { return opened_ ? 0 : kInvalid; }
    // The put of the first stream; putStream(1, ...) for the second.
    int32_t put(StreamCoreUnit* units, int32_t count) override { return putStream(0, units, count); }
    int32_t putAudio(StreamCoreUnit* units, int32_t count) { return putStream(1, units, count); }
    int32_t putStream(int entry, StreamCoreUnit* units, int32_t count);
    int32_t flush() override { return opened_ ? 0 : kInvalid; }
    void close() override { opened_ = false; }

    static constexpr int32_t kInvalid = 9003;
    static constexpr int32_t kIdentity = 9004;

private:
    bool opened_ = false;
    StageSink sink_;
    std::array<StreamEntry, kStreamTableMaxStreams> entries_{};
};

}  // namespace kiso::mux

// The padding-pack pipeline of the system multiplexer stage: a generator
// stage that writes one 2034-byte padding packet, a stream table stage and a
// PES/pack stage of its own, run once to make the 2048-byte padding pack the
// system stage emits when no stream may send.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/SoundCoreB/pes_pack_builder.h"
#include "codecs/SoundCoreB/pes_pack_stage.h"
#include "codecs/SoundCoreB/stream_table_stage.h"

namespace kiso::mux {

class PaddingGeneratorStage final : public MuxStage {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start() override { return 0; }
    int32_t put(StreamCoreUnit* units, int32_t count) override;
    int32_t flush() override { return 0; }
    void close() override { headers_ = {}; }

    static constexpr int32_t kNoMemory = 17001;
    static constexpr int32_t kNoDownstream = 17002;
    static constexpr int32_t kIdentity = 17003;

private:
    StageSink sink_;
    std::vector<uint8_t> headers_;
};

class PaddingPackPipeline {
public:
    // Keys 2 (where the pack goes) and 3 (the stage identity).
    int32_t open(const StreamCoreOption* options, int32_t count);
    // Makes the pack and hands it to the downstream of the open.
    int32_t run();
    void close();

    static constexpr int32_t kStageFailed = 18001;
    static constexpr int32_t kNoDownstream = 18002;
    static constexpr int32_t kIdentity = 18003;

private:
    PaddingGeneratorStage generator_;
    StreamTableStage table_;
    PesPackBuilder builder_;
    PesPackStage pes_pack_{builder_};
    StageSink table_sink_, pes_pack_sink_, out_sink_;
    int32_t description_[4] = {1, 65, 3, 0};
};

}  // namespace kiso::mux

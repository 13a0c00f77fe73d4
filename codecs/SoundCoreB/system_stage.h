// The system multiplexer stage proper: one pack queue per stream, the
// padding supply, and the multiplex rounds in which the pack scheduler
// chooses the order of the packs; every emitted pack gets its final pack
// header (SCR and program_mux_rate) and goes down as a list of byte ranges.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/SoundCoreB/pack_queue.h"
#include "codecs/SoundCoreB/pack_scheduler.h"
#include "codecs/SoundCoreB/system_mux_stage.h"

namespace kiso::mux {

class SystemStage final : public SystemStageRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start(UnitList& out) override;
    int32_t put(StreamCoreUnit* units, int32_t count) override;
    int32_t endOfStream() override;
    int32_t endStream(int32_t tag, int32_t stream_class) override;
    int32_t closing(UnitList& out) override;
    void close() override;

    static constexpr int32_t kNoMemory = 3025;
    static constexpr int32_t kInvalid = 3026;
    static constexpr int32_t kTooManyUnits = 3027;
    static constexpr int32_t kPlacement = 3029;
    static constexpr int32_t kNoSlot = 3030;

    int64_t packsEmitted() const { return emitted_; }
    // The slot a stream tag has taken (-1: none), and its waiting packs.
    int32_t slotOf(int32_t tag) const;
    int64_t waiting(int32_t slot) const { return queues_[static_cast<size_t>(slot)].waiting(); }

private:
    int32_t slotFor(int32_t tag, int32_t stream_class);
    int32_t queue(StreamCoreUnit* units, int32_t count, int32_t slot);
    // One multiplex round and its delivery.
    int32_t round(bool flush);
    void unblockDrained();
    bool anyEnded() const;
    bool roomFor(const PackSlot& pack) const;
    bool emit(const PackSlot& pack, bool rewrite);
    int32_t deliverPending();
    void releaseSent();

    PackScheduler* scheduler_ = nullptr;
    StageSink sink_;
    bool sector_mode_ = false;
    std::vector<PackQueue> queues_;
    // Padding supply: one padding pack (or zero block) sent as often as needed.
    std::vector<uint8_t> padding_bytes_;
    std::vector<StreamCoreUnit> padding_units_;
    int64_t padding_per_round_ = 0;
    std::vector<StreamCoreUnit> output_;
    int32_t output_count_ = 0;
    std::vector<uint8_t> header_area_;
    MuxBitWriter writer_;
    int64_t emitted_ = 0;
    bool failed_ = false;
    bool pending_ = false;        // a refused round's output waits to be delivered
    int32_t requeued_tag_ = -1;   // the list of that round, which will be offered again
    bool flush_round_done_ = false;
};

}  // namespace kiso::mux

// Entry points of the video and audio packetizer stages: they gather the
// caller's access units into batches, let the packetizing routines turn
// them into PES packets, hand the packets down, keep a refused batch to
// deliver again, and carry the unconsumed tail from one put to the next.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/SoundCoreB/mux_stage.h"

namespace kiso::mux {

// What turns gathered units into PES packets. packetize and finish report
// how many leading units they used up entirely; a unit they started on stays
// pending and they keep their own offset into it.
class PacketizerRoutines {
public:
    virtual ~PacketizerRoutines() = default;
    virtual int32_t open(const StreamCoreOption* options, int32_t count) = 0;
    virtual int32_t start(std::span<uint8_t> headers, UnitList& out) = 0;
    virtual int32_t packetize(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                              UnitList& out, int32_t& consumed) = 0;
    // As packetize at the end of the stream: uses up every unit.
    virtual int32_t finish(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                           UnitList& out, int32_t& consumed) = 0;
    // The stream's final items after the last packet.
    virtual int32_t end(std::span<uint8_t> headers, UnitList& out) = 0;
    virtual void close() = 0;
};

struct PacketizerShape {
    bool video;
    int32_t block_key;      // 4001 / 5001
    int32_t no_memory;      // 4007 / 5008
    int32_t invalid;        // 4008 / 5009
};
inline constexpr PacketizerShape kVideoPacketizer{true, 4001, 4007, 4008};
inline constexpr PacketizerShape kAudioPacketizer{false, 5001, 5008, 5009};

class PacketizerStage final : public MuxStage {
public:
    PacketizerStage(const PacketizerShape& shape, PacketizerRoutines& routines)
        : shape_(shape), routines_(routines) {}
    ~PacketizerStage() override { close(); }

    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start() override;
    int32_t put(StreamCoreUnit* units, int32_t count) override;
    int32_t flush() override;
    void close() override;

    // For tests and the core: a refused batch waits to be delivered again.
    bool putRetryPending() const { return put_retry_.pending; }
    int32_t pendingCount() const { return pending_count_; }
    size_t carryCapacity() const { return carry_.size(); }

private:
    enum class FlushPhase { Idle, EndBuilt, EndDelivered, FinalBuilt, Done };
    struct Retry {
        bool pending = false;
        int32_t n = 0, i = 0, r = 0, k = 0;  // where the batch began; units used
        int32_t end_n = 0, end_i = 0, end_r = 0;  // where its gathering ended
    };

    int32_t deliver();
    void dropConsumed(int32_t k);
    int32_t keepPending();

    PacketizerShape shape_;
    PacketizerRoutines& routines_;
    bool opened_ = false;
    bool routines_open_ = false;
    StageSink sink_;
    int32_t base_ = 0;
    int32_t limit_ = 0;
    std::vector<uint8_t> scratch_;
    std::vector<uint8_t> carry_;
    std::vector<StreamCoreUnit> pending_;
    int32_t pending_count_ = 0;
    std::vector<StreamCoreUnit> output_;
    int32_t output_count_ = 0;
    Retry put_retry_;
    FlushPhase flush_phase_ = FlushPhase::Idle;
};

}  // namespace kiso::mux

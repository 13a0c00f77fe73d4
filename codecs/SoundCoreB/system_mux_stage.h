// Entry points of the system multiplexer stage, the last of the chain: it
// hands its option list, extended by the pack scheduler's attachment, to the
// system stage proper, and delivers what the stage's start and closing steps
// produce to the caller's output.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/SoundCoreB/mux_stage.h"

namespace kiso::mux {

inline constexpr int32_t kKeyAttachCount = 3016;
inline constexpr int32_t kKeyAttachTable = 3017;
inline constexpr int32_t kKeyReleaseTable = 3018;
inline constexpr int32_t kSystemMaxOptions = 252;

// The system stage proper: queues the packs of every stream and emits them
// in order. Its put and its end-of-stream round hand their output down
// themselves (key 2 of its list).
class SystemStageRoutines {
public:
    virtual ~SystemStageRoutines() = default;
    virtual int32_t open(const StreamCoreOption* options, int32_t count) = 0;
    virtual int32_t start(UnitList& out) = 0;
    virtual int32_t put(StreamCoreUnit* units, int32_t count) = 0;
    virtual int32_t endOfStream() = 0;
    // The stream with this tag has delivered all it will: it is no longer
    // waited for. Its remaining packs still leave in order.
    virtual int32_t endStream(int32_t /*tag*/, int32_t /*stream_class*/) { return 0; }
    virtual int32_t closing(UnitList& out) = 0;
    virtual void close() = 0;
};

class SystemMuxStage final : public MuxStage {
public:
    // attach_table and release_table are handed on under keys 3017 and 3018.
    SystemMuxStage(SystemStageRoutines& routines, const void* attach_table, const void* release_table)
        : routines_(routines), attach_table_(attach_table), release_table_(release_table) {}
    ~SystemMuxStage() override { close(); }

    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start() override;
    int32_t put(StreamCoreUnit* units, int32_t count) override;
    int32_t flush() override;
    void close() override;
    // One stream has ended (the system stage's endStream).
    int32_t endStream(int32_t tag, int32_t stream_class);

    static constexpr int32_t kInvalid = 3026;

private:
    enum class FlushPhase { Idle, Ended, ClosingBuilt, Done };
    int32_t deliver(const UnitList& out);

    SystemStageRoutines& routines_;
    const void* attach_table_;
    const void* release_table_;
    const int32_t attach_count_ = 1;
    bool opened_ = false;
    StageSink sink_;
    UnitList closing_{};
    FlushPhase flush_phase_ = FlushPhase::Idle;
};

}  // namespace kiso::mux

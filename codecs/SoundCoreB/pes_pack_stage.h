// Entry points of the PES/pack stage: checks its identity and downstream,
// owns the two buffers in which the pack-building routines lay out the
// packs of each list (header bytes, and the records that describe the
// packs), and hands every built list down.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "codecs/SoundCoreB/mux_stage.h"

namespace kiso::mux {

class PesPackRoutines {
public:
    virtual ~PesPackRoutines() = default;
    // Parameter block from keys 14001..14004, and the routines' own set-up.
    virtual int32_t open(const StreamCoreOption* options, int32_t count) = 0;
    // Builds the packs for one list of PES packets of one stream.
    virtual int32_t build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                          UnitList& out) = 0;
    virtual void close() = 0;
};

inline constexpr int32_t kKeyVideoBound = 14001;
inline constexpr int32_t kKeyAudioBound = 14002;
inline constexpr int32_t kKeyPesPackReserved = 14003;
inline constexpr int32_t kKeyPesPackDvd = 14004;

class PesPackStage final : public MuxStage {
public:
    explicit PesPackStage(PesPackRoutines& routines) : routines_(routines) {}
    ~PesPackStage() override { close(); }

    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t start() override { return opened_ ? 0 : kInvalid; }
    int32_t put(StreamCoreUnit* units, int32_t count) override;
    int32_t flush() override { return opened_ ? 0 : kInvalid; }
    void close() override;

    static constexpr int32_t kNoMemory = 14005;
    static constexpr int32_t kInvalid = 14006;
    static constexpr int32_t kIdentity = 14007;
    static constexpr size_t kHeaderBytes = 40960;
    static constexpr size_t kOutputRecords = 1024;

private:
    PesPackRoutines& routines_;
    bool opened_ = false;
    StageSink sink_;
    std::vector<uint8_t> headers_;
    std::vector<StreamCoreUnit> output_;
    int32_t built_ = 0;  // packs in output_
    struct Refused {
        const StreamCoreUnit* units = nullptr;
        int32_t count = 0;
    } refused_;  // the list whose packs the stage below refused
};

}  // namespace kiso::mux

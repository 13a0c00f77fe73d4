// The pack-building routines of the PES/pack stage: PES packets of one
// stream become 2048-byte packs with placeholder pack headers, in the
// generic form (a lead-in pack with the system header before the first
// video) or the DVD form (whole packets per pack, the DVD system header in
// VOBU-start packs). The system stage gives the packs their final values.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/SoundCoreB/mux_bit_writer.h"
#include "codecs/SoundCoreB/pes_pack_stage.h"
#include "codecs/SoundCoreB/ps_headers.h"

namespace kiso::mux {

// Unit kinds the PES/pack stage hands on; the packetizers' kinds are raised
// by kPackedKindRaise.
inline constexpr int32_t kKindPackHeader = 2;
inline constexpr int32_t kKindSystemHeader = 3;
inline constexpr int32_t kPackedKindRaise = 100;
inline constexpr int32_t kPackBytes = 2048;

class PesPackBuilder final : public PesPackRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    int32_t build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out) override;
    void close() override {}

    int32_t vobuThreshold() const { return vobu_threshold_; }

private:
    bool leadIn(UnitList& out);
    // One pack from units[i..]; advances i. False when the bounds are hit.
    bool genericPack(const StreamCoreUnit* units, int32_t count, int32_t& i, UnitList& out);
    bool dvdPack(const StreamCoreUnit* units, int32_t count, int32_t& i, UnitList& out);
    bool packHeader(UnitList& out);
    bool headerRoom(int32_t bytes) const { return headers_end_ - writer_.position() >= bytes; }
    void readSequenceHeader(const StreamCoreUnit* units, int32_t count, int32_t at);

    SystemHeaderFields fields_{};
    SystemHeaderEntry video_entry_{0xB9, 1, 46};
    SystemHeaderEntry audio_entry_{0xB8, 0, 32};
    int32_t dvd_ = 0;
    bool first_call_ = true;
    int32_t vobu_threshold_ = 0;
    int32_t pictures_ = 0;  // since the last system header
    MuxBitWriter writer_;
    uint8_t* headers_end_ = nullptr;
};

}  // namespace kiso::mux

// The routines the exported multiplexer runs with for now: every stage hands
// the units it is given down unchanged, so what reaches the output callback
// is the caller's elementary-stream data in order, not yet packed into a
// program stream.
#include <algorithm>
#include <cstring>

#include "codecs/SoundCoreB/multiplexer.h"

namespace kiso::mux {

namespace {

// Appends as many records as the list has room for and returns that number. Only the records are
// copied; the bytes they point to stay where they are. With capacity 8, count 6 and five units
// offered, two are taken and count becomes 8. When nothing fits or nothing is offered, units is
// not read and 0 is returned.
int32_t CopyUnits(const StreamCoreUnit* units, int32_t count, UnitList& out) {
    int32_t n = std::min(count, out.capacity - out.count);
    if (n > 0) std::memcpy(out.units + out.count, units, static_cast<size_t>(n) * sizeof(StreamCoreUnit));
    out.count += std::max(n, 0);
    return std::max(n, 0);
}

class RelayPacketizer final : public PacketizerRoutines {
public:
    explicit RelayPacketizer(int32_t full) : full_(full) {}
    int32_t open(const StreamCoreOption*, int32_t) override { return 0; }
    int32_t start(std::span<uint8_t>, UnitList&) override { return 0; }
    int32_t packetize(const StreamCoreUnit* units, int32_t count, std::span<uint8_t>, UnitList& out,
                      int32_t& consumed) override {
        // A short copy is no error here: consumed alone tells how many units were taken, and the
        // result stays 0.
        consumed = CopyUnits(units, count, out);
        return 0;
    }
    int32_t finish(const StreamCoreUnit* units, int32_t count, std::span<uint8_t>, UnitList& out,
                   int32_t& consumed) override {
        consumed = CopyUnits(units, count, out);
        // Unlike packetize, the last call must take everything, so a short copy gives the code
        // handed to the constructor.
        return consumed == count ? 0 : full_;
    }
    int32_t end(std::span<uint8_t>, UnitList&) override { return 0; }
    void close() override {}

private:
    int32_t full_;
};

class RelayPesPack final : public PesPackRoutines {
public:
    int32_t open(const StreamCoreOption*, int32_t) override { return 0; }
    int32_t build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t>, UnitList& out) override {
        // There is no consumed count to report a short copy with, so it has to be an error.
        return CopyUnits(units, count, out) == count ? 0 : PesPackStage::kInvalid;
    }
    void close() override {}
};

class RelaySystem final : public SystemStageRoutines {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override {
        sink_ = FindSink(options, count);
        return sink_ ? 0 : SystemMuxStage::kInvalid;
    }
    int32_t start(UnitList& out) override {
        // An empty list makes SystemMuxStage::deliver return without calling the sink.
        out = UnitList{};
        return 0;
    }
    // The sink's result is returned unchanged, so a refusal reaches the caller of put.
    int32_t put(StreamCoreUnit* units, int32_t count) override { return sink_(units, count); }
    int32_t endOfStream() override { return 0; }
    int32_t closing(UnitList& out) override {
        out = UnitList{};
        return 0;
    }
    void close() override {}

private:
    StageSink sink_;
};

}  // namespace

MuxRoutines DefaultRoutines() {
    MuxRoutines r;
    // Each packetizer gets the error code of its own stream, so a failed finish shows whether
    // video or audio ran out of room.
    r.video = std::make_unique<RelayPacketizer>(kVideoPacketizer.invalid);
    r.audio = std::make_unique<RelayPacketizer>(kAudioPacketizer.invalid);
    r.pes_pack = std::make_unique<RelayPesPack>();
    r.system = std::make_unique<RelaySystem>();
    return r;
}

}  // namespace kiso::mux

// The packetizing routines of the video and audio packetizer stages: they
// turn gathered elementary-stream units into PES packets sized for one
// 2048-byte pack, in the generic form or the DVD form, and write placeholder
// time stamps counted in pictures or frames.
#pragma once

#include <cstdint>
#include <span>

#include "codecs/SoundCoreB/mux_bit_writer.h"
#include "codecs/SoundCoreB/packetizer_stage.h"

namespace kiso::mux {

// Unit kinds the packetizers hand on: their own headers and padding, and
// the input kind raised by 20 (video) or 30 (audio) for payload.
inline constexpr int32_t kKindPesHeader = 0;
inline constexpr int32_t kKindPaddingBody = 10;
inline constexpr int32_t kVideoPayloadKind = 20;
inline constexpr int32_t kAudioPayloadKind = 30;

// Input unit kinds.
inline constexpr int32_t kUnitSequenceHeader = 0;
inline constexpr int32_t kUnitGop = 1;
inline constexpr int32_t kUnitPicture = 2;
inline constexpr int32_t kUnitAudioFrame = 0;

// Appends a padding packet of n bytes (n >= 6) as a header unit and a body
// unit of 0xFF, their kinds raised by kind_raise.
void AppendPaddingPacket(MuxBitWriter& w, int32_t n, int32_t kind_raise, UnitList& out);

// Time-stamp indices of a packet: flags 0 (none), 2 (PTS) or 3 (PTS, DTS).
struct StampIndices {
    int flags = 0;
    uint64_t pts_index = 0;
    uint64_t dts_index = 0;
};

// Decode-order picture counters of a video stream.
struct PictureCounters {
    uint64_t decode_count = 0;
    uint64_t gop_first = 0;
    uint64_t wrap = 0;
};

// Counts a GOP or picture unit that begins in a packet (base kind 1 or 2)
// and, for the packet's first picture, sets its time-stamp indices.
void CountVideoUnit(PictureCounters& c, int32_t base_kind, int32_t temporal_reference, StampIndices& s);

// The PES fields and sizes of one packetizer.
struct PesPacketParams {
    uint8_t stream_id = 0xE0;
    uint8_t scrambling = 0;
    uint8_t priority = 0;
    uint8_t data_alignment = 0;
    uint8_t copyright = 0;
    uint8_t original = 1;
    int32_t dvd = 0;
    int32_t packet_size = 2034;    // PES packet plus its padding
    int32_t header_allowance = 22;
    uint64_t step = 1;             // time stamp = index x step + offset, 27 MHz
    uint64_t offset = 0;
    int32_t payload() const { return packet_size - header_allowance; }
};

// Where the routines stand in the units they were given.
struct UnitCursor {
    int32_t unit = 0;
    int32_t offset = 0;
};

class PesPacketizerBase : public PacketizerRoutines {
public:
    int32_t start(std::span<uint8_t> headers, UnitList& out) override;
    int32_t packetize(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                      int32_t& consumed) override;
    int32_t finish(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                   int32_t& consumed) override;
    int32_t end(std::span<uint8_t>, UnitList&) override { return 0; }
    void close() override {}

    const PesPacketParams& params() const { return params_; }

protected:
    using Stamps = StampIndices;

    // Makes one packet at the cursor; false when it adds no unit.
    virtual bool makePacket(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                            bool last) = 0;
    // Called at the start of every packetize and finish call.
    virtual void prepare(const StreamCoreUnit*, int32_t, UnitCursor&, bool) {}
    // Time stamps of a packet from a unit that begins in it; keeps the
    // picture or frame counters.
    virtual void stampUnit(const StreamCoreUnit& u, Stamps& s) = 0;

    // A generic packet: a full payload, or at the end whatever remains,
    // with padding or header stuffing for the room left.
    bool makeGeneric(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out, bool last);

    struct ParamKeys {
        int32_t packet_size, header_allowance, data_alignment, dvd, copyright, original;
    };
    void readParams(const StreamCoreOption* options, int32_t count, const ParamKeys& keys);

    int32_t run(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers, UnitList& out,
                int32_t& consumed, bool last);

    // Bytes from the cursor to the end of the units.
    static int64_t Available(const StreamCoreUnit* units, int32_t count, UnitCursor at);
    // Room for one more packet in the output list and the header buffer.
    bool roomFor(const UnitList& out, int32_t records) const;

    // Appends the payload pieces of n bytes from the cursor (advancing it);
    // on_unit_start is called for every unit that begins in them.
    template <class OnStart>
    void takePayload(const StreamCoreUnit* units, UnitCursor& at, int32_t n, UnitList& out, int32_t kind_raise,
                     OnStart on_unit_start);

    // Writes a PES header of the given packet size and header data length.
    StreamCoreUnit writeHeader(int32_t packet_bytes, int32_t header_data_length, const Stamps& s, bool pstd);
    // Appends a padding packet of n bytes (n >= 6).
    void appendPadding(int32_t n, UnitList& out);

    PesPacketParams params_;
    int32_t payload_kind_ = 0;
    int32_t offset_ = 0;  // into the first unit not yet packed
    MuxBitWriter writer_;
    uint8_t* headers_end_ = nullptr;
};

class VideoPesPacketizer final : public PesPacketizerBase {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    // For tests: time stamps in units of step (27 MHz).
    void setTimestampStep(uint64_t step) { params_.step = step; }

    int32_t vobuThreshold() const { return vobu_threshold_; }

private:
    bool makePacket(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out, bool last) override;
    void prepare(const StreamCoreUnit* units, int32_t count, UnitCursor& at, bool last) override;
    bool makeDvd(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out, bool last);
    void stampUnit(const StreamCoreUnit& u, Stamps& s) override;

    PictureCounters pictures_;
    bool vobu_open_ = false;
    int32_t vobu_pictures_ = 0;
    int32_t vobu_threshold_ = 0;
    bool waiting_for_sequence_ = false;  // DVD: nothing usable yet
};

class AudioPesPacketizer final : public PesPacketizerBase {
public:
    int32_t open(const StreamCoreOption* options, int32_t count) override;
    void setTimestampStep(uint64_t step) { params_.step = step; }

    int32_t framesPerPacket() const { return frames_per_packet_; }

private:
    bool makePacket(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out, bool last) override;
    void prepare(const StreamCoreUnit* units, int32_t count, UnitCursor& at, bool last) override;
    void stampUnit(const StreamCoreUnit& u, Stamps& s) override;
    bool makeFrames(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out, bool last);

    uint64_t frame_count_ = 0;
    int32_t frames_per_packet_ = 0;
};

}  // namespace kiso::mux

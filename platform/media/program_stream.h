// MPEG-2 program streams as the demultiplexer and the decoders read them:
// pack headers, system headers and PES packets, with the DVD private
// stream 1 sub-streams (AC-3, LPCM, sub-pictures). Every read is bounded by
// the bytes at hand; a unit that does not fit or does not parse is reported
// as damaged, never read past.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kiso::media::ps {

inline constexpr int64_t kNoPts = INT64_MIN;
inline constexpr size_t kDvdPackSize = 2048;

enum class StreamKind : uint8_t { None, Video, MpegAudio, Ac3, Lpcm, Subpicture };

struct PesPacket {
    uint8_t stream_id = 0;
    uint8_t substream = 0;  // private stream 1 only
    StreamKind kind = StreamKind::None;
    int64_t pts = kNoPts;  // 90 kHz
    const uint8_t* payload = nullptr;
    size_t payload_size = 0;
    // A stream's key: the stream id, and for private stream 1 the
    // sub-stream id in the low byte.
    uint16_t key() const { return static_cast<uint16_t>(stream_id << 8 | substream); }
};

enum class UnitType : uint8_t { Pack, SystemHeader, End, Pes };
enum class Parse : uint8_t { Ok, NeedMore, Damaged };

struct Unit {
    UnitType type = UnitType::Pack;
    size_t size = 0;  // bytes of the whole unit; known once NeedMore has 6 bytes
    PesPacket pes;    // for Pes (kind None for streams we do not read)
};

// The unit at p[0..n): NeedMore when it runs past n (size then tells how
// much is needed, when known), Damaged when it is not a unit.
Parse ParseUnit(const uint8_t* p, size_t n, Unit* out);

// The PES packets of a buffer of whole packs (such as 2048-byte DVD packs),
// in order; stops at the first damaged unit.
void ForEachPes(const uint8_t* p, size_t n, const std::function<void(const PesPacket&)>& fn);

// What the headers of an elementary stream tell.
struct VideoInfo {
    int width = 0, height = 0;
    int aspect_x = 4, aspect_y = 3;
    int64_t frame_time = 333667;  // 100 ns
    uint32_t bit_rate = 0;
    std::vector<uint8_t> sequence_header;  // from the start code up to the next GOP or picture
};
struct AudioInfo {
    int sample_rate = 0;
    int channels = 0;
    int bits = 16;
    int layer = 0;  // MPEG audio
    uint32_t bit_rate = 0;
};
// False when the payload holds no complete header.
bool ReadVideoInfo(const uint8_t* p, size_t n, VideoInfo* out);
bool ReadMpegAudioInfo(const uint8_t* p, size_t n, AudioInfo* out);
bool ReadAc3Info(const uint8_t* p, size_t n, AudioInfo* out);
// The three header bytes in front of DVD LPCM samples.
bool ReadLpcmInfo(const uint8_t* p, size_t n, AudioInfo* out);

// 90 kHz to 100 ns.
constexpr int64_t PtsToTime(int64_t pts) { return pts * 1000 / 9; }
// The distance from `base` to `pts` on the 33-bit wrapping clock, negative
// when `pts` lies up to 2^32 ticks before it.
int64_t PtsDelta(int64_t pts, int64_t base);

// Reads the units of a program stream through a positioned read. Keeps a
// window of the file; a unit that does not parse, or runs past the end of
// the file, is skipped up to the next pack header and reported as a
// discontinuity.
class Reader {
public:
    // Reads exactly `len` bytes at `pos`; false on failure.
    using ReadFn = std::function<bool(int64_t pos, uint8_t* buf, size_t len)>;
    // For a source still being written: how much of it is there now (below
    // 0: not known). The reader then fills its window only with what is
    // there, and asks for more (which may wait for the writer) only when a
    // unit needs it.
    using AvailableFn = std::function<int64_t()>;
    Reader(ReadFn read, int64_t length, AvailableFn available = {});

    void Seek(int64_t pos);
    // The next PES packet of a stream we read (kind not None). `pack_pos`
    // is the position of the pack it is in (or of the packet itself when it
    // is outside a pack). False at the end of the file or on a read error.
    bool Next(PesPacket* out, bool* discontinuity, int64_t* pack_pos);
    int64_t position() const { return window_pos_ + static_cast<int64_t>(cur_); }
    bool read_failed() const { return read_failed_; }

private:
    // Makes n bytes from cur_ available; false when the file ends first.
    bool Ensure(size_t n);
    // Skips to the next pack start code after cur_; false at the end.
    bool Resync();

    ReadFn read_;
    int64_t length_;
    AvailableFn available_;
    std::vector<uint8_t> buf_;
    int64_t window_pos_ = 0;
    size_t len_ = 0;
    size_t cur_ = 0;
    int64_t pack_pos_ = 0;
    bool read_failed_ = false;
};

}  // namespace kiso::media::ps

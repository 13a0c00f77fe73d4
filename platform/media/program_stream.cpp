/*
 * Splits an MPEG program stream into packs, system headers and PES packets, and reads format
 * details from the start of elementary streams. ParseUnit does the splitting on a byte range and
 * keeps no state; ForEachPes runs it over a complete buffer, and Reader runs it over a sliding
 * window of a file. Reader::Next asks Ensure for more bytes while a unit is incomplete and Resync
 * for the next pack header when one is damaged. Packets carry pointers into the caller's buffer or
 * the window, so a packet from Next is valid only until the next call to Next or Seek.
 */
#include "platform/media/program_stream.h"

#include <algorithm>
#include <cstring>

namespace kiso::media::ps {
namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

bool IsStartCode(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 1; }

// The 33 bits are stored as 3, 15 and 15, each group followed by a marker bit that the shifts
// drop. Bytes 21 00 05 BF 21 give 0, then 2 << 15 = 65536, then 24464: 90000, or one second.
int64_t ReadPts(const uint8_t* p) {
    return (int64_t{p[0]} >> 1 & 7) << 30 | int64_t{Be16(p + 1)} >> 1 << 15 | int64_t{Be16(p + 3)} >> 1;
}

// The sub-stream number counts only for private stream 1 (0xBD); for other ids it is ignored.
StreamKind KindOf(uint8_t stream_id, uint8_t sub) {
    if (stream_id >= 0xE0 && stream_id <= 0xEF) return StreamKind::Video;
    if (stream_id >= 0xC0 && stream_id <= 0xDF) return StreamKind::MpegAudio;
    if (stream_id != 0xBD) return StreamKind::None;
    if (sub >= 0x20 && sub <= 0x3F) return StreamKind::Subpicture;
    if (sub >= 0x80 && sub <= 0x87) return StreamKind::Ac3;
    if (sub >= 0xA0 && sub <= 0xA7) return StreamKind::Lpcm;
    return StreamKind::None;
}

// The PES header of p[0..n) (n is the whole packet): payload offset and PTS.
bool ParsePesHeader(const uint8_t* p, size_t n, size_t* payload, int64_t* pts) {
    *pts = kNoPts;
    if (n < 9) return false;
    if ((p[6] & 0xC0) == 0x80) {  // MPEG-2
        // Byte 8 counts the header bytes after itself. A start equal to n is allowed and means an
        // empty payload.
        const size_t start = 9 + size_t{p[8]};
        if (start > n) return false;
        // The flag alone is not enough: the header must also have room for the five PTS bytes,
        // which the check on start then keeps inside the packet.
        if ((p[7] & 0x80) && p[8] >= 5) *pts = ReadPts(p + 9);
        *payload = start;
        return true;
    }
    // MPEG-1: stuffing, buffer size, then the time stamps.
    size_t i = 6;
    while (i < n && p[i] == 0xFF && i < 6 + 16) ++i;
    if (i < n && (p[i] & 0xC0) == 0x40) i += 2;
    // The buffer size field moves i by two without a check, so the bound is tested here before
    // p[i] is read.
    if (i >= n) return false;
    if ((p[i] & 0xF0) == 0x20) {
        if (i + 5 > n) return false;
        *pts = ReadPts(p + i);
        i += 5;
    } else if ((p[i] & 0xF0) == 0x30) {
        // Ten bytes hold a PTS and a DTS; only the PTS is kept.
        if (i + 10 > n) return false;
        *pts = ReadPts(p + i);
        i += 10;
    } else if (p[i] == 0x0F) {
        i += 1;
    } else {
        return false;
    }
    *payload = i;
    return true;
}

}  // namespace

Parse ParseUnit(const uint8_t* p, size_t n, Unit* out) {
    if (n < 4) return Parse::NeedMore;
    // Codes below 0xB9 belong to the inside of elementary streams and cannot start a unit here.
    if (!IsStartCode(p) || p[3] < 0xB9) return Parse::Damaged;
    const uint8_t code = p[3];
    *out = Unit{};
    if (code == 0xB9) {
        out->type = UnitType::End;
        out->size = 4;
        return Parse::Ok;
    }
    if (code == 0xBA) {
        out->type = UnitType::Pack;
        if (n < 5) return Parse::NeedMore;
        if ((p[4] & 0xC0) == 0x40) {
            if (n < 14) {
                // The stuffing count is in byte 13, so 14 is the least that is needed; the size
                // may grow by up to 7 on the next try.
                out->size = 14;
                return Parse::NeedMore;
            }
            out->size = 14 + size_t{p[13] & 7u};
        } else if ((p[4] & 0xF0) == 0x20) {
            out->size = 12;
        } else {
            return Parse::Damaged;
        }
        return n < out->size ? Parse::NeedMore : Parse::Ok;
    }
    if (n < 6) return Parse::NeedMore;
    // The length field counts the bytes after itself. In a 2048-byte DVD pack with a 14-byte pack
    // header, a length of 2028 gives 2034, which fills the pack.
    out->size = 6 + size_t{Be16(p + 4)};
    if (n < out->size) return Parse::NeedMore;
    if (code == 0xBB) {
        out->type = UnitType::SystemHeader;
        return Parse::Ok;
    }
    out->type = UnitType::Pes;
    PesPacket& pes = out->pes;
    pes.stream_id = code;
    // These ids do not carry the usual PES header. The packet is still Ok, with kind None, so that
    // callers step over it by size.
    if (code == 0xBC || code == 0xBE || code == 0xBF || code >= 0xF0) return Parse::Ok;  // not read
    size_t start = 0;
    if (!ParsePesHeader(p, out->size, &start, &pes.pts)) return Parse::Damaged;
    const uint8_t* payload = p + start;
    size_t size = out->size - start;
    if (code == 0xBD) {
        if (size < 1) return Parse::Damaged;
        pes.substream = payload[0];
        size_t skip = 1;
        pes.kind = KindOf(code, pes.substream);
        // AC-3 has three more bytes after the sub-stream number, a frame count and a two-byte
        // pointer, which are not audio.
        if (pes.kind == StreamKind::Ac3) skip = 4;
        else if (pes.kind == StreamKind::Lpcm) skip = 4;  // the three LPCM header bytes stay
        if (size < skip) return Parse::Damaged;
        payload += skip;
        size -= skip;
    } else {
        pes.kind = KindOf(code, 0);
    }
    pes.payload = payload;
    pes.payload_size = size;
    return Parse::Ok;
}

void ForEachPes(const uint8_t* p, size_t n, const std::function<void(const PesPacket&)>& fn) {
    size_t at = 0;
    Unit u;
    // An Ok unit is at least 4 bytes long, so the loop always advances. An incomplete last unit
    // ends it just as a damaged one does.
    while (at < n && ParseUnit(p + at, n - at, &u) == Parse::Ok) {
        if (u.type == UnitType::Pes && u.pes.kind != StreamKind::None) fn(u.pes);
        at += u.size;
    }
}

int64_t PtsDelta(int64_t pts, int64_t base) {
    constexpr int64_t kWrap = int64_t{1} << 33;
    // The mask takes the difference modulo 2^33, and the upper half then becomes negative. With
    // base 2^33 - 20 and pts 10 the result is 30; with the two swapped it is -30. Neither argument
    // may be kNoPts.
    int64_t d = (pts - base) & (kWrap - 1);
    if (d >= (int64_t{1} << 32)) d -= kWrap;
    return d;
}

bool ReadVideoInfo(const uint8_t* p, size_t n, VideoInfo* out) {
    for (size_t i = 0; i + 12 <= n; ++i) {
        if (!IsStartCode(p + i) || p[i + 3] != 0xB3) continue;
        const uint8_t* s = p + i;
        VideoInfo v;
        // Width and height are 12 bits each and share the middle byte: 2D 01 E0 gives 720 and 480.
        v.width = s[4] << 4 | s[5] >> 4;
        v.height = (s[5] & 0x0F) << 8 | s[6];
        static constexpr int kAspect[][2] = {{0, 0}, {1, 1}, {4, 3}, {16, 9}, {221, 100}};
        const int a = s[7] >> 4;
        if (a >= 1 && a <= 4) {
            // Code 1 means square pixels, so the picture's shape is its own width to height.
            // Unknown codes keep the defaults of VideoInfo.
            v.aspect_x = a == 1 ? v.width : kAspect[a][0];
            v.aspect_y = a == 1 ? v.height : kAspect[a][1];
        }
        static constexpr int64_t kFrameTime[] = {0, 417083, 416667, 400000, 333667, 333333, 200000, 166833, 166667};
        const int rate = s[7] & 0x0F;
        if (rate >= 1 && rate <= 8) v.frame_time = kFrameTime[rate];
        // An 18-bit count of 400 bit/s units: 24500 stands for 9800000 bit/s.
        v.bit_rate = ((uint32_t{s[8]} << 10) | (uint32_t{s[9]} << 2) | (s[10] >> 6)) * 400u;
        if (v.width == 0 || v.height == 0) return false;
        size_t end = i + 12;
        while (end + 4 <= n && !(IsStartCode(p + end) && (p[end + 3] == 0xB8 || p[end + 3] == 0x00))) ++end;
        // No GOP or picture followed, so the header runs to the end of the buffer, including the
        // last three bytes the scan could not test.
        if (end + 4 > n) end = n;
        v.sequence_header.assign(s, p + end);
        *out = std::move(v);
        return true;
    }
    return false;
}

bool ReadMpegAudioInfo(const uint8_t* p, size_t n, AudioInfo* out) {
    for (size_t i = 0; i + 4 <= n; ++i) {
        if (p[i] != 0xFF || (p[i + 1] & 0xE0) != 0xE0) continue;
        const int version = p[i + 1] >> 3 & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int layer = 4 - (p[i + 1] >> 1 & 3);
        const int rate_index = p[i + 2] >> 2 & 3;
        const int bitrate_index = p[i + 2] >> 4;
        // Reserved values mean that the sync bits were chance data, so the search goes on at the
        // next byte.
        if (version == 1 || layer == 4 || rate_index == 3 || bitrate_index == 15) continue;
        static constexpr int kRates[] = {44100, 48000, 32000};
        int rate = kRates[rate_index];
        // The lower-rate versions halve or quarter the table: 44100 becomes 22050 or 11025.
        if (version == 2) rate /= 2;
        if (version == 0) rate /= 4;
        static constexpr int kLayer2[] = {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384};
        out->sample_rate = rate;
        out->channels = (p[i + 3] >> 6) == 3 ? 1 : 2;
        out->layer = layer;
        out->bits = 16;
        out->bit_rate = static_cast<uint32_t>(kLayer2[bitrate_index]) * 1000u;
        return true;
    }
    return false;
}

bool ReadAc3Info(const uint8_t* p, size_t n, AudioInfo* out) {
    for (size_t i = 0; i + 7 <= n; ++i) {
        if (p[i] != 0x0B || p[i + 1] != 0x77) continue;
        const int fscod = p[i + 4] >> 6;
        if (fscod == 3) continue;
        static constexpr int kRates[] = {48000, 44100, 32000};
        static constexpr int kChannels[] = {2, 1, 2, 3, 3, 4, 4, 5};
        const int acmod = p[i + 6] >> 5;
        out->sample_rate = kRates[fscod];
        // Counts the full-range channels only, so acmod 7 gives 5 whether or not there is a
        // low-frequency channel.
        out->channels = kChannels[acmod];
        out->bits = 16;
        static constexpr int kKbps[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
        // Two neighbouring size codes share a bit rate, hence the shift: code 28 becomes 14, which
        // is 384 kbit/s. Codes past the table report 0.
        const int code = (p[i + 4] & 0x3F) >> 1;
        out->bit_rate = code < 19 ? static_cast<uint32_t>(kKbps[code]) * 1000u : 0;
        return true;
    }
    return false;
}

bool ReadLpcmInfo(const uint8_t* p, size_t n, AudioInfo* out) {
    if (n < 3) return false;
    const int quant = p[1] >> 6;
    if (quant == 3) return false;
    // Quant 0, 1 and 2 mean 16, 20 and 24 bits. A second byte of 0x01 gives 16 bits, 48000 Hz and
    // 2 channels, so 1536000 bit/s.
    out->bits = 16 + 4 * quant;
    out->sample_rate = (p[1] >> 4 & 3) == 1 ? 96000 : 48000;
    out->channels = (p[1] & 7) + 1;
    out->bit_rate = static_cast<uint32_t>(out->sample_rate * out->channels * out->bits);
    return true;
}

// ---- Reader ----

namespace {
constexpr size_t kWindow = 256 * 1024;  // more than the largest unit
}

Reader::Reader(ReadFn read, int64_t length, AvailableFn available)
    : read_(std::move(read)), length_(std::max<int64_t>(length, 0)), available_(std::move(available)), buf_(kWindow) {}

// Only drops the window; the next Ensure reads. The pack position is reset too, so packets are not
// credited to a pack from before the seek.
void Reader::Seek(int64_t pos) {
    window_pos_ = std::clamp<int64_t>(pos, 0, length_);
    len_ = cur_ = 0;
    pack_pos_ = window_pos_;
}

bool Reader::Ensure(size_t n) {
    if (cur_ + n <= len_) return true;
    if (n > buf_.size()) return false;
    // Move what is left to the front and fill up.
    std::memmove(buf_.data(), buf_.data() + cur_, len_ - cur_);
    // Adding cur_ here before it becomes 0 keeps position() unchanged. The data has moved, though,
    // so callers must take their pointers again.
    window_pos_ += static_cast<int64_t>(cur_);
    len_ -= cur_;
    cur_ = 0;
    const int64_t end = window_pos_ + static_cast<int64_t>(len_);
    const int64_t file_left = length_ - end;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf_.size() - len_), file_left));
    // A source being written: a read past what is there waits for the
    // writer, and fails when the writer has stopped. Take what is there,
    // and no more than the unit needs when that is short of it.
    if (available_) {
        const int64_t there = available_() - end;
        // With 1000 bytes there and 4 missing, 1000 are read; with 2034 missing, 2034 are read and
        // the read may wait. A negative difference sets no limit.
        if (there >= 0) want = std::min(want, std::max(static_cast<size_t>(there), n - len_));
    }
    if (want > 0) {
        if (!read_(window_pos_ + static_cast<int64_t>(len_), buf_.data() + len_, want)) {
            // Stays set, even across Seek, so Next returns false from then on.
            read_failed_ = true;
            return false;
        }
        len_ += want;
    }
    return n <= len_;
}

bool Reader::Resync() {
    // Steps off the unit that failed, or a damaged pack header would be found again at the same
    // place.
    ++cur_;
    for (;;) {
        if (!Ensure(4)) return false;
        const uint8_t* p = buf_.data();
        // The last three bytes cannot be tested for a four-byte code. They stay unread and move to
        // the front on the next Ensure, so a code split across two reads is found.
        const size_t end = len_ - 3;
        for (; cur_ < end; ++cur_)
            if (p[cur_] == 0 && p[cur_ + 1] == 0 && p[cur_ + 2] == 1 && p[cur_ + 3] == 0xBA) return true;
        if (static_cast<int64_t>(len_) + window_pos_ >= length_) {
            cur_ = len_;
            return false;
        }
    }
}

bool Reader::Next(PesPacket* out, bool* discontinuity, int64_t* pack_pos) {
    *discontinuity = false;
    for (;;) {
        if (read_failed_ || !Ensure(4)) return false;
        Unit u;
        Parse r = ParseUnit(buf_.data() + cur_, len_ - cur_, &u);
        while (r == Parse::NeedMore) {
            // When the size is not known yet, one byte more than is at hand is asked for, so each
            // round makes progress.
            const size_t need = std::max<size_t>(u.size, len_ - cur_ + 1);
            if (!Ensure(need)) break;
            r = ParseUnit(buf_.data() + cur_, len_ - cur_, &u);
        }
        // A failed read ends the stream here; a unit cut off by the end of the file goes on to be
        // reported as a discontinuity.
        if (read_failed_) return false;
        if (r != Parse::Ok) {
            *discontinuity = true;
            if (!Resync()) return false;
            continue;
        }
        if (u.type == UnitType::Pack) pack_pos_ = position();
        // Taken before cur_ moves past the unit, so it is the packet's own start.
        const int64_t at = position();
        cur_ += u.size;
        if (u.type != UnitType::Pes || u.pes.kind == StreamKind::None) continue;
        *out = u.pes;
        *pack_pos = pack_pos_ <= at && at - pack_pos_ < 65536 ? pack_pos_ : at;
        return true;
    }
}

}  // namespace kiso::media::ps

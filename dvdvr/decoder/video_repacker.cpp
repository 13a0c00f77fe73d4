/*
 * Cuts program-stream packs back into MPEG-2 units (sequence headers, GOP headers, pictures), lets
 * each through or refuses it by mode, and packs what is kept into new 2048-byte packs. PutPack
 * scans the payload for start codes and gathers the bytes between them in unit_; the next start
 * code closes the unit, and EmitUnit judges it and hands it to WriteOut, which fills the open pack
 * and delivers it when full. start_code_, unit_ and the open pack live on between calls, so units
 * and start codes may straddle input packs. The order is SetMode, Begin, PutPack until it returns
 * 1 or the input ends, then Finish, which flushes the last pack.
 */
#include "dvdvr/decoder/video_repacker.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "dvdvr/decoder/pack_parser.h"

namespace kiso::playback {

using com::ComPtr;
using media::IMediaSample;

namespace {

constexpr size_t kRepackedPack = 2048;
constexpr size_t kUnitGrowth = 32 * 1024;

constexpr uint32_t kPictureCode = 0x100;
constexpr uint32_t kSequenceHeaderCode = 0x1B3;
constexpr uint32_t kSequenceEndCode = 0x1B7;
constexpr uint32_t kGopCode = 0x1B8;

// Pack header with a system clock reference of 0 and a mux rate of 25200.
constexpr uint8_t kPackHeader[14] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04,
                                     0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
constexpr size_t kPesStart = 14;
// The length field counts the bytes after itself, that is from offset 20, hence the "- 20"
// wherever it is filled in.
constexpr size_t kPesLengthAt = 18;
constexpr size_t kPesFlagsAt = 21;
constexpr size_t kHeaderLengthAt = 22;
constexpr size_t kHeaderDataAt = 23;
constexpr size_t kFirstHeaderLength = 13;  // PTS, DTS, extension with P-STD buffer
static_assert(kHeaderDataAt + kFirstHeaderLength == 36);

// Spreads a 33-bit time stamp over five bytes as 3, 15 and 15 bits, each group closed by a marker
// bit of 1. 90000 with prefix 3 gives 31 00 05 BF 21 in hex. The mask wraps larger or negative
// values modulo 2^33.
void PutTimeStamp(uint8_t* at, uint8_t prefix, int64_t value) {
    const uint64_t t = static_cast<uint64_t>(value) & ((uint64_t{1} << 33) - 1);
    at[0] = static_cast<uint8_t>(prefix << 4 | (t >> 29 & 0x0E) | 1);
    at[1] = static_cast<uint8_t>(t >> 22);
    at[2] = static_cast<uint8_t>((t >> 14 & 0xFE) | 1);
    at[3] = static_cast<uint8_t>(t >> 7);
    at[4] = static_cast<uint8_t>((t << 1 & 0xFE) | 1);
}

void PutBE16(uint8_t* at, size_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

}  // namespace

// The result is the count at which AdvanceTimeCode carries pictures into seconds, so it must be
// whole: code 4 (29.97) counts to 30 just as code 5 does.
int32_t FrameRateOfCode(uint32_t code) {
    switch (code) {
        case 1: return 23;
        case 2: return 24;
        case 3: return 25;
        case 4:
        case 5: return 30;
        case 6: return 50;
        case 7:
        case 8: return 60;
        default: return 0;
    }
}

// The floor of 8 leaves room for the start code that OpenUnit writes, so that append can fail on
// memory but not on the limit.
VideoRepacker::VideoRepacker(size_t unit_limit) : unit_limit_(std::max<size_t>(unit_limit, 8)) {}

VideoRepacker::~VideoRepacker() = default;

void VideoRepacker::SetMode(int32_t mode, int32_t pal) {
    mode_ = mode;
    pal_ = pal;
    DropPack();
    pictures_ = seconds_ = minutes_ = hours_ = 0;
}

// Leaves the time code counters alone, so they run on from one run to the next until SetMode
// clears them. Zeroing pack_pos_ makes the next EmitUnit open a pack with the new time stamps.
void VideoRepacker::Begin(int64_t pts, int64_t dts) {
    pts_ = pts;
    dts_ = dts;
    waiting_ = true;
    stop_ = false;
    temporal_reference_ = 0;
    start_code_ = 0;
    frame_rate_ = 0;
    pack_pos_ = 0;
}

// An unreadable, empty or non-video pack returns 0 like any other, so the run simply goes on with
// the next one.
int32_t VideoRepacker::PutPack(IMediaSample* sample) {
    uint8_t* bytes = nullptr;
    if (!sample || com::Failed(sample->GetPointer(&bytes)) || !bytes) return 0;
    const int32_t length = sample->GetActualDataLength();
    if (length <= 0) return 0;
    PackParser parser;
    parser.AttachPack(bytes, static_cast<size_t>(length));
    const uint8_t* payload = nullptr;
    size_t n = 0;
    if (!parser.IsPack() || !parser.IsVideo() || !parser.Payload(&payload, &n)) return 0;

    size_t i = 0;
    // A run starts at a sequence header; whatever precedes it is discarded. start_code_ keeps the
    // last four bytes, so a header code split as 00 00 01 | B3 between two packs is still found.
    if (waiting_) {
        while (i < n && start_code_ != kSequenceHeaderCode) start_code_ = start_code_ << 8 | payload[i++];
        if (start_code_ != kSequenceHeaderCode) return 0;
        waiting_ = false;
        OpenUnit(kSequenceHeaderCode);
    }
    size_t segment = i;  // first payload byte not yet in the unit
    for (; i < n; ++i) {
        start_code_ = start_code_ << 8 | payload[i];
        if ((start_code_ & 0xFFFFFF00) != 0x100) continue;
        const uint32_t code = start_code_;
        if (code != kPictureCode && code != kSequenceHeaderCode && code != kGopCode && code != kSequenceEndCode)
            continue;  // slices, extensions, user data stay in the unit
        // The segment includes the start code just found, whose first bytes may already have
        // entered the unit with an earlier pack. Appending the rest and then taking 4 off the
        // length removes it whole in both cases.
        if (!AppendToUnit(payload + segment, i + 1 - segment)) return EndRunOnLostUnit();
        segment = i + 1;
        EmitUnit(unit_length_ >= 4 ? unit_length_ - 4 : 0);
        // EmitUnit has just set stop_ if the closed unit was the picture mode 2 waits for. The
        // start code that closed it is then replaced by a sequence end, left pending for Finish to
        // write, so a run stopped this way also closes with one.
        if (code == kSequenceEndCode || stop_) {
            OpenUnit(kSequenceEndCode);
            waiting_ = true;
            start_code_ = kSequenceEndCode;
            return 1;
        }
        OpenUnit(code);
    }
    // The unit may continue in the next pack, and the payload belongs to the caller's sample, so
    // the tail is copied now.
    if (!AppendToUnit(payload + segment, n - segment)) return EndRunOnLostUnit();
    return 0;
}

// Without an open pack nothing is delivered. A pack that holds just its headers is dropped, not
// sent.
void VideoRepacker::Finish() {
    if (pack_pos_ && unit_length_ > 3) EmitUnit(unit_length_);
    if (pack_pos_ && out_ && pack_pos_ > kHeaderDataAt + header_length_) {
        const size_t free = kRepackedPack - pack_pos_;
        // A padding packet takes 6 bytes for its own header. With pack_pos_ at 1948, 100 bytes are
        // free: the PES length becomes 1928 and the padding holds 94 bytes of 0xFF.
        if (free > 7) {
            PutBE16(pack_ + kPesLengthAt, pack_pos_ - 20);
            uint8_t* pad = pack_ + pack_pos_;
            pad[0] = 0x00, pad[1] = 0x00, pad[2] = 0x01, pad[3] = 0xBE;
            PutBE16(pad + 4, free - 6);
            std::memset(pad + 6, 0xFF, free - 6);
        } else {
            // Too little room for a padding packet: stuff the PES header.
            const size_t payload_at = kHeaderDataAt + header_length_;
            // The payload moves to the end of the pack before the gap is filled; the ranges
            // overlap, hence memmove. With 5 bytes free in a first pack, the payload goes from 36
            // to 41 and the header length from 13 to 18.
            std::memmove(pack_ + payload_at + free, pack_ + payload_at, pack_pos_ - payload_at);
            std::memset(pack_ + payload_at, 0xFF, free);
            header_length_ += free;
            pack_[kHeaderLengthAt] = static_cast<uint8_t>(header_length_);
            PutBE16(pack_ + kPesLengthAt, kRepackedPack - 20);
        }
        pack_pos_ = kRepackedPack;
        DeliverPack();
    }
    pack_pos_ = 0;
    DropPack();
}

// unit_.size() is storage and unit_length_ the part in use; the buffer is kept from unit to unit.
// On false the unit is unchanged, and PutPack ends the run.
bool VideoRepacker::AppendToUnit(const uint8_t* data, size_t n) {
    if (n == 0) return true;
    const size_t needed = unit_length_ + n;
    if (needed > unit_limit_) return false;
    if (needed > unit_.size()) {
        try {
            unit_.resize(std::min(needed + kUnitGrowth, unit_limit_));
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    std::memcpy(unit_.data() + unit_length_, data, n);
    unit_length_ = needed;
    return true;
}

void VideoRepacker::OpenUnit(uint32_t code) {
    unit_length_ = 0;
    unit_code_ = code;
    const uint8_t start[4] = {0x00, 0x00, 0x01, static_cast<uint8_t>(code)};
    if (!AppendToUnit(start, sizeof start)) unit_code_ = 0;  // the limit is never below 8
}

int32_t VideoRepacker::EndRunOnLostUnit() {
    // The unit is dropped whole; what was emitted before it stays.
    unit_length_ = 0;
    unit_code_ = 0;
    waiting_ = true;
    // All ones, so that bytes of the lost unit can't form a start code together with the next
    // pack's.
    start_code_ = 0xFFFFFFFF;
    return 1;
}

// n leaves out the start code of the following unit. The first unit of a run opens the
// time-stamped pack even if it is then refused.
void VideoRepacker::EmitUnit(size_t n) {
    if (!pack_pos_) OpenPack(true);
    bool pass = false;
    switch (unit_code_) {
        case kPictureCode: pass = PassPicture(n); break;
        case kSequenceHeaderCode: pass = PassSequenceHeader(n); break;
        case kSequenceEndCode: pass = true; break;
        case kGopCode: pass = PassGop(n); break;
        default: break;
    }
    if (pass) WriteOut(unit_.data(), n);
    unit_length_ = 0;
    unit_code_ = 0;
}

bool VideoRepacker::PassPicture(size_t n) {
    // The coding type lies in byte 5; a shorter picture is damaged.
    const int type = n >= 6 ? unit_[5] >> 3 & 7 : 0;
    bool pass = false, ends_mode2 = false;
    switch (type) {
        case 1:  // I
        case 4:  // D
            pass = true;
            ends_mode2 = true;
            break;
        case 2: pass = mode_ != kFirstI; break;                      // P
        case 3: pass = mode_ != kIAndP && mode_ != kFirstI; break;  // B
        default: break;
    }
    if (!pass) {
        if (mode_ == kFirstI) stop_ = false;
        return false;
    }
    if (mode_ == kFirstI && ends_mode2) stop_ = true;
    // Dropping B pictures leaves gaps in the display order, so the kept pictures are numbered 0,
    // 1, 2 from each GOP header. The ten bits straddle two bytes: 5 puts 1 in byte 4 and binary 01
    // on top of byte 5, whose coding type stays.
    if (mode_ == kIAndP) {
        const uint32_t tr = temporal_reference_ & 0x3FF;
        unit_[4] = static_cast<uint8_t>(tr >> 2);
        unit_[5] = static_cast<uint8_t>((unit_[5] & 0x3F) | (tr & 3) << 6);
        ++temporal_reference_;
    }
    // Refused pictures don't get here, so the time code counts kept pictures alone.
    AdvanceTimeCode();
    return true;
}

bool VideoRepacker::PassSequenceHeader(size_t n) {
    if (n < 8) return false;  // the frame-rate code is in byte 7
    frame_rate_ = FrameRateOfCode(unit_[7] & 0x0F);
    if (frame_rate_ == 0) frame_rate_ = pal_ ? 25 : 30;
    return true;
}

bool VideoRepacker::PassGop(size_t n) {
    temporal_reference_ = 0;
    if (n < 8) return false;  // the time code fills bytes 4 to 7
    if (mode_ == kIAndP) {
        uint32_t v = uint32_t{unit_[4]} << 24 | uint32_t{unit_[5]} << 16 | uint32_t{unit_[6]} << 8 | unit_[7];
        // drop flag (31), hours (30-26), minutes (25-20), marker (19),
        // seconds (18-13), pictures (12-7), closed and broken (6-5), reserved.
        constexpr uint32_t kCounters = 0x1Fu << 26 | 0x3Fu << 20 | 0x3Fu << 13 | 0x3Fu << 7;
        // Clears the four counters and keeps the drop flag, marker and closed/broken bits. With
        // the marker set, 1 minute, 2 seconds and 3 pictures give 00 18 41 80 in hex.
        v &= ~kCounters;
        v |= (static_cast<uint32_t>(hours_) & 0x1F) << 26 | (static_cast<uint32_t>(minutes_) & 0x3F) << 20 |
             (static_cast<uint32_t>(seconds_) & 0x3F) << 13 | (static_cast<uint32_t>(pictures_) & 0x3F) << 7;
        unit_[4] = static_cast<uint8_t>(v >> 24);
        unit_[5] = static_cast<uint8_t>(v >> 16);
        unit_[6] = static_cast<uint8_t>(v >> 8);
        unit_[7] = static_cast<uint8_t>(v);
    }
    return true;
}

void VideoRepacker::AdvanceTimeCode() {
    const int32_t rate = frame_rate_ > 0 ? frame_rate_ : (pal_ ? 25 : 30);
    if (++pictures_ <= rate - 1) return;
    pictures_ = 0;
    if (++seconds_ <= 59) return;
    seconds_ = 0;
    if (++minutes_ <= 59) return;
    minutes_ = 0;
    ++hours_;
}

// On failure no pack is open and pack_pos_ is 0, which is what the other methods test. The PES
// length stays 0 until the pack is closed.
bool VideoRepacker::OpenPack(bool first) {
    DropPack();
    if (com::Failed(GetBuffer(out_.put())) || !out_) return false;
    uint8_t* bytes = nullptr;
    if (com::Failed(out_->GetPointer(&bytes)) || !bytes || out_->GetSize() < static_cast<int32_t>(kRepackedPack)) {
        DropPack();
        return false;
    }
    pack_ = bytes;
    std::memcpy(pack_, kPackHeader, sizeof kPackHeader);
    pack_[kPesStart] = 0x00, pack_[kPesStart + 1] = 0x00, pack_[kPesStart + 2] = 0x01, pack_[kPesStart + 3] = 0xE0;
    PutBE16(pack_ + kPesLengthAt, 0);
    pack_[20] = 0x81;
    if (first) {
        pack_[kPesFlagsAt] = 0xC1;
        header_length_ = kFirstHeaderLength;
        PutTimeStamp(pack_ + 23, 0x3, pts_);
        PutTimeStamp(pack_ + 28, 0x1, dts_);
        pack_[33] = 0x1E, pack_[34] = 0x60, pack_[35] = 0xE8;
    } else {
        pack_[kPesFlagsAt] = 0x00;
        header_length_ = 0;
    }
    pack_[kHeaderLengthAt] = static_cast<uint8_t>(header_length_);
    pack_pos_ = kHeaderDataAt + header_length_;
    return true;
}

// Units aren't aligned to packs. 3000 bytes written to a fresh first pack put 2012 after its 36
// header bytes and 988 in the next, whose headers take 23, leaving pack_pos_ at 1011.
void VideoRepacker::WriteOut(const uint8_t* data, size_t n) {
    while (n > 0) {
        if (!pack_pos_ && !OpenPack(true)) return;  // no output pack: the rest is lost
        const size_t room = kRepackedPack - pack_pos_;
        const size_t take = std::min(room, n);
        std::memcpy(pack_ + pack_pos_, data, take);
        pack_pos_ += take;
        data += take;
        n -= take;
        if (pack_pos_ == kRepackedPack) {
            PutBE16(pack_ + kPesLengthAt, kRepackedPack - 20);
            DeliverPack();
            OpenPack(false);
        }
    }
}

// The caller must have filled in the PES length. pack_ is cleared before the sample is handed
// over, since its bytes then belong to the receiver.
void VideoRepacker::DeliverPack() {
    out_->SetActualDataLength(static_cast<int32_t>(kRepackedPack));
    pack_ = nullptr;
    pack_pos_ = 0;
    Deliver(std::move(out_));
    out_.reset();
}

void VideoRepacker::DropPack() {
    out_.reset();
    pack_ = nullptr;
    pack_pos_ = 0;
}

}  // namespace kiso::playback

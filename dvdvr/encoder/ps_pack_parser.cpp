/*
 * Locates the PES packet in a pack once, in Set or SetPes, and answers later queries from that
 * offset. The queries build on each other: HeaderEnd gives the end of the PES header, HeaderLength
 * adds the sub-stream header, and the payload methods start from there. Nothing but the buffer
 * pointer, the offset and two flags is kept, so header fields are read afresh on each call and the
 * buffer must outlive its use here.
 */
#include "dvdvr/encoder/ps_pack_parser.h"

namespace kiso::vr {

namespace {
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPrivateStream2 = 0xBF;
constexpr uint8_t kVideo = 0xE0;
constexpr size_t kPackHeader = 14;
}  // namespace

void CPsPackParser::Set(uint8_t* pack) {
    bytes_ = PackBytes(pack, kPackSize);
    has_pack_ = pack != nullptr;
    pes_ = kPackHeader;
    // A system header sits between pack header and PES packet; its 16-bit length counts what
    // follows its first 6 bytes. A length of 18 puts the PES packet at 14 + 6 + 18 = 38.
    if (bytes_.StartCode(kPackHeader, 0xBB)) pes_ = kPackHeader + 6 + bytes_.BE16(kPackHeader + 4);
    // Six bytes are required so that the packet length field can be read as well as the start
    // code.
    pes_ok_ = bytes_.Has(pes_, 6) && bytes_.IsStartCodePrefix(pes_);
}

void CPsPackParser::SetPes(uint8_t* pes, size_t available) {
    bytes_ = PackBytes(pes, available);
    has_pack_ = false;
    pes_ = 0;
    // Four bytes are enough to know the stream id; the header may still be incomplete, which
    // HeaderBytesNeeded reports.
    pes_ok_ = bytes_.Has(0, 4) && bytes_.IsStartCodePrefix(0);
}

bool CPsPackParser::IsDvdPack() const {
    // The low three bits of the last byte are the stuffing count; 0xF8 means none, so the pack
    // header really ends at byte 14.
    return has_pack_ && bytes_.StartCode(0, 0xBA) && bytes_.U8(10) == 0x01 && bytes_.U8(11) == 0x89 &&
           bytes_.U8(12) == 0xC3 && bytes_.U8(13) == 0xF8;
}

bool CPsPackParser::HasSystemHeader() const { return has_pack_ && bytes_.StartCode(kPackHeader, 0xBB); }

uint8_t CPsPackParser::StreamId() const { return pes_ok_ ? bytes_.U8(pes_ + 3) : 0; }

// Limits the flag tests to streams with the usual PES header. Private stream 2 has none, so its
// byte 7 is data and must not be read as PTS and DTS flags.
bool CPsPackParser::TimedStream() const {
    switch (StreamId()) {
    case 0xE0: case 0xBD: case 0xC0: case 0xC1: case 0xD0: case 0xD1: return true;
    default: return false;
    }
}

size_t CPsPackParser::HeaderEnd() const {
    if (!pes_ok_ || !bytes_.Has(pes_, 9)) return 0;
    // Byte 8 counts the header bytes after it: with one 5-byte time stamp the header ends at 9 + 5
    // = 14.
    const size_t end = 9 + size_t{bytes_.U8(pes_ + 8)};
    return bytes_.Has(pes_, end) ? end : 0;
}

uint8_t CPsPackParser::SubStreamId() const {
    if (StreamId() != kPrivateStream1) return 0;
    const size_t end = HeaderEnd();
    return end && bytes_.Has(pes_ + end, 1) ? bytes_.U8(pes_ + end) : 0;
}

size_t CPsPackParser::SubHeaderLength() const {
    switch (SubStreamId()) {
    case 0xA0: case 0xA1: return 7;
    case 0x80: case 0x81: return 4;
    case 0x20: return 1;
    default: return 0;
    }
}

size_t CPsPackParser::HeaderLength() const {
    if (!pes_ok_) return 0;
    const uint8_t id = StreamId();
    if (id == kPrivateStream2) return bytes_.Has(pes_, 7) ? 7 : 0;
    const size_t end = HeaderEnd();
    if (!end) return 0;
    if (id != kPrivateStream1) return end;
    // Without this test a missing sub-stream byte would read as id 0, add no sub-header, and pass
    // for a whole header.
    if (!bytes_.Has(pes_ + end, 1)) return 0;
    const size_t total = end + SubHeaderLength();
    return bytes_.Has(pes_, total) ? total : 0;
}

// The answer can grow as bytes arrive, so ask again after adding them. An LPCM packet with 5
// header data bytes answers 9, then 15 to reach the sub-stream id, then 14 + 7 = 21.
size_t CPsPackParser::HeaderBytesNeeded() const {
    if (!bytes_.Has(pes_, 4)) return 9;
    const uint8_t id = bytes_.U8(pes_ + 3);
    if (id == kPrivateStream2) return 7;
    if (!bytes_.Has(pes_, 9)) return 9;
    const size_t end = 9 + size_t{bytes_.U8(pes_ + 8)};
    if (id != kPrivateStream1) return end;
    if (!bytes_.Has(pes_, end + 1)) return end + 1;
    return end + SubHeaderLength();
}

int32_t CPsPackParser::AnnouncedPayloadLength() const {
    const size_t header = HeaderLength();
    if (!header) return -1;
    const size_t total = 6 + size_t{bytes_.BE16(pes_ + 4)};
    // A packet length of 2028 with a 14-byte header gives 2034 - 14 = 2020. A result of 0 is a
    // valid empty payload, distinct from -1.
    return total < header ? -1 : static_cast<int32_t>(total - header);
}

uint8_t* CPsPackParser::Payload() const {
    const int32_t length = AnnouncedPayloadLength();
    if (length < 0) return nullptr;
    const size_t start = pes_ + HeaderLength();
    return bytes_.Has(start, static_cast<size_t>(length)) ? bytes_.data() + start : nullptr;
}

int32_t CPsPackParser::PayloadLength() const { return Payload() ? AnnouncedPayloadLength() : 0; }

int32_t CPsPackParser::PayloadOffset() const {
    return Payload() ? static_cast<int32_t>(pes_ + HeaderLength()) : -1;
}

int32_t CPsPackParser::PesOffset() const { return pes_ok_ ? static_cast<int32_t>(pes_) : -1; }

bool CPsPackParser::PtsFlag() const { return TimedStream() && HeaderEnd() && (bytes_.U8(pes_ + 7) & 0x80); }

bool CPsPackParser::DtsFlag() const { return TimedStream() && HeaderEnd() && (bytes_.U8(pes_ + 7) & 0x40); }

// Reads five bytes unchecked, so callers first make sure that the header reaches past them. Bit 32
// of the 33-bit stamp is skipped.
uint32_t CPsPackParser::ReadStamp(size_t o) const {
    const uint8_t* b = bytes_.data() + o;
    return uint32_t((b[0] >> 1) & 3) << 30 | uint32_t(b[1]) << 22 | uint32_t(b[2] >> 1) << 15 |
           uint32_t(b[3]) << 7 | uint32_t(b[4] >> 1);
}

void CPsPackParser::WriteStamp(size_t o, uint32_t v) {
    uint8_t* b = bytes_.data() + o;
    // Keeps the prefix and the marker bit but clears bit 32. With the marker bits set, 90000 is
    // stored in the last four bytes as 00 05 BF 21.
    b[0] = static_cast<uint8_t>((b[0] & 0xF1) | ((v >> 30) & 3) << 1);
    b[1] = static_cast<uint8_t>(v >> 22);
    b[2] = static_cast<uint8_t>(((v >> 15) & 0x7F) << 1 | (b[2] & 1));
    b[3] = static_cast<uint8_t>(v >> 7);
    b[4] = static_cast<uint8_t>((v & 0x7F) << 1 | (b[4] & 1));
}

// The flag may be set in a header too short for the stamp, hence the second test: 9 + 5 = 14
// bytes.
uint32_t CPsPackParser::Pts() const { return PtsFlag() && HeaderEnd() >= 14 ? ReadStamp(pes_ + 9) : 0; }

uint32_t CPsPackParser::Dts() const {
    // The DTS follows the PTS, so it starts at 14 and needs a header of 19 bytes.
    return StreamId() == kVideo && DtsFlag() && HeaderEnd() >= 19 ? ReadStamp(pes_ + 14) : 0;
}

int CPsPackParser::WritePts(uint32_t value) {
    if (!PtsFlag() || HeaderEnd() < 14) return 0;
    WriteStamp(pes_ + 9, value);
    return 1;
}

int CPsPackParser::WriteDts(uint32_t value) {
    if (StreamId() != kVideo || !DtsFlag() || HeaderEnd() < 19) return 0;
    WriteStamp(pes_ + 14, value);
    return 1;
}

// The SCR is split around marker bits into groups of 2, 13 and 15 bits here, bit 32 again left
// out. The pack start code is not tested; IsDvdPack does that.
uint32_t CPsPackParser::Scr() const {
    if (!has_pack_) return kNoScr;
    const uint8_t* b = bytes_.data() + 4;
    return uint32_t((b[0] >> 3) & 3) << 30 | uint32_t(b[0] & 3) << 28 | uint32_t(b[1]) << 20 |
           uint32_t((b[2] >> 3) & 0x1F) << 15 | uint32_t(b[2] & 3) << 13 | uint32_t(b[3]) << 5 |
           uint32_t((b[4] >> 3) & 0x1F);
}

int CPsPackParser::WriteScr(uint32_t v) {
    if (!has_pack_) return 0;
    uint8_t* b = bytes_.data() + 4;
    // The masks keep the marker bits, and in the last byte also the top bits of the SCR extension,
    // which is left as it was.
    b[0] = static_cast<uint8_t>((b[0] & 0xC4) | ((v >> 30) & 3) << 3 | ((v >> 28) & 3));
    b[1] = static_cast<uint8_t>(v >> 20);
    b[2] = static_cast<uint8_t>((b[2] & 0x04) | ((v >> 15) & 0x1F) << 3 | ((v >> 13) & 3));
    b[3] = static_cast<uint8_t>(v >> 5);
    b[4] = static_cast<uint8_t>((b[4] & 0x07) | (v & 0x1F) << 3);
    return 1;
}

bool CPsPackParser::GetAudioKind(int* number, int* kind) const {
    if (!HeaderLength()) return false;
    const uint8_t id = StreamId();
    int n = 0, k = 0;
    if (id == kPrivateStream1) {
        const uint8_t sub = SubStreamId();
        if (sub == 0xA0 || sub == 0xA1) k = kAudioLpcm;
        else if (sub == 0x80 || sub == 0x81) k = kAudioAc3;
        else return false;
        // The low bits of the id number the stream: 0xA1 and 0x81 both give 1.
        n = sub & 7;
    } else if (id == 0xC0 || id == 0xC1 || id == 0xD0 || id == 0xD1) {
        k = kAudioMpeg;
        n = id & 1;
    } else {
        return false;
    }
    if (number) *number = n;
    if (kind) *kind = k;
    return true;
}

}  // namespace kiso::vr

/*
 * Finds header fields by offset arithmetic over the attached bytes, copying nothing, so the
 * pointers it hands out last only as long as those bytes. An Attach call sets the view that the
 * queries read. StreamId is the base on which the sub-stream, audio, PTS, navigation and payload
 * answers rest.
 */
#include "dvdvr/decoder/pack_parser.h"

namespace kiso::playback {

namespace {
constexpr size_t kPackHeaderSize = 14;
constexpr uint8_t kPrivateStream1 = 0xBD;
constexpr uint8_t kPrivateStream2 = 0xBF;

bool CarriesPts(int32_t id) {
    return id == 0xE0 || id == kPrivateStream1 || id == 0xC0 || id == 0xC1 || id == 0xD0 || id == 0xD1;
}
}  // namespace

void PackParser::AttachPack(const uint8_t* pack, size_t size) {
    pack_ = PackBytes::OnePack(pack, size);
    size_t at = kPackHeaderSize;
    // The system header's length field is at 18 and counts the bytes from 20 on: a length of 18
    // puts the PES packet at 38.
    if (HasSystemHeader()) at = 20 + size_t{pack_.BE16(18)};
    pes_ = pack_.From(at);
}

void PackParser::AttachPes(const uint8_t* pes, size_t size) {
    // Clears any earlier pack, so IsPack and HasSystemHeader answer false for a bare packet.
    pack_ = PackBytes();
    pes_ = PackBytes::OnePack(pes, size);
}

bool PackParser::IsPack() const { return pack_.StartCode(0, 0xBA); }

bool PackParser::HasSystemHeader() const { return pack_.StartCode(kPackHeaderSize, 0xBB); }

int32_t PackParser::StreamId() const {
    if (!pes_.Has(0, 4) || pes_.U8(0) != 0 || pes_.U8(1) != 0 || pes_.U8(2) != 1) return -1;
    return pes_.U8(3);
}

int32_t PackParser::SubStreamId() const {
    if (StreamId() != kPrivateStream1) return -1;
    const size_t at = 9 + size_t{pes_.U8(8)};
    return pes_.Has(at, 1) ? pes_.U8(at) : -1;
}

bool PackParser::IsSubPicture() const {
    const int32_t sub = SubStreamId();
    return sub >= 0x20 && sub <= 0x3F;
}

AudioStream PackParser::Audio() const {
    const int32_t id = StreamId();
    if (id == kPrivateStream1) {
        const int32_t sub = SubStreamId();
        // The low three bits are the stream number: 0x81 gives AC-3 stream 1, 0xA2 gives linear
        // PCM stream 2.
        if (sub >= 0x80 && sub <= 0x9F) return {sub & 7, AudioCoding::Ac3};
        if (sub >= 0xA0 && sub <= 0xBF) return {sub & 7, AudioCoding::Lpcm};
        return {};
    }
    if (id == 0xC0 || id == 0xC1 || id == 0xD0 || id == 0xD1) return {id & 1, AudioCoding::Mpeg};
    return {};
}

bool PackParser::HasPts() const {
    return CarriesPts(StreamId()) && pes_.Has(7, 1) && (pes_.U8(7) & 0x80) != 0;
}

uint32_t PackParser::Pts() const {
    if (!HasPts() || !pes_.Has(9, 5)) return 0;
    // 33 bits in five bytes with marker bits; the top bit falls off.
    const uint32_t a = (pes_.U8(9) >> 1) & 0x07;
    // Each shift drops a marker bit. Bytes 21 00 05 BF 21 give a = 0, b = 2, c = 24464, so 2 *
    // 32768 + 24464 = 90000, one second at 90 kHz.
    const uint32_t b = pes_.BE16(10) >> 1;
    const uint32_t c = pes_.BE16(12) >> 1;
    return a << 30 | b << 15 | c;
}

const uint8_t* PackParser::NavigationData(size_t* length) const {
    if (length) *length = 0;
    if (StreamId() != kPrivateStream2 || pes_.U8(6) != 0x50 || !pes_.Has(7, 1)) return nullptr;
    if (length) *length = pes_.size() - 7;
    return pes_.data() + 7;
}

bool PackParser::Payload(const uint8_t** data, size_t* length) const {
    if (StreamId() < 0 || !pes_.Has(6, 3)) return false;
    const size_t header = pes_.U8(8);
    const size_t packet = pes_.BE16(4);
    // The packet length counts from byte 6, so it covers three fixed bytes and the header data.
    // With packet 2028 and header 5, the payload is 2020 bytes from offset 14.
    if (packet < header + 3) return false;
    const size_t at = 9 + header, n = packet - header - 3;
    if (!pes_.Has(at, n)) return false;
    if (data) *data = pes_.data() + at;
    if (length) *length = n;
    return true;
}

}  // namespace kiso::playback

/*
 * Groups the PES packets of one list into packs by writing records, not by copying payload: a
 * record points either at the caller's bytes or at a header written into the header buffer, so
 * both must outlive the use of the output. The loop in build makes one pack per pass and moves the
 * input index on. The picture count and the VOBU threshold live on between calls and decide which
 * DVD packs get a system header, so building the same list twice can give different packs.
 */
#include "codecs/SoundCoreB/pes_pack_builder.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/SoundCoreB/pes_packetizer.h"

namespace kiso::mux {

namespace {

constexpr int32_t kPackRoom = kPackBytes - kPackHeaderBytes;  // 2034
constexpr int32_t kDvdSystemHeaderBytes = 24;
constexpr int32_t kInputSequenceHeader = kVideoPayloadKind + kUnitSequenceHeader;  // 20
constexpr int32_t kInputPicture = kVideoPayloadKind + kUnitPicture;                // 22

const SystemHeaderFields kDvdSystemHeader{20000, 1, 0, 1, 1, 1, 1, 0};
// Four entries of 3 bytes after 12 fixed bytes make the 24 bytes of kDvdSystemHeaderBytes; a
// change in their number would break the fit in dvdPack.
const SystemHeaderEntry kDvdEntries[] = {{0xB9, 1, 231}, {0xB8, 0, 32}, {0xBD, 1, 58}, {0xBF, 1, 2}};

StreamCoreUnit Packed(const StreamCoreUnit& u) {
    StreamCoreUnit p = u;
    p.kind = u.kind + kPackedKindRaise;
    return p;
}

}  // namespace

int32_t PesPackBuilder::open(const StreamCoreOption* options, int32_t count) {
    fields_ = SystemHeaderFields{0, 1, 1, 1, 0, 0, 1, 1};
    int32_t value = 0;
    // The masks keep the bounds to their header fields of 5 and 6 bits, so a video bound of 33
    // would become 1.
    if (FindInt(options, count, kKeyVideoBound, value)) fields_.video_bound = static_cast<uint8_t>(value & 0x1F);
    if (FindInt(options, count, kKeyAudioBound, value)) fields_.audio_bound = static_cast<uint8_t>(value & 0x3F);
    dvd_ = 0;
    FindInt(options, count, kKeyPesPackDvd, dvd_);
    first_call_ = true;
    vobu_threshold_ = 0;
    pictures_ = 0;
    return 0;
}

// Checks both the record list and the header buffer before writing, so a false return leaves the
// output as it was.
bool PesPackBuilder::packHeader(UnitList& out) {
    if (out.count >= out.capacity || !headerRoom(kPackHeaderBytes)) return false;
    StreamCoreUnit u;
    u.data = writer_.position();
    u.length = WritePackHeader(writer_, 0, 0, 0) / 8;
    u.kind = kKindPackHeader;
    out.units[out.count++] = u;
    return true;
}

bool PesPackBuilder::leadIn(UnitList& out) {
    // Four records: pack header, system header, padding header and padding body. The system header
    // takes 18 bytes, 12 fixed and two entries of 3, which leaves 2034 - 18 = 2016 for the padding
    // packet.
    if (out.count + 4 > out.capacity || !headerRoom(kPackHeaderBytes + 18 + kPaddingHeaderBytes)) return false;
    packHeader(out);
    StreamCoreUnit sh;
    sh.data = writer_.position();
    const SystemHeaderEntry entries[] = {video_entry_, audio_entry_};
    sh.length = WriteSystemHeader(writer_, fields_, entries) / 8;
    sh.kind = kKindSystemHeader;
    out.units[out.count++] = sh;
    AppendPaddingPacket(writer_, kPackRoom - sh.length, kPackedKindRaise, out);
    return true;
}

bool PesPackBuilder::genericPack(const StreamCoreUnit* units, int32_t count, int32_t& i, UnitList& out) {
    if (!packHeader(out)) return false;
    int32_t bytes = 0;
    // Units are taken whole and never split, so a pack comes out at 2048 bytes when the packets
    // fed in add up to exactly 2034.
    while (i < count && bytes < kPackRoom) {
        if (out.count >= out.capacity) return false;
        out.units[out.count++] = Packed(units[i]);
        bytes += units[i].length;
        ++i;
    }
    return true;
}

// Collects the header across units, since it may be split over several. With fewer than 8 bytes
// the threshold stays 0, and the next sequence header is tried instead.
void PesPackBuilder::readSequenceHeader(const StreamCoreUnit* units, int32_t count, int32_t at) {
    uint8_t header[256];
    int32_t got = 0;
    for (int32_t j = at; j < count && got < 256; ++j) {
        int32_t n = std::min(units[j].length, 256 - got);
        if (n > 0) std::memcpy(header + got, units[j].data, static_cast<size_t>(n));
        got += n;
    }
    if (got < 8) return;
    // The low half of byte 7 is the frame rate code, and 3 means 25 pictures a second. Ten
    // pictures at that rate last 0.4 seconds, as do twelve at 30.
    vobu_threshold_ = (header[7] & 0x0F) == 3 ? 10 : 12;
    pictures_ = vobu_threshold_;  // the first sequence header always qualifies
}

bool PesPackBuilder::dvdPack(const StreamCoreUnit* units, int32_t count, int32_t& i, UnitList& out) {
    if (!packHeader(out)) return false;
    const int32_t header_at = out.count - 1;
    int32_t bytes = 0;
    int32_t pack_pictures = 0;
    bool vobu_start = false;
    bool system_header = false;
    while (i < count) {
        // One packet: from a header unit up to the next.
        do {
            if (out.count >= out.capacity) return false;
            const StreamCoreUnit& u = units[i];
            out.units[out.count++] = Packed(u);
            bytes += u.length;
            if (u.kind == kInputPicture) ++pack_pictures;
            if (u.kind == kInputSequenceHeader) {
                vobu_start = true;
                if (vobu_threshold_ == 0) readSequenceHeader(units, count, i);
            }
            ++i;
        } while (i < count && units[i].kind != kKindPesHeader);
        if (bytes >= kPackRoom) break;
        // A padding packet has its own header unit and so counts as a packet here. For example,
        // 1910 bytes leave 124, the loop goes on, a padding packet of 100 follows, and then
        // exactly 24 are left.
        if (kPackRoom - bytes != kDvdSystemHeaderBytes) continue;
        // 24 bytes left: the system header of a VOBU start, or else padding,
        // so that the pack is never short.
        if (out.count + 2 > out.capacity || !headerRoom(kDvdSystemHeaderBytes)) return false;
        // A sequence header that comes before enough pictures have passed does not qualify, and
        // its pack gets padding in the same 24 bytes.
        if (vobu_start && vobu_threshold_ != 0 && pictures_ >= vobu_threshold_) {
            StreamCoreUnit sh;
            sh.data = writer_.position();
            sh.length = WriteSystemHeader(writer_, kDvdSystemHeader, kDvdEntries) / 8;
            sh.kind = kKindSystemHeader;
            // The system header must directly follow the pack header, but it is known to be due
            // only after the packets are listed, so their records move up by one.
            std::memmove(&out.units[header_at + 2], &out.units[header_at + 1],
                         static_cast<size_t>(out.count - header_at - 1) * sizeof(StreamCoreUnit));
            out.units[header_at + 1] = sh;
            ++out.count;
            // The count restarts with this pack's own pictures; system_header then stops them from
            // being added a second time below.
            pictures_ = pack_pictures;
            system_header = true;
        } else {
            AppendPaddingPacket(writer_, kDvdSystemHeaderBytes, kPackedKindRaise, out);
        }
        break;
    }
    if (!system_header) pictures_ += pack_pictures;
    return true;
}

int32_t PesPackBuilder::build(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                              UnitList& out) {
    out.count = 0;
    if (count <= 0) return 0;
    writer_.bind(headers.data(), headers.data() + headers.size(), dvd_ != 0);
    headers_end_ = headers.data() + headers.size();
    StreamCoreUnit words = units[0];
    bool ok = true;
    // The class of the first unit stands for the whole list, which holds packets of one stream.
    const bool video = words.streamClass == 1 || words.streamClass == 2;
    if (first_call_ && video) {
        if (!dvd_) ok = leadIn(out);
        first_call_ = false;
    }
    for (int32_t i = 0; ok && i < count;) ok = dvd_ ? dvdPack(units, count, i, out) : genericPack(units, count, i, out);
    writer_.flush();
    if (!ok) {
        // More than the output list or the header buffer holds: refused
        // whole rather than cut.
        out.count = 0;
        return PesPackStage::kInvalid;
    }
    // The fields from tag onwards go from the first input unit to the first output record, which
    // is a newly made header record without them.
    if (out.count > 0) std::memcpy(&out.units[0].tag, &words.tag, sizeof(StreamCoreUnit) - offsetof(StreamCoreUnit, tag));
    return 0;
}

}  // namespace kiso::mux

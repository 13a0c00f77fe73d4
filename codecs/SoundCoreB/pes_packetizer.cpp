/*
 * Cuts gathered video or audio units into PES packets with stamps, stuffing and padding. The
 * shared run sets a cursor from the saved offset, lets prepare skip what cannot be packed, and
 * calls makePacket until it returns false, which means too little data or too little room. The
 * makers first measure the payload, then reserve a record for the header, list the payload, which
 * settles the stamps, and write the header last. Between calls offset_ marks how far the first
 * pending unit is used, so the next call must begin with that same unit.
 */
#include "codecs/SoundCoreB/pes_packetizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codecs/SoundCoreB/ps_headers.h"

namespace kiso::mux {

namespace {

constexpr int32_t kLargestHeader = 64;       // a PES header, stuffing and a padding header
constexpr int32_t kSystemHeaderRoom = 24;    // kept free in a DVD VOBU-start pack
constexpr int32_t kAudioPstdTrim = 3;        // taken back by the scheduler
constexpr int32_t kDvdAudioBudgetCut = 7;
constexpr int32_t kSmallestPadding = 8;      // below this, room becomes header stuffing
constexpr int32_t kSequenceBytes = 256;

// True only at the first byte of a unit that is not itself a later piece of one, so a split unit
// is counted once.
bool Begins(const StreamCoreUnit& u, int32_t offset) { return offset == 0 && u.kind < kStreamCoreContinuation; }

// Leaves the cursor on an unread byte or at count, passing used-up and empty units, so that the
// makers can test the unit under it.
void Normalize(const StreamCoreUnit* units, int32_t count, UnitCursor& at) {
    while (at.unit < count && at.offset >= units[at.unit].length) {
        at.offset = 0;
        ++at.unit;
    }
}

// Number of records n bytes from the cursor make.
int32_t PiecesFor(const StreamCoreUnit* units, int32_t count, UnitCursor at, int64_t n) {
    int32_t pieces = 0;
    for (int32_t i = at.unit; i < count && n > 0; ++i) {
        int64_t left = units[i].length - (i == at.unit ? at.offset : 0);
        // Empty units make no record in takePayload either; the two must agree, or the room check
        // would be wrong.
        if (left <= 0) continue;
        ++pieces;
        n -= left;
    }
    return pieces;
}


}  // namespace

// --- shared --------------------------------------------------------------------

int32_t PesPacketizerBase::start(std::span<uint8_t> headers, UnitList& out) {
    writer_.bind(headers.data(), headers.data() + headers.size(), params_.dvd != 0);
    writer_.flush();
    out.count = 0;
    return 0;
}

// Sums in 64 bits, starting below zero by the part of the first unit already used.
int64_t PesPacketizerBase::Available(const StreamCoreUnit* units, int32_t count, UnitCursor at) {
    int64_t n = -at.offset;
    for (int32_t i = at.unit; i < count; ++i) n += units[i].length;
    return std::max<int64_t>(n, 0);
}

// Callers ask for the payload pieces plus 3: the PES header, and the header and body of a padding
// packet. This is checked before any state changes, so a refused packet can be made by a later
// call.
bool PesPacketizerBase::roomFor(const UnitList& out, int32_t records) const {
    return out.count + records <= out.capacity && headers_end_ - writer_.position() >= kLargestHeader;
}

// Lists n bytes from the cursor as records into the caller's data. It checks neither the unit
// count nor the output capacity, so n must not exceed what is available and roomFor must have
// passed.
template <class OnStart>
void PesPacketizerBase::takePayload(const StreamCoreUnit* units, UnitCursor& at, int32_t n, UnitList& out,
                                    int32_t kind_raise, OnStart on_unit_start) {
    while (n > 0) {
        const StreamCoreUnit& u = units[at.unit];
        int32_t left = u.length - at.offset;
        if (left <= 0) {
            ++at.unit;
            at.offset = 0;
            continue;
        }
        // Runs before the piece is cut and sees the input unit with its kind not yet raised, which
        // is what the stamping code compares with.
        if (Begins(u, at.offset)) on_unit_start(u);
        int32_t piece = std::min(left, n);
        StreamCoreUnit p = u;
        p.data += at.offset;
        p.length = piece;
        p.kind = u.kind + kind_raise;
        // A piece from inside a unit is marked as a continuation. If a 3000-byte picture gives
        // 1000 bytes to one packet, that piece keeps the picture kind and the rest, in later
        // packets, does not count as another picture.
        if (at.offset > 0 && u.kind < kStreamCoreContinuation) p.kind += kStreamCoreContinuation;
        out.units[out.count++] = p;
        n -= piece;
        at.offset += piece;
        if (at.offset == u.length) {
            ++at.unit;
            at.offset = 0;
        }
    }
}

StreamCoreUnit PesPacketizerBase::writeHeader(int32_t packet_bytes, int32_t header_data_length, const Stamps& s,
                                              bool pstd) {
    PesHeaderFields f;
    f.stream_id = params_.stream_id;
    f.packet_bytes = packet_bytes;
    f.scrambling = params_.scrambling;
    f.priority = params_.priority;
    f.data_alignment = params_.data_alignment;
    f.copyright = params_.copyright;
    f.original = params_.original;
    f.pts_dts_flags = static_cast<uint8_t>(s.flags);
    f.header_data_length = static_cast<uint8_t>(header_data_length);
    // Stamps are kept as indices and scaled here. Video has step 1, so the index goes out as it is
    // plus the offset; audio has step 0, so its packets carry the offset alone.
    f.pts = s.pts_index * params_.step + params_.offset;
    f.dts = s.dts_index * params_.step + params_.offset;
    if (pstd) {
        f.extension_flag = true;
        f.ext.pstd_buffer = true;
    }
    StreamCoreUnit unit;
    unit.data = writer_.position();
    unit.length = WritePesHeader(writer_, f) / 8;
    unit.kind = kKindPesHeader;
    return unit;
}

// Here n is the size of the whole packet, header included, so it must be at least
// kPaddingHeaderBytes; at exactly that size no body record is made. The body points at the shared
// fill bytes, and room for two records must have been checked.
void AppendPaddingPacket(MuxBitWriter& w, int32_t n, int32_t kind_raise, UnitList& out) {
    StreamCoreUnit head;
    head.data = w.position();
    head.length = WritePaddingHeader(w, n) / 8;
    head.kind = kKindPesHeader + kind_raise;
    out.units[out.count++] = head;
    if (n > kPaddingHeaderBytes) {
        StreamCoreUnit body;
        body.data = kPaddingFill.data();
        body.length = n - kPaddingHeaderBytes;
        body.kind = kKindPaddingBody + kind_raise;
        out.units[out.count++] = body;
    }
}

void PesPacketizerBase::appendPadding(int32_t n, UnitList& out) { AppendPaddingPacket(writer_, n, 0, out); }

bool PesPacketizerBase::makeGeneric(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                                    bool last) {
    const int32_t budget = params_.payload();
    const int64_t avail = Available(units, count, at);
    const int32_t payload = static_cast<int32_t>(std::min<int64_t>(avail, budget));
    // Before the end of the stream only full packets are made, and a shorter rest stays pending.
    if (payload <= 0 || (!last && avail < budget)) return false;
    if (!roomFor(out, PiecesFor(units, count, at, payload) + 3)) return false;
    // The record is reserved now and filled later, because the header depends on stamps found
    // while the payload is listed.
    const int32_t h = out.count++;
    Stamps s;
    takePayload(units, at, payload, out, payload_kind_, [&](const StreamCoreUnit& u) { stampUnit(u, s); });
    const int32_t room = budget - payload;
    const int32_t hdl = params_.header_allowance - 9;
    // With packet_size 2034, header_allowance 22 and a budget of 2012, a rest of 2000 bytes leaves
    // 12: a packet of 2022 and a padding packet of 12. A rest of 2007 leaves 5, which raises the
    // header data from 13 to 18 bytes instead.
    if (room >= kSmallestPadding) {
        out.units[h] = writeHeader(params_.packet_size - room, hdl, s, false);
        appendPadding(room, out);
    } else {
        out.units[h] = writeHeader(params_.packet_size, hdl + room, s, false);
    }
    return true;
}

int32_t PesPacketizerBase::run(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                               UnitList& out, int32_t& consumed, bool last) {
    out.count = 0;
    writer_.bind(headers.data(), headers.data() + headers.size(), params_.dvd != 0);
    headers_end_ = headers.data() + headers.size();
    UnitCursor at{0, offset_};
    Normalize(units, count, at);
    prepare(units, count, at, last);
    while (makePacket(units, count, at, out, false)) Normalize(units, count, at);
    // At the end the full packets have been made by the loop above, and this one packs what is
    // left under the looser rules of last.
    if (last)
        while (makePacket(units, count, at, out, true)) Normalize(units, count, at);
    Normalize(units, count, at);
    if (last) {
        consumed = count;
        offset_ = 0;
    } else {
        // Two units of 3000 bytes and a generic budget of 2012 give two packets, 4024 bytes; one
        // unit is then consumed and offset_ is 1024 into the second.
        consumed = at.unit;
        offset_ = at.offset;
    }
    if (count > 0 && out.count > 0)
        std::memcpy(&out.units[0].tag, &units[0].tag, sizeof(StreamCoreUnit) - offsetof(StreamCoreUnit, tag));
    writer_.flush();
    return 0;
}

int32_t PesPacketizerBase::packetize(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                                     UnitList& out, int32_t& consumed) {
    return run(units, count, headers, out, consumed, false);
}

int32_t PesPacketizerBase::finish(const StreamCoreUnit* units, int32_t count, std::span<uint8_t> headers,
                                  UnitList& out, int32_t& consumed) {
    return run(units, count, headers, out, consumed, true);
}

// An option that is absent leaves its default in place. A data_alignment key of 0 means the stream
// has no such option, as for video.
void PesPacketizerBase::readParams(const StreamCoreOption* options, int32_t count, const ParamKeys& keys) {
    int32_t value = 0;
    if (FindInt(options, count, keys.packet_size, value)) params_.packet_size = value;
    if (FindInt(options, count, keys.header_allowance, value)) params_.header_allowance = value;
    if (keys.data_alignment && FindInt(options, count, keys.data_alignment, value))
        params_.data_alignment = static_cast<uint8_t>(value & 1);
    if (FindInt(options, count, keys.dvd, value)) params_.dvd = value;
    if (FindInt(options, count, keys.copyright, value)) params_.copyright = static_cast<uint8_t>(value & 1);
    if (FindInt(options, count, keys.original, value)) params_.original = static_cast<uint8_t>(value & 1);
}

// --- video ---------------------------------------------------------------------

int32_t VideoPesPacketizer::open(const StreamCoreOption* options, int32_t count) {
    params_ = PesPacketParams{};
    params_.stream_id = 0xE0;
    params_.step = 1;
    payload_kind_ = kVideoPayloadKind;
    readParams(options, count, ParamKeys{4001, 4002, 0, 4004, 4005, 4006});
    // The lower limit of 22 holds 9 fixed bytes, 10 of PTS and DTS and 3 of extension. The upper
    // one of 264 leaves 255 after the fixed bytes, the most that the one-byte header length can
    // hold.
    if (params_.header_allowance < 22 || params_.header_allowance > 264 ||
        params_.payload() <= kSystemHeaderRoom + 27 || params_.packet_size > 65535)
        return kVideoPacketizer.invalid;
    offset_ = 0;
    pictures_ = PictureCounters{};
    vobu_open_ = false;
    vobu_pictures_ = 0;
    vobu_threshold_ = 0;
    waiting_for_sequence_ = false;
    return 0;
}

// Works out display order from decode order. After a GOP at count 0, a first picture with temporal
// reference 2 gets PTS 3 and DTS 0; the next, with reference 0, gets PTS 1, equal to its decode
// index, and so needs no DTS.
void CountVideoUnit(PictureCounters& c, int32_t base_kind, int32_t temporal_reference, StampIndices& s) {
    if (base_kind == kUnitGop) {
        // Temporal references start again at each GOP, so they are counted from the pictures
        // decoded before it.
        c.gop_first = c.decode_count;
        c.wrap = 0;
        return;
    }
    if (base_kind != kUnitPicture) return;
    // The count moves on even if the packet already has its stamp; otherwise later packets would
    // be stamped too early.
    const int64_t decode = static_cast<int64_t>(c.decode_count++);
    if (s.flags != 0) return;
    int64_t presentation = static_cast<int64_t>(c.gop_first + c.wrap) + temporal_reference;
    // With 1024 pictures decoded since the GOP, a reference of 0 gives 1 < 1024, so 1024 is added
    // and the PTS becomes 1025.
    if (presentation + 1 < decode) {  // the temporal reference wrapped
        c.wrap += 1024;
        presentation += 1024;
    }
    s.pts_index = static_cast<uint64_t>(std::max<int64_t>(presentation + 1, 0));
    if (decode < presentation + 1) {
        s.flags = 3;
        s.dts_index = static_cast<uint64_t>(decode);
    } else {
        s.flags = 2;
    }
}

void VideoPesPacketizer::stampUnit(const StreamCoreUnit& u, Stamps& s) { CountVideoUnit(pictures_, u.kind, u.aux, s); }

void VideoPesPacketizer::prepare(const StreamCoreUnit* units, int32_t count, UnitCursor& at, bool) {
    waiting_for_sequence_ = false;
    if (!params_.dvd || vobu_threshold_ != 0) return;
    // Nothing is packed before the first sequence header; what comes before
    // it is dropped once it has arrived.
    int32_t j = at.unit;
    while (j < count && !(units[j].kind == kUnitSequenceHeader && (j != at.unit || at.offset == 0))) ++j;
    if (j == count) {
        waiting_for_sequence_ = true;
        return;
    }
    // Moving the cursor is what drops the earlier units: run reports them as consumed even if no
    // packet is made in this call.
    at = UnitCursor{j, 0};
    uint8_t header[kSequenceBytes];
    int32_t got = 0;
    for (int32_t i = j; i < count && i < j + kSequenceBytes && got < kSequenceBytes; ++i) {
        int32_t n = std::min(units[i].length, kSequenceBytes - got);
        if (n > 0) std::memcpy(header + got, units[i].data, static_cast<size_t>(n));
        got += n;
    }
    // The fixed part of a sequence header is 12 bytes, so a shorter start waits for more data.
    if (got < 12) {
        waiting_for_sequence_ = true;
        return;
    }
    // The pack builder derives its threshold by the same rule. The two must agree, since the 24
    // bytes kept free here are meant for the system header placed there.
    vobu_threshold_ = (header[7] & 0x0F) == 3 ? 10 : 12;
}

bool VideoPesPacketizer::makePacket(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                                    bool last) {
    return params_.dvd ? makeDvd(units, count, at, out, last) : makeGeneric(units, count, at, out, last);
}

bool VideoPesPacketizer::makeDvd(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                                 bool last) {
    if (waiting_for_sequence_ || vobu_threshold_ == 0 || at.unit >= count) return false;
    const int32_t budget = params_.payload() - kSystemHeaderRoom;

    // Where this packet ends: at the budget, before a sequence header that
    // closes the VOBU, or at the end of the data.
    const bool vobu_start = Begins(units[at.unit], at.offset) && units[at.unit].kind == kUnitSequenceHeader &&
                            (!vobu_open_ || vobu_pictures_ >= vobu_threshold_);
    // Pictures are counted on a local copy while measuring, and vobu_pictures_ changes only once
    // the packet is certain to be made.
    int32_t pictures = vobu_start ? 0 : vobu_pictures_;
    int32_t bytes = 0;
    bool boundary = false;
    for (UnitCursor c = at; c.unit < count && bytes < budget; c = UnitCursor{c.unit + 1, 0}) {
        const StreamCoreUnit& u = units[c.unit];
        if (Begins(u, c.offset)) {
            // A sequence header at the very start of the packet does not end it. Later on it does
            // once the VOBU has enough pictures: with a threshold of 12, the header after 11
            // pictures stays inside the packet.
            if (u.kind == kUnitSequenceHeader && bytes > 0 && pictures >= vobu_threshold_) {
                boundary = true;
                break;
            }
            if (u.kind == kUnitPicture) ++pictures;
        }
        bytes += std::min(u.length - c.offset, budget - bytes);
    }
    // A VOBU boundary allows a short packet before the end of the stream; otherwise the budget has
    // to be filled.
    if (bytes <= 0 || (!last && bytes < budget && !boundary)) return false;
    if (!roomFor(out, PiecesFor(units, count, at, bytes) + 3)) return false;

    if (vobu_start) {
        vobu_open_ = true;
        vobu_pictures_ = 0;
    }
    const int32_t h = out.count++;
    Stamps s;
    takePayload(units, at, bytes, out, kVideoPayloadKind, [&](const StreamCoreUnit& u) {
        stampUnit(u, s);
        if (u.kind == kUnitPicture) ++vobu_pictures_;
    });
    int32_t gap = budget - bytes;
    int32_t hdl = s.flags == 3 ? 10 : s.flags == 2 ? 5 : 0;
    // The budget allows for both stamps, so the bytes of missing ones go to the gap: 5 without a
    // DTS, 10 without either.
    gap += s.flags == 3 ? 0 : s.flags == 2 ? 5 : 10;
    int32_t total;
    if (vobu_start) {
        hdl += 3;
        total = params_.packet_size - kSystemHeaderRoom - gap;
    } else {
        // The 27 bytes are the 24 of system header room and the 3 of an extension that only
        // VOBU-start packets carry. With packet_size 2034 such a packet and its padding fill 2034
        // bytes, while a VOBU start stops at 2010.
        gap += 27;
        total = params_.packet_size - gap;
    }
    // A VOBU start that fills its budget with a PTS alone has a gap of 5: the header data grows
    // from 8 to 13 bytes and no padding packet follows.
    if (gap > 0 && gap < kSmallestPadding) {  // too small for a padding packet
        hdl += gap;
        total += gap;
        gap = 0;
    }
    out.units[h] = writeHeader(total, hdl, s, vobu_start);
    if (gap > 0) appendPadding(gap, out);
    return true;
}

// --- audio ---------------------------------------------------------------------

int32_t AudioPesPacketizer::open(const StreamCoreOption* options, int32_t count) {
    params_ = PesPacketParams{};
    params_.stream_id = 0xC0;
    params_.step = 0;
    payload_kind_ = kAudioPayloadKind;
    readParams(options, count, ParamKeys{5001, 5002, 5003, 5005, 5006, 5007});
    if (params_.header_allowance < 22 || params_.header_allowance > 264 || params_.payload() <= 64 ||
        params_.packet_size > 65535)
        return kAudioPacketizer.invalid;
    offset_ = 0;
    frame_count_ = 0;
    frames_per_packet_ = 0;
    return 0;
}

// The packet is stamped with the index of the first frame that begins in it, so packets of three
// frames get 0, 3 and 6. One in which no frame begins stays without a stamp.
void AudioPesPacketizer::stampUnit(const StreamCoreUnit& u, Stamps& s) {
    if (u.kind != kUnitAudioFrame) return;
    if (s.flags == 0) {
        s.flags = 2;
        s.pts_index = frame_count_;
    }
    ++frame_count_;
}

void AudioPesPacketizer::prepare(const StreamCoreUnit* units, int32_t count, UnitCursor& at, bool) {
    if (!params_.dvd && !params_.data_alignment) return;
    // Whole frames only: what comes before the first frame start is dropped.
    while (at.unit < count && !Begins(units[at.unit], at.offset)) at = UnitCursor{at.unit + 1, 0};
}

bool AudioPesPacketizer::makePacket(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                                    bool last) {
    if (params_.dvd || params_.data_alignment) return makeFrames(units, count, at, out, last);
    return makeGeneric(units, count, at, out, last);
}

bool AudioPesPacketizer::makeFrames(const StreamCoreUnit* units, int32_t count, UnitCursor& at, UnitList& out,
                                    bool last) {
    if (at.unit >= count) return false;
    const int32_t budget = params_.dvd ? params_.payload() - kDvdAudioBudgetCut : params_.payload();

    // Bytes from the cursor (which stands at a frame start) to the start of
    // the frame after the given number, or to the end of the data; begun
    // tells whether that next frame has begun.
    auto frames_bytes = [&](int32_t frames, bool& begun) {
        int64_t bytes = 0;
        int32_t starts_seen = 0;
        begun = false;
        for (int32_t i = at.unit; i < count; ++i) {
            if (Begins(units[i], i == at.unit ? at.offset : 0) && units[i].kind == kUnitAudioFrame) {
                if (starts_seen == frames) {
                    begun = true;
                    return bytes;
                }
                ++starts_seen;
            }
            bytes += units[i].length - (i == at.unit ? at.offset : 0);
        }
        return bytes;
    };

    // Measured once, on the first frame, and then kept for the whole stream. A 626-byte frame at
    // 44.1 kHz without the padding byte counts as 627, so a budget of 2012 gives 3 frames; a frame
    // larger than the budget still gives 1.
    if (frames_per_packet_ == 0) {
        bool complete = false;
        int64_t first = frames_bytes(1, complete);
        if (!complete && !last) return false;  // the first frame is not complete yet
        if (first <= 0) return false;
        const StreamCoreUnit& u = units[at.unit];
        // At 44.1 kHz frames without the padding byte come one byte longer too.
        if (u.length >= 3 && at.offset == 0 && ((u.data[2] >> 2) & 3) == 0 && !(u.data[2] & 2)) ++first;
        frames_per_packet_ = std::max<int32_t>(1, static_cast<int32_t>(budget / first));
    }
    bool whole = false;  // the frame after the packet's last has begun
    const int64_t payload64 = frames_bytes(frames_per_packet_, whole);
    // The last frame is known to be complete only when the next one begins, or when the stream
    // ends.
    if (!whole && !last) return false;
    if (payload64 <= 0 || payload64 > 65000) return false;
    const int32_t payload = static_cast<int32_t>(payload64);
    if (!roomFor(out, PiecesFor(units, count, at, payload) + 3)) return false;

    const int32_t h = out.count++;
    Stamps s;
    takePayload(units, at, payload, out, kAudioPayloadKind, [&](const StreamCoreUnit& u) { stampUnit(u, s); });
    const int32_t stamps = s.flags == 2 ? 5 : 0;

    if (params_.dvd) {
        // With packet_size 2034 and payload() 2012 the budget is 2005. A payload of 1881 with a
        // stamp gives a gap of 136 and a packet of 1898, which is 9 + 8 + 1881. A full budget
        // still leaves a gap of 12, enough for a padding packet.
        int32_t gap = budget - payload + kDvdAudioBudgetCut + (s.flags == 2 ? 5 : 10);
        out.units[h] = writeHeader(params_.packet_size - gap, stamps + 3, s, true);
        appendPadding(gap + kAudioPstdTrim, out);
        return true;
    }
    if (!whole) {  // the stream's last packet
        // The last packet shrinks to its payload and gets neither padding nor extra stuffing.
        out.units[h] = writeHeader(params_.header_allowance + payload, params_.header_allowance - 9, s, false);
        return true;
    }
    int32_t hdl = params_.packet_size - payload - 9;
    // The unused room becomes header stuffing, at most 255 bytes. A payload of 1700 in 2034 would
    // need 325, so packet_size drops to 1734 for this and later packets and the header data to 25;
    // the 20 spare bytes absorb small changes in frame length.
    if (hdl > 255) {
        params_.packet_size = payload + 9 + stamps + 20;
        params_.header_allowance = std::min(params_.header_allowance, params_.packet_size - payload);
        hdl = stamps + 20;
    }
    out.units[h] = writeHeader(params_.packet_size, std::max(hdl, stamps), s, false);
    return true;
}

}  // namespace kiso::mux

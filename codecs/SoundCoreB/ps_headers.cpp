/*
 * Lays out MPEG program-stream headers bit by bit, and later patches headers that already lie in
 * memory. The writers push fields in stream order through the caller's MuxBitWriter, whose DVD
 * setting also steers how clock values become clock bases. The patching side works on raw bytes:
 * LocatePesFields walks the flags of a written PES header to find the fields, and the PES
 * rewriters change bytes at those offsets. RewriteSystemHeader relies on fixed bit positions
 * instead, so a change to the layout in WriteSystemHeader must be repeated there.
 */
#include "codecs/SoundCoreB/ps_headers.h"

namespace kiso::mux {

const std::array<uint8_t, 2048> kPaddingFill = [] {
    std::array<uint8_t, 2048> a{};
    a.fill(0xFF);
    return a;
}();

namespace {

// A 33-bit clock base as base[32..30], marker, base[29..15], marker,
// base[14..0], marker.
void PutClockBase(MuxBitWriter& w, uint64_t base) {
    // The masks drop anything above bit 32. The marker bits between the parts keep a long run of
    // zeros from imitating a start code.
    w.put(static_cast<uint32_t>(base >> 30) & 7, 3);
    w.put(1, 1);
    w.put(static_cast<uint32_t>(base >> 15) & 0x7FFF, 15);
    w.put(1, 1);
    w.put(static_cast<uint32_t>(base) & 0x7FFF, 15);
    w.put(1, 1);
}

void PutTimestamp(MuxBitWriter& w, uint32_t prefix, uint64_t base) {
    w.put(prefix, 4);
    PutClockBase(w, base);
}

// Produces the same 40 bits as PutTimestamp, but straight into bytes, since the header is already
// written. With prefix 2 and base 90000 the bytes are 21 00 05 BF 21 in hex.
void PutTimestampBytes(uint8_t* p, uint32_t prefix, uint64_t base) {
    p[0] = static_cast<uint8_t>(prefix << 4 | (base >> 29 & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(base >> 22);
    p[2] = static_cast<uint8_t>((base >> 14 & 0xFE) | 1);
    p[3] = static_cast<uint8_t>(base >> 7);
    p[4] = static_cast<uint8_t>((base << 1 & 0xFE) | 1);
}

// Sums the optional fields exactly as WritePesHeader and its helpers write them. The stuffing is
// derived from this sum, so a field added there must be counted here too.
int PesOptionalBits(const PesHeaderFields& f) {
    int bits = 0;
    if (f.pts_dts_flags == 2) bits += 40;
    if (f.pts_dts_flags == 3) bits += 80;
    if (f.escr_flag) bits += 48;
    if (f.es_rate_flag) bits += 24;
    if (f.trick_mode_flag) bits += 8;
    if (f.copy_info_flag) bits += 8;
    if (f.crc_flag) bits += 16;
    if (f.extension_flag) {
        const PesExtension& e = f.ext;
        bits += 8;
        if (e.private_data) bits += 128;
        if (e.pack_header_field) {
            // The first 8 bits are the length byte. pack_stuffing must be 0 to 7, because
            // WritePackHeader keeps only its low 3 bits while this sum takes it whole.
            bits += 8 + 8 * (kPackHeaderBytes + e.pack_stuffing);
            if (e.pack_system_header) bits += 8 * (12 + 3 * static_cast<int>(e.system_entries.size()));
        }
        if (e.sequence_counter) bits += 16;
        if (e.pstd_buffer) bits += 16;
        if (e.extension2) bits += 8 + 8 * (e.extension_field_length & 0x7F);
    }
    return bits;
}

// Every branch writes 5 bits after the 3-bit control, filling unused ones with 1s, so the field is
// one byte for each mode.
void PutTrickMode(MuxBitWriter& w, const PesTrickMode& t) {
    w.put(t.control, 3);
    switch (t.control & 7) {
        case 0:
        case 3:
            w.put(t.field_id, 2);
            w.put(t.intra_slice_refresh, 1);
            w.put(t.frequency_truncation, 2);
            break;
        case 1:
        case 4:
            w.put(t.rep_cntrl, 5);
            break;
        case 2:
            w.put(t.field_id, 2);
            w.put(7, 3);
            break;
        default:
            w.put(0x1F, 5);
            break;
    }
}

void PutExtension(MuxBitWriter& w, const PesExtension& e) {
    w.put(e.private_data, 1);
    w.put(e.pack_header_field, 1);
    w.put(e.sequence_counter, 1);
    w.put(e.pstd_buffer, 1);
    w.put(7, 3);
    w.put(e.extension2, 1);
    if (e.private_data)
        for (uint8_t b : e.private_bytes) w.put(b, 8);
    if (e.pack_header_field) {
        // The length byte does not count itself: 14 for a bare pack header, 14 + 12 + 6 = 32 with
        // a system header of two entries.
        int length = kPackHeaderBytes + e.pack_stuffing;
        if (e.pack_system_header) length += 12 + 3 * static_cast<int>(e.system_entries.size());
        w.put(static_cast<uint32_t>(length), 8);
        WritePackHeader(w, e.pack_clock, e.pack_mux_rate, e.pack_stuffing);
        if (e.pack_system_header) WriteSystemHeader(w, e.system_header, e.system_entries);
    }
    if (e.sequence_counter) {
        w.put(1, 1);
        w.put(e.sequence_counter_value, 7);
        w.put(1, 1);
        w.put(e.mpeg1_mpeg2_identifier, 1);
        w.put(e.original_stuff_length, 6);
    }
    if (e.pstd_buffer) {
        w.put(1, 2);
        w.put(e.pstd_scale, 1);
        w.put(e.pstd_size, 13);
    }
    if (e.extension2) {
        w.put(1, 1);
        w.put(e.extension_field_length, 7);
        for (int i = 0; i < (e.extension_field_length & 0x7F); ++i) w.put(0xFF, 8);
    }
}

}  // namespace

int WritePackHeader(MuxBitWriter& w, uint64_t clock, uint32_t mux_rate, int stuffing) {
    uint64_t base = ClockBase(clock, w.dvd());
    stuffing &= 7;
    w.put(0x000001BA, 32);
    w.put(1, 2);
    PutClockBase(w, base);
    w.put(ClockExtension(clock), 9);
    w.put(1, 1);
    w.put(mux_rate, 22);
    w.put(3, 2);
    w.put(0x1F, 5);
    w.put(static_cast<uint32_t>(stuffing), 3);
    for (int i = 0; i < stuffing; ++i) w.put(0xFF, 8);
    return 8 * (kPackHeaderBytes + stuffing);
}

int WriteSystemHeader(MuxBitWriter& w, const SystemHeaderFields& f,
                      std::span<const SystemHeaderEntry> entries) {
    int count = static_cast<int>(entries.size());
    w.put(0x000001BB, 32);
    // The length field leaves out the start code and itself, 6 bytes in all. Two entries give (48
    // + 48) / 8 = 12, for a header of 18 bytes.
    w.put(static_cast<uint32_t>((24 * count + 48) / 8), 16);
    w.put(1, 1);
    w.put(f.rate_bound, 22);
    w.put(1, 1);
    w.put(f.audio_bound, 6);
    w.put(f.fixed, 1);
    w.put(f.csps, 1);
    w.put(f.audio_lock, 1);
    w.put(f.video_lock, 1);
    w.put(1, 1);
    w.put(f.video_bound, 5);
    w.put(f.packet_rate_restriction, 1);
    w.put(0x7F, 7);
    for (const SystemHeaderEntry& e : entries) {
        w.put(e.stream_id, 8);
        w.put(3, 2);
        w.put(e.scale, 1);
        w.put(e.size_bound, 13);
    }
    return 8 * (12 + 3 * count);
}

bool PesHeaderIsShort(uint8_t id) {
    return id == 0xBC || id == 0xBE || id == 0xBF || id == 0xF0 || id == 0xF1 || id == 0xF2 ||
           id == 0xF8 || id == 0xFF;
}

int WritePesHeader(MuxBitWriter& w, const PesHeaderFields& f) {
    w.put(0x000001, 24);
    w.put(f.stream_id, 8);
    // packet_bytes must be at least 6, and the length has to fit 16 bits.
    w.put(static_cast<uint32_t>(f.packet_bytes - 6), 16);
    if (PesHeaderIsShort(f.stream_id)) return 48;

    w.put(2, 2);
    w.put(f.scrambling, 2);
    w.put(f.priority, 1);
    w.put(f.data_alignment, 1);
    w.put(f.copyright, 1);
    w.put(f.original, 1);
    w.put(f.pts_dts_flags, 2);
    w.put(f.escr_flag, 1);
    w.put(f.es_rate_flag, 1);
    w.put(f.trick_mode_flag, 1);
    w.put(f.copy_info_flag, 1);
    w.put(f.crc_flag, 1);
    w.put(f.extension_flag, 1);
    // Written as given, so the caller must make it cover the optional fields: at least 5 for a
    // PTS, 10 for PTS and DTS. Any excess becomes stuffing below.
    w.put(f.header_data_length, 8);

    bool dvd = w.dvd();
    if (f.pts_dts_flags == 2) {
        PutTimestamp(w, 2, ClockBase(f.pts, dvd));
    } else if (f.pts_dts_flags == 3) {
        PutTimestamp(w, 3, ClockBase(f.pts, dvd));
        PutTimestamp(w, 1, ClockBase(f.dts, dvd));
    }
    if (f.escr_flag) {
        w.put(3, 2);
        PutClockBase(w, ClockBase(f.escr, false));
        w.put(ClockExtension(f.escr), 9);
        w.put(1, 1);
    }
    if (f.es_rate_flag) {
        w.put(1, 1);
        w.put(f.es_rate, 22);
        w.put(1, 1);
    }
    if (f.trick_mode_flag) PutTrickMode(w, f.trick);
    if (f.copy_info_flag) {
        w.put(1, 1);
        w.put(f.copy_info, 7);
    }
    if (f.crc_flag) w.put(f.previous_crc, 16);
    if (f.extension_flag) PutExtension(w, f.ext);

    int optional = PesOptionalBits(f);
    // With only a PTS and a header_data_length of 8, 64 - 40 = 24 bits remain: three 0xFF bytes,
    // and 72 + 64 = 136 bits returned. Without excess nothing is added and the fields' own size is
    // returned.
    int stuffing = f.header_data_length * 8 - optional;
    for (int i = 0; i < stuffing; i += 8) w.put(0xFF, 8);
    return 72 + (stuffing > 0 ? f.header_data_length * 8 : optional);
}

int WritePaddingHeader(MuxBitWriter& w, int packet_bytes) {
    PesHeaderFields f;
    f.stream_id = kPaddingStreamId;
    f.packet_bytes = packet_bytes;
    return WritePesHeader(w, f);
}

int WriteEndCode(MuxBitWriter& w) {
    w.put(0x000001B9, 32);
    return 32;
}

PesFieldPositions LocatePesFields(std::span<const uint8_t> pes) {
    PesFieldPositions at;
    if (pes.size() < 9 || PesHeaderIsShort(pes[3])) return at;
    const size_t header_end = 9 + static_cast<size_t>(pes[8]);
    const uint8_t flags = pes[7];
    // A field must end inside both the declared header and the given span, so a truncated packet
    // yields -1 rather than an offset past its end.
    auto fits = [&](size_t offset, size_t bytes) {
        return offset + bytes <= header_end && offset + bytes <= pes.size();
    };
    size_t next = 9;
    if ((flags & 0xC0) == 0x80) {
        if (fits(9, 5)) at.pts = 9;
        next = 14;
    } else if ((flags & 0xC0) == 0xC0) {
        if (fits(9, 10)) at.pts_dts = 9;
        next = 19;
    }
    if (!(flags & 0x01)) return at;
    // These fields are only stepped over. Their sizes are added unchecked, because the fits test
    // before the next read covers the sum.
    if (flags & 0x20) next += 6;
    if (flags & 0x10) next += 3;
    if (flags & 0x04) next += 1;
    if (flags & 0x08) next += 1;
    if (flags & 0x02) next += 2;
    if (!fits(next, 1)) return at;
    const uint8_t ext = pes[next];
    next += 1;
    if (ext & 0x80) next += 16;
    if (!(ext & 0x10)) return at;
    if (ext & 0x40) {
        if (!fits(next, 1)) return at;
        // This field has a variable size, so its own length byte gives the distance to skip.
        next += 1 + pes[next];
    }
    if (ext & 0x20) next += 2;
    // With PTS, DTS and a lone P-STD field, the extension flags are at byte 19 and the field at
    // 20.
    if (fits(next, 2)) at.pstd = static_cast<int>(next);
    return at;
}

bool RewritePesTimestamps(std::span<uint8_t> pes, uint64_t pts, uint64_t dts, int pts_dts_flags,
                          int pstd_scale, int pstd_size, bool dvd) {
    if (pes.size() < 9) return false;
    PesFieldPositions at = LocatePesFields(pes);
    // The written header decides which form is filled in; pts_dts_flags only permits it. A packet
    // with no matching field is left alone and still gives true.
    if (pts_dts_flags >= 2) {
        if (at.pts >= 0) PutTimestampBytes(&pes[at.pts], 2, ClockBase(pts, dvd));
        if (at.pts_dts >= 0) {
            PutTimestampBytes(&pes[at.pts_dts], 3, ClockBase(pts, dvd));
            PutTimestampBytes(&pes[at.pts_dts + 5], 1, ClockBase(dts, dvd));
        }
    }
    if (at.pstd >= 0) {
        // Scale 1 and size 232 become 0x60 0xE8.
        pes[at.pstd] = static_cast<uint8_t>(0x40 | (pstd_scale & 1) << 5 | (pstd_size >> 8 & 0x1F));
        pes[at.pstd + 1] = static_cast<uint8_t>(pstd_size);
    }
    return true;
}

bool RemovePstdExtension(std::span<uint8_t> pes, int& header_bytes) {
    if (pes.size() < 9 || PesHeaderIsShort(pes[3]) || !(pes[7] & 0x01) || pes[8] < 3) return false;
    // 0x1E is the flags byte PutExtension writes when P-STD is the sole extension field. Anything
    // else in the extension would be lost with it, so such headers are refused.
    PesFieldPositions at = LocatePesFields(pes);
    // The extension must be the flags byte and the P-STD field, last in the header.
    if (at.pstd < 0 || at.pstd + 2 != 9 + pes[8] || pes[at.pstd - 1] != 0x1E) return false;
    int length = pes[4] << 8 | pes[5];
    if (length < 3) return false;
    length -= 3;
    // Only the header's fields change here; no bytes are moved. The three dropped bytes stay in
    // the span, and the caller must use the reduced header_bytes to leave them out.
    pes[4] = static_cast<uint8_t>(length >> 8);
    pes[5] = static_cast<uint8_t>(length);
    pes[7] &= 0xFE;
    pes[8] -= 3;
    header_bytes -= 3;
    return true;
}

bool RewriteSystemHeader(std::span<uint8_t> h, const SystemHeaderValues& v) {
    if (h.size() < 12) return false;
    size_t length = 6 + static_cast<size_t>(h[4] << 8 | h[5]);
    if (length > h.size() || length < 12) return false;
    uint8_t* p = h.data();
    // Positions count bits from the start code; for example, 49 is the bit after the marker that
    // follows the 6 bytes of start code and length.
    PatchBits(p, 49, 22, v.fields.rate_bound);
    PatchBits(p, 78, 1, v.fields.fixed);
    PatchBits(p, 79, 1, v.fields.csps);
    PatchBits(p, 80, 1, v.fields.audio_lock);
    PatchBits(p, 81, 1, v.fields.video_lock);
    PatchBits(p, 88, 1, v.fields.packet_rate_restriction);
    int audio_entries = 0, video_entries = 0;
    bool audio_wildcard = false, video_wildcard = false;
    for (size_t at = 12; at + 3 <= length; at += 3) {
        uint8_t id = p[at];
        // Ids that fail this test, such as 0xB9 and 0xE0, use the video table and count as video.
        bool audio = id <= 0xB8 || (id >= 0xC0 && id <= 0xCF);
        std::span<const SystemHeaderEntry> table = audio ? v.audio_table : v.video_table;
        (audio ? audio_entries : video_entries) += 1;
        if (id == 0xB8) audio_wildcard = true;
        if (id == 0xB9) video_wildcard = true;
        // The first match wins. An id absent from its table keeps the bound already written.
        for (const SystemHeaderEntry& e : table) {
            if (e.stream_id != id) continue;
            PatchBits(p + at, 10, 1, e.scale);
            PatchBits(p + at, 11, 13, e.size_bound);
            break;
        }
    }
    // Must follow the loop, which gathers the counts. Entries 0xE0, 0xC0 and 0xC1 give an audio
    // bound of 2 and a video bound of 1.
    PatchBits(p, 72, 6, audio_wildcard ? v.fields.audio_bound : audio_entries);
    PatchBits(p, 83, 5, video_wildcard ? v.fields.video_bound : video_entries);
    return true;
}

}  // namespace kiso::mux

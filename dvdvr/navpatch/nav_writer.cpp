/*
 * Serializes the parsed tables into one contiguous image, in the order RTR_VMGI, M_AVFIT, S_AVFIT,
 * ORG_PGCI and then the optional tables. WriteImage first works out the total length, refuses a
 * buffer that is too small, clears the buffer and then runs one Put function per table over a
 * shared writer. Addresses and end addresses are copied from the tables as they stand, so they
 * must already be right before writing. The length functions and the Put functions describe the
 * same layout and have to change together.
 */
#include "dvdvr/navpatch/nav_writer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dvdvr/navpatch/byte_io.h"
#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

// Upper bound, 1 MiB, on how much of the caller's buffer is cleared before writing.
constexpr size_t kClearLimit = 0x100000;

void PutPtm(ByteWriter& w, const Ptm& p) {
    w.U32(p.base);
    w.U16(p.ext);
}

void PutMarker(ByteWriter& w, const MarkerInfo& m) {
    w.U8(m.pgcn);
    w.U8(m.pgn);
    w.U16(m.cell);
    PutPtm(w, m.pt);
    w.Bytes(m.tm);
}

// The zero runs stand for fields that are not kept, and they hold the later fields at their
// offsets. Changing one width shifts everything after it.
void PutRtrVmgi(ByteWriter& w, const RtrVmgi& t) {
    w.Bytes(t.vmg_id);
    w.U32(t.rtr_vmg_ea);
    w.Zeros(12);
    w.U32(t.vmgi_ea);
    w.U16(t.vern);
    w.Zeros(30);
    w.U16(t.tm_zone);
    w.U8(t.still_tm);
    w.U8(t.chrs);
    PutMarker(w, t.rsm_mrki);
    PutMarker(w, t.disc_rep_picti);
    w.Bytes(t.disc_rep_nm);
    w.Zeros(30);
    w.U32(t.m_avfit_sa);
    w.U32(t.s_avfit_sa);
    // The fields before this add up to 264 bytes, and value_276 follows 12 bytes later.
    w.Bytes(t.bytes_264);
    w.U16(t.value_276);
    w.Zeros(26);
    w.U32(t.org_pgci_sa);
    w.U32(t.ud_pgcit_sa);
    w.Zeros(40);
    w.U32(t.txtdt_mg_sa);
    w.U32(t.mnfit_sa);
    // This run brings the total from 360 to 512 bytes, kVmgiMatSize. The next 8 bytes complete the
    // 520 of kRtrVmgiFixedSize, and playlist entries of 146 bytes follow.
    w.Zeros(152);
    w.Zeros(3);
    w.U8(static_cast<uint8_t>(t.pl_srps.size()));
    w.U32(t.pl_srpt_ea);
    for (const PlSrp& p : t.pl_srps) {
        w.Zeros(1);
        w.U8(p.byte1);
        w.U8(p.pgcn);
        w.Bytes(p.create_tm);
        w.Bytes(p.prm_txti);
        w.U16(p.it_txt_srpn);
        w.U16(p.thm_cell);
        PutPtm(w, p.thm_pt);
    }
}

// The flag bits in vob_ty decide which optional parts follow the 23 fixed bytes. With vob_ty[1] =
// 0x80, 2 time entries and 100 VOBU entries the record takes 23 + 12 + 10 + 14 + 300 = 359 bytes.
void PutMVobi(ByteWriter& w, const MVobi& v) {
    w.Bytes(v.vob_ty);
    w.Bytes(v.rec_tm);
    w.U8(v.rec_tm_sub);
    w.U8(v.m_vob_stin);
    PutPtm(w, v.v_s_ptm);
    PutPtm(w, v.v_e_ptm);
    w.Zeros(2);
    if (v.HasSmli()) {
        PutPtm(w, v.prev_vob_last_scr);
        PutPtm(w, v.vob_first_scr);
    }
    if (v.HasAgapi()) {
        PutPtm(w, v.a_stp_ptm_0);
        PutPtm(w, v.a_stp_ptm_1);
        w.Bytes(v.a_gap_len);
    }
    w.U16(static_cast<uint16_t>(v.time_entries.size()));
    w.U16(static_cast<uint16_t>(v.vobu_entries.size()));
    w.U16(v.tm_ofs);
    w.U32(v.adr_ofs);
    for (const TimeEntry& e : v.time_entries) {
        w.U16(e.vobu_entn);
        w.U8(e.byte2);
        w.U32(e.value);
    }
    for (const VobuEntry& e : v.vobu_entries) w.Bytes(e);
}

void PutMAvfit(ByteWriter& w, const MAvfit& t) {
    w.Zeros(2);
    w.U8(t.m_avfi_ns);
    w.U8(static_cast<uint8_t>(t.stis.size()));
    w.U32(t.m_avfit_ea);
    for (const MVobSti& s : t.stis) w.Bytes(s);
    // With m_avfi_ns at 0 the table ends after the stream infos, without even a VOB count.
    // MAvfitLength has to follow the same rule, or WriteImage returns kBadLayout.
    if (t.m_avfi_ns == 0) return;
    w.U16(static_cast<uint16_t>(t.vobis.size()));
    // All search pointers come before the first record, hence two passes over the same array in
    // the same order.
    for (const MVobi& v : t.vobis) w.U32(v.sa);
    for (const MVobi& v : t.vobis) PutMVobi(w, v);
}

void PutSVogi(ByteWriter& w, const SVogi& g) {
    w.U8(static_cast<uint8_t>(g.entries.size()));
    w.U8(g.s_vob_stin);
    w.Bytes(g.first_vob_rec_tm);
    w.Bytes(g.last_vob_rec_tm);
    w.U32(g.s_vog_sa);
    w.Zeros(2);
    // Entry size depends on the map type and must match StillVobEntry::Length(): type 0xC0 has map
    // type 3 and takes 2 + 4 + 3 = 9 bytes, type 0x00 just 2.
    for (const StillVobEntry& e : g.entries) {
        w.U8(e.type);
        w.U8(e.video_size);
        if (e.HasAudioPart()) {
            w.U16(e.audio_size);
            w.U16(e.word);
        }
        if (e.HasAdditionalAudio()) {
            w.U16(e.aagi_number);
            w.U8(e.aa_entn);
        }
    }
}

void PutSAagi(ByteWriter& w, const SAagi& g) {
    w.U8(static_cast<uint8_t>(g.entries.size()));
    w.U8(g.s_aa_stin);
    w.U32(g.s_aag_sa);
    for (const AudioEntry& e : g.entries) {
        w.U8(e.byte0);
        w.U16(e.size);
        w.U16(e.word);
    }
}

void PutSAvfit(ByteWriter& w, const SAvfit& t) {
    w.U8(t.s_avfi_ns);
    w.U8(t.s_aafi_ns);
    w.U8(static_cast<uint8_t>(t.vob_stis.size()));
    w.U8(static_cast<uint8_t>(t.aa_stis.size()));
    w.U32(t.s_avfit_ea);
    for (const SVobSti& s : t.vob_stis) w.Bytes(s);
    if (t.s_avfi_ns != 0) {
        w.U16(static_cast<uint16_t>(t.vogis.size()));
        for (const SVogi& g : t.vogis) w.U32(g.sa);
        for (const SVogi& g : t.vogis) PutSVogi(w, g);
    }
    // The audio stream infos come after the still groups, although their count is in the header.
    // They are written even when s_avfi_ns is 0 and the groups are left out.
    for (const SAaSti& s : t.aa_stis) w.Bytes(s);
    if (t.s_aafi_ns != 0) {
        w.U16(static_cast<uint16_t>(t.aagis.size()));
        for (const SAagi& g : t.aagis) w.U32(g.sa);
        for (const SAagi& g : t.aagis) PutSAagi(w, g);
    }
}

void PutCell(ByteWriter& w, const Cell& c) {
    w.Zeros(1);
    w.U8(c.c_ty);
    // Other cell types consist of these 2 bytes alone, which is kOtherCellSize.
    if (!c.IsMovie() && !c.IsStill()) return;
    w.U16(c.vob_srpn);
    w.U16(static_cast<uint16_t>(c.entry_points.size()));
    if (c.IsMovie()) {
        PutPtm(w, c.c_v_s_ptm);
        PutPtm(w, c.c_v_e_ptm);
    } else {
        w.U8(c.s_s_vob_entn);
        w.U8(c.e_s_vob_entn);
    }
    for (const EntryPoint& ep : c.entry_points) {
        w.U8(ep.ep_ty);
        // Types 2 and 3 are a lone type byte, yet they count in the number written above. In a
        // movie cell a plain entry point takes 7 bytes and a text one 135; in a still cell they
        // take 2 and 130.
        if (ep.Type() > 1) continue;
        if (c.IsMovie())
            PutPtm(w, ep.ptm);
        else
            w.U8(ep.s_vob_entn);
        if (ep.Type() == 1) w.Bytes(ep.text);
    }
}

void PutPgci(ByteWriter& w, const Pgci& t) {
    w.Zeros(1);
    // The casts to narrow counts rely on limits that ValidateImage checks, not this code: 99
    // programs fit one byte and 1998 cells fit two.
    w.U8(static_cast<uint8_t>(t.pgis.size()));
    w.U16(static_cast<uint16_t>(t.cells.size()));
    for (const Pgi& p : t.pgis) {
        w.Zeros(1);
        w.U8(p.byte1);
        w.U16(p.c_ns);
        w.Bytes(p.prm_txti);
        w.U16(p.it_txt_srpn);
        w.U16(p.thm_cell);
        PutPtm(w, p.thm_pt);
    }
    for (const Cell& c : t.cells) w.U32(c.sa);
    for (const Cell& c : t.cells) PutCell(w, c);
}

void PutUdPgcit(ByteWriter& w, const UdPgcit& t) {
    w.Zeros(1);
    w.U8(static_cast<uint8_t>(t.pgcis.size()));
    w.U32(t.ud_pgcit_ea);
    for (const Pgci& p : t.pgcis) w.U32(p.sa);
    for (const Pgci& p : t.pgcis) PutPgci(w, p);
}

void PutTxtdtMg(ByteWriter& w, const TxtdtMg& t) {
    w.U8(t.byte0);
    w.Zeros(1);
    w.U16(static_cast<uint16_t>(t.items.size()));
    w.U32(t.txtdt_mg_ea);
    // Each pointer is 4 bytes, address and size; the texts follow back to back in the same order,
    // without terminators or padding.
    for (const ItemText& it : t.items) {
        w.U16(it.sa);
        w.U16(static_cast<uint16_t>(it.text.size()));
    }
    for (const ItemText& it : t.items) w.Bytes(it.text.data(), it.text.size());
}

// Each MNFI_DT goes out with the length the parser kept.
void PutMnfit(ByteWriter& w, const Mnfit& t) {
    w.U16(static_cast<uint16_t>(t.items.size()));
    w.U32(t.mnfit_ea);
    w.Bytes(t.last_mnf_id);
    for (const Mnfi& m : t.items) w.U16(m.sa);
    for (const Mnfi& m : t.items) {
        w.Bytes(m.mnf_id);
        w.Bytes(m.date);
        w.Bytes(m.data.data(), m.data.size());
    }
}

}  // namespace

size_t WrittenLength(const NavImage& img) {
    size_t len = RtrVmgiLength(img.vmgi) + MAvfitLength(img.m_avfit) + SAvfitLength(img.s_avfit) +
                 PgciLength(img.org_pgci);
    if (img.ud_pgcit) len += UdPgcitLength(*img.ud_pgcit);
    if (img.txtdt_mg) len += TxtdtMgLength(*img.txtdt_mg);
    if (img.mnfit) len += MnfitRecordsLength(*img.mnfit);
    return len;
}

// size is the buffer's capacity on entry and the image length on success. A null buffer serves as
// a length query: it returns kOutputTooSmall with the needed length in size.
Result WriteImage(const NavImage& img, uint8_t* buffer, uint32_t& size) {
    size_t needed = WrittenLength(img);
    if (buffer == nullptr || needed > size) {
        size = static_cast<uint32_t>(std::min<size_t>(needed, std::numeric_limits<uint32_t>::max()));
        return kOutputTooSmall;
    }
    // Clears beyond the image too, up to the limit, so earlier contents there do not remain after
    // a shorter image.
    std::memset(buffer, 0, std::min<size_t>(size, kClearLimit));
    // The writer gets exactly the computed length, not the whole capacity.
    ByteWriter w(std::span<uint8_t>(buffer, needed));
    PutRtrVmgi(w, img.vmgi);
    PutMAvfit(w, img.m_avfit);
    PutSAvfit(w, img.s_avfit);
    PutPgci(w, img.org_pgci);
    if (img.ud_pgcit) PutUdPgcit(w, *img.ud_pgcit);
    if (img.txtdt_mg) PutTxtdtMg(w, *img.txtdt_mg);
    if (img.mnfit) PutMnfit(w, *img.mnfit);
    // Catches a Put function that disagrees with its length function. By now the buffer has been
    // overwritten, while size still holds the capacity.
    if (!w.ok() || w.pos() != needed) return kBadLayout;
    size = static_cast<uint32_t>(needed);
    return kOk;
}

}  // namespace vr::navpatch

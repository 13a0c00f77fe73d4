/*
 * Reads an image into a NavImage table by table. RTR_VMGI comes first because it holds the start
 * addresses of the others; each table then gets a reader at its start and checks a count against
 * the bytes left before sizing a vector by it. Movie VOBs, still groups and user-defined chains
 * are found through their search pointers, while cells, audio groups, item texts and manufacturer
 * records are read in sequence. A table that fails ends the parse with its own code, and the slot
 * receives the result only when the whole parse succeeded.
 */
#include "dvdvr/navpatch/nav_parser.h"

#include <algorithm>
#include <new>

#include "dvdvr/navpatch/byte_io.h"
#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

// A reader placed at base + offset, failed when that lies past the image.
ByteReader At(std::span<const uint8_t> image, uint64_t base, uint64_t offset) {
    // Callers pass 32-bit addresses from the image, so the 64-bit sum cannot wrap around to a
    // small position before it is compared with the size.
    uint64_t pos = base + offset;
    return ByteReader(image, pos > image.size() ? image.size() + 1 : static_cast<size_t>(pos));
}

void ReadPtm(ByteReader& r, Ptm& p) {
    p.base = r.U32();
    p.ext = r.U16();
}

void ReadMarker(ByteReader& r, MarkerInfo& m) {
    m.pgcn = r.U8();
    m.pgn = r.U8();
    m.cell = r.U16();
    ReadPtm(r, m.pt);
    r.Bytes(m.tm);
}

// Holds what the table readers share: the image, the mode and the running total of reached bytes.
// That total spans the tables, so one Parser serves one parse of one image.
class Parser {
public:
    Parser(std::span<const uint8_t> image, bool strict) : image_(image), strict_(strict) {}

    bool RtrVmgiTable(RtrVmgi& t);
    bool MAvfitTable(uint32_t start, MAvfit& t);
    bool SAvfitTable(uint32_t start, SAvfit& t);
    bool PgciTable(ByteReader& r, Pgci& t);
    bool UdPgcitTable(uint32_t start, UdPgcit& t);
    bool TxtdtMgTable(uint32_t start, TxtdtMg& t);
    bool MnfitTable(uint32_t start, Mnfit& t);

private:
    bool MVobiRecord(ByteReader& r, MVobi& v);
    bool SVogiRecord(ByteReader& r, SVogi& g);
    bool SAagiRecord(ByteReader& r, SAagi& g);
    bool CellRecord(ByteReader& r, Cell& c);

    // Strict mode: record i's search pointer must follow record i-1.
    template <typename Rec, typename LengthFn>
    bool Contiguous(const std::vector<Rec>& recs, size_t i, uint64_t base, LengthFn length) const {
        if (!strict_) return true;
        // The length of record i-1 is known only after it has been parsed, so callers check record
        // i just before reading it, not in a pass of its own. With record 0 at 100 and 60 bytes
        // long, record 1 must be at 160.
        uint64_t expected = i == 0 ? base : uint64_t{recs[i - 1].sa} + length(recs[i - 1]);
        return recs[i].sa == expected;
    }

    // Records reached through search pointers lie apart in a real image,
    // so together they take no more bytes than the image has. Pointers
    // that make records overlap are not refused for that alone, but they
    // cannot make the parse take more than that.
    bool Reached(size_t record_length) {
        // In an image of 1000 bytes, two pointers to the same 600-byte record reach 1200 at the
        // second one and fail. Callers add a record after parsing it, so the limit is overrun by
        // one record at most.
        reached_ += record_length;
        return reached_ <= image_.size();
    }

    std::span<const uint8_t> image_;
    bool strict_;
    uint64_t reached_ = 0;
};

bool Parser::RtrVmgiTable(RtrVmgi& t) {
    ByteReader r(image_);
    // Covers the fixed part in one go, up to the playlist search pointers, whose number is known
    // only from the count at its end.
    if (!r.Need(kRtrVmgiFixedSize)) return false;
    r.Bytes(t.vmg_id);
    if (t.vmg_id != kVmgId) return false;
    t.rtr_vmg_ea = r.U32();
    r.Skip(12);
    t.vmgi_ea = r.U32();
    t.vern = r.U16();
    if (t.vern < kMinVersion) return false;
    r.Skip(30);
    t.tm_zone = r.U16();
    t.still_tm = r.U8();
    if (t.still_tm > kMaxStillTime) return false;
    t.chrs = r.U8();
    ReadMarker(r, t.rsm_mrki);
    ReadMarker(r, t.disc_rep_picti);
    r.Bytes(t.disc_rep_nm);
    r.Skip(30);
    t.m_avfit_sa = r.U32();
    t.s_avfit_sa = r.U32();
    r.Bytes(t.bytes_264);
    t.value_276 = r.U16();
    r.Skip(26);
    t.org_pgci_sa = r.U32();
    t.ud_pgcit_sa = r.U32();
    r.Skip(40);
    t.txtdt_mg_sa = r.U32();
    t.mnfit_sa = r.U32();
    r.Skip(152);
    // PL_SRPT
    r.Skip(3);
    size_t n = r.U8();
    if (n > kMaxPlaylists) return false;
    t.pl_srpt_ea = r.U32();
    // Checked before the resize, so a count that the rest of the image cannot hold fails without
    // memory being taken for it. The other tables keep the same order.
    if (!r.NeedRecords(n, kPlSrpSize)) return false;
    t.pl_srps.resize(n);
    for (PlSrp& p : t.pl_srps) {
        r.Skip(1);
        p.byte1 = r.U8();
        p.pgcn = r.U8();
        r.Bytes(p.create_tm);
        r.Bytes(p.prm_txti);
        p.it_txt_srpn = r.U16();
        p.thm_cell = r.U16();
        ReadPtm(r, p.thm_pt);
    }
    return r.ok();
}

bool Parser::MVobiRecord(ByteReader& r, MVobi& v) {
    r.Bytes(v.vob_ty);
    r.Bytes(v.rec_tm);
    v.rec_tm_sub = r.U8();
    v.m_vob_stin = r.U8();
    if (v.m_vob_stin > kMaxStreamInfos) return false;
    ReadPtm(r, v.v_s_ptm);
    ReadPtm(r, v.v_e_ptm);
    r.Skip(2);
    // The two optional parts shift what follows them, so the entry counts can be read only after
    // both have been dealt with, SMLI before AGAPI.
    if (v.HasSmli()) {
        ReadPtm(r, v.prev_vob_last_scr);
        ReadPtm(r, v.vob_first_scr);
    }
    if (v.HasAgapi()) {
        ReadPtm(r, v.a_stp_ptm_0);
        ReadPtm(r, v.a_stp_ptm_1);
        r.Bytes(v.a_gap_len);
    }
    size_t tm_ent_ns = r.U16();
    size_t vobu_ent_ns = r.U16();
    v.tm_ofs = r.U16();
    v.adr_ofs = r.U32();
    if (!r.NeedRecords(tm_ent_ns, kTimeEntrySize)) return false;
    v.time_entries.resize(tm_ent_ns);
    for (TimeEntry& e : v.time_entries) {
        e.vobu_entn = r.U16();
        e.byte2 = r.U8();
        e.value = r.U32();
    }
    if (!r.NeedRecords(vobu_ent_ns, kVobuEntrySize)) return false;
    v.vobu_entries.resize(vobu_ent_ns);
    for (VobuEntry& e : v.vobu_entries) r.Bytes(e);
    return r.ok();
}

// The M_AVFI part (count, search pointers, M_VOBIs) is there when the
// table says it has file information and stream information; the writer
// emits it on the same rule.
bool Parser::MAvfitTable(uint32_t start, MAvfit& t) {
    ByteReader r = At(image_, start, 0);
    r.Skip(2);
    t.m_avfi_ns = r.U8();
    size_t n_sti = r.U8();
    t.m_avfit_ea = r.U32();
    if (!r.ok() || t.m_avfi_ns >= 2 || n_sti > kMaxStreamInfos) return false;
    // Without stream information nothing follows the header, even when m_avfi_ns is 1; the VOB
    // list then stays empty.
    if (n_sti == 0) return true;
    if (!r.NeedRecords(n_sti, kMVobStiSize)) return false;
    t.stis.resize(n_sti);
    for (MVobSti& s : t.stis) {
        r.Bytes(s);
        // Bytes 10 and 11 are kept as zero whatever the image holds there.
        s[10] = s[11] = 0;
    }
    if (t.m_avfi_ns == 0) return r.ok();
    size_t n = r.U16();
    if (n > kMaxSearchPointers || !r.NeedRecords(n, 4)) return false;
    t.vobis.resize(n);
    for (MVobi& v : t.vobis) v.sa = r.U32();
    // The base depends on the number of stream information records and of VOBs, so it is taken
    // after both vectors have their final size.
    const size_t base = MVobiBase(t);
    for (size_t i = 0; i < n; ++i) {
        if (!Contiguous(t.vobis, i, base, MVobiLength)) return false;
        ByteReader vr = At(image_, start, t.vobis[i].sa);
        if (!MVobiRecord(vr, t.vobis[i]) || !Reached(MVobiLength(t.vobis[i]))) return false;
    }
    return r.ok();
}

bool Parser::SVogiRecord(ByteReader& r, SVogi& g) {
    size_t n = r.U8();
    g.s_vob_stin = r.U8();
    if (n > kMaxGroupEntries || g.s_vob_stin > kMaxStreamInfos) return false;
    r.Bytes(g.first_vob_rec_tm);
    r.Bytes(g.last_vob_rec_tm);
    g.s_vog_sa = r.U32();
    r.Skip(2);
    // 2 bytes is the least an entry takes; an audio part adds 4 and additional audio 3. This check
    // only bounds the count, and the final r.ok() catches longer entries that run past the end.
    if (!r.NeedRecords(n, 2)) return false;
    g.entries.resize(n);
    for (StillVobEntry& e : g.entries) {
        e.type = r.U8();
        e.video_size = r.U8();
        if (e.HasAudioPart()) {
            e.audio_size = r.U16();
            e.word = r.U16();
        }
        if (e.HasAdditionalAudio()) {
            e.aagi_number = r.U16();
            e.aa_entn = r.U8();
        }
    }
    return r.ok();
}

bool Parser::SAagiRecord(ByteReader& r, SAagi& g) {
    size_t n = r.U8();
    g.s_aa_stin = r.U8();
    if (n > kMaxGroupEntries || g.s_aa_stin > kMaxStreamInfos) return false;
    g.s_aag_sa = r.U32();
    if (!r.NeedRecords(n, kAudioEntrySize)) return false;
    g.entries.resize(n);
    for (AudioEntry& e : g.entries) {
        e.byte0 = r.U8();
        e.size = r.U16();
        e.word = r.U16();
    }
    return r.ok();
}

// The still-picture part (S_VOB_STIs and S_AVFI) is read when the table has
// both file information and stream information, the additional-audio part
// (S_AA_STIs and S_AAFI) likewise. Where one of the two counts is zero the
// part is not kept but is stepped over as the writer lays it out: its
// stream information records as zeros, its file information as an empty
// count.
bool Parser::SAvfitTable(uint32_t start, SAvfit& t) {
    ByteReader r = At(image_, start, 0);
    t.s_avfi_ns = r.U8();
    t.s_aafi_ns = r.U8();
    size_t n_vob_sti = r.U8();
    size_t n_aa_sti = r.U8();
    t.s_avfit_ea = r.U32();
    if (!r.ok() || t.s_avfi_ns >= 2 || t.s_aafi_ns >= 2 || n_vob_sti > kMaxStreamInfos ||
        n_aa_sti > kMaxStreamInfos)
        return false;

    bool still_part = t.s_avfi_ns != 0 && n_vob_sti != 0;
    if (!r.NeedRecords(n_vob_sti, kSVobStiSize)) return false;
    // Sized even when the part is not kept: the number of records still counts in the table's
    // length and in the place of the audio part.
    t.vob_stis.resize(n_vob_sti);
    for (SVobSti& s : t.vob_stis) {
        if (still_part) {
            r.Bytes(s);
            s[4] = s[5] = 0;
        } else {
            r.Skip(kSVobStiSize);
        }
    }
    size_t next = r.pos();
    if (still_part) {
        size_t n = r.U16();
        if (n > kMaxSearchPointers || !r.NeedRecords(n, 4)) return false;
        t.vogis.resize(n);
        for (SVogi& g : t.vogis) g.sa = r.U32();
        next = r.pos();
        const size_t base = SVogiBase(t);
        for (size_t i = 0; i < n; ++i) {
            if (!Contiguous(t.vogis, i, base, SVogiLength)) return false;
            ByteReader gr = At(image_, start, t.vogis[i].sa);
            if (!SVogiRecord(gr, t.vogis[i]) || !Reached(SVogiLength(t.vogis[i]))) return false;
            // The audio part starts where the last still group ended, not where r stands, since
            // each group is read through its own reader. With no groups, next stays right behind
            // the search pointers.
            next = gr.pos();
        }
    } else if (t.s_avfi_ns != 0) {
        r.Skip(2);
        next = r.pos();
    }
    if (!r.ok()) return false;

    r = ByteReader(image_, next);
    bool audio_part = t.s_aafi_ns != 0 && n_aa_sti != 0;
    if (!r.NeedRecords(n_aa_sti, kSAaStiSize)) return false;
    t.aa_stis.resize(n_aa_sti);
    for (SAaSti& s : t.aa_stis) {
        if (audio_part)
            r.Bytes(s);
        else
            r.Skip(kSAaStiSize);
    }
    if (audio_part) {
        size_t n = r.U16();
        if (n > kMaxSearchPointers || !r.NeedRecords(n, 4)) return false;
        t.aagis.resize(n);
        for (SAagi& g : t.aagis) g.sa = r.U32();
        const size_t base = SAagiBase(t);
        for (size_t i = 0; i < n; ++i) {
            if (!Contiguous(t.aagis, i, base, SAagiLength)) return false;
            // Audio groups are read one after another through r, so their addresses matter only to
            // the strict check above. As r moves forward with each group, they cannot overlap and
            // need no Reached test.
            if (!SAagiRecord(r, t.aagis[i])) return false;
        }
    } else if (t.s_aafi_ns != 0) {
        r.Skip(2);
    }
    return r.ok();
}

bool Parser::CellRecord(ByteReader& r, Cell& c) {
    r.Skip(1);
    c.c_ty = r.U8();
    // Any other cell type ends here after its two bytes; the remaining fields keep their initial
    // values and it has no entry points.
    if (!c.IsMovie() && !c.IsStill()) return r.ok();
    c.vob_srpn = r.U16();
    size_t n = r.U16();
    bool movie = c.IsMovie();
    if (movie) {
        ReadPtm(r, c.c_v_s_ptm);
        ReadPtm(r, c.c_v_e_ptm);
    } else {
        c.s_s_vob_entn = r.U8();
        c.e_s_vob_entn = r.U8();
    }
    if (!r.NeedRecords(n, 1)) return false;
    c.entry_points.resize(n);
    for (EntryPoint& ep : c.entry_points) {
        ep.ep_ty = r.U8();
        // Such an entry point is its type byte alone, as EntryPointLength counts it; reading more
        // would shift the entry points and cells after it.
        if (ep.Type() > 1) continue;
        if (movie)
            ReadPtm(r, ep.ptm);
        else
            ep.s_vob_entn = r.U8();
        if (ep.Type() == 1) r.Bytes(ep.text);
    }
    return r.ok();
}

bool Parser::PgciTable(ByteReader& r, Pgci& t) {
    r.Skip(1);
    size_t n_pg = r.U8();
    size_t n_ci = r.U16();
    if (!r.NeedRecords(n_pg, kPgiSize)) return false;
    t.pgis.resize(n_pg);
    for (Pgi& p : t.pgis) {
        r.Skip(1);
        p.byte1 = r.U8();
        // Not compared with the number of cells here; ProgramCells cuts a program's range to the
        // cells the chain has.
        p.c_ns = r.U16();
        r.Bytes(p.prm_txti);
        p.it_txt_srpn = r.U16();
        p.thm_cell = r.U16();
        ReadPtm(r, p.thm_pt);
    }
    // Each cell takes at least a 4-byte address and the size of the shortest cell, which bounds
    // the count before the vector grows.
    if (!r.NeedRecords(n_ci, 4 + kOtherCellSize)) return false;
    t.cells.resize(n_ci);
    for (Cell& c : t.cells) c.sa = r.U32();
    // Cells are read back to back behind the address table, in both modes; the addresses are kept
    // but not followed.
    for (Cell& c : t.cells)
        if (!CellRecord(r, c)) return false;
    return r.ok();
}

bool Parser::UdPgcitTable(uint32_t start, UdPgcit& t) {
    ByteReader r = At(image_, start, 0);
    r.Skip(1);
    size_t n = r.U8();
    t.ud_pgcit_ea = r.U32();
    if (!r.NeedRecords(n, 4)) return false;
    t.pgcis.resize(n);
    for (Pgci& p : t.pgcis) p.sa = r.U32();
    for (Pgci& p : t.pgcis) {
        // A chain's address counts from the start of UD_PGCIT, while the cell addresses inside it
        // count from the chain itself.
        ByteReader pr = At(image_, start, p.sa);
        if (!PgciTable(pr, p) || !Reached(PgciLength(p))) return false;
    }
    return r.ok();
}

bool Parser::TxtdtMgTable(uint32_t start, TxtdtMg& t) {
    ByteReader r = At(image_, start, 0);
    t.byte0 = r.U8();
    r.Skip(1);
    size_t n = r.U16();
    t.txtdt_mg_ea = r.U32();
    if (!r.NeedRecords(n, 4)) return false;
    t.items.resize(n);
    // An item keeps no separate size once its text is loaded, so the sizes are held here until the
    // texts are read.
    std::vector<uint16_t> sizes(n);
    for (size_t i = 0; i < n; ++i) {
        t.items[i].sa = r.U16();
        sizes[i] = r.U16();
    }
    for (size_t i = 0; i < n; ++i) {
        // Item text addresses are 16-bit and counted as such.
        if (strict_) {
            // A text at 0xFFF0 with 0x20 bytes puts the next one at 0x0010, because the sum is cut
            // to 16 bits like the stored address.
            uint16_t expected = i == 0 ? static_cast<uint16_t>(ItemTextBase(t))
                                       : static_cast<uint16_t>(t.items[i - 1].sa + sizes[i - 1]);
            if (t.items[i].sa != expected) return false;
        }
        // The texts are taken in sequence from behind the pointers, so plain mode reads them
        // correctly only when they are stored in that order.
        if (!r.Need(sizes[i])) return false;
        t.items[i].text.resize(sizes[i]);
        r.Bytes(t.items[i].text.data(), sizes[i]);
    }
    return r.ok();
}

// MNFI_DT runs to the next MNFI, the last one to MNFIT_EA; a length that
// is negative or above 10240 is kept empty. The rebuild lays the records
// out again from the lengths kept here, so parser and writer agree.
bool Parser::MnfitTable(uint32_t start, Mnfit& t) {
    ByteReader r = At(image_, start, 0);
    size_t n = r.U16();
    t.mnfit_ea = r.U32();
    r.Bytes(t.last_mnf_id);
    if (!r.NeedRecords(n, 2 + kMnfiFixedSize)) return false;
    t.items.resize(n);
    for (Mnfi& m : t.items) m.sa = r.U16();
    for (size_t i = 0; i < n; ++i) {
        Mnfi& m = t.items[i];
        r.Bytes(m.mnf_id);
        r.Bytes(m.date);
        // A record's identifier and date take 37 bytes. With a record at 100 and the next at 147,
        // the data is 147 - 100 - 37 = 10 bytes; for a last record the end address 146 names its
        // final byte, so 146 - 100 - 36 gives the same 10. The signed 64-bit type keeps a next
        // address below this one visible as a negative length.
        int64_t len = i + 1 < n ? int64_t{t.items[i + 1].sa} - m.sa - 37
                                : int64_t{t.mnfit_ea} - m.sa - 36;
        if (len < 0 || len > static_cast<int64_t>(kMnfiMaxDataSize)) len = 0;
        if (!r.Need(static_cast<size_t>(len))) return false;
        m.data.resize(static_cast<size_t>(len));
        r.Bytes(m.data.data(), m.data.size());
    }
    return r.ok();
}

Result ParseTables(std::span<const uint8_t> image, bool strict, NavImage& out) {
    Parser p(image, strict);
    // Set ahead of each table, so that a false return and a failed allocation both report the
    // table being read at that moment.
    Result code = kParseRtrVmgi;
    try {
        if (!p.RtrVmgiTable(out.vmgi)) return code;
        const RtrVmgi& v = out.vmgi;
        code = kParseMAvfit;
        if (!p.MAvfitTable(v.m_avfit_sa, out.m_avfit)) return code;
        code = kParseSAvfit;
        if (!p.SAvfitTable(v.s_avfit_sa, out.s_avfit)) return code;
        code = kParseOrgPgci;
        ByteReader r = At(image, v.org_pgci_sa, 0);
        if (!p.PgciTable(r, out.org_pgci)) return code;
        code = kParseUdPgcit;
        // A start address of 0 means the optional table is absent, and its member stays empty. A
        // table that fails halfway remains partly filled in out, which ParseImage then discards.
        if (v.ud_pgcit_sa != 0 && !p.UdPgcitTable(v.ud_pgcit_sa, out.ud_pgcit.emplace())) return code;
        code = kParseTxtdtMg;
        if (v.txtdt_mg_sa != 0 && !p.TxtdtMgTable(v.txtdt_mg_sa, out.txtdt_mg.emplace())) return code;
        code = kParseMnfit;
        if (v.mnfit_sa != 0 && !p.MnfitTable(v.mnfit_sa, out.mnfit.emplace())) return code;
    } catch (const std::bad_alloc&) {
        return code;
    }
    return kOk;
}

}  // namespace

Result ParseImage(ImageSlot& slot, std::span<const uint8_t> image, LoadMode mode) {
    // A slot in use is left untouched; it has to be released before it can take another image.
    if (slot.status != kSlotFree) return kParseSlotBusy;
    slot.status = kSlotInUse;
    // Parsing into a local image keeps partly read tables out of the slot.
    NavImage parsed;
    Result r = ParseTables(image, mode == LoadMode::kValidating, parsed);
    if (r != kOk) {
        slot.image = NavImage{};
        slot.status = kSlotFree;
        return r;
    }
    slot.image = std::move(parsed);
    return kOk;
}

Result ReleaseSlot(ImageSlot& slot) {
    if (slot.status == kSlotFree) return kOk;
    slot.image = NavImage{};
    slot.status = kSlotFree;
    return kOk;
}

}  // namespace vr::navpatch

// Writing the tree and the caches as a navigation image: the blocks one
// after the other without gaps, every start address, end address, search
// pointer and length recomputed from where the bytes land. Nothing is
// written past the caller's buffer.
#include <algorithm>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/image_writer.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The bytes of a byte field or pack as held; zeros when it holds fewer.
void Field(ImageWriter& w, const CNDByteArray& f, int32_t n) {
    // The length has to match exactly: a longer value is also written as zeros rather than cut,
    // and the field keeps its width in the image.
    w.Bytes(f.GetLength() == n ? f.GetData() : nullptr, n);
}

void Text(ImageWriter& w, const CNdRtrPRM_TXTI& t) {
    Field(w, t.TXTI_ASCII, 64);
    Field(w, t.TXTI_OTHER, 64);
}

// Takes 15 bytes: 1 + 1 + 2 for the numbers, 6 for the position and 5 for the time.
void Marker(ImageWriter& w, const CNDUChar& pgcn, const CNDUChar& pgn, const CNDUShort& cn, const CNdRtrPTM& pt,
            const CNdRtrDateAndTime& tm) {
    w.Put(pgcn.GetValue(), 1);
    w.Put(pgn.GetValue(), 1);
    w.Put(cn.GetValue(), 2);
    Field(w, pt, 6);
    Field(w, tm, 5);
}

// Fills 16 bits from the top with widths 2, 2, 2, 2, 1, 1, 3 and 3. The masks keep an oversized
// value from spilling into its neighbour. VdCompMode, TvSystem and AspectRatio of 1 with the rest
// 0 give 0x5400.
uint16_t PackedVideoAttr(const VrVideoAttr8& v) {
    return uint16_t((v.VdCompMode & 3) << 14 | (v.TvSystem & 3) << 12 | (v.AspectRatio & 3) << 10 |
                    (v.AppFlag & 3) << 8 | (v.L21Swt1 & 1) << 7 | (v.L21Swt2 & 1) << 6 | (v.VdResolution & 7) << 3 |
                    (v.reserved & 7));
}

void PutPalette(ImageWriter& w, const VrPaletteEntry4* p) {
    for (int i = 0; i < 16; ++i) w.Put(uint32_t(p[i].Y) << 16 | uint32_t(p[i].Cr) << 8 | p[i].Cb, 3);
}

void PutDate(ImageWriter& w, uint16_t y, uint8_t mo, uint8_t d, uint8_t h, uint8_t mi, uint8_t s) {
    // Packs 14 + 4 + 5 + 5 + 6 + 6 bits into 40, which is 5 bytes. The casts to 64 bits are needed
    // because a year from 64 upwards no longer fits in 32 bits once shifted by 26.
    w.Put(uint64_t(y & 0x3FFF) << 26 | uint64_t(mo & 15) << 22 | uint64_t(d & 31) << 17 | uint64_t(h & 31) << 12 |
              uint64_t(mi & 63) << 6 | uint64_t(s & 63),
          5);
}

void PutPtm(ImageWriter& w, uint32_t base, uint32_t ext) {
    w.Put(base, 4);
    w.Put(ext, 2);
}

template <class T>
const T* Elements(const VrTaggedList* list) {
    // The elements lie directly behind the list header. Indexes on this pointer start at 0, unlike
    // ListEntry, which numbers from 1.
    return list ? reinterpret_cast<const T*>(list + 1) : nullptr;
}

}  // namespace

namespace {

// Writes the movie table from the caches, taking little more than the header fields from the tree.
// The table's address goes into the slot at byte 256 of the image, while addresses inside the
// table count from its own start. SaveSAvfit follows the same pattern for stills.
Result SaveMAvfit(ImageWriter& w, CNdRtrRTR_VMG& root, const VrIfoCaches& caches) {
    const int32_t start = w.pos();
    w.Patch(256, uint32_t(start), 4);
    auto& head = root.M_AVFIT.M_AVFITI;
    const uint32_t stiNs = ListCount(caches.mVobSti);
    if (stiNs > kMaxSti) return kErrNavData;
    Field(w, head.reserved1, 2);
    w.Put(head.M_AVFI_Ns.GetValue(), 1);
    w.Put(stiNs, 1);
    // Reserves the end address and remembers where it lies, since the length is known only after
    // the rest is written.
    const int32_t ea = w.Put(0, 4);
    // Without stream information the table is just its 8-byte header, and no VOB information
    // follows even if the VOBs are cached.
    if (stiNs > 0) {
        const auto* stis = Elements<VrMVobSti>(caches.mVobSti);
        for (uint32_t i = 0; i < stiNs; ++i) {
            const VrMVobSti& s = stis[i];
            w.Put(PackedVideoAttr(s.video), 2);
            w.Put(s.numAudioStreams, 1);
            w.Put(s.numSubPictureStreams, 1);
            // Packs one audio stream into 3 bytes: AcMode in bits 21 to 23, AppFlag in 16 and 17,
            // QuantDRC in 14 and 15, NumChannel in 8 to 11, and the bitrate below. The bits
            // between stay 0.
            for (const auto& a : s.audio)
                w.Put(uint32_t(a.AcMode & 7) << 21 | uint32_t(a.AppFlag & 3) << 16 | uint32_t(a.QuantDRC & 3) << 14 |
                          uint32_t(a.NumChannel & 15) << 8 | a.Bitrate,
                      3);
            w.Zero(2);
            PutPalette(w, s.palette);
        }
        if (head.M_AVFI_Ns.GetValue() == 1) {
            const uint32_t n = ListCount(caches.mVobi);
            w.Put(n, 2);
            const int32_t pointers = w.pos();
            // VOB entries vary in length, so a pointer per VOB is reserved first and filled in as
            // the loop reaches that VOB.
            w.Zero(int32_t(4 * n));
            const auto* vobs = Elements<VrMVobi>(caches.mVobi);
            for (uint32_t i = 0; i < n; ++i) {
                const VrMVobi& v = vobs[i];
                w.Patch(pointers + int32_t(4 * i), uint32_t(w.pos() - start), 4);
                // These flags also tell a reader which optional parts follow, so they must agree
                // with the two conditions below. TE and SML_FLG of 1 alone give 0x8080.
                w.Put(uint32_t(v.TE & 1) << 15 | uint32_t(v.A0_STATUS & 3) << 13 | uint32_t(v.A1_STATUS & 3) << 11 |
                          uint32_t(v.SML_FLG & 1) << 7 | uint32_t(v.A0_GAP_LOC & 3) << 5 | uint32_t(v.A1_GAP_LOC & 3) << 3,
                      2);
                PutDate(w, v.recYear, v.recMonth, v.recDay, v.recHour, v.recMinute, v.recSecond);
                w.Put(v.VOB_REC_TM_SUB, 1);
                w.Put(v.M_VOB_STIN & 0xFF, 1);
                PutPtm(w, v.vStartPtmBase, v.vStartPtmExt);
                PutPtm(w, v.vEndPtmBase, v.vEndPtmExt);
                w.Put(v.reserved1 & 0xFF, 1);
                w.Put(v.reserved2 & 0xFF, 1);
                // Adds 12 bytes that are absent, not zeroed, when the flag is clear.
                if (v.SML_FLG) {
                    PutPtm(w, v.firstScrBase, v.firstScrExt);
                    PutPtm(w, v.prevLastScrBase, v.prevLastScrExt);
                }
                // One gap location is enough to write both stop times and both lengths, 16 bytes
                // together.
                if (v.A0_GAP_LOC || v.A1_GAP_LOC) {
                    PutPtm(w, v.aStopPtm0Base, v.aStopPtm0Ext);
                    PutPtm(w, v.aStopPtm1Base, v.aStopPtm1Ext);
                    w.Put(v.aGapLen0, 2);
                    w.Put(v.aGapLen1, 2);
                }
                w.Put(ListCount(v.tmap), 2);
                w.Put(ListCount(v.vobu), 2);
                w.Put(v.TM_OFS, 2);
                w.Put(v.ADR_OFS, 4);
                for (uint32_t k = 0; k < ListCount(v.tmap); ++k) {
                    const VrTmapEntry& e = Elements<VrTmapEntry>(v.tmap)[k];
                    w.Put(e.vobuEntryNumber, 2);
                    w.Put(e.timeDiff & 0xFF, 1);
                    w.Put(e.vobuAddress, 4);
                }
                for (uint32_t k = 0; k < ListCount(v.vobu); ++k) {
                    const VrVobuEntry& e = Elements<VrVobuEntry>(v.vobu)[k];
                    w.Put(e.FIRSTREF_SZ, 1);
                    // VOBU_SZ has 10 bits: the top two share this byte with the 6-bit playback
                    // time and the low eight follow. A time of 15 and a size of 300 give 0x3D and
                    // then 0x2C.
                    w.Put(uint32_t(e.VOBU_PB_TM & 63) << 2 | (e.VOBU_SZ >> 8 & 3), 1);
                    w.Put(e.VOBU_SZ & 0xFF, 1);
                }
            }
        }
    }
    // An end address is the offset of the last byte, hence the minus one: a table of 8 bytes gets
    // 7.
    w.Patch(ea, uint32_t(w.pos() - start - 1), 4);
    // Brings the tree's count in line with the number of entries just written.
    head.M_VOB_STI_Ns.SetValue(uint8_t(stiNs));
    return kOk;
}

Result SaveSAvfit(ImageWriter& w, CNdRtrRTR_VMG& root, const VrIfoCaches& caches) {
    const int32_t start = w.pos();
    w.Patch(260, uint32_t(start), 4);
    auto& head = root.S_AVFIT.S_AVFITI;
    const uint32_t vStis = ListCount(caches.sVobSti), aStis = ListCount(caches.sAaSti);
    if (vStis > kMaxSti || aStis > kMaxSti) return kErrNavData;
    w.Put(head.S_AVFI_Ns.GetValue(), 1);
    w.Put(head.S_AAFI_Ns.GetValue(), 1);
    w.Put(vStis, 1);
    w.Put(aStis, 1);
    const int32_t ea = w.Put(0, 4);
    // Everything after the header depends on this condition, including the additional audio:
    // without still stream information, neither audio attributes nor audio groups are written.
    if (vStis > 0) {
        for (uint32_t i = 0; i < vStis; ++i) {
            const VrSVobSti& s = Elements<VrSVobSti>(caches.sVobSti)[i];
            w.Put(PackedVideoAttr(s.video), 2);
            w.Put(uint32_t(s.AcMode & 7) << 13 | uint32_t(s.QuantDRC & 3) << 6 | (s.NumChannel & 15), 2);
            w.Zero(2);
            PutPalette(w, s.palette);
        }
        if (head.S_AVFI_Ns.GetValue() == 1) {
            const uint32_t n = ListCount(caches.sVogi);
            w.Put(n, 2);
            const int32_t pointers = w.pos();
            w.Zero(int32_t(4 * n));
            for (uint32_t i = 0; i < n; ++i) {
                const VrSVogi& g = Elements<VrSVogi>(caches.sVogi)[i];
                w.Patch(pointers + int32_t(4 * i), uint32_t(w.pos() - start), 4);
                w.Put(ListCount(g.entries), 1);
                w.Put(g.S_VOB_STIN & 0xFF, 1);
                PutDate(w, g.firstYear, g.firstMonth, g.firstDay, g.firstHour, g.firstMinute, g.firstSecond);
                PutDate(w, g.lastYear, g.lastMonth, g.lastDay, g.lastHour, g.lastMinute, g.lastSecond);
                w.Put(g.S_VOG_SA, 4);
                w.Put(g.zero1 & 0xFFFF, 2);
                for (uint32_t k = 0; k < ListCount(g.entries); ++k) {
                    const VrStillVobEntry& e = Elements<VrStillVobEntry>(g.entries)[k];
                    w.Put(uint32_t(e.MAP_TY & 3) << 6 | uint32_t(e.TE & 1) << 5 | (e.SPST_Ns & 1), 1);
                    w.Put(e.videoSize, 1);
                    // The size of a picture entry depends on MAP_TY: 2 bytes without audio, 6 with
                    // its own, 5 with additional audio and 9 with both. GetStillDuration reads the
                    // same values by the same meaning.
                    if (e.MAP_TY == 1 || e.MAP_TY == 3) {
                        w.Put(e.audioSize, 2);
                        w.Put(e.audioPlaybackTime, 2);
                    }
                    if (e.MAP_TY == 2 || e.MAP_TY == 3) {
                        w.Put(e.aaGroupNumber, 2);
                        w.Put(e.aaEntryNumber & 0xFF, 1);
                    }
                }
            }
        }
        for (uint32_t i = 0; i < aStis; ++i) {
            const VrSAaSti& s = Elements<VrSAaSti>(caches.sAaSti)[i];
            w.Put(uint32_t(s.AcMode & 7) << 13 | uint32_t(s.QuantDRC & 3) << 6 | (s.NumChannel & 15), 2);
        }
        if (head.S_AAFI_Ns.GetValue() == 1) {
            const uint32_t n = ListCount(caches.sAagi);
            w.Put(n, 2);
            const int32_t pointers = w.pos();
            w.Zero(int32_t(4 * n));
            for (uint32_t i = 0; i < n; ++i) {
                const VrSAagi& g = Elements<VrSAagi>(caches.sAagi)[i];
                w.Patch(pointers + int32_t(4 * i), uint32_t(w.pos() - start), 4);
                w.Put(ListCount(g.entries), 1);
                w.Put(g.S_AA_STIN & 0xFF, 1);
                w.Put(g.S_AAG_SA, 4);
                for (uint32_t k = 0; k < ListCount(g.entries); ++k) {
                    const VrAaEntry& e = Elements<VrAaEntry>(g.entries)[k];
                    w.Put(uint32_t(e.TE & 1) << 5, 1);
                    w.Put(e.value1, 2);
                    // This is the value that GetStillDuration halves to get the frames of
                    // additional audio.
                    w.Put(e.value2, 2);
                }
            }
        }
    }
    w.Patch(ea, uint32_t(w.pos() - start - 1), 4);
    return kOk;
}

void SaveEntryPoints(ImageWriter& w, const CNdRtrM_C_EPI_Array& eps) {
    for (int32_t i = 0; i < eps.GetCount(); ++i) {
        Field(w, eps[i].EP_TY, 1);
        Field(w, eps[i].EP_PTM, 6);
        // The text is present only for EP_TY1 of 1, so a movie entry point takes 7 or 135 bytes
        // and a still one 2 or 130.
        if (eps[i].EP_TY.EP_TY1.GetValue() == 1) Text(w, eps[i].PRM_TXTI());
    }
}

void SaveEntryPoints(ImageWriter& w, const CNdRtrS_C_EPI_Array& eps) {
    for (int32_t i = 0; i < eps.GetCount(); ++i) {
        Field(w, eps[i].EP_TY, 1);
        w.Put(eps[i].S_VOB_ENTN.GetValue(), 1);
        if (eps[i].EP_TY.EP_TY1.GetValue() == 1) Text(w, eps[i].PRM_TXTI());
    }
}

}  // namespace

// Saving also changes the tree: the version may be raised, default manufacturer data may be set up
// and the manufacturer ID is replaced. On failure those changes and the bytes already written
// stay, but *size is left alone, so the buffer counts as an image only after kOk.
Result CIfoManager::SaveImageBlocks(uint8_t* out, int32_t capacity, int32_t* size) {
    if (!root || !Caches() || !out || !size) return kErrParam;
    ImageWriter w(out, capacity);
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    auto& srpt = root->RTR_VMGI.PL_SRPT;
    const int32_t playlists = srpt.PL_SRPTI.PL_SRP_Ns.GetValue();
    if (playlists > kMaxPrograms) return kErrNavData;

    // RTR_VMGI
    Field(w, mat.VMG_ID, 12);
    // The four bytes at 12 are for the end of the whole image and those at 28 for the end of this
    // first block. Both are patched once known.
    w.Zero(4);
    Field(w, mat.reserved1, 12);
    w.Zero(4);
    // Older version numbers are raised to 0x11, in the tree as well as in the image; newer ones
    // are kept.
    if (mat.VERN.GetValue() < 0x11) mat.VERN.SetValue(0x11);
    w.Put(mat.VERN.GetValue(), 2);
    Field(w, mat.reserved2, 30);
    Field(w, mat.TM_ZONE, 2);
    w.Put(mat.STILL_TM.GetValue(), 1);
    // The Verify calls come directly before the fields they concern, so the image gets the values
    // as they stand after the check.
    VerifyChrs();
    w.Put(mat.CHRS.GetValue(), 1);
    VerifyResumeMarker();
    Marker(w, mat.RSM_MRKI.PGCN, mat.RSM_MRKI.PGN, mat.RSM_MRKI.CN, mat.RSM_MRKI.MRK_PT, mat.RSM_MRKI.MRK_TM);
    VerifyDiscRepPict();
    auto& rep = mat.DISC_REP_PICTI;
    Marker(w, rep.PGCN, rep.PGN, rep.CN, rep.PICT_PT, rep.REP_PICT_CREATE_TM);
    Text(w, mat.DISC_REP_NM);
    Field(w, mat.reserved3, 30);
    // Holds the places at 256 and 260 that SaveMAvfit and SaveSAvfit fill. The positions patched
    // later are fixed numbers, so a changed width in this block would send addresses to the wrong
    // bytes.
    w.Zero(8);
    Field(w, mat.reserved4, 40);
    w.Zero(4);
    w.Put(mat.UD_PGCIT_SA.GetValue(), 4);
    Field(w, mat.reserved5, 40);
    w.Put(mat.TXTDT_MG_SA.GetValue(), 4);
    w.Put(mat.MNFIT_SA.GetValue(), 4);
    Field(w, mat.reserved6, 152);
    // The fixed part is 512 bytes long, so the playlist pointers start at byte 512. A pointer
    // takes 146 bytes after an 8-byte header: two playlists make 300 bytes and an end address of
    // 299.
    const int32_t srptStart = w.pos();
    w.Zero(3);
    w.Put(uint32_t(playlists), 1);
    const int32_t srptEa = w.Put(0, 4);
    for (int32_t i = 0; i < std::min(playlists, srpt.PL_SRP_Array.GetCount()); ++i) {
        const auto& p = srpt.PL_SRP_Array[i];
        w.Zero(1);
        w.Put(p.PL_TY.GetValue(), 1);
        w.Put(p.PGCN.GetValue(), 1);
        Field(w, p.PL_CREATE_TM, 5);
        Text(w, p.PRM_TXTI);
        w.Put(p.IT_TXT_SRPN.GetValue(), 2);
        w.Put(p.THM_PTRI.CN.GetValue(), 2);
        Field(w, p.THM_PTRI.THM_PT, 6);
    }
    w.Patch(srptEa, uint32_t(w.pos() - srptStart - 1), 4);
    // This address counts from the start of the image, not of the pointer table: in the same case,
    // 811.
    w.Patch(28, uint32_t(w.pos() - 1), 4);

    if (Result rc = SaveMAvfit(w, *root, *Caches()); rc != kOk) return rc;
    if (Result rc = SaveSAvfit(w, *root, *Caches()); rc != kOk) return rc;

    // Program chains.
    auto savePgci = [&](int32_t kind, CNdRtrPGCI& pgci) -> Result {
        if (Result rc = VerifyPgci(kind, pgci); rc != kOk) return rc;
        const int32_t start = w.pos();
        auto& gi = pgci.PGC_GI;
        const int32_t programs = kind == 0 ? gi.PG_Ns.GetValue() : 0;
        if (programs > kMaxPrograms) return kErrNavData;
        // The smaller of the two counts is used, so the number written, the pointers and the cells
        // that follow agree.
        const int32_t cells = std::min<int32_t>(gi.CI_SRP_Ns.GetValue(), pgci.CI_Array.GetCount());
        Field(w, gi.reserved1, 1);
        w.Put(uint32_t(programs), 1);
        w.Put(uint32_t(cells), 2);
        // An original chain without programs ends after its 4-byte header, with no cell pointers.
        if (kind == 0 && programs == 0) return kOk;
        for (int32_t p = 0; p < std::min(programs, pgci.PGI_Array.GetCount()); ++p) {
            const auto& pgi = pgci.PGI_Array[p];
            Field(w, pgi.reserved1, 1);
            Field(w, pgi.PG_TY, 1);
            w.Put(pgi.C_Ns.GetValue(), 2);
            Text(w, pgi.PRM_TXTI);
            w.Put(pgi.IT_TXT_SRPN.GetValue(), 2);
            w.Put(pgi.THM_PTRI.CN.GetValue(), 2);
            Field(w, pgi.THM_PTRI.THM_PT, 6);
        }
        const int32_t pointers = w.pos();
        w.Zero(4 * cells);
        for (int32_t c = 0; c < cells; ++c) {
            const auto& ci = pgci.CI_Array[c];
            w.Patch(pointers + 4 * c, uint32_t(w.pos() - start), 4);
            Field(w, ci.reserved1, 1);
            Field(w, ci.C_TY, 1);
            if (ci.C_TY.C_TY1.GetValue() == kMovieCell) {
                const auto& m = ci.M_CI;
                w.Put(m.M_C_GI.M_VOBI_SRPN.GetValue(), 2);
                // The entry point count comes from the array that is written below, so the two
                // cannot differ.
                w.Put(uint32_t(m.M_C_EPI_Array.GetCount()), 2);
                Field(w, m.M_C_GI.C_V_S_PTM, 6);
                Field(w, m.M_C_GI.C_V_E_PTM, 6);
                SaveEntryPoints(w, m.M_C_EPI_Array);
            } else {
                const auto& s = ci.S_CI();
                w.Put(s.S_C_GI.S_VOGI_SRPN.GetValue(), 2);
                w.Put(uint32_t(s.S_C_EPI_Array.GetCount()), 2);
                w.Put(s.S_C_GI.S_S_VOB_ENTN.GetValue(), 1);
                w.Put(s.S_C_GI.E_S_VOB_ENTN.GetValue(), 1);
                SaveEntryPoints(w, s.S_C_EPI_Array);
            }
        }
        return kOk;
    };
    w.Patch(304, uint32_t(w.pos()), 4);
    if (Result rc = savePgci(0, root->ORG_PGCI); rc != kOk) return rc;

    if (playlists >= 1) {
        auto& t = root->UD_PGCIT;
        const int32_t start = w.pos();
        w.Patch(308, uint32_t(start), 4);
        Field(w, t.UD_PGCITI.reserved1, 1);
        w.Put(uint32_t(playlists), 1);
        const int32_t ea = w.Put(0, 4);
        const int32_t pointers = w.pos();
        w.Zero(4 * playlists);
        // One chain is needed per playlist, since the loop takes them by position in the array and
        // not by PGCN.
        if (t.UD_PGCI_Array.GetCount() < playlists) return kErrNavData;
        for (int32_t i = 0; i < playlists; ++i) {
            // Counts from the start of the whole table, while the cell addresses inside savePgci
            // count from the single chain.
            w.Patch(pointers + 4 * i, uint32_t(w.pos() - start), 4);
            if (Result rc = savePgci(1, t.UD_PGCI_Array[i]); rc != kOk) return rc;
        }
        w.Patch(ea, uint32_t(w.pos() - start - 1), 4);
    }

    // A zero address in the tree means there is no text block. Otherwise the held address is
    // replaced by the place where the block now lands.
    if (mat.TXTDT_MG_SA.GetValue() != 0) {
        auto& t = root->TXTDT_MG;
        const int32_t start = w.pos();
        w.Patch(352, uint32_t(start), 4);
        const int32_t n = t.IT_TXT_Array.GetCount();
        w.Put(t.TXTDTI.CHRS.GetValue(), 1);
        Field(w, t.TXTDTI.reserved1, 1);
        w.Put(uint32_t(n), 2);
        const int32_t ea = w.Put(0, 4);
        const int32_t pointers = w.pos();
        w.Zero(4 * n);
        for (int32_t i = 0; i < n; ++i) {
            const auto& text = t.IT_TXT_Array[i];
            // One pointer holds the offset in its upper 16 bits and the length in its lower 16.
            // With 8 texts the first lies at 8 + 32 = 40, and a length of 10 gives 0x0028000A.
            w.Patch(pointers + 4 * i, uint32_t(w.pos() - start) << 16 | uint32_t(text.GetLength() & 0xFFFF), 4);
            w.Bytes(text.GetData(), text.GetLength());
        }
        w.Patch(ea, uint32_t(w.pos() - start - 1), 4);
    }

    // The manufacturer block is written in each image, so a tree without one gets the default
    // first.
    if (mat.MNFIT_SA.GetValue() == 0 && SetDefaultMnfit() != kOk) return kErrNoMemory;
    auto& mn = root->MNFIT;
    const int32_t mnStart = w.pos();
    w.Patch(356, uint32_t(mnStart), 4);
    const int32_t entries = mn.MNFI_Array.GetCount();
    if (entries > kMaxManufacturers) return kErrNavData;
    // Has to happen before the ID is written a few lines below, so that the image names the
    // manufacturer ID held by this manager.
    CopyBytes(mn.MNFITI.LAST_MNF_ID, mnfId);
    w.Put(uint32_t(entries), 2);
    const int32_t mnEa = w.Put(0, 4);
    Field(w, mn.MNFITI.LAST_MNF_ID, 32);
    const int32_t pointers = w.pos();
    w.Zero(2 * entries);
    for (int32_t i = 0; i < entries; ++i) {
        const auto& mnfi = mn.MNFI_Array[i];
        if (mnfi.MNFI_DT.GetLength() > kMaxMnfiData) return kErrNavData;
        // Offsets in this table take 2 bytes, not 4 as elsewhere. With two entries the first lies
        // at 38 + 4 = 42.
        w.Patch(pointers + 2 * i, uint32_t(w.pos() - mnStart), 2);
        Field(w, mnfi.MNF_ID, 32);
        Field(w, mnfi.MNFI_REC_TM, 5);
        w.Bytes(mnfi.MNFI_DT.GetData(), mnfi.MNFI_DT.GetLength());
    }
    w.Patch(mnEa, uint32_t(w.pos() - mnStart - 1), 4);
    // Done last, because the end of the image is known only after the final block.
    w.Patch(12, uint32_t(w.pos() - 1), 4);
    // Running out of buffer space is checked once here instead of after each write; the writer
    // keeps the state until then.
    if (!w.ok()) return kErrNavData;
    *size = w.pos();
    return kOk;
}

}  // namespace vr::ifo

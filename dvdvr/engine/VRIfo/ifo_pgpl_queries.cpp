// Questions about the programs of the original chain and the playlists:
// counts, durations, the summary record, texts, protection, representative
// pictures, still pictures, the first displayed frame and the attributes of
// a recorded VOB or still VOB group.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dvdvr/engine/VRIfo/cell_lookup.h"

namespace vr::ifo {
namespace {

// Bits per second of an audio attribute's Bitrate code; 0 for another code.
int64_t AudioBitRate(uint8_t code) {
    static constexpr int64_t kKbit[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 768, 1536};
    // A kilobit counts as 1024 bits here: code 7 gives 192 * 1024 = 196608.
    return code >= 1 && code <= 14 ? kKbit[code - 1] * 1024 : 0;
}

// The first byte of a one-byte pack as stored; 0 while it has no value.
uint8_t PackByte(const CNDBitFieldPack& pack) {
    return pack.IsValid() && pack.GetLength() >= 1 && pack.GetData() ? pack.GetData()[0] : 0;
}

VrPgPlTime MovieRecTime(const VrMVobi& v) {
    return VrPgPlTime{v.recYear, v.recMonth, v.recDay, v.recHour, v.recMinute, v.recSecond, v.VOB_REC_TM_SUB};
}

// The recording time at the start (first) or end of a cell.
VrPgPlTime CellRecTime(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t n, bool first) {
    // The times are those of the whole VOB or still group the cell plays, wherever in it the cell
    // begins or ends. A cell or object that cannot be found gives an all-zero time.
    const CNdRtrCI* ci = CellOf(chain, n);
    if (!ci) return {};
    if (CellTypeOf(*ci) == kStillCell) {
        const VrSVogi* g = StillGroupOf(m, *ci);
        if (!g) return {};
        return first ? VrPgPlTime{g->firstYear, g->firstMonth, g->firstDay, g->firstHour, g->firstMinute,
                                  g->firstSecond, 0}
                     : VrPgPlTime{g->lastYear, g->lastMonth, g->lastDay, g->lastHour, g->lastMinute, g->lastSecond, 0};
    }
    const VrMVobi* v = MovieVobOf(m, *ci);
    if (CellTypeOf(*ci) != kMovieCell || !v) return {};
    if (first) return MovieRecTime(*v);
    const VrVideoAttributes attr = m.GetCellVideoAttr(chain, n, nullptr);
    // A movie VOB stores only its starting time, so the end is that time plus the VOB's length in
    // frames. A negative length is a failure and counts as 0 frames.
    const int32_t frames = m.PtmRangeToFrames(attr, v->vStartPtmBase, v->vStartPtmExt, v->vEndPtmBase, v->vEndPtmExt);
    const VrPgPlTime t = MovieRecTime(*v);
    const VrDateTime end = m.AddFramesToDateTime(
        VrDateTime{t.year, t.month, t.day, t.hour, t.minute, t.second, t.last}, uint32_t(frames < 0 ? 0 : frames),
        attr);
    return VrPgPlTime{end.year, end.month, end.day, end.hour, end.minute, end.second, end.subSecond};
}

int32_t CountCellsOfType(const CNdRtrPGCI& chain, uint32_t type) {
    int32_t n = 0;
    for (int32_t c = 1; c <= chain.PGC_GI.CI_SRP_Ns.GetValue(); ++c)
        if (const CNdRtrCI* ci = CellOf(chain, c); ci && CellTypeOf(*ci) == type) ++n;
    return n;
}

// Cells of a type over the whole original chain (selector 0) or over the
// chains of all playlists (1).
int32_t CountCellsOfType(const CIfoManager& m, int32_t selector, uint32_t type) {
    if (!m.root || (selector != 0 && selector != 1)) return kErrParam;
    if (selector == 0) return CountCellsOfType(m.root->ORG_PGCI, type);
    int32_t n = 0;
    // Playlists whose cells cannot be reached add nothing instead of failing the whole count, and
    // a chain played by two playlists is counted for both.
    for (int32_t id = 1; id <= m.GetNumofPGPL(1); ++id)
        if (const ProgramCells p = CellsOf(m, 1, id); p.rc == kOk) n += CountCellsOfType(*p.chain, type);
    return n;
}

}  // namespace

// The number comes from the stored count field, not from the array's size. The two can disagree in
// damaged data, which is why callers that index an array also test its GetCount.
int32_t CIfoManager::GetNumofPGPL(int32_t selector) const {
    if (!root) return kErrParam;
    if (selector == 0) return root->ORG_PGCI.PGC_GI.PG_Ns.GetValue();
    if (selector == 1) return root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.GetValue();
    return kErrParam;
}

// An unknown selector gives 0 cells here, while a bad id gives the error code, so callers test for
// a count above 0.
int32_t CIfoManager::GetNumofCells(int32_t selector, int32_t id) const {
    if (selector != 0 && selector != 1) return 0;
    const ProgramCells p = CellsOf(*this, selector, id);
    return p.rc != kOk ? p.rc : p.count;
}

int32_t CIfoManager::GetNumofVisibleCells(int32_t selector, int32_t id) const {
    if (selector != 0 && selector != 1) return 0;
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    // The limit of INT32_MAX lets the count run over the whole program; `at` only takes a result
    // that is not needed here.
    int32_t at = 0;
    return CountVisibleCells(*this, p, INT32_MAX, &at);
}

int32_t CIfoManager::GetNumofMovieCells(int32_t selector) const { return CountCellsOfType(*this, selector, kMovieCell); }

int32_t CIfoManager::GetNumofStillCells(int32_t selector) const { return CountCellsOfType(*this, selector, kStillCell); }

int32_t CIfoManager::GetPGPLDuration(int32_t selector, int32_t id, int32_t skipErased) const {
    if (selector != 0 && selector != 1) return kErrParam;
    // Cell -1 asks for the length of the whole program or playlist; GetRepPictFrame passes a real
    // cell number to get the length before that cell.
    return GetCellsDuration(selector, id, -1, skipErased);
}

Result CIfoManager::GetPrimaryText(int32_t selector, int32_t id, uint8_t* text) const {
    if (selector != 0 && selector != 1) return kErrParam;
    // Checks the id before the text pointer is looked at and before the id is used as an index.
    // The buffer must take both halves, 128 bytes as in GetPGPLInfo.
    if (Result rc = CellsOf(*this, selector, id).rc; rc != kOk) return rc;
    if (!text) return kErrParam;
    const CNdRtrPRM_TXTI& t = selector == 0 ? root->ORG_PGCI.PGI_Array[id - 1].PRM_TXTI
                                            : root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1].PRM_TXTI;
    ReadTextHalves(t, text);
    return kOk;
}

Result CIfoManager::IsProtected(int32_t id) const {
    if (!root || id < 1 || id > root->ORG_PGCI.PGC_GI.PG_Ns.GetValue() || id > root->ORG_PGCI.PGI_Array.GetCount())
        return kErrParam;
    // A non-zero value anywhere in the stored type byte counts as protected, whereas SetRepPict
    // and DeleteRepPict test the Protect field alone. A pack without a value reads as 0 and so as
    // unprotected.
    return PackByte(root->ORG_PGCI.PGI_Array[id - 1].PG_TY) != 0 ? kErrProtected : kOk;
}

// Gathers the summary by scanning the cells once and then asking the other queries. When the id is
// bad or a cell cannot be read, it returns with only selector and id written. Frame positions and
// durations in the record leave out erased parts.
Result CIfoManager::GetPGPLInfo(int32_t selector, int32_t id, VrPgPlInfo* out) const {
    if (!out) return kErrParam;
    out->selector = selector;
    out->id = id;
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;

    // Content and temporarily erased material.
    bool movie = false, still = false;
    // The sum of the erase marks only serves as a yes or no for hasErasedParts. An object missing
    // from the caches adds nothing.
    int32_t erased = 0;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const CNdRtrCI* ci = p.Cell(c);
        if (!ci) return kErrNavData;
        if (CellTypeOf(*ci) == kMovieCell) {
            movie = true;
            if (const VrMVobi* v = MovieVobOf(*this, *ci)) erased += v->TE;
        } else if (CellTypeOf(*ci) == kStillCell) {
            still = true;
            const VrSVogi* g = StillGroupOf(*this, *ci);
            // Only the pictures this cell shows are examined, not the rest of their group.
            for (int32_t pic = ci->S_CI().S_C_GI.S_S_VOB_ENTN.GetValue(); pic <= ci->S_CI().S_C_GI.E_S_VOB_ENTN.GetValue();
                 ++pic)
                if (const VrStillVobEntry* e = PictureOf(g, pic)) erased += e->TE;
        } else {
            return kErrNavData;
        }
    }

    if (selector == 0) {
        // 0 is movie only, 1 still only; 2 is a mixture and also what a program without cells
        // gets.
        out->contentKind = movie && !still ? 0 : still && !movie ? 1 : 2;
        out->creationTime = {};
        out->dataSize = GetPGDataSize(id);
        out->programType = PackByte(root->ORG_PGCI.PGI_Array[id - 1].PG_TY);
    } else {
        const auto& srp = root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1];
        // A playlist's kind comes from its stored type and not from the cells scanned above.
        // Another type value leaves contentKind as the caller passed it in.
        switch (srp.PL_TY.GetValue()) {
        case 0x00: out->contentKind = 0; break;
        case 0x10: out->contentKind = 1; break;
        case 0x20: out->contentKind = 2; break;
        default: break;
        }
        const auto& tm = srp.PL_CREATE_TM;
        out->creationTime = VrPgPlTime{uint16_t(tm.Year.GetValue()),  uint8_t(tm.Month.GetValue()),
                                       uint8_t(tm.Day.GetValue()),     uint8_t(tm.Hour.GetValue()),
                                       uint8_t(tm.Minute.GetValue()), uint8_t(tm.Second.GetValue()), 0};
        out->dataSize = 0;
        out->programType = 0;
    }
    const int32_t rep = GetRepPictFrame(selector, id);
    // The stored picture is counted over the whole program, so it is converted to match the
    // duration below, which skips erased parts. The value -1 means no picture; anything lower is
    // an error code and is handed on unconverted.
    out->repPictFrame = rep >= -1 ? WholeToVisibleFrame(selector, id, rep) : rep;
    uint8_t text[128];
    GetPrimaryText(selector, id, text);
    std::memcpy(out->textAscii, text, 64);
    std::memcpy(out->textOther, text + 64, 64);
    out->duration = GetPGPLDuration(selector, id, 1);
    // A program without cells has no first or last cell to ask, so both times stay zero.
    out->firstRecordingTime = p.count > 0 ? CellRecTime(*this, *p.chain, p.first, true) : VrPgPlTime{};
    out->lastRecordingTime = p.count > 0 ? CellRecTime(*this, *p.chain, p.end() - 1, false) : VrPgPlTime{};
    out->visibleCells = GetNumofVisibleCells(selector, id);
    out->allCells = p.count;
    out->visibleEntryPoints = GetNumofEPs(selector, id);
    out->allEntryPoints = GetNumofAllEPs(selector, id);
    out->hasErasedParts = erased > 0 ? 1 : 0;
    return kOk;
}

// Turns the stored cell and time into a frame number counted from the program's start, erased
// parts included. The answer is -1 when there is no picture and another negative value on failure.
int32_t CIfoManager::GetRepPictFrame(int32_t selector, int32_t id) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    const CNdRtrTHM_PTRI& thm = selector == 0 ? root->ORG_PGCI.PGI_Array[id - 1].THM_PTRI
                                              : root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1].THM_PTRI;
    const int32_t cn = thm.CN.GetValue();
    // A point outside the program's own cells is no picture of it.
    if (cn == 0xFFFF || cn < p.first || cn >= p.end()) return -1;
    const CNdRtrCI* ci = p.Cell(cn);
    if (!ci) return -1;

    const int32_t offset = FramesIntoCell(*this, *p.chain, cn, thm.THM_PT.PTM_base.GetValue());
    if (offset < 0) return offset;
    // The frames of the program's earlier cells come first. If it starts at cell 5, the picture
    // lies 40 frames into cell 7, and cells 5 and 6 last 300 and 200 frames, the result is 540.
    const int32_t before = cn == p.first ? 0 : GetCellsDuration(selector, id, cn, 0);
    return before + offset;
}

// Takes a frame counted as GetRepPictFrame returns it, erased parts included, and stores it as a
// cell and a time; -1 clears the picture. Every check and the conversion run before anything is
// written.
Result CIfoManager::SetRepPict(int32_t selector, int32_t id, int32_t frame) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (selector == 0) {
        if (!root || id < 1 || id > root->ORG_PGCI.PGC_GI.PG_Ns.GetValue()) return kErrParam;
        if (root->ORG_PGCI.PGI_Array[id - 1].PG_TY.Protect.GetValue() != 0) return kErrProtected;
    } else if (selector != 1) {
        return kErrParam;
    }
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    // A program of length 0 accepts nothing but -1. If the length itself comes back as a negative
    // error code, even -1 is refused.
    if (frame < -1 || frame >= GetCellsDuration(selector, id, -1, 0)) return kErrParam;

    VrCellPosition pos{};
    pos.cell = 0xFFFF;
    if (frame != -1) {
        if (Result rc = FrameToCellPosition(selector, id, frame, &pos, 0); rc != kOk) return rc;
        if (pos.cell < 1) return kErrNavData;
    }
    auto store = [&](CNdRtrTHM_PTRI& thm) {
        if (frame == -1) return ClearThumbnail(thm);
        thm.CN.SetValue(uint16_t(pos.cell));
        thm.THM_PT.PTM_base.SetValue(pos.ptmBase);
        thm.THM_PT.PTM_extension.SetValue(pos.ptmExtension);
    };
    if (selector == 0) {
        store(root->ORG_PGCI.PGI_Array[id - 1].THM_PTRI);
    } else {
        // A point belongs to this playlist; clearing it clears it for every
        // playlist that plays the same chain.
        auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
        const uint32_t pgcn = srps[id - 1].PGCN.GetValue();
        store(srps[id - 1].THM_PTRI);
        if (frame == -1)
            for (int32_t i = 0; i < srps.GetCount() && i < GetNumofPGPL(1); ++i)
                if (srps[i].PGCN.GetValue() == pgcn) ClearThumbnail(srps[i].THM_PTRI);
    }
    dirty = 1;
    return kOk;
}

// Works without looking at the cells, so a picture can be cleared even when the chain is damaged.
// With selector 0 a negative id means the disc's own picture, while 0 is refused.
Result CIfoManager::DeleteRepPict(int32_t selector, int32_t id) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root) return kErrParam;
    if (selector == 1) {
        auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
        if (id < 1 || id > GetNumofPGPL(1) || id > srps.GetCount()) return kErrParam;
        // Only this entry is cleared, unlike SetRepPict with frame -1, which also clears the other
        // entries naming the same chain.
        ClearThumbnail(srps[id - 1].THM_PTRI);
    } else if (selector == 0) {
        if (id < 0) {
            auto& d = root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI;
            ClearMarker(d, d.PICT_PT, d.REP_PICT_CREATE_TM);
        } else {
            if (id == 0 || id > GetNumofPGPL(0) || id > root->ORG_PGCI.PGI_Array.GetCount()) return kErrParam;
            auto& pgi = root->ORG_PGCI.PGI_Array[id - 1];
            if (pgi.PG_TY.Protect.GetValue() != 0) return kErrProtected;
            ClearThumbnail(pgi.THM_PTRI);
        }
    } else {
        return kErrParam;
    }
    dirty = 1;
    return kOk;
}

Result CIfoManager::GetStillPictureInfo(int32_t group, int32_t still, VrStillInfo* out) const {
    const VrSVogi* g = StillGroupOf(*this, group);
    if (!g || !out || (still > 0 && uint32_t(still) > ListCount(g->entries))) return kErrParam;
    // A number below 1 only asks whether the group exists: the call succeeds and leaves `out`
    // untouched.
    if (still < 1) return kOk;
    const VrStillVobEntry* e = PictureOf(g, still);
    if (!e || e->MAP_TY > 3) return kErrParam;
    // MAP_TY 1 is a picture with its own audio, 2 one with additional audio, 3 one with both and 0
    // one with neither.
    const bool own = e->MAP_TY == 1 || e->MAP_TY == 3;
    const bool additional = e->MAP_TY == 2 || e->MAP_TY == 3;
    const VrAaEntry* aa = nullptr;
    // Entry number 0 means that no additional audio is assigned. In that case, or when the group
    // or entry is not in the caches, the additional fields below become 0.
    if (additional && e->aaEntryNumber != 0)
        if (const VrSAagi* aag = ListEntry<VrSAagi>(Caches()->sAagi, e->aaGroupNumber))
            aa = ListEntry<VrAaEntry>(aag->entries, e->aaEntryNumber);
    out->audioKind = e->MAP_TY;
    out->erased = e->TE != 0 ? 2 : 0;
    out->additionalErased = aa ? aa->TE : 0;
    // Stored times count two units to a frame and are rounded up, so 5 becomes 3 frames.
    out->ownAudioFrames = own ? (e->audioPlaybackTime + 1) / 2 : 0;
    out->additionalAudioFrames = aa ? (aa->value2 + 1) / 2 : 0;
    return kOk;
}

Result CIfoManager::GetStillInfo(int32_t selector, int32_t id, int32_t cell, int32_t still, VrStillInfo* out) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    if (cell < 1 || cell > p.count) return kErrParam;
    // The caller counts cells within the program from 1, while p.Cell takes the chain's number: if
    // the program starts at cell 5, its cell 2 is 6.
    const CNdRtrCI* ci = p.Cell(p.first + cell - 1);
    if (!ci || CellTypeOf(*ci) != kStillCell) return kErrParam;
    const VrSVogi* g = StillGroupOf(*this, *ci);
    if (!g || (still > 0 && uint32_t(still) > ListCount(g->entries))) return kErrParam;
    return GetStillPictureInfo(ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue(), still, out);
}

// Tells how many frames lie between the start of a VOB or still group and the point where the
// first displayed cell enters it. Movie cells whose VOB is marked erased are passed over; the
// first other cell decides the answer. If none is left, the result is kErrNavData.
int32_t CIfoManager::GetDistanceofFirstFrame(int32_t selector, int32_t id) const {
    const ProgramCells p = CellsOf(*this, selector, id);
    if (p.rc != kOk) return p.rc;
    for (int32_t c = p.first; c < p.end(); ++c) {
        const CNdRtrCI* ci = p.Cell(c);
        if (!ci) return kErrParam;
        if (CellTypeOf(*ci) == kMovieCell) {
            const VrMVobi* v = MovieVobOf(*this, *ci);
            if (!v) return kErrParam;
            if (v->TE != 0) continue;
            // The difference is taken as unsigned 32-bit, so it stays right when the clock wrapped
            // between the VOB's start and the cell's.
            return IfoToolsPtmToFrames(GetCellVideoAttr(*p.chain, c, nullptr),
                                       uint32_t(ci->M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue() - v->vStartPtmBase));
        }
        if (CellTypeOf(*ci) != kStillCell) return kErrParam;
        int32_t sum = 0;
        // Adds the pictures that stand before the cell's first one: a cell starting at picture 3
        // gets the lengths of 1 and 2, and one starting at picture 1 gets 0.
        for (int32_t pic = 1; pic < ci->S_CI().S_C_GI.S_S_VOB_ENTN.GetValue(); ++pic) {
            const int32_t d = GetStillDuration(ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue(), pic, 0);
            if (d < 0) return d;
            sum += d;
        }
        return sum;
    }
    return kErrNavData;
}

// The number is that of a movie VOB (kind 0) or still group (kind 1), not of a cell. Output
// pointers may be null and are then skipped. The audio buffer must take the whole stored audio
// array for a movie, 8 bytes for stills.
Result CIfoManager::GetCellAtr(int32_t kind, int32_t number, VrVideoAttributes* video, int32_t* bitRate,
                               int32_t* dataSize, uint8_t* audio) const {
    const VrIfoCaches* caches = Caches();
    if (!caches) return kErrParam;
    if (kind == 0) {
        const VrMVobi* v = ListEntry<VrMVobi>(caches->mVobi, number);
        const VrMVobSti* sti = v ? ListEntry<VrMVobSti>(caches->mVobSti, v->M_VOB_STIN) : nullptr;
        if (!sti) return kErrParam;
        const int32_t sectors = GetVobDataSize(1, number);
        if (video) *video = sti->video;
        if (audio) std::memcpy(audio, sti->audio, sizeof sti->audio);
        if (dataSize) *dataSize = sectors;
        if (bitRate) {
            // A sector holds 2048 bytes, which is 16384 bits. The product needs 64 bits, as 200000
            // sectors already exceed 32. A failed size counts as 0 here, though dataSize has
            // received the error code.
            const int64_t bits = int64_t(sectors < 0 ? 0 : sectors) * 16384;
            // The second stream is counted only when the VOB has two; a stream with an unlisted
            // bitrate code adds 0.
            const int64_t audioRate = (sti->numAudioStreams >= 1 ? AudioBitRate(sti->audio[0].Bitrate) : 0) +
                                      (sti->numAudioStreams >= 2 ? AudioBitRate(sti->audio[1].Bitrate) : 0);
            // Length in 90 kHz ticks. The audio's share is taken off, so the rate is what remains
            // for the video. Ten seconds (d = 900000) with 6000 sectors and 196608 bit/s of audio
            // leave 98304000 - 1966080 = 96337920 bits; divided by d this is 107, times 90000
            // gives 9630000. Dividing first makes the result a multiple of 90000.
            const int64_t d = int64_t(uint32_t(v->vEndPtmBase - v->vStartPtmBase));
            // A VOB without length (damaged data) has no rate.
            *bitRate = d == 0 ? 0 : int32_t((bits - d * audioRate / 90000) / d * 90000);
        }
        return kOk;
    }
    if (kind == 1) {
        const VrSVogi* g = ListEntry<VrSVogi>(caches->sVogi, number);
        const VrSVobSti* sti = g ? ListEntry<VrSVobSti>(caches->sVobSti, g->S_VOB_STIN) : nullptr;
        if (!sti) return kErrParam;
        if (video) *video = sti->video;
        if (audio) {
            // The still stream information keeps the audio attribute as separate fields, so its
            // eight bytes are put together here in their stored order.
            const uint8_t bytes[8] = {sti->AcMode,    sti->zero1,    sti->QuantDRC, sti->NumChannel,
                                      sti->zero2[0], sti->zero2[1], sti->zero2[2], sti->zero2[3]};
            std::memcpy(audio, bytes, sizeof bytes);
        }
        if (dataSize) {
            // The size is the sum over all pictures of the group, video and audio, including those
            // marked erased.
            int32_t sum = 0;
            for (int32_t i = 1; i <= int32_t(ListCount(g->entries)); ++i) {
                const VrStillVobEntry* e = PictureOf(g, i);
                sum += e->videoSize + e->audioSize;
            }
            *dataSize = sum;
        }
        // Still pictures have no continuous stream, so their rate is reported as 0.
        if (bitRate) *bitRate = 0;
        return kOk;
    }
    return kErrParam;
}

}  // namespace vr::ifo

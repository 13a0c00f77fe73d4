// Position arithmetic of the IFO manager on programs, playlists, cells and
// entry points: durations in frames, where a frame lies, data sizes.
#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {

// Program and playlist numbers count from 1. Selector 0 means a program of the original chain,
// selector 1 a playlist, and other selectors are refused. ChainOf and the duration methods rely on
// this check, because they subtract one from the number to index an array.
Result CIfoManager::CheckPGPLId(int32_t selector, int32_t id) const {
    if (!root || id < 1) return kErrParam;
    if (selector == 0) return id <= root->ORG_PGCI.PGC_GI.PG_Ns.GetValue() ? kOk : kErrParam;
    if (selector == 1) {
        const auto& srpt = root->RTR_VMGI.PL_SRPT;
        // The stored count and the array length are both tested: the next line indexes the array,
        // and the count alone does not prove that the element exists.
        if (id > srpt.PL_SRPTI.PL_SRP_Ns.GetValue() || id > srpt.PL_SRP_Array.GetCount()) return kErrParam;
        // A search pointer with PGCN 0 names no chain, and ChainOf would turn it into index -1.
        return srpt.PL_SRP_Array[id - 1].PGCN.GetValue() >= 1 ? kOk : kErrParam;
    }
    return kErrParam;
}

// Turns a program or playlist into a run of cells: the chain that holds them, the number of the
// first cell counted from 1, and the number of cells. A program with startCellId 4 and C_Ns 3
// covers cells 4 to 6 of ORG_PGCI. When nullptr comes back, first and count have not been set, so
// callers test the pointer before using them.
const CNdRtrPGCI* CIfoManager::ChainOf(int32_t selector, int32_t id, int32_t* first, int32_t* count) const {
    if (CheckPGPLId(selector, id) != kOk) return nullptr;
    if (selector == 0) {
        const auto& pgis = root->ORG_PGCI.PGI_Array;
        if (id > pgis.GetCount()) return nullptr;
        *first = pgis[id - 1].startCellId.GetValue();
        *count = pgis[id - 1].C_Ns.GetValue();
        return &root->ORG_PGCI;
    }
    // A playlist plays the chain its search pointer names, which need not
    // carry the playlist's own number.
    const auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    const int32_t pgcn = root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1].PGCN.GetValue();
    if (pgcn > chains.GetCount()) return nullptr;
    *first = 1;
    *count = chains[pgcn - 1].PGC_GI.CI_SRP_Ns.GetValue();
    return chains.GetAt(pgcn - 1);
}

// Follows a chain of numbers: the cell names a VOB or still group, that names a stream information
// entry, and the entry holds the attributes. If a link is broken the result is
// kDefaultVideoAttributes with kErrParam in error. A caller that passes nullptr for error
// therefore carries on with the defaults and cannot tell.
VrVideoAttributes CIfoManager::GetCellVideoAttr(const CNdRtrPGCI& chain, int32_t cell, int32_t* error) const {
    auto fail = [&] {
        if (error) *error = kErrParam;
        return kDefaultVideoAttributes;
    };
    const CNdRtrCI* ci = CellOf(chain, cell);
    const VrIfoCaches* caches = Caches();
    if (!ci || !caches) return fail();
    const VrVideoAttributes* attr = nullptr;
    if (CellTypeOf(*ci) == kMovieCell) {
        const int32_t n = ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue();
        // The number has to fit the count held in the tree as well as the cached list, which
        // ListEntry looks up next.
        if (n > root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.GetValue()) return fail();
        if (const auto* vobi = ListEntry<VrMVobi>(caches->mVobi, n))
            if (const auto* sti = ListEntry<VrMVobSti>(caches->mVobSti, vobi->M_VOB_STIN)) attr = &sti->video;
    } else if (CellTypeOf(*ci) == kStillCell) {
        const int32_t n = ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue();
        if (n > root->S_AVFIT.S_AVFI.S_AVFI_GI.S_VOGI_SRP_Ns.GetValue()) return fail();
        if (const auto* vogi = ListEntry<VrSVogi>(caches->sVogi, n))
            if (const auto* sti = ListEntry<VrSVobSti>(caches->sVobSti, vogi->S_VOB_STIN)) attr = &sti->video;
    }
    if (!attr) return fail();
    if (error) *error = kOk;
    return *attr;
}

// Gives the playing time of one cell in frames, or an error code. With skipErased 1, a movie cell
// whose VOB has TE 1 counts as 0 frames, and still cells pass the flag on for each picture.
int32_t CIfoManager::GetCellDuration(const CNdRtrPGCI& chain, int32_t cell, int32_t skipErased) const {
    const CNdRtrCI* ci = CellOf(chain, cell);
    if (!ci) return kErrParam;
    if (CellTypeOf(*ci) == kMovieCell) {
        const VrVideoAttributes attr = GetCellVideoAttr(chain, cell, nullptr);
        const auto& gi = ci->M_CI.M_C_GI;
        if (skipErased == 1)
            if (const auto* vobi = ListEntry<VrMVobi>(Caches() ? Caches()->mVobi : nullptr, gi.M_VOBI_SRPN.GetValue()))
                if (vobi->TE == 1) return 0;
        return PtmRangeToFrames(attr, gi.C_V_S_PTM.PTM_base.GetValue(), gi.C_V_S_PTM.PTM_extension.GetValue(),
                                gi.C_V_E_PTM.PTM_base.GetValue(), gi.C_V_E_PTM.PTM_extension.GetValue());
    }
    if (CellTypeOf(*ci) == kStillCell) {
        const auto& gi = ci->S_CI().S_C_GI;
        int32_t sum = 0;
        // Both ends of the picture range are included, so 3 to 5 adds three pictures. A start
        // above the end adds none and gives 0.
        for (int32_t p = gi.S_S_VOB_ENTN.GetValue(); p <= gi.E_S_VOB_ENTN.GetValue(); ++p) {
            const int32_t d = GetStillDuration(gi.S_VOGI_SRPN.GetValue(), p, skipErased);
            // Errors are recognised by being below zero and must leave here, or they would be
            // mixed into the sum.
            if (d < 0) return d;
            sum += d;
        }
        return sum;
    }
    return kErrParam;
}

// Finds how many frames one picture of a still group is shown. The time comes from one of three
// sources: the general STILL_TM, the picture's own audio, or an entry of an additional audio
// group. Which one applies depends on stillAudioType and on the audio the picture has, given by
// MAP_TY.
int32_t CIfoManager::GetStillDuration(int32_t group, int32_t picture, int32_t skipErased) const {
    const VrIfoCaches* caches = Caches();
    const auto* vogi = caches ? ListEntry<VrSVogi>(caches->sVogi, group) : nullptr;
    if (!vogi) return kErrParam;
    const auto* sti = ListEntry<VrSVobSti>(caches->sVobSti, vogi->S_VOB_STIN);
    // Without a stream information entry the rate falls back to 30. A STILL_TM of 5 gives 150
    // frames at 30 and 125 at 25.
    const int32_t f = sti && sti->video.TvSystem == kTv625 ? 25 : 30;
    const int32_t s = root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue() * f;
    const auto* pic = ListEntry<VrStillVobEntry>(vogi->entries, picture);
    if (!pic) return kErrParam;
    if (skipErased == 1 && pic->TE == 1) return 0;
    // MAP_TY is the column index into the table below, which has four columns.
    if (pic->MAP_TY > 3) return kErrParam;

    enum { S, Own, Add };
    // Rows are stillAudioType and columns are MAP_TY, where 1 means own audio, 2 additional audio
    // and 3 both. With both present, row 0 takes the additional audio and row 4 the picture's own,
    // while row 3 ignores audio altogether. Column 0 has no audio, so it holds S in each row.
    static constexpr int kChoice[5][4] = {
        {S, Own, Add, Add}, {S, Own, S, Own}, {S, S, Add, Add}, {S, S, S, S}, {S, Own, Add, Own}};
    // A stillAudioType outside the table is treated as row 0.
    const int row = stillAudioType >= 0 && stillAudioType <= 4 ? stillAudioType : 0;
    switch (kChoice[row][pic->MAP_TY]) {
    // The stored time is halved to get frames, rounding up: 300 gives 150 and 301 gives 151.
    case Own: return (pic->audioPlaybackTime + 1) / 2;
    case Add: {
        const auto& sInfo = root->S_AVFIT.S_AVFITI;
        // With no additional audio stream information the group count is taken as 0, so the next
        // test refuses whatever group the picture names.
        const int32_t groups =
            sInfo.S_AA_STI_Ns.GetValue() == 0 ? 0 : root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue();
        if (pic->aaGroupNumber < 1 || pic->aaGroupNumber > groups || pic->aaEntryNumber < 1) return kErrNavData;
        const auto* aag = ListEntry<VrSAagi>(caches->sAagi, pic->aaGroupNumber);
        const auto* aa = aag ? ListEntry<VrAaEntry>(aag->entries, pic->aaEntryNumber) : nullptr;
        if (!aa) return kErrNavData;
        return (aa->value2 + 1) / 2;
    }
    default: return s;
    }
}

namespace {

// Where a cell starts or ends in its VOB: frames from the VOB's first frame
// (movie) or the picture number (still).
int32_t CellBoundInVob(const CIfoManager& m, const CNdRtrPGCI& chain, int32_t cell, bool end) {
    const CNdRtrCI* ci = CellOf(chain, cell);
    if (!ci) return kErrParam;
    if (CellTypeOf(*ci) == kStillCell)
        return (end ? ci->S_CI().S_C_GI.E_S_VOB_ENTN : ci->S_CI().S_C_GI.S_S_VOB_ENTN).GetValue();
    const auto& gi = ci->M_CI.M_C_GI;
    const auto* vobi = ListEntry<VrMVobi>(m.Caches() ? m.Caches()->mVobi : nullptr, gi.M_VOBI_SRPN.GetValue());
    if (CellTypeOf(*ci) != kMovieCell || !vobi) return kErrParam;
    // Only the bases are subtracted here; the extensions play no part. A cell that starts on the
    // VOB's first picture gives 0.
    return IfoToolsPtmToFrames(m.GetCellVideoAttr(chain, cell, nullptr),
                               (end ? gi.C_V_E_PTM : gi.C_V_S_PTM).PTM_base.GetValue() - vobi->vStartPtmBase);
}

}  // namespace

int32_t CIfoManager::GetCellStartOffset(const CNdRtrPGCI& chain, int32_t cell) const {
    return CellBoundInVob(*this, chain, cell, false);
}

int32_t CIfoManager::GetCellEndOffset(const CNdRtrPGCI& chain, int32_t cell) const {
    return CellBoundInVob(*this, chain, cell, true);
}

// Measures the whole VOB or group that the cell refers to, not just the part the cell plays:
// frames for a movie cell, the number of pictures for a still cell.
int32_t CIfoManager::GetCellVobLength(const CNdRtrPGCI& chain, int32_t cell) const {
    const CNdRtrCI* ci = CellOf(chain, cell);
    const VrIfoCaches* caches = Caches();
    if (!ci || !caches) return kErrParam;
    if (CellTypeOf(*ci) == kStillCell) {
        const auto* vogi = ListEntry<VrSVogi>(caches->sVogi, ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue());
        return vogi ? int32_t(ListCount(vogi->entries)) : kErrParam;
    }
    const auto* vobi = ListEntry<VrMVobi>(caches->mVobi, ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue());
    if (CellTypeOf(*ci) != kMovieCell || !vobi) return kErrParam;
    return IfoToolsPtmToFrames(GetCellVideoAttr(chain, cell, nullptr), vobi->vEndPtmBase - vobi->vStartPtmBase);
}

// The two cell types use different origins. A movie entry point is counted in frames from the
// start of the cell, starting at 0, while a still entry point is its picture number within the
// group.
int32_t CIfoManager::GetEPOffsetInVob(const CNdRtrPGCI& chain, int32_t cell, int32_t ep) const {
    const CNdRtrCI* ci = CellOf(chain, cell);
    if (!ci || ep < 1) return kErrParam;
    if (CellTypeOf(*ci) == kMovieCell) {
        const auto& eps = ci->M_CI.M_C_EPI_Array;
        if (ep > eps.GetCount()) return kErrParam;
        return IfoToolsPtmToFrames(GetCellVideoAttr(chain, cell, nullptr),
                                   eps[ep - 1].EP_PTM.PTM_base.GetValue() -
                                       ci->M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue());
    }
    if (CellTypeOf(*ci) == kStillCell) {
        const auto& eps = ci->S_CI().S_C_EPI_Array;
        if (ep > eps.GetCount()) return kErrParam;
        return eps[ep - 1].S_VOB_ENTN.GetValue();
    }
    return kErrParam;
}

int32_t CIfoManager::GetEPOffsetInCell(const CNdRtrPGCI& chain, int32_t cell, int32_t ep) const {
    const int32_t offset = GetEPOffsetInVob(chain, cell, ep);
    const CNdRtrCI* ci = CellOf(chain, cell);
    // The test for an error comes first because ci is null when the cell was not found, and the
    // right side would then dereference it. Movie offsets already count from the cell's start and
    // need no change.
    if (offset < 0 || CellTypeOf(*ci) == kMovieCell) return offset;
    // Turns the group's picture number into a position in the cell counted from 1: picture 5 in a
    // cell that starts at picture 3 gives 3.
    return offset - ci->S_CI().S_C_GI.S_S_VOB_ENTN.GetValue() + 1;
}

// Adds up the cells from the first one up to, but not including, endCell; -1 stands for the end of
// the run. endCell is a cell number of the chain, not a position in the program: with first 4 and
// count 3, endCell 6 adds cells 4 and 5.
int32_t CIfoManager::GetCellsDuration(int32_t selector, int32_t id, int32_t endCell, int32_t skipErased) const {
    if (Result rc = CheckPGPLId(selector, id); rc != kOk) return rc;
    int32_t first = 0, count = 0;
    const CNdRtrPGCI* chain = ChainOf(selector, id, &first, &count);
    if (!chain) return kErrParam;
    const int32_t end = endCell == -1 ? first + count : endCell;
    if (end == first) return 0;
    if (count < end - first) return kErrParam;
    int32_t sum = 0;
    for (int32_t c = first; c < end; ++c) sum += GetCellDuration(*chain, c, skipErased);
    return sum;
}

// Meant to be called twice: unless capacity is exactly count + 1 and values is given, nothing is
// written and the needed size is returned. The list holds the start frame of each cell and then
// the total, so cells of 100, 50 and 200 frames give 0, 100, 150, 350. Erased material keeps its
// length here.
int32_t CIfoManager::GetCellBoundaryList(int32_t selector, int32_t id, int32_t capacity, int32_t* values) const {
    if (selector != 0 && selector != 1) return kErrParam;
    int32_t first = 0, count = 0;
    if (!ChainOf(selector, id, &first, &count)) return kErrParam;
    if (capacity != count + 1 || !values) return count + 1;
    for (int32_t i = 0; i < count; ++i) values[i] = GetCellsDuration(selector, id, first + i, 0);
    values[count] = GetCellsDuration(selector, id, -1, 0);
    return count + 1;
}

Result CIfoManager::FrameToCellPosition(int32_t selector, int32_t id, int32_t frame, VrCellPosition* out,
                                        int32_t forward) const {
    if (Result rc = CheckPGPLId(selector, id); rc != kOk) return rc;
    int32_t first = 0, count = 0;
    const CNdRtrPGCI* chain = ChainOf(selector, id, &first, &count);
    if (!chain || !out) return kErrParam;
    // An empty run succeeds without touching *out, so the caller has to set it beforehand.
    if (count == 0) return kOk;

    int32_t cell = first, start = 0;
    for (int32_t c = first; c < first + count; ++c) {
        cell = c;
        const int32_t end = start + GetCellDuration(*chain, c, 0);
        // The comparison is strict, so a frame on a boundary belongs to the later cell. With cells
        // of 100, 50 and 200 frames, frame 120 lands in the second with offset 20, and frame 100
        // in the second with offset 0. The last cell also takes frames beyond the end. Leaving
        // before start moves on keeps it at the chosen cell's start.
        if (end > frame || c == first + count - 1) break;
        start = end;
    }
    int32_t offset = frame - start;
    const CNdRtrCI* ci = CellOf(*chain, cell);
    if (!ci) return kErrParam;
    uint32_t base = 0, ext = 0;
    if (CellTypeOf(*ci) == kMovieCell) {
        const auto& gi = ci->M_CI.M_C_GI;
        base = uint32_t(IfoToolsFramesToPtm(GetCellVideoAttr(*chain, cell, nullptr), offset)) +
               gi.C_V_S_PTM.PTM_base.GetValue();
        ext = gi.C_V_S_PTM.PTM_extension.GetValue();
        if (const auto* vobi = ListEntry<VrMVobi>(Caches() ? Caches()->mVobi : nullptr, gi.M_VOBI_SRPN.GetValue())) {
            // The time is held within the VOB, not within the cell, and the extension is replaced
            // together with the base so that the two stay a pair.
            if (base < vobi->vStartPtmBase) {
                base = vobi->vStartPtmBase;
                ext = vobi->vStartPtmExt;
            } else if (base > vobi->vEndPtmBase) {
                base = vobi->vEndPtmBase;
                ext = vobi->vEndPtmExt;
            }
        }
    } else if (CellTypeOf(*ci) == kStillCell) {
        const auto& gi = ci->S_CI().S_C_GI;
        const int32_t group = gi.S_VOGI_SRPN.GetValue();
        const VrIfoCaches* caches = Caches();
        const auto* vogi = caches ? ListEntry<VrSVogi>(caches->sVogi, group) : nullptr;
        const int32_t last = vogi ? int32_t(ListCount(vogi->entries)) : 0;
        int32_t picture = gi.S_S_VOB_ENTN.GetValue();
        if (offset == 0) {
            // At the very start of the cell, the first picture not marked erased is chosen. If
            // there is none, the cell's start picture stays.
            for (int32_t p = gi.S_S_VOB_ENTN.GetValue(); p <= gi.E_S_VOB_ENTN.GetValue(); ++p) {
                const auto* e = vogi ? ListEntry<VrStillVobEntry>(vogi->entries, p) : nullptr;
                if (e && e->TE == 0) {
                    picture = p;
                    break;
                }
            }
        } else {
            int32_t accumulated = 0;
            for (int32_t p = gi.S_S_VOB_ENTN.GetValue();; ++p) {
                picture = p;
                // The group's last picture ends the search however large the offset is. It also
                // guarantees that p + 1 below still names a picture of the group.
                if (p >= last) break;
                const int32_t d = GetStillDuration(group, p, 0);
                if (d < 0) return d;
                accumulated += d;
                // Without forward the picture showing at the offset is taken; with forward, the
                // first picture that starts at or after it. For pictures of 150 frames starting at
                // picture 1, offset 200 gives picture 2 without forward and picture 3 with it,
                // provided the group goes that far. Offset 150 gives picture 2 both ways.
                if (!forward && accumulated > offset) break;
                if (forward && accumulated >= offset) {
                    picture = p + 1;
                    break;
                }
            }
        }
        // A still position carries the picture number in the top byte of the base: picture 3
        // becomes 0x03000000.
        base = uint32_t(picture) << 24;
        ext = 0;
    }
    *out = VrCellPosition{selector, id, cell, offset, base, ext};
    return kOk;
}

// Kind 1 adds VOBU_SZ over the units of a movie VOB, and kind 2 adds the sizes of the pictures in
// a still group. ListEntry numbers entries from 1, which is why the loops run from 1 up to and
// including the count.
int32_t CIfoManager::GetVobDataSize(int32_t kind, int32_t number) const {
    const VrIfoCaches* caches = Caches();
    if (!caches) return kErrParam;
    if (kind == 1) {
        const auto* vobi = ListEntry<VrMVobi>(caches->mVobi, number);
        if (!vobi) return kErrParam;
        int32_t sum = 0;
        for (uint32_t i = 1; i <= ListCount(vobi->vobu); ++i)
            sum += ListEntry<VrVobuEntry>(vobi->vobu, int32_t(i))->VOBU_SZ;
        return sum;
    }
    if (kind == 2) {
        const auto* vogi = ListEntry<VrSVogi>(caches->sVogi, number);
        if (!vogi) return kErrParam;
        int32_t sum = 0;
        for (uint32_t i = 1; i <= ListCount(vogi->entries); ++i) {
            const int32_t n = StillPictureSectors(*this, *ListEntry<VrStillVobEntry>(vogi->entries, int32_t(i)));
            if (n < 0) return n;
            sum += n;
        }
        return sum;
    }
    return kErrParam;
}

int32_t CIfoManager::GetPGDataSize(int32_t id) const {
    if (Result rc = CheckPGPLId(0, id); rc != kOk) return rc;
    int32_t first = 0, count = 0;
    const CNdRtrPGCI* chain = ChainOf(0, id, &first, &count);
    if (!chain) return kErrParam;
    // The program's last cell must lie within the chain: first 4 with count 3 needs at least 6
    // cells.
    if (first < 1 || first + count - 1 > chain->PGC_GI.CI_SRP_Ns.GetValue()) return kErrNavData;
    int32_t sum = 0;
    for (int32_t c = first; c < first + count; ++c) {
        const CNdRtrCI* ci = CellOf(*chain, c);
        if (!ci) return kErrNavData;
        int32_t size;
        // The size of the whole VOB or group is added per cell, so one that two cells of the
        // program share is counted twice.
        if (CellTypeOf(*ci) == kMovieCell) size = GetVobDataSize(1, ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue());
        else if (CellTypeOf(*ci) == kStillCell) size = GetVobDataSize(2, ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue());
        else return kErrParam;
        if (size < 0) return size;
        sum += size;
    }
    return sum;
}

}  // namespace vr::ifo

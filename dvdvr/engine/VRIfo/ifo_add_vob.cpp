/*
 * Enters a movie VOB or still group in both forms of the navigation data: the cached lists, and
 * the counts and arrays of the tree. A facade first looks for an equal stream-information entry,
 * which also purges unused ones, and passes the number found, or 0, to the add function. That
 * function checks for room, copies the caller's lists, appends the stream information if new, then
 * the VOB information, then a program of one cell, and commits. List numbers are 1-based
 * throughout, and the count fields in the tree are updated along with the lists they describe.
 */
#include "dvdvr/engine/VRIfo/ifo_add_vob.h"

#include <cstdlib>
#include <cstring>

#include "dvdvr/engine/VRIfo/ifo_facade.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// Grows a list (made with its tag and element size when there is none) by
// one zeroed element; nested lists of the elements move over. On failure the
// list keeps what it held.
Result AppendElement(VrTaggedList*& list, uint32_t tag, uint32_t elementSize) {
    // A missing list counts as empty, so the first append creates it with one element.
    const uint32_t n = list ? list->count : 0;
    const size_t bytes = sizeof(VrTaggedList) + size_t{n + 1} * elementSize;
    auto* fresh = static_cast<VrTaggedList*>(std::calloc(1, bytes));
    if (!fresh) return kErrNoMemory;
    // Only the elements' bytes are copied, so pointers to nested lists now belong to the new
    // block; freeing the old block must not free what they point to.
    if (n) std::memcpy(fresh + 1, list + 1, size_t{n} * elementSize);
    *fresh = VrTaggedList{tag, uint32_t(bytes), n + 1, elementSize};
    std::free(list);
    list = fresh;
    return kOk;
}

// Removes element `index` (0-based) of a list without nested lists; the
// elements behind it move forward. On failure the list keeps its block.
Result RemoveElement(VrTaggedList*& list, uint32_t index) {
    const uint32_t n = list->count, size = list->elementSize;
    // Removing the last remaining element leaves a block with only a header and a count of 0, not
    // a null list.
    const size_t bytes = sizeof(VrTaggedList) + size_t{n - 1} * size;
    auto* fresh = static_cast<VrTaggedList*>(std::calloc(1, bytes));
    if (!fresh) return kErrNoMemory;
    const auto* from = reinterpret_cast<const uint8_t*>(list + 1);
    auto* to = reinterpret_cast<uint8_t*>(fresh + 1);
    std::memcpy(to, from, size_t{index} * size);
    // With four elements and index 1, one element is copied before the gap and two after it, from
    // position 2 to position 1.
    std::memcpy(to + size_t{index} * size, from + size_t{index + 1} * size, size_t{n - 1 - index} * size);
    *fresh = VrTaggedList{list->tag, uint32_t(bytes), n - 1, size};
    std::free(list);
    list = fresh;
    return kOk;
}

// One stream-information list against the references of its VOB list.
template <class Vob>
Result PurgeList(VrTaggedList*& stis, VrTaggedList* vobs, uint16_t Vob::*ref, CNDUChar& countField) {
    // A count field of 0 means there is no table to purge, whatever the cached list holds.
    if (countField.GetValue() == 0 || !stis) return kOk;
    const uint32_t vobCount = ListCount(vobs);
    Vob* vob = vobs ? ElementsOf<Vob>(vobs) : nullptr;
    // Goes from the last entry down, so a removal never shifts an entry still to be checked. With
    // three entries and references 1 and 3, entry 3 stays, entry 2 goes and reference 3 becomes 2,
    // then entry 1 stays.
    for (uint32_t n = stis->count; n >= 1; --n) {
        bool used = false;
        for (uint32_t i = 0; i < vobCount && !used; ++i) used = vob[i].*ref == n;
        if (used) continue;
        if (Result rc = RemoveElement(stis, n - 1); rc != kOk) return rc;
        for (uint32_t i = 0; i < vobCount; ++i)
            if (vob[i].*ref > n) --(vob[i].*ref);
        // Set after each removal, so the field, the list and the references agree even if a later
        // removal runs out of memory.
        countField.SetValue(uint8_t(stis->count));
    }
    return kOk;
}

// The text may be at most 64 bytes long; the rest of the buffer stays zero.
void SetText(CNDByteArray& field, const char* text) {
    uint8_t bytes[64] = {};
    std::memcpy(bytes, text, std::strlen(text));
    CopyBytes(field, bytes);
}

// Room for one more program of one cell in the original chain.
Result CheckProgramRoom(const CIfoManager& m) {
    const auto& gi = m.root->ORG_PGCI.PGC_GI;
    if (gi.PG_Ns.GetValue() >= uint32_t(kMaxPrograms)) return kErrProgramListFull;
    if (gi.CI_SRP_Ns.GetValue() >= uint32_t(kMaxCells)) return kErrNoMovieCellRoom;
    return kOk;
}

// Appends a program of one cell to the original chain; `fillCell` gives the
// new cell its type and contents.
template <class FillCell>
Result AppendProgram(CIfoManager& m, FillCell fillCell) {
    auto& org = m.root->ORG_PGCI;
    auto& gi = org.PGC_GI;
    const int32_t programs = int32_t(gi.PG_Ns.GetValue()) + 1;
    const int32_t cells = int32_t(gi.CI_SRP_Ns.GetValue()) + 1;
    // All three arrays must reach their new size before the counts are raised, so a failed resize
    // leaves the counts as they were.
    if (org.PGI_Array.SetNumofElements(programs) != programs || org.CI_Array.SetNumofElements(cells) != cells ||
        org.CI_SRP_Array.SetNumofElements(cells) != cells)
        return kErrNoMemory;
    gi.PG_Ns.SetValue(uint8_t(programs));
    gi.CI_SRP_Ns.SetValue(uint16_t(cells));

    auto& pgi = org.PGI_Array[programs - 1];
    FillBytes(pgi.reserved1, 0);
    FillBytes(pgi.PG_TY, 0);
    pgi.PG_TY.TransferAll(1);
    pgi.C_Ns.SetValue(1);
    SetText(pgi.PRM_TXTI.TXTI_ASCII, " ");
    SetText(pgi.PRM_TXTI.TXTI_OTHER, "");
    pgi.IT_TXT_SRPN.SetValue(0);
    pgi.THM_PTRI.CN.SetValue(0xFFFF);
    FillUnset(pgi.THM_PTRI.THM_PT);

    auto& ci = org.CI_Array[cells - 1];
    FillBytes(ci.reserved1, 0);
    FillBytes(ci.C_TY, 0);
    ci.C_TY.TransferAll(1);
    // The cell type is cleared before this call, so fillCell has to set it and must not rely on an
    // earlier value.
    fillCell(ci);
    // The value rises by 4 with each cell: 158 for the first, 162 for the second.
    org.CI_SRP_Array[cells - 1].CI_SA.SetValue(uint32_t(4 * cells + 154));

    // Comes last, when the counts and the new program's number of cells are in place.
    RecomputeStartCells(org);
    return kOk;
}

// The cell's own copy of its C_TY (kept in memory by the cell heads).
void CopyCellType(CNdRtrCI& ci, CNdRtrC_TY& copy) {
    CopyBytes(copy, ci.C_TY.GetData());
    copy.TransferAll(1);
}

void SetPtm(CNdRtrPTM& ptm, uint32_t base, uint32_t extension) {
    FillBytes(ptm, 0);
    ptm.PTM_base.SetValue(base);
    ptm.PTM_extension.SetValue(extension);
}

// Once this holds, callers use m.root and *m.Caches() without checking them again.
bool Usable(const CIfoManager& m, const VrDiscHandle* disc) { return m.IsCurrentDisc(disc) && m.root && m.Caches(); }

// A stream-information number names an entry, or 0 asks for a new one
// while the list has room.
Result CheckStin(const VrTaggedList* list, int32_t stin, Result full) {
    // The negative test comes first because the cast would turn -1 into a huge number. A full list
    // refuses only a new entry; sharing an existing one is still allowed.
    if (stin < 0 || uint32_t(stin) > ListCount(list)) return kErrParam;
    return stin == 0 && ListCount(list) >= kMaxSti ? full : kOk;
}

// Stream-information number 0 becomes a new last entry holding `sti`.
template <class Sti>
Result AddStiIfNew(CIfoManager& m, VrTaggedList*& list, uint32_t tag, CNDUChar& countField, const Sti& sti,
                   int32_t& stin) {
    // With an existing number nothing changes here, the manager's TV system included.
    if (stin != 0) return kOk;
    if (Result rc = AppendElement(list, tag, sizeof(Sti)); rc != kOk) return rc;
    // stin is the caller's variable, so the new number reaches the VOB information stored
    // afterwards.
    stin = int32_t(list->count);
    ElementsOf<Sti>(list)[stin - 1] = sti;
    countField.SetValue(uint8_t(stin));
    m.tvSystem = sti.video.TvSystem;
    return kOk;
}

}  // namespace

// The checks and the copies of the caller's lists come first, so a refusal there leaves the tree
// and its caches as they were. After that the order follows the references: stream information,
// then the VOB that names it, then the cell that names the VOB.
Result AddMvobInfo(CIfoManager& m, VrDiscHandle* disc, int32_t stin, const VrMVobSti& sti, const VrMVobi& vobi) {
    if (m.state != kStateWritable) return kErrWriteProtected;
    if (!Usable(m, disc)) return kErrParam;
    VrIfoCaches& c = *m.Caches();
    if (Result rc = CheckStin(c.mVobSti, stin, kErrMovieStiFull); rc != kOk) return rc;
    if (Result rc = CheckProgramRoom(m); rc != kOk) return rc;

    // The element's own copies of the caller's lists, made before anything
    // changes.
    VrTaggedListSlot tmap(kTagTmapEntry), vobu(kTagVobuEntry);
    if (Result rc = tmap.Ref().Assign(vobi.tmap); rc != kOk) return rc;
    if (Result rc = vobu.Ref().Assign(vobi.vobu); rc != kOk) return rc;

    auto& head = m.root->M_AVFIT.M_AVFITI;
    if (Result rc = AddStiIfNew(m, c.mVobSti, kTagMVobSti, head.M_VOB_STI_Ns, sti, stin); rc != kOk) return rc;

    const uint32_t before = ListCount(c.mVobi);
    if (before >= kMaxVobs) return kErrNoMovieVobRoom;
    // The new VOB starts where the last one ends. If that one starts at 1000 and its VOBUs have
    // sizes 200 and 300, the address is 1500; the first VOB gets 0.
    uint32_t address = 0;
    if (before > 0) {
        const VrMVobi& last = ElementsOf<VrMVobi>(c.mVobi)[before - 1];
        address = last.ADR_OFS;
        for (uint32_t i = 1; const auto* e = ListEntry<VrVobuEntry>(last.vobu, int32_t(i)); ++i)
            address += e->VOBU_SZ;
    }
    // The address has to be worked out before this call, which frees the block that `last` refers
    // to.
    if (Result rc = AppendElement(c.mVobi, kTagMVobi, sizeof(VrMVobi)); rc != kOk) return rc;
    const uint32_t number = before + 1;
    VrMVobi& added = ElementsOf<VrMVobi>(c.mVobi)[before];
    // This also copies the caller's list pointers. They are replaced by the element's own copies
    // below, before any step that can fail, so the tree is not left pointing at the caller's
    // memory.
    added = vobi;
    added.M_VOB_STIN = uint16_t(stin);
    added.TM_OFS = 0;
    added.ADR_OFS = address;
    added.tmap = tmap.Slot();
    added.vobu = vobu.Slot();
    // The new element holds the lists now, so the slots must let go of them.
    tmap.Slot() = nullptr;
    vobu.Slot() = nullptr;

    // ImCanSetStiParams reads 0 in this field as no movie table yet, so it has to be set with the
    // first VOB.
    head.M_AVFI_Ns.SetValue(1);
    auto& avfi = m.root->M_AVFIT.M_AVFI;
    avfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(uint16_t(number));
    if (avfi.M_VOBI_SRP_Array.SetNumofElements(int32_t(number)) != int32_t(number)) return kErrNoMemory;

    const Result rc = AppendProgram(m, [&](CNdRtrCI& ci) {
        ci.C_TY.C_TY1.SetValue(kMovieCell);
        auto& gi = ci.M_CI.M_C_GI;
        FillBytes(gi.reserved1, 0);
        // Must follow the setting of C_TY1, or the copy in the cell head would lack the type.
        CopyCellType(ci, gi.C_TY);
        gi.M_VOBI_SRPN.SetValue(uint16_t(number));
        gi.C_EPI_Ns.SetValue(0);
        // Start and end are those of the whole VOB, so the cell covers all of it.
        SetPtm(gi.C_V_S_PTM, added.vStartPtmBase, added.vStartPtmExt);
        SetPtm(gi.C_V_E_PTM, added.vEndPtmBase, added.vEndPtmExt);
    });
    if (rc != kOk) return rc;
    m.dirty = 1;
    return m.CommitEdit();
}

// Takes the same path as AddMvobInfo, with one nested list instead of two and a cell that covers a
// range of pictures instead of a time span.
Result AddSvogInfo(CIfoManager& m, VrDiscHandle* disc, int32_t stin, const VrSVobSti& sti, const VrSVogi& vogi) {
    if (m.state != kStateWritable) return kErrWriteProtected;
    if (!Usable(m, disc)) return kErrParam;
    VrIfoCaches& c = *m.Caches();
    if (Result rc = CheckStin(c.sVobSti, stin, kErrStillStiFull); rc != kOk) return rc;
    if (Result rc = CheckProgramRoom(m); rc != kOk) return rc;
    const uint32_t pictures = ListCount(vogi.entries);
    // The picture count is stored below as the cell's last entry number in eight bits, hence 255;
    // an empty group would give a range from 1 to 0.
    if (pictures == 0 || pictures > 255) return kErrParam;

    VrTaggedListSlot entries(kTagStillVobEntry);
    if (Result rc = entries.Ref().Assign(vogi.entries); rc != kOk) return rc;

    auto& head = m.root->S_AVFIT.S_AVFITI;
    if (Result rc = AddStiIfNew(m, c.sVobSti, kTagSVobSti, head.S_VOB_STI_Ns, sti, stin); rc != kOk) return rc;

    const uint32_t before = ListCount(c.sVogi);
    if (before >= kMaxVobs) return kErrNoStillVogRoom;
    // Here the length of the last group is the sum of its pictures and their audio. A start of 500
    // with entries of 40 + 10 and 30 + 0 gives 580.
    uint32_t address = 0;
    if (before > 0) {
        const VrSVogi& last = ElementsOf<VrSVogi>(c.sVogi)[before - 1];
        address = last.S_VOG_SA;
        for (uint32_t i = 1; const auto* e = ListEntry<VrStillVobEntry>(last.entries, int32_t(i)); ++i)
            address += e->videoSize + e->audioSize;
    }
    if (Result rc = AppendElement(c.sVogi, kTagSVogi, sizeof(VrSVogi)); rc != kOk) return rc;
    const uint32_t number = before + 1;
    VrSVogi& added = ElementsOf<VrSVogi>(c.sVogi)[before];
    added = vogi;
    added.S_VOB_STIN = uint16_t(stin);
    added.S_VOG_SA = address;
    added.entries = entries.Slot();
    entries.Slot() = nullptr;

    head.S_AVFI_Ns.SetValue(1);
    auto& avfi = m.root->S_AVFIT.S_AVFI;
    avfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(uint16_t(number));
    if (avfi.S_VOGI_SRP_Array.SetNumofElements(int32_t(number)) != int32_t(number)) return kErrNoMemory;

    const Result rc = AppendProgram(m, [&](CNdRtrCI& ci) {
        ci.C_TY.C_TY1.SetValue(kStillCell);
        auto& gi = ci.S_CI().S_C_GI;
        FillBytes(gi.reserved1, 0);
        CopyCellType(ci, gi.C_TY);
        gi.S_VOGI_SRPN.SetValue(uint16_t(number));
        gi.C_EPI_Ns.SetValue(0);
        // Entry numbers are 1-based, so 1 to `pictures` covers the whole group.
        gi.S_S_VOB_ENTN.SetValue(1);
        gi.E_S_VOB_ENTN.SetValue(uint8_t(pictures));
    });
    if (rc != kOk) return rc;
    m.dirty = 1;
    return m.CommitEdit();
}

// Each table is purged against the one list that refers to it. The first failure ends the purge,
// and tables already done stay purged. Without a tree or caches there is nothing to do.
Result PurgeUnusedSti(CIfoManager& m) {
    VrIfoCaches* c = m.Caches();
    if (!m.root || !c) return kOk;
    if (Result rc = PurgeList(c->mVobSti, c->mVobi, &VrMVobi::M_VOB_STIN, m.root->M_AVFIT.M_AVFITI.M_VOB_STI_Ns);
        rc != kOk)
        return rc;
    auto& s = m.root->S_AVFIT.S_AVFITI;
    if (Result rc = PurgeList(c->sVobSti, c->sVogi, &VrSVogi::S_VOB_STIN, s.S_VOB_STI_Ns); rc != kOk) return rc;
    return PurgeList(c->sAaSti, c->sAagi, &VrSAagi::S_AA_STIN, s.S_AA_STI_Ns);
}

// --- facades --------------------------------------------------------------

int32_t ImCanSetStiParams(VrDiscHandle* disc, int32_t kind, const VrMVobSti* movie, const VrSVobSti* still,
                          const VrSAaSti* audio) {
    CIfoManager& m = IfoManager();
    if (!Usable(m, disc)) return kErrParam;
    const VrIfoCaches& c = *m.Caches();
    const void* record = nullptr;
    size_t size = 0;
    // Points at the cache's list pointer rather than the list, because the purge below may replace
    // the block.
    VrTaggedList* const* list = nullptr;
    bool empty = false;
    switch (kind) {
    case 1:
        record = movie, size = sizeof(VrMVobSti), list = &c.mVobSti;
        empty = m.root->M_AVFIT.M_AVFITI.M_AVFI_Ns.GetValue() == 0;
        break;
    case 2:
    case 3:
        record = still, size = sizeof(VrSVobSti), list = &c.sVobSti;
        empty = m.root->S_AVFIT.S_AVFITI.S_VOB_STI_Ns.GetValue() == 0;
        break;
    case 4:
        record = audio, size = sizeof(VrSAaSti), list = &c.sAaSti;
        empty = m.root->S_AVFIT.S_AVFITI.S_AA_STI_Ns.GetValue() == 0;
        break;
    default: return kErrParam;
    }
    // Only the record that belongs to the kind has to be given; the other two may be null.
    if (!record) return kErrParam;
    if (empty) return 0;
    // Purging before the search frees slots and settles the numbering, so the number returned is
    // valid for the lists as they are now. A later purge can renumber the entries, so the number
    // should be used before one runs.
    if (Result rc = PurgeUnusedSti(m); rc != kOk) return rc;
    const VrTaggedList* l = *list;
    const uint32_t n = ListCount(l);
    // The comparison below steps through the list by the record's size, so a list with another
    // element size cannot be searched. Every byte of the record has to match.
    if (l && l->elementSize != size) return kErrNavData;
    // An equal entry is shared even when the table is full.
    for (uint32_t i = 0; i < n; ++i)
        if (std::memcmp(reinterpret_cast<const uint8_t*>(l + 1) + i * size, record, size) == 0) return int32_t(i + 1);
    return n >= kMaxSti ? -1 : 0;
}

int32_t ImCanEncode(VrDiscHandle* disc, int32_t kind, int32_t tvSystem) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc) || !m.root) return kErrParam;
    // Without caches there are no lists to count, and the capacity alone decides.
    if (const VrIfoCaches* c = m.Caches()) {
        if (kind == 1) {
            // 998 VOBs still leave room for one more, while 999 are refused, the same limit as in
            // AddMvobInfo.
            if (ListCount(c->mVobi) > kMaxVobs - 1) return kErrNoMovieVobRoom;
        } else if (kind == 2) {
            if (ListCount(c->sVogi) > kMaxVobs - 1) return kErrNoStillVogRoom;
        } else {
            return kErrParam;
        }
    }
    return m.GetIfoSpaceCapacity(tvSystem);
}

Result ImAddMvobInfomation(VrDiscHandle* disc, const VrMVobSti* sti, VrMVobi* vobi) {
    if (!sti || !vobi) return kErrParam;
    const int32_t n = ImCanSetStiParams(disc, 1, sti, nullptr, nullptr);
    // -1 is the lookup's sign for a full table and gets its own code; other negative results are
    // passed on unchanged. 0 or a positive number goes to AddMvobInfo as it is.
    if (n == -1) return kErrMovieStiFull;
    if (n < 0) return n;
    const uint32_t unit = TmapUnit(sti->video.TvSystem);
    if (unit == 0) return kErrParam;
    // The first call has no buffer and only asks for the size; the second fills a block of that
    // size.
    const uint32_t bytes = IfoToolsMakeTmap(nullptr, 0, vobi->vobu, unit);
    if (bytes == 0) return kErrParam;
    auto* map = static_cast<VrTaggedList*>(std::calloc(1, bytes));
    if (!map) return kErrNoMemory;
    IfoToolsMakeTmap(map, bytes, vobi->vobu, unit);
    VrTaggedList* const previous = vobi->tmap;
    // The map is lent to the caller's record just for the add. AddMvobInfo makes its own copy, so
    // the block can be freed afterwards, and the record gets its previous map back whether or not
    // the add succeeded.
    vobi->tmap = map;
    const Result rc = AddMvobInfo(IfoManager(), disc, n, *sti, *vobi);
    vobi->tmap = previous;
    std::free(map);
    return rc;
}

Result ImAddSvogInfomation(VrDiscHandle* disc, const VrSVobSti* sti, VrSVogi* vogi) {
    if (!sti || !vogi) return kErrParam;
    const int32_t n = ImCanSetStiParams(disc, 2, nullptr, sti, nullptr);
    if (n == -1) return kErrStillStiFull;
    if (n < 0) return n;
    return AddSvogInfo(IfoManager(), disc, n, *sti, *vogi);
}

int32_t ImGetProgramCount(VrDiscHandle* disc) {
    CIfoManager& m = IfoManager();
    if (!m.IsCurrentDisc(disc)) return kErrParam;
    return m.GetNumofPGPL(0);
}

// Takes no disc handle and checks none; the value changes when AddStiIfNew adds an entry.
uint8_t ImGetDiscTvSystem() { return IfoManager().tvSystem; }

}  // namespace vr::ifo

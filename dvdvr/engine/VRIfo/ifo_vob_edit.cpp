// Splitting and removing recorded objects (movie VOBs, still VOB groups)
// together with their navigation information. Every check that can fail and
// every allocation runs before the file-system plug-in is called: once the
// disc has changed, the tree follows it without a further failure.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// Releases only the outer block, with std::free to match the calloc in NewBlock. Lists that its
// elements point to are left alone, so an early return can drop a half-built block without harming
// the tree.
struct FreeBlock {
    void operator()(VrTaggedList* list) const { std::free(list); }
};
// A list block whose nested lists belong to someone else.
using ListBlock = std::unique_ptr<VrTaggedList, FreeBlock>;

// A new block of `count` zeroed elements with the header of `like`.
ListBlock NewBlock(const VrTaggedList& like, uint32_t count) {
    // The elements lie directly behind the header in one allocation, which is why the copies in
    // this file start at the address one header past the block.
    const size_t bytes = sizeof(VrTaggedList) + size_t{count} * like.elementSize;
    ListBlock block(static_cast<VrTaggedList*>(std::calloc(1, bytes)));
    if (block) *block = VrTaggedList{like.tag, uint32_t(bytes), count, like.elementSize};
    return block;
}

// A block of the old elements with element `index` doubled (split) or
// dropped (removal). Nested pointers are shared with the old block.
ListBlock WithElementDoubled(const VrTaggedList& old, uint32_t index) {
    // With elements A B C and index 1 the result is A B B C: the first copy takes A B, the second
    // starts again at B and takes B C. The caller must give at least one of the two B elements new
    // nested lists, since both point to the same ones.
    ListBlock block = NewBlock(old, old.count + 1);
    if (!block) return block;
    const size_t size = old.elementSize;
    const auto* from = reinterpret_cast<const uint8_t*>(&old + 1);
    auto* to = reinterpret_cast<uint8_t*>(block.get() + 1);
    std::memcpy(to, from, (index + 1) * size);
    std::memcpy(to + (index + 1) * size, from + index * size, (old.count - index) * size);
    return block;
}

ListBlock WithElementDropped(const VrTaggedList& old, uint32_t index) {
    // With A B C and index 1, A is copied first and then C into the place of B. The count must be
    // at least 1; RemoveVobObject takes another path when the object is the only one, so no empty
    // block is made here.
    ListBlock block = NewBlock(old, old.count - 1);
    if (!block) return block;
    const size_t size = old.elementSize;
    const auto* from = reinterpret_cast<const uint8_t*>(&old + 1);
    auto* to = reinterpret_cast<uint8_t*>(block.get() + 1);
    std::memcpy(to, from, index * size);
    std::memcpy(to + index * size, from + (index + 1) * size, (old.count - index - 1) * size);
    return block;
}

// Elements first .. first + count - 1 of a list without nested lists as a
// list of its own.
Result SliceList(const VrTaggedList& source, uint32_t first, uint32_t count, VrTaggedListSlot& out) {
    // The elements are copied as raw bytes, so a nested pointer would end up with two owners. The
    // caller keeps first + count within the source; it is not checked here.
    ListBlock block = NewBlock(source, count);
    if (!block) return kErrNoMemory;
    std::memcpy(block.get() + 1, reinterpret_cast<const uint8_t*>(&source + 1) + size_t{first} * source.elementSize,
                size_t{count} * source.elementSize);
    // What the slot held before is freed only once the new block exists, so running out of memory
    // leaves the slot as it was.
    out.Ref().Free();
    out.Slot() = block.release();
    return kOk;
}

// List entries are numbered from 1, and the null answer past the last one ends the loop. An empty
// list gives 0 sectors.
uint32_t VobSectors(const VrMVobi& vob) {
    uint32_t sectors = 0;
    for (int32_t i = 1; const auto* e = ListEntry<VrVobuEntry>(vob.vobu, i); ++i) sectors += e->VOBU_SZ;
    return sectors;
}

// The audio size counts only for MAP_TY 1 and 3. For other values the picture occupies its video
// sectors alone, whatever audioSize says.
uint32_t PictureSectors(const VrStillVobEntry& p) {
    return p.videoSize + ((p.MAP_TY == 1 || p.MAP_TY == 3) ? p.audioSize : 0u);
}

uint32_t GroupSectors(const VrSVogi& group) {
    uint32_t sectors = 0;
    for (int32_t i = 1; const auto* p = ListEntry<VrStillVobEntry>(group.entries, i); ++i) sectors += PictureSectors(*p);
    return sectors;
}

// Each address is the previous address plus the previous size, so the loop must run upwards. VOBs
// of 100, 50 and 30 sectors get 0, 100 and 150. The list must not be null.
void RecomputeVobAddresses(VrTaggedList* vobs) {
    VrMVobi* v = ElementsOf<VrMVobi>(vobs);
    for (uint32_t i = 0; i < vobs->count; ++i) v[i].ADR_OFS = i == 0 ? 0 : v[i - 1].ADR_OFS + VobSectors(v[i - 1]);
}

// The same running sum for still groups. Removal needs it because the groups behind the gap move
// forward; a split sets the one new address itself.
void RecomputeGroupAddresses(VrTaggedList* groups) {
    VrSVogi* g = ElementsOf<VrSVogi>(groups);
    for (uint32_t i = 0; i < groups->count; ++i)
        g[i].S_VOG_SA = i == 0 ? 0 : g[i - 1].S_VOG_SA + GroupSectors(g[i - 1]);
}

// The time map of a VOBU list; null (no map) when the list has none.
Result MakeTmap(const VrTaggedList* vobus, uint32_t unit, VrTaggedListSlot& out) {
    // The first call has no buffer and only asks for the size. An answer smaller than a header
    // means there is no map: the slot stays untouched and the result is still kOk.
    const uint32_t size = IfoToolsMakeTmap(nullptr, 0, vobus, unit);
    if (size < sizeof(VrTaggedList)) return kOk;
    auto* block = static_cast<VrTaggedList*>(std::calloc(1, size));
    if (!block) return kErrNoMemory;
    IfoToolsMakeTmap(block, size, vobus, unit);
    out.Ref().Free();
    out.Slot() = block;
    return kOk;
}

// True only when the array answers exactly the count asked for; SplitVob takes any other answer as
// a lack of memory.
template <class Array>
bool Resize(Array& array, int32_t count) {
    return array.SetNumofElements(count) == count;
}

}  // namespace

// The position counts frames for a movie and pictures for a still group, and the object number
// starts at 1. On success the answer is the place really cut, which for a movie can lie later than
// the one asked for; otherwise it is an error code. The new lists are prepared beside the tree,
// then the plug-in splits the object on the disc, and only then are the lists exchanged.
int32_t CIfoManager::SplitVob(int32_t type, int32_t number, int32_t position) {
    if (type != kObjectMovie && type != kObjectStill) return kErrNavData;
    if (state != kStateWritable) return kErrWriteProtected;
    VrIfoCaches* caches = Caches();
    if (!root || !caches) return kErrParam;
    VrTaggedList* list = type == kObjectMovie ? caches->mVobi : caches->sVogi;
    if (number < 1 || uint32_t(number) > ListCount(list)) return kErrParam;
    if (!discHandle || !discHandle->fsed || !discHandle->fsed->SplitObject) return kErrNotOffered;
    const uint32_t index = uint32_t(number - 1);

    // These slots hold the new nested lists while the split can still be refused. They are emptied
    // by hand at the end, when the tree has taken the lists over.
    VrTaggedListSlot firstPart(type == kObjectMovie ? kTagVobuEntry : kTagStillVobEntry);
    VrTaggedListSlot secondPart(type == kObjectMovie ? kTagVobuEntry : kTagStillVobEntry);
    VrTaggedListSlot firstTmap(kTagTmapEntry), secondTmap(kTagTmapEntry);
    // Changes are made in this copy, so the list in the tree keeps its values if a later step
    // gives up.
    ListBlock grown = WithElementDoubled(*list, index);
    if (!grown) return kErrNoMemory;

    int32_t offset = 0;
    int32_t result = position;
    if (type == kObjectMovie) {
        VrMVobi* vobs = ElementsOf<VrMVobi>(grown.get());
        VrMVobi& first = vobs[index];
        VrMVobi& second = vobs[index + 1];
        const auto* sti = ListEntry<VrMVobSti>(caches->mVobSti, first.M_VOB_STIN);
        // Without a known frame length the cut could not be turned into a presentation time.
        if (!sti || PtmPerFrame(sti->video.TvSystem) == 0) return kErrNavData;
        const VrVideoAttributes attr = sti->video;
        const uint8_t tv = attr.TvSystem;

        // The cut lies at the start of the first VOBU that starts at or after
        // the position; the PTM boundary goes there too.
        const uint32_t vobuCount = ListCount(first.vobu);
        // A split equal to vobuCount means that no cut has been found yet. The loop runs on after
        // finding one because frames must end up as the length of the whole VOB.
        uint32_t split = vobuCount, start = 0, frames = 0, splitFrame = 0;
        for (uint32_t i = 0; i < vobuCount; ++i) {
            const auto* e = ListEntry<VrVobuEntry>(first.vobu, int32_t(i + 1));
            // The test comes before this VOBU is added, so frames is its start. With three VOBUs
            // of VOBU_PB_TM 30, the starts are 0, 15 and 30; position 20 gives split 2, splitFrame
            // 30 and the sectors of the first two as start.
            if (split == vobuCount && int64_t(frames) >= position) {
                split = i;
                splitFrame = frames;
            }
            if (split == vobuCount) start += e->VOBU_SZ;
            // The playback time is halved and rounded up to frames, so 30 gives 15 and 31 gives
            // 16.
            frames += (e->VOBU_PB_TM + 1u) / 2u;
        }
        // A position behind the start of the last VOBU finds no cut, and the second part would be
        // empty. With two VOBUs of 15 frames, positions 1 to 15 all cut at frame 15 and 16 is
        // refused.
        if (position <= 0 || split == 0 || split == vobuCount) return kErrParam;
        offset = int32_t(start);
        result = int32_t(splitFrame);

        if (Result rc = SliceList(*first.vobu, 0, split, firstPart); rc != kOk) return rc;
        if (Result rc = SliceList(*first.vobu, split, vobuCount - split, secondPart); rc != kOk) return rc;
        if (Result rc = MakeTmap(firstPart.Get(), TmapUnit(tv), firstTmap); rc != kOk) return rc;
        if (Result rc = MakeTmap(secondPart.Get(), TmapUnit(tv), secondTmap); rc != kOk) return rc;

        // The boundary is computed from the frame really cut at, not from the position asked for,
        // so the times agree with the VOBUs in each part. The first part ends exactly where the
        // second begins.
        const uint32_t boundary = first.vStartPtmBase + uint32_t(IfoToolsFramesToPtm(attr, int32_t(splitFrame)));
        first.vEndPtmBase = boundary;
        first.vEndPtmExt = 0;
        second.vStartPtmBase = boundary;
        second.vStartPtmExt = 0;
        // The doubled element brought along the values for the join with the VOB before it. That
        // join stays with the first part, so the second starts without a seamless flag, audio gaps
        // or clock references.
        second.SML_FLG = second.A0_GAP_LOC = second.A1_GAP_LOC = 0;
        const VrDateTime recorded{first.recYear,   first.recMonth,  first.recDay,       first.recHour,
                                  first.recMinute, first.recSecond, first.VOB_REC_TM_SUB};
        // The recording time of the second part is moved on by the frames that stay in the first.
        const VrDateTime later = AddFramesToDateTime(recorded, splitFrame, attr);
        second.recYear = later.year;
        second.recMonth = later.month;
        second.recDay = later.day;
        second.recHour = later.hour;
        second.recMinute = later.minute;
        second.recSecond = later.second;
        second.VOB_REC_TM_SUB = later.subSecond;
        second.firstScrBase = second.firstScrExt = second.prevLastScrBase = second.prevLastScrExt = 0;
        second.aStopPtm0Base = second.aStopPtm0Ext = second.aStopPtm1Base = second.aStopPtm1Ext = 0;
        second.aGapLen0 = second.aGapLen1 = 0;
        // A short second part cannot play seamlessly into the VOB after it.
        const uint32_t seamlessLimit = tv == kTv525 ? 45 : 37;
        // With kTv525, 330 frames cut at 300 leave 30, which is within 45, so the next VOB loses
        // its seamless flag. The index test skips this when the split VOB was the last one.
        if (frames - splitFrame <= seamlessLimit && index + 2 < grown->count) {
            VrMVobi& next = vobs[index + 2];
            next.SML_FLG = 0;
            next.firstScrBase = next.firstScrExt = next.prevLastScrBase = next.prevLastScrExt = 0;
        }
        first.TM_OFS = second.TM_OFS = 0;
        // From here the two elements no longer share the nested lists of the old VOB, which are
        // freed after the disc has been split.
        first.vobu = firstPart.Get();
        second.vobu = secondPart.Get();
        first.tmap = firstTmap.Get();
        second.tmap = secondTmap.Get();
        // Needed because the second part still carries the address copied from the first.
        RecomputeVobAddresses(grown.get());

        // The room left is checked against the tree as it will be.
        VrTaggedList* const current = caches->mVobi;
        caches->mVobi = grown.get();
        const int32_t room = GetIfoSpaceCapacity(tv);
        // The old list goes back before the answer is examined, so a refusal leaves the tree
        // pointing at a list it owns and not at one about to be freed.
        caches->mVobi = current;
        if (room < 0 && room != kErrNoCapacity) return room;
    } else {
        VrSVogi* groups = ElementsOf<VrSVogi>(grown.get());
        VrSVogi& first = groups[index];
        VrSVogi& second = groups[index + 1];
        const uint32_t pictures = ListCount(first.entries);
        // Both groups must keep at least one picture. With five pictures and position 2, the first
        // group gets pictures 1 and 2, the second 3 to 5, and the offset is the size of the first
        // two.
        if (position <= 0 || uint32_t(position) >= pictures) return kErrParam;
        const uint32_t k = uint32_t(position);
        for (uint32_t i = 1; i <= k; ++i) offset += int32_t(PictureSectors(*ListEntry<VrStillVobEntry>(first.entries, int32_t(i))));
        if (Result rc = SliceList(*first.entries, 0, k, firstPart); rc != kOk) return rc;
        if (Result rc = SliceList(*first.entries, k, pictures - k, secondPart); rc != kOk) return rc;
        // Later groups keep their addresses, since the two parts together are as large as the old
        // group.
        second.S_VOG_SA = first.S_VOG_SA + uint32_t(offset);
        first.entries = firstPart.Get();
        second.entries = secondPart.Get();
    }

    auto& mAvfi = root->M_AVFIT.M_AVFI;
    auto& sAvfi = root->S_AVFIT.S_AVFI;
    const int32_t newCount = int32_t(grown->count);
    // The count is taken before the array grows, so that undoGrow can restore it if growing or the
    // plug-in call fails.
    const int32_t pointers = type == kObjectMovie ? mAvfi.M_VOBI_SRP_Array.GetCount()
                                                  : sAvfi.S_VOGI_SRP_Array.GetCount();
    const bool grew = type == kObjectMovie ? Resize(mAvfi.M_VOBI_SRP_Array, newCount)
                                           : Resize(sAvfi.S_VOGI_SRP_Array, newCount);
    auto undoGrow = [&] {
        if (type == kObjectMovie) Resize(mAvfi.M_VOBI_SRP_Array, pointers);
        else Resize(sAvfi.S_VOGI_SRP_Array, pointers);
    };
    if (!grew) {
        undoGrow();
        return kErrNoMemory;
    }

    // The plug-in answers the ids of the two parts, which the numbering
    // below does not need; it refuses to split without somewhere to put them.
    int32_t firstId = 0, secondId = 0;
    // The offset is in sectors from the start of the object, not from the start of the recording.
    // A refusal takes back the grown pointer array, the one part of the tree changed so far.
    if (Result rc = discHandle->fsed->SplitObject(discHandle->fsDisc, type, uint32_t(number), offset, &firstId,
                                                  &secondId, 0);
        rc != kOk) {
        undoGrow();
        return rc;
    }
    discChanged = 1;

    // From here on nothing fails: the old lists of the object make way for
    // its two parts.
    if (type == kObjectMovie) {
        // Only the nested lists of the split object are freed. Those of its neighbours are now
        // shared with the new block, so the old list is released below as a bare block and not as
        // a tree.
        VrMVobi& old = ElementsOf<VrMVobi>(list)[index];
        VrTaggedListRef(*FindListKind(kTagTmapEntry), old.tmap).Free();
        VrTaggedListRef(*FindListKind(kTagVobuEntry), old.vobu).Free();
        mAvfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(uint16_t(newCount));
    } else {
        VrSVogi& old = ElementsOf<VrSVogi>(list)[index];
        VrTaggedListRef(*FindListKind(kTagStillVobEntry), old.entries).Free();
        sAvfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(uint16_t(newCount));
    }
    std::free(list);
    (type == kObjectMovie ? caches->mVobi : caches->sVogi) = grown.release();
    // The lists now belong to the new elements; a slot that kept its pointer would be a second
    // owner.
    firstPart.Slot() = secondPart.Slot() = firstTmap.Slot() = secondTmap.Slot() = nullptr;
    // Objects behind the split one move up by one: after a split of object 3, the former object 4
    // is number 5. References in the program chains have to follow.
    RenumberObjectRefs(root->ORG_PGCI, type == kObjectMovie, number, 1, -1);
    dirty = 1;
    return result;
}

// The object has the same number in the tree and on the disc here, and audio that it alone leaves
// marked is purged at once.
Result CIfoManager::DeleteVobObject(int32_t type, int32_t number) {
    return RemoveVobObject(type, number, number, true);
}

// The tree is changed by number, while the plug-in is given discNumber, so a caller can use this
// when the two differ. With purgeAudio false the audio entries are still marked, but the purge is
// left for later.
Result CIfoManager::RemoveVobObject(int32_t type, int32_t number, int32_t discNumber, bool purgeAudio) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (type != kObjectMovie && type != kObjectStill) return kErrNavData;
    VrIfoCaches* caches = Caches();
    if (!root || !caches) return kErrParam;
    VrTaggedList* list = type == kObjectMovie ? caches->mVobi : caches->sVogi;
    if (number < 1 || uint32_t(number) > ListCount(list)) return kErrParam;
    if (!discHandle || !discHandle->fsio || !discHandle->fsio->DeleteObject) return kErrNotOffered;
    const uint32_t index = uint32_t(number - 1);
    const bool only = list->count == 1;
    ListBlock shrunk;
    // The smaller list is allocated before the disc is touched. The last remaining object needs
    // none, as its whole list goes.
    if (!only && !(shrunk = WithElementDropped(*list, index))) return kErrNoMemory;

    // If the plug-in refuses, the tree and the change flags are still as they were.
    if (Result rc = discHandle->fsio->DeleteObject(discHandle->fsDisc, type, uint32_t(discNumber), 0); rc != kOk)
        return rc;
    discChanged = 1;
    dirty = 1;

    if (type == kObjectMovie) {
        auto& head = root->M_AVFIT.M_AVFITI;
        auto& avfi = root->M_AVFIT.M_AVFI;
        if (only) {
            // Here the list is freed together with its nested lists. The stream information can go
            // too, as no VOB is left to refer to it; in the other branch it stays, because the
            // remaining VOBs look it up by number.
            VrTaggedListRef(*FindListKind(kTagMVobi), caches->mVobi).Free();
            VrTaggedListRef(*FindListKind(kTagMVobSti), caches->mVobSti).Free();
            avfi.M_VOBI_SRP_Array.SetNumofElements(0);
            head.M_AVFI_Ns.SetValue(0);
            head.M_VOB_STI_Ns.SetValue(0);
            head.M_AVFIT_EA.SetValue(0);
            avfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(0);
        } else {
            VrMVobi& old = ElementsOf<VrMVobi>(list)[index];
            VrTaggedListRef(*FindListKind(kTagTmapEntry), old.tmap).Free();
            VrTaggedListRef(*FindListKind(kTagVobuEntry), old.vobu).Free();
            std::free(list);
            caches->mVobi = shrunk.release();
            // The VOB that moved into the gap has lost its predecessor and cannot continue it
            // seamlessly. After removing the second of three, this is the former third; after
            // removing the last there is none, hence the test.
            if (index < caches->mVobi->count) ElementsOf<VrMVobi>(caches->mVobi)[index].SML_FLG = 0;
            // With sizes 100, 50 and 30, removing the middle VOB moves the last from address 150
            // to 100.
            RecomputeVobAddresses(caches->mVobi);
            avfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(uint16_t(caches->mVobi->count));
            // Shrinking never needs memory.
            avfi.M_VOBI_SRP_Array.SetNumofElements(int32_t(caches->mVobi->count));
        }
        RenumberObjectRefs(root->ORG_PGCI, type == kObjectMovie, number, -1, 0);
        return kOk;
    }

    auto& head = root->S_AVFIT.S_AVFITI;
    auto& avfi = root->S_AVFIT.S_AVFI;
    if (only) {
        VrTaggedListRef(*FindListKind(kTagSVogi), caches->sVogi).Free();
        // No still group is left to use the audio groups, so they go as well, whatever purgeAudio
        // says.
        VrTaggedListRef(*FindListKind(kTagSAagi), caches->sAagi).Free();
        VrTaggedListRef(*FindListKind(kTagSVobSti), caches->sVobSti).Free();
        VrTaggedListRef(*FindListKind(kTagSAaSti), caches->sAaSti).Free();
        avfi.S_VOGI_SRP_Array.SetNumofElements(0);
        root->S_AVFIT.S_AAFI.S_AAGI_SRP_Array.SetNumofElements(0);
        head.S_AVFI_Ns.SetValue(0);
        head.S_AAFI_Ns.SetValue(0);
        head.S_VOB_STI_Ns.SetValue(0);
        head.S_AA_STI_Ns.SetValue(0);
        head.S_AVFIT_EA.SetValue(0);
        avfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(0);
        root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(0);
        RenumberObjectRefs(root->ORG_PGCI, type == kObjectMovie, number, -1, 0);
        return kOk;
    }

    VrSVogi& old = ElementsOf<VrSVogi>(list)[index];
    bool audioFreed = false;
    for (int32_t i = 1; const auto* p = ListEntry<VrStillVobEntry>(old.entries, i); ++i) {
        // Only MAP_TY 2 and 3 refer to an entry in a separate audio group, and entry number 0
        // means no reference.
        if ((p->MAP_TY != 2 && p->MAP_TY != 3) || p->aaEntryNumber == 0) continue;
        const auto* group = ListEntry<VrSAagi>(caches->sAagi, p->aaGroupNumber);
        // A reference that leads nowhere is skipped and does not stop the removal, because the
        // object is already gone from the disc.
        if (!group || p->aaEntryNumber > ListCount(group->entries)) continue;
        // Entry numbers start at 1, hence the minus one. The marking has to come before the
        // picture entries are freed, as the audio references are read from them.
        ElementsOf<VrAaEntry>(group->entries)[p->aaEntryNumber - 1].TE = 1;
        audioFreed = true;
    }
    VrTaggedListRef(*FindListKind(kTagStillVobEntry), old.entries).Free();
    std::free(list);
    caches->sVogi = shrunk.release();
    RecomputeGroupAddresses(caches->sVogi);
    avfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(uint16_t(caches->sVogi->count));
    avfi.S_VOGI_SRP_Array.SetNumofElements(int32_t(caches->sVogi->count));
    RenumberObjectRefs(root->ORG_PGCI, type == kObjectMovie, number, -1, 0);
    // The group is gone whatever happens to the audio it used: an audio
    // group the purge leaves behind is removed by the next one.
    if (audioFreed && purgeAudio) PurgeUnusedAag();
    return kOk;
}

}  // namespace vr::ifo

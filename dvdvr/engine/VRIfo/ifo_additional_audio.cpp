// Removal of the additional-audio groups that no still picture uses any
// more, together with their audio objects on the disc.
#include <cstdlib>
#include <cstring>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

constexpr int32_t kObjectAdditionalAudio = 4;

// A group is in use while one of its entries is not temporarily erased.
bool GroupUsed(const VrSAagi& g) {
    for (uint32_t i = 1; i <= ListCount(g.entries); ++i)
        if (ListEntry<VrAaEntry>(g.entries, int32_t(i))->TE == 0) return true;
    return false;
}

uint32_t GroupSize(const VrSAagi& g) {
    uint32_t sectors = 0;
    for (uint32_t i = 1; i <= ListCount(g.entries); ++i) sectors += ListEntry<VrAaEntry>(g.entries, int32_t(i))->value1;
    return sectors;
}

Result DeleteAudioObject(const VrDiscHandle* disc, int32_t group) {
    if (!disc || !disc->fsio || !disc->fsio->DeleteObject) return kErrNotOffered;
    return disc->fsio->DeleteObject(disc->fsDisc, kObjectAdditionalAudio, uint32_t(group), 0);
}

// Removes group n (1-based) of a list that holds more than one: its entry
// list is freed, the later groups move down and take the start addresses
// that follow on from the group before them.
void RemoveGroup(VrTaggedList*& list, int32_t n) {
    VrTaggedListRef groups(*FindListKind(kTagSAagi), list);
    const uint32_t index = uint32_t(n - 1);
    VrSAagi* removed = groups.At<VrSAagi>(index);
    const uint32_t startOfRemoved = removed->S_AAG_SA;
    VrTaggedListRef(*FindListKind(kTagAaEntry), removed->entries).Free();
    const uint32_t count = list->count;
    std::memmove(removed, removed + 1, size_t(count - index - 1) * sizeof(VrSAagi));
    list->count = count - 1;
    list->totalSize = uint32_t(sizeof(VrTaggedList) + size_t(list->count) * sizeof(VrSAagi));
    for (uint32_t i = index; i < list->count; ++i) {
        VrSAagi* g = groups.At<VrSAagi>(i);
        g->S_AAG_SA = i == 0 ? startOfRemoved
                             : groups.At<VrSAagi>(i - 1)->S_AAG_SA + GroupSize(*groups.At<VrSAagi>(i - 1));
    }
    // A block that cannot shrink stays as it is: its header is right either way.
    if (void* smaller = std::realloc(list, list->totalSize)) list = static_cast<VrTaggedList*>(smaller);
}

// Pictures that name a group above n now name the group below it.
void RenumberPictures(VrTaggedList* stillGroups, int32_t n) {
    VrTaggedListRef groups(*FindListKind(kTagSVogi), stillGroups);
    for (uint32_t i = 0; i < groups.Count(); ++i) {
        VrTaggedListRef pictures(*FindListKind(kTagStillVobEntry), groups.At<VrSVogi>(i)->entries);
        for (uint32_t k = 0; k < pictures.Count(); ++k) {
            VrStillVobEntry* e = pictures.At<VrStillVobEntry>(k);
            if ((e->MAP_TY == 2 || e->MAP_TY == 3) && e->aaGroupNumber > n) --e->aaGroupNumber;
        }
    }
}

}  // namespace

int32_t CIfoManager::PurgeUnusedAag() {
    if (state != kStateWritable) return kErrWriteProtected;
    VrIfoCaches* caches = Caches();
    if (!root || !caches || !caches->sAagi) return 0;
    auto& sInfo = root->S_AVFIT.S_AVFITI;
    auto& aafi = root->S_AVFIT.S_AAFI;
    if (sInfo.S_AAFI_Ns.GetValue() == 0) return 0;

    int32_t deleted = 0;
    Result rc = kOk;
    for (int32_t n = int32_t(ListCount(caches->sAagi)); n >= 1; --n) {
        if (GroupUsed(*ListEntry<VrSAagi>(caches->sAagi, n))) continue;
        // The object goes first; the tree follows each deletion at once, so
        // that it still describes the disc when a later deletion fails.
        if ((rc = DeleteAudioObject(discHandle, n)) != kOk) break;
        ++deleted;
        if (ListCount(caches->sAagi) == 1) {
            VrTaggedListRef(*FindListKind(kTagSAagi), caches->sAagi).Free();
            aafi.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(0);
            aafi.S_AAGI_SRP_Array.SetNumofElements(0);
            sInfo.S_AAFI_Ns.SetValue(0);
            if (sInfo.S_AA_STI_Ns.GetValue() != 0) {
                VrTaggedListRef(*FindListKind(kTagSAaSti), caches->sAaSti).Free();
                sInfo.S_AA_STI_Ns.SetValue(0);
            }
            break;
        }
        RemoveGroup(caches->sAagi, n);
        const int32_t left = int32_t(ListCount(caches->sAagi));
        aafi.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(uint16_t(left));
        if (aafi.S_AAGI_SRP_Array.GetCount() > left) aafi.S_AAGI_SRP_Array.SetNumofElements(left);
        RenumberPictures(caches->sVogi, n);
    }
    if (deleted > 0) dirty = discChanged = 1;
    return rc != kOk ? rc : deleted;
}

}  // namespace vr::ifo

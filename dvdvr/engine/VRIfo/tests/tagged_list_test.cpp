/*
 * Checks that tagged lists own what they hold through creation, deep copying, extension and
 * release, and that bad headers are refused. The helpers build raw blocks by hand and pass them
 * through Assign, so the list under test holds its own copy and the raw block can be freed at
 * once. Element values are derived from their indexes, which lets a test tell from a number which
 * source and position an entry came from. The last test covers the scan that reduces movie and
 * still stream information to one TV system value.
 */
#include "dvdvr/engine/VRIfo/tagged_list.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

namespace vr::ifo {
namespace {

// Only for tags that have a kind; an unknown tag would dereference null.
const VrListKind& Kind(uint32_t tag) { return *FindListKind(tag); }

// A heap block shaped like a list of the kind, with n zeroed elements; the
// caller frees it with std::free (its nested lists, if any, through Free).
VrTaggedList* RawList(uint32_t tag, uint32_t n) {
    const VrListKind& k = Kind(tag);
    // Zeroed memory leaves nested list pointers null, so Assign or Create can fill them without
    // finding an old list. Three VOBU entries of 4 bytes give a block of 28 bytes.
    auto* l = static_cast<VrTaggedList*>(std::calloc(1, 16 + size_t{n} * k.elementSize));
    *l = VrTaggedList{tag, 16 + n * k.elementSize, n, k.elementSize};
    return l;
}

template <class T>
T* Items(VrTaggedList* l) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(l) + 16);
}

// A VOBU-entry list of n entries whose FIRSTREF_SZ is first + i.
void FillVobu(VrTaggedList*& slot, uint32_t n, uint8_t first) {
    // VOBU entries hold no nested lists, so a plain std::free is enough for the raw block once
    // Assign has copied it. With n = 5 and first = 50 the entries hold 50 to 54.
    VrTaggedList* raw = RawList(kTagVobuEntry, n);
    for (uint32_t i = 0; i < n; ++i) Items<VrVobuEntry>(raw)[i].FIRSTREF_SZ = static_cast<uint8_t>(first + i);
    ASSERT_EQ(VrTaggedListRef(Kind(kTagVobuEntry), slot).Assign(raw), kOk);
    std::free(raw);
}

// An M_VOBI list of `vobs` elements, element i with tmaps[i] time-map
// entries (VOBU address 10 i + k) and vobus[i] VOBU entries (FIRSTREF_SZ
// 10 i + k); ADR_OFS = 1000 + i.
void FillMVobi(VrTaggedListSlot& list, uint32_t vobs, const uint32_t* tmaps, const uint32_t* vobus) {
    VrTaggedList* raw = RawList(kTagMVobi, vobs);
    for (uint32_t i = 0; i < vobs; ++i) {
        VrMVobi& e = Items<VrMVobi>(raw)[i];
        e.ADR_OFS = 1000 + i;
        VrTaggedList* tm = RawList(kTagTmapEntry, tmaps[i]);
        for (uint32_t k = 0; k < tmaps[i]; ++k) Items<VrTmapEntry>(tm)[k].vobuAddress = 10 * i + k;
        ASSERT_EQ(VrTaggedListRef(Kind(kTagTmapEntry), e.tmap).Assign(tm), kOk);
        std::free(tm);
        FillVobu(e.vobu, vobus[i], static_cast<uint8_t>(10 * i));
    }
    ASSERT_EQ(list.Ref().Assign(raw), kOk);
    // std::free alone would leak the time maps and VOBU lists hung on the elements. The
    // destination is unaffected, because Assign gave it copies of its own.
    VrTaggedListRef(Kind(kTagMVobi), raw).Free();  // with the nested lists made above
}

TEST(TaggedList, CreateGivesAnEmptyListWithItsHeader) {
    for (uint32_t tag : {kTagMVobSti, kTagSVobSti, kTagSAaSti, kTagTmapEntry, kTagVobuEntry, kTagMVobi,
                         kTagStillVobEntry, kTagSVogi, kTagAaEntry, kTagSAagi}) {
        VrTaggedListSlot slot(tag);
        ASSERT_EQ(slot.Ref().Create(), kOk);
        const VrTaggedList* l = slot.Get();
        EXPECT_EQ(l->tag, tag);
        EXPECT_EQ(l->totalSize, 16u);
        EXPECT_EQ(l->count, 0u);
        EXPECT_EQ(l->elementSize, Kind(tag).elementSize);
        // Even with no elements, ElementAt(0) gives the address just past the header.
        EXPECT_EQ(slot.Ref().ElementAt(0), reinterpret_cast<const uint8_t*>(l) + 16);
    }
    EXPECT_EQ(Kind(kTagMVobSti).elementSize, 96u);
    EXPECT_EQ(Kind(kTagVobuEntry).elementSize, 4u);
    EXPECT_EQ(Kind(kTagStillVobEntry).elementSize, 16u);
    EXPECT_EQ(FindListKind(0x80002020), nullptr);
    // A slot may be made with an unknown tag; the error appears only when Create is called.
    VrTaggedListSlot unknown(0x12345678);
    EXPECT_EQ(unknown.Ref().Create(), kErrParam);
}

TEST(TaggedList, CreateAndAssignOverAListReleaseWhatItOwned) {
    // The leak checker of the test build catches a list left behind.
    const uint32_t tm[] = {3, 1}, vb[] = {5, 2};
    VrTaggedListSlot list(kTagMVobi);
    FillMVobi(list, 2, tm, vb);
    ASSERT_EQ(list.Ref().Create(), kOk);
    EXPECT_EQ(list.Get()->count, 0u);
    FillMVobi(list, 2, tm, vb);
    VrTaggedListSlot other(kTagMVobi);
    FillMVobi(other, 1, tm, vb);
    ASSERT_EQ(list.Ref().Assign(other.Get()), kOk);
    EXPECT_EQ(list.Get()->count, 1u);
    // The source is the very list being replaced, so its contents must be copied before they are
    // released. The nested count of 3 from tm[0] shows that they survived.
    ASSERT_EQ(list.Ref().Assign(list.Get()), kOk);  // from itself
    EXPECT_EQ(list.Ref().At<VrMVobi>(0)->tmap->count, 3u);
}

TEST(TaggedList, AssignCopiesNestedListsIndependently) {
    const uint32_t tm[] = {3, 3}, vb[] = {5, 5};
    VrTaggedListSlot copy(kTagMVobi);
    {
        // The inner scope frees the source before the copy is read, so a nested pointer shared by
        // both would be left dangling in the checks below.
        VrTaggedListSlot src(kTagMVobi);
        FillMVobi(src, 2, tm, vb);
        ASSERT_EQ(copy.Ref().Assign(src.Get()), kOk);
        EXPECT_NE(copy.Ref().At<VrMVobi>(1)->tmap, src.Ref().At<VrMVobi>(1)->tmap);
    }  // the source is freed here
    const VrTaggedList* l = copy.Get();
    EXPECT_EQ(l->totalSize, 16 + 2 * sizeof(VrMVobi));
    const VrMVobi* e = copy.Ref().At<VrMVobi>(1);
    EXPECT_EQ(e->ADR_OFS, 1001u);
    ASSERT_EQ(e->tmap->count, 3u);
    EXPECT_EQ(e->tmap->totalSize, 16u + 3 * 8);
    // Element 1, entry 2: 10 * 1 + 2 = 12. The VOBU check below follows the same rule: 10 * 1 + 4
    // = 14.
    EXPECT_EQ(Items<VrTmapEntry>(e->tmap)[2].vobuAddress, 12u);
    ASSERT_EQ(e->vobu->count, 5u);
    EXPECT_EQ(Items<VrVobuEntry>(e->vobu)[4].FIRSTREF_SZ, 14);

    // An empty source gives an empty list with its header.
    ASSERT_EQ(copy.Ref().Assign(nullptr), kOk);
    EXPECT_EQ(copy.Get()->count, 0u);
    EXPECT_EQ(copy.Get()->totalSize, 16u);
}

TEST(TaggedList, StillGroupsAndAudioGroupsOwnTheirEntries) {
    for (uint32_t tag : {kTagSVogi, kTagSAagi}) {
        const VrListKind& k = Kind(tag);
        const VrListKind& nk = Kind(k.nested[0].tag);
        VrTaggedList* raw = RawList(tag, 1);
        // A reference to the pointer inside the raw element, so Create stores the nested list
        // there. It must not be used after Free releases the raw block, which is why the
        // comparison comes first.
        VrTaggedList*& nested = *reinterpret_cast<VrTaggedList**>(reinterpret_cast<uint8_t*>(raw) + 16 + k.nested[0].offset);
        ASSERT_EQ(VrTaggedListRef(nk, nested).Create(), kOk);
        VrTaggedListSlot copy(tag);
        ASSERT_EQ(copy.Ref().Assign(raw), kOk);
        const VrTaggedList* copied = *reinterpret_cast<VrTaggedList* const*>(copy.Ref().ElementAt(0) + k.nested[0].offset);
        ASSERT_NE(copied, nullptr);
        EXPECT_NE(copied, nested);
        EXPECT_EQ(copied->tag, nk.tag);
        VrTaggedListRef(k, raw).Free();
        EXPECT_EQ(raw, nullptr);
    }
}

TEST(TaggedList, ExtendCopiesOnlyTheNewTail) {
    VrTaggedListSlot five(kTagVobuEntry), three(kTagVobuEntry), list(kTagVobuEntry);
    // Separate value ranges show where an entry came from: 50 and up from the longer source, 30
    // and up from the equal one, 0 and up from the list itself.
    FillVobu(five.Slot(), 5, 50);
    FillVobu(three.Slot(), 3, 30);
    FillVobu(list.Slot(), 3, 0);
    ASSERT_EQ(list.Ref().Extend(three.Get()), kOk);  // same count: nothing
    EXPECT_EQ(list.Ref().At<VrVobuEntry>(2)->FIRSTREF_SZ, 2);
    ASSERT_EQ(list.Ref().Extend(five.Get()), kOk);
    ASSERT_EQ(list.Get()->count, 5u);
    EXPECT_EQ(list.Get()->totalSize, 16u + 5 * 4);
    EXPECT_EQ(list.Ref().At<VrVobuEntry>(2)->FIRSTREF_SZ, 2);   // kept
    EXPECT_EQ(list.Ref().At<VrVobuEntry>(3)->FIRSTREF_SZ, 53);  // copied
    EXPECT_EQ(list.Ref().At<VrVobuEntry>(4)->FIRSTREF_SZ, 54);
    EXPECT_EQ(list.Ref().Extend(three.Get()), kErrParam);  // a shorter source
    EXPECT_EQ(list.Get()->count, 5u);
}

TEST(TaggedList, ExtendRefreshesTheGrowingLastVob) {
    const uint32_t tmOld[] = {1, 2}, vbOld[] = {2, 3};
    const uint32_t tmNew[] = {1, 4}, vbNew[] = {2, 7};
    VrTaggedListSlot list(kTagMVobi), src(kTagMVobi);
    FillMVobi(list, 2, tmOld, vbOld);
    FillMVobi(src, 2, tmNew, vbNew);
    src.Ref().At<VrMVobi>(1)->TM_OFS = 77;
    VrMVobi* last = list.Ref().At<VrMVobi>(1);
    // Mark an entry of our own: existing entries are kept.
    Items<VrVobuEntry>(last->vobu)[0].VOBU_SZ = 999;

    ASSERT_EQ(list.Ref().Extend(src.Get()), kOk);
    // Fetched again because Extend may have replaced the block that held the element.
    last = list.Ref().At<VrMVobi>(1);
    EXPECT_EQ(last->TM_OFS, 77u);                // fixed bytes refreshed
    EXPECT_NE(last->tmap, src.Ref().At<VrMVobi>(1)->tmap);  // own nested lists kept
    EXPECT_EQ(last->tmap->count, 4u);
    EXPECT_EQ(last->vobu->count, 7u);
    const VrVobuEntry* vobu = Items<VrVobuEntry>(last->vobu);
    EXPECT_EQ(vobu[0].VOBU_SZ, 999);
    // Entry 6 is new and comes from the source: 10 * 1 + 6 = 16.
    EXPECT_EQ(vobu[6].FIRSTREF_SZ, 16);

    // A third VOB arrives: appended with fresh copies of its lists.
    const uint32_t tm3[] = {1, 4, 2}, vb3[] = {2, 7, 1};
    VrTaggedListSlot src3(kTagMVobi);
    FillMVobi(src3, 3, tm3, vb3);
    ASSERT_EQ(list.Ref().Extend(src3.Get()), kOk);
    ASSERT_EQ(list.Get()->count, 3u);
    EXPECT_EQ(list.Ref().At<VrMVobi>(2)->ADR_OFS, 1002u);
    EXPECT_EQ(list.Ref().At<VrMVobi>(2)->tmap->count, 2u);
    EXPECT_NE(list.Ref().At<VrMVobi>(2)->tmap, src3.Ref().At<VrMVobi>(2)->tmap);
    // src3 has 0 in this field, so the surviving 77 shows that when the source brings a further
    // VOB, the fixed bytes of the earlier one are not refreshed, unlike in the equal-count call
    // above.
    EXPECT_EQ(list.Ref().At<VrMVobi>(1)->TM_OFS, 77u);
}

TEST(TaggedList, BadHeadersAreRefusedAndTheTotalSizeIsNotTrusted) {
    struct Case {
        VrTaggedList header;
        Result result;
    } cases[] = {
        {{kTagVobuEntry, 16 + 3 * 4, 3, 4}, kOk},
        {{kTagVobuEntry, 4096, 3, 4}, kOk},           // a larger buffer: only three entries are copied
        {{kTagTmapEntry, 16 + 3 * 4, 3, 4}, kErrParam},  // another kind
        {{kTagVobuEntry, 16 + 3 * 8, 3, 8}, kErrParam},  // another element size
        {{kTagVobuEntry, 16 + 2 * 4, 3, 4}, kErrParam},  // smaller than its count
        {{kTagVobuEntry, 16, 0x40000000, 4}, kErrParam},
    };
    // In the last case 0x40000000 * 4 wraps to 0 in 32 bits, so a 32-bit size check would compute
    // 16 and match the header. The count has to be checked without that overflow.
    for (const Case& c : cases) {
        // The buffer is 40 bytes whatever the header claims, so copying by the stated 4096 would
        // read past its end.
        auto* src = static_cast<VrTaggedList*>(std::calloc(1, 16 + 3 * 8));
        *src = c.header;
        VrTaggedListSlot dst(kTagVobuEntry);
        FillVobu(dst.Slot(), 1, 7);
        EXPECT_EQ(dst.Ref().Assign(src), c.result);
        if (c.result == kOk) {
            EXPECT_EQ(dst.Get()->count, 3u);
            // Recomputed as 28 from the count and element size, not taken over from the source
            // header.
            EXPECT_EQ(dst.Get()->totalSize, 16u + 3 * 4);
        } else {
            EXPECT_EQ(dst.Get()->count, 1u);  // unchanged
            EXPECT_EQ(dst.Ref().At<VrVobuEntry>(0)->FIRSTREF_SZ, 7);
            EXPECT_EQ(dst.Ref().Extend(src), kErrParam);
        }
        std::free(src);
    }
}

TEST(TaggedList, ScanTvSystem) {
    // Builds a list with one element per given value and writes that value to byte 1 of the
    // element, the same position for movie and still information.
    auto sti = [](uint32_t tag, std::initializer_list<uint8_t> systems) {
        VrTaggedList* l = RawList(tag, static_cast<uint32_t>(systems.size()));
        uint32_t i = 0;
        for (uint8_t s : systems) VrTaggedListRef(Kind(tag), l).ElementAt(i++)[1] = s;
        return l;
    };
    // With no elements in either list the result is 16. A value shared by all elements is returned
    // as it is, and a mix gives 2, whether it occurs within one list or between the two, as with
    // movie 0 and still 1.
    struct Case {
        VrTaggedList* m;
        VrTaggedList* s;
        uint8_t expected;
    } cases[] = {
        {nullptr, nullptr, 16},
        {sti(kTagMVobSti, {}), sti(kTagSVobSti, {}), 16},
        {sti(kTagMVobSti, {0}), sti(kTagSVobSti, {1}), 2},
        {sti(kTagMVobSti, {1, 1}), nullptr, 1},
        {nullptr, sti(kTagSVobSti, {0, 0}), 0},
        {sti(kTagMVobSti, {0, 1}), nullptr, 2},
    };
    // Taken by reference so that the blocks made in the table are freed here; std::free accepts
    // the null entries.
    for (Case& c : cases) {
        EXPECT_EQ(ScanTvSystem(c.m, c.s), c.expected);
        std::free(c.m);
        std::free(c.s);
    }
}

}  // namespace
}  // namespace vr::ifo

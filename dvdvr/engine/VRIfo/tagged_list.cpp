/*
 * Creates, deep-copies, grows and frees tagged lists, all driven by one constant table that gives
 * the element size of each kind and the offsets of the nested-list pointers inside an element.
 * Work on a list calls itself for the nested lists through the same functions, with the kind
 * looked up by tag. New blocks are built completely before the old one is released, so a failed
 * allocation does not cost the caller the list it had. Ownership of nested lists follows the raw
 * pointers inside the elements, which is why the order of copying, clearing and freeing matters
 * throughout.
 */
#include "dvdvr/engine/VRIfo/tagged_list.h"

#include <cstdlib>
#include <cstring>

namespace vr::ifo {
namespace {

// Elements start directly behind the header, so this is both the offset of element 0 and the total
// size of an empty list.
constexpr size_t kHeader = sizeof(VrTaggedList);

// A tag used for a nested list needs a row of its own here, because the nested walks dereference
// the result of FindListKind without a check. The rows nest one level deep, which bounds the
// recursion.
constexpr VrListKind kKinds[] = {
    {kTagMVobSti, sizeof(VrMVobSti), 0, {}},
    {kTagSVobSti, sizeof(VrSVobSti), 0, {}},
    {kTagSAaSti, sizeof(VrSAaSti), 0, {}},
    {kTagTmapEntry, sizeof(VrTmapEntry), 0, {}},
    {kTagVobuEntry, sizeof(VrVobuEntry), 0, {}},
    {kTagMVobi, sizeof(VrMVobi), 2, {{offsetof(VrMVobi, tmap), kTagTmapEntry}, {offsetof(VrMVobi, vobu), kTagVobuEntry}}},
    {kTagStillVobEntry, sizeof(VrStillVobEntry), 0, {}},
    {kTagSVogi, sizeof(VrSVogi), 1, {{offsetof(VrSVogi, entries), kTagStillVobEntry}, {}}},
    {kTagAaEntry, sizeof(VrAaEntry), 0, {}},
    {kTagSAagi, sizeof(VrSAagi), 1, {{offsetof(VrSAagi, entries), kTagAaEntry}, {}}},
};

// Kind of slots made for an unknown tag: refuses everything.
constexpr VrListKind kNoKind = {0, 0, 0, {}};

uint8_t* Elements(VrTaggedList* l) { return reinterpret_cast<uint8_t*>(l) + kHeader; }
const uint8_t* Elements(const VrTaggedList* l) { return reinterpret_cast<const uint8_t*>(l) + kHeader; }

// The index is widened before the multiplication so that the offset is computed in size_t and not
// in 32 bits.
uint8_t* ElementOf(const VrListKind& k, VrTaggedList* l, uint32_t i) { return Elements(l) + size_t{i} * k.elementSize; }
const uint8_t* ElementOf(const VrListKind& k, const VrTaggedList* l, uint32_t i) {
    return Elements(l) + size_t{i} * k.elementSize;
}

// Returns a reference to the pointer inside the element, so callers can replace or clear it in
// place.
VrTaggedList*& NestedField(uint8_t* element, const VrNestedList& n) {
    return *reinterpret_cast<VrTaggedList**>(element + n.offset);
}
VrTaggedList* NestedField(const uint8_t* element, const VrNestedList& n) {
    return *reinterpret_cast<VrTaggedList* const*>(element + n.offset);
}

// A new list of n elements with its header; the elements are zero. Null
// when the size does not fit the header or memory runs out.
VrTaggedList* Allocate(const VrListKind& k, uint32_t n) {
    // Computed in 64 bits, where the product of two 32-bit numbers plus the header cannot wrap;
    // the next check then compares the true size with what the 32-bit header field can hold.
    const uint64_t bytes = kHeader + uint64_t{n} * k.elementSize;
    if (bytes > 0xFFFFFFFFu) return nullptr;
    // The zero fill leaves nested pointers null, so a list that was never filled can be freed like
    // any other.
    auto* l = static_cast<VrTaggedList*>(std::calloc(1, static_cast<size_t>(bytes)));
    if (!l) return nullptr;
    *l = VrTaggedList{k.tag, static_cast<uint32_t>(bytes), n, k.elementSize};
    return l;
}

// Declared ahead because FreeList and FreeNestedOf call each other.
void FreeList(const VrListKind& k, VrTaggedList* l);

// Clears each field after freeing it, so running this twice on one element frees nothing twice.
void FreeNestedOf(const VrListKind& k, uint8_t* element) {
    for (int j = 0; j < k.nestedCount; ++j) {
        VrTaggedList*& field = NestedField(element, k.nested[j]);
        FreeList(*FindListKind(k.nested[j].tag), field);
        field = nullptr;
    }
}

void FreeList(const VrListKind& k, VrTaggedList* l) {
    if (!l) return;
    // Nested lists are walked only in a list whose header is sound.
    if (k.nestedCount > 0 && IsListOfKind(l, k))
        for (uint32_t i = 0; i < l->count; ++i) FreeNestedOf(k, ElementOf(k, l, i));
    std::free(l);
}

// Copies source elements [from, to) into dst with fresh copies of their
// nested lists. On failure the nested lists made here are freed again.
Result CopyElementsDeep(const VrListKind& k, VrTaggedList* dst, const VrTaggedList* src, uint32_t from, uint32_t to) {
    // The block copy also brings over the source's nested pointers. They are cleared for the whole
    // range before the first Assign, because Assign frees what its slot holds and would otherwise
    // destroy the source's lists.
    if (to > from) std::memcpy(ElementOf(k, dst, from), ElementOf(k, src, from), size_t{to - from} * k.elementSize);
    for (uint32_t i = from; i < to; ++i)
        for (int j = 0; j < k.nestedCount; ++j) NestedField(ElementOf(k, dst, i), k.nested[j]) = nullptr;
    for (uint32_t i = from; i < to; ++i) {
        for (int j = 0; j < k.nestedCount; ++j) {
            const VrListKind& nk = *FindListKind(k.nested[j].tag);
            VrTaggedList*& field = NestedField(ElementOf(k, dst, i), k.nested[j]);
            const Result r = VrTaggedListRef(nk, field).Assign(NestedField(ElementOf(k, src, i), k.nested[j]));
            if (r != kOk) {
                // Element i may be half done; its remaining fields are still null, so freeing it
                // as a whole is correct. Later elements own nothing yet.
                for (uint32_t m = from; m <= i; ++m) FreeNestedOf(k, ElementOf(k, dst, m));
                return r;
            }
        }
    }
    return kOk;
}

}  // namespace

const VrListKind* FindListKind(uint32_t tag) {
    for (const VrListKind& k : kKinds)
        if (k.tag == tag) return &k;
    return nullptr;
}

bool IsListOfKind(const VrTaggedList* list, const VrListKind& kind) {
    // Tested before the null case, so that the kind for unknown tags refuses even an empty list.
    if (kind.elementSize == 0) return false;
    if (!list) return true;
    if (list->tag != kind.tag || list->elementSize != kind.elementSize) return false;
    // A larger total is accepted. Three elements of 8 bytes, for example, need a total of at least
    // 16 + 24 = 40.
    return uint64_t{list->totalSize} >= kHeader + uint64_t{list->count} * kind.elementSize;
}

Result VrTaggedListRef::Create() { return CreateSized(0); }

Result VrTaggedListRef::CreateSized(uint32_t n) {
    if (kind_.elementSize == 0) return kErrParam;
    VrTaggedList* fresh = Allocate(kind_, n);
    if (!fresh) return kErrNoMemory;
    FreeList(kind_, slot_);
    slot_ = fresh;
    return kOk;
}

Result VrTaggedListRef::Free() {
    FreeList(kind_, slot_);
    slot_ = nullptr;
    return kOk;
}

// A null source yields a list with a header and no elements, not a null pointer.
Result VrTaggedListRef::Assign(const VrTaggedList* source) {
    if (!IsListOfKind(source, kind_)) return kErrParam;
    const uint32_t n = source ? source->count : 0;
    VrTaggedList* fresh = Allocate(kind_, n);
    if (!fresh) return kErrNoMemory;
    if (n) {
        const Result r = CopyElementsDeep(kind_, fresh, source, 0, n);
        if (r != kOk) {
            // A plain free is enough, since CopyElementsDeep has already freed the nested lists it
            // made.
            std::free(fresh);
            return r;
        }
    }
    // The source has been copied before anything is freed, so a list can
    // be assigned from itself.
    FreeList(kind_, slot_);
    slot_ = fresh;
    return kOk;
}

// With b elements here and c in the source there are three outcomes: c below b is refused, equal
// counts refresh the last element, and a larger c builds a longer block. With b = 3 and c = 5,
// elements 0 to 2 are moved and 3 and 4 are deep-copied.
Result VrTaggedListRef::Extend(const VrTaggedList* source) {
    if (!IsListOfKind(source, kind_) || !IsListOfKind(slot_, kind_)) return kErrParam;
    const uint32_t b = slot_ ? slot_->count : 0;
    const uint32_t c = source ? source->count : 0;
    if (c < b) return kErrParam;  // a growing list is never ahead of its source
    if (c == 0) return kOk;
    if (b == c) {
        if (kind_.nestedCount == 0) return kOk;
        // The last element is still growing: extend its nested lists, then
        // take its fixed bytes while keeping its own nested lists.
        uint8_t* own = ElementOf(kind_, slot_, b - 1);
        const uint8_t* src = ElementOf(kind_, source, b - 1);
        // Holds this list's own nested pointers across the memcpy below, which overwrites them
        // with the source's. Without putting them back, two lists would own the same blocks. Its
        // size matches the nested array of VrListKind.
        VrTaggedList* keep[2] = {};
        for (int j = 0; j < kind_.nestedCount; ++j) {
            const VrListKind& nk = *FindListKind(kind_.nested[j].tag);
            const Result r = VrTaggedListRef(nk, NestedField(own, kind_.nested[j])).Extend(NestedField(src, kind_.nested[j]));
            if (r != kOk) return r;
            keep[j] = NestedField(own, kind_.nested[j]);
        }
        std::memcpy(own, src, kind_.elementSize);
        for (int j = 0; j < kind_.nestedCount; ++j) NestedField(own, kind_.nested[j]) = keep[j];
        return kOk;
    }
    VrTaggedList* fresh = Allocate(kind_, c);
    if (!fresh) return kErrNoMemory;
    // Elements 0 .. b-1 move over with their nested lists.
    if (b) std::memcpy(Elements(fresh), Elements(slot_), size_t{b} * kind_.elementSize);
    const Result r = CopyElementsDeep(kind_, fresh, source, b, c);
    if (r != kOk) {
        // Must not be FreeList: the first b elements of the new block still share their nested
        // pointers with the old list, which stays in use.
        std::free(fresh);
        return r;
    }
    // Frees only the outer block, because its nested lists now belong to the new one.
    std::free(slot_);
    slot_ = fresh;
    return kOk;
}

void VrTaggedListRef::ResetElement(uint32_t index) {
    uint8_t* element = ElementOf(kind_, slot_, index);
    // Has to come before the memset, which would wipe the only pointers to the nested lists.
    FreeNestedOf(kind_, element);
    std::memset(element, 0, kind_.elementSize);
}

uint8_t* VrTaggedListRef::ElementAt(uint32_t index) const { return ElementOf(kind_, slot_, index); }

// The kind pointer is never left null, because Ref dereferences it.
VrTaggedListSlot::VrTaggedListSlot(uint32_t tag) : kind_(FindListKind(tag)) {
    if (!kind_) kind_ = &kNoKind;
}

uint8_t ScanTvSystem(const VrTaggedList* mVobSti, const VrTaggedList* sVobSti) {
    // 16 doubles as the mark for nothing seen yet, and so is also the result when both lists are
    // empty, null or of the wrong kind.
    uint8_t adopted = 16;
    const struct {
        const VrTaggedList* list;
        uint32_t tag;
    } lists[] = {{mVobSti, kTagMVobSti}, {sVobSti, kTagSVobSti}};
    for (const auto& [list, tag] : lists) {
        const VrListKind& k = *FindListKind(tag);
        if (!list || !IsListOfKind(list, k)) continue;
        for (uint32_t i = 0; i < list->count; ++i) {
            // Reads the byte at its offset within VrVideoAttr8 from the start of the element, so
            // both record types must begin with that attribute. Values 0, 0, 1 return 2 at the
            // third entry.
            const uint8_t tv = ElementOf(k, list, i)[offsetof(VrVideoAttr8, TvSystem)];
            if (adopted == 16) {
                adopted = tv;
            } else if (tv != adopted) {
                return 2;
            }
        }
    }
    return adopted;
}

}  // namespace vr::ifo

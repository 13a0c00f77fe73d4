// Tagged lists: the flat, self-describing lists of fixed-size records in
// which the engine keeps stream information, VOB information with time maps
// and VOBU entries, still VOB groups and additional-audio groups. One list
// is one heap block: a 16-byte header {tag, total byte size, element count,
// element byte size} followed by the elements.
//
// A list is owned by exactly one pointer (a cache slot or a nested-list
// field inside an element of another list); lists of VOB information, still
// VOB groups and additional-audio groups own the lists nested in their
// elements and free and copy them with themselves. The total-size field is
// never used to decide how much to read: a list holds count x element size
// bytes of elements, and a header that claims less than that is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/vr_result.h"
#include "vr/vr_tagged_list.h"

namespace vr::ifo {

// ---------------------------------------------------------- list kinds

struct VrNestedList {
    size_t offset;  // of the VrTaggedList* field inside the element
    uint32_t tag;   // kind of the nested list
};

struct VrListKind {
    uint32_t tag;
    uint32_t elementSize;
    int nestedCount;
    VrNestedList nested[2];
};

// The kind of a tag, or null for an unknown tag.
const VrListKind* FindListKind(uint32_t tag);

// Checks a list against a kind: null is an empty list; otherwise the tag
// and element size must be the kind's and the total size must cover the
// elements the count announces.
bool IsListOfKind(const VrTaggedList* list, const VrListKind& kind);

// The list handle: refers to one list pointer and creates, copies, extends
// and frees the list it holds. It owns nothing itself.
class VrTaggedListRef {
public:
    VrTaggedListRef(const VrListKind& kind, VrTaggedList*& slot) : kind_(kind), slot_(slot) {}

    // Replaces the list by a new empty one {tag, 16, 0, element size}; the
    // old list (and what it owns) is freed.
    Result Create();
    // Replaces the list by a new one of n zero elements (nested lists
    // empty), to be filled in place; the old list is freed. On failure the
    // list keeps what it held.
    Result CreateSized(uint32_t n);
    // Frees the nested lists of element `index` (unchecked: 0 <= index <
    // count) and zeroes it.
    void ResetElement(uint32_t index);
    // Frees the list and its nested lists; the pointer becomes null.
    Result Free();
    // Makes the list an exact, independent copy of the source (nested lists
    // included). On failure the list keeps what it held.
    Result Assign(const VrTaggedList* source);
    // Brings the list up to the source's count by copying the source's
    // additional elements; with equal counts a list with nested lists
    // refreshes its last element and extends that element's nested lists.
    Result Extend(const VrTaggedList* source);

    // Element index (unchecked: 0 <= index < count).
    uint8_t* ElementAt(uint32_t index) const;
    template <class T>
    T* At(uint32_t index) const {
        return reinterpret_cast<T*>(ElementAt(index));
    }

    VrTaggedList* Get() const { return slot_; }
    uint32_t Count() const { return slot_ ? slot_->count : 0; }

private:
    const VrListKind& kind_;
    VrTaggedList*& slot_;
};

// Sole owner of one top-level list; frees it with its nested lists.
class VrTaggedListSlot {
public:
    // An unknown tag gives a slot whose every operation is refused.
    explicit VrTaggedListSlot(uint32_t tag);
    ~VrTaggedListSlot() { Ref().Free(); }
    VrTaggedListSlot(const VrTaggedListSlot&) = delete;
    VrTaggedListSlot& operator=(const VrTaggedListSlot&) = delete;

    VrTaggedListRef Ref() { return VrTaggedListRef(*kind_, list_); }
    VrTaggedList*& Slot() { return list_; }
    VrTaggedList* Get() const { return list_; }

private:
    const VrListKind* kind_;
    VrTaggedList* list_ = nullptr;
};

// TV system of the disc from the stream information: 16 when there is none,
// 2 when the entries disagree, else the common value (0 525/60, 1 625/50).
uint8_t ScanTvSystem(const VrTaggedList* mVobSti, const VrTaggedList* sVobSti);

}  // namespace vr::ifo

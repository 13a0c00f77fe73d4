/*
 * Keeps a variable number of tree nodes behind a table of pointers, with their names, indexes,
 * byte size and validity. SetNumofElements resizes by appending through AppendElements or dropping
 * from the end; a loader may instead call Reserve, then AppendUpTo as it fills elements, and
 * finish with SetNumofElements. The table and the elements come from one place, the tree's arena
 * or the heap, chosen while there is no table, and whatever gives memory back follows that choice.
 * Serialize fills the elements that exist and adds none, so the count has to be set before
 * loading.
 */
#include "dvdvr/engine/VRIfo/navi_data_array.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>

#include "dvdvr/engine/VRIfo/field_name_pool.h"
#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/nd_diagnostics.h"
#include "dvdvr/engine/VRIfo/value_fields.h"

namespace vr::ifo {
// The array's text is made when it is asked for (GetValueText), so a new
// array does not write its empty text yet.
CNDArray::CNDArray(const NodeParent& parent, const char* name, const char* comment)
    : CNaviDataRoot(parent, name, comment) {}

// The elements go first: they are reached through the table, and FreeTable resets arena_, by which
// DropElement tells how an element was allocated.
CNDArray::~CNDArray() {
    DropElements(0);
    FreeTable();
}

void CNDArray::DropElement(CNaviDataRoot* element) noexcept {
    if (!arena_) {
        delete element;
        return;
    }
    // When the tree ends, an element that holds nothing outside the arena
    // goes with the arena's chunks.
    if (arena_->Discarding()) {
        if (element->HeapInside()) element->~CNaviDataRoot();
        return;
    }
    element->~CNaviDataRoot();
    arena_->Release(element);
}

void CNDArray::DropElements(uint32_t from) noexcept {
    // As the tree ends, elements go with the arena's chunks unless they
    // hold memory of the heap, which an element notes in the array too.
    if (arena_ && arena_->Discarding() && !HeapInside()) {
        // Only the count moves; neither destructors nor the arena's Release run.
        count_ = std::min(count_, from);
        return;
    }
    while (count_ > from) DropElement(elements_[--count_]);
}

// The elements must have been dropped before, since count_ is left alone here. Resetting arena_
// lets the next ReserveTable choose between arena and heap again.
void CNDArray::FreeTable() noexcept {
    if (elements_) {
        if (!arena_) delete[] elements_;
        else if (!arena_->Discarding()) arena_->Release(elements_);
    }
    elements_ = nullptr;
    capacity_ = 0;
    arena_ = nullptr;
}

// With a full table of 4, a maximum of 6 and a request for 5, the doubled size 8 is cut to 6 and 6
// is allocated; under a large maximum it would be 8. If allocation fails, the old table, its
// capacity and the elements stay as they were.
bool CNDArray::ReserveTable(uint32_t n) {
    if (n <= capacity_) return true;
    // Grown one element at a time (entry points as they are read), the
    // table doubles rather than moving every pointer again each time.
    const uint32_t capacity = std::max(n, std::min(2 * capacity_, uint32_t(std::max(maxCount_, 0))));
    try {
        // Chosen only while there is no table, so one array never mixes arena and heap memory. The
        // search goes through the parents, so the array must already be in its tree.
        if (!elements_) arena_ = FindNodeArena();
        CNaviDataRoot** table = arena_ ? static_cast<CNaviDataRoot**>(arena_->Allocate(capacity * sizeof *table))
                                       : new CNaviDataRoot*[capacity];
        if (count_) std::memcpy(table, elements_, count_ * sizeof *table);
        if (elements_) {
            if (arena_) arena_->Release(elements_);
            else delete[] elements_;
        }
        elements_ = table;
        capacity_ = capacity;
    } catch (const std::bad_alloc&) {
        // Without a table the choice of arena is undone, as nothing was taken from it.
        if (!elements_) arena_ = nullptr;
        return false;
    }
    if (!arena_) NoteHeap();
    return true;
}

void CNDArray::SetEmptyText() { ValueTextRef() = "Empty Array"; }

// Storing stops at the first invalid element, so valid ones behind it are not written. Loading
// stops when the archive is at its end or an element comes out invalid.
void CNDArray::Serialize(NdArchive& ar) {
    if (ar.IsStoring() && !IsValid()) return;
    size_t read = 0;
    for (uint32_t i = 0; i < count_; ++i) {
        CNaviDataRoot* e = elements_[i];
        if (ar.IsStoring()) {
            if (!e->IsValid()) break;
        } else if (ar.AtEnd()) {
            break;
        }
        e->Serialize(ar);
        if (ar.IsLoading() && !e->IsValid()) break;  // the bytes ran out inside it
        ++read;
    }
    // With 3 elements and bytes for only 2, read is 2 and the flag is not set. Only the array's
    // own flag is written; ancestors are not marked from here.
    if (ar.IsLoading() && count_ && read == count_) GetValidRef() = 1;
}

const std::string& CNDArray::GetValueText(const char* format) {
    std::string& text = ValueTextRef();
    char buf[256];
    // The count is the one argument passed, so a caller's format may use a single int conversion
    // at most. Longer text is cut at 255 characters.
    std::snprintf(buf, sizeof buf, format ? format : "%d elements exist.", GetCount());
    text = buf;
    if (!IsValid()) text.clear();
    return text;
}

CNaviDataRoot* CNDArray::GetChild(int32_t index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return elements_[index];
}

CNaviDataRoot* CNDArray::GetAt(int32_t index) const {
    assert(index >= 0 && index < GetCount());
    return elements_[index];
}

// Each element starts at the position the one before it answered, so the elements must be walked
// in order.
int32_t CNDArray::CheckRange(int32_t position, int32_t level, int32_t* errors) {
    for (uint32_t i = 0; i < count_; ++i) position = elements_[i]->CheckRange(position, level, errors);
    return position;
}

int32_t CNDArray::FixRange(int32_t position, int32_t level, int32_t* repairs) {
    for (uint32_t i = 0; i < count_; ++i) position = elements_[i]->FixRange(position, level, repairs);
    return position;
}

int32_t CNDArray::CalcSize() { return CalcChildrenSize(size_); }

int32_t CNDArray::CalcAddress(int32_t position) { return CalcChildrenAddress(position, size_, address_); }

int32_t CNDArray::Clear() {
    for (uint32_t i = 0; i < count_; ++i) elements_[i]->Clear();
    DropElements(0);
    FreeTable();
    GetValidRef() = 0;
    return 1;
}

std::unique_ptr<CNaviDataRoot> CNDArray::CreateElement(CNaviDataRoot* parent, const char* name,
                                                       const char* comment, int32_t) {
    return std::make_unique<CNaviDataRoot>(NodeParent(parent), name, comment);
}

CNaviDataRoot* CNDArray::CreateElementIn(NodeArena& arena, CNaviDataRoot* parent) {
    return arena.New<CNaviDataRoot>(NodeParent(parent), "No Name", "No Comment");
}

void CNDArray::CopyElement(CNaviDataRoot& destination, const CNaviDataRoot& source) {
    destination.Assign(source);
}

// Appends elements count .. n-1. On failure the new elements are dropped
// and the existing ones stay.
bool CNDArray::AppendElements(int32_t n) {
    // Remembered as the point to roll back to: a failure at any later step drops elements from
    // here on, leaving the array with its former count.
    const uint32_t old = count_;
    if (!ReserveTable(uint32_t(n))) {
        NaviMessage(kMsgLevelTable, "realloc for CNDArray Pointer Table(%d) Failed!!", n);
        return false;
    }
    for (int32_t i = static_cast<int32_t>(old); i < n; ++i) {
        CNaviDataRoot* e = nullptr;
        try {
            e = arena_ ? CreateElementIn(*arena_, this) : CreateElement(this, "No Name", "No Comment", 0).release();
        } catch (const std::bad_alloc&) {
        }
        if (!e) {
            NaviMessage(kMsgLevelTable, "new CNDArray[%d] Failed!!", i);
            DropElements(old);
            return false;
        }
        // Set here as well, so parent and index hold whatever an overriding CreateElement did with
        // its parent argument.
        e->GetParentRef() = this;
        e->SetIndex(i);
        elements_[count_++] = e;
    }
    // Named "<name>[<index>]" after the name each was built with (the same
    // one for elements of one class), with the comment kept.
    try {
        // Renaming waits until all new elements exist. Growing from 2 to 4 renames only elements 2
        // and 3; the first two keep their texts.
        FieldNamePool::Instance().ForIndexed(
            [this](uint32_t i) -> const NodeTexts& { return elements_[i]->GetTexts(); }, old, count_,
            [this](uint32_t i, const NodeTexts& texts) { elements_[i]->SetTexts(texts); });
    } catch (const std::bad_alloc&) {
        NaviMessage(kMsgLevelTable, "new CNDArray[%d] Failed!!", int32_t(old));
        DropElements(old);
        return false;
    }
    return true;
}

bool CNDArray::Reserve(int32_t n) {
    if (n < 0 || n > maxCount_) return false;
    if (ReserveTable(uint32_t(n))) return true;
    NaviMessage(kMsgLevelTable, "realloc for CNDArray Pointer Table(%d) Failed!!", n);
    return false;
}

// Never shrinks: when n is not above the count it answers true and changes nothing.
bool CNDArray::AppendUpTo(int32_t n) {
    if (n < 0 || n > maxCount_) return false;
    return n <= GetCount() || AppendElements(n);
}

// An answer of 0 is ambiguous: it stands for a failure as well as for a successful resize to 0, so
// a caller that may pass 0 cannot test the answer alone.
int32_t CNDArray::SetNumofElements(int32_t n) {
    if (n < 0 || n > maxCount_) return 0;
    const int32_t count = GetCount();
    if (count == 0 && n == 0) {
        SetEmptyText();
        GetValidRef() = 0;
        return 0;
    }
    if (n == count) {
        SetValid();
        return n;
    }
    if (n > count) {
        if (!AppendElements(n)) {
            GetValidRef() = 0;
            return 0;
        }
        CalcSize();
        SetValid();
        return n;
    }
    DropElements(uint32_t(n));
    if (n == 0) {
        FreeTable();
        SetEmptyText();
        // A node without children answers its cached size, so without this reset the emptied array
        // would still report the bytes of its former elements.
        size_ = 0;
    }
    // Validity comes before the size here, because CalcSize answers 0 for an invalid array and
    // leaves size_ unchanged.
    SetValid();
    CalcSize();
    return n;
}

CNaviDataRoot& CNDArray::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    const auto* src = dynamic_cast<const CNDArray*>(&source);
    if (!src) return *this;
    // The limit tested is this array's own maximum, since the source's is taken over only at the
    // end. If the resize fails, no element is copied.
    if (SetNumofElements(src->GetCount()) != src->GetCount()) return *this;
    // Has to follow the resize: going from 0 to 0 elements clears the valid flag, and this sets it
    // again for a valid but empty source.
    AssignNode(source);
    for (int32_t i = 0; i < src->GetCount(); ++i) {
        CNaviDataRoot& e = *elements_[i];
        CopyElement(e, *src->elements_[i]);
        e.GetParentRef() = this;
    }
    maxCount_ = src->maxCount_;
    return *this;
}

// The range is clamped: with 3 elements, first -2 and last 9 sum elements 0 to 2. Elements without
// such a child, or whose child is not a number, add nothing. An empty array gives 0.
int32_t CNDArray::SumChildValue(std::string_view name, int32_t first, int32_t last) const {
    if (last == -1) last = GetCount() - 1;
    if (first < 0) first = 0;
    if (last >= GetCount()) last = GetCount() - 1;
    // Unsigned, so that a sum too large for 32 bits wraps instead of being undefined.
    uint32_t sum = 0;
    for (int32_t i = first; i <= last; ++i) {
        CNaviDataRoot* e = elements_[i];
        // A block searches its children, a pack its sub-fields.
        CNaviDataRoot* c = e->FindChild(name);
        if (const auto* num = dynamic_cast<const CNDNumber*>(c)) sum += num->GetNumber();
    }
    return static_cast<int32_t>(sum);
}

namespace {
std::string MakeArrayComment(const char* elementComment) {
    std::string s = "Array of \"";
    s += elementComment ? elementComment : "";
    s += '"';
    return s;
}
}  // namespace

// Interned because callers keep the bare pointer, as ArrayCommentOf does in a static. A null
// element comment gives empty quotes.
const char* ArrayComment(const char* elementComment) {
    return FieldNamePool::Instance().Intern(MakeArrayComment(elementComment)).c_str();
}

}  // namespace vr::ifo

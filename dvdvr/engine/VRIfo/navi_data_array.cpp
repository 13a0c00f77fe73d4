#include "dvdvr/engine/VRIfo/navi_data_array.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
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

CNDArray::~CNDArray() = default;

void CNDArray::SetEmptyText() { ValueTextRef() = "Empty Array"; }

void CNDArray::Serialize(NdArchive& ar) {
    if (ar.IsStoring() && !IsValid()) return;
    size_t read = 0;
    for (auto& e : elements_) {
        if (ar.IsStoring()) {
            if (!e->IsValid()) break;
        } else if (ar.AtEnd()) {
            break;
        }
        e->Serialize(ar);
        if (ar.IsLoading() && !e->IsValid()) break;  // the bytes ran out inside it
        ++read;
    }
    if (ar.IsLoading() && !elements_.empty() && read == elements_.size()) GetValidRef() = 1;
}

const std::string& CNDArray::GetValueText(const char* format) {
    std::string& text = ValueTextRef();
    char buf[256];
    std::snprintf(buf, sizeof buf, format ? format : "%d elements exist.", GetCount());
    text = buf;
    if (!IsValid()) text.clear();
    return text;
}

CNaviDataRoot* CNDArray::GetChild(int32_t index) const {
    if (index < 0 || index >= GetCount()) return nullptr;
    return elements_[static_cast<size_t>(index)].get();
}

CNaviDataRoot* CNDArray::GetAt(int32_t index) const {
    assert(index >= 0 && index < GetCount());
    return elements_[static_cast<size_t>(index)].get();
}

int32_t CNDArray::CheckRange(int32_t position, int32_t level, int32_t* errors) {
    for (auto& e : elements_) position = e->CheckRange(position, level, errors);
    return position;
}

int32_t CNDArray::FixRange(int32_t position, int32_t level, int32_t* repairs) {
    for (auto& e : elements_) position = e->FixRange(position, level, repairs);
    return position;
}

int32_t CNDArray::CalcSize() { return CalcChildrenSize(size_); }

int32_t CNDArray::CalcAddress(int32_t position) { return CalcChildrenAddress(position, size_, address_); }

int32_t CNDArray::Clear() {
    for (auto& e : elements_) e->Clear();
    elements_.clear();
    elements_.shrink_to_fit();
    GetValidRef() = 0;
    return 1;
}

std::unique_ptr<CNaviDataRoot> CNDArray::CreateElement(CNaviDataRoot* parent, const char* name,
                                                       const char* comment, int32_t) {
    return std::make_unique<CNaviDataRoot>(NodeParent(parent), name, comment);
}

CNaviDataRoot* CNDArray::CreateElementIn(NodeArena&, CNaviDataRoot*) { return nullptr; }

void CNDArray::CopyElement(CNaviDataRoot& destination, const CNaviDataRoot& source) {
    destination.Assign(source);
}

// Appends elements count .. n-1. On failure the new elements are dropped
// and the existing ones stay.
bool CNDArray::AppendElements(int32_t n) {
    const size_t old = elements_.size();
    try {
        // Grown one element at a time (entry points as they are read), the
        // table doubles rather than moving every pointer again each time.
        if (size_t(n) > elements_.capacity())
            elements_.reserve(std::max(size_t(n), std::min(2 * elements_.capacity(), size_t(maxCount_))));
    } catch (const std::bad_alloc&) {
        NaviMessage(kMsgLevelTable, "realloc for CNDArray Pointer Table(%d) Failed!!", n);
        return false;
    }
    // Elements of a tree with an arena are built in it.
    NodeArena* arena = FindNodeArena();
    for (int32_t i = static_cast<int32_t>(old); i < n; ++i) {
        std::unique_ptr<CNaviDataRoot, ElementDeleter> e;
        try {
            if (arena) e = {CreateElementIn(*arena, this), ElementDeleter{arena}};
            if (!e) e = {CreateElement(this, "No Name", "No Comment", 0).release(), ElementDeleter{}};
        } catch (const std::bad_alloc&) {
        }
        if (!e) {
            NaviMessage(kMsgLevelTable, "new CNDArray[%d] Failed!!", i);
            elements_.resize(old);
            return false;
        }
        e->GetParentRef() = this;
        e->SetIndex(i);
        e->SetPooledName(FieldNamePool::Instance().InternIndexed(e->GetName(), i));
        elements_.push_back(std::move(e));
    }
    return true;
}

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
    while (GetCount() > n) elements_.pop_back();
    if (n == 0) {
        elements_.shrink_to_fit();
        SetEmptyText();
        size_ = 0;
    }
    SetValid();
    CalcSize();
    return n;
}

CNaviDataRoot& CNDArray::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    const auto* src = dynamic_cast<const CNDArray*>(&source);
    if (!src) return *this;
    if (SetNumofElements(src->GetCount()) != src->GetCount()) return *this;
    AssignNode(source);
    for (int32_t i = 0; i < src->GetCount(); ++i) {
        CNaviDataRoot& e = *elements_[static_cast<size_t>(i)];
        CopyElement(e, *src->elements_[static_cast<size_t>(i)]);
        e.GetParentRef() = this;
    }
    maxCount_ = src->maxCount_;
    return *this;
}

int32_t CNDArray::SumChildValue(std::string_view name, int32_t first, int32_t last) const {
    if (last == -1) last = GetCount() - 1;
    if (first < 0) first = 0;
    if (last >= GetCount()) last = GetCount() - 1;
    uint32_t sum = 0;
    for (int32_t i = first; i <= last; ++i) {
        CNaviDataRoot* e = elements_[static_cast<size_t>(i)].get();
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

const char* ArrayComment(const char* elementComment) {
    return FieldNamePool::Instance().Intern(MakeArrayComment(elementComment)).c_str();
}

}  // namespace vr::ifo

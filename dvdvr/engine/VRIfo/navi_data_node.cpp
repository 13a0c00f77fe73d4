/*
 * Supplies the behaviour that tree nodes share: texts, validity, search, paths, sizes, addresses
 * and assignment, with the block versions that apply them to a list of members. Validity climbs
 * through the parent links in SetValid, while Clear, sizes and addresses go down through the
 * children. CalcChildrenSize and CalcChildrenAddress do the arithmetic for blocks and arrays
 * alike, each passing in its own cached fields. Walks that must not build a member made on first
 * use count with GetNumofBuiltChildren; FindChild and loading count with GetNumofChildren and so
 * do build it.
 */
#include "dvdvr/engine/VRIfo/navi_data_node.h"

#include <algorithm>
#include <typeinfo>

#include "dvdvr/engine/VRIfo/field_name_pool.h"
#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/node_arena.h"
#include "dvdvr/engine/VRIfo/navi_data_array.h"
#include "dvdvr/engine/VRIfo/value_fields.h"

namespace vr::ifo {
// Reached when the constructor was given no declared texts, or texts whose pointers differ from
// its name and comment. Null counts as empty.
const NodeTexts& CNaviDataRoot::PooledTexts(const char* name, const char* comment) {
    return FieldNamePool::Instance().TextsOf(name ? name : "", comment ? comment : "");
}

// Nodes may share one pair of texts, so the pair is never edited: the node is pointed at another
// pair that holds the new name and the old comment.
void CNaviDataRoot::SetName(std::string_view name) {
    FieldNamePool& pool = FieldNamePool::Instance();
    texts_ = &pool.Texts(pool.Intern(name), *texts_->comment);
}

void CNaviDataRoot::SetComment(std::string_view comment) {
    FieldNamePool& pool = FieldNamePool::Instance();
    texts_ = &pool.Texts(*texts_->name, pool.Intern(comment));
}

// A plain node has no bytes of its own: loading only makes it invalid, and storing writes nothing.
void CNaviDataRoot::Serialize(NdArchive& ar) {
    if (ar.IsLoading()) Clear();
}

// A member built on first use is last in its block, so it is built only when no earlier child has
// the name.
CNaviDataRoot* CNaviDataRoot::FindChild(std::string_view name) const {
    const int32_t n = GetNumofChildren();
    for (int32_t i = 0; i < n; ++i) {
        CNaviDataRoot* c = GetChild(i);
        if (c && c->GetName() == name) return c;
    }
    return nullptr;
}

void CNaviDataRoot::SetValid() {
    // The walk does not stop at an ancestor that is already valid, because loading sets a block's
    // or array's flag alone and an invalid node may lie further up.
    for (CNaviDataRoot* n = this; n; n = n->parent_) n->valid_ = 1;
}

const std::string& CNaviDataRoot::GetValueText(const char*) {
    if (!IsValid()) ValueTextRef() = "No Valid Data";
    return ValueTextRef();
}

CNaviDataRoot* CNaviDataRoot::GetChild(int32_t) const { return nullptr; }

// The path grows from the leaf towards the top, each node putting its part in front. In the index
// form C_Ns below PGI[3] gives "C_Ns", then "[3].C_Ns"; the array then adds its name without a dot
// because the path starts with a bracket, giving "PGI_Array[3].C_Ns".
std::string& CNaviDataRoot::GetPathName(std::string& path, bool indexForm) const {
    if (!path.empty() && (!indexForm || path.front() != '[')) path.insert(0, ".");
    std::string_view own = GetName();
    // A node without a parent keeps its full name, as no array name will come before the index.
    if (indexForm && parent_) {
        const size_t open = own.find('[');
        const size_t close = own.find(']');
        if (open != std::string_view::npos && close != std::string_view::npos && close >= open)
            own = own.substr(open, close - open + 1);
    }
    path.insert(0, own);
    if (parent_) parent_->GetPathName(path, indexForm);
    return path;
}

CNaviDataRoot* CNaviDataRoot::GetRoot() const {
    const CNaviDataRoot* n = this;
    while (n->parent_) n = n->parent_;
    return const_cast<CNaviDataRoot*>(n);
}

NodeArena* CNaviDataRoot::FindNodeArena() {
    // Only a tree's top owns an arena.
    CNaviDataRoot* top = this;
    while (top->parent_) top = top->parent_;
    return top->OwnNodeArena();
}

void* CNaviDataRoot::ArenaRoom(size_t bytes) {
    NodeArena* arena = FindNodeArena();
    return arena ? arena->Allocate(bytes) : nullptr;
}

// The arena is looked up again through the parents, so the node must still be in the tree it had
// when ArenaRoom answered.
void CNaviDataRoot::ReleaseArenaRoom(void* room) noexcept {
    if (NodeArena* arena = FindNodeArena()) arena->Release(room);
}

// For a number in element PGI[3], one step gives the element, but one step with arraysOnly passes
// over it and gives the array. With n of 0 the node itself is answered; running past the top gives
// null.
CNaviDataRoot* CNaviDataRoot::GetAncestor(int32_t n, bool arraysOnly) const {
    const CNaviDataRoot* node = this;
    while (n > 0) {
        node = node->parent_;
        if (!node) return nullptr;
        if (!arraysOnly || node->IsKindOf<CNDArray>()) --n;
    }
    return const_cast<CNaviDataRoot*>(node);
}

int32_t CNaviDataRoot::CheckRange(int32_t position, int32_t, int32_t*) { return position + CalcSize(); }

int32_t CNaviDataRoot::FixRange(int32_t position, int32_t, int32_t*) { return CalcAddress(position); }

int32_t CNaviDataRoot::CalcAddress(int32_t) {
    CalcSize();
    return 0;
}

int32_t CNaviDataRoot::Clear() {
    // Counting only built children keeps Clear from building a member just to make it invalid.
    const int32_t n = GetNumofBuiltChildren();
    for (int32_t i = 0; i < n; ++i)
        if (CNaviDataRoot* c = GetChild(i)) c->Clear();
    if (valueText_) valueText_->clear();
    valid_ = 0;
    return 1;
}

void CNaviDataRoot::AssignNode(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return;
    // A source that has no text empties the text here, so no old value text remains beside the new
    // value.
    if (source.valueText_) ValueTextRef() = *source.valueText_;
    else if (valueText_) valueText_->clear();
    SetValid();
}

CNaviDataRoot& CNaviDataRoot::Assign(const CNaviDataRoot& source) {
    AssignNode(source);
    return *this;
}

int32_t CNaviDataRoot::CalcChildrenSize(int32_t& cachedSize) {
    if (!IsValid() || !IsOnDisc()) return 0;
    const int32_t n = GetNumofBuiltChildren();
    // A node without children has nothing to sum, so its cached size stands, such as the one given
    // to a block's constructor.
    if (n == 0) return cachedSize;
    int32_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        if (CNaviDataRoot* c = GetChild(i)) sum += c->CalcSize();
    cachedSize = sum;
    return sum;
}

// A valid block at 100 whose members take 2, 0 and 4 bytes gets address 100, passes them 100, 102
// and 102, and answers 106. An invalid one gets address -1.
int32_t CNaviDataRoot::CalcChildrenAddress(int32_t position, int32_t& cachedSize, int32_t& address) {
    CalcSize();
    const bool valid = IsValid();
    address = valid ? position : -1;
    const int32_t n = GetNumofBuiltChildren();
    if (n == 0) return valid ? position + cachedSize : position;
    // Invalid children are addressed too; they take no room.
    for (int32_t i = 0; i < n; ++i)
        if (CNaviDataRoot* c = GetChild(i)) position = c->CalcAddress(position);
    return position;
}

// Valid nodes that are not numbers never compare equal here, not even a block with itself.
bool CNaviDataRoot::IsEqual(const CNaviDataRoot& other) const {
    if (!IsValid() && !other.IsValid()) return true;
    const auto* a = dynamic_cast<const CNDNumber*>(this);
    const auto* b = dynamic_cast<const CNDNumber*>(&other);
    return a && b && a->GetNumber() == b->GetNumber();
}

// ---------------------------------------------------------------- blocks

void CNaviDataBlock::Serialize(NdArchive& ar) {
    if (!IsOnDisc()) return;
    if (ar.IsStoring()) {
        if (!IsValid()) return;
        const int32_t built = GetNumofBuiltChildren();
        for (int32_t i = 0; i < built; ++i)
            if (CNaviDataRoot* c = GetChild(i)) c->Serialize(ar);
        return;
    }
    // Includes a member not built yet, which GetChild then builds so that its bytes can be read.
    const int32_t n = GetNumofChildren();
    // Loading: every member in order; the block counts as read only when
    // the bytes lasted for all of them.
    for (int32_t i = 0; i < n; ++i) {
        if (ar.AtEnd()) return;
        if (CNaviDataRoot* c = GetChild(i)) c->Serialize(ar);
    }
    bool complete = true;
    for (int32_t i = 0; i < n && complete; ++i) {
        CNaviDataRoot* c = GetChild(i);
        // Members kept in memory only are left out of the test, since loading never makes them
        // valid.
        complete = !c || !c->IsOnDisc() || c->IsValid();
    }
    if (n > 0 && complete) GetValidRef() = 1;
}

const std::string& CNaviDataBlock::GetValueText(const char* format) {
    return CNaviDataRoot::GetValueText(format);
}

void CNaviDataBlock::AddMemberBeyondRoom(CNaviDataRoot* m) {
    // Reserving first lets the list grow in the tree's arena: a seventh member makes room for 12.
    // Without an arena this only notes heap use, and push_back allocates.
    ReserveRoom(members_, members_.size() + 1);
    members_.push_back(m);
}

CNaviDataRoot* CNaviDataBlock::GetChild(int32_t index) const {
    if (index < 0 || index >= static_cast<int32_t>(members_.size())) return nullptr;
    return members_[static_cast<size_t>(index)];
}

int32_t CNaviDataBlock::CalcSize() { return CalcChildrenSize(size_); }

int32_t CNaviDataBlock::CalcAddress(int32_t position) { return CalcChildrenAddress(position, size_, address_); }

int32_t CNaviDataBlock::Clear() {
    CNaviDataRoot::Clear();
    size_ = 0;
    address_ = 0;
    return 1;
}

CNaviDataRoot& CNaviDataBlock::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    AssignNode(source);
    const auto* src = dynamic_cast<const CNaviDataBlock*>(&source);
    if (!src) return *this;
    // A block of another class still passes on its text, size and validity; only the members are
    // held back by the type test below.
    size_ = src->size_;
    GetValidRef() = 1;
    // Members are taken only from a block of the same class, whose member
    // list matches this one position by position. A member built on first
    // use that only one of the two has built is invalid in the other: from
    // it there is nothing to take.
    if (typeid(*src) != typeid(*this)) return *this;
    const size_t n = std::min(src->members_.size(), members_.size());
    for (size_t i = 0; i < n; ++i) {
        members_[i]->Assign(*src->members_[i]);
    }
    return *this;
}

}  // namespace vr::ifo

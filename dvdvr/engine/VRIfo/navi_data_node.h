// The navigation-data tree: every structure of VR_MANGR.IFO is a node that
// knows its field name, comment, parent, whether it carries a value, and
// how to show that value as text. Blocks and arrays compute their byte size
// and byte address from their members.
//
// Validity rises: setting or assigning a value makes the node and all its
// ancestors valid. Clearing works downwards only. An invalid node reads as
// 0 or empty and occupies no bytes.
//
// Declaring a structure: derive from CNaviDataBlock and declare the members
// in disc order as data members initialised with member() as their parent
// (see nd_declare.h). Each member enrols itself in the block when it is
// built, so child order, child count, sizes, addresses and the typed
// assignment all follow from the declaration alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dvdvr/engine/VRIfo/field_name_pool.h"
#include "dvdvr/engine/VRIfo/small_vector.h"

// Constructors of the node classes are built tens of thousands of times per
// load; they are inlined into the declared structures' constructors.
#define VR_ND_INLINE [[gnu::always_inline]] inline

namespace vr::ifo {

class CNaviDataRoot;
class CNaviDataBlock;
class NdArchive;
class NodeArena;

// The parent a node is built with: none, a plain parent, or a block that
// the node becomes a member of (in declaration order). A detached member is
// enrolled in the block's member list but gets no parent. The declared
// texts, when given, serve a node built with exactly those texts.
struct NodeParent {
    NodeParent() = default;
    NodeParent(std::nullptr_t) {}
    NodeParent(CNaviDataRoot* p) : node(p) {}

    CNaviDataRoot* node = nullptr;
    CNaviDataBlock* block = nullptr;
    bool detached = false;
    bool memoryOnly = false;  // a member that stands for no bytes of the image
    // Texts that outlive the node: as a rule the function-local statics
    // of the declarations.
    const NodeTexts* texts = nullptr;

    NodeParent& Pooled(const NodeTexts& declared) {
        texts = &declared;
        return *this;
    }
};

class CNaviDataRoot {
public:
    CNaviDataRoot(const NodeParent& parent = {}, const char* name = "FieldName Not Set",
                  const char* comment = "Comment Not Set");
    virtual ~CNaviDataRoot() = default;

    // Nodes live in place: members point at their parent and blocks at
    // their members. Values are copied with Assign.
    CNaviDataRoot(const CNaviDataRoot&) = delete;
    CNaviDataRoot& operator=(const CNaviDataRoot&) = delete;

    // The class name by which the node factory creates this kind of node.
    virtual const char* GetClassName() const { return "CNaviDataRoot"; }

    // Loads the node from, or stores it into, the archive.
    virtual void Serialize(NdArchive& ar);

    // The first child (from index 0) whose name equals the text.
    virtual CNaviDataRoot* FindChild(std::string_view name) const;

    // Marks this node and every ancestor valid.
    virtual void SetValid();
    // The same for a reader that has just made `top` (an ancestor) valid
    // with all of its ancestors: the walk stops at top, which is made valid
    // the long way if it is not. Without a top it is SetValid.
    void SetValidBelow(CNaviDataRoot* top) {
        if (!top) return SetValid();
        CNaviDataRoot* n = this;
        for (; n && n != top; n = n->parent_) n->valid_ = 1;
        if (n && !n->valid_) n->SetValid();
    }

    CNaviDataRoot*& GetParentRef() { return parent_; }
    CNaviDataRoot* GetParent() const { return parent_; }

    virtual int32_t GetSize() { return 0; }
    virtual int32_t GetAddress() const { return 0; }

    const std::string& GetName() const { return *texts_->name; }
    const std::string& GetComment() const { return *texts_->comment; }
    void SetName(std::string_view name);
    void SetComment(std::string_view comment);
    // Name and comment at once: texts that outlive the node (a
    // declaration's or the field-name pool's).
    const NodeTexts& GetTexts() const { return *texts_; }
    void SetTexts(const NodeTexts& texts) { texts_ = &texts; }

    uint8_t& GetValidRef() { return valid_; }
    bool IsValid() const { return valid_ != 0; }

    // False for a member kept in memory only: it occupies no bytes and is
    // neither stored nor loaded, valid or not.
    bool IsOnDisc() const { return onDisc_; }

    // Rebuilds and answers the value text. `format` (printf style) replaces
    // the class's default form where the class has one.
    virtual const std::string& GetValueText(const char* format = nullptr);

    virtual int32_t GetNumofChildren() const { return 0; }
    virtual bool IsField() const { return false; }
    // The child at index; a member built on first use is built here.
    virtual CNaviDataRoot* GetChild(int32_t index) const;

    // Position in the parent array (meaningful for array elements only).
    int32_t GetIndex() const { return index_; }
    void SetIndex(int32_t index) { index_ = index; }

    // Completes `path` with this node's part and its ancestors' parts:
    // "RTR_VMG.RTR_VMGI.VMGI_MAT", or in the index form "PGI_Array[3].C_Ns".
    std::string& GetPathName(std::string& path, bool indexForm) const;

    // The top of the tree.
    CNaviDataRoot* GetRoot() const;
    template <class T>
    T* GetRoot() const {
        return dynamic_cast<T*>(GetRoot());
    }

    // The arena of the tree this node belongs to (the one its top owns), or
    // null for a node of a tree without one.
    NodeArena* FindNodeArena();

    // True when this node or one below it has held memory of the heap (its
    // value text, or values beyond the room of a small vector). An array
    // element of an arena that never did can go with the arena's chunks
    // without being destroyed.
    bool HeapInside() const { return heapInside_ != 0; }

    // The n-th ancestor; with arraysOnly only array parents count as steps.
    CNaviDataRoot* GetAncestor(int32_t n, bool arraysOnly = false) const;
    template <class T>
    T* GetAncestor(int32_t n, bool arraysOnly = false) const {
        return dynamic_cast<T*>(GetAncestor(n, arraysOnly));
    }

    // Counts values outside their valid range into *errors (when given) /
    // clamps them, counting into *repairs. Both answer the position after
    // the node.
    virtual int32_t CheckRange(int32_t position, int32_t level, int32_t* errors);
    virtual int32_t FixRange(int32_t position, int32_t level, int32_t* repairs);

    // Byte size (0 when invalid) and address assignment from `position`.
    virtual int32_t CalcSize() { return 0; }
    virtual int32_t CalcAddress(int32_t position);

    // Makes this node and its descendants invalid. Answers 1.
    virtual int32_t Clear();

    // Takes the value of a node of the same kind. A source that is not
    // valid changes nothing.
    virtual CNaviDataRoot& Assign(const CNaviDataRoot& source);

    // True when both are invalid, or both are numbers of equal value.
    virtual bool IsEqual(const CNaviDataRoot& other) const;

    template <class T>
    bool IsKindOf() const {
        return dynamic_cast<const T*>(this) != nullptr;
    }

protected:
    // The children built so far, from index 0: all of them but a member
    // built on first use that nobody has asked for yet. Sizes, addresses,
    // clearing and storing walk only these: such a member is invalid
    // until it is built.
    virtual int32_t GetNumofBuiltChildren() const { return GetNumofChildren(); }
    // The arena this node owns for its tree; only a tree's top has one.
    virtual NodeArena* OwnNodeArena() { return nullptr; }
    // The node-level part of every assignment: value text and validity.
    void AssignNode(const CNaviDataRoot& source);
    // Size and address of a node made of children (blocks and arrays), with
    // its cached byte size and stored address: an invalid node is 0 bytes,
    // a node without children keeps its cached size, otherwise the size is
    // the sum of the children's.
    int32_t CalcChildrenSize(int32_t& cachedSize);
    int32_t CalcChildrenAddress(int32_t position, int32_t& cachedSize, int32_t& address);
    // The value text, made on first use: most nodes never show theirs.
    std::string& ValueTextRef() {
        if (!valueText_) {
            valueText_ = std::make_unique<std::string>();
            NoteHeap();
        }
        return *valueText_;
    }
    // Marks this node and its ancestors as HeapInside.
    void NoteHeap() {
        for (CNaviDataRoot* n = this; n && !n->heapInside_; n = n->parent_) n->heapInside_ = 1;
    }
    // Room for `bytes` from the arena of the node's tree; null without one.
    void* ArenaRoom(size_t bytes);
    // Gives back room answered by ArenaRoom.
    void ReleaseArenaRoom(void* room) noexcept;
    // Makes room for n values in a small vector of this node: from the
    // tree's arena where there is one, or else the vector takes heap room
    // itself (and the node notes it).
    template <class T, size_t N>
    void ReserveRoom(SmallVector<T, N>& v, size_t n) {
        if (n <= v.capacity()) return;
        const size_t capacity = n > 2 * v.capacity() ? n : 2 * v.capacity();
        if (void* room = ArenaRoom(capacity * sizeof(T))) {
            T* old = v.Adopted();
            v.Adopt(static_cast<T*>(room), capacity);
            if (old) ReleaseArenaRoom(old);
            return;
        }
        NoteHeap();
    }

private:
    // The pooled texts of a name and comment that were not declared.
    static const NodeTexts& PooledTexts(const char* name, const char* comment);

    CNaviDataRoot* parent_ = nullptr;
    const NodeTexts* texts_;
    std::unique_ptr<std::string> valueText_;
    int32_t index_ = 0;
    uint8_t valid_ = 0;
    bool onDisc_ = true;
    uint8_t heapInside_ = 0;
};

// A node with a fixed list of members.
class CNaviDataBlock : public CNaviDataRoot {
public:
    explicit CNaviDataBlock(const NodeParent& parent = {}, const char* name = "FieldName Not Set",
                            const char* comment = "Comment Not Set", int32_t size = 0);

    const char* GetClassName() const override { return "CNaviDataBlock"; }
    void Serialize(NdArchive& ar) override;
    int32_t GetSize() override { return size_; }
    int32_t GetAddress() const override { return address_; }
    const std::string& GetValueText(const char* format = nullptr) override;
    int32_t GetNumofChildren() const override { return static_cast<int32_t>(members_.size()); }
    CNaviDataRoot* GetChild(int32_t index) const override;
    int32_t CalcSize() override;
    int32_t CalcAddress(int32_t position) override;
    int32_t Clear() override;
    // Text, size and validity, then every member from the source's member
    // at the same position through the member's own assignment.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

protected:
    int32_t GetNumofBuiltChildren() const override { return static_cast<int32_t>(members_.size()); }
    // Takes back the last member enrolled (one whose building failed).
    void DropLastMember() { members_.resize(members_.size() - 1); }
    // Parent argument for a member declared in a derived block.
    NodeParent member() {
        NodeParent p;
        p.block = this;
        return p;
    }
    // A member that is enrolled but keeps no parent, so that validity set
    // inside it stops at it.
    NodeParent detached_member() {
        NodeParent p = member();
        p.detached = true;
        return p;
    }
    // A member held in memory only (it takes no bytes of the image).
    NodeParent memory_member() {
        NodeParent p = member();
        p.memoryOnly = true;
        return p;
    }
    // The same with the member's name and comment already pooled.
    NodeParent member(const NodeTexts& texts) { return member().Pooled(texts); }
    NodeParent detached_member(const NodeTexts& texts) { return detached_member().Pooled(texts); }
    NodeParent memory_member(const NodeTexts& texts) { return memory_member().Pooled(texts); }

private:
    friend class CNaviDataRoot;
    [[gnu::always_inline]] void AddMember(CNaviDataRoot* m) {
        if (!members_.TryPushBack(m)) AddMemberBeyondRoom(m);
    }
    void AddMemberBeyondRoom(CNaviDataRoot* m);

    int32_t size_;
    int32_t address_ = 0;
    SmallVector<CNaviDataRoot*, 6> members_;  // embedded in the derived block
};

// Built in place for every node of every load: kept inline so that a
// declared structure's members are built without a call each.
VR_ND_INLINE CNaviDataRoot::CNaviDataRoot(const NodeParent& parent, const char* name, const char* comment)
    : texts_(parent.texts && parent.texts->nameText == name && parent.texts->commentText == comment
                 ? parent.texts
                 : &PooledTexts(name, comment)),
      onDisc_(!parent.memoryOnly) {
    if (parent.block) {
        parent.block->AddMember(this);
        parent_ = parent.detached ? nullptr : parent.block;
    } else {
        parent_ = parent.node;
    }
}

VR_ND_INLINE CNaviDataBlock::CNaviDataBlock(const NodeParent& parent, const char* name, const char* comment,
                                      int32_t size)
    : CNaviDataRoot(parent, name, comment), size_(size) {}

}  // namespace vr::ifo

// A block whose last member is built the first time it is asked for. A
// load builds thousands of cells and entry points whose last member (a
// cell's still-picture form, an entry point's text) is seldom used; until
// it is built it counts as an invalid member that takes no bytes, which is
// what a built one would be. It is built by Tail(), or when it is asked for
// as a child; sizes, addresses, clearing and storing pass it by.
//
//   class CNdRtrCI : public CNdLazyTailBlock<CNdRtrCI, CNdRtrS_CI> {
//       ...members in disc order but the last...
//       static const NodeTexts& TailTexts();   // the last member's
//       CNdRtrS_CI& S_CI() { return Tail(); }
//   };
#pragma once

#include <cstdint>

#include "dvdvr/engine/VRIfo/navi_data_node.h"
#include "dvdvr/engine/VRIfo/node_arena.h"

namespace vr::ifo {

template <class Derived, class Last>
class CNdLazyTailBlock : public CNaviDataBlock {
public:
    using CNaviDataBlock::CNaviDataBlock;
    ~CNdLazyTailBlock() override {
        if (!tail_) return;
        if (!tailArena_) {
            delete tail_;
        } else if (!tailArena_->Discarding()) {
            tail_->~Last();
            tailArena_->Release(tail_);
        } else if (tail_->HeapInside()) {
            // The tree is ending: the arena's chunks take the memory.
            tail_->~Last();
        }
    }

    int32_t GetNumofChildren() const override { return GetNumofBuiltChildren() + (tail_ ? 0 : 1); }
    CNaviDataRoot* GetChild(int32_t index) const override {
        if (!tail_ && index == GetNumofBuiltChildren()) return &const_cast<CNdLazyTailBlock*>(this)->Tail();
        return CNaviDataBlock::GetChild(index);
    }
    // A source's last member is taken when it is valid.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override {
        const auto* block = dynamic_cast<const CNdLazyTailBlock*>(&source);
        if (block && block != this && block->tail_ && block->tail_->IsValid()) Tail();
        return CNaviDataBlock::Assign(source);
    }

protected:
    Last& Tail() { return tail_ ? *tail_ : BuildTail(); }
    const Last& Tail() const { return const_cast<CNdLazyTailBlock*>(this)->Tail(); }
    // The last member when it has been built, else null (it is invalid and
    // empty then).
    Last* TailIfBuilt() const { return tail_; }

private:
    // It enrols itself as the member after the others, its place.
    Last& BuildTail() {
        const NodeTexts& texts = Derived::TailTexts();
        const int32_t before = GetNumofBuiltChildren();
        NodeArena* arena = FindNodeArena();
        try {
            tail_ = arena ? arena->New<Last>(member(texts), texts.nameText, texts.commentText)
                          : new Last(member(texts), texts.nameText, texts.commentText);
        } catch (...) {
            if (GetNumofBuiltChildren() > before) DropLastMember();
            throw;
        }
        tailArena_ = arena;
        if (!arena) NoteHeap();
        return *tail_;
    }

    Last* tail_ = nullptr;
    NodeArena* tailArena_ = nullptr;  // where it was built; null: the heap
};

}  // namespace vr::ifo

// Arrays of the navigation tree: a variable number of elements of one kind,
// owned by the array, named after their class with an index suffix
// ("PGI[0]", "PGI[1]", ...).
#pragma once

#include <cstdint>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/field_name_pool.h"
#include "dvdvr/engine/VRIfo/navi_data_node.h"
#include "dvdvr/engine/VRIfo/node_arena.h"

namespace vr::ifo {

class CNDArray : public CNaviDataRoot {
public:
    explicit CNDArray(const NodeParent& parent = {}, const char* name = "FieldName Not Set for CNDArray",
                      const char* comment = "Comment Not Set for CNDArray");
    ~CNDArray() override;

    const char* GetClassName() const override { return "CNDArray"; }
    void Serialize(NdArchive& ar) override;
    int32_t GetSize() override { return size_; }
    int32_t GetAddress() const override { return address_; }
    // The element count in `format` or "%d elements exist."; empty when
    // not valid.
    const std::string& GetValueText(const char* format = nullptr) override;
    int32_t GetNumofChildren() const override { return GetCount(); }
    CNaviDataRoot* GetChild(int32_t index) const override;
    int32_t CheckRange(int32_t position, int32_t level, int32_t* errors) override;
    int32_t FixRange(int32_t position, int32_t level, int32_t* repairs) override;
    int32_t CalcSize() override;
    int32_t CalcAddress(int32_t position) override;
    // Deletes every element; the array becomes empty and invalid.
    int32_t Clear() override;
    // Resizes to the source's count, then copies every element through
    // CopyElement and takes the source's maximum count.
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

    // Sum of the number member `name` of elements first..last (-1: the
    // last element).
    virtual int32_t SumChildValue(std::string_view name, int32_t first, int32_t last) const;

    // Grows or shrinks to n elements, keeping the existing ones. Answers n,
    // or 0 when n is outside 0..maximum or memory runs out.
    virtual int32_t SetNumofElements(int32_t n);

    // For a loader that fills the elements one after the other: Reserve
    // makes room for n elements (false when n is outside 0..maximum or
    // memory runs out); AppendUpTo then builds elements count .. n-1 as
    // SetNumofElements does, but leaves validity and sizes for the
    // SetNumofElements(n) that ends the run. False as Reserve.
    bool Reserve(int32_t n);
    bool AppendUpTo(int32_t n);

    // Makes one element; the typed arrays make their element class under
    // its own default name and comment.
    virtual std::unique_ptr<CNaviDataRoot> CreateElement(CNaviDataRoot* parent, const char* name,
                                                         const char* comment, int32_t size);
    virtual void CopyElement(CNaviDataRoot& destination, const CNaviDataRoot& source);
    // The same element as CreateElement, built in `arena` (a class that
    // makes its own elements overrides both).
    virtual CNaviDataRoot* CreateElementIn(NodeArena& arena, CNaviDataRoot* parent);

    int32_t GetCount() const { return static_cast<int32_t>(count_); }
    int32_t GetMaxCount() const { return maxCount_; }
    // The element at index; the caller guarantees 0 <= index < count.
    CNaviDataRoot* GetAt(int32_t index) const;

protected:
    void SetMaxCount(int32_t max) { maxCount_ = max; }

private:
    bool AppendElements(int32_t n);
    void SetEmptyText();
    // Ends the elements from `from` on.
    void DropElements(uint32_t from) noexcept;
    void DropElement(CNaviDataRoot* element) noexcept;
    // Gives back the element table.
    void FreeTable() noexcept;
    // Room for n element pointers; false when memory runs out.
    bool ReserveTable(uint32_t n);

    int32_t size_ = 0;
    int32_t address_ = 0;
    int32_t maxCount_ = INT_MAX;
    // The elements. In a tree with an arena the elements and the table are
    // in the arena (arena_ set with the first element); otherwise both are
    // on the heap.
    CNaviDataRoot** elements_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
    NodeArena* arena_ = nullptr;
};

// Default comment of an array of elements with the given comment:
// Array of "<element comment>".
const char* ArrayComment(const char* elementComment);

// ArrayComment of an element class, made once.
template <class Elem>
const char* ArrayCommentOf() {
    static const char* const comment = ArrayComment(Elem::DefaultComment());
    return comment;
}

// An array whose elements are of class Elem, created under Elem's default
// name and comment and copied through Elem's own assignment.
template <class Elem>
class CNDArrayOf : public CNDArray {
public:
    CNDArrayOf(const NodeParent& parent, const char* name, const char* comment, int32_t maxCount)
        : CNDArray(parent, name, comment) {
        SetMaxCount(maxCount);
    }

    std::unique_ptr<CNaviDataRoot> CreateElement(CNaviDataRoot* parent, const char*, const char*,
                                                 int32_t) override {
        return std::make_unique<Elem>(ElementParent(parent));
    }
    CNaviDataRoot* CreateElementIn(NodeArena& arena, CNaviDataRoot* parent) override {
        return arena.New<Elem>(ElementParent(parent));
    }

    Elem* GetAt(int32_t index) const { return static_cast<Elem*>(CNDArray::GetAt(index)); }
    Elem& operator[](int32_t index) const { return *GetAt(index); }

private:
    static NodeParent ElementParent(CNaviDataRoot* parent) {
        static const NodeTexts texts = FieldNamePool::Instance().Declare(Elem::DefaultName(), Elem::DefaultComment());
        return NodeParent(parent).Pooled(texts);
    }
};

}  // namespace vr::ifo

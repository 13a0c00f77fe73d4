// Small helpers shared by the IFO manager's units for reading and writing
// nodes of the tree: byte fields filled or copied whole, cells of a chain.
#pragma once

#include <cstring>

#include "dvdvr/engine/VRIfo/rtr_manager_info.h"

namespace vr::ifo {

// A byte field filled with one value, and valid.
inline void FillBytes(CNDByteArray& field, uint8_t value) {
    if (field.GetLength()) std::memset(field.GetData(), value, size_t(field.GetLength()));
    field.GetValidRef() = 1;
    field.SetValid();
}

// A pack whose every byte is 0xFF (an unset point or time).
inline void FillUnset(CNDBitFieldPack& pack) {
    FillBytes(pack, 0xFF);
    pack.TransferAll(1);
}

// A marker (resume marker, disc representative picture) in its unset form.
template <class Marker, class Point, class Time>
void ClearMarker(Marker& m, Point& point, Time& time) {
    m.PGCN.SetValue(255);
    m.PGN.SetValue(255);
    m.CN.SetValue(0xFFFF);
    FillUnset(point);
    FillUnset(time);
}

// Removes element i of an array: later elements move down one place.
template <class Array>
void RemoveAt(Array& array, int32_t i) {
    const int32_t n = array.GetCount();
    for (int32_t k = i; k + 1 < n; ++k) {
        array[k].Clear();
        array[k].Assign(array[k + 1]);
    }
    array.SetNumofElements(n - 1);
}

// Inserts an empty element at index i (0..count): later elements move up
// one place. False when the array cannot grow.
template <class Array>
bool InsertAt(Array& array, int32_t i) {
    const int32_t n = array.GetCount();
    if (array.SetNumofElements(n + 1) != n + 1) return false;
    for (int32_t k = n; k > i; --k) {
        array[k].Clear();
        array[k].Assign(array[k - 1]);
    }
    array[i].Clear();
    return true;
}

inline void CopyBytes(CNDByteArray& field, const uint8_t* bytes) {
    std::memcpy(field.GetData(), bytes, size_t(field.GetLength()));
    field.GetValidRef() = 1;
    field.SetValid();
}

// No byte of a text's ASCII half is 0x80 or above.
inline bool AsciiClean(const CNDByteArray& text) {
    const uint8_t* d = text.GetData();
    for (int32_t i = 0; d && i < text.GetLength(); ++i)
        if (d[i] >= 0x80) return false;
    return true;
}

// Limits the engine keeps on what it reads and writes.
inline constexpr int32_t kMaxPrograms = 99;
inline constexpr int32_t kMaxCells = 1998;
inline constexpr uint32_t kMaxSti = 64;
inline constexpr int32_t kMaxManufacturers = 5;
inline constexpr int32_t kMaxMnfiData = 0x2800;

inline constexpr uint32_t kMovieCell = 0;
inline constexpr uint32_t kStillCell = 1;

// Cell n (1-based) of a chain, or null outside 1..CI_SRP_Ns.
inline CNdRtrCI* CellOf(const CNdRtrPGCI& chain, int32_t n) {
    if (n < 1 || n > chain.PGC_GI.CI_SRP_Ns.GetValue() || n > chain.CI_Array.GetCount()) return nullptr;
    return chain.CI_Array.GetAt(n - 1);
}

inline uint32_t CellTypeOf(const CNdRtrCI& ci) { return ci.C_TY.C_TY1.GetValue(); }

// Number of entries of a tagged list; 0 for none.
inline uint32_t ListCount(const VrTaggedList* list) { return list ? list->count : 0; }

// Entry n (1-based) of a tagged list of T, or null.
template <class T>
const T* ListEntry(const VrTaggedList* list, int32_t n) {
    if (!list || n < 1 || uint32_t(n) > list->count || list->elementSize != sizeof(T)) return nullptr;
    return reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(list + 1) + size_t(n - 1) * sizeof(T));
}

// The elements of a list, for changing them in place.
template <class T>
T* ElementsOf(VrTaggedList* list) {
    return reinterpret_cast<T*>(list + 1);
}

}  // namespace vr::ifo

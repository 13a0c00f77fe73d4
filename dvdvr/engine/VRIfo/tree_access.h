// Small helpers shared by the IFO manager's units for reading and writing
// nodes of the tree: byte fields filled or copied whole, cells of a chain.
#pragma once

#include <algorithm>
#include <cstring>
#include <ctime>
#include <type_traits>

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

// A picture pointer that names no picture.
inline void ClearThumbnail(CNdRtrTHM_PTRI& thm) {
    thm.CN.SetValue(0xFFFF);
    FillUnset(thm.THM_PT);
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

// Moves element `from` of an array to index `to`; the elements between
// move one place towards `from`.
template <class Array>
void MoveElement(Array& array, int32_t from, int32_t to) {
    std::remove_reference_t<decltype(array[0])> aside;
    aside.Assign(array[from]);
    const int32_t step = from < to ? 1 : -1;
    for (int32_t k = from; k != to; k += step) {
        array[k].Clear();
        array[k].Assign(array[k + step]);
    }
    array[to].Clear();
    array[to].Assign(aside);
}

// The field's bytes, made valid with its ancestors; with a `top` whose
// ancestors are valid, only up to it (see SetValidBelow).
inline void CopyBytes(CNDByteArray& field, const uint8_t* bytes, CNaviDataRoot* top = nullptr) {
    std::memcpy(field.GetData(), bytes, size_t(field.GetLength()));
    field.GetValidRef() = 1;
    field.SetValidBelow(top);
}

// Both halves of a text into 128 bytes.
inline void ReadTextHalves(const CNdRtrPRM_TXTI& text, uint8_t* out) {
    std::memset(out, 0, 128);
    if (text.TXTI_ASCII.GetData())
        std::memcpy(out, text.TXTI_ASCII.GetData(), size_t(std::min(64, text.TXTI_ASCII.GetLength())));
    if (text.TXTI_OTHER.GetData())
        std::memcpy(out + 64, text.TXTI_OTHER.GetData(), size_t(std::min(64, text.TXTI_OTHER.GetLength())));
}

// No byte of a text's ASCII half is 0x80 or above.
inline bool AsciiClean(const CNDByteArray& text) {
    const uint8_t* d = text.GetData();
    for (int32_t i = 0; d && i < text.GetLength(); ++i)
        if (d[i] >= 0x80) return false;
    return true;
}

// The local date and time now.
inline void StampNow(CNdRtrDateAndTime& tm) {
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    tm.Year.SetValue(uint32_t(local.tm_year + 1900));
    tm.Month.SetValue(uint32_t(local.tm_mon + 1));
    tm.Day.SetValue(uint32_t(local.tm_mday));
    tm.Hour.SetValue(uint32_t(local.tm_hour));
    tm.Minute.SetValue(uint32_t(local.tm_min));
    tm.Second.SetValue(uint32_t(local.tm_sec));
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

// startCellId of every program of a chain from the cell counts.
inline void RecomputeStartCells(CNdRtrPGCI& chain) {
    int32_t first = 1;
    for (int32_t p = 0; p < chain.PGI_Array.GetCount(); ++p) {
        chain.PGI_Array[p].startCellId.SetValue(uint16_t(first));
        first += chain.PGI_Array[p].C_Ns.GetValue();
    }
}

// Applies `rule` to the resume marker and the disc's picture where they lie
// in a program of the original chain: rule(program, cell) changes both
// numbers, or answers false to clear the marker.
template <class Rule>
void MoveProgramMarkers(CNdRtrVMGI_MAT& mat, Rule rule) {
    auto apply = [&](auto& marker, auto& point, auto& time) {
        int32_t pgn = marker.PGN.GetValue();
        int32_t cn = marker.CN.GetValue();
        if (marker.PGCN.GetValue() != 0 || pgn < 1 || pgn > kMaxPrograms) return;
        if (!rule(pgn, cn)) return ClearMarker(marker, point, time);
        marker.PGN.SetValue(uint8_t(pgn));
        if (marker.CN.GetValue() != 0xFFFF) marker.CN.SetValue(uint16_t(cn));
    };
    apply(mat.RSM_MRKI, mat.RSM_MRKI.MRK_PT, mat.RSM_MRKI.MRK_TM);
    apply(mat.DISC_REP_PICTI, mat.DISC_REP_PICTI.PICT_PT, mat.DISC_REP_PICTI.REP_PICT_CREATE_TM);
}

// References of the movie cells (`movie`) or still cells of a chain to
// object n: one above n moves by `delta`; one equal to n becomes `equal`
// (negative: unchanged).
inline void RenumberObjectRefs(CNdRtrPGCI& chain, bool movie, int32_t n, int32_t delta, int32_t equal) {
    for (int32_t c = 1; CNdRtrCI* ci = CellOf(chain, c); ++c) {
        if ((CellTypeOf(*ci) == kMovieCell) != movie) continue;
        auto& ref = movie ? ci->M_CI.M_C_GI.M_VOBI_SRPN : ci->S_CI().S_C_GI.S_VOGI_SRPN;
        const int32_t value = ref.GetValue();
        if (value > n) ref.SetValue(uint16_t(value + delta));
        else if (value == n && equal >= 0) ref.SetValue(uint16_t(equal));
    }
}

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

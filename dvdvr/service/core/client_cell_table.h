// A cell table a client composes a playlist in: one engine cell table shown
// as logical cells, each a stretch of one source program. The boundaries
// between logical cells are the engine table's entry points, which the
// object keeps itself.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vr/vr_cell_table.h"
#include "vr/vr_handles.h"

namespace vr::service {

struct LogicalCell {
    uint32_t program;  // 0-based; 0xFFFFFFFF when no program holds the start
    uint32_t start;    // frame within the program
    uint32_t length;   // frames
};
inline constexpr uint32_t kNoProgram = 0xFFFFFFFFu;

// An engine cell table the service frees when it is done with it.
class OwnedCellTable {
public:
    OwnedCellTable() = default;
    OwnedCellTable(VrDiscHandle* disc, VrCellTable* table) : disc_(disc), table_(table) {}
    ~OwnedCellTable() { Reset(); }
    OwnedCellTable(OwnedCellTable&& o) noexcept : disc_(o.disc_), table_(o.Release()) {}
    OwnedCellTable& operator=(OwnedCellTable&& o) noexcept {
        if (this != &o) {
            Reset();
            disc_ = o.disc_;
            table_ = o.Release();
        }
        return *this;
    }
    VrCellTable* get() const { return table_; }
    explicit operator bool() const { return table_ != nullptr; }
    VrCellTable* Release() {
        VrCellTable* t = table_;
        table_ = nullptr;
        return t;
    }
    void Reset() {
        if (table_) (void)VRCtFree(disc_, table_, 0);
        table_ = nullptr;
    }

private:
    VrDiscHandle* disc_ = nullptr;
    VrCellTable* table_ = nullptr;
};

// Loads a program (selector 0) or playlist (1) by its 1-based id; an empty
// object and the engine's code on failure.
OwnedCellTable LoadCellTable(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t& error);

class VrClientCellTable {
public:
    // Takes the engine table (freed with the object).
    VrClientCellTable(VrDiscHandle* disc, OwnedCellTable table) : disc_(disc), table_(std::move(table)) {}
    VrClientCellTable(const VrClientCellTable&) = delete;
    VrClientCellTable& operator=(const VrClientCellTable&) = delete;

    VrCellTable* table() const { return table_.get(); }
    const std::vector<LogicalCell>& cells() const { return cells_; }
    uint32_t count() const { return uint32_t(cells_.size()); }

    // Recomputes the logical cells from the engine table, putting entry
    // points where one program's stretch ends; 0 or an engine code.
    int32_t Rebuild(int32_t programs);
    // The engine position (cells before it) where logical cell n goes.
    int32_t InsertionPosition(uint32_t n) const;
    // The table frame logical cell n starts at.
    uint64_t StartOf(uint32_t n) const;
    // Forgets logical cell n (after its engine cells were cut).
    void Forget(uint32_t n);
    // The sum of the engine cells' durations, or an engine code.
    int32_t TotalDuration() const;

private:
    void Reserve(size_t needed);

    VrDiscHandle* disc_;
    OwnedCellTable table_;
    std::vector<LogicalCell> cells_;
};

}  // namespace vr::service

// Cell tables in the edits that change recorded objects: the tables one
// edit loads, and what deleting material (a program, or one cell) does to
// the playlists that play it. Shared by the program and the cell edits.
#pragma once

#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {

// Cell tables loaded for one edit, freed on every path.
class LoadedTables {
public:
    LoadedTables() = default;
    LoadedTables(const LoadedTables&) = delete;
    LoadedTables& operator=(const LoadedTables&) = delete;
    ~LoadedTables() {
        for (VrCellTable* t : tables_)
            if (t) CTFreeCt(t);
    }
    // Loads program (0) or playlist (1) id with its temporarily erased
    // material; null with *err on failure.
    VrCellTable* Load(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t* err) {
        tables_.push_back(VRCtLoad_withTE(disc, selector, id, err, 0));
        return tables_.back();
    }
    // Takes a listed table into the set.
    VrCellTable* Keep(VrCellTable* table) {
        tables_.push_back(table);
        return table;
    }

private:
    std::vector<VrCellTable*> tables_;
};

// An object that cells play: a movie VOB or a still VOB group.
struct PlayedObject {
    bool movie;
    int32_t number;
    bool operator==(const PlayedObject&) const = default;
};

// The objects chain cells first .. first + count - 1 play, each once.
std::vector<PlayedObject> ObjectsOf(const CNdRtrPGCI& chain, int32_t first, int32_t count);
// A cell of the chain plays one of the objects.
bool ChainPlays(const CNdRtrPGCI& chain, const std::vector<PlayedObject>& objects);

// Runs `step`, which may split or remove objects on the disc, and commits
// what it did. A step that fails before the disc changed answers as it is
// and leaves the rollback to the caller; once the disc has changed the
// tree is committed, and the step's failure answered after a good commit.
template <class Step>
Result FinishDiscEdit(CIfoManager& m, Step&& step) {
    const int32_t changedBefore = m.discChanged;
    m.discChanged = 0;
    const Result rc = step();
    const bool changed = m.discChanged != 0;
    m.discChanged |= changedBefore;
    if (rc != kOk && !changed) return rc;
    m.dirty = 1;
    const Result committed = m.CommitEdit();
    return committed != kOk ? committed : rc;
}

// What deleting some material does to one playlist that plays it.
struct PlaylistFate {
    int32_t id;
    int32_t outcome;  // kCtModifyEmptied or kCtModifyChanged
    int32_t removed;  // playlist cells and parts taken out
    VrCellTable* table;  // the playlist without the material
};

// Settles, from the last playlist to the first, what deleting the material
// of `deleted` (a listed table) does to every playlist; nothing changes.
// type 0 refuses (kErrUsedByPlaylist) when any playlist plays it.
Result SettlePlaylistFates(CIfoManager& m, VrDiscHandle* disc, VrCellTable* deleted, int32_t type,
                           LoadedTables& tables, std::vector<PlaylistFate>& fates);
// Carries the fates out in their order: with type 1 a changed playlist is
// written back, every other affected playlist is deleted. The result's
// counters add up what was done.
Result ApplyPlaylistFates(CIfoManager& m, VrDiscHandle* disc, int32_t type, const std::vector<PlaylistFate>& fates,
                          VrDeleteResult* result);

}  // namespace vr::ifo

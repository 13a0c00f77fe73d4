// Program edits that change recorded objects on the disc: deleting a
// program or playlist (with the playlists that play the program) and
// splitting a program between two cells of one VOB. They reach the
// playlists through cell tables, so they are built with the engine.
//
// Every check that can fail runs before the file-system plug-in is first
// called. Once the disc has changed the tree is brought to match it and
// committed; the stored image is never rolled back over a changed disc.
#include <memory>
#include <vector>

#include "dvdvr/engine/VROther/disc_erase.h"
#include "dvdvr/engine/VRIfo/cell_lookup.h"
#include "dvdvr/engine/VRIfo/ifo_add_vob.h"
#include "dvdvr/engine/VRIfo/ifo_edit_tables.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"
#include "vr/vr_cell_table.h"

namespace vr::ifo {
namespace {

// The frames a split of movie VOB `number` at `position` keeps in its
// first part: the start of the first VOBU at or after the position.
int32_t MovieCutFrame(const CIfoManager& m, int32_t number, int32_t position) {
    const VrMVobi* vob = ListEntry<VrMVobi>(m.Caches() ? m.Caches()->mVobi : nullptr, number);
    if (!vob) return kErrParam;
    int32_t frames = 0;
    for (int32_t i = 1; const auto* e = ListEntry<VrVobuEntry>(vob->vobu, i); ++i) {
        if (frames >= position) return frames;
        frames += (e->VOBU_PB_TM + 1) / 2;
    }
    return kErrParam;
}

}  // namespace

std::vector<PlayedObject> ObjectsOf(const CNdRtrPGCI& chain, int32_t first, int32_t count) {
    std::vector<PlayedObject> objects;
    for (int32_t c = first; c < first + count; ++c) {
        const CNdRtrCI* ci = CellOf(chain, c);
        if (!ci) continue;
        PlayedObject o{};
        if (CellTypeOf(*ci) == kMovieCell) o = {true, int32_t(ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue())};
        else if (CellTypeOf(*ci) == kStillCell) o = {false, int32_t(ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue())};
        if (o.number != 0 && std::find(objects.begin(), objects.end(), o) == objects.end()) objects.push_back(o);
    }
    return objects;
}

bool ChainPlays(const CNdRtrPGCI& chain, const std::vector<PlayedObject>& objects) {
    for (int32_t c = 1; const CNdRtrCI* ci = CellOf(chain, c); ++c) {
        const bool movie = CellTypeOf(*ci) == kMovieCell;
        if (!movie && CellTypeOf(*ci) != kStillCell) continue;
        const int32_t n = movie ? ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue() : ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue();
        if (std::find(objects.begin(), objects.end(), PlayedObject{movie, n}) != objects.end()) return true;
    }
    return false;
}

Result SettlePlaylistFates(CIfoManager& m, VrDiscHandle* disc, VrCellTable* deleted, int32_t type,
                           LoadedTables& tables, std::vector<PlaylistFate>& fates) {
    for (int32_t pl = m.GetNumofPGPL(1); pl >= 1; --pl) {
        if (m.CheckPGPLId(1, pl) != kOk || m.GetNumofCells(1, pl) <= 0) continue;
        int32_t err = kOk;
        VrCellTable* table = tables.Load(disc, 1, pl, &err);
        if (!table) return err;
        int32_t removed = 0;
        err = kOk;
        const int32_t outcome = CtModifyPLbyDeletePG(disc, deleted, table, &removed, &err);
        if (outcome == kCtModifyError) return err != kOk ? err : kErrCellTable;
        if (outcome == kCtModifyUnchanged) continue;
        if (type == 0) return kErrUsedByPlaylist;
        fates.push_back({pl, outcome, removed, table});
    }
    return kOk;
}

Result ApplyPlaylistFates(CIfoManager& m, VrDiscHandle* disc, int32_t type, const std::vector<PlaylistFate>& fates,
                          VrDeleteResult* result) {
    for (const PlaylistFate& f : fates) {
        if (type == 1 && f.outcome == kCtModifyChanged) {
            if (Result rc = VRCtSave(disc, f.id, f.table, 0); rc != kOk) return rc;
            ++result->playlistsChanged;
        } else {
            if (Result rc = m.DeletePL(f.id); rc != kOk) return rc;
            ++result->playlistsDeleted;
        }
        result->cellsRemoved += f.removed;
    }
    return kOk;
}

Result CIfoManager::DeletePG(int32_t id) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (CheckPGPLId(0, id) != kOk) return kErrParam;
    auto& org = root->ORG_PGCI;
    const int32_t programs = GetNumofPGPL(0);
    const int32_t cells = org.PGC_GI.CI_SRP_Ns.GetValue();
    if (programs > org.PGI_Array.GetCount()) return kErrNavData;
    const int32_t first = org.PGI_Array[id - 1].startCellId.GetValue();
    const int32_t count = org.PGI_Array[id - 1].C_Ns.GetValue();
    if (first < 1 || first + count - 1 > cells || first + count - 1 > org.CI_Array.GetCount()) return kErrNavData;

    // The disc names objects as the stored image does; removals leave the
    // numbers of the others as they were until the next image is written.
    const std::vector<PlayedObject> objects = ObjectsOf(org, first, count);
    auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    for (int32_t g = 0; g < chains.GetCount(); ++g)
        if (ChainPlays(chains[g], objects)) return kErrNavData;
    if (!objects.empty() && (!discHandle || !discHandle->fsio || !discHandle->fsio->DeleteObject))
        return kErrNotOffered;
    for (const PlayedObject& o : objects)
        if (uint32_t(o.number) > ListCount(o.movie ? Caches()->mVobi : Caches()->sVogi)) return kErrNavData;

    Result failure = kOk;
    std::vector<PlayedObject> removed;
    for (const PlayedObject& o : objects) {
        int32_t number = o.number;
        for (const PlayedObject& r : removed)
            if (r.movie == o.movie && r.number < o.number) --number;
        if (Result rc = RemoveVobObject(o.movie ? kObjectMovie : kObjectStill, number, o.number, false); rc != kOk) {
            // What was removed stays removed: the program goes from the
            // tree all the same, the objects left keep their information.
            failure = rc;
            break;
        }
        removed.push_back(o);
        for (int32_t g = 0; g < chains.GetCount(); ++g) RenumberObjectRefs(chains[g], o.movie, number, -1, -1);
    }
    if (removed.empty() && failure != kOk) return failure;

    if (programs == 1 && failure == kOk) {
        // The last program: the disc starts afresh, keeping its name, still
        // time, time zone and character set.
        const auto& mat = root->RTR_VMGI.VMGI_MAT;
        uint8_t name[128];
        ReadTextHalves(mat.DISC_REP_NM, name);
        const int32_t tz[2] = {mat.TM_ZONE.TZ_TY.GetValue() != 0 ? 1 : 0, int32_t(mat.TM_ZONE.TZ_OFFSET.GetValue())};
        const uint8_t still = uint8_t(mat.STILL_TM.GetValue());
        const uint8_t chrs = uint8_t(mat.CHRS.GetValue());
        const Result rc = FsEraseDisc(discHandle);
        if (rc == kOk) {
            discChanged = 1;
            const VrTimeZone zone{tz[0], tz[1]};
            if (Result created = CreateEmptyIfo(still, &zone, chrs); created != kOk || !root) {
                // Nothing that could be written describes the erased disc.
                if (root) ClearNaviData();
                state = kStateWriteProtected;
                return created != kOk ? created : kErrNoMemory;
            }
            auto& text = root->RTR_VMGI.VMGI_MAT.DISC_REP_NM;
            CopyBytes(text.TXTI_ASCII, name);
            CopyBytes(text.TXTI_OTHER, name + 64);
            dirty = 1;
            return kOk;
        }
        failure = rc;
    }

    // Left-over stream information and additional audio go; a purge that
    // fails leaves them for the next one.
    PurgeUnusedSti(*this);
    PurgeUnusedAag();
    org.PGC_GI.PG_Ns.SetValue(uint8_t(programs - 1));
    org.PGC_GI.CI_SRP_Ns.SetValue(uint16_t(cells - count));
    RemoveAt(org.PGI_Array, id - 1);
    for (int32_t i = 0; i < count; ++i) {
        RemoveAt(org.CI_Array, first - 1);
        if (org.CI_SRP_Array.GetCount() >= first) RemoveAt(org.CI_SRP_Array, first - 1);
    }
    for (int32_t p = id - 1; p < org.PGI_Array.GetCount(); ++p) {
        auto& thm = org.PGI_Array[p].THM_PTRI;
        if (const int32_t cn = thm.CN.GetValue(); cn != 0 && cn <= cells) thm.CN.SetValue(uint16_t(cn - count));
    }
    RecomputeStartCells(org);
    MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [&](int32_t& p, int32_t& cn) {
        if (p == id) return false;
        if (p > id) {
            --p;
            cn -= count;
        }
        return true;
    });
    dirty = 1;
    return failure;
}

Result CIfoManager::DeletePGPL(VrDiscHandle* disc, int32_t selector, int32_t id, int32_t type,
                               VrDeleteResult* result) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root || !result || !IsCurrentDisc(disc) || type < 0 || type > 2) return kErrParam;
    result->playlistsDeleted = result->cellsRemoved = result->playlistsChanged = result->dataSize = 0;

    if (selector == 1) {
        if (CheckPGPLId(1, id) != kOk) return kErrParam;
        const int32_t cells = GetNumofCells(1, id);
        if (Result rc = DeletePL(id); rc != kOk) return rc;
        result->playlistsDeleted = 1;
        result->cellsRemoved = cells > 0 ? cells : 0;
        return CommitEdit();
    }
    if (selector != 0 || CheckPGPLId(0, id) != kOk) return kErrParam;

    // What happens to each playlist is settled before anything changes.
    std::vector<PlaylistFate> fates;
    LoadedTables tables;
    if (GetNumofPGPL(1) > 0 && GetNumofCells(0, id) > 0) {
        int32_t err = kOk;
        VrCellTable* program = tables.Load(disc, 0, id, &err);
        if (!program) return err;
        if (Result rc = SettlePlaylistFates(*this, disc, program, type, tables, fates); rc != kOk) return rc;
    }

    // The playlists first (they change the tree only), then the program.
    if (Result rc = ApplyPlaylistFates(*this, disc, type, fates, result); rc != kOk) return rc;
    // Its place in a playlist may be gone.
    auto& resume = root->RTR_VMGI.VMGI_MAT.RSM_MRKI;
    if (resume.PGCN.GetValue() != 0 && resume.PGCN.GetValue() <= uint32_t(kMaxPrograms))
        ClearMarker(resume, resume.MRK_PT, resume.MRK_TM);

    const int32_t size = GetPGDataSize(id);
    result->dataSize = size > 0 ? size : 0;
    return FinishDiscEdit(*this, [&] { return DeletePG(id); });
}

int32_t CIfoManager::SplitVobForPGSplit(int32_t id, int32_t cell) {
    if (state != kStateWritable) return kErrWriteProtected;
    const ProgramCells p = CellsOf(*this, 0, id);
    if (p.rc != kOk) return p.rc;
    if (cell <= p.first || cell >= p.end()) return kErrParam;
    CNdRtrCI* ci = p.Cell(cell);
    if (!ci) return kErrNavData;
    const bool movie = CellTypeOf(*ci) == kMovieCell;
    if (!movie && CellTypeOf(*ci) != kStillCell) return kErrParam;
    const int32_t number = movie ? ci->M_CI.M_C_GI.M_VOBI_SRPN.GetValue() : ci->S_CI().S_C_GI.S_VOGI_SRPN.GetValue();

    // The cut lies where the cell starts; a movie cell that does not start
    // on a VOBU would leave a cell on each side naming the wrong part.
    int32_t position;
    if (movie) {
        const VrMVobi* vob = MovieVobOf(*this, *ci);
        if (!vob) return kErrNavData;
        position = IfoToolsPtmToFrames(GetCellVideoAttr(*p.chain, cell, nullptr),
                                       uint32_t(ci->M_CI.M_C_GI.C_V_S_PTM.PTM_base.GetValue() - vob->vStartPtmBase));
        if (position <= 0 || MovieCutFrame(*this, number, position) != position) return kErrParam;
    } else {
        position = int32_t(ci->S_CI().S_C_GI.S_S_VOB_ENTN.GetValue()) - 1;
        if (position <= 0) return kErrParam;
    }
    const int32_t frame = GetCellsDuration(0, id, cell, 0);
    if (frame < 0) return frame;

    // Every playlist's table follows the split before the disc changes.
    LoadedTables tables;
    std::vector<std::pair<int32_t, VrCellTable*>> playlists;
    for (int32_t pl = GetNumofPGPL(1); pl >= 1; --pl) {
        if (CheckPGPLId(1, pl) != kOk || GetNumofCells(1, pl) <= 0) continue;
        int32_t err = kOk;
        VrCellTable* table = tables.Load(discHandle, 1, pl, &err);
        if (!table) return err;
        const int32_t changed = CtSplitCellbySplitPG(discHandle, table, movie ? 0 : 1, number, position);
        if (changed < 0) return changed;
        if (changed > 0) playlists.emplace_back(pl, table);
    }

    const int32_t split = SplitVob(movie ? kObjectMovie : kObjectStill, number, position);
    if (split < 0) return split;

    // The cells from the cut on play the second part. Still pictures are
    // numbered inside their group: in the new group they, the entry points
    // and every point on them count from its first picture.
    auto& org = root->ORG_PGCI;
    std::vector<int32_t> rebased;
    for (int32_t c = cell; CNdRtrCI* later = CellOf(org, c); ++c) {
        if ((CellTypeOf(*later) == kMovieCell) != movie || CellTypeOf(*later) > kStillCell) continue;
        auto& ref = movie ? later->M_CI.M_C_GI.M_VOBI_SRPN : later->S_CI().S_C_GI.S_VOGI_SRPN;
        if (ref.GetValue() != uint32_t(number)) continue;
        ref.SetValue(uint16_t(number + 1));
        if (movie) continue;
        auto& gi = later->S_CI().S_C_GI;
        gi.S_S_VOB_ENTN.SetValue(uint8_t(gi.S_S_VOB_ENTN.GetValue() - uint32_t(position)));
        gi.E_S_VOB_ENTN.SetValue(uint8_t(gi.E_S_VOB_ENTN.GetValue() - uint32_t(position)));
        auto& eps = later->S_CI().S_C_EPI_Array;
        for (int32_t i = 0; i < eps.GetCount(); ++i)
            if (const uint32_t pic = eps[i].S_VOB_ENTN.GetValue(); pic > uint32_t(position))
                eps[i].S_VOB_ENTN.SetValue(uint8_t(pic - uint32_t(position)));
        rebased.push_back(c);
    }
    auto rebasePoint = [&](int32_t cn, CNdRtrPTM& point) {
        const uint32_t pic = point.PTM_base.GetValue() >> 24;
        if (std::find(rebased.begin(), rebased.end(), cn) != rebased.end() && pic > uint32_t(position))
            point.PTM_base.SetValue((pic - uint32_t(position)) << 24 | (point.PTM_base.GetValue() & 0xFFFFFF));
    };
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    if (mat.RSM_MRKI.PGCN.GetValue() == 0) rebasePoint(int32_t(mat.RSM_MRKI.CN.GetValue()), mat.RSM_MRKI.MRK_PT);
    if (mat.DISC_REP_PICTI.PGCN.GetValue() == 0)
        rebasePoint(int32_t(mat.DISC_REP_PICTI.CN.GetValue()), mat.DISC_REP_PICTI.PICT_PT);
    for (int32_t p = 0; p < org.PGI_Array.GetCount(); ++p)
        rebasePoint(int32_t(org.PGI_Array[p].THM_PTRI.CN.GetValue()), org.PGI_Array[p].THM_PTRI.THM_PT);
    auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    for (int32_t g = 0; g < chains.GetCount(); ++g) RenumberObjectRefs(chains[g], movie, number, 1, -1);
    // A playlist whose table cannot be written back would play the wrong
    // part: it goes (playlists are handled from the last, so the ids of
    // those still to come stay).
    Result failure = kOk;
    for (auto [pl, table] : playlists) {
        if (Result rc = VRCtSave(discHandle, pl, table, 0); rc != kOk) {
            if (failure == kOk) failure = rc;
            DeletePL(pl);
        }
    }
    return failure != kOk ? failure : frame;
}

Result CIfoManager::SplitPGbyCell(int32_t id, int32_t k) {
    if (state != kStateWritable) return kErrWriteProtected;
    if (!root) return kErrParam;
    auto& org = root->ORG_PGCI;
    const int32_t programs = GetNumofPGPL(0);
    if (programs >= kMaxPrograms) return kErrProgramListFull;
    if (CheckPGPLId(0, id) != kOk || programs > org.PGI_Array.GetCount()) return kErrParam;
    if (Result rc = IsProtected(id); rc != kOk) return rc;
    const int32_t n = org.PGI_Array[id - 1].C_Ns.GetValue();
    if (n <= 1 || k < 1 || k >= n) return kErrParam;
    const int32_t s = org.PGI_Array[id - 1].startCellId.GetValue();
    const CNdRtrCI* head = CellOf(org, s);
    const CNdRtrCI* second = CellOf(org, s + k);
    if (!head || !second) return kErrNavData;
    if (CellTypeOf(*head) > kStillCell || CellTypeOf(*second) > kStillCell) return kErrParam;
    const bool shared =
        CellTypeOf(*head) == CellTypeOf(*second) &&
        (CellTypeOf(*head) == kMovieCell
             ? head->M_CI.M_C_GI.M_VOBI_SRPN.GetValue() == second->M_CI.M_C_GI.M_VOBI_SRPN.GetValue()
             : head->S_CI().S_C_GI.S_VOGI_SRPN.GetValue() == second->S_CI().S_C_GI.S_VOGI_SRPN.GetValue());

    Result failure = kOk;
    bool split = false;
    if (shared) {
        const uint32_t before = ListCount(CellTypeOf(*head) == kMovieCell ? Caches()->mVobi : Caches()->sVogi);
        const int32_t rc = SplitVobForPGSplit(id, s + k);
        split = ListCount(CellTypeOf(*head) == kMovieCell ? Caches()->mVobi : Caches()->sVogi) != before;
        if (rc < 0 && !split) return rc;
        if (rc < 0) failure = rc;
    }
    // From here on a split VOB is committed whatever else happens: playback
    // or an edit before the next commit would find the disc numbering its
    // pieces differently.
    auto finish = [&](Result rc) {
        if (!split) return rc;
        const Result committed = CommitEdit();
        return committed != kOk ? committed : rc;
    };
    if (!InsertAt(org.PGI_Array, id)) return finish(kErrNoMemory);

    auto& first = org.PGI_Array[id - 1];
    auto& added = org.PGI_Array[id];
    FillBytes(added.reserved1, 0);
    FillBytes(added.PG_TY, 0);
    added.PG_TY.TransferAll(1);
    added.C_Ns.SetValue(uint16_t(n - k));
    added.PRM_TXTI.Assign(first.PRM_TXTI);
    added.IT_TXT_SRPN.SetValue(first.IT_TXT_SRPN.GetValue());
    const int32_t cn = first.THM_PTRI.CN.GetValue();
    if (cn >= s + k && cn < s + n) {
        added.THM_PTRI.Assign(first.THM_PTRI);
        ClearThumbnail(first.THM_PTRI);
    } else {
        ClearThumbnail(added.THM_PTRI);
        if (cn == 0 || cn >= s + k) ClearThumbnail(first.THM_PTRI);
    }
    first.C_Ns.SetValue(uint16_t(k));
    org.PGC_GI.PG_Ns.SetValue(uint8_t(programs + 1));
    RecomputeStartCells(org);
    MoveProgramMarkers(root->RTR_VMGI.VMGI_MAT, [&](int32_t& p, int32_t& c) {
        if (p > id || (p == id && c >= s + k)) ++p;
        return true;
    });
    dirty = 1;
    return finish(failure);
}

}  // namespace vr::ifo

/*
 * Walks the cells of one program and turns the records they refer to into a list of sector extents
 * with kind, number, start and size. Movie cells lead to VOBs, still cells to still groups, and a
 * still group may add an audio group directly after itself. Three sets of numbers already seen
 * keep each extent from being listed twice.
 */
#include "dvdvr/navpatch/nav_vro_list.h"

#include <set>

#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

constexpr uint16_t kKindMovie = 2;
constexpr uint16_t kKindStill = 3;
constexpr uint16_t kKindAudio = 4;

}  // namespace

// Every VOB, still group and audio group the program's cells use, each
// once, in the order the cells first reach them. A still group brings the
// audio group its first entry with additional audio names.
Result BuildVroList(const NavImage& img, size_t program, std::vector<VieVroEntry>& out) {
    // Earlier contents are dropped first; after kBadImage the list holds the extents found before
    // the bad cell.
    out.clear();
    const uint32_t pgn = static_cast<uint32_t>(program);
    const ProgramCellRange range = ProgramCells(img.org_pgci, program);
    // One set per kind, because VOB 3, still group 3 and audio group 3 are different records.
    std::set<uint16_t> movies, stills, audio;
    for (size_t i = range.first; i < range.end; ++i) {
        const Cell& c = img.org_pgci.cells[i];
        if (c.IsMovie()) {
            if (c.vob_srpn < 1 || c.vob_srpn > img.m_avfit.vobis.size()) return kBadImage;
            // Cells that use VOBs 2, 1, 2 give the list 2, 1.
            if (!movies.insert(c.vob_srpn).second) continue;
            const MVobi& v = img.m_avfit.vobis[c.vob_srpn - 1];
            uint32_t attribute = v.vobu_entries.empty() ? 0 : v.vobu_entries[0][0];
            out.push_back({kKindMovie, c.vob_srpn, v.adr_ofs, static_cast<uint32_t>(MVobSectors(v)), attribute, pgn});
            continue;
        }
        if (!c.IsStill()) continue;
        if (c.vob_srpn < 1 || c.vob_srpn > img.s_avfit.vogis.size()) return kBadImage;
        if (!stills.insert(c.vob_srpn).second) continue;
        const SVogi& g = img.s_avfit.vogis[c.vob_srpn - 1];
        uint32_t attribute = g.entries.empty() ? 0 : g.entries[0].video_size;
        out.push_back({kKindStill, c.vob_srpn, g.s_vog_sa, static_cast<uint32_t>(SVogSectors(g)), attribute, pgn});
        const StillVobEntry* named = g.FirstWithAdditionalAudio();
        // Unlike a bad cell reference, an audio number outside the table is no error: the still
        // group stays listed without audio.
        if (named == nullptr || named->aagi_number < 1 || named->aagi_number > img.s_avfit.aagis.size())
            continue;
        if (!audio.insert(named->aagi_number).second) continue;
        const SAagi& a = img.s_avfit.aagis[named->aagi_number - 1];
        out.push_back({kKindAudio, named->aagi_number, a.s_aag_sa, static_cast<uint32_t>(SAagSectors(a)), 0, pgn});
    }
    return kOk;
}

}  // namespace vr::navpatch

#include "dvdvr/navpatch/nav_vro_list.h"

#include <algorithm>
#include <set>

#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

constexpr uint16_t kKindMovie = 2;
constexpr uint16_t kKindStill = 3;
constexpr uint16_t kKindAudio = 4;

// The additional-audio groups that the still cell's entry range refers to.
std::set<uint16_t> AudioGroupsInRange(const Cell& c, const SVogi& g) {
    std::set<uint16_t> groups;
    size_t first = std::max<size_t>(c.s_s_vob_entn, 1);
    size_t last = std::min<size_t>(c.e_s_vob_entn, g.entries.size());
    for (size_t n = first; n <= last; ++n) {
        const StillVobEntry& e = g.entries[n - 1];
        if (e.HasAdditionalAudio() && e.aagi_number != 0) groups.insert(e.aagi_number);
    }
    return groups;
}

bool Intersect(const std::set<uint16_t>& a, const std::set<uint16_t>& b) {
    return std::any_of(a.begin(), a.end(), [&b](uint16_t x) { return b.count(x) != 0; });
}

}  // namespace

Result BuildVroList(const NavImage& img, size_t program, std::vector<VieVroEntry>& out) {
    out.clear();
    const uint32_t pgn = static_cast<uint32_t>(program);
    const ProgramCellRange range = ProgramCells(img.org_pgci, program);
    for (size_t i = range.first; i < range.end; ++i) {
        const Cell& c = img.org_pgci.cells[i];
        if (c.IsMovie()) {
            if (c.vob_srpn < 1 || c.vob_srpn > img.m_avfit.vobis.size()) return kBadImage;
            const MVobi& v = img.m_avfit.vobis[c.vob_srpn - 1];
            uint32_t attribute = v.vobu_entries.empty() ? 0 : v.vobu_entries[0][0];
            out.push_back({kKindMovie, c.vob_srpn, v.adr_ofs, static_cast<uint32_t>(MVobSectors(v)), attribute, pgn});
            continue;
        }
        if (!c.IsStill()) continue;
        if (c.vob_srpn < 1 || c.vob_srpn > img.s_avfit.vogis.size()) return kBadImage;
        const SVogi& g = img.s_avfit.vogis[c.vob_srpn - 1];

        // An earlier still cell of the program on the same group already
        // lists it; one that also shares additional audio in its entry
        // range already lists everything.
        bool group_listed = false;
        bool audio_listed = false;
        const std::set<uint16_t> own_audio = AudioGroupsInRange(c, g);
        for (size_t j = range.first; j < i; ++j) {
            const Cell& earlier = img.org_pgci.cells[j];
            if (!earlier.IsStill() || earlier.vob_srpn != c.vob_srpn) continue;
            group_listed = true;
            if (Intersect(AudioGroupsInRange(earlier, g), own_audio)) audio_listed = true;
        }
        if (audio_listed) continue;
        if (!group_listed) {
            uint32_t attribute = g.entries.empty() ? 0 : g.entries[0].video_size;
            out.push_back({kKindStill, c.vob_srpn, g.s_vog_sa, static_cast<uint32_t>(SVogSectors(g)), attribute, pgn});
        }
        const StillVobEntry* named = g.FirstWithAdditionalAudio();
        if (named == nullptr || named->aagi_number < 1 || named->aagi_number > img.s_avfit.aagis.size())
            continue;
        const SAagi& a = img.s_avfit.aagis[named->aagi_number - 1];
        out.push_back({kKindAudio, named->aagi_number, a.s_aag_sa, static_cast<uint32_t>(SAagSectors(a)), 0, pgn});
    }
    return kOk;
}

}  // namespace vr::navpatch

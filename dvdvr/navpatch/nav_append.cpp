#include "dvdvr/navpatch/nav_append.h"

#include <algorithm>
#include <ctime>
#include <map>

#include "dvdvr/navpatch/nav_lengths.h"

namespace vr::navpatch {

namespace {

constexpr int kNoVideo = -1;
constexpr size_t kMaxManufacturers = 5;
constexpr size_t kMaxCellsOfAKind = 999;  // movie cells, still cells

// What an image holds, gathered before an append.
struct ImageCounts {
    size_t programs = 0;
    size_t chains = 0;
    size_t movie_cells = 0;
    size_t still_cells = 0;
    size_t entry_points = 0;
    size_t text_entry_points = 0;  // ORG_PGCI
    size_t chain_movie_cells = 0;
    size_t chain_still_cells = 0;
    size_t chain_entry_points = 0;
    size_t all_text_entry_points = 0;  // ORG_PGCI and the user chains
    size_t movie_vobs = 0;
    size_t still_groups = 0;
    size_t audio_groups = 0;
    size_t movie_stis = 0;
    size_t still_stis = 0;
    size_t audio_stis = 0;
    int video = kNoVideo;
};

struct CellCounts {
    size_t movie = 0, still = 0, entry_points = 0, texts = 0;
};

CellCounts CountCells(const Pgci& p) {
    CellCounts c;
    for (const Cell& cell : p.cells) {
        if (cell.IsMovie()) ++c.movie;
        if (cell.IsStill()) ++c.still;
        if (!cell.IsMovie() && !cell.IsStill()) continue;
        c.entry_points += cell.entry_points.size();
        for (const EntryPoint& ep : cell.entry_points)
            if (ep.Type() == 1) ++c.texts;
    }
    return c;
}

int VideoSystem(uint8_t v_atr_first_byte) { return (v_atr_first_byte >> 4) & 3; }

// The video system of every stream information record, which must agree.
bool GatherVideo(const NavImage& img, int& video) {
    video = kNoVideo;
    auto take = [&video](uint8_t first_byte) {
        int v = VideoSystem(first_byte);
        if (video != kNoVideo && video != v) return false;
        video = v;
        return true;
    };
    for (const MVobSti& s : img.m_avfit.stis)
        if (!take(s[0])) return false;
    for (const SVobSti& s : img.s_avfit.vob_stis)
        if (!take(s[0])) return false;
    return video != kNoVideo || (img.m_avfit.vobis.empty() && img.s_avfit.vogis.empty());
}

Result GatherCounts(const NavImage& img, ImageCounts& c) {
    CellCounts org = CountCells(img.org_pgci);
    c.programs = img.org_pgci.pgis.size();
    c.movie_cells = org.movie;
    c.still_cells = org.still;
    c.entry_points = org.entry_points;
    c.text_entry_points = org.texts;
    c.all_text_entry_points = org.texts;
    if (img.ud_pgcit) {
        c.chains = img.ud_pgcit->pgcis.size();
        for (const Pgci& p : img.ud_pgcit->pgcis) {
            CellCounts u = CountCells(p);
            c.chain_movie_cells += u.movie;
            c.chain_still_cells += u.still;
            c.chain_entry_points += u.entry_points;
            c.all_text_entry_points += u.texts;
        }
    }
    c.movie_vobs = img.m_avfit.vobis.size();
    c.still_groups = img.s_avfit.vogis.size();
    c.audio_groups = img.s_avfit.aagis.size();
    c.movie_stis = img.m_avfit.stis.size();
    c.still_stis = img.s_avfit.vob_stis.size();
    c.audio_stis = img.s_avfit.aa_stis.size();
    if (!GatherVideo(img, c.video)) return kBadImage;

    bool within = c.programs <= kMaxPrograms && c.chains <= kMaxPlaylists && c.movie_cells <= kMaxCellsOfAKind &&
                  c.still_cells <= kMaxCellsOfAKind && c.entry_points <= kMaxEntryPoints &&
                  c.text_entry_points <= kMaxTextEntryPoints && c.chain_movie_cells <= kMaxCellsOfAKind &&
                  c.chain_still_cells <= kMaxCellsOfAKind && c.chain_entry_points <= kMaxEntryPoints &&
                  c.all_text_entry_points <= kMaxTextEntryPoints && c.movie_vobs <= kMaxSearchPointers &&
                  c.still_groups <= kMaxSearchPointers && c.audio_groups <= kMaxSearchPointers &&
                  c.movie_stis <= kMaxStreamInfos && c.still_stis <= kMaxStreamInfos &&
                  c.audio_stis <= kMaxStreamInfos;
    return within ? kOk : kBadImage;
}

// The number of an identical record in D's table, or of the one appended;
// a new record gives the table file information.
template <typename Sti>
uint8_t AddStreamInfo(std::vector<Sti>& table, uint8_t& file_info_ns, const Sti& sti) {
    auto found = std::find(table.begin(), table.end(), sti);
    if (found != table.end()) return static_cast<uint8_t>(found - table.begin() + 1);
    table.push_back(sti);
    file_info_ns = 1;
    return static_cast<uint8_t>(table.size());
}

template <typename Sti>
const Sti* StreamInfo(const std::vector<Sti>& table, size_t number) {
    return number >= 1 && number <= table.size() ? &table[number - 1] : nullptr;
}

uint16_t AppendMovieVob(const NavImage& s, NavImage& d, size_t number) {
    MAvfit& dm = d.m_avfit;
    MVobi v = s.m_avfit.vobis[number - 1];
    const MVobSti* sti = StreamInfo(s.m_avfit.stis, v.m_vob_stin);
    v.m_vob_stin = sti ? AddStreamInfo(dm.stis, dm.m_avfi_ns, *sti) : 0;
    v.sa = 0;
    v.adr_ofs = 0;
    dm.vobis.push_back(std::move(v));
    dm.m_avfi_ns = 1;
    return static_cast<uint16_t>(dm.vobis.size());
}

uint16_t AppendAudioGroup(const NavImage& s, NavImage& d, size_t number) {
    SAvfit& ds = d.s_avfit;
    SAagi a = s.s_avfit.aagis[number - 1];
    const SAaSti* sti = StreamInfo(s.s_avfit.aa_stis, a.s_aa_stin);
    a.s_aa_stin = sti ? AddStreamInfo(ds.aa_stis, ds.s_aafi_ns, *sti) : 0;
    a.sa = 0;
    a.s_aag_sa = 0;
    ds.aagis.push_back(std::move(a));
    ds.s_aafi_ns = 1;
    return static_cast<uint16_t>(ds.aagis.size());
}

// S's numbers of the records copied so far, and D's.
using CopiedNumbers = std::map<uint16_t, uint16_t>;

// D's number of S's record `number`, appended on its first use only.
template <typename Append>
uint16_t CopyOnce(CopiedNumbers& copied, uint16_t number, Append append) {
    auto [at, added] = copied.try_emplace(number, 0);
    if (added) at->second = append();
    return at->second;
}

// A program copied on its own takes the one audio group that its still
// group's first entry with additional audio names (the only audio the
// program's extent list gives for the group); every such entry of the
// copy names the appended group.
void CarryAdditionalAudio(const NavImage& s, NavImage& d, SVogi& g, CopiedNumbers& audio) {
    const StillVobEntry* first = g.FirstWithAdditionalAudio();
    if (first == nullptr) return;
    uint16_t number = 0;
    const uint16_t named = first->aagi_number;
    if (named >= 1 && named <= s.s_avfit.aagis.size())
        number = CopyOnce(audio, named, [&] { return AppendAudioGroup(s, d, named); });
    for (StillVobEntry& e : g.entries)
        if (e.HasAdditionalAudio()) e.aagi_number = number;
}

// A source appended whole brings all its audio groups, in order, after
// D's first audio_offset ones; each entry keeps the group it names.
void RenumberAdditionalAudio(const NavImage& s, SVogi& g, size_t audio_offset) {
    for (StillVobEntry& e : g.entries) {
        if (!e.HasAdditionalAudio()) continue;
        bool known = e.aagi_number >= 1 && e.aagi_number <= s.s_avfit.aagis.size();
        e.aagi_number = known ? static_cast<uint16_t>(e.aagi_number + audio_offset) : 0;
    }
}

SVogi CopyStillGroup(const NavImage& s, NavImage& d, size_t number) {
    SAvfit& ds = d.s_avfit;
    SVogi g = s.s_avfit.vogis[number - 1];
    const SVobSti* sti = StreamInfo(s.s_avfit.vob_stis, g.s_vob_stin);
    g.s_vob_stin = sti ? AddStreamInfo(ds.vob_stis, ds.s_avfi_ns, *sti) : 0;
    g.sa = 0;
    g.s_vog_sa = 0;
    return g;
}

uint16_t PushStillGroup(NavImage& d, SVogi g) {
    SAvfit& ds = d.s_avfit;
    ds.vogis.push_back(std::move(g));
    ds.s_avfi_ns = 1;
    return static_cast<uint16_t>(ds.vogis.size());
}

uint16_t AppendStillGroup(const NavImage& s, NavImage& d, size_t number, CopiedNumbers& audio) {
    SVogi g = CopyStillGroup(s, d, number);
    CarryAdditionalAudio(s, d, g, audio);
    return PushStillGroup(d, std::move(g));
}

// Copying program by program carries, for each still group in turn, the
// audio group its first entry with additional audio names. That is S's
// audio table exactly when those groups come one after another in table
// order, each once, and no group's entries name a second one.
bool CarriesEveryAudioGroupOnce(const NavImage& s) {
    size_t next = 1;
    for (const SVogi& g : s.s_avfit.vogis) {
        const StillVobEntry* first = g.FirstWithAdditionalAudio();
        if (first == nullptr) continue;
        if (first->aagi_number != next++) return false;
        for (const StillVobEntry& e : g.entries)
            if (e.HasAdditionalAudio() && e.aagi_number != first->aagi_number) return false;
    }
    return next - 1 == s.s_avfit.aagis.size();
}

// The number of the program's item text in D, 0 when it has none or S
// cannot give it.
uint16_t AddItemText(const NavImage& s, NavImage& d, uint16_t number) {
    if (number == 0 || !s.txtdt_mg || number > s.txtdt_mg->items.size()) return 0;
    const std::vector<uint8_t>& text = s.txtdt_mg->items[number - 1].text;
    if (!d.txtdt_mg) {
        d.txtdt_mg.emplace();
        d.txtdt_mg->byte0 = s.txtdt_mg->byte0;
    }
    std::vector<ItemText>& items = d.txtdt_mg->items;
    auto found = std::find_if(items.begin(), items.end(), [&text](const ItemText& it) { return it.text == text; });
    if (found != items.end()) return static_cast<uint16_t>(found - items.begin() + 1);
    items.push_back(ItemText{0, text});
    return static_cast<uint16_t>(items.size());
}

void ClearThumbnail(Pgi& p) {
    p.thm_cell = 0xFFFF;
    p.thm_pt = Ptm{0xFFFFFFFF, 0xFFFF};
}

// An empty destination takes the source's VMGI_MAT; its playlists stay.
void TakeManagerInfo(const NavImage& s, NavImage& d) {
    if (d.vmgi.vmg_id[0] == 'D') return;
    std::vector<PlSrp> playlists = std::move(d.vmgi.pl_srps);
    uint32_t pl_srpt_ea = d.vmgi.pl_srpt_ea;
    d.vmgi = s.vmgi;
    d.vmgi.pl_srps = std::move(playlists);
    d.vmgi.pl_srpt_ea = pl_srpt_ea;
}

}  // namespace

Result CheckAppendLimits(const NavImage& s, const NavImage& d) {
    ImageCounts cs, cd;
    if (Result r = GatherCounts(s, cs); r != kOk) return r;
    if (Result r = GatherCounts(d, cd); r != kOk) return r;
    if (cs.programs + cd.programs > kMaxPrograms) return kErrTooManyPrograms;
    if (cs.movie_cells + cd.movie_cells > kMaxCellsOfAKind) return kErrTooManyMovieCells;
    if (cs.still_cells + cd.still_cells > kMaxCellsOfAKind) return kErrTooManyStillCells;
    if (cs.movie_vobs + cd.movie_vobs > kMaxSearchPointers) return kErrTooManyMovieVobs;
    if (cs.still_groups + cd.still_groups > kMaxSearchPointers) return kErrTooManyStillGroups;
    if (cs.audio_groups + cd.audio_groups > kMaxSearchPointers) return kErrTooManyAudioGroups;
    if (cs.movie_stis + cd.movie_stis > kMaxStreamInfos) return kErrTooManyMovieStis;
    if (cs.still_stis + cd.still_stis > kMaxStreamInfos) return kErrTooManyStillStis;
    if (cs.audio_stis + cd.audio_stis > kMaxStreamInfos) return kErrTooManyAudioStis;
    // An image without stream information has no video system to differ.
    if (cs.video == cd.video || cd.video == kNoVideo || cs.video == kNoVideo) return kOk;
    if (cd.video == 0) return kErrVideoSystemNot0;
    if (cd.video == 1) return kErrVideoSystemNot1;
    return kBadImage;
}

void InitEmptyDestination(NavImage& d) { d = NavImage{}; }

void CopyProgram(const NavImage& s, NavImage& d, size_t program) {
    TakeManagerInfo(s, d);
    auto [first, end] = ProgramCells(s.org_pgci, program);
    CopiedNumbers movies, stills, audio;
    for (size_t i = first; i < end; ++i) {
        Cell c = s.org_pgci.cells[i];
        if (c.IsMovie() && c.vob_srpn >= 1 && c.vob_srpn <= s.m_avfit.vobis.size())
            c.vob_srpn = CopyOnce(movies, c.vob_srpn, [&] { return AppendMovieVob(s, d, c.vob_srpn); });
        else if (c.IsStill() && c.vob_srpn >= 1 && c.vob_srpn <= s.s_avfit.vogis.size())
            c.vob_srpn = CopyOnce(stills, c.vob_srpn, [&] { return AppendStillGroup(s, d, c.vob_srpn, audio); });
        else if (c.IsMovie() || c.IsStill())
            c.vob_srpn = 0;
        c.sa = 0;
        d.org_pgci.cells.push_back(std::move(c));
    }
    Pgi p = s.org_pgci.pgis[program - 1];
    p.c_ns = static_cast<uint16_t>(end - first);
    p.it_txt_srpn = AddItemText(s, d, p.it_txt_srpn);
    // Cell numbers are 1-based: the program's cells are first + 1 .. end.
    if (p.thm_cell <= first || p.thm_cell > end)
        ClearThumbnail(p);
    else
        p.thm_cell = static_cast<uint16_t>(p.thm_cell - end + d.org_pgci.cells.size());
    d.org_pgci.pgis.push_back(std::move(p));
}

void AppendAllPrograms(const NavImage& s, NavImage& d) {
    TakeManagerInfo(s, d);
    const size_t movie_offset = d.m_avfit.vobis.size();
    const size_t still_offset = d.s_avfit.vogis.size();
    const size_t audio_offset = d.s_avfit.aagis.size();
    const size_t cell_offset = d.org_pgci.cells.size();
    for (size_t i = 1; i <= s.m_avfit.vobis.size(); ++i) AppendMovieVob(s, d, i);
    for (size_t i = 1; i <= s.s_avfit.aagis.size(); ++i) AppendAudioGroup(s, d, i);
    for (size_t i = 1; i <= s.s_avfit.vogis.size(); ++i) {
        SVogi g = CopyStillGroup(s, d, i);
        RenumberAdditionalAudio(s, g, audio_offset);
        PushStillGroup(d, std::move(g));
    }
    for (Cell c : s.org_pgci.cells) {
        if (c.IsMovie() && c.vob_srpn != 0) c.vob_srpn = static_cast<uint16_t>(c.vob_srpn + movie_offset);
        if (c.IsStill() && c.vob_srpn != 0) c.vob_srpn = static_cast<uint16_t>(c.vob_srpn + still_offset);
        c.sa = 0;
        d.org_pgci.cells.push_back(std::move(c));
    }
    for (size_t k = 1; k <= s.org_pgci.pgis.size(); ++k) {
        auto [first, end] = ProgramCells(s.org_pgci, k);
        Pgi p = s.org_pgci.pgis[k - 1];
        p.it_txt_srpn = AddItemText(s, d, p.it_txt_srpn);
        if (p.thm_cell <= first || p.thm_cell > end)
            ClearThumbnail(p);
        else
            p.thm_cell = static_cast<uint16_t>(p.thm_cell + cell_offset);
        d.org_pgci.pgis.push_back(std::move(p));
    }
}

// The caller copies the source's VRO files whole, VOB after VOB, so the
// merged tables must describe exactly the source's VOBs, still groups and
// audio groups. Copying program by program does that only when the cells
// use every VOB and still group once, in table order, the programs take
// every cell, and the still groups carry every audio group once, in table
// order; it would duplicate a VOB two cells share and drop one that no
// cell uses (likewise for audio groups). Otherwise the source goes over in
// one piece.
void MovePrograms(const NavImage& s, NavImage& d) {
    size_t next_movie = 1, next_still = 1;
    bool one_to_one = true;
    for (const Cell& c : s.org_pgci.cells) {
        if (c.IsMovie()) one_to_one &= c.vob_srpn == next_movie++;
        if (c.IsStill()) one_to_one &= c.vob_srpn == next_still++;
    }
    one_to_one &= next_movie - 1 == s.m_avfit.vobis.size() && next_still - 1 == s.s_avfit.vogis.size();
    size_t program_cells = 0;
    for (const Pgi& p : s.org_pgci.pgis) program_cells += p.c_ns;
    one_to_one &= program_cells == s.org_pgci.cells.size();
    one_to_one &= CarriesEveryAudioGroupOnce(s);
    if (!one_to_one) {
        AppendAllPrograms(s, d);
        return;
    }
    for (size_t k = 1; k <= s.org_pgci.pgis.size(); ++k) CopyProgram(s, d, k);
}

void AddManufacturerId(NavImage& image, const ManufacturerId& id, const Date& now) {
    Mnfit& t = *image.mnfit;
    if (t.items.size() >= kMaxManufacturers) return;
    if (std::any_of(t.items.begin(), t.items.end(), [&id](const Mnfi& m) { return m.mnf_id == id; })) return;
    for (Mnfi& m : t.items) m.sa = static_cast<uint16_t>(m.sa + 2);
    Mnfi added;
    added.sa = static_cast<uint16_t>(t.mnfit_ea + 3);
    added.mnf_id = id;
    added.date = now;
    added.data = {0};
    t.mnfit_ea = added.sa + 37u;
    t.items.push_back(std::move(added));
}

Date PackDate(int year, int month, int day, int hour, int minute, int second) {
    auto u = [](int v) { return static_cast<unsigned>(v); };
    return Date{static_cast<uint8_t>(u(year) >> 6),
                static_cast<uint8_t>((u(year) & 63) << 2 | u(month) >> 2),
                static_cast<uint8_t>((u(month) & 3) << 6 | u(day) << 1 | u(hour) >> 4),
                static_cast<uint8_t>((u(hour) & 15) << 4 | u(minute) >> 2),
                static_cast<uint8_t>((u(minute) & 3) << 6 | u(second))};
}

Date LocalDateNow() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return PackDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace vr::navpatch

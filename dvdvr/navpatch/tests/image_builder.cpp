/*
 * Builds navigation-image models in memory, turns them into bytes and reads bytes back for the
 * tests. Records refer to each other by numbers that start at 1, while address fields stay 0 until
 * RebuildImage fills them, so a model has to be rebuilt before it is written. Serialize does both
 * steps, and ParseValid goes the other way, from bytes to a checked model. The checks inside the
 * helpers are EXPECTs, so a failed one is recorded and the helper still returns what it has.
 */
#include "dvdvr/navpatch/tests/image_builder.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "dvdvr/navpatch/nav_parser.h"
#include "dvdvr/navpatch/nav_rebuild.h"
#include "dvdvr/navpatch/nav_validate.h"
#include "dvdvr/navpatch/nav_writer.h"

namespace vr::navpatch::testing {

// Sizes above 1023 do not fit: 1024 >> 8 is 4, which the 0xFC mask swallows, and the size would
// read back as 0. Vobu(300) gives the bytes 0x80, 0xFD, 0x2C.
VobuEntry Vobu(uint16_t sectors) {
    return {0x80, static_cast<uint8_t>(0xFC | (sectors >> 8)), static_cast<uint8_t>(sectors)};
}

namespace {

constexpr Date kDate = {0x1f, 0x8e, 0xbd, 0x68, 0x07};

// Only byte 6 depends on variant, so two records with different variants stay distinct and a wrong
// stream number shows up in a comparison.
MVobSti MovieSti(uint8_t variant) {
    MVobSti s{};
    s[0] = 0x41;  // video system 0 in bits 5-4
    s[1] = 0xC8;
    s[2] = 0x01;
    s[4] = 0x01;
    s[5] = 0xC1;
    s[6] = variant;
    s[7] = 0x11;  // audio attribute 1
    s[8] = 0x22;
    s[9] = 0x33;
    for (size_t i = 12; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);  // palette
    return s;
}

// The top two bits of type_bits choose what is stored: types 0 and 1 get the time, type 1 also
// gets the text, types 2 and 3 get neither. For 0x80 both at and text are therefore ignored.
EntryPoint MovieEp(uint8_t type_bits, uint32_t at, const std::string& text = {}) {
    EntryPoint ep;
    ep.ep_ty = type_bits;
    if ((type_bits >> 6) <= 1) ep.ptm = Ptm{at, 0x12};
    if ((type_bits >> 6) == 1) ep.text = Text<128>(text);
    return ep;
}

// Follows the same type rule as MovieEp, with a still entry number in place of the time.
EntryPoint StillEp(uint8_t type_bits, uint8_t entn, const std::string& text = {}) {
    EntryPoint ep;
    ep.ep_ty = type_bits;
    if ((type_bits >> 6) <= 1) ep.s_vob_entn = entn;
    if ((type_bits >> 6) == 1) ep.text = Text<128>(text);
    return ep;
}

Cell MovieCell(uint16_t vob, std::vector<EntryPoint> eps) {
    Cell c;
    c.c_ty = 0x00;
    c.vob_srpn = vob;
    c.c_v_s_ptm = Ptm{1000, 0};
    c.c_v_e_ptm = Ptm{900000, 3};
    c.entry_points = std::move(eps);
    return c;
}

// thumb_cell counts through all cells of the chain, not within the program: the second program of
// RichModel has a single cell, yet names cell 3.
Pgi Program(uint16_t cells, const std::string& title, uint16_t text, uint16_t thumb_cell) {
    Pgi p;
    p.byte1 = 0x01;
    p.c_ns = cells;
    p.prm_txti = Text<128>(title);
    p.it_txt_srpn = text;
    p.thm_cell = thumb_cell;
    p.thm_pt = Ptm{1500, 7};
    return p;
}

}  // namespace

NavImage RichModel() {
    NavImage img;
    RtrVmgi& v = img.vmgi;
    v.vmg_id = Text<12>("DVD_RTR_VMG0");
    v.vern = 0x11;
    v.tm_zone = 0x121c;
    v.still_tm = 5;
    v.chrs = 0x12;
    v.disc_rep_nm = Text<128>("disc name");
    v.bytes_264 = Text<12>("abcdefghijkl");
    v.value_276 = 0x0110;
    PlSrp pl;
    pl.byte1 = 0x02;
    // Names the only user-defined chain, which is added further down.
    pl.pgcn = 1;
    pl.create_tm = kDate;
    pl.prm_txti = Text<128>("PLAY");
    pl.it_txt_srpn = 1;
    pl.thm_cell = 1;
    pl.thm_pt = Ptm{2000, 1};
    v.pl_srps.push_back(pl);

    MAvfit& m = img.m_avfit;
    m.m_avfi_ns = 1;
    m.stis = {MovieSti(1), MovieSti(2)};
    MVobi v1;
    v1.rec_tm = kDate;
    v1.m_vob_stin = 1;
    v1.v_s_ptm = Ptm{1000, 0};
    v1.v_e_ptm = Ptm{900000, 0};
    v1.tm_ofs = 3;
    v1.time_entries = {{1, 0, 0}, {3, 0x10, 100}};
    // These add up to 100 sectors, which is where the second VOB must start after a rebuild.
    v1.vobu_entries = {Vobu(10), Vobu(20), Vobu(30), Vobu(40)};
    MVobi v2 = v1;
    // These bits bring in two optional blocks: the two SCR values take 12 bytes, the two stop
    // times and the gap lengths 16.
    v2.vob_ty = {0x00, 0x98};  // SMLI and AGAPI
    v2.rec_tm_sub = 9;
    v2.m_vob_stin = 2;
    v2.prev_vob_last_scr = Ptm{11, 1};
    v2.vob_first_scr = Ptm{12, 2};
    v2.a_stp_ptm_0 = Ptm{13, 3};
    v2.a_stp_ptm_1 = Ptm{14, 4};
    v2.a_gap_len = {1, 2, 3, 4};
    v2.time_entries = {{2, 0, 7}};
    // 1023 is the largest size that ten bits can hold.
    v2.vobu_entries = {Vobu(5), Vobu(6), Vobu(1023)};
    m.vobis = {v1, v2};

    SAvfit& s = img.s_avfit;
    s.s_avfi_ns = 1;
    s.s_aafi_ns = 1;
    SVobSti ssti{};
    ssti[0] = 0x40;
    ssti[2] = 0x77;
    s.vob_stis = {ssti};
    s.aa_stis = {{0x12, 0x34}};
    SVogi g1;
    g1.s_vob_stin = 1;
    g1.first_vob_rec_tm = kDate;
    g1.last_vob_rec_tm = kDate;
    // The top two bits of the first number select the map type. Types 0x40 and 0xC0 add a second
    // size, types 0x80 and 0xC0 name an audio group and an entry in it. The group takes 3 + 4 + 5
    // + 6 + 7 + 8 = 33 sectors, so the next one starts at 33.
    g1.entries = {
        {0x00, 3, 0, 0, 0, 0},
        {0x40, 4, 5, 0x1234, 0, 0},
        {0x80, 6, 0, 0, 1, 1},
        {0xC0, 7, 8, 9, 1, 2},
    };
    SVogi g2;
    g2.s_vob_stin = 1;
    g2.entries = {{0x01, 2, 0, 0, 0, 0}};
    s.vogis = {g1, g2};
    SAagi a1;
    a1.s_aa_stin = 1;
    a1.entries = {{0, 11, 0}, {1, 12, 2}};
    s.aagis = {a1};

    Pgci& o = img.org_pgci;
    // The cell counts must add up to the cells pushed below: 2 + 1 + 1 = 4.
    o.pgis = {Program(2, "ONE", 1, 1), Program(1, "TWO", 2, 3), Program(1, "THREE", 0, 0xFFFF)};
    o.cells.push_back(MovieCell(1, {MovieEp(0x00, 2000), MovieEp(0x40, 3000, "chapter"), MovieEp(0x00, 4000)}));
    o.cells.push_back(MovieCell(2, {}));
    Cell still;
    still.c_ty = 0x20;
    still.vob_srpn = 1;
    // Entries 1 to 4 are the whole first still group, and the entry points at 2 and 3 lie inside
    // that range.
    still.s_s_vob_entn = 1;
    still.e_s_vob_entn = 4;
    still.entry_points = {StillEp(0x00, 2), StillEp(0x40, 3, "still text"), StillEp(0xC0, 0)};
    o.cells.push_back(still);
    Cell other;
    other.c_ty = 0x45;
    o.cells.push_back(other);

    UdPgcit& u = img.ud_pgcit.emplace();
    Pgci chain;
    chain.cells.push_back(MovieCell(2, {MovieEp(0x80, 0)}));
    u.pgcis = {chain};

    TxtdtMg& t = img.txtdt_mg.emplace();
    t.byte0 = 0x12;
    t.items = {{0, {'a', 'b', 'c'}}, {0, {'d', 'e'}}};

    Mnfit& f = img.mnfit.emplace();
    f.last_mnf_id = Text<32>("maker-b");
    f.items = {{0, Text<32>("maker-a"), kDate, {1, 2, 3}}, {0, Text<32>("maker-b"), kDate, {}}};
    return img;
}

// The highest number in cell_vobs sets how many VOBs are made, so {1, 3} also yields a VOB 2 that
// no cell uses. An empty list gives neither VOBs nor stream information. The sum of program_cells
// should equal the number of cells; it is not checked here.
NavImage MovieModel(const std::vector<uint16_t>& cell_vobs, const std::vector<uint16_t>& program_cells,
                    uint8_t video) {
    NavImage img;
    img.vmgi.vmg_id = Text<12>("DVD_RTR_VMG0");
    img.vmgi.vern = 0x11;
    uint16_t vobs = cell_vobs.empty() ? 0 : *std::max_element(cell_vobs.begin(), cell_vobs.end());
    if (vobs != 0) {
        MVobSti sti = MovieSti(0);
        // Clears bits 5-4 and puts video there: 1 turns 0x41 into 0x51. Values above 3 would spill
        // into the bits above.
        sti[0] = static_cast<uint8_t>((sti[0] & 0xCF) | video << 4);
        img.m_avfit.stis = {sti};
        img.m_avfit.m_avfi_ns = 1;
    }
    for (uint16_t n = 1; n <= vobs; ++n) {
        MVobi v;
        v.rec_tm = kDate;
        v.rec_tm[4] = static_cast<uint8_t>(n);
        v.m_vob_stin = 1;
        v.v_s_ptm = Ptm{1000, 0};
        v.v_e_ptm = Ptm{900000, 0};
        // The VOBU count identifies the VOB after a merge: VOB 3 has 4 VOBUs of 3 sectors, 12 in
        // all.
        v.vobu_entries.assign(n + 1u, Vobu(n));
        img.m_avfit.vobis.push_back(v);
    }
    for (uint16_t vob : cell_vobs) img.org_pgci.cells.push_back(MovieCell(vob, {}));
    for (size_t k = 0; k < program_cells.size(); ++k)
        img.org_pgci.pgis.push_back(Program(program_cells[k], "P" + std::to_string(k + 1), 0, 0xFFFF));
    return img;
}

NavImage RebuiltRichModel() {
    NavImage img = RichModel();
    EXPECT_EQ(RebuildImage(img), 0);
    return img;
}

// Works on a copy, so the caller's model keeps its own address fields.
std::vector<uint8_t> Serialize(NavImage image) {
    Result r = RebuildImage(image);
    EXPECT_TRUE(r == 0 || (static_cast<uint32_t>(r) >> 16) == 0xBEFF) << std::hex << r;
    // The buffer has exactly the computed length, so a WrittenLength that is too short makes
    // WriteImage refuse, and one that is too long shows in the size check.
    std::vector<uint8_t> out(WrittenLength(image));
    uint32_t size = static_cast<uint32_t>(out.size());
    EXPECT_EQ(WriteImage(image, out.data(), size), 0);
    EXPECT_EQ(size, out.size());
    return out;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Size(const std::vector<uint8_t>& b) { return static_cast<uint32_t>(b.size()); }

NavImage ParseValid(const std::vector<uint8_t>& b) {
    ImageSlot slot;
    EXPECT_EQ(ParseImage(slot, b, LoadMode::kValidating), 0);
    EXPECT_EQ(ValidateImage(slot.image), 0);
    return slot.image;
}

// The first call passes no buffer and only yields the count. A negative result is clamped to 0
// before it becomes a vector size, where it would turn into a huge number.
std::vector<VieVroEntry> VroData(const std::vector<uint8_t>& image, uint32_t program) {
    int32_t n = VIE_GetVroData(image.data(), Size(image), program, 0, nullptr, 0);
    EXPECT_GE(n, 0);
    std::vector<VieVroEntry> out(static_cast<size_t>(std::max(n, 0)));
    EXPECT_EQ(VIE_GetVroData(image.data(), Size(image), program, 12345, out.data(), 0), n);
    return out;
}

std::vector<uint8_t> SampleImage() { return ReadFile(NAVPATCH_TEST_DATA "/dvdvrconv_VR_MANGR.IFO"); }

// Uses at(), so an offset past the end throws instead of reading stray memory. Each byte is
// widened before its shift, which keeps a top byte of 0x80 or more out of the sign bit of an int.
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b.at(at)} << 24 | uint32_t{b.at(at + 1)} << 16 | uint32_t{b.at(at + 2)} << 8 | b.at(at + 3);
}
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) << 8 | b.at(at + 1));
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    Put16(b, at, static_cast<uint16_t>(v >> 16));
    Put16(b, at + 2, static_cast<uint16_t>(v));
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v >> 8);
    b.at(at + 1) = static_cast<uint8_t>(v);
}

}  // namespace vr::navpatch::testing

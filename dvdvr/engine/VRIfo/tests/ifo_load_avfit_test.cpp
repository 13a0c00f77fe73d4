/*
 * Tests the loaders of the movie and still file tables, LoadMAvfit and LoadSAvfit, against images
 * built field by field. MAvfit and SAvfit write a sound table and remember offsets at which a test
 * may damage it. The fixture's Load puts such an image at position 0 of a new tree and runs one
 * loader; the tests then look at the return code, the read position, the state, the dirty flag and
 * the cache lists. The last test runs both loaders in turn on a sample disc image, the second
 * starting where the first stopped.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/image_builder.h"

namespace vr::ifo {
namespace {

using testing::Image;

// More than 255, so that a VOBU size also needs the high bits that share a byte with the playback
// time.
constexpr uint32_t kVobuSectors = 300;

// M_AVFIT: two stream-information records (525/60 and 625/50, reserved
// V_ATR bits 5) and two VOBs. VOB 1 is seamless with an audio gap (23 + 12
// + 16 bytes before its time map) and has 3 time entries over 40 VOBUs;
// VOB 2 has one VOBU and follows VOB 1 in the file.
struct MAvfit {
    Image img;
    // Address fields are written as 0 and patched once the position they point to is known; the
    // tests also use these offsets to place their damage.
    size_t eaAt, sa1At, sa2At, vob1At, firstTmEntryAt;

    MAvfit() {
        img.Put(0xABCD, 2);
        img.Put(1, 1);
        img.Put(2, 1);
        eaAt = img.Put(0, 4);
        for (int tv = 0; tv < 2; ++tv) {
            img.Put(1u << 14 | uint32_t(tv) << 12 | 5, 2);
            img.Put(1, 1);
            img.Put(0, 1);
            // Neighbouring fields hold different values, so that a wrong shift shows up in the
            // checks: AcMode 3 from bit 21, AppFlag 1 from bit 16, QuantDRC 2 from bit 14,
            // NumChannel 1 from bit 8 and Bitrate 7 at the bottom.
            img.Put(3u << 21 | 1u << 16 | 2u << 14 | 1u << 8 | 7, 3);
            img.Put(0, 3);
            img.Put(0, 2);
            for (int i = 0; i < 16; ++i) img.Put(0x108080, 3);
        }
        img.Put(2, 2);
        sa1At = img.Put(0, 4);
        sa2At = img.Put(0, 4);

        vob1At = img.b.size();
        img.Patch(sa1At, vob1At, 4);
        // 0x90 sets bits 7 and 4. Bit 7 is SML_FLG, and bit 4 is worth 2 in A1_GAP_LOC, whose
        // lowest bit is bit 3. These two fields are why the SMLI and AGAPI blocks follow below;
        // VOB 2 has 0 here and neither block.
        img.Put(0x0090, 2);  // SML_FLG 1, A1_GAP_LOC 2
        img.Date(2024, 5, 6, 7, 8, 9);
        img.Put(12, 1);
        img.Put(1, 1);
        img.Ptm(1000, 0);
        img.Ptm(1000 + 40 * 3003, 0);
        img.Put(0x1122, 2);
        img.Ptm(11, 1);  // SMLI
        img.Ptm(22, 2);
        img.Ptm(33, 3);  // AGAPI
        img.Ptm(44, 4);
        img.Put(55, 2);
        img.Put(66, 2);
        img.Put(3, 2);  // TMAPI
        img.Put(40, 2);
        img.Put(5, 2);
        img.Put(0, 4);
        firstTmEntryAt = img.b.size();
        // VOBU numbers start at 1 and the address is the sum of the sizes before: VOBU 21 starts
        // at 20 * 300 = 6000 and VOBU 40 at 11700. An entry takes 7 bytes, so the third one lies
        // 14 bytes after the first.
        for (uint32_t n : {1u, 21u, 40u}) {
            img.Put(n, 2);
            img.Put(n == 1 ? 0 : 7, 1);
            img.Put((n - 1) * kVobuSectors, 4);
        }
        for (int i = 0; i < 40; ++i) {
            img.Put(9, 1);
            // The two low bits are the top of the size: 300 is 1 * 256 + 44, so the three bytes of
            // an entry are 9, 15 * 4 + 1 = 61 and 44.
            img.Put(15u << 2 | kVobuSectors >> 8, 1);
            img.Put(kVobuSectors & 0xFF, 1);
        }

        img.Patch(sa2At, img.b.size(), 4);
        img.Put(0, 2);
        img.Date(2024, 5, 6, 8, 0, 0);
        img.Put(0, 1);
        img.Put(2, 1);
        img.Ptm(5000, 0);
        // 3600 ticks of the 90 kHz clock are one 625/50 frame, so this VOB lasts 25 frames.
        img.Ptm(5000 + 25 * 3600, 0);
        img.Put(0, 2);
        img.Put(1, 2);
        img.Put(1, 2);
        img.Put(0, 2);
        // VOB 2 starts at sector 12000, right behind the 40 * 300 sectors of VOB 1. The field lies
        // 14 bytes before the end of the image, which is where the overlap row patches it.
        img.Put(40 * kVobuSectors, 4);
        img.Put(1, 2);
        img.Put(0, 1);
        img.Put(0, 4);
        img.Put(0, 1);
        img.Put(25u << 2, 1);
        img.Put(7, 1);
        // The end address is that of the last byte, hence one less than the size.
        img.Patch(eaAt, img.b.size() - 1, 4);
    }
};

class AvFileTables : public ::testing::Test {
protected:
    Result Load(const std::vector<uint8_t>& bytes, bool still = false, int32_t size = -1) {
        m.NewTree();
        m.state = kStateWritable;
        m.dirty = 0;
        // The manager gets a bare pointer into the vector, so the bytes must stay alive while the
        // loader runs.
        m.image = bytes.data();
        m.imageSize = size < 0 ? int32_t(bytes.size()) : size;
        m.imagePos = 0;
        return still ? m.LoadSAvfit() : m.LoadMAvfit();
    }
    template <class T>
    const T& At(const VrTaggedList* list, uint32_t i) {
        // The entries follow the list's header directly in memory. T must be the type the list was
        // filled with and i must be below its count; neither is checked here.
        return reinterpret_cast<const T*>(list + 1)[i];
    }

    CIfoManager m;
};

TEST_F(AvFileTables, MovieTableFillsTheHeadAndTheCaches) {
    MAvfit t;
    ASSERT_EQ(Load(t.img.b), kOk);
    EXPECT_EQ(m.imagePos, int32_t(t.img.b.size()));
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.dirty, 0);
    const auto& head = m.root->M_AVFIT.M_AVFITI;
    EXPECT_EQ(head.M_VOB_STI_Ns.GetValue(), 2);
    EXPECT_EQ(head.M_AVFIT_EA.GetValue(), t.img.b.size() - 1);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array[0].M_VOBI_SA.GetValue(), t.vob1At);

    const VrIfoCaches& caches = *m.Caches();
    ASSERT_EQ(caches.mVobSti->count, 2u);
    const auto& sti = At<VrMVobSti>(caches.mVobSti, 1);
    EXPECT_EQ(sti.video.VdCompMode, 1);
    EXPECT_EQ(sti.video.TvSystem, 1);
    EXPECT_EQ(sti.video.reserved, 5);  // reserved bits kept for the writer
    EXPECT_EQ(sti.numAudioStreams, 1u);
    EXPECT_EQ(sti.audio[0].AcMode, 3);
    EXPECT_EQ(sti.audio[0].AppFlag, 1);
    EXPECT_EQ(sti.audio[0].QuantDRC, 2);
    EXPECT_EQ(sti.audio[0].NumChannel, 1);
    EXPECT_EQ(sti.audio[0].Bitrate, 7);
    EXPECT_EQ(sti.palette[15].Y, 0x10);
    EXPECT_EQ(sti.palette[15].Cb, 0x80);

    ASSERT_EQ(caches.mVobi->count, 2u);
    const auto& v1 = At<VrMVobi>(caches.mVobi, 0);
    EXPECT_EQ(v1.SML_FLG, 1);
    EXPECT_EQ(v1.A1_GAP_LOC, 2);
    EXPECT_EQ(v1.recYear, 2024);
    EXPECT_EQ(v1.recSecond, 9);
    EXPECT_EQ(v1.VOB_REC_TM_SUB, 12);
    EXPECT_EQ(v1.M_VOB_STIN, 1);
    EXPECT_EQ(v1.vEndPtmBase, 1000u + 40 * 3003);
    EXPECT_EQ(v1.reserved1, 0x11u);
    EXPECT_EQ(v1.prevLastScrBase, 22u);
    EXPECT_EQ(v1.aGapLen1, 66u);
    EXPECT_EQ(v1.TM_OFS, 5u);
    ASSERT_EQ(v1.tmap->count, 3u);
    EXPECT_EQ(At<VrTmapEntry>(v1.tmap, 1).vobuEntryNumber, 21);
    EXPECT_EQ(At<VrTmapEntry>(v1.tmap, 2).vobuAddress, 39 * kVobuSectors);
    ASSERT_EQ(v1.vobu->count, 40u);
    EXPECT_EQ(At<VrVobuEntry>(v1.vobu, 39).VOBU_SZ, kVobuSectors);
    EXPECT_EQ(At<VrVobuEntry>(v1.vobu, 39).VOBU_PB_TM, 15);
    const auto& v2 = At<VrMVobi>(caches.mVobi, 1);
    EXPECT_EQ(v2.SML_FLG, 0);
    EXPECT_EQ(v2.ADR_OFS, 40 * kVobuSectors);
    EXPECT_EQ(At<VrVobuEntry>(v2.vobu, 0).VOBU_PB_TM, 25);
    // The size is answered in sectors, not bytes.
    EXPECT_EQ(m.GetVobDataSize(1, 1), int32_t(40 * kVobuSectors));
}

TEST_F(AvFileTables, MovieTableRepairsAndRefusals) {
    struct Row {
        const char* what;
        void (*damage)(MAvfit&);
        Result want;
        int state, dirty;
    };
    // A wrong end address is put right without setting the dirty flag, while a VOB address of 0 is
    // accepted and sets it. Time entries name VOBUs 1 to 40, so 0, 41 and 0x8001, which is
    // negative as a signed 16-bit number, are refused. VOB 2 moved to sector 100 falls inside VOB
    // 1, which covers 0 to 11999.
    const std::vector<Row> rows{
        {"end address off", [](MAvfit& t) { t.img.Patch(t.eaAt, 7, 4); }, kOk, 0, 0},
        // Read where the search pointers end, which is where the VOB is.
        {"VOB address 0", [](MAvfit& t) { t.img.Patch(t.sa1At, 0, 4); }, kOk, 0, 1},
        {"no movie file", [](MAvfit& t) { t.img.b[2] = 0; }, kOk, 0, 0},
        {"a file without stream information", [](MAvfit& t) { t.img.b[3] = 0; }, kOk, 1, 0},
        {"two movie files", [](MAvfit& t) { t.img.b[2] = 2; }, kErrNavData, 0, 0},
        {"65 stream informations", [](MAvfit& t) { t.img.b[3] = 65; }, kErrNavData, 0, 0},
        {"1000 VOBs", [](MAvfit& t) { t.img.Patch(t.sa1At - 2, 1000, 2); }, kErrNavData, 0, 0},
        {"time entry past the VOBUs", [](MAvfit& t) { t.img.Patch(t.firstTmEntryAt + 14, 41, 2); }, kErrNavData, 0, 0},
        {"time entry 0", [](MAvfit& t) { t.img.Patch(t.firstTmEntryAt, 0, 2); }, kErrNavData, 0, 0},
        {"time entry negative", [](MAvfit& t) { t.img.Patch(t.firstTmEntryAt, 0x8001, 2); }, kErrNavData, 0, 0},
        {"VOBs overlap", [](MAvfit& t) { t.img.Patch(t.img.b.size() - 14, 100, 4); }, kErrNavData, 0, 0},
        {"VOB address past the end", [](MAvfit& t) { t.img.Patch(t.sa2At, 0x7FFFFFF0, 4); }, kErrNavData, 0, 0},
    };
    for (const Row& r : rows) {
        MAvfit t;
        r.damage(t);
        EXPECT_EQ(Load(t.img.b), r.want) << r.what;
        EXPECT_EQ(m.state, r.state) << r.what;
        EXPECT_EQ(m.dirty, r.dirty) << r.what;
    }
    MAvfit t;
    t.img.Patch(t.eaAt, 7, 4);
    ASSERT_EQ(Load(t.img.b), kOk);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFITI.M_AVFIT_EA.GetValue(), t.img.b.size() - 1);
    t.img.b[2] = 0;
    ASSERT_EQ(Load(t.img.b), kOk);
    EXPECT_EQ(m.imagePos, 0);  // left at the table's start
    EXPECT_EQ(m.Caches()->mVobi, nullptr);
    EXPECT_EQ(m.Caches()->mVobSti, nullptr);
}

TEST_F(AvFileTables, MovieTableCutShortNeverLoads) {
    MAvfit t;
    for (size_t n = 0; n < t.img.b.size(); ++n) {
        // A wrong end address alone is accepted, so each cut has to be noticed by the reads
        // running out of bytes. The lengths start at 0, an empty image.
        const std::vector<uint8_t> cut(t.img.b.begin(), t.img.b.begin() + long(n));
        EXPECT_EQ(Load(cut), kErrNavData) << n;
    }
}

// S_AVFIT: `vSti` still stream informations, one group of pictures with
// MAP_TY 0 to 3 (the last with additional-audio entry `aaEntry`), one
// additional-audio stream information and one group of two entries.
struct SAvfit {
    Image img;
    size_t eaAt;

    // The defaults give a sound table; 70 stream informations and entry number 65 are the damaged
    // forms used below.
    explicit SAvfit(int vSti = 1, int aaEntry = 2) {
        img.Put(1, 1);
        img.Put(1, 1);
        img.Put(uint32_t(vSti), 1);
        img.Put(1, 1);
        eaAt = img.Put(0, 4);
        for (int i = 0; i < vSti; ++i) {
            img.Put(1u << 14 | uint32_t(i == 1) << 12, 2);
            img.Put(2u << 13 | 1u << 6 | 2, 2);
            img.Put(0, 2);
            for (int k = 0; k < 16; ++k) img.Put(0x108080, 3);
        }
        img.Put(1, 2);
        const size_t sa = img.Put(0, 4);
        img.Patch(sa, img.b.size(), 4);
        img.Put(4, 1);
        img.Put(1, 1);
        img.Date(2024, 1, 2, 3, 4, 5);
        img.Date(2024, 1, 2, 3, 9, 5);
        img.Put(77, 4);
        img.Put(0xBEEF, 2);
        // The first byte holds MAP_TY in bits 7 and 6, the erased flag in bit 5 and the number of
        // sub-picture streams at the bottom; the video size follows. MAP_TY decides the entry's
        // length: 0 ends after these 2 bytes, 1 adds 4 bytes for the picture's own audio, 2 adds 3
        // bytes naming a group and entry of additional audio, and 3 adds both, own audio first,
        // for 9 bytes. A type read wrongly would shift everything behind it.
        img.Put(0u << 6 | 1, 1);  // no audio, one sub-picture stream
        img.Put(10, 1);
        img.Put(1u << 6 | 1u << 5, 1);  // own audio, erased
        img.Put(11, 1);
        img.Put(4, 2);
        img.Put(59, 2);
        img.Put(2u << 6, 1);  // additional audio
        img.Put(12, 1);
        img.Put(1, 2);
        img.Put(1, 1);
        img.Put(3u << 6, 1);  // both
        img.Put(13, 1);
        img.Put(5, 2);
        img.Put(61, 2);
        img.Put(1, 2);
        img.Put(uint32_t(aaEntry), 1);
        img.Put(2u << 13 | 2, 2);  // S_AA_STI
        img.Put(1, 2);             // S_AAFI
        const size_t aaSa = img.Put(0, 4);
        img.Patch(aaSa, img.b.size(), 4);
        img.Put(2, 1);
        img.Put(1, 1);
        img.Put(88, 4);
        img.Put(1u << 5, 1);
        img.Put(7, 2);
        img.Put(99, 2);
        img.Put(0, 1);
        img.Put(8, 2);
        img.Put(100, 2);
        img.Patch(eaAt, img.b.size() - 1, 4);
    }
};

TEST_F(AvFileTables, StillTableFillsTheCaches) {
    SAvfit t;
    ASSERT_EQ(Load(t.img.b, true), kOk);
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.imagePos, int32_t(t.img.b.size()));
    const VrIfoCaches& caches = *m.Caches();
    ASSERT_EQ(caches.sVobSti->count, 1u);
    EXPECT_EQ(At<VrSVobSti>(caches.sVobSti, 0).AcMode, 2);
    EXPECT_EQ(At<VrSVobSti>(caches.sVobSti, 0).QuantDRC, 1);
    EXPECT_EQ(At<VrSVobSti>(caches.sVobSti, 0).NumChannel, 2);
    ASSERT_EQ(caches.sVogi->count, 1u);
    const auto& g = At<VrSVogi>(caches.sVogi, 0);
    EXPECT_EQ(g.S_VOB_STIN, 1);
    EXPECT_EQ(g.S_VOG_SA, 77u);
    EXPECT_EQ(g.firstMinute, 4);
    EXPECT_EQ(g.lastMinute, 9);
    EXPECT_EQ(g.zero1, 0xBEEFu);  // reserved bytes kept
    ASSERT_EQ(g.entries->count, 4u);
    const auto& p1 = At<VrStillVobEntry>(g.entries, 0);
    EXPECT_EQ(p1.SPST_Ns, 1);
    EXPECT_EQ(p1.videoSize, 10);
    const auto& p2 = At<VrStillVobEntry>(g.entries, 1);
    EXPECT_EQ(p2.TE, 1);
    EXPECT_EQ(p2.audioPlaybackTime, 59);
    const auto& p4 = At<VrStillVobEntry>(g.entries, 3);
    EXPECT_EQ(p4.MAP_TY, 3);
    EXPECT_EQ(p4.audioSize, 5);
    EXPECT_EQ(p4.aaEntryNumber, 2);
    ASSERT_EQ(caches.sAaSti->count, 1u);
    ASSERT_EQ(caches.sAagi->count, 1u);
    const auto& aag = At<VrSAagi>(caches.sAagi, 0);
    EXPECT_EQ(aag.S_AAG_SA, 88u);
    ASSERT_EQ(aag.entries->count, 2u);
    EXPECT_EQ(At<VrAaEntry>(aag.entries, 0).TE, 1);
    EXPECT_EQ(At<VrAaEntry>(aag.entries, 1).value2, 100);
    m.root->S_AVFIT.S_AVFITI.S_AA_STI_Ns.SetValue(1);
    // One term per picture: its video, its own audio and the additional audio it names. Pictures 3
    // and 4 name entries 1 and 2, of sizes 7 and 8. The sum is 70 and includes picture 2 and audio
    // entry 1, although both are marked erased.
    EXPECT_EQ(m.GetVobDataSize(2, 1), 10 + (11 + 4) + (12 + 7) + (13 + 5 + 8));
}

TEST_F(AvFileTables, StillTableRepairsAndRefusals) {
    // Six records more than the list keeps. The group lies behind them, so the loader has to step
    // over the bytes it drops to find it.
    SAvfit many(70);
    ASSERT_EQ(Load(many.img.b, true), kOk);
    EXPECT_EQ(m.state, kStateWriteProtected);
    EXPECT_EQ(m.Caches()->sVobSti->count, 64u);
    EXPECT_EQ(m.root->S_AVFIT.S_AVFITI.S_VOB_STI_Ns.GetValue(), 64);
    EXPECT_EQ(m.Caches()->sVogi->count, 1u);  // the 6 records past 64 were skipped

    SAvfit entry65(1, 65);
    ASSERT_EQ(Load(entry65.img.b, true), kOk);
    EXPECT_EQ(m.state, kStateWriteProtected);
    const auto& g = At<VrSVogi>(m.Caches()->sVogi, 0);
    // MAP_TY falls from 3 to 1: the link to the additional audio is dropped and the picture's own
    // audio stays.
    EXPECT_EQ(At<VrStillVobEntry>(g.entries, 3).MAP_TY, 1);
    EXPECT_EQ(At<VrStillVobEntry>(g.entries, 3).aaEntryNumber, 0);

    struct Row {
        const char* what;
        size_t at;
        uint64_t value;
        int bytes;
        Result want;
    };
    SAvfit base;
    // 8 bytes of header and one stream information of 6 + 16 * 3 = 54 bytes, so the group count
    // sits at 62 and the group's address at 64.
    const size_t groupsAt = 8 + 54;
    for (const Row& r : std::vector<Row>{{"two still files", 0, 2, 1, kErrNavData},
                                         {"no group", groupsAt, 0, 2, kErrNavData},
                                         {"1000 groups", groupsAt, 1000, 2, kErrNavData},
                                         {"group past the end", groupsAt + 2, 0x7FFF0000, 4, kErrNavData},
                                         {"end address off", 4, 3, 4, kOk}}) {
        SAvfit t;
        t.img.Patch(r.at, r.value, r.bytes);
        EXPECT_EQ(Load(t.img.b, true), r.want) << r.what;
    }
    SAvfit t;
    for (size_t n = 0; n < t.img.b.size(); ++n) {
        const std::vector<uint8_t> cut(t.img.b.begin(), t.img.b.begin() + long(n));
        const Result rc = Load(cut, true);
        EXPECT_TRUE(rc == kErrNavData) << n << " " << rc;
    }
}

TEST_F(AvFileTables, PublicSampleImage) {
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Also catches a file that could not be opened, since that reads as an empty image.
    ASSERT_EQ(image.size(), 2226u);
    const auto at = [&](size_t o) { return uint32_t(image[o] << 24 | image[o + 1] << 16 | image[o + 2] << 8 | image[o + 3]); };
    // Load is not used here, because the table starts at the address stored at byte 256 and not at
    // position 0.
    m.NewTree();
    m.image = image.data();
    m.imageSize = int32_t(image.size());
    m.imagePos = int32_t(at(256));  // M_AVFIT_SA
    ASSERT_EQ(m.LoadMAvfit(), kOk);
    EXPECT_EQ(uint32_t(m.imagePos), at(260));  // S_AVFIT follows without a gap
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.dirty, 0);

    const VrIfoCaches& caches = *m.Caches();
    ASSERT_EQ(caches.mVobSti->count, 1u);
    EXPECT_EQ(At<VrMVobSti>(caches.mVobSti, 0).video.TvSystem, 0);
    ASSERT_EQ(caches.mVobi->count, 3u);
    // The figures agree with each other: 3534848 / 2048 = 1726 sectors, which is where the second
    // VOB starts, and 1726 + 2965504 / 2048 = 3174 is where the third one starts.
    const uint32_t vobus[] = {62, 52, 42}, address[] = {0, 1726, 3174}, bytes[] = {3534848, 2965504, 2394112};
    const uint8_t minute[] = {32, 33, 33}, second[] = {7, 5, 37};
    for (uint32_t i = 0; i < 3; ++i) {
        const auto& vob = At<VrMVobi>(caches.mVobi, i);
        EXPECT_EQ(vob.vobu->count, vobus[i]) << i;
        EXPECT_EQ(vob.ADR_OFS, address[i]) << i;
        EXPECT_EQ(vob.recYear, 2019) << i;
        EXPECT_EQ(vob.recHour, 22) << i;
        EXPECT_EQ(vob.recMinute, minute[i]) << i;
        EXPECT_EQ(vob.recSecond, second[i]) << i;
        EXPECT_EQ(m.GetVobDataSize(1, int32_t(i + 1)), int32_t(bytes[i] / 2048)) << i;
    }

    // Goes on from the position the movie loader left. Finding no still file, the loader must
    // leave that position alone and create no list.
    ASSERT_EQ(m.LoadSAvfit(), kOk);  // no still file
    EXPECT_EQ(uint32_t(m.imagePos), at(260));
    EXPECT_EQ(m.Caches()->sVogi, nullptr);
    EXPECT_GT(m.GetIfoSpaceCapacity(0), 0);
}

}  // namespace
}  // namespace vr::ifo

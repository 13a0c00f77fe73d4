/*
 * Loads whole images through the manager's public entry and checks the result code together with
 * the tree that is left. Each test takes a good image, overwrites a few bytes at a fixed offset or
 * cuts the end off, and loads it into the same manager, so a load must also replace what the one
 * before left. The expected codes sort damage into kinds: an error with an empty tree, a
 * write-protected disc, a repair that is still to be saved, or no complaint at all.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/big_endian.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/largest_disc.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

class LoadImage : public ::testing::Test {
protected:
    // There is no disc handle and the file read counts as successful, so the result depends on the
    // image alone.
    Result Load(const std::vector<uint8_t>& image) {
        return m.LoadIfo(nullptr, image.data(), int32_t(image.size()), kOk, 0);
    }
    CIfoManager m;
};

TEST_F(LoadImage, PublicSampleLoadsWhole) {
    const auto image = testing::PublicSample();
    ASSERT_EQ(image.size(), 2226u);
    EXPECT_EQ(Load(image), kOk);
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.tvSystem, 0);
    EXPECT_EQ(m.charSet, 0x12);
    const auto& org = m.root->ORG_PGCI;
    ASSERT_EQ(org.PGC_GI.PG_Ns.GetValue(), 3);
    const char* titles[] = {"TEST1", "TEST2", "TEST3"};
    for (int i = 0; i < 3; ++i) {
        // The titles are in the other character set's half (CHRS 0x12).
        EXPECT_TRUE(org.PGI_Array[i].PRM_TXTI.TXTI_OTHER.IsEqualText(titles[i])) << i;
        EXPECT_EQ(org.PGI_Array[i].startCellId.GetValue(), i + 1) << i;
    }
    ASSERT_EQ(m.Caches()->mVobi->count, 3u);
    // The stored size is in bytes and the answer in sectors of 2048 bytes: 3534848 / 2048 = 1726.
    EXPECT_EQ(m.GetPGDataSize(1), 3534848 / 2048);
    EXPECT_GT(m.GetCellsDuration(0, 1, -1, 0), 0);
    EXPECT_EQ(m.root->MNFIT.MNFITI.MNFI_Ns.GetValue(), int(m.root->MNFIT.MNFI_Array.GetCount()));
}

TEST_F(LoadImage, ManagerInformationChecks) {
    struct Row {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        Result want;
        // The value expected after the load, or -1 where the row does not check it.
        int stillTime;
    };
    // Bytes are patched at absolute offsets of the image. A still time of 0 becomes 1 without a
    // report, while 11 is cut to 10 and reported as a repair. A manufacturer table address behind
    // the running position protects the disc, whereas an address of 0 only counts as a repair.
    for (const Row& r : std::vector<Row>{{"identifier", 0, {'X'}, kErrNavData, -1},
                                         {"version 0x0007", 32, {0, 7}, kErrNavData, -1},
                                         {"version 0x0008", 32, {0, 8}, kOk, -1},
                                         {"version 0x0019", 32, {0, 0x19}, kErrWriteProtected, -1},
                                         {"still time 0", 66, {0}, kOk, 1},
                                         {"still time 11", 66, {11}, kErrRepaired, 10},
                                         {"101 playlists", 515, {101}, kErrWriteProtected, -1},
                                         {"MNFIT behind", 356, {0, 0, 0, 8}, kErrWriteProtected, -1},
                                         {"no MNFIT", 356, {0, 0, 0, 0}, kErrRepaired, -1}}) {
        auto image = testing::PublicSample();
        std::copy(r.bytes.begin(), r.bytes.end(), image.begin() + long(r.at));
        EXPECT_EQ(Load(image), r.want) << r.what;
        if (r.stillTime >= 0) {
            EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), r.stillTime) << r.what;
        }
        // After an error the tree must be empty, not half filled from the damaged image.
        if (r.want == kErrNavData) {
            EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 0) << r.what;
        }
    }
}

TEST_F(LoadImage, DamagedImagesNeverReadOutsideTheirBytes) {
    const auto image = testing::PublicSample();
    for (size_t n = 0; n < image.size(); ++n) {
        // The copy holds exactly n bytes, so a read past the end leaves its allocation and a
        // memory checker can see it.
        const std::vector<uint8_t> cut(image.begin(), image.begin() + long(n));
        const Result rc = Load(cut);
        EXPECT_TRUE(rc == kErrNavData || rc == kErrRepaired || rc == kErrWriteProtected || rc == kOk) << n;
        // Below 600 bytes no piece is usable. Longer ones may load in part, so any of the four
        // results is accepted.
        if (n < 600) {
            EXPECT_EQ(rc, kErrNavData) << n;
        }
    }
    // Start addresses past the end or behind the running position.
    for (size_t at : {256u, 260u, 304u}) {
        // 0x7F in the top byte puts the address far past the 2226 bytes. The second variant sets
        // it to 8, which lies before the data already read. Unlike the tables at 308 and 356,
        // these cannot be left out, so both variants are errors.
        auto bad = image;
        bad[at] = 0x7F;
        EXPECT_EQ(Load(bad), kErrNavData) << at;
        bad = image;
        std::fill(bad.begin() + long(at), bad.begin() + long(at) + 4, 0);
        bad[at + 3] = 8;
        EXPECT_EQ(Load(bad), kErrNavData) << at;
    }
}

// A playlist chain table that is refused takes its playlists with it; the
// rest of the image still loads.
TEST_F(LoadImage, RefusedPlaylistChainsDropThePlaylists) {
    std::vector<uint8_t> largest(kIfoImageMax);
    {
        CIfoManager built;
        testing::BuildLargestDisc(built);
        int32_t size = -1;
        built.dirty = 1;
        ASSERT_EQ(built.SaveImageBlocks(largest.data(), int32_t(largest.size()), &size), kOk);
        largest.resize(size_t(size));
    }
    // Offset 308 holds the start of the playlist chain table, which is needed to reach the count
    // and the pointers inside it.
    const uint32_t chains = LoadBE32(&largest[308]);
    struct Row {
        const char* what;
        size_t at;
        std::vector<uint8_t> bytes;
        Result want;
    };
    // The last row hits pointer 51, behind the 6-byte table head and 50 pointers of 4 bytes. One
    // bad chain drops all playlists, and the result is still kOk, so the code alone does not tell
    // a caller that they are gone.
    for (const Row& r : std::vector<Row>{
             {"chain count differs", chains + 1, {98}, kErrWriteProtected},
             {"table behind the position", 308, {0, 0, 0, 8}, kErrWriteProtected},
             {"a chain past the end", chains + 6 + 4 * 50, {0x7F, 0, 0, 0}, kOk}}) {
        auto image = largest;
        std::copy(r.bytes.begin(), r.bytes.end(), image.begin() + long(r.at));
        EXPECT_EQ(Load(image), r.want) << r.what;
        const auto& playlists = m.root->RTR_VMGI.PL_SRPT;
        EXPECT_EQ(playlists.PL_SRPTI.PL_SRP_Ns.GetValue(), 0) << r.what;
        EXPECT_EQ(playlists.PL_SRP_Array.GetCount(), 0) << r.what;
        EXPECT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 0) << r.what;
        // Programs and texts are stored apart from the playlists and must come through complete,
        // the texts even though they are read after the refused table.
        EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 99) << r.what;
        EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 99) << r.what;
    }
}

}  // namespace
}  // namespace vr::ifo

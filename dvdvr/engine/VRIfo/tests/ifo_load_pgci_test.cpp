/*
 * Checks how the manager reads program chains and the tables behind them from hand-built byte
 * images. The helpers append fields in stored order and keep the offsets that a test later
 * damages. A fixture then points the manager at those bytes and calls one loader directly, without
 * loading a whole image. The chain loader gets its position as an argument and returns where it
 * ended or a negative error, while the table loaders start at the running position and move it.
 * The manager holds a bare pointer to the bytes, so the vector must outlive the call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/image_builder.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

using testing::Image;
using testing::kF525;
using testing::kF625;

// The original chain of the sample disc as stored: program 1 (protected,
// reserved PG_TY bits 5) with a movie cell of VOB 1 holding an entry point
// and a user marker, and a cell of VOB 2; program 2 with a still cell over
// pictures 1..4 with an entry point on picture 2.
struct OrgPgci {
    Image img;
    size_t cTy1At, vob2At;

    OrgPgci() {
        img.Put(0, 1);
        img.Put(2, 1);
        img.Put(3, 2);
        for (int p = 0; p < 2; ++p) {
            img.Put(0, 1);
            img.Put(p == 0 ? 0x85 : 0, 1);
            img.Put(p == 0 ? 2 : 1, 2);
            img.Text(p == 0 ? "TEST1" : "TEST2");
            img.Put(0, 2);
            img.Put(0xFFFF, 2);
            img.Put(0xFFFFFFFFFFFFull, 6);
        }
        // The first cell starts behind the 4-byte head, two program records of 142 bytes and three
        // 4-byte pointers: 4 + 284 + 12 = 300. The other two pointers stay 0 and the chain still
        // loads, so later cells are read one after another, not through their own pointers.
        img.Put(4 + 2 * 142 + 12, 4);
        img.Put(0, 4);
        img.Put(0, 4);
        img.Put(0, 1);
        cTy1At = img.Put(0x00, 1);
        img.Put(1, 2);
        img.Put(2, 2);
        img.Ptm(0, 0);
        img.Ptm(100 * kF525, 0);
        // An entry point of type 0 ends after its time, while type 0x40 has a primary text behind
        // it, so entry points differ in length.
        img.Put(0x00, 1);
        img.Ptm(10 * kF525, 0);
        img.Put(0x40, 1);  // a user marker
        img.Ptm(20 * kF525, 0);
        img.Text("mark");
        img.Put(0, 1);
        img.Put(0x00, 1);
        vob2At = img.Put(2, 2);
        img.Put(0, 2);
        img.Ptm(1000 * kF625, 0);
        img.Ptm(1050 * kF625, 0);
        img.Put(0, 1);
        img.Put(0x20, 1);
        img.Put(1, 2);
        img.Put(1, 2);
        img.Put(1, 1);
        img.Put(4, 1);
        img.Put(0x00, 1);
        img.Put(2, 1);
    }
};

// A playlist's chain: one cell over frames 10..40 of VOB 1.
void PlaylistChain(Image& img, int programs) {
    img.Put(0, 1);
    img.Put(uint32_t(programs), 1);
    img.Put(1, 2);
    // The cell lies at 8, behind the 4-byte head and one 4-byte pointer. No program record is
    // written even when programs is 1, so a loader that skipped one would miss the cell.
    img.Put(8, 4);
    img.Put(0, 1);
    img.Put(0, 1);
    img.Put(1, 2);
    img.Put(0, 2);
    img.Ptm(10 * kF525, 0);
    img.Ptm(40 * kF525, 0);
}

class LoadPgci : public testing::SampleDisc {
protected:
    // Clears state and dirty so that both show what this load did, but leaves the entry point and
    // marker counts, which add up over the disc. A test that loads more than once has to set them
    // itself.
    int32_t Load(const std::vector<uint8_t>& bytes, int32_t kind, CNdRtrPGCI& pgci) {
        m.image = bytes.data();
        m.imageSize = int32_t(bytes.size());
        m.state = kStateWritable;
        m.dirty = 0;
        return m.LoadPgci(kind, pgci, 0);
    }
    CNdRtrPGCI fresh;
};

TEST_F(LoadPgci, OriginalChainWithProgramsCellsAndEntryPoints) {
    OrgPgci t;
    ASSERT_EQ(Load(t.img.b, 0, fresh), int32_t(t.img.b.size()));
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.dirty, 0);
    // Two entry points in the first cell, none in the second and one in the still cell; the user
    // marker counts in both totals.
    EXPECT_EQ(m.epCount, 3);
    EXPECT_EQ(m.userMarkerCount, 1);
    ASSERT_EQ(fresh.PGI_Array.GetCount(), 2);
    const auto& pg1 = fresh.PGI_Array[0];
    EXPECT_EQ(pg1.PG_TY.Protect.GetValue(), 1u);
    EXPECT_EQ(pg1.PG_TY.GetData()[0], 0x85);  // reserved bits kept
    EXPECT_TRUE(pg1.PRM_TXTI.TXTI_ASCII.IsEqualText("TEST1"));
    EXPECT_EQ(pg1.THM_PTRI.CN.GetValue(), 0xFFFF);
    // The start cell is not stored. It follows from the cells of the programs before it: 1 + 2 =
    // 3.
    EXPECT_EQ(fresh.PGI_Array[1].startCellId.GetValue(), 3);
    ASSERT_EQ(fresh.CI_Array.GetCount(), 3);
    const auto& movie = fresh.CI_Array[0].M_CI;
    EXPECT_EQ(movie.M_C_GI.C_EPI_Ns.GetValue(), 2);
    ASSERT_EQ(movie.M_C_EPI_Array.GetCount(), 2);
    EXPECT_EQ(movie.M_C_EPI_Array[1].EP_TY.EP_TY1.GetValue(), 1u);
    EXPECT_EQ(movie.M_C_EPI_Array[1].EP_PTM.PTM_base.GetValue(), 20 * kF525);
    EXPECT_TRUE(movie.M_C_EPI_Array[1].PRM_TXTI().TXTI_ASCII.IsEqualText("mark"));
    EXPECT_FALSE(movie.M_C_EPI_Array[0].PRM_TXTI().IsValid());
    const auto& still = fresh.CI_Array[2].S_CI();
    EXPECT_EQ(fresh.CI_Array[2].C_TY.C_TY1.GetValue(), 1u);
    EXPECT_EQ(still.S_C_GI.E_S_VOB_ENTN.GetValue(), 4);
    EXPECT_EQ(still.S_C_EPI_Array[0].S_VOB_ENTN.GetValue(), 2);

    // The chain's arithmetic works on what was read.
    m.root->ORG_PGCI.Assign(fresh);
    // 100 frames in kF525 units plus 50 in kF625 units, so each cell has to be divided by its own
    // VOB's frame length.
    EXPECT_EQ(m.GetCellsDuration(0, 1, -1, 0), 150);
}

TEST_F(LoadPgci, DiscWideLimitsOfEntryPointsAndUserMarkers) {
    OrgPgci t;
    // The chain's marker would be number 100. It stays as a plain entry point without text, and
    // the full size as result shows that the bytes of the text are still skipped.
    m.userMarkerCount = 99;
    ASSERT_EQ(Load(t.img.b, 0, fresh), int32_t(t.img.b.size()));
    EXPECT_EQ(m.dirty, 1);
    EXPECT_EQ(fresh.CI_Array[0].M_CI.M_C_EPI_Array[1].EP_TY.EP_TY1.GetValue(), 0u);
    EXPECT_FALSE(fresh.CI_Array[0].M_CI.M_C_EPI_Array[1].PRM_TXTI().IsValid());

    CNdRtrPGCI second;
    // Room for one more entry point up to 1998: the first cell keeps one of its two and the still
    // cell none. The marker count is cleared so that only this limit acts.
    m.epCount = 1997;
    m.userMarkerCount = 0;
    ASSERT_EQ(Load(t.img.b, 0, second), int32_t(t.img.b.size()));
    EXPECT_EQ(m.dirty, 1);
    EXPECT_EQ(second.CI_Array[0].M_CI.M_C_GI.C_EPI_Ns.GetValue(), 1);
    EXPECT_EQ(second.CI_Array[2].S_CI().S_C_GI.C_EPI_Ns.GetValue(), 0);
    EXPECT_EQ(second.CI_Array[2].S_CI().S_C_EPI_Array.GetCount(), 0);
    EXPECT_EQ(m.epCount, 1998);
}

TEST_F(LoadPgci, DamagedChains) {
    {
        OrgPgci t;
        t.img.b[t.cTy1At] = 0x40;  // cell type 2
        EXPECT_EQ(Load(t.img.b, 0, fresh), kErrNavData);
    }
    {
        OrgPgci t;
        t.img.Patch(t.vob2At, 7, 2);  // a VOB that is not there
        CNdRtrPGCI chain;
        EXPECT_EQ(Load(t.img.b, 0, chain), kErrNavData);
        // Cell 2 of 3 fails. The count and the array both end with that cell, so they still agree
        // after the error.
        EXPECT_EQ(chain.PGC_GI.CI_SRP_Ns.GetValue(), 2);
        EXPECT_EQ(chain.CI_Array.GetCount(), 2);
    }
    OrgPgci t;
    // Every shorter piece has to fail, the empty one included. The counts are cleared because a
    // load that fails may already have added to them.
    for (size_t n = 0; n < t.img.b.size(); ++n) {
        const std::vector<uint8_t> cut(t.img.b.begin(), t.img.b.begin() + long(n));
        CNdRtrPGCI chain;
        m.epCount = m.userMarkerCount = 0;
        EXPECT_LT(Load(cut, 0, chain), 0) << n;
    }
}

TEST_F(LoadPgci, PlaylistChainsHoldNoPrograms) {
    Image img;
    PlaylistChain(img, 1);  // a program in a playlist's chain
    // The full size as result shows that the program count is dropped without skipping a record.
    // The cell is still read, but the disc becomes write protected.
    EXPECT_EQ(Load(img.b, 1, fresh), int32_t(img.b.size()));
    EXPECT_EQ(fresh.PGC_GI.PG_Ns.GetValue(), 0);
    EXPECT_EQ(m.state, kStateWriteProtected);
    EXPECT_EQ(fresh.CI_Array.GetCount(), 1);

    Image none;
    none.Put(0, 1);
    none.Put(0, 1);
    // The five cells announced here are not looked for, because the program count is 0.
    none.Put(5, 2);
    EXPECT_EQ(Load(none.b, 0, fresh), 4);  // an original chain without programs ends at its head
}

}  // namespace
}  // namespace vr::ifo

namespace vr::ifo {
namespace {

class LoadTables : public testing::SampleDisc {
protected:
    // Also rewinds the running position, which the table loaders read from and leave behind the
    // table.
    void Use(const std::vector<uint8_t>& bytes) {
        m.image = bytes.data();
        m.imageSize = int32_t(bytes.size());
        m.imagePos = 0;
        m.state = kStateWritable;
        m.dirty = 0;
    }
};

TEST_F(LoadTables, PlaylistChainTable) {
    auto image = [](int chains) {
        Image img;
        img.Put(0, 1);
        img.Put(uint32_t(chains), 1);
        const size_t ea = img.Put(0, 4);
        img.Put(6 + 4 * uint32_t(chains), 4);
        // All pointers name the same chain, so a table of two needs no second cell list.
        for (int i = 1; i < chains; ++i) img.Put(6 + 4 * uint32_t(chains), 4);
        PlaylistChain(img, 0);
        // An end address names the last byte of a table, not the one after it.
        img.Patch(ea, img.b.size() - 1, 4);
        return img.b;
    };
    auto& pls = m.root->RTR_VMGI.PL_SRPT;
    // The table must hold as many chains as there are playlists. With one playlist, one chain
    // loads and two make the disc write protected.
    pls.PL_SRPTI.PL_SRP_Ns.SetValue(1);
    pls.PL_SRP_Array.SetNumofElements(1);
    const auto one = image(1);
    Use(one);
    ASSERT_EQ(m.LoadUdPgcit(), kOk);
    EXPECT_EQ(m.imagePos, int32_t(one.size()));
    ASSERT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 1);
    EXPECT_EQ(m.GetCellsDuration(1, 1, -1, 0), 30);

    const auto two = image(2);
    Use(two);
    EXPECT_EQ(m.LoadUdPgcit(), kErrWriteProtected);
    EXPECT_EQ(m.state, kStateWriteProtected);

    // This comes last because it spoils the tree for the steps above. Playlist chains over an
    // original chain without programs are an error, not just a reason for write protection.
    m.root->ORG_PGCI.PGC_GI.PG_Ns.SetValue(0);
    Use(one);
    EXPECT_EQ(m.LoadUdPgcit(), kErrNavData);
}

TEST_F(LoadTables, TextDataManager) {
    auto image = [](uint32_t endAddress) {
        Image img;
        img.Put(0x12, 1);
        img.Put(0, 1);
        img.Put(2, 2);
        img.Put(endAddress, 4);
        // The texts follow the 8-byte head and two 4-byte pointers: 5 bytes at 16 and 2 bytes at
        // 21. The last byte is 22, so the position ends at 23.
        img.Put(16, 2);
        img.Put(5, 2);
        img.Put(21, 2);
        img.Put(2, 2);
        for (int b : {0x30, 3, int('a'), int('b'), int('c'), 0x31, 0}) img.Put(uint64_t(b), 1);
        return img.b;
    };
    const auto texts = image(22);
    Use(texts);
    EXPECT_EQ(m.LoadTxtdtMg(), kOk);
    EXPECT_EQ(m.imagePos, 23);
    const auto& t = m.root->TXTDT_MG;
    ASSERT_EQ(t.IT_TXT_Array.GetCount(), 2);
    EXPECT_EQ(t.IT_TXT_Array[0].GetLength(), 5);
    EXPECT_EQ(t.IT_TXT_Array[0].GetData()[4], 'c');
    EXPECT_EQ(t.IT_TXT_Array[1].GetLength(), 2);

    // A program that names text 1 has to lose that number when the table is refused, or it would
    // name a text that does not exist.
    m.root->ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(1);
    m.root->TXTDT_MG.IT_TXT_SRP_Array.SetNumofElements(0);
    m.root->TXTDT_MG.IT_TXT_Array.SetNumofElements(0);
    const auto tooLong = image(0x8001);
    Use(tooLong);
    EXPECT_EQ(m.LoadTxtdtMg(), kErrWriteProtected);
    EXPECT_EQ(m.root->TXTDT_MG.TXTDTI.IT_TXT_SRP_Ns.GetValue(), 0);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 0);
    EXPECT_EQ(m.root->ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.GetValue(), 0);
}

TEST_F(LoadTables, ManufacturerInformation) {
    Image img;
    img.Put(2, 2);
    const size_t ea = img.Put(0, 4);
    for (int i = 0; i < 32; ++i) img.Put('L', 1);
    // The records start at 42 (2 + 4 + 32 + two 2-byte pointers) and at 82. No data length is
    // stored: it is the distance to the next record or the table's end, less 37 bytes of
    // identifier and date. That gives 82 - 42 - 37 = 3 and 123 - 82 - 37 = 4.
    img.Put(42, 2);
    img.Put(82, 2);
    for (int i = 0; i < 32; ++i) img.Put('A', 1);
    img.Date(2020, 1, 2, 3, 4, 5);
    img.Put(0x010203, 3);
    for (int i = 0; i < 32; ++i) img.Put('B', 1);
    img.Date(2021, 1, 2, 3, 4, 5);
    img.Put(0x04050607, 4);
    img.Patch(ea, img.b.size() - 1, 4);
    Use(img.b);
    EXPECT_EQ(m.LoadMnfit(), kOk);
    EXPECT_EQ(m.imagePos, int32_t(img.b.size()));
    const auto& t = m.root->MNFIT;
    ASSERT_EQ(t.MNFI_Array.GetCount(), 2);
    EXPECT_EQ(t.MNFI_Array[0].MNFI_DT.GetLength(), 3);
    EXPECT_EQ(t.MNFI_Array[1].MNFI_DT.GetLength(), 4);
    EXPECT_EQ(t.MNFI_Array[1].MNFI_REC_TM.Year.GetValue(), 2021u);
    EXPECT_EQ(t.MNFI_Array[1].MNF_ID.GetData()[0], 'B');

    Image six;
    six.Put(6, 2);
    six.Put(50 + 37 - 1, 4);
    for (int i = 0; i < 32; ++i) six.Put(0, 1);
    // Six pointers share one record without data at 50 = 2 + 4 + 32 + 12. At most five are kept,
    // so the last is dropped and the disc becomes write protected.
    for (int i = 0; i < 6; ++i) six.Put(50, 2);
    for (int i = 0; i < 37; ++i) six.Put(0, 1);
    Use(six.b);
    EXPECT_EQ(m.LoadMnfit(), kErrWriteProtected);
    EXPECT_EQ(m.root->MNFIT.MNFITI.MNFI_Ns.GetValue(), 5);
    EXPECT_EQ(m.root->MNFIT.MNFI_Array.GetCount(), 5);
}

}  // namespace
}  // namespace vr::ifo

/*
 * Damages single fields of a small sample disc tree and checks how the verifier answers. It reacts
 * in one of three ways: it refuses the data with an error, it repairs the tree and reports
 * kErrRepaired, or it quietly clears a bad reference and still returns kOk. The dirty counter
 * tells whether a change has to be written back, so several tests reset it before the call they
 * examine. The tests work on the tree `m` of their fixture, and later steps in a test often build
 * on what earlier ones left there. Program, cell, picture and text numbers start at 1, while the
 * arrays behind them start at 0.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

using testing::kF525;
using testing::kF625;

// Gives short access to the parts of the sample tree that the tests damage. Playlist() is element
// 0 of its array, but its chain number is 1, because number 0 means the original chain.
class IfoVerify : public testing::SampleDisc {
protected:
    auto& Mat() { return m.root->RTR_VMGI.VMGI_MAT; }
    CNdRtrPGCI& Org() { return m.root->ORG_PGCI; }
    CNdRtrPGCI& Playlist() { return m.root->UD_PGCIT.UD_PGCI_Array[0]; }

    // An unset marker is all ones: 255 for the chain and program, 0xFFFF for the cell and six 0xFF
    // bytes for the point. The point is compared as raw bytes so that base and extension are both
    // covered.
    template <class Marker>
    static bool Cleared(Marker& mk, CNdRtrPTM& point) {
        const uint8_t* p = point.GetData();
        return mk.PGCN.GetValue() == 255 && mk.PGN.GetValue() == 255 && mk.CN.GetValue() == 0xFFFF &&
               std::vector<uint8_t>(p, p + 6) == std::vector<uint8_t>(6, 0xFF);
    }
};

TEST_F(IfoVerify, CharacterSet) {
    // The values 0x10 and 0x15 lie just outside the accepted ones. A refused value is also
    // replaced by 0, which is itself accepted, so a second check would pass.
    for (auto [value, want] : std::vector<std::pair<uint8_t, Result>>{
             {0x00, kOk}, {0x11, kOk}, {0x14, kOk}, {0x10, kErrNavData}, {0x15, kErrNavData}}) {
        Mat().CHRS.SetValue(value);
        EXPECT_EQ(m.VerifyChrs(), want) << int(value);
        EXPECT_EQ(Mat().CHRS.GetValue(), want == kOk ? value : 0);
    }
}

TEST_F(IfoVerify, ResumeMarkerAndRepresentativePicture) {
    struct Row {
        int pgcn, pgn, cn;
        uint32_t point;
        Result want;
    };
    auto& r = Mat().RSM_MRKI;
    // In a movie cell the point is a time, in a still cell the picture number sits in the top
    // byte, so 4u << 24 is picture 4. Playlist rows use program 0, since a playlist has no
    // programs. Chain 255 means that no marker is set and is no error, whatever the other fields
    // hold.
    for (const Row& row : std::vector<Row>{
             {0, 1, 2, 1010 * kF625, kOk},
             {0, 1, 2, 1060 * kF625, kErrNavData},  // past the cell
             {0, 1, 3, 1010 * kF625, kErrNavData},  // cell of program 2
             {0, 2, 3, 4u << 24, kOk},              // picture 4 of pictures 1..4
             {0, 2, 3, 5u << 24, kErrNavData},
             {0, 3, 3, 4u << 24, kErrNavData},
             {1, 0, 1, 20 * kF525, kOk},             // playlist 1's chain
             {2, 0, 1, 20 * kF525, kErrNavData},     // a chain without cells
             {100, 1, 1, 0, kErrNavData},
             {255, 3, 5, 0, kOk}}) {
        // A refused marker is overwritten with ones, so each row has to set the numbers and the
        // point afresh.
        r.PGCN.SetValue(uint8_t(row.pgcn));
        r.PGN.SetValue(uint8_t(row.pgn));
        r.CN.SetValue(uint16_t(row.cn));
        r.MRK_PT.PTM_base.SetValue(row.point);
        // The marker ends up all ones in two cases: when it was refused, and when chain 255 said
        // it was unset. The last row therefore returns kOk and still loses its program 3 and cell
        // 5.
        const bool keep = row.want == kOk && row.pgcn != 255;
        EXPECT_EQ(m.VerifyResumeMarker(), row.want) << row.pgcn << "/" << row.pgn << "/" << row.cn;
        EXPECT_EQ(Cleared(r, r.MRK_PT), !keep) << row.pgcn << "/" << row.pgn << "/" << row.cn;
    }

    auto& d = Mat().DISC_REP_PICTI;
    d.PGCN.SetValue(0);
    d.PGN.SetValue(1);
    d.CN.SetValue(1);
    d.PICT_PT.PTM_base.SetValue(50 * kF525);
    EXPECT_EQ(m.VerifyDiscRepPict(), kOk);
    EXPECT_FALSE(Cleared(d, d.PICT_PT));
    d.PGCN.SetValue(1);  // never in a playlist
    EXPECT_EQ(m.VerifyDiscRepPict(), kErrNavData);
    EXPECT_TRUE(Cleared(d, d.PICT_PT));
    // The refusal above has set the chain to 255. Writing a program number alone leaves the marker
    // unset, so the result is kOk and the stray 4 is wiped.
    d.PGN.SetValue(4);
    EXPECT_EQ(m.VerifyDiscRepPict(), kOk);
    EXPECT_TRUE(Cleared(d, d.PICT_PT));
}

TEST_F(IfoVerify, ProgramChains) {
    EXPECT_EQ(m.VerifyPgci(0, Org()), kOk);
    EXPECT_EQ(m.VerifyPgci(2, Org()), kErrNavData);

    // References to a text or thumbnail cell that do not fit are dropped, and the chain itself
    // stays valid.
    auto& pgi = Org().PGI_Array[0];
    pgi.IT_TXT_SRPN.SetValue(3);  // no text manager on the disc
    pgi.THM_PTRI.CN.SetValue(3);  // cell of the other program
    EXPECT_EQ(m.VerifyPgci(0, Org()), kOk);
    EXPECT_EQ(pgi.IT_TXT_SRPN.GetValue(), 0);
    EXPECT_EQ(pgi.THM_PTRI.CN.GetValue(), 0xFFFF);
    EXPECT_EQ(pgi.THM_PTRI.THM_PT.PTM_base.GetValue(), 0xFFFFFFFFu);
    // Dropping these references does not count as a change that must be written.
    EXPECT_EQ(m.dirty, 0);

    // A byte above 0x7F in the primary text makes the whole chain invalid. The text of a playlist
    // search pointer is emptied instead, see PlaylistSearchPointers.
    pgi.PRM_TXTI.TXTI_ASCII.SetString("caf\xE9");
    EXPECT_EQ(m.VerifyPgci(0, Org()), kErrNavData);
    pgi.PRM_TXTI.TXTI_ASCII.SetString("cafe");
    // Two programs with one cell each cannot stand on an empty cell list, so 0 is refused. The
    // largest accepted count is 1998.
    for (auto [cells, want] : std::vector<std::pair<int, Result>>{{0, kErrNavData}, {1998, kOk}, {1999, kErrNavData}}) {
        Org().PGC_GI.CI_SRP_Ns.SetValue(uint16_t(cells));
        pgi.C_Ns.SetValue(1);
        Org().PGI_Array[1].C_Ns.SetValue(1);
        EXPECT_EQ(m.VerifyPgci(0, Org()), want) << cells;
    }
    Org().PGC_GI.PG_Ns.SetValue(100);
    EXPECT_EQ(m.VerifyPgci(0, Org()), kErrNavData);
    // A chain with neither programs nor cells is valid.
    Org().PGC_GI.PG_Ns.SetValue(0);
    Org().PGC_GI.CI_SRP_Ns.SetValue(0);
    EXPECT_EQ(m.VerifyPgci(0, Org()), kOk);

    // A program count in a playlist is not an error but is set back to 0.
    Playlist().PGC_GI.PG_Ns.SetValue(3);
    EXPECT_EQ(m.VerifyPgci(1, Playlist()), kOk);
    EXPECT_EQ(Playlist().PGC_GI.PG_Ns.GetValue(), 0);
}

TEST_F(IfoVerify, CellRangesAreRepairedOnlyInPlaylists) {
    // The end lies past the material, so it is pulled back from frame 200 to frame 100 and the
    // change is marked as dirty.
    Playlist().CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(200 * kF525);
    EXPECT_EQ(m.VerifyCell(Playlist(), 1), kErrRepaired);
    EXPECT_EQ(Playlist().CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.GetValue(), 100 * kF525);
    EXPECT_EQ(m.dirty, 1);

    // The same damage in the original chain is refused and left as it is. The counter is reset
    // first, so that the check for 0 further down covers just these refusals.
    m.dirty = 0;
    Org().CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(200 * kF525);
    EXPECT_EQ(m.VerifyCell(Org(), 1), kErrNavData);
    EXPECT_EQ(Org().CI_Array[0].M_CI.M_C_GI.C_V_E_PTM.PTM_base.GetValue(), 200 * kF525);
    // The group has pictures 1 to 4, so an end at 6 is outside it.
    Org().CI_Array[2].S_CI().S_C_GI.E_S_VOB_ENTN.SetValue(6);
    EXPECT_EQ(m.VerifyCell(Org(), 3), kErrNavData);
    Org().CI_Array[2].S_CI().S_C_GI.S_VOGI_SRPN.SetValue(9);
    EXPECT_EQ(m.VerifyCell(Org(), 3), kErrNavData);
    EXPECT_EQ(m.VerifyCell(Org(), 4), kErrNavData);
    EXPECT_EQ(m.dirty, 0);
    EXPECT_EQ(m.VerifyCell(Org(), 2), kOk);
}

TEST_F(IfoVerify, EntryPointsOutsideOrTwiceAreRemoved) {
    // The cell is narrowed to 90..10000, so that the points below can lie before it, inside it or
    // on its end.
    auto& gi = Org().CI_Array[0].M_CI.M_C_GI;
    gi.C_V_S_PTM.PTM_base.SetValue(90);
    gi.C_V_E_PTM.PTM_base.SetValue(10000);
    auto& eps = Org().CI_Array[0].M_CI.M_C_EPI_Array;
    // Keeps the array length and the count field in step, as the verifier reads a chain that
    // should agree with itself. The second point alone gets the type flag, which makes it possible
    // to see whether a type travels with its time.
    auto setEps = [&](std::vector<uint32_t> bases) {
        ASSERT_EQ(eps.SetNumofElements(int32_t(bases.size())), int32_t(bases.size()));
        for (size_t i = 0; i < bases.size(); ++i) {
            eps[int32_t(i)].EP_PTM.PTM_base.SetValue(bases[i]);
            eps[int32_t(i)].EP_PTM.PTM_extension.SetValue(0);
            eps[int32_t(i)].EP_TY.EP_TY1.SetValue(i == 1);
        }
        gi.C_EPI_Ns.SetValue(uint16_t(bases.size()));
    };
    auto bases = [&] {
        std::vector<uint32_t> v;
        for (int32_t i = 0; i < eps.GetCount(); ++i) v.push_back(eps[i].EP_PTM.PTM_base.GetValue());
        return v;
    };
    // One 100 goes as a repeat and 50 because it lies before 90. The point on the end, 10000, is
    // kept but moved back by one frame, so two of the four remain.
    setEps({100, 100, 50, 10000});
    EXPECT_EQ(m.VerifyCell(Org(), 1), kErrRepaired);
    EXPECT_EQ(bases(), (std::vector<uint32_t>{100, 10000 - kF525}));
    EXPECT_EQ(gi.C_EPI_Ns.GetValue(), 2);
    EXPECT_EQ(eps[1].EP_TY.EP_TY1.GetValue(), 0u);  // the last one moved down whole

    // Both 10 and 20 lie before the start at 90, so two neighbouring points must go in one pass.
    setEps({10, 20, 100});
    EXPECT_EQ(m.VerifyCell(Org(), 1), kErrRepaired);
    EXPECT_EQ(bases(), (std::vector<uint32_t>{100}));

    // Repeats are found by the point as read: the last point moved back
    // one frame is not a repeat of the one before it.
    setEps({10000, 10000 - kF525, 10000});
    // One of the two 10000 points goes as a repeat and the other moves back a frame. It then
    // equals the middle point, yet both stay, because the comparison uses the values before the
    // move.
    EXPECT_EQ(m.VerifyCell(Org(), 1), kErrRepaired);
    EXPECT_EQ(bases(), (std::vector<uint32_t>{10000 - kF525, 10000 - kF525}));

    // A point that is not valid is compared by what its bytes hold.
    setEps({100, 300, 100});
    eps[1].EP_PTM.Clear();
    // The cleared point still holds 300, which lies inside the cell and repeats nothing, so it
    // stays and one 100 goes.
    EXPECT_EQ(m.VerifyCell(Org(), 1), kErrRepaired);
    EXPECT_EQ(bases(), (std::vector<uint32_t>{100, 300}));

    // Points that need no repair must leave the counter at 0, or a mere check would cause a write.
    setEps({100, 200});
    m.dirty = 0;
    EXPECT_EQ(m.VerifyCell(Org(), 1), kOk);
    EXPECT_EQ(m.dirty, 0);

    auto& still = Org().CI_Array[2].S_CI();
    ASSERT_EQ(still.S_C_EPI_Array.SetNumofElements(4), 4);
    // Entry points of a still cell name pictures. Of 3, 5, 3, 2 the 5 is beyond the four pictures
    // and one 3 is a repeat, which leaves 3, 2.
    for (int i = 0; i < 4; ++i) still.S_C_EPI_Array[i].S_VOB_ENTN.SetValue(uint8_t(std::vector<int>{3, 5, 3, 2}[size_t(i)]));
    still.S_C_GI.C_EPI_Ns.SetValue(4);
    EXPECT_EQ(m.VerifyCell(Org(), 3), kErrRepaired);
    ASSERT_EQ(still.S_C_EPI_Array.GetCount(), 2);
    EXPECT_EQ(still.S_C_EPI_Array[0].S_VOB_ENTN.GetValue(), 3);
    EXPECT_EQ(still.S_C_EPI_Array[1].S_VOB_ENTN.GetValue(), 2);
    EXPECT_EQ(still.S_C_GI.C_EPI_Ns.GetValue(), 2);
}

TEST_F(IfoVerify, PlaylistSearchPointers) {
    auto& info = m.root->RTR_VMGI.PL_SRPT.PL_SRPTI;
    auto& srps = m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    auto& chains = m.root->UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns;
    // Three search pointers with two chains contradict each other. That is not repaired: the call
    // fails and the disc becomes write-protected.
    info.PL_SRP_Ns.SetValue(3);
    ASSERT_EQ(srps.SetNumofElements(3), 3);
    chains.SetValue(2);
    EXPECT_EQ(m.VerifyPlayListSearchPointers(), kErrNavData);
    EXPECT_EQ(m.state, kStateWriteProtected);

    // The failure above left the state write-protected, so it is put back by hand before the
    // repair is tried.
    m.state = kStateWritable;
    chains.SetValue(3);
    // Chain 4 does not exist among three, and chain 1 is named twice. PL_TY carries the index of
    // each pointer, so that the survivor can be recognised afterwards.
    for (int i = 0; i < 3; ++i) {
        srps[i].PGCN.SetValue(uint8_t(std::vector<int>{1, 4, 1}[size_t(i)]));
        srps[i].PL_TY.SetValue(uint8_t(i));
        srps[i].PRM_TXTI.TXTI_ASCII.SetString(i == 2 ? "na\x80me" : "name");
    }
    EXPECT_EQ(m.VerifyPlayListSearchPointers(), kOk);
    EXPECT_EQ(info.PL_SRP_Ns.GetValue(), 1);
    ASSERT_EQ(srps.GetCount(), 1);
    EXPECT_EQ(srps[0].PL_TY.GetValue(), 2);  // the highest-numbered of the two remains
    // The survivor had the byte 0x80 in its name. The name is emptied and the pointer itself kept.
    EXPECT_EQ(srps[0].PRM_TXTI.TXTI_ASCII.GetData()[0], 0);
    EXPECT_EQ(m.dirty, 1);
    // Removing pointers does not touch the number of chains.
    EXPECT_EQ(chains.GetValue(), 3);
}

TEST_F(IfoVerify, ItemTexts) {
    // A text is a run of pieces, each made of a code, a length and that many bytes. In `bad` the
    // second piece has the code 0x40, which is refused. In `cut` the length 200 runs past the end
    // of the data, and this is accepted.
    const std::vector<uint8_t> good{0x30, 3, 'a', 'b', 'c'};
    const std::vector<uint8_t> bad{0x30, 1, 'a', 0x40, 0};
    const std::vector<uint8_t> cut{0x61, 200};
    EXPECT_EQ(m.VerifyItemText(int32_t(bad.size()), bad.data()), kOk);  // no text manager: not examined
    // A non-zero start address is what makes the text manager count as present.
    Mat().TXTDT_MG_SA.SetValue(1000);
    EXPECT_EQ(m.VerifyItemText(int32_t(good.size()), good.data()), kOk);
    EXPECT_EQ(m.VerifyItemText(int32_t(bad.size()), bad.data()), kErrParam);
    EXPECT_EQ(m.VerifyItemText(int32_t(cut.size()), cut.data()), kOk);
}

TEST_F(IfoVerify, SpaceLeftForTimeMaps) {
    // Two VOBs (2 and 1 VOBUs, no time entries) and four pictures of map
    // types 0 to 3.
    const int32_t f = (0x35000 - (16 + 13 + 8 + 32)) / 67;
    // What remains of the 0x35000 bytes is divided by 67 and rounded down, here (217088 - 69) / 67
    // = 3239. The result is 3239 * 300 for argument 0 and 3239 * 250 for argument 1.
    EXPECT_EQ(m.GetIfoSpaceCapacity(0), f * 300);
    EXPECT_EQ(m.GetIfoSpaceCapacity(1), f * 250);
    EXPECT_EQ(m.GetIfoSpaceCapacity(2), kErrParam);

    CIfoManager blank;
    ASSERT_EQ(blank.NewTree(), kOk);
    // Without objects only 8 bytes are taken off, and 217080 / 67 is exactly 3240, so one byte
    // less would already lower the result.
    EXPECT_EQ(blank.GetIfoSpaceCapacity(0), (0x35000 - 8) / 67 * 300);
    EXPECT_EQ(blank.GetIfoSpaceCapacity(1), (0x35000 - 8) / 67 * 250);

    // A single VOBU separates the two answers: 72352 leave no room for more time, and with one
    // more the tables count as invalid.
    for (auto [vobus, want] : std::vector<std::pair<uint32_t, Result>>{{72352, kErrNoCapacity}, {72353, kErrNavData}}) {
        auto tmap = testing::List<VrTmapEntry>(kTagTmapEntry, {{1, 0, 0}, {2, 0, 0}});
        auto units = testing::List<VrVobuEntry>(kTagVobuEntry, std::vector<VrVobuEntry>(vobus, {0, 30, 1}));
        VrMVobi vob{};
        vob.tmap = testing::Head(tmap);
        vob.vobu = testing::Head(units);
        auto list = testing::List<VrMVobi>(kTagMVobi, {vob});
        testing::Put(blank.Caches()->mVobi, kTagMVobi, list);
        EXPECT_EQ(blank.GetIfoSpaceCapacity(0), want) << vobus;
    }
}

}  // namespace
}  // namespace vr::ifo

namespace vr::ifo {
namespace {

// Adds item texts to the sample tree, so that tests can check the texts together with the numbers
// by which programs and playlists refer to them.
class TextData : public testing::SampleDisc {
protected:
    // Sets the texts but not their addresses and sizes in the search pointers, which the repair
    // has to work out. The two arrays and the count must have the same length, since text n
    // belongs to pointer n.
    void SetTexts(const std::vector<std::vector<uint8_t>>& texts) {
        auto& t = m.root->TXTDT_MG;
        m.root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(1);
        t.TXTDTI.CHRS.SetValue(0x11);
        t.TXTDTI.IT_TXT_SRP_Ns.SetValue(uint16_t(texts.size()));
        t.IT_TXT_SRP_Array.SetNumofElements(int32_t(texts.size()));
        t.IT_TXT_Array.SetNumofElements(int32_t(texts.size()));
        for (size_t i = 0; i < texts.size(); ++i) {
            auto& text = t.IT_TXT_Array[int32_t(i)];
            text.SetSize(int32_t(texts[i].size()));
            // An empty vector may return a null pointer, which memcpy must not be given even for 0
            // bytes.
            if (!texts[i].empty()) std::memcpy(text.GetData(), texts[i].data(), texts[i].size());
            // The bytes were written through a raw pointer, so the element is marked as valid by
            // hand.
            text.SetValid();
        }
    }
    // Takes the array index of the program, from 0. The result is a text number from 1, or 0 for
    // no text.
    int Ref(int program) { return m.root->ORG_PGCI.PGI_Array[program].IT_TXT_SRPN.GetValue(); }
};

TEST_F(TextData, BadTextsAreDeletedAndReferencesRenumbered) {
    // Text 2 has the refused code 0x40 and text 3 is empty, so both go and text 4 becomes text 2.
    // The references follow: 4 turns into 2, 2 into 0, and 1 stays.
    SetTexts({{0x30, 2, 'a', 'b'}, {0x40, 0}, {}, {0x31, 1, 'c'}});
    m.root->ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(4);
    m.root->ORG_PGCI.PGI_Array[1].IT_TXT_SRPN.SetValue(2);
    m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].IT_TXT_SRPN.SetValue(1);
    m.dirty = 0;
    EXPECT_EQ(m.VerifyTextData(), kErrRepaired);
    EXPECT_EQ(m.dirty, 1);
    const auto& t = m.root->TXTDT_MG;
    ASSERT_EQ(t.IT_TXT_Array.GetCount(), 2);
    EXPECT_EQ(t.TXTDTI.IT_TXT_SRP_Ns.GetValue(), 2);
    EXPECT_EQ(t.IT_TXT_Array[1].GetData()[2], 'c');
    // Addresses are running sums: the first text starts at 16 and has 4 bytes, so the second
    // starts at 20.
    EXPECT_EQ(t.IT_TXT_SRP_Array[0].IT_TXT_SA.GetValue(), 16);
    EXPECT_EQ(t.IT_TXT_SRP_Array[1].IT_TXT_SA.GetValue(), 20);
    EXPECT_EQ(t.IT_TXT_SRP_Array[1].IT_TXT_SZ.GetValue(), 3);
    EXPECT_EQ(Ref(0), 2);
    EXPECT_EQ(Ref(1), 0);
    EXPECT_EQ(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].IT_TXT_SRPN.GetValue(), 1);

    // A second pass finds nothing to do, which shows that the repair left a consistent tree.
    m.dirty = 0;
    EXPECT_EQ(m.VerifyTextData(), kOk);
    EXPECT_EQ(m.dirty, 0);
}

TEST_F(TextData, ReferencesPastTheTableAndTheLastText) {
    SetTexts({{0x30, 1, 'a'}});
    // The table holds one text, so number 5 points past it. Both references are cleared and the
    // tree is dirty, though the result stays kOk.
    m.root->ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(5);
    m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].IT_TXT_SRPN.SetValue(5);
    m.dirty = 0;
    EXPECT_EQ(m.VerifyTextData(), kOk);  // clearing references is not a text repair
    EXPECT_EQ(Ref(0), 0);
    EXPECT_EQ(m.dirty, 1);
    EXPECT_EQ(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].IT_TXT_SRPN.GetValue(), 0);

    m.root->ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(1);
    // Deleting the last text takes the manager away with it: the start address becomes 0, so a
    // second deletion finds no text 1 and fails.
    EXPECT_EQ(m.DeleteItemText(1), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.GetValue(), 0u);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 0);
    EXPECT_EQ(Ref(0), 0);
    EXPECT_EQ(m.DeleteItemText(1), kErrParam);
}

}  // namespace
}  // namespace vr::ifo

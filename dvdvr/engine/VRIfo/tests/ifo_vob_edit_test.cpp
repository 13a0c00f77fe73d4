/*
 * Checks splitting and deleting movie VOBs and still picture groups, where the objects on the disc
 * and the tables in memory must change together. The fixture hooks fake split and delete functions
 * into the disc handle. An edit first checks its arguments, then calls the plug-in, and changes
 * the tables once that has succeeded. The tests compare the recorded calls with the resulting
 * lists, addresses, cell references and dirty marks. The fake's call list and answer are static,
 * so SetUp has to reset them before use.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The file-system plug-in's split and deletion: records the calls and
// answers `answer`; like the plug-in, a split without its two output words
// is refused.
struct FakeObjects {
    struct Call {
        // Kind 2 is a movie VOB, 3 a still picture group and 4 an audio group belonging to stills.
        int32_t kind;
        uint32_t number;
        int32_t offset;  // -1 for a deletion
        bool operator==(const Call&) const = default;
    };
    // Static, because the functions that use them are plain static functions without an object.
    // The values would otherwise carry over from one test to the next.
    static inline std::vector<Call> calls;
    static inline int32_t answer = 0;
    static int32_t Split(void*, int32_t kind, uint32_t number, int32_t offset, int32_t* first, int32_t* second,
                         int32_t) {
        // Returns before recording, so a refused split leaves no trace in `calls`.
        if (!first || !second) return -2;
        calls.push_back({kind, number, offset});
        return answer;
    }
    static int32_t Delete(void*, int32_t kind, uint32_t number, int32_t) {
        calls.push_back({kind, number, -1});
        return answer;
    }
};
using ObjectCalls = std::vector<FakeObjects::Call>;

// The list stores fields, two per frame, in one byte. More than 127 frames would overflow it.
VrVobuEntry Vobu(int frames, int sectors) { return {0, uint8_t(frames * 2), uint16_t(sectors)}; }

class VobEdit : public testing::SampleDisc {
protected:
    // Tests that loop over cases call this again, so that each case starts from the sample tree
    // with an empty call list and a succeeding plug-in.
    void SetUp() override {
        SampleDisc::SetUp();
        FakeObjects::calls.clear();
        FakeObjects::answer = 0;
        fsed.SplitObject = &FakeObjects::Split;
        fsio.DeleteObject = &FakeObjects::Delete;
        disc.fsed = &fsed;
        disc.fsio = &fsio;
        m.discHandle = &disc;
    }

    // Movie VOBs of one stream information (1: 525/60, 2: 625/50) made of
    // VOBUs {frames, sectors}; every VOB after the first plays seamlessly.
    void Vobs(const std::vector<std::vector<std::pair<int, int>>>& vobs, uint16_t stin = 1) {
        std::vector<std::vector<uint8_t>> lists;
        std::vector<VrMVobi> records;
        const uint32_t perFrame = stin == 1 ? testing::kF525 : testing::kF625;
        uint32_t ptm = 0, address = 0;
        for (const auto& vob : vobs) {
            std::vector<VrVobuEntry> entries;
            uint32_t frames = 0, sectors = 0;
            for (auto [f, s] : vob) {
                entries.push_back(Vobu(f, s));
                frames += uint32_t(f);
                sectors += uint32_t(s);
            }
            // Growing `lists` moves the inner vectors but not the bytes they own, so heads taken
            // from earlier lists stay usable until the end of this method.
            lists.push_back(testing::List<VrVobuEntry>(kTagVobuEntry, entries));
            VrMVobi v{};
            v.M_VOB_STIN = stin;
            v.recYear = 2020;
            v.recMonth = v.recDay = 1;
            v.SML_FLG = records.empty() ? 0 : 1;
            // This value and the gap length below are there just to be non-zero, so that a test
            // can see them being cleared.
            v.firstScrBase = 77;
            v.aGapLen0 = 5;
            v.vStartPtmBase = ptm;
            // The end is the running time after adding this VOB, and the next VOB starts there.
            // The addresses run in the same way: a VOB of 100, 200 and 300 sectors at 0 puts the
            // next one at 600.
            v.vEndPtmBase = ptm += frames * perFrame;
            v.ADR_OFS = address;
            address += sectors;
            v.vobu = testing::Head(lists.back());
            records.push_back(v);
        }
        auto list = testing::List<VrMVobi>(kTagMVobi, records);
        testing::Put(m.Caches()->mVobi, kTagMVobi, list);
        // The tree counts the VOBs twice, in this field and in the array length. Both must match
        // the cached list.
        m.root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(uint16_t(vobs.size()));
        ASSERT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array.SetNumofElements(int32_t(vobs.size())), int32_t(vobs.size()));
    }
    uint32_t VobCount() { return ListCount(m.Caches()->mVobi); }
    std::vector<uint32_t> Addresses() {
        std::vector<uint32_t> out;
        for (uint32_t i = 1; i <= VobCount(); ++i) out.push_back(Vob(int(i)).ADR_OFS);
        return out;
    }
    std::vector<int> VobuFrames(int n) {
        std::vector<int> out;
        // The loop ends when ListEntry returns null past the last entry. Adding 1 before halving
        // rounds an odd field count up to a whole frame.
        for (int i = 1; const auto* e = ListEntry<VrVobuEntry>(Vob(n).vobu, i); ++i) out.push_back((e->VOBU_PB_TM + 1) / 2);
        return out;
    }
    int CellVob(int cell) { return m.root->ORG_PGCI.CI_Array[cell - 1].M_CI.M_C_GI.M_VOBI_SRPN.GetValue(); }
    int CellGroup(int cell) { return m.root->ORG_PGCI.CI_Array[cell - 1].S_CI().S_C_GI.S_VOGI_SRPN.GetValue(); }
    // The records follow the head directly, and n counts from 1. There is no range check, so
    // callers compare the list count first or know it.
    const VrSVogi& Group(int n) { return reinterpret_cast<const VrSVogi*>(m.Caches()->sVogi + 1)[n - 1]; }

    // The disc handle points to these two tables, so they must live as long as the fixture. Tests
    // also change their entries after SetUp, to take an operation away.
    PiFsedProcTable fsed{};
    PiFsioProcTable fsio{};
    VrDiscHandle disc{};
};

TEST_F(VobEdit, MovieSplitCutsAtTheNextVobuStartForDataAndTime) {
    Vobs({{{10, 100}, {10, 200}, {10, 300}}, {{20, 50}}});
    // Frame 13 lies inside the second VOBU: the cut is at frame 20.
    EXPECT_EQ(m.SplitVob(2, 1, 13), 20);
    // The plug-in is given sectors, not frames: the two VOBUs before the cut have 100 + 200 = 300.
    EXPECT_EQ(FakeObjects::calls, (ObjectCalls{{2, 1, 300}}));
    ASSERT_EQ(VobCount(), 3u);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.GetValue(), 3);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array.GetCount(), 3);
    EXPECT_EQ(VobuFrames(1), (std::vector<int>{10, 10}));
    EXPECT_EQ(VobuFrames(2), (std::vector<int>{10}));
    EXPECT_EQ(Vob(1).vEndPtmBase, 20 * testing::kF525);
    EXPECT_EQ(Vob(2).vStartPtmBase, 20 * testing::kF525);
    EXPECT_EQ(Vob(2).vEndPtmBase, 30 * testing::kF525);
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 300, 600}));
    // The second part starts a new recording: no seamless or gap data.
    EXPECT_EQ(Vob(2).SML_FLG, 0);
    EXPECT_EQ(Vob(2).firstScrBase, 0u);
    EXPECT_EQ(Vob(2).aGapLen0, 0u);
    EXPECT_EQ(Vob(1).firstScrBase, 77u);
    EXPECT_NE(Vob(1).tmap, nullptr);
    EXPECT_NE(Vob(2).tmap, nullptr);
    // Cells of VOBs behind the split follow them; cells of the split VOB
    // stay for the caller to rewrite.
    EXPECT_EQ(CellVob(1), 1);
    EXPECT_EQ(CellVob(2), 3);
    EXPECT_EQ(m.dirty, 1);
    EXPECT_EQ(m.discChanged, 1);
}

TEST_F(VobEdit, SeamlessFlagOfTheNextVobAfterAShortSecondPart) {
    struct Case {
        uint16_t stin;
        int secondFrames;
        int expectedFlag;
    };
    // The next VOB can stay seamless if the new part before it is long enough. The limit lies
    // between 45 and 46 frames for 525/60 and between 37 and 38 for 625/50, about one and a half
    // seconds.
    for (const Case c : {Case{1, 45, 0}, Case{1, 46, 1}, Case{2, 37, 0}, Case{2, 38, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.stin) + "/" + ::testing::PrintToString(c.secondFrames));
        SetUp();
        Vobs({{{20, 10}, {c.secondFrames, 10}}, {{20, 10}}}, c.stin);
        ASSERT_EQ(m.SplitVob(2, 1, 20), 20);
        EXPECT_EQ(Vob(3).SML_FLG, c.expectedFlag);
        // Losing the flag also clears the clock value, since the two describe the same join.
        EXPECT_EQ(Vob(3).firstScrBase, c.expectedFlag ? 77u : 0u);
    }
}

TEST_F(VobEdit, SplittingTheLastVobTouchesNoOtherVob) {
    Vobs({{{20, 10}}, {{20, 10}, {5, 10}}});
    // The second part has 5 frames, far below the limit above, but no VOB follows whose flag could
    // be cleared.
    ASSERT_EQ(m.SplitVob(2, 2, 20), 20);
    ASSERT_EQ(VobCount(), 3u);
    EXPECT_EQ(Vob(2).SML_FLG, 1);
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 10, 20}));
}

TEST_F(VobEdit, RefusalsComeBeforeThePlugInAndChangeNothing) {
    struct Case {
        int type, number, position;
        Result expected;
    };
    // The movie has two VOBs, so numbers 0 and 3 are outside, and VOB 1 has 20 frames, so 21 is
    // too far. Splitting four pictures after the fourth would leave an empty second group.
    for (const Case c : {Case{1, 1, 10, kErrNavData}, Case{2, 0, 10, kErrParam}, Case{2, 3, 10, kErrParam},
                         Case{2, 1, 0, kErrParam}, Case{2, 1, 21, kErrParam}, Case{3, 2, 1, kErrParam},
                         Case{3, 1, 4, kErrParam}, Case{3, 1, 0, kErrParam}}) {
        SCOPED_TRACE(::testing::PrintToString(c.type) + "/" + ::testing::PrintToString(c.position));
        SetUp();
        Vobs({{{10, 10}, {10, 10}}, {{20, 10}}});
        EXPECT_EQ(m.SplitVob(c.type, c.number, c.position), c.expected);
        EXPECT_TRUE(FakeObjects::calls.empty());
        EXPECT_EQ(VobCount(), 2u);
        EXPECT_EQ(m.discChanged, 0);
    }
    // An empty entry in the plug-in's table means that the operation is not offered, and it is
    // reported as such instead of being called.
    fsed.SplitObject = nullptr;
    EXPECT_EQ(m.SplitVob(2, 1, 10), kErrNotOffered);
    fsio.DeleteObject = nullptr;
    EXPECT_EQ(m.DeleteVobObject(2, 1), kErrNotOffered);
    // Split is offered again, so that the write protection alone is left to refuse it.
    fsed.SplitObject = &FakeObjects::Split;
    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SplitVob(2, 1, 10), kErrWriteProtected);
    // Deletion is still not offered at this point, yet the answer is write-protected: the state is
    // checked before the table entry.
    EXPECT_EQ(m.DeleteVobObject(3, 1), kErrWriteProtected);
    EXPECT_TRUE(FakeObjects::calls.empty());
}

TEST_F(VobEdit, APlugInFailureLeavesTheTreeAsItWas) {
    Vobs({{{10, 10}, {10, 10}}, {{20, 10}}});
    FakeObjects::answer = -2;
    // The address is kept as well as the count, because a rebuilt list with equal contents would
    // also be a change.
    const VrTaggedList* before = m.Caches()->mVobi;
    // The plug-in's own code is passed on to the caller unchanged.
    EXPECT_EQ(m.SplitVob(2, 1, 10), -2);
    EXPECT_EQ(m.DeleteVobObject(2, 1), -2);
    EXPECT_EQ(m.SplitVob(3, 1, 2), -2);
    EXPECT_EQ(m.Caches()->mVobi, before);
    EXPECT_EQ(VobCount(), 2u);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array.GetCount(), 2);
    EXPECT_EQ(ListCount(m.Caches()->sVogi), 1u);
    EXPECT_EQ(m.root->S_AVFIT.S_AVFI.S_VOGI_SRP_Array.GetCount(), 0);
    EXPECT_EQ(m.discChanged, 0);
    EXPECT_EQ(m.dirty, 0);
}

TEST_F(VobEdit, StillSplitCountsAudioPartsOfPicturesThatHaveThem) {
    // Pictures of 10 video sectors; 2 and 4 carry 4 audio sectors.
    EXPECT_EQ(m.SplitVob(3, 1, 2), 2);
    // Pictures 1 and 2 stay in the first group and take 10 + 14 = 24 sectors, which is also where
    // the new group starts.
    EXPECT_EQ(FakeObjects::calls, (ObjectCalls{{3, 1, 24}}));
    ASSERT_EQ(ListCount(m.Caches()->sVogi), 2u);
    EXPECT_EQ(ListCount(Group(1).entries), 2u);
    EXPECT_EQ(ListCount(Group(2).entries), 2u);
    // The new group begins with the old picture 3, recognised by its map type 2.
    EXPECT_EQ(ListEntry<VrStillVobEntry>(Group(2).entries, 1)->MAP_TY, 2);
    EXPECT_EQ(Group(2).S_VOG_SA, 24u);
    EXPECT_EQ(Group(2).S_VOB_STIN, 1);
    EXPECT_EQ(m.root->S_AVFIT.S_AVFI.S_AVFI_GI.S_VOGI_SRP_Ns.GetValue(), 2);
    // The cell keeps naming the first group, as cells of a split object are left to the caller.
    EXPECT_EQ(CellGroup(3), 1);
    EXPECT_EQ(m.discChanged, 1);
}

TEST_F(VobEdit, RemovingAMovieVobRenumbersCellsAndAddresses) {
    Vobs({{{10, 100}}, {{10, 200}}, {{10, 300}}});
    // Cell 1 names VOB 1, cell 2 VOB 2.
    ASSERT_EQ(m.DeleteVobObject(2, 1), kOk);
    EXPECT_EQ(FakeObjects::calls, (ObjectCalls{{2, 1, -1}}));
    ASSERT_EQ(VobCount(), 2u);
    // VOB 2 moves to the front, and with its 200 sectors the old VOB 3 starts at 200.
    EXPECT_EQ(Addresses(), (std::vector<uint32_t>{0, 200}));
    EXPECT_EQ(Vob(1).SML_FLG, 0);   // the VOB that followed
    EXPECT_EQ(Vob(2).SML_FLG, 1);
    // A cell of the removed VOB gets number 0, and the cell behind it moves from 2 to 1.
    EXPECT_EQ(CellVob(1), 0);
    EXPECT_EQ(CellVob(2), 1);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.GetValue(), 2);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array.GetCount(), 2);
    EXPECT_EQ(m.discChanged, 1);
    EXPECT_EQ(m.dirty, 1);
}

TEST_F(VobEdit, RemovingTheOnlyObjectEmptiesItsTable) {
    Vobs({{{10, 100}}});
    // Gives these fields values other than 0, so that the zeros checked later must come from the
    // deletion.
    m.root->M_AVFIT.M_AVFITI.M_AVFI_Ns.SetValue(1);
    m.root->M_AVFIT.M_AVFITI.M_VOB_STI_Ns.SetValue(2);
    m.root->M_AVFIT.M_AVFITI.M_AVFIT_EA.SetValue(999);
    ASSERT_EQ(m.DeleteVobObject(2, 1), kOk);
    EXPECT_EQ(m.Caches()->mVobi, nullptr);
    EXPECT_EQ(m.Caches()->mVobSti, nullptr);
    const auto& head = m.root->M_AVFIT.M_AVFITI;
    EXPECT_EQ(head.M_AVFI_Ns.GetValue() + head.M_VOB_STI_Ns.GetValue() + head.M_AVFIT_EA.GetValue(), 0u);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.GetValue(), 0);
    EXPECT_EQ(m.root->M_AVFIT.M_AVFI.M_VOBI_SRP_Array.GetCount(), 0);
    EXPECT_EQ(CellVob(1), 0);

    // Removing the last still group also empties the audio tables and both lists of stream
    // information.
    ASSERT_EQ(m.DeleteVobObject(3, 1), kOk);
    EXPECT_EQ(m.Caches()->sVogi, nullptr);
    EXPECT_EQ(m.Caches()->sAagi, nullptr);
    EXPECT_EQ(m.Caches()->sVobSti, nullptr);
    EXPECT_EQ(m.Caches()->sAaSti, nullptr);
    const auto& still = m.root->S_AVFIT.S_AVFITI;
    EXPECT_EQ(still.S_AVFI_Ns.GetValue() + still.S_AAFI_Ns.GetValue() + still.S_VOB_STI_Ns.GetValue() +
                  still.S_AA_STI_Ns.GetValue(),
              0);
    EXPECT_EQ(m.root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue(), 0);
    EXPECT_EQ(CellGroup(3), 0);
}

TEST_F(VobEdit, RemovingAStillGroupFreesTheAudioOnlyItUsed) {
    // Split the group so that pictures 3 and 4 (which name the one audio
    // group) form group 2; removing group 2 leaves the audio unused.
    ASSERT_EQ(m.SplitVob(3, 1, 2), 2);
    // Forgets the split, so that the comparison below sees deletions alone.
    FakeObjects::calls.clear();
    ASSERT_EQ(m.DeleteVobObject(3, 2), kOk);
    // The picture group goes first and its audio group after it, in a call of its own.
    EXPECT_EQ(FakeObjects::calls, (ObjectCalls{{3, 2, -1}, {4, 1, -1}}));
    ASSERT_EQ(ListCount(m.Caches()->sVogi), 1u);
    EXPECT_EQ(Group(1).S_VOG_SA, 0u);
    EXPECT_EQ(m.Caches()->sAagi, nullptr);
    EXPECT_EQ(CellGroup(3), 1);
}

TEST_F(VobEdit, StillGroupAddressesAreRunningSumsAfterARemoval) {
    // Two splits give groups of one, one and two pictures. The position in the second call counts
    // inside group 2, not from the start of the stills.
    ASSERT_EQ(m.SplitVob(3, 1, 1), 1);
    ASSERT_EQ(m.SplitVob(3, 2, 1), 1);
    ASSERT_EQ(ListCount(m.Caches()->sVogi), 3u);
    EXPECT_EQ(Group(2).S_VOG_SA, 10u);
    EXPECT_EQ(Group(3).S_VOG_SA, 24u);
    ASSERT_EQ(m.DeleteVobObject(3, 1), kOk);
    EXPECT_EQ(Group(1).S_VOG_SA, 0u);
    // The removed group had 10 sectors, so what started at 10 and 24 now starts at 0 and 14.
    EXPECT_EQ(Group(2).S_VOG_SA, 14u);
}

}  // namespace
}  // namespace vr::ifo

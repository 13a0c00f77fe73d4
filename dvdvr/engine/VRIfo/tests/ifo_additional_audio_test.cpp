/*
 * The tests purge additional-audio groups that are erased or empty and check that disc, tree and
 * still pictures agree afterwards. The fixture builds a small group list in the sample tree,
 * points two pictures at it and replaces the plug-in's deletion with a recording stand-alone
 * function. A test then calls PurgeUnusedAag and compares the recorded deletions with the groups,
 * addresses and counts that remain. The list must be in place before the purge, and the disc
 * handle has to carry the plug-in table through which deletions run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The file-system plug-in's object deletion: records the objects it is
// asked to delete and fails for the numbers listed in `failFor`.
struct FakeDeletions {
    // Static, because the plug-in table takes a plain function pointer that carries no object. The
    // lists therefore outlive a test, and SetUp has to empty them.
    static inline std::vector<std::pair<int32_t, uint32_t>> calls;
    static inline std::vector<uint32_t> failFor;
    static int32_t DeleteObject(void*, int32_t kind, uint32_t number, int32_t) {
        // Recorded before the failure check, so a deletion that fails still appears in the list.
        calls.emplace_back(kind, number);
        for (uint32_t n : failFor)
            if (n == number) return FsError(7);
        return kOk;
    }
};

// Still pictures of group 1 use additional-audio groups; groups have
// entries of 7, 11 and 13 sectors at addresses 100, 107 and 118.
class PurgeAag : public testing::SampleDisc {
protected:
    void SetUp() override {
        SampleDisc::SetUp();
        FakeDeletions::calls.clear();
        FakeDeletions::failFor.clear();
        fsio.DeleteObject = &FakeDeletions::DeleteObject;
        disc.fsio = &fsio;
        m.discHandle = &disc;
    }

    // Groups with one entry each of the given erased flags (-1: no entry);
    // picture 3 names group 1, picture 4 the last group.
    void Groups(const std::vector<int> te) {
        // Three sizes, so a test may pass at most three flags.
        const uint16_t sizes[] = {7, 11, 13};
        std::vector<std::vector<uint8_t>> entries;
        std::vector<VrSAagi> groups;
        uint32_t address = 100;
        for (size_t i = 0; i < te.size(); ++i) {
            VrSAagi g{};
            g.S_AA_STIN = 1;
            g.S_AAG_SA = address;
            // An entryless group still advances the address, so group 2 begins at 107 whatever
            // group 1 holds.
            address += sizes[i];
            entries.push_back(te[i] < 0 ? testing::List<VrAaEntry>(kTagAaEntry, {})
                                        : testing::List<VrAaEntry>(kTagAaEntry, {{uint16_t(te[i]), {}, sizes[i], 9, {}}}));
            g.entries = testing::Head(entries.back());
            groups.push_back(g);
        }
        auto list = testing::List<VrSAagi>(kTagSAagi, groups);
        testing::Put(m.Caches()->sAagi, kTagSAagi, list);
        auto stis = testing::List<VrSAaSti>(kTagSAaSti, {VrSAaSti{}});
        testing::Put(m.Caches()->sAaSti, kTagSAaSti, stis);
        m.root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(uint16_t(te.size()));
        ASSERT_EQ(m.root->S_AVFIT.S_AAFI.S_AAGI_SRP_Array.SetNumofElements(int32_t(te.size())), int32_t(te.size()));
        // With a single group both pictures name group 1.
        Picture(3).aaGroupNumber = 1;
        Picture(4).aaGroupNumber = uint16_t(te.size());
    }
    // Numbers count from 1, and the groups lie directly behind the list head.
    const VrSAagi& Group(int n) { return reinterpret_cast<const VrSAagi*>(m.Caches()->sAagi + 1)[n - 1]; }
    uint32_t GroupCount() { return m.Caches()->sAagi ? m.Caches()->sAagi->count : 0; }

    PiFsioProcTable fsio{};
    VrDiscHandle disc{};
};

using Calls = std::vector<std::pair<int32_t, uint32_t>>;

TEST_F(PurgeAag, TheOnlyGroupGoesWithItsStreamInformation) {
    Groups({1});
    EXPECT_EQ(m.PurgeUnusedAag(), 1);
    EXPECT_EQ(FakeDeletions::calls, (Calls{{4, 1}}));
    EXPECT_EQ(m.Caches()->sAagi, nullptr);
    EXPECT_EQ(m.Caches()->sAaSti, nullptr);
    EXPECT_EQ(m.root->S_AVFIT.S_AVFITI.S_AAFI_Ns.GetValue(), 0);
    EXPECT_EQ(m.root->S_AVFIT.S_AVFITI.S_AA_STI_Ns.GetValue(), 0);
    EXPECT_EQ(m.root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue(), 0);
    // With the list gone there is nothing to purge, which gives a count of 0 and no error.
    EXPECT_EQ(m.PurgeUnusedAag(), 0);
}

TEST_F(PurgeAag, LaterGroupsMoveDown) {
    Groups({0, 1, 0});
    EXPECT_EQ(m.PurgeUnusedAag(), 1);
    EXPECT_EQ(FakeDeletions::calls, (Calls{{4, 2}}));
    ASSERT_EQ(GroupCount(), 2u);
    EXPECT_EQ(Group(2).S_AAG_SA, 107u);  // where group 2 began
    // The group with 13 sectors was third. It closes the gap of 11 sectors, from 118 down to 107,
    // and picture 4 follows it from number 3 to 2.
    EXPECT_EQ(ListEntry<VrAaEntry>(Group(2).entries, 1)->value1, 13);
    EXPECT_EQ(Picture(3).aaGroupNumber, 1);
    EXPECT_EQ(Picture(4).aaGroupNumber, 2);
    EXPECT_EQ(m.root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue(), 2);
    EXPECT_EQ(m.GetStillDuration(1, 4, 0), 5);  // (9 + 1) / 2 from the moved group's entry
}

TEST_F(PurgeAag, GroupsWithoutEntriesGoAndDeletionRunsFromTheLast) {
    Groups({-1, 0, 1});
    EXPECT_EQ(m.PurgeUnusedAag(), 2);
    // Going from the last group to the first keeps the numbers of the groups still to be deleted
    // valid: removing 3 leaves 1 where it was, whereas removing 1 first would turn 3 into 2.
    EXPECT_EQ(FakeDeletions::calls, (Calls{{4, 3}, {4, 1}}));
    ASSERT_EQ(GroupCount(), 1u);
    EXPECT_EQ(Group(1).S_AAG_SA, 100u);
    EXPECT_EQ(ListEntry<VrAaEntry>(Group(1).entries, 1)->value1, 11);
}

TEST_F(PurgeAag, APlugInErrorKeepsWhatWasDeleted) {
    Groups({1, 0, 1});
    FakeDeletions::failFor = {1};
    m.dirty = 0;
    // The error takes the place of the count of removed groups, although group 3 was removed
    // before group 1 failed. The tree is marked dirty for that partial change.
    EXPECT_EQ(m.PurgeUnusedAag(), FsError(7));
    EXPECT_EQ(FakeDeletions::calls, (Calls{{4, 3}, {4, 1}}));
    ASSERT_EQ(GroupCount(), 2u);  // group 3 is gone from the disc and the tree
    EXPECT_EQ(m.root->S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.GetValue(), 2);
    EXPECT_EQ(m.dirty, 1);

    fsio.DeleteObject = nullptr;
    EXPECT_EQ(m.PurgeUnusedAag(), kErrNotOffered);
    m.state = kStateWriteProtected;
    // The deletion entry is still null here, so the write protection is checked before it.
    EXPECT_EQ(m.PurgeUnusedAag(), kErrWriteProtected);
}

}  // namespace
}  // namespace vr::ifo

// Commit points and rollbacks of the IFO manager against the fake
// file-system plug-in, with a fault at each step.
#include <gtest/gtest.h>

#include <functional>

#include "dvdvr/engine/tests/engine_fixture.h"

namespace vr::testing {
namespace {

class IfoTransaction : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        disc = MountEditedDrive();
        ASSERT_TRUE(disc);
        fs.Reset();
    }

    ifo::CIfoManager& m() { return ifo::IfoManager(); }

    // Unmounts the drive and mounts it afresh: still time 4 on the disc, 6
    // pending in the tree.
    void Remount() {
        fs.Reset();
        codec->loadResult = kOk;
        codec->saveResult = kOk;
        VRDiscUnMount(disc, 0, 0);  // a write-protected tree reports its refused save
        StoreImage(kDrive, 4);
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
        ASSERT_EQ(error, kOk);
        ASSERT_EQ(VRSetStillTime(disc, 6, 0), kOk);
        fs.Reset();
    }

    // No outcome may leave an empty tree that could be written.
    void ExpectNoWritableEmptyTree(const char* what) {
        const bool empty = TreeStill() <= 0;
        EXPECT_FALSE(empty && m().CheckWritable() == kOk) << what;
    }

    VrDiscHandle* disc = nullptr;
};

TEST_F(IfoTransaction, CommitWritesReadsBackAndReloads) {
    const int loads = codec->loads;
    EXPECT_EQ(m().CommitEdit(), kOk);
    EXPECT_EQ(StoredStill(kDrive), 6);
    EXPECT_EQ(Stored(kDrive, kFakeBup), Stored(kDrive));
    EXPECT_EQ(codec->loads, loads + 1);
    EXPECT_EQ(TreeStill(), 6);
    EXPECT_EQ(m().dirty, 0);
    EXPECT_EQ(m().CheckWritable(), kOk);

    // Nothing pending: nothing written.
    EXPECT_EQ(m().CommitEdit(), kOk);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 1);
    EXPECT_EQ(StoredStill(kFolder), 2);
}

TEST_F(IfoTransaction, CommitRefusedOnAWriteProtectedOrReadOnlyDisc) {
    m().state = ifo::kStateReadOnly;
    EXPECT_EQ(m().CheckWritable(), kErrReadOnly);
    EXPECT_EQ(m().CommitEdit(), kErrWriteProtected);
    m().state = ifo::kStateWriteProtected;
    EXPECT_EQ(m().CommitEdit(), kErrWriteProtected);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
    EXPECT_EQ(TreeStill(), 6);
}

struct Fault {
    const char* what;
    std::function<void(IfoTransaction&)> inject;
    Result result;
    int state;        // afterwards
    int dirty;
    int treeStill;    // -1 or 0: empty tree
    int storedStill;  // on the disc afterwards
};

TEST_F(IfoTransaction, CommitWithAFaultAtEachStep) {
    const std::vector<Fault> faults{
        {"image cannot be made", [](IfoTransaction& t) { t.codec->saveResult = kErrNavData; }, kErrNavData, 1, 1, 6, 4},
        {"write refused", [](IfoTransaction& t) { t.fs.Inject("PiFsioWriteIfo", -12, 0, 1); }, -12, 1, 1, 6, 4},
        {"write short", [](IfoTransaction& t) { t.fs.Inject("PiFsioWriteIfo:short", 0, 0, 1); }, kErrGeneral, 1, 1,
         6, -1},
        {"size query fails", [](IfoTransaction& t) { t.fs.Inject("PiFsioReadIfo", -9, 0, 1); }, -9, 1, 0, 6, 6},
        {"read back fails", [](IfoTransaction& t) { t.fs.Inject("PiFsioReadIfo", -9, 1, 1); }, -9, 1, 0, 6, 6},
        {"reload fails", [](IfoTransaction& t) { t.codec->loadResult = kErrNoMemory; }, kErrNavData, 1, 0, 0, 6},
        {"reload repairs", [](IfoTransaction& t) { t.codec->loadResult = kErrRepaired; }, kErrRepaired, 0, 0, 6, 6},
        {"reload write protects", [](IfoTransaction& t) { t.codec->loadResult = kErrWriteProtected; },
         kErrWriteProtected, 1, 0, 6, 6},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        ASSERT_NO_FATAL_FAILURE(Remount());

        f.inject(*this);
        EXPECT_EQ(m().CommitEdit(), f.result);
        EXPECT_EQ(m().state, f.state);
        EXPECT_EQ(m().dirty, f.dirty);
        EXPECT_EQ(std::max(TreeStill(), 0), f.treeStill);
        EXPECT_EQ(StoredStill(kDrive), f.storedStill);
        EXPECT_EQ(StoredStill(kFolder), 2);
        ExpectNoWritableEmptyTree(f.what);

        // A write-protected tree is never written again.
        fs.Reset();
        codec->loadResult = kOk;
        if (f.state != 0) {
            EXPECT_EQ(m().CommitEdit(), kErrWriteProtected);
            EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
        }
    }
}

TEST_F(IfoTransaction, AFailedReadBackKeepsTheDiscWriteProtectedUntilItIsMountedAgain) {
    struct Case {
        const char* what;
        bool commit;
        int32_t after;  // ReadIfo calls before the failing one
        int stored;     // still time on the disc afterwards
    };
    for (const Case& c : {Case{"commit, size query", true, 0, 6}, Case{"commit, read", true, 1, 6},
                          Case{"rollback, read", false, 1, 4}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Remount());
        fs.Inject("PiFsioReadIfo", -9, c.after, 1);
        EXPECT_EQ(c.commit ? m().CommitEdit() : m().RollbackEdit(), -9);

        // The rollback that follows shows what the disc holds; the disc
        // stays write protected.
        EXPECT_EQ(m().RollbackEdit(), kErrWriteProtected);
        EXPECT_EQ(TreeStill(), c.stored);
        EXPECT_EQ(StoredStill(kDrive), c.stored);
        EXPECT_EQ(m().dirty, 0);
        EXPECT_EQ(m().CheckWritable(), kErrWriteProtected);
        EXPECT_EQ(VRSetStillTime(disc, 7, 0), kErrWriteProtected);
        EXPECT_EQ(m().CommitEdit(), kErrWriteProtected);
        EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), c.commit ? 1 : 0);
    }

    // A fresh mount of the disc is writable again.
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    int32_t error = 1;
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(m().CheckWritable(), kOk);
    EXPECT_EQ(VRSetStillTime(disc, 7, 0), kOk);
    EXPECT_EQ(m().CommitEdit(), kOk);
    EXPECT_EQ(StoredStill(kDrive), 7);
}

// Once an edit has split or removed objects on the disc, the stored image
// no longer describes them: the rollback commits the tree instead, and a
// commit that fails keeps the tree and protects the disc.
TEST_F(IfoTransaction, RollbackAfterTheDiscChangedCommitsTheTree) {
    for (Result writeError : {kOk, Result(-12)}) {
        SCOPED_TRACE(writeError);
        ASSERT_NO_FATAL_FAILURE(Remount());
        m().discChanged = 1;
        if (writeError != kOk) fs.Inject("PiFsioWriteIfo", writeError, 0, 1);
        EXPECT_EQ(m().RollbackEdit(), writeError);
        EXPECT_EQ(TreeStill(), 6);
        EXPECT_EQ(StoredStill(kDrive), writeError == kOk ? 6 : 4);
        EXPECT_EQ(m().CheckWritable(), writeError == kOk ? kOk : kErrWriteProtected);
        // The protected tree is written at the unmount, never by a commit.
        fs.Reset();
        EXPECT_EQ(m().CommitEdit(), writeError == kOk ? kOk : kErrWriteProtected);
        EXPECT_EQ(m().RollbackEdit(), writeError == kOk ? kOk : kErrWriteProtected);
        EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
        EXPECT_EQ(TreeStill(), 6);
    }
}

TEST_F(IfoTransaction, RollbackReturnsToWhatTheDiscHolds) {
    EXPECT_EQ(m().RollbackEdit(), kOk);
    EXPECT_EQ(TreeStill(), 4);
    EXPECT_EQ(m().dirty, 0);
    EXPECT_EQ(m().CheckWritable(), kOk);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
}

TEST_F(IfoTransaction, RollbackWithAFaultAtEachStep) {
    const std::vector<Fault> faults{
        {"size query fails", [](IfoTransaction& t) { t.fs.Inject("PiFsioReadIfo", -9, 0, 1); }, -9, 1, 0, 0, 4},
        {"read fails", [](IfoTransaction& t) { t.fs.Inject("PiFsioReadIfo", -9, 1, 1); }, -9, 1, 0, 0, 4},
        {"reload fails", [](IfoTransaction& t) { t.codec->loadResult = kErrNoMemory; }, kErrNavData, 1, 0, 0, 4},
        {"reload repairs", [](IfoTransaction& t) { t.codec->loadResult = kErrRepaired; }, kErrRepaired, 0, 0, 4, 4},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        ASSERT_NO_FATAL_FAILURE(Remount());

        f.inject(*this);
        EXPECT_EQ(m().RollbackEdit(), f.result);
        EXPECT_EQ(m().state, f.state);
        EXPECT_EQ(m().dirty, f.dirty);
        EXPECT_EQ(std::max(TreeStill(), 0), f.treeStill);
        EXPECT_EQ(StoredStill(kDrive), f.storedStill);
        ExpectNoWritableEmptyTree(f.what);
    }
    // Unmounting a disc whose tree did not load writes nothing.
    fs.Reset();
    codec->loadResult = kOk;
    fs.Inject("PiFsioReadIfo", -9, 0, 1);
    EXPECT_EQ(m().RollbackEdit(), -9);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
    EXPECT_EQ(StoredStill(kDrive), 4);
}

}  // namespace
}  // namespace vr::testing

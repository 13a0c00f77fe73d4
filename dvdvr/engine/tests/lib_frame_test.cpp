/*
 * Drives the engine's exported calls, from initialise to terminate, against a fake file-system
 * plug-in, and compares the returned handle, the single IFO tree and the images stored on the fake
 * discs. An edit changes only the tree; it reaches the disc at a commit point, which is an
 * explicit commit, an unmount, a terminate or the mount of another disc. Since all discs share
 * that one tree, the order of mounts decides which handle may edit and when a save happens. Faults
 * are injected by export name with a result to return and the number of calls to let through
 * first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <unistd.h>

#include "dvdvr/engine/tests/engine_fixture.h"
#include "platform/registry/registry.h"

namespace vr::testing {
namespace {

// Mount is refused until the engine is initialised, so a test calls Initialize first unless it
// starts with MountEditedDrive, which leaves the drive mounted with 4 on the disc and 6 in the
// tree.
class LibFrame : public EngineTest {};

TEST_F(LibFrame, PluginFolderComesFromTheRegistry) {
    const std::string engine = LibEngineFolder();
    ASSERT_FALSE(engine.empty());
    EXPECT_EQ(LibPluginFolder(), engine + "/PLUGIN");
    kiso::reg::Key key;
    ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, kPluginKey, key), kiso::reg::kOk);
    // A key that exists without the value must give the same default as no key.
    EXPECT_EQ(LibPluginFolder(), engine + "/PLUGIN");
    // An empty value counts as unset, a leading "./" is resolved against the engine folder, and an
    // absolute path is taken as it stands. So "./plug ins" gives the engine folder plus "/plug
    // ins", space included.
    for (auto [value, want] : std::vector<std::pair<std::string, std::string>>{
             {"", engine + "/PLUGIN"}, {"./plug ins", engine + "/plug ins"}, {"/opt/vr/plugins", "/opt/vr/plugins"}}) {
        ASSERT_EQ(key.SetString(kPluginFolderValue, value), kiso::reg::kOk);
        EXPECT_EQ(LibPluginFolder(), want) << value;
    }
}

TEST_F(LibFrame, InitializeScansTheRegistryFolderOnceAndTerminateUnloads) {
    const std::string folder = home.path() + "/plugins";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    // The link gives the scan a folder with exactly one plug-in, which is why one record is
    // expected below.
    ASSERT_EQ(::symlink(fs.path().c_str(), (folder + "/qelAvfs.so").c_str()), 0);
    kiso::reg::Key key;
    ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, kPluginKey, key), kiso::reg::kOk);
    ASSERT_EQ(key.SetString(kPluginFolderValue, folder), kiso::reg::kOk);

    EXPECT_EQ(VRTerminate(0), kErrGeneral);
    EXPECT_EQ(VRInitialize(0), kOk);
    // The count after the first initialise is the baseline: a second scan would query the plug-in
    // again and raise it.
    const int32_t queries = fs.Calls("PiCmQueryPlugInInfo");
    EXPECT_GT(queries, 0);
    EXPECT_EQ(VRInitialize(0), kOk);
    EXPECT_EQ(fs.Calls("PiCmQueryPlugInInfo"), queries);
    EXPECT_EQ(PluginList().records().size(), 1u);
    // One terminate undoes both initialise calls, so they are not counted; the next terminate is
    // refused.
    EXPECT_EQ(VRTerminate(0), kOk);
    EXPECT_TRUE(PluginList().empty());
    EXPECT_EQ(VRTerminate(0), kErrGeneral);
}

TEST_F(LibFrame, PluginListIsCheckedAndDroppedByTerminate) {
    const char* none[] = {nullptr};
    // A count of zero is refused even with a valid array, and a null array even with a valid
    // count.
    EXPECT_EQ(VRSetPluginList(0, none, 0), kErrParam);
    EXPECT_EQ(VRSetPluginList(1, nullptr, 0), kErrParam);
    const char* names[] = {"/nowhere/VRFakeFs.so"};
    // The path does not exist, yet the list is accepted: the call does not try to load what it
    // names.
    EXPECT_EQ(VRSetPluginList(1, names, 0), kOk);
    EXPECT_EQ(VRTerminate(0), kErrGeneral);  // not initialised, but the list is gone:
    EXPECT_EQ(VRInitialize(0), kErrGeneral);  // the scan finds no plug-in folder
    // The failed initialise must leave the engine able to start once it has a usable plug-in.
    Initialize();
}

TEST_F(LibFrame, BlankDiscAndFolderGetEmptyTreesWrittenAtTheNextCommitPoint) {
    Initialize();
    // Starting from 1 proves that the mount itself stores kOk in error.
    int32_t error = 1;
    VrDiscHandle* drive = Mount(kDrive, &error);
    ASSERT_TRUE(drive);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(drive->tag, kTagDiscHandle);
    EXPECT_EQ(drive->stillTime, 3);
    // The new tree is dirty without any edit, which is what gets it written at the next commit
    // point.
    EXPECT_EQ(ifo::IfoManager().dirty, 1);
    EXPECT_EQ(ifo::IfoManager().CheckWritable(), kOk);

    // Mounting the folder commits the drive's new tree first.
    VrDiscHandle* folder = Mount(kFolder, &error);
    ASSERT_TRUE(folder);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(StoredStill(kDrive), 3);
    EXPECT_EQ(Stored(kDrive, kFakeBup), Stored(kDrive));
    // The folder's own new tree is still only in memory, so no image is found there until the
    // unmount below.
    EXPECT_EQ(StoredStill(kFolder), -1);

    EXPECT_EQ(VRDiscUnMount(folder, 0, 0), kOk);
    EXPECT_EQ(StoredStill(kFolder), 3);
    EXPECT_EQ(VRDiscUnMount(drive, 0, 0), kOk);
    EXPECT_EQ(mounted(), 0);
    EXPECT_EQ(VRTerminate(0), kOk);
}

TEST_F(LibFrame, MountReadsTheImageAndUnmountWritesTheChanges) {
    Initialize();
    StoreImage(kDrive, 4);
    int32_t error = 1;
    VrDiscHandle* disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(disc->stillTime, 4);
    EXPECT_EQ(ifo::IfoManager().dirty, 0);

    int32_t type = -1;
    // The second argument selects the direction: 1 reads the current type into the variable, 0
    // sets it from there.
    EXPECT_EQ(VRSelectStillAudio(disc, 1, &type, 0), kOk);
    EXPECT_EQ(type, 0);
    type = 2;
    EXPECT_EQ(VRSelectStillAudio(disc, 0, &type, 0), kOk);
    EXPECT_EQ(ifo::IfoManager().stillAudioType, 2);
    type = -1;
    EXPECT_EQ(VRSelectStillAudio(disc, 1, &type, 0), kOk);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(VRSelectStillAudio(disc, 1, nullptr, 0), kErrParam);
    // The values just outside the accepted range must change neither the manager's copy nor the
    // handle's.
    for (int32_t unknown : {-1, 5}) {
        type = unknown;
        EXPECT_EQ(VRSelectStillAudio(disc, 0, &type, 0), kErrParam);
        EXPECT_EQ(ifo::IfoManager().stillAudioType, 2);
        EXPECT_EQ(disc->stillAudioType, 2);
    }
    // Selecting the still audio type does not mark the tree dirty, so it alone causes no write at
    // unmount.
    EXPECT_EQ(ifo::IfoManager().dirty, 0);

    EXPECT_EQ(VRSetStillTime(disc, 11, 0), kErrParam);
    EXPECT_EQ(VRSetStillTime(disc, 6, 0), kOk);
    EXPECT_EQ(disc->stillTime, 6);
    EXPECT_EQ(StoredStill(kDrive), 4);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    EXPECT_EQ(StoredStill(kDrive), 6);
}

TEST_F(LibFrame, MountRefusals) {
    int32_t error = 0;
    EXPECT_EQ(Mount(kDrive, &error), nullptr);
    EXPECT_EQ(error, kErrGeneral);
    Initialize();
    EXPECT_EQ(VRDiscMount(nullptr, 3, &error, nullptr), nullptr);
    EXPECT_EQ(error, kErrParam);

    StoreImage(kDrive, 4);
    VrDiscHandle* disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    // Only reserved bytes differ, and the port still counts as the same disc.
    PortInfo samePort = FsPort(kDrive);
    samePort.reserved[3] = 9;
    EXPECT_EQ(VRDiscMount(&samePort, 3, &error, nullptr), nullptr);
    EXPECT_EQ(error, kErrBusy);
    EXPECT_EQ(mounted(), 1);

    struct Row {
        const char* what;
        void (*arrange)(LibFrame&);
        Result want;
    };
    // An image is read in two calls, a size query and then the data. Letting 0 calls through
    // therefore fails the query, and letting 1 through fails the read.
    const std::vector<Row> rows{
        {"mount refused", [](LibFrame& t) { t.fs.Inject("PiFsioMountDisc", -7, 0, 1); }, -7},
        {"size query fails", [](LibFrame& t) { t.fs.Inject("PiFsioReadIfo", -9, 0, 1); }, -9},
        {"read fails", [](LibFrame& t) { t.fs.Inject("PiFsioReadIfo", -9, 1, 1); }, -9},
        {"short read", [](LibFrame& t) { t.fs.Inject("PiFsioReadIfo:short", 0, 1, 1); }, kFakeFsShortRead},
        {"image does not load", [](LibFrame& t) { t.codec->loadResult = kErrNoMemory; }, kErrNavData},
        {"image larger than the buffer",
         [](LibFrame& t) {
             // One byte over the limit is enough: the size query alone must refuse it, with no
             // second read and no call to the codec.
             std::vector<uint8_t> big(kLibImageBufferSize + 1, 0);
             t.fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile")(kFolder, kFakeIfo, big.data(), int32_t(big.size()));
         },
         kErrNavData},
    };
    for (const Row& r : rows) {
        // Clears the previous row's fault and call counts, so that the limits on ReadIfo calls
        // apply to this row alone.
        fs.Reset();
        StoreImage(kFolder, 5);
        codec->loadResult = kOk;
        r.arrange(*this);
        const int32_t loads = codec->loads;
        error = 0;
        EXPECT_EQ(Mount(kFolder, &error), nullptr) << r.what;
        EXPECT_EQ(error, r.want) << r.what;
        // The one disc left is the drive; a mount that fails after the plug-in accepted it has to
        // be undone.
        EXPECT_EQ(mounted(), 1) << r.what;  // unmounted again
        EXPECT_LE(fs.Calls("PiFsioReadIfo"), 2) << r.what;
        if (std::string(r.what) == "image larger than the buffer") {
            EXPECT_EQ(fs.Calls("PiFsioReadIfo"), 1);
            EXPECT_EQ(codec->loads, loads);
        }
    }
    // The first disc stays mounted and untouched.
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    EXPECT_EQ(StoredStill(kDrive), 4);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
}

TEST_F(LibFrame, DiscConditionsComeBackWithTheHandle) {
    Initialize();
    int32_t error = 0;

    // No image, but the AV files hold data: an empty tree that is never
    // written.
    setFlags(kDrive, kFakeAvDataUndescribed);
    VrDiscHandle* disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    // Here error carries a condition of the disc, not a failure: the handle is valid and has to be
    // unmounted.
    EXPECT_EQ(error, kErrWriteProtected);
    EXPECT_EQ(ifo::IfoManager().CheckWritable(), kErrWriteProtected);
    EXPECT_EQ(VRSetStillTime(disc, 5, 0), kErrWriteProtected);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    EXPECT_EQ(StoredStill(kDrive), -1);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);

    // No image on a read-only mount: an empty tree that is read-only too.
    setFlags(kDrive, 0);
    disc = Mount(kDrive, &error, 1);
    ASSERT_TRUE(disc);
    EXPECT_EQ(ifo::IfoManager().CheckWritable(), kErrReadOnly);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 0);
    setFlags(kDrive, kFakeAvDataUndescribed);

    StoreImage(kDrive, 4);
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kErrWriteProtected);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    setFlags(kDrive, 0);

    codec->loadResult = kErrRepaired;
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kErrRepaired);
    codec->loadResult = kOk;
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    // The counts were not reset in this test, so this is also the first write since its start. A
    // repair makes the tree dirty just as an edit does.
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 1);  // the repaired data were written back

    disc = Mount(kDrive, &error, 1);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kErrReadOnly);
    EXPECT_EQ(ifo::IfoManager().CheckWritable(), kErrReadOnly);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);

    // The backup stands in for a main file that cannot be opened.
    setFlags(kDrive, kFakeIfoUnreadable);
    StoreImage(kDrive, 4);
    // The main file holds 4 and the backup 7, so reading 7 shows which one was used.
    const auto backup = ifo::testing::TestImage(7);
    fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile")(kDrive, kFakeBup, backup.data(), int32_t(backup.size()));
    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->stillTime, 7);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
}

TEST_F(LibFrame, UnmountFreesTheHandleAndReportsAFailedSave) {
    Initialize();
    StoreImage(kDrive, 4);
    int32_t error = 0;
    VrDiscHandle* disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    ASSERT_EQ(VRSetStillTime(disc, 6, 0), kOk);
    // With both the save and the unmount failing, the save's result is the one reported: -12, not
    // -3.
    fs.Inject("PiFsioWriteIfo", -12, 0, 1);
    fs.Inject("PiFsioUnmountDisc", -3, 0, 1);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), -12);
    EXPECT_EQ(StoredStill(kDrive), 4);
    // The handle is gone and its slot stays empty.
    EXPECT_EQ(VRSetStillTime(disc, 6, 0), kErrParam);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kErrParam);
    EXPECT_FALSE(ifo::IfoManager().root);

    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    fs.Reset();
    fs.Inject("PiFsioUnmountDisc", -3, 0, 1);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), -3);
    // The second mount took a new slot instead of reusing the first, so a stale handle cannot come
    // to mean another disc.
    EXPECT_EQ(LibDiscSlotCount(), 2u);

    // A record that only looks like a handle is refused before it is read.
    VrDiscHandle forged{kTagDiscHandle, sizeof(VrDiscHandle), 0, &forged, nullptr, nullptr, nullptr, 0, 0};
    EXPECT_EQ(VRDiscUnMount(&forged, 0, 0), kErrParam);
    EXPECT_EQ(VRSetStillTime(&forged, 1, 0), kErrParam);
    int32_t type = 0;
    EXPECT_EQ(VRSelectStillAudio(&forged, 1, &type, 0), kErrParam);
}

TEST_F(LibFrame, OneTreeForSeveralDiscsNeverTouchesTheOtherDisc) {
    VrDiscHandle* a = MountEditedDrive();
    ASSERT_TRUE(a);
    int32_t error = 0;
    VrDiscHandle* b = Mount(kFolder, &error);
    ASSERT_TRUE(b);
    EXPECT_EQ(StoredStill(kDrive), 6);  // committed before the other disc was loaded
    EXPECT_EQ(TreeStill(), 2);

    // The tree now belongs to the folder, so the drive's handle can no longer edit it, though it
    // can still be unmounted.
    EXPECT_EQ(VRSetStillTime(a, 8, 0), kErrParam);
    int32_t type = 3;
    EXPECT_EQ(VRSelectStillAudio(a, 0, &type, 0), kErrParam);
    EXPECT_EQ(TreeStill(), 2);
    // Saving here would put the folder's 2 over the drive's 6; the single write counted below is
    // the commit made by the second mount.
    EXPECT_EQ(VRDiscUnMount(a, 0, 0), kOk);
    EXPECT_EQ(StoredStill(kDrive), 6);
    EXPECT_EQ(StoredStill(kFolder), 2);
    EXPECT_EQ(fs.Calls("PiFsioWriteIfo"), 1);

    ASSERT_EQ(VRSetStillTime(b, 9, 0), kOk);
    EXPECT_EQ(VRTerminate(0), kOk);  // unmounts what is left, writing its changes
    EXPECT_EQ(StoredStill(kFolder), 9);
    EXPECT_EQ(mounted(), 0);
}

TEST_F(LibFrame, FailedCommitOfThePreviousDiscRefusesTheNextMount) {
    VrDiscHandle* a = MountEditedDrive();
    ASSERT_TRUE(a);
    int32_t error = 0;
    fs.Inject("PiFsioWriteIfo", -12, 0, 1);
    // Loading the folder would replace the tree and lose the unsaved 6, so the mount stops at the
    // failed commit.
    EXPECT_EQ(Mount(kFolder, &error), nullptr);
    EXPECT_EQ(error, -12);
    EXPECT_EQ(TreeStill(), 6);  // the edit is still there, now write protected
    EXPECT_EQ(ifo::IfoManager().CheckWritable(), kErrWriteProtected);
    EXPECT_EQ(mounted(), 1);
    EXPECT_EQ(VRDiscUnMount(a, 0, 0), kErrWriteProtected);
}

TEST_F(LibFrame, RealImageIsEditedCommittedAndMountedAgain) {
    ifo::IfoManager().SetImageCodec(nullptr);  // the engine's own image reader and writer
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    const std::vector<uint8_t> sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A sample that cannot be opened reads as zero bytes, so the size is checked before anything
    // relies on it.
    ASSERT_EQ(sample.size(), 2226u);
    fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile")(kDrive, kFakeIfo, sample.data(), int32_t(sample.size()));
    Initialize();
    int32_t error = 1;
    VrDiscHandle* disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(error, kOk);
    EXPECT_EQ(disc->stillTime, 1);  // stored as 0
    ASSERT_EQ(VRSetStillTime(disc, 5, 0), kOk);
    EXPECT_EQ(ifo::IfoManager().CommitEdit(), kOk);
    const auto stored = Stored(kDrive);
    ASSERT_EQ(stored.size(), sample.size());
    // Byte 66 holds the still time.
    EXPECT_EQ(stored[66], 5);
    EXPECT_EQ(Stored(kDrive, kFakeBup), stored);
    // The commit reloads the tree from what it wrote, so this count has survived a full write and
    // read.
    EXPECT_EQ(ifo::IfoManager().root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 3);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);

    disc = Mount(kDrive, &error);
    ASSERT_TRUE(disc);
    EXPECT_EQ(disc->stillTime, 5);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
    // A mount and unmount without an edit leaves the image identical byte for byte.
    EXPECT_EQ(Stored(kDrive), stored);
}

// Mounts and unmounts of two discs from two threads: each export holds the
// engine lock, so the disc list and the one tree are never shared unguarded.
using LibFrameThreads = LibFrame;

TEST_F(LibFrameThreads, MountAndUnmountFromTwoThreadsAtOnce) {
    Initialize();
    StoreImage(kDrive, 4);
    StoreImage(kFolder, 2);
    // Each thread counts in its own element, and the totals are read only after both joins, so no
    // atomics are needed.
    int failures[2] = {0, 0};
    auto work = [&](int k) {
        const uint32_t module = k ? kFolder : kDrive;
        for (int i = 0; i < 25; ++i) {
            int32_t error = 0;
            VrDiscHandle* disc = Mount(module, &error);
            // The unmount runs only after a mount that gave kOk; a disc left mounted by any other
            // outcome would show in the final count.
            if (!disc || error != kOk || VRDiscUnMount(disc, 0, 0) != kOk) ++failures[k];
        }
    };
    std::thread a(work, 0), b(work, 1);
    a.join();
    b.join();
    EXPECT_EQ(failures[0], 0);
    EXPECT_EQ(failures[1], 0);
    EXPECT_EQ(mounted(), 0);
    // The two images differ on purpose: a tree saved to the wrong disc would turn the 4 into 2 or
    // the 2 into 4.
    EXPECT_EQ(StoredStill(kDrive), 4);
    EXPECT_EQ(StoredStill(kFolder), 2);
}

}  // namespace
}  // namespace vr::testing

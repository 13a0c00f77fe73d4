// The hard-disk folder as a medium: mounting and its work file, the
// navigation data with its backup, VOB objects over part files (sparse
// fixtures of the real sizes), cutting, splitting and erasing, through the
// fsio and fsed exports.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/folder_backend.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "kiso/byte_order.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs {
namespace {

using testing::MovieImage;
using testing::ReadFile;

// The tests drive a folder medium through its exported calls and then compare return values, error
// codes and the files left on the host. Each test gets its own folder and goes through some part
// of the same path: mount, create a VOB object, write, close, save the navigation data, unmount.
// Two states have to agree along the way: the length of the VRO files and the VOB table in the
// mounted slot. Short recordings build both through the calls themselves, while the tests near the
// 1000000-sector part limit lay down sparse files and, where they need it, a matching table entry
// by hand. Later steps of a test often depend on the files that earlier steps left.
constexpr uint32_t kSector = 2048;
const vr::PortInfo kFolderPort{vr::kModuleTypeFileSystem, kFolderModule, 0, 0, {}};

// Sectors that each begin with a pack header and carry their number.
std::vector<uint8_t> Packs(uint32_t count, uint32_t first = 1) {
    // Sector i holds the number i + first, so a slice of a longer run can be rebuilt for
    // comparison: Packs(4, 4) equals sectors 3 to 6 of Packs(10).
    std::vector<uint8_t> b(size_t(count) * kSector);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t* s = &b[size_t(i) * kSector];
        // The fill byte repeats after 256 sectors. The full number stored behind the header keeps
        // such sectors apart.
        std::memset(s, static_cast<int>((i + first) & 0xFF), kSector);
        // The header has to follow the memset, which would otherwise overwrite it.
        s[0] = 0x00, s[1] = 0x00, s[2] = 0x01, s[3] = 0xBA;
        kiso::bytes::StoreLE32(s + 4, i + first);
    }
    return b;
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Whole sectors, rounded down. A missing file gives UINT64_MAX, so an expected 0 also proves that
// the file is there.
uint64_t Sectors(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) / kSector : UINT64_MAX;
}

class AvfsFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // Just the outer folder is made here. The DVD_RTAV folder is left to the mount or to the
        // helpers that lay down files.
        folder = home.path() + "/media";
        rtav = folder + "/DVD_RTAV/";
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    }
    // This also runs after a fatal assertion has ended a test early, so mounts and open handles do
    // not leak into the next test.
    void TearDown() override {
        AVFS_TerminateAll();
        FreeAllHandles();
    }
    // The error starts at 1, a value no test expects from a mount, so a later check for 0 shows
    // that the call really stored its result.
    void* Mount(int32_t* err, uint32_t mode = kMountReadWrite) {
        *err = 1;
        return PiFsioMountDisc(&kFolderPort, mode, err, folder.c_str());
    }
    void* MountOk(uint32_t mode = kMountReadWrite) {
        int32_t err = 0;
        void* disc = Mount(&err, mode);
        EXPECT_EQ(err, 0);
        EXPECT_NE(disc, nullptr);
        return disc;
    }
    // A folder mounted without the work-file checks, as a fixture of files
    // laid down by the test.
    void* MountUnchecked() {
        uint32_t slot = 0;
        // Mounts through the back-end directly because the skip flag is passed in its mode. The
        // handle made from the slot gets the plain mode, and the exported calls then take it like
        // one from PiFsioMountDisc.
        EXPECT_EQ(FolderMount(kMountReadWrite | kFolderSkipChecks, folder.c_str(), &slot), kOk);
        return MakeDiscHandle(kMountReadWrite, slot, kFolderPort);
    }
    // A movie VOB already in the folder's table, as the navigation data
    // would have it.
    void Existing(void* disc, uint32_t sectors) {
        // Changes the table alone. The files must already hold the same number of sectors, since a
        // VOB created next is taken to start where this one ends: with 999995 here, VOB 2 begins
        // at sector 999995.
        DiscSlot* slot = MountedSlot(static_cast<vr::PiDiscHandle*>(disc)->slot);
        ASSERT_EQ(slot->vobs.Append(kTypeMovie, {1, sectors, 0}), kOk);
    }
    // The file is extended without data, so a part of 1000000 sectors (2048000000 bytes) takes
    // almost no disk space and reads as zeros.
    void Sparse(const std::string& name, uint64_t sectors, uint32_t head_packs = 0) {
        ::mkdir((folder + "/DVD_RTAV").c_str(), 0755);
        const std::string path = rtav + name;
        { std::ofstream(path, std::ios::binary).flush(); }
        ASSERT_EQ(::truncate(path.c_str(), off_t(sectors * kSector)), 0);
        if (head_packs) {
            const auto packs = Packs(head_packs);
            std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
            f.write(reinterpret_cast<const char*>(packs.data()), std::streamsize(packs.size()));
        }
    }
    // Replaces a file of the same name. The mkdir may fail because the folder exists already,
    // which does no harm.
    void Put(const std::string& name, const std::vector<uint8_t>& data) {
        ::mkdir((folder + "/DVD_RTAV").c_str(), 0755);
        std::ofstream(rtav + name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                          std::streamsize(data.size()));
    }
    // The session is closed before the object is used, and the tests go on writing through the
    // object. On failure the error is the one CreateObject left, as closing the session takes no
    // error pointer.
    void* Create(void* disc, int32_t* err, uint32_t* id = nullptr) {
        uint32_t vob = 0;
        void* session = PiFsioOpenSession(disc, 0, 6000000, 6000000, 0, err, 0);
        void* obj = PiFsioCreateObject(disc, 2, &vob, session, err, nullptr);
        PiFsioCloseSession(session, 0, 0);
        if (id) *id = vob;
        return obj;
    }
    int32_t Write(void* obj, const std::vector<uint8_t>& data, int32_t* err) {
        // The call counts in sectors, so data has to be a multiple of 2048 bytes; a remainder
        // would not be written.
        return PiFsioWriteObject(obj, data.data(), int32_t(data.size() / kSector), 0, err, 0);
    }
    // Records a movie VOB of `sectors` packs; gives its id.
    uint32_t Record(void* disc, uint32_t sectors, uint32_t first = 1) {
        int32_t err = 0;
        uint32_t id = 0;
        void* obj = Create(disc, &err, &id);
        EXPECT_NE(obj, nullptr) << err;
        EXPECT_EQ(Write(obj, Packs(sectors, first), &err), int32_t(sectors));
        // The close reports the size of the VOB and also ends the writer. While it is open,
        // creating another object fails with kPiBusy, so two calls of Record in a row depend on
        // this line.
        EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), int32_t(sectors));
        return id;
    }
    // An object that cannot be opened gives an empty vector and leaves the reason in err.
    std::vector<uint8_t> ReadVob(void* disc, uint32_t id, uint32_t position, uint32_t sectors, int32_t* err) {
        void* obj = PiFsioOpenObject(disc, 2, id, 1, nullptr, err, 0);
        if (!obj) return {};
        std::vector<uint8_t> out(size_t(sectors) * kSector);
        EXPECT_EQ(PiFsioSeekObject(obj, int32_t(position), 1, 0), 0);
        // The result shrinks to what was really read, so a short read shows up as a difference in
        // size when the caller compares.
        out.resize(size_t(PiFsioReadObject(obj, out.data(), int32_t(sectors), 0, err, 0)) * kSector);
        PiFsioCloseObject(obj, 0, 0);
        return out;
    }
    uint32_t WorkWord(size_t at) {
        // Reads the file from disk at each call, so it sees what has been written and not what the
        // mount holds in memory. A file too short for the word gives UINT32_MAX.
        const auto work = ReadFile(rtav + "NavDup.ifo");
        return work.size() >= at + 4 ? kiso::bytes::LoadLE32(&work[at]) : UINT32_MAX;
    }
    // VOB id and size at a 1-based index of the movie table.
    std::pair<uint32_t, uint32_t> MovieVob(void* disc, uint32_t index) {
        // The third word carries the index in. The call answers with the id in the second word and
        // the size in sectors in the fourth; the first word receives the number of VOBs, which the
        // cutting test reads.
        uint32_t words[4] = {0, 0, index, 0};
        EXPECT_EQ(PiFsioExtraCommand(&kFolderPort, 2, disc, words), 0);
        return {words[1], words[3]};
    }

    kiso::testing::TempHome home;
    std::string folder, rtav;
};

TEST_F(AvfsFolder, EmptyFolderGetsTheTreeAndMountsAgain) {
    void* disc = MountOk();
    // 14796 / 2048 is 7.2, and Sectors drops the fraction. The next check pins the exact size.
    EXPECT_EQ(Sectors(rtav + "NavDup.ifo"), 7u);  // 14796 bytes
    EXPECT_EQ(ReadFile(rtav + "NavDup.ifo").size(), kWorkFileSize);
    EXPECT_EQ(WorkWord(64), 274u);
    EXPECT_EQ(WorkWord(68), 0u);
    int32_t err = 1;
    // A null buffer asks for the size. A new folder has no navigation data yet, which is reported
    // as size 0 and not as an error.
    EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), kPiBadArgument);  // freed
    // The second mount finds the work file of the first and has to accept it, here without write
    // access.
    disc = MountOk(kMountRead);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, FolderTextsThatAreRefused) {
    struct Case {
        std::string text;
        int32_t err;
    } cases[] = {
        {"relative/media", kPiBadArgument},
        {"/tmp/../etc", kPiBadArgument},
        {"/" + std::string(kMaxFolderText, 'a'), kPiBadArgument},  // 239 characters
        {"", -65},                                                  // no folder and no default: cancelled
    };
    reg::CloseAll();
    for (const Case& c : cases) {
        // The error is reset for each case, so a code left by the case before cannot pass for a
        // new one.
        int32_t err = 1;
        EXPECT_EQ(PiFsioMountDisc(&kFolderPort, kMountReadWrite, &err, c.text.c_str()), nullptr) << c.text;
        EXPECT_EQ(err, c.err) << c.text;
    }
    // The configured folder stands in for a missing one.
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\kiso\\qelAvfs", key), reg::kOk);
    ASSERT_EQ(key.SetString("FolderPath", folder), reg::kOk);
    int32_t err = 1;
    // Calls the export itself because the fixture's Mount passes the test folder, and here the
    // text has to be missing.
    void* disc = PiFsioMountDisc(&kFolderPort, kMountReadWrite, &err, nullptr);
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(Exists(rtav + "NavDup.ifo"));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    reg::CloseAll();
}

TEST_F(AvfsFolder, FoldersChangedBehindItsBackAreRefused) {
    // Navigation data without work file or thumbnail file.
    Put("VR_MANGR.IFO", MovieImage({0}));
    int32_t err = 0;
    // The checked mount is meant here: MountUnchecked would pass over the missing work file.
    EXPECT_EQ(Mount(&err), nullptr);
    EXPECT_EQ(err, -20);
    ::unlink((rtav + "VR_MANGR.IFO").c_str());

    // A VRO grown by one sector since the last write.
    void* disc = MountOk();
    Record(disc, 4);
    const auto image = MovieImage({0});
    EXPECT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), int32_t(image.size()));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    // An untouched folder mounts again, so the refusal below comes from the added sector alone.
    disc = MountOk();
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    // Here truncate lengthens the file, from 4 sectors to 5. Setting it back to 4 afterwards
    // removes this cause before the lock is tested.
    ASSERT_EQ(::truncate((rtav + "VR_MOVIE.VRO").c_str(), 5 * kSector), 0);
    EXPECT_EQ(Mount(&err), nullptr);
    EXPECT_EQ(err, -20);
    ASSERT_EQ(::truncate((rtav + "VR_MOVIE.VRO").c_str(), 4 * kSector), 0);

    // A VRO another process holds.
    const int held = ::open((rtav + "VR_MOVIE.VRO").c_str(), O_RDONLY | O_CLOEXEC);
    // A flock lock belongs to the open file description, so a second open in the same process
    // conflicts just as another process would.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(Mount(&err), nullptr);
    EXPECT_EQ(err, kPiBusy);
    ::close(held);
    disc = MountOk();
    // ... and while it is mounted, nobody else gets it.
    const int other = ::open((rtav + "VR_MOVIE.VRO").c_str(), O_RDONLY | O_CLOEXEC);
    // LOCK_NB makes the attempt fail at once; without it the test would hang until the unmount.
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    // A work file cut short.
    ASSERT_EQ(::truncate((rtav + "NavDup.ifo").c_str(), 100), 0);
    // The VRO is back at its recorded size and unlocked, so the damaged work file is what remains
    // to be refused.
    EXPECT_EQ(Mount(&err), nullptr);
    EXPECT_EQ(err, -20);

    // A folder exported from a disc (a thumbnail file, no work file) mounts
    // without the checks, even when its thumbnail file is damaged.
    ::unlink((rtav + "NavDup.ifo").c_str());
    Put("VrThumb.ifo", std::vector<uint8_t>(10, 0x78));
    disc = MountOk();
    // The size matches the image saved at the start of the test, so the navigation data is still
    // found beside the damaged thumbnail file.
    EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), int32_t(image.size()));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, NavigationDataWithBackupWorkFileAndDiscRecords) {
    void* disc = MountOk();
    const uint32_t first = Record(disc, 30);
    // The numbers go on from 31, so each sector of the VRO carries its position plus one across
    // both VOBs.
    const uint32_t second = Record(disc, 20, 31);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    // The two values match the sectors where the recorded VOBs begin: 0, and 30 after the first
    // VOB.
    const auto image = MovieImage({0, 30});
    int32_t err = 1;
    ASSERT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), int32_t(image.size()));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ReadFile(rtav + "VR_MANGR.IFO"), image);
    EXPECT_EQ(ReadFile(rtav + "VR_MANGR.BUP"), image);
    EXPECT_EQ(WorkWord(68), image.size());
    // The work file keeps the movie sectors of both VOBs together, 30 + 20.
    EXPECT_EQ(WorkWord(72), 50u);

    // The filler 0xEE makes a field that the call leaves alone recognizable, as the volume name is
    // below.
    std::vector<uint8_t> info(kDiscInfoSize, 0xEE), contents(kContentsSize);
    // The tag in contents is set by the caller before the call, whereas the one in info is checked
    // as a result of it.
    kiso::bytes::StoreLE32(contents.data(), kContentsTag);
    EXPECT_EQ(PiFsioGetDiscInfo(disc, nullptr, info.data(), contents.data()), 0);
    EXPECT_EQ(kiso::bytes::LoadLE32(&info[0]), kDiscInfoTag);
    EXPECT_EQ(kiso::bytes::LoadLE32(&info[info::kMediaKind]), 4u);
    // The navigation data counts in whole sectors, rounded up: 2049 bytes would take (2049 + 2047)
    // / 2048 = 2. The 50 movie sectors come off as well.
    EXPECT_EQ(kiso::bytes::LoadLE32(&info[info::kContiguous]),
              kFolderMediumSectors - (image.size() + kSector - 1) / kSector - 50);
    EXPECT_EQ(info[info::kVolumeName], 0xEE);  // not written for a folder
    EXPECT_EQ(kiso::bytes::LoadLE32(&contents[contents::kIfoBytes]), image.size());
    EXPECT_EQ(kiso::bytes::LoadLE32(&contents[contents::kVroSectors]), 50u);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    // The next mount finds the folder as it was left and reads it back.
    disc = MountOk();
    // Size first, then the data into a buffer of that size. The table is asked for VOBs after this
    // read.
    EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), int32_t(image.size()));
    std::vector<uint8_t> back(image.size());
    EXPECT_EQ(PiFsioReadIfo(disc, 1, back.data(), int32_t(back.size()), &err, 0), int32_t(image.size()));
    EXPECT_EQ(back, image);
    EXPECT_EQ(MovieVob(disc, 2), std::make_pair(2u, 20u));
    EXPECT_EQ(ReadVob(disc, 2, 0, 20, &err), Packs(20, 31));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    // A save cut short leaves the backup, which is read instead.
    ASSERT_EQ(::truncate((rtav + "VR_MANGR.IFO").c_str(), 100), 0);
    // The mount still succeeds with the shortened IFO; the choice of the backup shows when the
    // image is read.
    disc = MountOk();
    EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), int32_t(image.size()));
    // The buffer still holds the right image from the earlier read. Clearing it makes the
    // comparison prove that the backup was read.
    std::fill(back.begin(), back.end(), 0);
    EXPECT_EQ(PiFsioReadIfo(disc, 1, back.data(), int32_t(back.size()), &err, 0), int32_t(image.size()));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(back, image);
    EXPECT_EQ(MovieVob(disc, 1), std::make_pair(1u, 30u));

    // An image that does not parse is refused and nothing is written.
    std::vector<uint8_t> junk(4096, 0x55);
    EXPECT_EQ(PiFsioWriteIfo(disc, 1, junk.data(), int32_t(junk.size()), &err, 0), 0);
    EXPECT_EQ(err, -37);
    // The backup is compared because the IFO itself is still the damaged one from above.
    EXPECT_EQ(ReadFile(rtav + "VR_MANGR.BUP"), image);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, WritesRollOverIntoPartFiles) {
    Sparse("VR_MOVIE.VRO", 999995);
    void* disc = MountUnchecked();
    Existing(disc, 999995);
    int32_t err = 1;
    void* obj = Create(disc, &err);
    ASSERT_NE(obj, nullptr) << err;
    const auto data = Packs(10);
    // Sectors 999995 to 999999 fill the single file, which becomes part 01, and the other five
    // open part 02.
    EXPECT_EQ(Write(obj, data, &err), 10);
    EXPECT_EQ(err, 0);
    EXPECT_FALSE(Exists(rtav + "VR_MOVIE.VRO"));
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO01"), 1000000u);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO02"), 5u);

    // A second writer waits for the first.
    void* second = Create(disc, &err);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(err, kPiBusy);

    // The position stays inside the VOB.
    const struct {
        int32_t offset, origin;
        uint32_t position;
    } seeks[] = {{-3, 3, 7}, {-200, 3, 0}, {4, 1, 4}, {-1, 1, 0}, {20, 1, 10}, {-4, 2, 6}, {-9, 2, 0}, {50, 2, 10}};
    // The order of the cases matters, since origin 2 counts from the position the case before
    // left: 10 - 4 gives 6, then 6 - 9 stops at 0. Origin 1 counts from the start and origin 3
    // from the end, 10; results outside 0 to 10 are clamped.
    for (const auto& s : seeks) {
        EXPECT_EQ(PiFsioSeekObject(obj, s.offset, s.origin, 0), 0);
        EXPECT_EQ(static_cast<PiObjectHandle*>(obj)->position, s.position) << s.offset << "/" << s.origin;
    }
    EXPECT_EQ(PiFsioSeekObject(obj, 1, 4, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 10);

    // A read crosses from part 01 into part 02 within one call.
    EXPECT_EQ(ReadVob(disc, 2, 0, 10, &err), data);
    // Positions 3 and 4 are the last two sectors of part 01, and 5 and 6 the first two of part 02.
    // The numbering starts at 1, so they carry 4 to 7.
    EXPECT_EQ(ReadVob(disc, 2, 3, 4, &err), Packs(4, 4));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

// A stray part file where the full single file would move: it is not
// overwritten, and the write stops with a clear failure.
TEST_F(AvfsFolder, RollOverOntoAStrayPartFileFailsAndKeepsIt) {
    Sparse("VR_MOVIE.VRO", 999995);
    void* disc = MountUnchecked();
    Existing(disc, 999995);
    const auto stray = Packs(2, 77);
    Put("VR_MOVIE.VRO01", stray);
    int32_t err = 0;
    void* obj = Create(disc, &err);
    ASSERT_NE(obj, nullptr) << err;
    // The first five sectors fit before the file must be moved to the name of part 01. The move is
    // refused there, and the count tells how much was stored.
    EXPECT_EQ(Write(obj, Packs(10), &err), 5);  // up to the file's end
    EXPECT_EQ(err, kPiShortWrite);
    ASSERT_EQ(Sectors(rtav + "VR_MOVIE.VRO01"), 2u) << "the stray file was replaced";
    EXPECT_EQ(ReadFile(rtav + "VR_MOVIE.VRO01"), stray);
    // The full file keeps its single name and the sectors it took before the failure.
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO"), 1000000u);
    EXPECT_FALSE(Exists(rtav + "VR_MOVIE.VRO02"));
    PiFsioCloseObject(obj, 0, 0);
    PiFsioUnmountDisc(disc, 0, 0);
}

TEST_F(AvfsFolder, AnExactFillStartsAnEmptyPart) {
    Sparse("VR_MOVIE.VRO", 999990);
    void* disc = MountUnchecked();
    Existing(disc, 999990);
    int32_t err = 1;
    void* obj = Create(disc, &err);
    ASSERT_NE(obj, nullptr);
    // 999990 + 10 is exactly 1000000, so no sector is left over, yet the move to part 01 and the
    // creation of part 02 happen within this write.
    EXPECT_EQ(Write(obj, Packs(10), &err), 10);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO01"), 1000000u);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO02"), 0u);
    EXPECT_EQ(Write(obj, Packs(3, 11), &err), 3);  // into part 02
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO02"), 3u);
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 13);
    // Positions 8 and 9 come from part 01 with numbers 9 and 10, the other three from part 02 with
    // 11 to 13.
    EXPECT_EQ(ReadVob(disc, 2, 8, 5, &err), Packs(5, 9));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, TheMediumTakesTwoPointOneMillionSectors) {
    Sparse("VR_MOVIE.VRO01", 1000000);
    Sparse("VR_MOVIE.VRO02", 1000000);
    Sparse("VR_MOVIE.VRO03", 99990);
    // No table entry is added for the 2099990 sectors in the files, so the limit checked below has
    // to come from the file sizes.
    void* disc = MountUnchecked();
    int32_t err = 1;
    void* obj = Create(disc, &err);
    ASSERT_NE(obj, nullptr);
    // Twenty sectors are offered and ten fit. The call stores those and reports both the count and
    // the error.
    EXPECT_EQ(Write(obj, Packs(20), &err), 10);
    EXPECT_EQ(err, -52);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO03"), 100000u);
    // On a full medium the same error comes with a count of 0, and no further part is started.
    EXPECT_EQ(Write(obj, Packs(1), &err), 0);
    EXPECT_EQ(err, -52);
    EXPECT_FALSE(Exists(rtav + "VR_MOVIE.VRO04"));
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 10);
    std::vector<uint8_t> info(kDiscInfoSize);
    EXPECT_EQ(PiFsioGetDiscInfo(disc, nullptr, info.data(), nullptr), 0);
    EXPECT_EQ(kiso::bytes::LoadLE32(&info[info::kContiguous]), 0u);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, CuttingTheTailChecksEverythingFirst) {
    Sparse("VR_MOVIE.VRO", 999995);
    void* disc = MountUnchecked();
    Existing(disc, 999995);
    DiscSlot* slot = MountedSlot(static_cast<vr::PiDiscHandle*>(disc)->slot);
    int32_t err = 1;
    void* obj = Create(disc, &err);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(Write(obj, Packs(10), &err), 10);  // VOB 2: 5 sectors in part 01, 5 in part 02
    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 10);

    // Only the last VOB, and not more than it holds.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 1, 5, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 2, 11, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);

    // Files that do not end with the VOB: nothing is cut.
    slot->vobs.UpdateSize(kTypeMovie, 2, 12);
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 2, 10, &err, 0), 0);
    EXPECT_EQ(err, -1);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO02"), 5u);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO01"), 1000000u);
    // Puts the true size back; the cuts below depend on table and files agreeing again.
    slot->vobs.UpdateSize(kTypeMovie, 2, 10);

    // The three sectors come from part 02, which goes from 5 to 2, and the VOB goes from 10 to 7.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 2, 3, &err, 0), 3);
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO02"), 2u);
    EXPECT_EQ(MovieVob(disc, 2), std::make_pair(2u, 7u));
    // The whole VOB: part 02 goes, part 01 shrinks, the entry leaves the table.
    EXPECT_EQ(PiFsioCutTailOfObject(disc, 2, 2, 7, &err, 0), 7);
    EXPECT_FALSE(Exists(rtav + "VR_MOVIE.VRO02"));
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO01"), 999995u);
    // With index 0 the call is used just for the count. The one entry left is the VOB added by
    // hand.
    uint32_t words[4] = {};
    EXPECT_EQ(PiFsioExtraCommand(&kFolderPort, 2, disc, words), 0);
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, SplitIsATableEdit) {
    void* disc = MountOk();
    Record(disc, 40);
    int32_t a = 0, b = 0;
    // A split at 0 or at the full size of 40 would leave one half empty, so both are refused.
    EXPECT_EQ(PiFsedSplitObject(disc, 2, 1, 0, &a, &b, 0), kPiFailed);
    EXPECT_EQ(PiFsedSplitObject(disc, 2, 1, 40, &a, &b, 0), kPiFailed);
    EXPECT_EQ(PiFsedSplitObject(disc, 2, 1, 15, &a, &b, 0), 0);
    EXPECT_EQ(MovieVob(disc, 1), std::make_pair(uint32_t(a), 15u));
    EXPECT_EQ(MovieVob(disc, 2), std::make_pair(uint32_t(b), 25u));
    int32_t err = 0;
    // The second half starts at sector 15 of the old VOB, whose number is 16.
    EXPECT_EQ(ReadVob(disc, uint32_t(b), 0, 25, &err), Packs(25, 16));
    EXPECT_EQ(Sectors(rtav + "VR_MOVIE.VRO"), 40u);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, EraseRemovesOnlyDvdVrFiles) {
    void* disc = MountOk();
    Record(disc, 3);
    const auto image = MovieImage({0});
    int32_t err = 0;
    ASSERT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), int32_t(image.size()));
    // The mode is checked before anything is erased; the same call with 1 is the one that erases.
    EXPECT_EQ(PiFsedInitialize(disc, 2, 0, 0), kPiBadArgument);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    // Movie data in parts 01 and 02 (laid down behind the back-end's back).
    ASSERT_EQ(::rename((rtav + "VR_MOVIE.VRO").c_str(), (rtav + "VR_MOVIE.VRO01").c_str()), 0);
    Put("VR_MOVIE.VRO02", Packs(2));
    Put("VR_STILL.VRO", std::vector<uint8_t>(kSector, 0x11));  // not a pack
    // The renamed and added files no longer match the work file, so a checked mount would not do
    // here.
    disc = MountUnchecked();
    // One file without a pack header stops the whole erase, and the files checked next show that
    // none was removed before it was found.
    EXPECT_EQ(PiFsedInitialize(disc, 1, 0, 0), -65);
    EXPECT_TRUE(Exists(rtav + "VR_MANGR.IFO"));
    EXPECT_TRUE(Exists(rtav + "VR_MOVIE.VRO02"));
    ::unlink((rtav + "VR_STILL.VRO").c_str());

    EXPECT_EQ(PiFsedInitialize(disc, 1, 0, 0), 0);
    for (const char* gone : {"VR_MANGR.IFO", "VR_MANGR.BUP", "VR_MOVIE.VRO01", "VR_MOVIE.VRO02"})
        EXPECT_FALSE(Exists(rtav + gone)) << gone;
    // The work file survives the erase, and its presence is what a later erase asks for, as the
    // next step shows.
    EXPECT_TRUE(Exists(rtav + "NavDup.ifo"));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);

    // Without the work file nothing is erased.
    ::unlink((rtav + "NavDup.ifo").c_str());
    Put("VR_MOVIE.VRO", Packs(1));
    disc = MountUnchecked();
    // The movie file does begin with a pack, so the missing work file is the reason for the
    // refusal.
    EXPECT_EQ(PiFsedInitialize(disc, 1, 0, 0), -65);
    EXPECT_TRUE(Exists(rtav + "VR_MOVIE.VRO"));
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

TEST_F(AvfsFolder, WhatTheFolderPortRefuses) {
    void* disc = MountOk();
    const uint32_t id = Record(disc, 5);
    int32_t err = 0;
    const auto image = MovieImage({0});
    ASSERT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), int32_t(image.size()));
    // The fourth argument is the access mode. The tests open for reading with 1, and 7 is refused.
    EXPECT_EQ(PiFsioOpenObject(disc, 2, id, 7, nullptr, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFsioDeleteObject(disc, 2, id, 0), kPiNotSupported);
    uint32_t head = 0, tail = 0;
    EXPECT_EQ(PiFsedDeleteObject(disc, 2, id, 1, 1, &head, &tail, 0), kPiNotSupported);
    // The same command number works through the fsio export, where it reads the VOB table.
    EXPECT_EQ(PiFsedExtraCommand(&kFolderPort, 2, nullptr, nullptr), kPiNotSupported);
    EXPECT_EQ(PiFsioControlDisc(&kFolderPort, 1, nullptr), 0);
    EXPECT_EQ(PiFsioControlDisc(&kFolderPort, 3, nullptr), kPiAccess);
    // A read mount takes no writer and no navigation data.
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    disc = MountOk(kMountRead);
    EXPECT_EQ(Create(disc, &err), nullptr);
    // The two refusals on a read mount differ: creating an object gives kPiFailed, saving
    // navigation data gives kPiAccess.
    EXPECT_EQ(err, kPiFailed);
    EXPECT_EQ(PiFsioWriteIfo(disc, 1, image.data(), int32_t(image.size()), &err, 0), 0);
    EXPECT_EQ(err, kPiAccess);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    // An object left open is refused after the unmount.
    disc = MountOk();
    std::vector<uint8_t> back(image.size());
    // The image is read before the VOB is opened by its id, the same order as in the navigation
    // data test.
    EXPECT_EQ(PiFsioReadIfo(disc, 1, back.data(), int32_t(back.size()), &err, 0), int32_t(image.size()));
    void* obj = PiFsioOpenObject(disc, 2, id, 1, nullptr, &err, 0);
    ASSERT_NE(obj, nullptr);
    // The open object does not hold up the unmount. Its handle stays behind, and the read below
    // must answer with an error instead of using the slot that is gone.
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    std::vector<uint8_t> buf(kSector);
    EXPECT_EQ(PiFsioReadObject(obj, buf.data(), 1, 0, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
}

}  // namespace
}  // namespace kiso::avfs

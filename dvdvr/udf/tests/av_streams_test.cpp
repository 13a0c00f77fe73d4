/*
 * Runs whole recordings through the public file and stream calls on an emulated drive and checks
 * the result with independent readers. The usual path is open, AV_InitWrite, AV_Write, AV_Flush,
 * close and unmount; data waits in a ring, or in overflow files while the drive stalls, until a
 * worker puts it on the disc. Sectors are filled by stream position, so a lost or moved one shows
 * up in the comparison. The image is extracted after an unmount or detach, since before that the
 * file entry and bitmap on it may lag behind the recording.
 */
#include "dvdvr/udf/av_extent_ops.h"
#include "dvdvr/udf/av_streams.h"
#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/tests/udf_image_fixture.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/scsi/emulated_drive.h"
#include "platform/sync/event.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include <csignal>
#include <sys/resource.h>
#include <udfread/udfread.h>

namespace kiso::udf {
namespace {

using kiso::testing::CommandOutput;
using testing::StreamPattern;
using testing::UdfInfo;

constexpr uint32_t kSector = 2048;

// A fatal failure inside a void helper ends the helper and not the test, so tests wrap such calls
// in ASSERT_NO_FATAL_FAILURE where going on would make no sense.
class AvStreamsTest : public testing::AvLibraryTest {
protected:
    // Whatever a test did, the volume it leaves holds together: every block
    // in use has one user, the integrity descriptor counts the free ones,
    // and it mounts writable.
    void TearDown() override {
        // A test can end early with the drive still stalled, and the detach below needs the
        // worker's writes to finish, so the stall is lifted first. After a failure or a skip the
        // volume check is left out, as it could only add follow-on errors.
        if (emulated()) emulated()->SetWriteStall(false);
        if (!IsSkipped() && !HasFailure()) {
            Frame::Detach();
            ExpectSoundVolume();
        }
        AvLibraryTest::TearDown();
    }
    // Null when no drive was set up, when the list does not hold it or when its device is not an
    // emulated one. The index is signed and negative for no drive, so it is tested before it is
    // narrowed to uint8_t.
    scsi::EmulatedDrive* emulated() {
        DriveDevice* d = drive_index >= 0 ? DriveList::Get().Find(static_cast<uint8_t>(drive_index)) : nullptr;
        return d ? dynamic_cast<scsi::EmulatedDrive*>(d->device.get()) : nullptr;
    }
    // Writes `count` sectors of the stream pattern from `first`, in calls
    // of `step` sectors.
    void WriteStream(FsFile* f, uint32_t first, uint32_t count, uint32_t step = 64) {
        std::vector<uint8_t> buf;
        for (uint32_t done = 0; done < count;) {
            // The last call takes what is left: 3000 sectors in steps of 64 make 46 full calls and
            // one of 56.
            uint32_t n = std::min(step, count - done);
            buf = StreamPattern(first + done, n);
            ASSERT_EQ(AV_Write(f, buf.data(), n), int(n)) << "at " << first + done << " error " << LastError();
            done += n;
        }
    }
    // The flush ends the stream but the handle comes back open, so the caller has to close it.
    // Null means the open failed; a failure in the set-up or the writing is recorded in the test
    // result and the handle is still returned.
    FsFile* RecordMovie(uint32_t sectors) {
        FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
        EXPECT_TRUE(f);
        if (!f) return nullptr;
        int total = 0;
        EXPECT_EQ(AV_InitWrite(f, 10080, &total, 0), 1) << LastError();
        WriteStream(f, 0, sectors);
        EXPECT_EQ(AV_Flush(f, 2), 1);
        return f;
    }
    // The file as other readers see it: libudfread, and 7z when asked and
    // present (7z refuses files holding allocated, unrecorded extents).
    std::vector<uint8_t> Extract(const std::string& name, bool seven_zip = false) {
        // An empty result can mean a failed open, a missing file or a short read as well as an
        // empty file. Compared with a pattern that has sectors, it fails on the size.
        std::vector<uint8_t> data;
        udfread* reader = udfread_init();
        if (!reader) return data;
        if (udfread_open(reader, image.c_str()) == 0) {
            if (UDFFILE* file = udfread_file_open(reader, ("/DVD_RTAV/" + name).c_str())) {
                int64_t size = udfread_file_size(file);
                data.resize(size > 0 ? static_cast<size_t>(size) : 0);
                if (udfread_file_read(file, data.data(), data.size()) != ssize_t(data.size())) data.clear();
                udfread_file_close(file);
            }
        }
        udfread_close(reader);
        if (seven_zip && !CommandOutput("command -v 7z").empty()) {
            std::string out = home.path() + "/x";
            // Clears what an earlier call extracted, so that a failed 7z run is not compared with
            // a stale copy.
            std::filesystem::remove_all(out);
            CommandOutput("7z x -y -o'" + out + "' '" + image + "' >/dev/null 2>&1");
            std::ifstream in(out + "/DVD_RTAV/" + name, std::ios::binary);
            std::vector<uint8_t> seven((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            EXPECT_TRUE(seven == data) << "7z reads " << seven.size() << " bytes, libudfread " << data.size();
        }
        return data;
    }
    void ExpectPattern(const std::vector<uint8_t>& got, const std::vector<uint32_t>& order) {
        // The sizes must agree before memcmp may run over the data. order[i] is the stream
        // position whose pattern belongs in file sector i: a file that lost its first 16 of 64
        // sectors is described by 16, 17 and so on up to 63.
        ASSERT_EQ(got.size(), order.size() * kSector);
        std::vector<uint8_t> want;
        for (size_t i = 0; i < order.size(); ++i) {
            want = StreamPattern(order[i], 1);
            ASSERT_EQ(std::memcmp(got.data() + i * kSector, want.data(), kSector), 0) << "sector " << i;
        }
    }
    // Asks for the disc information in another thread while this one holds
    // the request path; whether the answer came within `ms`. The call ends
    // once the path is free again.
    bool AnsweredWhileRequestsWait(FsDiscInfo& out, int ms) {
        std::atomic<bool> answered{false};
        bool in_time = false;
        std::thread asker;
        // The asker starts with the lock already held, so an answer that arrives in time cannot
        // have come through the request path.
        Frame::Get()->UnderRequestLock([&] {
            asker = std::thread([&] {
                EXPECT_EQ(FS_GetDiscInfo(drive.c_str(), &out), 1);
                answered = true;
            });
            for (int waited = 0; waited < ms && !answered.load(); waited += 5) sync::SleepMs(5);
            in_time = answered.load();
        });
        // Joined after the lock is released: an asker waiting for the request path could not
        // finish while this thread holds it. The join also means that `out` is filled in when the
        // caller looks at it, even after a false result.
        asker.join();
        return in_time;
    }
    // Half-open: `to` itself is left out.
    static std::vector<uint32_t> Seq(uint32_t from, uint32_t to) {
        std::vector<uint32_t> v;
        for (uint32_t i = from; i < to; ++i) v.push_back(i);
        return v;
    }
};

// The stream size in MiB: 320, or KISO_AV_STREAM_MIB (at least 64).
uint32_t StreamSectors() {
    const char* e = std::getenv("KISO_AV_STREAM_MIB");
    uint32_t mib = e ? static_cast<uint32_t>(std::strtoul(e, nullptr, 10)) : 320;
    // At 512 sectors to the MiB the default is 163840 sectors. Text that is not a number parses as
    // 0 and is raised to 64 MiB, or 32768 sectors. That still covers the 4096 + 25576 = 29672
    // sectors the first recording test writes before its last part, whose length is an unsigned
    // difference.
    return std::max<uint32_t>(mib, 64) * 512;
}

TEST_F(AvStreamsTest, ARecordingSurvivesStallsAndFailedWritesAndReadsBackWhole) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    FsFile* other = FS_Open(P("\\DVD_RTAV\\VR_AUDIO.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f && other);
    int total = 0;
    ASSERT_EQ(AV_InitWrite(f, 10080, &total, 0), 1) << LastError();
    EXPECT_GT(total, 0);
    EXPECT_EQ(AV_InitWrite(other, 10080, nullptr, 0), 0) << "one write stream on the machine";
    EXPECT_EQ(LastError(), kErrGeneric);
    // The set-up was refused for this handle, so it has no write stream and the call is turned
    // down without the null buffer being used.
    EXPECT_EQ(AV_Write(other, nullptr, 1), 0);
    EXPECT_EQ(LastError(), kErrInvalidHandle);
    int cda = 0;
    EXPECT_EQ(AV_CheckCDA(f, 1024, &cda, 0), 1);
    EXPECT_GE(cda, 1024);
    EXPECT_LE(cda, total);

    // A 5-sector write failure inside the first area.
    AvFile& av = Av(f);
    ASSERT_FALSE(av.reservation.empty());
    // The reservation counts blocks of the partition and the drive counts sectors of the disc,
    // hence the added partition start. Offset 3000 lies within the first 4096 sectors of the area,
    // the length of the first part written below.
    const uint32_t bad = PartitionStart() + av.reservation[0].start + 3000;
    emulated()->AddUnwritable({bad, 5});

    const uint32_t n = StreamSectors();
    const uint32_t first_part = 4096;
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, first_part));

    // Read back while recording: from the disc and from the write ring.
    ASSERT_EQ(AV_InitRead(f, 0), 1);
    std::vector<uint8_t> got(size_t(first_part) * kSector);
    uint32_t have = 0;
    while (have < first_part) {
        // A read may return fewer sectors than asked, so the loop continues from what arrived.
        // Zero or less means no progress between the ring and the disc, which is why the message
        // shows the worker's state and the counters.
        int r = AV_Read(f, got.data() + size_t(have) * kSector, std::min(first_part - have, 512u));
        ASSERT_GT(r, 0) << "at " << have << " worker state " << int(Frame::Get()->worker_state()) << " pending "
                        << Frame::Get()->streams().Counters().pending << " need "
                        << Frame::Get()->streams().Counters().need << " error " << LastError();
        have += static_cast<uint32_t>(r);
    }
    ExpectPattern(got, Seq(0, first_part));

    // The drive stalls: the ring fills and the rest waits in overflow files.
    emulated()->SetWriteStall(true);
    // Even with 2048 sectors held in the ring, 23528 of these 25576 are left for overflow files of
    // 16 MiB, or 8192 sectors. Two files hold 16384, so the third, numbered 002, has to exist.
    const uint32_t stalled = 3 * 8192 + 1000;
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, first_part, stalled, 256));
    std::string folder = Frame::Get()->OverflowFolder();
    EXPECT_TRUE(std::filesystem::exists(folder + "/DVDVRTMP.000"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/DVDVRTMP.002"));
    emulated()->SetWriteStall(false);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, first_part + stalled, n - first_part - stalled));

    // The failed write is an extent of its own, marked, and holds no data.
    AvFile& lists = Av(f);
    // This look comes before the flush, whose commit can take failed extents out of the list, and
    // it demands the exact start and length. If it finds nothing, the look after the flush accepts
    // any failed extent.
    bool marked = false;
    for (const BlockExtent& e : lists.lists.recorded) {
        marked = marked || (IsFailed(e) && e.count == 5 && StartOf(e) + PartitionStart() == bad);
    }
    EXPECT_EQ(AV_Flush(f, 2), 1) << LastError();
    EXPECT_TRUE(marked || [&] {
        for (const BlockExtent& e : Av(f).lists.recorded) {
            if (IsFailed(e)) return true;
        }
        return false;
    }()) << "the failed write was recorded";
    uint8_t stat[48];
    ASSERT_EQ(FS_FileStat(f, stat), 1);
    uint64_t size = 0;
    // The file size is the eight bytes at offset 40 of the stat record. The failed sectors add
    // nothing to it, because their data was placed again elsewhere.
    std::memcpy(&size, stat + 40, 8);
    EXPECT_EQ(size, uint64_t(n) * kSector);
    EXPECT_FALSE(std::filesystem::exists(folder + "/DVDVRTMP.000")) << "drained files are removed";
    EXPECT_EQ(FS_Close(f), 1);
    EXPECT_EQ(FS_Close(other), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);

    ExpectPattern(Extract("VR_MOVIE.VRO"), Seq(0, n));
    // VR_AUDIO.VRO is counted as well, although no data was ever accepted for it.
    EXPECT_EQ(UdfInfo(image)["numfiles"], "2");
}

TEST_F(AvStreamsTest, ClosingAFileWrittenWithoutFlushKeepsItsData) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    // 1000 is 15 * 64 + 40, so the close has to write a last piece of 40 sectors that no further
    // call will fill up.
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 1000, 100));  // a remainder below 64 sectors too
    EXPECT_EQ(FS_Close(f), 1);
    // The token is free again.
    FsFile* g = FS_Open(P("\\DVD_RTAV\\VR_STILL.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(g);
    // Succeeds only if closing the first file gave up the writer token. Nothing is written to this
    // one, so its whole reservation has to go back at the close.
    EXPECT_EQ(AV_InitWrite(g, 1500, nullptr, 0), 1);
    EXPECT_EQ(FS_Close(g), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    ExpectPattern(Extract("VR_MOVIE.VRO"), Seq(0, 1000));
    // The outside count is taken while the volume is unmounted and is compared below with the
    // library's own after a new mount.
    auto info = UdfInfo(image);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    FsDiscInfo disc{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &disc), 1);
    EXPECT_EQ(std::to_string(disc.free_blocks), info["freeblocks"]) << "what was reserved and not written is free";
}

// Unmounting (and detaching) with a recording running ends the recording
// as a close would: everything accepted, from the ring and the overflow
// files, is on the disc afterwards and the writer token is free.
TEST_F(AvStreamsTest, UnmountingDuringARecordingWritesEverythingAccepted) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 1000, 100));
    ASSERT_EQ(AV_InitRead(f, 0), 1);  // a read stream on the same file
    // Nothing has ended the two streams before this call, so the unmount itself must write out the
    // ring, stop both and release the token. The old handle is not closed afterwards; f is reused
    // for the next file.
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    StreamEngine& s = Frame::Get()->streams();
    EXPECT_EQ(s.WriteStreamFile(), nullptr);
    EXPECT_EQ(s.ReadStreamFile(), nullptr);
    EXPECT_FALSE(Frame::Get()->writer_token().held());
    ExpectPattern(Extract("VR_MOVIE.VRO"), Seq(0, 1000));

    // Ring and overflow files while the drive stalls; then the process
    // detaches without closing anything.
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    f = FS_Open(P("\\DVD_RTAV\\VR_STILL.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1) << "the token was given back";
    emulated()->SetWriteStall(true);
    // The ring takes 2048 sectors, which leaves 3000 for an overflow file.
    const uint32_t n = 2048 + 3000;
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, n, 256));
    EXPECT_TRUE(std::filesystem::exists(Frame::Get()->OverflowFolder() + "/DVDVRTMP.000"));
    // The stall has to end before the detach, which waits for the ring and the overflow file to
    // reach the disc. No close is made for f; the detach stands in for it.
    emulated()->SetWriteStall(false);
    Frame::Detach();
    ExpectPattern(Extract("VR_STILL.VRO"), Seq(0, n));
}

// A drive that stops working: what it could not take is dropped and
// reported, and nothing of the stream is left behind.
TEST_F(AvStreamsTest, UnmountingWithAFailedDriveDropsTheStreamAndSaysSo) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    emulated()->SetWriteStall(true);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 2048 + 1000, 256));
    ASSERT_TRUE(std::filesystem::exists(Frame::Get()->OverflowFolder() + "/DVDVRTMP.000"));
    // The disc is pulled out from under the stalled write.
    const std::string tray = image + ".open";
    // A file of this name makes the emulated drive behave as if its tray were open. It must exist
    // before the stall is lifted, or the waiting writes would still succeed.
    std::ofstream(tray).flush();
    emulated()->SetWriteStall(false);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    // The unmount returns success even though data was lost, so the loss shows in the drive's last
    // error, which can be asked for by drive letter after the volume is gone.
    EXPECT_EQ(FS_GetLastError(drive.c_str()), 0xF0000080u) << "write fault";
    StreamEngine& s = Frame::Get()->streams();
    EXPECT_EQ(s.WriteStreamFile(), nullptr);
    EXPECT_EQ(s.Unwritten(), 0u);
    EXPECT_FALSE(Frame::Get()->writer_token().held());
    // rfind from position 0 can match only at the front of the name, so this fails on any overflow
    // file still in the folder.
    for (const auto& e : std::filesystem::directory_iterator(Frame::Get()->OverflowFolder())) {
        EXPECT_NE(e.path().filename().string().rfind("DVDVRTMP.", 0), 0u) << e.path();
    }

    // Removing the file closes the tray again. The short recording that follows shows that the
    // failed state of the old stream does not carry over to a new one.
    std::filesystem::remove(tray);
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 100));
    EXPECT_EQ(AV_Flush(f, 2), 1);
    EXPECT_EQ(FS_Close(f), 1);
}

TEST_F(AvStreamsTest, DiscInformationDuringARecordingComesFromTheStreamsRecord) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    FsDiscInfo before{};
    // Asked before AV_InitWrite, so the free count here still includes the space the stream will
    // reserve.
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &before), 1);
    EXPECT_EQ(before.flags, 0u);
    int total = 0;
    ASSERT_EQ(AV_InitWrite(f, 10080, &total, 0), 1);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 1000, 100));

    char name[64] = "x";
    FsDiscInfo during{};
    // A rate other than the stream's, to show that the answer ignores it and carries the stream's
    // own.
    during.rate_kbps = 1500;
    during.name = name;
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &during), 1);
    EXPECT_EQ(during.flags, 0x10u);
    // Sectors leave this figure when AV_Write accepts them, whether or not the drive has them yet.
    EXPECT_EQ(during.contiguous_blocks, uint32_t(total) - 1000) << "what is left of the reservation";
    EXPECT_EQ(during.rate_kbps, 10080u);
    EXPECT_EQ(during.free_blocks, before.free_blocks) << "taken before the reservation";
    EXPECT_EQ(during.name, name);
    EXPECT_STREQ(name, "KISOTEST");
    EXPECT_EQ(std::tie(during.media_kind, during.block_size, during.partition_blocks, during.fs_type,
                       during.min_read_revision, during.max_write_revision, during.volume_set_serial),
              std::tie(before.media_kind, before.block_size, before.partition_blocks, before.fs_type,
                       before.min_read_revision, before.max_write_revision, before.volume_set_serial));

    ASSERT_EQ(AV_Flush(f, 2), 1);
    FsDiscInfo after{};
    after.rate_kbps = 10080;
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &after), 1);
    EXPECT_EQ(after.flags, 0u);
    EXPECT_EQ(after.rate_kbps, 10080u);
    EXPECT_LT(after.free_blocks, before.free_blocks);
    EXPECT_GT(after.contiguous_blocks, 0u);
    EXPECT_LE(after.contiguous_blocks, after.free_blocks);
    EXPECT_EQ(FS_Close(f), 1);
}

// Asking again during a recording does not wait behind other requests or a
// stalled drive: the first answer is kept and given again with what is
// left of the reservation now, until a read is positioned, the stream
// starts again or it ends.
TEST_F(AvStreamsTest, DiscInformationDuringARecordingIsAnsweredWithoutWaitingForRequests) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    int total = 0;
    ASSERT_EQ(AV_InitWrite(f, 10080, &total, 0), 1);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 1000, 100));
    char first_name[64] = "x";
    FsDiscInfo first{};
    first.name = first_name;
    // This first question goes through a request and leaves behind the answer that later ones are
    // given.
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &first), 1);
    // Overwrites the name just received. The marker would be lost if the kept answer still wrote
    // through the first caller's pointer.
    std::strcpy(first_name, "mine");

    emulated()->SetWriteStall(true);
    // Raises the accepted total to 1000 + 1536 = 2536 while the drive takes nothing, so the figure
    // checked below has to come from the stream's own count.
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 1000, 1536, 256));
    char name[64] = "y";
    FsDiscInfo later{};
    later.name = name;
    // The 5000 ms is an upper limit, and the wait ends as soon as the answer is there. The two 300
    // ms waits further down expect no answer, so they run to their end.
    EXPECT_TRUE(AnsweredWhileRequestsWait(later, 5000));
    EXPECT_EQ(later.flags, 0x10u);
    EXPECT_EQ(later.contiguous_blocks, uint32_t(total) - 2536) << "the reservation left now";
    EXPECT_EQ(later.rate_kbps, 10080u);
    EXPECT_EQ(later.name, name);
    EXPECT_STREQ(name, "KISOTEST");
    EXPECT_STREQ(first_name, "mine") << "the first caller's buffer is not written again";
    EXPECT_EQ(std::tie(later.media_kind, later.block_size, later.partition_blocks, later.free_blocks, later.fs_type,
                       later.max_write_revision, later.volume_set_serial),
              std::tie(first.media_kind, first.block_size, first.partition_blocks, first.free_blocks, first.fs_type,
                       first.max_write_revision, first.volume_set_serial));
    emulated()->SetWriteStall(false);
    FsDiscInfo other{};
    const std::string other_drive = drive == "Q:" ? "R:" : "Q:";
    EXPECT_EQ(FS_GetDiscInfo(other_drive.c_str(), &other), 0) << "another drive is not answered from the recording";

    // Starting again at another rate, positioning a read and ending the
    // stream each forget the kept answer.
    ASSERT_EQ(AV_InitWrite(f, 1500, &total, 0), 1);
    FsDiscInfo restarted{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &restarted), 1);
    EXPECT_EQ(restarted.rate_kbps, 1500u);
    // The stream was started again without a flush and has accepted nothing since, so the whole of
    // the new reservation is left.
    EXPECT_EQ(restarted.contiguous_blocks, uint32_t(total));
    // Forgets the answer kept by the question just above. The next one must wait for the request
    // lock and is filled in once the lock is free, so its flags can be checked although it was not
    // answered in time.
    ASSERT_EQ(AV_InitRead(f, 0), 1);
    FsDiscInfo positioned{};
    EXPECT_FALSE(AnsweredWhileRequestsWait(positioned, 300)) << "asked through a request";
    EXPECT_EQ(positioned.flags, 0x10u);
    EXPECT_EQ(AV_Flush(f, 2), 1);
    FsDiscInfo ended{};
    EXPECT_FALSE(AnsweredWhileRequestsWait(ended, 300)) << "asked through a request";
    EXPECT_EQ(ended.flags, 0u);
    EXPECT_EQ(FS_Close(f), 1);
}

TEST_F(AvStreamsTest, WritingRefusesWhatItCannotTakeAndAccountsOnlyWhatItPlaced) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    // Set to ones so that the refused call can be seen to clear all eight bytes.
    uint8_t block[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(AV_InitWriteEX(f, 10080, block, nullptr, 0), 0);
    EXPECT_EQ(std::count(block, block + 8, 0), 8);
    // The refused set-up gave the token back.
    int total = 0;
    ASSERT_EQ(AV_InitWrite(f, 10080, &total, 0), 1);
    std::vector<uint8_t> big(size_t(64) * kSector);
    // The buffer holds 64 sectors while the count claims one more than the whole reservation, so
    // the refusal has to come before any data is read from it.
    EXPECT_EQ(AV_Write(f, big.data(), static_cast<uint32_t>(total) + 1), 0);
    EXPECT_EQ(LastError(), kErrDiscFull);
    EXPECT_EQ(Av(f).accepted, 0u);
    // The overflow cap: half the 16 MiB files that fit, at most 100.
    EXPECT_EQ(OverflowCap(0), 0u);
    // One file fits in 16 MiB, and half of one rounds down to 0. In 64 MiB four fit, so two may be
    // used; 1 TiB has room for 65536, and half of that is cut to 100.
    EXPECT_EQ(OverflowCap(uint64_t(16) << 20), 0u);
    EXPECT_EQ(OverflowCap(uint64_t(64) << 20), 2u);
    EXPECT_EQ(OverflowCap(uint64_t(1) << 40), 100u);
    EXPECT_EQ(AV_Flush(f, 2), 1);
    EXPECT_EQ(FS_Close(f), 1);
}

TEST_F(AvStreamsTest, WithoutOverflowFilesAFullRingMakesTheWriterWait) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, kNoOverflowFiles), 1);
    emulated()->SetWriteStall(true);
    // Eight calls of 256 fill the ring's 2048 sectors exactly, so the next write finds no room.
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 2048, 256));
    // (No requests while the drive stalls: they wait for the worker.)
    std::atomic<bool> returned{false};
    // The blocked write needs a thread of its own, because this one has to lift the stall it is
    // waiting on.
    std::thread writer([&] {
        std::vector<uint8_t> buf;
        buf = StreamPattern(2048, 256);
        EXPECT_EQ(AV_Write(f, buf.data(), 256), 256);
        returned = true;
    });
    sync::SleepMs(300);
    EXPECT_FALSE(returned.load()) << "the writer waits for room";
    EXPECT_FALSE(std::filesystem::exists(Frame::Get()->OverflowFolder() + "/DVDVRTMP.000"));
    emulated()->SetWriteStall(false);
    writer.join();
    int kind = 1;
    AvExtent unwritten{};
    EXPECT_EQ(AV_GetError(f, &kind, &unwritten), 1) << "a running stream reports its unwritten count";
    EXPECT_EQ(AV_Flush(f, 2), 1);
    EXPECT_EQ(AV_GetError(f, &kind, &unwritten), 0) << "no stream, nothing unwritten";
    EXPECT_EQ(FS_Close(f), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    // 2304 sectors are 144 blocks of 16, so an aligned recording needs no unrecorded padding at
    // its end and 7z can read the file too.
    ExpectPattern(Extract("VR_MOVIE.VRO", true), Seq(0, 2048 + 256));
}

TEST_F(AvStreamsTest, AFailedOverflowWriteStopsTheStreamAndCountsNothingOfIt) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    emulated()->SetWriteStall(true);
    // Overflow files may not grow past 4 MiB: the second 4 MiB of spill fails.
    std::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit fails with an error instead of ending the
    // process. Lowering the soft limit alone lets the old value be set again later.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = rlim_t(4) << 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::vector<uint8_t> buf;
    uint32_t placed = 0;
    for (;;) {
        buf = StreamPattern(placed, 256);
        int r = AV_Write(f, buf.data(), 256);
        // A failing call may still have placed part of its sectors, so its count is added before
        // the loop ends. The bound of 20000 is there in case the limit has no effect.
        placed += static_cast<uint32_t>(r);
        if (r < 256) break;
        ASSERT_LT(placed, 20000u);
    }
    // The limit holds for the whole process, so it is lifted before the emulated drive goes on
    // writing its image.
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(placed, 2048u + 2048u) << "the ring and one 4 MiB overflow file";
    EXPECT_EQ(LastError(), kErrWriteFault);
    EXPECT_EQ(Av(f).accepted, placed) << "only what was placed is accounted";
    buf = StreamPattern(placed, 1);
    EXPECT_EQ(AV_Write(f, buf.data(), 1), 0) << "a failed stream takes nothing more";
    emulated()->SetWriteStall(false);
    // The failure stops new data only: the flush still succeeds and puts on the disc what was
    // placed before it.
    EXPECT_EQ(AV_Flush(f, 2), 1) << LastError();
    EXPECT_EQ(FS_Close(f), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    ExpectPattern(Extract("VR_MOVIE.VRO", true), Seq(0, placed));
}

TEST_F(AvStreamsTest, TheReadStreamReadsAheadAndReportsDamagedBlocks) {
    FsFile* w = RecordMovie(3000);
    ASSERT_TRUE(w);
    ASSERT_EQ(FS_Close(w), 1);
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenRead | kOpenAvStream);
    ASSERT_TRUE(f);
    // A damaged block at file position 1600.
    AvExtent at{};
    int offset = 0;
    ASSERT_EQ(AV_GetExtent(f, 1600, &at, &offset), 1);
    // AV_GetExtent gives the extent's first partition block and the distance into it; with the
    // partition start added, this is the disc sector behind file position 1600.
    const uint32_t sector = PartitionStart() + at.position + static_cast<uint32_t>(offset);
    // Damage is reported for whole blocks of 16, so position 1600 has to begin one. The bad
    // sectors, at offsets 3 and 4, then come back as the range 1600 to 1615.
    ASSERT_EQ(sector % 16, 0u);
    emulated()->AddUnreadable({sector + 3, 2});

    ASSERT_EQ(AV_InitRead(f, 10), 1);
    std::vector<uint8_t> got(size_t(3000) * kSector);
    int r = AV_Read(f, got.data(), 10);
    ASSERT_EQ(r, 10) << "the first read needs no growth of the target";
    uint32_t have = 10;
    // Reading began at position 10, so 2990 sectors reach the end of the 3000-sector file and the
    // read after the loop must return 0.
    while (have < 2990) {
        int k = AV_Read(f, got.data() + size_t(have) * kSector, std::min(2990 - have, 700u));
        ASSERT_GT(k, 0) << have;
        have += static_cast<uint32_t>(k);
    }
    EXPECT_EQ(AV_Read(f, got.data(), 10), 0) << "the end of the file";
    got.resize(size_t(2990) * kSector);
    std::vector<uint8_t> want;
    for (uint32_t i = 0; i < 2990; ++i) {
        uint32_t pos = 10 + i;
        // The contents delivered for the damaged block are not checked. Sectors after it must
        // still sit at their own places in the buffer.
        if (pos >= 1600 && pos < 1616) continue;
        want = StreamPattern(pos, 1);
        ASSERT_EQ(std::memcmp(got.data() + size_t(i) * kSector, want.data(), kSector), 0) << pos;
    }
    int kind = 2;
    ASSERT_EQ(AV_GetError(f, &kind, nullptr), 1);
    AvExtent err{};
    ASSERT_EQ(AV_GetError(f, &kind, &err), 1);
    EXPECT_EQ(err.length, 16u);
    EXPECT_EQ(err.position, 1600u);
    // The length comes before the position in AvExtent. Deleting exactly the reported range leaves
    // no error to report.
    AvExtent gone{16, 1600};
    EXPECT_EQ(AV_DeleteErrorExtent(f, &gone), 1);
    EXPECT_EQ(AV_GetError(f, &kind, nullptr), 0);

    // Direct reads of another file.
    FsFile* g = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenRead | kOpenAvStream);
    ASSERT_TRUE(g);
    ASSERT_EQ(AV_InitRead(g, 100), 1);
    std::vector<uint8_t> direct(size_t(20) * kSector);
    ASSERT_EQ(AV_Read(g, direct.data(), 20), 20);
    want = StreamPattern(100, 20);
    EXPECT_EQ(direct, want);
    EXPECT_EQ(FS_Close(g), 1);
    EXPECT_EQ(FS_Close(f), 1);
}

// Writes that fail on unwritable sectors are placed again further on: the
// file reads back whole, and every block its extents use stays marked used.
TEST_F(AvStreamsTest, ARecordingOverUnwritableSectorsKeepsAllItsBlocksUsed) {
    // Both are sectors of the disc, and each range lies inside one block of 16: 600 to 603 in 592
    // to 607, and 500 to 507 in 496 to 511.
    const scsi::SectorRange unwritable[] = {{600, 4}, {500, 8}};
    for (const scsi::SectorRange& bad : unwritable) {
        SCOPED_TRACE(bad.start);
        FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
        ASSERT_TRUE(f);
        ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
        const uint32_t first = PartitionStart() + Av(f).reservation[0].start;
        // The fixed sectors test something only if the 256 recorded ones run across them, so a
        // reservation that starts elsewhere fails here instead of passing unnoticed.
        ASSERT_TRUE(bad.start > first && bad.start + bad.count < first + 256) << first;
        emulated()->AddUnwritable(bad);
        ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 256));
        EXPECT_EQ(AV_Flush(f, 2), 1);
        EXPECT_EQ(FS_Close(f), 1);
        ASSERT_EQ(FS_Umount(drive.c_str()), 1);
        ExpectPattern(Extract("VR_MOVIE.VRO"), Seq(0, 256));
        ASSERT_NO_FATAL_FAILURE(ExpectSoundVolume());
        // The next range gets a new volume. Formatting comes after the unmount and removes the
        // directory, which is therefore made again.
        ASSERT_NO_FATAL_FAILURE(Format());
        ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
        ASSERT_EQ(FS_CreateDirectory(P("\\DVD_RTAV").c_str()), 1);
    }
}

// An extent deleted while its recording still runs: taken or refused, the
// edit leaves the file and the bitmap in agreement, and the disc keeps its
// free space for the next recording.
TEST_F(AvStreamsTest, DeletingAnExtentDuringItsRecordingKeepsTheFileAndTheBitmapTogether) {
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    ASSERT_EQ(AV_InitWrite(f, 10080, nullptr, 0), 1);
    ASSERT_NO_FATAL_FAILURE(WriteStream(f, 0, 64));
    ASSERT_EQ(AV_InitRead(f, 0), 1);
    std::vector<uint8_t> got(size_t(16) * kSector);
    ASSERT_EQ(AV_Read(f, got.data(), 16), 16);
    AvExtent e{};
    int offset = 0;
    ASSERT_EQ(AV_GetExtent(f, 0, &e, &offset), 1);
    ASSERT_EQ(e.length, 64u);
    // Operation 1 deletes the extent. Either answer is accepted as long as the file agrees with
    // it: empty after a delete that was taken, all 64 sectors after one that was refused.
    const int edited = AV_EditExtent(f, &e, &e, 1);
    EXPECT_EQ(FS_Close(f), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    if (edited) EXPECT_TRUE(Extract("VR_MOVIE.VRO").empty());
    else ExpectPattern(Extract("VR_MOVIE.VRO"), Seq(0, 64));
    ASSERT_NO_FATAL_FAILURE(ExpectSoundVolume());

    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    // The new mount reads the bitmap from the disc again and must leave no error. The recording
    // after it shows that the free space can still be used.
    EXPECT_EQ(LastError(), 0u) << std::hex << LastError();
    FsFile* next = RecordMovie(5120);  // 10 MB
    ASSERT_TRUE(next);
    EXPECT_EQ(FS_Close(next), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectSoundVolume());
}

// Every open handle of a file sees the size an extent delete leaves it.
TEST_F(AvStreamsTest, EveryHandleSeesTheSizeAnExtentDeleteLeaves) {
    FsFile* w = RecordMovie(64);
    ASSERT_TRUE(w);
    ASSERT_EQ(FS_Close(w), 1);
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    FsFile* g = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenRead);
    ASSERT_TRUE(f && g);
    // Sector 40 lies inside both the size before the delete, 64 sectors, and the size after it,
    // 48.
    ASSERT_EQ(FS_FileSeek(g, 40 * kSector, 0, 0), 1);
    AvExtent e{};
    int offset = 0;
    ASSERT_EQ(AV_GetExtent(f, 16, &e, &offset), 1);
    // For a split, operation 2, the position field carries the offset within the extent. Cutting
    // at 16 makes pieces of 16 and 48 sectors.
    AvExtent split{0, static_cast<uint32_t>(offset)};
    ASSERT_EQ(AV_EditExtent(f, &e, &split, 2), 1);
    ASSERT_EQ(AV_GetExtent(f, 0, &e, &offset), 1);
    // Removes the first 16 sectors, so stream position 16 becomes the start of the file.
    ASSERT_EQ(AV_EditExtent(f, &e, nullptr, 1), 1);
    const uint64_t size = 48 * kSector;
    uint64_t position = 0;
    ASSERT_EQ(FS_FileTell(g, &position), 1);
    EXPECT_EQ(position, 40u * kSector) << "a position inside the file stays";
    ASSERT_EQ(FS_FileSeek(g, 0, 0, 2), 1);
    ASSERT_EQ(FS_FileTell(g, &position), 1);
    EXPECT_EQ(position, size) << "the end of the file";
    for (FsFile* h : {f, g}) {
        uint8_t stat[48];
        ASSERT_EQ(FS_FileStat(h, stat), 1);
        EXPECT_EQ(LE64(stat + 40), size);
    }
    std::vector<uint8_t> got(size_t(64) * kSector);
    ASSERT_EQ(FS_FileSeek(g, 0, 0, 0), 1);
    // Asks for 64 sectors and gets 48, because the read stops at the new end of the file.
    ASSERT_EQ(FS_FileRead(g, got.data(), uint32_t(got.size())), int(size));
    got.resize(size);
    ExpectPattern(got, Seq(16, 64));
    EXPECT_EQ(FS_Close(g), 1);
    EXPECT_EQ(FS_Close(f), 1);
}

TEST_F(AvStreamsTest, ExtentEditsKeepTheBitmapAndTheDescriptorsTogether) {
    FsFile* w = RecordMovie(4096);
    ASSERT_TRUE(w);
    ASSERT_EQ(FS_Close(w), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);
    ExpectPattern(Extract("VR_MOVIE.VRO", true), Seq(0, 4096));
    ASSERT_EQ(FS_Mount(drive.c_str(), 0), 1);
    FsFile* f = FS_Open(P("\\DVD_RTAV\\VR_MOVIE.VRO").c_str(), kOpenWrite | kOpenAvStream);
    ASSERT_TRUE(f);
    AvExtent e{};
    int offset = 0;
    ASSERT_EQ(AV_GetExtent(f, 0, &e, &offset), 1);
    ASSERT_EQ(e.length, 4096u) << "one contiguous extent";
    // Split into pieces 0:[0,1024) 1:[1024,2048) 2:[2048,3072) 3:[3072,3082) 4:[3082,4096).
    for (uint32_t cut : {1024u, 2048u, 3072u, 3082u}) {
        // The extent found is the piece that still holds the cut, and the offset counts from that
        // piece's start: the cut at 3082 falls 10 sectors into the piece that begins at 3072.
        ASSERT_EQ(AV_GetExtent(f, cut, &e, &offset), 1);
        AvExtent split{0, static_cast<uint32_t>(offset)};
        ASSERT_EQ(AV_EditExtent(f, &e, &split, 2), 1);
    }
    AvExtent x[5];
    ASSERT_EQ(AV_GetExtent(f, 0, &x[0], &offset), 1);
    // Direction 1 steps to the following extent and 2 to the one before. Past either end the
    // answer is 0.
    for (int i = 1; i < 5; ++i) ASSERT_EQ(AV_GetExtentEX(f, &x[i - 1], 1, &x[i]), 1);
    EXPECT_EQ(AV_GetExtentEX(f, &x[4], 1, &e), 0);
    uint32_t before = LastError();
    EXPECT_EQ(AV_GetExtentEX(f, &x[0], 2, &e), 0);
    EXPECT_EQ(LastError(), before) << "no error code for the end of the list";
    AvExtent whole{x[4].length, x[4].position};
    // A cut may lie at most at the extent's length. One sector further is refused; exactly at the
    // end is accepted without making an empty piece.
    AvExtent beyond{0, whole.length + 1};
    EXPECT_EQ(AV_EditExtent(f, &whole, &beyond, 2), 0);
    AvExtent at_end{0, whole.length};
    EXPECT_EQ(AV_EditExtent(f, &whole, &at_end, 2), 1) << "an offset at the end changes nothing";
    AvExtent missing{7, 12345};
    EXPECT_EQ(AV_EditExtent(f, &missing, &x[0], 3), 0);
    EXPECT_EQ(LastError(), kErrInvalidParameter);

    // Move piece 2 before piece 0, then piece 0 after piece 4: 2 1 3 4 0.
    ASSERT_EQ(AV_EditExtent(f, &x[2], &x[0], 3), 1);
    // Operation 3 places the first extent before the second, and 4 places it after. The order goes
    // from 0 1 2 3 4 to 2 0 1 3 4 and then to the final one. Moves leave the blocks where they
    // are, so the copies in x still identify the pieces.
    ASSERT_EQ(AV_EditExtent(f, &x[0], &x[4], 4), 1);
    FsDiscInfo disc{};
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &disc), 1);
    const uint32_t free_before = disc.free_blocks;
    // Deleting the 10-sector piece that shares its blocks frees nothing; the
    // 1024-sector piece frees its whole blocks.
    ASSERT_EQ(AV_EditExtent(f, &x[3], nullptr, 1), 1);
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &disc), 1);
    // Piece 3 is sectors 3072 to 3081 of a block that runs to 3087. Piece 4 still uses the rest,
    // so the block cannot be freed yet.
    EXPECT_EQ(disc.free_blocks, free_before);
    ASSERT_EQ(AV_EditExtent(f, &x[1], nullptr, 1), 1);
    ASSERT_EQ(FS_GetDiscInfo(drive.c_str(), &disc), 1);
    EXPECT_EQ(disc.free_blocks, free_before + 1024);
    EXPECT_EQ(FS_Close(f), 1);
    ASSERT_EQ(FS_Umount(drive.c_str()), 1);

    // Pieces 2, 4 and 0 are left, in that order.
    std::vector<uint32_t> order = Seq(2048, 3072);
    for (uint32_t s : Seq(3082, 4096)) order.push_back(s);
    for (uint32_t s : Seq(0, 1024)) order.push_back(s);
    ExpectPattern(Extract("VR_MOVIE.VRO"), order);
    auto info = UdfInfo(image);
    // The outside count of the image has to match the library's own, so the freed blocks also
    // reached the bitmap on the disc.
    EXPECT_EQ(info["freeblocks"], std::to_string(free_before + 1024));
}

}  // namespace
}  // namespace kiso::udf

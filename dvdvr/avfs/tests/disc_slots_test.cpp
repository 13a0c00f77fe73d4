/*
 * Runs the disc slots against emulated drives, from mounting through file tables, stream tickets,
 * navigation data, thumbnails and offline folders to damaged reads and extent edits. Drives sets
 * up the discs, Mount returns a slot's id, and AVFS_Terminate frees the slot again. Results are
 * checked through the slot functions and, in several tests, from outside as well, by reading host
 * files or by running 7z or ffprobe on the output.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/nav_ifo.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "kiso/byte_order.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs {
namespace {

using testing::MovieObject;
using testing::Numbered;
using testing::LocateSectors;
using testing::ReadFile;
using kiso::testing::CommandOutput;

// The fixture adds whole-file access to the navigation data on top of the emulated discs. The
// helpers check each status with EXPECT and so can still return a value, which the tests compare
// with `sample`.
class AvfsDisc : public testing::EmulatedDiscTest {
protected:
    // Opens, writes and closes in one step. The result is the number of bytes written, or 0 when
    // the IFO could not be opened.
    uint32_t WriteIfo(uint32_t disc, const std::vector<uint8_t>& image) {
        Status st = kOk;
        auto ifo = AVFS_OpenIFO(disc, kIfoWrite, &st);
        EXPECT_EQ(st, kOk);
        if (!ifo) return 0;
        const uint32_t n = AVFS_WriteIFO(ifo.get(), image.data(), static_cast<uint32_t>(image.size()));
        EXPECT_EQ(ifo->last_error, kOk);
        EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
        return n;
    }
    std::vector<uint8_t> ReadIfo(uint32_t disc, uint32_t* last_error = nullptr) {
        Status st = kOk;
        auto ifo = AVFS_OpenIFO(disc, kIfoRead, &st);
        EXPECT_EQ(st, kOk);
        if (!ifo) return {};
        std::vector<uint8_t> image(ifo->size());
        const uint32_t n = AVFS_ReadIFO(ifo.get(), image.data(), static_cast<uint32_t>(image.size()));
        // Copied while the handle is still open, since AVFS_CloseIFO ends it.
        if (last_error) *last_error = ifo->last_error;
        EXPECT_EQ(n, image.size());
        EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
        return image;
    }
    // A disc holding the sample's navigation data and a movie VRO of the
    // size the sample's VOBs need.
    uint32_t SampleDisc() {
        Drives(1);
        const uint32_t disc = Mount(0);
        EXPECT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
        // 4343 sectors are 8894464 bytes. The thumbnail test finds the same 4343 again in the
        // saved header.
        PutFile(disc, FileTypePath(kTypeMovie), std::vector<uint8_t>(4343 * 2048, 0));
        EXPECT_EQ(WriteIfo(disc, sample), sample.size());
        return disc;
    }

    const std::vector<uint8_t> sample = ReadFile(AVFS_SAMPLE_IFO);
};

// Ids follow the slots: the first two mounts get 1 and 2, and once id 1 is released the third
// drive gets it.
TEST_F(AvfsDisc, TwoSlotsMountAndAThirdIsRefused) {
    ASSERT_NO_FATAL_FAILURE(Drives(3));
    EXPECT_EQ(Mount(0), 1u);
    EXPECT_EQ(Mount(1), 2u);
    uint32_t id = 0;
    EXPECT_EQ(AVFS_Initalize(letters[2].c_str(), kMountRead, &id, nullptr), kBusy);
    // Both slots are taken here, yet the answer is kBadArgument and not kBusy: the mode is checked
    // before a slot is looked for.
    EXPECT_EQ(AVFS_Initalize(letters[2].c_str(), 2, &id, nullptr), kBadArgument);
    EXPECT_EQ(AVFS_ControlDisc(letters[0].c_str(), 1), kBusy);  // no eject while mounted
    EXPECT_EQ(AVFS_Terminate(1), kOk);
    // A valid id with nothing mounted and an id outside the slots are told apart: the second
    // unmount of 1 gives kHostCloseFailed, and id 3 gives kBadArgument.
    EXPECT_EQ(AVFS_Terminate(1), kHostCloseFailed);
    EXPECT_EQ(Mount(2), 1u);
    EXPECT_EQ(AVFS_Terminate(3), kBadArgument);
}

TEST_F(AvfsDisc, OpenFileTableAndWriteTickets) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    uint32_t a = 0, b = 0;
    ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileWrite | kFileStream, &a), kOk);
    ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeStill), kFileWrite, &b), kOk);
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    // An access value of 2 is refused as an argument, while a path that does not exist gives
    // kOpenFailed.
    EXPECT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeAudio), 2, &b), kBadArgument);
    EXPECT_EQ(AVFS_OpenFile(disc, "\\NO\\SUCH\\FILE", kFileRead, &b), kOpenFailed);
    EXPECT_EQ(OpenFileId(disc, FileTypePath(kTypeMovie)), 1u);

    // Four objects share one open file. They differ in their tickets alone, which shows that the
    // limit of one writer belongs to the file and not to the object.
    AvFileObject w1{}, w2{}, r1{}, r2{};
    w1.disc_id = w2.disc_id = r1.disc_id = r2.disc_id = disc;
    w1.file_id = w2.file_id = r1.file_id = r2.file_id = a;
    ASSERT_TRUE(AVFS_GetStreamID(w1, kTicketWrite));
    EXPECT_FALSE(AVFS_GetStreamID(w2, kTicketWrite));  // one writer per file
    EXPECT_TRUE(AVFS_GetStreamID(r1, kTicketRead));
    EXPECT_TRUE(AVFS_GetStreamID(r2, kTicketRead));
    EXPECT_TRUE(w1.ticket & kWriteTicket);
    EXPECT_NE(r1.ticket, r2.ticket);
    EXPECT_TRUE(AnyAvWriter(disc));
    // Releasing the writer clears the flag in the file's entry, so AnyAvWriter turns false and the
    // second object can now get the ticket it was refused above.
    EXPECT_TRUE(AVFS_ReleaseStreamID(w1));
    EXPECT_FALSE(AnyAvWriter(disc));
    EXPECT_TRUE(AVFS_GetStreamID(w2, kTicketWrite));
    EXPECT_TRUE(AVFS_ReleaseStreamID(w2));

    // Unmounting with a VRO still open closes it first.
    EXPECT_EQ(AVFS_Terminate(disc), kOk);
    // The unmount has closed the file, so its old id no longer finds an entry.
    EXPECT_EQ(AVFS_CloseFile(disc, a), kOpenFailed);
}

// Takes the IFO and its backup through rewriting, emptying and removal. After each damage to the
// IFO the read has to return the same bytes from the backup.
TEST_F(AvfsDisc, NavigationDataAndItsBackup) {
    const uint32_t disc = SampleDisc();
    ASSERT_EQ(disc, 1u);
    DiscSlot& slot = *SlotOf(disc);
    // Writing the navigation data also filled the slot's VOB tables, without a new mount.
    EXPECT_EQ(slot.vobs.Count(kTypeMovie), 3u);
    EXPECT_EQ(ReadIfo(disc), sample);
    EXPECT_EQ(GetFile(disc, kBupPath), sample);

    // Larger, then smaller: the files end at the exact size.
    auto larger = sample;
    // The extra 5000 bytes are 0xAB, so a tail left behind by the smaller write that follows would
    // show up in the comparison.
    larger.resize(sample.size() + 5000, 0xAB);
    EXPECT_EQ(WriteIfo(disc, larger), larger.size());
    EXPECT_EQ(GetFile(disc, kIfoPath), larger);
    EXPECT_EQ(WriteIfo(disc, sample), sample.size());
    EXPECT_EQ(GetFile(disc, kIfoPath), sample);
    EXPECT_EQ(GetFile(disc, kBupPath), sample);

    // An empty IFO beside a good backup reads the backup.
    uint32_t id = 0;
    ASSERT_EQ(AVFS_OpenFile(disc, kIfoPath, kFileWrite, &id), kOk);
    ASSERT_TRUE(AVFS_SetFileSize(disc, id, 0, 0));
    ASSERT_EQ(AVFS_CloseFile(disc, id), kOk);
    // ReadIfo sizes its buffer from the handle, so this also shows that the handle reports the
    // backup's size and not the empty IFO's.
    EXPECT_EQ(ReadIfo(disc), sample);

    // A missing IFO: the backup is read and the next write recreates it.
    ASSERT_EQ(AVFS_RemoveFile(disc, kIfoPath), kOk);
    EXPECT_EQ(ReadIfo(disc), sample);
    EXPECT_EQ(WriteIfo(disc, sample), sample.size());
    EXPECT_EQ(GetFile(disc, kIfoPath), sample);

    // Others read what was written: 7-Zip extracts both files whole.
    ASSERT_EQ(AVFS_Terminate(disc), kOk);
    // The disc is unmounted before another program opens its image. The skip comes last, so
    // everything above has been checked even where 7z is not installed.
    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "7z missing";
    const std::string out = home.path() + "/x";
    CommandOutput("7z x -y -o'" + out + "' '" + images[0] + "' >/dev/null 2>&1");
    EXPECT_EQ(ReadFile(out + "/DVD_RTAV/VR_MANGR.IFO"), sample);
    EXPECT_EQ(ReadFile(out + "/DVD_RTAV/VR_MANGR.BUP"), sample);
}

TEST_F(AvfsDisc, ReadRulesOfTheNavigationData) {
    const uint32_t disc = SampleDisc();
    Status st = kOk;
    auto ifo = AVFS_OpenIFO(disc, kIfoRead, &st);
    ASSERT_TRUE(ifo);
    std::vector<uint8_t> buffer(sample.size());
    // A buffer one byte too small reads nothing at all; there is no partial read of navigation
    // data.
    EXPECT_EQ(AVFS_ReadIFO(ifo.get(), buffer.data(), static_cast<uint32_t>(buffer.size() - 1)), 0u);
    EXPECT_EQ(ifo->last_error, kBadArgument);
    EXPECT_EQ(AVFS_WriteIFO(ifo.get(), sample.data(), static_cast<uint32_t>(sample.size())), 0u);
    EXPECT_EQ(ifo->last_error, kReadOnly);
    // State 1 marks the first movie VOB as open. The same handle and buffer are refused with kBusy
    // until the state is set back to 0.
    ASSERT_TRUE(SlotOf(disc)->vobs.SetState(kTypeMovie, 1, 1));
    EXPECT_EQ(AVFS_ReadIFO(ifo.get(), buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
    EXPECT_EQ(ifo->last_error, kBusy);  // a VOB is open
    SlotOf(disc)->vobs.SetState(kTypeMovie, 1, 0);
    EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);

    // A newer version is read but not written.
    auto newer = sample;
    newer[33] = 0x19;
    ifo = AVFS_OpenIFO(disc, kIfoWrite, &st);
    ASSERT_TRUE(ifo);
    EXPECT_EQ(AVFS_WriteIFO(ifo.get(), newer.data(), static_cast<uint32_t>(newer.size())), 0u);
    EXPECT_EQ(ifo->last_error, kBadNavData);
    // A test image stores the VOB tables in place of the IFO.
    const char kTest[] = "FSIO_RECTEST";
    // The handle that has just refused the newer version still takes this write.
    EXPECT_EQ(AVFS_WriteIFO(ifo.get(), reinterpret_cast<const uint8_t*>(kTest), 12), 12u);
    EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
    const auto record = GetFile(disc, kIfoPath);
    ASSERT_GE(record.size(), 12u + 4 * 6);
    EXPECT_EQ(0, std::memcmp(record.data(), kTest, 12));
    // The tables start right after the 12 bytes of text. The first number is 3, the sample's count
    // of movie VOBs, and 1726 follows it at offset 16.
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[12]), 3u);
    EXPECT_EQ(kiso::bytes::LoadLE32(&record[16]), 1726u);
}

// Puts an empty IFO next to a movie file of one sector. The read returns 0 bytes even with a null
// buffer, and last_error carries the warning instead of a read failure.
TEST_F(AvfsDisc, ADiscWithoutNavigationDataWarnsOfVroData) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    PutFile(disc, kIfoPath, {});
    PutFile(disc, FileTypePath(kTypeMovie), std::vector<uint8_t>(2048, 1));
    Status st = kOk;
    auto ifo = AVFS_OpenIFO(disc, kIfoRead, &st);
    ASSERT_TRUE(ifo);
    EXPECT_EQ(ifo->size(), 0u);
    EXPECT_EQ(AVFS_ReadIFO(ifo.get(), nullptr, 0), 0u);
    EXPECT_EQ(ifo->last_error, kVroWithoutNavData);
    EXPECT_EQ(SlotOf(disc)->vobs.version(), 0x10);
    EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
}

TEST_F(AvfsDisc, UnmountKeepsThumbnailsAndNavigationDataInThePrivateFolder) {
    const uint32_t disc = SampleDisc();
    std::vector<uint8_t> picture(kThumbPictureBytes, 0x5A);
    // One picture for VOB 2 at offset 30. The saved file has to hold exactly this record.
    ASSERT_EQ(StoreThumbnail(disc, kTypeMovie, 2, 30, 0, picture.data()), kOk);
    ASSERT_EQ(AVFS_Terminate(disc), kOk);
    const std::string folder = home.path() + "/offlineTest";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(ReadFile(folder + "/DVD_RTAV/VR_MANGR.IFO"), sample);
    const auto thumbs = ReadFile(folder + "/DVD_RTAV/VrThumb.ifo");
    // One record is 16 bytes of fields followed by the picture. The VOB number stands 4 bytes into
    // the record, where the last check of the saved file finds 2.
    ASSERT_EQ(thumbs.size(), kThumbHeaderSize + 16 + kThumbPictureBytes);
    const ThumbHeader h = ThumbHeader::Parse(std::span<const uint8_t, kThumbHeaderSize>(thumbs.data(), kThumbHeaderSize));
    EXPECT_EQ(h.magic, kThumbMagic);
    EXPECT_EQ(h.ifo_bytes, sample.size());
    EXPECT_EQ(h.vro_sectors[0], 4343u);
    EXPECT_EQ(h.records, 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.volume_label.data()), 5), "KISO0");
    EXPECT_EQ(kiso::bytes::LoadLE32(&thumbs[kThumbHeaderSize + 4]), 2u);

    // A link planted in place of the folder is not followed.
    std::filesystem::remove_all(folder);
    const std::string elsewhere = home.path() + "/elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
    const uint32_t again = Mount(0);
    ASSERT_EQ(AVFS_Terminate(again), kOk);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
}

TEST_F(AvfsDisc, OfflineMountKeepsTheImageInAFolder) {
    const uint32_t disc = SampleDisc();
    ASSERT_EQ(AVFS_Terminate(disc), kOk);
    const std::string folder = home.path() + "/offline";
    std::filesystem::create_directory(folder);
    uint32_t id = 0;
    // The folder is empty, so this mount creates both files from the disc's navigation data.
    ASSERT_EQ(AVFS_Initalize(letters[0].c_str(), kMountReadWrite | kMountOffline, &id, folder.c_str()), kOk);
    EXPECT_EQ(ReadFile(folder + "/VR_MANGR.ORG"), sample);
    EXPECT_EQ(ReadFile(folder + "/VR_MANGR.IFO"), sample);
    std::vector<uint8_t> buffer(sample.size());
    Status st = kOk;
    auto ifo = AVFS_OpenIFO(id, kIfoRead, &st);
    ASSERT_TRUE(ifo);
    EXPECT_EQ(AVFS_ReadIFO(ifo.get(), buffer.data(), static_cast<uint32_t>(buffer.size())), sample.size());
    EXPECT_EQ(buffer, sample);
    EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
    // Without its image file the folder answers that it cannot be opened.
    std::filesystem::remove(folder + "/VR_MANGR.IFO");
    ifo = AVFS_OpenIFO(id, kIfoRead, &st);
    ASSERT_TRUE(ifo);
    EXPECT_EQ(AVFS_ReadIFO(ifo.get(), buffer.data(), static_cast<uint32_t>(buffer.size())), 0u);
    EXPECT_EQ(ifo->last_error, kOpenFailed);
    EXPECT_EQ(AVFS_CloseIFO(ifo), kOk);
    ASSERT_EQ(AVFS_Terminate(id), kOk);

    // A folder tied to another disc image refuses the mount.
    auto other = sample;
    // Changing one bit keeps the size equal, so the mismatch has to be found by comparing the
    // bytes and not by the size test before it.
    other[200] ^= 1;
    ASSERT_EQ(WriteHostFile(folder + "/VR_MANGR.ORG", other), kOk);
    EXPECT_EQ(AVFS_Initalize(letters[0].c_str(), kMountReadWrite | kMountOffline, &id, folder.c_str()), kOfflineMismatch);
    // The refused mount must not keep the slot occupied.
    EXPECT_EQ(MountedSlot(1), nullptr);
}

// Disc sectors of a file's sectors, found by content in the image's data.
bool IsAudioPack(const uint8_t* sector) {
    // A separate test for audio packs, so the expected count does not come from the code being
    // tested. Like that code, it looks for the packet at offset 14, or at 38 behind a system
    // header.
    if (sector[0] != 0 || sector[1] != 0 || sector[2] != 1 || sector[3] != 0xBA) return false;
    const uint8_t* code = sector[17] == 0xBB ? sector + 38 : sector + 14;
    return code[0] == 0 && code[1] == 0 && code[2] == 1 && (code[3] == 0xBD || code[3] == 0xC0 || code[3] == 0xC1);
}

// A recorded VOB read back across unreadable sectors: the drive reports
// damage by whole error-correction blocks, and the recovery read turns
// every sector of them into a padding pack, counting the audio packs it
// covers.
TEST_F(AvfsDisc, RecoveryReadTurnsDamagedSectorsIntoPaddingPacks) {
    auto movie = ReadFile(AVFS_TEST_DATA "/movie.vro");
    ASSERT_EQ(movie.size() % 2048, 0u);
    // A block is 16 sectors, so a recording of 100 sectors grows to 112. The added ones are
    // padding packs, which repair leaves looking the same.
    while (movie.size() % (16 * 2048)) {  // whole blocks, as recorded
        movie.resize(movie.size() + 2048);
        WritePaddingPack(&movie[movie.size() - 2048]);
    }
    const uint32_t sectors = static_cast<uint32_t>(movie.size() / 2048);
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    {
        uint32_t file = 0;
        ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileWrite | kFileStream, &file), kOk);
        SlotOf(disc)->vobs.RebuildFromTest({std::vector<uint32_t>{0}, {}, {}});
        AvFileObject rec = MovieObject(disc, file);
        int reserved = 0;
        ASSERT_EQ(AVFS_InitWrite(rec, 0, &reserved), 1);
        ASSERT_EQ(AVFS_WriteStream(rec, movie.data(), sectors, true), sectors);
        ASSERT_TRUE(AVFS_ReleaseStreamID(rec));
        ASSERT_EQ(AVFS_CloseFile(disc, file), kOk);
    }
    ASSERT_EQ(AVFS_Terminate(disc), kOk);

    // These are sectors of the file: 11 to 13 lie in the first block of 16, and 25 and 26 in the
    // second.
    const std::vector<uint32_t> unreadable = {11, 12, 13, 25, 26};
    // The drive needs sector numbers of the disc, so each sector of the movie is located in the
    // image by its content. UINT64_MAX means it was not found.
    const auto at = LocateSectors(images[0], movie);
    {
        std::ofstream side(images[0] + ".drive");
        for (uint32_t k : unreadable) {
            ASSERT_NE(at[k], UINT64_MAX) << k;
            side << "unreadable " << at[k] << " 1\n";
        }
    }
    // The list of bad sectors is written while the disc is unmounted, and the drives are forgotten
    // before it is mounted again.
    AVFS_ForgetDrives();
    disc = Mount(0, kMountRead);
    ASSERT_EQ(disc, 1u);
    SlotOf(disc)->vobs.RebuildFromTest({std::vector<uint32_t>{sectors}, {}, {}});
    uint32_t file = 0;
    ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileRead | kFileStream, &file), kOk);

    AvFileObject obj = MovieObject(disc, file);
    obj.access = 1;
    obj.size = sectors;
    obj.fill_mode = kFillPadding;
    // 1001 damaged audio packs seen already: the next read that meets
    // damage says so.
    ASSERT_EQ(AVFS_InitRead(obj, 0), 1);
    // This has to come after AVFS_InitRead, which sets the count to 0.
    obj.damaged_packs = kDamagedAudioLimit + 1;
    std::vector<uint8_t> out(movie.size());
    std::vector<uint32_t> errors;
    while (obj.position < sectors) {
        // Reads of 8 sectors are smaller than a block, so one damaged block spans two reads. The
        // loop advances obj.position itself, because AVFS_ReadStream does not.
        const uint32_t n = AVFS_ReadStream(obj, &out[size_t(obj.position) * 2048], std::min(8u, sectors - obj.position));
        ASSERT_GT(n, 0u) << obj.position;
        errors.push_back(obj.last_error);
        obj.position += n;
    }
    ASSERT_FALSE(errors.empty());
    // The first read covers sectors 0 to 7, all of them readable, but the drive reports the whole
    // block 0 to 15 as damaged. With 1001 packs counted before it, this read reports the damage
    // and takes the 1001 off again, so the later reads stay below the limit.
    EXPECT_EQ(errors[0], kDamagedAudio);  // sector 11 lies in the first block
    for (size_t i = 1; i < errors.size(); ++i) EXPECT_EQ(errors[i], kOk) << i;

    std::vector<uint8_t> pack(2048, 0);
    WritePaddingPack(pack.data());
    uint32_t padded = 0, audio = 0;
    for (uint32_t k = 0; k < sectors; ++k) {
        const uint8_t* got = &out[size_t(k) * 2048];
        const uint8_t* was = &movie[size_t(k) * 2048];
        // An unreadable sector must have become a padding pack. Its neighbours may have become one
        // too, as part of the block, or else must be unchanged.
        const bool is_padding = std::memcmp(got, pack.data(), 2048) == 0;
        if (std::find(unreadable.begin(), unreadable.end(), k) != unreadable.end())
            EXPECT_TRUE(is_padding) << k;
        else
            EXPECT_TRUE(is_padding || std::memcmp(got, was, 2048) == 0) << k;
        // Sectors that were padding packs in the recording look the same before and after, so they
        // are not counted as replaced.
        if (is_padding && std::memcmp(got, was, 2048) != 0) {
            ++padded;
            // The unreadable sectors are left out because AVFS_RecoveryRead judges the bytes found
            // in the buffer, and these sectors gave no data to recognise. The count is compared
            // with obj.damaged_packs, which no longer contains the 1001 set above.
            if (IsAudioPack(was) && std::find(unreadable.begin(), unreadable.end(), k) == unreadable.end()) ++audio;
        }
    }
    EXPECT_LT(padded, sectors);  // only the damaged blocks
    EXPECT_EQ(obj.damaged_packs, audio);
    EXPECT_GT(audio, 0u);
    EXPECT_TRUE(AVFS_ReleaseStreamID(obj));
    EXPECT_EQ(AVFS_CloseFile(disc, file), kOk);

    if (CommandOutput("command -v ffprobe").empty()) GTEST_SKIP() << "ffprobe missing";
    const std::string copy = home.path() + "/read.vro";
    ASSERT_EQ(WriteHostFile(copy, out), kOk);
    const std::string streams = CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + copy + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;
}

// Writes 64 numbered sectors, splits and moves extents, and reads the file back to see the new
// order.
TEST_F(AvfsDisc, ExtentEditsMoveSectorsWithoutCopying) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const uint32_t disc = Mount(0);
    ASSERT_EQ(AVFS_CreateDirectory(disc, kRtavDir), kOk);
    SlotOf(disc)->vobs.RebuildFromTest({std::vector<uint32_t>{64}, {}, {}});
    uint32_t file = 0;
    ASSERT_EQ(AVFS_OpenFile(disc, FileTypePath(kTypeMovie), kFileWrite | kFileStream, &file), kOk);
    AvFileObject obj = MovieObject(disc, file);
    int reserved = 0;
    ASSERT_EQ(AVFS_InitWrite(obj, 0, &reserved), 1);
    const auto data = Numbered(64);
    ASSERT_EQ(AVFS_WriteStream(obj, data.data(), 64, true), 64u);
    // Releasing the ticket flushes the data before the extents are touched. The extent functions
    // below do not ask for a ticket.
    ASSERT_TRUE(AVFS_ReleaseStreamID(obj));

    AvExtent e{};
    ASSERT_TRUE(AVFS_SplitAt(obj, 20, &e));
    // Splitting 64 sectors at 20 leaves 44 in the second part. The lookup that follows finds
    // sector 20 at offset 0, so it is now the start of an extent.
    EXPECT_EQ(e.length & 0x3FFFFFFF, 44u);
    int offset = -1;
    AvExtent at20{};
    ASSERT_TRUE(AVFS_GetExtent(obj, 20, &at20, &offset));
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(at20.position, e.position);
    AvExtent next{};
    // Direction 3, mode 5 and an offset of 45 in an extent of 44 are refused before the library is
    // asked. Sector 64 lies just past the last one, 63.
    EXPECT_FALSE(AVFS_GetExtentEX(obj, at20, 3, &next));
    EXPECT_EQ(AVFS_EditExtent(obj, at20, at20, 5), 0);
    EXPECT_EQ(AVFS_EditExtent(obj, at20, AvExtent{1, 45}, 2), 0);  // an offset past the extent
    EXPECT_FALSE(AVFS_GetExtent(obj, 64, &next, nullptr));

    // Sectors 0..15 moved to stand before sector 48.
    ASSERT_EQ(AVFS_MoveExtents(obj, 0, 48, 16), kOk);
    ASSERT_EQ(AVFS_CloseFile(disc, file), kOk);
    std::vector<uint8_t> expected;
    auto part = [&](uint32_t from, uint32_t to) {
        expected.insert(expected.end(), data.begin() + from * 2048, data.begin() + to * 2048);
    };
    // The file keeps its 64 sectors: 16 to 47 move to the front, 0 to 15 follow, and 48 to 63 stay
    // where they were.
    part(16, 48);
    part(0, 16);
    part(48, 64);
    EXPECT_EQ(GetFile(disc, FileTypePath(kTypeMovie)), expected);
}

}  // namespace
}  // namespace kiso::avfs

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "dvdvr/avfs/thumb_store.h"
#include "kiso/byte_order.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs {
namespace {

std::vector<uint8_t> Picture(uint8_t fill) { return std::vector<uint8_t>(kThumbPictureBytes, fill); }

class ThumbStoreTest : public ::testing::Test {
protected:
    void SetUp() override { vobs.RebuildFromTest({std::vector<uint32_t>{500, 600, 700}, {}, {}}); }
    uint8_t FetchFill(uint32_t vob_id, uint32_t offset, uint32_t value = 0) {
        auto out = Picture(0);
        if (store.Fetch(vobs, kTypeMovie, vob_id, offset, value, out.data()) != kOk) return 0;
        return out[0];
    }
    VobTable vobs;
    ThumbStore store;
};

TEST_F(ThumbStoreTest, StoreAndFetchByVobOffsetAndValue) {
    ASSERT_EQ(store.Store(vobs, kTypeMovie, 2, 10, 7, Picture(1).data()), kOk);
    ASSERT_EQ(store.Store(vobs, kTypeMovie, 2, 10, 7, Picture(2).data()), kOk);
    EXPECT_EQ(FetchFill(2, 10, 7), 1);  // the first stored of two alike
    EXPECT_EQ(FetchFill(2, 10, 8), 0);
    EXPECT_EQ(store.Store(vobs, kTypeMovie, 9, 0, 0, Picture(1).data()), kNotFound);
    EXPECT_EQ(store.Store(vobs, kTypeStill, 1, 0, 0, Picture(1).data()), kNotFound);
    auto out = Picture(0);
    EXPECT_EQ(store.Fetch(vobs, kTypeMovie, 9, 10, 7, out.data()), kNotFound);
}

TEST_F(ThumbStoreTest, The401stOverwritesTheFirstAndFetchesSearchAll) {
    for (uint32_t i = 0; i < kThumbRecords; ++i)
        ASSERT_EQ(store.Store(vobs, kTypeMovie, 1, i, 0, Picture(static_cast<uint8_t>(1 + i % 200)).data()), kOk);
    const uint8_t* first = store.record(0).picture.get();
    ASSERT_EQ(store.Store(vobs, kTypeMovie, 3, 999, 0, Picture(250).data()), kOk);
    EXPECT_EQ(store.record(0).picture.get(), first);  // its buffer is reused
    EXPECT_EQ(store.record(0).vob_number, 3u);
    EXPECT_EQ(FetchFill(3, 999), 250);
    EXPECT_EQ(FetchFill(1, 0), 0);
    EXPECT_EQ(FetchFill(1, 399), 1 + 399 % 200);
    EXPECT_EQ(store.Counted(), kThumbRecords);
}

TEST_F(ThumbStoreTest, EditsMoveThumbnailsWithTheirPictures) {
    struct Case {
        const char* name;
        uint32_t operation, vob, offset, sectors;
        // {vob, offset} of the pictures stored at {2,100}, {2,450}, {3,5};
        // {0,0} = dropped.
        std::array<std::pair<uint32_t, uint32_t>, 3> after;
    } cases[] = {
        {"split VOB 2 at 300", kThumbSplit, 2, 300, 0, {{{2, 100}, {3, 150}, {4, 5}}}},
        {"cut 100..200 at an end of VOB 2", kThumbCutEnd, 2, 100, 100, {{{0, 0}, {2, 350}, {3, 5}}}},
        {"delete VOB 2", kThumbVobDeleted, 2, 0, 0, {{{0, 0}, {0, 0}, {2, 5}}}},
        {"cut 50..150 inside VOB 2", kThumbCutInside, 2, 50, 100, {{{0, 0}, {3, 300}, {4, 5}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store.Clear();
        store.Store(vobs, kTypeMovie, 2, 100, 0, Picture(1).data());
        store.Store(vobs, kTypeMovie, 2, 450, 0, Picture(2).data());
        store.Store(vobs, kTypeMovie, 3, 5, 0, Picture(3).data());
        store.Adjust(kTypeMovie, c.vob, c.operation, c.offset, c.sectors);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(store.record(i).vob_number, c.after[i].first) << i;
            if (c.after[i].first) EXPECT_EQ(store.record(i).offset, c.after[i].second) << i;
            else EXPECT_FALSE(store.record(i).picture) << i;
        }
    }
}

TEST(ThumbHeader, LaysOutItsFieldsLittleEndian) {
    ThumbHeader h;
    h.magic = kThumbMagic;
    h.ifo_bytes = 22528;
    h.vro_sectors = {4343, 2, 3};
    h.records = 5;
    h.volume_label[0] = 'K';
    h.volume_serial = 0x01020304;
    const auto b = h.Serialize();
    EXPECT_EQ(kiso::bytes::LoadLE32(&b[64]), kThumbMagic);
    EXPECT_EQ(kiso::bytes::LoadLE32(&b[72]), 4343u);
    EXPECT_EQ(kiso::bytes::LoadLE32(&b[84]), 5u);
    EXPECT_EQ(b[256], 'K');
    EXPECT_EQ(kiso::bytes::LoadLE32(&b[288]), 0x01020304u);
    const ThumbHeader back = ThumbHeader::Parse(b);
    EXPECT_EQ(back.vro_sectors, h.vro_sectors);
    EXPECT_EQ(back.volume_serial, h.volume_serial);
}

// A folder's VrThumb.ifo: loaded when it belongs to the folder's
// navigation data, at most 400 records.
TEST(ThumbFile, LoadsOnlyWhatBelongsToTheFolder) {
    kiso::testing::TempHome home;
    const std::string folder = home.path() + "/disc";
    std::filesystem::create_directories(folder + "/DVD_RTAV");
    WriteHostFile(folder + "/DVD_RTAV/VR_MANGR.IFO", std::vector<uint8_t>(22528, 1));
    auto write_thumbs = [&](uint32_t ifo_bytes, uint32_t announced, uint32_t present) {
        ThumbHeader h;
        h.magic = kThumbMagic;
        h.ifo_bytes = ifo_bytes;
        h.records = announced;
        const auto head = h.Serialize();
        std::vector<uint8_t> file(head.begin(), head.end());
        for (uint32_t i = 0; i < present; ++i) {
            uint8_t fields[16];
            kiso::bytes::StoreLE32(fields, kTypeMovie);
            kiso::bytes::StoreLE32(fields + 4, 1);
            kiso::bytes::StoreLE32(fields + 8, i);
            kiso::bytes::StoreLE32(fields + 12, 0);
            file.insert(file.end(), fields, fields + 16);
            file.insert(file.end(), kThumbPictureBytes, static_cast<uint8_t>(i));
        }
        ASSERT_EQ(WriteHostFile(folder + "/DVD_RTAV/VrThumb.ifo", file), kOk);
    };
    DiscSlot slot;
    write_thumbs(22528, 500, 401);
    EXPECT_EQ(PrepareThumbnails(slot, kThumbPrepareFolderFile, folder), 1);
    EXPECT_EQ(slot.thumbs.InUse(), kThumbRecords);
    EXPECT_EQ(slot.thumbs.record(399).offset, 399u);

    write_thumbs(20480, 2, 2);  // an IFO size that is not the folder's
    EXPECT_EQ(PrepareThumbnails(slot, kThumbPrepareFolderFile, folder), 0);
    EXPECT_EQ(slot.thumbs.InUse(), 0u);
    EXPECT_EQ(slot.thumb_header.magic, 0u);

    write_thumbs(22528, 3, 2);  // shorter than it says
    EXPECT_EQ(PrepareThumbnails(slot, kThumbPrepareFolderFile, folder), 0);
    EXPECT_EQ(slot.thumbs.InUse(), 0u);

    EXPECT_EQ(PrepareThumbnails(slot, kThumbPrepareFolder, folder), 1);
    EXPECT_EQ(slot.thumb_header.magic, kThumbMagicFolderWithout);
}

TEST(DriveErrors, ConvertToStatuses) {
    const std::pair<uint32_t, Status> table[] = {
        {0xF0000001, 0xC0000032}, {0xF0000002, 0xC0000033}, {0xF0000010, 0xC0000043}, {0xF0000020, 0xC0000022},
        {0xF0000040, 0xC0000040}, {0xF0000080, 0xC0000021}, {0xFFFFFFFF, 0xC0000012}, {0, 0xC0000012},
    };
    for (auto [error, status] : table) EXPECT_EQ(ConvertDriveError(error), status) << std::hex << error;
}

}  // namespace
}  // namespace kiso::avfs

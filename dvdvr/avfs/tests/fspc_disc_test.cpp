// The fspc table on an emulated DVD-RAM drive: plain files by path, the
// busy rule while a recording writes, and what the folder port refuses.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {
namespace {

using testing::Numbered;

class AvfsFspc : public testing::EmulatedDiscTest {
protected:
    void* BlankDisc() {
        Drives(1);
        const vr::PortInfo port{vr::kModuleTypeFileSystem, static_cast<uint32_t>(letters[0][0] - 'A' + 1), 0, 0, {}};
        int32_t err = 1;
        void* disc = PiFsioMountDisc(&port, kMountReadWrite, &err, nullptr);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(PiFsioReadIfo(disc, 1, nullptr, 0, &err, 0), 0);
        return disc;
    }
    void UnmountAll() override {
        AVFS_TerminateAll();
        FreeAllHandles();
    }
};

TEST_F(AvfsFspc, PlainFilesByPath) {
    void* disc = BlankDisc();
    ASSERT_NE(disc, nullptr);
    int32_t err = 1;
    EXPECT_EQ(PiFspcCreateDirectory(disc, "\\NOTES", 0), 0);
    void* f = PiFspcOpenFile(disc, "\\NOTES\\A.TXT", 3, &err, 0);
    ASSERT_NE(f, nullptr) << err;
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    EXPECT_EQ(PiFspcWriteFile(f, data.data(), int32_t(data.size()), &err, 0), int32_t(data.size()));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(PiFspcTellFile(f, &err, 0), 5000);
    EXPECT_EQ(PiFspcCloseFile(f, 0), 0);
    EXPECT_EQ(PiFspcCloseFile(f, 0), kPiBadArgument);  // freed

    uint8_t stat[48] = {};
    EXPECT_EQ(PiFspcStatFile(disc, "\\NOTES\\A.TXT", stat, 0), 0);
    EXPECT_EQ(kiso::bytes::LoadLE64(stat + 40), 5000u);
    EXPECT_EQ(PiFspcRenameFile(disc, "\\NOTES\\A.TXT", "\\NOTES\\B.TXT", 0), 0);

    f = PiFspcOpenFile(disc, "\\NOTES\\B.TXT", 1, &err, 0);
    ASSERT_NE(f, nullptr) << err;
    EXPECT_EQ(PiFspcSeekFile(f, 1000, 0, 0, 0), 0);
    std::vector<uint8_t> back(5000);
    EXPECT_EQ(PiFspcReadFile(f, back.data(), 5000, &err, 0), 4000);
    EXPECT_EQ(err, -54);
    EXPECT_TRUE(std::equal(back.begin(), back.begin() + 4000, data.begin() + 1000));
    // A read handle takes no writes, and the disc is not asked.
    EXPECT_EQ(PiFspcWriteFile(f, data.data(), 10, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFspcCloseFile(f, 0), 0);

    EXPECT_EQ(PiFspcRemoveFile(disc, "\\NOTES\\B.TXT", 0), 0);
    EXPECT_EQ(PiFspcStatFile(disc, "\\NOTES\\B.TXT", stat, 0), kPiFailed);
    EXPECT_EQ(PiFspcRemoveFile(disc, "\\NOTES\\B.TXT", 0), kPiFailed);

    // Refused before the disc is asked.
    EXPECT_EQ(PiFspcOpenFile(disc, "\\X", 2, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFspcOpenFile(disc, "C:\\X", 1, &err, 0), nullptr);
    EXPECT_EQ(err, kPiAccess);
    EXPECT_EQ(PiFspcOpenFile(disc, nullptr, 1, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFspcOpenFile(disc, "\\X", 1, nullptr, 0), nullptr);

    // A handle left open goes with the unmount.
    f = PiFspcOpenFile(disc, "\\C.TXT", 3, &err, 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
    EXPECT_EQ(PiFspcWriteFile(f, data.data(), 10, &err, 0), 0);
    EXPECT_EQ(err, kPiBadArgument);
    EXPECT_EQ(PiFspcCloseFile(f, 0), kPiBadArgument);
}

TEST_F(AvfsFspc, StepsAsideWhileARecordingWrites) {
    void* disc = BlankDisc();
    ASSERT_NE(disc, nullptr);
    int32_t err = 0;
    void* note = PiFspcOpenFile(disc, "\\NOTE.TXT", 3, &err, 0);
    ASSERT_NE(note, nullptr);

    void* session = PiFsioOpenSession(disc, 0, 6000000, 6000000, 0, &err, 0);
    uint32_t id = 0;
    void* obj = PiFsioCreateObject(disc, 2, &id, session, &err, nullptr);
    ASSERT_NE(obj, nullptr) << err;
    const auto data = Numbered(32);
    ASSERT_EQ(PiFsioWriteObject(obj, data.data(), 32, 0, &err, 0), 32);

    EXPECT_EQ(PiFspcOpenFile(disc, "\\OTHER.TXT", 3, &err, 0), nullptr);
    EXPECT_EQ(err, kPiBusy);
    EXPECT_EQ(PiFspcWriteFile(note, data.data(), 100, &err, 0), 0);
    EXPECT_EQ(err, kPiBusy);
    EXPECT_EQ(PiFspcTellFile(note, &err, 0), 0);
    EXPECT_EQ(err, kPiBusy);
    uint8_t stat[48];
    EXPECT_EQ(PiFspcStatFile(disc, "\\NOTE.TXT", stat, 0), kPiBusy);
    EXPECT_EQ(PiFspcCreateDirectory(disc, "\\D", 0), kPiBusy);
    EXPECT_EQ(PiFspcRemoveFile(disc, "\\NOTE.TXT", 0), kPiBusy);
    EXPECT_EQ(PiFspcRenameFile(disc, "\\NOTE.TXT", "\\N2.TXT", 0), kPiBusy);

    EXPECT_EQ(PiFsioCloseObject(obj, 0, 0), 32);
    PiFsioCloseSession(session, 0, 0);
    void* other = PiFspcOpenFile(disc, "\\OTHER.TXT", 3, &err, 0);
    EXPECT_NE(other, nullptr) << err;
    EXPECT_EQ(PiFspcWriteFile(note, data.data(), 100, &err, 0), 100);
    EXPECT_EQ(PiFspcCloseFile(other, 0), 0);
    EXPECT_EQ(PiFspcCloseFile(note, 0), 0);
}

TEST(AvfsFspcFolder, TheFolderPortOffersNoPlainFiles) {
    kiso::testing::TempHome home;
    const vr::PortInfo port{vr::kModuleTypeFileSystem, kFolderModule, 0, 0, {}};
    int32_t err = 1;
    void* disc = PiFsioMountDisc(&port, kMountReadWrite, &err, home.path().c_str());
    ASSERT_NE(disc, nullptr) << err;
    EXPECT_EQ(PiFspcOpenFile(disc, "\\DVD_RTAV\\NavDup.ifo", 1, &err, 0), nullptr);
    EXPECT_EQ(err, kPiNotSupported);
    uint8_t stat[48];
    EXPECT_EQ(PiFspcCreateDirectory(disc, "\\D", 0), kPiNotSupported);
    EXPECT_EQ(PiFspcRemoveFile(disc, "\\X", 0), kPiNotSupported);
    EXPECT_EQ(PiFspcRenameFile(disc, "\\X", "\\Y", 0), kPiNotSupported);
    EXPECT_EQ(PiFspcStatFile(disc, "\\X", stat, 0), kPiNotSupported);
    EXPECT_EQ(PiFspcExtraCommand(&port, 0, nullptr, nullptr), kPiNotSupported);
    EXPECT_EQ(PiFsioUnmountDisc(disc, 0, 0), 0);
}

}  // namespace
}  // namespace kiso::avfs

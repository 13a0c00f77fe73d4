#include "platform/scsi/emulated_drive.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_home.h"

namespace scsi = kiso::scsi;

namespace {

scsi::ScsiRequest Cdb(std::initializer_list<uint8_t> bytes, scsi::Direction dir, uint8_t* data, uint32_t len) {
    scsi::ScsiRequest r;
    size_t i = 0;
    for (uint8_t b : bytes) r.cdb[i++] = b;
    r.cdb_length = static_cast<uint8_t>(i);
    r.direction = dir;
    r.data = data;
    r.transfer_length = len;
    return r;
}

TEST(EmulatedDrive, SideFileSetsIdentityDiscAndFaults) {
    kiso::testing::TempHome home;
    std::string image = home.path() + "/disc.img";
    std::ofstream(image + ".drive") << "vendor OTHERCO\nproduct DVD-RAM QCR-B5\nlast-sector 99999\n"
                                    << "unreadable 100 4\nzone 5000 16\nbogus line\nlast-sector -3\n";
    auto drive = scsi::EmulatedDrive::Open(image);
    ASSERT_TRUE(drive);
    EXPECT_EQ(drive->config().product, "DVD-RAM QCR-B5");
    EXPECT_EQ(drive->config().last_sector, 99999u);
    ASSERT_EQ(drive->config().zone_boundaries.size(), 1u);
    EXPECT_FALSE(drive->config().vendor_extensions());

    uint8_t inq[96] = {};
    auto r = Cdb({0x12, 0, 0, 0, 96, 0}, scsi::Direction::In, inq, 96);
    ASSERT_TRUE(drive->Send(r));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 16), 16), "DVD-RAM QCR-B5  ");

    // Vendor commands are unknown to another maker's drive.
    uint8_t cap[256];
    r = Cdb({0xFA, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}, scsi::Direction::In, cap, 256);
    EXPECT_FALSE(drive->Send(r));
    EXPECT_EQ(scsi::SenseKey(r.sense), 0x05);
    EXPECT_EQ(scsi::SenseAsc(r.sense), 0x20);
}

TEST(EmulatedDrive, TrayStateOutlivesTheHandle) {
    kiso::testing::TempHome home;
    std::string image = home.path() + "/disc.img";
    {
        auto d = scsi::EmulatedDrive::Open(image);
        auto r = Cdb({0x1B, 0, 0, 0, 0x02, 0}, scsi::Direction::None, nullptr, 0);  // eject
        ASSERT_TRUE(d->Send(r));
    }
    auto d = scsi::EmulatedDrive::Open(image);
    EXPECT_TRUE(d->tray_open());
    auto tur = Cdb({0, 0, 0, 0, 0, 0}, scsi::Direction::None, nullptr, 0);
    EXPECT_FALSE(d->Send(tur));
    EXPECT_EQ(scsi::SenseKey(tur.sense), 0x02);
    EXPECT_EQ(scsi::SenseAsc(tur.sense), 0x3A);
    auto load = Cdb({0x1B, 0, 0, 0, 0x03, 0}, scsi::Direction::None, nullptr, 0);
    ASSERT_TRUE(d->Send(load));
    EXPECT_TRUE(d->Send(tur));
}

}  // namespace

namespace {

TEST(ScsiDevice, OnlyDeviceNodesAndImageFilesOpen) {
    EXPECT_FALSE(scsi::OpenScsiDevice("/nonexistent/sr0"));
    EXPECT_FALSE(scsi::OpenSgDevice("/dev/null")) << "a character device that speaks no SG_IO";
    EXPECT_FALSE(scsi::OpenScsiDevice("/tmp")) << "a folder is no drive";
    kiso::testing::TempHome home;
    std::string image = home.path() + "/disc.img";
    { std::ofstream(image).flush(); }
    auto d = scsi::OpenScsiDevice(image);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->emulated());
    EXPECT_EQ(d->path(), image);
}

}  // namespace

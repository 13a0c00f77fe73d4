/*
 * Drives the emulated optical drive with raw SCSI commands and checks the answers, sense data and
 * stored sectors. Each test gets its own temporary home, where files beside the image steer the
 * drive: ".drive" sets identity, capacity and faults, and ".open" marks the tray as out. The last
 * test covers the openers that choose between a device node and an image file.
 */
#include "platform/scsi/emulated_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <unistd.h>

#include "kiso/byte_order.h"
#include "platform/testing/temp_home.h"

namespace scsi = kiso::scsi;

namespace {

// The command length is the number of bytes listed. The data pointer is only stored, so the buffer
// has to outlive the request.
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
    // Only the side file is written; Open must succeed without an image. The bogus line and the
    // negative capacity are passed over, so last-sector stays 99999.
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
    // The product field is 16 bytes at offset 16, padded with spaces: the name has 14 characters,
    // so two follow.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inq + 16), 16), "DVD-RAM QCR-B5  ");

    // Vendor commands are unknown to another maker's drive.
    uint8_t cap[256];
    r = Cdb({0xFA, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2, 0}, scsi::Direction::In, cap, 256);
    EXPECT_FALSE(drive->Send(r));
    // Illegal request, with the additional code for an unknown operation code.
    EXPECT_EQ(scsi::SenseKey(r.sense), 0x05);
    EXPECT_EQ(scsi::SenseAsc(r.sense), 0x20);
}

// A run of plain reads or writes is served as one transfer, answered as
// the commands one by one would be: a faulty sector fails its command and
// stops the run, leaving what went before delivered.
TEST(EmulatedDrive, RunsOfCommandsAnswerAsSingleCommands) {
    kiso::testing::TempHome home;
    std::string image = home.path() + "/disc.img";
    std::ofstream(image + ".drive") << "last-sector 999\nunreadable 70 1\n";
    auto drive = scsi::EmulatedDrive::Open(image);
    ASSERT_TRUE(drive);
    // Builds a 12-byte READ (0xA8) or WRITE (0xAA) with the sector address big-endian in bytes 2
    // to 5. The count goes into byte 9 alone, so n must stay below 256.
    auto io = [](uint8_t op, uint32_t lba, uint32_t n, uint8_t* data) {
        return Cdb({op, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba), 0, 0, 0,
                    uint8_t(n), 0, 0},
                   op == 0xA8 ? scsi::Direction::In : scsi::Direction::Out, data, n * 2048);
    };
    std::vector<uint8_t> out(96 * 2048), in(96 * 2048);
    // i * 7 alone repeats every 256 bytes and would make all sectors alike; adding the sector
    // number makes each of the 96 differ, so a misplaced sector shows.
    for (size_t i = 0; i < out.size(); ++i) out[i] = uint8_t(i * 7 + i / 2048);
    // These cover sectors 0 to 95, sector 70 among them: "unreadable" makes reads fail, not
    // writes.
    scsi::ScsiRequest writes[] = {io(0xAA, 0, 32, out.data()), io(0xAA, 32, 32, out.data() + 32 * 2048),
                                  io(0xAA, 64, 32, out.data() + 64 * 2048)};
    ASSERT_EQ(drive->SendAll(writes, 3), 3u);
    // Ends at sector 63, short of the faulty one.
    scsi::ScsiRequest reads[] = {io(0xA8, 0, 32, in.data()), io(0xA8, 32, 32, in.data() + 32 * 2048)};
    ASSERT_EQ(drive->SendAll(reads, 2), 2u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 64 * 2048, out.begin()));
    EXPECT_EQ(reads[1].residual, 0u);

    // Wiped so that data from the earlier reads cannot pass for a fresh delivery.
    std::fill(in.begin(), in.end(), 0);
    // Sectors 32 to 63 are sound, 64 to 95 include the faulty 70, and 96 to 127 come after the
    // stop. SendAll therefore returns 1, the number of commands that succeeded before the failure.
    scsi::ScsiRequest damaged[] = {io(0xA8, 32, 32, in.data()), io(0xA8, 64, 32, in.data() + 32 * 2048),
                                   io(0xA8, 96, 32, in.data() + 64 * 2048)};
    EXPECT_EQ(drive->SendAll(damaged, 3), 1u);
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + 32 * 2048, out.begin() + 32 * 2048));
    EXPECT_EQ(damaged[1].status, scsi::kStatusCheckCondition);
    EXPECT_EQ(scsi::SenseKey(damaged[1].sense), 0x03);  // medium error at sector 70
}

// Without a capacity in the side file, an image that holds sectors is a
// disc of its size (a 2.6 GB DVD-RAM, a small image a formatter made); an
// empty one is a 4.7 GB disc. READ CAPACITY answers the last sector.
TEST(EmulatedDrive, TheDiscIsAsLargeAsItsImage) {
    kiso::testing::TempHome home;
    // The last sector is the count of whole sectors less one: 8192 sectors and 100 spare bytes
    // give 8191. A last-sector line wins over the size, as 4095 does for an image of 8192 sectors.
    const struct {
        uint64_t bytes;
        const char* side_file;
        uint32_t last_sector;
    } cases[] = {
        {0, "", scsi::kDvdRamLastSector},
        {uint64_t(1270272) * 2048, "", 1270271},
        {uint64_t(8192) * 2048 + 100, "", 8191},
        {uint64_t(8192) * 2048, "last-sector 4095\n", 4095},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string image = home.path() + "/disc" + std::to_string(n++) + ".img";
        // truncate needs an existing file. It then sets the length without writing data, which
        // keeps the 2.6 GB case quick.
        std::ofstream(image).flush();
        ASSERT_EQ(::truncate(image.c_str(), off_t(c.bytes)), 0);
        // An empty text means no side file at all, not an empty one.
        if (*c.side_file) std::ofstream(image + ".drive") << c.side_file;
        auto drive = scsi::EmulatedDrive::Open(image);
        ASSERT_TRUE(drive);
        EXPECT_EQ(drive->config().last_sector, c.last_sector) << c.bytes;
        uint8_t cap[8] = {};
        auto r = Cdb({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, scsi::Direction::In, cap, 8);
        ASSERT_TRUE(drive->Send(r));
        // The answer starts with the last sector's address, big-endian, not with the number of
        // sectors.
        EXPECT_EQ(kiso::bytes::LoadBE32(cap), c.last_sector) << c.bytes;
    }
}

TEST(EmulatedDrive, TrayStateOutlivesTheHandle) {
    kiso::testing::TempHome home;
    std::string image = home.path() + "/disc.img";
    {
        // This handle is gone at the end of the block, so the open tray can reach the next one
        // only through something kept outside the object.
        auto d = scsi::EmulatedDrive::Open(image);
        auto r = Cdb({0x1B, 0, 0, 0, 0x02, 0}, scsi::Direction::None, nullptr, 0);  // eject
        ASSERT_TRUE(d->Send(r));
    }
    auto d = scsi::EmulatedDrive::Open(image);
    EXPECT_TRUE(d->tray_open());
    auto tur = Cdb({0, 0, 0, 0, 0, 0}, scsi::Direction::None, nullptr, 0);
    EXPECT_FALSE(d->Send(tur));
    // Not ready, with the additional code for no medium present.
    EXPECT_EQ(scsi::SenseKey(tur.sense), 0x02);
    EXPECT_EQ(scsi::SenseAsc(tur.sense), 0x3A);
    // In byte 4, bit 1 asks for the tray to move and bit 0 gives the direction: 0x02 ejects, 0x03
    // loads.
    auto load = Cdb({0x1B, 0, 0, 0, 0x03, 0}, scsi::Direction::None, nullptr, 0);
    ASSERT_TRUE(d->Send(load));
    EXPECT_TRUE(d->Send(tur));
}

// The tray can be moved by another handle, another process or by hand
// (the marker made, renamed or removed): the next command sees it, however
// many unrelated files come and go beside the image.
TEST(EmulatedDrive, TrayMovedFromOutsideIsSeenByTheNextCommand) {
    namespace fs = std::filesystem;
    kiso::testing::TempHome home;
    const std::string image = home.path() + "/disc.img";
    const std::string marker = image + ".open";
    auto d = scsi::EmulatedDrive::Open(image);
    auto other = scsi::EmulatedDrive::Open(image);
    ASSERT_TRUE(d && other);
    // Goes through the second handle, so d has to notice a move it did not make. A failed ASSERT
    // leaves only this lambda, not the test.
    auto eject = [&](bool out) {
        auto r = Cdb({0x1B, 0, 0, 0, uint8_t(out ? 0x02 : 0x03), 0}, scsi::Direction::None, nullptr, 0);
        ASSERT_TRUE(other->Send(r));
    };
    // The order matters: each step starts from the tray state the one before left, and the last
    // rename needs the marker put in place two steps earlier.
    const struct {
        const char* what;
        std::function<void()> move;
        bool open;
    } steps[] = {
        {"marker made by hand", [&] { std::ofstream(marker).flush(); }, true},
        {"marker removed by hand", [&] { fs::remove(marker); }, false},
        {"ejected through another handle", [&] { eject(true); }, true},
        {"loaded through another handle", [&] { eject(false); }, false},
        {"marker renamed into place", [&] { fs::rename(image + ".x", marker); }, true},
        {"other files come and go",
         [&] {
             for (int i = 0; i < 200; ++i) {
                 std::ofstream(image + std::to_string(i)).flush();
                 fs::remove(image + std::to_string(i));
             }
         },
         true},
        {"marker renamed away", [&] { fs::rename(marker, image + ".y"); }, false},
    };
    // Has to exist before the loop, as a later step renames it to the marker.
    std::ofstream(image + ".x").flush();
    std::vector<uint8_t> sector(2048);
    for (const auto& step : steps) {
        step.move();
        EXPECT_EQ(d->tray_open(), step.open) << step.what;
        // Checks that a command obeys the new state as well, not just tray_open().
        auto read = Cdb({0xA8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, scsi::Direction::In, sector.data(), 2048);
        EXPECT_EQ(d->Send(read), !step.open) << step.what;
    }
}

}  // namespace

namespace {

TEST(ScsiDevice, OnlyDeviceNodesAndImageFilesOpen) {
    EXPECT_FALSE(scsi::OpenScsiDevice("/nonexistent/sr0"));
    // It opens like any file, but is refused because the SG version query fails on it.
    EXPECT_FALSE(scsi::OpenSgDevice("/dev/null")) << "a character device that speaks no SG_IO";
    EXPECT_FALSE(scsi::OpenScsiDevice("/tmp")) << "a folder is no drive";
    kiso::testing::TempHome home;
    // Left empty: being a regular file is enough to be opened as an emulated drive.
    std::string image = home.path() + "/disc.img";
    { std::ofstream(image).flush(); }
    auto d = scsi::OpenScsiDevice(image);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->emulated());
    EXPECT_EQ(d->path(), image);
}

}  // namespace

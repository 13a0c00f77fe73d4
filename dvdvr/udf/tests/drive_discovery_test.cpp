/*
 * Sets up a known group of emulated drives and checks which of them discovery lists, how each may
 * be opened for mounting, and how ejecting and loading behave. The fixture writes an image and a
 * side file per drive, names them through the environment and the registry, and works out the
 * index of the first one. The tests address drives by their offset from that index, and they call
 * Discover on the shared DriveList before they look up or open one.
 */
#include "dvdvr/udf/drive_discovery.h"

#include "dvdvr/udf/udf_errors.h"
#include "platform/registry/registry.h"
#include "platform/scsi/emulated_drive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "platform/testing/temp_home.h"

namespace kiso::udf {
namespace {

class DriveDiscovery : public ::testing::Test {
protected:
    void SetUp() override {
        // One image per kind of drive, each described by its side file.
        const std::pair<const char*, const char*> drives[] = {
            {"ram.img", ""},
            {"rom.img", "profile dvd-rom\nvendor OTHERCO\nstreaming 0\n"},
            {"nostream.img", "streaming 0\n"},
            {"nowrite.img", "stream-writing 0\n"},
            {"oldpart.img", "part-version 1\n"},
        };
        std::string env;
        for (const auto& [name, side] : drives) {
            std::string path = home.path() + "/" + name;
            std::ofstream(path + ".drive") << side;
            std::ofstream(path).flush();  // a blank disc
            env += (env.empty() ? "" : ":") + path;
        }
        // The directory of this path does not exist. The entry still takes offset 5 among the
        // candidates, which puts the registry's drive at offset 6.
        env += ":" + home.path() + "/missing/none.img";
        ::setenv(kEmulatedDrivesEnv, env.c_str(), 1);
        // One more named by the registry setting: a read-only product.
        std::string reg_image = home.path() + "/qcr.img";
        std::ofstream(reg_image + ".drive") << "product DVD-RAM QCR-B5\n";
        std::ofstream(reg_image).flush();
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, kLibraryKey, key), reg::kOk);
        ASSERT_EQ(key.SetString(kEmulatedDrivesValue, reg_image), reg::kOk);

        auto all = CandidateDrivePaths();
        auto first = std::find(all.begin(), all.end(), home.path() + "/ram.img");
        ASSERT_NE(first, all.end());
        // Drives of the host may come before the emulated ones, so the index is derived from the
        // position found: with two candidates ahead of ram.img, base is kFirstDriveIndex + 2.
        base = static_cast<uint8_t>(kFirstDriveIndex + (first - all.begin()));
        // A list that already holds drives is not scanned again, so it has to be empty before a
        // test calls Discover.
        DriveList::Get().Clear();
    }
    void TearDown() override {
        DriveList::Get().Clear();
        ::unsetenv(kEmulatedDrivesEnv);
    }
    DriveDevice* Drive(int n) { return DriveList::Get().Find(static_cast<uint8_t>(base + n)); }

    kiso::testing::TempHome home;
    RequestContext ctx;
    uint8_t base = 0;
};

TEST_F(DriveDiscovery, ListsUsableEmulatedDrivesByLetter) {
    int real = base - kFirstDriveIndex;
    int n = DriveList::Get().Discover(ctx);
    // Seven images are named. The one without streaming and the missing one drop out, which leaves
    // five.
    EXPECT_GE(n, 5);
    int emulated = 0;
    DriveList::Get().ForEach([&](DriveDevice& d) { emulated += d.path.rfind(home.path(), 0) == 0; });
    EXPECT_EQ(emulated, 5);
    // The candidates ahead of ram.img need not all be usable, so their number is only an upper
    // bound.
    EXPECT_LE(n - emulated, real);

    ASSERT_TRUE(Drive(0));
    EXPECT_TRUE(Drive(0)->IsDvdRam());
    EXPECT_TRUE(Drive(0)->VendorUsable());
    EXPECT_EQ(Drive(0)->vendor_byte, 0x03);
    EXPECT_EQ(std::string(Drive(0)->vendor.data(), 8), "TORVELIN");
    ASSERT_TRUE(Drive(1));
    EXPECT_TRUE(Drive(1)->IsDvdRomOnly());
    EXPECT_FALSE(Drive(2)) << "a DVD-RAM drive without real-time streaming is left out";
    ASSERT_TRUE(Drive(3));
    EXPECT_FALSE(Drive(3)->HasStreamWriting());
    ASSERT_TRUE(Drive(6));  // the missing image keeps its letter, the registry's drive comes next
    EXPECT_EQ(Drive(6)->path, home.path() + "/qcr.img");
    // Offsets 0, 1, 3, 4 and 6 give 0x5B. Bits 2 and 5 are clear for the drive left out and the
    // missing image, and 0x7F hides the bits of any other drive.
    EXPECT_EQ(DriveList::Get().IndexMask() & (0x7Fu << base), 0x5Bu << base);

    // Discovery runs only while the list is empty.
    ::unsetenv(kEmulatedDrivesEnv);
    EXPECT_EQ(DriveList::Get().Discover(ctx), n);
}

TEST_F(DriveDiscovery, OpeningForMountChecksDiscAndProtection) {
    DriveList::Get().Discover(ctx);
    DriveDevice* ram = OpenDriveDevice(ctx, static_cast<uint8_t>(base), 0);
    ASSERT_TRUE(ram) << ctx.error;
    EXPECT_TRUE(ram->state & kStateOpenForMount);
    EXPECT_TRUE(ram->Writable());
    EXPECT_EQ(ram->last_sector, scsi::kDvdRamLastSector);
    EXPECT_EQ(ram->sector_size, 2048u);
    // The volume is ours while it is open.
    auto other = scsi::EmulatedDrive::Open(ram->path);
    EXPECT_FALSE(other->LockVolume());
    // Ejecting a drive that is open for mounting is refused.
    RequestContext e;
    // The refusal is collected in a context of its own, so ctx carries no error into the close
    // that follows.
    EXPECT_FALSE(EjectDrive(e, static_cast<uint8_t>(base)));
    EXPECT_EQ(e.error, kErrGeneric);
    CloseDriveDevice(ctx, *ram);
    EXPECT_FALSE(ram->state & kStateOpenForMount);
    EXPECT_TRUE(other->LockVolume());
    other.reset();

    struct Case {
        int drive;
        uint32_t options;
        uint32_t error;     // 0: opens
        bool read_only;
    } cases[] = {
        {1, 0, kErrWrongDisc, false},  // a DVD-ROM drive reads no DVD-RAM
        {3, 0, 0, true},               // no stream writing
        {4, 0, kErrWrongDisc, false},  // part version 1
        {6, 0, 0, true},               // read-only product
        {6, kMountAllowReadOnlyProduct, 0, false},
        {2, 0, kErrDriveNotFound, false},  // not listed
    };
    // A fresh context per case keeps the error of one case from being taken for the result of the
    // next. The last two cases with offset 6 differ just in the mount option, which turns the
    // read-only product writable.
    for (const auto& c : cases) {
        RequestContext x;
        DriveDevice* d = OpenDriveDevice(x, static_cast<uint8_t>(base + c.drive), c.options);
        EXPECT_EQ(x.error, c.error) << "drive " << c.drive;
        EXPECT_EQ(d != nullptr, c.error == 0) << "drive " << c.drive;
        if (d) {
            EXPECT_EQ(!d->Writable(), c.read_only) << "drive " << c.drive;
            CloseDriveDevice(x, *d);
        }
    }
}

TEST_F(DriveDiscovery, EjectAndLoadMoveTheTray) {
    DriveList::Get().Discover(ctx);
    uint8_t d = base;
    ASSERT_TRUE(EjectDrive(ctx, d));
    EXPECT_FALSE(OpenDriveDevice(ctx, d, 0));
    EXPECT_EQ(ctx.error, kErrNotReady);
    // The expected not-ready error is wiped before the tray goes back in.
    ctx = {};
    ASSERT_TRUE(LoadDrive(ctx, d));
    DriveDevice* dev = OpenDriveDevice(ctx, d, 0);
    ASSERT_TRUE(dev);
    CloseDriveDevice(ctx, *dev);

    EXPECT_FALSE(EjectDrive(ctx, 25));
    EXPECT_EQ(ctx.error, kErrDriveNotFound);
}

}  // namespace
}  // namespace kiso::udf

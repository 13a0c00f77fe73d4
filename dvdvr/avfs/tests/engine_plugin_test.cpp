// qelAvfs.so as the engine loads it: the engine binds its tables, lists its
// ports and mounts, reads, writes and unmounts a disc through them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "vr/vr_engine.h"
#include "vr/vr_result.h"

namespace kiso::avfs {
namespace {

using testing::ReadFile;
using testing::Shell;

constexpr uint32_t kFs = vr::kModuleTypeFileSystem;

class AvfsEngine : public testing::EmulatedDrives {
protected:
    void SetUp() override {
        EmulatedDrives::SetUp();
        if (IsSkipped()) return;
        const char* plugin = QELAVFS_PLUGIN;
        ASSERT_EQ(VRSetPluginList(1, &plugin, 0), vr::kOk);
        ASSERT_EQ(VRInitialize(0), vr::kOk);
    }
    void ForgetDrives() override {
        // The plug-in searches the drives again on its next enumeration.
        vr::PortInfo any{kFs, 1, 0, 0, {}};
        EXPECT_EQ(VRMgExtraCommand(kFs, vr::kPlugTypeFsio, &any, 0x100FF, nullptr, nullptr), 0);
    }
    void UnmountAll() override { VRTerminate(0); }
    vr::PortInfo Port(int drive) const {
        return vr::PortInfo{kFs, static_cast<uint32_t>(letters[drive][0] - 'A' + 1), 0, 0, {}};
    }
};

TEST_F(AvfsEngine, BindsTheTablesAndListsTheDrives) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const int32_t n = VRMgGetPortInfoTable(kFs, nullptr, 0, 0);
    ASSERT_EQ(n, 1);
    vr::PiPortInfoEntry entry{};
    ASSERT_EQ(VRMgGetPortInfoTable(kFs, &entry, 1, 0), 1);
    EXPECT_EQ(entry.port.moduleId, Port(0).moduleId);
    EXPECT_EQ(entry.port.portType, 0u);
    EXPECT_EQ(std::string(entry.moduleName), "DVD-RAM 4.7GB Drive : " + letters[0]);
    EXPECT_STREQ(entry.portName, "");
    // Extra commands reach the plug-in unchanged.
    const vr::PortInfo port = Port(0);
    EXPECT_EQ(VRMgExtraCommand(kFs, vr::kPlugTypeFsio, &port, 0x12345, nullptr, nullptr), -2);
    EXPECT_EQ(VRMgFsioControlDisc(&port, 9, nullptr), -4);
}

// A blank disc mounts with new navigation data, which the unmount writes
// as VR_MANGR.IFO and its copy VR_MANGR.BUP; an outside UDF reader finds
// both.
TEST_F(AvfsEngine, BlankDiscGetsItsNavigationDataAtUnmount) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const vr::PortInfo port = Port(0);
    int32_t err = 1;
    vr::VrDiscHandle* disc = VRDiscMount(&port, 3, &err, nullptr);
    ASSERT_NE(disc, nullptr) << std::hex << err;
    EXPECT_EQ(err, 0);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), 0);
    // The engine takes back what it wrote, in this run and the next.
    for (int run = 0; run < 2; ++run) {
        disc = VRDiscMount(&port, 3, &err, nullptr);
        ASSERT_NE(disc, nullptr) << std::hex << err;
        EXPECT_EQ(err, 0);
        EXPECT_EQ(VRDiscUnMount(disc, 0, 0), 0);
        VRTerminate(0);
        const char* plugin = QELAVFS_PLUGIN;
        ASSERT_EQ(VRSetPluginList(1, &plugin, 0), vr::kOk);
        ASSERT_EQ(VRInitialize(0), vr::kOk);
    }

    if (Shell("command -v 7z").empty()) GTEST_SKIP() << "p7zip missing";
    const std::string out = home.path() + "/x";
    const std::string log = Shell("cd '" + home.path() + "' && 7z x -y -o'" + out + "' '" + images[0] + "' 2>&1");
    const auto ifo = ReadFile(out + "/DVD_RTAV/VR_MANGR.IFO");
    const auto bup = ReadFile(out + "/DVD_RTAV/VR_MANGR.BUP");
    ASSERT_GT(ifo.size(), 512u) << log;
    EXPECT_EQ(ifo, bup);
    EXPECT_EQ(std::memcmp(ifo.data(), "DVD_RTR_VMG0", 12), 0);
}

TEST_F(AvfsEngine, MountAnswersOfThePlugIn) {
    ASSERT_NO_FATAL_FAILURE(Drives(1));
    const vr::PortInfo port = Port(0);
    int32_t err = 0;
    EXPECT_EQ(VRDiscMount(&port, 2, &err, nullptr), nullptr);
    EXPECT_EQ(err, -2);
    const vr::PortInfo folder{kFs, 100, 0, 0, {}};
    EXPECT_EQ(VRDiscMount(&folder, 3, &err, nullptr), nullptr);
    EXPECT_EQ(err, -5);
}

}  // namespace
}  // namespace kiso::avfs

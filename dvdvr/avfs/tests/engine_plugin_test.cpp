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
using kiso::testing::CommandOutput;

using testing::kFs;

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

    if (CommandOutput("command -v 7z").empty()) GTEST_SKIP() << "p7zip missing";
    const std::string out = home.path() + "/x";
    const std::string log = CommandOutput("cd '" + home.path() + "' && 7z x -y -o'" + out + "' '" + images[0] + "' 2>&1");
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
}

// A hard-disk folder mounted through the engine: a program stream made by
// ffmpeg goes in as a VOB through the fsio table, the navigation data with
// it; the folder then holds an IFO equal to its backup and a VRO that an
// outside reader takes as a program stream.
class AvfsEngineFolder : public ::testing::Test {
protected:
    void SetUp() override {
        const char* plugin = QELAVFS_PLUGIN;
        ASSERT_EQ(VRSetPluginList(1, &plugin, 0), vr::kOk);
        ASSERT_EQ(VRInitialize(0), vr::kOk);
    }
    void TearDown() override { VRTerminate(0); }
    kiso::testing::TempHome home;
};

TEST_F(AvfsEngineFolder, RecordsIntoAFolder) {
    const vr::PortInfo port{kFs, 100, 0, 0, {}};
    int32_t err = 1;
    EXPECT_EQ(VRDiscMount(&port, 3, &err, nullptr), nullptr);
    EXPECT_EQ(err, -65);  // no folder chosen
    // The first mount makes the folder a new medium with the engine's
    // navigation data.
    vr::VrDiscHandle* disc = VRDiscMount(&port, 3, &err, home.path().c_str());
    ASSERT_NE(disc, nullptr) << std::hex << err;
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), 0);
    disc = VRDiscMount(&port, 3, &err, home.path().c_str());
    ASSERT_NE(disc, nullptr) << std::hex << err;
    const auto movie = ReadFile(std::string(AVFS_TEST_DATA) + "/movie.vro");
    ASSERT_EQ(movie.size() % 2048, 0u);
    const int32_t sectors = int32_t(movie.size() / 2048);
    void* session = disc->fsio->OpenSession(disc->fsDisc, 0, 6000000, 6000000, 0, &err, 0);
    ASSERT_NE(session, nullptr) << err;
    uint32_t id = 0;
    void* obj = disc->fsio->CreateObject(disc->fsDisc, 2, &id, session, &err, nullptr);
    ASSERT_NE(obj, nullptr) << err;
    EXPECT_EQ(disc->fsio->WriteObject(obj, movie.data(), sectors, 0, &err, 0), sectors);
    EXPECT_EQ(disc->fsio->CloseObject(obj, 0, 0), sectors);
    EXPECT_EQ(disc->fsio->CloseSession(session, 0, 0), 0);
    const auto image = testing::MovieImage({0});
    EXPECT_EQ(disc->fsio->WriteIfo(disc->fsDisc, 1, image.data(), int32_t(image.size()), &err, 0),
              int32_t(image.size()));
    EXPECT_EQ(err, 0);
    EXPECT_EQ(VRDiscUnMount(disc, 0, 0), 0);

    const std::string rtav = home.path() + "/DVD_RTAV/";
    const auto ifo = ReadFile(rtav + "VR_MANGR.IFO");
    ASSERT_GT(ifo.size(), 512u);
    EXPECT_EQ(ifo, ReadFile(rtav + "VR_MANGR.BUP"));
    EXPECT_EQ(ReadFile(rtav + "VR_MOVIE.VRO"), movie);
    if (CommandOutput("command -v ffprobe").empty()) GTEST_SKIP() << "ffmpeg missing";
    const std::string probe = CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + rtav +
                                    "VR_MOVIE.VRO' 2>&1");
    EXPECT_NE(probe.find("mpeg2video"), std::string::npos) << probe;
}

}  // namespace
}  // namespace kiso::avfs

// The disc and drive commands: the service core with the engine and its
// fake plug-ins in this process, its client VrClient in a child process
// that runs the commands the test hands it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/drive_volume.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "dvdvr/udf/qelavudf.h"
#include "platform/home/home.h"
#include "platform/io/full_io.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

using testing::kDrive;
using testing::kDriveModule;

using testing::ChildClient;
using testing::Words;

class DiscCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);  // a child that died answers nothing, and ends nothing here
        ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
        client.Start();
    }
    void TearDown() override {
        if (loop.joinable()) {
            // A recording flag left set would keep the loop: the release
            // clears it once the encoder no longer reports a recording.
            enc->Export<decltype(FakeEncReportState)>("FakeEncReportState")(-1);
            (void)client.Result(VRCMD_DISC_UNMOUNT);
        }
        client.Stop();
        if (loop.joinable()) {
            host->PostMessage(kMsgQuit, 0, 0);
            loop.join();
        }
        host.reset();
    }

    // The service with the fake file-system plug-in (or none), the fake
    // decoder and the fake encoder; its loop starts with RunHost.
    void StartHost(bool fileSystem = true) {
        VrConfig config;
        config.registryKey = "Kiso\\VRTest";
        config.manufacturerId = "KISO TEST";
        int i = 0;
        for (const char* name : {"VRFakeFs", "VRFakeDec", "VRFakeEnc"}) {
            if (!fileSystem && i == 0) {
                ++i;
                continue;
            }
            config.plugins[size_t(i++)].path = fake::BinDir() + "/" + name + ".so";
        }
        // The client takes the service for gone after a long wait unless
        // its pid file is held.
        ASSERT_TRUE(pidFile.Acquire(RunPath(kPidFile)));
        host = std::make_unique<VrHost>(config);
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        fs = std::make_unique<fake::FakeLibrary>("VRFakeFs");
        enc = std::make_unique<fake::FakeLibrary>("VRFakeEnc");
    }
    void RunHost() {
        loop = std::thread([this] { host->Run(); });
    }
    // The service with the recording resource and the recording flag, and
    // the fake encoder reporting itself encoding (state 3 of the status).
    void StartHostRecording() {
        ASSERT_NO_FATAL_FAILURE(StartHost());
        std::vector<PiPortInfoEntry> encoders(8);
        ASSERT_GE(VRMgGetPortInfoTable(kCategoryEncoder, encoders.data(), int32_t(encoders.size()), 0), 1);
        const PortInfo port = encoders[0].port;
        int32_t error = 0;
        VrRecResource* rec = VRRecAllocResources(nullptr, &port, nullptr, nullptr, &error, 0);
        ASSERT_NE(rec, nullptr) << error;
        host->resources().recording = rec;
        host->resources().encoderPort = port;
        host->SetRecordingActive(true);
        enc->Export<decltype(FakeEncReportState)>("FakeEncReportState")(8);
        RunHost();
    }
    int32_t FsCalls(const char* call) { return fs->Calls(call); }

    kiso::testing::TempHome home;
    kiso::ipc::PidFile pidFile;
    ChildClient client;
    std::unique_ptr<VrHost> host;
    std::unique_ptr<fake::FakeLibrary> fs, enc;
    std::thread loop;
};

TEST_F(DiscCommands, DriveMaskAfterARescan) {
    StartHost();
    RunHost();
    ChildClient::Reply r = client.Send(VRCMD_DISC_GET_DRIVES, {}, 4);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Get32(r.out.data(), 0), 1u << kDrive);  // the hard-disk folder (100) is not a drive
    const FakeCall last = fs->LastCall();
    EXPECT_EQ(last.plugType, kPlugTypeFsio);
    EXPECT_EQ(last.command, kRescanDrives);
    EXPECT_EQ(last.port.moduleId, kDriveModule);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_DRIVES, {}, 3), kInvalidParameter);
}

TEST_F(DiscCommands, DriveMaskWithoutFileSystemPortsIsZero) {
    StartHost(false);
    RunHost();
    ChildClient::Reply r = client.Send(VRCMD_DISC_GET_DRIVES, {}, 4);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Get32(r.out.data(), 0), 0u);
}

TEST_F(DiscCommands, TrayCommandsReachTheDrivesPort) {
    StartHost();
    RunHost();
    struct Case {
        uint32_t code;
        std::vector<uint8_t> in;
        int32_t result;
        int32_t trayCommand;  // 0: none sent
    } cases[] = {
        {VRCMD_DISC_EJECT, Words({kDrive}), kOk, 1},
        {VRCMD_DISC_LOAD, Words({kDrive}), kOk, 2},
        {VRCMD_DISC_EJECT, {1, 2, 3}, kInvalidParameter, 0},
        {VRCMD_DISC_LOAD, {}, kInvalidParameter, 0},
        {VRCMD_DISC_LOAD, Words({0}), kInvalidParameter, 0},  // A: has no port
        // Nothing was ever mounted: the last drive is A:, which has none.
        {VRCMD_DISC_EJECT, {}, kInvalidParameter, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " " << c.in.size());
        fs->Reset();
        EXPECT_EQ(client.Result(c.code, c.in), c.result);
        EXPECT_EQ(FsCalls("PiFsioControlDisc"), c.trayCommand ? 1 : 0);
        if (c.trayCommand) {
            EXPECT_EQ(fs->LastCall().command, c.trayCommand);
            EXPECT_EQ(fs->LastCall().port.moduleId, kDriveModule);
        }
    }
    // The plug-in's refusal arrives mapped.
    fs->Reset();
    fs->Inject("PiFsioControlDisc", -21, 0, 1);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT, Words({kDrive})), kBusy);
}

TEST_F(DiscCommands, WithoutADiscNothingIsDescribedOrReleased) {
    StartHost();
    RunHost();
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplyLeast - 1), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplySize), kNoDisc);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT, Words({0})), kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT, {0, 0}), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, {0, 0, 0, 0, 0, 0, 0}), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({0, 0})), kInvalidParameter);  // no port for A:
    EXPECT_EQ(client.Result(VRCMD_RELEASE_ALL), kOk);
}

TEST_F(DiscCommands, FailedMountLeavesNoDisc) {
    StartHost();
    RunHost();
    // The engine cannot mount: its error arrives mapped, nothing stays.
    fs->Inject("PiFsioMountDisc", -2, 0, 1);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 0})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplySize), kNoDisc);
    using MountedFn = int32_t();
    EXPECT_EQ(fs->Export<MountedFn>("FakeFsMounted")(), 0);
    // The disc information fails after the engine mounted: the disc stays
    // until it is released.
    fs->Inject("PiFsioGetDiscInfo", -2, 0, 1);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kNoDisc);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_EQ(fs->Export<MountedFn>("FakeFsMounted")(), 0);
    // A write-protected disc is refused for writing.
    fs->Export<decltype(FakeFsSetFlags)>("FakeFsSetFlags")(kDriveModule, kFakeAvDataUndescribed);
    EXPECT_EQ(uint32_t(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 0}))), 0x87780016u);
    EXPECT_EQ(fs->Export<MountedFn>("FakeFsMounted")(), 0);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplySize), kNoDisc);
}

TEST_F(DiscCommands, WriteProtectedDiscMountsReadOnly) {
    StartHost();
    RunHost();
    fs->Export<decltype(FakeFsSetFlags)>("FakeFsSetFlags")(kDriveModule, kFakeAvDataUndescribed);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kOk);
    ChildClient::Reply info = client.Send(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplySize);
    EXPECT_EQ(info.result, kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
}

// A recording that runs keeps the disc and the tray: the release answers
// busy and the eject sends nothing to the drive.
TEST_F(DiscCommands, RunningRecordingRefusesReleaseAndEject) {
    ASSERT_NO_FATAL_FAILURE(StartHostRecording());
    fs->Reset();
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kBusy);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT), kBusy);
    EXPECT_EQ(FsCalls("PiFsioControlDisc"), 0);
    // The end does not come: the release of everything gives up.
    EXPECT_EQ(client.Result(VRCMD_RELEASE_ALL), kBusy);
    // Once the encoder is only allocated, the release goes through and
    // clears the flag (the loop may end).
    enc->Export<decltype(FakeEncReportState)>("FakeEncReportState")(-1);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT), kInvalidParameter);  // A: has no port
}

// qelAvudf's emulated drive D: over an image made by mkudffs.
TEST_F(DiscCommands, MediaStatesAndTheNavigationFile) {
    if (kiso::testing::CommandOutput("command -v mkudffs").empty()) GTEST_SKIP() << "udftools missing";
    const std::string image = home.path() + "/disc.img";
    constexpr off_t kImageSize = off_t(2295104) * 2048;  // sparse
    { std::ofstream(image).flush(); }
    ASSERT_EQ(::truncate(image.c_str(), kImageSize), 0);
    const std::string out = kiso::testing::CommandOutput("mkudffs --media-type=dvdram --udfrev=2.00 --label=KISO '" + image +
                                  "' 2>&1 >/dev/null; echo rc=$?");
    ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
    ::setenv("KISO_EMULATED_DRIVES", image.c_str(), 1);
    FS_Initialize();
    std::vector<FsDriveInfo> drives(size_t(std::max(FS_GetDriveInfo(nullptr, 0), 0)));
    FS_GetDriveInfo(drives.data(), uint32_t(drives.size()));
    if (drives.size() != 1 || drives[0].drive_index != kDrive) GTEST_SKIP() << "the machine has optical drives";
    // The drive's navigation file, read outside any mount of the engine.
    std::vector<uint8_t> navigation(70000);
    for (size_t i = 0; i < navigation.size(); ++i) navigation[i] = uint8_t(i * 7);
    ASSERT_TRUE(FS_Mount("D:", 2));
    ASSERT_TRUE(FS_CreateDirectory("D:\\DVD_RTAV"));
    FsFile* file = FS_Open("D:\\DVD_RTAV\\VR_MANGR.IFO", 2);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FS_FileWrite(file, navigation.data(), uint32_t(navigation.size())), int(navigation.size()));
    FS_Close(file);
    ASSERT_TRUE(FS_Umount("D:"));
    std::vector<uint8_t> copy;
    EXPECT_TRUE(ReadDriveNavigation(kDrive, copy));
    EXPECT_EQ(copy, navigation);
    EXPECT_FALSE(ReadDriveNavigation(kDrive + 1, copy));
    EXPECT_TRUE(copy.empty());
    StartHost();
    RunHost();

    auto state = [&](const std::vector<uint8_t>& in, uint32_t outSize, int32_t result) -> uint32_t {
        ChildClient::Reply r = client.Send(VRCMD_DISC_GET_MEDIA_STATE, in, std::max(outSize, 4u));
        EXPECT_EQ(r.result, result);
        return r.result == kOk ? Get32(r.out.data(), 0) : 99;
    };
    EXPECT_EQ(state(Words({kDrive}), 4, kOk), 2u);  // a volume that mounts
    fs->Reset();
    fs->Inject("PiFsioControlDisc", -2, 0, 1);
    EXPECT_EQ(state(Words({kDrive}), 4, kOk), 0u);  // no medium
    ASSERT_EQ(::truncate(image.c_str(), 0), 0);     // the medium loses its volume
    ASSERT_EQ(::truncate(image.c_str(), kImageSize), 0);
    EXPECT_EQ(state(Words({kDrive}), 4, kOk), 1u);
    EXPECT_FALSE(ReadDriveNavigation(kDrive, copy));
    EXPECT_EQ(state(Words({0}), 4, kInvalidParameter), 99u);
    EXPECT_EQ(state({1, 0, 0}, 4, kInvalidParameter), 99u);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_MEDIA_STATE, Words({kDrive}), 3), kInvalidParameter);
    ::unsetenv("KISO_EMULATED_DRIVES");
}

// --- mounted discs ---------------------------------------------------------------

TEST_F(DiscCommands, ManufacturerIdWrittenOnlyWithFlagsZero) {
    StartHost();
    RunHost();
    using GetFileFn = int32_t(uint32_t, int32_t, uint8_t*, int32_t);
    auto* getFile = fs->Export<GetFileFn>("FakeFsGetFile");
    auto storedHasId = [&] {
        const int32_t n = getFile(kDriveModule, kFakeIfo, nullptr, 0);
        std::vector<uint8_t> bytes(size_t(std::max(n, 0)));
        if (n > 0) getFile(kDriveModule, kFakeIfo, bytes.data(), n);
        const std::string text(bytes.begin(), bytes.end());
        return text.find("KISO TEST") != std::string::npos;
    };
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kOk);
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_FALSE(storedHasId());
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 0})), kOk);
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_TRUE(storedHasId());
}

TEST_F(DiscCommands, MountedDiscDescribedAndItsDriveUntouched) {
    StartHost();
    RunHost();
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kNoDisc);
    ChildClient::Reply info = client.Send(VRCMD_DISC_GET_INFO, {}, 400);
    ASSERT_EQ(info.result, kOk);
    EXPECT_EQ(Get32(info.out.data(), 260), 254u);
    EXPECT_EQ(Get32(info.out.data(), 264), 6u);
    EXPECT_EQ(std::vector<uint8_t>(info.out.begin() + kDiscInfoReplySize, info.out.end()),
              std::vector<uint8_t>(400 - kDiscInfoReplySize, 0));  // never more than the reply
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplyLeast), kOk);
    // The mounted drive is 3 without a question to the drive; no rescan.
    fs->Reset();
    ChildClient::Reply state = client.Send(VRCMD_DISC_GET_MEDIA_STATE, Words({kDrive}), 4);
    ASSERT_EQ(state.result, kOk);
    EXPECT_EQ(Get32(state.out.data(), 0), 3u);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_DRIVES, {}, 4), kOk);
    EXPECT_EQ(FsCalls("PiFsioControlDisc"), 0);
    EXPECT_EQ(FsCalls("ExtraCommand:0x200"), 0);
    // Loading the mounted drive does nothing either.
    EXPECT_EQ(client.Result(VRCMD_DISC_LOAD, Words({kDrive})), kOk);
    EXPECT_EQ(FsCalls("PiFsioControlDisc"), 0);
    // After the unmount an eject without a drive ejects the drive mounted last.
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT), kOk);
    EXPECT_EQ(fs->LastCall().command, 1);
    EXPECT_EQ(fs->LastCall().port.moduleId, kDriveModule);
}

TEST_F(DiscCommands, ClosingTheTaskReleasesTheDisc) {
    StartHost();
    RunHost();
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kOk);
    using MountedFn = int32_t();
    auto* mounted = fs->Export<MountedFn>("FakeFsMounted");
    EXPECT_EQ(mounted(), 1);
    client.Stop();  // the child closes its task
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return mounted() == 0; }, 200, std::chrono::milliseconds(10)));
}

TEST_F(DiscCommands, UnsetTvSystemTakesTheConfiguredOne) {
    // A blank disc has no TV system yet; the service is configured for PAL.
    kiso::reg::Key key;
    ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Kiso\\VRTest", key), kiso::reg::kOk);
    ASSERT_EQ(key.SetDword("TV Standard", 1), kiso::reg::kOk);
    StartHost();
    RunHost();
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 1})), kOk);
    ChildClient::Reply tv = client.Send(VRCMD_TV_SYSTEM, {}, 4);
    ASSERT_EQ(tv.result, kOk);
    EXPECT_EQ(Get32(tv.out.data(), 0), 1u);
}

TEST_F(DiscCommands, RunningRecordingKeepsTheMountedDisc) {
    ASSERT_NO_FATAL_FAILURE(StartHostRecording());
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({kDrive, 0})), kOk);
    fs->Reset();
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kBusy);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT), kBusy);
    EXPECT_EQ(client.Result(VRCMD_DISC_EJECT, Words({kDrive})), kBusy);
    EXPECT_EQ(FsCalls("PiFsioControlDisc"), 0);
    EXPECT_EQ(client.Result(VRCMD_DISC_GET_INFO, {}, kDiscInfoReplySize), kOk);  // still mounted
    enc->Export<decltype(FakeEncReportState)>("FakeEncReportState")(-1);
    EXPECT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);
    using MountedFn = int32_t();
    EXPECT_EQ(fs->Export<MountedFn>("FakeFsMounted")(), 0);
}

// --- pieces -------------------------------------------------------------------------

TEST(DiscCommandsPieces, DriveMaskTakesModuleIdsOneToThirtyTwo) {
    auto entry = [](uint32_t id) {
        PiPortInfoEntry e{};
        e.port.moduleId = id;
        return e;
    };
    const PiPortInfoEntry ports[] = {entry(1), entry(4), entry(32), entry(0), entry(33), entry(100), entry(4)};
    EXPECT_EQ(DriveMask(ports), 0x80000009u);
    EXPECT_EQ(DriveMask({}), 0u);
}

TEST(DiscCommandsPieces, DiscInfoReplyFromTheEngineRecord) {
    uint8_t info[kEngineDiscInfoSize];
    std::memset(info, 0xEE, sizeof info);
    Put32(info, 12, 0x80000005);  // media kind; its top bit is replaced
    Put32(info, 16, 0x3);         // write-protected
    Put32(info, 48, 0x1234ABCD);
    std::memset(info + 52, 'N', 256);  // a name without its end
    Put32(info, 316, 0x102);
    Put32(info, 320, 0x150);
    Put32(info, 324, 0x201);
    struct Case {
        uint32_t fsType;
        const char* fsName;
    } cases[] = {{2, "UDFFS"}, {3, "UDFFS20"}, {1, "UNKNOWN"}};
    for (const Case& c : cases) {
        Put32(info, 312, c.fsType);
        uint8_t reply[kDiscInfoReplySize];
        std::memset(reply, 0x55, sizeof reply);
        BuildDiscInfoReply(info, reply);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply)), std::string(255, 'N'));
        EXPECT_EQ(Get32(reply, 256), 0x1234ABCDu);
        EXPECT_EQ(Get32(reply, 260), 254u);
        EXPECT_EQ(Get32(reply, 264), 6u);
        EXPECT_STREQ(reinterpret_cast<char*>(reply + 268), c.fsName);
        EXPECT_EQ(reply[283], 0);
        EXPECT_EQ(Get32(reply, 284), 0x80000005u);
        EXPECT_EQ(Get32(reply, 288), c.fsType);
        EXPECT_EQ(Get32(reply, 292), 0x102u);
        EXPECT_EQ(Get32(reply, 296), 0x150u);
        EXPECT_EQ(Get32(reply, 300), 0x201u);
    }
    Put32(info, 16, 0x2);
    uint8_t reply[kDiscInfoReplySize];
    BuildDiscInfoReply(info, reply);
    EXPECT_EQ(Get32(reply, 284), 0x00000005u);
}

}  // namespace
}  // namespace vr::service

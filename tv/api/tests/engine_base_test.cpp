// The base engine: its defaults, its kept settings, the picture-cut values
// and starting the DVD-VR service on demand.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dynlib/dynlib.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/api/tv_engine.h"

namespace kiso::tvapi {
namespace {

// Overrides nothing, so a call made through it runs CTVEngine's own code. The constructor passes
// the window first and the engine type second.
class BareEngine final : public CTVEngine {
public:
    BareEngine() : CTVEngine(0x42, 7) {}
};

// Two of the calls pass null pointers (SetRecInfo and AutoTuningEx) and still expect
// TVAPI_E_NOTSUPPORTED: the base has to answer that without judging the arguments.
TEST(EngineBase, DefaultsAnswerNotSupported) {
    BareEngine e;
    TVAPI_SURF_FORMAT f{};
    TVAPI_PROPERTY_RANGE range{};
    int32_t i = 0;
    int64_t l = 0;
    uint8_t buf[4] = {};
    // A braced list is evaluated left to right, so the number in a failure message is the call's
    // place in this list counted from 0: operation 6 is SetVisible.
    int32_t results[] = {
        e.SetInputMode(0), e.GetInputMode(&i), e.SetChannel(1, 1), e.SetVoiceMode(8), e.GetAvailableVoiceMode(&i),
        e.SetVideoWindowPos(0, 0, 1, 1), e.SetVisible(1), e.GetDuration(&l), e.GetStillPicture(buf, 4),
        e.GetPictureSize(&i, &i, &i), e.InitTVCapture(1, 0, 0), e.StartPreview(), e.StopPreview(),
        e.StartCaptureToHDD("f", 1, 1, 2, 0, 0), e.StopCaptureToHDD(0, 2), e.SetVideoProperty(0, 1),
        e.GetVideoProperty(0, &i), e.GetVideoPropertyRange(0, &range), e.GetMediaRemain(&i, &i), e.EjectMedia(),
        e.SetRecInfo(1, nullptr), e.SetEffect(1, 1, 1), e.SetRecQuality(4),
        e.AutoTuningEx(nullptr, nullptr, &i, 0, 0, 0, nullptr, 0), e.SetOwnerWindow(1),
        e.SetPlayingPosition(0, 0, 1, 1), e.GetPlayingPosition(&l), e.SetPlayingSpeed(100), e.GetPlayingSpeed(&i),
        e.GetSurfStillPicture(buf, 4), e.CloseTVCapture(), e.PausePreview(), e.InitFilePlay("f", 1, 1),
        e.CloseFilePlay(), e.StartFilePlay(), e.PauseFilePlay(), e.StopFilePlay(), e.InitTVSurf(&f),
        e.CloseTVSurf(), e.StartTVSurf(), e.StopTVSurf(), e.InitTimeShiftPlay("f", 1, 1), e.CloseTimeShiftPlay(),
        e.StartTimeShiftPlay(), e.PauseTimeShiftPlay(), e.StopTimeShiftPlay(), e.InitTimeShiftRecord("f", 1, 1, 2, 0),
        e.CloseTimeShiftRecord(0, 2), e.StartTimeShiftRecord(), e.StopTimeShiftRecord(), e.LoadFrequencyTable("f"),
        e.SaveFrequencyTable("f"), e.ResetFrequencyTable(), e.SetChannelFrequecy(0, 1, 1),
        e.GetChannelFrequecy(0, 1, &i), e.GetDefaultChannelFrequecy(0, 1, &i), e.Mute(1)};
    // Stops the build when a call is added or removed without changing the 57 that the loop below
    // also uses.
    static_assert(sizeof results / sizeof results[0] == 57);
    for (size_t n = 0; n < 57; ++n) EXPECT_EQ(results[n], TVAPI_E_NOTSUPPORTED) << "operation " << n;
    // Nothing changed.
    EXPECT_EQ(e.channel, 1);
    // SetVoiceMode(8) ran above, so 16 here shows that the refused mode was not stored.
    EXPECT_EQ(e.voiceModeStereo, 16);
    EXPECT_EQ(e.notifyMessage, 0x400u);
    EXPECT_EQ(e.videoProperty[3], -1);
    // These three have a real implementation in the base, so a null argument gets the
    // missing-output answer instead of TVAPI_E_NOTSUPPORTED.
    EXPECT_EQ(e.SaveSettings(nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(e.RestoreSettings(nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(CTVEngine::ReadPixelCut(nullptr), TVAPI_E_NOOUTPUT);
}

// The settings pass from one engine to its successor. Both engines get different windows, 0x99 and
// 0x11, and different types, 7 and 2, so the checks show whose value survived.
TEST(EngineBase, KeptSettingsLeaveTheNewEnginesOwnMembers) {
    BareEngine old;
    old.messageWindow = 0x99;
    old.channel = 40;
    old.effect2 = 0;
    KeptSettings k{};
    ASSERT_EQ(old.SaveSettings(&k), TVAPI_OK);
    BareEngine fresh;
    fresh.messageWindow = 0x11;
    fresh.engineType = 2;
    ASSERT_EQ(fresh.RestoreSettings(&k), TVAPI_OK);
    EXPECT_EQ(fresh.channel, 40);
    EXPECT_EQ(fresh.effect2, 0);
    EXPECT_EQ(fresh.messageWindow, TVAPI_HWND{0x11});
    EXPECT_EQ(fresh.engineType, 2);
}

TEST(EngineBase, ReadPixelCutDefaultsAndRegistryValues) {
    kiso::testing::TempHome home;
    PixelCut cut{};
    ASSERT_EQ(CTVEngine::ReadPixelCut(&cut), TVAPI_OK);
    EXPECT_EQ(cut.baseTopCut, 8);
    // The remaining six values are expected to be 0 and are checked as one sum.
    EXPECT_EQ(cut.left + cut.top + cut.right + cut.bottom + cut.percentWidth + cut.percentHeight, 0);

    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\Common", key), reg::kOk);
    key.SetDword("PIXEL_CUT_SRC", 4);
    key.SetDword("PIXEL_CUT_SRC_RIGHT", 12);
    key.SetDword("PIXEL_CUT_SRC_PERCENTAGE_H", 95);
    key.SetString("PIXEL_CUT_SRC_LEFT", "7");  // not a number value: the default stays
    // The same struct is passed again: the second read must replace the 8 from the first one with
    // the 4 now in the registry.
    ASSERT_EQ(CTVEngine::ReadPixelCut(&cut), TVAPI_OK);
    EXPECT_EQ(cut.baseTopCut, 4);
    EXPECT_EQ(cut.left, 0);
    EXPECT_EQ(cut.right, 12);
    EXPECT_EQ(cut.percentHeight, 95);
}

// Starting the service on demand, with a stand-in daemon.
class VRHostStart : public ::testing::Test {
protected:
    // The daemon is not a child of the test, so it is found through its pid file. The check for a
    // pid above 0 matters because kill with 0 would signal the test's own process group.
    void TearDown() override {
        pid_t pid = 0;
        if (ipc::PidFile::IsHeld(daemon.pidFile, &pid) && pid > 0) {
            ::kill(pid, SIGTERM);
            // Waits until the pid file is released, because the fixture's temporary home is
            // destroyed right after TearDown.
            ipc::WaitUntil([&] { return !ipc::PidFile::IsHeld(daemon.pidFile); }, 200,
                           std::chrono::milliseconds(10));
        }
    }
    // Counts the lines of the start log beside the pid file. A file that does not exist gives 0.
    int Starts() {
        std::ifstream in(daemon.pidFile + ".starts");
        int n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // With WNOHANG, waitpid gives 0 for a child still running and a pid for a zombie, which it
    // also reaps. Only -1 with ECHILD means that there is no child at all.
    static bool NoChildren() {
        int status = 0;
        return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
    }

    // Must stay declared before daemon: members are initialized in this order, and the paths from
    // VRHostDaemon() depend on the home in force.
    kiso::testing::TempHome home;
    // Keeps the real service's pid file, socket and waiting times, and replaces just the program
    // and its arguments. Without KISO_TEST_BIN the program is looked for in the current folder.
    DaemonStart daemon = [] {
        DaemonStart d = VRHostDaemon();
        const char* bin = std::getenv("KISO_TEST_BIN");
        d.program = std::string(bin ? bin : ".") + "/kiso_standin_daemon";
        d.args = {d.pidFile, d.socket};
        return d;
    }();
};

TEST_F(VRHostStart, ServiceLivesBesideTheLibraryAndInTheRunFolder) {
    DaemonStart d = VRHostDaemon();
    EXPECT_EQ(d.program, dynlib::ModuleDir(reinterpret_cast<const void*>(&VRHostDaemon)) + "/VRHost");
    EXPECT_EQ(d.pidFile, home::RunDir() + "/VRHost.pid");
    // rfind from position 0 can match only at the start, so this checks the folder and leaves the
    // socket's file name open.
    EXPECT_EQ(d.socket.rfind(home::RunDir() + "/", 0), 0u);
    EXPECT_EQ(d.looks, 10);
    EXPECT_EQ(d.interval, std::chrono::milliseconds(500));
    // A program that is not there: not running, and nothing left behind.
    d.program = home.path() + "/VRHost";
    EXPECT_EQ(EnsureDaemonRunning(d), 0);
    EXPECT_TRUE(NoChildren());
}

TEST_F(VRHostStart, StartedOnceAndFoundRunningAfterwards) {
    ASSERT_EQ(EnsureDaemonRunning(daemon), 1);
    pid_t first = 0;
    ASSERT_TRUE(ipc::PidFile::IsHeld(daemon.pidFile, &first));
    EXPECT_TRUE(NoChildren()) << "the start left a child or a zombie behind";
    ASSERT_EQ(EnsureDaemonRunning(daemon), 1);
    pid_t second = 0;
    ASSERT_TRUE(ipc::PidFile::IsHeld(daemon.pidFile, &second));
    // Equal pids would also be seen if a second copy had started and quit again; the start count
    // below rules that out.
    EXPECT_EQ(first, second);
    EXPECT_EQ(Starts(), 1);
}

TEST_F(VRHostStart, GivesUpWhenTheSocketNeverComes) {
    daemon.args.push_back("nosocket");
    // Four looks 100 ms apart keep the wait near 0.4 seconds, where the default of ten at 500 ms
    // would take about 5.
    daemon.looks = 4;
    daemon.interval = std::chrono::milliseconds(100);
    EXPECT_EQ(EnsureDaemonRunning(daemon), 0);
    EXPECT_TRUE(NoChildren());
    // The process did start, so the 0 above comes from the missing socket and not from a failed
    // launch.
    EXPECT_EQ(Starts(), 1);
}

}  // namespace
}  // namespace kiso::tvapi

// The recording commands: the service core with the engine and its fake
// plug-ins in this process (the fake encoder logs what its extra commands
// and its encoder interface were handed), VrClient in child processes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_dec_control.h"
#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/rec_computations.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/timeshift_commands.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "dvdvr/service/tests/sample_mount.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/lock_scope.h"
#include "platform/ipc/pid_file.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

using testing::ChildClient;
using testing::kDrive;
using testing::kDriveModule;
using testing::Words;

constexpr int32_t kRecBusyState = int32_t(0x87780024);
constexpr int32_t kRecInterfaceMissing = 4316;
// LP, SP, XP, XP2: total, peak video, average video, audio.
constexpr BitrateRows kRecRows{{{2400000, 4000000, 2000000, 128000},
                                {4800000, 8000000, 4300000, 192000},
                                {9500000, 9800000, 8500000, 384000},
                                {6900000, 9000000, 6000000, 256000}}};
// 300 s at SP's 4800000 bit/s above the reserve.
constexpr uint32_t kRecSectorsFor300s = 87891 + 56320;
// 4000000 bit/s over 60 minutes above the reserve.
constexpr uint32_t kRecSectorsForAnHourAt4M = 878907 + 56320;

// Every count of the fake encoder's log.
std::vector<int32_t> EncoderActivity(const FakeEncExtraLog& l) {
    return {l.loads,       l.timeShiftStores, l.runs,      l.stops,      l.inputPort,     l.tunerCalls,
            l.channelCalls, l.audioModeSets,  l.volumeSets, l.boardSets, l.colorSets,     l.optionSets,
            l.reservedCalls, l.volume,        int32_t(l.audioMode), int32_t(l.channel)};
}

std::vector<uint8_t> RecText(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::vector<uint8_t> VideoBytes(const VideoParamRecord& r) {
    std::vector<uint8_t> b(kVideoParamSize);
    WriteVideoParam(r, std::span<uint8_t, kVideoParamSize>(b.data(), kVideoParamSize));
    return b;
}
std::vector<uint8_t> AudioBytes(const AudioParamRecord& r) {
    std::vector<uint8_t> b(kAudioParamSize);
    WriteAudioParam(r, std::span<uint8_t, kAudioParamSize>(b.data(), kAudioParamSize));
    return b;
}

class RecCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
        // Both clients are made before any thread starts.
        client.Start();
        statusClient.Start();
    }
    void TearDown() override {
        if (loop.joinable()) (void)client.Result(VRCMD_DISC_UNMOUNT);
        client.Stop();
        statusClient.Stop();
        if (loop.joinable()) {
            host->PostMessage(kMsgRecEnd, 0, 0);
            host->PostMessage(kMsgQuit, 0, 0);
            loop.join();
        }
        host.reset();
        if (enc) enc->Export<decltype(FakeEncExtraReset)>("FakeEncExtraReset")();
    }

    // The service with the sample image mounted on D:, a dummy encoder
    // module "Encoder.so" in its folder and a capture module "Capture.so"
    // in the plug-in folder; the disc reports `recordable` sectors.
    void StartMounted(uint32_t freeSectors, uint32_t recordable, uint32_t lostPerMbit = 0) {
        VrConfig config = testing::FakePluginConfig(home.path());
        config.bitrates = kRecRows;
        kiso::home::MakeDirs(config.pluginFolder + "/plugin");
        std::ofstream(home.path() + "/Encoder.so") << "module";
        std::ofstream(config.pluginFolder + "/plugin/Capture.so") << "module";
        ASSERT_TRUE(pidFile.Acquire(RunPath(kPidFile)));
        host = std::make_unique<VrHost>(config);
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        fs = std::make_unique<fake::FakeLibrary>("VRFakeFs");
        enc = std::make_unique<fake::FakeLibrary>("VRFakeEnc");
        fs->Reset();
        enc->Reset();
        enc->Export<decltype(FakeEncExtraReset)>("FakeEncExtraReset")();
        fs->Export<decltype(FakeFsSetFreeSectors)>("FakeFsSetFreeSectors")(kDriveModule, freeSectors, recordable,
                                                                           lostPerMbit);
        ASSERT_EQ(testing::MountSampleImage(*host, *fs, testing::SampleNavigationImage()), kOk);
        loop = std::thread([this] { host->Run(); });
    }
    void StartLoaded(uint32_t freeSectors = kRecSectorsForAnHourAt4M, uint32_t recordable = kRecSectorsFor300s) {
        ASSERT_NO_FATAL_FAILURE(StartMounted(freeSectors, recordable));
        ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kOk);
    }

    // The next `times` calls of `call` on the fake encoder answer `result`.
    void InjectNext(const char* call, int32_t result, int32_t times = 1) {
        enc->Inject(call, result, enc->Calls(call), times);
    }
    FakeEncExtraLog Log() {
        FakeEncExtraLog l{};
        enc->Export<decltype(FakeEncExtraRead)>("FakeEncExtraRead")(&l);
        return l;
    }
    VideoParamRecord Video() {
        ChildClient::Reply r = client.Send(VRCMD_REC_VIDEO_PARAM, {}, kVideoParamSize);
        EXPECT_EQ(r.result, kOk);
        r.out.resize(kVideoParamSize);
        return ReadVideoParam(std::span<const uint8_t, kVideoParamSize>(r.out.data(), kVideoParamSize));
    }
    AudioParamRecord Audio() {
        ChildClient::Reply r = client.Send(VRCMD_REC_AUDIO_PARAM, {}, kAudioParamSize);
        EXPECT_EQ(r.result, kOk);
        r.out.resize(kAudioParamSize);
        return ReadAudioParam(std::span<const uint8_t, kAudioParamSize>(r.out.data(), kAudioParamSize));
    }
    // Name, type and bytes of the service key's values as sqlite3 reads the
    // machine root's database.
    std::string StoredValues(const char* names) {
        return kiso::testing::CommandOutput("sqlite3 '" + home.path() +
                                            "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT name||' '||type||' '||"
                                            "hex(data) FROM vals WHERE lkey='software\\kiso\\vrtest' AND name IN (" +
                                            names + ") ORDER BY name;\" 2>&1");
    }

    kiso::testing::TempHome home;
    kiso::ipc::PidFile pidFile;
    ChildClient client, statusClient;
    std::unique_ptr<VrHost> host;
    std::unique_ptr<fake::FakeLibrary> fs, enc;
    std::thread loop;
};

TEST_F(RecCommands, LoadingSetsUpTheEncoderFromTheRegistry) {
    {
        kiso::reg::Key key;
        ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Kiso\\VRTest", key), kiso::reg::kOk);
        key.SetDword("TimeShiftMode", 2);
        key.SetDword("TimeShiftMaxFiles", 7);
        key.SetString("TimeShiftFolder", "/var/tmp/shift");
        key.SetDword("AudioMode", 3);
    }
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsFor300s));
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Missing.so")), 2);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, std::vector<uint8_t>(1100, 'a')), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, {0, 'x'}), kInvalidParameter);
    EXPECT_EQ(Log().loads, 0);
    // The text ends at its first NUL; ".\" leads from the service's folder.
    std::vector<uint8_t> path = RecText(".\\Encoder.so");
    path.insert(path.end(), {0, 'j', 'u', 'n', 'k'});
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, path), kOk);
    const FakeEncExtraLog l = Log();
    EXPECT_EQ(l.loadKind, 1);
    EXPECT_EQ(std::string(l.loadName), home.path() + "/Encoder.so");
    EXPECT_EQ(l.timeShiftStores, 1);
    EXPECT_EQ(l.timeShiftMode, 2u);
    EXPECT_EQ(l.timeShiftMaxFiles, 7u);
    EXPECT_EQ(l.timeShiftFileMiB, 100u);
    EXPECT_STREQ(l.timeShiftFolder, "/var/tmp/shift");
    EXPECT_EQ(l.encoderHandedOut, 1);
    // Channel 2 tuned with the sound turned down, then given back.
    EXPECT_EQ(l.channelCalls, 1);
    EXPECT_EQ(l.channel, 2u);
    EXPECT_EQ(l.volumeAtTune, -10000);
    EXPECT_EQ(l.volume, 0);
    EXPECT_EQ(l.audioMode, 3u);
    EXPECT_EQ(kiso::ipc::ProbeNamedLock(kTimeShiftLockName, kiso::ipc::Scope::User), kiso::ipc::ProbeResult::Held);

    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kEncoderAlreadyLoaded);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_CLSID, std::vector<uint8_t>(16, 1)), kEncoderInterfacePresent);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("Capture.so")), kEncoderInterfacePresent);
    // No input frees the recording resources and lets the lock go.
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk);
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return Log().encoderRefs == 0; }, 200, std::chrono::milliseconds(5)))
        << "every reference given back";
    EXPECT_EQ(kiso::ipc::ProbeNamedLock(kTimeShiftLockName, kiso::ipc::Scope::User), kiso::ipc::ProbeResult::Free);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk) << "nothing to free";
    EXPECT_EQ(client.Result(VRCMD_REC_AUDIO_MODE, Words({1})), kRecInterfaceMissing);
}

TEST_F(RecCommands, HeldTimeshiftLockRefusesTheLoadAndCaptureModulesHaveNoInterface) {
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsFor300s));
    // Another process holds the lock.
    ASSERT_EQ(statusClient.HoldLock(kTimeShiftLockName, true), 0);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kTimeShiftLockHeld);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("Capture.so")), kTimeShiftLockHeld);
    EXPECT_EQ(Log().loads, 0);
    EXPECT_EQ(client.Result(VRCMD_REC_AUDIO_VOLUME, Words({0})), kRecInterfaceMissing) << "nothing loaded";
    ASSERT_EQ(statusClient.HoldLock(kTimeShiftLockName, false), 0);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("Missing.so")), 2);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("../Capture.so")), kInvalidParameter);
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("Capture.so")), kOk);
    FakeEncExtraLog l = Log();
    EXPECT_EQ(l.loadKind, 3);
    EXPECT_STREQ(l.loadName, "Capture.so");
    EXPECT_EQ(l.lastTunerKind, 1u) << "the tuner control is loaded";
    EXPECT_EQ(l.encoderHandedOut, 0);

    struct Case {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t out;
        int32_t result;
    } cases[] = {
        {VRCMD_REC_SET_BOARD_PARAM, std::vector<uint8_t>(88), 0, kCaptureModuleLoaded},
        {VRCMD_REC_GET_BOARD_PARAM, Words({1}), 88, kCaptureModuleLoaded},
        {VRCMD_REC_COLOR_PARAM, {}, 20, kCaptureModuleLoaded},
        {VRCMD_REC_VIDEO_OPTION, {}, 12, kCaptureModuleLoaded},
        {VRCMD_REC_AUDIO_VOLUME, Words({0}), 4, kCaptureModuleLoaded},
        {VRCMD_REC_SET_CHANNEL, Words({5}), 88, kRecInterfaceMissing},
        {VRCMD_REC_AUDIO_MODE, Words({1}), 4, kRecInterfaceMissing},
        {VRCMD_REC_PREVIEW_START, {}, 0, kRecInterfaceMissing},
        {VRCMD_REC_ENCODER_RESERVED, Words({1, 2, 3}), 0, kRecInterfaceMissing},
        {VRCMD_REC_TUNER_CONTROL, Words({0x20001, 0}), 8, kRecInterfaceMissing},
        {VRCMD_REC_START, Words({10}), 0, kRecInterfaceMissing},
        {VRCMD_REC_SET_MODE, Words({2, 0}), 0, kOk},  // needs the resource only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code);
        EXPECT_EQ(client.Result(c.code, c.in, c.out), c.result);
    }
    l = Log();
    EXPECT_EQ(l.boardSets + l.colorSets + l.optionSets + l.volumeSets + l.channelCalls, 0);
}

TEST_F(RecCommands, ModesParametersAndConversionsTable) {
    // The sectors recordable at a rate shrink by 1000 for every Mbit/s.
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsForAnHourAt4M + 4000, 1000));
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kOk);
    struct ModeCase {
        std::vector<uint8_t> in;
        int32_t result;
        int32_t resolution, peak, average, audio;
    } modes[] = {
        {Words({0, 0}), kOk, 2, 4000000, 2000000, 128000},  // LP, resolution 2 by default
        {Words({1, 0}), kOk, 1, 8000000, 4300000, 192000},
        {Words({3, 0, 4}), kOk, 4, 9000000, 6000000, 256000},
        {Words({5, 0}), kInvalidParameter, 4, 9000000, 6000000, 256000},  // no minutes
        {Words({6, 0, 1}), kInvalidParameter, 4, 9000000, 6000000, 256000},
        {Words({2, 0, 6}), kInvalidParameter, 4, 9000000, 6000000, 256000},  // resolution out of range
        {Words({2}), kInvalidParameter, 4, 9000000, 6000000, 256000},
        {Words({2, 0, 1, 0}), kInvalidParameter, 4, 9000000, 6000000, 256000},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(::testing::Message() << Get32(c.in.data(), 0) << " " << c.in.size());
        EXPECT_EQ(client.Result(VRCMD_REC_SET_MODE, c.in), c.result);
        const VideoParamRecord v = Video();
        EXPECT_EQ(v.resolution, c.resolution);
        EXPECT_EQ(v.peakRate, c.peak);
        EXPECT_EQ(v.averageRate, c.average);
        EXPECT_EQ(v.streamKind, 2);
        EXPECT_EQ(Audio().bitRate, c.audio);
    }
    // Modes 5 and 6 fit the minutes into the disc's free sectors: 4000000
    // bit/s over an hour, from the free sectors (5) and from the sectors
    // recordable at the rate, asked again until it settles (6).
    EncoderSettings fit;
    ASSERT_EQ(ChooseEncoderSettings(kRecRows, 4000000, fit), kOk);
    for (uint32_t mode : {5u, 6u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({mode, 60})), kOk);
        const VideoParamRecord v = Video();
        EXPECT_EQ(v.resolution, int32_t(fit.resolution));
        EXPECT_EQ(v.averageRate, int32_t(fit.averageVideo));
        EXPECT_EQ(v.peakRate, int32_t(fit.peakVideo));
        EXPECT_EQ(Audio().bitRate, int32_t(fit.audio));
    }

    // Parameters there and back through the engine's attributes.
    struct VideoCase {
        VideoParamRecord in, back;
    } videos[] = {
        {{9, 2, 8000000, 5000000, 4, 1, 0x0C}, {0, 2, 8000000, 5000000, 4, 1, 0x0C}},
        {{0, 1, 6000000, 3000000, 0, 0, 0x02}, {0, 1, 6000000, 3000000, 0, 0, 0x01}},
        {{0, 7, 6000000, 3000000, 5, 9, 0x01}, {0, 1, 6000000, 3000000, 5, 1, 0x01}},
    };
    for (const VideoCase& c : videos) {
        EXPECT_EQ(client.Result(VRCMD_REC_VIDEO_PARAM, VideoBytes(c.in)), kOk);
        EXPECT_EQ(Video(), c.back);
    }
    struct AudioCase {
        AudioParamRecord in, back;
    } audios[] = {
        {{0, 192000, 2, 0x08}, {0, 192000, 2, 0x08}},     // MPEG, mode value from 0x08
        {{1, 384000, 6, 0x01}, {1, 384000, 6, 0x01}},     // AC-3
        {{2, 768000, 2, 0x04}, {2, 768000, 2, 0x04}},     // LPCM, dual channel
        {{0, 153600, 8, 0x00}, {0, 153600, 8, 0x00}},
        {{0, 100000, 2, 0x00}, {0, 153600, 2, 0x00}},     // not in the table: the rate stays
    };
    for (const AudioCase& c : audios) {
        EXPECT_EQ(client.Result(VRCMD_REC_AUDIO_PARAM, AudioBytes(c.in)), kOk);
        EXPECT_EQ(Audio(), c.back);
    }
    // The encoder refuses resolution 0 once: the mode is applied with 1.
    InjectNext("PiEncSetEncodeParameters", kResolutionRefused);
    EXPECT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({1, 0, 0})), kOk);
    EXPECT_EQ(Video().resolution, 1);
    // Refused again for 1 and 4: no second try for 4.
    InjectNext("PiEncSetEncodeParameters", kResolutionRefused);
    EXPECT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({2, 0, 4})), kResolutionRefused);

    // What is kept lies in the machine root's database.
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({0, 0})), kOk);
    EXPECT_EQ(StoredValues("'RecMode','RecModeResolution','VideoParam'"),
              "RecMode 4 00000000\nRecModeResolution 4 02000000\n"
              "VideoParam 3 000000000200000000093D0080841E00020000000100000001000000\n");
}

TEST_F(RecCommands, ARefusedParameterIsNeitherKeptNorWritten) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({1, 0})), kOk);
    const std::string stored = StoredValues("'VideoParam','AudioParam'");
    ASSERT_NE(stored.find("VideoParam 3 "), std::string::npos) << stored;
    InjectNext("PiEncSetEncodeParameters", -2, 2);
    EXPECT_NE(client.Result(VRCMD_REC_VIDEO_PARAM, VideoBytes({0, 2, 9000000, 7000000, 0, 1, 0})), kOk);
    EXPECT_NE(client.Result(VRCMD_REC_AUDIO_PARAM, AudioBytes({1, 448000, 6, 0})), kOk);
    EXPECT_EQ(StoredValues("'VideoParam','AudioParam'"), stored);
    // A load restores what was applied.
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kOk);
    EXPECT_EQ(Video().averageRate, 4300000);
}

TEST_F(RecCommands, BadInputAnswers87BeforeAnyEffect) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    struct Case {
        uint32_t code;
        std::vector<uint8_t> in;
        uint32_t out;
    } cases[] = {
        {VRCMD_REC_INPUT_PORT, Words({3}), 4},
        {VRCMD_REC_INPUT_PORT, {1, 0}, 0},
        {VRCMD_REC_INPUT_PORT, {}, 2},
        {VRCMD_REC_VIDEO_PARAM, VideoBytes({0, 2, 8000000, 5000000, 6, 0, 0}), 0},  // resolution
        {VRCMD_REC_VIDEO_PARAM, VideoBytes({0, 2, 8000000, 5000000, -1, 0, 0}), 0},
        {VRCMD_REC_VIDEO_PARAM, std::vector<uint8_t>(27), 0},
        {VRCMD_REC_VIDEO_PARAM, {}, 27},
        {VRCMD_REC_AUDIO_PARAM, AudioBytes({3, 192000, 2, 0}), 0},  // channel mode
        {VRCMD_REC_AUDIO_PARAM, AudioBytes({0, 192000, 0, 0}), 0},  // coding
        {VRCMD_REC_AUDIO_PARAM, AudioBytes({0, 192000, 9, 0}), 0},
        {VRCMD_REC_AUDIO_PARAM, std::vector<uint8_t>(15), 0},
        {VRCMD_REC_AUDIO_MODE, Words({0}), 0},
        {VRCMD_REC_AUDIO_MODE, Words({5}), 0},
        {VRCMD_REC_AUDIO_MODE, {1, 0}, 0},
        {VRCMD_REC_AUDIO_VOLUME, Words({1}), 0},
        {VRCMD_REC_AUDIO_VOLUME, Words({uint32_t(-10001)}), 0},
        {VRCMD_REC_SET_CHANNEL, {1, 0}, 88},
        {VRCMD_REC_SET_CHANNEL, Words({3}), 87},
        {VRCMD_REC_SET_BOARD_PARAM, std::vector<uint8_t>(87), 0},
        {VRCMD_REC_GET_BOARD_PARAM, Words({1}), 87},
        {VRCMD_REC_TUNER_CONTROL, Words({0x20004, 0}), 8},
        {VRCMD_REC_TUNER_CONTROL, Words({0x20001}), 8},
        {VRCMD_REC_TUNER_CONTROL, Words({0x20001, 0}), 7},
        {VRCMD_REC_COLOR_PARAM, std::vector<uint8_t>(19), 0},
        {VRCMD_REC_VIDEO_OPTION, std::vector<uint8_t>(11), 0},
        {VRCMD_REC_VIDEO_OPTION, {}, 11},
        {VRCMD_REC_ENCODER_RESERVED, Words({1, 2}), 0},
        {VRCMD_REC_PREVIEW_START, std::vector<uint8_t>(23), 0},
        {VRCMD_REC_START, {1, 0}, 0},
        {VRCMD_REC_START, Words({uint32_t(-2)}), 0},
        {VRCMD_REC_GET_STATUS, {}, 47},
    };
    const std::string stored = StoredValues("'VideoParam','AudioParam','AudioMode','TvChannel'");
    const FakeEncExtraLog before = Log();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.code << " in " << std::dec << c.in.size());
        EXPECT_EQ(client.Result(c.code, c.in, c.out), kInvalidParameter);
    }
    EXPECT_EQ(EncoderActivity(Log()), EncoderActivity(before)) << "the encoder saw none of it";
    EXPECT_EQ(StoredValues("'VideoParam','AudioParam','AudioMode','TvChannel'"), stored);
}

TEST_F(RecCommands, SettingsReachTheEncoderInterface) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    ChildClient::Reply r = client.Send(VRCMD_REC_SET_CHANNEL, Words({0x10005}), 88);
    ASSERT_EQ(r.result, kOk);
    std::vector<uint8_t> tuned = Words({5, 1, 91250000});
    tuned.resize(88);
    EXPECT_EQ(r.out, tuned);
    EXPECT_EQ(Log().channel, 0x10005u) << "the value passes unchanged";
    // A failing tune answers its own failure.
    InjectNext("EncSelChannel", int32_t(0x80004005));
    EXPECT_EQ(client.Result(VRCMD_REC_SET_CHANNEL, Words({7}), 88), int32_t(0x80004005));
    EXPECT_EQ(Log().volume, 0) << "the sound comes back";

    std::vector<uint8_t> board(88);
    Put32(board.data(), 0, 12);
    Put32(board.data(), 4, 1);
    Put32(board.data(), 8, 217250000);
    EXPECT_EQ(client.Result(VRCMD_REC_SET_BOARD_PARAM, board), kOk);
    r = client.Send(VRCMD_REC_GET_BOARD_PARAM, Words({12 | 1u << 16}), 88);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(std::vector<uint8_t>(r.out.begin(), r.out.begin() + 12), Words({12, 1, 217250000}));

    r = client.Send(VRCMD_REC_AUDIO_MODE, Words({4}), 4);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Get32(r.out.data(), 0), 4u | 0x200u);
    r = client.Send(VRCMD_REC_AUDIO_VOLUME, Words({uint32_t(-2500)}), 4);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(int32_t(Get32(r.out.data(), 0)), -2500);
    r = client.Send(VRCMD_REC_COLOR_PARAM, Words({0, 10, 20, 30, 40}), 20);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(r.out, Words({0, 10, 20, 30, 40}));
    r = client.Send(VRCMD_REC_VIDEO_OPTION, Words({3, 0, 0}), 12);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(r.out, Words({3, 0, 0}));
    r = client.Send(VRCMD_REC_TUNER_CONTROL, Words({0x2000A, 9}), 8);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Log().lastTunerKind, 4u);
    EXPECT_EQ(Log().lastTunerValue, 9u);
    r = client.Send(VRCMD_REC_INPUT_PORT, Words({1}), 4);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Get32(r.out.data(), 0), 1u);
    // The reserved operation gets the client's pid and answers for itself.
    EXPECT_EQ(client.Result(VRCMD_REC_ENCODER_RESERVED), kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_ENCODER_RESERVED, Words({1, 2, 3})), int32_t(0x80004001));
    const FakeEncExtraLog l = Log();
    EXPECT_EQ(l.reserved[0], 1u);
    EXPECT_NE(l.reserved[1], uint32_t(::getpid()));
    EXPECT_NE(l.reserved[1], 0u);
    EXPECT_EQ(l.reserved[2], 2u);
    EXPECT_EQ(l.reserved[3], 3u);
    EXPECT_EQ(l.audioMode, 4u);
    EXPECT_EQ(StoredValues("'AudioMode','TvChannel'"), "AudioMode 4 04000000\nTvChannel 4 07000000\n");
}

TEST_F(RecCommands, StartKeepsTheDiscsLimitQueuesAnEntryPointAndStopEndsIt) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({1, 0})), kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_START, Words({600})), kRecBusyState) << "not encoding before the preview";
    ASSERT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);
    EXPECT_EQ(Log().graphRunning, 1);
    // The status: capture running on a mounted disc.
    ChildClient::Reply status = statusClient.Send(VRCMD_REC_GET_STATUS, {}, kRecStatusSize);
    ASSERT_EQ(status.result, kOk);
    EXPECT_EQ(Get32(status.out.data(), 0), 2u);
    EXPECT_EQ(Get32(status.out.data(), 12), 3u);
    EXPECT_EQ(Get32(status.out.data(), 28), 300u);

    // 600 s asked with 300 s left: 300 s of frames.
    const auto startFrames = enc->Export<decltype(FakeEncLastStartFrames)>("FakeEncLastStartFrames");
    ASSERT_EQ(client.Result(VRCMD_REC_START, Words({600})), kOk);
    EXPECT_EQ(startFrames(), 300 * 90000 / 3003);
    EXPECT_EQ(client.Result(VRCMD_REC_START, Words({10})), kBusy);
    status = statusClient.Send(VRCMD_REC_GET_STATUS, {}, kRecStatusSize);
    ASSERT_EQ(status.result, kOk);
    EXPECT_EQ(Get32(status.out.data(), 0), 3u);
    EXPECT_GT(Get32(status.out.data(), 20), 0u);
    ChildClient::Reply count = client.Send(VRCMD_EP_GET_COUNT, Words({1, 3, 0}), 4);
    ASSERT_EQ(count.result, kOk);
    EXPECT_EQ(Get32(count.out.data(), 0), 1u) << "the entry point at frame 0 of the new program";
    EXPECT_EQ(client.Result(VRCMD_REC_PREVIEW_STOP), kRecBusyState);

    // A stop the engine refuses lowers the counter again: the next command
    // is served.
    InjectNext("PiEncEncodeStop", -21);
    const int32_t stopsBefore = enc->Export<decltype(FakeEncStopsSent)>("FakeEncStopsSent")();
    EXPECT_EQ(client.Result(VRCMD_REC_STOP), kRecBusyState);
    EXPECT_EQ(client.Result(VRCMD_REC_START, Words({10})), kBusy) << "still recording";
    EXPECT_EQ(client.Result(VRCMD_REC_STOP), kOk);
    EXPECT_GT(enc->Export<decltype(FakeEncStopsSent)>("FakeEncStopsSent")(), stopsBefore);
    // The end is handled before anything else: then a new start is taken.
    status = statusClient.Send(VRCMD_REC_GET_STATUS, {}, kRecStatusSize);
    ASSERT_EQ(status.result, kOk);
    EXPECT_NE(Get32(status.out.data(), 0), 3u);
    ASSERT_EQ(client.Result(VRCMD_REC_START, Words({100})), kOk);
    EXPECT_EQ(startFrames(), 100 * 90000 / 3003);
    EXPECT_EQ(client.Result(VRCMD_REC_STOP), kOk);
}

// The status channel's thread reads while the main loop starts, changes and
// stops a recording.
TEST_F(RecCommands, StatusQueriesDuringARecording) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({1, 0})), kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_STOP), kRecBusyState) << "nothing records";
    ASSERT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread reader([&] {
        while (!done.load()) {
            const ChildClient::Reply r = statusClient.Send(VRCMD_REC_GET_STATUS, {}, kRecStatusSize);
            if (r.result == kOk) ++answered;
        }
    });
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(client.Result(VRCMD_REC_START, Words({60})), kOk);
        EXPECT_EQ(client.Result(VRCMD_REC_AUDIO_VOLUME, Words({uint32_t(-round)})), kOk);
        EXPECT_EQ(client.Result(VRCMD_REC_STOP), kOk);
        EXPECT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({uint32_t(round), 0})), kRecBusyState) << "encoding";
        EXPECT_EQ(client.Result(VRCMD_REC_PREVIEW_STOP), kOk);
        EXPECT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({uint32_t(round), 0})), kOk);
        EXPECT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);
    }
    done = true;
    reader.join();
    EXPECT_GT(answered.load(), 0);
}

TEST_F(RecCommands, TimeshiftSettingsRoundTripAndTheModeSwitchesTheStore) {
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsFor300s));
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SETTINGS, {}, kTimeShiftSettingsSize), kRecInterfaceMissing);
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, RecText("./Encoder.so")), kOk);
    ChildClient::Reply defaults = client.Send(VRCMD_TIMESHIFT_SETTINGS, {}, kTimeShiftSettingsSize);
    ASSERT_EQ(defaults.result, kOk);
    ASSERT_EQ(defaults.out.size(), kTimeShiftSettingsSize);
    EXPECT_EQ(std::vector<uint8_t>(defaults.out.begin(), defaults.out.begin() + 13), (std::vector<uint8_t>{
        0, 0, 0, 0, 50, 0, 0, 0, 100, 0, 0, 0, 0}));

    std::vector<uint8_t> settings(kTimeShiftSettingsSize);
    Put32(settings.data(), 0, 0x70000003);
    Put32(settings.data(), 4, 7);
    Put32(settings.data(), 8, 64);
    std::memcpy(settings.data() + 12, "/var/tmp/shift", 14);
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } refused[] = {{"no segment files", 4, 0}, {"a segment of no size", 8, 0}, {"negative size", 8, 0xFFFFFFFF}};
    for (const Case& c : refused) {
        std::vector<uint8_t> bad = settings;
        Put32(bad.data(), c.at, c.value);
        EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SETTINGS, bad), kInvalidParameter) << c.what;
    }
    std::vector<uint8_t> unended = settings;
    std::fill(unended.begin() + 12, unended.end(), uint8_t('a'));
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SETTINGS, unended), kInvalidParameter) << "a folder without its NUL";
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SETTINGS, std::vector<uint8_t>(1035)), kInvalidParameter);
    ChildClient::Reply stored = client.Send(VRCMD_TIMESHIFT_SETTINGS, settings, kTimeShiftSettingsSize);
    ASSERT_EQ(stored.result, kOk);
    Put32(settings.data(), 0, 3);
    EXPECT_EQ(stored.out, settings) << "the mode is stored without its top four bits";
    EXPECT_EQ(StoredValues("'TimeShiftMode','TimeShiftMaxFiles','TimeShiftFileSize'"),
              "TimeShiftFileSize 4 40000000\nTimeShiftMaxFiles 4 07000000\nTimeShiftMode 4 03000000\n");

    auto StoredMode = [] {
        kiso::reg::Key key;
        uint32_t mode = 0;
        EXPECT_EQ(kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, "Software\\Kiso\\VRTest", key), kiso::reg::kOk);
        EXPECT_EQ(key.QueryDword("TimeShiftMode", mode), kiso::reg::kOk);
        return mode;
    };
    // Bit 31 stores the mode; without it the store switches alone.
    ChildClient::Reply on = client.Send(VRCMD_TIMESHIFT_MODE, Words({0x80000001}), 4);
    ASSERT_EQ(on.result, kOk);
    EXPECT_EQ(Get32(on.out.data(), 0), 1u) << "the mode the encoder reports, without the store bit";
    EXPECT_EQ(StoredMode(), 1u);
    ASSERT_EQ(client.Result(VRCMD_TIMESHIFT_MODE, Words({2})), kOk);
    EXPECT_EQ(StoredMode(), 1u);
    ChildClient::Reply read = client.Send(VRCMD_TIMESHIFT_MODE, {}, 4);
    EXPECT_EQ(Get32(read.out.data(), 0), 2u);
    EXPECT_EQ(Log().timeShiftModeSets, 2);

    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SET_SHIFT, Words({1})), kInvalidParameter);
    ASSERT_EQ(client.Result(VRCMD_TIMESHIFT_SET_SHIFT, Words({1, 900})), kOk);
    EXPECT_EQ(Log().shiftTime[1], 900u);
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_GET_SEGMENT, Words({5, 0, 0, 0}), 23), kInvalidParameter);
    ChildClient::Reply segment = client.Send(VRCMD_TIMESHIFT_GET_SEGMENT, Words({5, 0, 0, 0}), 24);
    ASSERT_EQ(segment.result, kOk);
    EXPECT_EQ(segment.out, Words({5, 1, 2, 3, 4, 5}));
}

TEST_F(RecCommands, TimeshiftCommandsWithACaptureModuleAreNotImplemented) {
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsFor300s));
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_CAPTURE_MODULE, RecText("Capture.so")), kOk);
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_MODE, Words({1})), kTimeShiftNotImplemented);
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_SET_SHIFT, Words({1, 900})), kTimeShiftNotImplemented);
    EXPECT_EQ(client.Result(VRCMD_TIMESHIFT_GET_SEGMENT, Words({5, 0, 0, 0}), 24), kTimeShiftNotImplemented);
    EXPECT_EQ(Log().timeShiftModeSets, 0);
}

TEST_F(RecCommands, RecordingEndStatusFollowsTheCause) {
    ASSERT_NO_FATAL_FAILURE(StartMounted(kRecSectorsForAnHourAt4M, kRecSectorsFor300s));
    ASSERT_EQ(client.Result(VRCMD_REC_AUDIO_MODE, Words({1})), kRecInterfaceMissing) << "the client's task opens";
    // The frame limit is written before the message that hands it over.
    host->state().encoder.frameLimit = 1000;
    struct Case {
        int32_t cause, frames;
        uint32_t status;
    } cases[] = {
        {0, 999, 0}, {1, 1000, 0x87780029}, {0, 1200, 0x87780029}, {2, 10, 0x87780027}, {3, 10, 0x87780026},
        {4, 10, 0x8778001F}, {5, 10, 0x8778001E}, {-0x01000054, 10, 0x87780015},
        {-2, 10, uint32_t(MapEngineResult(-2, false))},
    };
    for (const Case& c : cases) {
        host->PostMessage(kMsgRecEnd, c.cause, c.frames);
        const ChildClient::Reply end = client.WaitEvent(VREVT_REC_END, 5000);
        ASSERT_EQ(end.result, kOk) << c.cause;
        ASSERT_EQ(end.out.size(), 12u);
        EXPECT_EQ(Get32(end.out.data(), 4), c.status) << c.cause;
        EXPECT_EQ(int32_t(Get32(end.out.data(), 8)), c.frames) << c.cause;
    }
}

// After a recording on an otherwise idle service the new program is on the
// disc: the held decoder shows its first picture, that picture represents
// it, and the entry points set while it was recorded are on it.
TEST_F(RecCommands, ARecordingBecomesAProgramWithItsPictureAndEntryPoints) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    fake::FakeLibrary dec("VRFakeDec");
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({1, 0})), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);
    auto programCount = [&] {
        ChildClient::Reply r = client.Send(VRCMD_EDIT_GET_COUNT, Words({1}), 4);
        EXPECT_EQ(r.result, kOk);
        r.out.resize(4);
        return int32_t(Get32(r.out.data(), 0));
    };
    const int32_t before = programCount();
    ASSERT_EQ(client.Result(VRCMD_REC_START, Words({60})), kOk);
    // An entry point at frame 30 of the program being recorded waits with
    // the one at frame 0.
    std::vector<uint8_t> ep(kEntryPointSize);
    Put32(ep.data(), 0, 1);
    Put32(ep.data(), 4, uint32_t(before));
    Put32(ep.data(), 16, kEpByFrame);
    Put32(ep.data(), 20, 30);
    ASSERT_EQ(client.Result(VRCMD_EP_SET, ep, kEntryPointSize), kOk);
    const int32_t seeks = dec.Calls("PiDecDecodeSeek");
    ASSERT_EQ(client.Result(VRCMD_REC_STOP), kOk);
    const ChildClient::Reply end = client.WaitEvent(VREVT_REC_END, 5000);
    ASSERT_EQ(end.result, kOk);
    ASSERT_EQ(end.out.size(), 12u);
    EXPECT_EQ(Get32(end.out.data(), 4), 0u);

    ASSERT_EQ(programCount(), before + 1);
    EXPECT_GT(dec.Calls("PiDecDecodeSeek"), seeks) << "the held decoder was sought";
    FakeDecModule m{};
    ASSERT_TRUE(dec.Export<decltype(FakeDecGetModule)>("FakeDecGetModule")(2, &m));
    EXPECT_EQ(m.lastSeek, 0);
    std::vector<uint8_t> info(kItemInfoSize);
    Put32(info.data(), 0, 1);
    Put32(info.data(), 4, uint32_t(before));
    ChildClient::Reply shown = client.Send(VRCMD_EDIT_ITEM_INFO, info, kItemInfoSize);
    ASSERT_EQ(shown.result, kOk);
    EXPECT_EQ(Get32(shown.out.data(), 16), 0u) << "the representative picture";
    ChildClient::Reply count = client.Send(VRCMD_EP_GET_COUNT, Words({1, uint32_t(before), 0}), 4);
    ASSERT_EQ(count.result, kOk);
    EXPECT_EQ(Get32(count.out.data(), 0), 2u);
    Put32(ep.data(), 12, 1);
    Put32(ep.data(), 16, kEpExists);
    ChildClient::Reply second = client.Send(VRCMD_EP_GET, ep, kEntryPointSize);
    ASSERT_EQ(second.result, kOk);
    EXPECT_EQ(Get32(second.out.data(), 20), 30u);
}

// The encoder's hooks, called on a thread of the plug-in: its status
// reaches every task, and its stop notification makes the service wait for
// the recording end before it takes the next command.
TEST_F(RecCommands, EncoderHooksRaiseTheStatusAndTheRecordStop) {
    ASSERT_NO_FATAL_FAILURE(StartLoaded());
    EXPECT_EQ(Log().notifySets, 1);
    const auto hook = enc->Export<decltype(FakeEncCallHook)>("FakeEncCallHook");
    std::thread([&] { EXPECT_TRUE(hook(3, 0x1234, 0)); }).join();
    ChildClient::Reply status = client.WaitEvent(VREVT_ENCODER_NOTIFY, 5000);
    ASSERT_EQ(status.result, kOk);
    EXPECT_EQ(Get32(status.out.data(), 4), 0x1234u);
    std::thread([&] { EXPECT_TRUE(hook(2, 1, 0)); }).join();

    std::thread([&] { EXPECT_TRUE(hook(1, 1, 10)); }).join();
    EXPECT_EQ(host->recordStopCount(), 1);
    // The loop takes nothing but the recording end, which lowers it again.
    host->PostMessage(kMsgRecEnd, 1, 10);
    ASSERT_EQ(client.WaitEvent(VREVT_REC_END, 5000).result, kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_AUDIO_MODE, Words({1})), kOk);
    EXPECT_EQ(host->recordStopCount(), 0);
}

// At start the service loads the module the service key names and switches
// the timeshift store on with the stored mode, each step only after the one
// before succeeded.
TEST_F(RecCommands, AStoredModeStartsTheTimeshiftWithTheService) {
    const VrConfig config = testing::FakePluginConfig(home.path());
    std::ofstream(home.path() + "/Encoder.so") << "module";
    enc = std::make_unique<fake::FakeLibrary>("VRFakeEnc");
    struct Case {
        const char* module;
        uint32_t mode;
        int32_t loads, runs, modeSets;
    } cases[] = {
        {"./Encoder.so", 0, 0, 0, 0},
        {"./Missing.so", 2, 0, 0, 0},
        {"./Encoder.so", 2, 1, 1, 1},
    };
    for (const Case& c : cases) {
        kiso::reg::Key key;
        ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Kiso\\VRTest", key), kiso::reg::kOk);
        ASSERT_EQ(key.SetString("EncoderModule", c.module), kiso::reg::kOk);
        ASSERT_EQ(key.SetDword("TimeShiftMode", c.mode), kiso::reg::kOk);
        enc->Export<decltype(FakeEncExtraReset)>("FakeEncExtraReset")();
        host = std::make_unique<VrHost>(config);
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        const FakeEncExtraLog l = Log();
        EXPECT_EQ(l.loads, c.loads) << c.module << " " << c.mode;
        EXPECT_EQ(l.runs, c.runs) << c.module << " " << c.mode;
        EXPECT_EQ(l.timeShiftModeSets, c.modeSets) << c.module << " " << c.mode;
        if (c.modeSets) EXPECT_EQ(l.liveTimeShiftMode, c.mode);
        host.reset();
    }
}

}  // namespace
}  // namespace vr::service

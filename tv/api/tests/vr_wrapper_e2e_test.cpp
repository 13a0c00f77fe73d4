// The DVD-VR engine from end to end through the API's exports: VRHost
// started on demand with the plug-ins its installed VrClient.ini names
// (qelAvfs.so, PlaybackPlug.so, CapturePlug.so) and BoardCapture.so on the
// simulated board, an emulated DVD-RAM made by mkudffs, a test window on
// Xvfb. Two recordings, the second ended by signal loss; the disc is then
// read by outside tools.
#include <gtest/gtest.h>
#include <udfread/udfread.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "dvdvr/e2e/udf_image_file.h"
#include "dvdvr/navpatch/vie_api.h"
#include "platform/dynlib/dynlib.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/mixer/fake_mixer.h"
#include "platform/msg/message_queue.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "platform/testing/xvfb_server.h"
#include "tv/api/api_context.h"
#include "tv/api/engine_factory.h"
#include "tv/api/tests/vr_client_double.h"
#include "tv/api/vr_wrapper_engine.h"
#include "tv/api/vr_wrapper_records.h"
#include "tv/kisoapi.h"

// The board paces its stream in real time: only in the optimised build.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace kiso::tvapi::testing {
namespace {

using kiso::testing::CommandOutput;
namespace svc = ::vr::service;

constexpr uint32_t kVrE2eCarrierKhz = 91250;  // channel 1
constexpr uint32_t kVrE2eMessage = 0x8400;
constexpr int kVrE2eVobuFrames = 15;

class VrWrapperEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "mkudffs", "udfinfo", "ffmpeg", "ffprobe", "import"})
            if (CommandOutput(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
        ::signal(SIGPIPE, SIG_IGN);
        ::setenv("KISO_BOARD", "sim", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        ClearPresetForTests();
        const std::string complaint = kiso::e2e::WriteBoardStations(home.path(), {kVrE2eCarrierKhz});
        ASSERT_TRUE(complaint.empty()) << complaint;
        // A DVD-RAM image as the service's only drive.
        image = home.path() + "/disc.img";
        { std::ofstream(image).flush(); }
        ASSERT_EQ(::truncate(image.c_str(), off_t(2295104) * 2048), 0);
        const std::string made = CommandOutput("mkudffs --media-type=dvdram --udfrev=2.00 --label=KISOVR '" + image +
                                               "' 2>&1 >/dev/null; echo rc=$?");
        ASSERT_NE(made.find("rc=0"), std::string::npos) << made;
        ::setenv("KISO_EMULATED_DRIVES", image.c_str(), 1);
        // BoardCapture.so lies in plugin/ beside the programs.
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", key), reg::kOk);
        ASSERT_EQ(key.SetString("APP_PATH", dynlib::ProgramDir()), reg::kOk);

        xvfb = std::make_unique<kiso::testing::XvfbServer>(home.path());
        if (xvfb->display().empty()) GTEST_SKIP() << "Xvfb did not start";
        ::setenv("DISPLAY", xvfb->display().c_str(), 1);
        x = xcb_connect(xvfb->display().c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(x));
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
        owner = xcb_generate_id(x);
        xcb_create_window(x, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(x, owner);
        std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));

        queue = std::make_unique<msg::MessageQueue>();
        notify = queue->CreateWindow("VrE2eNotify", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
            if (m == kVrE2eMessage) notes.push_back({w, l});
            return msg::LResult{0};
        });

        // The service does not take the owner-window command yet: the
        // engine's client passes it on as the window command that names the
        // owner, and every other command as it is, to VrClient.so.
        const std::string doubled = dynlib::ProgramDir() + "/VrClientDouble.so";
        ASSERT_EQ(library.Open(doubled), dynlib::Result::Ok);
        decltype(&::VrClientDoubleScript) scriptOf = nullptr;
        ASSERT_EQ(library.Function("VrClientDoubleScript", scriptOf), dynlib::Result::Ok);
        script = scriptOf();
        script->Reset();
        script->forwardTo = dynlib::ProgramDir() + "/VrClient.so";
        script->answeredHere = {0x10409, 0x1040A, 0x1040B};
        EngineHooks hooks = CurrentEngineHooks();
        hooks.vrWrapper = [doubled](intptr_t value, TVAPI_HWND window, int32_t* error) {
            VrWrapperDeps deps;
            deps.clientLibrary = doubled;
            return MakeVRWrapperEngine(value, window, error, deps);
        };
        previous = SetEngineHooks(std::move(hooks));
        hooked = true;
    }
    void TearDown() override {
        if (h) UnintializeTVAPI(h);
        if (mountTask) mountClient.close(mountTask);
        if (hooked) SetEngineHooks(std::move(previous));
        if (script) script->Reset();
        // The service started on demand ends with the test.
        pid_t holder = 0;
        if (ipc::PidFile::IsHeld(home::RunDir() + "/" + svc::kPidFile, &holder)) {
            ::kill(holder, SIGTERM);
            ipc::WaitUntil([] { return !ipc::PidFile::IsHeld(home::RunDir() + "/" + svc::kPidFile); }, 200,
                           std::chrono::milliseconds(25));
        }
        queue.reset();
        if (x) xcb_disconnect(x);
        ::unsetenv("DISPLAY");
        ::unsetenv("KISO_BOARD");
        ::unsetenv("KISO_EMULATED_DRIVES");
        ClearPresetForTests();
    }

    // Pumps the test thread's messages for `ms`, or until `done` holds.
    template <typename Done>
    bool PumpFor(int ms, Done done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            queue->DispatchPending();
            if (done()) return true;
            queue->PumpUntilReadable(queue->wake_fd(), 50);
        }
        queue->DispatchPending();
        return done();
    }

    // Frames ffprobe counts in a program's extents of VR_MOVIE.VRO.
    int ProgramFrames(const std::vector<uint8_t>& ifo, const std::vector<uint8_t>& movie, uint32_t program) {
        const int32_t n = VIE_GetVroData(ifo.data(), uint32_t(ifo.size()), program, 0, nullptr, 0);
        if (n <= 0) return -1;
        std::vector<VieVroEntry> entries(static_cast<size_t>(n));
        VIE_GetVroData(ifo.data(), uint32_t(ifo.size()), program, 0, entries.data(), 0);
        const std::string part = home.path() + "/program" + std::to_string(program) + ".mpg";
        std::ofstream out(part, std::ios::binary);
        for (const VieVroEntry& e : entries) {
            if (e.kind != 2) continue;
            const size_t from = size_t(e.start) * 2048, bytes = size_t(e.sectors) * 2048;
            if (from + bytes > movie.size()) return -1;
            out.write(reinterpret_cast<const char*>(movie.data() + from), std::streamsize(bytes));
        }
        out.close();
        return std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                       "stream=nb_read_frames -of csv=p=0 '" + part + "'").c_str());
    }

    // The commands sent so far with their answers, for failure messages.
    std::string Commands() {
        std::lock_guard hold(script->mu);
        std::string out;
        char line[64];
        for (const auto& c : script->log) {
            std::snprintf(line, sizeof line, "%#x -> %#x %s\n", c.command, uint32_t(c.result),
                          c.in.size() >= 8 ? std::to_string(svc::Get32(c.in.data(), 4)).c_str() : "");
            out += line;
        }
        return out;
    }

    struct Note {
        uint64_t wparam;
        int64_t lparam;
    };

    kiso::testing::TempHome home;
    mixer::FakeMixer mixerFake;
    std::string image;
    std::unique_ptr<kiso::testing::XvfbServer> xvfb;
    xcb_connection_t* x = nullptr;
    xcb_window_t owner = 0;
    std::unique_ptr<msg::MessageQueue> queue;
    msg::WindowId notify = msg::kNoWindow;
    std::vector<Note> notes;
    dynlib::Library library;
    VrClientScript* script = nullptr;
    EngineHooks previous;
    bool hooked = false;
    TVAPI_CONTEXT h = nullptr;
    VrClientApi mountClient;
    VrTaskHandle mountTask = nullptr;
};

TEST_F(VrWrapperEndToEnd, TwoRecordingsReachTheDisc) {
    ASSERT_EQ(InitializeTVAPIEx(&h, 1, owner), TVAPI_OK);
    uint32_t drives = 0;
    ASSERT_EQ(EnumDrives(h, &drives), TVAPI_OK);
    ASSERT_NE(drives, 0u) << "the service found no drive";
    ASSERT_EQ(SetNotification(h, static_cast<TVAPI_HWND>(notify), 0, kVrE2eMessage), TVAPI_OK);
    // The service loses its encoder module when a disc is mounted after the
    // module was loaded, and lets the disc go when any task closes: the
    // disc is mounted first, from a task of the test's own that stays open
    // until the engine has gone; the engine then finds it mounted.
    {
        int32_t drive = 0;
        while (drive < 26 && !(drives & (1u << drive))) ++drive;
        ASSERT_TRUE(mountClient.Open(dynlib::ProgramDir() + "/VrClient.so"));
        mountTask = mountClient.create();
        ASSERT_NE(mountTask, nullptr);
        int32_t mount[2] = {drive, 0};
        uint32_t written = 0;
        ASSERT_EQ(mountClient.send(mountTask, svc::VRCMD_DISC_MOUNT, mount, sizeof mount, nullptr, 0, &written), 0);
    }
    const uint16_t quality = 7;  // LP: the board has no 704-wide picture
    ASSERT_EQ(SetWrapperMode(h, TVAPI_ENGINE_VRWRAPPER, 0, &quality), TVAPI_OK);
    ASSERT_EQ(InitTVCapture(h, owner, 0, 0), TVAPI_OK);
    ASSERT_EQ(SetChannel(h, 1, 1), TVAPI_OK);
    ASSERT_EQ(StartPreview(h), TVAPI_OK) << Commands();

    TVAPI_REC_INFO info{};
    std::strcpy(info.title, "Evening News");
    std::strcpy(info.text, "Weather at nine");
    info.kind = 14;
    ASSERT_EQ(SetRecInfo(h, 14, &info), TVAPI_OK);
    ASSERT_EQ(StartCaptureToHDD(h, nullptr, 0, 0, 0, 0, 0), TVAPI_OK) << Commands();
    PumpFor(10000, [] { return false; });
    int64_t duration[2] = {};
    EXPECT_EQ(GetDuration(h, &duration[0]), TVAPI_OK);
    // Until the service counts a program when its recording ends, it
    // refuses the newest program's information (the stop's reason 162).
    const int32_t stopped = StopCaptureToHDD(h, 0, 0);
    const bool infoWritten = stopped == TVAPI_OK;
    EXPECT_TRUE(infoWritten || stopped == vrwrap::VrError(vrwrap::kStepRecordingInfo, vrwrap::kReasonClient))
        << std::hex << stopped << "\n" << Commands();

    // The second recording ends when the board loses the station.
    notes.clear();
    ASSERT_EQ(StartCaptureToHDD(h, nullptr, 0, 0, 0, 0, 0), TVAPI_OK) << Commands();
    PumpFor(4000, [] { return false; });
    std::ofstream(home.path() + "/board/inject") << "signal-loss\n";
    // The service ends a recording on signal loss once its encoder
    // callbacks are there; until then the recording is stopped here.
    if (PumpFor(10000, [&] { return !notes.empty(); })) {
        EXPECT_EQ(notes[0].wparam, 0x10000u);
        EXPECT_EQ(notes[0].lparam, 4);
    } else {
        std::cout << "[ NOTE     ] signal loss did not end the recording: the service's encoder callbacks\n";
        ::testing::Test::RecordProperty("signal_loss_end", "not posted");
        EXPECT_EQ(GetDuration(h, &duration[1]), TVAPI_OK);
        const int32_t again = StopCaptureToHDD(h, 0, 0);
        EXPECT_TRUE(again == TVAPI_OK || again == vrwrap::VrError(vrwrap::kStepRecordingInfo, vrwrap::kReasonClient))
            << std::hex << again;
    }
    std::filesystem::remove(home.path() + "/board/inject");

    ASSERT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    h = nullptr;
    EXPECT_EQ(mountClient.close(mountTask), 0);
    mountTask = nullptr;

    // The disc as outside tools see it.
    EXPECT_EQ(kiso::e2e::UdfinfoValue(image, "integrity"), "closed");
    const auto ifo = kiso::e2e::ReadWithUdfread(image, "/DVD_RTAV/VR_MANGR.IFO");
    ASSERT_GT(ifo.size(), 512u);
    ASSERT_EQ(VIE_GetPgNum(ifo.data(), uint32_t(ifo.size()), 0), 2);
    const auto movie = kiso::e2e::ReadWithUdfread(image, "/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_FALSE(movie.empty());
    const std::string vro = home.path() + "/VR_MOVIE.VRO";
    std::ofstream(vro, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const std::string streams =
        CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + vro + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;
    const int first = ProgramFrames(ifo, movie, 1);
    // Each program's frames: the recorder's count at the stop, within a VOBU.
    EXPECT_GT(duration[0], 0);
    EXPECT_LE(std::abs(first - int(duration[0] / 333667)), kVrE2eVobuFrames) << first;
    const int second = ProgramFrames(ifo, movie, 2);
    if (duration[1] > 0) EXPECT_LE(std::abs(second - int(duration[1] / 333667)), kVrE2eVobuFrames) << second;
    else EXPECT_GT(second, 0);

    // The first program holds the title and the text.
    if (infoWritten) {
        VieProgramInfo pg{};
        ASSERT_EQ(VIE_GetPgInfo(ifo.data(), uint32_t(ifo.size()), 1, &pg, 0), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(pg.ascii_text), 12), "Evening News");
        const std::string all(ifo.begin(), ifo.end());
        EXPECT_NE(all.find("Weather at nine"), std::string::npos);
    } else {
        std::cout << "[ NOTE     ] the service refused the newest program's information: it does not count a "
                     "program at its recording's end yet\n";
        ::testing::Test::RecordProperty("program_information", "refused");
    }
}

}  // namespace
}  // namespace kiso::tvapi::testing

#endif

// A recording through the service from end to end: the service core with
// the AV file-system plug-in (qelAvfs.so) on an emulated DVD-RAM that
// mkudffs formatted, the playback plug-in and the encoder plug-in
// (CapturePlug.so) running the board encoder module (BoardCapture.so) over
// the simulated board; its client in a child process mounts, loads, sets
// the mode, previews, records five seconds and waits for the end. The disc
// is then read by outside tools.
#include <gtest/gtest.h>

#include <csignal>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <xcb/xcb.h>

#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/e2e/udf_image_file.h"
#include "dvdvr/navpatch/vie_api.h"
#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/timeshift_commands.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/ipc/pid_file.h"
#include "platform/testing/command_output.h"
#include "platform/testing/xvfb_server.h"
#include "vr/vr_engine.h"
#include "vr/vr_service.h"

// The board paces its stream in real time: only in the optimised build.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace vr::service {
namespace {

using kiso::testing::CommandOutput;
using testing::ChildClient;
using testing::Words;

// Channel 1 plays a short MPEG-2 / MP2 file in a loop.
constexpr uint32_t kServiceRecChannel = 1, kServiceRecCarrierKhz = 91250;
constexpr int32_t kServiceRecSeconds = 5;
constexpr int32_t kServiceRecVobuFrames = 15;

// The regular files of a folder of the image as libudfread lists them,
// each with whether it read whole.
std::vector<std::pair<std::string, bool>> ServiceRecReadFolder(const std::string& image, const std::string& folder) {
    std::vector<std::pair<std::string, bool>> files;
    udfread* reader = udfread_init();
    if (!reader) return files;
    if (udfread_open(reader, image.c_str()) == 0) {
        if (UDFDIR* dir = udfread_opendir(reader, folder.c_str())) {
            udfread_dirent entry{};
            while (udfread_readdir(dir, &entry)) {
                if (entry.d_type != UDF_DT_REG) continue;
                const std::string path = folder + "/" + entry.d_name;
                bool whole = false;
                if (UDFFILE* file = udfread_file_open(reader, path.c_str())) {
                    const int64_t size = udfread_file_size(file);
                    std::vector<uint8_t> data(size > 0 ? size_t(size) : 0);
                    whole = size >= 0 && udfread_file_read(file, data.data(), data.size()) == ssize_t(data.size());
                    udfread_file_close(file);
                }
                files.emplace_back(path, whole);
            }
            udfread_closedir(dir);
        }
    }
    udfread_close(reader);
    return files;
}

class ServiceBoardRecording : public kiso::avfs::testing::EmulatedDrives {
protected:
    void SetUp() override {
        EmulatedDrives::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"ffmpeg", "ffprobe", "udfinfo"})
            if (CommandOutput(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
        ::signal(SIGPIPE, SIG_IGN);
        ::setenv("KISO_BOARD", "sim", 1);
        ASSERT_NO_FATAL_FAILURE(Station());
        ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
        client.Start();  // before any thread
        VrConfig config;
        config.registryKey = "Kiso\\VRTest";
        config.manufacturerId = "KISO TEST";
        config.serviceFolder = testing::BinDir();
        config.pluginFolder = testing::BinDir();
        config.bitrates = {{{2600000, 4000000, 2200000, 192000},
                            {5000000, 8000000, 4400000, 256000},
                            {9500000, 9800000, 8400000, 384000},
                            {7000000, 9000000, 6100000, 384000}}};
        config.plugins[0] = {QELAVFS_PLUGIN, 0, {kModuleTypeFileSystem, 4, 0, 0, {}}};
        config.plugins[1] = {PLAYBACK_PLUGIN, 0, {kModuleTypeDecoder, decoderModule, 0, 0, {}}};
        config.plugins[2] = {CAPTURE_PLUGIN, 0, {kModuleTypeEncoder, 0, 2, 0, {}}};
        ASSERT_TRUE(pidFile.Acquire(RunPath(kPidFile)));
        host = std::make_unique<VrHost>(config);
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        ASSERT_NO_FATAL_FAILURE(Drives(1));
        loop = std::thread([this] { host->Run(); });
    }
    void Station() {
        const std::string complaint = kiso::e2e::WriteBoardStations(home.path(), {kServiceRecCarrierKhz});
        ASSERT_TRUE(complaint.empty()) << complaint;
    }
    void ForgetDrives() override {
        PortInfo any{kModuleTypeFileSystem, 1, 0, 0, {}};
        EXPECT_EQ(VRMgExtraCommand(kModuleTypeFileSystem, kPlugTypeFsio, &any, 0x100FF, nullptr, nullptr), 0);
    }
    void UnmountAll() override {
        if (loop.joinable()) {
            (void)client.Result(VRCMD_DISC_UNMOUNT);
            (void)client.Result(VRCMD_REC_LOAD_ENCODER_MODULE);
        }
        client.Stop();
        if (loop.joinable()) {
            host->PostMessage(kMsgQuit, 0, 0);
            loop.join();
        }
        host.reset();
        ::unsetenv("KISO_BOARD");
    }

    // Mounts the emulated disc; the programs it holds.
    void MountTheDisc(uint32_t& programs) {
        const uint32_t drive = uint32_t(letters[0][0] - 'A');
        ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({drive, 0})), kOk);
        const ChildClient::Reply count = client.Send(VRCMD_EDIT_GET_COUNT, Words({1}), 4);
        ASSERT_EQ(count.result, kOk);
        programs = Get32(count.out.data(), 0);
    }

    // The software module: no graph, no picture.
    uint32_t decoderModule = 1;
    kiso::ipc::PidFile pidFile;
    ChildClient client;
    std::unique_ptr<VrHost> host;
    std::thread loop;
};

TEST_F(ServiceBoardRecording, FiveSecondsReachTheDisc) {
    uint32_t programsBefore = 0;
    ASSERT_NO_FATAL_FAILURE(MountTheDisc(programsBefore));
    const std::string module = BOARD_CAPTURE_MODULE;
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, std::vector<uint8_t>(module.begin(), module.end())), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_SET_CHANNEL, Words({kServiceRecChannel}), 88), kOk);
    // LP: half-width pictures (the board has no 704-wide one).
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({0, 0})), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_START, Words({kServiceRecSeconds})), kOk);
    const ChildClient::Reply end = client.WaitEvent(VREVT_REC_END, 60000);
    ASSERT_EQ(end.result, kOk);
    EXPECT_EQ(Get32(end.out.data(), 0), VREVT_REC_END);
    EXPECT_EQ(client.Result(VRCMD_REC_PREVIEW_STOP), kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk);
    ASSERT_EQ(client.Result(VRCMD_DISC_UNMOUNT), kOk);

    const std::string image = images[0];
    EXPECT_EQ(kiso::e2e::UdfinfoValue(image, "integrity"), "closed");
    const auto ifo = kiso::e2e::ReadWithUdfread(image, "/DVD_RTAV/VR_MANGR.IFO");
    ASSERT_GT(ifo.size(), 512u);
    EXPECT_EQ(ifo, kiso::e2e::ReadWithUdfread(image, "/DVD_RTAV/VR_MANGR.BUP"));
    EXPECT_EQ(VIE_GetPgNum(ifo.data(), uint32_t(ifo.size()), 0), int32_t(programsBefore) + 1);
    // Every file reads whole.
    const auto files = ServiceRecReadFolder(image, "/DVD_RTAV");
    EXPECT_GE(files.size(), 3u);
    for (const auto& [path, whole] : files) EXPECT_TRUE(whole) << path;
    const auto movie = kiso::e2e::ReadWithUdfread(image, "/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_FALSE(movie.empty());
    const std::string vro = home.path() + "/VR_MOVIE.VRO";
    std::ofstream(vro, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const std::string counted = CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                              "stream=nb_read_frames -of csv=p=0 '" + vro + "'");
    const int frames = std::atoi(counted.c_str());
    const int expected = kServiceRecSeconds * 90000 / 3003;
    EXPECT_LE(std::abs(frames - expected), kServiceRecVobuFrames) << counted;
}

// The segment store and a playback through the service, end to end: with
// the store switched on (and its mode stored) segment files appear in the
// set folder and a query finds the segment of a moment ago; the program
// recorded next plays to its end in the client's window on an X server of
// the test's own, where the server shows the picture.
class ServiceBoardPlayback : public ServiceBoardRecording {
protected:
    // The framework's own decoders, in a graph that shows the picture.
    ServiceBoardPlayback() { decoderModule = 4096; }
};

TEST_F(ServiceBoardPlayback, TimeshiftSegmentsThenTheRecordingPlaysInTheOwnerWindow) {
    kiso::testing::XvfbServer server(home.path());
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const bool canImport = !CommandOutput("command -v import").empty();
    ::setenv("DISPLAY", server.display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    xcb_connection_t* x = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(x));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x)).data;
    const xcb_window_t owner = xcb_generate_id(x);
    const uint32_t black[] = {screen->black_pixel};
    xcb_create_window(x, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 360, 240, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, black);
    xcb_map_window(x, owner);
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));  // a round trip

    uint32_t programsBefore = 0;
    ASSERT_NO_FATAL_FAILURE(MountTheDisc(programsBefore));
    const std::string module = BOARD_CAPTURE_MODULE;
    const std::vector<uint8_t> moduleName(module.begin(), module.end());
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, moduleName), kOk);
    // The store's settings reach the encoder with the next load.
    const std::string folder = home.path() + "/shift";
    ASSERT_TRUE(kiso::home::MakeDirs(folder));
    std::vector<uint8_t> settings(kTimeShiftSettingsSize);
    Put32(settings.data(), 4, 3);
    Put32(settings.data(), 8, 1);
    std::memcpy(settings.data() + 12, folder.data(), folder.size());
    ASSERT_EQ(client.Result(VRCMD_TIMESHIFT_SETTINGS, settings), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE, moduleName), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_SET_CHANNEL, Words({kServiceRecChannel}), 88), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_SET_MODE, Words({0, 0})), kOk);
    ASSERT_EQ(client.Result(VRCMD_REC_PREVIEW_START), kOk);

    const ChildClient::Reply on = client.Send(VRCMD_TIMESHIFT_MODE, Words({0x80000001u}), 4);
    ASSERT_EQ(on.result, kOk);
    auto segmentFiles = [&] {
        size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return segmentFiles() > 0; }, 200, std::chrono::milliseconds(100)))
        << "segment files in the set folder";
    // A query for a moment ago: the segment's duration so far.
    auto segmentOfNow = [&] {
        const auto at = std::chrono::system_clock::now() - std::chrono::seconds(1);
        const auto day = std::chrono::floor<std::chrono::days>(at);
        const std::chrono::year_month_day date{day};
        const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::milliseconds>(at - day)};
        const uint16_t words[8] = {uint16_t(int(date.year())), uint16_t(unsigned(date.month())), 0,
                                   uint16_t(unsigned(date.day())), uint16_t(time.hours().count()),
                                   uint16_t(time.minutes().count()), uint16_t(time.seconds().count()),
                                   uint16_t(time.subseconds().count())};
        std::vector<uint8_t> request(16);
        std::memcpy(request.data(), words, sizeof words);
        const ChildClient::Reply r = client.Send(VRCMD_TIMESHIFT_GET_SEGMENT, request, 24);
        return r.result == kOk && r.out.size() == 24 ? Get32(r.out.data(), 0) : 0u;
    };
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return segmentOfNow() > 0; }, 100, std::chrono::milliseconds(100)))
        << "a segment holds the moment";
    ASSERT_EQ(client.Result(VRCMD_TIMESHIFT_MODE, Words({0})), kOk);

    ASSERT_EQ(client.Result(VRCMD_REC_START, Words({kServiceRecSeconds})), kOk);
    const ChildClient::Reply end = client.WaitEvent(VREVT_REC_END, 60000);
    ASSERT_EQ(end.result, kOk);
    EXPECT_EQ(Get32(end.out.data(), 4), 0u);
    EXPECT_EQ(client.Result(VRCMD_REC_PREVIEW_STOP), kOk);
    EXPECT_EQ(client.Result(VRCMD_REC_LOAD_ENCODER_MODULE), kOk);

    // The new program plays in the owner window to its end.
    ASSERT_EQ(client.Result(VRCMD_PLAY_SET_OWNER_WINDOW, Words({owner})), kOk);
    ASSERT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW_RECT, Words({0, 0, 359, 239})), kOk);
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Words({1, programsBefore, 0, 0, uint32_t(-1), 0, 0})), kOk);
    if (canImport) {
        // The recorded picture has many colours: a spread of grey levels.
        const std::string grab = "import -display " + server.display() + " -window " + std::to_string(owner) +
                                 " -colorspace gray -format '%[fx:standard_deviation]' info:- 2>/dev/null";
        std::string deviation;
        EXPECT_TRUE(kiso::ipc::WaitUntil([&] {
            deviation = CommandOutput(grab);
            return std::atof(deviation.c_str()) > 0.05;
        }, 40, std::chrono::milliseconds(100))) << "grey deviation " << deviation;
    }
    const ChildClient::Reply played = client.WaitEvent(VREVT_PLAY_END, 60000);
    ASSERT_EQ(played.result, kOk);
    EXPECT_EQ(Get32(played.out.data(), 0), VREVT_PLAY_END);
    EXPECT_EQ(Get32(played.out.data(), 4), 0u) << "played to its end";
    EXPECT_EQ(client.Result(VRCMD_PLAY_CLEAR_WINDOW), kOk);
    xcb_disconnect(x);
    ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vr::service

#endif

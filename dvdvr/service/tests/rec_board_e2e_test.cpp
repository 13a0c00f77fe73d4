// A recording through the service from end to end: the service core with
// the AV file-system plug-in (qelAvfs.so) on an emulated DVD-RAM that
// mkudffs formatted, the playback plug-in and the encoder plug-in
// (CapturePlug.so) running the board encoder module (BoardCapture.so) over
// the simulated board; its client in a child process mounts, loads, sets
// the mode, previews, records five seconds and waits for the end. The disc
// is then read by outside tools.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/e2e/udf_image_file.h"
#include "dvdvr/navpatch/vie_api.h"
#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "platform/home/home.h"
#include "platform/ipc/pid_file.h"
#include "platform/testing/command_output.h"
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
        config.plugins[1] = {PLAYBACK_PLUGIN, 0, {kModuleTypeDecoder, 1, 0, 0, {}}};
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

    kiso::ipc::PidFile pidFile;
    ChildClient client;
    std::unique_ptr<VrHost> host;
    std::thread loop;
};

TEST_F(ServiceBoardRecording, FiveSecondsReachTheDisc) {
    const uint32_t drive = uint32_t(letters[0][0] - 'A');
    ASSERT_EQ(client.Result(VRCMD_DISC_MOUNT, Words({drive, 0})), kOk);
    const ChildClient::Reply before = client.Send(VRCMD_EDIT_GET_COUNT, Words({1}), 4);
    ASSERT_EQ(before.result, kOk);
    const uint32_t programsBefore = Get32(before.out.data(), 0);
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

}  // namespace
}  // namespace vr::service

#endif

// Recording from the simulated tuner board onto a DVD-RAM image from end
// to end: the engine (VREngine.so, loaded at run time) with the AV
// file-system plug-in (qelAvfs.so) on an emulated drive that mkudffs
// formatted and the encoder plug-in (CapturePlug.so), whose graph runs the
// board encoder module (BoardCapture.so) over the simulated board. The
// host drives the plug-in through the engine's extra commands: the
// registry path, the channel, the module and the run of the graph, after
// each allocation of the recording resources (freeing them takes the
// graph down). The disc is then read by outside tools and by the engine.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/e2e/engine_library.h"
#include "dvdvr/e2e/udf_image_file.h"
#include "dvdvr/engine/tests/stop_recorder.h"
#include "dvdvr/navpatch/vie_api.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_record.h"
#include "vr/vr_result.h"

// The recordings run in real time (the board paces its stream): about
// 40 s, so only in the optimised build.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

namespace {

using kiso::e2e::ReadWithUdfread;
using kiso::testing::CommandOutput;

// The plug-in's extra commands and their arguments.
constexpr int32_t kBoardRecSetRegistryPath = 0x10000002;
constexpr int32_t kBoardRecTunerControl = 0x10000003;
constexpr int32_t kBoardRecLoadModule = 0x10000011;
constexpr int32_t kBoardRecRunGraph = 0x10000014;
constexpr uintptr_t kBoardRecTunerChannel = 4;
constexpr uintptr_t kBoardRecLocalMachine = 0x80000002u;
constexpr char kBoardRecKey[] = "Software\\kiso\\encoder";
// The graph's monitor: stop on signal loss, report it, after one round.
struct BoardRecMonitor {
    uint32_t options = (1u << 1) | (1u << 8);
    uint32_t interval = 0;
    uint32_t noSignalTolerance = 1;
    uint32_t spare1 = 0, spare2 = 0;
};
static_assert(sizeof(BoardRecMonitor) == 20);

// Terrestrial channels 1 and 2 and their carriers: one station plays an
// MPEG-2 / MP2 file, the other is encoded live (colour bars and a tone).
constexpr uint32_t kFileChannel = 1, kFileCarrierKhz = 91250;
constexpr uint32_t kLiveChannel = 2, kLiveCarrierKhz = 97250;
constexpr int32_t kLimitedFrames = 300;
constexpr int32_t kFramesBeforeLoss = 120;  // 4 s
constexpr size_t kBoardRecPack = 2048;
constexpr uint32_t kEncoderModules = vr::kCategoryEncoder;
constexpr uint32_t kFsModules = vr::kModuleTypeFileSystem;

struct BoardRecEngine : kiso::e2e::EngineLibrary {
#define KISO_BOARD_REC_CALL(name) decltype(::name)* name = Bind<decltype(::name)>(#name);
    KISO_BOARD_REC_CALL(VRSetPluginList)
    KISO_BOARD_REC_CALL(VRInitialize)
    KISO_BOARD_REC_CALL(VRTerminate)
    KISO_BOARD_REC_CALL(VRMgExtraCommand)
    KISO_BOARD_REC_CALL(VRDiscMount)
    KISO_BOARD_REC_CALL(VRDiscUnMount)
    KISO_BOARD_REC_CALL(VRRecAllocResources)
    KISO_BOARD_REC_CALL(VRRecStart)
    KISO_BOARD_REC_CALL(VRRecGetStatus)
    KISO_BOARD_REC_CALL(VRRecFreeResources)
    KISO_BOARD_REC_CALL(VRFldGetNumofPGPL)
    KISO_BOARD_REC_CALL(VRFldGetPGPLInfo)
#undef KISO_BOARD_REC_CALL
};

struct BoardRecStop {
    int32_t cause = 0;
    vr::VrRecStopInfo info{};
    int32_t Frames() const { return int32_t((info.endPtm[0] - info.startPtm[0]) / 3003); }
};

class BoardRecStops : public vr::testing::StopRecorder<BoardRecStop> {
public:
    static BoardRecStops& Get() {
        static BoardRecStops s;
        return s;
    }
    static int32_t Callback(const vr::PortInfo*, int32_t cause, const vr::VrRecStopInfo* info, intptr_t) {
        Get().Add({cause, info ? *info : vr::VrRecStopInfo{}});
        return 0;
    }
};

class BoardRecording : public kiso::avfs::testing::EmulatedDrives {
protected:
    void SetUp() override {
        EmulatedDrives::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"ffmpeg", "ffprobe", "udfinfo"})
            if (CommandOutput(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
        ::setenv("KISO_BOARD", "sim", 1);
        ASSERT_NO_FATAL_FAILURE(Stations());
        BoardRecStops::Get().Clear();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(Drives(1));
    }
    // The board's two stations; the first plays a short DVD stream in a loop.
    void Stations() {
        const std::string complaint = kiso::e2e::WriteBoardStations(home.path(), {kFileCarrierKhz, kLiveCarrierKhz});
        ASSERT_TRUE(complaint.empty()) << complaint;
    }
    void Start() {
        const char* plugins[] = {QELAVFS_PLUGIN, CAPTURE_PLUGIN};
        ASSERT_EQ(engine.VRSetPluginList(2, plugins, 0), vr::kOk);
        ASSERT_EQ(engine.VRInitialize(0), vr::kOk);
    }
    void ForgetDrives() override {
        vr::PortInfo any{kFsModules, 1, 0, 0, {}};
        EXPECT_EQ(engine.VRMgExtraCommand(kFsModules, vr::kPlugTypeFsio, &any, 0x100FF, nullptr, nullptr), 0);
    }
    void UnmountAll() override {
        engine.VRTerminate(0);
        ::unlink((home.path() + "/board/inject").c_str());
    }

    vr::VrDiscHandle* Mount() {
        const vr::PortInfo port{kFsModules, static_cast<uint32_t>(letters[0][0] - 'A' + 1), 0, 0, {}};
        int32_t err = 1;
        vr::VrDiscHandle* disc = engine.VRDiscMount(&port, 3, &err, nullptr);
        EXPECT_NE(disc, nullptr) << std::hex << err;
        return disc;
    }

    int32_t Command(int32_t code, void* in, void* out) {
        return engine.VRMgExtraCommand(kEncoderModules, vr::kPlugTypeEnc, &tuner_port, code, in, out);
    }

    // One recording of the channel: the resources, then the graph loaded
    // and run, the start, and (when `during` is given) what the test does
    // while it records. Returns the host's stop.
    template <typename During>
    BoardRecStop Record(vr::VrDiscHandle* disc, uint32_t channel, int32_t frames, During&& during) {
        const size_t before = BoardRecStops::Get().Wait(0).size();
        const vr::VrRecClientBlock client{BoardRecStops::Callback, {}};
        int32_t err = 0;
        vr::VrRecResource* rec = engine.VRRecAllocResources(disc, &tuner_port, &client, nullptr, &err, 0);
        EXPECT_NE(rec, nullptr) << std::hex << err;
        if (!rec) return {};
        EXPECT_EQ(Command(kBoardRecSetRegistryPath, reinterpret_cast<void*>(kBoardRecLocalMachine),
                          const_cast<char*>(kBoardRecKey)),
                  0);
        uint32_t tune = channel;
        EXPECT_EQ(Command(kBoardRecTunerControl, reinterpret_cast<void*>(kBoardRecTunerChannel), &tune), 0);
        char module[] = BOARD_CAPTURE_MODULE;
        const int32_t loaded = Command(kBoardRecLoadModule, module, nullptr);
        EXPECT_EQ(loaded, 0) << std::hex << loaded;
        BoardRecMonitor monitor;
        const int32_t ran = Command(kBoardRecRunGraph, &monitor, nullptr);
        EXPECT_EQ(ran, 0) << std::hex << ran;
        BoardRecStop stop;
        if (loaded == 0 && ran == 0) {
            const int32_t started = engine.VRRecStart(rec, vr::kRecMovie, frames, nullptr, 0, 0, 0);
            EXPECT_EQ(started, vr::kOk) << std::hex << started;
            if (started == vr::kOk) {
                during(rec);
                const auto stops = BoardRecStops::Get().Wait(before + 1);
                EXPECT_GT(stops.size(), before) << "no stop";
                if (stops.size() > before) stop = stops[before];
            }
        }
        EXPECT_EQ(engine.VRRecFreeResources(rec, 0), vr::kOk);
        return stop;
    }
    BoardRecStop Record(vr::VrDiscHandle* disc, uint32_t channel, int32_t frames) {
        return Record(disc, channel, frames, [](vr::VrRecResource*) {});
    }

    std::vector<int32_t> ProgramDurations(vr::VrDiscHandle* disc) {
        std::vector<int32_t> out;
        const int32_t n = engine.VRFldGetNumofPGPL(disc, 0, 0);
        for (int32_t id = 1; id <= n; ++id) {
            vr::VrPgPlInfo info{};
            EXPECT_EQ(engine.VRFldGetPGPLInfo(disc, 0, id, &info, 0), 0);
            out.push_back(info.duration);
        }
        return out;
    }

    BoardRecEngine engine;
    vr::PortInfo tuner_port{vr::kModuleTypeEncoder, 0, 2, 0, {}};
};

// The disc as outside tools read it after the session: closed, the
// navigation data and its backup equal, every VOB opening with a pack
// that carries a system header, MPEG-2 video and MP2 sound that decode,
// as many pictures as the programs last.
void CheckBoardRecordedDisc(const std::string& image, const std::string& scratch, int32_t frames,
                            int32_t programs) {
    EXPECT_EQ(kiso::e2e::UdfinfoValue(image, "integrity"), "closed");
    const auto movie = ReadWithUdfread(image, "/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_FALSE(movie.empty());
    const auto ifo = ReadWithUdfread(image, "/DVD_RTAV/VR_MANGR.IFO");
    ASSERT_GT(ifo.size(), 512u);
    EXPECT_EQ(ifo, ReadWithUdfread(image, "/DVD_RTAV/VR_MANGR.BUP"));
    ASSERT_EQ(VIE_GetPgNum(ifo.data(), uint32_t(ifo.size()), 0), programs);
    for (int32_t pg = 1; pg <= programs; ++pg) {
        std::vector<VieVroEntry> vobs(8);
        const int32_t n = VIE_GetVroData(ifo.data(), uint32_t(ifo.size()), uint32_t(pg), 0, vobs.data(), 0);
        ASSERT_GE(n, 1) << "program " << pg;
        for (int32_t k = 0; k < n; ++k) {
            const size_t at = size_t(vobs[size_t(k)].start) * kBoardRecPack;
            ASSERT_LE(at + kBoardRecPack, movie.size());
            EXPECT_EQ(std::memcmp(&movie[at], "\0\0\1\xBA", 4), 0) << "program " << pg;
            EXPECT_EQ(std::memcmp(&movie[at + 14], "\0\0\1\xBB", 4), 0) << "program " << pg << " VOB " << k;
        }
    }
    const std::string vro = scratch + "/VR_MOVIE.VRO";
    std::ofstream(vro, std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const std::string streams =
        CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + vro + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("mp2"), std::string::npos) << streams;
    EXPECT_EQ(CommandOutput("ffmpeg -nostdin -v error -xerror -i '" + vro + "' -map 0:v -f null - 2>&1"), "");
    const std::string counted = CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                              "stream=nb_read_frames -of csv=p=0 '" + vro + "'");
    EXPECT_EQ(std::atoi(counted.c_str()), frames) << counted;
}

// Three recordings from the simulated board: a looped station, a live-encoded
// one, and one ended by a signal loss; the disc is then read back whole.
TEST_F(BoardRecording, TunedStationsReachTheDiscIntact) {
    vr::VrDiscHandle* disc = Mount();
    ASSERT_NE(disc, nullptr);

    // The file station, 300 frames.
    const BoardRecStop first = Record(disc, kFileChannel, kLimitedFrames);
    EXPECT_EQ(first.cause, 1) << std::hex << first.cause;
    EXPECT_EQ(first.info.vobId, 1);
    EXPECT_EQ(first.Frames(), kLimitedFrames);

    // The live station, 300 more.
    const BoardRecStop second = Record(disc, kLiveChannel, kLimitedFrames);
    EXPECT_EQ(second.cause, 1) << std::hex << second.cause;
    EXPECT_EQ(second.info.vobId, 2);
    EXPECT_EQ(second.Frames(), kLimitedFrames);

    // No limit: the station goes after four seconds; what was written stays.
    const std::string inject = home.path() + "/board/inject";
    const BoardRecStop third = Record(disc, kLiveChannel, INT32_MAX, [&](vr::VrRecResource* rec) {
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        vr::PiStatusRecord status{};
        while (std::chrono::steady_clock::now() < bound) {
            status = vr::PiStatusRecord{0, sizeof status, 0, {}};
            engine.VRRecGetStatus(rec, &status, nullptr);
            if (int32_t(status.values[0]) >= kFramesBeforeLoss) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_GE(int32_t(status.values[0]), kFramesBeforeLoss);
        std::ofstream(inject) << "signal-loss\n";
    });
    ::unlink(inject.c_str());
    EXPECT_EQ(third.cause, 4) << std::hex << third.cause;
    EXPECT_EQ(third.info.vobId, 3);
    EXPECT_GE(third.Frames(), kFramesBeforeLoss);

    const std::vector<int32_t> durations = ProgramDurations(disc);
    ASSERT_EQ(durations.size(), 3u);
    EXPECT_EQ(durations, (std::vector<int32_t>{first.Frames(), second.Frames(), third.Frames()}));
    EXPECT_EQ(engine.VRDiscUnMount(disc, 0, 0), 0);
    engine.VRTerminate(0);

    int32_t frames = 0;
    for (int32_t d : durations) frames += d;
    ASSERT_NO_FATAL_FAILURE(CheckBoardRecordedDisc(images[0], home.path(), frames, int32_t(durations.size())));

    // The engine takes the disc back.
    ASSERT_NO_FATAL_FAILURE(Start());
    disc = Mount();
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(ProgramDurations(disc), durations);
    EXPECT_EQ(engine.VRDiscUnMount(disc, 0, 0), 0);
}

}  // namespace

#endif

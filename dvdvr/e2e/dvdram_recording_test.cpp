// Recording onto a DVD-RAM image from end to end: the engine (VREngine.so)
// with the AV file-system plug-in (qelAvfs.so over qelAvudf) on an emulated
// drive whose image mkudffs formatted, and the replay encoder delivering a
// program stream made by ffmpeg. The disc is then read by outside tools
// (udfinfo, 7z, ffprobe, ffmpeg), by the patch library and by the engine
// again. The programs are also played back through the decoder plug-in
// (PlaybackPlug.so) into null renderers, and what they show is compared
// with what ffmpeg decodes from the same packs.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dvdvr/avfs/tests/avfs_image.h"
#include "dvdvr/avfs/tests/emulated_disc.h"
#include "dvdvr/e2e/engine_library.h"
#include "dvdvr/e2e/udf_image_file.h"
#include "dvdvr/e2e/replay_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/engine/tests/stop_recorder.h"
#include "dvdvr/navpatch/vie_api.h"
#include "platform/com/factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/media/reference_filters.h"
#include "vr/vr_cell_table.h"
#include "vr/vr_engine.h"
#include "vr/vr_folder.h"
#include "vr/vr_record.h"
#include "vr/vr_result.h"

namespace {

using kiso::avfs::testing::ReadFile;
using kiso::e2e::ReadWithUdfread;
using kiso::testing::CommandOutput;

constexpr uint32_t kFs = vr::kModuleTypeFileSystem;
constexpr int32_t kSelectProgram = 0;
constexpr int32_t kSelectPlaylist = 1;
constexpr int32_t kNewPlaylist = -1;
constexpr int32_t kRecordings = 3;
// The fixture's VOBUs start every 18 frames (0, 18, .., 108) in its 120.
constexpr int32_t kSplitFrame = 54;       // program 1 splits here
constexpr int32_t kDeleteStart = 30;      // program 3 loses [36, 72): the range
constexpr int32_t kDeleteFrames = 50;     // shrinks to the VOBU boundaries inside
constexpr int32_t kDeleted = 36;
constexpr int32_t kPrograms = kRecordings + 1;  // the split adds one
constexpr int32_t kEntryPointFrame = 54;  // a VOBU start of the stream
constexpr int32_t kTextBytes = 128;
constexpr size_t kPack = 2048;
const std::string kFixture = E2E_TEST_DATA "/ntsc_cgop.mpg";

using kiso::e2e::EngineLibrary;

// The engine's calls the session makes.
struct Engine : EngineLibrary {
#define KISO_E2E_ENGINE_CALL(name) decltype(::name)* name = Bind<decltype(::name)>(#name);
    KISO_E2E_ENGINE_CALL(VRSetPluginList)
    KISO_E2E_ENGINE_CALL(VRInitialize)
    KISO_E2E_ENGINE_CALL(VRTerminate)
    KISO_E2E_ENGINE_CALL(VRMgExtraCommand)
    KISO_E2E_ENGINE_CALL(VRDiscMount)
    KISO_E2E_ENGINE_CALL(VRDiscUnMount)
    KISO_E2E_ENGINE_CALL(VRRecAllocResources)
    KISO_E2E_ENGINE_CALL(VRRecStart)
    KISO_E2E_ENGINE_CALL(VRRecFreeResources)
    KISO_E2E_ENGINE_CALL(VRCtLoad)
    KISO_E2E_ENGINE_CALL(VRCtFree)
    KISO_E2E_ENGINE_CALL(VRCtGetNumofCell)
    KISO_E2E_ENGINE_CALL(VRCtGetCellDuration)
    KISO_E2E_ENGINE_CALL(VRCtSave)
    KISO_E2E_ENGINE_CALL(VRCtSetEP)
    KISO_E2E_ENGINE_CALL(VRCtGetNumofEPs)
    KISO_E2E_ENGINE_CALL(VRCtGetEPFrame)
    KISO_E2E_ENGINE_CALL(VRFldGetNumofPGPL)
    KISO_E2E_ENGINE_CALL(VRFldGetPGPLInfo)
    KISO_E2E_ENGINE_CALL(VRFldSetPrimaryText)
    KISO_E2E_ENGINE_CALL(VRFldGetPrimaryText)
    KISO_E2E_ENGINE_CALL(VRFldSetItemText)
    KISO_E2E_ENGINE_CALL(VRFldGetItemText)
    KISO_E2E_ENGINE_CALL(VRPgSplitPGAt)
    KISO_E2E_ENGINE_CALL(VRPgDeletePartofPGAt)
    KISO_E2E_ENGINE_CALL(VRPgSetEP)
    KISO_E2E_ENGINE_CALL(VRPlyAllocResources)
    KISO_E2E_ENGINE_CALL(VRPlyFreeResources)
    KISO_E2E_ENGINE_CALL(VRPlyStartOverlayWindow)
    KISO_E2E_ENGINE_CALL(VRPlyStartPGPL)
    KISO_E2E_ENGINE_CALL(VRPlyStart)
    KISO_E2E_ENGINE_CALL(VRPlySeek)
    KISO_E2E_ENGINE_CALL(VRPlyStop)
#undef KISO_E2E_ENGINE_CALL
};

// What the host's stop callback received, in order.
struct HostStop {
    int32_t cause;
    vr::VrRecStopInfo info;
};

class HostStops : public vr::testing::StopRecorder<HostStop> {
public:
    static HostStops& Get() {
        static HostStops s;
        return s;
    }
    static int32_t Callback(const vr::PortInfo*, int32_t cause, const vr::VrRecStopInfo* info, intptr_t) {
        Get().Add({cause, info ? *info : vr::VrRecStopInfo{}});
        return 0;
    }
};

// A program or playlist as the engine shows it: its duration, its cells'
// durations and its entry points, in frames, its primary text and its item
// text (empty when it has none).
struct Title {
    int32_t duration = 0;
    std::vector<int32_t> cells;
    std::vector<int32_t> entryPoints;
    std::vector<uint8_t> text;
    std::vector<uint8_t> itemText;
    bool operator==(const Title&) const = default;
};

// What a mounted disc holds, as the engine shows it.
struct DiscContents {
    std::vector<Title> programs;
    std::vector<Title> playlists;
    bool operator==(const DiscContents&) const = default;

    int32_t ProgramFrames() const {
        int32_t sum = 0;
        for (const Title& t : programs) sum += t.duration;
        return sum;
    }
};

// A primary text: the ASCII half, then the other half.
std::vector<uint8_t> PrimaryText(const std::string& ascii, const std::string& other) {
    std::vector<uint8_t> text(kTextBytes, 0);
    std::memcpy(text.data(), ascii.data(), std::min<size_t>(ascii.size(), kTextBytes / 2));
    std::memcpy(text.data() + kTextBytes / 2, other.data(), std::min<size_t>(other.size(), kTextBytes / 2));
    return text;
}

std::vector<Title> Titles(Engine& engine, vr::VrDiscHandle* disc, int32_t selector) {
    std::vector<Title> titles;
    const int32_t count = engine.VRFldGetNumofPGPL(disc, selector, 0);
    EXPECT_GE(count, 0) << std::hex << count;
    for (int32_t id = 1; id <= count; ++id) {
        Title t;
        vr::VrPgPlInfo info{};
        EXPECT_EQ(engine.VRFldGetPGPLInfo(disc, selector, id, &info, 0), 0);
        t.duration = info.duration;
        t.text.resize(kTextBytes);
        EXPECT_EQ(engine.VRFldGetPrimaryText(disc, selector, id, t.text.data(), 0), 0);
        std::vector<uint8_t> item(256);
        const int32_t itemSize = engine.VRFldGetItemText(disc, selector, id, int32_t(item.size()), item.data(), 0);
        if (itemSize > 0 && size_t(itemSize) <= item.size()) t.itemText.assign(item.begin(), item.begin() + itemSize);
        int32_t err = 0;
        vr::VrCellTable* table = engine.VRCtLoad(disc, selector, id, &err, 0);
        EXPECT_NE(table, nullptr) << std::hex << err;
        if (!table) break;
        const int32_t cells = engine.VRCtGetNumofCell(disc, table, 0);
        for (int32_t c = 1; c <= cells; ++c) t.cells.push_back(engine.VRCtGetCellDuration(disc, table, c, 0));
        const int32_t eps = engine.VRCtGetNumofEPs(disc, table, 0);
        for (int32_t e = 1; e <= eps; ++e) t.entryPoints.push_back(engine.VRCtGetEPFrame(disc, table, e, 0));
        EXPECT_EQ(engine.VRCtFree(disc, table, 0), 0);
        titles.push_back(std::move(t));
    }
    return titles;
}

DiscContents Contents(Engine& engine, vr::VrDiscHandle* disc) {
    return {Titles(engine, disc, kSelectProgram), Titles(engine, disc, kSelectPlaylist)};
}

// The first pack of each VOBU of the fixture: a pack with a system header
// and the navigation packet (private stream 2) after it.
std::vector<std::vector<uint8_t>> VobuStartPacks() {
    const std::vector<uint8_t> stream = ReadFile(kFixture);
    std::vector<std::vector<uint8_t>> packs;
    for (size_t at = 0; at + kPack <= stream.size(); at += kPack) {
        const uint8_t* p = &stream[at];
        const size_t pes = 14 + 6 + size_t(p[18] << 8 | p[19]);
        if (std::memcmp(p + 14, "\0\0\1\xBB", 4) == 0 && pes + 4 <= kPack &&
            std::memcmp(p + pes, "\0\0\1\xBF", 4) == 0)
            packs.emplace_back(p, p + kPack);
    }
    return packs;
}


// key=value lines of a tool's output.
std::map<std::string, std::string> KeyValues(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (const size_t eq = line.find('='); eq != std::string::npos && !out.count(line.substr(0, eq)))
            out[line.substr(0, eq)] = line.substr(eq + 1);
        at = end + 1;
    }
    return out;
}

class DvdRamRecording : public kiso::avfs::testing::EmulatedDrives {
protected:
    void SetUp() override {
        EmulatedDrives::SetUp();
        if (IsSkipped()) return;
        for (const char* tool : {"ffmpeg", "ffprobe", "7z", "udfinfo"})
            if (CommandOutput(std::string("command -v ") + tool).empty()) GTEST_SKIP() << tool << " missing";
        ASSERT_GT(setStream(kFixture.c_str()), 3);
        HostStops::Get().Clear();
        Start();
        ASSERT_NO_FATAL_FAILURE(Drives(1));
    }
    void Start() {
        std::vector<const char*> plugins = {QELAVFS_PLUGIN, replay.path().c_str()};
        plugins.insert(plugins.end(), more_plugins.begin(), more_plugins.end());
        ASSERT_EQ(engine.VRSetPluginList(int32_t(plugins.size()), plugins.data(), 0), vr::kOk);
        ASSERT_EQ(engine.VRInitialize(0), vr::kOk);
    }
    void ForgetDrives() override {
        vr::PortInfo any{kFs, 1, 0, 0, {}};
        EXPECT_EQ(engine.VRMgExtraCommand(kFs, vr::kPlugTypeFsio, &any, 0x100FF, nullptr, nullptr), 0);
    }
    void UnmountAll() override { engine.VRTerminate(0); }

    vr::VrDiscHandle* Mount() {
        const vr::PortInfo port{kFs, static_cast<uint32_t>(letters[0][0] - 'A' + 1), 0, 0, {}};
        int32_t err = 1;
        vr::VrDiscHandle* disc = engine.VRDiscMount(&port, 3, &err, nullptr);
        EXPECT_NE(disc, nullptr) << std::hex << err;
        EXPECT_EQ(err, 0);
        return disc;
    }

    // One movie recording of the whole stream; the host's stop.
    HostStop Record(vr::VrDiscHandle* disc) {
        const size_t before = HostStops::Get().Wait(0).size();
        const vr::PortInfo port{vr::kModuleTypeEncoder, 0, 0, 0, {}};
        const vr::VrRecClientBlock client{HostStops::Callback, {}};
        int32_t err = 0;
        vr::VrRecResource* rec = engine.VRRecAllocResources(disc, &port, &client, nullptr, &err, 0);
        EXPECT_NE(rec, nullptr) << std::hex << err;
        if (!rec) return {};
        EXPECT_EQ(engine.VRRecStart(rec, vr::kRecMovie, 600, nullptr, 0, 0, 0), vr::kOk);
        const auto stops = HostStops::Get().Wait(before + 1);
        EXPECT_EQ(engine.VRRecFreeResources(rec, 0), vr::kOk);
        return stops.size() > before ? stops[before] : HostStop{};
    }

    // The edits of the session, made between recording and unmounting:
    // program 1 split in two, a middle part of the second recording (now
    // program 3) deleted, a primary text on every program, an item text
    // and an entry point on program 4, and a playlist of program 3 with an
    // entry point of its own. Returns what the disc holds afterwards, which
    // the outside checks and the remount compare with.
    DiscContents Edit(vr::VrDiscHandle* disc) {
        const DiscContents recorded = Contents(engine, disc);
        EXPECT_EQ(recorded.programs.size(), size_t(kRecordings));
        if (recorded.programs.size() != size_t(kRecordings)) return recorded;
        const int32_t whole = recorded.programs[0].duration;

        EXPECT_EQ(engine.VRPgSplitPGAt(disc, 1, kSplitFrame, 0), kSplitFrame);
        EXPECT_EQ(engine.VRFldGetNumofPGPL(disc, kSelectProgram, 0), kPrograms);
        vr::VrDeleteResult deleted{{7, 9}, -1, -1, -1, -1};
        EXPECT_EQ(engine.VRPgDeletePartofPGAt(disc, 3, kDeleteStart, kDeleteFrames, 1, &deleted, 0), 0);
        EXPECT_EQ(deleted.callerWords[0] + deleted.callerWords[1], 16) << "the caller's words are left alone";
        EXPECT_EQ(deleted.playlistsDeleted + deleted.cellsRemoved + deleted.playlistsChanged, 0) << "no playlists yet";

        for (int32_t pg = 1; pg <= kPrograms; ++pg) {
            const std::string n = std::to_string(pg);
            const auto text = PrimaryText("Program " + n, "\xB0 " + n);
            EXPECT_EQ(engine.VRFldSetPrimaryText(disc, kSelectProgram, pg, text.data(), 0), 0) << "program " << pg;
        }
        // Item text entries: a type code, the length, the bytes.
        const uint8_t item[] = {0x30, 5, 'D', 'r', 'a', 'm', 'a', 0x31, 3, 'N', 'e', 'w'};
        EXPECT_EQ(engine.VRFldSetItemText(disc, kSelectProgram, 4, int32_t(sizeof item), item, 0), 0);
        EXPECT_GE(engine.VRPgSetEP(disc, 4, kEntryPointFrame, 0), 0);

        int32_t err = 0;
        vr::VrCellTable* table = engine.VRCtLoad(disc, kSelectProgram, 3, &err, 0);
        EXPECT_NE(table, nullptr) << std::hex << err;
        if (table) {
            EXPECT_EQ(engine.VRCtSetEP(disc, table, kEntryPointFrame, 0), 1);
            EXPECT_EQ(engine.VRCtSave(disc, kNewPlaylist, table, 0), 0);
            EXPECT_EQ(engine.VRCtFree(disc, table, 0), 0);
        }
        const auto playlistText = PrimaryText("Playlist", "\xB0 PL");
        EXPECT_EQ(engine.VRFldSetPrimaryText(disc, kSelectPlaylist, 1, playlistText.data(), 0), 0);

        const DiscContents edited = Contents(engine, disc);
        if (edited.programs.size() == size_t(kPrograms)) {
            EXPECT_EQ(edited.programs[0].cells, std::vector<int32_t>{kSplitFrame});
            EXPECT_EQ(edited.programs[1].cells, std::vector<int32_t>{whole - kSplitFrame});
            EXPECT_EQ(edited.programs[2].cells, (std::vector<int32_t>{36, whole - 72}));
            EXPECT_EQ(edited.programs[2].duration, recorded.programs[1].duration - kDeleted);
            EXPECT_EQ(edited.programs[3].entryPoints, std::vector<int32_t>{kEntryPointFrame});
            EXPECT_EQ(edited.programs[3].itemText, std::vector<uint8_t>(std::begin(item), std::end(item)));
            EXPECT_EQ(edited.programs[0].text, PrimaryText("Program 1", "\xB0 1"));
        }
        return edited;
    }

    Engine engine;
    std::vector<const char*> more_plugins;
    fake::FakeLibrary replay{"VRReplayEnc"};
    decltype(ReplayEncSetStream)* setStream = replay.Export<decltype(ReplayEncSetStream)>("ReplayEncSetStream");
};

TEST_F(DvdRamRecording, RecordedProgramsReachTheDiscIntact) {
    const auto before = KeyValues(CommandOutput("udfinfo '" + images[0] + "' 2>/dev/null"));

    // The session: three recordings, the edits, unmount.
    vr::VrDiscHandle* disc = Mount();
    ASSERT_NE(disc, nullptr);
    int32_t recorded = 0;
    for (int i = 0; i < kRecordings; ++i) {
        const HostStop stop = Record(disc);
        EXPECT_EQ(stop.cause, 1) << std::hex << stop.cause;
        EXPECT_EQ(stop.info.vobId, i + 1);
        recorded += int32_t((stop.info.endPtm[0] - stop.info.startPtm[0]) / 3003);
    }
    const DiscContents contents = Edit(disc);
    ASSERT_EQ(contents.programs.size(), size_t(kPrograms));
    const int32_t frames = contents.ProgramFrames();
    EXPECT_EQ(frames, recorded - kDeleted);
    for (const Title& t : contents.programs) {
        int32_t cells = 0;
        for (int32_t d : t.cells) cells += d;
        EXPECT_EQ(cells, t.duration);
    }
    ASSERT_EQ(contents.playlists.size(), 1u);
    EXPECT_EQ(contents.playlists[0].cells, contents.programs[2].cells);
    EXPECT_EQ(contents.playlists[0].entryPoints, std::vector<int32_t>{kEntryPointFrame});
    EXPECT_EQ(contents.playlists[0].text, PrimaryText("Playlist", "\xB0 PL"));
    EXPECT_EQ(engine.VRDiscUnMount(disc, 0, 0), 0);
    engine.VRTerminate(0);

    // The file system: closed, with the files and the space they take.
    // The deletion leaves the movie file holding the rest of the 16-sector
    // blocks it shares with the deleted range as allocated, unrecorded
    // extents, which 7z refuses to read ("Unsupported Method"); libudfread
    // reads the file, and 7z, where it reads it, must agree.
    const std::string out = home.path() + "/x";
    const std::string log = CommandOutput("7z x -y -o'" + out + "' '" + images[0] + "' 2>&1");
    const std::string rtav = out + "/DVD_RTAV";
    ASSERT_TRUE(std::filesystem::is_directory(rtav)) << log;
    const std::string vro = rtav + "/VR_MOVIE.VRO";
    const auto movie = ReadWithUdfread(images[0], "/DVD_RTAV/VR_MOVIE.VRO");
    ASSERT_FALSE(movie.empty());
    if (const auto seven = ReadFile(vro); seven != movie) {
        EXPECT_TRUE(seven.empty()) << "7z reads " << seven.size() << " bytes, libudfread " << movie.size();
        EXPECT_NE(log.find("Unsupported Method : DVD_RTAV/VR_MOVIE.VRO"), std::string::npos) << log;
        std::ofstream(vro, std::ios::binary).write(reinterpret_cast<const char*>(movie.data()),
                                                   std::streamsize(movie.size()));
    }
    size_t files = 0, dirs = 1, blocks = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(out)) {
        if (e.is_directory()) {
            ++dirs;
        } else {
            ++files;
            blocks += (e.file_size() + kPack - 1) / kPack;
        }
    }
    const auto after = KeyValues(CommandOutput("udfinfo '" + images[0] + "' 2>/dev/null"));
    EXPECT_EQ(after.at("integrity"), "closed");
    EXPECT_EQ(after.at("numfiles"), std::to_string(files));
    EXPECT_EQ(after.at("numdirs"), std::to_string(dirs));
    const long taken = std::stol(before.at("freeblocks")) - std::stol(after.at("freeblocks"));
    EXPECT_GE(taken, long(blocks + files + dirs - 1)) << "data and one entry per file or folder";
    EXPECT_LE(taken, long(blocks) + 256) << "no more than the data and a little metadata";

    // The navigation data: the backup equals it, the patch library takes it.
    const auto ifo = ReadFile(rtav + "/VR_MANGR.IFO");
    ASSERT_GT(ifo.size(), 512u);
    EXPECT_EQ(ifo, ReadFile(rtav + "/VR_MANGR.BUP"));
    ASSERT_EQ(VIE_GetPgNum(ifo.data(), uint32_t(ifo.size()), 0), kPrograms);

    // The movie file: every VOB starts where the navigation data says with a
    // VOBU start of the stream, and outside decoders read it whole.
    const auto starts = VobuStartPacks();
    ASSERT_FALSE(starts.empty());
    for (int32_t pg = 1; pg <= kPrograms; ++pg) {
        std::vector<VieVroEntry> vobs(8);
        const int32_t n = VIE_GetVroData(ifo.data(), uint32_t(ifo.size()), uint32_t(pg), 0, vobs.data(), 0);
        ASSERT_GE(n, 1) << "program " << pg;
        for (int32_t k = 0; k < n; ++k) {
            const size_t at = size_t(vobs[size_t(k)].start) * kPack;
            ASSERT_LE(at + kPack, movie.size());
            const std::vector<uint8_t> pack(movie.begin() + ptrdiff_t(at), movie.begin() + ptrdiff_t(at + kPack));
            EXPECT_NE(std::find(starts.begin(), starts.end(), pack), starts.end())
                << "program " << pg << " VOB at sector " << vobs[size_t(k)].start;
        }
    }
    const std::string streams = CommandOutput("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + vro + "'");
    EXPECT_NE(streams.find("mpeg2video"), std::string::npos) << streams;
    EXPECT_NE(streams.find("ac3"), std::string::npos) << streams;
    EXPECT_EQ(CommandOutput("ffmpeg -nostdin -v error -xerror -i '" + vro + "' -map 0:v -f null - 2>&1"), "");
    // AC-3 frames run across VOBU boundaries and the edits cut at VOBU
    // starts without rewriting data: where the deleted range was, the file
    // joins the head of one audio frame to the rest of another. That one
    // frame fails to decode (a player takes each VOB by itself); nothing
    // else may.
    const std::string audio = CommandOutput("ffmpeg -nostdin -v error -i '" + vro + "' -map 0:a -f null - 2>&1");
    int broken = 0;
    for (size_t at = 0; at < audio.size();) {
        const size_t end = std::min(audio.find('\n', at), audio.size());
        const std::string line = audio.substr(at, end - at);
        EXPECT_TRUE(line.rfind("[ac3 @", 0) == 0 || line.rfind("Error while decoding stream", 0) == 0) << audio;
        if (line.find("error decoding the audio block") != std::string::npos) ++broken;
        at = end + 1;
    }
    EXPECT_LE(broken, 1) << audio;
    const std::string counted = CommandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                                      "stream=nb_read_frames -of csv=p=0 '" + vro + "'");
    EXPECT_EQ(std::atoi(counted.c_str()), frames) << counted;

    // The engine takes the disc back as it left it.
    Start();
    disc = Mount();
    ASSERT_NE(disc, nullptr);
    EXPECT_EQ(Contents(engine, disc), contents);
    EXPECT_EQ(engine.VRDiscUnMount(disc, 0, 0), 0);
}

// --- playing the programs back ------------------------------------------------

// What the host's playback stop callback received.
struct PlyStop {
    int32_t frame, cause;
};

class PlyStops : public vr::testing::StopRecorder<PlyStop> {
public:
    static PlyStops& Get() {
        static PlyStops s;
        return s;
    }
    static int32_t Callback(const vr::PortInfo*, int32_t frame, int32_t cause, int32_t) {
        Get().Add({frame, cause});
        return 0;
    }
};

// The playback graph's renderers are null renderers here; the last video
// renderer made is kept for the test to read.
std::mutex& StandInMu() {
    static std::mutex mu;
    return mu;
}
kiso::com::ComPtr<kiso::media::IBaseFilter>& LastVideoStandIn() {
    static kiso::com::ComPtr<kiso::media::IBaseFilter> renderer;
    return renderer;
}
template <bool kVideo>
int32_t CreateStandInRenderer(const kiso::com::Guid* iid, void** out) {
    auto f = kiso::com::CreateInstance<kiso::media::IBaseFilter>(kiso::media::CLSID_NullRenderer);
    if (!f) return kiso::com::E_FAIL;
    if (kVideo) {
        std::lock_guard lk(StandInMu());
        LastVideoStandIn() = f;
    }
    return f->QueryInterface(*iid, out);
}

// The frame the null renderer shows, 720 x 480, as the picture path handed
// it (YUY2 through the overlay mixer, or I420).
struct ShownPicture {
    bool i420 = false;
    std::string bytes;
    bool operator==(const ShownPicture&) const = default;
};
ShownPicture ShownFrame(kiso::media::IBaseFilter* renderer) {
    auto readback = kiso::com::QueryAs<kiso::media::IVideoFrameReadback>(renderer);
    int32_t w = 0, h = 0;
    ShownPicture shown;
    if (!readback || readback->ReadLastFrameYuv(&w, &h, &shown.i420, &shown.bytes) != kiso::com::S_OK || w != 720 ||
        h != 480)
        return {};
    return shown;
}

// An I420 picture of 720 x 480 in YUY2, each chroma line serving two lines
// of luma, as the picture path packs one.
std::string Yuy2FromI420(const std::string& i420) {
    constexpr size_t kW = 720, kH = 480, kArea = kW * kH;
    std::string yuy2(kArea * 2, '\0');
    for (size_t y = 0; y < kH; ++y) {
        const size_t chroma_row = y / 2 * (kW / 2);
        for (size_t x = 0; x < kW; ++x) {
            yuy2[(y * kW + x) * 2] = i420[y * kW + x];
            yuy2[(y * kW + x) * 2 + 1] = i420[(x & 1 ? kArea * 5 / 4 : kArea) + chroma_row + x / 2];
        }
    }
    return yuy2;
}

// The PSNR of the luma (or the chroma) samples of two pictures in the same
// layout, I420 or YUY2.
double SamplePsnr(const std::string& a, const std::string& b, bool i420, bool luma) {
    if (a.size() != b.size() || a.empty()) return 0;
    const size_t luma_size = i420 ? a.size() * 2 / 3 : a.size();
    const size_t first = i420 ? (luma ? 0 : luma_size) : (luma ? 0 : 1);
    const size_t end = i420 && luma ? luma_size : a.size();
    const size_t step = i420 ? 1 : 2;
    double sum = 0;
    size_t count = 0;
    for (size_t i = first; i < end; i += step, ++count) {
        const double d = double(uint8_t(a[i])) - double(uint8_t(b[i]));
        sum += d * d;
    }
    const double mse = sum / double(count);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

template <typename F>
bool WaitUntil(F&& done, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class DvdRamPlayback : public DvdRamRecording {
protected:
    DvdRamPlayback() { more_plugins.push_back(PLAYBACK_PLUGIN); }
    void SetUp() override {
        KisoCom_RegisterClass(&kiso::media::CLSID_VideoRenderer, CreateStandInRenderer<true>);
        KisoCom_RegisterClass(&kiso::media::CLSID_DSoundRender, CreateStandInRenderer<false>);
        PlyStops::Get().Clear();
        DvdRamRecording::SetUp();
    }
    void TearDown() override {
        DvdRamRecording::TearDown();
        std::lock_guard lk(StandInMu());
        LastVideoStandIn().reset();
    }
    kiso::com::ComPtr<kiso::media::IBaseFilter> VideoStandIn() {
        std::lock_guard lk(StandInMu());
        return LastVideoStandIn();
    }
    // Waits for the next stop of the playback; {-1, -1} when none comes.
    PlyStop NextStop() {
        const auto stops = PlyStops::Get().Wait(++stops_seen);
        return stops.size() >= stops_seen ? stops[stops_seen - 1] : PlyStop{-1, -1};
    }

    size_t stops_seen = 0;
};

// One recording split in two at a VOBU start: each program played whole
// shows every frame its packs hold, ends once with its last frame and
// keeps it on the screen; a seek through the still-picture decoder to a
// frame inside a VOBU, and a start there, show that frame, as ffmpeg
// decodes it from the packs of the image.
TEST_F(DvdRamPlayback, ProgramsPlayWholeAndSeeksShowTheirFrame) {
    constexpr uint32_t kDecoderModule = 4096;  // the framework's own decoders
    constexpr int32_t kStillDecoderSeek = 0x40000;
    constexpr int32_t kSeekFrame = 25;  // program 2: 7 frames into its second VOBU
    vr::VrDiscHandle* disc = Mount();
    ASSERT_NE(disc, nullptr);
    ASSERT_EQ(Record(disc).cause, 1);
    ASSERT_EQ(engine.VRPgSplitPGAt(disc, 1, kSplitFrame, 0), kSplitFrame);
    const DiscContents contents = Contents(engine, disc);
    ASSERT_EQ(contents.programs.size(), 2u);

    const vr::PortInfo port{vr::kModuleTypeDecoder, kDecoderModule, 0, 0, {}};
    const vr::VrPlyClientBlock client{PlyStops::Callback, {}};
    vr::VrOverlayBlock overlay{0x5A5A, 0, 0, 0, 720, 480, 0};
    int32_t err = 0;
    vr::VrPlyResource* ply = engine.VRPlyAllocResources(disc, &port, &client, &overlay, &err, 0);
    ASSERT_NE(ply, nullptr) << std::hex << err;
    EXPECT_EQ(engine.VRPlyStartOverlayWindow(ply, 1, 0, 0), 0);
    auto video = VideoStandIn();
    ASSERT_TRUE(video) << "the overlay window builds the video path";
    auto counts = kiso::com::QueryAs<kiso::media::IRenderCounts>(video.get());
    ASSERT_TRUE(counts);
    ASSERT_TRUE(WaitUntil([&] { return counts->SamplesRendered() >= 1; })) << "the blank picture";

    const vr::VrPlySpeed normal{1, 1};
    std::vector<int64_t> rendered;
    std::vector<ShownPicture> last_shown;
    for (int32_t pg = 1; pg <= 2; ++pg) {
        SCOPED_TRACE(pg);
        const int64_t before = counts->SamplesRendered();
        ASSERT_EQ(engine.VRPlyStartPGPL(ply, kSelectProgram, pg, &normal, 0, 0, 0), 0);
        const int32_t duration = contents.programs[size_t(pg - 1)].duration;
        const PlyStop stop = NextStop();
        EXPECT_EQ(stop.frame, duration - 1);
        EXPECT_EQ(stop.cause, 1) << "the end of the range";
        // A slow machine may still be drawing the last pictures.
        WaitUntil([&] { return counts->SamplesRendered() - before >= duration; }, 5);
        rendered.push_back(counts->SamplesRendered() - before);
        last_shown.push_back(ShownFrame(video.get()));
    }

    EXPECT_EQ(engine.VRPlySeek(ply, kSelectProgram, 2, kSeekFrame, kStillDecoderSeek, 0), kSeekFrame);
    ShownPicture seeked;
    EXPECT_TRUE(WaitUntil([&] {
        seeked = ShownFrame(video.get());
        return !seeked.bytes.empty() && seeked != last_shown.back();
    }));
    // The first frame a start shows, at half speed so that it
    // stays long enough to be read.
    auto readback = kiso::com::QueryAs<kiso::media::IVideoFrameReadback>(video.get());
    kiso::media::REFERENCE_TIME shown_at = -1, now = -1;
    readback->LastFrameTime(&shown_at);
    const vr::VrPlySpeed slow{1, 2};
    ASSERT_EQ(engine.VRPlyStart(ply, kSelectProgram, 2, kSeekFrame, 10, &slow, 0, 0, 0), 0);
    EXPECT_TRUE(WaitUntil([&] { return readback->LastFrameTime(&now) == kiso::com::S_OK && now != shown_at; }));
    const ShownPicture started = ShownFrame(video.get());
    EXPECT_EQ(engine.VRPlyStop(ply, 0), 0);
    EXPECT_NE(NextStop().frame, -1) << "the stop is reported";
    EXPECT_EQ(engine.VRPlyFreeResources(ply, 0), 0);
    EXPECT_EQ(engine.VRDiscUnMount(disc, 0, 0), 0);
    engine.VRTerminate(0);
    EXPECT_EQ(PlyStops::Get().Wait(0).size(), stops_seen) << "one stop per play";

    // Each program's packs, from the image, as outside tools decode them.
    const auto movie = ReadWithUdfread(images[0], "/DVD_RTAV/VR_MOVIE.VRO");
    const auto ifo = ReadWithUdfread(images[0], "/DVD_RTAV/VR_MANGR.IFO");
    ASSERT_FALSE(movie.empty());
    ASSERT_GT(ifo.size(), 512u);
    // Whether `shown` is frame n of ffmpeg's `frames` rather than one next to
    // it, and the same to `psnr` dB, luma and chroma. `frames` are I420, or
    // YUY2 as ffmpeg converts them; I420 frames are compared in the layout
    // the renderer got.
    auto is_frame = [&](const ShownPicture& shown, const std::string& frames, bool frames_i420, size_t n,
                        double psnr) {
        const size_t frame_size = 720u * 480u * (frames_i420 ? 3u : 4u) / 2u;
        auto frame = [&](size_t k) {
            const std::string f = frames.substr(k * frame_size, frame_size);
            return frames_i420 && !shown.i420 ? Yuy2FromI420(f) : f;
        };
        const double luma = SamplePsnr(shown.bytes, frame(n), shown.i420, true);
        EXPECT_GE(luma, psnr) << "luma of frame " << n;
        EXPECT_GE(SamplePsnr(shown.bytes, frame(n), shown.i420, false), psnr) << "chroma of frame " << n;
        for (size_t other : {n - 1, n + 1})
            if (other < frames.size() / frame_size)
                EXPECT_GT(luma, SamplePsnr(shown.bytes, frame(other), shown.i420, true)) << "frame " << other;
    };
    for (int32_t pg = 1; pg <= 2; ++pg) {
        SCOPED_TRACE(pg);
        std::vector<VieVroEntry> vobs(8);
        const int32_t n = VIE_GetVroData(ifo.data(), uint32_t(ifo.size()), uint32_t(pg), 0, vobs.data(), 0);
        ASSERT_GE(n, 1);
        const std::string path = home.path() + "/program" + std::to_string(pg) + ".vob";
        std::ofstream file(path, std::ios::binary);
        for (int32_t k = 0; k < n; ++k) {
            const size_t at = size_t(vobs[size_t(k)].start) * kPack, size = size_t(vobs[size_t(k)].sectors) * kPack;
            ASSERT_LE(at + size, movie.size());
            file.write(reinterpret_cast<const char*>(movie.data() + at), std::streamsize(size));
        }
        file.close();
        const int32_t counted = std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 -count_frames "
                                                        "-show_entries stream=nb_read_frames -of csv=p=0 '" + path + "'")
                                              .c_str());
        const int32_t duration = contents.programs[size_t(pg - 1)].duration;
        EXPECT_EQ(counted, duration);
        EXPECT_EQ(rendered[size_t(pg - 1)], counted) << "frames shown of the program";
        auto decoded = [&](const std::string& options) {
            return CommandOutput("ffmpeg -nostdin -v error -i '" + path + "' " + options + " -f rawvideo -");
        };
        const std::string frames = decoded("-pix_fmt yuv420p");
        const std::string yuy2_frames = decoded("-sws_flags bilinear -pix_fmt yuyv422");
        ASSERT_EQ(frames.size(), size_t(duration) * 720u * 480u * 3u / 2u);
        ASSERT_EQ(yuy2_frames.size(), size_t(duration) * 720u * 480u * 2u);
        // The played pictures are libavcodec's, packed to YUY2 by libswscale
        // (bilinear) as ffmpeg does here: the same bytes. The seek's come from
        // the still-picture decoder, whose inverse transform rounds a little
        // otherwise, packed with each chroma line serving two.
        constexpr double kSamePsnr = 60;
        {
            SCOPED_TRACE("the last frame stays");
            is_frame(last_shown[size_t(pg - 1)], yuy2_frames, false, size_t(duration - 1), kSamePsnr);
        }
        if (pg != 2) continue;
        {
            SCOPED_TRACE("seek");
            is_frame(seeked, frames, true, kSeekFrame, kSamePsnr);
        }
#if !defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer the picture read after the start can
        // already be a later one: the reading is not paced with the play.
        SCOPED_TRACE("start");
        is_frame(started, yuy2_frames, false, kSeekFrame, kSamePsnr);
#else
        (void)started;
#endif
    }
}

}  // namespace

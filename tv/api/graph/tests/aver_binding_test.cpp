// The board control library's binding on the simulated board's AverApi.so
// and on a test library that lacks entries: the answers of each call, the
// defaults in order, the firmware wait, tuning, TV sound and the encoder
// record.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/board/board.h"
#include "platform/clock/clock.h"
#include "platform/testing/temp_home.h"
#include "tv/api/graph/aver_api.h"

namespace kiso::tvapi {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kStationKhz = 91250;    // terrestrial channel 1
constexpr int32_t kNoStationKhz = 50000;  // no carrier near it
constexpr const char* kPartialLibrary = "AverPartial.so";

// Each test gets its own fake clock, on which the waits of OpenBoard, CloseBoard and Tune pass, so
// their lengths can be checked exactly without real waiting. The board's call log outlives a
// single step, which is why tests note its size first and look only at what follows.
class AverBinding : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<kiso::testing::TempHome>();
        ::setenv("KISO_BOARD", "sim", 1);
    }
    static void TearDownTestSuite() {
        home_.reset();
        ::unsetenv("KISO_BOARD");
    }
    static board::Board* TheBoard() { return KisoBoard_Instance(); }
    // The board's calls made after `from` entries of its log.
    static std::vector<std::string> LogSince(size_t from) {
        std::vector<std::string> log = TheBoard()->CallLog();
        // Capping at the log's size gives an empty list, not a bad range, when the log holds fewer
        // than `from` entries.
        return {log.begin() + static_cast<long>(std::min(from, log.size())), log.end()};
    }
    // Unsigned subtraction stays right when the millisecond count wraps past 32 bits.
    uint32_t Elapsed(uint32_t since) const { return clock_.TickMs() - since; }

    clock::FakeClock clock_;
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

TEST_F(AverBinding, AnswersOfEachCallOnEachLibrary) {
    CAverApi none(clock_), partial(clock_), sim(clock_);
    EXPECT_EQ(0, none.Load(nullptr));
    ASSERT_EQ(1, partial.Load(kPartialLibrary));
    ASSERT_EQ(1, sim.Load(kAverLibraryName));
    EXPECT_EQ(0, sim.Load(kAverLibraryName));  // one is loaded already
    // A failed load leaves the binding unloaded, so `none` can still stand for that case below.
    EXPECT_EQ(0, none.Load("NoSuchLibrary.dll"));
    int32_t out = 0;
    const TVAPI_MPEG_PARAM param = MakeMpegParam(720, 480, 4000);
    struct Case {
        const char* call;
        std::function<int(CAverApi&)> run;
        int not_loaded, partial, sim;
    };
    // Two conventions meet in this table. HWInit, the encoder setters and SetDefaults answer 0 for
    // success and 1 for failure, whereas the queries, tuning, TV sound and sync answer 1 for
    // success and 0 for failure. IsFWComplete's answer tells only that the question worked: on the
    // partial library the first poll after HWInit reports not ready, yet 1 is expected. SetEffect
    // answers 1 even without a library. The rows run in order on the same three objects, so HWInit
    // has to stay first.
    const Case cases[] = {
        {"HWInit", [](CAverApi& a) { return a.HWInit(); }, 1, 0, 0},
        {"IsFWComplete", [&](CAverApi& a) { return a.IsFWComplete(&out); }, 0, 1, 1},
        {"IsFWComplete without out", [](CAverApi& a) { return a.IsFWComplete(nullptr); }, 0, 0, 0},
        // A library that cannot tune or tell the signal fails, as a missing
        // setter does.
        {"SetFreq", [](CAverApi& a) { return a.SetFreq(kStationKhz); }, 0, 0, 1},
        {"IsSignalPresent", [&](CAverApi& a) { return a.IsSignalPresent(&out); }, 0, 0, 1},
        {"SetTVSystem", [](CAverApi& a) { return a.SetTVSystem(0); }, 1, 0, 0},
        {"SetStreamType", [](CAverApi& a) { return a.SetStreamType(0); }, 1, 0, 0},
        {"SetVideoResolution", [](CAverApi& a) { return a.SetVideoResolution(720, 480); }, 1, 0, 0},
        {"SetGOPStructure", [](CAverApi& a) { return a.SetGOPStructure(15, 3); }, 1, 0, 0},
        {"SetVideoBitRate", [](CAverApi& a) { return a.SetVideoBitRate(0, 4000, 4000); }, 1, 0, 0},
        {"SetAudioSampleRate", [](CAverApi& a) { return a.SetAudioSampleRate(48000); }, 1, 0, 0},
        {"SetAudioMode", [](CAverApi& a) { return a.SetAudioMode(0); }, 1, 0, 0},
        {"SetAudioBitRate", [](CAverApi& a) { return a.SetAudioBitRate(224); }, 1, 0, 0},
        {"SetClosedGOP", [](CAverApi& a) { return a.SetClosedGOP(1); }, 1, 0, 0},
        {"SetMPEGParam", [&](CAverApi& a) { return a.SetMPEGParam(param); }, 1, 1, 0},
        {"SetTVAudioMode", [](CAverApi& a) { return a.SetTVAudioMode(kTvAudioStereo); }, 0, 0, 1},
        {"SyncSettingsPCToTV", [](CAverApi& a) { return a.SyncSettingsPCToTV(); }, 0, 0, 1},
        {"Is3DYCGRAvailable", [&](CAverApi& a) { return a.Is3DYCGRAvailable(&out); }, 0, 0, 1},
        {"Is3DYCGRAvailable without out", [](CAverApi& a) { return a.Is3DYCGRAvailable(nullptr); }, 0, 0, 0},
        {"SetDefaults", [](CAverApi& a) { return a.SetDefaults(); }, 1, 0, 0},
        {"SetEffect", [](CAverApi& a) { return a.SetEffect(1); }, 1, 1, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.not_loaded, c.run(none)) << c.call << " not loaded";
        EXPECT_EQ(c.partial, c.run(partial)) << c.call << " on the partial library";
        EXPECT_EQ(c.sim, c.run(sim)) << c.call << " on AverApi.so";
    }
    EXPECT_EQ(1, none.Unload());
    // The partial library does not reset its setter count at initialisation, and the rows above
    // raise it to 18: nine single setters and nine from SetDefaults. Unloading lets a later test
    // in the same process start from 0 on a fresh load.
    EXPECT_EQ(1, partial.Unload());
    EXPECT_FALSE(partial.loaded());
    sim.Free();
}

TEST_F(AverBinding, DefaultsReachTheBoardInOrder) {
    CAverApi api(clock_);
    ASSERT_EQ(1, api.Load(kAverLibraryName));
    ASSERT_EQ(0, api.HWInit());
    // Marked after HWInit so that what initialising logs is not taken for a default.
    const size_t mark = TheBoard()->CallLog().size();
    EXPECT_EQ(0, api.SetDefaults());
    const std::vector<std::string> want = {
        "AVER_SetTVSystem 0",        "AVER_SetStreamType 0",        "AVER_SetVideoResolution 720 480",
        "AVER_SetGOPStructure 15 3", "AVER_SetVideoBitRate 0 4000 4000", "AVER_SetAudioSampleRate 48000",
        "AVER_SetAudioMode 0",       "AVER_SetAudioBitRate 224",    "AVER_SetClosedGOP 1"};
    // Only entries that start with AVER_ are compared, but those exactly: a missing, extra or
    // swapped call fails.
    std::vector<std::string> got;
    for (const std::string& line : LogSince(mark))
        if (line.rfind("AVER_", 0) == 0) got.push_back(line);
    EXPECT_EQ(got, want);
    api.Free();
}

TEST_F(AverBinding, OpenWaitsForLateFirmwareAndCloseLetsGo) {
    CAverApi api(clock_);
    const uint32_t start = clock_.TickMs();
    // Ready on the fifth poll: the pause after initialising and four pauses.
    ASSERT_EQ(com::S_OK, OpenBoard(api, clock_, kPartialLibrary));
    // The poll that finds the firmware ready has no pause after it, so five polls take 1000 + 4 *
    // 500 = 3000 ms.
    EXPECT_EQ(Elapsed(start), 1000u + 4 * 500u);
    // The binding still holds the library, so opening it again reaches the same loaded copy and
    // its counters.
    dynlib::Library probe;
    ASSERT_EQ(dynlib::Result::Ok, probe.Open(kPartialLibrary));
    int (*polls)() = nullptr, (*setters)() = nullptr;
    ASSERT_EQ(dynlib::Result::Ok, probe.Function("AverPartial_Polls", polls));
    ASSERT_EQ(dynlib::Result::Ok, probe.Function("AverPartial_Setters", setters));
    EXPECT_EQ(polls(), 5);
    EXPECT_EQ(setters(), 9);  // the defaults, after the firmware
    const uint32_t closing = clock_.TickMs();
    EXPECT_EQ(com::S_OK, CloseBoard(api));
    EXPECT_EQ(Elapsed(closing), 1000u);
    EXPECT_FALSE(api.loaded());
    // A library that is not there does not open.
    CAverApi missing(clock_);
    EXPECT_EQ(com::E_FAIL, OpenBoard(missing, clock_, "NoSuchLibrary.dll"));
}

TEST_F(AverBinding, OpensTheSimulatedBoard) {
    CAverApi api(clock_);
    // Without a library name OpenBoard uses its default, and the status read next shows that it
    // drives the board that TheBoard returns.
    ASSERT_EQ(com::S_OK, OpenBoard(api, clock_));
    EXPECT_TRUE(TheBoard()->GetStatus().initialised);
    EXPECT_EQ(com::S_OK, CloseBoard(api));
}

TEST_F(AverBinding, TuneLooksForTheSignalFiveTimes) {
    CAverApi api(clock_);
    ASSERT_EQ(1, api.Load(kAverLibraryName));
    ASSERT_EQ(0, api.HWInit());
    int32_t signal = -1;
    const uint32_t start = clock_.TickMs();
    const size_t mark = TheBoard()->CallLog().size();
    // A frequency without a carrier is no error: the tune succeeds and reports signal 0. Five
    // checks in 500 ms make 100 ms for each.
    EXPECT_EQ(com::S_OK, Tune(api, clock_, kNoStationKhz, &signal));
    EXPECT_EQ(signal, 0);
    EXPECT_EQ(Elapsed(start), 500u);
    const std::vector<std::string> log = LogSince(mark);
    EXPECT_EQ(std::count(log.begin(), log.end(), "AVER_IsSignalPresent"), 5);
    // A station's signal comes shortly after the tune (in real time).
    EXPECT_EQ(com::S_OK, Tune(api, clock::SystemClock(), kStationKhz, &signal));
    EXPECT_EQ(signal, 1);
    api.Free();
    // A library that cannot tune fails the tune.
    CAverApi partial(clock_);
    ASSERT_EQ(1, partial.Load(kPartialLibrary));
    // `signal` still holds 1 from the station, so the 0 shows that a failed tune clears it too.
    EXPECT_EQ(com::E_FAIL, Tune(partial, clock_, kStationKhz, &signal));
    EXPECT_EQ(signal, 0);
}

TEST_F(AverBinding, TvSoundModesAndTheEncoderRecord) {
    CAverApi api(clock_);
    ASSERT_EQ(1, api.Load(kAverLibraryName));
    ASSERT_EQ(0, api.HWInit());
    size_t mark = TheBoard()->CallLog().size();
    EXPECT_EQ(com::S_OK, SetTVAudioMode(api, kTvAudioMono));
    EXPECT_EQ(LogSince(mark).front(), "AVER_SetTVAudioMode 2");
    mark = TheBoard()->CallLog().size();
    // This mode is refused before the library is called, as the empty log shows.
    EXPECT_EQ(com::E_INVALIDARG, SetTVAudioMode(api, 4));
    EXPECT_TRUE(LogSince(mark).empty());
    for (int32_t mode : {kTvAudioStereo, kTvAudioLangA, kTvAudioLangB, kTvAudioLangC})
        EXPECT_EQ(com::S_OK, SetTVAudioMode(api, mode)) << mode;

    const TVAPI_MPEG_PARAM p = MakeMpegParam(352, 480, 6000);
    namespace w = board::mpeg_param;
    // Both halves of the word carry the rate: 6000 * 65536 + 6000 = 393222000. The board's
    // settings below show them as the rate and the peak rate.
    EXPECT_EQ(static_cast<uint32_t>(p.word[w::kVideoKbps]), 6000u << 16 | 6000u);
    EXPECT_EQ(p.word[w::kAudioRate], 48000);
    EXPECT_EQ(p.word[w::kAudioKbps], 224);
    EXPECT_EQ(p.word[w::kGopSize], 15);
    EXPECT_EQ(p.word[w::kGopM], 3);
    EXPECT_EQ(p.word[w::kClosedGop], 1);
    // ORing the words checks four at once: the result is 0 only if each of them is.
    EXPECT_EQ(p.word[0] | p.word[3] | p.word[5] | p.word[10], 0);
    // With false as its second argument the call fails even for a good record, while a null record
    // gets an answer of its own.
    EXPECT_EQ(com::E_FAIL, SetMpegParam(api, false, &p));
    EXPECT_EQ(com::E_POINTER, SetMpegParam(api, true, nullptr));
    ASSERT_EQ(com::S_OK, SetMpegParam(api, true, &p));
    const board::EncoderSettings s = TheBoard()->GetEncoder();
    EXPECT_EQ(s.video_kbps, 6000);
    EXPECT_EQ(s.video_peak_kbps, 6000);
    EXPECT_EQ(s.width, 352);
    EXPECT_EQ(s.height, 480);
    api.Free();
}

}  // namespace
}  // namespace kiso::tvapi

// AverApi.so, loaded by name as its callers load it, over the simulated
// board: the answer conventions of each call, tuning and signal, the
// firmware wait and injected failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/board/aver_api.h"
#include "platform/board/board.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"

namespace kiso::board {
namespace {

using namespace std::chrono_literals;

// The home folder and both libraries are opened once and shared by every test here, so the board
// behind them can carry settings from one test into the next.
class AverApi : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new testing::TempHome();
        ::setenv("KISO_BOARD", "sim", 1);
        // The inject file is written into this folder, and opening an ofstream does not create
        // missing folders.
        std::filesystem::create_directories(home_->path() + "/board");
        lib_ = new dynlib::Library();
        // A failed ASSERT returns from this function at once, leaving the later pointers null; the
        // deletes in the tear-down accept that.
        ASSERT_EQ(lib_->Open("AVerAPI.dll"), dynlib::Result::Ok) << lib_->error();
        board_lib_ = new dynlib::Library();
        ASSERT_EQ(board_lib_->Open("kiso_board.so"), dynlib::Result::Ok) << board_lib_->error();
    }
    static void TearDownTestSuite() {
        delete lib_;
        delete board_lib_;
        delete home_;
        ::unsetenv("KISO_BOARD");
    }

    // Looks up an exported function under the signature Fn. Only the name is checked, so Fn must
    // match the real function exactly. The check is an EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    template <class Fn>
    static Fn* Get(const char* name) {
        Fn* fn = nullptr;
        EXPECT_EQ(lib_->Function(name, fn), dynlib::Result::Ok) << name;
        return fn;
    }
    // Fetches the board through the library's exported function, so the tests look at the board
    // that the API calls drive.
    static Board* TheBoard() {
        Board* (*instance)() = nullptr;
        EXPECT_EQ(board_lib_->Function("KisoBoard_Instance", instance), dynlib::Result::Ok);
        return instance();
    }
    static std::string InjectFile() { return home_->path() + "/board/inject"; }

    static testing::TempHome* home_;
    static dynlib::Library* lib_;
    static dynlib::Library* board_lib_;
};
testing::TempHome* AverApi::home_ = nullptr;
dynlib::Library* AverApi::lib_ = nullptr;
dynlib::Library* AverApi::board_lib_ = nullptr;

using Set1 = int(int32_t);
using Set2 = int(int32_t, int32_t);
using Get1 = int(int32_t*);

TEST_F(AverApi, AnswersAsItsCallersReadThem) {
    ASSERT_EQ(Get<int()>("AVER_HWInit")(), 0);
    struct Case {
        const char* name;
        int32_t value;
        int answer;
    };
    // Setters of the encoder and the TV sound answer 0 for success; the
    // sound levels and video options answer non-zero.
    for (const Case& c : {Case{"AVER_SetTVSystem", 0, 0}, Case{"AVER_SetTVSystem", 7, 1},
                          Case{"AVER_SetStreamType", 2, 0}, Case{"AVER_SetStreamType", 9, 1},
                          Case{"AVER_SetAudioSampleRate", 48000, 0}, Case{"AVER_SetAudioSampleRate", 44100, 1},
                          Case{"AVER_SetAudioBitRate", 224, 0}, Case{"AVER_SetAudioBitRate", 225, 1},
                          Case{"AVER_SetAudioMode", 0, 0}, Case{"AVER_SetAudioMode", 5, 1},
                          Case{"AVER_SetClosedGOP", 1, 0}, Case{"AVER_SetClosedGOP", 3, 1},
                          Case{"AVER_SetTVAudioMode", 2, 0}, Case{"AVER_SetTVAudioMode", 4, 1},
                          Case{"AVER_SetVolume", -20, 1}, Case{"AVER_SetVolume", 500, 0},
                          Case{"AVER_SetBalance", 10, 1}, Case{"AVER_SetBalance", 101, 0},
                          Case{"AVER_SetBass", -16, 1}, Case{"AVER_SetTreble", 15, 1},
                          Case{"AVER_Set3DYC", 1, 1}, Case{"AVER_SetGhostReducer", 1, 1},
                          Case{"AVER_SetCombFilter", 0, 1}}) {
        // Cases run in order and accepted values stay: the reads below find volume -20 and balance
        // 10, which shows that the refused 500 and 101 changed nothing.
        EXPECT_EQ(Get<Set1>(c.name)(c.value), c.answer) << c.name << " " << c.value;
    }
    EXPECT_EQ(Get<Set2>("AVER_SetVideoResolution")(720, 480), 0);
    EXPECT_EQ(Get<Set2>("AVER_SetVideoResolution")(800, 600), 1);
    // The order of the arguments matters: 15 with 3 is taken, while the same numbers swapped are
    // refused.
    EXPECT_EQ(Get<Set2>("AVER_SetGOPStructure")(15, 3), 0);
    EXPECT_EQ(Get<Set2>("AVER_SetGOPStructure")(3, 15), 1);
    EXPECT_EQ(Get<int(int32_t, int32_t, int32_t)>("AVER_SetVideoBitRate")(0, 4000, 4000), 0);
    EXPECT_EQ(Get<int()>("AVER_SyncSettingsPCToTV")(), 1);

    // Starts at a value that no read below expects, so the first getter cannot pass without
    // writing.
    int32_t v = -1;
    EXPECT_EQ(Get<Get1>("AVER_GetVolume")(&v), 1);
    EXPECT_EQ(v, -20);
    EXPECT_EQ(Get<Get1>("AVER_GetBalance")(&v), 1);
    EXPECT_EQ(v, 10);
    EXPECT_EQ(Get<Get1>("AVER_Get3DYC")(&v), 1);
    EXPECT_EQ(v, 0);  // the comb filter is the 3D Y/C separation: turned off again above
    EXPECT_EQ(Get<Get1>("AVER_GetGhostReducer")(&v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(Get<Get1>("AVER_Is3DYCGRAvailable")(&v), 1);
    EXPECT_EQ(v, 1);
    // This getter answers 0 for success, unlike the level getters above. The mode 2 set earlier
    // reads back as stereo, the refused 4 having left no trace.
    EXPECT_EQ(Get<Get1>("AVER_GetTVAudioMode")(&v), 0);
    EXPECT_EQ(v, kSoundStereo);
    // Missing out pointers are refused in each convention.
    EXPECT_EQ(Get<Get1>("AVER_Is3DYCGRAvailable")(nullptr), 0);
    // Only "not 0" is required, because 0 is this call's answer for success.
    EXPECT_NE(Get<Get1>("AVER_IsFWComplete")(nullptr), 0);
    EXPECT_EQ(Get<Get1>("AVER_GetVolume")(nullptr), 0);
}

TEST_F(AverApi, MpegParamRoundTrip) {
    // Zeroed first, so that words not set below have a known value in the comparison of the whole
    // struct.
    TVAPI_MPEG_PARAM p{};
    namespace w = mpeg_param;
    p.word[w::kAudioRate] = 48000;
    p.word[w::kAudioKbps] = 224;
    // Two rates share one word, 6000 in the high 16 bits and 6000 in the low: 6000 * 65536 + 6000
    // = 393222000.
    p.word[w::kVideoKbps] = 6000 << 16 | 6000;
    p.word[w::kGopSize] = 15;
    p.word[w::kGopM] = 3;
    p.word[w::kWidth] = 352;
    p.word[w::kHeight] = 240;
    p.word[w::kClosedGop] = 1;
    ASSERT_EQ(Get<int(TVAPI_MPEG_PARAM)>("AVER_SetMPEGParam")(p), 0);
    TVAPI_MPEG_PARAM back{};
    ASSERT_EQ(Get<int(TVAPI_MPEG_PARAM*)>("AVER_GetMPEGParam")(&back), 0);
    EXPECT_EQ(std::memcmp(&p, &back, sizeof p), 0);
    // Reads the same setting through another call: the packed word comes back whole, the peak as a
    // plain 6000, and variable as 0 with both halves equal.
    int32_t variable = -1, rates = 0, peak = 0;
    ASSERT_EQ(Get<int(int32_t*, int32_t*, int32_t*)>("AVER_GetVideoBitRate")(&variable, &rates, &peak), 0);
    EXPECT_EQ(variable, 0);
    EXPECT_EQ(rates, 6000 << 16 | 6000);
    EXPECT_EQ(peak, 6000);
    const EncoderSettings s = TheBoard()->GetEncoder();
    EXPECT_EQ(s.width, 352);
    EXPECT_EQ(s.height, 240);
    // One bad field refuses the whole call, and the board itself is asked to show that the earlier
    // width is still in force.
    p.word[w::kWidth] = 800;
    EXPECT_EQ(Get<int(TVAPI_MPEG_PARAM)>("AVER_SetMPEGParam")(p), 1);
    EXPECT_EQ(TheBoard()->GetEncoder().width, 352);
}

TEST_F(AverApi, TuningGivesSignalOnStationsOnly) {
    auto set_freq = Get<int(int32_t, int32_t*)>("AVER_SetFreq");
    auto signal = Get<Get1>("AVER_IsSignalPresent");
    int32_t scratch = 0, present = -1;
    const auto start = std::chrono::steady_clock::now();
    // Both calls here answer non-zero for success; whether there is a signal is told by the out
    // parameter, not by the answer.
    ASSERT_NE(set_freq(91250, &scratch), 0);
    // Polls for at most 2 s, so a board that never locks fails the expectation below instead of
    // hanging the run.
    while (signal(&present) != 0 && present == 0 && std::chrono::steady_clock::now() - start < 2s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(present, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 300ms);
    EXPECT_TRUE(TheBoard()->Locked());

    // No polling this time: the lock on the previous station must be gone as soon as the new
    // frequency is set.
    ASSERT_NE(set_freq(94250, &scratch), 0);
    ASSERT_NE(signal(&present), 0);
    EXPECT_EQ(present, 0);
    EXPECT_FALSE(TheBoard()->Locked());
    int32_t modes = -1;
    // Without a station the call still succeeds, with an empty set of modes.
    EXPECT_EQ(Get<Get1>("AVER_GetAvailableTVAudioMode")(&modes), 0);
    EXPECT_EQ(modes, 0);
}

// Faults named in the inject file: a failing call, late firmware.
TEST_F(AverApi, InjectedFaults) {
    // The stream is a temporary, so the file is written and closed by the end of this statement,
    // before the next call can look for it.
    std::ofstream(InjectFile()) << "fail AVER_SetFreq\nfirmware-delay 200\n";
    int32_t scratch = 0;
    EXPECT_EQ(Get<int(int32_t, int32_t*)>("AVER_SetFreq")(97250, &scratch), 0);
    // A failed call leaves the frequency alone but is logged all the same: the log records what
    // was asked, not what succeeded.
    EXPECT_NE(TheBoard()->Frequency(), 97250u);
    const auto log = TheBoard()->CallLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "AVER_SetFreq 97250"), log.end());

    // The firmware wait belongs to initialisation, so the hardware is started again now that the
    // delay is in the inject file.
    ASSERT_EQ(Get<int()>("AVER_HWInit")(), 0);
    auto complete = Get<Get1>("AVER_IsFWComplete");
    int32_t ready = -1;
    ASSERT_EQ(complete(&ready), 0);
    EXPECT_EQ(ready, 0);
    // The clock starts a little after the delay did, so the bound below is 150 ms and not the full
    // 200.
    const auto start = std::chrono::steady_clock::now();
    while (complete(&ready) == 0 && ready == 0 && std::chrono::steady_clock::now() - start < 3s)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ready, 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
    // Without the file the same call succeeds again, with no reload of the library.
    std::filesystem::remove(InjectFile());
    EXPECT_NE(Get<int(int32_t, int32_t*)>("AVER_SetFreq")(97250, &scratch), 0);
}

// The library answers by either file name, and both are one library.
TEST_F(AverApi, BothNamesAreOneLibrary) {
    dynlib::Library other;
    ASSERT_EQ(other.Open("AverApi.dll"), dynlib::Result::Ok) << other.error();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(other.Symbol("AVER_SetFreq", &a), dynlib::Result::Ok);
    ASSERT_EQ(lib_->Symbol("AVER_SetFreq", &b), dynlib::Result::Ok);
    // Equal addresses mean that one library is loaded, and so one board state, whichever name a
    // caller uses.
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kiso::board

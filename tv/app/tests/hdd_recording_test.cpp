// Recording to the hard disk on the fake engine: the space check, the
// side-file names, the DVD-RAM error messages, the recordable time, and a
// live recording through to its programme-information and side files.
#include "platform/dynlib/dynlib.h"
#include "platform/text/cp932.h"
#include "tv/app/main_module.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"
#include "tv/app/tests/main_module_harness.h"
#include "tv/app/tests/viewer_test_support.h"
#include "tv/proginfo.h"
#include "platform/testing/local_time.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

using kiso::testing::LocalTimeAt;

namespace fs = std::filesystem;
using test::Boxes;
using test::Harness;
using test::ModuleSandbox;

constexpr uint64_t kGiB = 0x40000000;

// A sandbox whose recording folder is `rec` in the home, with the
// installation's stream configurations.
struct RecordingSandbox {
    ModuleSandbox sb;
    std::string folder = sb.home.path() + "/rec";
    RecordingSandbox() {
        fs::create_directories(folder);
        CRegistryKey(keys::kCommon).WriteString(kRootLocalMachine, "recpath", folder);
        CRegistryKey(keys::kCommon).CreateKey(kRootCurrentUser);
        // The installation's stream configurations.
        CRegistryKey cfg(keys::kStreamCfg);
        cfg.CreateKey(kRootLocalMachine);
        for (const char* name : {"L_High", "L_Normal", "L_Economy", "T_High", "T_Normal", "T_Economy"})
            cfg.WriteString(kRootLocalMachine, name, "720,480,6000,224,6500");
        CSettingsStore::ForgetCachedValues();
    }
};

// A local time of 2026-07-01 21:00:00 as the fake clock's wall time.
std::time_t RecordingStartTime() { return LocalTimeAt(2026, 7, 1, 21, 0); }

void PutCommonString(const char* name, const std::string& value) {
    CRegistryKey(keys::kCommon).WriteString(kRootCurrentUser, name, value);
}

std::string StampOf(std::time_t t, const char* format) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Starts a live recording at the fixed time (the fake engine writes no
// file, so the test does), lets `between` run and ends it with FinishRecording.
struct LiveRecording {
    std::string file, side;
    int started = -1, finished = -1;
};
LiveRecording RecordLive(Harness& h, const std::string& folder, const std::function<void()>& between = {},
                         const char* title = nullptr) {
    LiveRecording r;
    h.clock.SetWall(std::chrono::system_clock::from_time_t(RecordingStartTime() + 60));
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(5 * kGiB); };
    h.Run([&] {
        ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
        r.file = CKISO_MainModule::RecordingFileName(folder, RecordingStartTime());
        r.started = h.module->StartRecording(r.file, kQualityHigh, kModeLive, 0);
        std::ofstream(r.file) << "pack";
        if (between) between();
        r.finished = h.module->FinishRecording(title, &r.side);
        SetForcedMute(0);  // its settle timer is not run here
    });
    return r;
}

TEST(HddRecording, SpaceCheckRefusesAtExactlyOneGiB) {
    for (uint64_t free : {kGiB, kGiB + 1}) {
        SCOPED_TRACE(free);
        RecordingSandbox rs;
        Boxes boxes;
        Harness h;
        std::string asked;
        h.free_bytes = [&](const std::string& p) {
            asked = p;
            return std::optional<uint64_t>(free);
        };
        int started = -1;
        h.Run([&] {
            ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
            // A doubled separator is used once; the new folder is made.
            started = h.module->StartRecording(rs.folder + "//new/260701210000.mpg", kQualityNormal, kModeLive, 0);
        });
        EXPECT_EQ(started, free > kGiB ? 1 : 0);
        EXPECT_EQ(asked, rs.folder);  // the nearest folder that exists
        if (free > kGiB) {
            EXPECT_EQ(boxes.ids, std::vector<uint32_t>{});
            EXPECT_TRUE(h.EngineCalled({"1:StartCaptureToHDD(" + rs.folder + "/new/260701210000.mpg)"}));
            EXPECT_TRUE(fs::is_directory(rs.folder + "/new"));
            EXPECT_EQ(h.journal.Matching("CMainCtrlPanel.HoldStopButton").size(), 1u);
            // The mute stays for the settle time (its timer ends it).
            EXPECT_EQ(IsForcedMute(), 1);
            SetForcedMute(0);
        } else {
            EXPECT_EQ(boxes.ids, std::vector<uint32_t>{57372});
            EXPECT_EQ(h.script.Count("1:StartCaptureToHDD(" + rs.folder + "/new/260701210000.mpg)"), 0);
            EXPECT_EQ(IsForcedMute(), 0);
        }
    }
    EXPECT_EQ(CKISO_MainModule::RecordingFileName("/v//rec", RecordingStartTime()), "/v/rec/260701210000.mpg");
}

TEST(HddRecording, SideFileNames) {
    const std::time_t start = RecordingStartTime();
    const std::string digits = StampOf(start, "%Y%m%d%H%M%S");
    const std::string japanese = StampOf(start, "%Y年%m月%d日%H時%M分%S秒");
    // Thirty kanji are 60 bytes in CP932: 25 of them fit in 50.
    std::string long_title;
    for (int i = 0; i < 30; ++i) long_title += "漢";
    std::string cut_title;
    for (int i = 0; i < 25; ++i) cut_title += "漢";
    struct Case {
        const char* name;
        int input;
        uint32_t title_mode;
        std::string progname;
        const char* title;   // given to FinishRecording
        std::string side;    // file name in the folder
        std::string stored;  // title in the information file
    };
    const Case cases[] = {
        {"tuner, programme name, title mode", 1, 1, "ドラマ", nullptr, "ドラマ" + digits + ".rcx", "ドラマ"},
        {"tuner, programme name, date mode", 1, 0, "ドラマ", nullptr, japanese + "01ＣＨ.rcx", "ドラマ"},
        {"a given title wins", 1, 1, "ドラマ", "映画", "映画" + digits + ".rcx", "映画"},
        {"tuner, nothing found", 1, 1, "", nullptr, japanese + "01ＣＨ.rcx", std::string(LoadString(57434))},
        {"S-video never by programme name", 3, 1, "ドラマ", nullptr, japanese + "外部入力.rcx", "ドラマ"},
        {"S-video without a name", 3, 1, "", nullptr, japanese + "外部入力.rcx", std::string(LoadString(57434))},
        {"a title with separators", 1, 1, "../a/b\\c\x01", nullptr, ".._a_b_c_" + digits + ".rcx", "../a/b\\c\x01"},
        {"a long title cut whole", 1, 1, long_title, nullptr, cut_title + digits + ".rcx", long_title},
    };
    const char* bin = std::getenv("KISO_TEST_BIN");
    dynlib::Library proginfo;
    ASSERT_EQ(proginfo.Open(std::string(bin ? bin : ".") + "/KISO_PROGINFO.so"), dynlib::Result::Ok);
    EPGINFO_GetEPGInfo_fn get_info = nullptr;
    ASSERT_EQ(proginfo.Function("EPGINFO_GetEPGInfo", get_info), dynlib::Result::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSandbox rs;
        CRegistryKey(keys::kCommon).WriteDword(kRootLocalMachine, "RCXTITLE", c.title_mode);
        Boxes boxes;
        Harness h;
        const LiveRecording r = RecordLive(
            h, rs.folder,
            [&] {
                if (!c.progname.empty()) PutCommonString("progname", c.progname);
                PutCommonString("cast", "出演者");
                ASSERT_EQ(h.module->inputs().Select(c.input), 1);
            },
            c.title);
        ASSERT_EQ(r.started, 1);
        EXPECT_EQ(r.finished, 1);
        EXPECT_EQ(r.side, rs.folder + "/" + c.side);
        EXPECT_EQ(fs::path(r.side).parent_path(), fs::path(rs.folder));
        // The programme data were taken.
        EXPECT_EQ(CSettingsStore::TakeProgName(), "");
        EXPECT_EQ(CSettingsStore::TakeCast(), "");
        std::array<uint8_t, KISO_PROGINFO_READ_RECORD_SIZE> rec{};
        ASSERT_EQ(get_info((rs.folder + "/260701210000.epg").c_str(), KISO_PROGINFO_CALLER, 1, rec.data()), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec.data())), c.stored);
        EXPECT_TRUE(boxes.ids.empty());
    }
}

TEST(HddRecording, DvdRamErrorMessages) {
    struct Case {
        const char* name;
        int32_t result;
        std::vector<uint32_t> at_start;  // boxes of a failed recording start
        std::vector<uint32_t> at_switch;  // boxes of the destination switch
        int dvdram_error;
    };
    const Case cases[] = {
        {"disc full", 0x3A2, {57625}, {57616}, 1},
        {"no disc", 0x2A0, {57624}, {57615}, 1},
        {"unknown kind", 0x7A1, {57654}, {57621}, 1},
        // The engine failure report has no message for class 163.
        {"class 163 is the engine report's", 0x3A3, {}, {57616}, 1},
        {"another class", 0x3A4, {}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSandbox rs;
        Boxes boxes;
        Harness h;
        // Started with the DVD-VR engine, which knows the disc's room.
        h.module->SetStart(nullptr, 0x80000000u | 0x10000, nullptr);
        int started = -1, reported = -1;
        std::vector<uint32_t> start_boxes;
        h.Run([&] {
            ASSERT_EQ(h.module->app_state().rec_destination, 2);
            ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
            h.script.SetResult("StartCaptureToHDD", c.result);
            started = h.module->StartRecording(rs.folder + "/a.mpg", kQualityHigh, kModeLive, 0);
            start_boxes = boxes.ids;
            boxes.ids.clear();
            // The same result from the engine (muted, as during a start, so
            // that no unmute follows it), then the destination switch's report.
            ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
            SetForcedMute(1);
            h.module->controller().StartRecord((rs.folder + "/a.mpg").c_str(), kQualityHigh);
            reported = h.module->ReportDvdRamError();
            SetForcedMute(0);
        });
        EXPECT_EQ(started, 0);
        EXPECT_EQ(start_boxes, c.at_start);
        EXPECT_EQ(reported, c.dvdram_error);
        EXPECT_EQ(boxes.ids, c.at_switch);
        EXPECT_EQ(IsForcedMute(), 0);
    }
}

TEST(HddRecording, RecordableTime) {
    struct Case {
        uint64_t free;
        const char* text;
    };
    const Case cases[] = {
        {3 * kGiB, "0時間46分 録画可"},   // 2 GiB at 778000 bytes/s: 2760 s
        {kGiB / 2, "0時間00分 録画可"},   // less than the reserve
        {31 * kGiB, "11時間30分 録画可"},  // 30 GiB: 41404 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingSandbox rs;
        Harness h;
        h.free_bytes = [&](const std::string&) { return std::optional<uint64_t>(c.free); };
        h.Run([&] {
            ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
            h.module->settings().SetRecQualityLive(kQualityHigh, 0);
            h.journal.Clear();
            h.module->ShowRecordableTime();
        });
        const auto lines = h.journal.Matching("CStatusInfoWnd.SetSlot(");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(c.text)) << lines[0];
    }
    // Nothing when the free space cannot be read.
    RecordingSandbox rs;
    Harness h;
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(); };
    h.Run([&] {
        h.journal.Clear();
        h.module->ShowRecordableTime();
    });
    EXPECT_TRUE(h.journal.Matching("CStatusInfoWnd.SetSlot(").empty());
}

TEST(HddRecording, LiveRecordingEndsWithItsFiles) {
    RecordingSandbox rs;
    Boxes boxes;
    Harness h;
    h.clock.SetWall(std::chrono::system_clock::from_time_t(RecordingStartTime()));
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(5 * kGiB); };
    std::string file;
    bool recorded = false, pending = false;
    h.Run([&] {
        ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
        file = CKISO_MainModule::RecordingFileName(rs.folder, RecordingStartTime());
        ASSERT_EQ(h.module->StartRecording(file, kQualityNormal, kModeLive, 0), 1);
        recorded = h.module->app_state().recording != 0;
        std::ofstream(file) << "pack";
        PutCommonString("progname", "ニュース");
        h.clock.Advance(std::chrono::seconds(60));
        h.module->OnRecordingEnded();
        pending = h.module->controller().HasPendingRcx();
        h.module->controller().FlushPendingRcx(0);
        SetForcedMute(0);  // its settle timer is not run here
    });
    EXPECT_TRUE(recorded);
    EXPECT_TRUE(pending);
    EXPECT_EQ(file, rs.folder + "/260701210000.mpg");
    EXPECT_TRUE(h.EngineCalled({"1:StartCaptureToHDD(" + file + ")", "1:StopCaptureToHDD"}));
    EXPECT_TRUE(fs::exists(rs.folder + "/260701210000.epg"));
    const std::string side = rs.folder + "/" + StampOf(RecordingStartTime(), "%Y年%m月%d日%H時%M分%S秒") + "01ＣＨ.rcx";
    EXPECT_TRUE(fs::exists(side)) << side;
    EXPECT_EQ(h.module->app_state().recording, 0);
    EXPECT_TRUE(boxes.ids.empty());
}

// The main panel holds its stop button for 10 s after a recording starts:
// a stop from another program is refused until then.
TEST(HddRecording, StopIsHeldForTenSecondsAfterTheStart) {
    RecordingSandbox rs;
    Boxes boxes;
    Harness h(-1, true);
    h.clock.SetWall(std::chrono::system_clock::from_time_t(RecordingStartTime()));
    h.free_bytes = [](const std::string&) { return std::optional<uint64_t>(5 * kGiB); };
    std::vector<msg::LResult> answers;
    std::vector<uint32_t> commands;
    h.Run([&] {
        ASSERT_GE(h.module->controller().ChangeMode(kEngineLive), 0);
        h.module->app_state().SetMode(kEngineLive);  // as live TV's command leaves it
        const std::string file = CKISO_MainModule::RecordingFileName(rs.folder, RecordingStartTime());
        ASSERT_EQ(h.module->StartRecording(file, kQualityNormal, kModeLive, 0), 1);
        h.module->parts().commands.clear();
        for (auto wait : {std::chrono::milliseconds(9900), std::chrono::milliseconds(200)}) {
            h.clock.Advance(wait);
            h.queue.DispatchPending();
            answers.push_back(msg::SendMessage(h.module->window(), 2095, 0, 0));
        }
        commands = h.module->parts().commands;
        SetForcedMute(0);  // its settle timer is not run here
    });
    EXPECT_EQ(answers, (std::vector<msg::LResult>{0, 1}));
    EXPECT_EQ(commands, std::vector<uint32_t>{kCmdStopRecording});
}

}  // namespace
}  // namespace kiso::tvapp

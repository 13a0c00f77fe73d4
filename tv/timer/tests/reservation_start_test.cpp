// The start and end of reservations on a fake clock, with a scripted
// viewer: the notice and the preparation, each answer of a start, the
// viewer's lock, the viewer started and never appearing, the end message
// and what the timer hands over to the viewer.
#include "tv/timer/reservation_start.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/power/fakes.h"
#include "platform/qt/message_box.h"
#include "platform/registry/registry.h"
#include "platform/testing/command_output.h"
#include "platform/testing/local_time.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/tests/reservation_keys.h"
#include "tv/timer/tests/scripted_timer_seams.h"
#include "tv/timer/tests/timer_test_home.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

using test::ScriptedTimerSeams;

// The two tree values are only a switch for StartRig::Add: kGuideTree files a key under
// kGuideScheduleKey, the other value under kTimerScheduleKey.
constexpr uint8_t kGuideTree = 1;
constexpr uint8_t kOwnTree = 2;

// Wires the real frame, wake keeper, runner and planner to a fake clock and scripted seams.
// Members are destroyed in reverse order of declaration, so planner, runner, keeper and frame go
// before the seams, fakes and clock they refer to, and the home goes last. Keep that order when
// adding a member. A test adds keys, plans, then lets RunUntil move the time on.
struct StartRig {
    test::TimerTestHome home;
    std::time_t start_at = 0;
    std::unique_ptr<clock::FakeClock> clock;
    std::unique_ptr<ScriptedTimerSeams> seams;
    power::FakeSuspendRefusal refusal;
    power::FakeWakeAlarm alarm;
    power::FakeKeepAwake keep_awake;
    std::unique_ptr<CKISO_MainFrame> frame;
    std::unique_ptr<CWakeKeeper> keeper;
    std::unique_ptr<CReservationRunner> runner;
    std::unique_ptr<ReservationPlanner> planner;

    // The clock stands `ahead` seconds before 21:00.
    explicit StartRig(std::time_t ahead) {
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        // The zone has to be in force before this conversion, because 21:00 is meant as local
        // time. JST-9 is the POSIX spelling of nine hours ahead of UTC.
        start_at = testing::LocalTimeAt(2026, 7, 1, 21, 0);
        // The second argument is where the tick count begins. EndMessageByWhatFollows subtracts
        // the same 1000000 from a message's tick to get milliseconds since the rig was built, so
        // the two must change together.
        clock = std::make_unique<clock::FakeClock>(std::chrono::system_clock::from_time_t(start_at - ahead), 1000000);
        seams = std::make_unique<ScriptedTimerSeams>(*clock);
        // The launches the tests expect begin with this path, so it is stored before the frame and
        // the runner are built.
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        k.SetString("APP_EXECUTABLE", "/opt/kiso/kisomain");
        TimerFrameParts parts;
        // The frame gets plain pointers to the rig's own clock and refusal and does not own them.
        parts.clock = clock.get();
        parts.refusal = &refusal;
        frame = std::make_unique<CKISO_MainFrame>(std::move(parts));
        keeper = std::make_unique<CWakeKeeper>(*clock, *seams, *frame, alarm, keep_awake);
        runner = std::make_unique<CReservationRunner>(*clock, *seams, *frame, *keeper);
        planner = std::make_unique<ReservationPlanner>(*clock, *runner);
        // Planner and runner need each other. The planner takes the runner in its constructor, so
        // the way back can be set only once both exist, and before the first plan.
        runner->set_planner(planner.get());
        // Timers that fall due on the fake clock reach the runner through this hook. Without it
        // time would pass in RunUntil but no notice, start or end would be handled.
        seams->on_timer = [this](uint64_t id) { runner->OnTimer(id); };
        // Lets the seams note whether the frame was busy at the moment a box was shown, which
        // can't be asked afterwards.
        seams->frame_busy = [this] { return frame->busy(); };
    }
    // TZ belongs to the whole process and not to the rig, so it is taken out of the environment
    // again.
    ~StartRig() { ::unsetenv("TZ"); }

    // A reservation key as the trees hold them; its path.
    std::string Add(uint8_t tree, const char* key_name, std::time_t start, uint32_t duration, const char* feature,
                    uint32_t channel = 5) {
        const std::string path = std::string(tree == kGuideTree ? kGuideScheduleKey : kTimerScheduleKey) + "\\" +
                                 key_name;
        // Only these four values are chosen here. Quality, names and the rest keep the defaults of
        // ReservationKeyValues, and later expectations such as quality 4 rely on them.
        test::ReservationKeyValues v;
        v.start = start;
        v.duration = duration;
        v.feature = feature;
        v.channel = channel;
        test::WriteReservationKey(path, v);
        return path;
    }

    // Tests see a deleted reservation by its key no longer opening. Any result but kOk counts as
    // gone.
    static bool Exists(const std::string& path) {
        reg::Key k;
        return reg::Key::Open(reg::Root::LocalMachine, path, k) == reg::kOk;
    }
    // Seconds from the reservation's start to now.
    std::time_t Now() const { return std::chrono::system_clock::to_time_t(clock->Now()) - start_at; }
};

// Plans one recording at three distances from its start and checks what happens at once and what
// is left to timers. The start timer is due 20 s before the start in each case: 100 s ahead gives
// 80000 ms, 60 gives 40000 and 200 gives 180000.
TEST(ReservationStart, NoticeAndPreparationBeforeARecording) {
    struct Case {
        std::time_t ahead;
        bool viewer;
        int boxes;               // notices shown
        uint32_t timeout_ms;
        bool prepared;           // 0x816 sent at once
    };
    const Case cases[] = {
        {100, true, 1, 20000, true},   // 1 minute, closing after 20 s
        {60, true, 0, 0, true},        // no dialog, but the viewer is prepared
        {200, true, 0, 0, false},      // timer 5 at 60 s
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ahead);
        StartRig rig(c.ahead);
        rig.seams->viewer_exists = c.viewer;
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSVCAP");
        ASSERT_EQ(rig.planner->PlanNextReservation(), 1);
        EXPECT_EQ(int(rig.seams->boxes.size()), c.boxes);
        if (c.boxes) {
            EXPECT_EQ(rig.seams->boxes[0].timeout_ms, c.timeout_ms);
            EXPECT_EQ(rig.seams->boxes[0].caption, "Lumora タイマー");
            // rfind with position 0 matches only at the beginning, so this tests the prefix and
            // leaves the rest of the text open.
            EXPECT_EQ(rig.seams->boxes[0].text.rfind("あと約1分で録画を開始します。", 0), 0u);
            EXPECT_TRUE(rig.seams->boxes[0].frame_busy);
        }
        EXPECT_EQ(rig.seams->Count(0x816), c.prepared ? 1 : 0);
        // The box was shown with the frame busy. By the time planning returns the mark must be
        // cleared again.
        EXPECT_FALSE(rig.frame->busy());
        // The start timer at start - 20 s.
        EXPECT_EQ(rig.seams->DueIn(kTimerStart), std::optional<int64_t>((c.ahead - 20) * 1000));
        if (c.ahead == 200) {
            // With 200 s to go it is too early for the notice, so it waits 60 s and comes 140 s
            // before the start.
            EXPECT_EQ(rig.seams->DueIn(kTimerNotice), std::optional<int64_t>(60000));
            // The viewer disappears before the timer fires, so preparing has to launch one instead
            // of sending 0x816. The limit of 61000 ms leaves one second beyond the timer's 60000.
            rig.seams->viewer_exists = false;
            rig.seams->RunUntil([&] { return rig.seams->launches.size() == 1; }, 61000);
            // The viewer is started to be prepared; the notice says 2 minutes.
            EXPECT_EQ(rig.seams->launches[0],
                      (std::vector<std::string>{"/opt/kiso/kisomain", "-lock", "-nerr", "-tmr", "-stch", "05"}));
            ASSERT_EQ(rig.seams->boxes.size(), 1u);
            // The sum is 40000 ms, twice the 20000 ms of the one-minute notice above.
            EXPECT_EQ(rig.seams->boxes[0].timeout_ms, 2u * 60000 - 80000);
        }
    }
}

// Plans the same reservation three times, once directly and twice by ReleaseAndReplan. The
// preparation 0x816 goes out with each plan, hence 3, while the notice remembers its reservation
// and stays at one box.
TEST(ReservationStart, OneNoticePerReservationAcrossReplans) {
    StartRig rig(100);
    rig.seams->viewer_exists = true;
    rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSVCAP");
    rig.planner->PlanNextReservation();
    rig.runner->ReleaseAndReplan();
    rig.runner->ReleaseAndReplan();
    EXPECT_EQ(rig.seams->boxes.size(), 1u);
    EXPECT_EQ(rig.seams->Count(0x816), 3);
}

// Each start message takes the next scripted answer, and the run stops when the script is empty.
// Answer 0 moves the start by 1 s and 5 moves it by 30 s, while the planned end stays put. For a
// duration of 100, two answers of 5 leave 40 s, and there the tries end with the key deleted and
// 0x817 sent.
TEST(ReservationStart, AnswersOfTheViewerToAStart) {
    struct Case {
        const char* name;
        // One answer for each start message expected, so the length of the list equals `sent` in
        // each case.
        std::deque<intptr_t> answers;
        uint32_t duration;
        std::time_t start_shift;   // of the planned start when it ended
        int sent;                  // start messages
        bool deleted;
        bool released;             // 0x817 when the tries end
        bool end_timer;
    };
    const Case cases[] = {
        {"0 three times", {0, 0, 0, 20}, 1800, 3, 4, true, false, true},
        {"refused", {1}, 1800, 0, 1, true, false, false},
        {"5 at 40 s before the end", {5, 5}, 100, 60, 2, true, true, false},
        {"5 then started", {5, 20}, 1800, 30, 2, true, false, true},
        {"not in TV mode", {6}, 1800, 0, 1, true, false, false},
        {"another answer", {7}, 1800, 0, 1, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        rig.seams->start_answers = c.answers;
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, c.duration, "DSVCAP");
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return rig.seams->start_answers.empty(); }, 200000);
        const PlannedReservation& p = rig.planner->planned();
        EXPECT_EQ(rig.seams->Count(0x801), c.sent);
        EXPECT_EQ(p.start - rig.start_at, c.start_shift);
        // What the start loses the duration loses too: after three answers of 0 the start is 3 s
        // later and 1797 s remain.
        EXPECT_EQ(p.duration, int(c.duration) - int(c.start_shift));
        EXPECT_EQ(!StartRig::Exists(key), c.deleted);
        EXPECT_EQ(rig.seams->Count(0x817), c.released ? 1 : 0);
        EXPECT_EQ(rig.seams->DueIn(kTimerEnd).has_value(), c.end_timer);
        // The unknown answer 7 is the one case that leaves the recording marked as running without
        // an end timer, and its key stays.
        EXPECT_EQ(rig.frame->recording_running(), std::string(c.name) == "another answer" || c.end_timer);
        EXPECT_FALSE(rig.frame->busy());
        // Quality and channel, and the seconds still to record then.
        const auto last = rig.seams->Sent(0x801).back();
        // The shift binds tighter than the or: quality 4 is in the low byte and channel 5 in the
        // next, 0x504 in all.
        EXPECT_EQ(last.wparam, 4u | 5u << 8);
        // The plan is shifted after the answer arrives, so a message answered by 5 still carried
        // 30 s more. For a duration of 100 the second message says 70 and the plan then holds 40.
        EXPECT_EQ(last.lparam, p.duration + (c.answers.back() == 5 ? 30 : 0));
        if (std::string(c.name) == "not in TV mode") {
            ASSERT_EQ(rig.seams->boxes.size(), 1u);
            EXPECT_EQ(rig.seams->boxes[0].timeout_ms, 30000u);
            EXPECT_NE(rig.seams->boxes[0].text.find("5CHで現時刻から始まる番組の録画予約"), std::string::npos);
        }
    }
}

// Two reservations of 600 s, the second either close behind the first or well after it. A gap of
// 30 s brings the end message 35 s before the end with wparam 0. A gap of 480 s brings it 5 s
// after the end with wparam 1.
TEST(ReservationStart, EndMessageByWhatFollows) {
    struct Case {
        std::time_t next_after_end;  // the next reservation's start after this one's end
        std::time_t sent_before_end;
        uintptr_t nothing_follows;
    };
    for (const Case c : {Case{30, 35, 0}, Case{480, -5, 1}}) {
        SCOPED_TRACE(c.next_after_end);
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        rig.Add(kOwnTree, "001", rig.start_at, 600, "DSVCAP");
        rig.Add(kOwnTree, "002", rig.start_at + 600 + c.next_after_end, 600, "DSVCAP");
        rig.planner->PlanNextReservation();
        // The later of the two messages is due 635 s after the rig starts, so 700000 ms covers
        // both cases.
        rig.seams->RunUntil([&] { return rig.seams->Count(0x802) == 1; }, 700000);
        ASSERT_EQ(rig.seams->Count(0x802), 1);
        const auto end = rig.seams->Sent(0x802)[0];
        EXPECT_EQ(end.wparam, c.nothing_follows);
        // The rig starts 30 s before the recording, so the message comes after 30 + 600 - 35 = 595
        // s, or 30 + 600 + 5 = 635 s.
        EXPECT_EQ(int64_t(end.tick) - 1000000, (30 + 600 - c.sent_before_end) * 1000);
        // The end changes the stamp, so the next one is planned.
        EXPECT_FALSE(rig.frame->recording_running());
        EXPECT_EQ(rig.planner->planned().key_path, std::string(kTimerScheduleKey) + "\\002");
    }
}

// Each block builds its own rig, so the registry, clock and counters start afresh and the order of
// the blocks does not matter.
TEST(ReservationStart, EditedChannelGuideLockAndMissingViewer) {
    {
        // The channel changed between plan and start: no start, a new plan.
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSVCAP");
        rig.planner->PlanNextReservation();
        reg::Key tuner;
        reg::Key::Open(reg::Root::LocalMachine, key + "\\Tuner", tuner);
        // Written straight into the key, so the plan still holds channel 5 until the start
        // compares it with the registry. The new plan then reads 6.
        tuner.SetDword("Channel", 6);
        rig.seams->RunUntil([&] { return rig.seams->Count(0x817) > 0; }, 60000);
        EXPECT_EQ(rig.seams->Count(0x801), 0);
        EXPECT_EQ(rig.planner->planned().channel, 6);
        EXPECT_TRUE(StartRig::Exists(key));
    }
    {
        // A viewing reservation while the guide runs: only T-31, deleted.
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        rig.seams->guide_running = true;
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSTVUI");
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return !rig.seams->boxes.empty(); }, 60000);
        ASSERT_EQ(rig.seams->boxes.size(), 1u);
        EXPECT_NE(rig.seams->boxes[0].text.find("（識別番号 T-31）"), std::string::npos);
        // The text opens with the channel, and T-31 stands further on in the same box.
        EXPECT_EQ(rig.seams->boxes[0].text.rfind("5CHで", 0), 0u);
        EXPECT_TRUE(rig.seams->boxes[0].style & qt::MB_SYSTEMMODAL);
        EXPECT_EQ(rig.seams->Count(0x806), 0);
        EXPECT_FALSE(StartRig::Exists(key));
    }
    {
        // Viewing in another mode: the channel message, then T-27.
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        rig.seams->view_answer = 2;
        rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSTVUI", 210);
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return rig.seams->Count(0x806) > 0; }, 60000);
        // The viewer is asked for channel 210 first, and only its answer 2 leads to the box. The
        // text names the video input instead of a channel number.
        EXPECT_EQ(rig.seams->Sent(0x806)[0].wparam, 210u);
        ASSERT_EQ(rig.seams->boxes.size(), 1u);
        EXPECT_EQ(rig.seams->boxes[0].text.rfind("ビデオ入力で", 0), 0u);
    }
    {
        // The viewer's lock: three retries 5 s apart, then the start.
        StartRig rig(30);
        rig.seams->viewer_exists = true;
        rig.seams->lock_held = true;
        rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSVCAP");
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return rig.seams->Count(0x801) > 0; }, 60000);
        // The test doesn't release the lock. Probes at 20, 15, 10 and 5 s before the start make
        // four, and the start goes out right after the last, at -5.
        EXPECT_EQ(rig.seams->lock_probes, 4);
        EXPECT_EQ(rig.Now(), -5);
    }
    {
        // No viewer, and the one started never opens its window: started
        // three times, each wait bounded, and the fourth attempt deletes.
        StartRig rig(30);
        // Samples the keep-awake state at each launch. The four false values below show it was not
        // held while a viewer was being started.
        rig.seams->keep_awake_probe = [&] { return rig.keep_awake.active(); };
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, 1800, "DSVCAP");
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return !StartRig::Exists(key); }, 600000);
        EXPECT_FALSE(StartRig::Exists(key));
        ASSERT_EQ(rig.seams->launches.size(), 3u + 1u);  // one to prepare, three to start
        // Index 0 is the launch that prepares the viewer and has other arguments, so the
        // comparison begins at 1.
        for (size_t i = 1; i < 4; ++i)
            EXPECT_EQ(rig.seams->launches[i],
                      (std::vector<std::string>{"/opt/kiso/kisomain", "-id", "-lock", "-nerr", "-tmr"}));
        // One wait for each launch in the same order: 10 s for the preparation, 30 s for each
        // start.
        EXPECT_EQ(rig.seams->waits, (std::vector<uint32_t>{10000, 30000, 30000, 30000}));
        EXPECT_FALSE(rig.keep_awake.active());
        EXPECT_EQ(rig.seams->launch_keep_awake, std::vector<bool>(4, false));
        EXPECT_TRUE(rig.seams->boxes.empty());
    }
    {
        // A viewer that cannot be started: T-20 and the reservation goes.
        StartRig rig(200);
        rig.seams->launch_ok = false;
        const std::string key = rig.Add(kOwnTree, "001", rig.start_at, 1800, "DVDCAP");
        rig.planner->PlanNextReservation();
        rig.seams->RunUntil([&] { return !StartRig::Exists(key); }, 600000);
        // The notice of the recording first, then T-20.
        ASSERT_EQ(rig.seams->boxes.size(), 2u);
        EXPECT_EQ(rig.seams->boxes[1].caption, "警告");
        EXPECT_NE(rig.seams->boxes[1].text.find("T-20"), std::string::npos);
        // A launch that fails is still noted by the seams. DVDCAP adds -dvdram to the arguments of
        // a start.
        EXPECT_EQ(rig.seams->launches.back(),
                  (std::vector<std::string>{"/opt/kiso/kisomain", "-id", "-dvdram", "-lock", "-nerr", "-tmr"}));
        EXPECT_FALSE(StartRig::Exists(key));
    }
}

// Reads the values with the sqlite3 program instead of the registry classes, so it checks the
// stored names and bytes themselves. The reservation lies in the guide's tree, which is what sets
// G-GUIDE to 1.
TEST(ReservationStart, TheViewerReadsWhatTheTimerHandsOver) {
    if (std::string(KISO_SQLITE3).empty() || std::string(KISO_SQLITE3).ends_with("NOTFOUND"))
        GTEST_SKIP() << "sqlite3 not installed";
    StartRig rig(30);
    rig.seams->viewer_exists = true;
    rig.Add(kGuideTree, "7", rig.start_at, 1800, "DSVCAP");
    rig.planner->PlanNextReservation();
    rig.seams->RunUntil([&] { return rig.seams->Count(0x801) > 0; }, 60000);
    // The registry is closed before another process opens its database file, so that the query
    // meets finished data.
    reg::CloseAll();
    // The query matches the lower-cased key path in lkey and prints each value as name|hex.
    const std::string out = testing::CommandOutput(
        std::string(KISO_SQLITE3) + " '" + rig.home.path() +
        "/registry/HKEY_CURRENT_USER.db' \"SELECT name, hex(data) FROM vals WHERE lkey = "
        "lower('Software\\Corvane\\KQ-Kiso\\Common') ORDER BY name;\"");
    // A DWORD of 1 with its lowest byte first. The texts below are UTF-8 bytes, three to a
    // character, and the final 37 is the digit 7.
    EXPECT_NE(out.find("G-GUIDE|01000000"), std::string::npos) << out;
    EXPECT_NE(out.find("cast|E587BAE6BC94E88085"), std::string::npos) << out;        // 出演者
    EXPECT_NE(out.find("genre|E3838BE383A5E383BCE382B9"), std::string::npos) << out;  // ニュース
    EXPECT_NE(out.find("progname|E3838BE383A5E383BCE382B937"), std::string::npos) << out;  // ニュース7
}

}  // namespace
}  // namespace kiso::timer

/*
 * Checks how the planner picks the next reservation from the guide's and the timer's registry
 * trees, and what it then asks of the frame: to arm, start late, report a missed one or plan
 * again. A recording frame writes each request into a journal, so the tests can compare both
 * content and order. The timer's reservations go in through the reservation manager, while the
 * guide's are written as raw keys and may therefore be incomplete. Tests that need an empty
 * registry again create a new temporary home and then call SetUp, which writes the base keys and
 * replaces the clock and the manager; a planner has to be made after that.
 */
#include "tv/timer/reservation_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/timer/guide_manager.h"
#include "tv/timer/reservation_entry.h"
#include "platform/testing/local_time.h"

namespace kiso::timer {
namespace {

using kiso::testing::LocalTimeAt;

// Records what the planner asks of the frame.
class RecordingPlanFrame final : public PlanFrame {
public:
    void ReportSpan(int64_t seconds) override { journal.push_back("span " + std::to_string(seconds)); }
    // Stands for a box that blocks while it is open: the hook runs before the call returns, so a
    // test can ask for another plan in the middle of the first. The box is written down before the
    // hook, which keeps the journal in order.
    int ShowTimedMessage(const std::string& caption, const std::string& text, int timeout_ms) override {
        boxes.push_back({caption, text});
        journal.push_back("box " + std::to_string(timeout_ms));
        if (while_box_open) while_box_open();
        return 1;
    }
    void StartReservation(int duration, bool late) override {
        journal.push_back("start " + std::to_string(duration) + (late ? " late" : ""));
    }
    void ArmReservation(std::time_t seconds) override { journal.push_back("arm " + std::to_string(seconds)); }
    void EnableListDialog(bool enable) override { journal.push_back(enable ? "list on" : "list off"); }
    void RefreshListDialog() override { journal.push_back("list refresh"); }
    void ReleaseAndReplan() override { journal.push_back("replan"); }
    // Without a hook this answers 0, a refusal, and the planner then has to delete the key itself.
    int ManagerDelete(int tree, int number) override {
        journal.push_back("manager delete " + std::to_string(tree) + " " + std::to_string(number));
        return manager_delete ? manager_delete(tree, number) : 0;
    }

    std::vector<std::string> journal;
    std::vector<std::pair<std::string, std::string>> boxes;
    std::function<void()> while_box_open;
    std::function<int(int, int)> manager_delete;
};

class ReservationPlan : public ::testing::Test {
protected:
    // Also called by the tests themselves after they create another temporary home. The home must
    // come first, because the keys written here belong in it.
    void SetUp() override {
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        k.SetString("APP_PATH", "/opt/kiso");
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common", k);
        k.SetString("recpath", "/srv/recordings");
        // Entry 2 maps to channel 3. AddOwn asks for channel 2, and the planned reservation then
        // shows 3.
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\postable\\2", k);
        k.SetDword("dispCh", 3);
        k.SetDword("tuneCh", 3);
        k.SetString("stName", "教育");
        clock_ = std::make_unique<clock::FakeClock>(std::chrono::system_clock::from_time_t(LocalTimeAt(2026, 7, 1, 12, 0)));
        mgr_ = std::make_unique<GuideManager>(*clock_, [](const std::string&) { return uint64_t(1) << 40; });
    }

    // Moves the existing clock, so a planner made earlier sees the new time as well.
    void SetNow(std::time_t t) { clock_->SetWall(std::chrono::system_clock::from_time_t(t)); }

    // A reservation of the timer's tree, through the reservation manager.
    std::string AddOwn(const char* start, const char* end, int kind = 1) {
        // The manager chooses the number, and the key is named by it with three digits, 1 giving
        // 001. The check is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        ReservationRequest r;
        r.channel = 2;
        r.start = start;
        r.end = end;
        r.kind = kind;
        r.quality = 4;
        int32_t n = 0;
        EXPECT_EQ(mgr_->Add(r, n), 1) << "reason " << mgr_->LastReason();
        char name[8];
        std::snprintf(name, sizeof name, "%03d", n);
        return std::string(kTimerScheduleKey) + "\\" + name;
    }

    // A key of the guide's tree as the guide program writes it.
    static std::string AddGuide(const char* name, const char* date, const char* time, uint32_t duration,
                                const char* feature = "DSVCAP") {
        // A null date or time leaves that value out, which gives the incomplete keys the search
        // has to skip. No stamp is written, so PollStamps does not notice a key added this way.
        std::string path = std::string(kGuideScheduleKey) + "\\" + name;
        reg::Key k, s;
        reg::Key::Create(reg::Root::LocalMachine, path, k);
        if (date) k.SetString("Date", date);
        if (time) k.SetString("Time", time);
        k.SetDword("Duration", duration);
        k.SetString("Feature", feature);
        k.SetString("Name", "ニュース");
        k.CreateSub("Tuner", s);
        s.SetDword("Channel", 3);
        return path;
    }

    static void SetDwordAt(const std::string& path, const char* name, uint32_t v) {
        reg::Key k;
        reg::Key::Open(reg::Root::LocalMachine, path, k);
        k.SetDword(name, v);
    }

    static bool Exists(const std::string& path) {
        reg::Key k;
        return reg::Key::Open(reg::Root::LocalMachine, path, k) == reg::kOk;
    }

    testing::TempHome home_;
    std::unique_ptr<clock::FakeClock> clock_;
    std::unique_ptr<GuideManager> mgr_;
    RecordingPlanFrame frame_;
};

TEST_F(ReservationPlan, OverlappingTreesFollowThePriority) {
    struct Case {
        std::optional<uint32_t> respri;
        int planned_tree;
    };
    // 0 and a missing value both act as 2, so only an explicit 1 lets the guide's tree win.
    const Case cases[] = {{2, 2}, {std::nullopt, 2}, {1, 1}, {0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.respri ? std::to_string(*c.respri) : "missing");
        testing::TempHome home;
        SetUp();
        if (c.respri) {
            reg::Key k;
            reg::Key::Create(reg::Root::LocalMachine, kTimerCommonKey, k);
            k.SetDword(kRespriValue, *c.respri);
        }
        // 21:00 to 22:00 against the guide's 21:30 to 22:30. The loser becomes the partner, in the
        // other tree, which 3 minus the winner's number gives.
        const std::string own = AddOwn("202607012100", "202607012200");
        const std::string guide = AddGuide("7", "01/07/2026", "21:30", 3600);
        ReservationPlanner planner(*clock_, frame_);
        EXPECT_EQ(planner.PlanNextReservation(), 1);
        EXPECT_EQ(planner.planned().tree, c.planned_tree);
        EXPECT_EQ(planner.planned().key_path, c.planned_tree == 2 ? own : guide);
        EXPECT_EQ(planner.partner().key_path, c.planned_tree == 2 ? guide : own);
        EXPECT_EQ(planner.partner().tree, 3 - c.planned_tree);
        EXPECT_EQ(planner.partner().number, c.planned_tree == 2 ? 7 : 1);
        // Seconds from noon to the winner's start: 32400 for 21:00, 34200 for 21:30. Only the last
        // entry is compared, since the journal is not emptied between cases.
        EXPECT_EQ(frame_.journal.back(), "arm " + std::to_string(c.planned_tree == 2 ? 9 * 3600 : 9 * 3600 + 1800));
    }

    // Apart, the earlier one wins whatever the priority, and nothing lost.
    testing::TempHome home;
    SetUp();
    SetDwordAt(std::string(kTimerCommonKey), kRespriValue, 1);
    AddOwn("202607012100", "202607012200");
    // Starts at the very minute the timer's reservation ends. Touching is not overlapping, so the
    // priority of 1 does not come into play and there is no partner.
    const std::string guide = AddGuide("8", "01/07/2026", "22:00", 600);
    ReservationPlanner planner(*clock_, frame_);
    EXPECT_EQ(planner.PlanNextReservation(), 1);
    EXPECT_EQ(planner.planned().tree, 2);
    EXPECT_TRUE(planner.partner().key_path.empty());

    planner.SetRespri(1);
    reg::Key k;
    uint32_t stored = 0;
    reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, k);
    k.QueryDword(kRespriValue, stored);
    EXPECT_EQ(stored, 1u);
    // A new planner has nothing remembered from the first, so the priority must come from the
    // registry.
    EXPECT_EQ(ReservationPlanner(*clock_, frame_).GetRespri(), 1u);
}

TEST_F(ReservationPlan, WhatTheSearchSkipsAndWhatItTakes) {
    // Equal starts in one tree: the last enumerated. Kept off the station or
    // without a date: never. A start after 2038 is planned like any other.
    AddGuide("3", "01/07/2026", "21:00", 600);
    AddGuide("5", "01/07/2026", "21:00", 1200, "DSTVUI");
    // Like the two incomplete keys below, this one would start at 13:00, before the 21:00 pair,
    // and would be found first if it were not skipped.
    const std::string kept = AddGuide("1", "01/07/2026", "13:00", 600);
    SetDwordAt(kept, "CAIRNID", 9999);
    AddGuide("2", nullptr, "13:00", 600);
    AddGuide("4", "01/07/2026", nullptr, 600);

    // The order of enumeration is not assumed: the test walks the tree itself and remembers which
    // of the two equal starts comes last. The length expected below depends on it, 600 seconds for
    // key 3 and 60 for key 5, whose 1200 are not used.
    reg::Key tree;
    reg::Key::Open(reg::Root::LocalMachine, kGuideScheduleKey, tree);
    std::string name, last_equal;
    for (uint32_t i = 0; tree.EnumKey(i, name) == reg::kOk; ++i)
        if (name == "3" || name == "5") last_equal = name;

    auto found = FindEarliestReservation(1);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key_name, last_equal);
    EXPECT_EQ(found->start, LocalTimeAt(2026, 7, 1, 21, 0));
    EXPECT_EQ(found->end - found->start, last_equal == "3" ? 600 : 60);  // a viewing one holds a minute
    EXPECT_EQ(found->number, std::atoi(last_equal.c_str()));
    EXPECT_FALSE(FindEarliestReservation(2));

    // Only a kept-off key: nothing to plan, fourteen days reported.
    testing::TempHome home;
    SetUp();
    SetDwordAt(AddGuide("1", "01/07/2026", "13:00", 600), "CAIRNID", 9999);
    ReservationPlanner planner(*clock_, frame_);
    EXPECT_EQ(planner.PlanNextReservation(), 0);
    // 1209600 seconds are 14 times 86400. This span is reported only when nothing is planned; the
    // armed start further down leaves no span entry.
    EXPECT_EQ(frame_.journal, std::vector<std::string>{"span 1209600"});

    // 2040 lies beyond what the old 32-bit search reached.
    frame_.journal.clear();
    // Signed 32-bit time ends in January 2038, so both the search and the armed seconds need the
    // wider type here.
    AddGuide("9", "01/03/2040", "10:00", 600);
    EXPECT_EQ(planner.PlanNextReservation(), 1);
    EXPECT_EQ(planner.planned().start, LocalTimeAt(2040, 3, 1, 10, 0));
    EXPECT_EQ(frame_.journal, std::vector<std::string>{"arm " + std::to_string(LocalTimeAt(2040, 3, 1, 10, 0) -
                                                                                LocalTimeAt(2026, 7, 1, 12, 0))});
}

TEST_F(ReservationPlan, ALateStartRunsForWhatIsLeft) {
    AddOwn("202607011350", "202607011450");
    // The reservation runs from 13:50 to 14:50 and was added while the clock stood at noon. At
    // 14:00 it is ten minutes late, with 50 minutes or 3000 seconds left.
    SetNow(LocalTimeAt(2026, 7, 1, 14, 0));
    ReservationPlanner planner(*clock_, frame_);
    EXPECT_EQ(planner.PlanNextReservation(), 1);
    // The order counts: the list dialog is disabled before the start and enabled again after it,
    // so it is not in use while the recording is being started.
    EXPECT_EQ(frame_.journal, (std::vector<std::string>{"span 0", "list off", "start 3000 late", "list on"}));
    EXPECT_TRUE(planner.late_start());
    // The planned start is moved to the present moment, so that start and remaining duration
    // belong together and still end at 14:50.
    EXPECT_EQ(planner.planned().start, LocalTimeAt(2026, 7, 1, 14, 0));
    EXPECT_EQ(planner.planned().duration, 3000);
    EXPECT_EQ(planner.planned().recording, 1);
    EXPECT_EQ(planner.planned().channel, 3);
    EXPECT_EQ(planner.planned().quality, 4);
    EXPECT_EQ(planner.planned().recorder_id, -1);
}

TEST_F(ReservationPlan, AMissedReservationIsReportedOnceAndRemoved) {
    // The manager deletes it, or refuses and the timer deletes it itself.
    for (bool manager_deletes : {true, false}) {
        SCOPED_TRACE(manager_deletes);
        testing::TempHome home;
        SetUp();
        // Empties the journal and the boxes and removes the hooks of the previous round, which
        // refer to variables that no longer exist.
        frame_ = RecordingPlanFrame();
        const std::string missed = AddGuide("12", "01/07/2026", "12:30", 600);
        AddOwn("202607011500", "202607011600");
        // The missed reservation lasted from 12:30 to 12:40. At exactly 12:40 nothing of it is
        // left, so it counts as missed and not as a late start.
        SetNow(LocalTimeAt(2026, 7, 1, 12, 40));
        if (manager_deletes)
            frame_.manager_delete = [this](int tree, int number) { return mgr_->Delete(tree, number, true); };
        ReservationPlanner planner(*clock_, frame_);
        // Read before planning. If the tree has no stamp the text stays empty, and the comparison
        // at the end then shows that none was added.
        const std::string stamp_before = [] {
            reg::Key k;
            std::string s;
            reg::Key::Open(reg::Root::LocalMachine, kGuideScheduleKey, k);
            k.QueryString(kStampValue, s);
            return s;
        }();
        // A plan asked for while the box is open answers at once.
        int nested = -1;
        // The nested call must return 1 without searching again, or the same missed reservation
        // would open a second box. The single box and the unbroken journal below confirm it.
        frame_.while_box_open = [&] {
            EXPECT_TRUE(planner.missed_message_open());
            nested = planner.PlanNextReservation();
        };
        EXPECT_EQ(planner.PlanNextReservation(), 1);
        EXPECT_EQ(nested, 1);
        ASSERT_EQ(frame_.boxes.size(), 1u);
        EXPECT_EQ(frame_.boxes[0].first, "予約処理の失敗");
        EXPECT_EQ(frame_.boxes[0].second,
                  "予約設定時刻が過ぎてしまったため予約処理が出来ませんでした。\r\n\r\n    [録画予約] 3 CH　ニュース\r\n"
                  "    2026/07/01 12:30 ～      （識別番号 T-13）");
        EXPECT_FALSE(Exists(missed));
        // Box, deletion, refresh of the list, and only then the plan for what remains: the timer's
        // 15:00 start, 2 hours 20 minutes or 8400 seconds after 12:40. The journal is the same
        // whether the manager deletes the key or refuses.
        EXPECT_EQ(frame_.journal, (std::vector<std::string>{"box 30000", "manager delete 1 12", "list refresh",
                                                            "arm " + std::to_string(2 * 3600 + 20 * 60)}));
        EXPECT_EQ(planner.planned().tree, 2);
        if (!manager_deletes) {
            // The timer's own deletion leaves the stamp alone here.
            reg::Key k;
            std::string s;
            reg::Key::Open(reg::Root::LocalMachine, kGuideScheduleKey, k);
            k.QueryString(kStampValue, s);
            EXPECT_EQ(s, stamp_before);
        }
    }
}

TEST_F(ReservationPlan, ChannelTextsOfTheMissedBox) {
    struct Case {
        uint32_t channel;
        const char* feature;
        const char* head;
    };
    // 200 and 210 are shown as inputs by name and not as channel numbers. In 0x10071 the upper
    // bits are dropped, and 0x71 is 113. The feature decides between the recording and the viewing
    // heading.
    const Case cases[] = {{200, "DVDCAP", "[録画予約] S-ビデオ入力　"},
                          {210, "DSTVUI", "[視聴予約] ビデオ入力　"},
                          {0x10071, "DSVCAP", "[録画予約] 113 CH　"}};
    for (const Case& c : cases) {
        testing::TempHome home;
        SetUp();
        frame_ = RecordingPlanFrame();
        // 11:00 is past at noon, so each case goes straight to the missed box. Its removal leaves
        // both trees empty, which gives a result of 0 and the fourteen-day span.
        const std::string key = AddGuide("1", "01/07/2026", "11:00", 600, c.feature);
        reg::Key k, s;
        reg::Key::Open(reg::Root::LocalMachine, key, k);
        k.OpenSub("Tuner", s);
        s.SetDword("Channel", c.channel);
        ReservationPlanner planner(*clock_, frame_);
        EXPECT_EQ(planner.PlanNextReservation(), 0);
        ASSERT_EQ(frame_.boxes.size(), 1u);
        EXPECT_NE(frame_.boxes[0].second.find(c.head), std::string::npos) << frame_.boxes[0].second;
        EXPECT_EQ(frame_.journal.back(), "span 1209600");
    }
}

TEST_F(ReservationPlan, StampChangesReplanOncePerPoll) {
    ReservationPlanner planner(*clock_, frame_);
    EXPECT_FALSE(planner.PollStamps());  // no stamps yet
    TouchStamp(1, LocalTimeAt(2026, 7, 1, 12, 0));
    TouchStamp(2, LocalTimeAt(2026, 7, 1, 12, 0));
    // Both trees have changed, but one poll takes up one change and asks for one new plan. The
    // second poll finds the other tree's stamp, and the third finds nothing.
    EXPECT_TRUE(planner.PollStamps());
    EXPECT_TRUE(planner.PollStamps());
    EXPECT_FALSE(planner.PollStamps());
    EXPECT_EQ(frame_.journal, (std::vector<std::string>{"replan", "replan"}));
    AddOwn("202607012100", "202607012200");  // the manager stamps the timer's tree
    EXPECT_TRUE(planner.PollStamps());
    // A stamp the planner writes itself is not exempt: the next poll takes it for a change like
    // any other.
    planner.TouchGuideStamp();
    EXPECT_TRUE(planner.PollStamps());
    EXPECT_FALSE(planner.PollStamps());
}

TEST_F(ReservationPlan, NextStartGapOfBothTrees) {
    const std::time_t now = LocalTimeAt(2026, 7, 1, 12, 0);
    int gap = -1;
    // With no reservation in either tree the result is 0 and the gap is the largest int, so a
    // caller that compares gaps sees the next start as far off.
    EXPECT_EQ(NextStartGap(now, gap), 0);
    EXPECT_EQ(gap, std::numeric_limits<int>::max());

    AddGuide("1", nullptr, "12:00", 600);  // no date: not a reservation
    AddOwn("202607011300", "202607011400");
    EXPECT_EQ(NextStartGap(now, gap), 0);
    EXPECT_EQ(gap, 3600);
    // Kept-off keys count here.
    SetDwordAt(AddGuide("2", "01/07/2026", "12:30", 600), "CAIRNID", 9999);
    // The guide's 12:30 is now nearer than the timer's 13:00. FindEarliestReservation would have
    // skipped this key because of its 9999.
    EXPECT_EQ(NextStartGap(now, gap), 0);
    EXPECT_EQ(gap, 1800);
    // The result is 1 when the start is close, here 59 seconds away, and 0 at half an hour.
    EXPECT_EQ(NextStartGap(now + 1800 - 59, gap), 1);
    EXPECT_EQ(gap, 59);
    // Five seconds after the start the reservation still counts as near, and the gap stops at 0
    // and does not turn negative.
    EXPECT_EQ(NextStartGap(now + 1800 + 5, gap), 1);
    EXPECT_EQ(gap, 0);
}

}  // namespace
}  // namespace kiso::timer

// The network recorder's synchronisation against the scripted station on a
// fake clock: overlaps under both priorities, a recording in progress, a
// deletion in the registry, the list's limit, losing and finding the
// station again, the viewer's notice, and weekly reservations with their
// occurrence keys as the registry database holds them.
#include <gtest/gtest.h>

#include <poll.h>

#include <functional>
#include <string>

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/command_output.h"
#include "tv/timer/tests/network_station_rig.h"
#include "tv/timer/timer_app.h"

namespace kiso::timer {
namespace {

using test::StationRig;

// Numbers of the two schedule trees, the guide's and the timer's. The priority setting names the
// winning tree by the same numbers: 1 lets the guide's reservation stand, 2 the timer's.
constexpr int kGuide = 1;
constexpr int kOwn = 2;

bool RegistryHasKey(const std::string& path) {
    reg::Key k;
    return reg::Key::Open(reg::Root::LocalMachine, path, k) == reg::kOk;
}

// Each scenario gets a rig of its own, because the station numbers reservations from 1 and the
// expected ids are written out. The rig's clock starts at 10:00; AddKey takes the start in minutes
// from the current time and the length in minutes. StationIdOf gives the key's station id, 9999
// when it is kept off, or -1 when it has none.
TEST(NetworkSync, StationScenarios) {
    struct Scenario {
        const char* name;
        // Returns void, as gtest's ASSERT macros require; a failed ASSERT leaves only that
        // scenario's function, and the loop goes on with the next.
        std::function<void(StationRig&)> run;
    };
    const Scenario scenarios[] = {
        {"priority 2: the guide's reservation on the station gives way to the timer's",
         [](StationRig& rig) {
             // 11:00 to 11:30, against the timer's 11:15 to 11:45 below. The scenario sets no
             // priority itself, and the timer's tree wins the shared quarter of an hour.
             const std::string guide = rig.AddKey(kGuide, "1", 60, 30);
             rig.recorder->SyncToRecorder();  // the start-up's own: passed over
             rig.Poll(kGuide);
             ASSERT_EQ(rig.StationIdOf(guide), 1);
             const std::string own = rig.AddKey(kOwn, "1", 75, 30);
             rig.Poll(kOwn);
             EXPECT_EQ(rig.StationIdOf(guide), 9999);
             // Id 1 was given to the guide's reservation and is not used again, so the timer's
             // gets 2.
             EXPECT_EQ(rig.StationIdOf(own), 2);
             ASSERT_EQ(rig.StationIds(), std::vector<int32_t>{2});
             EXPECT_EQ(rig.StationList()[0].start.minute, 15);
         }},
        {"priority 1: the timer's reservation is kept off until the conflict goes",
         [](StationRig& rig) {
             StationRig::SetRespri(1);
             const std::string guide = rig.AddKey(kGuide, "1", 60, 30);
             rig.recorder->SyncToRecorder();
             rig.Poll(kGuide);
             const std::string own = rig.AddKey(kOwn, "1", 75, 30);
             rig.Poll(kOwn);
             EXPECT_EQ(rig.StationIdOf(guide), 1);
             EXPECT_EQ(rig.StationIdOf(own), 9999);
             EXPECT_EQ(rig.StationIds(), std::vector<int32_t>{1});
             // A second poll changes nothing.
             rig.Poll(kOwn);
             EXPECT_EQ(rig.StationIdOf(own), 9999);
             // The mark 9999 can be lifted: a poll of the guide's tree alone is enough to try the
             // timer's key again. The guide's reservation leaves the station in the same pass.
             reg::DeleteTree(reg::Root::LocalMachine, guide);
             rig.Poll(kGuide);
             EXPECT_EQ(rig.StationIdOf(own), 2);
             EXPECT_EQ(rig.StationIds(), std::vector<int32_t>{2});
         }},
        {"a reservation overlapping a recording in progress is kept off",
         [](StationRig& rig) {
             // A recording from 09:50 to 10:50, put on the station directly. The guide's key with
             // the same times is tied to it by writing the station's id into CAIRNID, as if
             // synchronised earlier.
             crn::CairnReserveRecord running;
             running.start = CairnTimeOf(rig.now() - 600);
             running.end = CairnTimeOf(rig.now() + 3000);
             running.quality = crn::kCairnQualityNormal;
             running.band = crn::kCairnBandLow;
             running.channel = 5;
             const int32_t id = rig.AddStationReserve(running);
             const std::string guide = rig.AddKey(kGuide, "1", -10, 60);
             reg::Key k;
             reg::Key::Open(reg::Root::LocalMachine, guide, k);
             k.SetDword("CAIRNID", uint32_t(id));
             rig.Advance(0);
             rig.recorder->SyncToRecorder();
             // 10:20 to 11:20 overlaps the running recording. In the first scenario the timer's
             // reservation displaced the guide's; here the recording has already begun, so it
             // stays and the timer's is kept off.
             const std::string own = rig.AddKey(kOwn, "1", 20, 60);
             rig.Poll(kOwn);
             EXPECT_EQ(rig.StationIdOf(own), 9999);
             EXPECT_EQ(rig.StationIds(), std::vector<int32_t>{id});
         }},
        {"a reservation deleted in the registry leaves the station at the next poll",
         [](StationRig& rig) {
             const std::string own = rig.AddKey(kOwn, "3", 120, 30);
             const std::string other = rig.AddKey(kOwn, "4", 240, 30);
             rig.recorder->SyncToRecorder();
             rig.Poll(kOwn);
             ASSERT_EQ(rig.StationIds(), (std::vector<int32_t>{1, 2}));
             // Deleting the key does not reach the station by itself, because the poll acts on the
             // tree's stamp. The other reservation must come through with its id 2 unchanged.
             reg::DeleteTree(reg::Root::LocalMachine, own);
             rig.recorder->OnTimer(StationRig::kTimerRecorderPollId);  // no stamp change: nothing
             EXPECT_EQ(rig.StationIds().size(), 2u);
             rig.Poll(kOwn);
             EXPECT_EQ(rig.StationIds(), std::vector<int32_t>{2});
             EXPECT_EQ(rig.StationIdOf(other), 2);
         }},
        {"finished reservations go, each recording with its information file",
         [](StationRig& rig) {
             // 10:10 to 10:40, and the guide's from 11:00 to 11:30, so the two are finished in
             // different passes: the first by timer 12, the second by a change poll.
             const std::string first = rig.AddKey(kOwn, "1", 10, 30);
             const std::string second = rig.AddKey(kGuide, "2", 60, 30);
             rig.recorder->SyncToRecorder();
             rig.Poll(kOwn);
             ASSERT_EQ(rig.StationIds(), (std::vector<int32_t>{1, 2}));
             std::string stamp_before, stamp_after, title;
             ReadScheduleStamp(kOwn, stamp_before);
             rig.Advance(41 * 60);  // the first has been recorded
             rig.recorder->OnTimer(12);
             EXPECT_EQ(rig.StationIdOf(first), -1);
             EXPECT_FALSE(RegistryHasKey(first));
             ReadScheduleStamp(kOwn, stamp_after);
             EXPECT_NE(stamp_after, stamp_before);
             // The file is named after the recording's file id, the number NETFILEID holds in the
             // second file, and not after the reservation's id, which is 1 here.
             EXPECT_EQ(ReadInfoTag(rig.recordings() + "/1001.epg", "<TITLE>", title), 1);
             EXPECT_EQ(title, "ニュース7");
             // The second ends; the next change poll finds it done.
             rig.Advance(60 * 60);
             rig.Poll(kGuide);
             EXPECT_FALSE(RegistryHasKey(second));
             EXPECT_EQ(ReadInfoTag(rig.recordings() + "/1002.epg", "<NETFILEID>", title), 1);
             EXPECT_EQ(title, "1002");
             EXPECT_TRUE(rig.StationIds().empty());
         }},
        {"a reservation changed in the registry is changed on the station",
         [](StationRig& rig) {
             rig.AddKey(kOwn, "1", 120, 30);
             rig.recorder->SyncToRecorder();
             rig.Poll(kOwn);
             ASSERT_EQ(rig.StationIds(), std::vector<int32_t>{1});
             // Moved clear of its old time: the same reservation, changed.
             const std::string own = rig.AddKey(kOwn, "1", 300, 30);
             rig.Poll(kOwn);
             ASSERT_EQ(rig.StationIds(), std::vector<int32_t>{1});
             EXPECT_EQ(rig.StationList()[0].start.hour, 15);
             // Moved onto its own old time: taken off and put on again.
             rig.AddKey(kOwn, "1", 310, 30);
             rig.Poll(kOwn);
             ASSERT_EQ(rig.StationList().size(), 1u);
             EXPECT_EQ(rig.StationList()[0].start.minute, 10);
             // The new time, 15:10 to 15:40, overlaps the old 15:00 to 15:30, so the reservation
             // would conflict with itself if it were changed in place. Putting it on again may
             // give it another id, so the key is compared with whatever id the list holds now.
             EXPECT_EQ(rig.StationIdOf(own), rig.StationIds()[0]);
         }},
        {"the poll waits while the frame is busy",
         [](StationRig& rig) {
             rig.AddKey(kOwn, "1", 120, 30);
             rig.recorder->SyncToRecorder();
             rig.blocked = true;
             rig.Poll(kOwn);
             EXPECT_TRUE(rig.StationIds().empty());
             rig.blocked = false;
             // The stamp is not touched again, yet the change is still found: a poll that is held
             // up must not mark the stamp as seen, or the reservation would never reach the
             // station.
             rig.recorder->OnTimer(StationRig::kTimerRecorderPollId);
             EXPECT_EQ(rig.StationIds(), std::vector<int32_t>{1});
         }},
        {"unplugged: failure state within one call; plugged in again: back",
         [](StationRig& rig) {
             // Timer 10 is the poll, every 3 seconds, and 12 the completion pass, every 20. Losing
             // the station must stop both and leave only the retry, timer 13 every 10 seconds;
             // finding it again restores both intervals.
             rig.timers = {{10, 3000}, {12, 20000}};
             rig.Script("unplugged", 1);
             rig.recorder->OnTimer(12);
             EXPECT_EQ(rig.tray_state, 1);
             EXPECT_EQ(rig.list_hides, 1);
             EXPECT_EQ((rig.timers), (std::map<uint64_t, uint32_t>{{13, 10000}}));
             rig.recorder->OnTimer(13);  // no answer yet: the retry goes on
             EXPECT_EQ(rig.tray_state, 1);
             EXPECT_EQ((rig.timers), (std::map<uint64_t, uint32_t>{{13, 10000}}));
             rig.Script("unplugged", 0);
             rig.recorder->OnTimer(13);
             EXPECT_EQ(rig.tray_state, 0);
             EXPECT_EQ((rig.timers), (std::map<uint64_t, uint32_t>{{10, 3000}, {12, 20000}}));
         }},
        {"a recording 3 minutes ahead is announced at once, one 20 minutes ahead by timer 11",
         [](StationRig& rig) {
             rig.AddKey(kOwn, "1", 3, 30);
             rig.recorder->SyncToRecorder();
             rig.Poll(kOwn);
             ASSERT_EQ(rig.posts.size(), 1u);
             EXPECT_EQ(rig.posts[0], std::make_tuple(uint32_t(0x818), uintptr_t(3), intptr_t(1)));
             EXPECT_FALSE(rig.timers.contains(11));

             StationRig later;
             later.AddKey(kOwn, "1", 20, 30);
             later.recorder->SyncToRecorder();
             later.Poll(kOwn);
             EXPECT_TRUE(later.posts.empty());
             // Waiting 15 of the 20 minutes leaves a lead of five, which a start three minutes
             // ahead is already inside. Had the timer not been set, operator[] would insert 0 and
             // the comparison with 900000 ms would fail.
             EXPECT_EQ(later.timers[11], 15u * 60000u);
             later.recorder->OnTimer(11);
             EXPECT_FALSE(later.timers.contains(11));
             ASSERT_EQ(later.posts.size(), 1u);
             EXPECT_EQ(later.posts[0], std::make_tuple(uint32_t(0x818), uintptr_t(2), intptr_t(1)));
         }},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        StationRig rig;
        s.run(rig);
    }
}

// Checks the conversion alone. One key is rewritten for each case, so a Duration deleted in one
// case is back in the next.
TEST(NetworkSync, MappingOfKeysOntoStationRecords) {
    StationRig rig;
    struct Case {
        const char* name;
        uint32_t channel, quality;
        const char* feature;
        bool duration;
        bool maps;
        uint32_t band, number, station_quality;
    };
    // A channel is split into a band and a number within it: 5 stays 5 on the low band, 25 becomes
    // 13 on the high band (12 less) and 103 becomes 3 on the cable band (100 less). Both recording
    // features map; the viewing one is refused. Refused cases leave the expected values at zero,
    // as they are not compared.
    const Case cases[] = {
        {"band 1, high", 5, 1, "DSVCAP", true, true, crn::kCairnBandLow, 5, crn::kCairnQualityHigh},
        {"band 2, economy", 25, 7, "DVDCAP", true, true, crn::kCairnBandHigh, 13, crn::kCairnQualityEconomy},
        {"band 3, normal", 103, 4, "DSVCAP", true, true, crn::kCairnBandCable, 3, crn::kCairnQualityNormal},
        {"viewing", 5, 4, "DSTVUI", true, false, 0, 0, 0},
        {"no duration", 5, 4, "DSVCAP", false, false, 0, 0, 0},
        {"unknown channel", 77, 4, "DSVCAP", true, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ReservationKeyValues v;
        v.start = testing::LocalTimeAt(2026, 12, 31, 23, 30);
        v.duration = 3600 + 59;  // whole minutes only: the end is 00:30 next year
        v.channel = c.channel;
        v.quality = c.quality;
        v.feature = c.feature;
        const std::string path = std::string(kTimerScheduleKey) + "\\9";
        test::WriteReservationKey(path, v);
        reg::Key k;
        reg::Key::Open(reg::Root::LocalMachine, path, k);
        if (!c.duration) k.DeleteValue("Duration");
        crn::CairnReserveRecord r;
        ASSERT_EQ(rig.recorder->MapToRecord(path, r), c.maps);
        if (!c.maps) continue;
        EXPECT_EQ(r.band, c.band);
        EXPECT_EQ(r.channel, c.number);
        EXPECT_EQ(r.quality, c.station_quality);
        EXPECT_EQ(r.station_id, -1);
        EXPECT_EQ(std::vector<int>({r.end.year, r.end.month, r.end.day, r.end.hour, r.end.minute}),
                  std::vector<int>({2027, 1, 1, 0, 30}));
    }
}

// The guide's keys enter the list first and take 198 of its 200 places. A weekly key needs two
// places for each chosen day: with two days it would make 202, so the build ends at 198 without
// reserving any occurrence; with one day it fits exactly.
TEST(NetworkSync, TheListStopsAtTwoHundredRecords) {
    StationRig rig;
    {
        reg::Transaction batch(reg::Root::LocalMachine);
        for (int i = 1; i <= 198; ++i) {
            // Starts an hour apart and half an hour long, so the guide's keys never overlap one
            // another. Their ids, 5001 to 5198, tell the records apart in the list.
            const std::string path = rig.AddKey(kGuide, std::to_string(1000 + i), 60 * i, 30);
            reg::Key k;
            reg::Key::Open(reg::Root::LocalMachine, path, k);
            k.SetDword("CAIRNID", uint32_t(5000 + i));
        }
        ASSERT_EQ(batch.Commit(), reg::kOk);
    }
    const std::string weekly = rig.AddKey(kOwn, "1", 60, 30);
    const std::string last = rig.AddKey(kOwn, "2", 90, 30);
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, weekly, k);

    // A weekly reservation whose occurrences would not fit ends the build there.
    k.SetDword("Every", 0x03);  // two days: four records
    std::vector<crn::CairnReserveRecord> list;
    EXPECT_EQ(rig.recorder->BuildReservationList(list), 198);
    EXPECT_TRUE(rig.StationIds().empty());

    // One day: its two occurrences make 200, and the 201st key is not looked at.
    k.SetDword("Every", 0x02);
    EXPECT_EQ(rig.recorder->BuildReservationList(list), 200);
    ASSERT_EQ(list.size(), 200u);
    // The 198th guide record, so the two occurrences follow at 198 and 199. Building the list also
    // reserves them: the station holds ids 1 and 2 although SyncToRecorder was not called.
    EXPECT_EQ(list[197].station_id, 5198);
    EXPECT_EQ(rig.StationIds(), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(rig.StationIdOf(last), -1);
}

// The weekday formula against Python's calendar for every day of 1900-2100.
TEST(NetworkSync, TheWeekdayFormulaAgreesWithPython) {
    // One digit for each day, Sunday 0 to Saturday 6; isoweekday gives Sunday as 7, hence the
    // remainder. 1 January 1900 was a Monday, so the text begins with 1.
    const std::string python = testing::CommandOutput(
        "python3 -c \"import datetime as d; s=d.date(1900,1,1); n=(d.date(2100,12,31)-s).days+1; "
        "print(''.join(str((s+d.timedelta(i)).isoweekday()%7) for i in range(n)))\"");
    if (python.empty()) GTEST_SKIP() << "python3 not installed";
    std::string ours;
    const int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int y = 1900; y <= 2100; ++y)
        for (int m = 1; m <= 12; ++m) {
            // 1900 and 2100 have no 29 February and 2000 has one, so the range meets both century
            // rules. It comes to 73414 days.
            const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
            const int days = month_days[m - 1] + (m == 2 && leap ? 1 : 0);
            for (int d = 1; d <= days; ++d) ours += char('0' + WeekdayOfDate(y, m, d));
        }
    // The lengths are compared first, without the newline of print, because the next line looks
    // only at the first ours.size() characters and would pass over extra days.
    ASSERT_EQ(python.substr(0, python.find('\n')).size(), ours.size());
    EXPECT_EQ(python.substr(0, ours.size()), ours);
}

// Reads the values below a key prefix from the database file with the sqlite3 tool, as lines of
// key|name|hex. The registry is closed first, since another process opens the file. Keys are in
// lower case, and a prefix takes longer names too: monday also brings monday2.
std::string RegistryValues(const StationRig& rig, const std::string& key_below) {
    reg::CloseAll();
    return testing::CommandOutput(std::string(KISO_SQLITE3) + " '" + rig.home() +
                                  "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT lkey, name, hex(data) FROM vals WHERE "
                                  "lkey LIKE lower('" + key_below + "%') ORDER BY lkey, name;\"");
}

// Upper case, as SQLite's hex() prints it: "20:00" becomes 32303A3030. The unsigned char matters
// for the Japanese texts, whose UTF-8 bytes lie above 127 and would give a negative index where
// char is signed.
std::string Hex(std::string_view text) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

TEST(NetworkSync, WeeklyReservationsLiveAsOccurrenceKeys) {
    if (std::string(KISO_SQLITE3).empty() || std::string(KISO_SQLITE3).ends_with("NOTFOUND"))
        GTEST_SKIP() << "sqlite3 not installed";
    StationRig rig;  // Monday 21 December 2026, 10:00
    const std::string weekly = rig.AddKey(kOwn, "1", 600, 30);  // 20:00
    {
        reg::Key k;
        reg::Key::Open(reg::Root::LocalMachine, weekly, k);
        k.SetDword("Every", (1u << 1) | (1u << 5));  // Monday and Friday
        k.SetDword("CAIRNID", 77);
    }
    rig.recorder->SyncToRecorder();
    rig.Poll(kOwn);
    EXPECT_EQ(rig.StationIdOf(weekly), -1);  // the weekly key itself is never on the station
    EXPECT_EQ(rig.StationIds().size(), 4u);

    const std::string every = "software\\corvane\\kq-kiso\\1.0\\schedule\\1\\every\\";
    const std::string values = RegistryValues(rig, every);
    struct Expected {
        const char* day;
        const char* date;
        const char* name;
    };
    // At 10:00 on Monday the 20:00 start is still ahead, so the first occurrence is today's. The
    // second key of each day is a week later, and Friday's falls in 2027. The name is made from
    // the start and the channel, with single digits padded by a space, and replaces the
    // programme's title.
    const Expected days[] = {
        {"monday", "21/12/2026", "2026年12月21日20時 0分5CH"},
        {"monday2", "28/12/2026", "2026年12月28日20時 0分5CH"},
        {"friday", "25/12/2026", "2026年12月25日20時 0分5CH"},
        {"friday2", "01/01/2027", "2027年 1月 1日20時 0分5CH"},
    };
    for (const Expected& d : days) {
        SCOPED_TRACE(d.day);
        const std::string key = every + d.day;
        // DWORDs show as little-endian bytes, so 08070000 is 0x708, or 1800 seconds. Every is 0
        // because an occurrence is a single reservation. Each row is searched with its newline, so
        // a longer value does not match.
        for (const std::string& row :
             {key + "|Active|01000000", key + "|Every|00000000", key + "|On|01000000", key + "|Date|" + Hex(d.date),
              key + "|Feature|" + Hex("DSVCAP"), key + "|Time|" + Hex("20:00"), key + "|Duration|08070000",
              key + "|Name|" + Hex(d.name), key + "\\tuner|Channel|05000000",
              key + "\\video|Scheduled Connector|01000000", key + "\\capture|Quality|04000000"})
            EXPECT_NE(values.find(row + "\n"), std::string::npos) << row << "\n" << values;
        EXPECT_NE(values.find(key + "|CAIRNID|"), std::string::npos);
    }
    EXPECT_EQ(values.find("sunday"), std::string::npos);

    // Monday's recording is made; the completion pass moves Monday on a week.
    const std::string monday = std::string(weekly) + "\\Every\\Monday";
    const std::string monday2 = monday + "2";
    const int64_t next_week_id = rig.StationIdOf(monday2);
    const int64_t friday_id = rig.StationIdOf(std::string(weekly) + "\\Every\\Friday");
    rig.Advance(10 * 3600 + 31 * 60);  // 20:31
    rig.recorder->OnTimer(12);
    // The station's reservation for 28 December stays and only its key changes: Monday takes over
    // the id of Monday2, which gets a new reservation for 4 January. Friday is not touched.
    EXPECT_EQ(rig.StationIdOf(monday), next_week_id);
    EXPECT_GT(rig.StationIdOf(monday2), 0);
    EXPECT_NE(rig.StationIdOf(monday2), next_week_id);
    EXPECT_EQ(rig.StationIdOf(std::string(weekly) + "\\Every\\Friday"), friday_id);
    const std::string after = RegistryValues(rig, every + "monday");
    EXPECT_NE(after.find(every + "monday|Date|" + Hex("28/12/2026") + "\n"), std::string::npos) << after;
    EXPECT_NE(after.find(every + "monday2|Date|" + Hex("04/01/2027") + "\n"), std::string::npos) << after;
    // The weekly key's own date: its next start ahead, Friday.
    reg::Key k;
    std::string date;
    reg::Key::Open(reg::Root::LocalMachine, weekly, k);
    k.QueryString("Date", date);
    EXPECT_EQ(date, "25/12/2026");
    // The recording got its information file with the occurrence's name.
    std::string title;
    EXPECT_EQ(ReadInfoTag(rig.recordings() + "/1001.epg", "<TITLE>", title), 1);
    EXPECT_EQ(title, "2026年12月21日20時 0分5CH");
}

// The notice reaches a viewer window published the way the viewer does.
TEST(NetworkNoticeProcesses, TheNoticeReachesTheViewersWindow) {
    // The rig lends its clock and station. The recorder under test is a second one with parts of
    // its own, because its notice has to go through the real search for the viewer's window.
    StationRig rig;
    msg::MessageQueue queue;
    std::vector<std::pair<msg::WParam, msg::LParam>> got;
    const msg::WindowId w = queue.CreateWindow("Lumora MainApp WndClass", "Lumora",
                                               [&](uint32_t m, msg::WParam wp, msg::LParam lp) {
                                                   if (m == WM_KISO_TIMER_CAIRN_NOTICE) got.emplace_back(wp, lp);
                                                   return msg::LResult(0);
                                               });
    std::unique_ptr<endpoint::Endpoint> published;
    ASSERT_EQ(endpoint::Endpoint::Publish(w, "Lumora MainApp WndClass", "Lumora", {{WM_KISO_TIMER_CAIRN_NOTICE}, {}},
                                          &published),
              endpoint::PublishResult::Ok);
    NetworkRecorderParts parts;
    parts.clock = &rig.clock();
    parts.api = &rig.api();
    parts.guide = {&KISO_GUIDEMGR_3, &KISO_GUIDEMGR_9, &KISO_GUIDEMGR_20};
    parts.set_timer = [](uint64_t, uint32_t) {};
    parts.kill_timer = [](uint64_t) {};
    parts.set_tray_state = [](int) {};
    parts.post_to_viewer = [](uint32_t m, uintptr_t wp, intptr_t lp) {
        // The window is looked up for each notice; when no viewer is found the notice is dropped.
        if (auto viewer = FindViewerWindow()) viewer->Post(m, msg::WParam(wp), msg::LParam(lp));
    };
    CNetworkRecorder recorder(std::move(parts));
    rig.AddKey(kOwn, "1", 3, 30);
    // The start-up synchronisation comes first, then the touched stamp gives timer 10's poll a
    // change to find. A start three minutes ahead is announced within that same call.
    recorder.SyncToRecorder();
    TouchStamp(kOwn, rig.now());
    recorder.OnTimer(10);
    // At most 250 waits of 20 ms, about five seconds. Messages are dispatched before each wait, so
    // one already queued is taken without waiting.
    for (int i = 0; i < 250 && got.empty(); ++i) {
        queue.DispatchPending();
        if (!got.empty()) break;
        pollfd p{queue.wake_fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, 3u);
    EXPECT_EQ(got[0].second, 1);
}

}  // namespace
}  // namespace kiso::timer

/*
 * Drives the reservation manager over a real registry store in a temporary home, with a fake clock
 * and a free-space figure that the tests set themselves. Requests go in through the manager;
 * results are checked through its own read and enumeration calls and also by opening the stored
 * keys directly, so that an error shared by writing and reading still shows. The fixture writes
 * the stations and settings first and builds the manager last, at noon on 1 July 2026 in Japan
 * time. Where a test opens the SQLite file from outside, it closes the registry's handles
 * beforehand.
 */
#include "platform/testing/command_output.h"
#include "tv/timer/guide_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <sqlite3.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/app/settings_store.h"
#include "tv/timer/station_table.h"
#include "platform/testing/local_time.h"

namespace kiso::timer {
namespace {

using kiso::testing::LocalTimeAt;

// 1024³ bytes. The free-space cases build on this amount because the manager leaves it out of the
// recordable space: only what lies above it turns into minutes.
constexpr uint64_t kGiB = 0x40000000;

// The timer's reading of a tree, written from the reservation format alone:
// the earliest start (the last enumerated among equal ones), skipping keys
// kept off the station and keys without a date or time.
struct Planned {
    bool found = false;
    std::string key;
    std::time_t start = 0, end = 0;
    int number = 0;
};
// Walks the keys once and keeps the best candidate so far. It shares no parsing with the manager,
// so a format error in the manager cannot cancel itself out. If the tree cannot be opened, found
// stays false.
Planned FindEarliest(const char* tree_path) {
    Planned p;
    reg::Key tree;
    if (reg::Key::Open(reg::Root::LocalMachine, tree_path, tree) != reg::kOk) return p;
    // The first upper bound lies just below the end of 32-bit time, so a start later than this is
    // not found.
    std::time_t best = LocalTimeAt(2038, 1, 17, 0, 0);
    std::string name;
    for (uint32_t i = 0; tree.EnumKey(i, name) == reg::kOk; ++i) {
        reg::Key k;
        tree.OpenSub(name, k);
        uint32_t id = 0, dur = 0;
        // A key without the value counts as usable; only a stored 9999 excludes it.
        if (k.QueryDword("CAIRNID", id) == reg::kOk && id == 9999) continue;
        std::string date, time, feature;
        if (k.QueryString("Date", date) != reg::kOk || k.QueryString("Time", time) != reg::kOk) continue;
        int d = 0, mo = 0, y = 0, h = 0, mi = 0;
        // %d reads decimal even with a leading zero, so "08" gives 8. A part that cannot be read
        // stays 0.
        std::sscanf(date.c_str(), "%02d/%02d/%04d", &d, &mo, &y);
        std::sscanf(time.c_str(), "%02d:%02d", &h, &mi);
        std::time_t s = LocalTimeAt(y, mo, d, h, mi);
        // Strictly later starts are dropped, but an equal one passes and replaces the candidate.
        // Of two keys at 21:00, the second enumerated wins.
        if (s > best) continue;
        k.QueryString("Feature", feature);
        bool rec = feature.starts_with("DSVCAP") || feature.starts_with("DVDCAP");
        // A recording ends after its Duration in seconds, or after 60 if it has none; anything
        // else lasts 60 seconds. A DSVCAP key with 5400 ends 90 minutes after its start, a DSTVUI
        // key one minute after. atoi turns "001" into 1.
        p = Planned{true, std::string(tree_path) + "\\" + name, s,
                    s + (rec ? (k.QueryDword("Duration", dur) == reg::kOk ? dur : 60) : 60), std::atoi(name.c_str())};
        best = s;
    }
    return p;
}

// Returns 0xFFFFFFFF if the key or its subkey cannot be opened, so a missing subkey does not look
// like a stored 0.
uint32_t SubDword(const std::string& key_path, const char* sub, const char* name) {
    reg::Key k, s;
    uint32_t v = 0xFFFFFFFF;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, k) == reg::kOk && k.OpenSub(sub, s) == reg::kOk)
        s.QueryDword(name, v);
    return v;
}

// An unopenable key gives an empty text, which the caller cannot tell from an empty value.
std::string Text(const std::string& key_path, const char* name) {
    reg::Key k;
    std::string v;
    if (reg::Key::Open(reg::Root::LocalMachine, key_path, k) == reg::kOk) k.QueryString(name, v);
    return v;
}

// The stamp changes when a reservation is added or deleted and stays the same when one is refused.
// The tests therefore compare it before and after instead of expecting a certain text.
std::string Stamp(int tree) { return Text(ScheduleKeyOf(tree), kStampValue); }

class GuideManagerTest : public ::testing::Test {
protected:
    // The order matters: the time zone is set before any local time is computed, and settings and
    // stations are in the store before the manager is built.
    void SetUp() override {
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
        // Tests can share one process while each has a home of its own, so settings remembered
        // from an earlier home must not reach this one.
        tvapp::CSettingsStore::ForgetCachedValues();
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        k.SetString("APP_PATH", "/opt/kiso");
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common", k);
        // The two digits switch the external inputs separately: the units digit offers position
        // 200 (S-video), the tens digit position 210 (video). 11 offers both.
        k.SetDword("SupExtIn", 11);
        k.SetString("recpath", "/srv/recordings");
        AddStation(1, 1, 1, "総合");
        AddStation(2, 3, 3, "教育");
        // Position 7, display channel 4 and tuning channel 113 are all different, so a test can
        // tell which of the three a function returned.
        AddStation(7, 4, 113, "ケーブル");
        clock_ = std::make_unique<clock::FakeClock>(std::chrono::system_clock::from_time_t(LocalTimeAt(2026, 7, 1, 12, 0)));
        // The probe reads free_ at the time of the call, so a test can change the space after the
        // manager is built. It also notes the folder it was asked about.
        mgr_ = std::make_unique<GuideManager>(*clock_, [this](const std::string& folder) {
            probed_ = folder;
            return free_;
        });
    }

    static void AddStation(int position, int disp, int tune, const char* name) {
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine,
                         std::string("Software\\Corvane\\KQ-Kiso\\1.0\\postable\\") + std::to_string(position), k);
        k.SetDword("dispCh", uint32_t(disp));
        k.SetDword("tuneCh", uint32_t(tune));
        k.SetString("stName", name);
    }

    // Times are year, month, day, hour and minute without separators. The defaults describe a
    // recording to disk (kind 1) at quality 4; kind 2 is viewing and kind 3 a DVD-RAM recording.
    static ReservationRequest Request(int channel, const char* start, const char* end, int kind = 1,
                                      int quality = 4) {
        ReservationRequest r;
        r.channel = channel;
        r.start = start;
        r.end = end;
        r.kind = kind;
        r.quality = quality;
        return r;
    }

    // A key of the guide's tree as the guide program writes it.
    static std::string GuideKey(const char* name, const char* date, const char* time, uint32_t duration,
                                const char* feature = "DSVCAP", uint32_t channel = 3) {
        // The name is used as given, so tests can make unpadded names such as "5" or ones without
        // a number such as "abc".
        std::string path = std::string(kGuideScheduleKey) + "\\" + name;
        reg::Key k, s;
        reg::Key::Create(reg::Root::LocalMachine, path, k);
        k.SetString("Date", date);
        k.SetString("Time", time);
        // The duration is in seconds, and the channel below is the display channel, not the
        // position: the default 3 belongs to position 2.
        k.SetDword("Duration", duration);
        k.SetString("Feature", feature);
        k.SetString("Name", "番組");
        k.CreateSub("Tuner", s);
        s.SetDword("Channel", channel);
        return path;
    }

    // The check is not fatal, so after a refusal the test goes on with number 0 and the reason
    // already printed.
    int32_t Add(const ReservationRequest& r) {
        int32_t n = 0;
        EXPECT_EQ(mgr_->Add(r, n), 1) << "reason " << mgr_->LastReason();
        return n;
    }

    // Members are destroyed in reverse order: the manager goes first, while the clock it was given
    // and the values its probe uses still exist, and the home goes last.
    testing::TempHome home_;
    std::unique_ptr<clock::FakeClock> clock_;
    // An empty value stands for free space that cannot be read, which is not the same as 0 bytes
    // free.
    std::optional<uint64_t> free_ = 100 * kGiB;
    std::string probed_;
    std::unique_ptr<GuideManager> mgr_;
};

TEST_F(GuideManagerTest, AnAddedReservationIsWhatTheTimerReadsAndPlans) {
    const std::string before = Stamp(2);
    int32_t n = Add(Request(2, "202607012100", "202607012230"));
    EXPECT_EQ(n, 1);
    const std::string key = std::string(kTimerScheduleKey) + "\\001";
    // Dates are stored with the day first.
    EXPECT_EQ(Text(key, "Date"), "01/07/2026");
    EXPECT_EQ(Text(key, "Time"), "21:00");
    EXPECT_EQ(Text(key, "Feature"), "DSVCAP");
    EXPECT_EQ(SubDword(key, "Tuner", "Channel"), 3u);  // the display channel of position 2
    EXPECT_EQ(SubDword(key, "Capture", "Quality"), 4u);
    EXPECT_NE(Stamp(2), before);

    Planned p = FindEarliest(kTimerScheduleKey);
    ASSERT_TRUE(p.found);
    EXPECT_EQ(p.key, key);
    EXPECT_EQ(p.number, 1);
    EXPECT_EQ(p.start, LocalTimeAt(2026, 7, 1, 21, 0));
    // 21:00 to 22:30 is 90 minutes, or 5400 seconds.
    EXPECT_EQ(p.end - p.start, 5400);

    // A viewing reservation on the video input and a DVD-RAM recording on the
    // S-video input take the next numbers.
    EXPECT_EQ(Add(Request(210, "202607020900", "202607020900", 2)), 2);
    EXPECT_EQ(Add(Request(200, "202607030900", "202607031000", 3, 7)), 3);
    EXPECT_EQ(Text(std::string(kTimerScheduleKey) + "\\002", "Feature"), "DSTVUI");
    // An input has no display channel of its own, so its position number is what gets stored.
    EXPECT_EQ(SubDword(std::string(kTimerScheduleKey) + "\\002", "Tuner", "Channel"), 210u);
    EXPECT_EQ(Text(std::string(kTimerScheduleKey) + "\\003", "Feature"), "DVDCAP");
}

TEST_F(GuideManagerTest, TheStoredTreeIsVisibleToTheSqliteTool) {
    // Without the tool the build leaves an empty path or one ending in NOTFOUND, and the test is
    // skipped instead of failing.
    if (std::string(KISO_SQLITE3).empty() || std::string(KISO_SQLITE3).ends_with("NOTFOUND"))
        GTEST_SKIP() << "sqlite3 not installed";
    Add(Request(1, "202607012100", "202607012200"));
    // The store is closed here before another process opens the same file.
    reg::CloseAll();
    // The query compares with lkey, which holds the path in lower case. Inside the shell's double
    // quotes a backslash before a letter or digit stays as it is, so the key path reaches SQLite
    // unchanged.
    std::string cmd = std::string(KISO_SQLITE3) + " '" + home_.path() +
                      "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT name, quote(data) FROM vals WHERE lkey = "
                      "lower('Software\\Corvane\\KQ-Kiso\\1.0\\Schedule\\001') ORDER BY name;\"";
    const std::string out = kiso::testing::CommandOutput(cmd);
    // quote() prints a blob as X'…' in hex. The searched text stops before the closing quote, so
    // it does not depend on how the string ends.
    EXPECT_NE(out.find("Date|X'30312F30372F32303236"), std::string::npos) << out;  // "01/07/2026"
    EXPECT_NE(out.find("Feature|X'44535643415"), std::string::npos) << out;       // "DSVCAP"
    // 3600 is 0x0E10, stored low byte first as 10 0E 00 00. The closing quote is included, so the
    // value must be exactly four bytes long.
    EXPECT_NE(out.find("Duration|X'100E0000'"), std::string::npos) << out;        // 3600
}

TEST_F(GuideManagerTest, ReadEnumerateReplaceAndDeleteRoundTrip) {
    // Display channel 4 belongs to position 7, and DSTVUI marks viewing, which is read back as
    // kind 2.
    GuideKey("5", "02/07/2026", "08:00", 600, "DSTVUI", 4);
    int32_t own = Add(Request(1, "202607012100", "202607012130"));
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, std::string(kTimerScheduleKey) + "\\001", k);
    // The request made by the helper sets no texts, so they are written straight into the key.
    // Replace is later expected to carry them over.
    k.SetString("Name", "映画");
    k.SetString("Cast", "出演者");
    k.SetString("GenreName", "映画／洋画");

    ReservationView v;
    ASSERT_EQ(mgr_->Read(2, own, v), 1);
    EXPECT_EQ(v.position, 1);
    EXPECT_EQ(v.name, "映画");
    EXPECT_EQ(v.datetime, "202607012100");
    EXPECT_EQ(v.duration, 1800);
    EXPECT_EQ(v.kind, 1);
    EXPECT_EQ(v.quality, 4);

    // Guide's tree first.
    ASSERT_EQ(mgr_->First(v), 1);
    EXPECT_EQ(v.source, 1);
    EXPECT_EQ(v.number, 5);
    EXPECT_EQ(v.position, 7);
    EXPECT_EQ(v.kind, 2);
    ASSERT_EQ(mgr_->Next(v), 1);
    EXPECT_EQ(v.source, 2);
    EXPECT_EQ(v.number, own);
    EXPECT_EQ(mgr_->Next(v), 0);

    // Replaced: a new key with the old one's texts, the old one gone.
    int32_t replaced = 0;
    // The new number differs from the old although the old key was the only one in this tree, so
    // the old key still holds its number when the new one is chosen.
    ASSERT_EQ(mgr_->Replace(own, Request(2, "202607012200", "202607012300", 1, 7), replaced), 1);
    EXPECT_NE(replaced, own);
    EXPECT_EQ(mgr_->Read(2, own, v), 0);
    ASSERT_EQ(mgr_->Read(2, replaced, v), 1);
    EXPECT_EQ(v.name, "映画");
    EXPECT_EQ(v.position, 2);
    EXPECT_EQ(v.quality, 7);
    EXPECT_EQ(v.duration, 3600);
    char path[80];
    // Keys of the timer's tree are named with three digits, so number 2 is found under "002".
    std::snprintf(path, sizeof path, "%s\\%03d", kTimerScheduleKey, replaced);
    EXPECT_EQ(Text(path, "Cast"), "出演者");
    EXPECT_EQ(Text(path, "GenreName"), "映画／洋画");

    const std::string stamp = Stamp(1);
    // The last argument says that the timer itself deletes. For a reservation without weekdays
    // this makes no difference: the key goes.
    EXPECT_EQ(mgr_->Delete(1, 5, true), 1);
    EXPECT_NE(Stamp(1), stamp);
    EXPECT_EQ(mgr_->Read(1, 5, v), 0);
    EXPECT_EQ(mgr_->Delete(2, replaced, false), 1);
    EXPECT_EQ(mgr_->First(v), 0);
    // Deleting a number that no longer exists returns 0.
    EXPECT_EQ(mgr_->Delete(2, replaced, false), 0);
}

TEST_F(GuideManagerTest, AWeeklyReservationIsOneKeyThatMovesOnWhenDeletedByTheTimer) {
    ReservationRequest r = Request(1, "202607012000", "202607012100");  // Wednesday
    // The array starts with Sunday at index 0.
    r.weekly.days[1] = r.weekly.days[5] = 1;                            // Monday, Friday
    int32_t n = Add(r);
    const std::string key = std::string(kTimerScheduleKey) + "\\001";
    // The requested date, Wednesday 1 July, is not a chosen day. Friday 3 July comes before Monday
    // 6 July, so the key gets Friday's date.
    EXPECT_EQ(Text(key, "Date"), "03/07/2026");  // the next chosen weekday
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, key, k);
    uint32_t every = 0;
    ASSERT_EQ(k.QueryDword("Every", every), reg::kOk);
    // One bit per weekday, with Sunday as bit 0: Monday is 0x02 and Friday 0x20, together 0x22.
    EXPECT_EQ(every, 0x22u);

    ReservationView v;
    ASSERT_EQ(mgr_->Read(2, n, v), 1);
    EXPECT_EQ(v.weekly.count, 2);
    EXPECT_EQ(v.weekly.every_day, 0);
    EXPECT_EQ(v.weekly.days[1], 1);
    EXPECT_EQ(v.weekly.days[5], 1);

    // The Friday recording has started: the timer deletes it and the key
    // comes back dated Monday.
    clock_->SetWall(std::chrono::system_clock::from_time_t(LocalTimeAt(2026, 7, 3, 20, 0)));
    // A weekly key deleted by the timer is not removed but moves to the next chosen day, here
    // three days on, and keeps its number and time. With false, as below, the whole series goes.
    EXPECT_EQ(mgr_->Delete(2, n, true), 1);
    EXPECT_EQ(Text(key, "Date"), "06/07/2026");
    EXPECT_EQ(Text(key, "Time"), "20:00");
    // Deleted from the list dialog, it is gone.
    EXPECT_EQ(mgr_->Delete(2, n, false), 1);
    EXPECT_EQ(mgr_->Read(2, n, v), 0);
}

TEST_F(GuideManagerTest, EachRefusalLeavesItsReasonAndStoresNothing) {
    // This reservation takes number 1 and the hour from 21:00 to 22:00, which the overlap cases
    // run into.
    Add(Request(1, "202607012100", "202607012200"));
    // Each case first changes the surroundings, then sends its request. In the first, the space
    // above 1 GiB holds 528000 × 60 × 30 bytes, exactly 30 minutes at quality 4, and the request
    // asks for 31. In the overlap cases a recording starts at 21:59, one minute before the stored
    // one ends, and a view at 21:30 counts as one minute long.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        ReservationRequest request;
        int reason;
    } cases[] = {
        {"longer than the free space holds", [this] { free_ = kGiB + 528000ull * 60 * 30; },
         Request(2, "202607022100", "202607022131"), GUIDEMGR_REASON_NO_ROOM},
        {"overlaps the 21:00 recording", [] {}, Request(2, "202607012159", "202607012300"), GUIDEMGR_REASON_OVERLAP},
        {"a view overlaps by its one minute", [] {}, Request(2, "202607012130", "202607012130", 2),
         GUIDEMGR_REASON_OVERLAP},
        {"the suite is not installed",
         [] { reg::DeleteTree(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath"); },
         Request(2, "202607022100", "202607022200"), GUIDEMGR_REASON_NOT_INSTALLED},
        {"free space unreadable", [this] { free_.reset(); }, Request(2, "202607022100", "202607022200"),
         GUIDEMGR_REASON_NO_FREE_SPACE},
        {"unknown position", [] {}, Request(3, "202607022100", "202607022200"), GUIDEMGR_REASON_BAD_REQUEST},
        {"end before start", [] {}, Request(2, "202607022100", "202607022000"), GUIDEMGR_REASON_BAD_REQUEST},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The space and the AppPath key are put back because an earlier case may have taken them
        // away. Only the key is recreated, not its APP_PATH value, and that is enough for the
        // suite to count as installed.
        free_ = 100 * kGiB;
        reg::Key k;
        reg::Key::Create(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        c.arrange();
        const std::string stamp = Stamp(2);
        // A value Add would not return, so the check below shows that a refusal leaves the
        // caller's number untouched.
        int32_t n = -1;
        EXPECT_EQ(mgr_->Add(c.request, n), 0);
        EXPECT_EQ(mgr_->LastReason(), c.reason);
        EXPECT_EQ(n, -1);
        EXPECT_EQ(Stamp(2), stamp);
        ReservationView v;
        // Number 2 is the next one free after reservation 1, so a wrongly stored request would be
        // found there.
        EXPECT_EQ(mgr_->Read(2, 2, v), 0);
    }

    // A weekly Thursday reservation overlaps a one-time one a week ahead.
    ReservationRequest weekly = Request(1, "202607022030", "202607022130");
    // Index 4 is Thursday; both 2 July and 9 July 2026 are Thursdays. The weekly 20:30 to 21:30
    // meets the one-time 21:00 to 22:00 for half an hour, but only in its second week, so
    // comparing first dates alone would miss it.
    weekly.weekly.days[4] = 1;
    int32_t n = 0;
    EXPECT_EQ(mgr_->Add(Request(1, "202607092100", "202607092200"), n), 1);
    EXPECT_EQ(mgr_->Add(weekly, n), 0);
    EXPECT_EQ(mgr_->LastReason(), GUIDEMGR_REASON_OVERLAP);

    // The 21:00 reservation has started: it cannot be edited.
    clock_->SetWall(std::chrono::system_clock::from_time_t(LocalTimeAt(2026, 7, 1, 21, 0)));
    // The clock stands exactly at the start, so a reservation counts as started from its first
    // moment on.
    EXPECT_EQ(mgr_->Replace(1, Request(1, "202607012100", "202607012130"), n), 0);
    EXPECT_EQ(mgr_->LastReason(), GUIDEMGR_REASON_STARTED);
}

TEST_F(GuideManagerTest, NumbersRunOutAfter999AndAFailedWriteIsReported) {
    reg::Key k;
    for (int i = 1; i <= 999; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%03d", i);
        // The keys are empty, with no date or time. They still use up their numbers but cannot
        // overlap anything, so the lack of a number is the only reason left.
        reg::Key::Create(reg::Root::LocalMachine, std::string(kTimerScheduleKey) + "\\" + name, k);
    }
    int32_t n = 0;
    EXPECT_EQ(mgr_->Add(Request(1, "202607012100", "202607012200"), n), 0);
    EXPECT_EQ(mgr_->LastReason(), GUIDEMGR_REASON_NO_NUMBER);

    // Frees all the numbers, so the next attempt uses 001 again.
    reg::DeleteTree(reg::Root::LocalMachine, kTimerScheduleKey);

    // The store refuses one of the values half-way through: the half-made
    // key is removed again and the write reported as failed.
    reg::CloseAll();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((home_.path() + "/registry/HKEY_LOCAL_MACHINE.db").c_str(), &db), SQLITE_OK);
    // A trigger is stored in the database file itself, so it also acts on the connection the
    // registry opens later. It aborts the insert of the Feature value and leaves other values
    // alone.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse_feature BEFORE INSERT ON vals WHEN NEW.lname = 'feature' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The test's own connection is closed before the manager writes, so it cannot hold a lock that
    // would be mistaken for the refusal.
    sqlite3_close(db);
    EXPECT_EQ(mgr_->Add(Request(1, "202607012100", "202607012200"), n), 0);
    EXPECT_EQ(mgr_->LastReason(), GUIDEMGR_REASON_WRITE_FAILED);
    reg::Key made;
    // 001 is the name the failed attempt would have used. A key left there would take up a number
    // and show as a reservation with parts missing.
    EXPECT_EQ(reg::Key::Open(reg::Root::LocalMachine, std::string(kTimerScheduleKey) + "\\001", made),
              reg::kFileNotFound);
}

TEST_F(GuideManagerTest, RecordableMinutesMatchAHandComputation) {
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common", k);
    // Kilobits times 125 are bytes, and 28000 are added on top: 1000 × 125 + 28000 = 153000.
    k.SetDword("bitrate_live_Sif_Economy_Kbps", 1000);
    // Normal: 4000 kbps → 4000 × 125 + 28000 = 528000 bytes a second.
    free_ = kGiB + 528000ull * 60 * 125 + 527999;
    int32_t minutes = 0;
    // The last 527999 bytes are one short of another second, so they must not add to the result.
    // The ull suffix keeps the product in 64 bits: 3,960,000,000 does not fit a signed 32-bit
    // integer.
    ASSERT_EQ(mgr_->RecordableMinutes(4, minutes), 1);
    EXPECT_EQ(minutes, 125);
    EXPECT_EQ(probed_, "/srv/recordings");
    // Economy at 1000 kbps: 153000 bytes a second.
    ASSERT_EQ(mgr_->RecordableMinutes(7, minutes), 1);
    // 3,960,000,000 / 153000 gives 25882 whole seconds, and that is 431 whole minutes.
    EXPECT_EQ(minutes, int32_t(528000ull * 60 * 125 / 153000 / 60));
    // One byte below the amount left out, the answer must be 0 minutes and still a success. An
    // unsigned subtraction without a check would wrap to a huge number.
    free_ = kGiB - 1;
    ASSERT_EQ(mgr_->RecordableMinutes(1, minutes), 1);
    EXPECT_EQ(minutes, 0);
    free_.reset();
    // Unreadable space is a failure, unlike too little space, which gives 0 minutes.
    EXPECT_EQ(mgr_->RecordableMinutes(1, minutes), 0);
}

TEST_F(GuideManagerTest, MinutesToNextTakesTheNearerTreeAndSkipsKeptOffKeys) {
    int32_t minutes = -1;
    // With no reservation in either tree the call returns 0.
    EXPECT_EQ(mgr_->MinutesToNext(minutes), 0);
    Add(Request(1, "202607011400", "202607011500"));                      // 120 minutes ahead
    GuideKey("1", "01/07/2026", "13:30", 600);                           // 90 minutes ahead
    ASSERT_EQ(mgr_->MinutesToNext(minutes), 1);
    EXPECT_EQ(minutes, 90);
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, std::string(kGuideScheduleKey) + "\\1", k);
    k.SetDword("CAIRNID", 9999);
    // With the guide's key marked, the timer's own reservation at 14:00 is the nearest again.
    ASSERT_EQ(mgr_->MinutesToNext(minutes), 1);
    EXPECT_EQ(minutes, 120);
    // One that started and still runs counts as now.
    GuideKey("2", "01/07/2026", "11:50", 1200);
    // It began at 11:50 and runs 1200 seconds, until 12:10, so at 12:00 it is still active and the
    // answer is 0, not a negative number.
    ASSERT_EQ(mgr_->MinutesToNext(minutes), 1);
    EXPECT_EQ(minutes, 0);
}

TEST_F(GuideManagerTest, DamagedGuideKeysAreSkipped) {
    // This day and the hour in the next key are out of range. They must be rejected, not rolled
    // over into 1 August or 01:00 the next day.
    GuideKey("10", "32/07/2026", "10:00", 600);
    GuideKey("11", "01/07/2026", "25:00", 600);
    std::string bad = GuideKey("12", "01/07/2026", "10:00", 600);
    reg::Key k;
    reg::Key::Open(reg::Root::LocalMachine, bad, k);
    k.DeleteValue("Date");
    GuideKey("abc", "02/07/2026", "10:00", 600);  // no number: listed as 0
    GuideKey("13", "02/07/2026", "11:00", 600, "DSVCAP", 77);  // channel not in the table
    ReservationView v;
    // Of the five keys only two have a usable date and time, and just those are listed.
    ASSERT_EQ(mgr_->First(v), 1);
    EXPECT_EQ(v.number, 0);
    ASSERT_EQ(mgr_->Next(v), 1);
    EXPECT_EQ(v.number, 13);
    // An unknown channel does not hide the reservation; its position is reported as 0.
    EXPECT_EQ(v.position, 0);
    EXPECT_EQ(mgr_->Next(v), 0);
}

}  // namespace
}  // namespace kiso::timer

namespace kiso::timer {
namespace {

// Position 200 depends on the units digit of the setting and 210 on the tens digit, so 1 offers
// only the first and 10 only the second. A missing setting acts like 0.
TEST_F(GuideManagerTest, TheInputsAreOfferedByTheirDigitOfSupExtIn) {
    struct Case {
        std::optional<uint32_t> sup;
        bool svideo, video;
    } cases[] = {{11, true, true}, {1, true, false}, {10, false, true}, {0, false, false}, {std::nullopt, false, false}};
    for (const Case& c : cases) {
        reg::Key k;
        reg::Key::Open(reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\Common", k);
        // The same key serves all rows, so the value is rewritten or deleted each time and nothing
        // carries over from the row before.
        if (c.sup) k.SetDword("SupExtIn", *c.sup);
        else k.DeleteValue("SupExtIn");
        EXPECT_EQ(StationAt(200).has_value(), c.svideo);
        EXPECT_EQ(StationAt(210).has_value(), c.video);
        EXPECT_EQ(StationOfDisplay(210).has_value(), c.video);
    }
    // Position 7 and tuning channel 113 must lead to each other. Neither 125 nor 0 is a position
    // in the table.
    EXPECT_EQ(StationAt(7)->tuning, 113);
    EXPECT_EQ(StationOfTuning(113)->position, 7);
    EXPECT_FALSE(StationAt(125).has_value());
    EXPECT_FALSE(StationAt(0).has_value());
}

}  // namespace
}  // namespace kiso::timer

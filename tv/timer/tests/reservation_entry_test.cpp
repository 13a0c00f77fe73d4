/*
 * Checks the helpers that turn a reservation's date and time texts into a time and back, find the
 * next start of a weekly reservation, stamp a schedule tree and read one reservation key. The
 * fixture fixes the time zone and holds a temporary home, and its At helper builds expected times
 * through ParseDateTimeText, one of the parsers under test. The registry tests write keys and then
 * read them back through the helpers.
 */
#include "tv/timer/reservation_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"

namespace kiso::timer {
namespace {

class ReservationEntryTest : public ::testing::Test {
protected:
    // In POSIX notation JST-9 means nine hours ahead of UTC, with no summer time, so a day is
    // always 86400 seconds here. tzset makes the C library take up the changed variable.
    void SetUp() override {
        ::setenv("TZ", "JST-9", 1);
        ::tzset();
    }
    // Pads each part to two digits, so 2026, 7, 1, 21, 5 gives "202607012105". The result is
    // dereferenced unchecked: pass only valid dates with a four-digit year.
    static std::time_t At(int y, int mo, int d, int h, int mi) {
        return *ParseDateTimeText(std::to_string(y) + (mo < 10 ? "0" : "") + std::to_string(mo) +
                                  (d < 10 ? "0" : "") + std::to_string(d) + (h < 10 ? "0" : "") +
                                  std::to_string(h) + (mi < 10 ? "0" : "") + std::to_string(mi));
    }
    testing::TempHome home;
};

TEST_F(ReservationEntryTest, DateAndTimeTextsParseOnlyWhenWellFormed) {
    // One-digit days, months and hours are accepted, but extra digits, trailing characters, other
    // separators and dates missing from the calendar are not.
    struct Case {
        const char* date;
        const char* time;
        bool ok;
    } cases[] = {
        {"01/07/2026", "21:00", true},  {"1/7/2026", "9:05", true},     {"31/02/2026", "10:00", false},
        {"01/13/2026", "10:00", false}, {"01/07/2026", "24:00", false}, {"01/07/2026", "10:60", false},
        {"01-07-2026", "10:00", false}, {"01/07/2026", "10:00x", false}, {"", "10:00", false},
        {"01/07/20266", "10:00", false}, {"001/07/2026", "10:00", false}, {"01/07/2026", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDateTime(c.date, c.time).has_value(), c.ok) << c.date << " " << c.time;
    EXPECT_EQ(*ParseDateTime("01/07/2026", "21:00"), At(2026, 7, 1, 21, 0));
    EXPECT_EQ(FormatDate(At(2026, 7, 1, 21, 5)), "01/07/2026");
    EXPECT_EQ(FormatTime(At(2026, 7, 1, 21, 5)), "21:05");

    // The form is exactly twelve digits: eleven, thirteen, a letter, an hour of 24 with minute 60,
    // and a sign in the year are all refused.
    for (const char* bad : {"20260701210", "2026070121000", "2026o7012100", "202607012460", "-02607012100"})
        EXPECT_FALSE(ParseDateTimeText(bad).has_value()) << bad;
    EXPECT_EQ(FormatDateTimeText(At(2026, 12, 31, 23, 59)), "202612312359");
}

TEST_F(ReservationEntryTest, NextWeeklyStartKeepsTheTimeOnTheNextChosenWeekday) {
    const std::time_t wed = At(2026, 7, 1, 20, 0);  // a Wednesday
    ASSERT_EQ(WeekdayOf(wed), 3);
    const uint32_t mon_fri = 1u << 1 | 1u << 5;
    // Bit 0 is Sunday, so the mask chooses Monday and Friday. From Wednesday the 1st the next is
    // Friday the 3rd; from that Friday it is Monday the 6th, because the result must lie after the
    // given moment.
    EXPECT_EQ(NextWeeklyStart(wed, mon_fri, wed), At(2026, 7, 3, 20, 0));
    EXPECT_EQ(NextWeeklyStart(At(2026, 7, 3, 20, 0), mon_fri, At(2026, 7, 3, 20, 0)), At(2026, 7, 6, 20, 0));
    // A date far behind lands on the first chosen day after `after`.
    EXPECT_EQ(NextWeeklyStart(At(2026, 1, 5, 20, 0), mon_fri, At(2026, 7, 1, 12, 0)), At(2026, 7, 3, 20, 0));
    // With no day chosen the start comes back unchanged, even though it is already past.
    EXPECT_EQ(NextWeeklyStart(wed, 0, wed + 86400), wed);
}

TEST_F(ReservationEntryTest, StampsDifferAfterEveryChangeEvenWithinOneSecond) {
    const std::time_t now = At(2026, 7, 1, 21, 0);
    std::string seen[3];
    // The same second is stamped three times. Polls notice a change by comparing stamps, so a
    // repeated text would hide the later changes.
    for (std::string& s : seen) {
        ASSERT_TRUE(TouchStamp(2, now));
        reg::Key key;
        ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, kTimerScheduleKey, key), reg::kOk);
        ASSERT_EQ(key.QueryString(kStampValue, s), reg::kOk);
        EXPECT_LE(s.size(), 30u);
    }
    EXPECT_EQ(seen[0], "01/07/2026,21:00:00");
    EXPECT_NE(seen[1], seen[0]);
    EXPECT_NE(seen[2], seen[1]);
}

TEST_F(ReservationEntryTest, ReadsAKeyAndSkipsOneWithoutUsableDateOrTime) {
    reg::Key schedule, key, sub;
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, kGuideScheduleKey, schedule), reg::kOk);
    ASSERT_EQ(schedule.CreateSub("17", key), reg::kOk);
    key.SetString("Date", "01/07/2026");
    key.SetString("Time", "21:00");
    key.SetDword("Duration", 1800);
    key.SetString("Feature", "DVDCAP01");
    key.SetString("Name", "ニュース");
    key.SetDword("CAIRNID", 9999);
    key.CreateSub("Tuner", sub);
    // Bits above the number are dropped: 0x10004 reads as channel 4, and 0x107 below as quality 7.
    // The feature is also recognised with the 01 behind it.
    sub.SetDword("Channel", 0x10004);
    key.CreateSub("Capture", sub);
    sub.SetDword("Quality", 0x107);
    ReservationEntry e;
    ASSERT_TRUE(ReadReservation(schedule, "17", 1, e));
    EXPECT_EQ(e.number, 17);
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.channel, 4u);
    EXPECT_EQ(e.quality, 7u);
    EXPECT_EQ(e.end() - e.start, 1800);
    EXPECT_EQ(e.cairn_id, kCairnKeptOff);

    key.SetDword("Time", 2100);  // wrong type
    EXPECT_FALSE(ReadReservation(schedule, "17", 1, e));
    key.DeleteValue("Time");
    EXPECT_FALSE(ReadReservation(schedule, "17", 1, e));
}

}  // namespace
}  // namespace kiso::timer

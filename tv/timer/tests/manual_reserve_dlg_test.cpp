// The manual reservation dialog offscreen over the real reservation manager:
// its time rules, weekdays, checks in order, what it stores and the
// manager's refusals as the user sees them.
#include "tv/timer/manual_reserve_dlg.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/testing/command_output.h"
#include "tv/timer/dialog_texts.h"
#include "tv/timer/tests/dialog_test_rig.h"
#include "tv/tools/installed_tools.h"

namespace kiso::timer {
namespace {

using namespace manual_ids;
using test::DialogRig;
using kiso::testing::LocalTimeAt;

// Saturday 1 June 2030, 10:00 in Tokyo.
const std::time_t kSaturdayMorning = LocalTimeAt(2030, 6, 1, 10, 0);

// W must be the control's real class, because static_cast checks nothing at run time.
template <typename W>
W* Ctl(const CManualReserveDlg& dlg, int id) {
    return static_cast<W*>(dlg.Control(id));
}

QStringList Items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

// Both lists begin at 00 and go up by one, so the index is the hour or minute itself.
void SetStart(CManualReserveDlg& dlg, int hour, int minute) {
    Ctl<QComboBox>(dlg, kStartHour)->setCurrentIndex(hour);
    Ctl<QComboBox>(dlg, kStartMinute)->setCurrentIndex(minute);
}

// The text is typed key by key because Qt sends textEdited only for edits by the user, not for
// setText. This way the dialog reacts as it does to real typing.
void TypeTotal(CManualReserveDlg& dlg, const char* text) {
    QLineEdit* e = Ctl<QLineEdit>(dlg, kTotal);
    e->clear();
    QTest::keyClicks(e, QString::fromLatin1(text));
}

// Supplies the two entries that have no usable default here: the first channel and a name. With a
// start and a total set, the form is then complete.
void Fill(CManualReserveDlg& dlg, const char* name) {
    Ctl<QComboBox>(dlg, kChannel)->setCurrentIndex(0);
    Ctl<QLineEdit>(dlg, kName)->setText(QString::fromUtf8(name));
}

// The stored reservation of the timer's tree.
struct StoredReservation {
    // The start as year, month, day, hour and minute in one text, twelve digits long.
    std::string datetime;
    int32_t duration = 0;
    int16_t kind = 0, quality = 0, position = 0;
    GuideWeeklyRecord weekly{};
};
// Uses EXPECT because gtest's fatal assertions cannot stand in a function that returns a value.
// After a failed read the caller gets whatever the buffers hold. The name is fetched but not
// handed back.
StoredReservation ReadStored(const GuideManagerApi& api, int number) {
    StoredReservation s;
    char name[201] = {}, datetime[GUIDEMGR_DATETIME_BYTES] = {};
    EXPECT_NE(api.read(GUIDEMGR_TREE_TIMER, number, &s.position, name, 200, datetime, &s.duration, &s.kind, &s.quality,
                       0, &s.weekly),
              0);
    s.datetime = datetime;
    return s;
}

TEST(ManualReserveDialog, OpensWithTheStartAMinuteAheadFourteenDatesAndTheChannels) {
    DialogRig rig(LocalTimeAt(2030, 6, 1, 23, 59));
    ASSERT_TRUE(rig.api.bound());
    CManualReserveDlg dlg(nullptr, rig.Parts());
    dlg.Open();
    // One minute ahead of 23:59 is midnight.
    EXPECT_EQ(Ctl<QComboBox>(dlg, kStartHour)->currentText(), "00");
    EXPECT_EQ(Ctl<QComboBox>(dlg, kStartMinute)->currentText(), "00");
    // Index -1 means nothing is chosen: the dialog opens without an end, and the user must give
    // one or type a total.
    EXPECT_EQ(Ctl<QComboBox>(dlg, kEndHour)->currentIndex(), -1);
    const QStringList dates = Items(Ctl<QComboBox>(dlg, kDate));
    // Today counts as the first date, so the list runs from 1 to 14 June, even though the proposed
    // start already falls after midnight.
    ASSERT_EQ(dates.size(), 14);
    EXPECT_EQ(dates.front(), QString::fromUtf8("2030年 6月 1日 (土)"));
    EXPECT_EQ(dates.back(), QString::fromUtf8("2030年 6月 14日 (金)"));
    EXPECT_EQ(Items(Ctl<QComboBox>(dlg, kChannel)),
              (QStringList{QString::fromUtf8("4CH (東都テレビ)"), QString::fromUtf8("8CH (関東放送)")}));
    // The rig offers no DVD-RAM here, so the disk is the only destination.
    EXPECT_EQ(Items(Ctl<QComboBox>(dlg, kDestination)), QStringList{"HDD"});
    EXPECT_EQ(Ctl<QComboBox>(dlg, kQuality)->currentText(), QString::fromUtf8("標準"));
}

TEST(ManualReserveDialog, TheInputsFollowTheChannelsByTheirSettings) {
    // extinres switches both inputs on or off together, and the digits of SupExtIn choose between
    // them. The last two entries are enough to tell the cases apart: with both inputs missing, the
    // two channels themselves are the tail.
    struct Row {
        uint32_t extinres;
        int sup;  // -1: no value
        QStringList tail;
    };
    const Row rows[] = {
        {1, 11, {QString::fromUtf8("S-ビデオ入力"), QString::fromUtf8("ビデオ入力")}},
        {1, 10, {QString::fromUtf8("8CH (関東放送)"), QString::fromUtf8("ビデオ入力")}},
        {1, -1, {QString::fromUtf8("4CH (東都テレビ)"), QString::fromUtf8("8CH (関東放送)")}},
        {0, 11, {QString::fromUtf8("4CH (東都テレビ)"), QString::fromUtf8("8CH (関東放送)")}},
    };
    for (const Row& row : rows) {
        DialogRig rig(kSaturdayMorning);
        DialogRig::SetCommon("extinres", row.extinres);
        // For -1 the value is not written at all, which must act the same as both digits being 0.
        if (row.sup >= 0) DialogRig::SetCommon("SupExtIn", uint32_t(row.sup));
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        const QStringList items = Items(Ctl<QComboBox>(dlg, kChannel));
        ASSERT_GE(items.size(), 2);
        EXPECT_EQ(items.mid(items.size() - 2), row.tail) << row.extinres << " " << row.sup;
        if (row.sup == 11 && row.extinres == 1) {
            // The item data holds the position the manager expects, 200 or 210, since the shown
            // text alone does not give it. The two channels fill indexes 0 and 1.
            EXPECT_EQ(Ctl<QComboBox>(dlg, kChannel)->itemData(2).toInt(), 200);
            EXPECT_EQ(Ctl<QComboBox>(dlg, kChannel)->itemData(3).toInt(), 210);
        }
    }
}

TEST(ManualReserveDialog, TimeRules) {
    // A row either types a total, from which the dialog works out the end, or chooses an end, from
    // which it works out the total. end_entry is an index into the end-hour list, not an hour.
    struct Row {
        const char* what;
        bool dvd_ram;
        int quality_index;
        int start_hour, start_minute;
        const char* typed;       // the total typed; null: the end chosen
        int end_entry, end_minute;
        int total;
        uint32_t status;         // 0: empty
        QString end_hour;
    };
    // 23:30 plus 90 minutes is 01:00, and since the end list begins at the start hour, 01 is entry
    // 2. Totals over the limit are cut: 60 minutes for XP, 120 for SP and 360 on the disk, so 400
    // typed at 20:00 ends at 02:00. An end equal to the start means 0 minutes, not a whole day.
    const Row rows[] = {
        {"23:30 + 90", false, 1, 23, 30, "90", 0, 0, 90, 0, "01"},
        {"end 01:00 chosen", false, 1, 23, 30, nullptr, 2, 0, 90, 0, "01"},
        {"DVD-RAM SP 130", true, 1, 20, 0, "130", 0, 0, 120, kMsgDvdRamTooLongStatus, "22"},
        {"DVD-RAM XP 61", true, 0, 20, 0, "61", 0, 0, 60, kMsgDvdRamTooLongStatus, "21"},
        {"HDD 400", false, 1, 20, 0, "400", 0, 0, 360, kMsgOverSixHoursStatus, "02"},
        {"end 20:00 of 20:00", false, 1, 20, 0, nullptr, 0, 0, 0, 0, "20"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DialogRig rig(kSaturdayMorning);
        rig.dvd_ram = row.dvd_ram;
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        // The destination comes first because it decides which qualities the list holds; the index
        // set next refers to that list.
        if (row.dvd_ram) Ctl<QComboBox>(dlg, kDestination)->setCurrentIndex(kDestinationDvdRam);
        Ctl<QComboBox>(dlg, kQuality)->setCurrentIndex(row.quality_index);
        SetStart(dlg, row.start_hour, row.start_minute);
        if (row.typed) {
            TypeTotal(dlg, row.typed);
        } else {
            Ctl<QComboBox>(dlg, kEndHour)->setCurrentIndex(row.end_entry);
            Ctl<QComboBox>(dlg, kEndMinute)->setCurrentIndex(row.end_minute);
        }
        EXPECT_EQ(dlg.total_minutes(), row.total);
        EXPECT_EQ(Ctl<QLineEdit>(dlg, kTotal)->text().toInt(), row.total);
        EXPECT_EQ(Ctl<QComboBox>(dlg, kEndHour)->currentText(), row.end_hour);
        EXPECT_EQ(Ctl<QLabel>(dlg, kStatus)->text(), row.status ? DialogText(row.status) : QString());
        // The button is off as long as a limit message stands, even though the total has already
        // been cut to the limit.
        EXPECT_EQ(Ctl<QPushButton>(dlg, kRegister)->isEnabled(), row.status == 0);
        if (row.start_hour == 23) {
            // Seven entries, from the start hour to six hours later, match the longest total of
            // 360 minutes and run on past midnight.
            EXPECT_EQ(Items(Ctl<QComboBox>(dlg, kEndHour)), (QStringList{"23", "00", "01", "02", "03", "04", "05"}));
        }
        if (row.dvd_ram) {
            // The message numbers follow each other in the order of the quality list, so adding
            // the index gives the text: 0 for XP, 1 for SP.
            EXPECT_EQ(Ctl<QLineEdit>(dlg, kRecordable)->text(),
                      DialogText(kMsgDvdRamOneHour + uint32_t(row.quality_index)));
        }
    }
}

TEST(ManualReserveDialog, WeekdayButtonsToggleAndTheDateFollows) {
    DialogRig rig(kSaturdayMorning);
    CManualReserveDlg dlg(nullptr, rig.Parts());
    dlg.Open();
    // One digit per day from Sunday to Saturday, so "0111110" is Monday to Friday.
    auto days = [&] {
        std::string s;
        for (int id : {kSunday, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday})
            s += Ctl<QCheckBox>(dlg, id)->isChecked() ? '1' : '0';
        return s;
    };
    QPushButton* weekdays = Ctl<QPushButton>(dlg, kWeekdays);
    QTest::mouseClick(weekdays, Qt::LeftButton);
    EXPECT_EQ(days(), "0111110");
    // With weekdays chosen, the date comes from them, so the date list is locked until the last
    // day is cleared.
    EXPECT_FALSE(Ctl<QComboBox>(dlg, kDate)->isEnabled());
    QTest::mouseClick(weekdays, Qt::LeftButton);
    EXPECT_EQ(days(), "0000000");
    EXPECT_TRUE(Ctl<QComboBox>(dlg, kDate)->isEnabled());
    // Monday to Saturday over a Monday-to-Friday choice sets Saturday too;
    // every day twice clears them all.
    QTest::mouseClick(weekdays, Qt::LeftButton);
    // The button clears its days only if all of them are already set. Here Saturday is still
    // missing, so it adds that day.
    QTest::mouseClick(Ctl<QPushButton>(dlg, kMondayToSaturday), Qt::LeftButton);
    EXPECT_EQ(days(), "0111111");
    QTest::mouseClick(Ctl<QPushButton>(dlg, kEveryDay), Qt::LeftButton);
    EXPECT_EQ(days(), "1111111");
    // The weekly total counts the days.
    SetStart(dlg, 20, 0);
    TypeTotal(dlg, "30");
    // 30 minutes on seven days make 210.
    EXPECT_EQ(Ctl<QLineEdit>(dlg, kWeeklyTotal)->text(), "210");
    QTest::mouseClick(Ctl<QPushButton>(dlg, kEveryDay), Qt::LeftButton);
    EXPECT_EQ(days(), "0000000");
    // With no weekday set, the reservation counts as a single one, so the total is shown once and
    // not as 0.
    EXPECT_EQ(Ctl<QLineEdit>(dlg, kWeeklyTotal)->text(), "30");
}

TEST(ManualReserveDialog, WeeklyReservationsStartOnTheFirstSetDayStillAhead) {
    struct Row {
        std::time_t now;
        const char* expected;  // date-time text of the stored start
    };
    // The rows share the days Monday to Friday and the start 20:00; only the present moment
    // differs. The chosen day itself counts as long as 20:00 has not passed.
    const Row rows[] = {
        {kSaturdayMorning, "203006032000"},                 // Saturday: the coming Monday
        {LocalTimeAt(2030, 6, 4, 21, 0), "203006052000"},   // Tuesday 21:00: Wednesday
        {LocalTimeAt(2030, 6, 4, 19, 0), "203006042000"},   // Tuesday 19:00: the same day
    };
    for (const Row& row : rows) {
        DialogRig rig(row.now);
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        QTest::mouseClick(Ctl<QPushButton>(dlg, kWeekdays), Qt::LeftButton);
        SetStart(dlg, 20, 0);
        TypeTotal(dlg, "30");
        Fill(dlg, "連続ドラマ");
        dlg.OnRegister();
        ASSERT_EQ(dlg.result(), 1) << row.expected;
        // Each row has a rig with a home of its own, so the first reservation stored gets number
        // 1.
        const StoredReservation s = ReadStored(rig.api, 1);
        EXPECT_EQ(s.datetime, row.expected);
        // Days are counted from Sunday as index 0, so Monday to Friday are 1 to 5 and index 6,
        // Saturday, stays 0.
        EXPECT_EQ(s.weekly.count, 5);
        EXPECT_EQ(s.weekly.days[1], 1);
        EXPECT_EQ(s.weekly.days[6], 0);
    }
}

TEST(ManualReserveDialog, ChecksInOrderLeaveTheDialogOpen) {
    // A row spoils one entry of a form that would otherwise be accepted, so the message shown
    // belongs to that entry.
    struct Row {
        const char* what;
        std::function<void(CManualReserveDlg&)> change;  // from a complete entry
        uint32_t text;
    };
    const Row rows[] = {
        {"no start hour", [](CManualReserveDlg& d) { Ctl<QComboBox>(d, kStartHour)->setCurrentIndex(-1); },
         kMsgBadStartTime},
        {"end equals start",
         [](CManualReserveDlg& d) {
             // Entry 0 of the end list is the start hour, 20, so the end becomes 20:00 and the
             // total 0.
             Ctl<QComboBox>(d, kEndHour)->setCurrentIndex(0);
             Ctl<QComboBox>(d, kEndMinute)->setCurrentIndex(0);
         },
         kMsgZeroTotal},
        {"no channel", [](CManualReserveDlg& d) { Ctl<QComboBox>(d, kChannel)->setCurrentIndex(-1); },
         kMsgChannelInvalid},
        {"no name", [](CManualReserveDlg& d) { Ctl<QLineEdit>(d, kName)->clear(); }, kMsgNoName},
        {"start passed",
         [](CManualReserveDlg& d) {
             // 9:00 today lies an hour before the rig's clock. The total is typed again so that
             // the entry has a valid length and the passed start is what gets refused.
             Ctl<QComboBox>(d, kStartHour)->setCurrentIndex(9);
             TypeTotal(d, "30");
         },
         kMsgStartPassed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        DialogRig rig(kSaturdayMorning);
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        SetStart(dlg, 20, 0);
        TypeTotal(dlg, "30");
        Fill(dlg, "ニュース");
        row.change(dlg);
        // The result is cleared first, so a 0 after OnRegister shows that the dialog was not
        // accepted.
        dlg.setResult(0);
        dlg.OnRegister();
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].text, TimerString(row.text));
        EXPECT_EQ(rig.boxes[0].caption, "確認");
        // The mask keeps only the icon bits of the style; the buttons are in the lowest bits and
        // do not matter here.
        EXPECT_EQ(rig.boxes[0].style & 0xF0, qt::MB_ICONASTERISK);
        EXPECT_EQ(dlg.result(), 0);
        int16_t kind = 0;
        // Only the kind is asked for and the other outputs are null. A return of 0 for number 1
        // shows that nothing was stored.
        EXPECT_EQ(rig.api.read(GUIDEMGR_TREE_TIMER, 1, nullptr, nullptr, 0, nullptr, nullptr, &kind, nullptr, 0, nullptr),
                  0);
    }
}

TEST(ManualReserveDialog, StoresTheRecordingWithItsNameUnderTheReturnedNumber) {
    if (std::string(KISO_SQLITE3).empty() || std::string(KISO_SQLITE3).ends_with("NOTFOUND"))
        GTEST_SKIP() << "sqlite3 not installed";
    DialogRig rig(kSaturdayMorning);
    CManualReserveDlg dlg(nullptr, rig.Parts());
    dlg.Open();
    SetStart(dlg, 23, 30);
    TypeTotal(dlg, "90");
    // The second channel entry is position 8, which the check at the end reads back.
    Ctl<QComboBox>(dlg, kChannel)->setCurrentIndex(1);
    // The third disk quality is stored as 7, not as its index.
    Ctl<QComboBox>(dlg, kQuality)->setCurrentIndex(2);
    Ctl<QLineEdit>(dlg, kName)->setText(QString::fromUtf8("深夜映画"));
    dlg.OnRegister();
    ASSERT_EQ(dlg.result(), 1);
    EXPECT_TRUE(rig.boxes.empty());
    reg::CloseAll();
    // The trailing % also matches the subkeys of reservation 001, where the quality is kept.
    const std::string out = testing::CommandOutput(
        std::string(KISO_SQLITE3) + " '" + rig.home->path() +
        "/registry/HKEY_LOCAL_MACHINE.db' \"SELECT lkey, name, hex(data) FROM vals WHERE lkey LIKE "
        "lower('Software\\Corvane\\KQ-Kiso\\1.0\\Schedule\\001%') ORDER BY lkey, name;\"");
    // Names are stored as UTF-8: four characters of three bytes each, 24 hex digits.
    EXPECT_NE(out.find("schedule\\001|Name|E6B7B1E5A49CE698A0E794BB"), std::string::npos) << out;  // 深夜映画
    EXPECT_NE(out.find("schedule\\001|Date|"), std::string::npos) << out;
    EXPECT_NE(out.find("schedule\\001|Time|"), std::string::npos) << out;
    // 5400 is 0x1518, stored low byte first as 18 15 00 00.
    EXPECT_NE(out.find("schedule\\001|Duration|18150000"), std::string::npos) << out;  // 5400 s
    EXPECT_NE(out.find("schedule\\001|Feature|445356434150"), std::string::npos) << out;  // DSVCAP
    EXPECT_NE(out.find("schedule\\001\\capture|Quality|07000000"), std::string::npos) << out;
    const StoredReservation s = ReadStored(rig.api, 1);
    // The recording runs until 01:00 the next day but is kept under the date it starts on. The
    // duration carries it over midnight.
    EXPECT_EQ(s.datetime, "203006012330");
    EXPECT_EQ(s.duration, 5400);
    EXPECT_EQ(s.position, 8);
}

TEST(ManualReserveDialog, ViewingSendsTheStartAsTheEndAndDvdRamItsOwnKind) {
    DialogRig rig(kSaturdayMorning);
    // Without this the destination list has no DVD-RAM entry for the second half to choose.
    rig.dvd_ram = true;
    {
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        SetStart(dlg, 20, 0);
        Ctl<QRadioButton>(dlg, kView)->setChecked(true);
        // Viewing needs no quality, destination or length, so these controls are locked and
        // registering works without a total.
        EXPECT_FALSE(Ctl<QComboBox>(dlg, kQuality)->isEnabled());
        EXPECT_FALSE(Ctl<QComboBox>(dlg, kDestination)->isEnabled());
        EXPECT_FALSE(Ctl<QLineEdit>(dlg, kTotal)->isEnabled());
        Fill(dlg, "天気予報");
        dlg.OnRegister();
        ASSERT_EQ(dlg.result(), 1);
        const StoredReservation s = ReadStored(rig.api, 1);
        EXPECT_EQ(s.kind, GUIDEMGR_KIND_VIEW);
        EXPECT_EQ(s.datetime, "203006012000");
        // The dialog sends the start as the end too, so the difference is 0. The one minute a view
        // takes up is added only where overlaps are checked.
        EXPECT_EQ(s.duration, 0);
    }
    {
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        Ctl<QComboBox>(dlg, kDestination)->setCurrentIndex(kDestinationDvdRam);
        EXPECT_EQ(Items(Ctl<QComboBox>(dlg, kQuality)), (QStringList{"XP", "SP", "LP"}));
        // An hour after the view, so the two do not overlap and the refusal path stays out of this
        // test.
        SetStart(dlg, 21, 0);
        TypeTotal(dlg, "60");
        Fill(dlg, "記録映画");
        dlg.OnRegister();
        ASSERT_EQ(dlg.result(), 1);
        // The DVD-RAM message is a reminder, not a refusal: one box appears and the reservation is
        // stored all the same, as number 2 after the view.
        ASSERT_EQ(rig.boxes.size(), 1u);
        EXPECT_EQ(rig.boxes[0].text, TimerString(kMsgDvdRamFreeSpace));
        EXPECT_EQ(ReadStored(rig.api, 2).kind, GUIDEMGR_KIND_RECORD_DVD);
    }
}

TEST(ManualReserveDialog, EditingReadsTheReservationAndRefusesOnceItStarted) {
    DialogRig rig(kSaturdayMorning);
    {
        CManualReserveDlg dlg(nullptr, rig.Parts());
        dlg.Open();
        // The third date is 3 June, and 21:15 plus 45 minutes is 22:00. All three come back when
        // the reservation is opened for editing.
        Ctl<QComboBox>(dlg, kDate)->setCurrentIndex(2);
        SetStart(dlg, 21, 15);
        TypeTotal(dlg, "45");
        Fill(dlg, "歴史番組");
        Ctl<QComboBox>(dlg, kQuality)->setCurrentIndex(0);
        dlg.OnRegister();
        ASSERT_EQ(dlg.result(), 1);
    }
    CManualReserveDlg edit(nullptr, rig.Parts());
    // The number must be set before Open, because Open fills the controls from the stored
    // reservation.
    edit.SetEditNumber(1);
    edit.Open();
    EXPECT_EQ(Ctl<QComboBox>(edit, kDate)->currentIndex(), 2);
    EXPECT_EQ(Ctl<QComboBox>(edit, kStartHour)->currentText(), "21");
    EXPECT_EQ(Ctl<QComboBox>(edit, kStartMinute)->currentText(), "15");
    EXPECT_EQ(Ctl<QComboBox>(edit, kEndHour)->currentText(), "22");
    EXPECT_EQ(Ctl<QComboBox>(edit, kEndMinute)->currentText(), "00");
    EXPECT_EQ(Ctl<QLineEdit>(edit, kTotal)->text(), "45");
    EXPECT_EQ(Ctl<QLineEdit>(edit, kName)->text(), QString::fromUtf8("歴史番組"));
    EXPECT_EQ(Ctl<QComboBox>(edit, kQuality)->currentIndex(), 0);
    // Registering replaces it (the manager may number it anew).
    {
        // A second dialog edits the same reservation while the first stays open, which leaves the
        // first with a number that may be out of date.
        CManualReserveDlg again(nullptr, rig.Parts());
        again.SetEditNumber(1);
        again.Open();
        TypeTotal(again, "60");
        Ctl<QLineEdit>(again, kName)->setText(QString::fromUtf8("歴史番組 再"));
        again.OnRegister();
        ASSERT_EQ(again.result(), 1);
        uint8_t source = 0;
        int16_t channel = 0, kind = 0, quality = 0;
        char name[201] = {}, datetime[GUIDEMGR_DATETIME_BYTES] = {};
        int32_t duration = 0, number = 0;
        // The replacement is looked up by enumeration because its number is not known in advance.
        // The start is still 21:15 on 3 June, and the next call finding nothing shows that the old
        // key is gone.
        ASSERT_NE(rig.api.first(&source, &channel, name, 200, datetime, &duration, &kind, &quality, 0, &number, nullptr),
                  0);
        EXPECT_EQ(std::string(name), "歴史番組 再");
        EXPECT_EQ(duration, 3600);
        EXPECT_EQ(std::string(datetime), "203006032115");
        EXPECT_EQ(rig.api.next(&source, &channel, name, 200, datetime, &duration, &kind, &quality, 0, &number, nullptr),
                  0);
        // Points the dialog still open at the replacement, so that the start notices below match
        // it.
        edit.SetEditNumber(number);
    }
    // Another reservation starting changes nothing; this one does.
    const int editing = edit.edit_number();
    // Tree and number must both match, because the two trees number their reservations separately.
    // The first call differs in the number, the second in the tree.
    edit.ReservationStarted(GUIDEMGR_TREE_TIMER, editing + 1);
    edit.ReservationStarted(GUIDEMGR_TREE_GUIDE, editing);
    EXPECT_TRUE(Ctl<QPushButton>(edit, kRegister)->isEnabled());
    edit.ReservationStarted(GUIDEMGR_TREE_TIMER, editing);
    // Once the edited reservation runs, it can no longer be replaced, so the dialog locks the
    // button and says why.
    EXPECT_FALSE(Ctl<QPushButton>(edit, kRegister)->isEnabled());
    EXPECT_EQ(Ctl<QLabel>(edit, kStatus)->text(), DialogText(kMsgEditedStarted));
}

// The manager's refusals by their reason codes.
int g_refusal_reason = 0;
// Plain functions, because the manager's table holds function pointers and a lambda with captures
// would not fit. The reason therefore travels through a global that each row sets.
int RefuseAdd(const GuideNewReservation*, int32_t*) { return 0; }
int RefusalReason(int32_t) { return g_refusal_reason; }

TEST(ManualReserveDialog, TheManagersRefusalsShowTheirTexts) {
    struct Row {
        int reason;
        uint32_t text;
        bool warning;
    };
    // Reasons 6 and 99 share one text: codes without a message of their own are shown as an
    // internal error. The flag selects the warning caption and icon instead of the confirmation
    // ones.
    const Row rows[] = {{1, kMsgNoDiskRoom, false},   {2, kMsgOverlap, false},     {3, kMsgTooMany, true},
                        {4, kMsgWriteFailed, true},   {5, kMsgNotInstalled, false}, {11, kMsgNoFreeSpace, false},
                        {13, kMsgNotUpdated, false},  {6, kMsgInternalError, true}, {99, kMsgInternalError, true}};
    DialogRig rig(kSaturdayMorning);
    // A copy of the table with two entries exchanged, so opening and filling the dialog still use
    // the real library. It has to outlive the dialogs, since parts holds only its address.
    GuideManagerApi refusing = rig.api;
    refusing.add = &RefuseAdd;
    refusing.last_reason = &RefusalReason;
    ReservationDialogParts parts = rig.Parts();
    parts.manager = &refusing;
    for (const Row& row : rows) {
        g_refusal_reason = row.reason;
        // The rig serves all rows, so boxes from the row before are dropped; otherwise the count
        // of one would fail from the second row on.
        rig.boxes.clear();
        CManualReserveDlg dlg(nullptr, parts);
        dlg.Open();
        SetStart(dlg, 20, 0);
        TypeTotal(dlg, "30");
        Fill(dlg, "ニュース");
        dlg.OnRegister();
        ASSERT_EQ(rig.boxes.size(), 1u) << row.reason;
        EXPECT_EQ(rig.boxes[0].text, TimerString(row.text)) << row.reason;
        EXPECT_EQ(rig.boxes[0].caption, row.warning ? "警告" : "確認") << row.reason;
        EXPECT_EQ(rig.boxes[0].style & 0xF0, row.warning ? qt::MB_ICONEXCLAMATION : qt::MB_ICONASTERISK) << row.reason;
        EXPECT_NE(dlg.result(), 1);
    }
}

TEST(ManualReserveDialog, ScreenSaverPasswordWarnsWithoutStopping) {
    DialogRig rig(kSaturdayMorning);
    reg::Key k;
    // The setting belongs to the user, not the machine, so it goes under the other root.
    reg::Key::Create(reg::Root::CurrentUser, "Control Panel\\Desktop", k);
    k.SetString("ScreenSaverIsSecure", "1");
    CManualReserveDlg dlg(nullptr, rig.Parts());
    dlg.Open();
    SetStart(dlg, 20, 0);
    TypeTotal(dlg, "30");
    Fill(dlg, "ニュース");
    dlg.OnRegister();
    ASSERT_EQ(rig.boxes.size(), 1u);
    EXPECT_EQ(rig.boxes[0].text, TimerString(kMsgScreenSaverPassword));
    // The box only warns: the reservation is still registered and the dialog closes as accepted.
    EXPECT_EQ(dlg.result(), 1);
}

TEST(ManualReserveDialog, AComboFocusedWithThePointerOutsideDropsItsList) {
    DialogRig rig(kSaturdayMorning);
    CManualReserveDlg dlg(nullptr, rig.Parts());
    dlg.Open();
    dlg.show();
    // Focus and pop-up lists need a window that is really on screen, so the test waits for it
    // before moving the pointer.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    // The lower left corner of the dialog, away from the channel list. The pointer must be outside
    // the combo, because that is the condition for the list to drop by itself.
    QCursor::setPos(dlg.mapToGlobal(QPoint(5, dlg.height() - 5)));
    auto* channel = Ctl<QComboBox>(dlg, kChannel);
    channel->setFocus(Qt::TabFocusReason);
    // Runs the event loop for a moment, so that an opening put off until after the focus change
    // can still happen.
    QTest::qWait(50);
    ASSERT_NE(channel->view(), nullptr);
    EXPECT_TRUE(channel->view()->isVisible());
    // Closes the list before the dialog that owns it is destroyed.
    channel->hidePopup();
}

TEST(InstalledTools, DvdRamRecordingNeedsTheSwitchAndTheClientNotTheTool) {
    // "useDR" is read once per process: it is set before the first question.
    DialogRig rig(kSaturdayMorning);
    // Sets the switch and makes both files; the steps below take away one file at a time.
    rig.OfferDvdRam();
    EXPECT_EQ(tvapp::IsDvdRamRecordingAvailable(), 1);
    std::filesystem::remove(rig.home->path() + "/VrClient.so");
    // Unlike the switch, the client file is looked for on every call, so removing it changes the
    // answer at once.
    EXPECT_EQ(tvapp::IsDvdRamRecordingAvailable(), 0);
    // An empty file is enough, because only its presence counts here and it is not loaded.
    std::ofstream(rig.home->path() + "/VrClient.so") << "";
    std::filesystem::remove(rig.home->path() + "/reelbook");
    EXPECT_EQ(tvapp::IsDvdRamRecordingAvailable(), 1);
}

}  // namespace
}  // namespace kiso::timer

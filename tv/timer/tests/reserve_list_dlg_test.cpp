// The reservation list offscreen over the real reservation manager: its
// columns, selection rules, sorting, window place, the manual dialog it
// opens, deleting, and the jump to the programme guide (its window, or the
// guide program started, or the warnings).
#include "tv/timer/reserve_list_dlg.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/process/spawn.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/xvfb_server.h"
#include "tv/timer/dialog_texts.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/tests/dialog_test_rig.h"
#include "tv/timer/tests/reservation_keys.h"

namespace kiso::timer {
namespace {

using namespace list_ids;

// The rig's clock starts here, one minute before the S-video recording at 10:01. The tests of
// started reservations move it to 10:00:30.
const std::time_t kListNow = kiso::testing::LocalTimeAt(2030, 6, 1, 10, 0);
constexpr const char* kGuideAppPath = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";

// Writes one reservation under the schedule key of the given tree. `every` holds the weekdays as
// bits, and 0 leaves the value out, which the list shows as a reservation run once.
void AddKey(int tree, const char* name, std::time_t start, uint32_t duration, const char* feature, uint32_t channel,
            uint32_t quality, const char* title, uint32_t every = 0) {
    test::ReservationKeyValues v;
    v.start = start;
    v.duration = duration;
    v.feature = feature;
    v.channel = channel;
    v.quality = quality;
    v.name = title;
    const std::string path = std::string(ScheduleKeyOf(tree)) + "\\" + name;
    test::WriteReservationKey(path, v);
    // The key must exist by now, since Open does not create it. WriteReservationKey has just made
    // it.
    if (every) {
        reg::Key k;
        reg::Key::Open(reg::Root::LocalMachine, path, k);
        k.SetDword("Every", every);
    }
}

// A list over four reservations: the guide's DVD-RAM recording of 27 July
// 2004 21:00 on channel 4, and the timer's weekly recording (Monday,
// Wednesday, Friday), viewing and S-video recording.
struct ListRig {
    test::DialogRig rig{kListNow};
    // Takes the priority the dialog stores. It stays 0 until a click, so a test can tell a stored
    // value from none.
    uint32_t respri_set = 0;
    ListRig() {
        // Both values and the four keys are written before any list exists, because a list reads
        // its rows when it is constructed.
        test::DialogRig::SetCommon("extinres", 1);
        test::DialogRig::SetCommon("SupExtIn", 1);
        AddKey(GUIDEMGR_TREE_GUIDE, "7", kiso::testing::LocalTimeAt(2004, 7, 27, 21, 0), 3600, "DVDCAP", 4, 1, "花火大会");
        // 0x2A is binary 101010, so bits 1, 3 and 5 are set. They show as Monday, Wednesday and
        // Friday, with Sunday at bit 0.
        AddKey(GUIDEMGR_TREE_TIMER, "001", kiso::testing::LocalTimeAt(2030, 6, 3, 20, 0), 1800, "DSVCAP", 8, 4, "連続ドラマ", 0x2A);
        // A viewing reservation has duration 0, which the length column shows as dashes and which
        // sorts before the recordings.
        AddKey(GUIDEMGR_TREE_TIMER, "002", kiso::testing::LocalTimeAt(2030, 6, 2, 7, 0), 0, "DSTVUI", 4, 4, "朝の情報");
        AddKey(GUIDEMGR_TREE_TIMER, "003", kiso::testing::LocalTimeAt(2030, 6, 1, 10, 1), 600, "DSVCAP", 200, 1, "外部入力");
    }
    // The callback keeps a pointer to this rig, so the rig must outlive the list. The tests
    // declare it first for that reason. The priority read is fixed at 1, the guide's.
    ReserveListParts Parts() {
        ReserveListParts p;
        p.dialog = rig.Parts();
        p.respri = [] { return 1u; };
        p.set_respri = [this](uint32_t r) { respri_set = r; };
        return p;
    }
};

// Looks rows up by the visible name, since their positions change with sorting. The result is null
// when no row matches, which the tests use to show that a row is gone. Look a row up again after a
// reload instead of keeping the pointer.
QTreeWidgetItem* RowNamed(CReserveListDlg& list, const char* name) {
    for (int i = 0; i < list.list()->topLevelItemCount(); ++i)
        if (list.list()->topLevelItem(i)->text(kColName) == QString::fromUtf8(name)) return list.list()->topLevelItem(i);
    return nullptr;
}

// Gives one column from top to bottom as displayed, so comparing it checks the order as well as
// the contents.
QStringList Column(CReserveListDlg& list, int column) {
    QStringList out;
    for (int i = 0; i < list.list()->topLevelItemCount(); ++i) out << list.list()->topLevelItem(i)->text(column);
    return out;
}

// Selects exactly one row by name; the old selection is cleared first. ASSERT_NE leaves only this
// helper when the row is missing, so the calling test goes on with its earlier selection.
void Select(CReserveListDlg& list, const char* name) {
    QTreeWidgetItem* row = RowNamed(list, name);
    ASSERT_NE(row, nullptr) << name;
    list.list()->clearSelection();
    row->setSelected(true);
}

// Which of manual, edit, delete and jump are enabled, and the note shown.
std::string ButtonState(CReserveListDlg& list) {
    std::string s;
    // One digit for each button in this fixed order. "1001" means manual and jump enabled, edit
    // and delete disabled.
    for (int id : {kManual, kEdit, kDelete, kJump}) s += list.Control(id)->isEnabled() ? '1' : '0';
    // Most of these tests never show the list, and isVisible would be false for each child of a
    // hidden window. isVisibleTo tells whether the note would appear with the list.
    s += list.Control(kStartedNote)->isVisibleTo(&list) ? "+note" : "";
    return s;
}

// Checks the text of each column for the four kinds of reservation, then the registration mark and
// the priority buttons. The expected texts include their padding, such as the two spaces before a
// one-digit hour, so they must match to the character.
TEST(ReserveList, ColumnsOfEachKindOfReservation) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    ASSERT_EQ(list.list()->topLevelItemCount(), 4);
    // Rows are inserted at the top: the last enumerated comes first.
    EXPECT_EQ(Column(list, kColName),
              (QStringList{QString::fromUtf8("外部入力"), QString::fromUtf8("朝の情報"), QString::fromUtf8("連続ドラマ"),
                           QString::fromUtf8("花火大会")}));
    struct Row {
        const char* name;
        const char* columns[8];
    };
    const Row rows[] = {
        {"連続ドラマ",
         {"連続ドラマ", "8 CH", "2030年 6月 3日 20時 0分", "月 ＿ 水 ＿ 金 ＿ ＿", "30", "録画", "標準", "その他"}},
        {"朝の情報", {"朝の情報", "4 CH", "2030年 6月 2日  7時 0分", " 一度だけ実行", "---", "視聴", "---", "その他"}},
        {"外部入力",
         {"外部入力", "S-ビデオ入力", "2030年 6月 1日 10時 1分", " 一度だけ実行", "10", "録画", "高画質", "その他"}},
        {"花火大会",
         {"花火大会", "4 CH", "2004年 7月27日 21時 0分", " 一度だけ実行", "60", "録画[DVD]", "XP", "G-GUIDE"}},
    };
    for (const Row& row : rows) {
        QTreeWidgetItem* item = RowNamed(list, row.name);
        ASSERT_NE(item, nullptr) << row.name;
        // Only the eight visible columns are compared here. The hidden number and sysdate columns
        // are checked on their own below.
        for (int c = 0; c < 8; ++c) EXPECT_EQ(item->text(c), QString::fromUtf8(row.columns[c])) << row.name << " " << c;
    }
    // Year, month, day, hour and minute run together: 27 July 2004 21:00 gives 200407272100. The
    // same digits go to the guide program as its /time argument.
    EXPECT_EQ(RowNamed(list, "花火大会")->text(kColSysdate), "200407272100");
    EXPECT_EQ(RowNamed(list, "花火大会")->text(kColNumber), "7");
    EXPECT_TRUE(list.list()->isColumnHidden(kColNumber));
    EXPECT_TRUE(list.list()->isColumnHidden(kColSysdate));
    EXPECT_EQ(RowNamed(list, "連続ドラマ")->textAlignment(kColLength) & Qt::AlignRight, Qt::AlignRight);
    // The network recorder's registration test marks what it does not hold.
    list.SetRegistrationTest([](int source, int number, int) { return source == 2 && number == 2 ? 0 : 1; });
    // The rows were filled before the test was set, so they have to be built again. It returns 0
    // only for source 2 number 2, the timer's key "002".
    list.Reload();
    EXPECT_EQ(RowNamed(list, "朝の情報")->text(kColWeekly), QString::fromUtf8("未登録"));
    EXPECT_EQ(RowNamed(list, "外部入力")->text(kColWeekly), QString::fromUtf8(" 一度だけ実行"));
    // The overlap priority: the guide's at creation; a click stores the other.
    EXPECT_TRUE(static_cast<QRadioButton*>(list.Control(kPriorityGuide))->isChecked());
    QTest::mouseClick(list.Control(kPriorityOther), Qt::LeftButton);
    EXPECT_EQ(r.respri_set, 2u);
}

// Clicks a column header once or twice and compares the order of the names. Equal keys keep the
// order they had: both channel 4 rows stay with the viewing reservation first, as in the unsorted
// list.
TEST(ReserveList, SortingByChannelLengthAndQuality) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    struct Row {
        int column;
        int clicks;
        QStringList names;
    };
    const QString drama = QString::fromUtf8("連続ドラマ"), morning = QString::fromUtf8("朝の情報"),
                  input = QString::fromUtf8("外部入力"), fireworks = QString::fromUtf8("花火大会");
    const Row rows[] = {
        // The S-video input counts as 200: after channels 4 and 8.
        {kColChannel, 1, {morning, fireworks, drama, input}},
        {kColLength, 1, {morning, input, drama, fireworks}},
        {kColLength, 2, {fireworks, drama, input, morning}},
        // Unknown first, then DVD-RAM, then the hard disk's, either way.
        {kColQuality, 1, {morning, fireworks, input, drama}},
        {kColQuality, 2, {morning, fireworks, drama, input}},
    };
    for (const Row& row : rows) {
        // A new list for each row, because a second click on the same column turns the order round
        // and clicks would otherwise add up from case to case.
        CReserveListDlg fresh(nullptr, r.Parts());
        // Emits the header's own signal, so no mouse position over a column is needed in a list
        // that is not shown.
        for (int i = 0; i < row.clicks; ++i) emit fresh.list()->header()->sectionClicked(row.column);
        EXPECT_EQ(Column(fresh, kColName), row.names) << row.column << " x" << row.clicks;
        // A reload keeps the sort in force.
        fresh.Reload();
        EXPECT_EQ(Column(fresh, kColName), row.names) << row.column << " x" << row.clicks << " reloaded";
    }
}

// Selects rows by source and mode and reads the buttons. With nothing selected only the manual
// button works. In network-recorder mode a reservation inside the lead time loses edit and delete
// and shows the note.
TEST(ReserveList, SelectionEnablesTheButtonsOfItsSource) {
    ListRig r;
    // 10:00:30 is 30 s before the S-video recording, inside a lead of one minute. The viewing on 2
    // June is far outside it.
    r.rig.clock.SetWall(std::chrono::system_clock::from_time_t(kiso::testing::LocalTimeAt(2030, 6, 1, 10, 0) + 30));
    CReserveListDlg list(nullptr, r.Parts());
    EXPECT_EQ(ButtonState(list), "1000");
    struct Row {
        bool network;
        const char* name;
        const char* state;
    };
    const Row rows[] = {
        {false, "花火大会", "1001"},      // the guide's: only the jump
        {false, "連続ドラマ", "1110"},
        {false, "外部入力", "1110"},      // started, but outside network-recorder mode
        {true, "外部入力", "1000+note"},  // within the lead minute
        {true, "朝の情報", "1110"},
    };
    for (const Row& row : rows) {
        list.SetNetworkRecorderMode(row.network);
        // The lead follows the mode in each row: one minute with the network recorder, none
        // without.
        list.SetLeadMinutes(row.network ? 1 : 0);
        Select(list, row.name);
        EXPECT_EQ(ButtonState(list), row.state) << row.name << " " << row.network;
    }
    list.list()->clearSelection();
    EXPECT_EQ(ButtonState(list), "1000");
    // A reload builds the rows anew and must not bring an old selection back.
    list.Reload();
    EXPECT_EQ(ButtonState(list), "1000");
}

// Calls the handlers directly, past the disabled buttons, so it shows that editing and deleting
// check the start themselves and don't rely on the button state.
TEST(ReserveList, AStartedReservationIsNeitherEditedNorDeleted) {
    ListRig r;
    r.rig.clock.SetWall(std::chrono::system_clock::from_time_t(kiso::testing::LocalTimeAt(2030, 6, 1, 10, 0) + 30));
    CReserveListDlg list(nullptr, r.Parts());
    list.SetNetworkRecorderMode(true);
    list.SetLeadMinutes(1);
    Select(list, "外部入力");
    // Should a dialog open anyway, it is closed so that the test ends.
    bool opened = false;
    // OnEdit would block in its dialog's own event loop. The timer fires inside that loop every
    // 100 ms, closes the dialog and records that it was there.
    QTimer guard;
    QObject::connect(&guard, &QTimer::timeout, [&] {
        if (list.open_edit()) {
            opened = true;
            list.open_edit()->done(2);
        }
    });
    guard.start(100);
    list.OnEdit();
    list.OnDelete();
    EXPECT_FALSE(opened);
    // Not even the question before deleting is asked.
    EXPECT_TRUE(r.rig.boxes.empty());
    EXPECT_NE(RowNamed(list, "外部入力"), nullptr);
    EXPECT_EQ(ButtonState(list), "1000+note");
}

// A reservation of the guide gets a warning in place of the question and stays. One of the timer's
// is asked about and goes only on yes.
TEST(ReserveList, DeletingAsksAndRefusesTheGuidesReservations) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    Select(list, "花火大会");
    list.OnDelete();
    ASSERT_EQ(r.rig.boxes.size(), 1u);
    EXPECT_EQ(r.rig.boxes[0].text, TimerString(kMsgGuideDelete));
    EXPECT_EQ(r.rig.boxes[0].caption, "警告");
    struct Row {
        int answer;
        bool gone;
    };
    // The answer no has to come first, since yes removes the row that the next round would select.
    for (const Row row : {Row{qt::IDNO, false}, Row{qt::IDYES, true}}) {
        r.rig.boxes.clear();
        r.rig.answer = row.answer;
        // Selected again in each round so that the outcome doesn't depend on what the previous
        // answer left selected.
        Select(list, "朝の情報");
        list.OnDelete();
        ASSERT_EQ(r.rig.boxes.size(), 1u);
        EXPECT_EQ(r.rig.boxes[0].text, "本当に削除してもよろしいですか？");
        EXPECT_EQ(r.rig.boxes[0].caption, "確認");
        EXPECT_EQ(r.rig.boxes[0].style, qt::MB_YESNO | qt::MB_ICONQUESTION);
        EXPECT_EQ(RowNamed(list, "朝の情報") == nullptr, row.gone);
    }
    // Of the four rows only the one confirmed with yes is gone; the guide's is still there.
    EXPECT_EQ(list.list()->topLevelItemCount(), 3);
}

// Opens the manual dialog from the list, hides and shows the list under it, then registers a
// reservation. The dialog must follow the list's visibility, and the new row must be there once
// OnManual returns.
TEST(ReserveList, TheManualDialogFollowsTheListAndAddsARow) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    list.SetNetworkRecorderMode(true);
    list.show();
    bool followed = false;
    // Queued before OnManual, which does not return while the dialog is open. The dialog's event
    // loop runs this lambda, and anything placed after OnManual would come too late to reach the
    // dialog.
    QTimer::singleShot(0, &list, [&] {
        CManualReserveDlg* dlg = list.open_manual();
        // Inside a lambda this leaves only the lambda. The test body goes on after it.
        ASSERT_NE(dlg, nullptr);
        EXPECT_TRUE(dlg->isVisible());
        // Network-recorder mode: no viewing kind, the first quality.
        EXPECT_FALSE(dlg->Control(manual_ids::kView)->isVisibleTo(dlg));
        EXPECT_EQ(static_cast<QComboBox*>(dlg->Control(manual_ids::kQuality))->currentIndex(), 0);
        list.hide();
        EXPECT_FALSE(dlg->isVisible());
        list.show();
        // Kept in a variable because the dialog is gone by the time OnManual returns.
        followed = dlg->isVisible();
        static_cast<QComboBox*>(dlg->Control(manual_ids::kStartHour))->setCurrentIndex(22);
        static_cast<QComboBox*>(dlg->Control(manual_ids::kStartMinute))->setCurrentIndex(0);
        QTest::keyClicks(dlg->Control(manual_ids::kTotal), "30");
        static_cast<QComboBox*>(dlg->Control(manual_ids::kChannel))->setCurrentIndex(0);
        static_cast<QLineEdit*>(dlg->Control(manual_ids::kName))->setText(QString::fromUtf8("夜のニュース"));
        // Registering also ends the dialog, which lets OnManual return below.
        dlg->OnRegister();
    });
    list.OnManual();
    EXPECT_TRUE(followed);
    // The list must drop its pointer when the dialog ends, as callers use it to tell whether one
    // is open.
    EXPECT_EQ(list.open_manual(), nullptr);
    EXPECT_NE(RowNamed(list, "夜のニュース"), nullptr);
    EXPECT_EQ(list.list()->topLevelItemCount(), 5);
    list.hide();
}

// Tells the list that the reservation being edited has started. The list passes this on to the
// open dialog, which must then refuse to register.
TEST(ReserveList, TheEditDialogHearsOfItsReservationStarting) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    Select(list, "連続ドラマ");
    bool refused = false;
    QTimer::singleShot(0, &list, [&] {
        CManualReserveDlg* dlg = list.open_edit();
        ASSERT_NE(dlg, nullptr);
        // The number comes from the key name, so "001" is 1. ReservationStarted below must name
        // the same tree and number to reach this dialog.
        EXPECT_EQ(dlg->edit_number(), 1);
        list.ReservationStarted(GUIDEMGR_TREE_TIMER, 1);
        // Read inside the dialog's loop, before done ends it.
        refused = !dlg->Control(manual_ids::kRegister)->isEnabled();
        dlg->done(2);
    });
    list.OnEdit();
    EXPECT_TRUE(refused);
}

// Goes through the window's life: stored place, fixed opening size, Escape, the close button, the
// rectangle saved on hiding, and the layout after a resize.
TEST(ReserveList, WindowPlaceCloseAndEscape) {
    ListRig r;
    {
        // Stored before the list is built. The rectangle is 800 by 390, yet the list opens at 845
        // by 358, so this size is not taken over.
        reg::Key k;
        reg::Key::Create(reg::Root::CurrentUser, "Software\\Corvane\\KQ-Kiso\\Common\\WndPos", k);
        k.SetDword("reslist_left", 10);
        k.SetDword("reslist_top", 10);
        k.SetDword("reslist_right", 810);
        k.SetDword("reslist_bottom", 400);
    }
    CReserveListDlg list(nullptr, r.Parts());
    EXPECT_FALSE(list.isVisible());
    list.ShowList();
    EXPECT_TRUE(list.isVisible());
    EXPECT_EQ(list.size(), QSize(845, 358));
    EXPECT_EQ(list.minimumSize(), QSize(845, 358));
    // A QDialog normally closes on Escape; this list must stay open.
    QTest::keyClick(&list, Qt::Key_Escape);
    EXPECT_TRUE(list.isVisible());
    QTest::mouseClick(list.Control(kClose), Qt::LeftButton);
    EXPECT_FALSE(list.isVisible());
    // Hidden, its rectangle is kept.
    reg::Key k;
    ASSERT_EQ(reg::Key::Open(reg::Root::CurrentUser, "Software\\Corvane\\KQ-Kiso\\Common\\WndPos", k), reg::kOk);
    uint32_t right = 0, left = 0;
    k.QueryDword("reslist_left", left);
    k.QueryDword("reslist_right", right);
    // Right minus left was 800 in the stored rectangle. 845 shows that hiding wrote the window's
    // real width.
    EXPECT_EQ(right - left, 845u);
    list.show();
    list.close();
    EXPECT_FALSE(list.isVisible());
    // Resizing keeps the list beside the priority group and the buttons on
    // the right.
    list.show();
    list.resize(1000, 500);
    // A margin of 5 above and below leaves 490 of the 500 pixels. The width is the group's x less
    // 10: 5 for the left margin and 5 for the gap before the group.
    EXPECT_EQ(list.list()->geometry(), QRect(5, 5, list.Control(kPriorityGroup)->x() - 10, 490));
    // QRect::right is left + width - 1, hence the extra 1: the group's last pixel is at 994, and
    // the close button's last row at 490.
    EXPECT_EQ(list.Control(kPriorityGroup)->geometry().right(), 1000 - 5 - 1);
    EXPECT_EQ(list.Control(kClose)->geometry().bottom(), 500 - 9 - 1);
    // The jump button is placed from the top, so its position is the same whatever the height.
    EXPECT_EQ(list.Control(kJump)->geometry().top(), 183);
    list.hide();
}

// A window of this process published as another program's, which notes the
// messages it gets and answers them.
struct PublishedFake {
    std::vector<std::tuple<uint32_t, msg::WParam, msg::LParam>> got;
    // Read when a message arrives, so a test may set it after the window has been published.
    msg::LResult answer = 0;
    msg::WindowId id = msg::kNoWindow;
    std::unique_ptr<endpoint::Endpoint> ep;
    PublishedFake(const char* window_class, const char* title, std::vector<uint32_t> accepted) {
        // The handler captures this object's address, so a fake must stay where it was built: on
        // the stack or behind a unique_ptr.
        id = msg::MessageQueue::Current()->CreateWindow(window_class, title,
                                                        [this](uint32_t m, msg::WParam w, msg::LParam l) {
                                                            got.emplace_back(m, w, l);
                                                            return answer;
                                                        });
        // Only the listed messages are accepted from outside. EXPECT is used because a fatal gtest
        // assertion cannot stand in a constructor.
        EXPECT_EQ(endpoint::Endpoint::Publish(id, window_class, title, {std::move(accepted), {}}, &ep),
                  endpoint::PublishResult::Ok);
    }
    ~PublishedFake() {
        // The publication is withdrawn before its window goes. Left to the member's own destructor
        // it would come after DestroyWindow.
        ep.reset();
        msg::DestroyWindow(id);
    }
};

// Creating a key that is there already opens it, so several calls build up one key with several
// values.
void SetGuideAppPath(const std::string& name, const std::string& value) {
    reg::Key k;
    reg::Key::Create(reg::Root::LocalMachine, kGuideAppPath, k);
    k.SetString(name, value);
}

// The list finds the guide by the class name in the registry and sends the reservation's time and
// channel in a single message.
TEST(ReserveList, TheJumpReachesTheRunningGuide) {
    ListRig r;
    // Must equal the class the fake publishes below, and be stored before the jump looks for the
    // window.
    SetGuideAppPath("APP_CLSNAME", "GuideTestWindow");
    PublishedFake guide("GuideTestWindow", "G-GUIDE", {WM_KISO_GUIDE_JUMP});
    CReserveListDlg list(nullptr, r.Parts());
    Select(list, "花火大会");
    list.OnJump();
    ASSERT_EQ(guide.got.size(), 1u);
    EXPECT_EQ(std::get<0>(guide.got[0]), WM_KISO_GUIDE_JUMP);
    // The date as decimal digits, year, month and day: 27 July 2004.
    EXPECT_EQ(std::get<1>(guide.got[0]), msg::WParam(20040727));
    // Channel and time in one number: 4 * 10000 + 2100 = 42100.
    EXPECT_EQ(std::get<2>(guide.got[0]), msg::LParam(42100));
    EXPECT_TRUE(r.rig.boxes.empty());
}

TEST(ReserveList, WithoutTheGuideItsProgramIsStartedOrAWarningShown) {
    struct Row {
        const char* what;
        bool install;        // the stand-in program and its values
        int viewer;          // -1 none, else the viewer's answer to 0x877
        uint32_t warning;    // 0: started
    };
    const Row rows[] = {
        {"no viewer", true, -1, 0},
        {"viewer lets it start", true, 1, 0},
        {"viewer refuses", true, 0, kMsgGuideCannotRun},
        {"not installed", false, -1, kMsgGuideNotInstalled},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ListRig r;
        const std::string home = r.rig.home->path();
        // The space in the file name shows that the path reaches the start as one piece.
        const std::string program = home + "/guide program";
        if (row.install) {
            // The script writes its own path, each argument and its working directory, one to a
            // line. It fills argv.tmp and renames it at the end, so the waiting loop below can't
            // read a half-written file.
            std::ofstream(program) << "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > argv.tmp\n"
                                      "pwd >> argv.tmp\nmv argv.tmp argv.txt\n";
            std::filesystem::permissions(program, std::filesystem::perms::owner_all);
            SetGuideAppPath("APP_EXECUTABLE", program);
            SetGuideAppPath("APP_PATH", home);
            // The double space must not yield an empty argument, and ;rm must arrive as plain
            // text, which shows that no shell reads the options.
            SetGuideAppPath("APP_CMDLINEOPT", "-area  13 ;rm");
        } else {
            SetGuideAppPath("APP_EXECUTABLE", home + "/missing");
            SetGuideAppPath("APP_PATH", home);
        }
        std::unique_ptr<PublishedFake> viewer;
        // With -1 no viewer window exists and nobody is asked. With 0 or 1 the window is published
        // and gives that number as its answer.
        if (row.viewer >= 0) {
            viewer = std::make_unique<PublishedFake>("Lumora MainApp WndClass", "Lumora",
                                                     std::vector<uint32_t>{WM_KISO_TIMER_CAN_LAUNCH_EPG});
            viewer->answer = row.viewer;
        }
        CReserveListDlg list(nullptr, r.Parts());
        Select(list, "花火大会");
        list.OnJump();
        if (viewer) {
            // Asked exactly once, whether it agrees or refuses.
            ASSERT_EQ(viewer->got.size(), 1u);
            EXPECT_EQ(std::get<0>(viewer->got[0]), WM_KISO_TIMER_CAN_LAUNCH_EPG);
        }
        if (row.warning) {
            ASSERT_EQ(r.rig.boxes.size(), 1u);
            EXPECT_EQ(r.rig.boxes[0].text, TimerString(row.warning));
            EXPECT_EQ(r.rig.boxes[0].caption, "警告");
            continue;
        }
        EXPECT_TRUE(r.rig.boxes.empty());
        const std::string argv_file = home + "/argv.txt";
        // The program runs on its own, so its file is waited for, up to 250 * 20 ms = 5 s, while
        // Qt's events go on.
        for (int i = 0; i < 250 && !std::filesystem::exists(argv_file); ++i) kiso::testing::RunQtFor(20);
        std::ifstream in(argv_file);
        std::stringstream got;
        got << in.rdbuf();
        // The path comes first, then the stored options split at blanks, then the channel and time
        // of the selected row. The last line is the working directory, taken from APP_PATH.
        EXPECT_EQ(got.str(), program + "\n-area\n13\n;rm\n/ch=4\n/time=200407272100\n" + home + "\n");
    }
}

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer by this macro and Clang by __has_feature. The Clang test is
// nested, because a preprocessor without __has_feature could not parse the call in the same
// condition.
#define KISO_TIMER_DIALOGS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KISO_TIMER_DIALOGS_UNDER_TSAN 1
#endif
#endif

// Under a real X server, the list at its smallest size: its right edge lies
// 5 pixels left of the priority group. A child run of this program shows it
// on Xvfb and reads the screen back.
TEST(ReserveListScreenshot, TheListEndsFivePixelsLeftOfThePriorityGroup) {
#ifdef KISO_TIMER_DIALOGS_UNDER_TSAN
    GTEST_SKIP() << "Qt's xcb plug-in under ThreadSanitizer";
#endif
    kiso::testing::TempHome home;
    // The server is given RunQtFor as its way to wait, so Qt's events are handled meanwhile.
    const kiso::testing::XvfbServer xvfb(home.path(), "1280x1024x24", kiso::testing::RunQtFor);
    if (xvfb.display().empty()) GTEST_SKIP() << "no Xvfb";
    process::Process child;
    // Qt picks its platform plug-in once, when the application starts, so a run on xcb needs a
    // process of its own. env sets the variables for that child alone, and /proc/self/exe names
    // this same program. The filter must match the name of the test below exactly, and a DISABLED_
    // test runs only with the first flag.
    ASSERT_EQ(process::Spawn({"env", "DISPLAY=" + xvfb.display(), "QT_QPA_PLATFORM=xcb", "ASAN_OPTIONS=detect_leaks=0",
                              std::filesystem::read_symlink("/proc/self/exe").string(),
                              "--gtest_also_run_disabled_tests",
                              "--gtest_filter=ReserveListScreenshot.DISABLED_ShowAndRead"},
                             {}, &child),
              process::SpawnResult::Ok);
    int code = -1;
    // Two minutes at most for the child. Its exit code is 0 when the test in it passed.
    EXPECT_EQ(child.Wait(120000, &code), process::WaitResult::Exited);
    EXPECT_EQ(code, 0);
}

// Runs only in the child started above, where a real screen exists. The name keeps it out of
// ordinary runs, which have no X server to read back.
TEST(ReserveListScreenshot, DISABLED_ShowAndRead) {
    ListRig r;
    CReserveListDlg list(nullptr, r.Parts());
    list.ShowList();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    // Exposed does not yet mean painted, so the events run a little longer before the screen is
    // read.
    kiso::testing::RunQtFor(300);
    ASSERT_EQ(list.size(), QSize(845, 358));
    // Window 0 is the whole screen, so positions in the picture are global ones and `origin` has
    // to be added to the dialog's own.
    const QImage shot = list.screen()->grabWindow(0).toImage();
    const QPoint origin = list.mapToGlobal(QPoint(0, 0));
    const QRect group = list.Control(kPriorityGroup)->geometry();
    // Half way down the group, where the row of pixels crosses the gap and then the side of the
    // list's frame.
    const int y = group.top() + group.height() / 2;
    // Going left from the group's frame: five pixels of the dialog's
    // background, then the list's frame.
    const QColor background = shot.pixelColor(origin + QPoint(group.left() - 3, y));
    int gap = 0;
    int x = group.left() - 1;
    // Counts background pixels from the group's edge to the left. The check on x ends the loop at
    // the window's edge if no frame is met.
    while (x > 0 && shot.pixelColor(origin + QPoint(x, y)) == background) {
        ++gap;
        --x;
    }
    EXPECT_EQ(gap, 5) << "list frame at x " << x;
    // With the list at x 5 and a width of group x - 10, its last column is group x - 6, just where
    // the loop stops after five pixels.
    EXPECT_EQ(x, list.list()->geometry().right());
    // Keeps a picture of the window in the rig's home.
    shot.copy(QRect(origin, list.frameGeometry().size())).save(QString::fromStdString(r.rig.home->path() + "/list.png"));
}

}  // namespace
}  // namespace kiso::timer

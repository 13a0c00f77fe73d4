/*
 * Shows the guide manager's reservations as a sortable list from which the user can add, edit,
 * delete or jump to one. Loading turns the manager's records into row text, and later steps read
 * their facts back from the row: the number and start time from two hidden columns, the tree from
 * data attached to the name. The selection decides which buttons are enabled, edit and delete
 * check the row again before acting, and a completed change is followed by a fresh load. Closing
 * only hides the window, and a manual dialog open at that moment is hidden and shown along with
 * it.
 */
#include "tv/timer/reserve_list_dlg.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStringList>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <vector>

#include "platform/process/spawn.h"
#include "platform/registry/registry.h"
#include "tv/timer/dialog_texts.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/timer_app.h"

namespace kiso::timer {
namespace {

using namespace list_ids;

// The name length told to the manager; the buffers that receive names are declared one byte
// longer, so a terminator fits after a full-length name.
constexpr int kListNameRoom = 200;
constexpr const char* kWndPosKey = "Software\\Corvane\\KQ-Kiso\\Common\\WndPos";
constexpr const char* kGuideProgramKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\AppPath";
constexpr const char* kWndPosNames[4] = {"reslist_left", "reslist_top", "reslist_right", "reslist_bottom"};
constexpr uint32_t kViewerAskMs = 5000;

// A title of 0 makes BuildControls use the literal, and a width of 0 makes it hide the column.
struct ListColumn {
    uint32_t title;  // 0: the literal below
    const char* literal;
    int width;
};
// The position in this table is the column index, so the order must agree with the kCol constants
// by which rows are filled and read.
constexpr ListColumn kListColumns[kColumnCount] = {
    {kMsgColumnName, nullptr, 130},   {kMsgColumnChannel, nullptr, 70}, {kMsgColumnDate, nullptr, 150},
    {kMsgColumnWeekly, nullptr, 120}, {kMsgColumnLength, nullptr, 60},  {kMsgColumnKind, nullptr, 70},
    {kMsgColumnQuality, nullptr, 50}, {kMsgColumnSource, nullptr, 70},  {0, "ID", 0},
    {0, "sysdate", 0},
};

// The two inputs are recognised before the station lookup, so they need no station entry. A
// position the manager cannot resolve still gets a text, and otherwise the display number is
// shown, not the channel number.
QString ListChannelText(const GuideManagerApi& api, int position) {
    if (position == GUIDEMGR_CHANNEL_SVIDEO) return DialogText(kMsgSvideoInput);
    if (position == GUIDEMGR_CHANNEL_VIDEO) return DialogText(kMsgCompositeInput);
    int32_t number = 0, display = 0;
    if (!api.station(position, nullptr, 0, &number, &display)) return DialogText(kMsgChannelGone);
    // The temporary std::string gives asprintf a terminated format and lives until the whole
    // expression has been evaluated.
    return QString::asprintf(std::string(TimerString(kMsgChannelNumber)).c_str(), int(display));
}

// A count of 0 means no repetition, whatever the day flags hold. Otherwise seven marks are joined
// by blanks, with a placeholder for each day not set.
QString ListWeeklyText(const GuideWeeklyRecord& weekly) {
    if (weekly.count == 0) return DialogText(kMsgOnceOnly);
    QStringList marks;
    for (int i = 1; i <= 7; ++i) {
        // The flags start at Sunday but the text starts at Monday: i = 1 reads days[1], and i = 7
        // wraps to days[0], putting Sunday last.
        const int day = i % 7;  // Monday .. Sunday
        marks << (weekly.days[day] ? DialogText(kMsgSunday + uint32_t(day)) : DialogText(kMsgNoDay));
    }
    return marks.join(QLatin1Char(' '));
}

// ListQualityOrder recognises these texts when sorting, so a changed wording here or in the string
// table must be matched there, or the row sorts as unknown.
QString ListQualityText(int kind, int quality) {
    if (kind == GUIDEMGR_KIND_RECORD) {
        switch (quality) {
            case 1: return DialogText(kMsgQualityHigh);
            case 4: return DialogText(kMsgQualityStandard);
            case 7: return DialogText(kMsgQualitySaving);
            default: return DialogText(kMsgQualityUnknown);
        }
    }
    // Only 1 and 4 are told apart for DVD; every other value shows as LP, unlike the hard disk
    // branch, which has a text for unknown values.
    if (kind == GUIDEMGR_KIND_RECORD_DVD) return QString::fromLatin1(quality == 1 ? "XP" : quality == 4 ? "SP" : "LP");
    return DialogText(kMsgNoValue);
}

// The channel column as a number: the two inputs by their channel numbers,
// else the number before " CH".
int ListChannelOrder(const QString& text) {
    // The inputs must be compared first because their order comes from the constants, not from
    // digits in the text. Text that does not begin with a number counts as 0.
    if (text == DialogText(kMsgSvideoInput)) return GUIDEMGR_CHANNEL_SVIDEO;
    if (text == DialogText(kMsgCompositeInput)) return GUIDEMGR_CHANNEL_VIDEO;
    return std::atoi(text.toUtf8().constData());
}

// The quality column: the order value, and its group (unknown first, then
// the DVD-RAM qualities, then the hard disk's, whichever the direction).
std::pair<int, int> ListQualityOrder(const QString& text) {
    // The DVD values are the disk values plus 10, so the single test v >= 11 yields the group:
    // "SP" gives {1, 14} and "標準" gives {2, 4}.
    static const std::pair<const char*, int> kOrder[] = {{"高画質", 1}, {"標準", 4}, {"節約", 7},
                                                         {"XP", 11},    {"SP", 14},  {"LP", 17}};
    for (const auto& [t, v] : kOrder)
        if (text == QString::fromUtf8(t)) return {v >= 11 ? 1 : 2, v};
    return {0, 0};
}

// Runs of blanks count as one separator and empty text gives no words. Quotes have no special
// meaning, so a quoted option containing a blank becomes two words.
std::vector<std::string> SplitAtBlanks(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

}  // namespace

CReserveListDlg::CReserveListDlg(QWidget* parent, ReserveListParts parts) : QDialog(parent), parts_(std::move(parts)) {
    setWindowTitle(QString::fromUtf8("予約一覧"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setModal(false);
    // The controls must exist before sizing and loading, since LayoutControls and Reload use their
    // pointers without a null test.
    BuildControls();
    setMinimumSize(kReserveListMinWidth, kReserveListMinHeight);
    resize(kReserveListMinWidth, kReserveListMinHeight);
    // Centred on the desktop, hidden.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(kReserveListMinWidth / 2, kReserveListMinHeight / 2));
    }
    Reload();
    // Without a hook the setting counts as 2, and any value but 1 selects the second button.
    // setChecked does not emit clicked, so this does not write the setting back through
    // OnPriority.
    const uint32_t respri = parts_.respri ? parts_.respri() : 2;
    (respri == 1 ? priority_guide_ : priority_other_)->setChecked(true);
}

CReserveListDlg::~CReserveListDlg() = default;

// Creates the controls as children of the dialog, which therefore owns them, and enters them in
// controls_ for lookup by id. Sizes are fixed here, but positions come from LayoutControls.
void CReserveListDlg::BuildControls() {
    list_ = new QTreeWidget(this);
    list_->setRootIsDecorated(false);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setColumnCount(kColumnCount);
    QStringList titles;
    for (const ListColumn& c : kListColumns) titles << (c.title ? DialogText(c.title) : QString::fromLatin1(c.literal));
    list_->setHeaderLabels(titles);
    for (int i = 0; i < kColumnCount; ++i) {
        list_->setColumnWidth(i, kListColumns[i].width);
        if (kListColumns[i].width == 0) list_->setColumnHidden(i, true);
    }
    list_->headerItem()->setTextAlignment(kColLength, Qt::AlignRight | Qt::AlignVCenter);
    // sectionClicked is emitted only for clickable sections. Qt's own sorting is not switched on
    // here; SortByColumn does the ordering.
    list_->header()->setSectionsClickable(true);
    list_->header()->setStretchLastSection(false);
    list_->installEventFilter(this);
    controls_[kList] = list_;
    QObject::connect(list_->header(), &QHeaderView::sectionClicked, this, [this](int c) { SortByColumn(c); });
    QObject::connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
    QObject::connect(list_, &QTreeWidget::itemDoubleClicked, this, [this] { OnEdit(); });

    priority_group_ = new QGroupBox(QString::fromUtf8("重複時の優先度"), this);
    priority_group_->resize(130, 72);
    controls_[kPriorityGroup] = priority_group_;
    // The radio buttons are children of the dialog, not of the group box, so LayoutControls can
    // place them in dialog coordinates. Sharing one parent also makes them exclude each other.
    priority_guide_ = new QRadioButton(QStringLiteral("G-GUIDE"), this);
    priority_other_ = new QRadioButton(QString::fromUtf8("その他"), this);
    priority_guide_->resize(100, 20);
    priority_other_->resize(88, 20);
    controls_[kPriorityGuide] = priority_guide_;
    controls_[kPriorityOther] = priority_other_;
    // clicked reports user actions only; toggled would also fire for setChecked and for the button
    // that loses its mark.
    QObject::connect(priority_guide_, &QRadioButton::clicked, this, [this] { OnPriority(1); });
    QObject::connect(priority_other_, &QRadioButton::clicked, this, [this] { OnPriority(2); });

    auto button = [this](int id, const char* text) {
        auto* b = new QPushButton(QString::fromUtf8(text), this);
        b->resize(118, 25);
        controls_[id] = b;
        return b;
    };
    manual_ = button(kManual, "手動予約設定");
    edit_ = button(kEdit, "予約内容編集");
    delete_ = button(kDelete, "予約削除");
    jump_ = button(kJump, "G-GUIDEへ移動");
    close_ = button(kClose, "閉じる");
    QObject::connect(manual_, &QPushButton::clicked, this, [this] { OnManual(); });
    QObject::connect(edit_, &QPushButton::clicked, this, [this] { OnEdit(); });
    QObject::connect(delete_, &QPushButton::clicked, this, [this] { OnDelete(); });
    QObject::connect(jump_, &QPushButton::clicked, this, [this] { OnJump(); });
    QObject::connect(close_, &QPushButton::clicked, this, [this] { hide(); });
    started_note_ = new QLabel(QString::fromUtf8("開始直前/実行中の予約は、\n編集および削除出来ません"), this);
    started_note_->resize(118, 40);
    started_note_->hide();
    controls_[kStartedNote] = started_note_;
}

QWidget* CReserveListDlg::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

// Anchors the controls to the right edge and gives the list what remains. In a window 700 wide, a
// button of width 118 with gap 12 goes to x = 700 - 12 - 118 = 570.
void CReserveListDlg::LayoutControls() {
    const int w = width(), h = height();
    const auto right = [w](QWidget* c, int gap, int top) { c->move(w - gap - c->width(), top); };
    right(priority_group_, 5, 14);
    right(priority_guide_, 23, 38);
    right(priority_other_, 35, 62);
    int top = 93;
    for (QPushButton* b : {manual_, edit_, delete_, jump_}) {
        right(b, 12, top);
        top += 30;
    }
    right(started_note_, 12, h - 39 - started_note_->height());
    right(close_, 12, h - 9 - close_->height());
    // Must follow the move of the priority group, whose x sets the list's width. At window width
    // 700 the group is at 565, so the list is 555 wide and ends 5 short of it.
    list_->setGeometry(5, 5, priority_group_->x() - 5 - 5, h - 10);
}

void CReserveListDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    LayoutControls();
}

void CReserveListDlg::AddRow(int source, int position, const std::string& name, const std::string& datetime,
                             int32_t duration, int kind, int quality, int number, const GuideWeeklyRecord& weekly) {
    auto* item = new QTreeWidgetItem;
    item->setText(kColName, QString::fromUtf8(name.c_str()));
    item->setText(kColChannel, ListChannelText(*parts_.dialog.manager, position));
    const QString sysdate = QString::fromLatin1(datetime.c_str());
    // A start text that does not parse leaves tm zeroed. The row is still added, showing year
    // 1900, month 1 and day 0.
    std::tm tm{};
    if (const auto start = ParseDateTimeText(datetime)) localtime_r(&*start, &tm);
    item->setText(kColDate, QString::asprintf(std::string(TimerString(kMsgListDateTime)).c_str(), tm.tm_year + 1900,
                                              tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min));
    // Without a registration test the row counts as registered. A result of 0 replaces the weekly
    // text rather than adding to it.
    const bool unregistered = registration_test_ && registration_test_(source, number, 0) == 0;
    item->setText(kColWeekly, unregistered ? DialogText(kMsgNotRegistered) : ListWeeklyText(weekly));
    const bool recording = kind == GUIDEMGR_KIND_RECORD || kind == GUIDEMGR_KIND_RECORD_DVD;
    // The duration is in seconds and partial minutes are dropped: 5400 shows as 90, 5459 as 90
    // too.
    item->setText(kColLength, recording ? QString::number(duration / 60) : DialogText(kMsgNoValue));
    item->setTextAlignment(kColLength, Qt::AlignRight | Qt::AlignVCenter);
    item->setText(kColKind, kind == GUIDEMGR_KIND_RECORD       ? DialogText(kMsgListRecord)
                            : kind == GUIDEMGR_KIND_RECORD_DVD ? QString::fromUtf8("録画[DVD]")
                                                               : DialogText(kMsgListView));
    item->setText(kColQuality, ListQualityText(kind, quality));
    item->setText(kColSource, DialogText(source == GUIDEMGR_TREE_GUIDE ? kMsgSourceGuide : kMsgSourceOther));
    item->setText(kColNumber, QString::number(number));
    // The manager's own date text is kept unformatted, because RowStarted parses it again.
    item->setText(kColSysdate, sysdate);
    item->setData(kColName, Qt::UserRole, source);
    // Inserting at the top means the unsorted list runs in the reverse of the manager's order.
    list_->insertTopLevelItem(0, item);
}

// Rebuilds the rows from the manager, which drops the selection, so the buttons that need a row
// are disabled at the end. An unbound manager leaves the list empty.
void CReserveListDlg::Reload() {
    // Painting is held back while rows are replaced. A return added before updates are enabled
    // again would leave the list frozen.
    list_->setUpdatesEnabled(false);
    started_note_->hide();
    list_->clear();
    const GuideManagerApi* api = parts_.dialog.manager;
    if (api && api->bound()) {
        uint8_t source = 0;
        int16_t channel = 0, kind = 0, quality = 0;
        char name[kListNameRoom + 1];
        char datetime[GUIDEMGR_DATETIME_BYTES];
        int32_t duration = 0, number = 0;
        GuideWeeklyRecord weekly{};
        // Run before each read, so a name, date or weekly pattern from the previous record cannot
        // carry over into a field the manager leaves unwritten.
        auto clear = [&] {
            name[0] = datetime[0] = '\0';
            weekly = {};
        };
        clear();
        for (int more = api->first(&source, &channel, name, kListNameRoom, datetime, &duration, &kind, &quality, 0,
                                   &number, &weekly);
             more;
             more = api->next(&source, &channel, name, kListNameRoom, datetime, &duration, &kind, &quality, 0, &number,
                              &weekly)) {
            AddRow(source, channel, name, datetime, duration, kind, quality, number, weekly);
            clear();
        }
    }
    // Calls ApplySort rather than SortByColumn, so the chosen column and direction survive a
    // reload without being flipped.
    if (sorted_) ApplySort();
    list_->setUpdatesEnabled(true);
    // Must be read before the buttons are disabled, because disabling the focused widget can
    // itself move the focus.
    const bool focus_was_lost =
        focusWidget() == edit_ || focusWidget() == delete_ || focusWidget() == jump_;
    edit_->setEnabled(false);
    delete_->setEnabled(false);
    jump_->setEnabled(false);
    manual_->setEnabled(true);
    if (focus_was_lost) focusNextChild();
}

// One direction flag serves all columns and flips on each click, so clicking another column after
// an ascending sort gives a descending one.
void CReserveListDlg::SortByColumn(int column) {
    sort_column_ = column;
    sort_ascending_ = !sort_ascending_;
    sorted_ = true;
    ApplySort();
}

void CReserveListDlg::ApplySort() {
    if (sort_column_ < 0) return;
    // Remembered first, because taking a row out of the tree removes it from the selection.
    QTreeWidgetItem* selected = Selected();
    // Taking an item passes its ownership to this function until addTopLevelItem returns it, so
    // every row taken must be added back.
    std::vector<QTreeWidgetItem*> rows;
    while (list_->topLevelItemCount() > 0) rows.push_back(list_->takeTopLevelItem(0));
    const int col = sort_column_;
    const bool asc = sort_ascending_;
    // Equal rows compare false in both directions, as std::stable_sort requires, and so keep their
    // earlier relative order.
    std::stable_sort(rows.begin(), rows.end(), [col, asc](const QTreeWidgetItem* a, const QTreeWidgetItem* b) {
        const QString ta = a->text(col), tb = b->text(col);
        if (col == kColQuality) {
            const auto qa = ListQualityOrder(ta), qb = ListQualityOrder(tb);
            // The group comparison ignores the direction. Descending therefore gives unknown, then
            // LP, SP, XP, then disk values 7, 4, 1.
            if (qa.first != qb.first) return qa.first < qb.first;
            return asc ? qa.second < qb.second : qa.second > qb.second;
        }
        int order = 0;
        // Lengths are compared as numbers, since as text "120" would come before "60". Columns
        // without a rule of their own compare the bytes of the displayed text, the date included.
        if (col == kColLength) order = std::atoi(ta.toUtf8().constData()) - std::atoi(tb.toUtf8().constData());
        else if (col == kColChannel) order = ListChannelOrder(ta) - ListChannelOrder(tb);
        else order = ta.toUtf8().compare(tb.toUtf8());
        return asc ? order < 0 : order > 0;
    });
    for (QTreeWidgetItem* row : rows) list_->addTopLevelItem(row);
    if (selected) selected->setSelected(true);
}

QTreeWidgetItem* CReserveListDlg::Selected() const {
    const QList<QTreeWidgetItem*> items = list_->selectedItems();
    return items.isEmpty() ? nullptr : items.front();
}

// A row counts as started from lead_minutes_ before its start: with a lead of 5, one for 20:00 is
// started from 19:55. A date that does not parse becomes time 0 and so also counts as started.
bool CReserveListDlg::RowStarted(const QTreeWidgetItem* item) const {
    const std::time_t now = std::chrono::system_clock::to_time_t(parts_.dialog.clock->Now());
    const std::time_t start = ParseDateTimeText(item->text(kColSysdate).toStdString()).value_or(0);
    return start - std::time_t(lead_minutes_) * 60 <= now;
}

void CReserveListDlg::NoRowState() {
    edit_->setEnabled(false);
    delete_->setEnabled(false);
    jump_->setEnabled(false);
    manual_->setEnabled(true);
    started_note_->hide();
}

// Guide rows offer only the jump, the timer's own rows only edit and delete. The lock and its note
// apply just with network_recorder_ set; otherwise the buttons stay enabled and the handlers do
// the start check.
void CReserveListDlg::UpdateButtons() {
    QTreeWidgetItem* item = Selected();
    if (!item) return NoRowState();
    manual_->setEnabled(true);
    if (item->data(kColName, Qt::UserRole).toInt() == GUIDEMGR_TREE_GUIDE) {
        edit_->setEnabled(false);
        delete_->setEnabled(false);
        started_note_->hide();
        jump_->setEnabled(true);
        return;
    }
    const bool locked = network_recorder_ && RowStarted(item);
    edit_->setEnabled(!locked);
    delete_->setEnabled(!locked);
    started_note_->setVisible(locked);
    jump_->setEnabled(false);
}

// Resets the buttons when the list loses focus with no row selected. The event is only observed
// here and goes on to the list as usual.
bool CReserveListDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_ && event->type() == QEvent::FocusOut && !Selected()) NoRowState();
    return QDialog::eventFilter(watched, event);
}

// Runs the dialog to its end and returns 1 if it finished with 1, else 2. The dialog lives on this
// stack frame while slot lends its address to ReservationStarted, showEvent and hideEvent.
int CReserveListDlg::RunManualDialog(CManualReserveDlg*& slot, int number) {
    CManualReserveDlg dlg(this, parts_.dialog);
    dlg.SetEditNumber(number);
    if (network_recorder_) {
        dlg.SetDefaultQuality(0);
        dlg.SetHideViewing(true);
    }
    dlg.Open();
    // Waits in a loop of its own rather than in exec(): hiding the dialog
    // with the list must not end it.
    dlg.setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    slot = &dlg;
    // If the list is hidden at this point the dialog starts hidden too, and showEvent reveals it
    // later through slot, which is why slot is set first.
    dlg.setVisible(isVisible());
    loop.exec();
    // Must be cleared before returning, as dlg is destroyed on leaving and the other methods would
    // follow a dead pointer.
    slot = nullptr;
    return dlg.result() == 1 ? 1 : 2;
}

void CReserveListDlg::OnManual() {
    if (RunManualDialog(open_manual_, -1) == 1) Reload();
}

// Also reached by double-click, which does not pass through the edit button, so the tests behind
// that button's state are repeated here.
void CReserveListDlg::OnEdit() {
    QTreeWidgetItem* item = Selected();
    if (!item || item->data(kColName, Qt::UserRole).toInt() == GUIDEMGR_TREE_GUIDE) return;
    // Time may have moved on since the row was selected. This test applies with or without
    // network_recorder_.
    if (RowStarted(item)) return UpdateButtons();
    if (RunManualDialog(open_edit_, item->text(kColNumber).toInt()) == 1) Reload();
}

void CReserveListDlg::OnDelete() {
    QTreeWidgetItem* item = Selected();
    if (!item) return;
    if (item->data(kColName, Qt::UserRole).toInt() == GUIDEMGR_TREE_GUIDE) return DialogWarn(this, kMsgGuideDelete);
    if (RowStarted(item)) return UpdateButtons();
    const int answer = qt::MessageBox(this, std::string(TimerString(kMsgDeleteQuestion)),
                                      std::string(TimerString(kMsgConfirmCaption)), qt::MB_YESNO | qt::MB_ICONQUESTION);
    // Anything but an explicit Yes, including a dismissed box, keeps the reservation.
    if (answer != qt::IDYES) return;
    const GuideManagerApi* api = parts_.dialog.manager;
    if (api && api->bound()) api->remove(GUIDEMGR_TREE_TIMER, item->text(kColNumber).toInt());
    // Reads the list again whatever remove returned, so the rows show what the manager now holds.
    Reload();
}

// Takes the reservation from the guide tree by the row's number, without testing the row's source;
// UpdateButtons enables the button for guide rows only. A running guide is sent a message,
// otherwise the guide program is started with the same target.
void CReserveListDlg::OnJump() {
    QTreeWidgetItem* item = Selected();
    const GuideManagerApi* api = parts_.dialog.manager;
    if (!item || !api || !api->bound()) return;
    int16_t position = 0, kind = 0, quality = 0;
    char name[kListNameRoom + 1] = {};
    char datetime[GUIDEMGR_DATETIME_BYTES] = {};
    int32_t duration = 0;
    GuideWeeklyRecord weekly{};
    if (!api->read(GUIDEMGR_TREE_GUIDE, item->text(kColNumber).toInt(), &position, name, kListNameRoom, datetime,
                   &duration, &kind, &quality, 0, &weekly))
        return;
    int32_t channel = 0, display = 0;
    // A station that cannot be looked up falls back to channel 1, so the jump still goes to the
    // right time.
    if (!api->station(position, nullptr, 0, &channel, &display)) channel = 1;
    const auto start = ParseDateTimeText(datetime);
    if (!start) return;
    std::tm tm{};
    localtime_r(&*start, &tm);
    const int year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday, hour = tm.tm_hour, minute = tm.tm_min;

    // 1: the guide runs: it moves to the reservation itself.
    if (auto guide = FindGuideWindow()) {
        // Date, channel and time are packed as decimal digits: 5 March 2024, 21:30, channel 8
        // gives 20240305 and 8 * 10000 + 2130 = 82130. Hour and minute stay below 10000, so the
        // channel can be separated again.
        guide->Send(WM_KISO_GUIDE_JUMP, msg::WParam(year * 10000 + month * 100 + day),
                    msg::LParam(channel * 10000 + hour * 100 + minute));
        return;
    }
    // 2: started when the viewer is absent or lets it run.
    auto viewer = FindViewerWindow();
    // With no viewer window there is nobody to ask and the start goes ahead; with one, only an
    // answer of 0 prevents it.
    if (viewer && viewer->Send(WM_KISO_TIMER_CAN_LAUNCH_EPG, 0, 0, kViewerAskMs) == 0)
        return DialogWarn(this, kMsgGuideCannotRun);
    // A key or value that cannot be read leaves its string empty. For program and folder that ends
    // in the warning below, while missing options just add no arguments.
    reg::Key key;
    std::string program, folder, options;
    if (reg::Key::Open(reg::Root::LocalMachine, kGuideProgramKey, key) == reg::kOk) {
        key.QueryString("APP_EXECUTABLE", program);
        key.QueryString("APP_PATH", folder);
        key.QueryString("APP_CMDLINEOPT", options);
    }
    // The error_code form keeps a file system error from throwing; such an error counts as the
    // program not being there.
    std::error_code ec;
    if (program.empty() || folder.empty() || !std::filesystem::is_regular_file(program, ec))
        return DialogWarn(this, kMsgGuideNotInstalled);
    std::vector<std::string> argv{program};
    for (std::string& w : SplitAtBlanks(options)) argv.push_back(std::move(w));
    // Each option is one argv element, added after the split, so a blank inside the date text does
    // not break it apart.
    argv.push_back("/ch=" + std::to_string(channel));
    argv.push_back("/time=" + std::string(datetime));
    process::SpawnOptions spawn;
    spawn.detached = true;
    spawn.working_dir = folder;
    process::Process started;
    if (process::Spawn(argv, spawn, &started) != process::SpawnResult::Ok) DialogWarn(this, kMsgGuideNotInstalled);
}

void CReserveListDlg::OnPriority(uint32_t respri) {
    if (parts_.set_respri) parts_.set_respri(respri);
}

// Only an open edit dialog is told. open_edit_ is set while OnEdit's loop runs and is null again
// afterwards.
void CReserveListDlg::ReservationStarted(int source, int number) {
    if (open_edit_) open_edit_->ReservationStarted(source, number);
}

// A list already on screen is not reloaded, so its selection stays; it is merely brought to the
// front.
void CReserveListDlg::ShowList() {
    if (!isVisible()) {
        Reload();
        show();
    }
    raise();
    activateWindow();
}

// Restores the saved rectangle only if all four values can be read and it is at least the minimum
// size, smaller than the primary screen both ways and wholly inside it. Otherwise the size is
// reset and the position left alone.
void CReserveListDlg::PlaceWindow() {
    reg::Key key;
    uint32_t v[4] = {};
    bool all = reg::Key::Open(reg::Root::CurrentUser, kWndPosKey, key) == reg::kOk;
    for (int i = 0; i < 4 && all; ++i) all = key.QueryDword(kWndPosNames[i], v[i]) == reg::kOk;
    // The stored right and bottom lie one past the edge, while QRect corners are inclusive: left
    // 100 and right 800 become 100 to 799, a width of 700.
    const QRect saved{QPoint{int32_t(v[0]), int32_t(v[1])}, QPoint{int32_t(v[2]) - 1, int32_t(v[3]) - 1}};
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->geometry() : QRect();
    if (all && saved.width() > kReserveListMinWidth - 1 && saved.width() < desk.width() &&
        saved.height() > kReserveListMinHeight - 1 && saved.height() < desk.height() && desk.contains(saved)) {
        setGeometry(saved);
        return;
    }
    resize(kReserveListMinWidth, kReserveListMinHeight);
}

void CReserveListDlg::SaveWindow() {
    reg::Key key;
    if (reg::Key::Create(reg::Root::CurrentUser, kWndPosKey, key) != reg::kOk) return;
    const QRect r = geometry();
    // QRect::right() is left + width - 1, so 1 is added to store the edge as PlaceWindow expects
    // it. Without it the window would shrink by a pixel on each save and restore.
    const int32_t values[4] = {r.left(), r.top(), r.right() + 1, r.bottom() + 1};
    for (int i = 0; i < 4; ++i) key.SetDword(kWndPosNames[i], uint32_t(values[i]));
}

void CReserveListDlg::showEvent(QShowEvent* event) {
    PlaceWindow();
    QDialog::showEvent(event);
    for (CManualReserveDlg* d : {open_manual_, open_edit_})
        if (d) d->show();
}

// Every way of hiding the window comes through here, so the position is saved without the callers'
// help. Dialogs hidden here keep their loops running and return with showEvent.
void CReserveListDlg::hideEvent(QHideEvent* event) {
    SaveWindow();
    for (CManualReserveDlg* d : {open_manual_, open_edit_})
        if (d) d->hide();
    QDialog::hideEvent(event);
}

// Ignoring the event stops Qt from closing the window itself; the dialog object and its rows
// remain for the next ShowList.
void CReserveListDlg::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}

}  // namespace kiso::timer

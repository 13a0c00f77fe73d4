/*
 * Lets the user enter a reservation by hand or edit a stored one. Open fills the controls, and
 * loads the stored reservation when edit_number_ is not negative; after that the slots keep start,
 * end and length in step. They share total_, the length in minutes, set from the end combos or the
 * typed total. Combo signals also fire when code changes a selection, so filling_ is set around
 * such changes to keep the slots from answering them. OnRegister checks the entry, passes it to
 * the manager through its bound functions and then writes the name into the reservation's registry
 * key.
 */
#include "tv/timer/manual_reserve_dlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstring>

#include "platform/qt/message_box.h"
#include "tv/timer/dialog_texts.h"
#include "platform/registry/registry.h"
#include "tv/timer/reservation_entry.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/timer_strings.h"

namespace kiso::timer {
namespace {

using namespace manual_ids;

constexpr int kMaxMinutes = 360;
// Seven hours, counted from the start hour, cover the longest recording: from minute 59, 59 + 360
// = 419 minutes, and 419 / 60 is index 6, the last entry.
constexpr int kEndHourEntries = 7;
constexpr int kDateEntries = 14;
constexpr int kNameChars = 80;
constexpr int kStationNameRoom = 31;
constexpr int kReadNameRoom = 200;
// Indexed by the entry chosen in the quality list. QualityIndexOf goes the other way and sends any
// value but 1 and 4 to index 2.
constexpr int kQualityValues[3] = {1, 4, 7};
constexpr const char* kDesktopKey = "Control Panel\\Desktop";

QString ManualTwoDigits(int n) { return QString::asprintf("%02d", n); }

// The date entry's text: the table's "%Y年 %#m月 %#d日" (no leading zeros)
// and the weekday in brackets.
QString ManualDateEntryText(const std::tm& tm) {
    // tm_year counts from 1900 and tm_mon from 0, so 124, 2 and 5 give year 2024, month 3, day 5.
    // The weekday texts need consecutive ids starting at Sunday, because tm_wday is added to the
    // first.
    QString pattern = DialogText(kMsgDateFormat);
    pattern.replace(QStringLiteral("%Y"), QString::number(tm.tm_year + 1900));
    pattern.replace(QStringLiteral("%#m"), QString::number(tm.tm_mon + 1));
    pattern.replace(QStringLiteral("%#d"), QString::number(tm.tm_mday));
    return pattern + QStringLiteral(" (") + DialogText(kMsgSunday + uint32_t(tm.tm_wday)) + QStringLiteral(")");
}

// A local calendar day `days` after `midnight` at hour:minute.
std::time_t LocalDayAt(std::time_t midnight, int days, int hour, int minute) {
    std::tm tm{};
    localtime_r(&midnight, &tm);
    // mktime carries an overflowing day into the next month: 30 April plus 3 is day 33 and becomes
    // 3 May. tm_isdst at -1 makes it work out summer time for the target day instead of keeping
    // that of `midnight`.
    tm.tm_mday += days;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = 0;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

int QualityIndexOf(int quality) { return quality == 1 ? 0 : quality == 4 ? 1 : 2; }

// Ties a refusal reason to its text; `warning` selects DialogWarn over DialogInform in
// ShowFailure.
struct ReasonMessage {
    int reason;
    uint32_t text;
    bool warning;
};
constexpr ReasonMessage kReasonMessages[] = {
    {GUIDEMGR_REASON_NO_ROOM, kMsgNoDiskRoom, false},       {GUIDEMGR_REASON_OVERLAP, kMsgOverlap, false},
    {GUIDEMGR_REASON_NO_NUMBER, kMsgTooMany, true},         {GUIDEMGR_REASON_WRITE_FAILED, kMsgWriteFailed, true},
    {GUIDEMGR_REASON_NOT_INSTALLED, kMsgNotInstalled, false}, {GUIDEMGR_REASON_NO_FREE_SPACE, kMsgNoFreeSpace, false},
    {GUIDEMGR_REASON_STARTED, kMsgNotUpdated, false},
};

// A missing key or value counts as no, so only the text "1" brings up the notice in OnRegister.
bool ScreenSaverAsksPassword() {
    reg::Key key;
    std::string secure;
    return reg::Key::Open(reg::Root::CurrentUser, kDesktopKey, key) == reg::kOk &&
           key.QueryString("ScreenSaverIsSecure", secure) == reg::kOk && secure == "1";
}

}  // namespace

// The limit on total_ while DVD-RAM is the destination: 120 minutes for quality 4, 240 for 7, and
// 60 for 1 or any other value.
int DvdRamMinutes(int quality) { return quality == 4 ? 120 : quality == 7 ? 240 : 60; }

CManualReserveDlg::CManualReserveDlg(QWidget* parent, ReservationDialogParts parts)
    : QDialog(parent), parts_(std::move(parts)) {
    setWindowTitle(QString::fromUtf8("予約の手動設定"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    BuildControls();
}

void CManualReserveDlg::BuildControls() {
    setFixedSize(520, 330);
    auto label = [this](const char* text, int x, int y) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->move(x, y);
    };
    auto combo = [this](int id, int x, int y, int w) {
        auto* c = new QComboBox(this);
        c->setGeometry(x, y, w, 24);
        c->installEventFilter(this);
        controls_[id] = c;
        return c;
    };
    auto edit = [this](int id, int x, int y, int w, bool read_only) {
        auto* e = new QLineEdit(this);
        e->setGeometry(x, y, w, 24);
        e->setReadOnly(read_only);
        controls_[id] = e;
        return e;
    };

    auto* kind_group = new QGroupBox(QString::fromUtf8("予約の種類"), this);
    kind_group->setGeometry(10, 5, 240, 45);
    record_ = new QRadioButton(QString::fromUtf8("録画予約"), kind_group);
    record_->move(10, 18);
    view_ = new QRadioButton(QString::fromUtf8("視聴予約"), kind_group);
    view_->move(120, 18);
    controls_[kRecord] = record_;
    controls_[kView] = view_;
    record_->setChecked(true);

    label("日付", 10, 60);
    date_ = combo(kDate, 80, 56, 170);

    auto* week_group = new QGroupBox(QString::fromUtf8("（毎週）"), this);
    week_group->setGeometry(260, 5, 250, 85);
    static constexpr const char* kDayLabels[7] = {"日", "月", "火", "水", "木", "金", "土"};
    static constexpr int kDayIds[7] = {kSunday, kMonday, kTuesday, kWednesday, kThursday, kFriday, kSaturday};
    // Monday first on screen, Sunday last.
    for (int i = 0; i < 7; ++i) {
        // i = 0 gives day 1, Monday, and i = 6 gives day 0, Sunday. days_ thus keeps the numbering
        // of tm_wday, which StartTime relies on, whatever the order on screen.
        const int day = (i + 1) % 7;
        days_[size_t(day)] = new QCheckBox(QString::fromUtf8(kDayLabels[day]), week_group);
        days_[size_t(day)]->move(8 + i * 34, 20);
        controls_[kDayIds[day]] = days_[size_t(day)];
        QObject::connect(days_[size_t(day)], &QCheckBox::toggled, this, [this] { OnWeekdayToggled(); });
    }
    struct WeekButton {
        int id;
        const char* text;
        int first, last;
    };
    static constexpr WeekButton kWeekButtons[] = {
        {kWeekdays, "毎週月～金", 1, 5}, {kMondayToSaturday, "毎週月～土", 1, 6}, {kEveryDay, "毎日", 0, 6}};
    for (int i = 0; i < 3; ++i) {
        auto* b = new QPushButton(QString::fromUtf8(kWeekButtons[i].text), week_group);
        b->setGeometry(8 + i * 80, 50, 76, 24);
        controls_[kWeekButtons[i].id] = b;
        const int first = kWeekButtons[i].first, last = kWeekButtons[i].last;
        QObject::connect(b, &QPushButton::clicked, this, [this, first, last] { OnWeekdayButton(first, last); });
    }

    label("開始時刻", 10, 100);
    start_hour_ = combo(kStartHour, 80, 96, 60);
    start_minute_ = combo(kStartMinute, 150, 96, 60);
    label("終了時刻", 10, 130);
    end_hour_ = combo(kEndHour, 80, 126, 60);
    end_minute_ = combo(kEndMinute, 150, 126, 60);
    for (int h = 0; h < 24; ++h) start_hour_->addItem(ManualTwoDigits(h));
    for (int m = 0; m < 60; ++m) {
        start_minute_->addItem(ManualTwoDigits(m));
        end_minute_->addItem(ManualTwoDigits(m));
    }
    label("（総時間）", 260, 100);
    total_edit_ = edit(kTotal, 340, 96, 60, false);
    // The pattern allows no sign, so the total cannot be negative; an empty text, or a number too
    // large for an int, reads as 0 in OnTotalTyped.
    total_edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    label("（週合計）", 260, 130);
    weekly_total_ = edit(kWeeklyTotal, 340, 126, 60, true);

    label("チャンネル", 10, 165);
    channel_ = combo(kChannel, 80, 161, 200);
    label("番組名", 10, 195);
    name_ = edit(kName, 80, 191, 420, false);
    name_->setMaxLength(kNameChars);
    label("録画画質", 10, 225);
    quality_ = combo(kQuality, 80, 221, 100);
    label("録画可能時間", 190, 225);
    recordable_ = edit(kRecordable, 280, 221, 100, true);
    label("保存先", 10, 255);
    destination_ = combo(kDestination, 80, 251, 100);

    status_ = new QLabel(this);
    status_->setGeometry(10, 280, 500, 20);
    controls_[kStatus] = status_;
    register_ = new QPushButton(QString::fromUtf8("登録"), this);
    register_->setGeometry(330, 300, 85, 25);
    controls_[kRegister] = register_;
    auto* cancel = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
    cancel->setGeometry(425, 300, 85, 25);
    controls_[kCancel] = cancel;

    // Connected last because adding the first item to an empty QComboBox selects it, and the slots
    // would then run on controls not yet created. Watching record_ alone is enough, as the two
    // radio buttons exclude each other.
    QObject::connect(record_, &QRadioButton::toggled, this, [this] { OnKindChanged(); });
    QObject::connect(start_hour_, &QComboBox::currentIndexChanged, this, [this] { OnStartHourChanged(); });
    QObject::connect(start_minute_, &QComboBox::currentIndexChanged, this, [this] { OnEndTimeChosen(); });
    QObject::connect(end_hour_, &QComboBox::currentIndexChanged, this, [this] { OnEndTimeChosen(); });
    QObject::connect(end_minute_, &QComboBox::currentIndexChanged, this, [this] { OnEndTimeChosen(); });
    QObject::connect(total_edit_, &QLineEdit::textEdited, this, [this] { OnTotalTyped(); });
    QObject::connect(quality_, &QComboBox::currentIndexChanged, this, [this] { OnDestinationOrQuality(); });
    QObject::connect(destination_, &QComboBox::currentIndexChanged, this, [this] { OnDestinationOrQuality(); });
    QObject::connect(register_, &QPushButton::clicked, this, [this] { OnRegister(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { done(2); });
}

QWidget* CManualReserveDlg::Control(int id) const {
    auto it = controls_.find(id);
    return it == controls_.end() ? nullptr : it->second;
}

void CManualReserveDlg::Open() {
    // Stays set until the lists and the edited reservation are in place, so no slot computes a
    // length from half-filled controls. The destinations come first because DvdRam(), and with it
    // the quality labels, depends on them.
    filling_ = true;
    reg::Key common;
    uint32_t extinres = 0;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, common) == reg::kOk)
        common.QueryDword("extinres", extinres);
    external_inputs_ = extinres == 1;

    // 1: destinations.
    dvd_ram_ = parts_.dvd_ram_available && parts_.dvd_ram_available();
    destination_->clear();
    destination_->addItem(DialogText(kMsgDestinationHdd));
    if (dvd_ram_) destination_->addItem(DialogText(kMsgDestinationDvdRam));
    destination_->setCurrentIndex(kDestinationHdd);

    // 2: the start one minute from now, no end hour yet, the quality.
    const auto ahead = std::chrono::system_clock::to_time_t(parts_.clock->Now()) + 60;
    std::tm start{};
    localtime_r(&ahead, &start);
    start_hour_->setCurrentIndex(start.tm_hour);
    start_minute_->setCurrentIndex(start.tm_min);
    FillEndHours();
    // Without an end selection EndMinutes fails, and the total stays 0 until an end or a length is
    // entered.
    end_hour_->setCurrentIndex(-1);
    end_minute_->setCurrentIndex(-1);
    RelabelQualities();
    quality_->setCurrentIndex(default_quality_);

    // 3, 4: dates and channels.
    FillDates();
    FillChannels(external_inputs_);
    total_ = 0;
    total_edit_->clear();

    // 5, 6: the reservation being edited; the viewing kind hidden.
    if (edit_number_ >= 0) LoadEdited();
    view_->setVisible(!hide_viewing_);
    filling_ = false;
    RefreshWeeklyTotal();
    // 7.
    ShowRecordableTime();
}

int CManualReserveDlg::DoModal() {
    Open();
    const int r = exec();
    // Closing with Escape makes exec return 0, which is reported as 2, the same as the cancel
    // button.
    return r == 1 ? 1 : 2;
}

void CManualReserveDlg::FillDates() {
    std::tm tm = parts_.clock->LocalNow();
    tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
    tm.tm_isdst = -1;
    // Entry i of the list and StartTime both count from today_, so they mean the same day even if
    // midnight passes while the dialog is open.
    today_ = std::mktime(&tm);
    date_->clear();
    for (int i = 0; i < kDateEntries; ++i) {
        const std::time_t day = LocalDayAt(today_, i, 0, 0);
        std::tm d{};
        localtime_r(&day, &d);
        date_->addItem(ManualDateEntryText(d));
    }
    date_->setCurrentIndex(0);
}

void CManualReserveDlg::FillChannels(bool external_inputs) {
    channel_->clear();
    const GuideManagerApi* api = parts_.manager;
    if (api && api->bound()) {
        for (int position = 1; position <= GUIDEMGR_POSITIONS; ++position) {
            if (!api->channel_valid(position)) continue;
            char name[kStationNameRoom + 1] = {};
            int32_t number = 0, display = 0;
            if (!api->station(position, name, kStationNameRoom, &number, &display) || name[0] == '\0') continue;
            // The label shows the display number, but the position travels as item data;
            // LoadEdited searches by it and OnRegister sends it to the manager.
            channel_->addItem(QString::asprintf("%dCH (%s)", int(display), name), position);
        }
    }
    if (!external_inputs) return;
    reg::Key common;
    uint32_t sup = 0;
    if (reg::Key::Open(reg::Root::LocalMachine, kTimerCommonKey, common) != reg::kOk ||
        common.QueryDword("SupExtIn", sup) != reg::kOk)
        return;
    // The value is read by decimal digits: the units switch the S-video entry and the tens the
    // composite one, so 10 adds only composite and 11 adds both.
    if (sup % 10 != 0) channel_->addItem(DialogText(kMsgSvideoInput), GUIDEMGR_CHANNEL_SVIDEO);
    if ((sup / 10) % 10 != 0) channel_->addItem(DialogText(kMsgCompositeInput), GUIDEMGR_CHANNEL_VIDEO);
}

// Relies on Open having set filling_. If the read fails, the defaults for a new reservation remain
// in the controls.
void CManualReserveDlg::LoadEdited() {
    const GuideManagerApi* api = parts_.manager;
    if (!api || !api->bound()) return;
    int16_t position = 0, kind = 0, quality = 0;
    char name[kReadNameRoom + 1] = {};
    char datetime[GUIDEMGR_DATETIME_BYTES] = {};
    int32_t duration = 0;
    GuideWeeklyRecord weekly{};
    if (!api->read(GUIDEMGR_TREE_TIMER, edit_number_, &position, name, kReadNameRoom, datetime, &duration, &kind,
                   &quality, 0, &weekly))
        return;
    // A channel no longer in the list gives index -1, nothing selected, and OnRegister then
    // refuses until one is chosen.
    channel_->setCurrentIndex(channel_->findData(int(position)));
    name_->setText(QString::fromUtf8(name));
    if (const auto start = ParseDateTimeText(datetime)) {
        std::tm tm{};
        localtime_r(&*start, &tm);
        start_hour_->setCurrentIndex(tm.tm_hour);
        start_minute_->setCurrentIndex(tm.tm_min);
        // Called directly because filling_ silences OnStartHourChanged. SetEndFromTotal below
        // selects by index, so the list must already begin at the stored start hour.
        FillEndHours();
        // Noon to noon: a whole number of days whatever the clock changes.
        const std::time_t stored_noon = LocalDayAt(*start, 0, 12, 0);
        const std::time_t today_noon = LocalDayAt(today_, 0, 12, 0);
        const long days = std::lround(double(stored_noon - today_noon) / 86400.0);
        // Past days, and those 14 or more ahead, have no entry; the list then stays on today.
        if (days >= 0 && days < kDateEntries) date_->setCurrentIndex(int(days));
    }
    for (size_t d = 0; d < 7; ++d) days_[d]->setChecked(weekly.days[d] != 0);
    if (kind == GUIDEMGR_KIND_RECORD || kind == GUIDEMGR_KIND_RECORD_DVD) {
        record_->setChecked(true);
        if (kind == GUIDEMGR_KIND_RECORD_DVD && dvd_ram_) destination_->setCurrentIndex(kDestinationDvdRam);
        // The labels depend on the destination just set, and rebuilding clears the list, so this
        // comes before the stored quality is selected.
        RelabelQualities();
        quality_->setCurrentIndex(QualityIndexOf(quality));
        // Seconds to whole minutes: 5400 gives 90.
        total_ = duration / 60;
        total_edit_->setText(QString::number(total_));
        SetEndFromTotal();
    } else {
        view_->setChecked(true);
    }
    date_->setEnabled(WeekdayCount() == 0);
    // filling_ is still set here, so this only enables or disables the recording controls and
    // leaves the loaded total alone.
    OnKindChanged();
}

// Rebuilds the list from the start hour on, wrapping at midnight: 22 gives 22, 23, 00 up to 04.
// The chosen hour is found again by its text, because its index shifts with the start; if it has
// dropped out, nothing is selected.
void CManualReserveDlg::FillEndHours() {
    const bool was_filling = filling_;
    filling_ = true;
    const QString chosen = end_hour_->currentIndex() >= 0 ? end_hour_->currentText() : QString();
    end_hour_->clear();
    const int start = std::max(start_hour_->currentIndex(), 0);
    for (int i = 0; i < kEndHourEntries; ++i) end_hour_->addItem(ManualTwoDigits((start + i) % 24));
    end_hour_->setCurrentIndex(chosen.isEmpty() ? -1 : end_hour_->findText(chosen));
    filling_ = was_filling;
}

int CManualReserveDlg::StartMinutes() const {
    return std::max(start_hour_->currentIndex(), 0) * 60 + std::max(start_minute_->currentIndex(), 0);
}

bool CManualReserveDlg::EndMinutes(int& minutes) const {
    if (end_hour_->currentIndex() < 0 || end_minute_->currentIndex() < 0) return false;
    // The hour comes from the text because the index is only an offset from the start hour: with a
    // start at 22, index 2 is "00". The minute list is fixed, so there the index is the value.
    minutes = end_hour_->currentText().toInt() * 60 + end_minute_->currentIndex();
    return true;
}

bool CManualReserveDlg::RecordKind() const { return record_->isChecked(); }
bool CManualReserveDlg::DvdRam() const { return dvd_ram_ && destination_->currentIndex() == kDestinationDvdRam; }
// With nothing selected, index -1 is raised to 0 and the quality is 1.
int CManualReserveDlg::QualityValue() const { return kQualityValues[std::clamp(quality_->currentIndex(), 0, 2)]; }

int CManualReserveDlg::WeekdayCount() const {
    int n = 0;
    for (QCheckBox* c : days_) n += c->isChecked() ? 1 : 0;
    return n;
}

// The status line and the register button go together: any text disables registering, and 0 clears
// the line and enables it again.
void CManualReserveDlg::SetStatus(uint32_t text_id) {
    status_->setText(text_id ? DialogText(text_id) : QString());
    register_->setEnabled(text_id == 0);
}

void CManualReserveDlg::TestLength() {
    if (!RecordKind()) return;
    // The disc limit is tested first because it is the tighter one: 60, 120 or 240 minutes against
    // 360.
    if (DvdRam() && total_ > DvdRamMinutes(QualityValue())) SetStatus(kMsgDvdRamTooLongStatus);
    else if (total_ > kMaxMinutes) SetStatus(kMsgOverSixHoursStatus);
    else SetStatus(0);
}

void CManualReserveDlg::SetEndFromTotal() {
    const bool was_filling = filling_;
    filling_ = true;
    const int start = StartMinutes();
    // The index is the number of hour boundaries crossed, since the list begins at the start hour.
    // Start 23:30 with 60 minutes: 1470 / 60 - 1410 / 60 = 24 - 23 = 1, the entry "00", and 1470 %
    // 60 gives minute 30.
    end_hour_->setCurrentIndex((start + total_) / 60 - start / 60);
    end_minute_->setCurrentIndex((start + total_) % 60);
    filling_ = was_filling;
}

void CManualReserveDlg::RefreshWeeklyTotal() {
    if (!RecordKind()) {
        weekly_total_->clear();
        return;
    }
    // With no weekday set the reservation counts once; 90 minutes on five days give 450.
    weekly_total_->setText(QString::number(total_ * std::max(WeekdayCount(), 1)));
}

void CManualReserveDlg::OnKindChanged() {
    const bool record = RecordKind();
    for (QWidget* w : {static_cast<QWidget*>(end_hour_), static_cast<QWidget*>(end_minute_),
                       static_cast<QWidget*>(quality_), static_cast<QWidget*>(destination_),
                       static_cast<QWidget*>(total_edit_)})
        w->setEnabled(record);
    // While Open runs, only the enabling above applies; clearing here would wipe the end and total
    // that LoadEdited has set.
    if (filling_) return;
    if (!record) {
        const bool was_filling = filling_;
        filling_ = true;
        end_hour_->setCurrentIndex(-1);
        end_minute_->setCurrentIndex(-1);
        filling_ = was_filling;
        // Viewing has no length, so end and total are dropped and a status about length goes with
        // them, which enables registering again.
        total_ = 0;
        total_edit_->clear();
        weekly_total_->clear();
        SetStatus(0);
        return;
    }
    RefreshWeeklyTotal();
}

void CManualReserveDlg::OnStartHourChanged() {
    if (filling_) return;
    // The total is not recomputed here, as FillEndHours holds filling_ while it works; it catches
    // up in OnTimeFocusLost when the combo loses focus.
    FillEndHours();
}

void CManualReserveDlg::OnEndTimeChosen() {
    if (filling_ || !RecordKind()) return;
    int end = 0;
    if (!EndMinutes(end)) return;
    const int start = StartMinutes();
    // An end before the start lies on the next day: 23:30 to 00:15 is 15 - 1410 + 1440 = 45
    // minutes. Equal times give 0, which OnRegister refuses.
    total_ = end - start + (end < start ? 1440 : 0);
    total_edit_->setText(QString::number(total_));
    TestLength();
    RefreshWeeklyTotal();
}

void CManualReserveDlg::OnTotalTyped() {
    if (filling_ || !RecordKind()) return;
    total_ = total_edit_->text().toInt();
    uint32_t status = 0;
    // Too long a total is cut to the limit and the end follows it: 400 typed for the hard disk at
    // start 20:00 becomes 360 and the end 02:00. The status still tells of the cut and holds back
    // registering until a later check clears it.
    if (DvdRam() && total_ > DvdRamMinutes(QualityValue())) {
        total_ = DvdRamMinutes(QualityValue());
        status = kMsgDvdRamTooLongStatus;
    } else if (total_ > kMaxMinutes) {
        total_ = kMaxMinutes;
        status = kMsgOverSixHoursStatus;
    }
    // The text is rewritten only after a cut, so normal typing keeps its caret. setText does not
    // emit textEdited, so this slot is not entered again.
    if (status) total_edit_->setText(QString::number(total_));
    SetStatus(status);
    SetEndFromTotal();
    RefreshWeeklyTotal();
}

// Where OnEndTimeChosen only reports a length over the limit, this cuts it, moves the end back to
// match and clears the status. From 20:30 to 20:10 is 1420 minutes, which becomes 360 and an end
// of 02:30 on the hard disk.
void CManualReserveDlg::OnTimeFocusLost() {
    if (filling_ || !RecordKind()) return;
    int end = 0;
    if (!EndMinutes(end)) return;
    const int start = StartMinutes();
    total_ = end - start + (end < start ? 1440 : 0);
    if (DvdRam()) total_ = std::min(total_, DvdRamMinutes(QualityValue()));
    else total_ = std::min(total_, kMaxMinutes);
    total_edit_->setText(QString::number(total_));
    SetEndFromTotal();
    SetStatus(0);
    RefreshWeeklyTotal();
}

void CManualReserveDlg::RelabelQualities() {
    const bool was_filling = filling_;
    // Clearing and refilling change the current index, which would call OnDestinationOrQuality and
    // come back here. The index is put back afterwards, so the quality value survives the change
    // of labels.
    filling_ = true;
    const int index = quality_->currentIndex();
    const uint32_t first = DvdRam() ? kMsgQualityXP : kMsgQualityHddHigh;
    quality_->clear();
    for (uint32_t i = 0; i < 3; ++i) quality_->addItem(DialogText(first + i));
    quality_->setCurrentIndex(index);
    filling_ = was_filling;
}

void CManualReserveDlg::ShowRecordableTime() {
    if (DvdRam()) {
        // Takes one of three consecutive texts by quality index; no free space is asked for a
        // disc.
        recordable_->setText(DialogText(kMsgDvdRamOneHour + uint32_t(std::clamp(quality_->currentIndex(), 0, 2))));
        if (RecordKind() && total_ > DvdRamMinutes(QualityValue())) SetStatus(kMsgDvdRamTooLongStatus);
        return;
    }
    int32_t minutes = 0;
    const GuideManagerApi* api = parts_.manager;
    // When the manager is not bound or refuses, the field shows zero hours and minutes.
    if (!api || !api->bound() || !api->recordable_minutes(QualityValue(), &minutes)) minutes = 0;
    const std::string pattern(TimerString(kMsgHoursMinutes));
    char buf[64];
    // The text from the table serves as the format and must take exactly two ints, hours and then
    // minutes: 135 is passed as 2 and 15.
    std::snprintf(buf, sizeof buf, pattern.c_str(), int(minutes / 60), int(minutes % 60));
    recordable_->setText(QString::fromUtf8(buf));
}

void CManualReserveDlg::OnDestinationOrQuality() {
    if (filling_) return;
    // Order matters: the labels follow the new destination, the time display follows the quality,
    // and TestLength comes last so that its verdict is the status that remains for a recording.
    RelabelQualities();
    ShowRecordableTime();
    TestLength();
}

void CManualReserveDlg::OnWeekdayButton(int first, int last) {
    bool exactly = true;
    // A second press undoes the first: if exactly the days first..last are set, all are cleared,
    // otherwise just those are set. For Monday to Friday, 1..5, an extra Saturday means the press
    // removes Saturday and keeps the rest.
    for (int d = 0; d < 7; ++d) exactly = exactly && days_[size_t(d)]->isChecked() == (d >= first && d <= last);
    for (int d = 0; d < 7; ++d) days_[size_t(d)]->setChecked(!exactly && d >= first && d <= last);
}

void CManualReserveDlg::OnWeekdayToggled() {
    date_->setEnabled(WeekdayCount() == 0);
    RefreshWeeklyTotal();
}

void CManualReserveDlg::ReservationStarted(int source, int number) {
    // Reservations of the guide's tree may bear the same number, so the tree is compared too; a
    // dialog for a new reservation ignores the call.
    if (source != GUIDEMGR_TREE_TIMER || edit_number_ < 0 || number != edit_number_) return;
    SetStatus(kMsgEditedStarted);
}

bool CManualReserveDlg::eventFilter(QObject* watched, QEvent* event) {
    auto* combo = qobject_cast<QComboBox*>(watched);
    // Focus arriving while the pointer is elsewhere did not come from a click on the combo, so the
    // list is opened here; a click opens it by itself.
    if (combo && event->type() == QEvent::FocusIn && !combo->rect().contains(combo->mapFromGlobal(QCursor::pos())))
        combo->showPopup();
    if (combo && event->type() == QEvent::FocusOut &&
        (combo == start_hour_ || combo == start_minute_ || combo == end_hour_ || combo == end_minute_ ||
         combo == quality_ || combo == destination_))
        OnTimeFocusLost();
    return QDialog::eventFilter(watched, event);
}

bool CManualReserveDlg::StartTime(std::time_t& start) const {
    const std::time_t now = std::chrono::system_clock::to_time_t(parts_.clock->Now());
    const int hour = start_hour_->currentIndex(), minute = start_minute_->currentIndex();
    if (WeekdayCount() == 0) {
        start = LocalDayAt(today_, std::max(date_->currentIndex(), 0), hour, minute);
        // The start must be later than now; one equal to now is refused.
        return start > now;
    }
    // The first set weekday from today on whose start is still ahead.
    for (int d = 0; d <= 7; ++d) {
        const std::time_t t = LocalDayAt(today_, d, hour, minute);
        std::tm tm{};
        localtime_r(&t, &tm);
        if (days_[size_t(tm.tm_wday)]->isChecked() && t > now) {
            start = t;
            return true;
        }
    }
    return false;
}

// Each refusal returns with the dialog still open and the entry kept; only a stored reservation
// ends it, with result 1.
void CManualReserveDlg::OnRegister() {
    const bool record = RecordKind();
    // 1-5: the entry.
    if (start_hour_->currentIndex() < 0 || start_hour_->currentIndex() > 23 || start_minute_->currentIndex() < 0 ||
        start_minute_->currentIndex() > 59)
        return DialogInform(this, kMsgBadStartTime);
    if (record && DvdRam() && total_ > DvdRamMinutes(QualityValue())) return DialogInform(this, kMsgDvdRamTooLong);
    if (record && total_ > kMaxMinutes) return DialogInform(this, kMsgOverSixHours);
    if (record && total_ == 0) return DialogInform(this, kMsgZeroTotal);
    // Without a selection the channel is 0, which no list entry carries, so the check below
    // refuses it.
    const int channel = channel_->currentIndex() >= 0 ? channel_->currentData().toInt() : 0;
    const GuideManagerApi* api = parts_.manager;
    if (!api || !api->bound() || channel == 0 || !api->channel_valid(channel))
        return DialogInform(this, kMsgChannelInvalid);
    const std::string name = name_->text().toStdString();
    if (name.empty()) return DialogInform(this, kMsgNoName);
    // 6: a warning that does not stop.
    if (record && ScreenSaverAsksPassword()) DialogInform(this, kMsgScreenSaverPassword);
    // 7, 8: start and end.
    std::time_t start = 0;
    if (!StartTime(start)) return DialogInform(this, kMsgStartPassed);
    const std::string start_text = FormatDateTimeText(start);
    // A viewing reservation has no length, so its end equals its start.
    std::string end_text = start_text;
    if (record) {
        std::tm end_tm{};
        localtime_r(&start, &end_tm);
        // Adding to the local minutes lets mktime carry over: 23:30 plus 45 is minute 75 and
        // becomes 00:15 of the next day. Summer time is worked out again for the end.
        end_tm.tm_min += total_;
        end_tm.tm_isdst = -1;
        end_text = FormatDateTimeText(std::mktime(&end_tm));
    }
    // 9: the kind.
    int kind = record ? GUIDEMGR_KIND_RECORD : GUIDEMGR_KIND_VIEW;
    if (record && DvdRam()) {
        kind = GUIDEMGR_KIND_RECORD_DVD;
        DialogInform(this, kMsgDvdRamFreeSpace);
    }
    GuideWeeklyRecord weekly{};
    weekly.count = WeekdayCount();
    // Set only when all seven days are ticked; `count` and the day flags are filled in either way.
    weekly.every_day = weekly.count == 7 ? 1 : 0;
    for (size_t d = 0; d < 7; ++d) weekly.days[d] = days_[d]->isChecked() ? 1 : 0;
    const int quality = QualityValue();
    // 10: store.
    int32_t number = 0;
    int ok = 0;
    if (edit_number_ < 0) {
        GuideNewReservation r{};
        r.channel = int16_t(channel);
        // The pointers refer to start_text and end_text, which must stay alive and unchanged until
        // the call returns.
        r.start = start_text.c_str();
        r.end = end_text.c_str();
        r.kind = int16_t(kind);
        r.quality = int16_t(quality);
        r.weekly = weekly;
        ok = api->add(&r, &number);
    } else {
        ok = api->replace(edit_number_, channel, start_text.c_str(), end_text.c_str(), kind, quality, &weekly,
                          &number);
    }
    // The reason is asked for at once, before another call to the shared manager can replace it.
    if (!ok) return ShowFailure(api->last_reason(0));
    char path[160];
    // The request carries no name, so it is written into the key the manager has just made. Keys
    // use at least three digits: number 7 is "007".
    std::snprintf(path, sizeof path, "%s\\%03d", kTimerScheduleKey, int(number));
    reg::Key key;
    if (reg::Key::Open(reg::Root::LocalMachine, path, key) == reg::kOk) key.SetString("Name", name);
    done(1);
}

void CManualReserveDlg::ShowFailure(int reason) {
    for (const ReasonMessage& m : kReasonMessages)
        if (m.reason == reason) return m.warning ? DialogWarn(this, m.text) : DialogInform(this, m.text);
    // Reached for a reason without an entry in the table.
    DialogWarn(this, kMsgInternalError);
}

}  // namespace kiso::timer

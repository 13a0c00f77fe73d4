/*
 * Runs the channel setup from scan to stored result. Initialize starts a terrestrial scan when the
 * table offers one, or else fills the list from the stored stations; scan progress, scan end and
 * the registration dialog's outcome all arrive as messages in OnMessage. The assignments live in
 * areas_ and the viewable flags in viewable_, both indexed by row, and the list is a display copy
 * that ShowRow refreshes. OnOk checks them and StoreAndEnd writes them out. Codes that rebuild or
 * reselect rows silence the selection signal first, because selecting a row also tunes the
 * receiver.
 */
#include "tv/channels/KISO_SCAN/channel_setting_dlg.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dynlib/dynlib.h"
#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "tv/channels/KISO_SCAN/channel_regist_dlg.h"
#include "tv/channels/KISO_SCAN/scan_strings.h"

namespace kiso::scan {
namespace {

constexpr int kTerrestrialBand = 1;
constexpr int kCableBand = 2;
constexpr int kDispChMax = 99;
constexpr const char* kAreaFileName = "GemTVCH.dat";

// The colour key, read once per process.
QColor ColorKeyColour() {
    static const uint32_t key = ReadColorKey();
    // A COLORREF: 0x00BBGGRR.
    return QColor(int(key & 0xFF), int((key >> 8) & 0xFF), int((key >> 16) & 0xFF));
}

// The viewable row's check image, 16 pixels wide.
QIcon ViewCheckIcon() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 128, 0), 2.5));
    p.drawPolyline(QPolygonF({QPointF(3, 8), QPointF(7, 12), QPointF(13, 3)}));
    return QIcon(pm);
}

int BoxOn(QWidget* owner, int text, int caption, uint32_t style) {
    return qt::MessageBox(owner, ScanString(text), ScanString(caption), style);
}

using SetCustomChannelFn = int(int32_t areaDispCh, int32_t dispCh);

}  // namespace

CChannelVideoWnd::CChannelVideoWnd(QWidget* parent, const ChannelSetupTable& table)
    : QWidget(parent), table_(table) {
    setWindowTitle(QStringLiteral("ChannelVideoWnd"));
    // Gives the widget a window handle of its own, which the video calls take through winId().
    setAttribute(Qt::WA_NativeWindow);
    // Qt then does not erase behind the widget, so paintEvent has to cover the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CChannelVideoWnd::paintEvent(QPaintEvent*) {
    {
        // The inner scope ends the painter, so the key colour is fully drawn before the video is
        // asked to repaint over it.
        QPainter p(this);
        p.fillRect(rect(), ColorKeyColour());
        p.setPen(Qt::black);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    if (table_.repaintVideo) table_.repaintVideo(uint64_t(winId()), nullptr);
}

CChannelSettingDlg::CChannelSettingDlg(const ChannelSetupTable& table, QWidget* parent)
    : QDialog(parent), table_(table) {
    setWindowTitle(QStringLiteral("チャンネル設定"));
    setFixedSize(800, 560);
    auto* areaLabel = new QLabel(QStringLiteral("お住まいの地域"), this);
    areaLabel->setGeometry(16, 12, 110, 24);
    area_ = new QComboBox(this);
    area_->setGeometry(130, 12, 240, 24);
    status_ = new QLabel(this);
    status_->setGeometry(16, 48, 460, 24);
    progress_ = new QProgressBar(this);
    progress_->setGeometry(16, 76, 460, 18);
    progress_->setRange(0, 100);
    progress_->setValue(0);
    auto* hint = new QLabel(QStringLiteral("チャンネル情報の変更・追加をする場合は、該当する受信チャンネルの行を選び設定ボタンを"
                                           "押すか左ダブルクリックして下さい。"),
                            this);
    hint->setWordWrap(true);
    hint->setGeometry(16, 104, 460, 60);
    auto* placeholder = new QWidget(this);  // where the video window goes
    placeholder->hide();
    TagControl(placeholder, 1000);
    video_ = new CChannelVideoWnd(this, table_);
    video_->setGeometry(kVideoLeft, kVideoTop, kVideoRight - kVideoLeft, kVideoBottom - kVideoTop);
    TagControl(video_, 5657);
    list_ = new QTableWidget(0, kColumnCount, this);
    list_->setGeometry(16, 250, 768, 250);
    list_->setHorizontalHeaderLabels({QStringLiteral("視聴"), QStringLiteral("入力"), QStringLiteral("受信チャンネル"),
                                      QStringLiteral("局名"), QStringLiteral("表示チャンネル"),
                                      QStringLiteral("ポジション")});
    const int widths[kColumnCount] = {40, 60, 100, 90, 100, 70};
    for (int c = 0; c < kColumnCount; ++c) list_->setColumnWidth(c, widths[c]);
    list_->verticalHeader()->hide();
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setIconSize(QSize(16, 16));
    // A table's mouse events go to its viewport, so a filter on the table itself would not see the
    // drags.
    list_->viewport()->installEventFilter(this);
    setting_ = new QPushButton(QStringLiteral("チャンネル設定"), this);
    setting_->setGeometry(16, 516, 140, 28);
    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setGeometry(600, 516, 88, 28);
    cancel_ = new QPushButton(QStringLiteral("キャンセル"), this);
    cancel_->setGeometry(696, 516, 88, 28);
    // Push buttons in a QDialog are auto-default, and Enter would press one; that is turned off
    // here.
    for (QPushButton* b : {setting_, ok_, cancel_}) b->setAutoDefault(false);
    TagControl(area_, 1003);
    TagControl(list_, 1006);
    TagControl(status_, 1016);
    TagControl(progress_, 1023);
    TagControl(setting_, 1029);
    TagControl(ok_, 1020);
    TagControl(cancel_, 2);

    // Without a message queue on this thread no window is made, and neither scan messages nor
    // registration reports reach the dialog.
    if (auto* queue = msg::MessageQueue::Current())
        window_ = queue->CreateWindow("KISO_SCAN ChannelSetting", "チャンネル設定",
                                      [this](uint32_t m, msg::WParam w, msg::LParam l) { return OnMessage(m, w, l); });

    // Emitted for the user's choice only. Code that sets the index itself, as AfterScan does, has
    // to call OnAreaChanged by hand.
    connect(area_, &QComboBox::activated, this, [this] { OnAreaChanged(); });
    connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!ignoreSelection_) OnRowSelected(SelectedRow());
    });
    connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { OnRegister(); });
    connect(setting_, &QPushButton::clicked, this, [this] { OnRegister(); });
    connect(ok_, &QPushButton::clicked, this, [this] { OnOk(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
}

CChannelSettingDlg::~CChannelSettingDlg() {
    // Goes first, so that no message is delivered to a dialog being torn down.
    if (window_ != msg::kNoWindow) msg::DestroyWindow(window_);
    if (initialized_ && table_.detachVideo) table_.detachVideo();
}

int CChannelSettingDlg::Run() {
    Initialize();
    // A scan can end inside Initialize and call done(). exec() clears the result when it starts,
    // so that answer must be returned before it.
    if (result() != 0 || !initialized_) return result();
    return exec();
}

void CChannelSettingDlg::CloseUntitledDialog() {
    // Closes at most one visible dialog without a title, then stops; the widget list may be out of
    // date after the close.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d != this && d->isVisible() && d->windowTitle().isEmpty()) {
            d->close();
            return;
        }
    }
}

void CChannelSettingDlg::Initialize() {
    CloseUntitledDialog();
    // Made before any scan or fill, since FillList and OnRowSelected use it without a null check.
    regist_ = new CChannelRegistDlg(this, table_, window_);
    regist_->hide();
    initialized_ = true;
    if (table_.startAutoScan) {
        // The buffer and the request are members because the scan goes on after startAutoScan
        // returns, and OnScanEnd reads the results from them.
        buffer_ = std::make_unique<int32_t[]>(kAutoScanRoom);
        request_ = AutoScanRequest{};
        request_.foundChannels = buffer_.get();
        request_.count = kAutoScanRoom;
        request_.band = kTerrestrialBand;
        request_.notifyWindow = window_;
        CloseUntitledDialog();
        // The hook gets 0 before the scan and 1 from AfterScan.
        if (table_.autoScanHook) table_.autoScanHook(0);
        if (table_.startAutoScan(&request_) != 0) {
            status_->setText(QString::fromUtf8(ScanString(8)));
            // The controls stay off while the scan runs; AfterScan turns them on again.
            SetMainControlsEnabled(false);
        }
    } else if (!FillList(false)) {
        setting_->setEnabled(false);
        return;  // no area file: the dialog stays without rows
    }
    setting_->setEnabled(false);
    if (table_.attachVideo) table_.attachVideo(uint64_t(video_->winId()));
}

// The setting button is left out because it depends on a row being selected as well.
void CChannelSettingDlg::SetMainControlsEnabled(bool on) {
    area_->setEnabled(on);
    list_->setEnabled(on);
    ok_->setEnabled(on);
    cancel_->setEnabled(on);
}

int CChannelSettingDlg::SelectedRow() const {
    const auto rows = list_->selectionModel() ? list_->selectionModel()->selectedRows() : QModelIndexList{};
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CChannelSettingDlg::SetCell(int row, int column, const QString& text) {
    if (QTableWidgetItem* item = list_->item(row, column)) item->setText(text);
}

void CChannelSettingDlg::ShowRow(int row) {
    // Setting a cell would make the list signal an item change. The model's own signals still get
    // through, so the view repaints.
    const QSignalBlocker block(list_);
    if (QTableWidgetItem* item = list_->item(row, kColView))
        item->setIcon(viewable_[size_t(row)] ? ViewCheckIcon() : QIcon());
    SetCell(row, kColName, QString::fromUtf8(areas_.GetChannelInfoName(row)));
    const int disp = areas_.GetChannelInfoDispCh(row);
    const int pos = areas_.GetChannelInfoPosition(row);
    // A number of 0 means unassigned and is shown as a blank cell.
    SetCell(row, kColDispCh, disp > 0 ? QString::number(disp) : QString());
    SetCell(row, kColPosition, pos > 0 ? QString::number(pos) : QString());
}

void CChannelSettingDlg::ShowAllRows() {
    // Restored rather than cleared, so a caller that already ignores selections goes on doing so.
    const bool was = ignoreSelection_;
    ignoreSelection_ = true;
    for (int row = 0; row < list_->rowCount() && row < kReceiveRows; ++row) ShowRow(row);
    ignoreSelection_ = was;
}

void CChannelSettingDlg::EmptyAssignmentCells(int row) {
    SetCell(row, kColName, QString());
    SetCell(row, kColDispCh, QString());
    SetCell(row, kColPosition, QString());
}

// Empties cells and stored assignments together; the viewable flags stay, so a scan's findings
// survive a change of area.
void CChannelSettingDlg::ClearTerrestrialRows() {
    for (int row = 0; row < kTerrestrialRows; ++row) {
        EmptyAssignmentCells(row);
        areas_.ClearChannnelInfo(row);
    }
}

// Rebuilds the list from the area file and the station table. keepFlags is true after a scan,
// whose viewable flags must not be replaced by the stored ones. It answers false when the area
// file can't be opened, leaving the list without rows.
bool CChannelSettingDlg::FillList(bool keepFlags) {
    ignoreSelection_ = true;
    list_->setRowCount(0);
    list_->setUpdatesEnabled(false);
    if (!keepFlags) viewable_.fill(0);
    // Makes OnRowSelected return at once during the rebuild, in addition to ignoreSelection_.
    regist_->m_nRow = kRegistRowRebuilding;
    const int opened = areas_.OpenAreaInfoFile(kAreaFileName);
    if (opened < 0) {
        list_->setUpdatesEnabled(true);
        ignoreSelection_ = false;
        return false;
    }
    area_->clear();
    for (int a = 0; a < areas_.GetAreaNum(); ++a) area_->addItem(QString::fromUtf8(areas_.GetAreaName(a)));

    stored_ = ReadStationTable();
    // A stored rowValue is the row plus one: 63 marks row 62.
    if (!keepFlags)
        for (const StoredStation& s : stored_.stations) viewable_[size_t(s.rowValue - 1)] = 1;
    std::string storedArea;
    // The stored code is matched against the area codes to get a name; 0 means no area was stored,
    // and the combo is left without a choice.
    if (stored_.zipcode != 0)
        for (int a = 0; a < areas_.GetAreaNum(); ++a)
            if (uint32_t(areas_.GetAreaCode(a)) == stored_.zipcode) {
                storedArea = areas_.GetAreaName(a);
                break;
            }

    dispChMap_.fill(0);
    positionMap_.fill(0);
    areas_.InitializeChannelInfo();
    list_->setRowCount(kReceiveRows);
    for (int row = 0; row < kReceiveRows; ++row) {
        auto* view = new QTableWidgetItem();
        if (viewable_[size_t(row)]) view->setIcon(ViewCheckIcon());
        list_->setItem(row, kColView, view);
        list_->setItem(row, kColInput,
                       new QTableWidgetItem(KindOfRow(row) == 1 ? QStringLiteral("アンテナ") : QStringLiteral("ケーブル")));
        list_->setItem(row, kColChannel, new QTableWidgetItem(QString::number(ChannelOfRow(row))));
        for (int c = kColName; c < kColumnCount; ++c) list_->setItem(row, c, new QTableWidgetItem());
        // Rows above the terrestrial ones keep their initial assignment if viewable. Terrestrial
        // rows start empty and are filled from the stored stations below or from an area in
        // OnAreaChanged.
        if (row < kTerrestrialRows || !viewable_[size_t(row)]) areas_.ClearChannnelInfo(row);
    }
    list_->setUpdatesEnabled(true);

    const int areaIndex = storedArea.empty() ? -1 : area_->findText(QString::fromStdString(storedArea));
    area_->setCurrentIndex(areaIndex);
    // Stored assignments are used only when their area is still in the file. Copying stops at the
    // record limit or at the first record with row value 0.
    if (!storedArea.empty() && areas_.IsExistAreaName(storedArea.c_str())) {
        ClearTerrestrialRows();
        int copied = 0;
        for (const StoredStation& s : stored_.stations) {
            if (copied++ >= kStationRecordMax || s.rowValue == 0) break;
            areas_.SetChannelInfoName(s.rowValue - 1, s.name.c_str());
            areas_.SetChannelInfoDispCh(s.rowValue - 1, s.dispCh);
            areas_.SetChannelInfoPosition(s.rowValue - 1, s.position);
        }
        ShowAllRows();
    }

    // The station names the registration dialog offers.
    areas_.InitializeBCName();
    QComboBox* names = regist_->nameCombo();
    names->clear();
    // ShowName inserts in sorted order and skips duplicates, so the loop at the end can write the
    // names back to areas_ sorted.
    for (int i = 0; i < areas_.GetBCNum(); ++i) regist_->ShowName(areas_.GetBCName(i));
    for (int row = 0; row < kReceiveRows; ++row)
        if (areas_.IsExistChannelInfoName(row)) regist_->ShowName(areas_.GetChannelInfoName(row));
    for (int i = 0; i < areas_.GetBCNum() && i < names->count(); ++i)
        areas_.SetBCName(i, names->itemText(i).toUtf8().constData());
    // Each ShowName call left its name chosen, so the choice is cleared before the dialog is used.
    regist_->ClearChoices();
    regist_->m_nRow = kRegistRowNone;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    ignoreSelection_ = false;
    return true;
}

// Each entry holds row + 1, with 0 for a free number. Rows that are not viewable hold their
// numbers too, and of two rows with the same number the later one wins.
void CChannelSettingDlg::RebuildDispChMap() {
    dispChMap_.fill(0);
    for (int row = 0; row < kReceiveRows; ++row) {
        const int d = areas_.GetChannelInfoDispCh(row);
        if (d >= 1 && d <= kDispChMax) dispChMap_[size_t(d)] = row + 1;
    }
}

void CChannelSettingDlg::RebuildPositionMap() {
    positionMap_.fill(0);
    for (int row = 0; row < kReceiveRows; ++row) {
        const int p = areas_.GetChannelInfoPosition(row);
        if (p >= 1 && p <= kPositionCount) positionMap_[size_t(p)] = row + 1;
    }
}

// Prefers n and, if that is taken, uses the lowest free number: with 1 and 4 taken, a request for
// 4 gives 2. If none is free, n is returned and now belongs to this row. An n outside 1 to limit
// comes back unchanged and is not entered in the map.
int CChannelSettingDlg::NextNumber(std::array<int, 125>& map, int limit, int n, int row) {
    int number = n;
    if (n >= 1 && n <= limit && map[size_t(n)] != 0) {
        number = n;
        for (int k = 1; k <= limit; ++k)
            if (map[size_t(k)] == 0) {
                number = k;
                break;
            }
    }
    if (number >= 1 && number <= limit) map[size_t(number)] = row + 1;
    return number;
}

// Gives viewable rows what they still lack. Both maps must be current beforehand, since NextNumber
// picks from them and enters each number it hands out.
void CChannelSettingDlg::NumberViewableRows() {
    for (int row = 0; row < kReceiveRows; ++row) {
        if (!viewable_[size_t(row)]) continue;
        const int n = ChannelOfRow(row);
        if (row < kTerrestrialRows) {
            // A terrestrial row keeps what the area supplied; only a missing number or name is
            // filled in.
            if (areas_.GetChannelInfoDispCh(row) == 0)
                areas_.SetChannelInfoDispCh(row, NextNumber(dispChMap_, kDispChMax, n, row));
            if (areas_.GetChannelInfoPosition(row) == 0)
                areas_.SetChannelInfoPosition(row, NextNumber(positionMap_, kPositionCount, n, row));
            if (!areas_.IsExistChannelInfoName(row))
                areas_.SetChannelInfoName(row, QStringLiteral("アンテナ %1").arg(n).toUtf8().constData());
        } else {
            // Cable rows get a fresh name and numbers on each pass, whatever they held before.
            areas_.SetChannelInfoName(row, QStringLiteral("ケーブル %1").arg(n).toUtf8().constData());
            areas_.SetChannelInfoDispCh(row, NextNumber(dispChMap_, kDispChMax, n, row));
            areas_.SetChannelInfoPosition(row, NextNumber(positionMap_, kPositionCount, n, row));
        }
        ShowRow(row);
    }
}

void CChannelSettingDlg::OnAreaChanged() {
    if (area_->currentIndex() < 0) {
        ClearTerrestrialRows();
        ShowAllRows();
        return;
    }
    const QByteArray name = area_->currentText().toUtf8();
    const int area = areas_.GetInfoNoFromAreaName(name.constData());
    // A name the area file doesn't know leaves the rows as they are.
    if (area < 0) return;
    ClearTerrestrialRows();
    dispChMap_.fill(0);
    positionMap_.fill(0);
    areas_.SetChannelInfoFromInfoNo(area);
    ShowAllRows();
    // The maps are rebuilt after the area's assignments are loaded and before numbering; otherwise
    // NextNumber could hand out a number the area already uses.
    RebuildDispChMap();
    RebuildPositionMap();
    NumberViewableRows();
    regist_->m_nRow = kRegistRowNone;
    regist_->ClearChoices();
    // Refills the registration dialog, whose choices were just cleared, for the row still
    // selected.
    OnRowSelected(SelectedRow());
}

// Loads the row into the hidden registration dialog and tunes to it, so selecting a row is enough
// to show its picture. A row outside the list empties the fields and disables the setting button.
void CChannelSettingDlg::OnRowSelected(int row) {
    if (regist_->m_nRow == kRegistRowRebuilding) return;
    if (row < 0 || row >= kReceiveRows) {
        regist_->m_nRow = kRegistRowNone;
        regist_->ClearChoices();
        regist_->inputEdit()->clear();
        regist_->channelEdit()->clear();
        setting_->setEnabled(false);
        return;
    }
    regist_->m_nRow = row;
    setting_->setEnabled(true);
    regist_->ShowName(areas_.GetChannelInfoName(row));
    // Index 0 is number 1, so an unassigned 0 becomes -1, no choice.
    regist_->dispChCombo()->setCurrentIndex(areas_.GetChannelInfoDispCh(row) - 1);
    regist_->positionCombo()->setCurrentIndex(areas_.GetChannelInfoPosition(row) - 1);
    regist_->inputEdit()->setText(KindOfRow(row) == 1 ? QStringLiteral("アンテナ") : QStringLiteral("ケーブル"));
    regist_->channelEdit()->setText(QString::number(ChannelOfRow(row)));
    {
        // Ticking by code must not run OnViewableToggled, which would overwrite the combos with
        // values from an earlier opening.
        const QSignalBlocker block(regist_->viewable());
        regist_->viewable()->setChecked(viewable_[size_t(row)] != 0);
    }
    if (table_.tune) table_.tune(KindOfRow(row), ChannelOfRow(row));
    if (table_.getFrequency)
        regist_->frequencyEdit()->setText(QString::number(table_.getFrequency(KindOfRow(row), ChannelOfRow(row))));
}

void CChannelSettingDlg::OnRegister() {
    const int row = SelectedRow();
    if (row < 0) return;
    // Fills the dialog anew even if the row was already selected, because Close cleared it after
    // the last registration; Open then remembers these values.
    OnRowSelected(row);
    // The registration dialog is not modal, so the main controls are disabled to stop the row
    // changing beneath it.
    SetMainControlsEnabled(false);
    setting_->setEnabled(false);
    regist_->Open();
    registDone_ = false;
    // A local loop waits for the outcome while events and messages go on being handled. OnMessage
    // or OnRegistRegister ends it through registLoop_, which is valid only during the wait.
    QEventLoop loop;
    registLoop_ = &loop;
    if (!registDone_) loop.exec();
    registLoop_ = nullptr;
    regist_->Close();
    SetMainControlsEnabled(true);
    setting_->setEnabled(true);
}

msg::LResult CChannelSettingDlg::OnMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    switch (message) {
    case WM_KISO_TVAPI_TUNE_PROGRESS:
        progress_->setValue(int(std::clamp<int64_t>(int64_t(wparam), 0, 100)));
        return 0;
    case WM_KISO_TVAPI_TUNE_END:
        OnScanEnd(lparam);
        return 0;
    case kRegistCancelled:
        registDone_ = true;
        if (registLoop_) registLoop_->quit();
        return 0;
    case kRegistRegister:
        OnRegistRegister(int64_t(wparam), lparam);
        return 0;
    default:
        return 0;
    }
}

// Applies a registration. A clash returns before the loop is told to quit, so the dialog stays
// open for another choice. Both choices at -1 mean that only the viewable flag changes.
void CChannelSettingDlg::OnRegistRegister(int64_t dispChoice, int64_t positionChoice) {
    const int row = regist_->m_nRow;
    if (row < 0 || row >= kReceiveRows) return;
    if (dispChoice != -1 || positionChoice != -1) {
        // The choices are 0-based and the stored numbers start at 1, so choice 4 is looked up as
        // 5.
        int dRow = dispChoice >= 0 ? areas_.IsOverLapChannelDispCh(int(dispChoice) + 1) : -1;
        int pRow = positionChoice >= 0 ? areas_.IsOverLapChannelPosition(int(positionChoice) + 1) : -1;
        // A row that is not viewable doesn't block its number; further down it loses its
        // assignment to the new owner.
        if (dRow >= 0 && !viewable_[size_t(dRow)]) dRow = -1;
        if (pRow >= 0 && !viewable_[size_t(pRow)]) pRow = -1;
        const bool dTaken = dRow >= 0 && dRow != row;
        const bool pTaken = pRow >= 0 && pRow != row;
        if (dTaken || pTaken) {
            // String 14 is for both numbers taken, 16 for the display channel alone and 15 for the
            // position alone.
            BoxOn(regist_, dTaken && pTaken ? 14 : dTaken ? 16 : 15, 1, qt::MB_OK);
            return;
        }
    }
    const bool checked = regist_->viewable()->isChecked();
    if (dispChoice < 0 || positionChoice < 0) {
        viewable_[size_t(row)] = checked ? 1 : 0;
        ShowRow(row);
        // Comes after ShowRow, which has just written the assignment back into the cells. Only the
        // display is blanked; areas_ keeps the values.
        EmptyAssignmentCells(row);
    } else {
        const int disp = int(dispChoice) + 1;
        const int pos = int(positionChoice) + 1;
        RebuildDispChMap();
        if (disp <= kDispChMax) {
            // Turns the map's row + 1 back into a row, so a free number gives -1.
            const int other = dispChMap_[size_t(disp)] - 1;
            if (other >= 0 && other != row) {
                EmptyAssignmentCells(other);
                areas_.ClearChannnelInfo(other);
            }
            dispChMap_[size_t(disp)] = row + 1;
        }
        // The name is cut to the stored length before it reaches areas_.
        areas_.SetChannelInfoName(
            row, CutToChars(regist_->nameCombo()->currentText().toStdString(), kStationNameChars).c_str());
        // Built only now, so that it reflects a row cleared for the display channel just above.
        RebuildPositionMap();
        if (pos <= kPositionCount) {
            const int other = positionMap_[size_t(pos)] - 1;
            if (other >= 0 && other != row) {
                EmptyAssignmentCells(other);
                areas_.ClearChannnelInfo(other);
            }
            positionMap_[size_t(pos)] = row + 1;
        }
        viewable_[size_t(row)] = checked ? 1 : 0;
        areas_.SetChannelInfoDispCh(row, regist_->dispChCombo()->currentText().toInt());
        areas_.SetChannelInfoPosition(row, regist_->positionCombo()->currentText().toInt());
        ShowRow(row);
    }
    registDone_ = true;
    if (registLoop_) registLoop_->quit();
}

// Exchanges name, display channel and position. The receive channel and the viewable flag stay
// with their rows, so a drag moves a station's assignment to another channel.
void CChannelSettingDlg::SwapRows(int source, int target) {
    if (source < 0 || target < 0 || source >= kReceiveRows || target >= kReceiveRows) return;
    CHANNELINFO& a = areas_.m_pChannelInfo[size_t(source)];
    CHANNELINFO& b = areas_.m_pChannelInfo[size_t(target)];
    std::swap(a.DispCh, b.DispCh);
    std::swap(a.Position, b.Position);
    char name[kNameFieldSize];
    std::memcpy(name, a.Name, sizeof name);
    std::memcpy(a.Name, b.Name, sizeof name);
    std::memcpy(b.Name, name, sizeof name);
    ShowRow(source);
    ShowRow(target);
    regist_->ShowName(a.Name);
    regist_->dispChCombo()->setCurrentIndex(a.DispCh - 1);
    regist_->positionCombo()->setCurrentIndex(a.Position - 1);
    {
        // The selection signal is held back so the row is loaded and tuned once, by the call at
        // the end.
        const QSignalBlocker block(list_);
        list_->selectRow(target);
    }
    OnRowSelected(target);
}

// Turns a left-button drag over the list into a swap of two rows. The press is passed on so the
// table selects the row as usual; once dragging, moves and the release are consumed here.
bool CChannelSettingDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != list_->viewport()) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) dragStart_ = me->position().toPoint();
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!(me->buttons() & Qt::LeftButton)) break;
        if (!dragging_) {
            // Below the system's drag distance it still counts as a click, so a shaky double click
            // doesn't swap rows.
            if ((me->position().toPoint() - dragStart_).manhattanLength() < QApplication::startDragDistance()) break;
            if (regist_->m_nRow < 0) break;
            // The row selected at the press; m_nRow stays on it during the drag because the
            // highlighting below sends no signal.
            dragSource_ = regist_->m_nRow;
            dragging_ = true;
            list_->viewport()->setCursor(Qt::UpArrowCursor);
        }
        const int over = list_->rowAt(me->position().toPoint().y());
        if (over >= 0) {
            // The highlight follows the pointer without tuning to each row passed.
            const QSignalBlocker block(list_);
            list_->selectRow(over);
        }
        return true;
    }
    case QEvent::MouseButtonRelease: {
        if (!dragging_) break;
        auto* me = static_cast<QMouseEvent*>(event);
        dragging_ = false;
        list_->viewport()->unsetCursor();
        const int target = list_->rowAt(me->position().toPoint().y());
        // A release below the last row gives -1 and swaps nothing.
        if (target >= 0) SwapRows(dragSource_, target);
        dragSource_ = -1;
        return true;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

bool CChannelSettingDlg::StartScanPass(uint8_t band) {
    if (!table_.startAutoScan || !buffer_) return false;
    // Clears the previous pass's results. The cable pass reads the whole buffer, and leftover
    // channel numbers would count as found.
    std::fill_n(buffer_.get(), kAutoScanRoom, 0);
    request_.count = kAutoScanRoom;
    request_.band = band;
    return table_.startAutoScan(&request_) != 0;
}

// Handles the end of either pass, told apart by the band in the request. The terrestrial pass may
// start a cable pass and return, in which case the next end message comes back here; otherwise
// AfterScan follows. An end caused by a reservation closes the dialog as cancelled.
void CChannelSettingDlg::OnScanEnd(msg::LParam lparam) {
    if (!buffer_) return;
    // The count comes back from the engine, so it is limited to the buffer's size before it bounds
    // a loop.
    const int count = std::clamp(request_.count, 0, kAutoScanRoom);
    if (lparam == kTuneEndReservation) {
        BoxOn(this, 13, 1, qt::MB_ICONEXCLAMATION);
        done(kScanResultCancelled);
        return;
    }
    if (request_.band == kTerrestrialBand) {
        viewable_.fill(0);
        int found = 0, first = 0;
        for (int i = 0; i < count; ++i) {
            const int32_t v = buffer_[size_t(i)];
            // Terrestrial channel v is row v - 1; other values are skipped.
            if (v < 1 || v > kTerrestrialRows) continue;
            viewable_[size_t(v - 1)] = 1;
            if (found++ == 0) first = v;
        }
        if (found > 0 && table_.tune) {
            // Tunes to the first channel found, so a picture shows while the question is up.
            table_.tune(kTerrestrialBand, first);
            firstTerrestrial_ = first;
        }
        terrestrialFound_ = found;
        if (BoxOn(this, 4, 3, qt::MB_YESNO | qt::MB_ICONQUESTION | qt::MB_DEFBUTTON2) == qt::IDYES) {
            if (StartScanPass(kCableBand)) {
                status_->setText(QString::fromUtf8(ScanString(9)));
                progress_->setValue(0);
                return;
            }
        } else if (found == 0) {
            BoxOn(this, 12, 3, qt::MB_ICONEXCLAMATION);
        }
    } else {
        int found = 0;
        for (int i = 0; i < kAutoScanRoom; ++i) {
            const int32_t v = buffer_[size_t(i)];
            if (v < 13 || v > 63) continue;
            // Cable rows follow the terrestrial ones: channel 13 is row 62 and channel 63 is row
            // 112.
            viewable_[size_t(v + 49)] = 1;
            ++found;
        }
        // The terrestrial pass put off its own nothing-found message when the cable pass began, so
        // both counts are judged here.
        if (terrestrialFound_ + found == 0) BoxOn(this, 12, 3, qt::MB_ICONEXCLAMATION);
        if (found > 0 && table_.tune) table_.tune(kTerrestrialBand, firstTerrestrial_);
    }
    AfterScan();
}

// Brings the dialog from scanning to editing. The list is rebuilt with the scan's flags, then an
// area is settled: the caller's area code first, next the stored area, and failing both the user
// is asked to choose one.
void CChannelSettingDlg::AfterScan() {
    status_->clear();
    SetMainControlsEnabled(true);
    if (table_.autoScanHook) table_.autoScanHook(1);
    if (!FillList(true)) return;
    int preset = -1;
    if (table_.areaCode != 0)
        for (int a = 0; a < areas_.GetAreaNum(); ++a)
            if (int64_t(uint32_t(areas_.GetAreaCode(a))) == int64_t(table_.areaCode)) {
                preset = area_->findText(QString::fromUtf8(areas_.GetAreaName(a)));
                break;
            }
    if (preset >= 0) {
        area_->setCurrentIndex(preset);
        progress_->setValue(0);
        // Setting the index by code doesn't emit activated, so the area's stations are loaded
        // here.
        OnAreaChanged();
    } else if (area_->currentIndex() < 0) {
        BoxOn(this, 5, 3, qt::MB_OK);
        area_->setFocus();
        area_->showPopup();
    } else {
        OnAreaChanged();
    }
    progress_->setValue(0);
}

// The test for a row that can be stored: viewable, with a position in range, a display channel and
// a name.
bool CChannelSettingDlg::IsComplete(int row) {
    const int pos = areas_.GetChannelInfoPosition(row);
    return viewable_[size_t(row)] && pos >= 1 && pos <= kPositionCount && areas_.GetChannelInfoDispCh(row) > 0 &&
           areas_.IsExistChannelInfoName(row);
}

// Checks in turn for an area, at least one complete row and no number used twice; the first
// failure shows its message and leaves the dialog open.
void CChannelSettingDlg::OnOk() {
    if (area_->currentIndex() < 0) {
        BoxOn(this, 6, 3, qt::MB_OK);
        return;
    }
    const QByteArray name = area_->currentText().toUtf8();
    const int area = areas_.GetInfoNoFromAreaName(name.constData());
    if (area < 0) {
        BoxOn(this, 7, 3, qt::MB_OK);
        return;
    }
    bool any = false;
    for (int row = 0; row < kReceiveRows && !any; ++row) any = IsComplete(row);
    if (!any) {
        BoxOn(this, 2, 3, qt::MB_OK);
        return;
    }
    std::array<bool, 125> posUsed{};
    bool posClash = false, dispClash = false;
    std::vector<int> dispSeen;
    for (int row = 0; row < kReceiveRows; ++row) {
        // Hidden rows may share a number, but a viewable row counts here even if it is incomplete
        // and won't be stored.
        if (!viewable_[size_t(row)]) continue;
        const int p = areas_.GetChannelInfoPosition(row);
        if (p >= 1 && p <= kPositionCount) {
            if (posUsed[size_t(p)]) posClash = true;
            posUsed[size_t(p)] = true;
        }
        const int d = areas_.GetChannelInfoDispCh(row);
        // 0 means unassigned, so several rows may have it.
        if (d != 0) {
            if (std::find(dispSeen.begin(), dispSeen.end(), d) != dispSeen.end()) dispClash = true;
            dispSeen.push_back(d);
        }
    }
    if (posClash) {
        BoxOn(this, 10, 3, qt::MB_OK);
        return;
    }
    if (dispClash) {
        BoxOn(this, 11, 3, qt::MB_OK);
        return;
    }
    StoreAndEnd(area);
}

// Only complete rows are written. If the write fails the dialog ends at once and the guide is left
// as it was.
void CChannelSettingDlg::StoreAndEnd(int area) {
    std::vector<StationRow> rows;
    for (int row = 0; row < kReceiveRows; ++row)
        if (IsComplete(row))
            rows.push_back({row, areas_.GetChannelInfoDispCh(row), areas_.GetChannelInfoPosition(row),
                            areas_.GetChannelInfoName(row)});
    const uint32_t areaCode = uint32_t(areas_.GetAreaCode(area));
    if (!WriteStationTable(areaCode, rows)) {
        done(kScanResultStoreFailed);
        return;
    }
    // The guide program learns each station's display channel.
    const std::string folder = GuideLibraryFolder();
    dynlib::Library guide;
    SetCustomChannelFn* setCustom = nullptr;
    // The guide library is optional: without it or its function, setCustom stays null and the
    // stations still count as saved.
    if (!folder.empty() && guide.OpenIn(folder, "epgdataeng.dll") == dynlib::Result::Ok)
        guide.Function("de_SetCustomChannel", setCustom);
    if (setCustom)
        for (const StationRow& r : rows)
            for (int c = 0; c < kAreaChannelMax; ++c)
                if (r.name == areas_.GetArea_ChannelName(area, c)) {
                    setCustom(areas_.GetArea_ChannelDispCh(area, c), r.dispCh);
                    break;
                }
    // setCustom points into the library and must not be called after this.
    guide.Close();
    UpdateGuideArea(areaCode);
    done(kScanResultSaved);
}

void CChannelSettingDlg::OnCancel() { done(kScanResultCancelled); }

void CChannelSettingDlg::keyPressEvent(QKeyEvent* event) {
    // Enter is swallowed so that it can't end the dialog by accident.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) return;
    if (event->key() == Qt::Key_Escape) {
        // The cancel button is disabled during a scan or a registration, and Escape follows it.
        if (cancel_->isEnabled()) OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CChannelSettingDlg::closeEvent(QCloseEvent* event) {
    event->accept();
    // Ends with the cancel result instead of the one QDialog's own close handling would give.
    OnCancel();
}

}  // namespace kiso::scan

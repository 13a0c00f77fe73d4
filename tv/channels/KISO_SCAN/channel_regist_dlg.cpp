/*
 * Edits one row on behalf of the channel-setting dialog, which fills the fields first and then
 * calls Open; Open records them so that unticking or cancelling can go back. Fine tuning writes to
 * the channel table at once, so OnCancel has to write the opening frequency back. The outcome
 * leaves as a message to the report window, and the dialog does not hide itself: the receiver
 * calls Close when it accepts the outcome.
 */
#include "tv/channels/KISO_SCAN/channel_regist_dlg.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

#include "platform/msg/message_queue.h"
#include "platform/qt/message_box.h"
#include "tv/channels/KISO_SCAN/scan_strings.h"
#include "tv/channels/KISO_SCAN/station_table.h"

namespace kiso::scan {
namespace {

// With 150 steps each way, tuning reaches 4500 kHz either side of the standard frequency.
constexpr int kFineStepKhz = 30;
constexpr int kFineStepsMax = 150;

// The station-name combo: opening its list selects the first entry that
// begins with the typed text.
class StationNameCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Choosing the entry replaces the typed text with the full name. Empty text is skipped because
    // every entry starts with it, and the first one would be chosen.
    void showPopup() override {
        const QString typed = currentText();
        if (!typed.isEmpty())
            for (int i = 0; i < count(); ++i)
                if (itemText(i).startsWith(typed)) {
                    setCurrentIndex(i);
                    break;
                }
        QComboBox::showPopup();
    }
};

}  // namespace

void TagControl(QWidget* w, int id) { w->setObjectName(QStringLiteral("ctl%1").arg(id)); }

CFineTuneUpDown::CFineTuneUpDown(QWidget* parent, std::function<void(int)> onStep)
    : QSpinBox(parent), onStep_(std::move(onStep)) {
    setRange(-kFineStepsMax, kFineStepsMax);
    setValue(0);
}

CChannelRegistDlg::CChannelRegistDlg(QWidget* parent, const ChannelSetupTable& table, msg::WindowId report)
    : QDialog(parent), table_(table), report_(report) {
    setWindowTitle(QStringLiteral("チャンネル登録"));
    setModal(false);
    auto* grid = new QGridLayout(this);
    check_ = new QCheckBox(QStringLiteral("視聴"), this);
    input_ = new QLineEdit(this);
    channel_ = new QLineEdit(this);
    name_ = new StationNameCombo(this);
    dispCh_ = new QComboBox(this);
    position_ = new QComboBox(this);
    frequency_ = new QLineEdit(this);
    upDown_ = new CFineTuneUpDown(this, [this](int s) { OnFineTune(s); });
    reset_ = new QPushButton(QStringLiteral("標準の周波数に戻す"), this);
    register_ = new QPushButton(QStringLiteral("登録"), this);
    cancel_ = new QPushButton(QStringLiteral("ｷｬﾝｾﾙ"), this);
    TagControl(check_, 1024);
    TagControl(input_, 1028);
    TagControl(channel_, 1029);
    TagControl(name_, 1009);
    TagControl(dispCh_, 1010);
    TagControl(position_, 1011);
    TagControl(frequency_, 1015);
    TagControl(upDown_, 1014);
    TagControl(reset_, 1022);
    TagControl(register_, 1);
    TagControl(cancel_, 2);
    input_->setReadOnly(true);
    channel_->setReadOnly(true);
    frequency_->setReadOnly(true);
    name_->setEditable(true);
    // Typed names enter the list through ShowName alone, which keeps it sorted; Qt's own insertion
    // on Enter would not.
    name_->setInsertPolicy(QComboBox::NoInsert);
    for (int i = 1; i <= 99; ++i) dispCh_->addItem(QString::number(i));
    for (int i = 1; i <= kPositionCount; ++i) position_->addItem(QString::number(i));

    grid->addWidget(check_, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("入力"), this), 1, 0);
    grid->addWidget(input_, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("受信チャンネル"), this), 2, 0);
    grid->addWidget(channel_, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("放送局名"), this), 3, 0);
    grid->addWidget(name_, 3, 1);
    grid->addWidget(new QLabel(QStringLiteral("表示チャンネル"), this), 4, 0);
    grid->addWidget(dispCh_, 4, 1);
    grid->addWidget(new QLabel(QStringLiteral("ポジション"), this), 5, 0);
    grid->addWidget(position_, 5, 1);
    grid->addWidget(new QLabel(QStringLiteral("受信状態の微調整"), this), 6, 0);
    grid->addWidget(frequency_, 6, 1);
    grid->addWidget(upDown_, 6, 2);
    grid->addWidget(new QLabel(QStringLiteral("kHz"), this), 6, 3);
    grid->addWidget(reset_, 7, 1);
    grid->addWidget(new QLabel(QStringLiteral("[ 視聴 ]\n[ 放送局名 ]\n[ 表示チャンネル ]\n[ ポジション ]\n"
                                              "[ 受信状態の微調整 ]\n\n[ 登録 ]"),
                               this),
                    8, 0);
    grid->addWidget(new QLabel(QStringLiteral("チェックを付けると視聴可能、外すと視聴不可にします。\n"
                                              "放送局名がリストに無いときは手入力も出来ます。\n"
                                              "新聞や雑誌の番組表で記載される各放送局のチャンネル番号です。\n"
                                              "テレビのリモコンの番号に相当する番号です。\n"
                                              "電波の状態に合わせて受信状態を微調整することが出来ます。\n"
                                              "設定を誤ったときは標準の周波数に戻してください。\n"
                                              "この設定内容を有効にして登録画面を閉じます。"),
                               this),
                    8, 1, 1, 3);
    grid->addWidget(register_, 9, 1);
    grid->addWidget(cancel_, 9, 2);

    // Runs before the signals are connected, so no slot sees the half-built state; the button is
    // set once at the end instead.
    ClearChoices();
    SetCombosEnabled(false);
    connect(check_, &QCheckBox::toggled, this, [this](bool on) { OnViewableToggled(on); });
    for (QComboBox* c : {name_, dispCh_, position_}) {
        // The text signal rather than the index signal, so that typing a name by hand also updates
        // the button.
        connect(c, &QComboBox::currentTextChanged, this, [this] { UpdateRegisterButton(); });
    }
    connect(reset_, &QPushButton::clicked, this, [this] { OnResetFrequency(); });
    connect(register_, &QPushButton::clicked, this, [this] { OnRegister(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { OnCancel(); });
    UpdateRegisterButton();
}

// The negative row markers are read as row 0, which keeps the row lookup in range when no row is
// chosen.
int CChannelRegistDlg::Kind() const { return KindOfRow(std::max(m_nRow, 0)); }
int CChannelRegistDlg::Channel() const { return ChannelOfRow(std::max(m_nRow, 0)); }

bool CChannelRegistDlg::AllTexts() const {
    return !name_->currentText().isEmpty() && !dispCh_->currentText().isEmpty() &&
           !position_->currentText().isEmpty();
}

void CChannelRegistDlg::UpdateRegisterButton() { register_->setEnabled(AllTexts()); }

void CChannelRegistDlg::ShowName(const std::string& name) {
    const QString text = QString::fromStdString(name);
    if (text.isEmpty()) {
        name_->setCurrentIndex(-1);
        name_->setEditText(QString());
        return;
    }
    int at = name_->findText(text, Qt::MatchExactly);
    if (at < 0) {
        // Walks to the first entry not less than the new name and inserts there. This finds the
        // right place only as long as the list is already sorted, so names should be added through
        // here.
        at = 0;
        while (at < name_->count() && name_->itemText(at) < text) ++at;
        name_->insertItem(at, text);
    }
    name_->setCurrentIndex(at);
}

void CChannelRegistDlg::ClearChoices() {
    name_->setCurrentIndex(-1);
    name_->setEditText(QString());
    dispCh_->setCurrentIndex(-1);
    position_->setCurrentIndex(-1);
    // Without the blocker the untick would run OnViewableToggled, which puts the remembered
    // opening values back into the combos just emptied.
    const QSignalBlocker block(check_);
    check_->setChecked(false);
}

void CChannelRegistDlg::SetCombosEnabled(bool on) {
    name_->setEnabled(on);
    dispCh_->setEnabled(on);
    position_->setEnabled(on);
}

// Needs m_nRow and the fields set beforehand, since everything remembered here is read from them.
void CChannelRegistDlg::Open() {
    if (auto* p = parentWidget()) move(p->geometry().center() - rect().center());
    show();
    SetCombosEnabled(true);
    openName_ = name_->currentText();
    openDispCh_ = dispCh_->currentIndex();
    openPosition_ = position_->currentIndex();
    // Must be read before the box is ticked below: it tells a row that was viewable but lacked a
    // name or number, which OnRegister and OnViewableToggled treat differently.
    viewableIncomplete_ = check_->isChecked() && !AllTexts();
    {
        const QSignalBlocker block(check_);
        check_->setChecked(true);
    }
    openFrequency_ = table_.getFrequency ? table_.getFrequency(Kind(), Channel()) : 0;
    standardFrequency_ = table_.getStandardFrequency ? table_.getStandardFrequency(Kind(), Channel()) : 0;
    // Whole steps, remainder dropped: 100 kHz above standard gives 3. The spin box's range limits
    // larger offsets.
    upDown_->setValue((openFrequency_ - standardFrequency_) / kFineStepKhz);
    UpdateRegisterButton();
}

// Sends no report, so the owner can call it after either outcome.
void CChannelRegistDlg::Close() {
    hide();
    SetCombosEnabled(false);
    ClearChoices();
}

void CChannelRegistDlg::OnViewableToggled(bool checked) {
    if (checked) {
        SetCombosEnabled(true);
        UpdateRegisterButton();
        return;
    }
    // Unticking drops the edits made since opening and shows the opening values, greyed.
    SetCombosEnabled(false);
    ShowName(openName_.toStdString());
    dispCh_->setCurrentIndex(openDispCh_);
    position_->setCurrentIndex(openPosition_);
    if (viewableIncomplete_) {
        ClearChoices();
        // Emptying the combos has just disabled the button through the text signal. It is enabled
        // again so that an incomplete row can be registered as not viewable.
        register_->setEnabled(true);
    }
}

// Does nothing when the channel has no frequency. Otherwise the position is clamped first and the
// frequency derived from it, so the two agree: from 149, a step of 10 stops at 150 and tunes to
// standard plus 4500 kHz.
void CChannelRegistDlg::OnFineTune(int steps) {
    if (!table_.getFrequency || table_.getFrequency(Kind(), Channel()) == 0) return;
    const int pos = std::clamp(upDown_->value() + steps, -kFineStepsMax, kFineStepsMax);
    const int frequency = standardFrequency_ + pos * kFineStepKhz;
    upDown_->setValue(pos);
    if (table_.setFrequency) table_.setFrequency(Kind(), Channel(), frequency);
    frequency_->setText(QString::number(frequency));
}

void CChannelRegistDlg::OnResetFrequency() {
    const int standard = table_.getStandardFrequency ? table_.getStandardFrequency(Kind(), Channel()) : 0;
    if (standard == 0) return;
    // Takes effect at once like a fine-tuning step, and is likewise undone by OnCancel.
    if (table_.setFrequency) table_.setFrequency(Kind(), Channel(), standard);
    frequency_->setText(QString::number(standard));
    upDown_->setValue(0);
}

void CChannelRegistDlg::OnRegister() {
    if (!check_->isChecked() && AllTexts()) {
        // A row made not viewable keeps its assignment in its slot; only
        // the flag is registered.
        msg::SendMessage(report_, kRegistRegister, msg::WParam(-1), -1);
        return;
    }
    if (AllTexts()) {
        // Puts a hand-typed name into the list, so it is offered for other rows too.
        ShowName(name_->currentText().toStdString());
        // Combo indexes are sent, not the numbers shown: display channel 5 goes out as 4.
        msg::SendMessage(report_, kRegistRegister, msg::WParam(int64_t(dispCh_->currentIndex())),
                         position_->currentIndex());
        return;
    }
    // With a text missing, a row that was not incomplete at opening has nothing to register, so
    // this counts as a cancel.
    if (!viewableIncomplete_) {
        OnCancel();
        return;
    }
    // Here at least one text is missing, so an index may be -1; the receiver then changes the
    // viewable flag alone.
    msg::SendMessage(report_, kRegistRegister, msg::WParam(int64_t(dispCh_->currentIndex())),
                     position_->currentIndex());
}

void CChannelRegistDlg::OnCancel() {
    if (table_.setFrequency) table_.setFrequency(Kind(), Channel(), openFrequency_);
    msg::SendMessage(report_, kRegistCancelled, 0, 0);
}

void CChannelRegistDlg::keyPressEvent(QKeyEvent* event) {
    // Enter is consumed here even when the button is disabled, so QDialog does not press a default
    // button of its own.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (register_->isEnabled()) OnRegister();
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        // Goes through OnCancel because QDialog's own Escape would hide the dialog without
        // restoring the frequency or telling the owner, whose event loop waits for the report.
        OnCancel();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CChannelRegistDlg::closeEvent(QCloseEvent* event) {
    // The close is refused and turned into a cancel; the owner hides the dialog after the report.
    event->ignore();
    OnCancel();
}

}  // namespace kiso::scan

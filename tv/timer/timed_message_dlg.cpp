/*
 * Shows a modal message box with one or two buttons that can also end by itself after a set time.
 * The caller sets content, positions and time limit first; DoModal then lays the box out from the
 * stored style, starts the timer, runs the dialog's loop and takes the timer down again. The ways
 * out meet in QDialog's result: 1 and 2 for the buttons, the preset number for the time limit and
 * 0 for a plain close. The limit runs on a window of the thread's message queue, whose id in
 * timer_window_ tells whether there is anything to take down.
 */
#include "tv/timer/timed_message_dlg.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>

#include "platform/msg/message_queue.h"

namespace kiso::timer {
namespace {

constexpr uint64_t kTimeLimitTimer = 1;
constexpr int kTimedBoxWidth = 460;
constexpr int kTimedBoxHeight = 120;
constexpr int kTimedButtonWidth = 80;
constexpr int kTimedButtonHeight = 25;
constexpr int kTimedIconSize = 32;

// None would fall into the default with Information, but Prepare asks only when there is an icon.
QStyle::StandardPixmap PixmapOf(CTimedMessageDlg::Icon icon) {
    switch (icon) {
        case CTimedMessageDlg::Icon::Stop: return QStyle::SP_MessageBoxCritical;
        case CTimedMessageDlg::Icon::Question: return QStyle::SP_MessageBoxQuestion;
        case CTimedMessageDlg::Icon::Exclamation: return QStyle::SP_MessageBoxWarning;
        default: return QStyle::SP_MessageBoxInformation;
    }
}

}  // namespace

CTimedMessageDlg::CTimedMessageDlg(QWidget* parent, std::string yes_text, std::string no_text)
    : QDialog(parent), yes_text_(std::move(yes_text)), no_text_(std::move(no_text)) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setFixedSize(kTimedBoxWidth, kTimedBoxHeight);
    // Qt deletes child widgets with their parent, so the destructor has none to free.
    icon_label_ = new QLabel(this);
    icon_label_->setGeometry(15, 12, kTimedIconSize, kTimedIconSize);
    icon_label_->hide();
    text_ = new QPlainTextEdit(this);
    text_->setReadOnly(true);
    text_->setFrameShape(QFrame::NoFrame);
    // The icon ends at x 47, so the text starts clear of it; its width of 390 ends at 450, 10
    // short of the right edge.
    text_->setGeometry(60, 10, kTimedBoxWidth - 70, 60);
    first_ = new QPushButton(QStringLiteral("OK"), this);
    second_ = new QPushButton(QString::fromUtf8("ｷｬﾝｾﾙ"), this);
    for (QPushButton* b : {first_, second_}) {
        b->resize(kTimedButtonWidth, kTimedButtonHeight);
        b->hide();
    }
    // Button results start at 1 because QDialog gives 0 on reject, and DoModal has to tell the two
    // apart.
    QObject::connect(first_, &QPushButton::clicked, this, [this] { done(1); });
    QObject::connect(second_, &QPushButton::clicked, this, [this] { done(2); });
}

// The timer window's handler holds this, so that window must not outlive the box.
CTimedMessageDlg::~CTimedMessageDlg() { StopTimeLimit(); }

CTimedMessageDlg::Icon CTimedMessageDlg::IconOfStyle(uint32_t style) {
    // Only bits 4-7 count: 0x34 gives 0x30 and so Exclamation, and a value not listed, such as
    // 0x50, gives None.
    switch (style & 0xF0) {
        case 0x10: return Icon::Stop;
        case 0x20: return Icon::Question;
        case 0x30: return Icon::Exclamation;
        case 0x40: return Icon::Information;
        default: return Icon::None;
    }
}

void CTimedMessageDlg::SetContent(const std::string& caption, const std::string& text, uint32_t style,
                                  int timeout_result) {
    setWindowTitle(QString::fromStdString(caption));
    text_->setPlainText(QString::fromStdString(text));
    // Only stored here; Prepare turns it into icon and buttons when DoModal starts.
    style_ = style;
    timeout_result_ = timeout_result;
}

void CTimedMessageDlg::SetButtonPositions(int single_x, int single_y, int first_x, int first_y, int second_x,
                                          int second_y) {
    single_x_ = single_x;
    single_y_ = single_y;
    first_x_ = first_x;
    first_y_ = first_y;
    second_x_ = second_x;
    second_y_ = second_y;
}

void CTimedMessageDlg::Prepare() {
    icon_ = IconOfStyle(style_);
    if (icon_ != Icon::None) {
        icon_label_->setPixmap(style()->standardIcon(PixmapOf(icon_)).pixmap(kTimedIconSize, kTimedIconSize));
        icon_label_->show();
    } else {
        icon_label_->hide();
    }
    const uint32_t buttons = style_ & 0xF;
    if (buttons == 0) {
        first_->move(single_x_, single_y_);
        first_->show();
        second_->hide();
        first_->setDefault(true);
        return;
    }
    first_->move(first_x_, first_y_);
    second_->move(second_x_, second_y_);
    // Style 0x34 leaves 4 here and so shows yes and no; 1 uses the texts the constructor set.
    if (buttons != 1) {
        first_->setText(QString::fromStdString(yes_text_));
        second_->setText(QString::fromStdString(no_text_));
    }
    first_->show();
    second_->show();
    first_->setDefault(true);
}

void CTimedMessageDlg::StartTimeLimit() {
    if (timeout_ms_ == 0) return;
    msg::MessageQueue* queue = msg::MessageQueue::Current();
    // Without a message queue on this thread there is no time limit, and the box waits for the
    // user.
    if (!queue) return;
    timer_window_ = queue->CreateWindow("TimedMessage", "", [this](uint32_t m, msg::WParam w, msg::LParam) {
        if (m == msg::WM_TIMER && w == kTimeLimitTimer) {
            // Stopped before the box ends, so the limit fires once. The window itself is left to
            // StopTimeLimit, outside its own handler.
            msg::KillTimer(timer_window_, kTimeLimitTimer);
            done(timeout_result_);
        }
        return msg::LResult(0);
    });
    msg::SetTimer(timer_window_, kTimeLimitTimer, timeout_ms_);
}

void CTimedMessageDlg::StopTimeLimit() {
    // Makes a second call harmless: the destructor calls this again after DoModal has done so.
    if (timer_window_ == msg::kNoWindow) return;
    msg::KillTimer(timer_window_, kTimeLimitTimer);
    msg::DestroyWindow(timer_window_);
    timer_window_ = msg::kNoWindow;
}

int CTimedMessageDlg::DoModal() {
    Prepare();
    StartTimeLimit();
    // A preset result of 0 can't be told from a plain close and comes back as 2.
    const int result = exec();
    StopTimeLimit();
    // Closed without a button (Escape, the window's close): Cancel.
    return result == 0 ? 2 : result;
}

}  // namespace kiso::timer

/*
 * Runs the Qt adapters on an offscreen QApplication and checks what reaches a window, a box or a
 * widget. Tests that follow messages use Logged, whose window writes what it gets into a string,
 * so one comparison covers content and order. Messages, timers and repaints need a running loop,
 * so a test turns it with RunFor, processEvents or a modal call before it looks at results.
 */
#include "platform/endpoint/endpoint.h"
#include "platform/msg/pumps.h"
#include "platform/process/spawn.h"
#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "platform/qt/tray.h"
#include "platform/qt/window_tokens.h"
#include "platform/testing/qt_run_for.h"
#include "platform/testing/temp_home.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <sys/eventfd.h>
#include <unistd.h>

namespace kiso::qt {
namespace {

void RunFor(int ms) { testing::RunQtFor(ms); }

// Members are built from top to bottom: the queue before the driver that refers to it, and log and
// extra before the window whose callback uses them. Destruction runs the other way, so the driver
// stops before its queue goes.
struct Logged {
    msg::MessageQueue queue;
    QtMessageLoop driver{queue};
    std::string log;
    std::function<void(uint32_t, msg::WParam)> extra;
    msg::WindowId w = queue.CreateWindow("Qt Test", "", [this](uint32_t m, msg::WParam wp, msg::LParam lp) {
        if (!log.empty()) log += ' ';
        // A timer gives T and its id, another message its number, wParam and lParam in decimal:
        // 2080 with 3 and 0 becomes 2080:3:0, timer 1 becomes T1.
        log += m == msg::WM_TIMER ? "T" + std::to_string(wp) : std::to_string(m) + ":" + std::to_string(wp) + ":" +
                                                                   std::to_string(lp);
        if (extra) extra(m, wp);
        return msg::LResult{0};
    });
};

TEST(QtLoop, PostsAndTimersRunUnderAModalDialog) {
    Logged l;
    QDialog dialog;
    l.extra = [&](uint32_t m, msg::WParam) {
        if (m == msg::WM_TIMER) {
            msg::KillTimer(l.w, 1);
            dialog.accept();
        }
    };
    // Fires once exec() below turns the loop, so the post and the timer start while the dialog is
    // already modal.
    QTimer::singleShot(0, [&] {
        msg::PostMessage(l.w, 2080, 3, 0);
        msg::SetTimer(l.w, 1, 30);
    });
    QTimer::singleShot(5000, &dialog, &QDialog::reject);  // a safety net
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(l.log, "2080:3:0 T1");
}

class KeyCounter : public QWidget {
public:
    int keys = 0;

protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
};

TEST(QtLoop, KeysDuringWaitPumpingNeverArrive) {
    Logged l;
    KeyCounter widget;
    widget.show();
    QCoreApplication::postEvent(&widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    msg::PostMessage(l.w, 2080, 1, 0);
    msg::PostMessage(l.w, 0x0005, 0, 0);
    // Delivers 0x0005, logged as 5, although 2080 was posted first, and discards the key press
    // waiting for the widget.
    msg::WaitPumpingMessages(50);
    EXPECT_EQ(l.log, "5:0:0");  // 2080 stays queued
    // Gives a key that was merely delayed the chance to arrive, so a count of 0 means it was
    // dropped; the held 2080 comes through here.
    QCoreApplication::processEvents();
    RunFor(20);
    EXPECT_EQ(widget.keys, 0);
    EXPECT_EQ(l.log, "5:0:0 2080:1:0");
    // Outside the pump the same key does arrive.
    QCoreApplication::postEvent(&widget, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
    QCoreApplication::processEvents();
    EXPECT_EQ(widget.keys, 1);
}

TEST(QtLoop, FdWatchCallsWhenReadable) {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    int calls = 0;
    {
        // Reading sets the eventfd counter back to 0; left unread, the descriptor would stay
        // readable and the callback would run again, taking calls above 1. The block ends the
        // watch before the descriptor is closed.
        FdWatch watch(fd, [&] {
            uint64_t v;
            (void)!::read(fd, &v, sizeof v);
            ++calls;
        });
        uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
        RunFor(30);
    }
    ::close(fd);
    EXPECT_EQ(calls, 1);
}

TEST(QtBoxes, TimedBoxAnswersItsPreset) {
    EXPECT_EQ(MessageBox(nullptr, "あと約3分で予約録画を開始します。", "お知らせ", MB_YESNO | MB_ICONQUESTION, 50, IDNO),
              IDNO);
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", MB_OK | MB_SYSTEMMODAL, 30, IDOK), IDOK);
}

TEST(QtBoxes, StyleCodesChooseButtonsIconAndDefault) {
    struct Seen {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString default_text, window_title;
        int buttons = 0;
        bool modal = false, on_top = false;
    } seen;
    // Queued before the blocking MessageBox call and run by the box's own loop, when the box can
    // be found among the top-level widgets.
    QTimer::singleShot(0, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            seen.icon = box->icon();
            seen.window_title = box->windowTitle();
            seen.buttons = static_cast<int>(box->buttons().size());
            seen.modal = box->windowModality() == Qt::ApplicationModal;
            seen.on_top = box->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
            if (QPushButton* d = box->defaultButton()) {
                seen.default_text = d->text();
                d->click();
            }
        }
    });
    // The second of Yes, No and Cancel is the default, so the click above gives IDNO. A box that
    // nobody clicked would give IDCANCEL after 5 s, which tells the two apart.
    int answer = MessageBox(nullptr, "text", "警告",
                            MB_YESNOCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2 | MB_SYSTEMMODAL, 5000, IDCANCEL);
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.window_title, QString("警告"));
    EXPECT_EQ(seen.buttons, 3);
    EXPECT_TRUE(seen.modal);
    EXPECT_TRUE(seen.on_top);
}

TEST(QtBoxes, HookAnswersAndRecords) {
    std::vector<BoxRequest> seen;
    SetMessageBoxHook([&](const BoxRequest& r) {
        seen.push_back(r);
        return IDYES;
    });
    int answer = MessageBox(nullptr, "終了しますか？", "確認", MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
    // The hook refers to the local seen, so it must be gone before the test returns; it would also
    // answer the boxes of later tests.
    SetMessageBoxHook(nullptr);
    EXPECT_EQ(answer, IDYES);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].caption, "確認");
    EXPECT_EQ(seen[0].text, "終了しますか？");
    EXPECT_EQ(seen[0].style, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
}

TEST(QtBoxes, CloserClosesItsCaptionsAndSparesOthers) {
    DialogCloser closer({"警告", "お知らせ", "確認"});
    QDialog warned, other;
    warned.setWindowTitle("警告");
    other.setWindowTitle("設定");
    warned.show();
    other.show();
    // A box with a closer caption ends as if closed: No for a Yes/No box.
    int answer = MessageBox(nullptr, "text", "確認", MB_YESNO);
    EXPECT_EQ(answer, IDNO);
    RunFor(250);
    EXPECT_FALSE(warned.isVisible());
    EXPECT_TRUE(other.isVisible());
}

TEST(QtTray, FakeDeliversClicksChoicesAndTheTrayComingBack) {
    Logged l;
    FakeTray tray;
    tray.FailAdds(1);
    EXPECT_FALSE(tray.Add(l.w, 0x2780, 352, "Lumora タイマー"));
    EXPECT_TRUE(tray.Add(l.w, 0x2780, 352, "Lumora タイマー"));
    EXPECT_TRUE(tray.Click(msg::WM_LBUTTONDOWN));
    tray.ShowMenu({{623, "予約一覧"}, {0, ""}, {621, "キャンセル"}}, 10, 10);
    EXPECT_FALSE(tray.Choose(999));
    // The refused 999 closed the menu, so it has to be shown again before 623 can be chosen.
    tray.ShowMenu(tray.menu(), 10, 10);
    EXPECT_TRUE(tray.Choose(623));
    tray.ShellRestarted();
    EXPECT_FALSE(tray.shown());
    RunFor(30);
    uint32_t created = msg::RegisterWindowMessage(kTaskbarCreated);
    // 0x2780 is 10112, 513 is WM_LBUTTONDOWN and 273 is WM_COMMAND. The refused choice left no
    // entry.
    EXPECT_EQ(l.log, "10112:352:513 273:623:0 " + std::to_string(created) + ":0:0");
}

TEST(QtEndpoint, QtAndOurTimersRunDuringACrossProcessSend) {
    testing::TempHome temp_home;
    Logged l;
    const char* bin = std::getenv("KISO_TEST_BIN");
    process::Process helper;
    ASSERT_EQ(process::Spawn({std::string(bin ? bin : ".") + "/kiso_window_helper", "Kiso Qt Endpoint Test", "helper"},
                             {}, &helper),
              process::SpawnResult::Ok);
    auto remote = endpoint::WaitForWindow("Kiso Qt Endpoint Test", std::string("helper"), 10000);
    ASSERT_TRUE(remote);
    int qt_ticks = 0;
    QTimer qt_timer;
    QObject::connect(&qt_timer, &QTimer::timeout, [&] { ++qt_ticks; });
    qt_timer.start(20);
    // The send below takes about 300 ms, room for some 15 ticks of a 20 ms timer; asking for 5
    // allows for a slow machine.
    msg::SetTimer(l.w, 1, 20);
    // The helper holds the send in a nested loop for 300 ms.
    EXPECT_EQ(remote->Send(1031, 300, 0), 1);
    msg::KillTimer(l.w, 1);
    EXPECT_GE(qt_ticks, 5);
    size_t ticks = 0;
    for (size_t at = l.log.find("T1"); at != std::string::npos; at = l.log.find("T1", at + 1)) ++ticks;
    EXPECT_GE(ticks, 5u);
    EXPECT_TRUE(remote->Post(1033, 0, 0));
    EXPECT_EQ(helper.Wait(10000), process::WaitResult::Exited);
}

}  // namespace
TEST(QtWindowTokens, SizePictureHookAndFullScreenOfARegisteredWidget) {
    auto widget = std::make_unique<QWidget>();
    widget->resize(200, 100);
    const WindowToken token = RegisterWindow(widget.get());
    ASSERT_NE(token, 0u);
    EXPECT_EQ(WidgetForToken(token), widget.get());
    EXPECT_EQ(WindowClientSize(token), QSize(200, 100));
    widget->show();
    widget->resize(160, 120);
    RunFor(20);
    EXPECT_EQ(WindowClientSize(token), QSize(160, 120));

    QImage picture(160, 120, QImage::Format_RGB32);
    picture.fill(qRgb(10, 200, 30));
    ShowWindowPicture(token, picture);
    RunFor(20);
    // grab() sends the widget a paint event, which the filter answers with the picture; 80, 60 is
    // its centre.
    EXPECT_EQ(widget->grab().toImage().pixel(80, 60), qRgb(10, 200, 30));

    std::vector<QEvent::Type> seen;
    // Showing and painting pass the hook too, so presses alone are counted. False lets the event
    // go on to the widget.
    SetWindowEventHook(token, [&](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) seen.push_back(e->type());
        return false;
    });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 6), QPointF(5, 6), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &press);
    SetWindowEventHook(token, {});
    QApplication::sendEvent(widget.get(), &press);
    EXPECT_EQ(seen.size(), 1u);

    const QRect before = widget->geometry();
    EnterWindowFullScreen(token);
    RunFor(20);
    EXPECT_TRUE(widget->windowFlags() & Qt::FramelessWindowHint);
    LeaveWindowFullScreen(token);
    RunFor(20);
    EXPECT_FALSE(widget->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(widget->geometry().size(), before.size());

    // Destroying the widget erases its entry, so the lookups below answer as for an unknown token.
    // QSize() is -1 by -1, not 0 by 0.
    widget.reset();
    EXPECT_EQ(WidgetForToken(token), nullptr);
    EXPECT_EQ(WindowClientSize(token), QSize());
    ShowWindowPicture(token, picture);  // a gone window is ignored
}

}  // namespace kiso::qt

int main(int argc, char** argv) {
    // GUI tests run on Qt's offscreen platform, also when CTest lists them.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Built after the platform variable is set, since Qt reads it here, and alive through the run,
    // since widgets need it. A platform set by the caller is kept, as setenv with 0 does not
    // overwrite.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

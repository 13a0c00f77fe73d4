// The timed message box: icon and buttons by the style, the answers of its
// buttons, and its own ending on the message queue's clock.
#include "tv/timer/timed_message_dlg.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"

namespace kiso::timer {
namespace {

// Runs the box modally and acts on it once it is shown; the box's answer.
int RunTimedBox(CTimedMessageDlg& box, const std::function<void()>& act) {
    // The zero timer fires once DoModal runs its event loop, so `act` finds the box already up. It
    // must end the box by a click or done(); without a time limit DoModal would otherwise keep the
    // test waiting.
    QTimer::singleShot(0, &box, [&] {
        if (act) act();
    });
    return box.DoModal();
}

TEST(TimedMessage, IconsButtonsAndAnswersByStyle) {
    struct Row {
        uint32_t style;
        CTimedMessageDlg::Icon icon;
        bool second_shown;
        const char* first_text;
        const char* second_text;
        bool click_second;
        int answer;
    };
    // The first hex digit of the style picks the icon and the second the buttons: 0x24 gives 2 for
    // the question and 4 for the pair named in the constructor, while 0x41 gives OK and cancel.
    // 0x50 matches no icon, and a second digit of 0 leaves one button.
    const Row rows[] = {
        {0x30, CTimedMessageDlg::Icon::Exclamation, false, "OK", "ｷｬﾝｾﾙ", false, 1},
        {0x24, CTimedMessageDlg::Icon::Question, true, "はい", "いいえ", true, 2},
        {0x24, CTimedMessageDlg::Icon::Question, true, "はい", "いいえ", false, 1},
        {0x41, CTimedMessageDlg::Icon::Information, true, "OK", "ｷｬﾝｾﾙ", true, 2},
        {0x10, CTimedMessageDlg::Icon::Stop, false, "OK", "ｷｬﾝｾﾙ", false, 1},
        {0x50, CTimedMessageDlg::Icon::None, false, "OK", "ｷｬﾝｾﾙ", false, 1},
    };
    for (const Row& row : rows) {
        CTimedMessageDlg box(nullptr, "はい", "いいえ");
        // The last argument is the preset result, 1. Rows that click the second button expect 2,
        // so the click's answer has to replace it.
        box.SetContent("お知らせ", "一行目\r\n二行目", row.style, 1);
        // The first pair places a button that stands alone; the other two place the first and
        // second button when both are shown.
        box.SetButtonPositions(210, 80, 145, 80, 245, 80);
        bool checked = false;
        const int answer = RunTimedBox(box, [&] {
            EXPECT_EQ(box.icon(), row.icon) << row.style;
            EXPECT_EQ(box.windowTitle(), QString::fromUtf8("お知らせ"));
            EXPECT_TRUE(box.first_button()->isVisible());
            EXPECT_EQ(box.second_button()->isVisible(), row.second_shown) << row.style;
            EXPECT_EQ(box.first_button()->text(), QString::fromUtf8(row.first_text));
            if (row.second_shown) {
                EXPECT_EQ(box.second_button()->text(), QString::fromUtf8(row.second_text));
                EXPECT_EQ(box.first_button()->pos(), QPoint(145, 80));
                EXPECT_EQ(box.second_button()->pos(), QPoint(245, 80));
            } else {
                EXPECT_EQ(box.first_button()->pos(), QPoint(210, 80));
            }
            EXPECT_TRUE(box.text_edit()->isReadOnly());
            checked = true;
            QTest::mouseClick(row.click_second ? box.second_button() : box.first_button(), Qt::LeftButton);
        });
        EXPECT_TRUE(checked);
        EXPECT_EQ(answer, row.answer) << row.style;
    }
}

TEST(TimedMessage, DefaultPlacesOfTheButtons) {
    CTimedMessageDlg box(nullptr, "はい", "いいえ");
    box.SetContent("", "", 0x24, 1);
    RunTimedBox(box, [&] {
        EXPECT_EQ(box.first_button()->pos(), QPoint(110, 0));
        EXPECT_EQ(box.second_button()->pos(), QPoint(210, 0));
        box.done(1);
    });
    // The same box runs again with a one-button style, so the first button has to move from x 110
    // to the lone place at 175.
    box.SetContent("", "", 0x30, 1);
    RunTimedBox(box, [&] {
        EXPECT_EQ(box.first_button()->pos(), QPoint(175, 0));
        box.done(1);
    });
}

// Without a limit the box waits however long the clock runs; with one it
// ends with the preset result once the queue's clock passed it. The test
// program's queue runs on a fake clock.
TEST(TimedMessage, TheTimeLimitRunsOnTheQueuesClock) {
    struct Row {
        uint32_t limit_ms;
        int preset;
        int advance_ms;
        bool ends;
    };
    // 59000 ms falls short of the 60000 ms limit and 60001 passes it by one; a limit of 0 means
    // none, so a whole hour leaves the box open.
    const Row rows[] = {{60000, 1, 59000, false}, {60000, 1, 60001, true}, {0, 1, 3600000, false}};
    for (const Row& row : rows) {
        CTimedMessageDlg box(nullptr, "はい", "いいえ");
        box.SetContent("確認", "本文", 0x30, row.preset);
        box.SetTimeout(row.limit_ms);
        bool ended_by_limit = false;
        QTimer::singleShot(0, &box, [&] {
            msg::MessageQueue* q = msg::MessageQueue::Current();
            ASSERT_NE(q, nullptr);
            auto* clock = dynamic_cast<clock::FakeClock*>(&q->clock());
            ASSERT_NE(clock, nullptr);
            clock->Advance(std::chrono::milliseconds(row.advance_ms));
            // Moving the fake clock lets no real time pass, so the queue is woken to look at its
            // timers again, and the wait keeps Qt's loop running for the ending to be delivered.
            q->Wake();
            QTest::qWait(100);
            ended_by_limit = !box.isVisible();
            // 7 differs from the preset 1, so the answer tells an ending by the limit from one
            // made here.
            if (box.isVisible()) box.done(7);
        });
        const int answer = box.DoModal();
        EXPECT_EQ(ended_by_limit, row.ends) << row.limit_ms << " " << row.advance_ms;
        EXPECT_EQ(answer, row.ends ? row.preset : 7);
    }
}

}  // namespace
}  // namespace kiso::timer

// The timer's dialogs under Qt (offscreen unless the test run says
// otherwise), with the thread's message queue driven by Qt's loop. The
// queue's timers run on a fake clock that the tests move on.
#include <QApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/qt/message_loop.h"

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    ::setenv("TZ", "JST-9", 1);
    ::tzset();
    kiso::clock::FakeClock queue_clock(std::chrono::system_clock::from_time_t(1900000000), 5000);
    kiso::msg::MessageQueue queue(queue_clock);
    kiso::qt::QtMessageLoop loop(queue);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

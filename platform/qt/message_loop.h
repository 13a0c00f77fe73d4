// Stands in for the Windows message loop under Qt 6 Widgets: the thread's
// MessageQueue is driven from Qt's event loop, so posts, sends and timers of
// our windows run while Qt runs, nested loops (modal dialogs, menus)
// included. The filtered pumps of platform/msg run Qt's repaint work in
// their rounds and throw user input away. Descriptors of the platform base
// (power events, endpoints) are watched on Qt's loop with FdWatch.
#pragma once

#include "platform/msg/message_queue.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <functional>
#include <memory>

namespace kiso::qt {

class QtMessageLoop {
public:
    // Drives `queue` (the calling thread's, which must be Qt's GUI thread)
    // for as long as this object lives.
    explicit QtMessageLoop(msg::MessageQueue& queue);
    ~QtMessageLoop();
    QtMessageLoop(const QtMessageLoop&) = delete;
    QtMessageLoop& operator=(const QtMessageLoop&) = delete;

private:
    void Drive();
    void ArmTimer();

    msg::MessageQueue& queue_;
    QSocketNotifier notifier_;
    QTimer timer_;
};

// One round of Qt's own work without user input: every pending event is
// processed, but key, mouse, wheel, touch and context-menu events are
// dropped, never delivered later.
void RunRepaintRound();

// Waits in a nested Qt loop (user input held back) until `fd` is readable
// or the time-out passed; our queue keeps running meanwhile. QtMessageLoop
// makes it the queue's wait for cross-process sends.
bool WaitInQtLoop(int fd, uint32_t timeout_ms);

// Calls `on_readable` on Qt's loop whenever `fd` is readable.
class FdWatch {
public:
    FdWatch(int fd, std::function<void()> on_readable);
    void SetEnabled(bool on) { notifier_.setEnabled(on); }

private:
    QSocketNotifier notifier_;
};

}  // namespace kiso::qt

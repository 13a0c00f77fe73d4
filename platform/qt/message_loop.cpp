/*
 * Lets a message queue run inside the Qt event loop. The queue's wake descriptor and a single-shot
 * timer set to its next deadline both lead to Drive(), which dispatches what is pending and sets
 * the timer again. The two hooks given to the queue, RunRepaintRound() and WaitInQtLoop(), process
 * Qt events for one round or wait on a descriptor while Qt goes on working.
 */
#include "platform/qt/message_loop.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <poll.h>

namespace kiso::qt {

namespace {

bool IsUserInput(QEvent::Type t) {
    switch (t) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::NonClientAreaMouseMove:
        case QEvent::Wheel:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::ContextMenu:
            return true;
        default:
            return false;
    }
}

class InputEater final : public QObject {
public:
    bool eventFilter(QObject*, QEvent* e) override { return IsUserInput(e->type()); }
};

}  // namespace

void RunRepaintRound() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    InputEater eater;
    // A filter on the application sees events before their receivers do; input met in this round
    // is dropped, not kept for later.
    app->installEventFilter(&eater);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    app->removeEventFilter(&eater);
}

bool WaitInQtLoop(int fd, uint32_t timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    // A descriptor that is ready already needs no nested loop, so no Qt events run in that case.
    if (::poll(&p, 1, 0) > 0) return true;
    QEventLoop loop;
    bool ready = false;
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        ready = true;
        loop.quit();
    });
    QTimer timer;
    if (timeout_ms != msg::kInfinite) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(static_cast<int>(std::min<uint32_t>(timeout_ms, 1u << 30)));
    }
    // Input waits until the send is over, as it did while a send blocked.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    return ready;
}

QtMessageLoop::QtMessageLoop(msg::MessageQueue& queue)
    : queue_(queue), notifier_(queue.wake_fd(), QSocketNotifier::Read) {
    timer_.setSingleShot(true);
    QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Drive(); });
    QObject::connect(&timer_, &QTimer::timeout, [this] { Drive(); });
    queue_.SetHostRound(&RunRepaintRound);
    queue_.SetHostWait(&WaitInQtLoop);
    ArmTimer();
}

QtMessageLoop::~QtMessageLoop() {
    queue_.SetHostRound(nullptr);
    queue_.SetHostWait(nullptr);
}

void QtMessageLoop::Drive() {
    // A filtered pump owns the queue while it runs; it wakes us at its end.
    if (queue_.InFilteredPump()) {
        // The notifier fires for as long as the descriptor is readable, so it is switched off and
        // Drive() tried again after 10 ms. With timer_ as context, the retry is dropped once this
        // object is gone.
        notifier_.setEnabled(false);
        QTimer::singleShot(10, &timer_, [this] {
            notifier_.setEnabled(true);
            Drive();
        });
        return;
    }
    queue_.DispatchPending();
    ArmTimer();
}

void QtMessageLoop::ArmTimer() {
    // The cap of 2^30 ms, about 12 days, fits an int; a later deadline only makes Drive() run
    // early and arm the timer again.
    if (auto ms = queue_.MsUntilNextTimer()) timer_.start(static_cast<int>(std::min<uint32_t>(*ms, 1u << 30)));
    else timer_.stop();
}

FdWatch::FdWatch(int fd, std::function<void()> on_readable) : notifier_(fd, QSocketNotifier::Read) {
    // The callback has to consume what is readable; the notifier fires again while data is left.
    QObject::connect(&notifier_, &QSocketNotifier::activated, [cb = std::move(on_readable)] { cb(); });
}

}  // namespace kiso::qt

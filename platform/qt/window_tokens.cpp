/*
 * Keeps a shared entry for a registered widget and acts on the widget through that entry's event
 * filter. Other threads find the entry by token and change its picture or hook under its own lock;
 * the filter reads them when events arrive. Changes to the widget itself go through
 * OnWidgetThread. The table's lock covers the lookup, not the work that follows.
 */
#include "platform/qt/window_tokens.h"

#include <QEvent>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QWidget>

#include <map>
#include <memory>
#include <mutex>

namespace kiso::qt {

namespace {

class WindowEntry;

// The process's table of registered windows.
struct WindowTokenTable {
    std::mutex mu;
    std::map<WindowToken, std::shared_ptr<WindowEntry>> entries;
};

WindowTokenTable& Tokens() {
    static WindowTokenTable table;
    return table;
}

// Watches one widget: its size, the picture covering it and the hook.
class WindowEntry final : public QObject {
public:
    explicit WindowEntry(QWidget* w) : widget(w), size(w->size()) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != widget) return false;
        if (event->type() == QEvent::Resize) {
            // Recorded before the hook is asked, so the size stays right even when the hook eats
            // the resize.
            std::lock_guard lock(mu);
            size = static_cast<QResizeEvent*>(event)->size();
        }
        WindowEventHook h;
        {
            std::lock_guard lock(mu);
            // Copied so that it runs without the lock: a hook that asks WindowClientSize for the
            // same token would otherwise lock mu twice on one thread.
            h = hook;
        }
        if (h && h(event)) return true;
        if (event->type() == QEvent::Paint) {
            QImage p;
            {
                std::lock_guard lock(mu);
                p = picture;
            }
            if (!p.isNull()) {
                QPainter painter(widget);
                painter.drawImage(QPoint(0, 0), p);
                // Keeps the widget's own paintEvent from drawing over the picture.
                return true;
            }
        }
        return false;
    }

    QPointer<QWidget> widget;
    std::mutex mu;
    QSize size;
    QImage picture;
    WindowEventHook hook;
    // This and the two saved values need no lock, as they are used only in functions run on the
    // widget's thread.
    bool fullScreen = false;
    Qt::WindowFlags savedFlags;
    QRect savedGeometry;
};

// The returned pointer keeps the entry alive after the lock is released, even if the widget goes
// and the table drops it.
std::shared_ptr<WindowEntry> Entry(WindowToken token) {
    auto& t = Tokens();
    std::lock_guard lock(t.mu);
    auto it = t.entries.find(token);
    return it == t.entries.end() ? nullptr : it->second;
}

// Runs fn on the widget's thread (at once when already there).
template <typename Fn>
void OnWidgetThread(const std::shared_ptr<WindowEntry>& e, Fn fn) {
    if (!e || !e->widget) return;
    // From another thread the call is queued. The captured e keeps the entry until it runs, and
    // the widget is checked again because it may be destroyed in between.
    QMetaObject::invokeMethod(e.get(), [e, fn] {
        if (e->widget) fn(*e);
    });
}

}  // namespace

WindowToken RegisterWindow(QWidget* widget) {
    if (!widget) return 0;
    const WindowToken token = static_cast<WindowToken>(widget->winId());
    // The entry is a QObject of the widget's thread: it goes by deleteLater.
    std::shared_ptr<WindowEntry> entry(new WindowEntry(widget), [](WindowEntry* e) { e->deleteLater(); });
    // Must precede installEventFilter, since Qt does not run a filter that lives in another thread
    // than the watched object.
    entry->moveToThread(widget->thread());
    widget->installEventFilter(entry.get());
    // Captures the token, not the entry, which would otherwise keep itself alive.
    QObject::connect(widget, &QObject::destroyed, entry.get(), [token] {
        auto& t = Tokens();
        std::lock_guard lock(t.mu);
        t.entries.erase(token);
    });
    auto& t = Tokens();
    std::lock_guard lock(t.mu);
    t.entries[token] = std::move(entry);
    return token;
}

QWidget* WidgetForToken(WindowToken token) {
    auto e = Entry(token);
    return e ? e->widget.data() : nullptr;
}

QSize WindowClientSize(WindowToken token) {
    auto e = Entry(token);
    if (!e) return {};
    std::lock_guard lock(e->mu);
    return e->size;
}

void ShowWindowPicture(WindowToken token, const QImage& picture) {
    auto e = Entry(token);
    if (!e) return;
    {
        std::lock_guard lock(e->mu);
        e->picture = picture;
    }
    OnWidgetThread(e, [](WindowEntry& w) { w.widget->update(); });
}

void SetWindowEventHook(WindowToken token, WindowEventHook hook) {
    auto e = Entry(token);
    if (!e) return;
    std::lock_guard lock(e->mu);
    e->hook = std::move(hook);
}

void EnterWindowFullScreen(WindowToken token) {
    OnWidgetThread(Entry(token), [](WindowEntry& w) {
        // A second call would save the frameless flags over the original ones, and leaving could
        // not restore them.
        if (w.fullScreen) return;
        w.fullScreen = true;
        w.savedFlags = w.widget->windowFlags();
        w.savedGeometry = w.widget->geometry();
        w.widget->setWindowFlags(w.savedFlags | Qt::FramelessWindowHint);
        w.widget->showFullScreen();
    });
}

void LeaveWindowFullScreen(WindowToken token) {
    OnWidgetThread(Entry(token), [](WindowEntry& w) {
        if (!w.fullScreen) return;
        w.fullScreen = false;
        w.widget->setWindowFlags(w.savedFlags);
        w.widget->setGeometry(w.savedGeometry);
        // setWindowFlags hides the widget, so it has to be shown again.
        w.widget->show();
    });
}

}  // namespace kiso::qt

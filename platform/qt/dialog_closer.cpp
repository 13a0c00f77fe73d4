/*
 * Compares the titles of the application's visible top-level dialogs with a list of captions, on a
 * timer and on a direct call, and closes each exact match.
 */
#include "platform/qt/dialog_closer.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <algorithm>

namespace kiso::qt {

DialogCloser::DialogCloser(std::vector<std::string> captions, int interval_ms) {
    for (auto& c : captions) captions_.push_back(QString::fromStdString(c));
    QObject::connect(&timer_, &QTimer::timeout, [this] { CloseNow(); });
    timer_.start(interval_ms);
}

int DialogCloser::CloseNow() {
    int closed = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (!d || !d->isVisible()) continue;
        if (std::find(captions_.begin(), captions_.end(), d->windowTitle()) == captions_.end()) continue;
        // close() answers false when the dialog ignores its close event; reject() is then tried.
        if (!d->close()) d->reject();
        ++closed;
    }
    return closed;
}

}  // namespace kiso::qt

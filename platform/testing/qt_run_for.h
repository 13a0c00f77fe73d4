// Test support for Qt programs: runs Qt's event loop for a while.
#pragma once

#include <QEventLoop>
#include <QTimer>

namespace kiso::testing {

inline void RunQtFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace kiso::testing

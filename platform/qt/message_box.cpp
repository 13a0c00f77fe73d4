/*
 * Turns a style code into a QMessageBox, runs it modally and maps the button pressed back to a
 * result code. A hook, when set, takes the request instead and no box is built. ButtonsOf() ties
 * each result code to a Qt button, and its order also decides what the default-button number means
 * and what ClosedAnswer() falls back on.
 */
#include "platform/qt/message_box.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <mutex>
#include <utility>
#include <vector>

namespace kiso::qt {

namespace {

struct HookSlot {
    std::mutex mu;
    BoxHook hook;
};

HookSlot& Hook() {
    static HookSlot slot;
    return slot;
}

struct ButtonSpec {
    int id;
    QMessageBox::StandardButton standard;
};

// A low-nibble value without a case of its own, MB_OK included, gives a single OK button, so the
// list is never empty, as ClosedAnswer() needs for back().
std::vector<ButtonSpec> ButtonsOf(uint32_t style) {
    switch (style & 0xF) {
        case MB_OKCANCEL: return {{IDOK, QMessageBox::Ok}, {IDCANCEL, QMessageBox::Cancel}};
        case MB_ABORTRETRYIGNORE:
            return {{IDABORT, QMessageBox::Abort}, {IDRETRY, QMessageBox::Retry}, {IDIGNORE, QMessageBox::Ignore}};
        case MB_YESNOCANCEL:
            return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}, {IDCANCEL, QMessageBox::Cancel}};
        case MB_YESNO: return {{IDYES, QMessageBox::Yes}, {IDNO, QMessageBox::No}};
        case MB_RETRYCANCEL: return {{IDRETRY, QMessageBox::Retry}, {IDCANCEL, QMessageBox::Cancel}};
        default: return {{IDOK, QMessageBox::Ok}};
    }
}

QMessageBox::Icon IconOf(uint32_t style) {
    switch (style & 0xF0) {
        case MB_ICONHAND: return QMessageBox::Critical;
        case MB_ICONQUESTION: return QMessageBox::Question;
        case MB_ICONEXCLAMATION: return QMessageBox::Warning;
        case MB_ICONASTERISK: return QMessageBox::Information;
        default: return QMessageBox::NoIcon;
    }
}

int ClosedAnswer(const std::vector<ButtonSpec>& buttons) {
    for (auto& b : buttons)
        if (b.id == IDCANCEL) return IDCANCEL;
    return buttons.back().id;  // IDOK for an OK box
}

}  // namespace

void SetMessageBoxHook(BoxHook hook) {
    std::lock_guard lock(Hook().mu);
    Hook().hook = std::move(hook);
}

int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, uint32_t style,
               uint32_t timeout_ms, int timeout_result) {
    BoxHook hook;
    {
        // The hook is copied under the lock and called outside it, so a hook may itself call
        // MessageBox() or SetMessageBoxHook() without a deadlock.
        std::lock_guard lock(Hook().mu);
        hook = Hook().hook;
    }
    if (hook) return hook(BoxRequest{caption, text, style, timeout_ms, timeout_result});

    QMessageBox box(IconOf(style), QString::fromStdString(caption), QString::fromStdString(text),
                    QMessageBox::NoButton, owner);
    std::vector<ButtonSpec> buttons = ButtonsOf(style);
    std::vector<std::pair<QAbstractButton*, int>> ids;
    for (auto& b : buttons) ids.emplace_back(box.addButton(b.standard), b.id);
    // MB_DEFBUTTON2 (0x100) gives 1, the second button. A number past the last button leaves the
    // choice to Qt.
    size_t def = (style >> 8) & 0xF;
    if (def < ids.size()) box.setDefaultButton(static_cast<QPushButton*>(ids[def].first));
    if (style & MB_SYSTEMMODAL) {
        box.setWindowModality(Qt::ApplicationModal);
        box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (style & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);

    bool timed_out = false;
    QTimer timer;
    if (timeout_ms) {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &box, [&] {
            timed_out = true;
            box.done(0);
        });
        timer.start(static_cast<int>(timeout_ms));
    }
    box.exec();
    // Must come before the button lookup: done(0) records no click, so the box would otherwise
    // answer as if closed without a button.
    if (timed_out) return timeout_result;
    QAbstractButton* clicked = box.clickedButton();
    for (auto& [button, id] : ids)
        if (button == clicked) return id;
    return ClosedAnswer(buttons);
}

}  // namespace kiso::qt

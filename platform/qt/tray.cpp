/*
 * Turns what happens at a tray icon into messages posted to the window that owns it, once over
 * QSystemTrayIcon and once as a fake driven by tests. Add comes first in both: it stores the
 * owner, callback message and icon id that later clicks and menu choices are posted with. A tray
 * that comes back is announced but not refilled; that takes a new Add.
 */
#include "platform/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPoint>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace kiso::qt {

namespace {

void PostTaskbarCreated(msg::WindowId owner) {
    if (uint32_t m = msg::RegisterWindowMessage(kTaskbarCreated)) msg::PostMessage(owner, m, 0, 0);
}

class SystemTray final : public Tray {
public:
    SystemTray() {
        QObject::connect(&icon_, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason r) {
            uint32_t mouse = 0;
            switch (r) {
                case QSystemTrayIcon::Trigger: mouse = msg::WM_LBUTTONDOWN; break;
                case QSystemTrayIcon::Context: mouse = msg::WM_RBUTTONDOWN; break;
                case QSystemTrayIcon::DoubleClick: mouse = WM_LBUTTONDBLCLK; break;
                default: return;
            }
            if (owner_ != msg::kNoWindow) msg::PostMessage(owner_, callback_, icon_id_, mouse);
        });
        // Read before the first poll, so a tray present from the start is not announced as new. A
        // poll announces the change from absent to present, not a tray that stays.
        available_ = QSystemTrayIcon::isSystemTrayAvailable();
        QObject::connect(&watch_, &QTimer::timeout, [this] {
            bool now = QSystemTrayIcon::isSystemTrayAvailable();
            if (now && !available_ && owner_ != msg::kNoWindow) PostTaskbarCreated(owner_);
            available_ = now;
        });
        watch_.start(2000);
    }

    bool Add(msg::WindowId owner, uint32_t callback_message, uint32_t icon_id, const std::string& tip) override {
        // Stored before the availability check, so that after a failed Add the poll still knows
        // whom to tell when a tray appears.
        owner_ = owner;
        callback_ = callback_message;
        icon_id_ = icon_id;
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return false;
        QIcon icon = QApplication::windowIcon();
        if (icon.isNull() && qApp) icon = qApp->style()->standardIcon(QStyle::SP_ComputerIcon);
        icon_.setIcon(icon);
        icon_.setToolTip(QString::fromStdString(tip));
        icon_.show();
        return icon_.isVisible();
    }
    bool Modify(const std::string& tip) override {
        icon_.setToolTip(QString::fromStdString(tip));
        return icon_.isVisible();
    }
    bool Remove() override {
        icon_.hide();
        return true;
    }
    void ShowMenu(const std::vector<TrayMenuItem>& items, int x, int y) override {
        QMenu menu;
        for (auto& item : items) {
            if (item.id == 0 && item.text.empty()) {
                menu.addSeparator();
                continue;
            }
            QAction* a = menu.addAction(QString::fromStdString(item.text));
            a->setData(item.id);
        }
        // Blocks in a nested loop until the menu closes; null means it was dismissed without a
        // choice. The actions belong to the menu, so chosen stays valid until this method returns.
        QAction* chosen = menu.exec(QPoint(x, y));
        if (chosen && owner_ != msg::kNoWindow) msg::PostMessage(owner_, msg::WM_COMMAND, chosen->data().toUInt(), 0);
    }

private:
    QSystemTrayIcon icon_;
    QTimer watch_;
    bool available_ = false;
    msg::WindowId owner_ = msg::kNoWindow;
    uint32_t callback_ = 0, icon_id_ = 0;
};

}  // namespace

std::unique_ptr<Tray> MakeSystemTray() { return std::make_unique<SystemTray>(); }

bool FakeTray::Add(msg::WindowId owner, uint32_t callback_message, uint32_t icon_id, const std::string& tip) {
    ++adds_;
    // Stored even when the call is set to fail, as in SystemTray, so ShellRestarted can still
    // reach the owner.
    owner_ = owner;
    callback_ = callback_message;
    icon_id_ = icon_id;
    if (fail_adds_ > 0) {
        --fail_adds_;
        return false;
    }
    tip_ = tip;
    shown_ = true;
    return true;
}

bool FakeTray::Modify(const std::string& tip) {
    tip_ = tip;
    return shown_;
}

bool FakeTray::Remove() {
    bool was = shown_;
    shown_ = false;
    return was;
}

void FakeTray::ShowMenu(const std::vector<TrayMenuItem>& items, int, int) {
    menu_ = items;
    menu_open_ = true;
}

bool FakeTray::Click(uint32_t mouse_message) {
    if (!shown_) return false;
    return msg::PostMessage(owner_, callback_, icon_id_, mouse_message);
}

bool FakeTray::Choose(uint32_t id) {
    if (!menu_open_) return false;
    // Closed whatever the id, so one ShowMenu allows one try, even a wrong one.
    menu_open_ = false;
    // Separators are listed with id 0, so 0 is refused although it can be found in the menu.
    bool listed = id != 0 && std::any_of(menu_.begin(), menu_.end(), [&](const TrayMenuItem& i) { return i.id == id; });
    return listed && msg::PostMessage(owner_, msg::WM_COMMAND, id, 0);
}

void FakeTray::ShellRestarted() {
    shown_ = false;
    PostTaskbarCreated(owner_);
}

}  // namespace kiso::qt

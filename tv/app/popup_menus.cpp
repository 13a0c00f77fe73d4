/*
 * Builds each menu as a QMenu whose actions carry a command id as their data, then shows it
 * through Track. The panel and video builders turn flag bits into items and check or disable those
 * that match the current state. Track waits for the user's choice, or takes one from the test
 * hook, and posts the id to the window once the menu is gone. The hook is shared by all
 * CPopupMenus objects.
 */
#include "tv/app/popup_menus.h"

#include "platform/msg/message_queue.h"
#include "tv/app/string_table.h"

#include <QAction>
#include <QPoint>

#include <cstdio>
#include <string>
#include <utility>

namespace kiso::tvapp {
namespace {

CPopupMenus::TrackHook& MenuTrackHook() {
    static CPopupMenus::TrackHook hook;
    return hook;
}

QAction* AddMenuItem(QMenu& menu, const std::string& text, uint32_t id) {
    QAction* a = menu.addAction(QString::fromStdString(text));
    // Stored as an unsigned number because FindMenuItem and Track read it back with toUInt.
    a->setData(QVariant::fromValue(id));
    return a;
}

QAction* AddMenuString(QMenu& menu, uint32_t text_id, uint32_t id) {
    return AddMenuItem(menu, std::string(LoadString(text_id)), id);
}

void CheckMenuItem(QAction* a) {
    // A Qt action has to be checkable before a check mark can show.
    a->setCheckable(true);
    a->setChecked(true);
}

// The stop-recording timer's items: the low byte of the flags is the
// current setting in minutes, the second byte the limit.
void AddStopTimerItems(QMenu& menu, uint32_t flags) {
    struct Item {
        int minutes;
        uint32_t id;
        const char* text;
    };
    static constexpr Item kItems[] = {
        {15, 732, "録画停止 15 分後"}, {30, 734, "録画停止 30 分後"}, {45, 741, "録画停止 45 分後"},
        {60, 737, "録画停止 60 分後"}, {90, 738, "録画停止 90 分後"}, {120, 739, "録画停止120 分後"},
    };
    // Both bytes lie below the menu flags, which begin at 0x10000. Flags 0x43C1E mean current 30
    // and limit 60: 15 and 45 can be chosen, 30 is checked but disabled, and 60, 90 and 120 are
    // disabled, since an item equal to the limit is ruled out too. A limit of 0 disables all six.
    const int current = static_cast<int>(flags & 0xFF);
    const int limit = static_cast<int>((flags >> 8) & 0xFF);
    for (const Item& item : kItems) {
        QAction* a = AddMenuItem(menu, item.text, item.id);
        if (limit <= item.minutes) a->setEnabled(false);
        if (current == item.minutes) {
            CheckMenuItem(a);
            a->setEnabled(false);
        }
    }
    menu.addSeparator();
    QAction* none = AddMenuItem(menu, "録画停止 なし", 740);
    if (current == 0) {
        CheckMenuItem(none);
        none->setEnabled(false);
    }
}

// Null when the item was not added; callers then leave out the check mark.
QAction* FindMenuItem(QMenu& menu, uint32_t id) {
    for (QAction* a : menu.actions())
        if (!a->isSeparator() && a->data().toUInt() == id) return a;
    return nullptr;
}

}  // namespace

std::unique_ptr<QMenu> CPopupMenus::BuildPanelMenu(uint32_t flags) {
    auto menu = std::make_unique<QMenu>();
    if (flags == 0) {
        AddMenuString(*menu, 57456, 720);
        menu->addSeparator();
        AddMenuString(*menu, 57457, 721);
        return menu;
    }
    bool any = false;
    // Puts a separator before each group but the first, whichever groups the flags bring.
    auto group = [&] {
        if (any) menu->addSeparator();
        any = true;
    };
    if (flags & kMenuStopTimer) {
        group();
        AddStopTimerItems(*menu, flags);
    }
    if (flags & kMenuShowPanel) {
        group();
        AddMenuString(*menu, 57458, 726);
    } else if (flags & kMenuHidePanel) {
        group();
        AddMenuString(*menu, 57459, 727);
    }
    if (flags & kMenuChannelWindow) {
        group();
        AddMenuString(*menu, 57483, 729);
    }
    if (flags & kMenuTopmostSet) {
        group();
        // Shares its text with the item below but not its command: the checked form sends 723, the
        // unchecked one 722.
        CheckMenuItem(AddMenuString(*menu, 57460, 723));
    }
    if (flags & kMenuTopmostNotSet) {
        group();
        AddMenuString(*menu, 57460, 722);
    }
    menu->addSeparator();
    AddMenuString(*menu, 57461, 728);
    return menu;
}

std::unique_ptr<QMenu> CPopupMenus::BuildVideoMenu(const VideoMenuBlock& b) {
    auto menu = std::make_unique<QMenu>();
    const uint32_t f = b.flags;
    bool panel_item = true;
    if (f & kMenuShowPanel) AddMenuString(*menu, 57458, 726);
    else if (f & kMenuHidePanel) AddMenuString(*menu, 57459, 727);
    else panel_item = false;
    if (f & kMenuChannelWindow) {
        if (panel_item) menu->addSeparator();
        AddMenuString(*menu, 57483, 729);
        menu->addSeparator();
    } else if (panel_item) {
        menu->addSeparator();
    }

    // The mode items need both bits; kMenuMode4 alone adds none.
    if ((f & kMenuMode2) && (f & kMenuMode1)) {
        auto mode_text = [](const char* name) {
            char text[64];
            // String 57677 serves as the format and takes the name as its one argument; the result
            // is cut at 63 bytes.
            std::snprintf(text, sizeof text, std::string(LoadString(57677)).c_str(), name);
            return std::string(text);
        };
        AddMenuItem(*menu, mode_text("ノーマル"), 750);
        AddMenuItem(*menu, mode_text(b.wide ? "ワイド" : "フル"), 751);
        if (f & kMenuMode4) AddMenuItem(*menu, mode_text("ズーム"), 752);
        menu->addSeparator();
        // Modes other than 2 and 4 check 750. Mode 4 without kMenuMode4 finds no item 752, so
        // nothing is checked.
        const uint32_t checked = b.screen_mode == 2 ? 751 : b.screen_mode == 4 ? 752 : 750;
        if (QAction* a = FindMenuItem(*menu, checked)) CheckMenuItem(a);
    }

    bool two_screen = false;
    if ((f & kMenuTwoScreenSide) || (f & (kMenuTwoScreenMain | kMenuTwoScreenOther))) {
        AddMenuItem(*menu, "２画面モード　なし", 770);
        two_screen = true;
    }
    if (f & kMenuTwoScreenMain) AddMenuItem(*menu, "２画面モード　メイン画面 ： Lumora", 771);
    if (f & kMenuTwoScreenSide) AddMenuItem(*menu, "２画面モード　左右に並べて表示", 772);
    if (f & kMenuTwoScreenOther) AddMenuItem(*menu, "２画面モード　メイン画面 ： Bivista", 773);
    if (two_screen) {
        menu->addSeparator();
        // Child modes up to 2 check 770, the entry for no two-screen display; above 5 nothing is
        // checked.
        if (b.child_mode <= 5) {
            const uint32_t checked = b.child_mode == 3 ? 771 : b.child_mode == 4 ? 772 : b.child_mode == 5 ? 773 : 770;
            if (QAction* a = FindMenuItem(*menu, checked)) CheckMenuItem(a);
        }
        if (b.child_changes_size) {
            // While the child mode changes the screen size, the screen modes can't be chosen. The
            // lookup can fail because those items exist only when both mode bits are set.
            for (auto [bit, id] : {std::pair{kMenuMode1, 750u}, std::pair{kMenuMode2, 751u}, std::pair{kMenuMode4, 752u}})
                if (f & bit)
                    if (QAction* a = FindMenuItem(*menu, id)) a->setEnabled(false);
        }
    }
    AddMenuString(*menu, 57461, 728);
    return menu;
}

std::unique_ptr<QMenu> CPopupMenus::BuildHelpMenu() {
    auto menu = std::make_unique<QMenu>();
    AddMenuItem(*menu, "ユーザー登録", 760);
    menu->addSeparator();
    AddMenuItem(*menu, "お知らせ、Q＆A", 761);
    menu->addSeparator();
    AddMenuItem(*menu, "ヘルプ", 762);
    menu->addSeparator();
    AddMenuString(*menu, 57457, 721);
    menu->addSeparator();
    AddMenuString(*menu, 57461, 728);
    return menu;
}

void CPopupMenus::ShowPanelMenu(uint32_t flags, int x, int y, msg::WindowId window) {
    Track(BuildPanelMenu(flags), x, y, window);
}

void CPopupMenus::ShowVideoMenu(const VideoMenuBlock& block) {
    Track(BuildVideoMenu(block), block.x, block.y, block.window);
}

void CPopupMenus::ShowHelpMenu(int x, int y, msg::WindowId window) { Track(BuildHelpMenu(), x, y, window); }

void CPopupMenus::SetTrackHook(TrackHook hook) { MenuTrackHook() = std::move(hook); }

void CPopupMenus::Track(std::unique_ptr<QMenu> menu, int x, int y, msg::WindowId window) {
    // The member owns the menu while exec runs, which returns only once the menu has closed.
    shown_ = std::move(menu);
    uint32_t chosen = 0;
    if (MenuTrackHook()) {
        chosen = MenuTrackHook()(*shown_);
    } else if (QAction* a = shown_->exec(QPoint(x, y))) {
        // The id is copied out before reset destroys the menu and its actions. It stays 0 when the
        // menu is closed without a choice, and then nothing is posted.
        chosen = a->data().toUInt();
    }
    shown_.reset();
    if (chosen) msg::PostMessage(window, msg::WM_COMMAND, chosen, 0);
}

}  // namespace kiso::tvapp

// The setup check program's steps, run in order when it starts: the TV
// application is installed, the computer's first-setup item has run, no
// audio line of the tuner board is turned down to nothing, and the
// reservation timer starts at log-in (repaired and started where the user
// may); then the version dialog.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace kiso::lmrachk {

class CLmraChkApp {
public:
    CLmraChkApp();

    // Every step; returns when the version dialog is closed, or at once when
    // the application is not installed.
    void InitInstance(QWidget* owner = nullptr);

    // true while one of the first-setup items' class keys names the marker
    // ("chkSurelystr", else "必ず実行") in its default value.
    static bool FirstSetupPending();
    // The mixer findings of the board's lines, shown by their message.
    static void CheckMixer(QWidget* owner);
    // Offers to re-create the timer's autostart entry and starts the timer.
    void RepairTimerShortcut(QWidget* owner);

    const std::string& timer_path() const { return timer_path_; }
    const std::string& timer_class() const { return timer_class_; }

    // Tests replace the administrator test.
    std::function<bool()> is_admin;

private:
    bool ShortcutExists() const;

    std::string timer_path_;   // APP_PATH + the timer program; empty without APP_PATH
    std::string timer_class_;  // APP_TMCLSNAME
};

}  // namespace kiso::lmrachk

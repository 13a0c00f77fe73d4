// The viewer's start-up check of the reservation timer: the computer's
// first-setup item must have run, and the timer must start at log-in (an
// autostart entry) and be running before the viewer does.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace kiso::tvapp {

// Identifier and shown name of the timer's autostart entry.
inline constexpr const char* kTimerAutostartId = "lumora-timer";
inline constexpr const char* kTimerAutostartName = "Lumora タイマー";
inline constexpr const char* kTimerProgram = "kisoTimer";

class CStartupCheck {
public:
    CStartupCheck();

    // 0 while one of the first-setup items still asks to be run (its class
    // key's default value holds "必ず実行"), else 1. Missing keys are skipped.
    static int IsFirstSetupDone();

    // 1: the viewer must quit; 0: start-up goes on.
    int Check(QWidget* owner);

    const std::string& shortcut_path() const { return shortcut_path_; }
    const std::string& timer_path() const { return timer_path_; }
    const std::string& timer_class() const { return timer_class_; }

    // Tests replace the administrator test.
    std::function<bool()> is_admin;

private:
    bool ShortcutExists() const;

    std::string shortcut_path_;  // the user's autostart entry
    std::string timer_path_;     // APP_PATH + kisoTimer; empty without APP_PATH
    std::string timer_class_;    // APP_TMCLSNAME
};

}  // namespace kiso::tvapp

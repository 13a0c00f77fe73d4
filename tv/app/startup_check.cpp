/*
 * Decides at start-up whether the viewer may go on, by way of the first-setup items and the
 * reservation timer's autostart entry. The constructor gathers the timer's path and window class,
 * which Check later uses to register, find and start the timer. Check first stops the viewer if a
 * setup item is pending, then lets it go on for users who are not administrators or when an entry
 * exists. Otherwise it offers to create the entry and, once that is there, looks for a running
 * timer.
 */
#include "tv/app/startup_check.h"

#include "platform/endpoint/endpoint.h"
#include "platform/paths/paths.h"
#include "platform/process/autostart.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/user/user.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/string_table.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <unistd.h>

namespace kiso::tvapp {
namespace {

// Tests for execute permission, not mere existence. An empty path fails, so a timer path left
// empty by the constructor is neither registered nor started.
bool IsFile(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

int Box(QWidget* owner, uint32_t id, uint32_t style) {
    return qt::MessageBox(owner, std::string(LoadString(id)), std::string(LoadString(IDS_CAPTION_APP)), style);
}

}  // namespace

CStartupCheck::CStartupCheck() {
    shortcut_path_ = process::AutostartPath(kTimerAutostartId, process::AutostartScope::User);
    const std::string app_path = CSettingsStore::GetAppPath();
    if (!app_path.empty()) timer_path_ = paths::Join(app_path, kTimerProgram);
    timer_class_ = CSettingsStore::GetTimerClassName();
}

int CStartupCheck::IsFirstSetupDone() {
    constexpr std::string_view kMustRun = "必ず実行";
    for (int n = 0; n <= 9; ++n) {
        char key[64];
        std::snprintf(key, sizeof key, "CLSID\\{2559a1f6-21d7-11d4-bdaf-00c04f60b9f%d}", n);
        std::array<uint8_t, 260> buf{};
        uint32_t size = 0;
        if (!CRegistryKey(key).ReadValue(kRootClassesRoot, "", buf, &size)) continue;
        // The reported size is capped at the buffer's 260 bytes so that the view cannot run past
        // it.
        std::string_view text(reinterpret_cast<const char*>(buf.data()), std::min<size_t>(size, buf.size()));
        if (text.find(kMustRun) != std::string_view::npos) return 0;
    }
    return 1;
}

bool CStartupCheck::ShortcutExists() const {
    return process::HasAutostartEntry(kTimerAutostartId, process::AutostartScope::User) ||
           process::HasAutostartEntry(kTimerAutostartId, process::AutostartScope::AllUsers);
}

int CStartupCheck::Check(QWidget* owner) {
    if (!IsFirstSetupDone()) {
        Box(owner, 57666, qt::MB_ICONEXCLAMATION);
        return 1;
    }
    const bool admin = is_admin ? is_admin() : user::IsAdministrator();
    if (!admin || ShortcutExists()) return 0;

    if (Box(owner, 57663, qt::MB_ICONQUESTION | qt::MB_YESNO) == qt::IDYES && IsFile(timer_path_)) {
        process::AutostartEntry entry;
        entry.name = kTimerAutostartName;
        entry.exec = {timer_path_};
        process::WriteAutostartEntry(kTimerAutostartId, entry, process::AutostartScope::User);
    }
    // Looking again catches a refusal, a program that cannot be run and a failed write alike;
    // start-up still goes on.
    if (!ShortcutExists()) {
        Box(owner, 57664, qt::MB_ICONHAND);
        return 0;
    }
    Box(owner, 57665, qt::MB_ICONASTERISK);
    if (!timer_class_.empty() && endpoint::FindWindow(timer_class_, std::nullopt)) return 0;
    if (IsFile(timer_path_)) {
        process::SpawnOptions options;
        // Detached, because the viewer quits on the 1 returned below and the timer has to outlive
        // it.
        options.detached = true;
        process::Process timer;
        process::Spawn({timer_path_}, options, &timer);
    }
    return 1;
}

}  // namespace kiso::tvapp

/*
 * Leads the user through the setup check with message boxes and ends with a modal version dialog.
 * The constructor resolves the timer's path and window class once, and RepairTimerShortcut relies
 * on both later. InitInstance takes a readable Version value as proof of an installation; a
 * pending first setup replaces the mixer and timer steps but still leads to the dialog. Registry
 * texts come through ReadSetupText, often by way of MachineText, which supplies a fallback.
 */
#include "tv/channels/LmraChk/setup_check.h"

#include <unistd.h>

#include <cstdio>

#include "platform/endpoint/endpoint.h"
#include "platform/paths/paths.h"
#include "platform/process/autostart.h"
#include "platform/process/spawn.h"
#include "platform/qt/message_box.h"
#include "platform/user/user.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/startup_check.h"
#include "tv/channels/LmraChk/lmra_strings.h"
#include "tv/channels/LmraChk/mixer_check.h"
#include "tv/channels/LmraChk/registry_text.h"
#include "tv/channels/LmraChk/version_dialog.h"

namespace kiso::lmrachk {
namespace {

constexpr std::string_view kSettingsKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Settings";
constexpr std::string_view kCommonKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common";
constexpr std::string_view kKisoApiKey = "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI";
constexpr const char* kMustRun = "必ず実行";

// The fallback replaces a value that cannot be read; a value stored as empty text stays empty.
std::string MachineText(std::string_view key, std::string_view name, const char* fallback = "") {
    std::string text;
    return ReadSetupText(tvapp::kRootLocalMachine, key, name, &text) ? text : std::string(fallback);
}

int LmraBox(QWidget* owner, const std::string& text, uint32_t style) {
    return qt::MessageBox(owner, text, std::string(LoadString(IDS_CAPTION)), style);
}

// The file must exist and grant this user execute permission; an empty path fails at once.
bool IsTimerProgram(const std::string& path) { return !path.empty() && ::access(path.c_str(), X_OK) == 0; }

}  // namespace

CLmraChkApp::CLmraChkApp() {
    const std::string app_path = tvapp::CSettingsStore::GetAppPath();
    if (!app_path.empty()) timer_path_ = paths::Join(app_path, tvapp::kTimerProgram);
    timer_class_ = tvapp::CSettingsStore::GetTimerClassName();
}

void CLmraChkApp::InitInstance(QWidget* owner) {
    std::string version;
    if (!ReadSetupText(tvapp::kRootLocalMachine, kSettingsKey, "Version", &version)) {
        LmraBox(owner, std::string(LoadString(IDS_NOT_INSTALLED)), qt::MB_ICONHAND);
        return;
    }
    if (FirstSetupPending()) {
        const std::string first = MachineText(kCommonKey, "chkSurelyMess1", kMustRun);
        const std::string second = MachineText(kCommonKey, "chkSurelyMess2", kMustRun);
        LmraBox(owner, FormatString(IDS_FIRST_SETUP, {first, second}), qt::MB_ICONEXCLAMATION);
    } else {
        CheckMixer(owner);
        RepairTimerShortcut(owner);
    }
    CVersionDialog dialog(CollectVersions(), owner);
    dialog.exec();
}

bool CLmraChkApp::FirstSetupPending() {
    const std::string marker = MachineText(kCommonKey, "chkSurelystr", kMustRun);
    for (int n = 0; n <= 9; ++n) {
        char key[64];
        // The ten keys differ in their last digit alone, from 0 to 9; one that cannot be read is
        // passed over.
        std::snprintf(key, sizeof key, "CLSID\\{2559a1f6-21d7-11d4-bdaf-00c04f60b9f%d}", n);
        std::string text;
        if (!ReadSetupText(tvapp::kRootClassesRoot, key, "", &text)) continue;
        // A substring is enough: the marker 初期設定 is found in PC初期設定.
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

void CLmraChkApp::CheckMixer(QWidget* owner) {
    MixerLines lines;
    // Without a device name there is no card to look for, so the step ends silently. The other
    // names may be empty; their lines are then skipped.
    if (!ReadSetupText(tvapp::kRootLocalMachine, kKisoApiKey, "AudioCapture", &lines.device)) return;
    lines.tuner = MachineText(kKisoApiKey, "AudioCapture In");
    lines.input = MachineText(kKisoApiKey, "AudioCapture LineIn");
    lines.wave = MachineText(kKisoApiKey, "AudioCapture Wave");
    const BoardKind kind = BoardKindOf(MachineText(kCommonKey, "Model"), MachineText(kKisoApiKey, "Hardware"));
    const std::string findings = MixerFindings(lines, kind);
    if (!findings.empty()) LmraBox(owner, FormatString(IDS_MIXER_REPORT, {findings}), qt::MB_ICONEXCLAMATION);
}

bool CLmraChkApp::ShortcutExists() const {
    return process::HasAutostartEntry(tvapp::kTimerAutostartId, process::AutostartScope::User) ||
           process::HasAutostartEntry(tvapp::kTimerAutostartId, process::AutostartScope::AllUsers);
}

void CLmraChkApp::RepairTimerShortcut(QWidget* owner) {
    // An unset is_admin falls back to the platform's user test.
    const bool admin = is_admin ? is_admin() : user::IsAdministrator();
    if (!admin || ShortcutExists()) return;
    // Answering No, or having no executable timer program, writes nothing, and the check below
    // then shows the failure message.
    if (LmraBox(owner, std::string(LoadString(IDS_TIMER_QUESTION)), qt::MB_ICONQUESTION | qt::MB_YESNO) ==
            qt::IDYES &&
        IsTimerProgram(timer_path_)) {
        process::AutostartEntry entry;
        entry.name = tvapp::kTimerAutostartName;
        entry.exec = {timer_path_};
        process::WriteAutostartEntry(tvapp::kTimerAutostartId, entry, process::AutostartScope::User);
    }
    // Success is judged by looking for the entry again, not by the result of the write.
    if (!ShortcutExists()) {
        LmraBox(owner, std::string(LoadString(IDS_TIMER_FAILED)), qt::MB_ICONHAND);
        return;
    }
    LmraBox(owner, std::string(LoadString(IDS_TIMER_REGISTERED)), qt::MB_ICONASTERISK);
    // A window of the timer's class means it already runs. An empty class name skips the lookup,
    // so the program is then started.
    if (!timer_class_.empty() && endpoint::FindWindow(timer_class_, std::nullopt)) return;
    if (IsTimerProgram(timer_path_)) {
        process::SpawnOptions options;
        options.detached = true;
        process::Process timer;
        process::Spawn({timer_path_}, options, &timer);
    }
}

}  // namespace kiso::lmrachk

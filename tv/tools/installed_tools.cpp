/*
 * Answers whether optional parts of the suite are present by combining stored settings with a look
 * at the disk. GetToolProgram reads a folder and a file name from the tool's registry key and
 * joins them; IsDvdRamRecordingAvailable checks a switch before it looks for the client library.
 */
#include "tv/tools/installed_tools.h"

#include <filesystem>
#include <system_error>

#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/settings_values.h"

namespace kiso::tvapp {
namespace {

constexpr size_t kToolValueChars = 259;

}  // namespace

int GetToolProgram(int tool, std::string& path) {
    static constexpr const char* kKeys[] = {
        "Software\\Corvane\\KQ-Castlane\\Settings",
        "Software\\Corvane\\Framewright Studio\\Settings",
        "Software\\Corvane\\DVD-ReelbookSE\\Settings",
        "Software\\Corvane\\Discfun\\Settings",
    };
    path.clear();
    if (tool < 1 || tool > 4) return 0;
    CRegistryKey key(kKeys[tool - 1]);
    std::string folder, exe;
    if (!key.ReadString(kRootLocalMachine, "KQC_Program_Path", kToolValueChars, folder) ||
        !key.ReadString(kRootLocalMachine, "KQC_Program_EXE", kToolValueChars, exe))
        return 0;
    std::string joined = folder;
    // Adds the separator when it is missing, so "/opt/a" and "/opt/a/" both lead to "/opt/a/x" for
    // the file x.
    if (!joined.empty() && joined.back() != '/') joined += '/';
    joined += exe;
    // With an error code the check reports failure as false instead of throwing.
    std::error_code ec;
    if (exe.empty() || !std::filesystem::is_regular_file(joined, ec)) return 0;
    path = joined;
    return 1;
}

// DVD-RAM recording needs only the switch and the recorder's client beside
// the programs; the outside DVD editing tool is not asked for.
int IsDvdRamRecordingAvailable() {
    std::error_code ec;
    return CSettingsStore::Get(values::useDR) != 0 &&
                   std::filesystem::is_regular_file(CSettingsStore::GetAppPath() + "/VrClient.so", ec)
               ? 1
               : 0;
}

}  // namespace kiso::tvapp

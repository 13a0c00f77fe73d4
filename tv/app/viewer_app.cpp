#include "tv/app/viewer_app.h"

#include "platform/endpoint/endpoint.h"
#include "platform/power/inhibit.h"
#include "platform/qt/message_box.h"
#include "tv/app/settings_store.h"
#include "tv/app/startup_check.h"
#include "tv/app/string_table.h"

#include <cstdlib>
#include <ctime>

namespace kiso::tvapp {

uint32_t ParseCommandLine(int, char**, StartOptions&) { return kStartNoArguments; }

bool CKISO_App::MayRun(CNamedMutex& single_instance) {
    CStartupCheck check;
    check.is_admin = hooks_.is_admin;
    if (check.Check(nullptr) == 1) return false;

    const std::string warning(LoadString(IDS_CAPTION_WARNING));
    if (!endpoint::FindWindow(kTimerWindowClass, std::nullopt)) {
        CNamedMutex once;
        if (once.Create(kMessageOnceMutex, 0) == 1)
            qt::MessageBox(nullptr, std::string(LoadString(57454)), warning, qt::MB_ICONEXCLAMATION);
        return false;
    }
    if (single_instance.Create(kViewerMutex, 1) == 0) {
        if (endpoint::FindWindow(kTimerWindowClass, std::nullopt)) {
            if (auto viewer = endpoint::FindWindow(kMainWindowClass, std::string(kMainWindowTitle)))
                viewer->Activate();
        } else {
            qt::MessageBox(nullptr, std::string(LoadString(57452)), warning, qt::MB_ICONEXCLAMATION);
        }
        return false;
    }
    return true;
}

int CKISO_App::InitInstance(int argc, char** argv) {
    // The computer neither sleeps nor blanks the display while the viewer runs.
    std::unique_ptr<power::KeepAwake> own_keep_awake;
    power::KeepAwake* keep_awake = hooks_.keep_awake;
    if (!keep_awake) {
        own_keep_awake = std::make_unique<power::DbusKeepAwake>("kisomain");
        keep_awake = own_keep_awake.get();
    }
    keep_awake->Start("Lumora is showing television");

    CNamedMutex single_instance;
    if (MayRun(single_instance)) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        StartOptions options{};
        auto main_window = std::make_unique<CKISO_MainModule>(hooks_.main);
        uint32_t flags = argc > 1 ? ParseCommandLine(argc, argv, options) : kStartNoArguments;
        if (CSettingsStore::IsModelCairn()) flags |= kStartNetworkModel;
        main_window->SetStart(&options, flags, &single_instance);
        if (hooks_.front_lamp) hooks_.front_lamp(true);
        if (hooks_.run_main) hooks_.run_main(*main_window);
        else main_window->DoModal();
        if (hooks_.front_lamp) hooks_.front_lamp(false);
        main_window.reset();
    }
    single_instance.Close();
    keep_awake->Stop();
    return 0;
}

}  // namespace kiso::tvapp

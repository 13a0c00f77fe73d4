/*
 * Runs one viewer session from start to end. InitInstance keeps the computer awake, has MayRun
 * decide whether this process may go on, then builds the main window, runs it and tears everything
 * down in reverse. Until the main window takes over, a close request reaches CancelStart, which
 * sets start_cancelled_; InitInstance tests that flag before building the window and again before
 * running it.
 */
#include "tv/app/viewer_app.h"

#include "platform/endpoint/endpoint.h"
#include "platform/power/inhibit.h"
#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "tv/app/engine_error_report.h"
#include "tv/app/settings_store.h"
#include "tv/app/startup_check.h"
#include "tv/app/string_table.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace kiso::tvapp {

CKISO_App::CKISO_App(AppHooks hooks) : hooks_(std::move(hooks)) {}
CKISO_App::~CKISO_App() = default;

// A close request before the main window runs closes the boxes of the
// start-up (and any that follow) and ends the viewer as a cancelled start.
void CKISO_App::CancelStart() {
    char buf[16];
    // Empties the descriptor so the same request does not fire the watch again. It must be
    // non-blocking, or the read after the last byte would wait.
    while (::read(hooks_.main.close_request_fd, buf, sizeof buf) > 0) {
    }
    start_cancelled_ = true;
    if (!closer_) closer_ = MakeBoxCloser();
    closer_->CloseNow();
    if (hooks_.start_cancelled) hooks_.start_cancelled();
}

bool CKISO_App::MayRun(CNamedMutex& single_instance) {
    CStartupCheck check;
    check.is_admin = hooks_.is_admin;
    if (check.Check(nullptr) == 1) return false;

    const std::string warning(LoadString(IDS_CAPTION_WARNING));
    if (!endpoint::FindWindow(kTimerWindowClass, std::nullopt)) {
        // Lives as long as the box below, so a further start whose Create does not give 1 ends
        // without a second box.
        CNamedMutex once;
        if (once.Create(kMessageOnceMutex, 0) == 1)
            qt::MessageBox(nullptr, std::string(LoadString(57454)), warning, qt::MB_ICONEXCLAMATION);
        return false;
    }
    if (single_instance.Create(kViewerMutex, 1) == 0) {
        // The timer window was there a moment ago, so the else branch is reached only if it has
        // gone since.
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

    // Until the main window watches for it, a close request cancels the start.
    std::unique_ptr<qt::FdWatch> early_close;
    if (hooks_.main.close_request_fd >= 0)
        early_close = std::make_unique<qt::FdWatch>(hooks_.main.close_request_fd, [this] { CancelStart(); });

    CNamedMutex single_instance;
    if (MayRun(single_instance) && !start_cancelled_) {
        std::srand(static_cast<unsigned>(std::time(nullptr)));
        // Declared before main_window, which gets a pointer to it, so that it outlives the window.
        StartOptionBlock options{};
        auto main_window = std::make_unique<CKISO_MainModule>(hooks_.main);
        uint32_t flags = argc > 1 ? ParseStartOptions(argc, argv, options) : kStartNoArguments;
        if (CSettingsStore::IsModelCairn()) flags |= kStartNetworkModel;
        main_window->SetStart(&options, flags, &single_instance);
        // The main window watches the same descriptor; two watches would compete for its bytes.
        early_close.reset();
        if (!start_cancelled_) {
            if (hooks_.front_lamp) hooks_.front_lamp(true);
            if (hooks_.run_main) hooks_.run_main(*main_window);
            else main_window->DoModal();
            if (hooks_.front_lamp) hooks_.front_lamp(false);
        }
        main_window.reset();
    }
    // Comes after the window is destroyed, so a new viewer cannot claim the name while this one is
    // still closing down.
    single_instance.Close();
    keep_awake->Stop();
    return 0;
}

}  // namespace kiso::tvapp

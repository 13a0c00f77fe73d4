// The report of an engine failure that ends the viewer: the message chosen
// by the low byte of the engine's last result, shown with the result's
// detail line; the viewer's remaining boxes are then closed for good and
// the main dialog ends with cancel.
#pragma once

#include "tv/app/screen_source.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kiso::qt {
class DialogCloser;
}

namespace kiso::tvapp {

// The message of a result's low byte; 0 when the result is not reported.
uint32_t EngineErrorMessageId(int32_t result);

// The whole text shown for a reported result (empty when not reported);
// 57393 takes the screen's width, height and depth.
std::string EngineErrorText(int32_t result, const ScreenMetrics& screen);

struct EngineErrorReport {
    int32_t result = 0;
    bool messages_allowed = true;   // timer-start failure messages allowed
    const ScreenSource* screen = nullptr;  // null: the primary QScreen
    QWidget* owner = nullptr;       // the main panel
    std::function<void()> lock_messages;  // lock the registered-message window
    std::function<void()> viewer_ends;    // tell the application state
    std::function<void(int)> end_dialog;  // end the main dialog with this code
    // Receives the box closer, which runs from then on (without a limit).
    std::unique_ptr<qt::DialogCloser>* closer = nullptr;
};

// 1 when the result was reported and the dialog ended, else 0.
int ReportEngineError(const EngineErrorReport& r);

// The captions of the viewer's boxes that the closer shuts.
std::unique_ptr<qt::DialogCloser> MakeBoxCloser();

}  // namespace kiso::tvapp

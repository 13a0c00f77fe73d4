/*
 * Maps an engine result to a message id, the id to text, and runs the closing steps for a result
 * that has one. The id lookup is the gate for all of it: an id of 0 gives empty text, and
 * ReportEngineError then returns before any callback, box or closer.
 */
#include "tv/app/engine_error_report.h"

#include "platform/qt/dialog_closer.h"
#include "platform/qt/message_box.h"
#include "tv/app/string_table.h"

namespace kiso::tvapp {

// Only the low byte counts, so results that differ in their upper bits share a message: -1 has low
// byte 255 and gives 57501, and low byte 98 gives 57524 + 2 = 57526.
uint32_t EngineErrorMessageId(int32_t result) {
    const uint32_t low = static_cast<uint32_t>(result) & 0xFF;
    if ((low >= 17 && low <= 20) || (low >= 128 && low <= 130) || low == 255) return 57501;
    if (low == 21 || low == 33 || low == 34) return 57395;
    if (low >= 80 && low <= 83) return 57499;
    if (low >= 96 && low <= 99) return 57524 + (low - 96);
    switch (low) {
        case 32: return 57396;
        case 37: return 57393;
        case 64: return 57394;
        case 84: return 57500;
        case 85: return 57502;
        case 112:
        case 113: return 57528;
        case 131: return 57561;
        default: return 0;
    }
}

std::string EngineErrorText(int32_t result, const ScreenMetrics& screen) {
    const uint32_t id = EngineErrorMessageId(result);
    if (id == 0) return {};
    // Of these messages only 57393 is filled in with the screen's numbers; the others are used as
    // loaded.
    std::string text = id == 57393 ? FormatNumbers(LoadString(id), {screen.width, screen.height, screen.depth})
                                   : std::string(LoadString(id));
    return text + EngineResultDetail(result);
}

std::unique_ptr<qt::DialogCloser> MakeBoxCloser() {
    return std::make_unique<qt::DialogCloser>(std::vector<std::string>{
        std::string(LoadString(IDS_CAPTION_WARNING)), std::string(LoadString(IDS_CAPTION_NOTICE)),
        std::string(LoadString(IDS_CAPTION_CONFIRM))});
}

int ReportEngineError(const EngineErrorReport& r) {
    if (EngineErrorMessageId(r.result) == 0) return 0;
    if (r.lock_messages) r.lock_messages();
    if (r.viewer_ends) r.viewer_ends();
    if (r.messages_allowed) {
        QtScreenSource qt_screen;
        const ScreenMetrics m = (r.screen ? r.screen : &qt_screen)->Read();
        qt::MessageBox(r.owner, EngineErrorText(r.result, m), std::string(LoadString(IDS_CAPTION_WARNING)),
                       qt::MB_ICONEXCLAMATION | qt::MB_SYSTEMMODAL);
    }
    // Made only after the message box has returned, because that box carries the warning caption,
    // which is among those the closer shuts.
    if (r.closer) *r.closer = MakeBoxCloser();
    if (r.end_dialog) r.end_dialog(qt::IDCANCEL);
    return 1;
}

}  // namespace kiso::tvapp

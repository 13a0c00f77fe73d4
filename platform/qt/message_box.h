// Stands in for MessageBox: the Windows style codes (buttons, icon, default
// button, system-modal) on a QMessageBox, answered with the Windows result
// codes. A box may close itself after a time-out with a preset answer. A
// test hook answers boxes instead of showing them and records what they
// would have shown.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QWidget;

namespace kiso::qt {

// Buttons (low 4 bits).
inline constexpr uint32_t MB_OK = 0x0;
inline constexpr uint32_t MB_OKCANCEL = 0x1;
inline constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
inline constexpr uint32_t MB_YESNOCANCEL = 0x3;
inline constexpr uint32_t MB_YESNO = 0x4;
inline constexpr uint32_t MB_RETRYCANCEL = 0x5;
// Icons (bits 4-7).
inline constexpr uint32_t MB_ICONHAND = 0x10;         // also MB_ICONERROR
inline constexpr uint32_t MB_ICONQUESTION = 0x20;
inline constexpr uint32_t MB_ICONEXCLAMATION = 0x30;  // also MB_ICONWARNING
inline constexpr uint32_t MB_ICONASTERISK = 0x40;     // also MB_ICONINFORMATION
// Default button (bits 8-11).
inline constexpr uint32_t MB_DEFBUTTON1 = 0x000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x200;
// Modality and placement.
inline constexpr uint32_t MB_SYSTEMMODAL = 0x1000;
inline constexpr uint32_t MB_SETFOREGROUND = 0x10000;
inline constexpr uint32_t MB_TOPMOST = 0x40000;

// Results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

struct BoxRequest {
    std::string caption;
    std::string text;
    uint32_t style = 0;
    uint32_t timeout_ms = 0;  // 0: none
    int timeout_result = IDOK;
};

// Shows a modal box and answers the button chosen. With a time-out the box
// closes itself after that many milliseconds and answers `timeout_result`.
// Closed without a button (Escape, the window's close, DialogCloser), it
// answers IDCANCEL when it has a Cancel button, IDOK for an OK box, else
// the last button's answer (IDNO, IDIGNORE).
int MessageBox(QWidget* owner, const std::string& text, const std::string& caption, uint32_t style,
               uint32_t timeout_ms = 0, int timeout_result = IDOK);

// While a hook is set, MessageBox shows nothing and answers what the hook
// answers. For tests; an empty function removes it.
using BoxHook = std::function<int(const BoxRequest&)>;
void SetMessageBoxHook(BoxHook hook);

}  // namespace kiso::qt

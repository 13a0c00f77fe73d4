/*
 * Turns a key press into at most one message to the main window and reports whether the key was
 * used. Digits collect in pending_ until Return sends them as a channel position, a few keys act
 * at once, and the rest go through a table that is open once per half second. The clock given at
 * construction drives the time limits, in milliseconds held as unsigned 32-bit values.
 */
#include "tv/app/key_map.h"

#include "platform/msg/message_queue.h"

#include <QtCore/qnamespace.h>

namespace kiso::tvapp {

namespace {

constexpr int kMaxChannelPosition = 124;
constexpr uint32_t kDigitPauseMs = 1000;
constexpr uint32_t kGateMs = 500;
constexpr uint32_t kFunctionKeysAfterMs = 8500;

// Internal commands of the main window.
constexpr uint32_t kKeyCmdSetChannel = 2080;
constexpr uint32_t kKeyCmdChannelNext = 2081;
constexpr uint32_t kKeyCmdChannelPrev = 2082;
constexpr uint32_t kKeyCmdVolume = 2083;
constexpr uint32_t kKeyCmdMute = 2084;
constexpr uint32_t kKeyCmdChangeMode = 2087;
constexpr uint32_t kKeyCmdWindowSize = 2112;
constexpr uint32_t kKeyCmdScreenMode = 6450;

struct GatedKey {
    int key;
    uint32_t message;  // 0: used, nothing sent
    msg::WParam wparam;
    msg::LParam lparam;
};

// Gated() takes the first entry whose key matches. Function keys are written as an offset from
// VK_F1, so VK_F1 + 10 is F11, the last one VirtualKeyOfQtKey() produces.
constexpr GatedKey kGatedKeys[] = {
    {VK_ESCAPE, 0, 0, 0},
    {'A', 2086, 0, 0},
    {'B', 2085, 0, 0},
    {'C', 2099, 0, 0},
    {'E', 2101, 0, 0},
    {'I', 2088, 0, 0},
    {'J', 2094, 0, 0},
    {'P', 2093, 0, 0},
    {'Q', 2103, 0, 0},
    {'R', 2092, 0, 0},
    {'S', 2095, 0, 0},
    {'T', 2104, 0, 0},
    {'U', 2100, 0, 0},
    {'Y', 2096, 0, 0},
    {VK_F1, kKeyCmdChangeMode, 1, 0},
    {VK_F1 + 1, kKeyCmdChangeMode, 2, 0},
    {VK_F1 + 2, kKeyCmdChangeMode, 17, 0},
    {VK_F1 + 3, kKeyCmdChangeMode, 32, 1},
    {VK_F1 + 4, kKeyCmdWindowSize, 4, 0},
    {VK_F1 + 5, kKeyCmdWindowSize, 5, 0},
    {VK_F1 + 6, kKeyCmdWindowSize, 6, 0},
    {VK_F1 + 7, kKeyCmdWindowSize, 2, 0},
    {VK_F1 + 8, kKeyCmdScreenMode, 750, 0},
    {VK_F1 + 9, kKeyCmdScreenMode, 751, 0},
    {VK_F1 + 10, kKeyCmdScreenMode, 752, 0},
};

// The digit of '0'..'9' or the keypad's 0..9; -1 for another key.
int DigitOfKey(int vk) {
    if (vk >= '0' && vk <= '9') return vk - '0';
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return vk - VK_NUMPAD0;
    return -1;
}

// Removes the key messages already waiting, so that presses piled up behind this one are not
// handled in turn after it.
void DropPendingKeyMessages() {
    msg::MessageQueue* q = msg::MessageQueue::Current();
    if (!q) return;
    msg::Msg m;
    while (q->PeekMessage(&m, msg::kNoWindow, msg::WM_KEYFIRST, msg::WM_KEYLAST, msg::PM_REMOVE)) {
    }
}

}  // namespace

int VirtualKeyOfQtKey(int qt_key, bool keypad) {
    if (qt_key >= Qt::Key_0 && qt_key <= Qt::Key_9) return (keypad ? VK_NUMPAD0 : '0') + (qt_key - Qt::Key_0);
    if (qt_key >= Qt::Key_A && qt_key <= Qt::Key_Z) return 'A' + (qt_key - Qt::Key_A);
    if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F11) return VK_F1 + (qt_key - Qt::Key_F1);
    switch (qt_key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return VK_RETURN;
        case Qt::Key_Escape: return VK_ESCAPE;
        case Qt::Key_Plus: return keypad ? VK_ADD : VK_OEM_PLUS;
        case Qt::Key_Minus: return keypad ? VK_SUBTRACT : VK_OEM_MINUS;
        case Qt::Key_Comma: return VK_OEM_COMMA;
        case Qt::Key_Period: return VK_OEM_PERIOD;
        default: return 0;
    }
}

int CKeyMap::TranslateKeyToCommand(msg::WindowId window, int vk, uint32_t key_flags) {
    if (window == msg::kNoWindow) return 0;
    const uint32_t now = now_();
    // F5 to F8, the window size keys, are not used in the first 8.5 seconds or while the
    // partly-space display is shown. This comes before the queue is emptied, so waiting keys
    // survive a refusal.
    if (vk >= VK_F1 + 4 && vk <= VK_F1 + 7 && (now < kFunctionKeysAfterMs || (partly_space_ && partly_space_())))
        return 0;
    DropPendingKeyMessages();
    if (DigitOfKey(vk) >= 0) return Digit(vk, now);
    if (vk == VK_RETURN) {
        // The number is cleared before the message is sent, so a handler that comes back here
        // finds nothing pending. Return counts as used even without a number.
        if (pending_ != 0) msg::SendMessage(window, kKeyCmdSetChannel, msg::WParam(std::exchange(pending_, 0)), 0);
        return 1;
    }
    if (!(key_flags & kKeyFlagAlt)) {
        switch (vk) {
            case 'M': msg::SendMessage(window, kKeyCmdMute, 0, 0); return 1;
            case VK_ADD:
            case VK_OEM_PLUS: msg::SendMessage(window, kKeyCmdChannelNext, 0, 0); return 1;
            case VK_SUBTRACT:
            case VK_OEM_MINUS: msg::SendMessage(window, kKeyCmdChannelPrev, 0, 0); return 1;
            case VK_OEM_COMMA: msg::SendMessage(window, kKeyCmdVolume, 2, 0); return 1;
            case VK_OEM_PERIOD: msg::SendMessage(window, kKeyCmdVolume, 1, 0); return 1;
            default: break;
        }
    }
    return Gated(window, vk, key_flags, now);
}

int CKeyMap::Digit(int vk, uint32_t now) {
    const int d = DigitOfKey(vk);
    // The unsigned difference stays right when the clock wraps. Typing 1 and 2 within a second
    // gives 12; a 5 after that would make 125, above 124, so the number starts again at 5.
    if (now - last_digit_ > kDigitPauseMs) {
        pending_ = d;
    } else {
        pending_ = pending_ * 10 + d;
        if (pending_ > kMaxChannelPosition) pending_ = d;
    }
    // A lone zero does not renew the time; the next digit starts the number either way, since 0 *
    // 10 + d is d.
    if (pending_ != 0) last_digit_ = now;
    return 1;
}

int CKeyMap::Gated(msg::WindowId window, int vk, uint32_t key_flags, uint32_t now) {
    // The interval is taken up by whichever key gets past this check, also one with Alt held or
    // missing from the table. Refused presses do not extend it, so a held key gets through about
    // twice a second.
    if (now - last_gated_ <= kGateMs) return 0;
    last_gated_ = now;
    if (key_flags & kKeyFlagAlt) return 0;
    for (const GatedKey& g : kGatedKeys) {
        if (g.key != vk) continue;
        if (g.message) msg::SendMessage(window, g.message, g.wparam, g.lparam);
        return 1;
    }
    return 0;
}

}  // namespace kiso::tvapp

// The keyboard map: key presses become the main window's internal commands,
// channel numbers typed as digits among them. Keys arrive as the virtual
// keys of the original platform; VirtualKeyOfQtKey maps Qt's keys to them.
#pragma once

#include "platform/msg/message.h"

#include <cstdint>
#include <functional>

namespace kiso::tvapp {

// Virtual keys the map knows.
inline constexpr int VK_RETURN = 0x0D;
inline constexpr int VK_ESCAPE = 0x1B;
inline constexpr int VK_NUMPAD0 = 0x60;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;
inline constexpr int VK_F1 = 0x70;
inline constexpr int VK_OEM_PLUS = 187;
inline constexpr int VK_OEM_COMMA = 188;
inline constexpr int VK_OEM_MINUS = 189;
inline constexpr int VK_OEM_PERIOD = 190;
// The Alt state in the key flags (the high word of a key message's lParam).
inline constexpr uint32_t kKeyFlagAlt = 0x2000;

// The virtual key of a Qt key (Qt::Key), `keypad` when it came from the
// numeric keypad; 0 for a key the map does not use.
int VirtualKeyOfQtKey(int qt_key, bool keypad);

class CKeyMap {
public:
    // `ms_since_start` is the program's time (CAppState::GetMsSinceStart);
    // `partly_space_active` whether the partly-space display is shown.
    CKeyMap(std::function<uint32_t()> ms_since_start, std::function<bool()> partly_space_active)
        : now_(std::move(ms_since_start)), partly_space_(std::move(partly_space_active)) {}

    // 1 when the key was used, 0 when not. Commands are sent to `window`.
    int TranslateKeyToCommand(msg::WindowId window, int virtual_key, uint32_t key_flags);

    int pending_channel() const { return pending_; }

private:
    int Digit(int virtual_key, uint32_t now);
    int Gated(msg::WindowId window, int virtual_key, uint32_t key_flags, uint32_t now);

    std::function<uint32_t()> now_;
    std::function<bool()> partly_space_;
    int pending_ = 0;
    uint32_t last_digit_ = 0;
    uint32_t last_gated_ = 0;
};

}  // namespace kiso::tvapp

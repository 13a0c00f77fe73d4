// Stands in for window messages: a window is a class name, a title and a
// handler that runs on the thread that made it. Messages are posted from
// any thread or sent (a direct call on the window's own thread, else a wait
// for its handler); timers, paint requests and registered message numbers
// work as the programs expect of them.
#pragma once

#include <cstdint>
#include <functional>

// The queues, the window table and the registered message numbers are one
// per process, whichever library made a window or posts to it: they live in
// the shared library kiso_msg.so, which everything that uses them links.
#define KISO_MSG_API __attribute__((visibility("default")))

namespace kiso::msg {

using WParam = uint64_t;
using LParam = int64_t;
using LResult = intptr_t;

// A window's identity: 64 bits, never reused in the process, looked up in
// the table of live windows before every use. 0 is no window.
using WindowId = uint64_t;
inline constexpr WindowId kNoWindow = 0;

using Handler = std::function<LResult(uint32_t message, WParam wparam, LParam lparam)>;

struct Msg {
    WindowId window = kNoWindow;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
};

// Message numbers the system uses by name.
inline constexpr uint32_t WM_NULL = 0x0000;
inline constexpr uint32_t WM_DESTROY = 0x0002;
inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_PAINT = 0x000F;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_KEYFIRST = 0x0100;
inline constexpr uint32_t WM_KEYDOWN = 0x0100;
inline constexpr uint32_t WM_KEYLAST = 0x0108;
inline constexpr uint32_t WM_COMMAND = 0x0111;
inline constexpr uint32_t WM_TIMER = 0x0113;
inline constexpr uint32_t WM_MOUSEFIRST = 0x0200;
inline constexpr uint32_t WM_LBUTTONDOWN = 0x0201;
inline constexpr uint32_t WM_LBUTTONUP = 0x0202;
inline constexpr uint32_t WM_RBUTTONDOWN = 0x0204;
inline constexpr uint32_t WM_MOUSELAST = 0x0209;
inline constexpr uint32_t WM_USER = 0x0400;
inline constexpr uint32_t WM_APP = 0x8000;
// Registered message numbers lie in 0xC000..0xFFFF.
inline constexpr uint32_t kFirstRegisteredMessage = 0xC000;
inline constexpr uint32_t kLastRegisteredMessage = 0xFFFF;

// WM_ACTIVATE's wParam when another program asks the window to come up.
inline constexpr WParam WA_ACTIVE = 1;

// PeekMessage's removal flags.
inline constexpr uint32_t PM_NOREMOVE = 0;
inline constexpr uint32_t PM_REMOVE = 1;

}  // namespace kiso::msg

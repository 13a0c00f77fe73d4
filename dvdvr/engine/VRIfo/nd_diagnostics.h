// Diagnostics of the node framework. Two channels:
// - the message hook: a settable function that receives the framework's
//   own messages (value-text parse errors at level 6, table allocation
//   failures at level 3); empty by default, the engine installs none;
// - the module's debug log (dbglog), for the name pool's trace lines.
#pragma once

#include <cstdint>

namespace vr::ifo {

using NaviMessageHook = void (*)(const char* text, int level);

inline constexpr int kMsgLevelTable = 3;   // array table and element allocation
inline constexpr int kMsgLevelParse = 6;   // value-text parser

// Installs the hook (null removes it); answers the previous one.
NaviMessageHook SetNaviMessageHook(NaviMessageHook hook);

// Formats into at most 2047 characters and hands the text to the hook.
void NaviMessage(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// One line to the debug log with the given flags (module << 16 | level).
void NaviLog(uint32_t flags, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace vr::ifo

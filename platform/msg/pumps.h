// The three pumps that keep the calling thread's windows painted during a
// long piece of work without taking user input. Each works on the calling
// thread's MessageQueue (nothing without one) and, under a host loop such
// as the Qt adapter, runs the host's own repaint round as well.
#pragma once

#include "platform/msg/message.h"

#include <cstdint>

namespace kiso::msg {

// Removes and dispatches every pending WM_PAINT.
KISO_MSG_API void PumpPaintMessages();

// Removes every pending message numbered 0..WM_USER; dispatches those below
// WM_USER except keyboard (0x100-0x108), WM_COMMAND, WM_TIMER and mouse
// (0x200-0x209) messages, which are dropped with WM_USER itself. Messages
// above WM_USER stay queued.
KISO_MSG_API void PumpNonInputMessages();

// Runs PumpNonInputMessages, sleeping 10 ms between rounds, until `ms`
// milliseconds have passed on the queue's clock.
KISO_MSG_API void WaitPumpingMessages(uint32_t ms);

}  // namespace kiso::msg

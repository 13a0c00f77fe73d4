/*
 * Both pumps drain the calling thread's queue with a filtered PeekMessage loop, after opening a
 * FilteredPumpScope and giving the host its round; the waiting pump repeats the non-input one
 * against the queue's clock.
 */
#include "platform/msg/pumps.h"

#include "platform/msg/message_queue.h"

namespace kiso::msg {

namespace {

bool IsDroppedInput(uint32_t m) {
    return (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_COMMAND || m == WM_TIMER ||
           (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || m == WM_USER;
}

}  // namespace

void PumpPaintMessages() {
    MessageQueue* q = MessageQueue::Current();
    if (!q) return;
    FilteredPumpScope scope(*q);
    scope.HostRound();
    Msg m;
    while (q->PeekMessage(&m, kNoWindow, WM_PAINT, WM_PAINT, PM_REMOVE)) q->DispatchMessage(m);
}

void PumpNonInputMessages() {
    MessageQueue* q = MessageQueue::Current();
    if (!q) return;
    FilteredPumpScope scope(*q);
    scope.HostRound();
    Msg m;
    while (q->PeekMessage(&m, kNoWindow, WM_NULL, WM_USER, PM_REMOVE))
        if (!IsDroppedInput(m.message)) q->DispatchMessage(m);
}

void WaitPumpingMessages(uint32_t ms) {
    MessageQueue* q = MessageQueue::Current();
    if (!q) return;
    clock::Clock& clk = q->clock();
    uint32_t start = clk.TickMs();
    // The time is checked before each round, so 0 ms pumps nothing, and 100 ms on a fake clock
    // gives ten rounds.
    while (clk.TickMs() - start < ms) {
        PumpNonInputMessages();
        clk.Sleep(std::chrono::milliseconds(10));
    }
}

}  // namespace kiso::msg

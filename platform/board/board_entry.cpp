// kiso_board.so keeps the process's one board.
#include <memory>
#include <mutex>

#include "platform/board/board_select.h"
#include "platform/dynlib/library_lifetime.h"

namespace {

struct Slot {
    std::mutex mu;
    std::unique_ptr<kiso::board::Board> board;
};

kiso::dynlib::Immortal<Slot>& TheSlot() {
    static kiso::dynlib::Immortal<Slot> slot;
    return slot;
}

void StopBoard() {
    Slot& slot = *TheSlot();
    std::lock_guard lock(slot.mu);
    // Stopped before it is destroyed, and under the lock, so KisoBoard_Instance cannot hand the
    // board out halfway through.
    if (slot.board) slot.board->Stop();
    slot.board.reset();
}

}  // namespace

KISO_ON_LIBRARY_UNLOAD(StopBoard)

extern "C" __attribute__((visibility("default"))) kiso::board::Board* KisoBoard_Instance() {
    Slot& slot = *TheSlot();
    std::lock_guard lock(slot.mu);
    // Opened on the first call; later calls return the same board until StopBoard empties the
    // slot. The slot keeps ownership, so callers must not delete it.
    if (!slot.board) slot.board = kiso::board::OpenBoard(kiso::board::ConfiguredBoard());
    return slot.board.get();
}

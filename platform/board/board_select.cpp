/*
 * Turns the environment or registry setting into an opened board, trying V4L2 hardware first
 * unless the setting is "sim", and falling back to the simulated board when no card can be opened.
 */
#include "platform/board/board_select.h"

#include <cstdlib>

#include "platform/board/sim_board.h"
#include "platform/board/v4l2_board.h"
#include "platform/home/home.h"
#include "platform/registry/registry.h"

namespace kiso::board {

std::string ConfiguredBoard() {
    // An empty KISO_BOARD counts as unset, so the registry is still asked.
    if (const char* env = std::getenv("KISO_BOARD"); env != nullptr && *env != '\0') return env;
    reg::Key key;
    std::string device;
    if (reg::Key::Open(reg::Root::LocalMachine, "Software\\kiso\\board", key) == reg::kOk &&
        key.QueryString("Device", device) == reg::kOk)
        return device;
    return {};
}

std::unique_ptr<Board> OpenSimBoard() {
    SimOptions options;
    options.folder = home::HomeDir() + "/board";
    return std::make_unique<SimBoard>(options);
}

std::unique_ptr<Board> OpenBoard(const std::string& setting) {
    if (setting == "sim") return OpenSimBoard();
    const std::string device = setting.empty() ? FindV4l2MpegCard(RealV4l2()) : setting;
    if (!device.empty()) {
        // A null card falls through to the simulated board below.
        if (auto card = OpenV4l2Board(RealV4l2(), device)) return card;
    }
    return OpenSimBoard();
}

}  // namespace kiso::board

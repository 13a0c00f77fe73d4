// Which board a process uses.
#pragma once

#include <memory>
#include <string>

#include "platform/board/board.h"

namespace kiso::board {

// The setting that names the board: `KISO_BOARD`, else the value "Device"
// of HKEY_LOCAL_MACHINE\Software\kiso\board; empty when neither is set.
std::string ConfiguredBoard();

// The board for a setting: "sim" the simulated board; a device path that
// V4L2 card; empty the first V4L2 card with an MPEG encoder, else the
// simulated board. A named device that cannot be opened falls back to the
// simulated board too, so that the programs still run.
std::unique_ptr<Board> OpenBoard(const std::string& setting);

// The simulated board over $KISO_HOME/board.
std::unique_ptr<Board> OpenSimBoard();

}  // namespace kiso::board

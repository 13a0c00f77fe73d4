// What every board takes as encoder settings, and their text in call logs.
#pragma once

#include <string>

#include "platform/board/board.h"

namespace kiso::board {

bool ValidEncoderSettings(const EncoderSettings& s);
std::string DescribeEncoderSettings(const EncoderSettings& s);

}  // namespace kiso::board

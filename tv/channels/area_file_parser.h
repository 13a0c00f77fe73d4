// Reading of the guide program's area file text into the area table.
#pragma once

#include <string_view>

class CAreaInfoList;

namespace kiso::channels {

// Largest part of the area file that is read.
inline constexpr size_t kAreaFileTextMax = 50000;

// Parses the CP932 text (header line, then area and channel rows) into the
// object's area table (the text ends at its first NUL), restarting the area count at 0. 1 when parsed (a
// damaged or truncated row ends the parse, the rows before it stay), -3
// when the text holds no line feed.
int ParseAreaText(std::string_view cp932, CAreaInfoList& list);

}  // namespace kiso::channels

// The texts of the channel-setting library's message boxes.
#pragma once

namespace kiso::scan {

// The text of string `id` (1..16); "" for any other id.
const char* ScanString(int id);

}  // namespace kiso::scan

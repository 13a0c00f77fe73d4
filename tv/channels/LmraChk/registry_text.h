// Text values as the setup check reads them: strings of at most 260 bytes
// with their terminator; a longer or missing value cannot be read.
#pragma once

#include <string>
#include <string_view>

namespace kiso::lmrachk {

// Roots as the viewer's registry access numbers them.
bool ReadSetupText(int root, std::string_view key, std::string_view name, std::string* out);

}  // namespace kiso::lmrachk

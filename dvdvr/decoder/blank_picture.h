// The black 720 x 480 picture the playback graph shows when its video path
// starts: four 2048-byte program-stream packs (data/blank_picture.mpg).
#pragma once

#include <cstdint>
#include <span>

namespace kiso::playback {

std::span<const uint8_t> BlankPicture();

}  // namespace kiso::playback

// Gathers the video elementary stream out of 2048-byte program-stream packs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiso::still {

inline constexpr size_t kPackSize = 2048;

// Empties out, then appends, pack by pack, the payload of the first PES
// packet of video stream 0xE0 in each whole pack (a shorter tail is
// ignored), and finally the sequence end code 00 00 01 B7. The buffer keeps
// its capacity between calls and grows in steps of 64 KiB. False when the
// buffer cannot grow.
bool ExtractVideoStream(const uint8_t* packs, size_t size, std::vector<uint8_t>& out);

}  // namespace kiso::still

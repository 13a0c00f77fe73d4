// The object kinds a cell refers to, as the cell tables store them, and the
// table sizes the disc format allows.
#pragma once

#include <cstdint>

namespace vr::ifo {

inline constexpr int32_t kObjectMovie = 2;
inline constexpr int32_t kObjectStill = 3;

inline constexpr int32_t kMaxPlaylists = 99;
inline constexpr int32_t kMaxUserMarkers = 99;
inline constexpr int32_t kMaxPlaylistEPs = 999;

}  // namespace vr::ifo

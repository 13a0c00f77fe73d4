// The walk from a frame number to the unit of an index that holds it, for
// the indexes of plain files (byte offsets) and of the live stream (pack
// addresses) alike.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::playback {

// Walks `count` units of `frames(i)` frames and `size(i)` bytes or packs
// each; the unit holding `frame`, with the frames and the size before it.
// False when the frame lies past the last unit.
template <typename Frames, typename Size>
bool FindUnitOfFrame(size_t count, int32_t frame, Frames frames, Size size, size_t* unit, int64_t* frames_before,
                     int64_t* start) {
    int64_t before = 0, at = 0;
    for (size_t i = 0; i < count; ++i) {
        const int32_t n = frames(i);
        if (frame < before + n) {
            *unit = i;
            *frames_before = before;
            *start = at;
            return true;
        }
        before += n;
        at += size(i);
    }
    return false;
}

}  // namespace kiso::playback

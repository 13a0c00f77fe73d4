// The texts of a navigation image that are written in its character set
// (the second, 64-byte half of each primary text: the disc name, the
// playlists, the programs and the text entry points of the original
// program chain), and their conversion into another character set, so that
// an image's programs can join a disc whose texts use another one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kiso::avfs {

inline constexpr size_t kImageCharSetOffset = 67;

struct TextField {
    size_t offset = 0;
    size_t size = 0;
};

// The fields of the image; false when a table leads past its end. The
// image is outside input: every read is bounded by its size.
bool CharacterSetTexts(std::span<const uint8_t> image, std::vector<TextField>& out);

// Whether a field holds a character outside ASCII (which every character
// set writes alike).
bool HoldsNonAsciiText(std::span<const uint8_t> image, const std::vector<TextField>& fields);

// Rewrites every field from the image's character set into `set` and
// records `set` as the image's. False, with the image unchanged, when a
// set is unknown or a text cannot be written in `set` within its field.
bool ConvertTexts(std::vector<uint8_t>& image, const std::vector<TextField>& fields, uint8_t set);

}  // namespace kiso::avfs

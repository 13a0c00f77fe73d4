// What the plug-in reads of a navigation image: the identification, the
// version, the disc name and the start sector of every movie VOB, still
// VOG and additional-audio group in its VRO file. The image is outside
// input: every read is bounded by its size, and a count, table address or
// search pointer that leads past it fails the table it belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "dvdvr/avfs/avfs_status.h"

namespace kiso::avfs {

// File types of the plug-in; the VOB tables exist for types 2 to 4.
enum FileType : uint32_t { kTypeIfo = 1, kTypeMovie = 2, kTypeStill = 3, kTypeAudio = 4 };
inline constexpr int kVobTypes = 3;
inline constexpr int TypeIndex(uint32_t type) { return static_cast<int>(type) - kTypeMovie; }
inline constexpr bool IsVobType(uint32_t type) { return type >= kTypeMovie && type <= kTypeAudio; }

inline constexpr size_t kImageDiscNameOffset = 98;
inline constexpr size_t kDiscNameSize = 128;
inline constexpr size_t kImageVersionOffset = 32;

// AvfsNavInfo: the parse of one image, held only while the tables are
// rebuilt from it.
struct NavInfo {
    uint16_t vern = 0;
    std::array<uint8_t, kDiscNameSize> disc_name{};
    // Start sectors in VR_MOVIE.VRO, VR_STILL.VRO and VR_AUDIO.VRO, in
    // table order; empty where the table has no file information.
    std::array<std::vector<uint32_t>, kVobTypes> starts;
};

// The navigation-image version rule: 0x10 to 0x18 always, 0x19 and later
// only when newer versions are allowed, below 0x10 never.
bool CheckVersion(uint16_t version, bool allow_newer);

// True when the image starts with "DVD_RTR_VMG0".
bool IsNavImage(std::span<const uint8_t> image);
// The VERN of an image of at least 34 bytes, else 0.
uint16_t ImageVersion(std::span<const uint8_t> image);

// 0, or the table that failed: kBadNavData (RTR_VMGI), kBadMAvfit,
// kBadSAvfit.
Status ParseNavInfo(std::span<const uint8_t> image, NavInfo& out);

}  // namespace kiso::avfs

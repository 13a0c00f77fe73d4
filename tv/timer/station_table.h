// The station table that the channel-setting dialog writes: positions 1..124
// with their display channel, tuning channel and station name, plus the
// S-video (200) and video (210) inputs when the installation offers them
// ("SupExtIn": units digit S-video, tens digit video).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kiso::timer {

inline constexpr const char* kStationTableKey = "Software\\Corvane\\KQ-Kiso\\1.0\\postable";
inline constexpr int kPositions = 124;
inline constexpr int kChannelSVideo = 200;
inline constexpr int kChannelVideo = 210;

struct Station {
    int position = 0;   // 1..124, 200 or 210
    int display = 0;    // display channel (200 / 210 for the inputs)
    int tuning = 0;     // tuning channel (200 / 210 for the inputs)
    std::string name;
};

// The station at a position; nothing when the position is unused, out of
// range, or an input that is not offered.
std::optional<Station> StationAt(int position);
// The station whose display channel is the given "Channel" value of a
// reservation key (200 and 210 stand for themselves).
std::optional<Station> StationOfDisplay(int display);
// The station whose tuning channel is given.
std::optional<Station> StationOfTuning(int tuning);

}  // namespace kiso::timer

// The video carriers of the Japanese terrestrial and cable channel plans,
// and the stations the simulated board receives on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiso::board {

enum class StationSound { Mono, Stereo, Bilingual };

struct Station {
    uint32_t carrier_khz = 0;
    int channel = 0;     // the channel number the carrier has in its band
    bool cable = false;  // the carrier belongs to the cable band only
    StationSound sound = StationSound::Stereo;
};

// Every carrier of the channel plans (terrestrial 1..62, cable 1..113),
// ascending and without repeats.
const std::vector<Station>& DefaultStations();

// The carrier of a channel (kHz) in the terrestrial (1..62) or cable
// (1..113) plan; 0 for a number outside the plan.
uint32_t ChannelCarrier(bool cable, int channel);

// A tuned frequency receives a station when it lies within 1 MHz of its carrier.
inline constexpr uint32_t kCaptureRangeKhz = 1000;
std::optional<Station> FindStation(const std::vector<Station>& stations, uint32_t khz);

// Narrows the default stations by a station list: one carrier in kHz a
// line, optionally followed by "mono", "stereo" or "bilingual"; "#" starts a
// comment. A line that does not parse is skipped and named in `errors`.
std::vector<Station> ParseStations(const std::string& text, std::vector<std::string>* errors);

}  // namespace kiso::board

/*
 * Computes video carriers from channel numbers and matches tuned frequencies against station
 * lists. The default list is built once from ChannelCarrier's formula and is the yardstick for
 * ParseStations, which looks a listed frequency up there with FindStation to learn its channel and
 * band. A parsed list can then be searched by the same rule. Frequencies are whole kHz throughout.
 */
#include "platform/board/carriers.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <sstream>

namespace kiso::board {
namespace {

// The first entry for a carrier wins, so the order of the loops in MakeDefaults decides which
// channel number and band flag a shared carrier keeps.
void Add(std::vector<Station>& out, uint32_t khz, int channel, bool cable) {
    for (const Station& s : out) {
        if (s.carrier_khz == khz) return;
    }
    out.push_back(Station{khz, channel, cable, StationSound::Stereo});
}

std::vector<Station> MakeDefaults() {
    std::vector<Station> out;
    for (int n = 1; n <= 62; ++n) Add(out, ChannelCarrier(false, n), n, false);
    // The mid band as some channel lists number it, from channel 4.
    for (int n = 4; n <= 12; ++n) Add(out, 109250 + 6000 * static_cast<uint32_t>(n - 4), n, true);
    // Cable 13 to 21 repeat the mid band just added and cable 64 to 113 repeat terrestrial 13 to
    // 62, so Add drops them; 22 to 63 are new.
    for (int n = 13; n <= 113; ++n) Add(out, ChannelCarrier(true, n), n, true);
    std::sort(out.begin(), out.end(),
              [](const Station& a, const Station& b) { return a.carrier_khz < b.carrier_khz; });
    return out;
}

}  // namespace

uint32_t ChannelCarrier(bool cable, int n) {
    const auto step = [](uint32_t base, int first, int channel) {
        return base + 6000 * static_cast<uint32_t>(channel - first);
    };
    if (n < 1 || n > (cable ? 113 : 62)) return 0;
    if (n <= 3) return step(91250, 1, n);
    if (n <= 7) return step(171250, 4, n);
    if (n <= 12) return step(193250, 8, n);
    if (!cable) return step(471250, 13, n);
    if (n <= 21) return step(109250, 13, n);
    if (n == 22) return 165250;
    if (n == 23) return 223250;
    if (n <= 27) return step(231250, 24, n);
    if (n <= 63) return step(253250, 28, n);
    return step(471250, 64, n);
}

const std::vector<Station>& DefaultStations() {
    static const std::vector<Station> stations = MakeDefaults();
    return stations;
}

std::optional<Station> FindStation(const std::vector<Station>& stations, uint32_t khz) {
    const Station* best = nullptr;
    // Starting one past the range lets a distance of exactly 1000 kHz count and 1001 not. On a tie
    // the earlier entry stays.
    uint32_t best_distance = kCaptureRangeKhz + 1;
    for (const Station& s : stations) {
        const uint32_t d = s.carrier_khz > khz ? s.carrier_khz - khz : khz - s.carrier_khz;
        if (d < best_distance) {
            best = &s;
            best_distance = d;
        }
    }
    if (best == nullptr || best_distance > kCaptureRangeKhz) return std::nullopt;
    return *best;
}

std::vector<Station> ParseStations(const std::string& text, std::vector<std::string>* errors) {
    std::vector<Station> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const std::string full = line;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string number, sound;
        if (!(words >> number)) continue;
        words >> sound;
        uint32_t khz = 0;
        const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), khz);
        std::optional<Station> base;
        // The whole word must be a number: "91250k" leaves base empty, as does a frequency that no
        // default carrier is near.
        if (ec == std::errc() && end == number.data() + number.size()) base = FindStation(DefaultStations(), khz);
        StationSound kind = StationSound::Stereo;
        bool sound_ok = true;
        if (sound == "mono") kind = StationSound::Mono;
        else if (sound == "bilingual") kind = StationSound::Bilingual;
        else if (!sound.empty() && sound != "stereo") sound_ok = false;
        if (!base || !sound_ok) {
            if (errors != nullptr) errors->push_back(full);
            continue;
        }
        // The listed frequency replaces the plan's carrier: "91500 mono" lies 250 kHz from 91250,
        // so it becomes channel 1, received around 91500.
        base->carrier_khz = khz;
        base->sound = kind;
        out.push_back(*base);
    }
    return out;
}

}  // namespace kiso::board

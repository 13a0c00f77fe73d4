/*
 * Looks stations up in the registry by position, display channel or tuning channel. All three
 * lookups first divert the two external inputs to a setting of their own, then refuse numbers
 * below 1, and only then open the station table. Nothing is cached, so a changed table shows in
 * the next lookup.
 */
#include "tv/timer/station_table.h"

#include <string>

#include "platform/registry/registry.h"

namespace kiso::timer {
namespace {

constexpr const char* kCommonKey = "Software\\Corvane\\KQ-Kiso\\Common";

bool InputOffered(int input) {
    reg::Key key;
    uint32_t v = 0;
    if (reg::Key::Open(reg::Root::LocalMachine, kCommonKey, key) != reg::kOk ||
        key.QueryDword("SupExtIn", v) != reg::kOk)
        return false;
    // A value of 10 has units digit 0 and tens digit 1: video is offered, S-video is not.
    return input == kChannelSVideo ? v % 10 != 0 : (v / 10) % 10 != 0;
}

std::optional<Station> InputStation(int input) {
    if (!InputOffered(input)) return std::nullopt;
    return Station{input, input, input, input == kChannelSVideo ? "S-ビデオ入力" : "ビデオ入力"};
}

std::optional<Station> ReadPosition(const reg::Key& table, int p) {
    reg::Key key;
    if (table.OpenSub(std::to_string(p), key) != reg::kOk) return std::nullopt;
    uint32_t disp = 0, tune = 0;
    if (key.QueryDword("dispCh", disp) != reg::kOk || key.QueryDword("tuneCh", tune) != reg::kOk) return std::nullopt;
    // Tested while still unsigned, so the casts below cannot change a value.
    if (disp == 0 || tune == 0 || disp > 0xFFFF || tune > 0xFFFF) return std::nullopt;
    Station s{p, int(disp), int(tune), {}};
    // A station without a name still counts; only the two channels are required.
    if (key.QueryString("stName", s.name) != reg::kOk) s.name.clear();
    return s;
}

// The first position, in order, whose station matches.
template <typename Match>
std::optional<Station> FindStation(Match match) {
    reg::Key table;
    if (reg::Key::Open(reg::Root::LocalMachine, kStationTableKey, table) != reg::kOk) return std::nullopt;
    // When two positions share a channel, the lower one wins. An unused position is passed over
    // and does not end the search.
    for (int p = 1; p <= kPositions; ++p)
        if (auto s = ReadPosition(table, p); s && match(*s)) return s;
    return std::nullopt;
}

}  // namespace

std::optional<Station> StationAt(int position) {
    if (position == kChannelSVideo || position == kChannelVideo) return InputStation(position);
    if (position < 1 || position > kPositions) return std::nullopt;
    reg::Key table;
    if (reg::Key::Open(reg::Root::LocalMachine, kStationTableKey, table) != reg::kOk) return std::nullopt;
    return ReadPosition(table, position);
}

std::optional<Station> StationOfDisplay(int display) {
    if (display == kChannelSVideo || display == kChannelVideo) return InputStation(display);
    if (display <= 0) return std::nullopt;
    return FindStation([display](const Station& s) { return s.display == display; });
}

std::optional<Station> StationOfTuning(int tuning) {
    if (tuning == kChannelSVideo || tuning == kChannelVideo) return InputStation(tuning);
    if (tuning <= 0) return std::nullopt;
    return FindStation([tuning](const Station& s) { return s.tuning == tuning; });
}

}  // namespace kiso::timer

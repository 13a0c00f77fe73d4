// Test support: a reservation key written as the trees hold them (date and
// time of the start in local time, duration in seconds, kind, channel,
// quality and the programme's texts).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/registry/registry.h"

namespace kiso::timer::test {

struct ReservationKeyValues {
    std::time_t start = 0;
    uint32_t duration = 0;
    const char* feature = "DSVCAP";  // record to the hard disk
    uint32_t channel = 5;
    uint32_t quality = 4;
    std::string name = "ニュース7", cast = "出演者", genre = "ニュース／報道";
};

inline void WriteReservationKey(const std::string& path, const ReservationKeyValues& v) {
    std::tm tm{};
    localtime_r(&v.start, &tm);
    char date[16], time[8];
    std::strftime(date, sizeof date, "%d/%m/%Y", &tm);
    std::strftime(time, sizeof time, "%H:%M", &tm);
    reg::Key k, sub;
    reg::Key::Create(reg::Root::LocalMachine, path, k);
    k.SetString("Date", date);
    k.SetString("Time", time);
    k.SetDword("Duration", v.duration);
    k.SetString("Feature", v.feature);
    k.SetDword("Active", 1);
    k.SetString("Name", v.name);
    k.SetString("Cast", v.cast);
    k.SetString("GenreName", v.genre);
    k.CreateSub("Tuner", sub);
    sub.SetDword("Channel", v.channel);
    k.CreateSub("Capture", sub);
    sub.SetDword("Quality", v.quality);
}

}  // namespace kiso::timer::test

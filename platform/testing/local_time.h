// Test support: the time_t of a local wall-clock time (daylight saving as
// the time zone has it then).
#pragma once

#include <ctime>

namespace kiso::testing {

inline std::time_t LocalTimeAt(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace kiso::testing

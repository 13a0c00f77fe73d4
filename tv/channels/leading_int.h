// A decimal integer at the start of a text, read as "%d" and atoi read it:
// leading white space skipped, an optional sign, then digits; what follows
// is ignored. A value beyond the range of int is held at its end.
#pragma once

#include <algorithm>
#include <climits>
#include <string_view>

namespace kiso::channels {

// False (and *out 0) when the text starts with no number.
inline bool ParseLeadingInt(std::string_view t, int* out) {
    *out = 0;
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || (t[i] >= '\t' && t[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    if (i >= t.size() || t[i] < '0' || t[i] > '9') return false;
    constexpr long long kCap = static_cast<long long>(INT_MAX) + 1;
    long long v = 0;
    for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) v = std::min(v * 10 + (t[i] - '0'), kCap);
    *out = static_cast<int>(std::clamp(negative ? -v : v, static_cast<long long>(INT_MIN),
                                       static_cast<long long>(INT_MAX)));
    return true;
}

}  // namespace kiso::channels

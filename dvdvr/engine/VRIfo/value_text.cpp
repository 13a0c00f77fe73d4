/*
 * Turns a typed value text into a normal form and tells the caller which of three kinds it was:
 * quoted string, number or byte list. The trimmed text is first tested for quotes, then for '<' or
 * ':', which mark a list; whatever is left must be a number. Numbers come back in decimal and
 * lists as two hexadecimal digits and a colon per byte. On an error a message is sent and the
 * caller's string is not changed.
 */
#include "dvdvr/engine/VRIfo/value_text.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include "dvdvr/engine/VRIfo/nd_diagnostics.h"

namespace vr::ifo {
namespace {

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Higher than any base used here, so Convert refuses the character.
    return 99;
}

// Every character must be a digit of the base; the value must fit 32 bits.
std::optional<uint32_t> Convert(std::string_view s, int base) {
    if (s.empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : s) {
        const int d = DigitValue(c);
        if (d >= base) return std::nullopt;
        // Checking after every digit keeps v within 32 bits before the next step, so the 64-bit
        // product cannot overflow.
        v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu) return std::nullopt;
    }
    return static_cast<uint32_t>(v);
}

// A number: "0x" prefix for hexadecimal, else the last character decides
// (digit: decimal, b: binary, h: hexadecimal).
std::optional<uint32_t> ParseNumber(std::string_view s) {
    // The prefix is tested before the suffix, so "0x1b" is hexadecimal 27 and not a binary number.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) return Convert(s.substr(2), 16);
    if (s.empty()) return std::nullopt;
    const char last = s.back();
    if (last >= '0' && last <= '9') return Convert(s, 10);
    if (last == 'b' || last == 'B') return Convert(s.substr(0, s.size() - 1), 2);
    if (last == 'h' || last == 'H') return Convert(s.substr(0, s.size() - 1), 16);
    return std::nullopt;
}

// A plain byte of a list: hexadecimal, optional 0x prefix, at most 0xFF.
std::optional<uint32_t> ParseListByte(std::string_view s) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    // The base is 16 even without a prefix: a plain "10" in a list is 16, while "<10*1>" goes
    // through ParseNumber and gives ten.
    auto v = Convert(s, 16);
    if (!v || *v > 0xFF) return std::nullopt;
    return v;
}

void AppendByte(std::string& out, uint32_t b) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02X:", b & 0xFF);
    out += buf;
}

int Fail(const char* format, std::string_view arg) {
    // A view need not end in a zero byte, which %s requires, hence the copy.
    const std::string a(arg);
    NaviMessage(kMsgLevelParse, format, a.c_str());
    return kValueError;
}

int ParseByteList(std::string_view s, std::string& out) {
    size_t bytes = 0;
    for (;;) {
        while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
        if (s.empty()) return kValueByteList;
        if (s.front() == ':') return Fail("Invalid ByteArray String. (%s)\r\n", s);
        if (s.front() == '<') {
            const size_t close = s.find('>');
            if (close == std::string_view::npos)
                return Fail("Invalid ByteArray String. \">\" pos(<%s)\r\n", s.substr(1));
            const std::string_view group = s.substr(1, close - 1);
            const size_t star = group.find('*');
            if (star == std::string_view::npos)
                return Fail("Invalid ByteArray String. \"*\" pos(<%s)\r\n", s.substr(1));
            const auto value = ParseNumber(Trim(group.substr(0, star)));
            const auto count = ParseNumber(Trim(group.substr(star + 1)));
            if (!value || !count) return Fail("Invalid ByteArray String. (%s)\r\n", group);
            if (*value > 0xFF) return Fail("Invalid ByteArray String. Overflow (%s)\r\n", group);
            // Comparing with the room left avoids a sum that could wrap. The running total never
            // passes the cap, so the difference does not go below zero.
            if (*count > kMaxValueTextBytes - bytes)
                return Fail("Invalid ByteArray String. Too many bytes (%s)\r\n", group);
            for (uint32_t i = 0; i < *count; ++i) AppendByte(out, *value);
            bytes += *count;
            s.remove_prefix(close + 1);
            while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
            // The colon after a group is optional, so "<0x41*2> <10b*1>" is one list of three
            // bytes.
            if (!s.empty() && s.front() == ':') s.remove_prefix(1);
            continue;
        }
        // A '<' straight after a plain byte ends the item and is dropped like a colon, so
        // "01<0*3>" goes on with "0*3>" and fails.
        const size_t end = s.find_first_of("<:");
        const std::string_view item = s.substr(0, end);
        const auto b = ParseListByte(item);
        if (!b) {
            if (end == std::string_view::npos) return Fail("Invalid ByteArray String. Overflow(%s)\r\n", s);
            return Fail("Invalid ByteArray String. Overflow (%s)\r\n", item);
        }
        if (bytes >= kMaxValueTextBytes) return Fail("Invalid ByteArray String. Too many bytes (%s)\r\n", item);
        AppendByte(out, *b);
        ++bytes;
        // The delimiter after a plain item is dropped.
        s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
    }
}

}  // namespace

int ParseValueText(std::string& text) {
    const std::string_view t = Trim(text);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        // The view t points into text, so the result is built as a separate string before text is
        // replaced.
        text = std::string(t.substr(1, t.size() - 2));
        return kValueString;
    }
    if (t.find_first_of("<:") == std::string_view::npos) {
        const auto v = ParseNumber(t);
        if (!v) return Fail("Invalid Value String. Format Error (%s)\r\n", t);
        text = std::to_string(*v);
        return kValueNumber;
    }
    std::string out;
    const int kind = ParseByteList(t, out);
    if (kind == kValueByteList) text = std::move(out);
    return kind;
}

}  // namespace vr::ifo

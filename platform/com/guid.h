// Class and interface identifiers: 16 bytes in their in-memory order, made
// at compile time from their usual text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace kiso::com {

// A class identifier in its in-memory byte order: the first three groups
// little-endian, the last eight bytes as written.
struct Guid {
    uint8_t bytes[16] = {};
    friend bool operator==(const Guid&, const Guid&) = default;
    friend bool operator<(const Guid& a, const Guid& b) { return std::memcmp(a.bytes, b.bytes, 16) < 0; }
    bool IsNull() const { return *this == Guid{}; }
};
static_assert(sizeof(Guid) == 16);

inline constexpr Guid GUID_NULL{};

namespace detail {
consteval uint8_t Hex(char c) {
    return static_cast<uint8_t>(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c - 'A' + 10);
}
consteval uint8_t HexByte(const char* s, int at) { return static_cast<uint8_t>(Hex(s[at]) << 4 | Hex(s[at + 1])); }
}  // namespace detail

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX" (no braces).
consteval Guid MakeGuid(const char (&s)[37]) {
    Guid g;
    const int first[8] = {6, 4, 2, 0, 11, 9, 16, 14};  // the byte-swapped groups
    for (int i = 0; i < 8; ++i) g.bytes[i] = detail::HexByte(s, first[i]);
    const int rest[8] = {19, 21, 24, 26, 28, 30, 32, 34};
    for (int i = 0; i < 8; ++i) g.bytes[8 + i] = detail::HexByte(s, rest[i]);
    return g;
}

struct GuidHash {
    size_t operator()(const Guid& g) const noexcept {
        uint64_t a, b;
        std::memcpy(&a, g.bytes, 8);
        std::memcpy(&b, g.bytes + 8, 8);
        return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
};

}  // namespace kiso::com

// The port identifier shared by the engine, its host and every plug-in: one
// port of one module of one plug-in. It is always copied whole and two ports
// are the same when their first 16 bytes are equal; the reserved bytes never
// take part.
#pragma once

#include <cstdint>
#include <cstring>

namespace vr {

struct PortInfo {
    uint32_t moduleType;
    uint32_t moduleId;
    uint32_t portType;
    uint32_t subParam;      // 0
    uint8_t reserved[16];
};
static_assert(sizeof(PortInfo) == 32);

// Number of leading bytes that name a port.
inline constexpr size_t kPortIdentityBytes = 16;

inline bool SamePort(const PortInfo& a, const PortInfo& b) {
    return std::memcmp(&a, &b, kPortIdentityBytes) == 0;
}

}  // namespace vr

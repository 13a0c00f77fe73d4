// The engine's and plug-ins' result codes as the service answers them.
#pragma once

#include <cstdint>

namespace vr::service {

// 0 stays 0; 0xFEFFFF9F is a read-only disc's 19 (else 0x87780016); the
// service's own 0x8778xxxx codes pass; the others follow the table, and a
// code not in it passes unchanged.
int32_t MapEngineResult(int32_t code, bool readOnlyMount);

}  // namespace vr::service

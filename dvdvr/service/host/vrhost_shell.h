// VRHost's program: options, one instance, install and control, then the
// service body.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vr::service {

// The program's result (0; 2 or 87 for a bad option; 1056 when another
// instance runs; 0x87780021 for a bad VrClient.ini; or the service's).
// `program` is the path of the VRHost program itself.
int32_t RunVrHostShell(const std::string& program, const std::vector<std::string>& args);

}  // namespace vr::service

// A descriptor that closes itself.
#pragma once

#include "platform/io/unique_fd.h"

namespace vr::service {

using UniqueFd = kiso::io::UniqueFd;

}  // namespace vr::service

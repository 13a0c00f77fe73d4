// Checks that a slot's tables agree with each other: counts within the
// format's limits, search pointers and addresses where the table lengths
// put them, references to records that exist. Only reads.
#pragma once

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

// 0, kBadLayout (lengths, pointers or addresses) or kBadImage; the tables
// are checked in image order and the first failure is returned.
Result ValidateImage(const NavImage& image);

}  // namespace vr::navpatch

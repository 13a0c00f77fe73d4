// The VRO extents a program uses, in the order of its cells: the movie
// VOBs, still VOB groups and additional-audio groups whose data a copy of
// the program has to carry.
#pragma once

#include <vector>

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"
#include "dvdvr/navpatch/vie_api.h"

namespace vr::navpatch {

// program is 1-based and exists. A cell that refers to a VOB or group the
// image does not have makes the image broken (kBadImage): a copy must not
// silently leave data behind.
Result BuildVroList(const NavImage& image, size_t program, std::vector<VieVroEntry>& out);

}  // namespace vr::navpatch

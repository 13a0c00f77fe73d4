// Recomputes every start address, end address, search pointer and VOB
// address of an edited image from its table lengths, enforces the limits
// that only show after a merge, and validates the result.
#pragma once

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

// Entry-point limits of ORG_PGCI: too many cells is kBadImage; text entry
// points beyond 99 in all program chains lose their texts
// (kWarnTextEntryPointsCleared); entry points beyond 999 in all cells are
// cut (kWarnEntryPointsCut); program references to item texts that are
// gone become 0. Returns 0, the warnings ORed, or kBadImage.
Result EnforceEntryPointLimits(NavImage& image);

// What a rebuild does with the resume marker and the disc's representative
// picture: programs and cells that moved make them point elsewhere, so a
// merge or copy resets them; an edit that leaves programs and cells alone
// keeps them.
enum class Markers { kReset, kKeep };

// 0, warnings (kWarnTextsDropped and those above, ORed), or the validation
// failure of the rebuilt image.
Result RebuildImage(NavImage& image, Markers markers = Markers::kReset);

}  // namespace vr::navpatch

// Moves programs from a source image (S) into a destination image (D):
// every program of one image appended to another, or one program copied
// into an empty image, with everything the programs need (VOB information,
// still groups, additional audio, stream information, cells, item texts,
// thumbnails) and the references renumbered. Addresses are left to the
// rebuild, which places each kind's VOBs back to back in D's table order.
#pragma once

#include <cstdint>

#include "dvdvr/navpatch/nav_result.h"
#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

// Refusals of an append (S into D).
inline constexpr Result kErrTooManyPrograms = FromHex(0xFEFFFFFB);
inline constexpr Result kErrTooManyMovieCells = FromHex(0xFEFFFFF9);
inline constexpr Result kErrTooManyStillCells = FromHex(0xFEFFFFF7);
inline constexpr Result kErrTooManyMovieVobs = FromHex(0xFEFFFFF3);
inline constexpr Result kErrTooManyStillGroups = FromHex(0xFEFFFFF2);
inline constexpr Result kErrTooManyAudioGroups = FromHex(0xFEFFFFF0);
inline constexpr Result kErrTooManyMovieStis = FromHex(0xFEFFFFEE);
inline constexpr Result kErrTooManyStillStis = FromHex(0xFEFFFFED);
inline constexpr Result kErrTooManyAudioStis = FromHex(0xFEFFFFEC);
// Refusals, so they carry an error's prefix, not the 0xBEFF of a warning
// that comes with a written image.
inline constexpr Result kErrVideoSystemNot1 = FromHex(0xFEFF010E);  // D has system 1, S another
inline constexpr Result kErrVideoSystemNot0 = FromHex(0xFEFF010F);  // D has system 0, S another

// Checks that S appended to D stays within the format's limits; each image
// must keep them itself too (kBadImage otherwise). 0 or the first failure.
Result CheckAppendLimits(const NavImage& s, const NavImage& d);

// An all-zero RTR_VMGI, empty movie, still and program tables, nothing else.
void InitEmptyDestination(NavImage& d);

// Appends all of S: its VOBs, still groups and audio groups in table order
// after D's, the references renumbered by D's counts.
void AppendAllPrograms(const NavImage& s, NavImage& d);
// program is 1-based and within S's programs. A VOB or still group that
// several of the program's cells share is copied once. Each still group
// takes along the one audio group its first entry with additional audio
// names.
void CopyProgram(const NavImage& s, NavImage& d, size_t program);

// Copies S's programs one by one when that brings every VOB, still group
// and audio group exactly once and in table order, else appends S in one
// piece; either way D's new tables describe exactly S's VOBs and groups.
void MovePrograms(const NavImage& s, NavImage& d);

// Adds a manufacturer record for id unless the table already holds one
// with that id or holds five. The image must have an MNFIT.
void AddManufacturerId(NavImage& image, const ManufacturerId& id, const Date& now);

// The current local time packed as a 5-byte date.
Date PackDate(int year, int month, int day, int hour, int minute, int second);
Date LocalDateNow();

}  // namespace vr::navpatch

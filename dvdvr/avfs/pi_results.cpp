/*
 * Turns internal statuses into plug-in codes through two fixed tables that share one search. The
 * same status can mean different codes in each: 0xC0000031 gives -53 in table A and -4 in table B.
 * Calling the wrong translator therefore changes what the caller sees.
 */
#include "dvdvr/avfs/pi_results.h"

#include <algorithm>
#include <iterator>

namespace kiso::avfs {

namespace {

struct Row {
    Status status;
    PiResult code;
};

// FsCode is needed for the large codes, as they do not fit a signed 32-bit value and the braces
// forbid narrowing.
constexpr Row kTableA[] = {
    {0xC0000001, -2},  {0xC0000002, -18}, {0xC0000003, -21}, {0xC0000013, -21},
    {0xC0000010, -33}, {0xC0000015, -33}, {0xC0000101, -33}, {0xC0000011, -65},
    {0xC0000012, -65}, {0xC000FFFF, -65}, {0xC0000022, FsCode(0xFDFFFEFF)},
    {0xC0000031, -53}, {0xC0000032, -39}, {0xC0000034, FsCode(0xFDFFFFEE)},
    {0xC0000040, FsCode(0xFDFFFFDF)}, {0xC0000041, FsCode(0xFDFFFFDE)},
    {0xC0000042, FsCode(0xFDFFFEA0)}, {0xC0000043, -34}, {0xC0000106, -56},
    {0xC0000120, -20}, {0xC0002000, FsCode(0xFDFFFE8F)},
};

constexpr Row kTableB[] = {
    {0xC0000001, -2},  {0xC0000002, -18}, {0xC0000003, -21}, {0xC0000004, -8},
    {0xC0000051, -8},  {0xC0000200, -8},  {0xC0000014, -51}, {0xC0000015, -20},
    {0xC0000019, -20}, {0xC0000101, -20}, {0xC0000105, -20}, {0xC0000120, -20},
    {0xC0000017, -54}, {0xC0000018, -55}, {0xC0000020, FsCode(0xFDFFFFFF)},
    {0xC0000021, FsCode(0xFDFFFFFE)}, {0xC0000031, -4}, {0xC0000032, -39},
    {0xC0000033, -39}, {0xC0000034, FsCode(0xFDFFFFEE)}, {0xC0000040, FsCode(0xFDFFFFDF)},
    {0xC0000041, FsCode(0xFDFFFFDE)}, {0xC0000042, FsCode(0xFDFFFEA0)}, {0xC0000043, -34},
    {0xC0000050, -52}, {0xC0000106, -56}, {0xC0000130, FsCode(0xFDFFFE9F)},
    {0xC0000131, -6},  {0xC0001000, -37},
};

template <size_t N>
PiResult Look(const Row (&table)[N], Status status) {
    // Success is answered before the search because neither table has a row for it. A status
    // without a row becomes kPiFailed, as 0xC0000004 does in table A, while table B gives -8.
    if (status == kOk) return kPiOk;
    const Row* hit = std::find_if(std::begin(table), std::end(table), [&](const Row& r) { return r.status == status; });
    return hit == std::end(table) ? kPiFailed : hit->code;
}

}  // namespace

PiResult TranslateA(Status status) { return Look(kTableA, status); }
PiResult TranslateB(Status status) { return Look(kTableB, status); }

}  // namespace kiso::avfs

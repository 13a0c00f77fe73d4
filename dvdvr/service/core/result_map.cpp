/*
 * Turns a result code of the engine or a plug-in into the number a client gets. Zero, the one
 * answer that depends on the mount, and codes in the 0x8778 range are settled first; the rest goes
 * through a constant table by linear search, and a code with no row comes back as it was. No
 * answer is itself a code of the table, so mapping a result twice gives the same as mapping it
 * once.
 */
#include "dvdvr/service/core/result_map.h"

#include <array>

namespace vr::service {
namespace {

// Both words are unsigned, so codes written as small negatives and codes written in hex compare by
// bit pattern.
struct Mapping {
    uint32_t code;
    uint32_t answer;
};

constexpr uint32_t Neg(int32_t v) { return uint32_t(v); }
// Engine(1) is -(0x01000001), the bit pattern 0xFEFFFFFF; a higher n gives a lower pattern, so
// Engine(16) is 0xFEFFFFF0.
constexpr uint32_t Engine(int32_t n) { return uint32_t(-(0x01000000 + n)); }
// The same scheme one step lower: FileSystem(1) is 0xFDFFFFFF.
constexpr uint32_t FileSystem(int32_t n) { return uint32_t(-(0x02000000 + n)); }

// Several codes share an answer, as -9, -10 and -11 give 1460, so an answer does not tell which
// code it came from.
constexpr Mapping kTable[] = {
    {Neg(-1), 0x87780001}, {Neg(-7), 0x87780001}, {Neg(-22), 0x87780001}, {Neg(-23), 0x87780001},
    {Neg(-36), 0x87780001}, {Neg(-97), 0x87780001}, {Neg(-98), 0x87780001},
    {Neg(-2), 87}, {Neg(-3), 87}, {Neg(-4), 5}, {Neg(-65), 5}, {Neg(-5), 50}, {Neg(-6), 1223},
    {Neg(-8), 232}, {Neg(-9), 1460}, {Neg(-10), 1460}, {Neg(-11), 1460}, {Neg(-12), 0x87780028},
    {Neg(-17), 0x87780002}, {Neg(-18), 8}, {Neg(-19), 112}, {Neg(-52), 112}, {Neg(-20), 1117},
    {Neg(-21), 170}, {Neg(-33), 15}, {Neg(-34), 1112}, {Neg(-35), 1110}, {Neg(-37), 11},
    {Neg(-38), 1393}, {Neg(-39), 19}, {Neg(-49), 2}, {Neg(-50), 161}, {Neg(-51), 183},
    {Neg(-53), 33}, {Neg(-54), 30}, {Neg(-55), 29}, {Neg(-56), 0x87780003}, {Neg(-57), 82},
    {Neg(-99), 0x87780004}, {Neg(-113), 0x87780005}, {Neg(-114), 0x87780005}, {Neg(-115), 0x87780005},
    {Neg(-116), 0x87780005}, {Neg(-117), 0x87780005},
    {0xFF7FFFFF, 0x87780006}, {0xFF7FFFFC, 0x87780006}, {0xFF7FFFFB, 0x87780006}, {0xFF7FFFFE, 0x87780007},
    {0xFF7FFFFD, 0x87780001}, {0xFF7FFFF3, 0x87780001}, {0xFF7FFFF2, 0x87780001}, {0xFF7FFFFA, 21},
    {0xFF7FFFF9, 170}, {0xFF7FFFF8, 5023}, {0xFF7FFFF7, 1460}, {0xFF7FFFF6, 8},
    {0xFF7FFFF5, 0x87780028}, {0xFF7FFFF4, 0x87780028},
    {Engine(1), 0x87780001}, {Engine(2), 87}, {Engine(3), 0x87780008},
    {Engine(4), 0x87780009}, {Engine(16), 0x87780009}, {Engine(17), 0x87780009}, {Engine(20), 0x87780009},
    {Engine(25), 0x87780009}, {Engine(26), 0x87780009}, {Engine(27), 0x87780009}, {Engine(28), 0x87780009},
    {Engine(29), 0x87780009}, {Engine(30), 0x87780009}, {Engine(33), 0x87780009},
    {Engine(5), 0x8778000A}, {Engine(6), 0x8778000B},
    {Engine(7), 0x8778000E}, {Engine(8), 0x8778000E}, {Engine(13), 0x8778000E}, {Engine(18), 0x8778000E},
    {Engine(9), 0x8778000F}, {Engine(10), 0x8778000F}, {Engine(14), 0x8778000F}, {Engine(15), 0x8778000F},
    {Engine(19), 0x8778000F}, {Engine(11), 0x8778000C}, {Engine(21), 0x8778000C}, {Engine(12), 0x8778000D},
    {Engine(22), 0x87780010}, {Engine(23), 0x87780011}, {Engine(24), 0x87780011}, {Engine(49), 0x87780012},
    {Engine(81), 0x8778002C}, {Engine(82), 0x87780013}, {Engine(83), 0x87780014}, {Engine(84), 0x87780015},
    {Engine(97), 0x87780016}, {Engine(98), 0x87780017},
    {FileSystem(1), 30}, {FileSystem(2), 29}, {FileSystem(17), 19}, {FileSystem(18), 1117},
    {FileSystem(33), 1785}, {FileSystem(336), 1785}, {FileSystem(34), 1005}, {FileSystem(257), 167},
    {FileSystem(305), 1393}, {FileSystem(321), 0x87780018}, {FileSystem(322), 0x87780019},
    {FileSystem(323), 0x8778001A}, {FileSystem(324), 0x8778001B}, {FileSystem(337), 0x8778001C},
    {FileSystem(338), 0x8778001C}, {FileSystem(352), 0x8778001C}, {FileSystem(353), 0x8778001D},
    {FileSystem(354), 0x8778001E}, {FileSystem(369), 0x87780008},
    {0xFDFDFFFF, 0x87780001}, {0xBDFDFFFE, 0x87780001}, {0xBDFDFFFD, 0x87780001}, {0xBDFDFFFC, 0x87780001},
    {0xFDFDFFEF, 0x8778001D},
    {0xFDFEFFFF, 0x8778001F}, {0xFDFEFFFE, 0x8778001F}, {0xFDFEFFFD, 0x8778001F},
    {0xBDFEFFFF, 0x8778001F}, {0xBDFEFFFE, 0x8778001F}, {0xBDFEFFFD, 0x8778001F},
    {0xFDFEFFEF, 13}, {0xFDFEFFEE, 0x87780022}, {0xFDFEFFED, 0x87780023},
};

}  // namespace

int32_t MapEngineResult(int32_t code, bool readOnlyMount) {
    const uint32_t c = uint32_t(code);
    if (c == 0) return 0;
    // This pattern is Engine(97): 0x01000000 + 97 is 0x01000061, and its negative is 0xFEFFFF9F.
    // It is tested ahead of the table because a row holds one answer and this one turns on the
    // mount.
    if (c == 0xFEFFFF9F) return readOnlyMount ? 19 : int32_t(0x87780016);
    if ((c >> 16) == 0x8778) return code;
    for (const Mapping& m : kTable)
        if (m.code == c) return int32_t(m.answer);
    return code;
}

}  // namespace vr::service

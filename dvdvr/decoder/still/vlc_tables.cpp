/*
 * Builds the code tables used to read MPEG video symbols and hands them out as shared constants.
 * Each listing of bit strings goes through the Vlc constructor, which expands it into a table
 * indexed directly by the next bits of the stream, with sub-tables for codes longer than the
 * primary index. The coefficient listings first gain their sign bits, and RunLevelTable then
 * repacks the finished Vlc into single words for the inner loop. The accessor functions at the end
 * build their tables on the first call and keep them until the program ends, so callers may hold
 * on to the references.
 */
#include <stdexcept>

#include "dvdvr/decoder/still/vlc.h"

namespace kiso::still {

// Works in three passes: parse the bit strings, reserve a sub-table for each primary prefix that
// longer codes share, then fill in the codes. A slot that no code reaches keeps length 0, which
// Lookup reports as kInvalid. primary_bits has to be from 1 to 31, because Lookup shifts a 32-bit
// word by 32 minus that number.
Vlc::Vlc(const std::vector<VlcCode>& codes, int primary_bits) : primary_bits_(primary_bits) {
    struct Parsed {
        uint32_t code;
        int length;
        int value;
    };
    std::vector<Parsed> parsed;
    for (const VlcCode& c : codes) {
        Parsed p{0, 0, c.value};
        for (char ch : c.bits) {
            if (ch == ' ') continue;
            // Bits enter from the right, so leading zeros survive only in the length: "0000 01"
            // becomes code 1 with length 6. Both numbers are needed to tell it from "1" or "01".
            p.code = p.code << 1 | static_cast<uint32_t>(ch == '1');
            ++p.length;
        }
        parsed.push_back(p);
    }
    table_.resize(size_t{1} << primary_bits_);
    // Sub-table size per primary prefix: the longest code sharing it.
    std::vector<int> sub_bits(table_.size(), 0);
    for (const Parsed& p : parsed)
        if (p.length > primary_bits_) {
            // The leading primary_bits_ bits select the prefix. With 8 primary bits, the 11-bit
            // code "0000 0100 011" is 35, and 35 >> 3 gives prefix 4, which then needs at least 3
            // sub-table bits.
            int& b = sub_bits[p.code >> (p.length - primary_bits_)];
            if (p.length - primary_bits_ > b) b = p.length - primary_bits_;
        }
    // Bounded by sub_bits rather than by table_, because table_ grows inside the loop and the
    // appended sub-table slots are not prefixes themselves.
    for (size_t prefix = 0; prefix < sub_bits.size(); ++prefix)
        if (sub_bits[prefix]) {
            table_[prefix].sub_bits = static_cast<uint8_t>(sub_bits[prefix]);
            // The offset is the table size before the resize that follows, so the new sub-table
            // begins exactly there. Swapping the two steps would point the prefix past its own
            // sub-table.
            table_[prefix].value = static_cast<int32_t>(table_.size());
            table_.resize(table_.size() + (size_t{1} << sub_bits[prefix]));
        }
    // Claims a run of slots for one code and throws if a slot is already taken. As every sub-table
    // is reserved before the first fill, a short code that is the beginning of a longer one runs
    // into sub_bits whatever order the listing has.
    auto fill = [this](size_t first, size_t count, const Parsed& p) {
        for (size_t i = first; i < first + count; ++i) {
            if (table_[i].length || table_[i].sub_bits) throw std::logic_error("overlapping variable-length codes");
            table_[i].length = static_cast<uint8_t>(p.length);
            table_[i].value = p.value;
        }
    };
    for (const Parsed& p : parsed) {
        if (p.length <= primary_bits_) {
            int spare = primary_bits_ - p.length;
            // A short code owns each slot that begins with it, whatever the spare bits hold. With
            // 8 primary bits "011" has 5 spare bits, so it fills 32 slots from 3 << 5 = 96 to 127.
            fill(size_t{p.code} << spare, size_t{1} << spare, p);
        } else {
            int rest = p.length - primary_bits_;
            // The reference stays valid through the fill, which writes to table_ but no longer
            // resizes it.
            const Entry& head = table_[p.code >> rest];
            // Codes shorter than the longest one under the same prefix are repeated within the
            // sub-table. Under prefix 4 with 3 sub-table bits, "0000 0100 11" has rest 2 and low
            // 3, which leaves 1 spare bit and fills slots 6 and 7.
            int spare = head.sub_bits - rest;
            size_t low = p.code & ((1u << rest) - 1);
            fill(static_cast<size_t>(head.value) + (low << spare), size_t{1} << spare, p);
        }
    }
}

// Asks the Vlc about each possible 11-bit prefix and, where those bits do not settle the code,
// about each of the 64 continuations. The Vlc is used only during construction; no reference to it
// is kept.
RunLevelTable::RunLevelTable(const Vlc& vlc) : table_(size_t{1} << kPrimaryBits) {
    // Packs one answer of the Vlc into a word. Run 3 with level -2 arrives as -509 and, with its
    // 9-bit code in table zero, becomes 0xFFFE0903: level -2 in the top half, then length 9, then
    // run 3.
    auto entry = [&vlc](uint32_t bits, int max_length) {
        int length;
        const int value = vlc.Lookup(bits, length);
        // The bits below max_length are zeros added by the caller, so a match longer than that
        // would rest on bits that were not looked up. The invalid word has length 0, so a reader
        // must test for it before skipping bits, or it would not advance.
        if (!length || length > max_length) return kRunInvalid;
        return static_cast<uint32_t>(value & 0xFF) | static_cast<uint32_t>(length) << 8 |
               static_cast<uint32_t>(value >> 8) << 16;
    };
    for (uint32_t prefix = 0; prefix < (1u << kPrimaryBits); ++prefix) {
        const uint32_t bits = prefix << (32 - kPrimaryBits);
        int length;
        vlc.Lookup(bits, length);
        // A length within the prefix means that real bits alone decided the code, and one word is
        // enough.
        if (length && length <= kPrimaryBits) {
            table_[prefix] = entry(bits, kPrimaryBits);
            continue;
        }
        // A longer code, or none yet: a sub-table on the next bits.
        const uint32_t start = static_cast<uint32_t>(table_.size());
        // No code found is not proof that none exists, since the lookup saw zeros after the
        // prefix. Eleven zeros followed by more zeros match nothing, yet "0000 0000 0001 0011"
        // starts with the same eleven, so this prefix needs a sub-table too.
        table_[prefix] = kRunSubTable | start << 16;
        for (uint32_t next = 0; next < (1u << kSubBits); ++next)
            table_.push_back(entry(bits | next << (32 - kPrimaryBits - kSubBits), kPrimaryBits + kSubBits));
    }
    // Sub-table offsets live in the upper 16 bits of a word. Each offset is smaller than the final
    // size, so this one check covers them all.
    if (table_.size() > 0xFFFF) throw std::logic_error("coefficient table too large");
}

namespace {

// The compact layout of the listings, with the run in the low six bits: Coef(1, 2) is 1 | 128 =
// 129. It differs from the layout the decoder gets, which SignedCoefficients produces, so the two
// must not be mixed.
constexpr int Coef(int run, int level) { return run | level << 6; }

// Codes given without their trailing sign bit: "0" follows for the positive
// value, "1" for the negative one.
std::vector<VlcCode> Signed(const std::vector<VlcCode>& codes) {
    std::vector<VlcCode> out;
    for (const VlcCode& c : codes) {
        // Zero has no sign, so its code stays as listed and takes up no extra bit.
        if (c.value == 0) {
            out.push_back(c);
            continue;
        }
        out.push_back({c.bits + "0", c.value});
        out.push_back({c.bits + "1", -c.value});
    }
    return out;
}

// Coefficient codes as the decoder takes them: each code of the listing
// (run | level << 6) twice, with its sign bit, as run | signed level << 8.
std::vector<VlcCode> SignedCoefficients(const std::vector<VlcCode>& codes) {
    std::vector<VlcCode> out;
    for (const VlcCode& c : codes) {
        // Undoes Coef: 131 gives run 3 and level 2, which leave as 515 and -509. The low eight
        // bits of level * 256 are zero for either sign, so the OR cannot disturb the run.
        const int run = c.value & 63, level = c.value >> 6;
        out.push_back({c.bits + "0", run | level * 256});
        out.push_back({c.bits + "1", run | -level * 256});
    }
    return out;
}

// Table B.14 codes from run/level (0,5) on, shared by both coefficient tables
// apart from the short codes that table one moves.
std::vector<VlcCode> LongCoefficientCodes(bool table_one) {
    std::vector<VlcCode> v = {
        {"0010 0110", Coef(0, 5)},  {"0010 0001", Coef(0, 6)},  {"0010 0101", Coef(1, 3)},
        {"0010 0100", Coef(3, 2)},  {"0010 0111", Coef(10, 1)}, {"0010 0011", Coef(11, 1)},
        {"0010 0010", Coef(12, 1)}, {"0010 0000", Coef(13, 1)}, {"0000 0010 10", Coef(0, 7)},
        {"0000 0011 00", Coef(1, 4)},  {"0000 0010 11", Coef(2, 3)},  {"0000 0011 11", Coef(4, 2)},
        {"0000 0010 01", Coef(5, 2)},  {"0000 0011 10", Coef(14, 1)}, {"0000 0011 01", Coef(15, 1)},
        {"0000 0010 00", Coef(16, 1)}, {"0000 0001 1101", Coef(0, 8)}, {"0000 0001 1000", Coef(0, 9)},
        {"0000 0001 0011", Coef(0, 10)}, {"0000 0001 0000", Coef(0, 11)}, {"0000 0001 1011", Coef(1, 5)},
        {"0000 0001 0100", Coef(2, 4)},  {"0000 0000 1101 0", Coef(0, 12)}, {"0000 0000 1100 1", Coef(0, 13)},
        {"0000 0000 1100 0", Coef(0, 14)}, {"0000 0000 1011 1", Coef(0, 15)},
    };
    // The same bit strings mean other things in table one, for instance "0010 0110" is run 3,
    // level 2 there. Keeping them would make the Vlc constructor throw on overlapping codes.
    if (table_one) v.clear();  // table one gives these their own codes
    // These have 12 to 16 bits before the sign bit is added. The 17 bits that result at most are
    // what RunLevelTable covers with its 11 primary and 6 sub-table bits, so a longer code here
    // would require changing those constants.
    std::vector<VlcCode> common = {
        {"0000 0001 1100", Coef(3, 3)},  {"0000 0001 0010", Coef(4, 3)},  {"0000 0001 1110", Coef(6, 2)},
        {"0000 0001 0101", Coef(7, 2)},  {"0000 0001 0001", Coef(8, 2)},  {"0000 0001 1111", Coef(17, 1)},
        {"0000 0001 1010", Coef(18, 1)}, {"0000 0001 1001", Coef(19, 1)}, {"0000 0001 0111", Coef(20, 1)},
        {"0000 0001 0110", Coef(21, 1)},
        {"0000 0000 1011 0", Coef(1, 6)},  {"0000 0000 1010 1", Coef(1, 7)},  {"0000 0000 1010 0", Coef(2, 5)},
        {"0000 0000 1001 1", Coef(3, 4)},  {"0000 0000 1001 0", Coef(5, 3)},  {"0000 0000 1000 1", Coef(9, 2)},
        {"0000 0000 1000 0", Coef(10, 2)}, {"0000 0000 1111 1", Coef(22, 1)}, {"0000 0000 1111 0", Coef(23, 1)},
        {"0000 0000 1110 1", Coef(24, 1)}, {"0000 0000 1110 0", Coef(25, 1)}, {"0000 0000 1101 1", Coef(26, 1)},
        {"0000 0000 0111 11", Coef(0, 16)}, {"0000 0000 0111 10", Coef(0, 17)}, {"0000 0000 0111 01", Coef(0, 18)},
        {"0000 0000 0111 00", Coef(0, 19)}, {"0000 0000 0110 11", Coef(0, 20)}, {"0000 0000 0110 10", Coef(0, 21)},
        {"0000 0000 0110 01", Coef(0, 22)}, {"0000 0000 0110 00", Coef(0, 23)}, {"0000 0000 0101 11", Coef(0, 24)},
        {"0000 0000 0101 10", Coef(0, 25)}, {"0000 0000 0101 01", Coef(0, 26)}, {"0000 0000 0101 00", Coef(0, 27)},
        {"0000 0000 0100 11", Coef(0, 28)}, {"0000 0000 0100 10", Coef(0, 29)}, {"0000 0000 0100 01", Coef(0, 30)},
        {"0000 0000 0100 00", Coef(0, 31)},
        {"0000 0000 0011 000", Coef(0, 32)}, {"0000 0000 0010 111", Coef(0, 33)}, {"0000 0000 0010 110", Coef(0, 34)},
        {"0000 0000 0010 101", Coef(0, 35)}, {"0000 0000 0010 100", Coef(0, 36)}, {"0000 0000 0010 011", Coef(0, 37)},
        {"0000 0000 0010 010", Coef(0, 38)}, {"0000 0000 0010 001", Coef(0, 39)}, {"0000 0000 0010 000", Coef(0, 40)},
        {"0000 0000 0011 111", Coef(1, 8)},  {"0000 0000 0011 110", Coef(1, 9)},  {"0000 0000 0011 101", Coef(1, 10)},
        {"0000 0000 0011 100", Coef(1, 11)}, {"0000 0000 0011 011", Coef(1, 12)}, {"0000 0000 0011 010", Coef(1, 13)},
        {"0000 0000 0011 001", Coef(1, 14)},
        {"0000 0000 0001 0011", Coef(1, 15)}, {"0000 0000 0001 0010", Coef(1, 16)}, {"0000 0000 0001 0001", Coef(1, 17)},
        {"0000 0000 0001 0000", Coef(1, 18)}, {"0000 0000 0001 0100", Coef(6, 3)},  {"0000 0000 0001 1010", Coef(11, 2)},
        {"0000 0000 0001 1001", Coef(12, 2)}, {"0000 0000 0001 1000", Coef(13, 2)}, {"0000 0000 0001 0111", Coef(14, 2)},
        {"0000 0000 0001 0110", Coef(15, 2)}, {"0000 0000 0001 0101", Coef(16, 2)}, {"0000 0000 0001 1111", Coef(27, 1)},
        {"0000 0000 0001 1110", Coef(28, 1)}, {"0000 0000 0001 1101", Coef(29, 1)}, {"0000 0000 0001 1100", Coef(30, 1)},
        {"0000 0000 0001 1011", Coef(31, 1)},
    };
    v.insert(v.end(), common.begin(), common.end());
    return v;
}

// Run 0, level 1 is present only as "11" plus sign. The shorter form "1" plus sign, which MPEG-2
// uses for the first coefficient of a non-intra block, would collide with the end-of-block code
// "10" and is not in this table.
Vlc MakeCoefficientTableZero() {
    std::vector<VlcCode> v = {
        {"11", Coef(0, 1)},        {"011", Coef(1, 1)},       {"0100", Coef(0, 2)},
        {"0101", Coef(2, 1)},      {"0010 1", Coef(0, 3)},    {"0011 1", Coef(3, 1)},
        {"0011 0", Coef(4, 1)},    {"0001 10", Coef(1, 2)},   {"0001 11", Coef(5, 1)},
        {"0001 01", Coef(6, 1)},   {"0001 00", Coef(7, 1)},   {"0000 110", Coef(0, 4)},
        {"0000 100", Coef(2, 2)},  {"0000 111", Coef(8, 1)},  {"0000 101", Coef(9, 1)},
    };
    std::vector<VlcCode> longer = LongCoefficientCodes(false);
    v.insert(v.end(), longer.begin(), longer.end());
    std::vector<VlcCode> codes = SignedCoefficients(v);
    // The two special codes join after SignedCoefficients because they carry no sign bit. Passed
    // through it, the value 64 would also be taken apart as run 0, level 1.
    codes.push_back({"10", kCoefEndOfBlock});
    codes.push_back({"0000 01", kCoefEscape});
    // With 9 primary bits the frequent short codes need one access, and the longest ones, 17 bits
    // with their sign, leave 8 bits for a sub-table.
    return Vlc(codes, 9);
}

Vlc MakeCoefficientTableOne() {
    std::vector<VlcCode> v = {
        {"10", Coef(0, 1)},          {"010", Coef(1, 1)},         {"110", Coef(0, 2)},
        {"0010 1", Coef(2, 1)},      {"0111", Coef(0, 3)},        {"0011 1", Coef(3, 1)},
        {"0001 10", Coef(4, 1)},     {"0011 0", Coef(1, 2)},      {"0001 11", Coef(5, 1)},
        {"0000 110", Coef(6, 1)},    {"0000 100", Coef(7, 1)},    {"1110 0", Coef(0, 4)},
        {"0000 111", Coef(2, 2)},    {"0000 101", Coef(8, 1)},    {"1111 000", Coef(9, 1)},
        {"1110 1", Coef(0, 5)},      {"0001 01", Coef(0, 6)},     {"1111 001", Coef(1, 3)},
        {"0010 0110", Coef(3, 2)},   {"1111 010", Coef(10, 1)},   {"0010 0001", Coef(11, 1)},
        {"0010 0101", Coef(12, 1)},  {"0010 0100", Coef(13, 1)},  {"0001 00", Coef(0, 7)},
        {"0010 0111", Coef(1, 4)},   {"1111 1100", Coef(2, 3)},   {"1111 1101", Coef(4, 2)},
        {"0000 0010 0", Coef(5, 2)}, {"0000 0010 1", Coef(14, 1)}, {"0000 0011 1", Coef(15, 1)},
        {"0000 0011 01", Coef(16, 1)}, {"1111 011", Coef(0, 8)},   {"1111 100", Coef(0, 9)},
        {"0010 0011", Coef(0, 10)},  {"0010 0010", Coef(0, 11)},  {"0010 0000", Coef(1, 5)},
        {"0000 0011 00", Coef(2, 4)}, {"1111 1010", Coef(0, 12)}, {"1111 1011", Coef(0, 13)},
        {"1111 1110", Coef(0, 14)},  {"1111 1111", Coef(0, 15)},
    };
    std::vector<VlcCode> longer = LongCoefficientCodes(true);
    v.insert(v.end(), longer.begin(), longer.end());
    std::vector<VlcCode> codes = SignedCoefficients(v);
    // End of block is four bits long here, since "10" stands for run 0, level 1 in this table. The
    // escape code is the same in both.
    codes.push_back({"0110", kCoefEndOfBlock});
    codes.push_back({"0000 01", kCoefEscape});
    return Vlc(codes, 9);
}

}  // namespace

// The values 1 to 33 are increments; escape and stuffing lie just above, so a caller has to test
// for them before using the value as a distance. No code starts with eight zeros, so a run of
// zeros such as the one that opens a start code yields kInvalid.
const Vlc& MacroblockAddressIncrementVlc() {
    static const Vlc vlc({
        {"1", 1},              {"011", 2},            {"010", 3},            {"0011", 4},
        {"0010", 5},           {"0001 1", 6},         {"0001 0", 7},         {"0000 111", 8},
        {"0000 110", 9},       {"0000 1011", 10},     {"0000 1010", 11},     {"0000 1001", 12},
        {"0000 1000", 13},     {"0000 0111", 14},     {"0000 0110", 15},     {"0000 0101 11", 16},
        {"0000 0101 10", 17},  {"0000 0101 01", 18},  {"0000 0101 00", 19},  {"0000 0100 11", 20},
        {"0000 0100 10", 21},  {"0000 0100 011", 22}, {"0000 0100 010", 23}, {"0000 0100 001", 24},
        {"0000 0100 000", 25}, {"0000 0011 111", 26}, {"0000 0011 110", 27}, {"0000 0011 101", 28},
        {"0000 0011 100", 29}, {"0000 0011 011", 30}, {"0000 0011 010", 31}, {"0000 0011 001", 32},
        {"0000 0011 000", 33}, {"0000 0001 000", kMbaEscape}, {"0000 0001 111", kMbaStuffing},
    }, 8);
    return vlc;
}

const Vlc& MacroblockTypeVlc(int picture_coding_type) {
    static const Vlc i_types({{"1", kMbIntra}, {"01", kMbQuant | kMbIntra}}, 2);
    static const Vlc p_types({
        {"1", kMbForward | kMbPattern},
        {"01", kMbPattern},
        {"001", kMbForward},
        {"0001 1", kMbIntra},
        {"0001 0", kMbQuant | kMbForward | kMbPattern},
        {"0000 1", kMbQuant | kMbPattern},
        {"0000 01", kMbQuant | kMbIntra},
    }, 6);
    static const Vlc b_types({
        {"10", kMbForward | kMbBackward},
        {"11", kMbForward | kMbBackward | kMbPattern},
        {"010", kMbBackward},
        {"011", kMbBackward | kMbPattern},
        {"0010", kMbForward},
        {"0011", kMbForward | kMbPattern},
        {"0001 1", kMbIntra},
        {"0001 0", kMbQuant | kMbForward | kMbBackward | kMbPattern},
        {"0000 11", kMbQuant | kMbForward | kMbPattern},
        {"0000 10", kMbQuant | kMbBackward | kMbPattern},
        {"0000 01", kMbQuant | kMbIntra},
    }, 6);
    if (picture_coding_type == 2) return p_types;
    if (picture_coding_type == 3) return b_types;
    return i_types;
}

// The value is a bit mask of the coded blocks. Zero is a regular entry, so failure must be
// recognised by kInvalid and not by an empty mask. The longest code has 9 bits, equal to the
// primary index, so no sub-tables arise.
const Vlc& CodedBlockPatternVlc() {
    static const Vlc vlc({
        {"111", 60},        {"1101", 4},        {"1100", 8},        {"1011", 16},       {"1010", 32},
        {"1001 1", 12},     {"1001 0", 48},     {"1000 1", 20},     {"1000 0", 40},     {"0111 1", 28},
        {"0111 0", 44},     {"0110 1", 52},     {"0110 0", 56},     {"0101 1", 1},      {"0101 0", 61},
        {"0100 1", 2},      {"0100 0", 62},     {"0011 11", 24},    {"0011 10", 36},    {"0011 01", 3},
        {"0011 00", 63},    {"0010 111", 5},    {"0010 110", 9},    {"0010 101", 17},   {"0010 100", 33},
        {"0010 011", 6},    {"0010 010", 10},   {"0010 001", 18},   {"0010 000", 34},   {"0001 1111", 7},
        {"0001 1110", 11},  {"0001 1101", 19},  {"0001 1100", 35},  {"0001 1011", 13},  {"0001 1010", 49},
        {"0001 1001", 21},  {"0001 1000", 41},  {"0001 0111", 14},  {"0001 0110", 50},  {"0001 0101", 22},
        {"0001 0100", 42},  {"0001 0011", 15},  {"0001 0010", 51},  {"0001 0001", 23},  {"0001 0000", 43},
        {"0000 1111", 25},  {"0000 1110", 37},  {"0000 1101", 26},  {"0000 1100", 38},  {"0000 1011", 29},
        {"0000 1010", 45},  {"0000 1001", 53},  {"0000 1000", 57},  {"0000 0111", 30},  {"0000 0110", 46},
        {"0000 0101", 54},  {"0000 0100", 58},  {"0000 0011 1", 31}, {"0000 0011 0", 47}, {"0000 0010 1", 55},
        {"0000 0010 0", 59}, {"0000 0001 1", 27}, {"0000 0001 0", 39}, {"0000 0000 1", 0},
    }, 9);
    return vlc;
}

// Signed turns "01" into "010" for 1 and "011" for -1, giving a range from -16 to 16. The sign bit
// brings the longest code to 11 bits, three more than the primary index.
const Vlc& MotionCodeVlc() {
    static const Vlc vlc(Signed({
        {"1", 0},              {"01", 1},             {"001", 2},            {"0001", 3},
        {"0000 11", 4},        {"0000 101", 5},       {"0000 100", 6},       {"0000 011", 7},
        {"0000 0101 1", 8},    {"0000 0101 0", 9},    {"0000 0100 1", 10},   {"0000 0100 01", 11},
        {"0000 0100 00", 12},  {"0000 0011 11", 13},  {"0000 0011 10", 14},  {"0000 0011 01", 15},
        {"0000 0011 00", 16},
    }), 8);
    return vlc;
}

// These three codes cover every bit pattern, so a lookup here cannot return kInvalid.
const Vlc& DualPrimeVlc() {
    static const Vlc vlc({{"0", 0}, {"10", 1}, {"11", -1}}, 2);
    return vlc;
}

// The value is the number of bits in the DC difference that follows, with 0 for no difference. The
// codes use up all 9-bit patterns, so damaged data still decodes to some size.
const Vlc& DcSizeLumaVlc() {
    static const Vlc vlc({
        {"100", 0}, {"00", 1}, {"01", 2}, {"101", 3}, {"110", 4}, {"1110", 5},
        {"1111 0", 6}, {"1111 10", 7}, {"1111 110", 8}, {"1111 1110", 9},
        {"1111 1111 0", 10}, {"1111 1111 1", 11},
    }, 9);
    return vlc;
}

// Also a complete code, but one bit longer than the luma one at its end, hence the 10 primary
// bits.
const Vlc& DcSizeChromaVlc() {
    static const Vlc vlc({
        {"00", 0}, {"01", 1}, {"10", 2}, {"110", 3}, {"1110", 4}, {"1111 0", 5},
        {"1111 10", 6}, {"1111 110", 7}, {"1111 1110", 8}, {"1111 1111 0", 9},
        {"1111 1111 10", 10}, {"1111 1111 11", 11},
    }, 10);
    return vlc;
}

// The first call builds both tables, whichever is asked for. If a listing were inconsistent, the
// exception would come out of that call.
const Vlc& CoefficientVlc(bool table_one) {
    static const Vlc zero = MakeCoefficientTableZero();
    static const Vlc one = MakeCoefficientTableOne();
    return table_one ? one : zero;
}

// Goes through CoefficientVlc, so the source tables are sure to exist before they are repacked.
const RunLevelTable& CoefficientRunLevels(bool table_one) {
    static const RunLevelTable zero(CoefficientVlc(false));
    static const RunLevelTable one(CoefficientVlc(true));
    return table_one ? one : zero;
}

}  // namespace kiso::still

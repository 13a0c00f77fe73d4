// Variable-length code tables of MPEG video and their two-level lookup.
#pragma once

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "dvdvr/decoder/still/bit_reader.h"

namespace kiso::still {

struct VlcCode {
    std::string bits;  // '0' and '1'; spaces are ignored
    int value;
};

class Vlc {
public:
    static constexpr int kInvalid = INT_MIN;

    Vlc(const std::vector<VlcCode>& codes, int primary_bits);

    // Decodes one code and consumes it; kInvalid (nothing consumed) when the
    // bits start no code of the table.
    int Decode(BitReader& br) const {
        int length;
        const int value = Lookup(br.Peek(32), length);
        if (length) br.Skip(length);
        return value;
    }

    // The code at the top of bits and its length (0 with kInvalid: none).
    int Lookup(uint32_t bits, int& length) const {
        const Entry* e = &table_[bits >> (32 - primary_bits_)];
        if (e->sub_bits) e = &table_[static_cast<uint32_t>(e->value) + ((bits << primary_bits_) >> (32 - e->sub_bits))];
        length = e->length;
        return e->length ? e->value : kInvalid;
    }

private:
    struct Entry {
        int32_t value = 0;
        uint8_t length = 0;    // total code length; 0: no code
        uint8_t sub_bits = 0;  // non-zero: value is the offset of a sub-table
    };
    int primary_bits_;
    std::vector<Entry> table_;
};

// Macroblock types.
enum MacroblockTypeBits : int {
    kMbQuant = 0x10,
    kMbForward = 0x08,
    kMbBackward = 0x04,
    kMbPattern = 0x02,
    kMbIntra = 0x01,
};

// Special values of the address increment table.
inline constexpr int kMbaEscape = 34;
inline constexpr int kMbaStuffing = 35;

// Coefficient table values: run | level * 256 (level signed, its sign bit
// part of the code), or these two, which no run reaches.
inline constexpr int kCoefEndOfBlock = 64;
inline constexpr int kCoefEscape = 65;

const Vlc& MacroblockAddressIncrementVlc();
const Vlc& MacroblockTypeVlc(int picture_coding_type);  // I, P or B
const Vlc& CodedBlockPatternVlc();
const Vlc& MotionCodeVlc();
const Vlc& DualPrimeVlc();
const Vlc& DcSizeLumaVlc();
const Vlc& DcSizeChromaVlc();
const Vlc& CoefficientVlc(bool table_one);

// A coefficient table as one word per entry, for the decoder's innermost
// loop: bits 0-7 the run (or kCoefEndOfBlock, kCoefEscape, kRunInvalid,
// kRunSubTable), bits 8-15 the code length, bits 16-31 the signed level
// (of a sub-table entry: where its sub-table starts).
class RunLevelTable {
public:
    static constexpr int kPrimaryBits = 11;
    static constexpr int kSubBits = 6;  // the longest code has 17 bits
    static constexpr uint32_t kRunInvalid = 66;
    static constexpr uint32_t kRunSubTable = 67;

    explicit RunLevelTable(const Vlc& vlc);

    // The entry for the code at the top of bits.
    uint32_t Lookup(uint32_t bits) const {
        uint32_t e = table_[bits >> (32 - kPrimaryBits)];
        if ((e & 0xFF) == kRunSubTable) e = table_[(e >> 16) + ((bits << kPrimaryBits) >> (32 - kSubBits))];
        return e;
    }

private:
    std::vector<uint32_t> table_;
};

const RunLevelTable& CoefficientRunLevels(bool table_one);

}  // namespace kiso::still

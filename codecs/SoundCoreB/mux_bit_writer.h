// The bit writer behind every program-stream header the multiplexer adds
// around elementary-stream data, and the patcher that rewrites fields of
// headers already written. Fields go in most significant bit first; the
// accumulator holds 64 bits and is stored as a whole 8-byte word when full.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kiso::mux {

class MuxBitWriter {
public:
    // Binds the writer to [position, end). The DVD switch makes every
    // written SCR base, PTS and DTS lose bit 32.
    void bind(uint8_t* position, uint8_t* end, bool dvd = false);

    // Appends the low n bits of value (1 <= n <= 32).
    void put(uint32_t value, int n);

    // Address of the next whole byte.
    uint8_t* position() const { return pos_ + (64 - free_) / 8; }

    // Stores the whole bytes still in the accumulator.
    void flush();

    bool dvd() const { return dvd_; }
    // True once a store would have passed the end of the bound buffer; such
    // stores are dropped.
    bool overflowed() const { return overflow_; }

private:
    void store(int bytes);

    uint8_t* pos_ = nullptr;
    uint8_t* end_ = nullptr;
    uint64_t acc_ = 0;
    int free_ = 64;
    bool dvd_ = false;
    bool overflow_ = false;
};

// 33-bit clock base of a 27 MHz value; bit 32 cleared in DVD mode.
constexpr uint64_t ClockBase(uint64_t clock27, bool dvd) {
    uint64_t base = (clock27 / 300) & 0x1FFFFFFFFull;
    return dvd ? base & 0xFFFFFFFFull : base;
}
constexpr uint32_t ClockExtension(uint64_t clock27) { return static_cast<uint32_t>(clock27 % 300); }

// Replaces n bits (1 <= n <= 32) of the big-endian bit string at buffer,
// starting bit_offset bits in; the bits around the field are kept.
void PatchBits(uint8_t* buffer, size_t bit_offset, int n, uint32_t value);

}  // namespace kiso::mux

/*
 * Collects header fields in a 64-bit accumulator and stores them as big-endian bytes. The writer
 * must be bound first and flushed last, since up to 63 bits can still wait in the accumulator.
 * PatchBits works on stored bytes only, independently of any writer.
 */
#include "codecs/SoundCoreB/mux_bit_writer.h"

namespace kiso::mux {

namespace {
constexpr uint64_t LowBits(int n) { return n >= 64 ? ~0ull : (1ull << n) - 1; }
}  // namespace

void MuxBitWriter::bind(uint8_t* position, uint8_t* end, bool dvd) {
    pos_ = position;
    end_ = end;
    acc_ = 0;
    free_ = 64;
    dvd_ = dvd;
    overflow_ = false;
}

void MuxBitWriter::store(int bytes) {
    if (end_ - pos_ < bytes) {
        overflow_ = true;
    } else {
        for (int i = 0; i < bytes; ++i) pos_[i] = static_cast<uint8_t>(acc_ >> (56 - 8 * i));
    }
    // Advances even when the store was dropped, so position() keeps counting the full length.
    pos_ += bytes;
}

void MuxBitWriter::put(uint32_t value, int n) {
    uint64_t v = value & LowBits(n);
    if (n < free_) {
        free_ -= n;
        acc_ |= v << free_;
        return;
    }
    // Fills the accumulator: the top free_ bits of the field complete it.
    int rest = n - free_;
    acc_ |= v >> rest;
    store(8);
    // With 4 bits free, a 12-bit field completes the word and its low 8 bits open the next,
    // leaving 56 free. The test for 0 avoids a shift by 64.
    acc_ = rest ? (v & LowBits(rest)) << (64 - rest) : 0;
    free_ = 64 - rest;
}

void MuxBitWriter::flush() {
    // Leftover bits short of a byte are discarded, so fields must add up to whole bytes.
    store((64 - free_) / 8);
    acc_ = 0;
    free_ = 64;
}

void PatchBits(uint8_t* buffer, size_t bit_offset, int n, uint32_t value) {
    uint8_t* p = buffer + bit_offset / 8;
    int lead = static_cast<int>(bit_offset % 8);
    int span = (lead + n + 7) / 8;  // at most 5 bytes
    uint64_t word = 0;
    for (int i = 0; i < span; ++i) word = word << 8 | p[i];
    // For offset 4 and n 8, span is 2 and shift 4, so the mask is 0x0FF0.
    int shift = span * 8 - lead - n;
    uint64_t mask = LowBits(n) << shift;
    word = (word & ~mask) | ((static_cast<uint64_t>(value) << shift) & mask);
    for (int i = span - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(word);
        word >>= 8;
    }
}

}  // namespace kiso::mux

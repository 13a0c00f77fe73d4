// Reads the video elementary stream bit by bit, most significant bit first.
// Every read is bounded by the data: past its end the reader delivers zero
// bits (which no code accepts and which end every slice) and reports that it
// has run dry.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kiso::still {

class BitReader {
public:
    static constexpr uint32_t kSequenceEndCode = 0x000001B7;

    BitReader() = default;
    BitReader(const uint8_t* data, size_t size) { Attach(data, size); }

    void Attach(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = data ? size : 0;
        pos_ = 0;
        cache_ = 0;
        bits_ = 0;
    }
    void Detach() { Attach(nullptr, 0); }

    // The next n bits (n <= 32) without consuming them.
    uint32_t Peek(int n) {
        if (bits_ < n) Refill();
        return n == 0 ? 0 : static_cast<uint32_t>(cache_ >> (64 - n));
    }
    void Skip(int n) {
        if (bits_ < n) Refill();
        cache_ <<= n;
        bits_ -= n;
    }
    uint32_t Get(int n) {
        uint32_t v = Peek(n);
        Skip(n);
        return v;
    }
    bool GetFlag() { return Get(1) != 0; }

    // True once more bits were consumed than the data holds.
    bool Exhausted() const { return BitPosition() > size_ * 8; }

    // Bits from the read position to the next byte-aligned start code
    // prefix 00 00 01 (or to the end of the data), without moving: a header
    // that needs more was cut short by the next start code.
    size_t BitsToNextPrefix() const {
        const size_t here = BitPosition();
        for (size_t byte = (here + 7) / 8; byte + 2 < size_; ++byte)
            if (data_[byte] == 0 && data_[byte + 1] == 0 && data_[byte + 2] == 1) return byte * 8 - here;
        return size_ * 8 > here ? size_ * 8 - here : 0;
    }
    size_t BitPosition() const { return pos_ * 8 - static_cast<size_t>(bits_); }
    // Back (or on) to a byte-aligned position BitPosition() answered.
    void ReturnTo(size_t bit_position) { Seek(bit_position / 8); }

    // Moves to the next byte-aligned start code prefix 00 00 01 and returns
    // the 32-bit start code, which stays unread until Skip(32). At the end
    // of the data the answer is the sequence end code.
    uint32_t NextStartCode() {
        size_t byte = (BitPosition() + 7) / 8;
        while (byte + 3 < size_) {
            const void* hit = std::memchr(data_ + byte, 0, size_ - byte - 3);
            if (!hit) break;
            byte = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data_);
            if (data_[byte + 1] == 0 && data_[byte + 2] == 1) {
                Seek(byte);
                return 0x00000100u | data_[byte + 3];
            }
            ++byte;
        }
        Seek(size_);
        return kSequenceEndCode;
    }

private:
    static uint64_t FromBigEndian(uint64_t v) {
        if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(v);
        return v;
    }

    void Seek(size_t byte) {
        pos_ = byte;
        cache_ = 0;
        bits_ = 0;
    }

    // Tops the cache up to at least 57 bits. Where eight bytes remain they
    // are loaded at once: the bits below the counted ones are then the
    // stream's next bits, which a later load puts there again.
    void Refill() {
        if (pos_ + 8 <= size_) {
            uint64_t word;
            std::memcpy(&word, data_ + pos_, sizeof word);
            cache_ |= FromBigEndian(word) >> bits_;
            const int bytes = (64 - bits_) >> 3;
            pos_ += static_cast<size_t>(bytes);
            bits_ += 8 * bytes;
            return;
        }
        while (bits_ <= 56) {
            uint64_t b = pos_ < size_ ? data_[pos_] : 0;
            ++pos_;
            cache_ |= b << (56 - bits_);
            bits_ += 8;
        }
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;  // next byte to load into the cache
    uint64_t cache_ = 0;
    int bits_ = 0;
};

}  // namespace kiso::still

// Big-endian byte cursors over a navigation image. The reader never reads
// outside its span: a read that would pass the end marks the reader failed
// and yields zeros, and every later read fails too. The writer likewise
// refuses to write past the end of its buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "kiso/byte_order.h"

namespace vr::navpatch {

class ByteReader {
public:
    ByteReader(std::span<const uint8_t> data, size_t pos = 0) : data_(data), pos_(pos) {
        if (pos_ > data_.size()) ok_ = false;
    }

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }
    size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }

    // True when n more bytes can be read; fails the reader otherwise.
    bool Need(size_t n) {
        if (!ok_ || n > data_.size() - pos_) ok_ = false;
        return ok_;
    }
    // True when count records of at least min_size bytes each can still be
    // there; used before anything is sized from a count in the image.
    bool NeedRecords(uint64_t count, uint64_t min_size) {
        if (!ok_ || count * min_size > data_.size() - pos_) ok_ = false;
        return ok_;
    }
    void Skip(size_t n) {
        if (Need(n)) pos_ += n;
    }

    uint8_t U8() {
        if (!Need(1)) return 0;
        return data_[pos_++];
    }
    uint16_t U16() {
        if (!Need(2)) return 0;
        uint16_t v = kiso::bytes::LoadBE16(&data_[pos_]);
        pos_ += 2;
        return v;
    }
    uint32_t U32() {
        if (!Need(4)) return 0;
        uint32_t v = kiso::bytes::LoadBE32(&data_[pos_]);
        pos_ += 4;
        return v;
    }
    void Bytes(uint8_t* out, size_t n) {
        if (n == 0) return;
        if (!Need(n)) {
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, data_.data() + pos_, n);
        pos_ += n;
    }
    template <size_t N>
    void Bytes(std::array<uint8_t, N>& out) {
        Bytes(out.data(), N);
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_;
    bool ok_ = true;
};

class ByteWriter {
public:
    explicit ByteWriter(std::span<uint8_t> out) : out_(out) {}

    bool ok() const { return ok_; }
    size_t pos() const { return pos_; }

    void Zeros(size_t n) {
        if (!Room(n)) return;
        std::memset(out_.data() + pos_, 0, n);
        pos_ += n;
    }
    void U8(uint8_t v) {
        if (Room(1)) out_[pos_++] = v;
    }
    void U16(uint16_t v) {
        if (!Room(2)) return;
        kiso::bytes::StoreBE16(&out_[pos_], v);
        pos_ += 2;
    }
    void U32(uint32_t v) {
        if (!Room(4)) return;
        kiso::bytes::StoreBE32(&out_[pos_], v);
        pos_ += 4;
    }
    void Bytes(const uint8_t* in, size_t n) {
        if (!Room(n)) return;
        if (n) std::memcpy(out_.data() + pos_, in, n);
        pos_ += n;
    }
    template <size_t N>
    void Bytes(const std::array<uint8_t, N>& in) {
        Bytes(in.data(), N);
    }

private:
    bool Room(size_t n) {
        if (!ok_ || n > out_.size() - pos_) ok_ = false;
        return ok_;
    }

    std::span<uint8_t> out_;
    size_t pos_ = 0;
    bool ok_ = true;
};

}  // namespace vr::navpatch

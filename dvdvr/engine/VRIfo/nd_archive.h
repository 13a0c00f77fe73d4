// The node archive: a byte stream that nodes load themselves from or store
// themselves into, in the big-endian layout of VR_MANGR.IFO. Loading never
// reads past the end of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vr::ifo {

class NdArchive {
public:
    // An archive that loads from the given bytes (not copied; they must
    // outlive the archive).
    static NdArchive ForLoading(std::span<const uint8_t> bytes) { return NdArchive(bytes, nullptr); }
    static NdArchive ForLoading(std::vector<uint8_t>&&) = delete;  // would dangle
    // An archive that appends to the given buffer.
    static NdArchive ForStoring(std::vector<uint8_t>& out) { return NdArchive({}, &out); }

    bool IsLoading() const { return out_ == nullptr; }
    bool IsStoring() const { return out_ != nullptr; }

    // Loading: true when no byte is left.
    bool AtEnd() const { return pos_ >= in_.size(); }
    size_t Position() const { return IsLoading() ? pos_ : out_->size(); }

    // Takes n bytes. When fewer are left they are consumed, nothing is
    // copied and the answer is false.
    bool Read(uint8_t* dst, size_t n);
    void Write(const uint8_t* src, size_t n);

private:
    NdArchive(std::span<const uint8_t> in, std::vector<uint8_t>* out) : in_(in), out_(out) {}

    std::span<const uint8_t> in_;
    size_t pos_ = 0;
    std::vector<uint8_t>* out_;
};

}  // namespace vr::ifo

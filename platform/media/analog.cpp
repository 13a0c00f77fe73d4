/*
 * Turns the video capability record into its 128 bytes and back, field by field and low byte
 * first, so that neither struct padding nor the host's byte order affects the layout. Writer and
 * Reader just push a pointer forward without checking a length, so ToBytes and ReadCaps must visit
 * the same fields in the same order. PinCategory is separate and queries a pin's property set.
 */
#include "platform/media/analog.h"

#include <cstring>

namespace kiso::media {
namespace {

class Writer {
public:
    explicit Writer(uint8_t* out) : p_(out) {}
    // 0x12345678 is written as 78 56 34 12.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) *p_++ = static_cast<uint8_t>(v >> (8 * i));
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void I64(int64_t v) {
        U32(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        U32(static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
    }
    void Size(const SIZE& s) {
        I32(s.cx);
        I32(s.cy);
    }
    void Bytes(const uint8_t* b, size_t n) {
        std::memcpy(p_, b, n);
        p_ += n;
    }

private:
    uint8_t* p_;
};

class Reader {
public:
    explicit Reader(const uint8_t* in) : p_(in) {}
    uint32_t U32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t{*p_++} << (8 * i);
        return v;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64() {
        // The low half is read in its own statement because the operands of | have no fixed order
        // of evaluation; two reads in one expression could swap the halves.
        const uint64_t low = U32();
        return static_cast<int64_t>(low | uint64_t{U32()} << 32);
    }
    SIZE Size() {
        SIZE s;
        s.cx = I32();
        s.cy = I32();
        return s;
    }
    void Bytes(uint8_t* b, size_t n) {
        std::memcpy(b, p_, n);
        p_ += n;
    }

private:
    const uint8_t* p_;
};

}  // namespace

std::array<uint8_t, VIDEO_STREAM_CONFIG_CAPS::kSize> ToBytes(const VIDEO_STREAM_CONFIG_CAPS& c) {
    // The writes must add up to kSize, as Writer would run past the array: 16 for the guid, 4 for
    // the standard, 24 and 16 for the input and cropping fields, 16 for the output sizes, 28 for
    // seven integers with the padding, 16 for the intervals and 8 for the bit rates make 128.
    std::array<uint8_t, VIDEO_STREAM_CONFIG_CAPS::kSize> out{};
    Writer w(out.data());
    w.Bytes(c.guid.bytes, 16);
    w.U32(c.VideoStandard);
    w.Size(c.InputSize);
    w.Size(c.MinCroppingSize);
    w.Size(c.MaxCroppingSize);
    for (int32_t v : {c.CropGranularityX, c.CropGranularityY, c.CropAlignX, c.CropAlignY}) w.I32(v);
    w.Size(c.MinOutputSize);
    w.Size(c.MaxOutputSize);
    for (int32_t v : {c.OutputGranularityX, c.OutputGranularityY, c.StretchTapsX, c.StretchTapsY, c.ShrinkTapsX,
                      c.ShrinkTapsY, 0})  // the last is the padding before the 64-bit intervals
        w.I32(v);
    w.I64(c.MinFrameInterval);
    w.I64(c.MaxFrameInterval);
    w.I32(c.MinBitsPerSecond);
    w.I32(c.MaxBitsPerSecond);
    return out;
}

// The four padding bytes are read and dropped whatever they hold; skipping that read would shift
// both intervals and the bit rates by four bytes.
VIDEO_STREAM_CONFIG_CAPS ReadCaps(const uint8_t* bytes) {
    VIDEO_STREAM_CONFIG_CAPS c;
    Reader r(bytes);
    r.Bytes(c.guid.bytes, 16);
    c.VideoStandard = r.U32();
    c.InputSize = r.Size();
    c.MinCroppingSize = r.Size();
    c.MaxCroppingSize = r.Size();
    c.CropGranularityX = r.I32();
    c.CropGranularityY = r.I32();
    c.CropAlignX = r.I32();
    c.CropAlignY = r.I32();
    c.MinOutputSize = r.Size();
    c.MaxOutputSize = r.Size();
    c.OutputGranularityX = r.I32();
    c.OutputGranularityY = r.I32();
    c.StretchTapsX = r.I32();
    c.StretchTapsY = r.I32();
    c.ShrinkTapsX = r.I32();
    c.ShrinkTapsY = r.I32();
    (void)r.I32();
    c.MinFrameInterval = r.I64();
    c.MaxFrameInterval = r.I64();
    c.MinBitsPerSecond = r.I32();
    c.MaxBitsPerSecond = r.I32();
    return c;
}

bool PinCategory(IPin* pin, Guid* category) {
    auto props = com::QueryAs<IKsPropertySet>(pin);
    if (!props) return false;
    uint32_t returned = 0;
    // Success alone is not enough: the pin must also report a full Guid, so a shorter answer is
    // not taken for a category.
    return props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category, sizeof(Guid), &returned) ==
               com::S_OK &&
           returned == sizeof(Guid);
}

}  // namespace kiso::media

// Decoded pictures in memory: a luma plane and two chroma planes (4:2:0).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiso::still {

// A window on one plane: the whole frame, or one field of it (every other
// line, the bottom field starting one line down).
struct PlaneView {
    uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;

    uint8_t* At(int x, int y) const { return data + static_cast<ptrdiff_t>(y) * stride + x; }
    PlaneView Field(int bottom) const {
        return {data + (bottom ? stride : 0), stride * 2, width, height / 2};
    }
};

class FrameStore {
public:
    // Largest side of a store, which bounds what a damaged stream can make
    // us allocate.
    static constexpr int kMaxSide = 4096;

    // Sizes the planes to width x height luma samples (both even, not
    // above kMaxSide); keeps them when the size is unchanged. False when
    // the size is not acceptable or the memory cannot be had.
    bool Resize(int width, int height);
    void Release();
    // Sets every sample as a newly sized store has it (luma 0, chroma 128).
    void Clear();
    bool Empty() const { return luma_.empty(); }

    // The part of the coded picture that is shown: the sequence's sizes,
    // rounded up to even numbers (at most the coded size).
    void SetDisplaySize(int width, int height);
    int DisplayWidth() const { return display_width_; }
    int DisplayHeight() const { return display_height_; }

    int Width() const { return width_; }
    int Height() const { return height_; }
    PlaneView Luma() { return {luma_.data(), width_, width_, height_}; }
    PlaneView Cb() { return {cb_.data(), width_ / 2, width_ / 2, height_ / 2}; }
    PlaneView Cr() { return {cr_.data(), width_ / 2, width_ / 2, height_ / 2}; }

private:
    int width_ = 0;
    int height_ = 0;
    int display_width_ = 0;
    int display_height_ = 0;
    std::vector<uint8_t> luma_;
    std::vector<uint8_t> cb_;
    std::vector<uint8_t> cr_;
};

}  // namespace kiso::still

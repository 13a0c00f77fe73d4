// The two input stages of the multiplexer module: MPEG-2 video cut at
// sequence, group-of-pictures, picture and sequence-end start codes in
// 1024-byte chunks, and MPEG audio cut into frames in 4096-byte chunks.
#pragma once

#include <array>

#include "codecs/SoundFilterB/chunk_input.h"

namespace kiso::dst {

inline constexpr size_t kVideoChunk = 1024;
inline constexpr size_t kAudioChunk = 4096;

class VideoInputStage final : public ChunkInput {
public:
    VideoInputStage() : ChunkInput(kVideoChunk) {}

protected:
    int32_t Parse(const uint8_t* data, size_t n, const uint8_t* ahead, size_t ahead_n, bool last) override;
    void Committed() override { continuation_ = pending_continuation_; }
    void Reset() override { continuation_ = pending_continuation_ = kStreamCoreContinuation; }

private:
    int32_t continuation_ = kStreamCoreContinuation, pending_continuation_ = kStreamCoreContinuation;
};

// The MPEG audio frame header fields that must stay the same in a stream.
struct AudioHeader {
    int id = 0, layer = 0, rate_index = 0, fs = 0, padding = 0;
};

class AudioInputStage final : public ChunkInput {
public:
    AudioInputStage() : ChunkInput(kAudioChunk) {}
    int32_t frame_length() const { return frame_length_; }

protected:
    int32_t Parse(const uint8_t* data, size_t n, const uint8_t* ahead, size_t ahead_n, bool last) override;
    void Committed() override;
    void Reset() override;

private:
    void AddUnit(const uint8_t* data, int32_t length);

    std::array<uint8_t, 2048> carry_{};
    size_t carry_fill_ = 0;    // bytes of the carried frame present
    size_t carry_length_ = 0;  // its full length (0: none)
    bool have_first_ = false;
    AudioHeader first_;
    int32_t frame_length_ = 0;
    // The frame that runs past the parsed chunk, carried after the hand-over.
    const uint8_t* tail_ = nullptr;
    size_t tail_fill_ = 0, tail_length_ = 0;
    bool carry_handed_ = false;
};

// Reads an audio frame header at p (3 bytes); false when there is none.
bool ReadAudioHeader(int b0, int b1, int b2, AudioHeader& out);
// Frame length for a header (without its padding byte), 0 when unknown.
int32_t AudioFrameLength(const AudioHeader& h);

}  // namespace kiso::dst

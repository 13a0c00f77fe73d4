/*
 * Cuts video at start codes and audio into whole frames, one chunk per Parse call. Both parsers
 * fill units_ with pointers, mostly into the chunk itself, and note what the chunk leaves for the
 * next one. Committed makes that current once the units were taken, so the bytes they point at
 * must stay unchanged between the two calls. Video carries over a unit kind, audio the bytes of a
 * cut frame.
 */
#include "codecs/SoundFilterB/es_input_stages.h"

#include <algorithm>
#include <cstring>

namespace kiso::dst {

namespace {

// A byte of the chunk or of the look-ahead after it; -1 past both.
struct Window {
    const uint8_t* data;
    size_t n;
    const uint8_t* ahead;
    size_t ahead_n;
    int operator[](size_t i) const {
        if (i < n) return data[i];
        if (ahead && i - n < ahead_n) return ahead[i - n];
        return -1;
    }
};

// Look-ahead lets a start code that begins in the chunk's last bytes be found here, and its unit
// starts in this chunk. Other codes, such as slices, stay inside the current unit.
bool IsUnitStart(const Window& w, size_t i, int& kind) {
    if (w[i] != 0 || w[i + 1] != 0 || w[i + 2] != 1) return false;
    const int code = w[i + 3];
    switch (code) {
        case 0x00: kind = 2; return true;   // picture
        case 0xB3: kind = 0; return true;   // sequence header
        case 0xB8: kind = 1; return true;   // group of pictures
        case 0xB7: kind = 4; return true;   // sequence end
        default: return false;
    }
}

constexpr int kKbits[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};     // layer III
constexpr int kRates[3] = {44100, 48000, 32000};

}  // namespace

int32_t VideoInputStage::Parse(const uint8_t* data, size_t n, const uint8_t* ahead, size_t ahead_n, bool) {
    units_.clear();
    const Window w{data, n, ahead, ahead_n};
    pending_continuation_ = continuation_;
    // Bytes before the chunk's first start code continue the unit before them.
    auto add_continuation = [&] {
        StreamCoreUnit c;
        c.data = data;
        c.aux = -1;
        c.kind = continuation_;
        units_.push_back(c);
    };
    // A unit's length is known once the next unit starts or the chunk ends: with a picture code at
    // 300 of 1024 bytes, the continuation gets 300 and the picture 724.
    auto close_last = [&](size_t at) {
        if (!units_.empty()) units_.back().length = static_cast<int32_t>(data + at - units_.back().data);
    };
    for (size_t i = 0; i < n; ++i) {
        int kind;
        if (!IsUnitStart(w, i, kind)) continue;
        if (units_.empty() && i > 0) add_continuation();
        close_last(i);
        StreamCoreUnit u;
        u.data = data + i;
        u.kind = kind;
        if (kind == 2) {
            const int a = w[i + 4], b = w[i + 5];
            // The temporal reference is the ten bits after the start code: 0x01 and 0x80 give 4 |
            // 2 = 6.
            u.aux = a < 0 || b < 0 ? 0 : (a << 2 | b >> 6);
        }
        units_.push_back(u);
        pending_continuation_ = kStreamCoreContinuation + kind;
        i += 3;
    }
    if (units_.empty() && n > 0) add_continuation();
    close_last(n);
    return 0;
}

bool ReadAudioHeader(int b0, int b1, int b2, AudioHeader& out) {
    // A second byte above 0xF7 has the ID bit set, so MPEG-1 headers alone pass, as the tables
    // above need. FF FD A4 reads as Layer II, rate index 10 (192 kbit/s) and 48000 Hz; -1 fails in
    // each position.
    if (b0 != 0xFF || b1 <= 0xF7 || b2 < 0) return false;
    const int layer = b1 >> 1 & 3;
    if (layer == 0 || b2 >> 4 == 15 || (b2 >> 2 & 3) == 3) return false;
    out = AudioHeader{b1 >> 3 & 1, layer, b2 >> 4, b2 >> 2 & 3, b2 >> 1 & 1};
    return true;
}

int32_t AudioFrameLength(const AudioHeader& h) {
    const int row = 3 - h.layer;  // layer bits 3 = I, 2 = II, 1 = III
    const int kbits = kKbits[row][h.rate_index];
    if (kbits == 0) return 0;  // free format: no fixed length
    if (row == 0) return 12 * kbits * 1000 / kRates[h.fs] * 4;
    return 144 * kbits * 1000 / kRates[h.fs];
}

void AudioInputStage::Reset() {
    carry_fill_ = carry_length_ = 0;
    have_first_ = false;
    frame_length_ = 0;
    tail_ = nullptr;
    tail_fill_ = tail_length_ = 0;
    carry_handed_ = false;
}

void AudioInputStage::AddUnit(const uint8_t* data, int32_t length) {
    StreamCoreUnit u;
    u.data = data;
    u.length = length;
    units_.push_back(u);
}

int32_t AudioInputStage::Parse(const uint8_t* data, size_t n, const uint8_t* ahead, size_t ahead_n, bool last) {
    units_.clear();
    tail_ = nullptr;
    tail_fill_ = tail_length_ = 0;
    carry_handed_ = false;
    const Window w{data, n, ahead, ahead_n};
    size_t at = 0;
    if (carry_length_ > 0) {
        // Complete the frame begun in the previous chunk.
        const size_t need = carry_length_ - carry_fill_;
        const size_t take = std::min(need, n);
        std::memcpy(carry_.data() + carry_fill_, data, take);
        carry_fill_ += take;
        at = take;
        if (carry_fill_ == carry_length_) {
            AddUnit(carry_.data(), static_cast<int32_t>(carry_length_));
            carry_handed_ = true;
        }
    }
    const int32_t pad_bytes = first_.layer == 3 ? 4 : 1;
    while (at < n) {
        AudioHeader h;
        if (!ReadAudioHeader(w[at], w[at + 1], w[at + 2], h)) {
            ++at;  // not a frame here: look for the next header
            continue;
        }
        if (!have_first_) {
            first_ = h;
            frame_length_ = AudioFrameLength(h);
            if (frame_length_ <= 0) return kMuxPlacement;
            have_first_ = true;
        } else if (h.id != first_.id || h.layer != first_.layer || h.rate_index != first_.rate_index ||
                   h.fs != first_.fs) {
            return kMuxPlacement;  // a frame of another shape cannot be cut at the first one's length
        }
        const size_t length = static_cast<size_t>(frame_length_ + (h.padding ? pad_bytes : 0));
        // A frame ending exactly at the chunk's end is also carried unless the input is over; the
        // next call finds nothing missing and hands it out. Of 576-byte frames, 4096 bytes hold
        // seven, and 64 bytes are carried with 512 to come.
        if (at + length < n || (last && at + length == n)) {
            AddUnit(data + at, static_cast<int32_t>(length));
            at += length;
            continue;
        }
        if (!last) {
            tail_ = data + at;
            tail_fill_ = n - at;
            tail_length_ = length;
        }
        break;  // the chunk's last frame: carried into the next chunk (dropped at the end when incomplete)
    }
    return 0;
}

void AudioInputStage::Committed() {
    // The finished frame's unit points into carry_, so a new tail may overwrite it only now. The
    // longest frame, Layer II at 384 kbit/s and 32000 Hz, takes 1728 bytes plus padding and fits
    // the 2048 there.
    if (carry_handed_ || carry_fill_ == carry_length_) carry_fill_ = carry_length_ = 0;
    carry_handed_ = false;
    if (tail_) {
        std::memcpy(carry_.data(), tail_, tail_fill_);
        carry_fill_ = tail_fill_;
        carry_length_ = tail_length_;
        tail_ = nullptr;
    }
}

}  // namespace kiso::dst

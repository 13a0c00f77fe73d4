// The values of one VOBU as its packs go by: the pack count, the display
// fields its pictures give and the pack in which its first picture that is
// not an I picture begins. Only video packets are read; a start code split
// between two packets is joined across them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vr/enc_stream_notify.h"

namespace kiso::vr {

class VobuScanner {
public:
    void Reset();
    // One whole 2048-byte pack of the VOBU.
    void AddPack(const uint8_t* pack);
    int32_t Packs() const { return packs_; }
    int32_t Fields() const { return fields_; }
    // The values in their record widths (saturating).
    EncVobuInfo Info() const;

private:
    void Feed(const uint8_t* data, size_t length);
    void OnHeader();

    int32_t packs_ = 0;
    int32_t fields_ = 0;
    int32_t first_ref_ = 0;
    int zeros_ = 0;          // zero bytes just seen
    bool expect_code_ = false;
    uint8_t code_ = 0;
    int need_ = 0;           // header bytes still wanted after the code
    int got_ = 0;
    uint8_t head_[3] = {};
};

}  // namespace kiso::vr

// AVFILE: an open VOB (or VOG, or audio group) of a mounted disc. The VOB
// objects create and own it; the slot's stream and extent operations read
// and write its fields.
#pragma once

#include <cstdint>

namespace kiso::avfs {

// Error-fill modes: what the recovery read puts into a damaged sector.
inline constexpr uint32_t kFillAsRead = 0x1000000;
inline constexpr uint32_t kFillZeros = 0x2000000;
inline constexpr uint32_t kFillOnes = 0x3000000;
inline constexpr uint32_t kFillAsReadToo = 0x4000000;
inline constexpr uint32_t kFillPadding = 0x8000000;

// Stream tickets: read tickets are positive, write tickets carry bit 31.
inline constexpr uint32_t kWriteTicket = 0x80000000;
inline constexpr uint32_t kTicketRead = 1;
inline constexpr uint32_t kTicketWrite = 2;

// More damaged audio packs than this in one object is reported.
inline constexpr uint32_t kDamagedAudioLimit = 1000;

struct AvFileObject {
    uint32_t disc_id = 0;
    uint32_t file_id = 0;     // in the slot's open-file table
    uint32_t vob_id = 0;
    uint32_t file_type = 0;   // 2 movie, 3 still, 4 audio
    uint32_t access = 0;
    uint32_t size = 0;        // sectors
    uint32_t position = 0;    // sectors from the VOB's start
    uint32_t rate_kbps = 0;
    uint32_t fill_mode = 0;
    uint32_t ticket = 0;
    uint32_t last_error = 0;
    uint32_t damaged_packs = 0;
};
static_assert(sizeof(AvFileObject) == 48);

}  // namespace kiso::avfs

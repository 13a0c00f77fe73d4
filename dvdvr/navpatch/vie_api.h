// The C interface of VRNavPatch: navigation images (VR_MANGR.IFO, big-endian
// as on disc) held in the caller's memory are counted, described, merged,
// cut down to one program, or given a manufacturer identifier. Nothing is
// kept between calls; calls are serialised inside the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kiso/export.h"

// One VRO extent a program uses.
struct VieVroEntry {
    uint16_t kind;       // 2 movie VOB (VR_MOVIE.VRO), 3 still group (VR_STILL.VRO), 4 audio group (VR_AUDIO.VRO)
    uint16_t number;     // M_VOBI, S_VOGI or S_AAGI number
    uint32_t start;      // first sector in its VRO file
    uint32_t sectors;    // size in sectors
    uint32_t attribute;  // movie: first byte of its first VOBU entry; still: video part of its first VOB; audio: 0
    uint32_t program;    // program number
};
static_assert(sizeof(VieVroEntry) == 20);
static_assert(offsetof(VieVroEntry, start) == 4 && offsetof(VieVroEntry, program) == 16);

// What a program is, as the caller's copy lists show it.
struct VieProgramInfo {
    uint8_t program;
    uint8_t reserved1[3];
    uint8_t ascii_text[64];  // first half of the program's primary text
    uint8_t other_text[64];  // second half (other character set)
    uint32_t sectors;        // sum of its VRO extents
    uint8_t recorded[5];     // recording date of its first cell
    uint8_t reserved2;
    uint16_t cells;
    uint16_t entry_points;  // in its movie and still cells
    uint16_t reserved3;
};
static_assert(sizeof(VieProgramInfo) == 148);
static_assert(offsetof(VieProgramInfo, ascii_text) == 4 && offsetof(VieProgramInfo, other_text) == 68);
static_assert(offsetof(VieProgramInfo, sectors) == 132 && offsetof(VieProgramInfo, recorded) == 136);
static_assert(offsetof(VieProgramInfo, cells) == 142 && offsetof(VieProgramInfo, entry_points) == 144);

// Results: 0 or a count; -2 program number out of range; -1 rebuild refused;
// 0xFEFFFFFE missing output or output buffer too small (its size argument
// then holds the length needed); 0xFEFFFFFD broken image; 0xFEFFFFFB ..
// 0xFEFFFFEC append limits; 0xFEFF010E / 0xFEFF010F video systems differ;
// 0xBEFF200F / 0xBEFF400F / 0xBEFF800F merged image shortened but written.
// An append or copy refused for any other reason than a short output
// buffer writes nothing and sets its out_size to 0.
// Only the low byte of a program number counts.
KISO_CAPI int32_t VIE_GetPgNum(const uint8_t* image, uint32_t image_size, uint32_t reserved);
KISO_CAPI int32_t VIE_GetPgInfo(const uint8_t* image, uint32_t image_size, uint32_t program, VieProgramInfo* out,
                                uint32_t reserved);
// Returns the number of entries; writes them to out unless it is NULL.
KISO_CAPI int32_t VIE_GetVroData(const uint8_t* image, uint32_t image_size, uint32_t program, uint32_t unused,
                                 VieVroEntry* out, uint32_t reserved);
// out_size: in the buffer's size, out the merged image's length.
KISO_CAPI int32_t VIE_AppendIfo(const uint8_t* image, uint32_t image_size, const uint8_t* second,
                                uint32_t second_size, uint8_t* out, uint32_t* out_size, uint32_t reserved);
KISO_CAPI int32_t VIE_CopyPgIfo(const uint8_t* image, uint32_t image_size, uint32_t program, uint8_t* out,
                                uint32_t* out_size, uint32_t reserved);
// Rewrites the image in place; image_size in and out. The buffer must have
// room for 78 bytes more than the image when the image has no manufacturer
// table yet; the library writes no further than that.
KISO_CAPI int32_t VIE_SetMNF_ID(uint8_t* image, uint32_t* image_size, const uint8_t* manufacturer_id,
                                uint32_t reserved);
// The same for callers that know their buffer: the image is written only
// when it fits buffer_size bytes (else 0xFEFFFFFE, image_size then holding
// the length needed, and the buffer untouched).
KISO_CAPI int32_t VIE_SetMNF_IDBounded(uint8_t* image, uint32_t* image_size, uint32_t buffer_size,
                                       const uint8_t* manufacturer_id, uint32_t reserved);

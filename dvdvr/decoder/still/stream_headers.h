// What the sequence, GOP and picture headers and their extensions carry,
// and their parsing.
#pragma once

#include <cstdint>

#include "dvdvr/decoder/still/bit_reader.h"

namespace kiso::still {

enum PictureCodingType { kCodingI = 1, kCodingP = 2, kCodingB = 3, kCodingD = 4 };
enum PictureStructure { kTopField = 1, kBottomField = 2, kFramePicture = 3 };

struct StreamParams {
    // Sequence header and its extensions.
    bool have_sequence = false;
    bool mpeg2 = false;
    int horizontal_size = 0;
    int vertical_size = 0;
    int aspect_ratio = 0;
    int frame_rate_code = 0;
    uint32_t bit_rate = 0;
    uint32_t vbv_buffer_size = 0;
    bool constrained = false;
    int profile = 0;
    int level = 0;
    bool progressive_sequence = true;
    int chroma_format = 1;
    bool low_delay = false;
    int frame_rate_ext_n = 0;
    int frame_rate_ext_d = 0;
    int video_format = 0;
    int colour_primaries = 0;
    int transfer_characteristics = 0;
    int matrix_coefficients = 5;
    int display_horizontal_size = 0;
    int display_vertical_size = 0;
    uint8_t intra_matrix[64] = {};      // raster order
    uint8_t non_intra_matrix[64] = {};  // raster order

    // GOP header.
    uint32_t time_code = 0;
    bool closed_gop = false;
    bool broken_link = false;

    // Picture header and its extensions.
    int temporal_reference = 0;
    int picture_coding_type = 0;
    int vbv_delay = 0;
    bool full_pel[2] = {};
    int f_code[2][2] = {};  // [forward/backward][horizontal/vertical]
    int intra_dc_precision = 0;
    int picture_structure = kFramePicture;
    bool top_field_first = false;
    bool frame_pred_frame_dct = true;
    bool concealment_motion_vectors = false;
    bool q_scale_type = false;
    bool intra_vlc_format = false;
    bool alternate_scan = false;
    bool repeat_first_field = false;
    bool chroma_420_type = false;
    bool progressive_frame = true;
    int frame_centre_offsets = 0;

    // Derived from the sequence.
    int mb_width = 0;
    int mb_height = 0;
    int coded_width = 0;
    int coded_height = 0;
    int chroma_height = 0;
};

// Zig-zag and alternate scans: scan position -> raster position.
extern const uint8_t kZigZagScan[64];
extern const uint8_t kAlternateScan[64];

// Each parser starts after the start code (already consumed) and leaves the
// reader before the next start code. Unsupported extensions raise. A
// damaged header (cut short by the next start code, or with values no
// stream has) answers false and leaves the parameters as they were, so
// that the caller passes over it to the next start code.
bool ParseSequenceHeader(BitReader& br, StreamParams& sp);
void ParseGopHeader(BitReader& br, StreamParams& sp);
bool ParsePictureHeader(BitReader& br, StreamParams& sp);
// Reads extension and user data start codes until another start code,
// which stays unread.
void ParseExtensionsAndUserData(BitReader& br, StreamParams& sp);

}  // namespace kiso::still

/*
 * Turns the bits after sequence, GOP and picture start codes into StreamParams. The header parsers
 * read their fixed fields first and then call ParseExtensionsAndUserData, which handles extensions
 * until some other start code appears. Sequence and picture headers set MPEG-1 values before that
 * call, so that an extension can override them. Sequence parsing works on a copy that replaces the
 * caller's parameters only on success, while GOP and picture parsing write to them directly.
 */
#include "dvdvr/decoder/still/stream_headers.h"

#include "dvdvr/decoder/still/decode_error.h"
#include "dvdvr/decoder/still/frame_store.h"

namespace kiso::still {

const uint8_t kZigZagScan[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const uint8_t kAlternateScan[64] = {
    0,  8,  16, 24, 1,  9,  2,  10, 17, 25, 32, 40, 48, 56, 57, 49,
    41, 33, 26, 18, 3,  11, 4,  12, 19, 27, 34, 42, 50, 58, 35, 43,
    51, 59, 20, 28, 5,  13, 6,  14, 21, 29, 36, 44, 52, 60, 37, 45,
    53, 61, 22, 30, 7,  15, 23, 31, 38, 46, 54, 62, 39, 47, 55, 63};

namespace {

// Already in raster order, so it is copied as it is, without going through kZigZagScan.
constexpr uint8_t kDefaultIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
    19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
    22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
    26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

enum : uint32_t {
    kUserDataCode = 0x1B2,
    kExtensionCode = 0x1B5,
};

// Matrices arrive in zig-zag order, whatever alternate_scan says, and are stored in raster order:
// the third byte goes to index 8, the start of the second row.
void LoadMatrix(BitReader& br, uint8_t* matrix) {
    for (int i = 0; i < 64; ++i) matrix[kZigZagScan[i]] = static_cast<uint8_t>(br.Get(8));
}

// Rounds up to whole macroblocks. Interlaced MPEG-2 needs an even number of rows, so that each
// field has whole macroblocks too: 720 lines give 45 rows when progressive, but 46 rows, or 736
// lines, when interlaced.
void DeriveSizes(StreamParams& sp) {
    sp.mb_width = (sp.horizontal_size + 15) / 16;
    if (!sp.mpeg2 || sp.progressive_sequence)
        sp.mb_height = (sp.vertical_size + 15) / 16;
    else
        sp.mb_height = 2 * ((sp.vertical_size + 31) / 32);
    sp.coded_width = 16 * sp.mb_width;
    sp.coded_height = 16 * sp.mb_height;
    sp.chroma_height = sp.coded_height / 2;
}

void ParseSequenceExtension(BitReader& br, StreamParams& sp) {
    sp.mpeg2 = true;
    int profile_and_level = static_cast<int>(br.Get(8));
    // With the top bit set the byte does not split into two numbers, so fixed values are stored.
    // Otherwise 0x48, for example, gives profile 4 and level 8.
    if (profile_and_level & 0x80) {  // escape
        sp.profile = 133;
        sp.level = 8;
    } else {
        sp.profile = profile_and_level >> 4;
        sp.level = profile_and_level & 0x0F;
    }
    sp.progressive_sequence = br.GetFlag();
    sp.chroma_format = static_cast<int>(br.Get(2));
    int h_ext = static_cast<int>(br.Get(2));
    int v_ext = static_cast<int>(br.Get(2));
    uint32_t rate_ext = br.Get(12);
    br.Skip(1);  // marker
    uint32_t vbv_ext = br.Get(8);
    sp.low_delay = br.GetFlag();
    sp.frame_rate_ext_n = static_cast<int>(br.Get(2));
    sp.frame_rate_ext_d = static_cast<int>(br.Get(5));
    if (sp.chroma_format != 1) Raise(kErrOnly420);
    // The sequence header gave the low 12 bits and the extension adds two above them: 720 with
    // h_ext 1 becomes 4816. Masking first keeps the result the same if the extension is repeated.
    // Bit rate and buffer size are joined likewise, at bits 18 and 10.
    sp.horizontal_size = (sp.horizontal_size & 0x0FFF) | h_ext << 12;
    sp.vertical_size = (sp.vertical_size & 0x0FFF) | v_ext << 12;
    sp.bit_rate = (sp.bit_rate & 0x3FFFF) | rate_ext << 18;
    sp.vbv_buffer_size = (sp.vbv_buffer_size & 0x3FF) | vbv_ext << 10;
}

void ParseSequenceDisplayExtension(BitReader& br, StreamParams& sp) {
    sp.video_format = static_cast<int>(br.Get(3));
    if (br.GetFlag()) {
        sp.colour_primaries = static_cast<int>(br.Get(8));
        sp.transfer_characteristics = static_cast<int>(br.Get(8));
        sp.matrix_coefficients = static_cast<int>(br.Get(8));
    }
    sp.display_horizontal_size = static_cast<int>(br.Get(14));
    br.Skip(1);
    sp.display_vertical_size = static_cast<int>(br.Get(14));
}

// A matrix that is not sent keeps its present values.
void ParseQuantMatrixExtension(BitReader& br, StreamParams& sp) {
    if (br.GetFlag()) LoadMatrix(br, sp.intra_matrix);
    if (br.GetFlag()) LoadMatrix(br, sp.non_intra_matrix);
    // The chroma matrices, when sent, serve all components here.
    if (br.GetFlag()) LoadMatrix(br, sp.intra_matrix);
    if (br.GetFlag()) LoadMatrix(br, sp.non_intra_matrix);
}

// The number of offsets depends on fields of the picture coding extension, which therefore has to
// be read earlier. Each takes 34 bits, so a frame picture in an interlaced sequence with
// repeat_first_field set skips 102. Only the count is kept.
void ParsePictureDisplayExtension(BitReader& br, StreamParams& sp) {
    int count;
    if (sp.progressive_sequence)
        count = sp.repeat_first_field ? (sp.top_field_first ? 3 : 2) : 1;
    else if (sp.picture_structure != kFramePicture)
        count = 1;
    else
        count = sp.repeat_first_field ? 3 : 2;
    for (int i = 0; i < count; ++i) br.Skip(34);  // 16 + marker + 16 + marker
    sp.frame_centre_offsets = count;
}

void ParsePictureCodingExtension(BitReader& br, StreamParams& sp) {
    sp.f_code[0][0] = static_cast<int>(br.Get(4));
    sp.f_code[0][1] = static_cast<int>(br.Get(4));
    sp.f_code[1][0] = static_cast<int>(br.Get(4));
    sp.f_code[1][1] = static_cast<int>(br.Get(4));
    sp.intra_dc_precision = static_cast<int>(br.Get(2));
    sp.picture_structure = static_cast<int>(br.Get(2));
    // A structure of 0 is reserved and is taken as a frame picture.
    if (sp.picture_structure == 0) sp.picture_structure = kFramePicture;
    sp.top_field_first = br.GetFlag();
    sp.frame_pred_frame_dct = br.GetFlag();
    sp.concealment_motion_vectors = br.GetFlag();
    sp.q_scale_type = br.GetFlag();
    sp.intra_vlc_format = br.GetFlag();
    sp.alternate_scan = br.GetFlag();
    sp.repeat_first_field = br.GetFlag();
    sp.chroma_420_type = br.GetFlag();
    sp.progressive_frame = br.GetFlag();
    if (br.GetFlag()) br.Skip(20);  // composite display information
}

void ParseExtension(BitReader& br, StreamParams& sp) {
    switch (br.Get(4)) {
        case 1: ParseSequenceExtension(br, sp); break;
        case 2: ParseSequenceDisplayExtension(br, sp); break;
        case 3: ParseQuantMatrixExtension(br, sp); break;
        case 4: break;  // copyright: nothing used
        // Raise must not return, or this case would run on into the next.
        case 5: Raise(kErrSequenceScalable);
        case 7: ParsePictureDisplayExtension(br, sp); break;
        case 8: ParsePictureCodingExtension(br, sp); break;
        case 9: Raise(kErrSpatialScalable);
        case 10: Raise(kErrTemporalScalable);
        default: Raise(kErrReservedExtension);
    }
}

}  // namespace

void ParseExtensionsAndUserData(BitReader& br, StreamParams& sp) {
    for (;;) {
        uint32_t code = br.NextStartCode();
        if (code == kExtensionCode) {
            // NextStartCode leaves the code unread; without this skip the loop would find the same
            // one again.
            br.Skip(32);
            // One cut off by the next start code at once carries nothing.
            if (br.BitsToNextPrefix() >= 8) ParseExtension(br, sp);
        } else if (code == kUserDataCode) {
            br.Skip(32);  // the next search passes over the user data
        } else {
            return;
        }
    }
}

bool ParseSequenceHeader(BitReader& br, StreamParams& out) {
    // Measured before reading, so that the test below can tell whether the fields ran into the
    // next start code. They take 64 bits without matrices and 1088 with both.
    const size_t room = br.BitsToNextPrefix(), begin = br.BitPosition();
    StreamParams sp = out;
    sp.horizontal_size = static_cast<int>(br.Get(12));
    sp.vertical_size = static_cast<int>(br.Get(12));
    sp.aspect_ratio = static_cast<int>(br.Get(4));
    sp.frame_rate_code = static_cast<int>(br.Get(4));
    sp.bit_rate = br.Get(18);
    const bool marker = br.GetFlag();
    sp.vbv_buffer_size = br.Get(10);
    sp.constrained = br.GetFlag();
    // Both matrices start afresh with each sequence header, either sent or default.
    if (br.GetFlag())
        LoadMatrix(br, sp.intra_matrix);
    else
        for (int i = 0; i < 64; ++i) sp.intra_matrix[i] = kDefaultIntraMatrix[i];
    if (br.GetFlag())
        LoadMatrix(br, sp.non_intra_matrix);
    else
        for (auto& w : sp.non_intra_matrix) w = 16;
    if (br.BitPosition() - begin > room || !marker || sp.horizontal_size == 0 || sp.vertical_size == 0) {
        br.ReturnTo(begin);  // the next start code may lie inside what was read
        return false;
    }

    // Without a sequence extension the stream is MPEG-1.
    sp.mpeg2 = false;
    sp.progressive_sequence = true;
    sp.chroma_format = 1;
    sp.matrix_coefficients = 5;
    // sp began as a copy of the earlier parameters, so the MPEG-1 values above must be in place
    // before extensions are read. DeriveSizes has to wait until afterwards, because a sequence
    // extension can change the sizes and progressive_sequence.
    ParseExtensionsAndUserData(br, sp);
    sp.have_sequence = true;
    DeriveSizes(sp);
    if (sp.coded_width > FrameStore::kMaxSide || sp.coded_height > FrameStore::kMaxSide) Raise(kErrPictureSize);
    out = sp;
    return true;
}

void ParseGopHeader(BitReader& br, StreamParams& sp) {
    sp.time_code = br.Get(25);
    sp.closed_gop = br.GetFlag();
    sp.broken_link = br.GetFlag();
    ParseExtensionsAndUserData(br, sp);
}

bool ParsePictureHeader(BitReader& br, StreamParams& sp) {
    const size_t room = br.BitsToNextPrefix();
    // Coding type 0 is forbidden and 5 to 7 are reserved: no stream has them.
    const uint32_t type = br.Peek(13) & 7;
    if (type == 0 || type > kCodingD || room < (type == kCodingI ? 29u : type == kCodingP ? 33u : 37u)) return false;
    sp.temporal_reference = static_cast<int>(br.Get(10));
    sp.picture_coding_type = static_cast<int>(br.Get(3));
    sp.vbv_delay = static_cast<int>(br.Get(16));
    sp.full_pel[0] = sp.full_pel[1] = false;
    if (sp.picture_coding_type >= kCodingP) {
        sp.full_pel[0] = br.GetFlag();
        int f = static_cast<int>(br.Get(3));
        // One code serves both axes here; a picture coding extension replaces it with separate
        // ones.
        sp.f_code[0][0] = sp.f_code[0][1] = f;
    }
    if (sp.picture_coding_type >= kCodingB) {
        sp.full_pel[1] = br.GetFlag();
        int f = static_cast<int>(br.Get(3));
        sp.f_code[1][0] = sp.f_code[1][1] = f;
    }
    while (br.GetFlag() && !br.Exhausted()) br.Skip(8);  // extra picture information

    // What an MPEG-1 picture implies; a picture coding extension overrides it.
    sp.intra_dc_precision = 0;
    sp.picture_structure = kFramePicture;
    sp.top_field_first = false;
    sp.frame_pred_frame_dct = true;
    sp.concealment_motion_vectors = false;
    sp.q_scale_type = false;
    sp.intra_vlc_format = false;
    sp.alternate_scan = false;
    sp.repeat_first_field = false;
    sp.progressive_frame = true;
    // Has to follow the assignments above, which would otherwise wipe out what a picture coding
    // extension stored.
    ParseExtensionsAndUserData(br, sp);
    return true;
}

}  // namespace kiso::still

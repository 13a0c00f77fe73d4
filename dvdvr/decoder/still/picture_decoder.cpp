/*
 * Rebuilds one MPEG-1 or MPEG-2 picture from its slices, writing straight into the target frame
 * store. Decode prepares the per-picture state and passes slices to DecodeSlice, which walks
 * macroblock addresses and fills gaps through SkipMacroblocks. DecodeMacroblock reads modes and
 * vectors, lets Predict write the motion-compensated samples unless the macroblock is intra,
 * parses coefficients into blocks_ and has WriteBlocks transform them onto the target. DC
 * predictors, vector predictors and the quantiser carry over between macroblocks, so everything
 * must be read in stream order. Damage travels up as false and ends the slice; Raise serves only
 * an empty target and an unknown coding type.
 */
#include "dvdvr/decoder/still/picture_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dvdvr/decoder/still/decode_error.h"
#include "dvdvr/decoder/still/idct.h"
#include "dvdvr/decoder/still/vlc.h"

namespace kiso::still {
namespace {

// Motion types as used here (the bitstream codes differ between frame and
// field pictures).
enum MotionType { kMcNone = 0, kMcFrame, kMcField, kMc16x8, kMcDualPrime };

// Quantiser scales by 5-bit code when q_scale_type is set. Steps grow from 1 to 2, 4 and 8, so
// code 31 gives 112 where the linear rule in SetQuantiser gives 62.
constexpr uint8_t kNonLinearQuantiser[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                             14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44,
                                             48, 52, 56, 64, 72, 80, 88, 96, 104, 112};

// One row of W predicted samples from source row s (the next row at s + ss
// for vertical half-sample positions), averaged with dst when asked.
template <int W, int Half, bool Average>
inline void McRow(const uint8_t* s, ptrdiff_t ss, uint8_t* dst) {
#if defined(__SSE2__)
    // The 8-wide case loads just 8 bytes, so a block at the edge of a plane reads no further than
    // Mc has checked.
    auto load = [](const uint8_t* p) {
        if constexpr (W == 16)
            return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        else
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    };
    __m128i v;
    if constexpr (Half == 0) {
        v = load(s);
    } else if constexpr (Half == 1) {
        // The byte average rounds halves up, (a + b + 1) >> 1, exactly as the scalar branch does;
        // both builds must give the same samples because later pictures predict from them.
        v = _mm_avg_epu8(load(s), load(s + 1));
    } else if constexpr (Half == 2) {
        v = _mm_avg_epu8(load(s), load(s + ss));
    } else {
        // (a + b + c + d + 2) >> 2 needs 16 bits per sample.
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = load(s), b = load(s + 1), c = load(s + ss), d = load(s + ss + 1);
        // Nesting two byte averages would round up twice: samples 0, 1, 0, 0 would give 1, while
        // the single rounding here gives (1 + 2) >> 2 = 0.
        auto quad = [](__m128i a8, __m128i b8, __m128i c8, __m128i d8) {
            __m128i sum = _mm_add_epi16(_mm_add_epi16(a8, b8), _mm_add_epi16(c8, d8));
            return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(2)), 2);
        };
        const __m128i low = quad(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                 _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero));
        // At width 8 there is no upper half; low is packed twice and the store below keeps only
        // the first 8 bytes.
        const __m128i high = W == 16 ? quad(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                            _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero))
                                     : low;
        v = _mm_packus_epi16(low, high);
    }
    if constexpr (Average) v = _mm_avg_epu8(v, load(dst));
    if constexpr (W == 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), v);
    else
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), v);
#else
    for (int i = 0; i < W; ++i) {
        int v;
        if constexpr (Half == 0)
            v = s[i];
        else if constexpr (Half == 1)
            v = (s[i] + s[i + 1] + 1) >> 1;
        else if constexpr (Half == 2)
            v = (s[i] + s[i + ss] + 1) >> 1;
        else
            v = (s[i] + s[i + 1] + s[i + ss] + s[i + ss + 1] + 2) >> 2;
        // Both terms of the average are already rounded to whole samples; the second rounding is
        // again half up.
        dst[i] = static_cast<uint8_t>(Average ? (dst[i] + v + 1) >> 1 : v);
    }
#endif
}

template <int W, int Half, bool Average>
void McRows(const uint8_t* s, int ss, int h, uint8_t* dst, int ds) {
    for (int j = 0; j < h; ++j, s += ss, dst += ds) McRow<W, Half, Average>(s, ss, dst);
}

// Turns the run-time half-sample code into a template argument, so that the choice is made once
// per block and not once per row. Bit 0 of half is the horizontal half step, bit 1 the vertical
// one.
template <int W, bool Average>
void McDispatch(const uint8_t* s, int ss, int half, int h, uint8_t* dst, int ds) {
    switch (half) {
        case 0: McRows<W, 0, Average>(s, ss, h, dst, ds); break;
        case 1: McRows<W, 1, Average>(s, ss, h, dst, ds); break;
        case 2: McRows<W, 2, Average>(s, ss, h, dst, ds); break;
        default: McRows<W, 3, Average>(s, ss, h, dst, ds); break;
    }
}

// Forms a w x h prediction (w 16 or 8) at dst from ref at (x, y) displaced by
// a vector in half samples; averages with what dst holds when asked. False
// when the displaced block leaves the reference plane.
bool Mc(const PlaneView& ref, int x, int y, int mvx, int mvy, int w, int h, uint8_t* dst, int ds,
        bool average) {
    // The arithmetic shift floors and the low bit is the remaining half step, which also holds for
    // negative vectors: -3 becomes -2 whole samples plus one half, that is -1.5.
    int sx = x + (mvx >> 1);
    int sy = y + (mvy >> 1);
    int hx = mvx & 1;
    int hy = mvy & 1;
    // A half step reads one more column or row, hence hx and hy in the limits. In a plane 720
    // wide, a 16-wide block at x = 704 passes with vector 0 but fails with vector 1, since 704 +
    // 16 + 1 = 721. Only the reference is checked here; the destination relies on the size test in
    // Decode.
    if (!ref.data || sx < 0 || sy < 0 || sx + w + hx > ref.width || sy + h + hy > ref.height) return false;
    const uint8_t* s = ref.At(sx, sy);
    const int half = hx | hy << 1;
    if (w == 16)
        average ? McDispatch<16, true>(s, ref.stride, half, h, dst, ds) : McDispatch<16, false>(s, ref.stride, half, h, dst, ds);
    else
        average ? McDispatch<8, true>(s, ref.stride, half, h, dst, ds) : McDispatch<8, false>(s, ref.stride, half, h, dst, ds);
    return true;
}

}  // namespace

// Sets every per-picture field before the first slice, since the slice and macroblock methods read
// them without checks of their own. The stream parameters must already describe this picture.
void PictureDecoder::Decode(const PictureRefs& refs) {
    refs_ = refs;
    coding_type_ = sp_.picture_coding_type;
    field_picture_ = sp_.picture_structure != kFramePicture;
    parity_ = sp_.picture_structure == kBottomField ? 1 : 0;
    FrameStore& t = *refs.target;
    if (t.Empty()) Raise(kErrSecondLine);
    target_[0] = t.Luma();
    target_[1] = t.Cb();
    target_[2] = t.Cr();
    // From here on a field picture is addressed like a frame of half the height, so macroblock
    // positions need no special case when writing.
    if (field_picture_)
        for (PlaneView& v : target_) v = v.Field(parity_);
    mb_rows_ = field_picture_ ? sp_.mb_height / 2 : sp_.mb_height;
    // Mc and CopySkippedRun test only the reference bounds, so a picture larger than its store is
    // turned away before any slice is read.
    if (16 * sp_.mb_width > t.Width() || 16 * sp_.mb_height > t.Height()) return;
    mb_count_ = sp_.mb_width * mb_rows_;
    run_levels_[0] = &CoefficientRunLevels(false);
    run_levels_[1] = &CoefficientRunLevels(true);
    dc_size_vlc_[0] = &DcSizeLumaVlc();
    dc_size_vlc_[1] = &DcSizeChromaVlc();
    const uint8_t* scan = sp_.mpeg2 && sp_.alternate_scan ? kAlternateScan : kZigZagScan;
    // Reorders position and weights by scan index once per picture, so the coefficient loop needs
    // no scan lookup. In the zigzag scan, index 1 is raster position 1, which lands at 8 in the
    // transposed block.
    for (int i = 0; i < 64; ++i) {
        scan_.position[i] = static_cast<uint8_t>(TransposedPosition(scan[i]));
        scan_.intra_matrix[i] = sp_.intra_matrix[scan[i]];
        scan_.non_intra_matrix[i] = sp_.non_intra_matrix[scan[i]];
    }
    // The matrices or the scan may have changed since the last picture. No quantiser is -1, so the
    // first block of each kind rebuilds its table.
    scaled_[0].quantiser = scaled_[1].quantiser = -1;

    for (;;) {
        uint32_t code = br_.NextStartCode();
        // Slice start codes run from 0x101 to 0x1AF. Any other code is left unread for the caller,
        // because the skip comes after this test.
        if (code < 0x101 || code > 0x1AF) return;
        br_.Skip(32);
        // True means the last macroblock of the picture was decoded. After false the search for
        // the next start code goes on, so damage costs only the rest of its slice.
        if (DecodeSlice(static_cast<int>(code & 0xFF))) return;
    }
}

bool PictureDecoder::DecodeSlice(int vertical_position) {
    // Nothing is predicted across a slice boundary, which is what lets decoding resume at the next
    // slice after a fault.
    std::memset(pmv_, 0, sizeof pmv_);
    std::memset(mv_, 0, sizeof mv_);
    ResetDcPredictors();
    last_type_ = 0;

    int extension = 0;
    // The start code can name only 175 rows, or 2800 lines. Taller pictures send three more high
    // bits: extension 1 with vertical position 3 is row 3 - 1 + 128 = 130.
    if (sp_.mpeg2 && sp_.vertical_size > 2800) extension = static_cast<int>(br_.Get(3));
    SetQuantiser(static_cast<int>(br_.Get(5)));
    if (br_.GetFlag()) {
        br_.Skip(8);  // intra slice flag and reserved bits
        while (br_.GetFlag() && !br_.Exhausted()) br_.Skip(8);
    }

    int increment = AddressIncrement();
    int row = vertical_position - 1 + extension * 128;
    if (increment <= 0 || row >= mb_rows_) return false;
    // The first increment only places the slice within its row and skips nothing: with 45
    // macroblocks per row, row 2 and increment 1 give address 90.
    int address = row * sp_.mb_width + increment - 1;
    if (address >= mb_count_) return false;
    for (;;) {
        if (!DecodeMacroblock(address)) return false;
        if (address + 1 >= mb_count_) return true;
        // No macroblock begins with 23 zero bits; they announce the next start code, which Decode
        // then looks for.
        if (br_.Peek(23) == 0 || br_.Exhausted()) return false;  // the slice ends here
        increment = AddressIncrement();
        if (increment <= 0 || address + increment >= mb_count_) return false;
        // The gap is filled before the next macroblock is read, because skipping resets predictors
        // which that macroblock then uses.
        if (!SkipMacroblocks(address + 1, increment - 1)) return false;
        address += increment;
    }
}

// Reads the distance to the next coded macroblock, or -1 for an invalid code. Stuffing codes count
// nothing and each escape adds 33, so one escape followed by the code for 5 gives 38. The limit on
// total stops a long chain of escapes in damaged data.
int PictureDecoder::AddressIncrement() {
    const Vlc& vlc = MacroblockAddressIncrementVlc();
    int total = 0;
    for (;;) {
        int v = vlc.Decode(br_);
        if (v == Vlc::kInvalid) return -1;
        if (v == kMbaStuffing) continue;
        if (v == kMbaEscape) {
            total += 33;
            if (total > mb_count_) return -1;
            continue;
        }
        return total + v;
    }
}

// Returns the kMb flags of the next macroblock, or -1 when the bits form no valid type. D pictures
// have a single type, written as one set bit.
int PictureDecoder::MacroblockType() {
    switch (coding_type_) {
        case kCodingI:
        case kCodingP:
        case kCodingB: {
            int v = MacroblockTypeVlc(coding_type_).Decode(br_);
            return v == Vlc::kInvalid ? -1 : v;
        }
        case kCodingD:
            return br_.GetFlag() ? kMbIntra : -1;
        default:
            Raise(kErrPictureCodingType);
    }
}

// The new scale holds until the next slice or macroblock that carries a code. ScaledWeightsFor
// notices the change by comparing values, so no table has to be invalidated here.
void PictureDecoder::SetQuantiser(int code) {
    if (!sp_.mpeg2)
        quantiser_scale_ = code;
    else
        quantiser_scale_ = sp_.q_scale_type ? kNonLinearQuantiser[code & 31] : 2 * code;
}

// The DC predictors restart at the middle of the range the DC precision gives.
void PictureDecoder::ResetDcPredictors() {
    // Gives 128 at precision 0 and 1024 at precision 3. Multiplied by 8 >> precision in IntraDc,
    // both become 1024, the DC term of a mid-grey block.
    const int dc_reset = 1 << (7 + (sp_.mpeg2 ? sp_.intra_dc_precision : 0));
    dc_pred_[0] = dc_pred_[1] = dc_pred_[2] = dc_reset;
}

// Clears vectors and predictors and points forward prediction at the field of the picture's own
// parity, so that a field picture predicts from the same place. The selects do not matter to
// whole-frame prediction.
void PictureDecoder::ZeroMotion() {
    std::memset(pmv_, 0, sizeof pmv_);
    std::memset(mv_, 0, sizeof mv_);
    field_select_[0][0] = field_select_[1][0] = parity_;
}

// Reads one macroblock in the order the bitstream fixes: type, motion and DCT modes, quantiser,
// vectors, pattern, blocks. False ends the slice. If a non-intra block fails, its prediction is
// already in the target and stays there without a residual; a failed intra macroblock writes
// nothing.
bool PictureDecoder::DecodeMacroblock(int address) {
    const int mbx = address % sp_.mb_width;
    const int mby = address / sp_.mb_width;
    int type = MacroblockType();
    if (type < 0) return false;
    const bool intra = type & kMbIntra;
    const bool concealment = intra && sp_.mpeg2 && sp_.concealment_motion_vectors;

    int motion_type = kMcFrame;
    bool field_dct = false;
    if (sp_.mpeg2) {
        if (type & (kMbForward | kMbBackward)) {
            // Code 2 means frame motion in a frame picture but 16x8 motion in a field picture.
            // When frame_pred_frame_dct is set the code is not in the stream, and reading it would
            // misalign all that follows.
            int code = (!field_picture_ && sp_.frame_pred_frame_dct) ? 2 : static_cast<int>(br_.Get(2));
            if (code == 0) return false;
            if (code == 3)
                motion_type = kMcDualPrime;
            else if (field_picture_)
                motion_type = code == 1 ? kMcField : kMc16x8;
            else
                motion_type = code == 1 ? kMcField : kMcFrame;
        } else if (concealment) {
            motion_type = field_picture_ ? kMcField : kMcFrame;
        }
        // The flag is sent only if the macroblock has coefficients and the picture permits field
        // DCT; otherwise the blocks stay in frame order.
        if (!field_picture_ && !sp_.frame_pred_frame_dct && (intra || (type & kMbPattern)))
            field_dct = br_.GetFlag();
    }
    // Must come before the blocks are parsed, as their weights are scaled by this value.
    if (type & kMbQuant) SetQuantiser(static_cast<int>(br_.Get(5)));
    if ((type & kMbForward) || concealment)
        if (!MotionVectors(0, motion_type)) return false;
    if (type & kMbBackward)
        if (!MotionVectors(1, motion_type)) return false;
    if (concealment) br_.Skip(1);  // marker

    // One bit per block, from 32 for the first luma block down to 1 for Cr. A pattern of 34 codes
    // blocks 0 and 4, the top-left luma block and Cb. Intra macroblocks without a pattern code all
    // six.
    int cbp = intra ? 63 : 0;
    if (type & kMbPattern) {
        cbp = CodedBlockPatternVlc().Decode(br_);
        if (cbp == Vlc::kInvalid) return false;
    }

    if (intra) {
        // Concealment vectors have just updated the predictors and must survive for the next
        // macroblock; without them an intra macroblock restarts prediction from zero.
        if (!concealment) std::memset(pmv_, 0, sizeof pmv_);
        for (int b = 0; b < 6; ++b)
            if (!DecodeIntraBlock(b, blocks_[b])) return DiscardBlocks();
    } else {
        ResetDcPredictors();
        // A P macroblock without a forward vector is predicted from the same place with a zero
        // vector. The flag is set because Predict does nothing without a direction.
        if (coding_type_ == kCodingP && !(type & kMbForward)) {
            ZeroMotion();
            type |= kMbForward;
            motion_type = field_picture_ ? kMcField : kMcFrame;
        }
        // The prediction has to be in the target before WriteBlocks, which adds the residual to
        // what it finds there.
        if (!Predict(mbx, mby, type, motion_type)) return false;
        for (int b = 0; b < 6; ++b) {
            if (!(cbp & (32 >> b))) continue;
            if (!DecodeNonIntraBlock(blocks_[b])) return DiscardBlocks();
        }
    }
    if (coding_type_ == kCodingD && !br_.GetFlag()) return DiscardBlocks();  // end of macroblock
    WriteBlocks(mbx, mby, cbp, intra, field_dct);
    // Kept for skipped macroblocks of a B picture, which repeat these directions.
    last_type_ = type;
    last_motion_type_ = motion_type;
    return true;
}

// With no gap the function must return before CopySkippedRun, whose resets would wipe the
// predictors between two adjacent coded macroblocks.
bool PictureDecoder::SkipMacroblocks(int first, int count) {
    if (count == 0 || (coding_type_ == kCodingP && CopySkippedRun(first, count))) return true;
    for (int k = 0; k < count; ++k)
        if (!SkipMacroblock(first + k)) return false;
    return true;
}

// Skipped macroblocks of a P picture repeat the reference at the same place
// (the field of the same parity in a field picture). A run of them is
// copied as whole rows; false, with nothing copied, when a part of the run
// lies outside the reference, which the macroblocks one by one then find.
bool PictureDecoder::CopySkippedRun(int first, int count) {
    // These resets are due for a skipped P macroblock whether or not the copy succeeds;
    // SkipMacroblock repeats them to the same effect.
    ResetDcPredictors();
    ZeroMotion();
    PlaneView ref[3];
    for (int plane = 0; plane < 3; ++plane)
        if (!RefPlane(plane, 0, field_picture_ ? parity_ : -1, ref[plane]) || !ref[plane].data) return false;
    const int end = first + count;
    // The first pass only checks bounds and the second copies, so a false answer leaves the target
    // untouched.
    for (bool copy : {false, true})
        for (int address = first; address < end;) {
            const int mbx = address % sp_.mb_width, mby = address / sp_.mb_width;
            // A run is split at row ends. With 45 macroblocks per row, 5 skipped from address 43
            // become 2 at the end of one row and 3 at the start of the next.
            const int run = std::min(end - address, sp_.mb_width - mbx);
            for (int plane = 0; plane < 3; ++plane) {
                const int shift = plane ? 1 : 0;
                const int x = 16 * mbx >> shift, y = 16 * mby >> shift;
                const int w = 16 * run >> shift, h = 16 >> shift;
                if (!copy) {
                    if (x + w > ref[plane].width || y + h > ref[plane].height) return false;
                    continue;
                }
                for (int r = 0; r < h; ++r)
                    std::memcpy(target_[plane].At(x, y + r), ref[plane].At(x, y + r), static_cast<size_t>(w));
            }
            address += run;
        }
    return true;
}

bool PictureDecoder::SkipMacroblock(int address) {
    const int mbx = address % sp_.mb_width;
    const int mby = address / sp_.mb_width;
    ResetDcPredictors();
    if (coding_type_ == kCodingP) {
        ZeroMotion();
        return Predict(mbx, mby, kMbForward, field_picture_ ? kMcField : kMcFrame);
    }
    if (coding_type_ == kCodingB && (last_type_ & (kMbForward | kMbBackward)) && !(last_type_ & kMbIntra)) {
        // The previous macroblock's directions with the vector predictors:
        // frame prediction in a frame picture, the field of the same parity
        // in a field picture, whatever the previous macroblock used.
        for (int s = 0; s < 2; ++s) {
            // Predictors are kept in the units of the stream while mv_ is in half samples, so
            // full-sample vectors are doubled here just as in MotionVector. Only r = 0 is filled,
            // the one entry these two motion types read.
            const bool full_pel = !sp_.mpeg2 && sp_.full_pel[s];
            for (int t = 0; t < 2; ++t) mv_[0][s][t] = full_pel ? pmv_[0][s][t] * 2 : pmv_[0][s][t];
            field_select_[0][s] = parity_;
        }
        return Predict(mbx, mby, last_type_ & (kMbForward | kMbBackward), field_picture_ ? kMcField : kMcFrame);
    }
    return false;
}

// Reads the vectors of direction s (0 forward, 1 backward). Motion types with two vectors return
// from their loops; the others fall through to the copy below, which keeps both predictor sets
// alike for a later macroblock that uses two.
bool PictureDecoder::MotionVectors(int s, int motion_type) {
    const bool dual_prime = motion_type == kMcDualPrime;
    if (!field_picture_) {
        if (motion_type == kMcFrame) {
            if (!MotionVector(0, s, false, false)) return false;
        } else if (motion_type == kMcField) {
            for (int r = 0; r < 2; ++r) {
                field_select_[r][s] = static_cast<int>(br_.Get(1));
                if (!MotionVector(r, s, true, false)) return false;
            }
            return true;
        } else {
            // Dual prime in a frame picture sends one field vector, so its vertical part is scaled
            // like that of field motion. No field select is read, because PredictDualPrime uses
            // both parities.
            if (!MotionVector(0, s, true, dual_prime)) return false;
        }
    } else if (motion_type == kMc16x8) {
        for (int r = 0; r < 2; ++r) {
            field_select_[r][s] = static_cast<int>(br_.Get(1));
            if (!MotionVector(r, s, false, false)) return false;
        }
        return true;
    } else {
        if (!dual_prime) field_select_[0][s] = static_cast<int>(br_.Get(1));
        if (!MotionVector(0, s, false, dual_prime)) return false;
    }
    // One vector serves both predictors.
    for (int t = 0; t < 2; ++t) {
        pmv_[1][s][t] = pmv_[0][s][t];
        mv_[1][s][t] = mv_[0][s][t];
    }
    field_select_[1][s] = field_select_[0][s];
    return true;
}

// Decodes both components of vector r in direction s, horizontal first, as a difference from the
// predictor, and updates predictor and vector together.
bool PictureDecoder::MotionVector(int r, int s, bool field_in_frame, bool dual_prime) {
    for (int t = 0; t < 2; ++t) {
        int code = MotionCodeVlc().Decode(br_);
        if (code == Vlc::kInvalid) return false;
        int f_code = sp_.mpeg2 ? sp_.f_code[s][t] : sp_.f_code[s][0];
        if (f_code < 1 || f_code > 9) return false;
        const int r_size = f_code - 1;
        const int f = 1 << r_size;
        int delta = code;
        if (f != 1 && code != 0) {
            int residual = static_cast<int>(br_.Get(r_size));
            // The code gives the coarse step and the residual the position within it. With f = 4,
            // code -3 and residual 2 give 2 * 4 + 2 + 1 = 11, hence -11.
            delta = (std::abs(code) - 1) * f + residual + 1;
            if (code < 0) delta = -delta;
        }
        if (dual_prime) {
            // The small dual-prime correction follows each component in the stream, so it has to
            // be read inside this loop.
            int d = DualPrimeVlc().Decode(br_);
            if (d == Vlc::kInvalid) return false;
            dmvector_[t] = d;
        }
        const bool halve = t == 1 && field_in_frame;
        // Predictors stay in frame lines, while field vectors in a frame picture count field
        // lines. The vertical predictor is halved for use, 7 becoming 3, and the result is doubled
        // again when stored.
        int prediction = halve ? pmv_[r][s][t] >> 1 : pmv_[r][s][t];
        int vector = prediction + delta;
        const int low = -16 * f, high = 16 * f - 1, range = 32 * f;
        // Vectors wrap around their range, which lets a short difference reach the far end. With f
        // = 4 the range is -64..63, so predictor 60 plus 11 gives 71, which becomes -57.
        if (vector < low) vector += range;
        if (vector > high) vector -= range;
        pmv_[r][s][t] = halve ? vector * 2 : vector;
        const bool full_pel = !sp_.mpeg2 && sp_.full_pel[s];
        mv_[r][s][t] = full_pel ? vector * 2 : vector;
    }
    return true;
}

// Picks the reference plane for direction s; a negative field asks for the whole frame, 0 or 1 for
// one field of it. False when that reference is absent or empty, which ends the slice.
bool PictureDecoder::RefPlane(int plane, int s, int field, PlaneView& out) const {
    FrameStore* store = s == 0 ? refs_.forward : refs_.backward;
    // The second field of a P picture takes the opposite parity from the
    // first field of its own frame.
    if (field_picture_ && refs_.second_field && s == 0 && coding_type_ == kCodingP && field != parity_)
        store = refs_.target;
    if (!store || store->Empty()) return false;
    PlaneView v = plane == 0 ? store->Luma() : plane == 1 ? store->Cb() : store->Cr();
    out = field < 0 ? v : v.Field(field);
    return true;
}

// Predicts one area in all three planes. Position and size are luma samples in the line units of
// the chosen view, so callers halve the vertical values for a field of a frame. A negative
// dst_field writes to target_ as it stands.
bool PictureDecoder::PredictArea(int s, int ref_field, int dst_field, int x, int y, int w, int h,
                                 const int* mv, bool average) {
    for (int plane = 0; plane < 3; ++plane) {
        PlaneView ref;
        if (!RefPlane(plane, s, ref_field, ref)) return false;
        PlaneView dst = dst_field < 0 ? target_[plane] : target_[plane].Field(dst_field);
        int px = x, py = y, pw = w, ph = h, mvx = mv[0], mvy = mv[1];
        if (plane) {
            px /= 2;
            py /= 2;
            pw /= 2;
            ph /= 2;
            // Division truncates toward zero, as the standard requires for chroma vectors: -3
            // becomes -1, where a shift would give -2.
            mvx /= 2;
            mvy /= 2;
        }
        if (!Mc(ref, px, py, mvx, mvy, pw, ph, dst.At(px, py), dst.stride, average)) return false;
    }
    return true;
}

bool PictureDecoder::PredictDirection(int mbx, int mby, int s, int motion_type, bool average) {
    const int x = 16 * mbx;
    if (!field_picture_) {
        if (motion_type == kMcFrame) return PredictArea(s, -1, -1, x, 16 * mby, 16, 16, mv_[0][s], average);
        if (motion_type != kMcField) return false;
        // Here r is the field of the target being written and the select names the field read, so
        // each set of 8 lines may come from either parity.
        for (int r = 0; r < 2; ++r)
            if (!PredictArea(s, field_select_[r][s], r, x, 8 * mby, 16, 8, mv_[r][s], average)) return false;
        return true;
    }
    if (motion_type == kMcField)
        return PredictArea(s, field_select_[0][s], -1, x, 16 * mby, 16, 16, mv_[0][s], average);
    if (motion_type != kMc16x8) return false;
    // The two vectors serve the upper and the lower 8 lines of the macroblock, unlike the
    // interleaved halves of field motion in a frame picture.
    for (int r = 0; r < 2; ++r)
        if (!PredictArea(s, field_select_[r][s], -1, x, 16 * mby + 8 * r, 16, 8, mv_[r][s], average))
            return false;
    return true;
}

bool PictureDecoder::PredictDualPrime(int mbx, int mby) {
    const int mvx = mv_[0][0][0];
    const int mvy = mv_[0][0][1];
    const int x = 16 * mbx;
    // Halves m * v, rounding halves away from zero: with m = 1, 3 becomes 2 and -3 becomes -2.
    auto scaled = [](int v, int m) { return (m * v + (v > 0)) >> 1; };
    if (!field_picture_) {
        // Opposite-parity vectors for the top field (from the bottom field)
        // and the bottom field (from the top field).
        int m_top = sp_.top_field_first ? 1 : 3;
        // The factors are field distances. With the top field first, the reference's bottom field
        // is one field before the new top field, but its top field is three before the new bottom
        // field.
        int m_bottom = sp_.top_field_first ? 3 : 1;
        int dmv[2][2] = {
            {scaled(mvx, m_top) + dmvector_[0], scaled(mvy, m_top) + dmvector_[1] - 1},
            {scaled(mvx, m_bottom) + dmvector_[0], scaled(mvy, m_bottom) + dmvector_[1] + 1},
        };
        // Each field is first predicted from the same parity with the sent vector, then averaged
        // with the opposite parity through the derived one. The first call must overwrite and the
        // second average.
        for (int r = 0; r < 2; ++r) {
            if (!PredictArea(0, r, r, x, 8 * mby, 16, 8, mv_[0][0], false)) return false;
            if (!PredictArea(0, 1 - r, r, x, 8 * mby, 16, 8, dmv[r], true)) return false;
        }
        return true;
    }
    // The opposite parity is one field away, hence factor 1. The final -1 or +1 makes up for the
    // vertical offset between the lines of the two fields.
    int dmv[2] = {scaled(mvx, 1) + dmvector_[0],
                  scaled(mvy, 1) + dmvector_[1] + (parity_ == 0 ? -1 : 1)};
    if (!PredictArea(0, parity_, -1, x, 16 * mby, 16, 16, mv_[0][0], false)) return false;
    return PredictArea(0, 1 - parity_, -1, x, 16 * mby, 16, 16, dmv, true);
}

// Forward prediction overwrites the target and backward is averaged into it only when forward came
// first; averaging without it would mix in old samples. Dual prime is accepted in P pictures
// alone.
bool PictureDecoder::Predict(int mbx, int mby, int type, int motion_type) {
    if (motion_type == kMcDualPrime) return coding_type_ == kCodingP && PredictDualPrime(mbx, mby);
    bool average = false;
    if (type & kMbForward) {
        if (!PredictDirection(mbx, mby, 0, motion_type, false)) return false;
        average = true;
    }
    if (type & kMbBackward)
        if (!PredictDirection(mbx, mby, 1, motion_type, average)) return false;
    return true;
}

// A fault leaves some blocks partly filled. Clearing them all restores the zero state the next
// macroblock counts on, since parsing stores only the coefficients that are present.
bool PictureDecoder::DiscardBlocks() {
    std::memset(blocks_, 0, sizeof blocks_);
    return false;
}

bool PictureDecoder::DecodeIntraBlock(int b, int16_t* block) {
    const int cc = b < 4 ? 0 : b - 3;
    if (coding_type_ == kCodingD) return IntraDc(br_, cc, block);  // DC only
    return sp_.mpeg2 ? CoefficientsOf<true, true>(block, cc) : CoefficientsOf<false, true>(block, cc);
}

bool PictureDecoder::DecodeNonIntraBlock(int16_t* block) {
    return sp_.mpeg2 ? CoefficientsOf<true, false>(block, 0) : CoefficientsOf<false, false>(block, 0);
}

// The DC term of an intra block of colour component cc, from its differential
// and the component's predictor. Inlined, so that a local reader stays in
// registers.
[[gnu::always_inline]] inline bool PictureDecoder::IntraDc(BitReader& br, int cc, int16_t* block) {
    int size = dc_size_vlc_[cc != 0]->Decode(br);
    if (size == Vlc::kInvalid) return false;
    int diff = 0;
    if (size) {
        int v = static_cast<int>(br.Get(size));
        // A leading 1 bit marks a positive difference. With size 3, bits 101 give 5, and bits 010
        // give 2 - 8 + 1 = -5.
        diff = (v >> (size - 1)) ? v : v - (1 << size) + 1;
    }
    // The clamp keeps the predictor bounded however many differences a damaged slice adds up, so
    // the product below cannot overflow.
    dc_pred_[cc] = std::clamp(dc_pred_[cc] + diff, -(1 << 16), 1 << 16);
    int multiplier = sp_.mpeg2 ? 8 >> sp_.intra_dc_precision : 8;
    block[0] = static_cast<int16_t>(std::clamp(dc_pred_[cc] * multiplier, -2048, 2047));
    return true;
}

// Returns the table for the current quantiser, rebuilding it only after a change. The largest
// product, 255 * 112 = 28560, fits easily in the 24 bits above the position.
const uint32_t* PictureDecoder::ScaledWeightsFor(bool intra) {
    ScaledWeights& weights = scaled_[intra ? 0 : 1];
    if (weights.quantiser != quantiser_scale_) {
        const uint8_t* matrix = intra ? scan_.intra_matrix : scan_.non_intra_matrix;
        for (int k = 0; k < 64; ++k)
            weights.entry[k] = scan_.position[k] | static_cast<uint32_t>(matrix[k] * quantiser_scale_) << 8;
        weights.quantiser = quantiser_scale_;
    }
    return weights.entry;
}

namespace {

// The run and level of an escaped coefficient; false when the level is one
// no encoder may write.
template <bool Mpeg2>
bool ReadEscape(BitReader& br, int& run, int& level) {
    run = static_cast<int>(br.Get(6));
    if constexpr (Mpeg2) {
        level = static_cast<int>(br.Get(12));
        // Sign-extends the 12 bits: 0xFFF becomes -1.
        if (level & 0x800) level -= 4096;
        return level != 0 && level != -2048;
    } else {
        // One byte covers levels up to 127 either way; 0 and 128 announce a second byte for larger
        // ones. Byte 200 alone is -56, 0 then 200 is 200, and 128 then 56 is -200.
        level = static_cast<int>(br.Get(8));
        if (level == 0)
            level = static_cast<int>(br.Get(8));
        else if (level == 128)
            level = static_cast<int>(br.Get(8)) - 256;
        else if (level > 128)
            level -= 256;
        return level != 0;
    }
}

// The coefficient a level stands for at a position whose weight times the
// quantiser is wq, saturated to -2048..2047.
template <bool Mpeg2, bool Intra>
inline int Dequantise(int level, int wq) {
    // Working on the magnitude makes the shifts round toward zero for both signs; the same xor and
    // subtraction restore the sign at the end.
    const int sign = level >> 31;  // 0 or -1
    const int magnitude = (level ^ sign) - sign;
    int value;
    if constexpr (Mpeg2) {
        value = Intra ? (magnitude * wq) >> 4 : ((2 * magnitude + 1) * wq) >> 5;
    } else {
        value = Intra ? (magnitude * wq) >> 3 : ((2 * magnitude + 1) * wq) >> 4;
        // MPEG-1 makes every non-zero value odd by moving it toward zero. A non-intra level of -3
        // with wq 128 gives 7 * 128 >> 4 = 56, then 55, and finally -55.
        if (value && !(value & 1)) --value;
    }
    value = std::min(value, 2047 - sign);  // 2048 only for a negative value
    return (value ^ sign) - sign;
}

// Places the coefficient of run and level after scan index i and moves i
// past it; false when the run leaves the block. sum gathers the values.
template <bool Mpeg2, bool Intra>
[[gnu::always_inline]] inline bool Place(int16_t* block, const uint32_t* weights, int& i, int run, int level,
                                         int& sum) {
    i += run;
    // The index may reach 64 after the last coefficient, and only an end of block is then valid;
    // another coefficient fails here even with run 0.
    if (i > 63) [[unlikely]]
        return false;
    const uint32_t w = weights[i++];
    const int value = Dequantise<Mpeg2, Intra>(level, static_cast<int>(w >> 8));
    block[w & 0xFF] = static_cast<int16_t>(value);
    sum += value;
    return true;
}

}  // namespace

template <bool Mpeg2, bool Intra>
bool PictureDecoder::CoefficientsOf(int16_t* block, int cc) {
    // The block is read through a local copy of the reader, which stays in
    // registers.
    BitReader br = br_;
    int i = 0;  // scan index
    if constexpr (Intra) {
        if (!IntraDc(br, cc, block)) {
            // The reader position goes back to br_ on failure too, so that the search for the next
            // slice starts from where parsing stopped.
            br_ = br;
            return false;
        }
        i = 1;
    }
    const RunLevelTable& table = *run_levels_[Mpeg2 && Intra && sp_.intra_vlc_format];
    // Per scan index: the position in the block and the matrix weight times
    // the quantiser, in one word.
    const uint32_t* weights = ScaledWeightsFor(Intra);
    int sum = block[0];  // for mismatch control; only its lowest bit counts
    bool ok = true;
    // A non-intra block with no coefficients is not coded at all, so an end of block cannot come
    // first and the shorter code is free for this position.
    if (!Intra && br.Peek(1)) {
        // The first coefficient of a non-intra block: "1s" is run 0, level 1.
        br.Skip(1);
        ok = Place<Mpeg2, Intra>(block, weights, i, 0, br.GetFlag() ? -1 : 1, sum);
    }
    while (ok) {
        // One table word holds the run or a marker in the low byte, the code length in the next
        // and the signed level in the upper half. For an escape the skip covers just the code,
        // leaving run and level to ReadEscape.
        const uint32_t e = table.Lookup(br.Peek(32));
        int run = static_cast<int>(e & 0xFF);
        br.Skip(static_cast<int>(e >> 8 & 0xFF));
        int level = static_cast<int32_t>(e) >> 16;
        if (run >= kCoefEndOfBlock) [[unlikely]] {
            // The end of the block, an escape, or no code at all.
            if (run == kCoefEndOfBlock) break;
            if (run != kCoefEscape || !ReadEscape<Mpeg2>(br, run, level)) {
                ok = false;
                break;
            }
        }
        ok = Place<Mpeg2, Intra>(block, weights, i, run, level, sum);
    }
    br_ = br;
    if (!ok) return false;
    // MPEG-2 mismatch control: when the sum of the coefficients is even, the lowest bit of the
    // last one is flipped. An intra block holding only DC 1024 thus gets 1 at position 63.
    if (Mpeg2 && !(sum & 1)) block[63] = static_cast<int16_t>(block[63] & 1 ? block[63] - 1 : block[63] + 1);
    return true;
}

// Transforms the coded blocks onto the target, replacing samples for intra and adding to the
// prediction otherwise. The transforms clear the blocks they take, and uncoded ones were never
// filled, so blocks_ is all zero again afterwards.
void PictureDecoder::WriteBlocks(int mbx, int mby, int cbp, bool intra, bool field_dct) {
    for (int b = 0; b < 6; ++b) {
        if (!(cbp & (32 >> b))) continue;
        uint8_t* dst;
        ptrdiff_t stride;
        if (b < 4) {
            const PlaneView& y = target_[0];
            int x0 = 16 * mbx + 8 * (b & 1);
            // With field DCT, blocks 0 and 1 cover the even lines of the macroblock and blocks 2
            // and 3 the odd ones, hence the start one line down and the doubled stride. Chroma
            // blocks stay in frame order.
            int y0 = field_dct ? 16 * mby + (b >> 1) : 16 * mby + 8 * (b >> 1);
            dst = y.At(x0, y0);
            stride = field_dct ? 2 * y.stride : y.stride;
        } else {
            const PlaneView& c = target_[b - 3];
            dst = c.At(8 * mbx, 8 * mby);
            stride = c.stride;
        }
        if (intra)
            InverseDctPut(blocks_[b], dst, stride);
        else
            InverseDctAdd(blocks_[b], dst, stride);
    }
}

}  // namespace kiso::still

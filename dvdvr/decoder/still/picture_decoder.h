// Reconstruction of one picture (frame or field) from its slices into a
// frame store: macroblocks, motion vectors and prediction, coefficients,
// inverse quantisation and inverse DCT.
#pragma once

#include <cstdint>

#include "dvdvr/decoder/still/bit_reader.h"
#include "dvdvr/decoder/still/frame_store.h"
#include "dvdvr/decoder/still/stream_headers.h"
#include "dvdvr/decoder/still/vlc.h"

namespace kiso::still {

struct PictureRefs {
    FrameStore* target = nullptr;
    FrameStore* forward = nullptr;   // older reference in display order
    FrameStore* backward = nullptr;  // newer reference (B pictures)
    bool second_field = false;       // second field of a frame coded as two fields
};

class PictureDecoder {
public:
    PictureDecoder(BitReader& br, const StreamParams& sp) : br_(br), sp_(sp) {}

    // Decodes the slices that follow the picture header (already parsed)
    // into refs.target. Damaged slice data ends its slice; the reader is
    // left at the first start code that is not a slice of this picture.
    // An unknown picture coding type raises at the first macroblock.
    void Decode(const PictureRefs& refs);

private:
    bool DecodeSlice(int vertical_position);
    bool DecodeMacroblock(int address);
    bool SkipMacroblocks(int first, int count);
    bool CopySkippedRun(int first, int count);
    bool SkipMacroblock(int address);
    int AddressIncrement();
    int MacroblockType();
    void SetQuantiser(int code);
    void ResetDcPredictors();
    bool MotionVectors(int s, int motion_type);
    bool MotionVector(int r, int s, bool field_in_frame, bool dual_prime);
    void ZeroMotion();
    bool Predict(int mbx, int mby, int type, int motion_type);
    bool PredictDirection(int mbx, int mby, int s, int motion_type, bool average);
    bool PredictDualPrime(int mbx, int mby);
    bool RefPlane(int plane, int s, int field, PlaneView& out) const;
    bool PredictArea(int s, int ref_field, int dst_field, int x, int y, int w, int h, const int* mv,
                     bool average);
    // Blocks start zero; the transform leaves the ones it takes zero.
    // Zeroes every block after a fault; answers false.
    bool DiscardBlocks();
    bool DecodeIntraBlock(int b, int16_t* block);
    bool DecodeNonIntraBlock(int16_t* block);
    bool IntraDc(BitReader& br, int cc, int16_t* block);
    const uint32_t* ScaledWeightsFor(bool intra);
    // The terms of one block, the DC term of an intra block (of colour
    // component cc) included.
    template <bool Mpeg2, bool Intra>
    bool CoefficientsOf(int16_t* block, int cc);
    void WriteBlocks(int mbx, int mby, int cbp, bool intra, bool field_dct);

    BitReader& br_;
    const StreamParams& sp_;
    PictureRefs refs_;
    PlaneView target_[3];  // luma, Cb, Cr of the picture being written (a field view for fields)
    bool field_picture_ = false;
    int parity_ = 0;  // of a field picture: 0 top, 1 bottom
    int mb_rows_ = 0;
    int mb_count_ = 0;
    int coding_type_ = 0;

    int quantiser_scale_ = 0;
    int dc_pred_[3] = {};
    int pmv_[2][2][2] = {};       // predictors [r][s][t]
    int mv_[2][2][2] = {};        // vectors in use, half samples [r][s][t]
    int field_select_[2][2] = {};  // [r][s]
    int dmvector_[2] = {};
    int last_type_ = 0;
    int last_motion_type_ = 0;
    // Coefficients of the macroblock's blocks, transposed (see idct.h);
    // all zero between macroblocks.
    alignas(16) int16_t blocks_[6][64] = {};
    // Per scan index: where the coefficient goes in a block and its
    // weights in the two matrices.
    struct ScanTables {
        uint8_t position[64];
        uint8_t intra_matrix[64];
        uint8_t non_intra_matrix[64];
    } scan_ = {};
    // The matrices scaled by the quantiser they were last used with
    // (intra, non-intra); built when a block needs another quantiser.
    struct ScaledWeights {
        int quantiser = -1;
        uint32_t entry[64];  // position | weight * quantiser << 8
    } scaled_[2];
    const RunLevelTable* run_levels_[2] = {};  // tables zero and one
    const Vlc* dc_size_vlc_[2] = {};      // luma, chroma
};

}  // namespace kiso::still

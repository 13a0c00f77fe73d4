// Faults that stop the decoding of a picture. They are raised inside the
// decoder and caught at its entry points, which then answer "no picture".
#pragma once

#include <exception>

namespace kiso::still {

inline constexpr char kErrOnly420[] = "Only support format 4:2:0!";
inline constexpr char kErrSequenceScalable[] = "sequence_scalable_extension not supported!\n";
inline constexpr char kErrSpatialScalable[] = "picture_spatial_scalable_extension not supported!\n";
inline constexpr char kErrTemporalScalable[] = "temporal scalability not supported\n";
inline constexpr char kErrReservedExtension[] = "Reserved extension start code ID\n";
inline constexpr char kErrPictureCodingType[] =
    "Get_macroblock_type(): unrecognized picture coding type\n";
inline constexpr char kErrOutOfMemory[] = "Out of Memory!";
inline constexpr char kErrStoreOutOfMemory[] = "out of memory";
inline constexpr char kErrSecondLine[] = "Failed to set second line";
inline constexpr char kErrPictureSize[] = "Picture size not supported";

class DecodeError : public std::exception {
public:
    explicit DecodeError(const char* text) : text_(text) {}
    const char* what() const noexcept override { return text_; }

private:
    const char* text_;
};

[[noreturn]] inline void Raise(const char* text) { throw DecodeError(text); }

}  // namespace kiso::still

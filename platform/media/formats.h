// Format blocks carried by media types, at their fixed byte sizes and
// little-endian field layouts: BITMAPINFOHEADER, VIDEOINFOHEADER,
// VIDEOINFOHEADER2, MPEG2VIDEOINFO, WAVEFORMATEX and MPEG1WAVEFORMAT. They
// are read from and written to format bytes field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kiso::media {

struct RECT {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    static constexpr size_t kSize = 16;
    friend bool operator==(const RECT&, const RECT&) = default;
};

struct BITMAPINFOHEADER {
    uint32_t biSize = kSize;
    int32_t biWidth = 0;
    int32_t biHeight = 0;
    uint16_t biPlanes = 1;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
    static constexpr size_t kSize = 40;
    friend bool operator==(const BITMAPINFOHEADER&, const BITMAPINFOHEADER&) = default;
};

struct VIDEOINFOHEADER {
    RECT rcSource, rcTarget;
    uint32_t dwBitRate = 0;
    uint32_t dwBitErrorRate = 0;
    int64_t AvgTimePerFrame = 0;
    BITMAPINFOHEADER bmiHeader;
    static constexpr size_t kSize = 88;
    friend bool operator==(const VIDEOINFOHEADER&, const VIDEOINFOHEADER&) = default;
};

struct VIDEOINFOHEADER2 {
    RECT rcSource, rcTarget;
    uint32_t dwBitRate = 0;
    uint32_t dwBitErrorRate = 0;
    int64_t AvgTimePerFrame = 0;
    uint32_t dwInterlaceFlags = 0;
    uint32_t dwCopyProtectFlags = 0;
    uint32_t dwPictAspectRatioX = 0;
    uint32_t dwPictAspectRatioY = 0;
    uint32_t dwControlFlags = 0;
    uint32_t dwReserved2 = 0;
    BITMAPINFOHEADER bmiHeader;
    static constexpr size_t kSize = 112;
    friend bool operator==(const VIDEOINFOHEADER2&, const VIDEOINFOHEADER2&) = default;
};

// The sequence header bytes follow the fixed part; the block is at least
// kSize bytes (one 4-byte word of sequence header).
struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    uint32_t dwStartTimeCode = 0;
    uint32_t dwProfile = 0;
    uint32_t dwLevel = 0;
    uint32_t dwFlags = 0;
    std::vector<uint8_t> sequence_header;
    static constexpr size_t kFixedSize = 132;  // up to the sequence header
    static constexpr size_t kSize = 136;
    friend bool operator==(const MPEG2VIDEOINFO&, const MPEG2VIDEOINFO&) = default;
};

struct WAVEFORMATEX {
    uint16_t wFormatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t wBitsPerSample = 0;
    uint16_t cbSize = 0;
    static constexpr size_t kSize = 18;
    friend bool operator==(const WAVEFORMATEX&, const WAVEFORMATEX&) = default;
};

struct MPEG1WAVEFORMAT {
    WAVEFORMATEX wfx;
    uint16_t fwHeadLayer = 0;
    uint32_t dwHeadBitrate = 0;
    uint16_t fwHeadMode = 0;
    uint16_t fwHeadModeExt = 0;
    uint16_t wHeadEmphasis = 0;
    uint16_t fwHeadFlags = 0;
    uint32_t dwPTSLow = 0;
    uint32_t dwPTSHigh = 0;
    static constexpr size_t kSize = 40;
    friend bool operator==(const MPEG1WAVEFORMAT&, const MPEG1WAVEFORMAT&) = default;
};

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;
inline constexpr uint16_t WAVE_FORMAT_MPEG = 0x50;

// Serialised forms. Read* answer false when the bytes are too short (or,
// for MPEG2VIDEOINFO, shorter than the sequence header they announce).
std::vector<uint8_t> ToBytes(const VIDEOINFOHEADER& v);
std::vector<uint8_t> ToBytes(const VIDEOINFOHEADER2& v);
std::vector<uint8_t> ToBytes(const MPEG2VIDEOINFO& v);
std::vector<uint8_t> ToBytes(const WAVEFORMATEX& v);
std::vector<uint8_t> ToBytes(const MPEG1WAVEFORMAT& v);
bool Read(const std::vector<uint8_t>& b, VIDEOINFOHEADER* out);
bool Read(const std::vector<uint8_t>& b, VIDEOINFOHEADER2* out);
bool Read(const std::vector<uint8_t>& b, MPEG2VIDEOINFO* out);
bool Read(const std::vector<uint8_t>& b, WAVEFORMATEX* out);
bool Read(const std::vector<uint8_t>& b, MPEG1WAVEFORMAT* out);

}  // namespace kiso::media

// The overlay mixer and the line-21 decoder of the DVD playback graphs.
//
// The mixer's first input, "Input0", takes packed 4:2:2 (YUY2) video and
// hands every frame on to the renderer behind its output; its further
// inputs take a decoder's sub-picture or caption outputs and show nothing
// (our decoders blend sub-pictures into the video). Each input keeps the
// colour key, the aspect-ratio mode and the colour controls set on it. The
// mixer answers the frame statistics of its renderer, and zeros without
// one. The line-21 decoder takes caption data and shows nothing.
#pragma once

#include <cstdint>

#include "platform/media/interfaces.h"

namespace kiso::media {

inline constexpr Guid CLSID_OverlayMixer = MakeGuid("CD8743A1-3736-11D0-9E69-00C04FD7C15B");
inline constexpr Guid CLSID_Line21Decoder = MakeGuid("6E8D4A20-310C-11D0-B79A-00AA003767A7");

// Colour key types.
inline constexpr uint32_t CK_INDEX = 1;
inline constexpr uint32_t CK_RGB = 2;

struct COLORKEY {
    uint32_t KeyType = 0;
    uint32_t PaletteIndex = 0;
    uint32_t LowColorValue = 0;
    uint32_t HighColorValue = 0;
    friend bool operator==(const COLORKEY&, const COLORKEY&) = default;
};

// How a picture of another shape fills the window.
inline constexpr int32_t AM_ARMODE_STRETCHED = 0;
inline constexpr int32_t AM_ARMODE_LETTER_BOX = 1;
inline constexpr int32_t AM_ARMODE_CROP = 2;
inline constexpr int32_t AM_ARMODE_STRETCHED_AS_PRIMARY = 3;

struct DDCOLORCONTROL {
    uint32_t dwSize = 36;
    uint32_t dwFlags = 0;
    int32_t lBrightness = 0;
    int32_t lContrast = 0;
    int32_t lHue = 0;
    int32_t lSaturation = 0;
    int32_t lSharpness = 0;
    int32_t lGamma = 0;
    int32_t lColorEnable = 0;
    friend bool operator==(const DDCOLORCONTROL&, const DDCOLORCONTROL&) = default;
};

class IMixerPinConfig : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("593CDDE1-0759-11D1-9E69-00C04FD7C15B");
    virtual HRESULT SetColorKey(const COLORKEY* key) = 0;
    // `color`, when given, receives the key's low colour value.
    virtual HRESULT GetColorKey(COLORKEY* key, uint32_t* color) = 0;
    virtual HRESULT SetAspectRatioMode(int32_t mode) = 0;
    virtual HRESULT GetAspectRatioMode(int32_t* mode) = 0;
};

class IMixerPinConfig2 : public IMixerPinConfig {
public:
    static constexpr Guid kIid = MakeGuid("EBF47182-8764-11D1-9E69-00C04FD7C15B");
    virtual HRESULT SetOverlaySurfaceColorControls(const DDCOLORCONTROL* controls) = 0;
    virtual HRESULT GetOverlaySurfaceColorControls(DDCOLORCONTROL* controls) = 0;
};

}  // namespace kiso::media

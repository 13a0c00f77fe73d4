// The framework's own filters, on FFmpeg and SDL2: a file source with a
// pull reader, a file sink, a program-stream demultiplexer, video and audio
// decoders, SDL video and audio renderers and a null renderer. They are
// registered (class factories and filter registry entries) when
// kiso_media.so is loaded; RegisterReferenceFilters does it in a program
// that links the framework statically.
#pragma once

#include <cstdint>
#include <string>

#include "platform/media/guids.h"
#include "platform/media/interfaces.h"

namespace kiso::media {

// The classes under which the platform's filters are created, which ours
// answer, and those of our decoders.
inline constexpr Guid CLSID_AsyncReader = MakeGuid("E436EBB5-524F-11CE-9F53-0020AF0BA770");
inline constexpr Guid CLSID_FileWriter = MakeGuid("8596E5F0-0DA5-11D0-BD21-00A0C911CE86");
inline constexpr Guid CLSID_MPEG2Splitter = MakeGuid("3AE86B20-7BE8-11D1-ABE6-00A0C905F375");
inline constexpr Guid CLSID_MPEGAudioDecoder = MakeGuid("4A2286E0-7BEF-11CE-9BD9-0000E202599C");
inline constexpr Guid CLSID_VideoRenderer = MakeGuid("70E102B0-5556-11CE-97C0-00AA0055595A");
inline constexpr Guid CLSID_VideoMixingRenderer = MakeGuid("6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50");
inline constexpr Guid CLSID_DSoundRender = MakeGuid("79376820-07D0-11CF-A24D-0020AFD79767");
inline constexpr Guid CLSID_NullRenderer = MakeGuid("C1F400A4-3F08-11D3-9F0B-006008039E37");
inline constexpr Guid CLSID_KisoVideoDecoder = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F01");
inline constexpr Guid CLSID_KisoAudioDecoder = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F02");

inline constexpr uint32_t kReferenceDecoderMerit = 0x600000;  // normal merit

class IFileSourceFilter : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868A6-0AD4-11CE-B03A-0020AF0BA770");
    // `type` may be null.
    virtual HRESULT Load(const std::string& path, const MediaType* type) = 0;
    virtual HRESULT GetCurFile(std::string* path, MediaType* type) = 0;
};

class IFileSinkFilter : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("A2104830-7C70-11CF-8BCE-00AA00A3F1A6");
    virtual HRESULT SetFileName(const std::string& path, const MediaType* type) = 0;
    virtual HRESULT GetCurFile(std::string* path, MediaType* type) = 0;
};

// A pull reader on a source's output pin.
class IAsyncReader : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868AA-0AD4-11CE-B03A-0020AF0BA770");
    // Reads exactly `length` bytes at `position`; S_FALSE when the file ends
    // first (what was there is read).
    virtual HRESULT SyncRead(int64_t position, int32_t length, uint8_t* buffer) = 0;
    virtual HRESULT Length(int64_t* total, int64_t* available) = 0;
};

// A renderer's frame statistics.
class IQualProp : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("1BD0ECB0-F8E2-11CE-AAC6-0020AF0B99A3");
    virtual HRESULT get_FramesDroppedInRenderer(int32_t* frames) = 0;
    virtual HRESULT get_FramesDrawn(int32_t* frames) = 0;
    // Milliseconds: how much later than their times frames were shown.
    virtual HRESULT get_AvgSyncOffset(int32_t* ms) = 0;
};

// What a renderer took in: samples, and for audio the sample frames.
class IRenderCounts : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F10");
    virtual int64_t SamplesRendered() = 0;
    virtual int64_t AudioFramesRendered() = 0;
};

// The video renderer's window: its own, or inside an X11 window by id.
class IVideoWindow : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("56A868B4-0AD4-11CE-B03A-0020AF0BA770");
    // 0: a window of its own.
    virtual HRESULT put_Owner(intptr_t window) = 0;
    virtual HRESULT get_Owner(intptr_t* window) = 0;
    // The window's style bits, kept as given (the picture goes into the
    // owner whatever they say).
    virtual HRESULT put_WindowStyle(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_WindowStyle(int32_t*) { return com::E_NOTIMPL; }
    // Where the picture's window lies: inside the owner, in its
    // coordinates; on the screen without one.
    virtual HRESULT SetWindowPosition(int32_t, int32_t, int32_t, int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT GetWindowPosition(int32_t*, int32_t*, int32_t*, int32_t*) { return com::E_NOTIMPL; }
    // Non-zero shows the picture's window, 0 hides it.
    virtual HRESULT put_Visible(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_Visible(int32_t*) { return com::E_NOTIMPL; }
    // The window that takes the picture window's input (kept as given).
    virtual HRESULT put_MessageDrain(intptr_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_MessageDrain(intptr_t*) { return com::E_NOTIMPL; }

    // Extended style (WS_EX_*), state (SW_*) and whether the window shows
    // itself when the graph runs; a renderer without them answers E_NOTIMPL.
    virtual HRESULT put_WindowStyleEx(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_WindowStyleEx(int32_t*) { return com::E_NOTIMPL; }
    virtual HRESULT put_WindowState(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_WindowState(int32_t*) { return com::E_NOTIMPL; }
    virtual HRESULT put_AutoShow(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_AutoShow(int32_t*) { return com::E_NOTIMPL; }

    // Full-screen mode (non-zero on): the picture's window covers its
    // owner, or the screen without one.
    virtual HRESULT put_FullScreenMode(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT get_FullScreenMode(int32_t*) { return com::E_NOTIMPL; }
    // Non-zero hides the pointer over the picture's window.
    virtual HRESULT HideCursor(int32_t) { return com::E_NOTIMPL; }
    virtual HRESULT IsCursorHidden(int32_t*) { return com::E_NOTIMPL; }
    // Raises the picture's window above its siblings (`focus` is kept as
    // given: the owner keeps the input).
    virtual HRESULT SetWindowForeground(int32_t) { return com::E_NOTIMPL; }
};

inline constexpr int32_t WS_EX_TOOLWINDOW = 0x80;
inline constexpr int32_t SW_HIDE = 0;
inline constexpr int32_t SW_SHOWNORMAL = 1;
inline constexpr int32_t SW_SHOW = 5;

// The last frame shown, read back from the renderer as RGB24 (or as it
// came).
class IVideoFrameReadback : public IUnknown {
public:
    static constexpr Guid kIid = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F11");
    virtual HRESULT ReadLastFrame(int32_t* width, int32_t* height, std::string* rgb) = 0;
    // The start time of the last frame shown (100 ns), or E_FAIL.
    virtual HRESULT LastFrameTime(REFERENCE_TIME* start) = 0;
    // The last frame as it came, I420 (`*i420`) or YUY2, tightly packed;
    // E_NOTIMPL where the renderer does not keep it.
    virtual HRESULT ReadLastFrameYuv(int32_t*, int32_t*, bool*, std::string*) { return com::E_NOTIMPL; }
};

// The DVD sub-picture property set: the palette of 16 entries, each
// (reserved, Y, U, V).
inline constexpr Guid AM_KSPROPSETID_DvdSubPic = MakeGuid("AC390460-43AF-11D0-BD6A-003505C103A9");
inline constexpr uint32_t AM_PROPERTY_DVDSUBPIC_PALETTE = 0;
inline constexpr size_t kSubpicPaletteSize = 64;
// Whether the decoder composites the sub-picture into its video (4 bytes).
inline constexpr uint32_t AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON = 2;

// The rate-change property set of decoders: a simple rate change is 16
// bytes, the stream time it starts at (8) and the rate (4, 10000 = normal).
inline constexpr Guid AM_KSPROPSETID_TSRateChange = MakeGuid("A503C5C0-1D1D-11D1-AD80-444553540000");
inline constexpr uint32_t AM_RATE_SimpleRateChange = 1;
inline constexpr size_t kSimpleRateChangeSize = 16;

void RegisterReferenceFilters();

}  // namespace kiso::media

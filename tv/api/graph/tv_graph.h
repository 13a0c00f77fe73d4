// The TV engine's graph: the five operations every graph (capture,
// timeshift play, file play) implements, and the operations on filters
// found in the graph by name: the video window of the renderer, its source
// rectangle and video size, the connection to the renderer with rebuilds,
// the audio renderer's connection, the snapshot and conversion switch of
// the interlace filter and the channel selection of the sound filter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/media/formats.h"
#include "platform/media/reference_filters.h"
#include "tv/api/graph/graph_base.h"

namespace kiso::tvapi {

inline constexpr const char* kVideoRendererName = "Video Renderer";
inline constexpr const char* kVideoRendererPinPrefix = "VMR Input";
// Child, clip siblings, clip children.
inline constexpr int32_t kVideoChildStyle = 0x46000000;
// Fresh renderers tried after the first connection failed.
inline constexpr int kRendererRebuilds = 5;

class CTVGraph : public CGraphBase {
public:
    using CGraphBase::CGraphBase;

    // Builds the graph (a play graph on `file`; the capture graph takes
    // none).
    virtual HRESULT Build(const std::string& file) = 0;
    virtual HRESULT TearDown() = 0;
    // 1 when the audio renderer is connected, else 0.
    virtual int32_t IsAudioConnected() = 0;
    virtual HRESULT SetAudio(int32_t on) = 0;
    // Elapsed recording time or the played file's duration.
    virtual HRESULT GetLength(int64_t* length) = 0;

    // The video window's owner (an X11 window id, 0 for none): with one,
    // the child style, the owner as message drain, and the owner redrawn.
    HRESULT SetVideoOwner(intptr_t window);
    // The rectangle's left, top, right and bottom are read as x, y, width
    // and height; the owner is redrawn.
    HRESULT SetVideoPosition(const media::RECT* rect);
    HRESULT ShowVideo(int32_t visible);
    // Connects or disconnects the audio renderer; a running or paused
    // graph is stopped for it and started again. `clock` (when given) is
    // set as the graph's clock afterwards; null runs it without one.
    HRESULT SetAudioConnected(int32_t on, std::optional<media::IReferenceClock*> clock);
    HRESULT SetSnapshotBuffering(int32_t on);
    // The running picture's size (one of the still sizes) and 24.
    HRESULT GetSnapshotSize(int32_t* width, int32_t* height, int32_t* bit_count);
    // The last picture as 24-bit bottom-up pixels into `buffer`, whose size
    // names the picture's dimensions; a size that is not the snapshot's
    // picture is refused (E_INVALIDARG). With `toggle_buffering` the
    // snapshot is switched on for the call.
    HRESULT GetSnapshot(uint8_t* buffer, int32_t size, bool toggle_buffering);
    HRESULT SetConversion(int32_t on);
    // 0 both channels, 1 main, 2 sub; others E_INVALIDARG.
    HRESULT SetSoundSelect(int32_t selection);
    HRESULT SetSourceRect(int32_t left, int32_t top, int32_t width, int32_t height);
    HRESULT GetVideoSize(int32_t* width, int32_t* height);
    // Connects `out` to the renderer directly; failing that, the renderer
    // is removed and up to kRendererRebuilds fresh ones are tried, and the
    // slots receive the one that connected.
    HRESULT ConnectToRenderer(media::IPin* out, ComPtr<media::IBaseFilter>* renderer, ComPtr<media::IPin>* renderer_in);

    // Snapshot attempts while the filter holds none.
    static constexpr int kSnapshotTries = 5;

protected:
    // The graph's filter of that name.
    HRESULT FindNamedFilter(const char* name, ComPtr<media::IBaseFilter>* out);
    // The interface of the named filter.
    template <class I>
    HRESULT NamedInterface(const char* name, ComPtr<I>* out) {
        ComPtr<media::IBaseFilter> filter;
        if (HRESULT hr = FindNamedFilter(name, &filter); com::Failed(hr)) return hr;
        *out = filter.As<I>();
        return *out ? com::S_OK : com::E_NOINTERFACE;
    }
    HRESULT VideoWindow(ComPtr<media::IVideoWindow>* out);
    // 1 when the first input of the named filter is connected, else 0.
    int32_t InputConnected(const char* name);
};

}  // namespace kiso::tvapi

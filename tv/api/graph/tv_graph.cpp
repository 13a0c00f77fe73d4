/*
 * Carries out operations on a filter graph that the base class holds, mostly by finding a filter
 * by name, asking it for one interface and passing the call on. The filter is looked up afresh in
 * each such call, so a renderer swapped by ConnectToRenderer is picked up as long as it keeps the
 * same name. Window calls go through VideoWindow, which can fall back to the graph itself; the
 * other filter settings use NamedInterface. Without a graph the lookups answer E_FAIL.
 */
#include "tv/api/graph/tv_graph.h"

#include <cstring>
#include <vector>

#include "platform/media/graph_plumbing.h"
#include "platform/media/reference_filters.h"
#include "platform/x11/x_window.h"
#include "tv/api/graph/still_picture.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

using namespace com;
using media::IBaseFilter;
using media::IPin;
using media::IVideoWindow;

namespace {

void RedrawOwner(intptr_t window) {
    if (window != 0) x11::RedrawWindow(static_cast<uint32_t>(window));
}

}  // namespace

// The slot is emptied before the search, so an earlier pointer can't pass for a hit; without a
// graph it is left untouched.
HRESULT CTVGraph::FindNamedFilter(const char* name, ComPtr<IBaseFilter>* out) {
    if (!graph_) return E_FAIL;
    out->reset();
    return media::FindFilterByName(graph_.get(), name, out);
}

HRESULT CTVGraph::VideoWindow(ComPtr<IVideoWindow>* out) {
    // The renderer's own window; a graph that answers for its renderer
    // stands in when the renderer goes by another name.
    ComPtr<IBaseFilter> renderer;
    if (Succeeded(FindNamedFilter(kVideoRendererName, &renderer))) *out = renderer.As<IVideoWindow>();
    // Also reached when the renderer was found but has no window interface. `out` must come in
    // empty, because a pointer already in it would be returned as the result.
    if (!*out) *out = graph_.As<IVideoWindow>();
    if (*out) return S_OK;
    return graph_ ? E_NOINTERFACE : E_FAIL;
}

// Every failure on the way reads as 0, so a missing filter and an unconnected one look the same to
// the caller.
int32_t CTVGraph::InputConnected(const char* name) {
    ComPtr<IBaseFilter> filter;
    if (FindNamedFilter(name, &filter) != S_OK || !filter) return 0;
    ComPtr<IPin> in, peer;
    if (Failed(FindPin(filter.get(), &in, media::PinDirection::Input))) return 0;
    return in->ConnectedTo(peer.put()) == S_OK && peer ? 1 : 0;
}

// Owner 0 leaves the style as it was but still clears the message drain. A failing step returns at
// once, with the earlier ones already applied.
HRESULT CTVGraph::SetVideoOwner(intptr_t window) {
    ComPtr<IVideoWindow> video;
    if (HRESULT hr = VideoWindow(&video); Failed(hr)) return hr;
    if (HRESULT hr = video->put_Owner(window); Failed(hr)) return hr;
    if (window != 0) {
        if (HRESULT hr = video->put_WindowStyle(kVideoChildStyle); Failed(hr)) return hr;
    }
    if (HRESULT hr = video->put_MessageDrain(window); Failed(hr)) return hr;
    RedrawOwner(window);
    return S_OK;
}

HRESULT CTVGraph::SetVideoPosition(const media::RECT* rect) {
    if (!rect) return E_POINTER;
    ComPtr<IVideoWindow> video;
    if (HRESULT hr = VideoWindow(&video); Failed(hr)) return hr;
    // Right and bottom go through as width and height: {10, 20, 320, 240} covers x from 10 to 330
    // and y from 20 to 260.
    HRESULT hr = video->SetWindowPosition(rect->left, rect->top, rect->right, rect->bottom);
    intptr_t owner = 0;
    // The redraw happens even when the move failed; the caller still gets the move's result.
    if (Succeeded(video->get_Owner(&owner))) RedrawOwner(owner);
    return hr;
}

HRESULT CTVGraph::ShowVideo(int32_t visible) {
    ComPtr<IVideoWindow> video;
    if (HRESULT hr = VideoWindow(&video); Failed(hr)) return hr;
    // COM's true is -1, so any non-zero argument is turned into that.
    return video->put_Visible(visible ? -1 : 0);
}

HRESULT CTVGraph::SetAudioConnected(int32_t on, std::optional<media::IReferenceClock*> clock) {
    const bool connected = IsAudioConnected() != 0;
    // Compared as truth values, so 1 and 5 both mean on. When nothing changes, the graph isn't
    // stopped and `clock` is ignored.
    if ((on != 0) == connected) return S_OK;
    int32_t state = kGraphStopped;
    if (HRESULT hr = GetState(&state); Failed(hr)) return hr;
    // Pins can be connected and the clock replaced only while a graph is stopped, so both happen
    // between this stop and the restart below.
    if (state != kGraphStopped) StopAndWait();
    if (HRESULT hr = SetAudio(on); Failed(hr)) return hr;
    if (clock) SetSyncSource(*clock);
    if (state == kGraphPaused) return Pause();
    if (state == kGraphRunning) return Run();
    return S_OK;
}

HRESULT CTVGraph::SetSnapshotBuffering(int32_t on) {
    ComPtr<ISampleGrabber> grabber;
    if (HRESULT hr = NamedInterface(kIPCnvFilterName, &grabber); Failed(hr)) return hr;
    return grabber->SetBufferSamples(on);
}

HRESULT CTVGraph::GetSnapshotSize(int32_t* width, int32_t* height, int32_t* bit_count) {
    if (!width || !height || !bit_count) return E_POINTER;
    *width = *height = *bit_count = 0;
    ComPtr<ISampleGrabber> grabber;
    if (HRESULT hr = NamedInterface(kIPCnvFilterName, &grabber); Failed(hr)) return hr;
    int32_t bytes = 0;
    // A null buffer asks only for the byte count, from which the picture's size is then looked up.
    if (HRESULT hr = grabber->GetCurrentBuffer(&bytes, nullptr); Failed(hr)) return hr;
    const StillSize* size = bytes > 0 ? StillSizeBySnapshotBytes(static_cast<size_t>(bytes)) : nullptr;
    if (!size) return E_FAIL;
    *width = size->width;
    *height = size->height;
    *bit_count = 24;
    return S_OK;
}

HRESULT CTVGraph::GetSnapshot(uint8_t* buffer, int32_t size, bool toggle_buffering) {
    if (!buffer) return E_POINTER;
    if (size <= 0) return E_INVALIDARG;
    // Cleared before the first lookup, so a later failure leaves a blank picture rather than old
    // bytes.
    std::memset(buffer, 0, static_cast<size_t>(size));
    ComPtr<ISampleGrabber> grabber;
    if (HRESULT hr = NamedInterface(kIPCnvFilterName, &grabber); Failed(hr)) return hr;
    int32_t bytes = 0;
    if (HRESULT hr = grabber->GetCurrentBuffer(&bytes, nullptr); Failed(hr)) return hr;
    if (bytes <= 0) return E_FAIL;
    std::vector<uint8_t> snapshot;
    try {
        snapshot.resize(static_cast<size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    if (toggle_buffering) grabber->SetBufferSamples(1);
    HRESULT hr = E_INVALIDARG;
    int32_t got = bytes;
    // `hr` starts as E_INVALIDARG to enter the loop, and only that code earns another try. `got`
    // is set back each time because the call overwrites the capacity passed in.
    for (int attempt = 0; attempt < kSnapshotTries && hr == E_INVALIDARG; ++attempt) {
        got = bytes;
        hr = grabber->GetCurrentBuffer(&got, snapshot.data());
    }
    // Done before `hr` is examined, so buffering is switched off after a failed read too.
    if (toggle_buffering) grabber->SetBufferSamples(0);
    if (Failed(hr)) return hr;
    // The caller's size names the picture; it must be the snapshot's, so
    // that the conversion reads and writes whole pictures.
    const StillSize* picture = StillSizeByPictureBytes(static_cast<size_t>(size));
    // Two formats of one picture are compared: at 640 × 480, 24-bit pixels take 921600 bytes and
    // YUY2 614400. The bytes read must also equal those first announced, or part of `snapshot`
    // would be stale.
    if (!picture || picture->yuy2_bytes != static_cast<size_t>(bytes) || got != bytes) return E_INVALIDARG;
    ConvertYuy2ToRgb24(picture->width, -picture->height, snapshot.data(), buffer);
    return hr;
}

HRESULT CTVGraph::SetConversion(int32_t on) {
    ComPtr<IIPCnvEnable> convert;
    if (HRESULT hr = NamedInterface(kIPCnvFilterName, &convert); Failed(hr)) return hr;
    return convert->SetEnable(on);
}

HRESULT CTVGraph::SetSoundSelect(int32_t selection) {
    static constexpr uint8_t kSelect[] = {0, 3, 4};
    // The range check guards the table index; selection 1 sends 3 and selection 2 sends 4.
    if (selection < 0 || selection > 2) return E_INVALIDARG;
    ComPtr<IAuralisControl> sound;
    if (HRESULT hr = NamedInterface(kAuralisFilterName, &sound); Failed(hr)) return hr;
    sound->SetChannelSelect(kSelect[selection]);
    return S_OK;
}

HRESULT CTVGraph::SetSourceRect(int32_t left, int32_t top, int32_t width, int32_t height) {
    ComPtr<media::IBasicVideo> video;
    if (HRESULT hr = NamedInterface(kVideoRendererName, &video); Failed(hr)) return hr;
    return video->SetSourcePosition(media::Rect{left, top, width, height});
}

HRESULT CTVGraph::GetVideoSize(int32_t* width, int32_t* height) {
    ComPtr<media::IBasicVideo> video;
    if (HRESULT hr = NamedInterface(kVideoRendererName, &video); Failed(hr)) return hr;
    return video->GetVideoSize(width, height);
}

// Both slots must be filled on entry. After the first failure they stay empty until a fresh
// renderer connects, so the caller never keeps one that was removed.
HRESULT CTVGraph::ConnectToRenderer(IPin* out, ComPtr<IBaseFilter>* renderer, ComPtr<IPin>* renderer_in) {
    if (!out || !renderer || !*renderer || !renderer_in || !*renderer_in) return E_POINTER;
    HRESULT hr = ConnectPins(out, renderer_in->get(), true);
    // Only S_OK counts; any other success code is treated as a failed connection.
    if (hr == S_OK) return S_OK;
    RemoveFilter(renderer->get(), false);
    renderer_in->reset();
    renderer->reset();
    for (int attempt = 0; attempt < kRendererRebuilds; ++attempt) {
        // Waits before each rebuild, through the injected clock so that a test can replace the
        // waiting.
        clock_.Sleep(kConnectPause);
        ComPtr<IBaseFilter> fresh;
        // Failing to create, add or find a pin ends the retries at once; only a failed connection
        // uses up a try.
        if (HRESULT made = CreateFilter(media::CLSID_VideoMixingRenderer, &fresh); Failed(made)) return made;
        if (HRESULT added = AddFilter(fresh.get(), kVideoRendererName); Failed(added)) return added;
        ComPtr<IPin> in;
        if (HRESULT found = FindPin(fresh.get(), &in, media::PinDirection::Input, kVideoRendererPinPrefix);
            Failed(found)) {
            RemoveFilter(fresh.get(), false);
            return found;
        }
        hr = ConnectPins(out, in.get(), true);
        if (hr == S_OK) {
            *renderer = fresh;
            *renderer_in = in;
            return S_OK;
        }
        // Taken out before the next try, so that rejected renderers don't pile up under the name
        // the lookups search for.
        RemoveFilter(fresh.get(), false);
    }
    return hr;
}

}  // namespace kiso::tvapi

// The picture's window: the video renderer's window, which the engine puts
// into its own overlay window, shown, hidden and moved there.
#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::playback {

using namespace com;
using media::IVideoWindow;

namespace {
constexpr int32_t kShowNormal = 1;
constexpr int32_t kKeepSize = 1;
constexpr int32_t kKeepPlace = 2;
}  // namespace

HRESULT CDecGraph::SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t width, int32_t height) {
    std::lock_guard sl(state_mu_);
    const auto window_id = static_cast<intptr_t>(owner);
    if (window_id != 0) {
        if (const HRESULT hr = ShowVideo(true); Failed(hr)) return hr;
    } else if (!video_path_.load()) {
        return S_OK;
    }
    ComPtr<IVideoWindow> window;
    {
        std::lock_guard gl(graph_lock());
        window = graph() ? QueryAs<IVideoWindow>(graph()) : nullptr;
    }
    if (!window) return E_NOINTERFACE;
    HRESULT hr = window->put_WindowStyle(0);
    if (Succeeded(hr)) hr = window->put_Owner(window_id);
    if (Succeeded(hr)) hr = window->put_MessageDrain(window_id);
    if (Failed(hr)) return hr;
    return window_id != 0 ? window->SetWindowPosition(x, y, width, height) : ShowVideo(false);
}

HRESULT CDecGraph::ShowOverlay(bool show) {
    std::lock_guard sl(state_mu_);
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = graph() ? QueryAs<IVideoWindow>(graph()) : nullptr;
    if (!window) return -1;
    HRESULT hr = window->put_WindowState(show ? kShowNormal : media::SW_HIDE);
    // A renderer without window states shows and hides through its visibility.
    if (hr == E_NOTIMPL) hr = window->put_Visible(show ? 1 : 0);
    if (Succeeded(hr)) window->put_AutoShow(0);
    return hr;
}

HRESULT CDecGraph::SetOverlayPosition(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) {
    std::lock_guard sl(state_mu_);
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = graph() ? QueryAs<IVideoWindow>(graph()) : nullptr;
    if (!window) return -1;
    int32_t left = 0, top = 0, w = 0, h = 0;
    if (flags & (kKeepSize | kKeepPlace)) {
        if (const HRESULT hr = window->GetWindowPosition(&left, &top, &w, &h); Failed(hr)) return hr;
    }
    if (!(flags & kKeepSize)) {
        w = width;
        h = height;
    }
    if (!(flags & kKeepPlace)) {
        left = x;
        top = y;
    }
    return window->SetWindowPosition(left, top, w, h);
}

HRESULT CDecGraph::QueryVideoInfo(int32_t* info) {
    if (!info) return E_POINTER;
    std::lock_guard sl(state_mu_);
    if (!video_path_.load()) return kNoVideoPath;
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    int32_t width = 720, height = timing.Height();
    if (const int32_t code = shown_resolution_.load(); code >= 0) {
        int32_t w = 0, h = 0;
        if (Succeeded(timing.PictureSize(code, &w, &h))) {
            width = w;
            height = h;
        }
    }
    const bool wide = shown_aspect_.load() == 1;
    info[0] = width;
    info[1] = height;
    info[2] = wide ? 16 : 4;
    info[3] = wide ? 9 : 3;
    return S_OK;
}

}  // namespace kiso::playback

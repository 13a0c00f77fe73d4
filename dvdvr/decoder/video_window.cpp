// The picture's window: the video renderer's window, which the engine puts
// into its own overlay window, shown, hidden, moved and switched to full
// screen there; the combined overlay record; the picture's format, the
// colour key and colour controls of the mixer, and the still of what is
// shown.
#include <chrono>
#include <cstring>
#include <thread>

#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/plugcommon/video_timing.h"

namespace kiso::playback {

using namespace com;
using media::IVideoWindow;

namespace {
// These bits combine: with both set, SetOverlayPosition puts the window back at the rectangle it
// already has.
constexpr int32_t kKeepSize = 1;
constexpr int32_t kKeepPlace = 2;
// 100 checks 30 ms apart let CaptureStill wait about three seconds for a picture.
constexpr int kCaptureChecks = 100;
constexpr auto kCaptureStep = std::chrono::milliseconds(30);
// Still capture without a video path.
constexpr HRESULT kCaptureNoPath = static_cast<HRESULT>(0xFF7FFFFA);
}  // namespace

// Call with the graph lock held. The result is null without a renderer, or when the renderer
// doesn't offer the interface; callers must test it.
ComPtr<IVideoWindow> CDecGraph::VideoWindowLocked() {
    return video_renderer_ ? video_renderer_.As<IVideoWindow>() : nullptr;
}

HRESULT CDecGraph::SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t width, int32_t height) {
    // Methods here that take both locks take the state lock first and the graph lock second. Keep
    // that order, since taking them the other way round could deadlock.
    std::lock_guard sl(state_mu_);
    const auto window_id = static_cast<intptr_t>(owner);
    if (window_id != 0) {
        // The path is asked for before the window is fetched. With a null owner and no video path
        // there is nothing to detach, and that counts as success.
        if (const HRESULT hr = ShowVideo(true); Failed(hr)) return hr;
    } else if (!video_path_.load()) {
        return S_OK;
    }
    ComPtr<IVideoWindow> window;
    {
        // The lock covers just the lookup; the ComPtr keeps the window alive afterwards, and
        // ShowVideo below runs with the graph lock released, as it does at its other calls in this
        // code.
        std::lock_guard gl(graph_lock());
        window = VideoWindowLocked();
    }
    if (!window) return E_NOINTERFACE;
    HRESULT hr = window->put_WindowStyle(0);
    if (Succeeded(hr)) hr = window->put_Owner(window_id);
    if (Succeeded(hr)) hr = window->put_MessageDrain(window_id);
    if (Failed(hr)) return hr;
    // When detaching, the video is hidden last, once the window has lost its owner and message
    // drain.
    return window_id != 0 ? window->SetWindowPosition(x, y, width, height) : ShowVideo(false);
}

HRESULT CDecGraph::ShowOverlay(bool show) {
    std::lock_guard sl(state_mu_);
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = VideoWindowLocked();
    if (!window) return -1;
    HRESULT hr = window->put_WindowState(show ? media::SW_SHOWNORMAL : media::SW_HIDE);
    // A renderer without window states shows and hides through its visibility.
    if (hr == E_NOTIMPL) hr = window->put_Visible(show ? 1 : 0);
    // Auto-show would let the renderer bring its window up by itself when the graph changes state,
    // against what the caller just asked for. Its result is ignored, as the window state is
    // already set.
    if (Succeeded(hr)) window->put_AutoShow(0);
    return hr;
}

HRESULT CDecGraph::SetOverlayPosition(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) {
    std::lock_guard sl(state_mu_);
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = VideoWindowLocked();
    if (!window) return -1;
    int32_t left = 0, top = 0, w = 0, h = 0;
    // The current rectangle is read when some part of it is kept, so a plain move and resize
    // doesn't depend on that query. With kKeepSize alone, x and y are new while width and height
    // come from the window.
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

// ---- full screen ----

HRESULT CDecGraph::SetFullScreen(int32_t mode, void* owner) {
    std::lock_guard sl(state_mu_);
    // Mode 2 is a query: it answers 1 or 0 from the flag alone and works without a window. For the
    // rest, 1 enters, 0 leaves and 3 toggles.
    if (mode == 2) return full_screen_.load() ? 1 : 0;
    if (mode < 0 || mode > 3) return -1;
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = VideoWindowLocked();
    if (!window) return -1;
    const bool enter = mode == 1 || (mode == 3 && !full_screen_.load());
    if (enter) return EnterFullScreen(window.get(), reinterpret_cast<intptr_t>(owner));
    return LeaveFullScreen(window.get());
}

HRESULT CDecGraph::EnterFullScreen(IVideoWindow* window, intptr_t owner) {
    // The windowed state is saved on the first entry only: entering again
    // while in full screen would save the full-screen state instead, and
    // leaving would never give the window back.
    if (!full_screen_.load() || !saved_window_) {
        // All four values are read into locals first, so a failed read leaves the saved fields as
        // they were and the window untouched.
        intptr_t old_owner = 0;
        int32_t rect[4] = {}, style = 0, style_ex = 0;
        HRESULT hr = window->get_Owner(&old_owner);
        if (Succeeded(hr)) hr = window->GetWindowPosition(&rect[0], &rect[1], &rect[2], &rect[3]);
        if (Succeeded(hr)) hr = window->get_WindowStyle(&style);
        if (Succeeded(hr)) hr = window->get_WindowStyleEx(&style_ex);
        if (Failed(hr)) return hr;
        saved_owner_ = old_owner;
        std::memcpy(saved_rect_, rect, sizeof rect);
        saved_style_ = style;
        saved_style_ex_ = style_ex;
        saved_window_ = true;
    }
    HRESULT hr = window->put_Owner(owner);
    if (Succeeded(hr)) hr = window->put_MessageDrain(owner);
    // Both styles are derived from the saved ones, not from the window's current ones. Entering
    // again with another owner therefore yields the same styles.
    if (Succeeded(hr)) hr = window->put_WindowStyle(static_cast<int32_t>(static_cast<uint32_t>(saved_style_) &
                                                                         kFullScreenStyleMask));
    if (Succeeded(hr))
        hr = window->put_WindowStyleEx(
            static_cast<int32_t>((static_cast<uint32_t>(saved_style_ex_) & ~kFullScreenExClear) | kWsExTopmost));
    if (Succeeded(hr)) hr = window->SetWindowForeground(-1);
    if (Failed(hr)) return hr;
    // Set after the last step has succeeded, so the flag isn't raised for a window that is only
    // partly switched.
    full_screen_.store(true);
    return S_OK;
}

HRESULT CDecGraph::LeaveFullScreen(IVideoWindow* window) {
    HRESULT hr = window->put_Owner(saved_owner_);
    if (Succeeded(hr)) hr = window->put_MessageDrain(saved_owner_);
    if (Succeeded(hr)) hr = window->put_WindowStyle(saved_style_);
    if (Succeeded(hr)) hr = window->put_WindowStyleEx(saved_style_ex_);
    if (Succeeded(hr)) hr = window->SetWindowPosition(0, 0, saved_rect_[2], saved_rect_[3]);
    if (Succeeded(hr)) hr = window->SetWindowForeground(-1);
    // On failure both flags stay as they are, so the saved state isn't lost and leaving can be
    // tried again with it.
    if (Failed(hr)) return hr;
    full_screen_.store(false);
    saved_window_ = false;
    return S_OK;
}

// ---- the combined overlay record ----

HRESULT CDecGraph::ControlOverlay(void* record) {
    if (!record) return E_POINTER;
    OverlayControl c;
    // The record is copied out because an untyped pointer promises no alignment; the rest works on
    // the copy.
    std::memcpy(&c, record, sizeof c);
    std::lock_guard sl(state_mu_);
    // An owner of 0 means release. This branch ends the call, so the other flags of such a record
    // have no effect. Nothing built counts as released already, while a release during playback is
    // refused.
    if ((c.flags & kOverlayOwner) && c.owner == 0) {
        if (!built_.load()) return S_OK;
        if (playing_.load()) return kNoVideoPath;
        {
            std::lock_guard gl(graph_lock());
            if (ComPtr<IVideoWindow> window = VideoWindowLocked()) {
                window->put_Visible(0);
                window->put_MessageDrain(0);
            }
        }
        ShowVideo(false);
        return S_OK;
    }
    // Both steps come before the graph lock is taken and the window looked up, since the renderer
    // is needed for the rest.
    HRESULT hr = Build();
    if (Succeeded(hr)) hr = ShowVideo(true);
    if (Failed(hr)) return hr;
    std::lock_guard gl(graph_lock());
    ComPtr<IVideoWindow> window = VideoWindowLocked();
    if (!window) return E_NOINTERFACE;
    return ControlOverlayWindow(window.get(), c);
}

// Applies the parts of the record whose flag is set, in a fixed order: owner, styles, destination,
// source, options, state. There is no rollback: when a step fails and the method returns, the
// parts before it stay applied. The caller holds both locks.
HRESULT CDecGraph::ControlOverlayWindow(IVideoWindow* window, const OverlayControl& c) {
    HRESULT hr = S_OK;
    const auto owner = static_cast<intptr_t>(c.owner);
    if (c.flags & kOverlayOwner) {
        hr = window->put_FullScreenMode(0);
        if (hr == E_NOTIMPL) hr = S_OK;  // a renderer without the mode is never in it
        if (Succeeded(hr)) hr = window->put_WindowStyle(0);
        if (Succeeded(hr)) hr = window->put_Owner(owner);
        // The child style follows put_Owner because a Win32 child window needs a parent.
        if (Succeeded(hr)) hr = window->put_WindowStyle(kWsChildClipSiblings);
        if (Succeeded(hr)) hr = window->put_MessageDrain(owner);
        // Passes on the choice last made through the options part, so a change of owner doesn't
        // reset it.
        if (Succeeded(hr)) hr = window->put_AutoShow(auto_show_);
        if (Failed(hr)) return hr;
    }
    if (c.flags & kOverlayStyle) {
        if (Failed(hr = window->put_WindowStyle(c.style))) return hr;
    }
    if (c.flags & kOverlayStyleEx) {
        if (Failed(hr = window->put_WindowStyleEx(c.styleEx))) return hr;
    }
    if (c.flags & kOverlayDest) {
        // The right and bottom edges belong to the destination, hence the + 1: 0, 0, 719, 479
        // gives a window of 720 by 480.
        hr = window->SetWindowPosition(c.dest[0], c.dest[1], c.dest[2] - c.dest[0] + 1, c.dest[3] - c.dest[1] + 1);
        if (Failed(hr)) return hr;
        // The letter-box bit is read from options here even if kOverlayOptions isn't set in flags.
        const int32_t mode =
            (c.options & kOverlayLetterBox) ? media::AM_ARMODE_LETTER_BOX : media::AM_ARMODE_STRETCHED;
        // The aspect mode is set on the mixer's input pins; output pins and pins that can't be
        // queried are passed over. Without a mixer the count is 0 and the loop doesn't run.
        const int pins = overlay_mixer_ ? overlay_mixer_->PinCount() : 0;
        for (int i = 0; i < pins; ++i) {
            ComPtr<media::IPin> pin;
            media::PinDirection dir{};
            if (overlay_mixer_->GetPin(i, pin.put()) != S_OK || Failed(pin->QueryDirection(&dir)) ||
                dir != media::PinDirection::Input)
                continue;
            if (ComPtr<media::IMixerPinConfig> config = pin.As<media::IMixerPinConfig>())
                hr = config->SetAspectRatioMode(mode);
        }
    }
    if (c.flags & kOverlaySource) {
        ComPtr<media::IBasicVideo> basic = video_renderer_ ? video_renderer_.As<media::IBasicVideo>() : nullptr;
        if (!basic) return E_NOINTERFACE;
        // Here the right and bottom edges lie just outside the rectangle, so 0, 0, 720, 480 is 720
        // by 480 with nothing added.
        hr = basic->SetSourcePosition({c.source[0], c.source[1], c.source[2] - c.source[0], c.source[3] - c.source[1]});
        if (Failed(hr)) return hr;
    }
    if (c.flags & kOverlayOptions) {
        // The window interface takes -1 as true, the automation convention, not 1.
        hr = window->put_FullScreenMode((c.options & kOverlayFullScreen) ? -1 : 0);
        if (Succeeded(hr)) hr = window->HideCursor((c.options & kOverlayHideCursor) ? -1 : 0);
        if (Failed(hr)) return hr;
        auto_show_ = (c.options & kOverlayAutoShow) ? -1 : 0;
        hr = window->put_AutoShow(auto_show_);
        if (Failed(hr)) return hr;
    }
    if (c.flags & kOverlayState) hr = window->put_WindowState(c.state);
    return hr;
}

// ---- what is shown ----

HRESULT CDecGraph::QueryVideoInfo(int32_t* info) {
    if (!info) return E_POINTER;
    std::lock_guard sl(state_mu_);
    if (!video_path_.load()) return kNoVideoPath;
    const vr::CVideoTiming& timing = vr::ProcessVideoTiming();
    // The fallback while no resolution code is known (a negative value) or the timing doesn't
    // recognise it. w and h are separate, so a failed lookup can't spoil these.
    int32_t width = 720, height = timing.Height();
    if (const int32_t code = shown_resolution_.load(); code >= 0) {
        int32_t w = 0, h = 0;
        if (Succeeded(timing.PictureSize(code, &w, &h))) {
            width = w;
            height = h;
        }
    }
    // Aspect code 1 is reported as 16:9, any other value as 4:3. info must have room for four
    // values.
    const bool wide = shown_aspect_.load() == 1;
    info[0] = width;
    info[1] = height;
    info[2] = wide ? 16 : 4;
    info[3] = wide ? 9 : 3;
    return S_OK;
}

HRESULT CDecGraph::ColorKey(void* in, void* out) {
    std::lock_guard sl(state_mu_);
    if (in) {
        // The key goes to the mixer when the path is built.
        if (video_path_.load()) return kNoVideoPath;
        std::memcpy(&color_key_, in, sizeof color_key_);
    }
    if (out) {
        // The stored key is the answer unless the mixer's input pin can report the one in use. A
        // call that also passes `in` has stored its key by now, so it is taken into account.
        media::COLORKEY key = color_key_;
        std::lock_guard gl(graph_lock());
        ComPtr<media::IPin> input =
            overlay_mixer_ ? media::FindPinByName(overlay_mixer_.get(), "Input0", media::PinDirection::Input) : nullptr;
        ComPtr<media::IMixerPinConfig> config = input ? input.As<media::IMixerPinConfig>() : nullptr;
        media::COLORKEY current;
        if (config && Succeeded(config->GetColorKey(&current, nullptr))) key = current;
        std::memcpy(out, &key, sizeof key);
    }
    return S_OK;
}

HRESULT CDecGraph::ColorControls(void* in, void* out) {
    std::lock_guard sl(state_mu_);
    if (!video_path_.load()) return kNoVideoPath;
    std::lock_guard gl(graph_lock());
    ComPtr<media::IPin> input =
        overlay_mixer_ ? media::FindPinByName(overlay_mixer_.get(), "Input0", media::PinDirection::Input) : nullptr;
    ComPtr<media::IMixerPinConfig2> config = input ? input.As<media::IMixerPinConfig2>() : nullptr;
    if (!config) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    // Setting comes before reading, so a call with both gets back what the mixer reports after the
    // change. `in` is copied before `out` is written, so they may be the same buffer.
    if (in) {
        media::DDCOLORCONTROL controls;
        std::memcpy(&controls, in, sizeof controls);
        if (Failed(hr = config->SetOverlaySurfaceColorControls(&controls))) return hr;
    }
    if (out) {
        media::DDCOLORCONTROL controls;
        if (Failed(hr = config->GetOverlaySurfaceColorControls(&controls))) return hr;
        std::memcpy(out, &controls, sizeof controls);
    }
    return hr;
}

HRESULT CDecGraph::CaptureStill(void* out) {
    if (!out) return E_POINTER;
    auto** slot = static_cast<Bitmap**>(out);
    *slot = nullptr;
    // Waits with the state lock held: other operations wait for the still.
    std::lock_guard sl(state_mu_);
    if (!video_path_.load()) return kCaptureNoPath;
    // In this mode the picture comes from control_ in a single call, and the drawer isn't
    // involved.
    if (dxva_.load()) {
        BitmapPtr picture;
        const HRESULT hr = control_ ? control_->GrabStillPicture(&picture) : E_FAIL;
        *slot = picture.release();
        return hr;
    }
    if (const HRESULT hr = drawer_->RequestCapture(); Failed(hr)) return hr;
    for (int i = 0; i < kCaptureChecks && !drawer_->IsCaptured(); ++i) std::this_thread::sleep_for(kCaptureStep);
    // Tested once more after the loop, so a capture that arrives during the last sleep still
    // counts. A timeout returns an error with the caller's slot null.
    if (!drawer_->IsCaptured()) return kNoVideoPath;
    *slot = drawer_->GetCaptureBitmap().release();
    // release() has given the bitmap up, so the caller owns it from here on.
    return S_OK;
}

}  // namespace kiso::playback

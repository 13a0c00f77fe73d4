// The video renderer on SDL2: I420 or YUY2 frames, shown at their time on
// the graph's clock (on arrival without one) in a window of its own or in
// an X11 window given by id. Inside an owner the picture has a child window
// of its own there, which is moved, shown and hidden as the video window's
// position and visibility say (by default it covers the owner). SDL is used
// from the renderer's own thread.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/locked_value.h"
#include "platform/media/raw_picture.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"
#include "platform/media/renderer.h"
#include "platform/media/sdl_thread.h"
#include "platform/x11/x_window.h"

namespace kiso::media {
namespace {

using namespace com;

// A frame counts as late when its presentation ends more than this after its start time: 25 ms is
// late, exactly 20 ms is not.
constexpr REFERENCE_TIME kLate = 20 * kUnitsPerMs;

using Picture = RawPicture;

// Size of one tightly packed image: I420 has a full Y plane and two quarter-size chroma planes,
// YUY2 has two bytes per pixel. A 640x480 picture needs 460800 bytes as I420 and 614400 as YUY2.
int32_t ImageBytes(const Picture& p) { return p.i420 ? p.width * p.height * 3 / 2 : p.width * p.height * 2; }

// Callers store settings under mu_ and hand SDL work to sdl_, whose Run blocks until the job ends.
// Draw and EnsureWindow take mu_ on the SDL thread, so no method may call Run while it holds mu_:
// the caller would wait for a job that waits for the lock. A position or visibility set before a
// window exists is read by EnsureWindow when a frame needs one.
class SdlVideoRenderer final : public BaseRenderer,
                               public IBasicVideo,
                               public IVideoWindow,
                               public IQualProp,
                               public IRenderCounts,
                               public IVideoFrameReadback {
public:
    SdlVideoRenderer() : BaseRenderer(CLSID_VideoRenderer, "VMR Input0"), sdl_(SDL_INIT_VIDEO) {
        sdl_.SetAtEnd([this] { DestroyWindow(); });
    }
    // The SDL thread ends first, because its at-end job drops the SDL window that may wrap child_.
    // Leaving this to the destructor of sdl_ would be too late: it is the first member declared,
    // so it is destroyed after the members that job uses.
    ~SdlVideoRenderer() override {
        sdl_.Quit();
        if (child_) x_->Destroy(child_);
    }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }

    // ---- IBasicVideo ----
    HRESULT SetSourcePosition(const Rect& r) override { return SetRect(&source_, r); }
    HRESULT GetSourcePosition(Rect* r) override { return LoadLocked(mu_, source_, r); }
    HRESULT SetDestinationPosition(const Rect& r) override { return SetRect(&dest_, r); }
    HRESULT GetDestinationPosition(Rect* r) override { return LoadLocked(mu_, dest_, r); }
    // Answers from the connected type under the filter lock, so it works before the first frame.
    // It leaves picture_ alone, which belongs to DoRenderSample and has no lock.
    HRESULT GetVideoSize(int32_t* width, int32_t* height) override {
        if (!width || !height) return E_POINTER;
        std::lock_guard fl(filter_lock());
        Picture p;
        if (!input().IsConnected() || !RawPictureOf(input().media_type(), &p)) return VFW_E_NOT_CONNECTED;
        *width = p.width;
        *height = p.height;
        return S_OK;
    }

    // ---- IVideoWindow ----
    HRESULT put_Owner(intptr_t window) override {
        x11::XConnection* x = nullptr;
        uint32_t old_child = 0;
        {
            std::lock_guard lk(mu_);
            if (owner_ == window) return S_OK;
            uint32_t child = 0;
            if (window) {
                // Opened for the first owner and never replaced, so the raw pointer taken below
                // stays valid after mu_ is released.
                if (!x_) x_ = x11::XConnection::Open();
                if (!x_) return E_FAIL;
                const auto owner = static_cast<uint32_t>(window);
                x11::WindowRect where = position_;
                // Without a position of its own the child takes the owner's present size. The
                // failure returns in this block come before any change to owner_ or child_, so the
                // previous owner stays in force.
                if (!position_set_ && !x_->WindowSize(owner, &where.width, &where.height)) return E_INVALIDARG;
                child = x_->CreateChild(owner, where, visible_);
                if (!child) return E_INVALIDARG;
            }
            old_child = std::exchange(child_, child);
            owner_ = window;
            // Needed when there was no child before: the renderer's own window then stays until
            // EnsureWindow sees this flag at the next frame.
            window_stale_ = true;
            x = x_.get();
        }
        // Done after mu_ is released, since ReleaseSdlWindow waits for the SDL thread, whose jobs
        // may need mu_.
        if (old_child) {
            // SDL lets go of the old window before it goes.
            ReleaseSdlWindow();
            x->Destroy(old_child);
        }
        return S_OK;
    }
    HRESULT get_Owner(intptr_t* window) override { return LoadLocked(mu_, owner_, window); }
    HRESULT put_WindowStyle(int32_t style) override { return StoreLocked(mu_, &style_, style); }
    HRESULT get_WindowStyle(int32_t* style) override { return LoadLocked(mu_, style_, style); }
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override {
        if (width < 0 || height < 0) return E_INVALIDARG;
        const x11::WindowRect where{left, top, width, height};
        uint32_t child = 0;
        x11::XConnection* x = nullptr;
        {
            std::lock_guard lk(mu_);
            // Kept even when no window exists yet; put_Owner and EnsureWindow use it to place the
            // window they make.
            position_ = where;
            position_set_ = true;
            child = child_;
            x = x_.get();
            // SDL takes the window's new size when it takes the window again.
            if (child) window_stale_ = true;
        }
        if (child) return x->Move(child, where) ? S_OK : E_FAIL;
        // SDL refuses a window size of 0, so a width or height of 0 becomes 1 here, while
        // position_ keeps the value as given.
        OnOwnWindow([&] {
            SDL_SetWindowPosition(window_, left, top);
            SDL_SetWindowSize(window_, std::max(width, 1), std::max(height, 1));
        });
        return S_OK;
    }
    // Reports the position last set; full-screen mode does not write position_.
    HRESULT GetWindowPosition(int32_t* left, int32_t* top, int32_t* width, int32_t* height) override {
        if (!left || !top || !width || !height) return E_POINTER;
        std::lock_guard lk(mu_);
        *left = position_.x;
        *top = position_.y;
        *width = position_.width;
        *height = position_.height;
        return S_OK;
    }
    HRESULT put_Visible(int32_t visible) override {
        uint32_t child = 0;
        x11::XConnection* x = nullptr;
        {
            std::lock_guard lk(mu_);
            // Remembered so that a child or window made later starts out shown or hidden to match.
            visible_ = visible != 0;
            child = child_;
            x = x_.get();
        }
        if (child) return x->Show(child, visible != 0) ? S_OK : E_FAIL;
        OnOwnWindow([&] { visible ? SDL_ShowWindow(window_) : SDL_HideWindow(window_); });
        return S_OK;
    }
    HRESULT get_Visible(int32_t* visible) override { return LoadFlag(visible_, visible); }
    HRESULT put_MessageDrain(intptr_t window) override { return StoreLocked(mu_, &drain_, window); }
    HRESULT get_MessageDrain(intptr_t* window) override { return LoadLocked(mu_, drain_, window); }
    HRESULT put_WindowStyleEx(int32_t style) override { return StoreLocked(mu_, &style_ex_, style); }
    HRESULT get_WindowStyleEx(int32_t* style) override { return LoadLocked(mu_, style_ex_, style); }
    // Hidden, or shown in any of the other states.
    HRESULT put_WindowState(int32_t state) override {
        StoreLocked(mu_, &state_, state);
        return put_Visible(state == SW_HIDE ? 0 : -1);
    }
    HRESULT get_WindowState(int32_t* state) override { return LoadLocked(mu_, state_, state); }
    // Any nonzero value is stored as -1, so putting 1 reads back as -1.
    HRESULT put_AutoShow(int32_t on) override { return StoreLocked(mu_, &auto_show_, on ? -1 : 0); }
    HRESULT get_AutoShow(int32_t* on) override { return LoadLocked(mu_, auto_show_, on); }
    // Inside an owner the picture's window covers the owner; its own window
    // covers the desktop. Leaving puts it back where it was.
    HRESULT put_FullScreenMode(int32_t on) override {
        const bool want = on != 0;
        uint32_t child = 0, owner = 0;
        x11::WindowRect where;
        x11::XConnection* x = nullptr;
        {
            std::lock_guard lk(mu_);
            if (want == full_screen_) return S_OK;
            full_screen_ = want;
            child = child_;
            owner = static_cast<uint32_t>(owner_);
            where = position_;
            x = x_.get();
            // The child is about to change size, so SDL has to take the window again before the
            // next frame.
            if (child) window_stale_ = true;
        }
        if (child) {
            // Covers the owner at the size it has now; a later resize of the owner is not followed
            // here.
            if (want) {
                where = {};
                if (!x->WindowSize(owner, &where.width, &where.height)) return E_FAIL;
            }
            return x->Move(child, where) ? S_OK : E_FAIL;
        }
        OnOwnWindow([&] { SDL_SetWindowFullscreen(window_, want ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0); });
        return S_OK;
    }
    HRESULT get_FullScreenMode(int32_t* on) override { return LoadFlag(full_screen_, on); }
    HRESULT HideCursor(int32_t hide) override {
        StoreLocked(mu_, &cursor_hidden_, hide != 0);
        // Run would start the SDL thread if it were not running, so the call is made only once a
        // window exists.
        if (sdl_window_made_.load()) sdl_.Run([&] { SDL_ShowCursor(hide ? SDL_DISABLE : SDL_ENABLE); });
        return S_OK;
    }
    HRESULT IsCursorHidden(int32_t* hidden) override { return LoadFlag(cursor_hidden_, hidden); }
    HRESULT SetWindowForeground(int32_t focus) override {
        StoreLocked(mu_, &foreground_focus_, focus);
        // The flag is only a first check: a job that ran earlier may have destroyed the window, so
        // window_ is tested again on its own thread.
        if (sdl_window_made_.load()) sdl_.Run([this] {
            if (window_) SDL_RaiseWindow(window_);
        });
        return S_OK;
    }

    // ---- statistics ----
    HRESULT get_FramesDroppedInRenderer(int32_t* n) override {
        if (!n) return E_POINTER;
        *n = static_cast<int32_t>(late_.load());
        return S_OK;
    }
    HRESULT get_FramesDrawn(int32_t* n) override {
        if (!n) return E_POINTER;
        *n = static_cast<int32_t>(presented_.load());
        return S_OK;
    }
    HRESULT get_AvgSyncOffset(int32_t* ms) override {
        if (!ms) return E_POINTER;
        // The mean of signed offsets, so early frames offset late ones. Offsets of 5 ms and 10 ms
        // give 7, as the division truncates; with no timed frame the result is 0 instead of a
        // division by zero.
        std::lock_guard lk(mu_);
        *ms = timed_ ? static_cast<int32_t>(offset_sum_ / timed_ / kUnitsPerMs) : 0;
        return S_OK;
    }
    int64_t SamplesRendered() override { return presented_.load(); }
    int64_t AudioFramesRendered() override { return 0; }

    // ---- IVideoFrameReadback ----
    HRESULT ReadLastFrame(int32_t* width, int32_t* height, std::string* rgb) override {
        if (!width || !height || !rgb) return E_POINTER;
        // Stays a failure unless the job reaches its end, which covers SDL not starting, no frame
        // shown yet and a failed read. Width and height are written only on success.
        HRESULT hr = E_FAIL;
        sdl_.Run([&] {
            if (!renderer_ || !texture_) return;
            int w = 0, h = 0;
            if (SDL_GetRendererOutputSize(renderer_, &w, &h) != 0 || w <= 0 || h <= 0) return;
            // SDL does not promise the back buffer's contents after a present, so the texture is
            // drawn again and read before the next present.
            Draw();
            // Three bytes per pixel with no row padding, matching the pitch of w * 3: a 320x240
            // output takes 230400 bytes.
            rgb->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
            if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGB24, rgb->data(), w * 3) != 0) return;
            SDL_RenderPresent(renderer_);
            *width = w;
            *height = h;
            hr = S_OK;
        });
        return hr;
    }
    // Gives the start time of the last presented frame that had one. A frame without a time leaves
    // the earlier value, and stopping clears it.
    HRESULT LastFrameTime(REFERENCE_TIME* start) override {
        if (!start) return E_POINTER;
        std::lock_guard lk(mu_);
        if (!have_time_) return E_FAIL;
        *start = last_time_;
        return S_OK;
    }

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseRenderer::QueryExtra(iid, out) || Offer<IBasicVideo>(iid, this, out) ||
               Offer<IVideoWindow>(iid, this, out) || Offer<IQualProp>(iid, this, out) ||
               Offer<IRenderCounts>(iid, this, out) || Offer<IVideoFrameReadback>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType& t) override {
        Picture p;
        // The same parser is used in DoRenderSample, so a type accepted here is one the renderer
        // can size and draw.
        return RawPictureOf(t, &p) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    void OnStateChanged(FilterState s) override {
        if (s == FilterState::Stopped) {
            std::lock_guard lk(mu_);
            have_time_ = false;
        }
        BaseRenderer::OnStateChanged(s);
    }

    // Settles the picture format, checks the sample's length, has the SDL thread show it, then
    // updates the statistics. Problems with one frame's length or window return S_OK so that the
    // stream goes on; only an unusable format is an error.
    HRESULT DoRenderSample(IMediaSample* s) override {
        Picture pic;
        MediaType changed;
        // A type attached to the sample announces a format change. It is kept in picture_ because
        // the samples that follow need not repeat it.
        if (s->GetMediaType(&changed) == S_OK) {
            if (!RawPictureOf(changed, &pic)) return VFW_E_TYPE_NOT_ACCEPTED;
            picture_ = pic;
        } else if (picture_.width == 0) {
            if (!RawPictureOf(input().media_type(), &picture_)) return VFW_E_TYPE_NOT_ACCEPTED;
        }
        pic = picture_;
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        // SDL_UpdateTexture reads a whole image without knowing the buffer's length, so a shorter
        // buffer would be read past its end.
        if (s->GetActualDataLength() < ImageBytes(pic)) return S_OK;  // a short frame is not shown
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = Succeeded(s->GetTime(&start, &stop));
        bool shown = false;
        // Set before the job is queued, so that put_Owner on another thread knows it may have to
        // wait for this frame.
        sdl_used_.store(true);
        // Run returns only after the job has ended, so the references and the sample's data stay
        // valid throughout.
        sdl_.Run([&] { shown = Present(pic, data); });
        if (!shown) return S_OK;
        presented_.fetch_add(1);
        std::lock_guard lk(mu_);
        if (timed) {
            last_time_ = start;
            have_time_ = true;
            // Stream time is meaningful only while running on a clock, so a frame shown in pause
            // does not enter the average. The offset is taken after presenting and so includes the
            // drawing time.
            if (clock() && state() == FilterState::Running) {
                const REFERENCE_TIME offset = StreamTime() - start;
                offset_sum_ += offset;
                ++timed_;
                // The frame has already been shown at this point; lateness is only counted.
                if (offset > kLate) late_.fetch_add(1);
            }
        }
        return S_OK;
    }

private:
    // A flag as the video window reads it: -1 set, 0 clear.
    HRESULT LoadFlag(const bool& flag, int32_t* out) {
        if (!out) return E_POINTER;
        std::lock_guard lk(mu_);
        *out = flag ? -1 : 0;
        return S_OK;
    }
    HRESULT SetRect(Rect* field, const Rect& r) {
        // Zero sizes are accepted, and Draw takes them to mean the whole picture or the whole
        // window.
        if (r.width < 0 || r.height < 0) return E_INVALIDARG;
        std::lock_guard lk(mu_);
        *field = r;
        return S_OK;
    }

    // Runs `job` on the SDL thread while the renderer has a window of its
    // own there; otherwise the change waits for the window to be made.
    void OnOwnWindow(const std::function<void()>& job) {
        // Avoids starting the SDL thread when there is nothing to change.
        if (!sdl_window_made_.load()) return;
        sdl_.Run([&] {
            // Checked again on the SDL thread, where the window may have gone or been replaced by
            // one taken from a child, which is moved and shown through X11 instead.
            if (window_ && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_FOREIGN)) job();
        });
    }
    // Also waits out a frame being shown, which may be taking the old
    // window at this moment.
    void ReleaseSdlWindow() {
        // Tests sdl_used_ and not sdl_window_made_, because the first frame may be taking the
        // child while the latter is still false.
        if (sdl_used_.load()) sdl_.Run([this] { DestroyWindow(); });
    }

    // ---- on the SDL thread ----

    void DestroyWindow() {
        // The order matters: destroying a renderer frees its textures, and the renderer draws to
        // the window. This must not lock mu_, since EnsureWindow calls it with mu_ held. It may be
        // called with nothing made.
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        texture_pic_ = {};
        sdl_window_made_.store(false);
    }

    // Returns true only with a window, a renderer and a texture that fits `pic`. What already fits
    // is reused, so a steady stream creates nothing per frame.
    bool EnsureWindow(const Picture& pic) {
        intptr_t owner = 0;
        uint32_t child = 0;
        x11::WindowRect where;
        bool placed = false, shown = true;
        {
            // The flag is cleared under the same lock that copies the settings, so a change made
            // after this sets it again and is picked up by the next frame.
            std::lock_guard lk(mu_);
            if (window_stale_) DestroyWindow();
            window_stale_ = false;
            owner = owner_;
            child = child_;
            where = position_;
            placed = position_set_;
            shown = visible_;
        }
        if (owner && !child) return false;
        if (!window_) {
            // SDL takes an X11 window id as the pointer's value, not as an address. An own window
            // that was never placed gets the picture's size, so a 640x480 video opens at 640x480.
            window_ = owner ? SDL_CreateWindowFrom(reinterpret_cast<void*>(static_cast<uintptr_t>(child)))
                            : SDL_CreateWindow("kiso", placed ? where.x : SDL_WINDOWPOS_UNDEFINED,
                                               placed ? where.y : SDL_WINDOWPOS_UNDEFINED,
                                               placed ? std::max(where.width, 1) : pic.width,
                                               placed ? std::max(where.height, 1) : pic.height,
                                               shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
            if (!window_) {
                LogLine("SDL window: %s", SDL_GetError());
                return false;
            }
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (!renderer_) {
                LogLine("SDL renderer: %s", SDL_GetError());
                // Dropping the window too lets the next frame start afresh; a window left without
                // a renderer would skip this block and fail below.
                DestroyWindow();
                return false;
            }
            // Set only once both window and renderer exist, so other threads do not queue work for
            // a half-made window.
            sdl_window_made_.store(true);
        }
        // A texture's size and pixel format are fixed when it is made, so a change in either needs
        // a new one.
        if (!texture_ || texture_pic_.width != pic.width || texture_pic_.height != pic.height ||
            texture_pic_.i420 != pic.i420) {
            if (texture_) SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, pic.i420 ? SDL_PIXELFORMAT_IYUV : SDL_PIXELFORMAT_YUY2,
                                         SDL_TEXTUREACCESS_STREAMING, pic.width, pic.height);
            texture_pic_ = texture_ ? pic : Picture{};
        }
        return texture_ != nullptr;
    }

    void Draw() {
        Rect src, dst;
        {
            std::lock_guard lk(mu_);
            src = source_;
            dst = dest_;
        }
        SDL_Rect s{src.left, src.top, src.width, src.height}, d{dst.left, dst.top, dst.width, dst.height};
        // Black fills whatever the destination rectangle leaves uncovered.
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        // A null rectangle means the whole area. With a 320x240 source at the origin of a 640x480
        // picture and no destination, the top left quarter is stretched over the window.
        SDL_RenderCopy(renderer_, texture_, src.width && src.height ? &s : nullptr, dst.width && dst.height ? &d : nullptr);
    }

    bool Present(const Picture& pic, const uint8_t* data) {
        if (!EnsureWindow(pic)) return false;
        // The pitch is bytes per row: for a width of 640, 640 for the Y plane of I420 and 1280 for
        // YUY2. The pixels are copied into the texture, which lets ReadLastFrame draw them after
        // the sample is gone.
        if (SDL_UpdateTexture(texture_, nullptr, data, pic.i420 ? pic.width : pic.width * 2) != 0) return false;
        Draw();
        SDL_RenderPresent(renderer_);
        return true;
    }

    SdlThread sdl_;
    // SDL objects: the SDL thread only.
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    // The size and layout texture_ was made with, compared with each frame's.
    Picture texture_pic_;
    // Streaming state.
    Picture picture_;
    // Shared, under mu_.
    std::mutex mu_;
    Rect source_, dest_;
    intptr_t owner_ = 0;
    // Asks EnsureWindow to drop the SDL window and take or make it again.
    bool window_stale_ = false;
    // The video window: style and drain kept as given; the position and
    // visibility of the picture's window; its child window in the owner
    // (made and moved through the renderer's own display connection).
    int32_t style_ = 0, style_ex_ = 0, state_ = SW_SHOW, auto_show_ = -1, foreground_focus_ = 0;
    bool full_screen_ = false, cursor_hidden_ = false;
    intptr_t drain_ = 0;
    x11::WindowRect position_;
    bool position_set_ = false;
    bool visible_ = true;
    // Zero while there is no owner; set together with owner_ under mu_.
    uint32_t child_ = 0;
    std::unique_ptr<x11::XConnection> x_;
    std::atomic<bool> sdl_window_made_{false};
    std::atomic<bool> sdl_used_{false};  // a frame went to the SDL thread
    // Meaningful only while have_time_ is true.
    REFERENCE_TIME last_time_ = 0;
    bool have_time_ = false;
    REFERENCE_TIME offset_sum_ = 0;
    int64_t timed_ = 0;
    // Atomic, so the statistics can be read without mu_.
    std::atomic<int64_t> presented_{0}, late_{0};
};

}  // namespace

// The class is local to this file, so callers reach it only through the interface they ask for
// here.
int32_t CreateSdlVideoRenderer(const Guid* iid, void** out) { return com::CreateOf<SdlVideoRenderer>(iid, out); }

}  // namespace kiso::media

// The null renderer: takes any type and counts what it is given. It keeps
// the last video frame (I420 or YUY2), which it reads back as it came or as
// RGB, and the window settings a graph hands it, having no window of its own.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/locked_value.h"
#include "platform/media/raw_picture.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"
#include "platform/media/renderer.h"

namespace kiso::media {
namespace {

using namespace com;

// A kept frame: its geometry and its bytes.
struct KeptFrame {
    int width = 0, height = 0;
    bool i420 = false;
    std::vector<uint8_t> bytes;
};

// Fills in the geometry only; `bytes` stays empty until Keep copies the sample. False means the
// type is not a picture that can be kept, and `f` is then untouched.
bool NullFrameGeometry(const MediaType& t, KeptFrame* f) {
    RawPicture p;
    if (!RawPictureOf(t, &p)) return false;
    f->width = p.width;
    f->height = p.height;
    f->i420 = p.i420;
    return true;
}

uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Studio-range BT.601 to RGB, in 16.16 fixed point.
void NullYuvToRgb(int y, int u, int v, uint8_t* rgb) {
    // 32768 is one half in 16.16, so the shifts below round to nearest. With neutral chroma, y =
    // 16 gives 0, while y = 235 gives 256, which the clamp brings to 255.
    const int c = 76608 * (y - 16) + 32768;
    u -= 128;
    v -= 128;
    rgb[0] = ClampByte((c + 105007 * v) >> 16);
    rgb[1] = ClampByte((c - 25775 * u - 53487 * v) >> 16);
    rgb[2] = ClampByte((c + 132719 * u) >> 16);
}

// DoRenderSample counts each sample and passes pictures to Keep, which replaces the stored frame
// under mu_; the readback calls copy from it under the same lock. The two counters are atomic and
// stay outside that lock.
class NullRenderer final : public BaseRenderer, public IRenderCounts, public IVideoWindow, public IVideoFrameReadback {
public:
    NullRenderer() : BaseRenderer(CLSID_NullRenderer) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }

    int64_t SamplesRendered() override { return samples_.load(); }
    int64_t AudioFramesRendered() override { return audio_frames_.load(); }

    // ---- IVideoWindow: the values are kept ----
    HRESULT put_Owner(intptr_t window) override { return StoreLocked(mu_, &owner_, window); }
    HRESULT get_Owner(intptr_t* window) override { return LoadLocked(mu_, owner_, window); }
    HRESULT put_WindowStyleEx(int32_t style) override { return StoreLocked(mu_, &style_ex_, style); }
    HRESULT get_WindowStyleEx(int32_t* style) override { return LoadLocked(mu_, style_ex_, style); }
    HRESULT put_WindowState(int32_t state) override { return StoreLocked(mu_, &window_state_, state); }
    HRESULT get_WindowState(int32_t* state) override { return LoadLocked(mu_, window_state_, state); }
    HRESULT put_AutoShow(int32_t on) override { return StoreLocked(mu_, &auto_show_, on); }
    HRESULT get_AutoShow(int32_t* on) override { return LoadLocked(mu_, auto_show_, on); }
    HRESULT put_WindowStyle(int32_t style) override { return StoreLocked(mu_, &style_, style); }
    HRESULT get_WindowStyle(int32_t* style) override { return LoadLocked(mu_, style_, style); }
    HRESULT put_MessageDrain(intptr_t window) override { return StoreLocked(mu_, &drain_, window); }
    HRESULT get_MessageDrain(intptr_t* window) override { return LoadLocked(mu_, drain_, window); }
    HRESULT put_Visible(int32_t visible) override { return StoreLocked(mu_, &visible_, visible); }
    HRESULT get_Visible(int32_t* visible) override { return LoadLocked(mu_, visible_, visible); }
    HRESULT SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height) override {
        std::lock_guard lk(mu_);
        position_ = {left, top, width, height};
        return S_OK;
    }
    HRESULT GetWindowPosition(int32_t* left, int32_t* top, int32_t* width, int32_t* height) override {
        // All four pointers are checked before any is written, so a failed call leaves the
        // caller's values alone.
        if (!left || !top || !width || !height) return E_POINTER;
        std::lock_guard lk(mu_);
        *left = position_[0];
        *top = position_[1];
        *width = position_[2];
        *height = position_[3];
        return S_OK;
    }

    // ---- IVideoFrameReadback ----
    HRESULT ReadLastFrame(int32_t* width, int32_t* height, std::string* rgb) override {
        if (!width || !height || !rgb) return E_POINTER;
        std::lock_guard lk(mu_);
        // An empty buffer means no frame has been kept yet.
        if (last_.bytes.empty()) return E_FAIL;
        const int w = last_.width, h = last_.height;
        rgb->resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
        auto* out = reinterpret_cast<uint8_t*>(rgb->data());
        const uint8_t* b = last_.bytes.data();
        const size_t area = static_cast<size_t>(w) * static_cast<size_t>(h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                int Y, U, V;
                if (last_.i420) {
                    // One U and one V serve a 2x2 block of pixels. For x = 5, y = 3 in an 8x4
                    // frame this is 1 * 4 + 2 = 6; with an area of 32, U is at byte 38 and V at 32
                    // + 8 + 6 = 46.
                    const size_t chroma = static_cast<size_t>(y / 2) * static_cast<size_t>(w / 2) + x / 2;
                    Y = b[static_cast<size_t>(y) * w + x];
                    U = b[area + chroma];
                    V = b[area + area / 4 + chroma];
                } else {
                    // Two neighbouring pixels share four bytes in the order Y0 U Y1 V, so x is
                    // rounded down to the even pixel. For x = 5, y = 0 the group starts at byte 8:
                    // Y is byte 10, U byte 9 and V byte 11.
                    const uint8_t* pair = b + (static_cast<size_t>(y) * w + (x & ~1)) * 2;
                    Y = pair[(x & 1) ? 2 : 0];
                    U = pair[1];
                    V = pair[3];
                }
                NullYuvToRgb(Y, U, V, out + (static_cast<size_t>(y) * w + x) * 3);
            }
        }
        *width = w;
        *height = h;
        return S_OK;
    }
    // Hands out the bytes unconverted. `i420` tells the caller which layout they have: planar when
    // true, packed YUY2 when false.
    HRESULT ReadLastFrameYuv(int32_t* width, int32_t* height, bool* i420, std::string* bytes) override {
        if (!width || !height || !i420 || !bytes) return E_POINTER;
        std::lock_guard lk(mu_);
        if (last_.bytes.empty()) return E_FAIL;
        bytes->assign(last_.bytes.begin(), last_.bytes.end());
        *width = last_.width;
        *height = last_.height;
        *i420 = last_.i420;
        return S_OK;
    }
    HRESULT LastFrameTime(REFERENCE_TIME* start) override {
        if (!start) return E_POINTER;
        std::lock_guard lk(mu_);
        // Tells of the last kept frame only: one that came without times makes this fail again,
        // even if an earlier frame had them.
        if (!have_time_) return E_FAIL;
        *start = last_time_;
        return S_OK;
    }

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseRenderer::QueryExtra(iid, out) || Offer<IRenderCounts>(iid, this, out) ||
               Offer<IVideoWindow>(iid, this, out) || Offer<IVideoFrameReadback>(iid, this, out);
    }
    // Since every type is accepted, DoRenderSample has to cope with formats it cannot read; those
    // samples are just counted.
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    HRESULT DoRenderSample(IMediaSample* s) override {
        // Counted before the type is looked at, so audio, unknown types and frames too short to
        // keep are all included.
        samples_.fetch_add(1);
        MediaType changed;
        const bool type_changed = s->GetMediaType(&changed) == S_OK;
        // A sample that carries its own type is read by that type, the others by the type of the
        // input pin.
        const MediaType& t = type_changed ? changed : input().media_type();
        WAVEFORMATEX w;
        // The block-align test also guards the division below. With 4-byte blocks, a sample of
        // 4096 bytes adds 1024 frames.
        if (t.majortype == MEDIATYPE_Audio && t.subtype == MEDIASUBTYPE_PCM && Read(t.format, &w) && w.nBlockAlign > 0)
            audio_frames_.fetch_add(s->GetActualDataLength() / w.nBlockAlign);
        KeptFrame frame;
        if (NullFrameGeometry(t, &frame)) Keep(s, frame);
        return S_OK;
    }

private:
    void Keep(IMediaSample* s, KeptFrame& frame) {
        const size_t area = static_cast<size_t>(frame.width) * static_cast<size_t>(frame.height);
        // I420 takes 1.5 bytes a pixel and YUY2 takes 2: a 640x480 frame needs 460800 or 614400
        // bytes.
        const size_t need = frame.i420 ? area * 3 / 2 : area * 2;
        uint8_t* data = nullptr;
        // A sample with too little data is dropped here, and the frame kept before it stays
        // readable.
        if (Failed(s->GetPointer(&data)) || !data || s->GetActualDataLength() < static_cast<int32_t>(need)) return;
        REFERENCE_TIME start = 0, stop = 0;
        const bool timed = Succeeded(s->GetTime(&start, &stop));
        // Taken only after the calls on the sample, so mu_ is not held while they run. Frame, time
        // and time flag then change together, and a reader cannot see the picture of one sample
        // with the time of another.
        std::lock_guard lk(mu_);
        // The bytes are copied because the sample's memory belongs to its allocator and may be
        // refilled once the sample is released. Anything past `need` is left out.
        frame.bytes.assign(data, data + need);
        last_ = std::move(frame);
        have_time_ = timed;
        last_time_ = start;
    }

    std::atomic<int64_t> samples_{0}, audio_frames_{0};
    std::mutex mu_;  // the fields below
    intptr_t owner_ = 0, drain_ = 0;
    int32_t style_ = 0, style_ex_ = 0, window_state_ = SW_SHOW, auto_show_ = 1, visible_ = 0;
    std::array<int32_t, 4> position_{};
    KeptFrame last_;
    bool have_time_ = false;
    REFERENCE_TIME last_time_ = 0;
};

}  // namespace

int32_t CreateNullRenderer(const Guid* iid, void** out) { return com::CreateOf<NullRenderer>(iid, out); }

}  // namespace kiso::media

/*
 * Passes video samples on to a replaceable target pin, drops some by count or start time, and
 * copies one frame on request for conversion to a bitmap. Each sample goes through a format check,
 * the drop test, the capture and then the target, so a dropped frame is never captured.
 * RequestCapture must come first; the next frame that passes fills the buffer, and
 * GetCaptureBitmap then converts it. The capture state is atomic, while the target, the drop
 * threshold and the captured frame each have their own mutex, and no two of these are held
 * together.
 */
#include "dvdvr/decoder/drawer_pin.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::playback {

using com::ComPtr;
using com::E_FAIL;
using com::E_NOINTERFACE;
using com::Failed;
using com::E_POINTER;
using com::HRESULT;
using com::S_OK;
using namespace media;

namespace {

// The picture geometry of a video format block: the stride (bitmap width)
// and the source rectangle's size, or the bitmap's when it is empty.
bool DrawerGeometryOf(const MediaType& t, int32_t* stride, int32_t* width, int32_t* height) {
    RECT source;
    BITMAPINFOHEADER bmi;
    VIDEOINFOHEADER2 v2;
    VIDEOINFOHEADER v1;
    if (t.formattype == FORMAT_VideoInfo2 && Read(t.format, &v2)) {
        source = v2.rcSource;
        bmi = v2.bmiHeader;
    } else if (t.formattype == FORMAT_VideoInfo && Read(t.format, &v1)) {
        source = v1.rcSource;
        bmi = v1.bmiHeader;
    } else {
        return false;
    }
    *stride = bmi.biWidth;
    const int32_t sw = source.right - source.left, sh = source.bottom - source.top;
    // Both sides must be positive for the rectangle to count: 720 x 0 falls back to the bitmap's
    // size for width and height alike. A bitmap height may be negative for top-down rows, hence
    // the absolute value.
    if (sw > 0 && sh > 0) {
        *width = sw;
        *height = sh;
    } else {
        *width = bmi.biWidth;
        *height = std::abs(bmi.biHeight);
    }
    return true;
}

uint8_t DrawerClamp(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Lengths are in bytes at two bytes a pixel, strides in pixels. A length that fits the requested
// geometry exactly keeps it; otherwise the stride is worked out from the length, and the width and
// height too if that stride cannot hold the source width.
CaptureGeometry ChooseCaptureGeometry(size_t length, int32_t source_width, int32_t height, int32_t stride,
                                      int32_t lines) {
    CaptureGeometry g{source_width, height, stride};
    if (height <= 0 || stride <= 0 || length != static_cast<size_t>(height) * static_cast<size_t>(stride) * 2) {
        // The frame's geometry changed since the request: go by its length.
        if (g.height <= 0) g.height = 480;
        // A source of 720 x 480 with 737280 bytes gives 737280 / 480 / 2 = 768, which holds 720
        // pixels, so only the stride changes.
        g.stride = static_cast<int32_t>(length / static_cast<size_t>(g.height) / 2);
        if (g.stride < source_width) {
            const size_t l = static_cast<size_t>(lines);
            g.height = lines;
            // The limits are bytes per full-height line, twice a pixel count. With 480 lines,
            // 337920 bytes are 704 a line, which misses this test and takes the next: 352 x 480,
            // stride 352. With 168960 bytes this test holds: 352 x 240, and the stride is again
            // 352.
            if (length < l * 704) {
                g.width = 352;
                g.height = lines / 2;
            } else if (length < l * 960) {
                g.width = 352;
            } else if (length < l * 1088) {
                g.width = 480;
            } else if (length < l * 1408) {
                g.width = 544;
            } else if (length < l * 1440) {
                g.width = 704;
            } else {
                g.width = 720;
            }
            // The rows of the chosen height share the whole length.
            g.stride = g.height > 0 ? static_cast<int32_t>(length / 2 / static_cast<size_t>(g.height)) : 0;
        }
    }
    // PackedFrameToBitmap refuses a width above the stride, so the width is cut to it here.
    g.width = std::min(g.width, g.stride);
    return g;
}

BitmapPtr PackedFrameToBitmap(const uint8_t* frame, size_t length, int32_t width, int32_t height, int32_t stride) {
    if (!frame || width <= 0 || stride <= 0 || height <= 0 || width > stride) return nullptr;
    const size_t row_bytes = static_cast<size_t>(stride) * 2;
    // Rows that the data does not fully cover are left out, which keeps the reads below inside the
    // frame.
    height = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(height), length / row_bytes));
    width &= ~1;  // whole pixel pairs
    BitmapPtr bitmap = Bitmap::Create(width, height);
    if (!bitmap) return nullptr;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = frame + static_cast<size_t>(y) * row_bytes;
        uint8_t* out = bitmap->Row(y);
        for (int32_t x = 0; x < width; x += 2, in += 4) {
            // Four bytes hold two pixels as Y0 U Y1 V, so both pixels share one U and one V.
            const int32_t u = in[1] - 128, v = in[3] - 128;
            for (int k = 0; k < 2; ++k) {
                // Fixed point with 16 fraction bits; 32768 is the half that rounds the shift. Luma
                // 16 gives 0, and luma 235 gives 256 with neutral colour, which the clamp brings
                // to 255. The bytes go out as blue, green, red.
                const int32_t luma = 76608 * (in[k * 2] - 16) + 32768;
                *out++ = DrawerClamp((luma + 132719 * u) >> 16);
                *out++ = DrawerClamp((luma - 25775 * u - 53487 * v) >> 16);
                *out++ = DrawerClamp((luma + 105007 * v) >> 16);
            }
        }
    }
    return bitmap;
}

DrawerPin::DrawerPin() : capture_(kInitialCaptureSize) {}

ComPtr<DrawerPin> DrawerPin::Create() {
    // Catches a failed allocation of the pin or of the capture buffer its constructor makes; the
    // caller gets null instead of an exception.
    try {
        return ComPtr<DrawerPin>(new DrawerPin());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

uint32_t DrawerPin::Release() {
    // The count is kept in a local because the member is gone after the delete.
    const uint32_t left = refs_.Drop();
    if (!left) delete this;
    return left;
}

HRESULT DrawerPin::QueryInterface(const com::Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    // These two are answered here so that the caller's samples come through this pin rather than
    // going straight to the target.
    if (com::Offer<IPin>(iid, this, out) || com::Offer<IMemInputPin>(iid, this, out)) return S_OK;
    // Everything else, IUnknown included, is the target's own.
    ComPtr<IPin> pin = Pin();
    return pin ? pin->QueryInterface(iid, out) : E_NOINTERFACE;
}

ComPtr<IPin> DrawerPin::Pin() const {
    // Hands out a counted copy, so callers use the target without holding the lock and it stays
    // alive even if SetTarget replaces it meanwhile.
    std::lock_guard lk(target_mu_);
    return target_;
}

ComPtr<IMemInputPin> DrawerPin::Input() const {
    std::lock_guard lk(target_mu_);
    return target_input_;
}

HRESULT DrawerPin::SetTarget(IPin* pin) {
    // Declared before the lock guard, so the old target is released after the mutex is unlocked;
    // its release could otherwise run foreign code under the lock.
    ComPtr<IPin> old_pin;
    ComPtr<IMemInputPin> old_input;
    HRESULT hr = S_OK;
    ComPtr<IMemInputPin> input;
    // A pin without IMemInputPin still becomes the target, and the error is returned: pin calls
    // are then forwarded, but Receive fails. A null pin clears both pointers and returns S_OK.
    if (pin) hr = pin->QueryInterface(IMemInputPin::kIid, input.put_void());
    std::lock_guard lk(target_mu_);
    old_pin = std::move(target_);
    old_input = std::move(target_input_);
    target_ = ComPtr<IPin>(pin);
    target_input_ = std::move(input);
    return hr;
}

void DrawerPin::SkipFrames(int32_t n) {
    // With the counter at 100 and n = 3, samples 100 to 102 are dropped and 103 is the first to
    // pass the count test. A negative n counts as 0.
    next_frame_.store(frame_counter_.load(std::memory_order_acquire) + static_cast<uint32_t>(std::max(n, 0)),
                      std::memory_order_release);
    std::lock_guard lk(drop_mu_);
    drop_interval_ = 0;
}

bool DrawerPin::Passes(IMediaSample* sample) {
    // Dropped samples are counted too, since next_frame_ is a position in the whole incoming
    // sequence.
    const uint32_t counter = frame_counter_.fetch_add(1, std::memory_order_acq_rel);
    // The signed difference survives the counter's wrap: counter 0xFFFFFFFE against next frame 1
    // gives -3, still too early.
    if (static_cast<int32_t>(counter - next_frame_.load(std::memory_order_acquire)) < 0) return false;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without a time stamp cannot be compared with the threshold, so it passes.
    if (Failed(sample->GetTime(&start, &stop))) return true;
    std::lock_guard lk(drop_mu_);
    if (start < threshold_) return true;
    // With counter 100 and interval 3 the next frame is 104: this sample and the three after it
    // are dropped. The raised threshold then leaves the decision to the count alone. With interval
    // 0 the threshold stays, and later samples at or past it are dropped as well.
    if (drop_interval_ != 0) {
        next_frame_.store(counter + static_cast<uint32_t>(drop_interval_) + 1, std::memory_order_release);
        threshold_ = INT64_MAX;
    }
    return false;
}

void DrawerPin::TakeGeometry(IMediaSample* sample) {
    MediaType changed;
    // A sample carries a type only when the format changes; otherwise the call returns S_FALSE, a
    // success code, hence the comparison with S_OK.
    if (sample->GetMediaType(&changed) != S_OK || changed.formattype != FORMAT_VideoInfo2) return;
    VIDEOINFOHEADER2 v2;
    if (!Read(changed.format, &v2)) return;
    std::lock_guard lk(capture_mu_);
    source_width_ = v2.rcSource.right - v2.rcSource.left;
    stride_ = v2.bmiHeader.biWidth;
    picture_height_ = std::abs(v2.bmiHeader.biHeight);
}

void DrawerPin::Capture(IMediaSample* sample) {
    if (capture_state_.load(std::memory_order_acquire) != kRequested) return;
    uint8_t* data = nullptr;
    const int32_t length = sample->GetActualDataLength();
    // An unreadable or empty sample leaves the request armed, so the next one is tried.
    if (Failed(sample->GetPointer(&data)) || !data || length <= 0) return;
    std::lock_guard lk(capture_mu_);
    try {
        // The buffer only grows, so captured_length_ and not its size tells how much of it is the
        // frame.
        if (capture_.size() < static_cast<size_t>(length)) capture_.resize(static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
        return;  // the request stays armed for a smaller frame
    }
    std::memcpy(capture_.data(), data, static_cast<size_t>(length));
    captured_length_ = static_cast<size_t>(length);
    // Stored last, so a reader that sees kCaptured also finds the bytes and the length in place.
    capture_state_.store(kCaptured, std::memory_order_release);
}

HRESULT DrawerPin::Receive(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    // Comes before the drop test, because a dropped sample may be the one that announces a new
    // format.
    TakeGeometry(sample);
    // A drop is reported as success; an error would make the upstream filter stop streaming.
    if (!Passes(sample)) return S_OK;
    Capture(sample);
    ComPtr<IMemInputPin> input = Input();
    return input ? input->Receive(sample) : E_FAIL;
}

HRESULT DrawerPin::RequestCapture() {
    ComPtr<IPin> pin = Pin();
    if (!pin) return E_FAIL;
    PinInfo info;
    if (Failed(pin->QueryPinInfo(&info)) || !info.filter) return E_FAIL;
    // QueryPinInfo returns the filter with a reference already added, so it is adopted rather than
    // counted again.
    ComPtr<IBaseFilter> filter = ComPtr<IBaseFilter>::Adopt(info.filter);
    FilterInfo finfo;
    if (Failed(filter->QueryFilterInfo(&finfo)) || !finfo.graph) return E_FAIL;
    ComPtr<IBasicVideo> video = com::QueryAs<IBasicVideo>(finfo.graph);
    Rect size;
    if (!video || Failed(video->GetSourcePosition(&size))) return E_FAIL;
    MediaType type;
    int32_t stride = 0, width = 0, height = 0;
    if (Failed(pin->ConnectionMediaType(&type)) || !DrawerGeometryOf(type, &stride, &width, &height)) return S_OK;
    // Sizes missing from the connection's format are taken from the graph's source position.
    if (width <= 0) width = size.width;
    if (height <= 0) height = size.height;
    if (size.width <= 0) size.width = width;
    if (size.height <= 0) size.height = height;
    {
        std::lock_guard lk(capture_mu_);
        stride_ = stride;
        source_width_ = width;
        picture_width_ = size.width;
        picture_height_ = height;
    }
    // Armed only after the geometry is stored, so a frame arriving at once finds it. This also
    // discards an earlier capture: GetCaptureBitmap returns null until another frame has passed.
    capture_state_.store(kRequested, std::memory_order_release);
    return S_OK;
}

BitmapPtr DrawerPin::GetCaptureBitmap() {
    if (capture_state_.load(std::memory_order_acquire) != kCaptured) return nullptr;
    // Held through the conversion, so a new capture cannot overwrite the buffer halfway. The state
    // stays kCaptured, and further calls convert the same frame again.
    std::lock_guard lk(capture_mu_);
    const CaptureGeometry g = ChooseCaptureGeometry(captured_length_, source_width_, picture_height_, stride_,
                                                    vr::ProcessVideoTiming().Height());
    return PackedFrameToBitmap(capture_.data(), captured_length_, g.width, g.height, g.stride);
}

// ---- forwarding ----

HRESULT DrawerPin::Connect(IPin* receive_pin, const MediaType* type) {
    // The target holds the connection and its media type; this pin keeps neither. Without a
    // target, this and the calls below return E_FAIL.
    ComPtr<IPin> pin = Pin();
    return pin ? pin->Connect(receive_pin, type) : E_FAIL;
}
HRESULT DrawerPin::ReceiveConnection(IPin* connector, const MediaType& type) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->ReceiveConnection(connector, type) : E_FAIL;
}
HRESULT DrawerPin::Disconnect() {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->Disconnect() : E_FAIL;
}
HRESULT DrawerPin::ConnectedTo(IPin** peer) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->ConnectedTo(peer) : E_FAIL;
}
HRESULT DrawerPin::ConnectionMediaType(MediaType* type) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->ConnectionMediaType(type) : E_FAIL;
}
HRESULT DrawerPin::QueryPinInfo(PinInfo* info) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->QueryPinInfo(info) : E_FAIL;
}
HRESULT DrawerPin::QueryDirection(PinDirection* dir) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->QueryDirection(dir) : E_FAIL;
}
HRESULT DrawerPin::QueryId(std::string* id) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->QueryId(id) : E_FAIL;
}
HRESULT DrawerPin::QueryAccept(const MediaType& type) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->QueryAccept(type) : E_FAIL;
}
HRESULT DrawerPin::GetMediaType(int index, MediaType* type) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->GetMediaType(index, type) : E_FAIL;
}
HRESULT DrawerPin::EndOfStream() {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->EndOfStream() : E_FAIL;
}
HRESULT DrawerPin::BeginFlush() {
    // Flushes and new segments go straight through: the frame counter, the drop threshold and a
    // pending capture request carry on across them.
    ComPtr<IPin> pin = Pin();
    return pin ? pin->BeginFlush() : E_FAIL;
}
HRESULT DrawerPin::EndFlush() {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->EndFlush() : E_FAIL;
}
HRESULT DrawerPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    ComPtr<IPin> pin = Pin();
    return pin ? pin->NewSegment(start, stop, rate) : E_FAIL;
}
HRESULT DrawerPin::GetAllocator(IMemAllocator** allocator) {
    // The allocator calls need the target's IMemInputPin, which can be null even when a target pin
    // is set.
    ComPtr<IMemInputPin> input = Input();
    return input ? input->GetAllocator(allocator) : E_FAIL;
}
HRESULT DrawerPin::NotifyAllocator(IMemAllocator* allocator, bool read_only) {
    ComPtr<IMemInputPin> input = Input();
    return input ? input->NotifyAllocator(allocator, read_only) : E_FAIL;
}
HRESULT DrawerPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    ComPtr<IMemInputPin> input = Input();
    return input ? input->GetAllocatorRequirements(props) : E_FAIL;
}
HRESULT DrawerPin::ReceiveCanBlock() {
    ComPtr<IMemInputPin> input = Input();
    return input ? input->ReceiveCanBlock() : E_FAIL;
}

}  // namespace kiso::playback

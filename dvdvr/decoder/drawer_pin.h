// The frame tap between the video decoder's output and the overlay mixer's
// video input. To the decoder it is the mixer's input pin: every call goes
// to the real pin, and interfaces other than its own two come straight
// from that pin. It can drop a number of decoded frames (so that a play
// started inside a VOBU shows the asked frame first) and keep a copy of
// the next frame that passes, which it turns into a 24-bit bitmap.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "kiso/bitmap.h"
#include "platform/media/interfaces.h"

namespace kiso::playback {

class DrawerPin final : public media::IPin, public media::IMemInputPin {
public:
    // Room for a 720 x 576 packed 4:2:2 frame.
    static constexpr size_t kInitialCaptureSize = 0x120000;
    enum CaptureState : int32_t { kIdle = 0, kRequested = 1, kCaptured = 2 };

    static com::ComPtr<DrawerPin> Create();

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    // The pin to stand for, or null; the result of asking it for its
    // IMemInputPin (0 with null).
    com::HRESULT SetTarget(media::IPin* pin);
    // The next n frames that arrive are dropped.
    void SkipFrames(int32_t n);
    // Arms a copy of the next frame that passes; E_FAIL without a target or
    // a graph with a video renderer.
    com::HRESULT RequestCapture();
    bool HasTarget() const { return Pin() != nullptr; }
    bool IsCaptured() const { return capture_state_.load(std::memory_order_acquire) == kCaptured; }
    // The captured frame as a bitmap, or null when none was captured.
    BitmapPtr GetCaptureBitmap();

    // ---- IPin: to the target ----
    com::HRESULT Connect(media::IPin* receive_pin, const media::MediaType* type) override;
    com::HRESULT ReceiveConnection(media::IPin* connector, const media::MediaType& type) override;
    com::HRESULT Disconnect() override;
    com::HRESULT ConnectedTo(media::IPin** pin) override;
    com::HRESULT ConnectionMediaType(media::MediaType* type) override;
    com::HRESULT QueryPinInfo(media::PinInfo* info) override;
    com::HRESULT QueryDirection(media::PinDirection* dir) override;
    com::HRESULT QueryId(std::string* id) override;
    com::HRESULT QueryAccept(const media::MediaType& type) override;
    com::HRESULT GetMediaType(int index, media::MediaType* type) override;
    com::HRESULT EndOfStream() override;
    com::HRESULT BeginFlush() override;
    com::HRESULT EndFlush() override;
    com::HRESULT NewSegment(media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) override;

    // ---- IMemInputPin: to the target, but Receive drops and captures ----
    com::HRESULT GetAllocator(media::IMemAllocator** allocator) override;
    com::HRESULT NotifyAllocator(media::IMemAllocator* allocator, bool read_only) override;
    com::HRESULT GetAllocatorRequirements(media::ALLOCATOR_PROPERTIES* props) override;
    com::HRESULT Receive(media::IMediaSample* sample) override;
    com::HRESULT ReceiveCanBlock() override;

private:
    DrawerPin();
    ~DrawerPin() = default;
    com::ComPtr<media::IPin> Pin() const;
    com::ComPtr<media::IMemInputPin> Input() const;
    // Whether the frame passes the drop rules (counts it in every case).
    bool Passes(media::IMediaSample* sample);
    void Capture(media::IMediaSample* sample);
    void TakeGeometry(media::IMediaSample* sample);

    com::RefCount refs_;
    mutable std::mutex target_mu_;
    com::ComPtr<media::IPin> target_;
    com::ComPtr<media::IMemInputPin> target_input_;

    std::mutex drop_mu_;  // the threshold and interval
    std::atomic<uint32_t> frame_counter_{0};
    std::atomic<uint32_t> next_frame_{0};
    int32_t drop_interval_ = 0;
    media::REFERENCE_TIME threshold_ = INT64_MAX;

    std::atomic<int32_t> capture_state_{kIdle};
    std::mutex capture_mu_;  // the buffer and the geometry
    std::vector<uint8_t> capture_;
    size_t captured_length_ = 0;
    int32_t source_width_ = 0, picture_width_ = 0, picture_height_ = 0, stride_ = 0;
};

// The size a captured frame of `length` bytes is shown at: the requested
// geometry when the length fits it, else one chosen from the length and the
// video system's line count `lines`.
struct CaptureGeometry {
    int32_t width = 0, height = 0, stride = 0;
    friend bool operator==(const CaptureGeometry&, const CaptureGeometry&) = default;
};
CaptureGeometry ChooseCaptureGeometry(size_t length, int32_t source_width, int32_t height, int32_t stride,
                                      int32_t lines);

// The bitmap of a packed 4:2:2 frame (Y0 U Y1 V) of `length` bytes taken
// as `width` x `height` with rows of `stride` pixels.
BitmapPtr PackedFrameToBitmap(const uint8_t* frame, size_t length, int32_t width, int32_t height, int32_t stride);

}  // namespace kiso::playback

// The processing of the interlace-to-progressive filter, apart from the
// filter framework: stream start, the per-sample transform, the black start
// frames, the enable switch and the snapshot that the engine reads back as a
// still picture. The filter around it adapts its pins, media types and
// samples to these calls. Transform runs on the streaming thread; the
// setters and the snapshot calls may come from any other thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "tv/media/CorvIPCnv/ipcnv_results.h"

namespace kiso::ipcnv {

// What the input format's bitmap header says of the picture.
struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;  // may be negative (top-down)
    uint16_t bitCount = 16;
};

// One media sample as the transform sees it.
struct MediaSample {
    uint8_t* data = nullptr;
    size_t size = 0;    // the whole buffer
    size_t length = 0;  // bytes of data in it
    bool timeValid = false;  // the time query answered exactly success
    int64_t timeStart = 0;
    int64_t timeEnd = 0;
    bool mediaTimeValid = false;
    int64_t mediaTimeStart = 0;
    int64_t mediaTimeEnd = 0;
    bool syncPoint = false;
};

class CIPCnvCore {
public:
    CIPCnvCore() = default;
    CIPCnvCore(const CIPCnvCore&) = delete;
    CIPCnvCore& operator=(const CIPCnvCore&) = delete;

    // The input pin's connection: its format, or none when the media type
    // carries none. Disconnect forgets it.
    void Connect(std::optional<VideoFormat> format);
    void Disconnect();

    // E_FAIL for a zero size, a width that is not a multiple of 16, a depth
    // other than YUY2's 16 bits, a picture over 2 GiB or no memory for the
    // snapshot.
    HRESULT StartStreaming();
    HRESULT StopStreaming();
    // S_OK with the output filled, S_FALSE to drop the sample.
    HRESULT Transform(MediaSample* in, MediaSample* out);

    HRESULT SetBlackFrameCount(int32_t count);
    HRESULT SetEnable(int32_t flag);
    HRESULT SetBufferSamples(int32_t flag);
    // size NULL: E_POINTER. buffer NULL: the picture's byte size into *size.
    // Else the newest snapshot, at most *size bytes (E_INVALIDARG when none
    // is there yet, after a short wait so that callers may retry).
    HRESULT GetCurrentBuffer(int32_t* size, uint8_t* buffer);

    // Picture sizes that are converted; others pass through unchanged.
    static bool IsConvertible(uint32_t width, uint32_t height);

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    using AlignedBuffer = std::unique_ptr<uint8_t, FreeDeleter>;

    void CopyPicture(const MediaSample& in, const MediaSample& out) const;
    void TakeSnapshot(const MediaSample& in);

    bool connected_ = false;
    std::optional<VideoFormat> format_;

    // Per stream, touched by the streaming thread (and by the start).
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    size_t imageSize_ = 0;
    size_t lineBytes_ = 0;
    bool convertible_ = false;
    bool firstSampleChecked_ = false;
    size_t outputSize_ = 0;
    size_t outputPitch_ = 0;
    bool strided_ = false;
    int32_t blackFramesLeft_ = 0;

    std::atomic<int32_t> enabled_{1};
    std::atomic<int32_t> blackStartFrames_{0};

    std::mutex snapshotLock_;
    bool buffering_ = false;
    bool snapshotValid_ = false;
    AlignedBuffer snapshot_;
    size_t snapshotSize_ = 0;
};

}  // namespace kiso::ipcnv

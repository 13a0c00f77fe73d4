/*
 * Takes YUY2 samples and either converts their lines, copies them unchanged or drops them, and can
 * keep one picture aside for other threads to read. Connect stores the format, StartStreaming
 * checks it and derives the stream's sizes from it, and Transform refuses to work until that has
 * succeeded. Transform reads those sizes without the lock, so a start must not overlap with it.
 * snapshotLock_ guards the format and the snapshot, while the two switches are atomics that any
 * thread may set.
 */
#include "tv/media/CorvIPCnv/ipcnv_core.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "tv/media/CorvIPCnv/yuy2_line_conversion.h"

namespace kiso::ipcnv {

namespace {

constexpr uint16_t kYuy2Bits = 16;

// Negates in unsigned arithmetic, because -INT32_MIN does not fit an int32_t; here it gives
// 2147483648.
uint32_t Magnitude(int32_t v) { return v < 0 ? uint32_t(0) - uint32_t(v) : uint32_t(v); }

}  // namespace

bool CIPCnvCore::IsConvertible(uint32_t width, uint32_t height) {
    if (height != 480) return false;
    switch (width) {
        case 320: case 352: case 480: case 640: case 704: case 720:
            return true;
        default:
            return false;
    }
}

void CIPCnvCore::Connect(std::optional<VideoFormat> format) {
    std::lock_guard lock(snapshotLock_);
    connected_ = true;
    format_ = format;
}

void CIPCnvCore::Disconnect() {
    std::lock_guard lock(snapshotLock_);
    connected_ = false;
    format_.reset();
}

HRESULT CIPCnvCore::StartStreaming() {
    std::lock_guard lock(snapshotLock_);
    // Everything is cleared before the checks, so a failed start leaves imageSize_ at 0 and
    // Transform answers E_UNEXPECTED rather than using the last stream's sizes.
    snapshot_.reset();
    snapshotSize_ = 0;
    snapshotValid_ = false;
    imageSize_ = 0;
    if (!format_) return E_FAIL;
    const uint32_t width = Magnitude(format_->width);
    const uint32_t height = Magnitude(format_->height);
    const uint64_t image = uint64_t(width) * (format_->bitCount / 8) * height;
    if (width == 0 || height == 0 || image == 0 || width % 16 != 0) return E_FAIL;
    // Lines are handled as YUY2, two bytes a pixel; a sample is at most 2 GiB.
    if (format_->bitCount != kYuy2Bits || image > uint64_t(INT32_MAX)) return E_FAIL;
    // aligned_alloc wants a size that is a multiple of the alignment; snapshotSize_ keeps the
    // picture's own byte count.
    const size_t alignedSize = (size_t(image) + 15) & ~size_t(15);
    snapshot_.reset(static_cast<uint8_t*>(std::aligned_alloc(16, alignedSize)));
    if (!snapshot_) return E_FAIL;
    snapshotSize_ = size_t(image);

    width_ = width;
    height_ = height;
    imageSize_ = size_t(image);
    lineBytes_ = size_t(width) * 2;
    convertible_ = IsConvertible(width, height);
    firstSampleChecked_ = false;
    outputSize_ = outputPitch_ = 0;
    strided_ = false;
    blackFramesLeft_ = blackStartFrames_.load(std::memory_order_relaxed);
    return S_OK;
}

// The snapshot is kept, so the last picture can still be read after a stop, until the next start
// or a disconnect.
HRESULT CIPCnvCore::StopStreaming() {
    std::lock_guard lock(snapshotLock_);
    return S_OK;
}

void CIPCnvCore::CopyPicture(const MediaSample& in, const MediaSample& out) const {
    if (strided_) {
        for (uint32_t y = 0; y < height_; ++y)
            std::memcpy(out.data + size_t(y) * outputPitch_, in.data + size_t(y) * lineBytes_, lineBytes_);
        return;
    }
    std::memcpy(out.data, in.data, std::min({in.length, in.size, out.size}));
}

HRESULT CIPCnvCore::Transform(MediaSample* in, MediaSample* out) {
    if (!in || !out || !in->data || !out->data) return E_POINTER;
    if (imageSize_ == 0) return E_UNEXPECTED;  // not streaming

    // The output's line pitch comes from the first buffer that fits: 721920 bytes over 480 lines
    // give 1504, which is 64 more than a 1440-byte line, so the output is strided. A buffer that
    // does not fit leaves the check open for the next sample.
    if (!firstSampleChecked_) {
        const size_t s = out->size;
        const size_t pitch = s / height_;
        if (s % height_ != 0 || pitch < lineBytes_) return S_FALSE;
        outputSize_ = s;
        outputPitch_ = pitch;
        strided_ = pitch > lineBytes_;
        firstSampleChecked_ = true;
    }

    if (blackFramesLeft_ > 0) {
        // YUY2 alternates luma and chroma bytes, so 0 and 128 make black. The input itself is
        // overwritten, so the output and the snapshot both turn black.
        for (size_t i = 0; i < in->size; ++i) in->data[i] = (i & 1) ? 128 : 0;
        --blackFramesLeft_;
    }

    // A sample shorter than the picture is never read as a whole picture.
    const bool wholePicture = std::min(in->length, in->size) >= imageSize_;
    const bool converting = enabled_.load(std::memory_order_relaxed) != 0 && convertible_;
    if (!converting) {
        // The line-by-line copy has no bounds of its own and needs a whole picture on both sides;
        // the packed copy limits itself to the smallest size.
        if (strided_ && (!wholePicture || out->size < outputSize_)) return S_FALSE;
        CopyPicture(*in, *out);
    }

    if (in->timeValid) {
        out->timeValid = true;
        out->timeStart = in->timeStart;
        out->timeEnd = in->timeEnd;
    }
    if (in->mediaTimeValid) {
        out->mediaTimeValid = true;
        out->mediaTimeStart = in->mediaTimeStart;
        out->mediaTimeEnd = in->mediaTimeEnd;
    }
    out->syncPoint = in->syncPoint;

    if (converting) {
        if (out->size < outputSize_ || !wholePicture) return S_FALSE;
        ConvertYuy2Lines(in->data, lineBytes_, out->data, outputPitch_, width_, height_);
    }
    out->length = outputSize_;

    TakeSnapshot(*in);
    return S_OK;
}

void CIPCnvCore::TakeSnapshot(const MediaSample& in) {
    std::lock_guard lock(snapshotLock_);
    if (!buffering_ || !snapshot_) return;
    // The snapshot has no line padding whatever the output's pitch, so its size is the picture's
    // size.
    if (strided_) {
        if (std::min(in.length, in.size) < imageSize_) return;
        ConvertYuy2Lines(in.data, lineBytes_, snapshot_.get(), lineBytes_, width_, height_);
    } else {
        std::memcpy(snapshot_.get(), in.data, std::min({in.length, in.size, snapshotSize_}));
    }
    snapshotValid_ = true;
}

HRESULT CIPCnvCore::SetBlackFrameCount(int32_t count) {
    if (count < 0) return E_INVALIDARG;
    blackStartFrames_.store(count, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CIPCnvCore::SetEnable(int32_t flag) {
    enabled_.store(flag, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CIPCnvCore::SetBufferSamples(int32_t flag) {
    {
        // The lock must be released before the sleep, or TakeSnapshot could not store a frame
        // meanwhile.
        std::lock_guard lock(snapshotLock_);
        snapshotValid_ = false;
        buffering_ = flag != 0;
    }
    // Lets a frame pass before the caller asks for the buffer.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return S_OK;
}

HRESULT CIPCnvCore::GetCurrentBuffer(int32_t* size, uint8_t* buffer) {
    if (!size) return E_POINTER;
    if (buffer && *size <= 0) return E_INVALIDARG;
    {
        std::lock_guard lock(snapshotLock_);
        if (!connected_) return VFW_E_NOT_CONNECTED;
        if (!buffer) {
            if (!format_) return E_UNEXPECTED;
            // Computed from the format alone, so it works before streaming starts: 720 x 480 x 16
            // / 8 = 691200.
            const uint64_t bytes =
                uint64_t(Magnitude(format_->width)) * Magnitude(format_->height) * format_->bitCount / 8;
            if (bytes > uint64_t(INT32_MAX)) return E_UNEXPECTED;
            *size = static_cast<int32_t>(bytes);
            return S_OK;
        }
        if (snapshotValid_) {
            if (!snapshot_) return E_UNEXPECTED;
            const size_t n = std::min(size_t(*size), snapshotSize_);
            std::memcpy(buffer, snapshot_.get(), n);
            if (snapshotSize_ < size_t(*size)) *size = static_cast<int32_t>(snapshotSize_);
            return S_OK;
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return E_INVALIDARG;
}

}  // namespace kiso::ipcnv

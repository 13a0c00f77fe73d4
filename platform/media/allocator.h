// Samples and the memory allocator that lends them. A sample counts its
// references; when the last goes it returns to its allocator, or, for a
// sub-sample, lets go of the parent whose memory it shows.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/interfaces.h"

namespace kiso::media {

class MemAllocator;

// What every sample carries besides its memory: times, media times, the
// property flags, the stream id and a media type that changed with it.
class SampleBase : public IMediaSample {
public:
    HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) override;
    HRESULT SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) override;
    HRESULT IsSyncPoint() override { return Flag(AM_SAMPLE_SPLICEPOINT); }
    HRESULT SetSyncPoint(bool sync) override { return SetFlag(AM_SAMPLE_SPLICEPOINT, sync); }
    HRESULT IsPreroll() override { return Flag(AM_SAMPLE_PREROLL); }
    HRESULT SetPreroll(bool preroll) override { return SetFlag(AM_SAMPLE_PREROLL, preroll); }
    HRESULT GetMediaType(MediaType* out) override;
    HRESULT SetMediaType(const MediaType* type) override;
    HRESULT IsDiscontinuity() override { return Flag(AM_SAMPLE_DATADISCONTINUITY); }
    HRESULT SetDiscontinuity(bool d) override { return SetFlag(AM_SAMPLE_DATADISCONTINUITY, d); }
    HRESULT GetMediaTime(int64_t* start, int64_t* stop) override;
    HRESULT SetMediaTime(const int64_t* start, const int64_t* stop) override;
    uint32_t GetFlags() override { return flags_; }
    uint32_t GetStreamId() override { return stream_id_; }
    HRESULT SetStreamId(uint32_t id) override {
        stream_id_ = id;
        return com::S_OK;
    }

protected:
    ~SampleBase() = default;
    // Clears everything above.
    void ResetProperties();

private:
    HRESULT Flag(uint32_t f) const { return (flags_ & f) ? com::S_OK : com::S_FALSE; }
    HRESULT SetFlag(uint32_t f, bool on) {
        flags_ = on ? flags_ | f : flags_ & ~f;
        return com::S_OK;
    }

    uint32_t flags_ = 0;
    uint32_t stream_id_ = 0;
    REFERENCE_TIME start_ = 0, stop_ = 0;
    int64_t media_start_ = 0, media_stop_ = 0;
    bool media_time_valid_ = false;
    std::unique_ptr<MediaType> type_;
};

class MediaSample final : public SampleBase {
public:
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override { return size_; }
    int32_t GetActualDataLength() override { return length_; }
    HRESULT SetActualDataLength(int32_t length) override;

    // A sample over `length` bytes of `parent` from `offset`, holding the
    // parent until it goes; null when the range is outside the parent.
    static ComPtr<IMediaSample> MakeSubSample(IMediaSample* parent, int32_t offset, int32_t length);

private:
    friend class MemAllocator;
    MediaSample(uint8_t* buffer, int32_t size) : buffer_(buffer), size_(size) {}
    ~MediaSample() = default;
    void Reset();

    com::RefCount refs_;
    uint8_t* buffer_;
    int32_t size_;
    int32_t length_ = 0;
    ComPtr<MemAllocator> allocator_;  // while lent out
    ComPtr<IMediaSample> parent_;     // sub-samples only
};

class MemAllocator final : public IMemAllocator {
public:
    static ComPtr<MemAllocator> Create();

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    HRESULT SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
    HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

    // Samples lent out now.
    int Outstanding() const;

private:
    MemAllocator() = default;
    ~MemAllocator();
    void FreeLocked();

    com::RefCount refs_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    ALLOCATOR_PROPERTIES props_{};
    bool committed_ = false;
    std::unique_ptr<uint8_t[]> memory_;
    std::vector<MediaSample*> all_;  // owned; deleted in FreeLocked
    std::vector<MediaSample*> free_;
};

}  // namespace kiso::media

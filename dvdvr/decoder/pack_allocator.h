// Media samples of exactly one 2048-byte pack and the allocator that hands
// them out. The allocator carves its packs out of the large buffers of an
// ordinary (upstream) allocator: each pack points into such a buffer and
// holds a reference on it, so no pack data is copied and the buffer returns
// to its own allocator when the last of its packs is released. Free pack
// samples wait on a sample queue; Decommit stops the queue, which ends
// every wait for a free sample. Commit takes no reference on the allocator:
// its holders and its lent samples keep it alive, so that one left committed
// by its last holder still goes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/allocator.h"
#include "platform/media/interfaces.h"
#include "platform/media/worker_thread.h"

namespace kiso::playback {

using media::IMediaSample;
using media::IMemAllocator;
using media::REFERENCE_TIME;

class IPackAllocator : public IMemAllocator {
public:
    static constexpr com::Guid kIid = com::MakeGuid("42E30A1F-8672-4D0D-AC99-4173B784E951");
    // A free pack sample over the caller's memory.
    virtual com::HRESULT GetPackSample(IMediaSample** sample, uint8_t* data, int32_t size) = 0;
    // A free pack sample over `length` bytes of the parent from `offset`,
    // holding the parent until it is released.
    virtual com::HRESULT GetSubSample(IMediaSample** sample, IMediaSample* parent, int32_t offset,
                                      int32_t length) = 0;
    virtual int32_t GetFreeCount() = 0;
};

class PackAllocator;

class CPackSample final : public media::SampleBase {
public:
    static constexpr int32_t kBufferSize = 2048;

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    com::HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override { return kBufferSize; }
    int32_t GetActualDataLength() override { return length_; }
    com::HRESULT SetActualDataLength(int32_t length) override;

    // The upstream buffer the data lies in, or null.
    IMediaSample* parent() const { return parent_.get(); }

private:
    friend class PackAllocator;
    explicit CPackSample(PackAllocator* owner) : owner_(owner) {}
    ~CPackSample() = default;
    // Points the sample at `data` with everything else cleared.
    void Lend(uint8_t* data, int32_t length);

    com::RefCount refs_;
    PackAllocator* owner_;                  // null: the sample deletes itself
    com::ComPtr<PackAllocator> lent_from_;  // while lent out
    std::atomic<bool> lent_{false};
    com::ComPtr<IMediaSample> parent_;
    uint8_t* data_ = nullptr;
    int32_t length_ = 0;
};

class PackAllocator final : public IPackAllocator {
public:
    // The graph asks for 768 packs: 48 upstream buffers of 32 KiB.
    static constexpr int32_t kDefaultSampleCount = 768;
    // `upstream` lends the large buffers (may be null: GetBuffer then fails,
    // the other ways of getting a sample work).
    static com::ComPtr<PackAllocator> Create(IMemAllocator* upstream, int32_t sample_count = kDefaultSampleCount);

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override;

    // Whatever is asked: one buffer of one pack.
    com::HRESULT SetProperties(const media::ALLOCATOR_PROPERTIES* request, media::ALLOCATOR_PROPERTIES* actual) override;
    com::HRESULT GetProperties(media::ALLOCATOR_PROPERTIES* props) override;
    com::HRESULT Commit() override;
    com::HRESULT Decommit() override;
    com::HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) override;
    com::HRESULT ReleaseBuffer(IMediaSample* sample) override;
    com::HRESULT GetPackSample(IMediaSample** sample, uint8_t* data, int32_t size) override;
    com::HRESULT GetSubSample(IMediaSample** sample, IMediaSample* parent, int32_t offset, int32_t length) override;
    int32_t GetFreeCount() override;

private:
    friend class CPackSample;
    PackAllocator(IMemAllocator* upstream, int32_t sample_count);
    ~PackAllocator();
    // Waits for a free sample; VFW_E_NOT_COMMITTED when stopped.
    com::HRESULT TakeFree(CPackSample** out);
    void ReturnSample(CPackSample* sample);

    com::RefCount refs_;
    const int32_t sample_count_;
    com::ComPtr<IMemAllocator> upstream_;
    std::mutex carving_;                     // GetBuffer
    com::ComPtr<IMediaSample> current_;      // the upstream buffer being carved
    media::SampleQueue<CPackSample*> free_;  // stopped while decommitted
    std::mutex state_;                       // the fields below
    bool committed_ = false;
    std::vector<CPackSample*> all_;          // owned; made by the first Commit
    std::vector<CPackSample*> parked_;       // came back while decommitted
};

}  // namespace kiso::playback

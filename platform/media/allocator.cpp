/*
 * Lends samples cut from one block of memory and takes them back when their last reference goes.
 * SetProperties fixes the layout, Commit builds the block and its samples, GetBuffer hands out a
 * free one or waits, and the sample's final Release brings it back through ReleaseBuffer. A lent
 * sample holds a reference to its allocator, which therefore outlives it. One mutex guards the
 * lists and the committed state; equal sizes of all_ and free_ mean that nothing is out, the
 * condition for freeing the block.
 */
#include "platform/media/allocator.h"

#include <algorithm>
#include <cstdint>

namespace kiso::media {

using namespace com;

HRESULT MediaSample::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IMediaSample>(iid, this, out) || Offer<IUnknown>(iid, this, out)) return S_OK;
    return E_NOINTERFACE;
}

uint32_t MediaSample::AddRef() { return refs_.Add(); }

// A pooled sample goes back with its count at zero, ready for the AddRef in GetBuffer. One without
// an allocator, such as a sub-sample, is deleted, and that releases its parent.
uint32_t MediaSample::Release() {
    const uint32_t left = refs_.Drop();
    if (left) return left;
    if (allocator_) {
        // Back to the allocator; `this` may be lent again at once, so it is
        // not touched after the hand-over.
        ComPtr<MemAllocator> owner = std::move(allocator_);
        // The local reference keeps the allocator alive until this call has let go of the mutex.
        // If it is the last one, the allocator goes when owner leaves scope.
        owner->ReleaseBuffer(this);
        return 0;
    }
    delete this;
    return 0;
}

// Keeps the previous borrower's length, flags, times and type from showing up in the next loan.
// The bytes in the buffer are not cleared.
void MediaSample::Reset() {
    length_ = 0;
    ResetProperties();
}

void SampleBase::ResetProperties() {
    flags_ = 0;
    stream_id_ = 0;
    start_ = stop_ = 0;
    media_start_ = media_stop_ = 0;
    media_time_valid_ = false;
    type_.reset();
}

HRESULT MediaSample::GetPointer(uint8_t** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = buffer_;
    return S_OK;
}

// With a start but no stop, the stop is made up as one unit later: a start of 500 gives 500 and
// 501.
HRESULT SampleBase::GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
    if (!start || !stop) return E_POINTER;
    if (!(flags_ & AM_SAMPLE_TIMEVALID)) return VFW_E_SAMPLE_TIME_NOT_SET;
    *start = start_;
    *stop = (flags_ & AM_SAMPLE_STOPVALID) ? stop_ : start_ + 1;
    return S_OK;
}

// A null start clears both times, and a stop given without a start is ignored.
HRESULT SampleBase::SetTime(const REFERENCE_TIME* start, const REFERENCE_TIME* stop) {
    flags_ &= ~(AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);
    if (!start) return S_OK;
    start_ = *start;
    flags_ |= AM_SAMPLE_TIMEVALID;
    if (stop) {
        stop_ = *stop;
        flags_ |= AM_SAMPLE_STOPVALID;
    }
    return S_OK;
}

HRESULT MediaSample::SetActualDataLength(int32_t length) {
    if (length < 0 || length > size_) return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return S_OK;
}

HRESULT SampleBase::GetMediaType(MediaType* out) {
    if (!out) return E_POINTER;
    // S_FALSE says that no type is attached to this sample; *out is then left as it was.
    if (!type_) return S_FALSE;
    *out = *type_;
    return S_OK;
}

HRESULT SampleBase::SetMediaType(const MediaType* type) {
    if (!type) {
        type_.reset();
        flags_ &= ~AM_SAMPLE_TYPECHANGED;
        return S_OK;
    }
    type_ = std::make_unique<MediaType>(*type);
    flags_ |= AM_SAMPLE_TYPECHANGED;
    return S_OK;
}

HRESULT SampleBase::GetMediaTime(int64_t* start, int64_t* stop) {
    if (!start || !stop) return E_POINTER;
    if (!media_time_valid_) return VFW_E_MEDIA_TIME_NOT_SET;
    *start = media_start_;
    *stop = media_stop_;
    return S_OK;
}

HRESULT SampleBase::SetMediaTime(const int64_t* start, const int64_t* stop) {
    // A media time needs both ends, so a null for either one clears it.
    if (!start || !stop) {
        media_time_valid_ = false;
        return S_OK;
    }
    media_start_ = *start;
    media_stop_ = *stop;
    media_time_valid_ = true;
    return S_OK;
}

ComPtr<IMediaSample> MediaSample::MakeSubSample(IMediaSample* parent, int32_t offset, int32_t length) {
    if (!parent || offset < 0 || length < 0) return nullptr;
    uint8_t* base = nullptr;
    if (Failed(parent->GetPointer(&base))) return nullptr;
    const int32_t size = parent->GetSize();
    // Comparing with size - offset avoids overflow in offset + length. For a parent of 100 bytes
    // and an offset of 40, a length of 60 passes and 61 is refused.
    if (offset > size || length > size - offset) return nullptr;
    ComPtr<MediaSample> sub(new MediaSample(base + offset, length));
    sub->length_ = length;
    // The reference keeps the parent, and so the memory that buffer_ points into, from being lent
    // again while the sub-sample lives.
    sub->parent_ = parent;
    return ComPtr<IMediaSample>(sub.get());
}

ComPtr<MemAllocator> MemAllocator::Create() { return ComPtr<MemAllocator>(new MemAllocator()); }

MemAllocator::~MemAllocator() {
    // No sample can be out here, since each lent one would still hold a reference.
    std::lock_guard lk(mu_);
    FreeLocked();
}

HRESULT MemAllocator::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IMemAllocator>(iid, this, out) || Offer<IUnknown>(iid, this, out)) return S_OK;
    return E_NOINTERFACE;
}

uint32_t MemAllocator::Release() {
    const uint32_t left = refs_.Drop();
    if (!left) delete this;
    return left;
}

HRESULT MemAllocator::SetProperties(const ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) {
    if (!request || !actual) return E_POINTER;
    std::lock_guard lk(mu_);
    if (committed_) return VFW_E_ALREADY_COMMITTED;
    if (free_.size() != all_.size()) return VFW_E_BUFFERS_OUTSTANDING;
    const int32_t align = request->cbAlign ? request->cbAlign : 1;
    // A power of two has a single bit set, so clearing its lowest bit must leave zero: 16 & 15 is
    // 0, while 12 & 11 is 8.
    if (align < 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    if (request->cBuffers < 0 || request->cbBuffer < 0 || request->cbPrefix < 0) return E_INVALIDARG;
    // Each buffer with its prefix is a whole number of alignment units.
    const int64_t whole = request->cbBuffer + int64_t{request->cbPrefix};
    // With cbBuffer 1000, cbPrefix 10 and alignment 16, whole is 1010 and rounds up to 1024, so
    // the caller is told a cbBuffer of 1014. The 64-bit types keep the sums and the product below
    // from overflowing.
    const int64_t rounded = (whole + align - 1) / align * align;
    const int64_t count = std::max<int32_t>(request->cBuffers, 1);
    if (rounded > INT32_MAX || rounded * count > (int64_t{1} << 31)) return E_OUTOFMEMORY;
    FreeLocked();  // a new layout
    props_.cBuffers = static_cast<int32_t>(count);
    props_.cbBuffer = static_cast<int32_t>(rounded - request->cbPrefix);
    props_.cbAlign = align;
    props_.cbPrefix = request->cbPrefix;
    *actual = props_;
    return S_OK;
}

HRESULT MemAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    std::lock_guard lk(mu_);
    *props = props_;
    return S_OK;
}

HRESULT MemAllocator::Commit() {
    std::lock_guard lk(mu_);
    if (committed_) return S_OK;
    if (props_.cbBuffer <= 0 || props_.cBuffers <= 0) return VFW_E_SIZENOTSET;
    // A Decommit with samples still out keeps the block, so a Commit before they are all back
    // takes up the same memory and samples again.
    if (!memory_) {
        const size_t stride = static_cast<size_t>(props_.cbBuffer) + props_.cbPrefix;
        const size_t align = static_cast<size_t>(props_.cbAlign);
        // The extra align bytes leave room to move the start up to a boundary: with alignment 16
        // and raw % 16 equal to 8, base moves by 8. The boundary is where each prefix starts; the
        // sample's pointer lies cbPrefix bytes after it.
        memory_ = std::make_unique<uint8_t[]>(stride * props_.cBuffers + align);
        const uintptr_t raw = reinterpret_cast<uintptr_t>(memory_.get());
        uint8_t* base = memory_.get() + ((align - raw % align) % align);
        for (int32_t i = 0; i < props_.cBuffers; ++i) {
            auto* s = new MediaSample(base + i * stride + props_.cbPrefix, props_.cbBuffer);
            all_.push_back(s);
            free_.push_back(s);
        }
    }
    committed_ = true;
    return S_OK;
}

HRESULT MemAllocator::Decommit() {
    std::lock_guard lk(mu_);
    if (!committed_) return S_OK;
    committed_ = false;
    if (free_.size() == all_.size()) FreeLocked();
    // Threads waiting in GetBuffer wake, see committed_ false and return VFW_E_NOT_COMMITTED
    // instead of waiting on.
    cv_.notify_all();
    return S_OK;
}

HRESULT MemAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    MediaSample* s = nullptr;
    {
        std::unique_lock lk(mu_);
        // The wait gives up the mutex, so both conditions are tested again after every wake:
        // another thread may have taken the sample or decommitted meanwhile.
        for (;;) {
            if (!committed_) return VFW_E_NOT_COMMITTED;
            if (!free_.empty()) break;
            if (flags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            cv_.wait(lk);
        }
        s = free_.back();
        free_.pop_back();
        s->Reset();
        s->allocator_ = ComPtr<MemAllocator>(this);
    }
    // The sample is off the free list and not yet handed out, so it can be filled in without the
    // lock.
    s->SetTime(start, start ? stop : nullptr);
    if (!(flags & AM_GBF_NOTASYNCPOINT)) s->SetSyncPoint(true);
    if (flags & AM_GBF_PREVFRAMESKIPPED) s->SetDiscontinuity(true);
    s->AddRef();
    *sample = s;
    return S_OK;
}

HRESULT MemAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    std::lock_guard lk(mu_);
    // The search refuses samples that this allocator did not make, sub-samples among them.
    auto it = std::find(all_.begin(), all_.end(), sample);
    if (it == all_.end()) return E_INVALIDARG;
    free_.push_back(*it);
    // The last sample to return after a Decommit frees the whole pool, itself included.
    if (!committed_ && free_.size() == all_.size()) FreeLocked();
    cv_.notify_all();
    return S_OK;
}

int MemAllocator::Outstanding() const {
    std::lock_guard lk(mu_);
    return static_cast<int>(all_.size() - free_.size());
}

// The caller holds mu_ and has made sure that no sample is lent out, because the samples are
// deleted whatever their count.
void MemAllocator::FreeLocked() {
    for (MediaSample* s : all_) delete s;
    all_.clear();
    free_.clear();
    memory_.reset();
}

}  // namespace kiso::media

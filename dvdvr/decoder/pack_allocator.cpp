/*
 * Lends 2048-byte packs from a pool of reusable sample objects, each pointed at memory it does not
 * own. GetBuffer cuts the next pack from the current upstream buffer, with that buffer's actual
 * data length as its cursor, and goes on through GetSubSample; GetPackSample wraps the caller's
 * memory instead. Both get their object from TakeFree, and the sample's last Release brings it
 * back through ReturnSample. Commit must come first, since the queue starts out stopped; objects
 * that return while decommitted are parked until the next Commit.
 */
#include "dvdvr/decoder/pack_allocator.h"

#include <algorithm>

namespace kiso::playback {

using namespace com;
using media::ALLOCATOR_PROPERTIES;

// ------------------------------------------------------------ CPackSample

HRESULT CPackSample::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IMediaSample>(iid, this, out) || Offer<IUnknown>(iid, this, out)) return S_OK;
    return E_NOINTERFACE;
}

uint32_t CPackSample::Release() {
    const uint32_t left = refs_.Drop();
    if (left) return left;
    // Letting go of the parent here frees the upstream buffer with its last pack, not when this
    // object is next lent.
    ResetProperties();
    parent_.reset();
    if (!owner_) {
        delete this;
        return 0;
    }
    // `this` may be lent again at once: it is not touched after the hand-over.
    ComPtr<PackAllocator> owner = std::move(lent_from_);
    // The local reference keeps the allocator alive through this call. If it is the last one, the
    // allocator and this sample with it are destroyed when `owner` goes out of scope.
    if (owner) owner->ReturnSample(this);
    return 0;
}

void CPackSample::Lend(uint8_t* data, int32_t length) {
    ResetProperties();
    data_ = data;
    length_ = length;
}

HRESULT CPackSample::GetPointer(uint8_t** buffer) {
    if (!buffer) return E_POINTER;
    *buffer = data_;
    return S_OK;
}

HRESULT CPackSample::SetActualDataLength(int32_t length) {
    // Exactly 2048 is accepted; 2049 or a negative length leaves the old length in place.
    if (length < 0 || length > kBufferSize) return VFW_E_BUFFER_OVERFLOW;
    length_ = length;
    return S_OK;
}

// ---------------------------------------------------------- PackAllocator

ComPtr<PackAllocator> PackAllocator::Create(IMemAllocator* upstream, int32_t sample_count) {
    return ComPtr<PackAllocator>(new PackAllocator(upstream, sample_count));
}

// A count of zero or less becomes 1. sample_count_ is declared ahead of free_, so it is already
// set when it is passed to the queue.
PackAllocator::PackAllocator(IMemAllocator* upstream, int32_t sample_count)
    : sample_count_(std::max(sample_count, 1)), upstream_(upstream), free_(static_cast<size_t>(sample_count_)) {
    free_.Stop();  // nothing is lent before Commit
}

PackAllocator::~PackAllocator() {
    current_.reset();
    free_.Clear();
    // Lent samples hold a reference on the allocator: every sample is back.
    for (CPackSample* s : all_) delete s;
}

HRESULT PackAllocator::QueryInterface(const Guid& iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (Offer<IPackAllocator>(iid, this, out) || Offer<IMemAllocator>(iid, this, out) ||
        Offer<IUnknown>(iid, this, out))
        return S_OK;
    return E_NOINTERFACE;
}

uint32_t PackAllocator::Release() {
    const uint32_t left = refs_.Drop();
    if (!left) delete this;
    return left;
}

HRESULT PackAllocator::SetProperties(const ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES* actual) {
    return GetProperties(actual);
}

HRESULT PackAllocator::GetProperties(ALLOCATOR_PROPERTIES* props) {
    if (!props) return E_POINTER;
    *props = ALLOCATOR_PROPERTIES{1, CPackSample::kBufferSize, 1, 0};
    return S_OK;
}

// The objects are created once and start out parked; a Commit after a Decommit only moves the
// parked ones into the queue. Samples still lent from before are not in parked_ and join the queue
// when they are released.
HRESULT PackAllocator::Commit() {
    std::lock_guard lk(state_);
    if (committed_) return S_OK;
    if (all_.empty()) {
        all_.reserve(static_cast<size_t>(sample_count_));
        for (int32_t i = 0; i < sample_count_; ++i) {
            all_.push_back(new CPackSample(this));
            parked_.push_back(all_.back());
        }
    }
    free_.Restart();
    for (CPackSample* s : parked_) free_.Put(s, 0);
    parked_.clear();
    committed_ = true;
    return S_OK;
}

HRESULT PackAllocator::Decommit() {
    {
        std::lock_guard lk(state_);
        if (!committed_) return S_OK;
        committed_ = false;
        free_.Stop();  // ends every wait for a free sample
    }
    // Taken only after the queue is stopped: a GetBuffer call may hold carving_ while it waits in
    // TakeFree, and the stop makes it return. In the opposite order this call could wait on one
    // that is itself waiting for a free sample.
    std::lock_guard carve(carving_);
    current_.reset();
    return S_OK;
}

HRESULT PackAllocator::TakeFree(CPackSample** out) {
    for (;;) {
        switch (free_.Get(out, 1000)) {
            case media::QueueWait::Ok:
                (*out)->lent_.store(true, std::memory_order_relaxed);
                (*out)->lent_from_ = ComPtr<PackAllocator>(this);
                (*out)->refs_.Add();
                return S_OK;
            case media::QueueWait::Stopped:
                *out = nullptr;
                return VFW_E_NOT_COMMITTED;
            // The one-second limit only starts another wait, so the caller blocks until a sample
            // is free or the queue stops.
            case media::QueueWait::Timeout:
                break;
        }
    }
}

void PackAllocator::ReturnSample(CPackSample* s) {
    // One return per loan gets through; a repeat before the next loan finds false, so a sample
    // cannot sit in the queue twice.
    if (!s->lent_.exchange(false)) return;  // already free
    std::lock_guard lk(state_);
    // Under state_, committed_ cannot change between the test and the Put. A sample the queue does
    // not take is parked, not lost.
    if (!committed_ || free_.Put(s, 0) != media::QueueWait::Ok) parked_.push_back(s);
}

HRESULT PackAllocator::ReleaseBuffer(IMediaSample* sample) {
    if (!sample) return E_POINTER;
    CPackSample* s = nullptr;
    {
        // The lock ends with this block because ReturnSample locks the same non-recursive mutex.
        std::lock_guard lk(state_);
        auto it = std::find(all_.begin(), all_.end(), sample);
        if (it == all_.end()) return E_INVALIDARG;
        s = *it;
    }
    s->lent_from_.reset();
    ReturnSample(s);
    return S_OK;
}

HRESULT PackAllocator::GetSubSample(IMediaSample** sample, IMediaSample* parent, int32_t offset, int32_t length) {
    if (!sample) return E_FAIL;
    *sample = nullptr;
    // The sum is taken in 64 bits so that a large offset cannot wrap. With 4096 bytes in the
    // parent, offset 2048 and length 2048 pass, offset 2049 fails.
    if (!parent || offset < 0 || length < 0 || length > CPackSample::kBufferSize ||
        int64_t{parent->GetActualDataLength()} < int64_t{offset} + length)
        return E_FAIL;
    uint8_t* base = nullptr;
    if (Failed(parent->GetPointer(&base)) || !base) return E_FAIL;
    CPackSample* s = nullptr;
    if (HRESULT hr = TakeFree(&s); Failed(hr)) return hr;
    s->Lend(base + offset, length);
    s->parent_ = parent;
    // Must follow Lend, which clears the properties. Only the pack at offset 0 inherits the
    // parent's discontinuity, as later packs continue from it.
    if (offset == 0 && parent->IsDiscontinuity() == S_OK) s->SetDiscontinuity(true);
    *sample = s;
    return S_OK;
}

HRESULT PackAllocator::GetPackSample(IMediaSample** sample, uint8_t* data, int32_t size) {
    if (!sample) return E_FAIL;
    *sample = nullptr;
    if (size < 0 || size > CPackSample::kBufferSize || (!data && size)) return E_FAIL;
    CPackSample* s = nullptr;
    if (HRESULT hr = TakeFree(&s); Failed(hr)) return hr;
    s->Lend(data, size);
    *sample = s;
    return S_OK;
}

HRESULT PackAllocator::GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop, uint32_t flags) {
    if (!sample) return E_POINTER;
    *sample = nullptr;
    // Held for the whole call, waits included, so that concurrent callers get successive packs
    // that do not overlap.
    std::lock_guard carve(carving_);
    if (!upstream_) return E_FAIL;
    if (!current_) {
        if (HRESULT hr = upstream_->GetBuffer(current_.put(), start, stop, flags); Failed(hr)) return hr;
        if (!current_) return E_FAIL;
        current_->SetActualDataLength(0);
    }
    constexpr int32_t kPack = CPackSample::kBufferSize;
    const int32_t used = current_->GetActualDataLength();
    const int32_t size = current_->GetSize();
    if (size - used < kPack) {  // an upstream buffer smaller than a pack
        current_.reset();
        return VFW_E_BUFFER_OVERFLOW;
    }
    // Raised first because GetSubSample refuses a range beyond the parent's actual length. In a
    // 32768-byte buffer `used` runs 0, 2048 and so on to 30720; after that sixteenth pack nothing
    // more fits and current_ is dropped.
    current_->SetActualDataLength(used + kPack);
    HRESULT hr = GetSubSample(sample, current_.get(), used, kPack);
    if (Failed(hr)) {
        // Moves the cursor back, so the next call tries this same pack again and no gap is left.
        current_->SetActualDataLength(used);
        return hr;
    }
    // The next pack would not fit: the next call starts a new buffer.
    if (size - (used + kPack) < kPack) current_.reset();
    return S_OK;
}

int32_t PackAllocator::GetFreeCount() { return static_cast<int32_t>(free_.size()); }

}  // namespace kiso::playback

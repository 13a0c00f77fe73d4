/*
 * Moves each sample from the input pin to the output pin on the thread that called Receive. The
 * input pin hands samples to Receive, which gets a buffer from the output, lets the derived filter
 * fill it and delivers it, so a full buffer pool or slow downstream holds up the sender. End of
 * stream, flushes and new segments take the same path from input pin to filter to output pin,
 * without touching the data. The output's types are derived from the input's, so the input has to
 * be connected first.
 */
#include "platform/media/transform.h"

#include <algorithm>
#include <cstring>

namespace kiso::media {

using namespace com;

TransformFilter::TransformFilter(const Guid& clsid, std::string input_name, std::string output_name)
    : BaseFilter(clsid),
      input_(std::make_unique<InputPin>(this, std::move(input_name))),
      output_(std::make_unique<OutputPin>(this, std::move(output_name))) {}

TransformFilter::~TransformFilter() = default;

BasePin* TransformFilter::PinAt(int i) {
    return i == 0 ? static_cast<BasePin*>(input_.get()) : static_cast<BasePin*>(output_.get());
}
TransformFilter::InputPin& TransformFilter::input() { return *input_; }
TransformFilter::OutputPin& TransformFilter::output() { return *output_; }

// The size test comes before any write, so a false result leaves `out` unchanged. With no data the
// copy is skipped, but the length is still set to 0 and the times and flags still go over.
bool CopySample(IMediaSample* in, IMediaSample* out) {
    const int32_t length = in->GetActualDataLength();
    if (length > out->GetSize()) return false;
    uint8_t *src = nullptr, *dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    if (length > 0) std::memcpy(dst, src, static_cast<size_t>(length));
    out->SetActualDataLength(length);
    REFERENCE_TIME start = 0, stop = 0;
    // Buffers are reused, so an untimed input has to clear the time that an earlier use may have
    // left in `out`.
    if (Succeeded(in->GetTime(&start, &stop))) out->SetTime(&start, &stop);
    else out->SetTime(nullptr, nullptr);
    int64_t ms = 0, me = 0;
    if (Succeeded(in->GetMediaTime(&ms, &me))) out->SetMediaTime(&ms, &me);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetPreroll(in->IsPreroll() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    MediaType mt;
    if (in->GetMediaType(&mt) == S_OK) out->SetMediaType(&mt);
    out->SetStreamId(in->GetStreamId());
    return true;
}

HRESULT TransformFilter::Receive(IMediaSample* in) {
    ComPtr<IMediaSample> out;
    HRESULT hr = output_->GetDeliveryBuffer(out.put(), nullptr, nullptr, 0);
    // The allocator is decommitted while the filter is not streaming, so the sender is told of a
    // wrong state, not of an allocator detail.
    if (Failed(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    REFERENCE_TIME start = 0, stop = 0;
    if (Succeeded(in->GetTime(&start, &stop))) out->SetTime(&start, &stop);
    out->SetSyncPoint(in->IsSyncPoint() == S_OK);
    out->SetDiscontinuity(in->IsDiscontinuity() == S_OK);
    out->SetStreamId(in->GetStreamId());
    hr = Transform(in, out.get());
    if (hr != S_OK) return Failed(hr) ? hr : S_OK;  // S_FALSE: nothing to pass on
    return output_->Deliver(out.get());
}

HRESULT TransformFilter::InputEndOfStream() { return output_->DeliverEndOfStream(); }
void TransformFilter::InputBeginFlush() { output_->DeliverBeginFlush(); }
void TransformFilter::InputEndFlush() { output_->DeliverEndFlush(); }

HRESULT TransformFilter::InputPin::OnEndOfStream() { return owner_->InputEndOfStream(); }
void TransformFilter::InputPin::OnBeginFlush() { owner_->InputBeginFlush(); }
void TransformFilter::InputPin::OnEndFlush() { owner_->InputEndFlush(); }
void TransformFilter::InputPin::OnNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) {
    owner_->output().DeliverNewSegment(start, stop, rate);
}

HRESULT TransformFilter::OutputPin::GetMediaType(int index, MediaType* type) {
    if (!type) return E_POINTER;
    // Without an input there is nothing to derive types from, so the list is simply empty.
    if (!owner_->input().IsConnected()) return VFW_S_NO_MORE_ITEMS;
    return owner_->GetOutputType(index, type);
}

HRESULT TransformFilter::OutputPin::CheckMediaType(const MediaType& t) {
    if (!owner_->input().IsConnected()) return VFW_E_NOT_CONNECTED;
    return owner_->CheckTransform(owner_->input().media_type(), t);
}

HRESULT TransInPlaceFilter::CheckTransform(const MediaType& in, const MediaType& out) {
    return in.majortype == out.majortype && in.subtype == out.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TransInPlaceFilter::GetOutputType(int index, MediaType* out) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    *out = input().media_type();
    return S_OK;
}

HRESULT TransInPlaceFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
    ALLOCATOR_PROPERTIES want = *request;
    if (ComPtr<IMemAllocator> upstream = input().allocator()) {
        ALLOCATOR_PROPERTIES up{};
        upstream->GetProperties(&up);
        // The larger of both wishes wins for each value: a request of 1 buffer of 1000 bytes and
        // an upstream allocator with 3 of 4096 give 3 of 4096, so a full upstream sample fits when
        // it must be copied.
        want.cBuffers = std::max(want.cBuffers, up.cBuffers);
        want.cbBuffer = std::max(want.cbBuffer, up.cbBuffer);
    }
    if (want.cBuffers <= 0) want.cBuffers = 1;
    // With no size from either side the input type's sample size is used, and at least 1 byte, as
    // a zero size is no usable request.
    if (want.cbBuffer <= 0) want.cbBuffer = static_cast<int32_t>(std::max<uint32_t>(input().media_type().sample_size, 1));
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(&want, &actual);
}

HRESULT TransInPlaceFilter::Receive(IMediaSample* in) {
    // A writable sample travels on in the upstream's own buffer, with no copy and no output buffer
    // taken.
    if (!input().read_only()) {
        HRESULT hr = TransformInPlace(in);
        if (hr != S_OK) return Failed(hr) ? hr : S_OK;
        return output().Deliver(in);
    }
    ComPtr<IMediaSample> out;
    HRESULT hr = output().GetDeliveryBuffer(out.put(), nullptr, nullptr, 0);
    if (Failed(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    if (!CopySample(in, out.get())) return VFW_E_BUFFER_OVERFLOW;
    hr = TransformInPlace(out.get());
    if (hr != S_OK) return Failed(hr) ? hr : S_OK;
    return output().Deliver(out.get());
}

}  // namespace kiso::media

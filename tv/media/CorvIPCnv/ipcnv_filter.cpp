/*
 * Adapts the core to the media framework: it negotiates types and buffers, starts the core when
 * the filter leaves the stopped state, and wraps each framework sample in a MediaSample for the
 * transform. The core is not told of a new connection when it is made; SyncConnection reads the
 * input pin's current type just before a start or a snapshot request. Both callers hold the filter
 * lock while doing so, and the core takes its own lock inside it.
 */
#include "tv/media/CorvIPCnv/ipcnv_filter.h"

#include <algorithm>

#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::ipcnv {

namespace {

constexpr int32_t kIPCnvBuffers = 3;

// Negative sizes become 0, since a cast to size_t would turn them into huge lengths. A time counts
// as valid for exactly S_OK, not for other success codes.
MediaSample SampleView(media::IMediaSample* s) {
    MediaSample v;
    s->GetPointer(&v.data);
    v.size = static_cast<size_t>(std::max(s->GetSize(), 0));
    v.length = static_cast<size_t>(std::max(s->GetActualDataLength(), 0));
    v.timeValid = s->GetTime(&v.timeStart, &v.timeEnd) == com::S_OK;
    v.mediaTimeValid = s->GetMediaTime(&v.mediaTimeStart, &v.mediaTimeEnd) == com::S_OK;
    v.syncPoint = s->IsSyncPoint() == com::S_OK;
    return v;
}

}  // namespace

// A function-local static is built on first use, so the filter and the server entries share one
// set of counts regardless of initialization order.
com::ServerCounts& IPCnvServerCounts() {
    static com::ServerCounts counts;
    return counts;
}

CIPCnvFilter::CIPCnvFilter() : TransformFilter(CLSID_CorvaneIPCnv, "XForm In", "XForm Out") {
    IPCnvServerCounts().AddObject();
}

CIPCnvFilter::~CIPCnvFilter() { IPCnvServerCounts().ReleaseObject(); }

bool CIPCnvFilter::QueryExtra(const com::Guid& iid, void** out) {
    return com::Offer<tvapi::ISampleGrabber>(iid, this, out) || com::Offer<IIPCnvBlackFrames>(iid, this, out) ||
           com::Offer<tvapi::IIPCnvEnable>(iid, this, out);
}

void CIPCnvFilter::SyncConnection() {
    if (!input().IsConnected()) {
        core_.Disconnect();
        return;
    }
    // Pictures come with either video header (a decoder gives the second).
    const media::MediaType& t = input().media_type();
    // bmi points into one of these two copies, so they must live until the core has been given the
    // format.
    media::VIDEOINFOHEADER v;
    media::VIDEOINFOHEADER2 v2;
    const media::BITMAPINFOHEADER* bmi = nullptr;
    if (t.formattype == media::FORMAT_VideoInfo && media::Read(t.format, &v)) bmi = &v.bmiHeader;
    else if (t.formattype == media::FORMAT_VideoInfo2 && media::Read(t.format, &v2)) bmi = &v2.bmiHeader;
    // Still a connection, but without a format: the core then fails StartStreaming, and with it
    // Pause.
    if (!bmi) {
        core_.Connect(std::nullopt);
        return;
    }
    core_.Connect(VideoFormat{bmi->biWidth, bmi->biHeight, bmi->biBitCount});
}

com::HRESULT CIPCnvFilter::CheckInputType(const media::MediaType& in) {
    return in.subtype == media::MEDIASUBTYPE_YUY2 &&
                   (in.formattype == media::FORMAT_VideoInfo || in.formattype == media::FORMAT_VideoInfo2)
               ? com::S_OK
               : com::E_INVALIDARG;
}

// The input's type is the one output type on offer, at index 0.
com::HRESULT CIPCnvFilter::GetOutputType(int index, media::MediaType* out) {
    if (!input().IsConnected()) return com::E_UNEXPECTED;
    if (index < 0) return com::E_INVALIDARG;
    if (index > 0) return media::VFW_S_NO_MORE_ITEMS;
    *out = input().media_type();
    return com::S_OK;
}

com::HRESULT CIPCnvFilter::DecideBufferSize(media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) {
    if (!input().IsConnected()) return com::E_UNEXPECTED;
    if (!allocator || !request) return com::E_POINTER;
    media::ALLOCATOR_PROPERTIES want = *request;
    want.cBuffers = kIPCnvBuffers;
    want.cbBuffer = static_cast<int32_t>(input().media_type().sample_size);
    media::ALLOCATOR_PROPERTIES actual{};
    if (com::Failed(allocator->SetProperties(&want, &actual))) return com::E_FAIL;
    // An allocator may succeed and yet grant less than was asked for, so the actual values are
    // compared too.
    return actual.cBuffers < want.cBuffers || actual.cbBuffer < want.cbBuffer ? com::E_FAIL : com::S_OK;
}

com::HRESULT CIPCnvFilter::Pause() {
    std::lock_guard fl(filter_lock());
    // Pausing from the running state skips this, so the snapshot and the black frame count carry
    // on. The core has to be ready before the base class changes the state.
    if (state() == media::FilterState::Stopped) {
        SyncConnection();
        if (com::Failed(core_.StartStreaming())) return com::E_FAIL;
    }
    return TransformFilter::Pause();
}

void CIPCnvFilter::OnStateChanged(media::FilterState state) {
    if (state == media::FilterState::Stopped) core_.StopStreaming();
}

com::HRESULT CIPCnvFilter::Transform(media::IMediaSample* in, media::IMediaSample* out) {
    if (!in || !out) return com::E_POINTER;
    MediaSample src = SampleView(in);
    MediaSample dst{};
    out->GetPointer(&dst.data);
    dst.size = static_cast<size_t>(std::max(out->GetSize(), 0));
    const com::HRESULT hr = core_.Transform(&src, &dst);
    // A dropped sample returns here, before times, sync point or length are set on the output.
    if (hr != com::S_OK) return hr;
    // Only what the input carried exactly is passed on.
    if (dst.timeValid) out->SetTime(&dst.timeStart, &dst.timeEnd);
    else out->SetTime(nullptr, nullptr);
    if (dst.mediaTimeValid) out->SetMediaTime(&dst.mediaTimeStart, &dst.mediaTimeEnd);
    out->SetSyncPoint(dst.syncPoint);
    out->SetActualDataLength(static_cast<int32_t>(dst.length));
    return com::S_OK;
}

com::HRESULT CIPCnvFilter::SetBufferSamples(int32_t on) { return core_.SetBufferSamples(on); }

com::HRESULT CIPCnvFilter::GetCurrentBuffer(int32_t* size, uint8_t* buffer) {
    if (size) {
        // The filter lock covers just the sync; the core may sleep 20 ms when it has no snapshot,
        // and that wait must not hold up state changes.
        std::lock_guard fl(filter_lock());
        SyncConnection();
    }
    return core_.GetCurrentBuffer(size, buffer);
}

int32_t CreateIPCnvFilter(const com::Guid* iid, void** out) { return com::CreateOf<CIPCnvFilter>(iid, out); }

}  // namespace kiso::ipcnv

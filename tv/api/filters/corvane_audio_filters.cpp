#include "tv/api/filters/corvane_audio_filters.h"

#include <cstring>

#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::tvapi {

using namespace com;

HRESULT CorvaneMpegAudioPass::CheckInputType(const media::MediaType& in) {
    const bool mpeg = in.subtype == media::MEDIASUBTYPE_MPEG2_AUDIO || in.subtype == media::MEDIASUBTYPE_MPEG1AudioPayload ||
                      in.subtype == media::MEDIASUBTYPE_MPEG1Packet || in.subtype == media::MEDIASUBTYPE_MPEG1Audio;
    return in.majortype == media::MEDIATYPE_Audio && mpeg ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CorvaneAuralis::SetChannelSelect(uint8_t select) {
    if (select != kAuralisBoth && select != kAuralisLeft && select != kAuralisRight) return E_INVALIDARG;
    select_.store(select);
    return S_OK;
}

bool CorvaneAuralis::QueryExtra(const Guid& iid, void** out) { return Offer<IAuralisControl>(iid, this, out); }

HRESULT CorvaneAuralis::CheckInputType(const media::MediaType& in) {
    media::WAVEFORMATEX w;
    return in.majortype == media::MEDIATYPE_Audio && in.subtype == media::MEDIASUBTYPE_PCM &&
                   media::Read(in.format, &w) && w.wBitsPerSample == 16 && (w.nChannels == 1 || w.nChannels == 2)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CorvaneAuralis::TransformInPlace(media::IMediaSample* sample) {
    const uint8_t select = select_.load();
    media::WAVEFORMATEX w;
    if (select == kAuralisBoth || !media::Read(input().media_type().format, &w) || w.nChannels != 2) return S_OK;
    uint8_t* p = nullptr;
    if (Failed(sample->GetPointer(&p)) || !p) return S_OK;
    const int32_t n = sample->GetActualDataLength();
    // Each frame is left then right, two bytes each.
    const size_t from = select == kAuralisLeft ? 0 : 2, to = 2 - from;
    for (int32_t i = 0; i + 4 <= n; i += 4) std::memcpy(p + i + to, p + i + from, 2);
    return S_OK;
}

}  // namespace kiso::tvapi

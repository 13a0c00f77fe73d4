/*
 * Negotiates types and buffers for the PCM to DVD LPCM conversion and swaps the bytes as samples
 * arrive. CheckInputType decides which inputs may connect, GetOutputType builds the one offered
 * output type from the connected input's sample rate, and DecideBufferSize settles the buffers.
 * Receive tells the two kinds of input apart by the connected media type, not by the data.
 */
#include "dvdvr/encoder/lpcm_filter.h"

#include <utility>

#include "dvdvr/encoder/dvd_media_guids.h"
#include "platform/media/formats.h"

namespace kiso::vr {

using namespace com;
using namespace media;

namespace {
bool IsMpegAudioStream(const MediaType& t) {
    return t.majortype == MEDIATYPE_Stream && t.subtype == MEDIASUBTYPE_MPEG1Audio;
}
}  // namespace

void SwapSampleBytes(uint8_t* data, size_t length) {
    // Comparing i + 1 with length, not i with length - 1, keeps a length of 0 from wrapping;
    // length 5 swaps bytes 0-1 and 2-3.
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(data[i], data[i + 1]);
}

LPCMFilter::LPCMFilter() : TransformFilter(CLSID_LPCMFilter, "XForm In", "XForm Out") {}

HRESULT LPCMFilter::CheckInputType(const MediaType& in) {
    // Must come first: this type has another major type and would fail the audio check below.
    if (IsMpegAudioStream(in)) return S_OK;
    if (in.formattype != FORMAT_WaveFormatEx) {
        LogLine("Format not FORMAT_WaveFormatEx");
        return E_INVALIDARG;
    }
    if (in.majortype != MEDIATYPE_Audio) {
        LogLine("Not MEDIATYPE_Audio");
        return E_INVALIDARG;
    }
    if (in.subtype != MEDIASUBTYPE_PCM) {
        LogLine("Not MEDIASUBTYPE_PCM");
        return E_INVALIDARG;
    }
    return S_OK;
}

HRESULT LPCMFilter::CheckTransform(const MediaType&, const MediaType&) { return S_OK; }

HRESULT LPCMFilter::GetOutputType(int index, MediaType* out) {
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX in{};
    if (!Read(input().media_type().format, &in)) return E_UNEXPECTED;
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO;
    t.formattype = FORMAT_WaveFormatEx;
    t.fixed_size_samples = true;
    t.temporal_compression = false;
    t.sample_size = 2048;
    // Just the rate is taken from the input: 48000 gives 4 * 48000 = 192000 bytes per second for
    // 4-byte frames.
    t.format = ToBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, in.nSamplesPerSec, 4 * in.nSamplesPerSec, 4, 16, 0});
    *out = std::move(t);
    return S_OK;
}

HRESULT LPCMFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
    const ALLOCATOR_PROPERTIES want{96, 2048, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(&want, &got);
    if (Failed(hr)) return hr;
    return got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

HRESULT LPCMFilter::Receive(IMediaSample* in) {
    if (!IsMpegAudioStream(input().media_type())) {
        uint8_t* data = nullptr;
        if (Succeeded(in->GetPointer(&data)) && data) {
            const int32_t length = std::min(in->GetActualDataLength(), in->GetSize());
            // The test also guards the cast, which would turn a negative length into a huge count.
            if (length > 0) SwapSampleBytes(data, static_cast<size_t>(length));
        }
    }
    return output().Deliver(in);
}

}  // namespace kiso::vr

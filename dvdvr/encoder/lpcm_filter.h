// LPCMFilter: turns 16-bit little-endian PCM into DVD linear PCM by
// relabelling the stream and swapping the bytes of every sample, in place
// in the buffer it receives, which then travels on. An MPEG-1 audio stream
// is accepted as well and passes unchanged.
#pragma once

#include "platform/media/transform.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

class LPCMFilter final : public media::TransformFilter {
public:
    LPCMFilter();

protected:
    com::HRESULT CheckInputType(const media::MediaType& in) override;
    com::HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override;
    com::HRESULT GetOutputType(int index, media::MediaType* out) override;
    com::HRESULT DecideBufferSize(media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT Receive(media::IMediaSample* in) override;
};

// Swaps the two bytes of every whole 16-bit sample; an odd last byte stays.
void SwapSampleBytes(uint8_t* data, size_t length);

}  // namespace kiso::vr

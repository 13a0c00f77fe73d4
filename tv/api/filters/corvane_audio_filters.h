// The sound path's own filters of the play graphs: "Corvane Mpeg2->Mpeg1Audio"
// hands the MPEG audio of a program stream on to the MPEG audio decoder
// unchanged, and "Corvane Auralis" picks the channels of the decoded stereo
// sound (both as broadcast, the left (main) or the right (sub) channel on
// both sides).
#pragma once

#include <atomic>

#include "platform/media/transform.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

inline constexpr com::Guid CLSID_CorvaneMpeg2ToMpeg1Audio = com::MakeGuid("DCEB0369-6CCC-46C9-977D-4082C6277C54");
inline constexpr com::Guid CLSID_CorvaneAuralis = com::MakeGuid("5BA4A661-39A2-11D5-B4F8-00902751CABA");

class CorvaneMpegAudioPass final : public media::TransInPlaceFilter {
public:
    CorvaneMpegAudioPass() : TransInPlaceFilter(CLSID_CorvaneMpeg2ToMpeg1Audio, "In", "Out") {}

protected:
    com::HRESULT CheckInputType(const media::MediaType& in) override;
    com::HRESULT TransformInPlace(media::IMediaSample*) override { return com::S_OK; }
};

// Channel selections.
inline constexpr uint8_t kAuralisBoth = 0, kAuralisLeft = 3, kAuralisRight = 4;

class CorvaneAuralis final : public media::TransInPlaceFilter, public IAuralisControl {
public:
    CorvaneAuralis() : TransInPlaceFilter(CLSID_CorvaneAuralis, "Input", "Output") {}
    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return TransInPlaceFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return TransInPlaceFilter::AddRef(); }
    uint32_t Release() override { return TransInPlaceFilter::Release(); }

    // 0 as is, 3 left, 4 right; others E_INVALIDARG.
    com::HRESULT SetChannelSelect(uint8_t select) override;

protected:
    com::HRESULT CheckInputType(const media::MediaType& in) override;
    com::HRESULT TransformInPlace(media::IMediaSample* sample) override;
    bool QueryExtra(const com::Guid& iid, void** out) override;

private:
    std::atomic<uint8_t> select_{kAuralisBoth};
};

}  // namespace kiso::tvapi

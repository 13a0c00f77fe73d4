// The sound path's own filters of the play graphs: "Corvane Mpeg2->Mpeg1Audio"
// hands the MPEG audio of a program stream on to the MPEG audio decoder
// unchanged, from a queue of its own, so that the splitter is not held up
// by the sound while the video has not shown its first picture (a paused
// audio renderer holds the stream); "Corvane Auralis" picks the channels of
// the decoded stereo sound (both as broadcast, the left (main) or the right
// (sub) channel on both sides).
#pragma once

#include <atomic>
#include <memory>

#include "platform/media/filter_pins.h"
#include "tv/api/filters/stream_queue.h"

#include "platform/media/transform.h"
#include "tv/tv_filter_interfaces.h"

namespace kiso::tvapi {

inline constexpr com::Guid CLSID_CorvaneMpeg2ToMpeg1Audio = com::MakeGuid("DCEB0369-6CCC-46C9-977D-4082C6277C54");
inline constexpr com::Guid CLSID_CorvaneAuralis = com::MakeGuid("5BA4A661-39A2-11D5-B4F8-00902751CABA");

class CorvaneMpegAudioPass final : public media::BaseFilter, public media::PinOwner {
public:
    CorvaneMpegAudioPass();
    ~CorvaneMpegAudioPass() override;

    com::HRESULT CheckPinType(int pin, const media::MediaType& type) override;
    com::HRESULT PinType(int pin, int index, media::MediaType* type) override;
    com::HRESULT PinBufferSize(int pin, media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT PinReceive(int pin, media::IMediaSample* sample) override;
    com::HRESULT PinEndOfStream(int pin) override;
    void PinFlush(int pin, bool begin) override;
    void PinNewSegment(int pin, media::REFERENCE_TIME start, media::REFERENCE_TIME stop, double rate) override;

protected:
    int Pins() override { return 2; }
    media::BasePin* PinAt(int i) override;
    void OnStateChanged(media::FilterState state) override;
    void WakeStreaming() override;
    bool JoinThreads(uint32_t bound_ms) override;
    bool ThreadsRunning() override { return queue_.Running(); }

private:
    std::unique_ptr<media::OwnedInputPin> in_;
    std::unique_ptr<media::OwnedOutputPin> out_;
    StreamQueue queue_;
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

// The pack source at the head of the playback graph: the graph pushes
// 2048-byte program-stream packs into it through IVRSourceControl and the
// filter hands each, unchanged, to its video, audio or sub-picture output,
// each of which delivers on a thread of its own so that a blocking decoder
// does not stall the others. It forwards rate changes and sub-picture
// commands to the decoders as property sets, keeps the time line of the
// packs and the packs of the last whole I-picture for software stills.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>

#include "dvdvr/decoder/pack_router.h"
#include "dvdvr/decoder/pack_timeline.h"
#include "dvdvr/decoder/still_buffers.h"
#include "kiso/bitmap.h"
#include "platform/com/factory.h"
#include "platform/media/filter_base.h"
#include "platform/media/kiso_media.h"

namespace kiso::playback {

inline constexpr com::Guid CLSID_VRSource = com::MakeGuid("D4F08E1C-639D-41BD-B15A-E2AAD1A37EB9");

// Stream identifiers of the sub-picture control samples.
inline constexpr uint32_t kTimedClearingPackId = 0x3001;
inline constexpr uint32_t kPaletteSampleId = 0x3002;

class IVRSourceControl : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("BB8984C8-8F52-4A18-8339-1E0443FFC6F4");
    virtual com::HRESULT SetSubpictureComposite(int32_t on) = 0;
    // palette: the 16 entries of 4 bytes; otherwise a timed clear at `time`.
    virtual com::HRESULT QueueSubpictureControl(int32_t palette, media::REFERENCE_TIME time,
                                                const uint8_t* entries) = 0;
    // speed in thousandths of normal speed; 0 gives E_INVALIDARG.
    virtual com::HRESULT SetRate(int32_t speed) = 0;
    virtual com::HRESULT SetSpeed(int32_t speed) = 0;
    virtual com::HRESULT SetPosition(const media::REFERENCE_TIME* current, const media::REFERENCE_TIME* base,
                                     int32_t restart) = 0;
    virtual com::HRESULT SetPlayWindow(media::REFERENCE_TIME start, media::REFERENCE_TIME end) = 0;
    virtual com::HRESULT GetTimelineAnchor(media::REFERENCE_TIME* out) = 0;
    virtual com::HRESULT RestartPositionClock() = 0;
    virtual com::HRESULT SetLatency(int32_t ms) = 0;
    virtual com::HRESULT GetPosition(media::REFERENCE_TIME* out) = 0;
    virtual com::HRESULT Flush() = 0;
    virtual com::HRESULT DrainAndFlush() = 0;
    virtual com::HRESULT DrainAndEndStream() = 0;
    // The filter takes a reference of its own; the caller keeps its one.
    virtual com::HRESULT QueuePack(media::IMediaSample* pack, media::REFERENCE_TIME pts_base) = 0;
    virtual com::HRESULT SetFreeRunning(int32_t on) = 0;
    virtual com::HRESULT EnableRouting(int32_t on) = 0;
    // pts in 90 kHz units; 0 leaves the sample's times as they are.
    virtual com::HRESULT DeliverVideo(media::IMediaSample* sample, int64_t pts) = 0;
    virtual com::HRESULT DeliverAudio(media::IMediaSample* sample, int64_t pts) = 0;
    virtual com::HRESULT GrabStillPicture(BitmapPtr* out) = 0;
    virtual com::HRESULT HoldStill() = 0;

protected:
    ~IVRSourceControl() = default;
};

class VRSource final : public media::BaseFilter, public IVRSourceControl, public PackRouter::Sink {
public:
    static constexpr int kPinCount = 4;
    enum PinIndex { kVideoPin = 0, kAudioPin = 1, kSubPicturePin = 2, kSecondVideoPin = 3 };

    // dxva tells whether the outside video decoder renders through hardware.
    explicit VRSource(std::function<bool()> dxva = {});

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return BaseFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }
    com::HRESULT Stop() override;

    com::HRESULT SetSubpictureComposite(int32_t on) override;
    com::HRESULT QueueSubpictureControl(int32_t palette, media::REFERENCE_TIME time, const uint8_t* entries) override;
    com::HRESULT SetRate(int32_t speed) override;
    com::HRESULT SetSpeed(int32_t speed) override;
    com::HRESULT SetPosition(const media::REFERENCE_TIME* current, const media::REFERENCE_TIME* base,
                             int32_t restart) override;
    com::HRESULT SetPlayWindow(media::REFERENCE_TIME start, media::REFERENCE_TIME end) override;
    com::HRESULT GetTimelineAnchor(media::REFERENCE_TIME* out) override;
    com::HRESULT RestartPositionClock() override;
    com::HRESULT SetLatency(int32_t ms) override;
    com::HRESULT GetPosition(media::REFERENCE_TIME* out) override;
    com::HRESULT Flush() override;
    com::HRESULT DrainAndFlush() override;
    com::HRESULT DrainAndEndStream() override;
    com::HRESULT QueuePack(media::IMediaSample* pack, media::REFERENCE_TIME pts_base) override;
    com::HRESULT SetFreeRunning(int32_t on) override;
    com::HRESULT EnableRouting(int32_t on) override;
    com::HRESULT DeliverVideo(media::IMediaSample* sample, int64_t pts) override;
    com::HRESULT DeliverAudio(media::IMediaSample* sample, int64_t pts) override;
    com::HRESULT GrabStillPicture(BitmapPtr* out) override;
    com::HRESULT HoldStill() override;

    class PackPin;
    class SubPicturePin;

protected:
    ~VRSource() override;
    media::BasePin* PinAt(int index) override;
    int Pins() override { return kPinCount; }
    bool QueryExtra(const com::Guid& iid, void** out) override;
    void OnStateChanged(media::FilterState state) override;

    // PackRouter::Sink
    media::REFERENCE_TIME StreamTime() override { return BaseFilter::StreamTime(); }
    bool IsRunning() override { return state() == media::FilterState::Running; }
    void QueueOn(PackRoute route, com::ComPtr<media::IMediaSample> sample) override;

private:

    bool MakePins();
    void WaitForPinQueues();
    com::HRESULT FlushPins();
    com::HRESULT DeliverOn(int pin, media::IMediaSample* sample, int64_t pts);

    std::unique_ptr<PackPin> video_, audio_, second_video_;
    std::unique_ptr<SubPicturePin> subpicture_;
    std::atomic<bool> pins_made_{false};
    PackTimeline timeline_;
    StillBuffers stills_;
    std::unique_ptr<PackRouter> router_;  // last: its thread goes first
};

// The constant pack that clears what the sub-picture decoder shows.
const std::array<uint8_t, 2048>& TimedClearingPack();

const KisoRegFilter& VRSourceRegistration();
// Registers the class with its creator (which supplies the process's
// hardware-rendering setting) and the filter's registry entry.
com::HRESULT RegisterVRSource(KisoCreateFn create);
com::HRESULT UnregisterVRSource(KisoCreateFn create);

}  // namespace kiso::playback

// The audio level filter: a transform placed between the audio decoder and
// the audio renderer that passes decoded PCM through in place, except that
// it can play one channel of a stereo signal on both channels (dual-mono
// broadcasts) and can replace the next stretch of audio with silence. It
// swallows end of stream, so that the end of the audio never ends the graph.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/media/kiso_media.h"
#include "platform/media/transform.h"

namespace kiso::playback {

inline constexpr com::Guid CLSID_AudioAdjuster = com::MakeGuid("8833D865-9EF4-4A7E-A4AA-EB5049D1056A");

class IAudioAdjuster : public com::IUnknown {
public:
    static constexpr com::Guid kIid = com::MakeGuid("A9E69B49-69AB-4DFB-92D0-12876B942D93");
    // Silences the next `duration` (100 ns units) of audio.
    virtual com::HRESULT SetSilence(int64_t duration) = 0;
    // 0 left on both channels, 1 right on both, 2 unchanged; E_FAIL above 2.
    virtual com::HRESULT SetMonoMode(int32_t mode) = 0;
};

enum ChannelMode : int32_t { kLeftOnBoth = 0, kRightOnBoth = 1, kStereo = 2 };

class CAudioAdjusterFilter final : public media::TransInPlaceFilter, public IAudioAdjuster {
public:
    CAudioAdjusterFilter();

    com::HRESULT QueryInterface(const com::Guid& iid, void** out) override {
        return TransInPlaceFilter::QueryInterface(iid, out);
    }
    uint32_t AddRef() override { return TransInPlaceFilter::AddRef(); }
    uint32_t Release() override { return TransInPlaceFilter::Release(); }

    com::HRESULT SetSilence(int64_t duration) override;
    com::HRESULT SetMonoMode(int32_t mode) override;

    int64_t silence_left() const { return silence_left_.load(); }
    int32_t channel_mode() const { return channel_mode_.load(); }

protected:
    bool QueryExtra(const com::Guid& iid, void** out) override;
    com::HRESULT CheckInputType(const media::MediaType& in) override;
    com::HRESULT CheckTransform(const media::MediaType& in, const media::MediaType& out) override;
    com::HRESULT GetOutputType(int index, media::MediaType* out) override;
    com::HRESULT DecideBufferSize(media::IMemAllocator* allocator, media::ALLOCATOR_PROPERTIES* request) override;
    com::HRESULT TransformInPlace(media::IMediaSample* sample) override;
    com::HRESULT InputEndOfStream() override { return com::S_OK; }
    void InputBeginFlush() override;
    void InputEndFlush() override;
    void OnStateChanged(media::FilterState state) override;

private:
    void ApplyChannelMode(uint8_t* data, int32_t length) const;
    void ApplySilence(uint8_t* data, int32_t length);

    // Of the input, set when a transform is checked.
    std::atomic<int32_t> frame_size_{0};
    std::atomic<int32_t> sampling_rate_{0};
    std::atomic<int32_t> bits_{0};
    std::atomic<int32_t> channels_{0};
    std::atomic<bool> flushing_{false};
    std::atomic<int64_t> silence_left_{0};  // sample frames
    std::atomic<int32_t> channel_mode_{kStereo};
    bool streaming_ = false;  // filter lock
};

// The filter's entry for the filter registry: merit "do not use", so that
// no automatic graph building picks it.
const KisoRegFilter& AudioAdjusterRegistration();
// Adds the class to the class factories and the filter registry; the
// unregistering removes both.
com::HRESULT RegisterAudioAdjuster();
com::HRESULT UnregisterAudioAdjuster();

}  // namespace kiso::playback

/*
 * Edits PCM samples in place under two settings: TransformInPlace copies one channel over the
 * other, then clears the frames SetSilence asked for. CheckTransform records the input's format in
 * atomics that both steps and SetSilence read, so a silence request needs a checked input first;
 * with a rate of 0 it comes to no frames. flushing_ makes samples drop from the start of a flush
 * until its end or the next start of streaming. The registration functions enter the class and the
 * filter together and undo the first if the second fails.
 */
#include "dvdvr/decoder/audio_adjuster.h"

#include <algorithm>
#include <cstring>

#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::playback {

using namespace com;
using namespace media;

namespace {

constexpr Guid kMpeg1AudioSubtype = media::MEDIASUBTYPE_MPEG1Audio;
constexpr int32_t kBufferSize = 2048;

const KisoRegPinType kInputTypes[] = {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}};
const KisoRegPinType kOutputTypes[] = {{GUID_NULL, GUID_NULL}};
const KisoRegPin kPins[] = {{0, 1, kInputTypes}, {1, 1, kOutputTypes}};
const KisoRegFilter kRegistration = {CLSID_AudioAdjuster, "AudioAdjuster", nullptr, KISO_MERIT_DO_NOT_USE, 2, kPins};

}  // namespace

CAudioAdjusterFilter::CAudioAdjusterFilter() : TransInPlaceFilter(CLSID_AudioAdjuster, "XForm In", "XForm Out") {}

bool CAudioAdjusterFilter::QueryExtra(const Guid& iid, void** out) { return Offer<IAudioAdjuster>(iid, this, out); }

HRESULT CAudioAdjusterFilter::SetSilence(int64_t duration) {
    // The rate is cut to whole samples per millisecond first.
    const int64_t per_ms = sampling_rate_.load() / 1000;
    // A new request replaces what is left of the last one. Multiplying before dividing keeps
    // durations below a millisecond: 5000 units at 44 per ms are 22 frames.
    silence_left_.store(per_ms * duration / 10000);
    return S_OK;
}

HRESULT CAudioAdjusterFilter::SetMonoMode(int32_t mode) {
    if (mode < kLeftOnBoth || mode > kStereo) return E_FAIL;
    channel_mode_.store(mode);
    return S_OK;
}

HRESULT CAudioAdjusterFilter::CheckInputType(const MediaType& in) {
    // This type is accepted whatever its format block; without a wave format CheckTransform stores
    // zeros and the samples pass unchanged.
    if (in.majortype == MEDIATYPE_Stream && in.subtype == kMpeg1AudioSubtype) return S_OK;
    if (in.formattype == FORMAT_WaveFormatEx && in.majortype == MEDIATYPE_Audio && in.subtype == MEDIASUBTYPE_PCM)
        return S_OK;
    return E_INVALIDARG;
}

// Accepts every pair of types; its work is to record the input format for the later steps.
HRESULT CAudioAdjusterFilter::CheckTransform(const MediaType& in, const MediaType&) {
    WAVEFORMATEX wave;
    if (in.formattype == FORMAT_WaveFormatEx && Read(in.format, &wave)) {
        bits_.store(wave.wBitsPerSample);
        channels_.store(wave.nChannels);
        frame_size_.store(wave.wBitsPerSample * wave.nChannels / 8);
        sampling_rate_.store(static_cast<int32_t>(std::min<uint32_t>(wave.nSamplesPerSec, INT32_MAX)));
    } else {
        // Zeros switch off both edits: ApplyChannelMode wants 16 bits, and ApplySilence returns on
        // a frame size of 0.
        bits_.store(0);
        channels_.store(0);
        frame_size_.store(0);
        sampling_rate_.store(0);
    }
    return S_OK;
}

// Offers stereo PCM at the input's rate, 16-bit at index 0 and 8-bit at index 1. The rate is 0
// while the input has no readable wave format.
HRESULT CAudioAdjusterFilter::GetOutputType(int index, MediaType* out) {
    if (!out) return E_POINTER;
    if (index < 0 || index > 1) return VFW_S_NO_MORE_ITEMS;
    WAVEFORMATEX in_wave;
    const uint32_t rate = Read(input().media_type().format, &in_wave) ? in_wave.nSamplesPerSec : 0;
    const uint16_t bits = index == 0 ? 16 : 8;
    WAVEFORMATEX wave;
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 2;
    wave.nSamplesPerSec = rate;
    // For 16 bits this is 4 bytes a frame, so 48000 Hz gives 192000 bytes per second.
    wave.nBlockAlign = static_cast<uint16_t>(2 * bits / 8);
    wave.nAvgBytesPerSec = wave.nBlockAlign * rate;
    wave.wBitsPerSample = bits;
    wave.cbSize = 0;
    *out = MediaType{};
    out->majortype = MEDIATYPE_Audio;
    out->subtype = MEDIASUBTYPE_PCM;
    out->formattype = FORMAT_WaveFormatEx;
    out->sample_size = kBufferSize;
    out->format = ToBytes(wave);
    return S_OK;
}

HRESULT CAudioAdjusterFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) {
    if (!allocator) return E_POINTER;
    ALLOCATOR_PROPERTIES want{1, kBufferSize, 1, 0}, got{};
    HRESULT hr = allocator->SetProperties(&want, &got);
    if (Failed(hr)) return hr;
    // The allocator may grant other values than those asked for; more or larger buffers are fine,
    // fewer or smaller ones are refused.
    return got.cBuffers < want.cBuffers || got.cbBuffer < want.cbBuffer ? E_INVALIDARG : S_OK;
}

void CAudioAdjusterFilter::ApplyChannelMode(uint8_t* data, int32_t length) const {
    const int32_t mode = channel_mode_.load();
    // Only 16-bit stereo has a left and a right value to copy.
    if (mode == kStereo || bits_.load() != 16 || channels_.load() != 2) return;
    // Byte offsets within a 4-byte frame: left on both copies from 0 to 2, right on both from 2 to
    // 0.
    const size_t from = mode == kLeftOnBoth ? 0 : 2, to = 2 - from;
    // An incomplete frame at the end is left as it is.
    for (int32_t at = 0; at + 4 <= length; at += 4) std::memcpy(data + at + to, data + at + from, 2);
}

void CAudioAdjusterFilter::ApplySilence(uint8_t* data, int32_t length) {
    const int32_t frame_size = frame_size_.load();
    if (frame_size <= 0) return;
    const int64_t frames = length / frame_size;
    int64_t left = silence_left_.load();
    int64_t n = 0;
    // SetSilence may store a new count between the load and the update. The exchange then fails,
    // reloads left and the loop works n out again, so the new request isn't overwritten. With 700
    // frames left and buffers of 512, the first buffer clears 512 and the next 188.
    do {
        if (left <= 0) return;
        n = std::min(frames, left);
    } while (!silence_left_.compare_exchange_weak(left, left - n));
    std::memset(data, 0, static_cast<size_t>(n * frame_size));
}

HRESULT CAudioAdjusterFilter::TransformInPlace(IMediaSample* sample) {
    if (flushing_.load()) return S_FALSE;  // dropped
    uint8_t* data = nullptr;
    if (Failed(sample->GetPointer(&data)) || !data) return S_OK;
    const int32_t length = std::clamp(sample->GetActualDataLength(), 0, sample->GetSize());
    ApplyChannelMode(data, length);
    ApplySilence(data, length);
    return S_OK;
}

void CAudioAdjusterFilter::InputBeginFlush() {
    // The flag goes up before the base class starts its flush, so a transform running meanwhile
    // already drops its sample.
    flushing_.store(true);
    TransInPlaceFilter::InputBeginFlush();
}

void CAudioAdjusterFilter::InputEndFlush() {
    {
        // The flag is cleared under the streaming lock, which is released again before the base
        // class is called.
        std::lock_guard receive(streaming_lock());
        flushing_.store(false);
    }
    TransInPlaceFilter::InputEndFlush();
}

void CAudioAdjusterFilter::OnStateChanged(FilterState state) {
    if (state == FilterState::Stopped) {
        streaming_ = false;
        return;
    }
    // Clears a flush that a stop left open. Changes between non-stopped states don't come here, so
    // a flush under way in them goes on.
    if (!streaming_) flushing_.store(false);  // streaming starts
    streaming_ = true;
}

const KisoRegFilter& AudioAdjusterRegistration() { return kRegistration; }

HRESULT RegisterAudioAdjuster() {
    HRESULT hr = KisoCom_RegisterClass(&CLSID_AudioAdjuster, &CreateOf<CAudioAdjusterFilter>);
    if (Failed(hr)) return hr;
    hr = KisoMedia_RegisterFilter(nullptr, &kRegistration);
    // Takes the class back out, so that a failure leaves neither entry behind.
    if (Failed(hr)) KisoCom_UnregisterClass(&CLSID_AudioAdjuster, &CreateOf<CAudioAdjusterFilter>);
    return hr;
}

HRESULT UnregisterAudioAdjuster() {
    KisoMedia_UnregisterFilter(nullptr, &CLSID_AudioAdjuster);
    return KisoCom_UnregisterClass(&CLSID_AudioAdjuster, &CreateOf<CAudioAdjusterFilter>);
}

}  // namespace kiso::playback

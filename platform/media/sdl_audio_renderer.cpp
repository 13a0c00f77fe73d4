// The audio renderer on SDL2: 16-bit PCM queued to the audio device, with
// volume and balance applied to the samples. It is the graph's clock: the
// clock moves with the samples the device has played while it plays, and
// with the system clock while it has nothing to play or is paused.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/reference_clock.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"
#include "platform/media/renderer.h"
#include "platform/media/sdl_thread.h"

namespace kiso::media {
namespace {

using namespace com;

// At 48,000 Hz in 16-bit stereo, 192,000 bytes a second, this allows 96,000 queued bytes before
// DoRenderSample waits.
constexpr uint32_t kMaxQueuedMs = 500;

// What the device has played, shared by the renderer and its clock.
struct Playback {
    std::mutex mu;
    SDL_AudioDeviceID device = 0;
    int bytes_per_second = 0;
    uint64_t queued_bytes = 0;  // ever queued
    bool playing = false;
    // The clock's last reading and what it was taken from.
    REFERENCE_TIME last = 0, last_system = 0;
    uint64_t last_played = 0;
    bool started = false;

    // The caller holds mu. Without a device everything queued counts as played, which makes Now
    // follow the system clock.
    uint64_t PlayedLocked() {
        if (!device) return queued_bytes;
        const uint64_t waiting = SDL_GetQueuedAudioSize(device);
        return queued_bytes > waiting ? queued_bytes - waiting : 0;
    }
    // The first reading takes the system time; later ones add a difference to the last, so
    // changing between the two rules does not move the clock to another origin. At 192,000 bytes a
    // second, 19,200 more bytes played add 1,000,000 units, or 100 ms. Once the queue is empty,
    // played equals queued_bytes and system time carries the clock on.
    REFERENCE_TIME Now() {
        std::lock_guard lk(mu);
        const REFERENCE_TIME system = MonotonicNow();
        const uint64_t played = PlayedLocked();
        if (!started) {
            started = true;
            last = system;
        } else if (playing && bytes_per_second > 0 && played < queued_bytes) {
            last += static_cast<REFERENCE_TIME>((played - last_played) * kUnitsPerSecond / static_cast<uint64_t>(bytes_per_second));
        } else {
            last += system - last_system;
        }
        last_system = system;
        last_played = played;
        return last;
    }
};

// Counted apart from the renderer, so a client may keep the clock after the filter is gone; hence
// the shared Playback. The thread starts in the constructor's body, when the members it uses
// exist, and is stopped in the destructor's body before they go.
class AudioClock final : public ClockBase {
public:
    explicit AudioClock(std::shared_ptr<Playback> playback) : playback_(std::move(playback)) {
        timer_.Start("audio clock", [this] {
            while (!timer_.StopRequested()) {
                CheckAdvises();
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~AudioClock() override {
        timer_.RequestStop();
        timer_.Join(kDefaultStopBoundMs);
    }

protected:
    REFERENCE_TIME Now() override { return playback_->Now(); }

private:
    std::shared_ptr<Playback> playback_;
    WorkerThread timer_;
};

class SdlAudioRenderer final : public BaseRenderer, public IBasicAudio, public IRenderCounts {
public:
    SdlAudioRenderer()
        : BaseRenderer(CLSID_DSoundRender, "Audio Input pin (rendered)"),
          playback_(std::make_shared<Playback>()),
          clock_(ComPtr<AudioClock>(new AudioClock(playback_))),
          sdl_(SDL_INIT_AUDIO) {
        sdl_.SetAtEnd([this] { CloseDevice(); });
    }
    ~SdlAudioRenderer() override { sdl_.Quit(); }
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }

    // Hundredths of a decibel, 0 being full volume. The value is applied as samples are copied for
    // the queue, so sound already queued keeps its old level.
    HRESULT put_Volume(int32_t v) override {
        if (v > 0 || v < -10000) return E_INVALIDARG;
        volume_.store(v);
        return S_OK;
    }
    HRESULT get_Volume(int32_t* v) override {
        if (!v) return E_POINTER;
        *v = volume_.load();
        return S_OK;
    }
    HRESULT put_Balance(int32_t b) override {
        if (b < -10000 || b > 10000) return E_INVALIDARG;
        balance_.store(b);
        return S_OK;
    }
    HRESULT get_Balance(int32_t* b) override {
        if (!b) return E_POINTER;
        *b = balance_.load();
        return S_OK;
    }
    int64_t SamplesRendered() override { return samples_.load(); }
    int64_t AudioFramesRendered() override { return frames_.load(); }

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        // The clock is an object of its own, so the reference is added to it and not to the
        // renderer.
        if (iid == IReferenceClock::kIid) {
            clock_->AddRef();
            *out = static_cast<IReferenceClock*>(clock_.get());
            return true;
        }
        return BaseRenderer::QueryExtra(iid, out) || Offer<IBasicAudio>(iid, this, out) ||
               Offer<IRenderCounts>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType& t) override {
        WAVEFORMATEX w;
        return t.majortype == MEDIATYPE_Audio && t.subtype == MEDIASUBTYPE_PCM && Read(t.format, &w) &&
                       w.wBitsPerSample == 16 && w.nChannels >= 1 && w.nChannels <= 2 && w.nSamplesPerSec >= 8000 &&
                       w.nSamplesPerSec <= 192000
                   ? S_OK
                   : VFW_E_TYPE_NOT_ACCEPTED;
    }
    void OnStateChanged(FilterState s) override {
        // The order matters: the device is switched first, then a stop empties its queue, and the
        // base class comes last because it wakes a waiting sample. Emptying makes the dropped
        // bytes look played, but playing is already false by then, so the next reading adds system
        // time and only notes the new count.
        SetPlaying(s == FilterState::Running);
        if (s == FilterState::Stopped) {
            sdl_.Run([this] {
                std::lock_guard lk(playback_->mu);
                if (playback_->device) SDL_ClearQueuedAudio(playback_->device);
            });
        }
        BaseRenderer::OnStateChanged(s);
    }
    void OnDiscard(IMediaSample*) override {}

    HRESULT DoRenderSample(IMediaSample* s) override {
        WAVEFORMATEX w;
        if (!Read(input().media_type().format, &w)) return VFW_E_TYPE_NOT_ACCEPTED;
        uint8_t* data = nullptr;
        s->GetPointer(&data);
        // Cut down to whole sample frames: with 4-byte frames, 1,003 bytes become 1,000.
        const int32_t n = s->GetActualDataLength() / w.nBlockAlign * w.nBlockAlign;
        if (n <= 0) return S_OK;
        samples_.fetch_add(1);
        frames_.fetch_add(n / w.nBlockAlign);
        // Levels are applied to a copy, leaving the sample's own data as it came.
        buffer_.resize(static_cast<size_t>(n));
        std::memcpy(buffer_.data(), data, static_cast<size_t>(n));
        ApplyLevels(w.nChannels);
        bool opened = false;
        // Run must not be called with playback_->mu held, because EnsureDevice takes that lock on
        // the SDL thread while this thread waits for the answer.
        sdl_.Run([&] { opened = EnsureDevice(w); });
        if (!opened) return S_OK;  // no device: the samples count as played
        // Keep the device's queue short: wait while it holds enough.
        for (int i = 0; i < 2000 && state() == FilterState::Running; ++i) {
            uint64_t waiting = 0, limit = 0;
            {
                std::lock_guard lk(playback_->mu);
                waiting = SDL_GetQueuedAudioSize(playback_->device);
                limit = static_cast<uint64_t>(playback_->bytes_per_second) * kMaxQueuedMs / 1000;
            }
            if (waiting < limit) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard lk(playback_->mu);
        if (SDL_QueueAudio(playback_->device, buffer_.data(), static_cast<uint32_t>(n)) == 0)
            playback_->queued_bytes += static_cast<uint64_t>(n);
        return S_OK;
    }

private:
    // A volume of -2000 gives a gain of 0.1, so a sample of 10,000 becomes 1,000. A positive
    // balance lowers the left channel and a negative one the right: a balance of 2000 leaves the
    // right as it is and cuts the left to a tenth. Mono uses the volume alone.
    void ApplyLevels(int channels) {
        const int32_t volume = volume_.load(), balance = balance_.load();
        if (volume == 0 && balance == 0) return;
        const double gain = std::pow(10.0, volume / 2000.0);
        const double left = gain * (balance > 0 ? std::pow(10.0, -balance / 2000.0) : 1.0);
        const double right = gain * (balance < 0 ? std::pow(10.0, balance / 2000.0) : 1.0);
        const size_t count = buffer_.size() / 2;
        for (size_t i = 0; i < count; ++i) {
            int16_t v;
            std::memcpy(&v, buffer_.data() + i * 2, 2);
            const double g = channels == 2 ? (i % 2 ? right : left) : gain;
            v = static_cast<int16_t>(std::clamp(std::lround(v * g), -32768L, 32767L));
            std::memcpy(buffer_.data() + i * 2, &v, 2);
        }
    }

    void SetPlaying(bool playing) {
        // Called before the lock is taken, because Now locks the same mutex, which is not
        // recursive.
        playback_->Now();  // the clock's reading up to now by the old rule
        std::lock_guard lk(playback_->mu);
        playback_->playing = playing;
        if (playback_->device) SDL_PauseAudioDevice(playback_->device, playing ? 0 : 1);
    }

    // On the SDL thread.
    bool EnsureDevice(const WAVEFORMATEX& w) {
        std::lock_guard lk(playback_->mu);
        if (playback_->device && w.nSamplesPerSec == device_rate_ && w.nChannels == device_channels_) return true;
        if (playback_->device) SDL_CloseAudioDevice(playback_->device);
        playback_->device = 0;
        // The zeroed callback is what lets SDL_QueueAudio feed the device. Allowing no changes in
        // the open call makes SDL convert where the hardware differs, so the byte rate worked out
        // below fits what is queued.
        SDL_AudioSpec want{}, have{};
        want.freq = static_cast<int>(w.nSamplesPerSec);
        want.format = AUDIO_S16SYS;
        want.channels = static_cast<uint8_t>(w.nChannels);
        want.samples = 1024;
        playback_->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        // The device stays 0, so the next sample tries to open it again.
        if (!playback_->device) {
            LogLine("SDL audio: %s", SDL_GetError());
            return false;
        }
        device_rate_ = w.nSamplesPerSec;
        device_channels_ = w.nChannels;
        playback_->bytes_per_second = static_cast<int>(w.nSamplesPerSec) * w.nBlockAlign;
        // A new device has an empty queue, so both counts begin again together; an old last_played
        // would spoil the next difference in Now.
        playback_->queued_bytes = 0;
        playback_->last_played = 0;
        // SDL opens devices paused, so the current play state has to be applied to the new one.
        SDL_PauseAudioDevice(playback_->device, playback_->playing ? 0 : 1);
        return true;
    }
    void CloseDevice() {
        std::lock_guard lk(playback_->mu);
        if (playback_->device) SDL_CloseAudioDevice(playback_->device);
        playback_->device = 0;
    }

    // Must stay ahead of clock_: members are built in this order, and the clock is made from it.
    std::shared_ptr<Playback> playback_;
    ComPtr<AudioClock> clock_;
    SdlThread sdl_;
    std::vector<uint8_t> buffer_;
    uint32_t device_rate_ = 0, device_channels_ = 0;
    std::atomic<int32_t> volume_{0}, balance_{0};
    std::atomic<int64_t> samples_{0}, frames_{0};
};

}  // namespace

int32_t CreateSdlAudioRenderer(const Guid* iid, void** out) { return com::CreateOf<SdlAudioRenderer>(iid, out); }

}  // namespace kiso::media

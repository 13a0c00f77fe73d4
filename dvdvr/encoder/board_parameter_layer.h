// The board encoder module's table of board operations: tuning, TV sound,
// crossbar routes, picture values through the capture device, sound levels
// with their conversions between hundredths of a decibel (or percent) and
// board steps, encoder settings, sound coding and video options through the
// board control library. Each answers S_OK or a failure; a board call that
// fails, a missing entry and a filter not loaded all give E_FAIL.
#pragma once

#include <cstdint>
#include <memory>

#include "dvdvr/encoder/aver_binding.h"
#include "platform/media/analog.h"
#include "platform/media/interfaces.h"

namespace kiso::vr {

using com::ComPtr;
using com::HRESULT;

// The board's filters the module keeps between LoadEncoder and ReleaseGraph.
struct BoardFilters {
    ComPtr<media::IBaseFilter> device;
    ComPtr<media::IAMCrossbar> crossbar;
    ComPtr<media::IAMTVAudio> tv_audio;
    ComPtr<media::IBaseFilter> tuner;
    ComPtr<media::IBaseFilter> stream_filter;
    ComPtr<media::IBaseFilter> vbi_decoder;
};

// Video sources in the board's numbering.
inline constexpr uint32_t kBoardSourceTuner = 1, kBoardSourceComposite = 2, kBoardSourceSVideo = 3;
// Which routes RouteSource sets.
enum class RouteWhich : int { Video = 0, Audio = 1, Both = 2 };
// Sound levels.
enum class AudioLevel : int { Volume = 1, Balance = 2, Bass = 3, Treble = 4 };
// Encoder values.
enum class EncoderValue : int { TvSystem = 0, StreamType = 1, Gop = 2, Resolution = 3, BitRate = 4 };
// Sound coding values.
enum class AudioCoding : int { SampleRate = 0, BitRate = 1, Mode = 2 };
// Video options.
inline constexpr int kOptionCombFilter = 2, kOptionGhostReducer = 3;
// The picture value that answers the video decoder's horizontal lock.
inline constexpr int kPictureHorizontalLock = 100;

// Sound level conversions: hundredths of a decibel -10000..0 to and from
// volume steps, percent to balance steps, bass and treble to their steps.
constexpr int32_t VolumeToBoard(int32_t x) { return (x * 108 + 1080000) / 10000 - 84; }
constexpr int32_t VolumeFromBoard(int32_t v) { return (v * 10000 + 840000) / 108 - 10000; }
constexpr int32_t BalanceToBoard(int32_t x) { return x / 100; }
constexpr int32_t BalanceFromBoard(int32_t v) { return v * 100; }
constexpr int32_t ToneToBoard(int32_t x) { return (x * 31 + 3100) / 100 - 16; }
constexpr int32_t ToneFromBoard(int32_t v) { return (v * 100 + 1600) / 31 - 100; }

class BoardParameterLayer {
public:
    BoardParameterLayer(const BoardFilters& filters, const std::unique_ptr<AverBinding>& aver)
        : filters_(filters), aver_(aver) {}
    BoardParameterLayer(const BoardParameterLayer&) = delete;
    BoardParameterLayer& operator=(const BoardParameterLayer&) = delete;

    // Tunes the channel's entry of its table (E_INVALIDARG outside the plan).
    HRESULT TuneChannel(uint32_t channel, bool cable);
    HRESULT SetTvSound(int32_t mode);
    // The sound modes the broadcast offers, from the TV sound decoder.
    HRESULT AvailableTvSound(int32_t* modes);
    // Routes the crossbar's outputs to the inputs of a board source.
    HRESULT RouteSource(uint32_t source, RouteWhich which);
    // Picture values 0..4 of the video amplifier; kPictureHorizontalLock.
    HRESULT ReadPicture(int id, int32_t* value);
    HRESULT SetPicture(int id, int32_t value);
    HRESULT ReadAudio(AudioLevel level, int32_t* value);
    HRESULT SetAudio(AudioLevel level, int32_t value);
    HRESULT SetEncoder(EncoderValue what, uint32_t value);
    HRESULT SetAudioCoding(AudioCoding what, uint32_t value);
    HRESULT ReadVideoOption(int id, int32_t* on);
    HRESULT SetVideoOption(int id, int32_t on);
    HRESULT OptionsAvailable(int32_t* available);

private:
    // The entry's answer, or the failure value without a binding.
    template <typename Fn, typename... A>
    int Aver(Fn* AverEntries::*entry, int fail, A... args) const {
        return aver_ ? aver_->Call(aver_->fn().*entry, fail, args...) : fail;
    }

    const BoardFilters& filters_;
    const std::unique_ptr<AverBinding>& aver_;
};

}  // namespace kiso::vr

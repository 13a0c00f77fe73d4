// The simulated board. Every carrier of the channel plans is a station
// (narrowed by $KISO_HOME/board/stations when that file exists); a station
// plays $KISO_HOME/board/<carrier in kHz>.mpg in a loop when that file
// exists, else colour bars with the channel and the time of day and a tone,
// encoded live at the encoder settings. The composite and S-video inputs
// play "composite.mpg" and "svideo.mpg" likewise. A frequency without a
// station gives no signal, a black picture and silence. The output runs in
// real time; its time stamps never go back, across loops and switches.
//
// Faults come from Inject or from the file $KISO_HOME/board/inject, one a
// line: "signal-loss", "stalled-encoder", "fail <call name>",
// "firmware-delay <ms>".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/board/board.h"
#include "platform/board/carriers.h"
#include "platform/board/sink_list.h"

namespace kiso::board {

struct SimOptions {
    std::string folder;  // where the stations, programmes and the inject file lie
    bool real_time = true;
    int settle_ms = 50;  // from a tune to signal and lock
};

class SimBoard final : public Board {
public:
    explicit SimBoard(SimOptions options);
    ~SimBoard() override;

    std::string Name() const override { return "sim"; }
    int Init() override;
    void Free() override;
    bool FirmwareReady() override;
    int SetInput(Input input) override;
    Input GetInput() override;
    int Tune(uint32_t khz) override;
    uint32_t Frequency() override;
    bool SignalPresent() override;
    bool Locked() override;
    int SetTvSystem(TvSystem system) override;
    TvSystem GetTvSystem() override;
    int SetPicture(PictureControl control, int value) override;
    int GetPicture(PictureControl control, int* value) override;
    int SetSound(SoundControl control, int value) override;
    int GetSound(SoundControl control, int* value) override;
    int SetTvSoundMode(int mode) override;
    int GetTvSoundMode() override;
    int AvailableTvSoundModes() override;
    int SetOption(VideoOption option, int value) override;
    int GetOption(VideoOption option, int* value) override;
    bool OptionsAvailable() override;
    int SetEncoder(const EncoderSettings& settings) override;
    EncoderSettings GetEncoder() override;
    int SetCaptureSize(int width, int height) override;
    int SaveSettings() override;
    int Start() override;
    int Stop() override;
    Status GetStatus() override;
    int Subscribe(Output output, Sink sink) override;
    void Unsubscribe(int id) override;
    bool Enter(std::string_view call) override;
    std::vector<std::string> CallLog() override;
    void Inject(const Injections& injections) override;

    // What the output shows now.
    struct Source {
        enum Kind { Black, Pattern, File } kind = Black;
        std::string file;
        std::string caption;
        StationSound sound = StationSound::Stereo;
        bool operator==(const Source&) const = default;
    };

private:
    using Clock = std::chrono::steady_clock;

    bool Log(std::string entry);  // false when the call is made to fail
    void RefreshInjectionsLocked();
    Injections EffectiveLocked() const;
    std::optional<Station> StationLocked() const;
    bool SignalLocked(Clock::time_point now) const;
    Source CurrentSource();
    int TvSoundModeNow();

    void Run(EncoderSettings settings, TvSystem system, int capture_width, int capture_height);
    void WaitUntil(Clock::time_point until);  // or until Stop

    const SimOptions options_;

    std::mutex mu_;  // everything below up to the stream
    std::vector<Station> stations_;
    bool initialised_ = false;
    Clock::time_point init_time_{}, tune_time_{};
    Input input_ = Input::Tuner;
    uint32_t frequency_ = 91250;
    TvSystem system_ = TvSystem::NtscJapan;
    int picture_[5] = {128, 68, 0, 64, 0};
    int sound_[5] = {0, 84, 0, 0, 0};
    int tv_sound_mode_ = kSoundStereo;
    int options_bits_[4] = {0, 0, 0, 0};
    EncoderSettings encoder_;
    int capture_width_ = 720, capture_height_ = 480;
    std::vector<std::string> log_;
    Injections injected_, from_file_;
    int64_t inject_stamp_ = -1;

    SinkList sinks_;

    std::mutex run_mu_;  // Start and Stop
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::mutex wait_mu_;
    std::condition_variable wait_cv_;
    std::atomic<bool> stalled_{false};
    std::atomic<uint64_t> packs_{0}, frames_{0};
};

}  // namespace kiso::board

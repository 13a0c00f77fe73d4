// Encoding speed of the simulated board's live encoder (colour bars and a
// tone at 720x480 NTSC into DVD program-stream packs, one thread) in
// encoded seconds per wall second, against real time (1) and against
// `ffmpeg -target ntsc-dvd` encoding the same ten seconds of its own test
// pattern on one thread, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/board/live_encoder.h"
#include "platform/board/test_pattern.h"

namespace {

using namespace kiso::board;

constexpr int kFrames = 300;  // ten seconds at 29.97 pictures per second
constexpr double kSeconds = kFrames * 1001.0 / 30000.0;

// Seconds to encode the ten seconds; packs counted in `packs`.
double EncodeTenSeconds(size_t* packs) {
    EncoderSettings settings;
    settings.video_kbps = settings.video_peak_kbps = 6000;
    size_t count = 0;
    auto encoder = LiveEncoder::Open(settings, TvSystem::NtscJapan, [&](uint8_t*) { ++count; }, nullptr);
    if (!encoder) return -1;
    std::vector<int16_t> tone(2 * 1602);
    const auto start = std::chrono::steady_clock::now();
    int64_t sent = 0;
    for (int frame = 0; frame < kFrames; ++frame) {
        DrawPattern(encoder->Picture(), frame, "CH 1  12:00:00", false);
        encoder->EncodePicture();
        const int64_t due = int64_t{frame + 1} * 8008 / 5;
        const int n = static_cast<int>(due - sent);
        MakeTone(tone.data(), n, sent, StationSound::Stereo, kSoundStereo, false);
        encoder->EncodeSound(tone.data(), n);
        sent = due;
    }
    encoder->Finish();
    *packs = count;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeFfmpeg() {
    const std::string out = (std::filesystem::temp_directory_path() / "kiso-board-bench.mpg").string();
    const std::string command =
        "ffmpeg -v error -threads 1 -f lavfi -i testsrc2=size=720x480:rate=30000/1001:duration=" +
        std::to_string(kSeconds) +
        " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(kSeconds) +
        " -target ntsc-dvd -threads 1 -b:v 6000k -aspect 4:3 -y " + out + " >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::filesystem::remove(out);
    return rc == 0 ? seconds : -1;
}

void BM_BoardLiveEncode_720x480(benchmark::State& state) {
    double ours = 0;
    size_t packs = 0;
    for (auto _ : state) {
        const double t = EncodeTenSeconds(&packs);
        if (t < 0) {
            state.SkipWithError("the encoder did not open");
            return;
        }
        ours += t;
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["packs"] = static_cast<double>(packs);
    state.counters["encoded_s_per_wall_s"] = kSeconds / ours;
    state.counters["real_time"] = 1.0;
    if (const double ffmpeg = TimeFfmpeg(); ffmpeg > 0) state.counters["ffmpeg_encoded_s_per_wall_s"] = kSeconds / ffmpeg;
}
BENCHMARK(BM_BoardLiveEncode_720x480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// Multiplexes one minute of MPEG-2 video and Layer II audio into a DVD
// program stream, and times ffmpeg's and mplex's DVD multiplexers on the
// same material; the ratios are reported as counters (their time over ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/tests/es_units.h"
#include "codecs/stream_core.h"

namespace {

using kiso::mux::testing::Bytes;

constexpr int kRepeats = 30;  // the two-second fixtures, thirty times

// The same minute in two forms: split into units in memory for our multiplexer, and as two files
// for the external commands.
struct Material {
    Bytes video, audio;
    std::vector<StreamCoreUnit> video_units, audio_units;
    std::string dir;

    Material() {
        const std::string data = SOUNDCORE_TEST_DATA;
        Bytes v = kiso::mux::testing::ReadFile(data + "/video.m2v");
        Bytes a = kiso::mux::testing::ReadFile(data + "/audio.mp2");
        for (int i = 0; i < kRepeats; ++i) {
            video.insert(video.end(), v.begin(), v.end());
            audio.insert(audio.end(), a.begin(), a.end());
        }
        // Splitting waits until the loop is done and both buffers have reached their final size.
        video_units = kiso::mux::testing::SplitVideo(video);
        audio_units = kiso::mux::testing::SplitAudio(audio);
        dir = (std::filesystem::temp_directory_path() / "kiso-mux-bench").string();
        std::filesystem::create_directories(dir);
        kiso::mux::testing::WriteFile(dir + "/v.m2v", video);
        kiso::mux::testing::WriteFile(dir + "/a.mp2", audio);
    }
};

// The material is built on the first call and shared by the three benchmarks. Each calls this
// before its loop, so the reading, splitting and writing are not timed.
const Material& Get() {
    static const Material m;
    return m;
}

// A global because the output callback has no context argument. The benchmark zeroes it before
// each pass, so it ends with the output size of the last one.
int64_t g_bytes = 0;
// Takes the multiplexer's output and only adds up the lengths; nothing is copied or written to
// disk.
int32_t Count(StreamCoreUnit* units, int32_t count) {
    for (int32_t i = 0; i < count; ++i) g_bytes += units[i].length;
    return 0;
}

// One complete pass over the material. The options are given first, then the units are fed in
// turns, then the stream is ended. Returns true only when each checked call returned 0.
bool Multiplex(const Material& m) {
    const int32_t dvd = 1, rate_index = 11;
    // The entries hold the addresses of Count and of the two locals above, which stay alive until
    // the function returns. The 3 passed below must match the number of entries.
    const StreamCoreOption options[] = {{reinterpret_cast<const void*>(&Count), kMuxOptOutput},
                                        {&dvd, kMuxOptDvd},
                                        {&rate_index, kMuxOptAudioRateIndex}};
    if (KVK202000(options, 3) != 0 || KVK202010() != 0) return false;
    // A failed feed does not return early: the two closing calls still run, and ok remembers the
    // failure.
    bool ok = kiso::mux::testing::FeedInTurns(KVK202020, KVK202030, m.video_units, m.audio_units) == 0;
    ok &= KVK202040() == 0;
    KVK202050();
    return ok;
}

// Wall time of one run of a command, in seconds; negative when it failed.
double Time(const std::string& command) {
    auto start = std::chrono::steady_clock::now();
    // Output is discarded, so the commands must not redirect it themselves. The time covers the
    // shell and process start too.
    int rc = std::system((command + " >/dev/null 2>&1").c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

double Ffmpeg() {
    const std::string& d = Get().dir;
    // -c copy leaves only multiplexing to do, and -nostdin keeps ffmpeg from reading the terminal.
    // Unlike our pass, this one reads and writes files.
    return Time("ffmpeg -nostdin -v error -y -i " + d + "/v.m2v -i " + d + "/a.mp2 -c copy -f dvd " + d + "/ffmpeg.mpg");
}

double Mplex() {
    const std::string& d = Get().dir;
    return Time("mplex -v 0 -f 8 -o " + d + "/mplex.mpg " + d + "/v.m2v " + d + "/a.mp2");
}

void BM_SoundCoreB_DvdMinute(benchmark::State& state) {
    const Material& m = Get();
    // Static because the library may call this function several times while it looks for an
    // iteration count; the external tools then run only once.
    static const double ffmpeg = Ffmpeg(), mplex = Mplex();
    double ours = 0;
    for (auto _ : state) {
        g_bytes = 0;
        auto start = std::chrono::steady_clock::now();
        if (!Multiplex(m)) state.SkipWithError("the multiplexer failed");
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ours /= static_cast<double>(state.iterations());
    // Counts input bytes, video and audio together, whereas output_MB below is the size of the
    // resulting stream.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(m.video.size() + m.audio.size()));
    state.counters["output_MB"] = static_cast<double>(g_bytes) / 1e6;
    // A negative time marks a failed command, and its counter is then left out.
    if (ffmpeg > 0) state.counters["ffmpeg_over_ours"] = ffmpeg / ours;
    if (mplex > 0) state.counters["mplex_over_ours"] = mplex / ours;
}
BENCHMARK(BM_SoundCoreB_DvdMinute)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Ffmpeg_DvdMinute(benchmark::State& state) {
    // Called for its effect only: it puts the input files in place before the timed loop.
    Get();
    for (auto _ : state)
        if (Ffmpeg() < 0) state.SkipWithError("ffmpeg is not available");
}
BENCHMARK(BM_Ffmpeg_DvdMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Mplex_DvdMinute(benchmark::State& state) {
    Get();
    for (auto _ : state)
        if (Mplex() < 0) state.SkipWithError("mplex (mjpegtools) is not available");
}
BENCHMARK(BM_Mplex_DvdMinute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

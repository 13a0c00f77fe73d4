// Plays an MPEG-2 fixture, looped ten times, through the framework's own
// filters (file source, demultiplexer, decoders, null renderers, no clock)
// and decodes the same file with `ffmpeg -threads 1 -f null`; reports the
// time of each and their ratio (ours / ffmpeg).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/com/factory.h"
#include "platform/media/reference_filters.h"

namespace {

using namespace kiso::media;
using kiso::com::ComPtr;
using kiso::com::CreateInstance;
using Clock = std::chrono::steady_clock;

// Returns the path of the looped file, or an empty string when ffmpeg fails. MEDIA_BENCH_DATA must
// be a string literal, since it is joined to its neighbours at compile time.
std::string LoopedFixture() {
    const std::string out = (std::filesystem::temp_directory_path() / "kiso_media_bench.mpg").string();
    // -stream_loop 9 adds nine repeats to the first pass, ten in all. -c copy keeps the coded
    // pictures and sound as they are.
    const std::string cmd = "ffmpeg -v fatal -y -stream_loop 9 -i '" MEDIA_BENCH_DATA "/ntsc_ac3.mpg' -c copy -f dvd '" +
                            out + "'";
    return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// The returned pointer holds its own reference. In the calls below it is a temporary that lives
// until the whole ConnectDirect statement ends, so the raw pointer from get() stays valid.
ComPtr<IPin> Pin(IBaseFilter* f, const char* name) {
    ComPtr<IPin> p;
    f->FindPin(name, p.put());
    return p;
}

// One play through the graph; the number of video frames shown.
int64_t PlayOnce(const std::string& file) {
    // The graph and its filters are created anew on each call, so the measured time includes
    // building and connecting them as well as playing.
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IBaseFilter> source = CreateInstance<IBaseFilter>(CLSID_AsyncReader);
    ComPtr<IBaseFilter> demux = CreateInstance<IBaseFilter>(CLSID_MPEG2Splitter);
    ComPtr<IBaseFilter> video = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    ComPtr<IBaseFilter> audio = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    // The source gets its file before its output pin is looked up and connected.
    source.As<IFileSourceFilter>()->Load(file, nullptr);
    graph->AddFilter(source.get(), "source");
    graph->AddFilter(demux.get(), "demux");
    graph->AddFilter(video.get(), "video");
    graph->AddFilter(audio.get(), "audio");
    // This link is made before the demultiplexer's Video and Audio pins are looked up.
    graph->ConnectDirect(Pin(source.get(), "Output").get(), Pin(demux.get(), "Input").get(), nullptr);
    // The null renderers take any type, so the decoders are put in by hand.
    ComPtr<IBaseFilter> video_decoder = CreateInstance<IBaseFilter>(CLSID_KisoVideoDecoder);
    ComPtr<IBaseFilter> audio_decoder = CreateInstance<IBaseFilter>(CLSID_KisoAudioDecoder);
    graph->AddFilter(video_decoder.get(), "video decoder");
    graph->AddFilter(audio_decoder.get(), "audio decoder");
    // Each branch is joined from the demultiplexer downwards, so a decoder's input is connected
    // before its output.
    graph->ConnectDirect(Pin(demux.get(), "Video").get(), Pin(video_decoder.get(), "In").get(), nullptr);
    // Pins are found by exact name, and the two decoders differ: "In" and "Out" for video, "XForm
    // In" and "XForm Out" for audio.
    graph->ConnectDirect(Pin(demux.get(), "Audio").get(), Pin(audio_decoder.get(), "XForm In").get(), nullptr);
    graph->ConnectDirect(Pin(video_decoder.get(), "Out").get(), Pin(video.get(), "In").get(), nullptr);
    graph->ConnectDirect(Pin(audio_decoder.get(), "XForm Out").get(), Pin(audio.get(), "In").get(), nullptr);
    // Without a clock nothing waits for presentation times. With one, the result would measure the
    // length of the film and not the speed of the filters.
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    graph.As<IMediaControl>()->Run();
    int32_t code = 0;
    // Run starts the graph and the end has to be waited for, here for at most 600,000 ms, or ten
    // minutes.
    graph.As<IMediaEvent>()->WaitForCompletion(600000, &code);
    graph.As<IMediaControl>()->Stop();
    // Read after Stop and while the filters still exist. Only the video renderer is asked, so
    // audio samples are not counted.
    return video.As<IRenderCounts>()->SamplesRendered();
}

void BM_GraphPlaybackVsFfmpeg(benchmark::State& state) {
    // Must come before PlayOnce, which creates the filters by their class identifiers.
    RegisterReferenceFilters();
    const std::string file = LoopedFixture();
    if (file.empty()) {
        state.SkipWithError("ffmpeg could not make the looped fixture");
        return;
    }
    // With no stream selected, ffmpeg decodes both picture and sound and throws the result away,
    // which matches the two branches of the graph.
    const std::string ffmpeg = "ffmpeg -v fatal -threads 1 -i '" + file + "' -f null -";
    Clock::duration ours{}, theirs{};
    int64_t frames = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        // Both players run in each iteration, one after the other, so a slow spell of the machine
        // tends to touch both sums. frames keeps the count of the last play.
        frames = PlayOnce(file);
        auto t1 = Clock::now();
        // The time includes starting the process and opening the file.
        const int rc = std::system(ffmpeg.c_str());
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(rc);
        ours += t1 - t0;
        theirs += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    const double ours_ms = std::chrono::duration<double, std::milli>(ours).count() / n;
    const double theirs_ms = std::chrono::duration<double, std::milli>(theirs).count() / n;
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["ours_ms"] = ours_ms;
    state.counters["ffmpeg_ms"] = theirs_ms;
    // Below 1 means the graph was faster: 300 ms against 400 ms gives 0.75.
    state.counters["ratio"] = theirs_ms > 0 ? ours_ms / theirs_ms : 0;
    std::filesystem::remove(file);
}

}  // namespace

BENCHMARK(BM_GraphPlaybackVsFfmpeg)->Unit(benchmark::kMillisecond)->Iterations(3);

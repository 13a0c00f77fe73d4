// Encoding speed of the Layer II encoder module (SoundFilterA over its core,
// driven through its exports by the test host) against the twolame command
// line on the same minute of PCM; the ratio is reported as a counter (its
// time over ours).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/FilterShared/tests/test_host.h"
#include "codecs/dst_filter.h"
#include "platform/dynlib/dynlib.h"

namespace {

using kiso::dst::Guid;
// Pin numbers: passed to the module's calls, and kIn also indexes the host's pins array.
constexpr int32_t kIn = 0, kOut = 1;
constexpr uint32_t kRate = 48000;
// Bytes handed over per receive call. At four bytes per stereo frame this is 2304 frames, or two
// Layer II frames of 1152.
constexpr size_t kSample = 9216;

// Builds interleaved 16-bit stereo, 48000 * 60 * 4 = 11,520,000 bytes. The left channel carries
// 330 Hz and the right 440 Hz, both with a 2500 Hz tone added. The amplitudes sum to at most
// 12000, so the cast to int16_t cannot overflow.
std::vector<uint8_t> Minute() {
    std::vector<uint8_t> pcm(kRate * 60 * 4);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        const double t = static_cast<double>(i) / kRate;
        for (int c = 0; c < 2; ++c) {
            const auto v = static_cast<int16_t>(9000 * std::sin(2 * M_PI * (330.0 + 110 * c) * t) +
                                                3000 * std::sin(2 * M_PI * 2500.0 * t));
            // The low byte goes first. Frame 1 of the right channel, for instance, fills bytes 6
            // and 7.
            pcm[i * 4 + static_cast<size_t>(2 * c)] = static_cast<uint8_t>(v);
            pcm[i * 4 + static_cast<size_t>(2 * c) + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    return pcm;
}

// The minute is synthesised on the first call and kept, so the module and twolame read the same
// bytes.
const std::vector<uint8_t>& Pcm() {
    static const std::vector<uint8_t> pcm = Minute();
    return pcm;
}

// Drives the module by its exported functions. The pointers stay null until Load() succeeds, so
// EncodeMinute() may be called only after that. One loaded object can encode the minute
// repeatedly.
struct Encoder {
    kiso::dynlib::Library module, host;
    int32_t (*open)(int32_t*) = nullptr;
    int32_t (*check_input)(int32_t, const uint8_t*) = nullptr;
    int32_t (*connect)(int32_t, int32_t) = nullptr;
    int32_t (*set)(int32_t, Guid, uint32_t, const void*, uint32_t, const void*, uint32_t) = nullptr;
    int32_t (*start)() = nullptr;
    int32_t (*receive)(int32_t, const uint8_t*, int32_t) = nullptr;
    int32_t (*flush)(int32_t) = nullptr;
    int32_t (*stop)() = nullptr;
    kiso::dst::testing::HostState* state = nullptr;

    bool Load() {
        // The module binds to the test host linked beside it in this folder.
        const std::string dir = kiso::dynlib::ProgramDir() + "/dst-test-hosts";
        if (module.OpenIn(dir, "SoundFilterA.so") != kiso::dynlib::Result::Ok ||
            host.OpenIn(dir, "SoundHostA.so") != kiso::dynlib::Result::Ok)
            return false;
        kiso::dst::testing::StateFn state_fn = nullptr;
        bool ok = host.Function("TestHost_State", state_fn) == kiso::dynlib::Result::Ok;
        // The lookup stands before "&& ok", so it runs for each name even after a miss, and one
        // miss keeps ok false to the end.
        auto get = [&](const char* name, auto& fn) { ok = module.Function(name, fn) == kiso::dynlib::Result::Ok && ok; };
        get("Dst_Open", open);
        get("Dst_CheckInputMediaType", check_input);
        get("Dst_CompleteConnect", connect);
        get("Dst_Set", set);
        get("Dst_Start", start);
        get("Dst_Receive", receive);
        get("Dst_Flush", flush);
        get("Dst_Stop", stop);
        // The host's state is fetched only when every lookup succeeded; otherwise state stays null
        // and Load() returns false.
        if (ok) state = state_fn();
        return ok;
    }

    // One minute at 224 kbit/s with the DVD switch on; the encoded bytes.
    size_t EncodeMinute() {
        // The host's state outlives a single run, so it is reset first; buffer_size and the pin's
        // media type are filled in again after that.
        state->Reset();
        state->buffer_size = 9216;  // what the module asks for
        int32_t word = 0;
        open(&word);
        // Only the first 21 bytes are listed; the initialiser zeroes the rest of the 256 that are
        // passed to set.
        uint8_t settings[256] = {3, 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1};
        set(kOut, kiso::dst::kEncoderOutputPropertySet, kiso::dst::kPropSettings, nullptr, 0, settings, 256);
        // The type is a head of kMtHead bytes with the 20 format bytes behind it. The copies below
        // use fixed offsets and write up to byte 83, so kMtHead must be at least 64.
        std::vector<uint8_t> type(kiso::dst::kMtHead + 20, 0);
        // Written out by hand and not derived from kRate: a change of rate or channel layout in
        // Minute() has to be carried over here.
        const uint8_t format[20] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0, 4, 0, 16, 0};
        std::copy(kiso::dst::kMajorAudio.bytes, kiso::dst::kMajorAudio.bytes + 16, type.begin());
        std::copy(kiso::dst::kSubPcm.bytes, kiso::dst::kSubPcm.bytes + 16, type.begin() + 16);
        std::copy(kiso::dst::kFormatWave.bytes, kiso::dst::kFormatWave.bytes + 16, type.begin() + 44);
        // Equals the size of format. One byte is enough because the bytes around it are still zero
        // from the vector's fill.
        type[60] = 20;
        std::copy(format, format + 20, type.begin() + 64);
        // The module sees the type first, then the host's input pin gets the same bytes, and only
        // then are the two pins connected and streaming started.
        check_input(kIn, type.data());
        state->pins[kIn].media_type = type;
        connect(kIn, 0);
        connect(kOut, 0);
        start();
        const auto& pcm = Pcm();
        // 11,520,000 / 9216 is exactly 1250 calls. The min matters only if the length or kSample
        // changes and leaves a short last piece.
        for (size_t at = 0; at < pcm.size(); at += kSample)
            receive(kIn, pcm.data() + at, static_cast<int32_t>(std::min(kSample, pcm.size() - at)));
        // Flush follows the last receive and precedes stop. The samples are summed after both, so
        // output delivered by either call is counted.
        flush(kIn);
        stop();
        size_t bytes = 0;
        for (const auto& s : state->samples) bytes += s.size();
        return bytes;
    }
};

// Writes the PCM to a temporary folder and times one run of the command, process start and file
// access included. Returns seconds, or -1 when the command fails.
double TimeTwolame() {
    const std::string dir = (std::filesystem::temp_directory_path() / "kiso-encode-bench").string();
    std::filesystem::create_directories(dir);
    const auto& pcm = Pcm();
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before the command reads it and before the clock starts.
    std::ofstream(dir + "/in.raw", std::ios::binary).write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
    const std::string command = "twolame --quiet -r -s 48000 -N 2 -b 224 -m s " + dir + "/in.raw " + dir + "/out.mp2 >/dev/null 2>&1";
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(command.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return rc == 0 ? seconds : -1;
}

void BM_SoundFilterA_Minute(benchmark::State& state) {
    Encoder encoder;
    if (!encoder.Load()) {
        state.SkipWithError("SoundFilterA.so, TestHostA.so or SoundCoreA.so missing");
        return;
    }
    double ours = 0;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        bytes = encoder.EncodeMinute();
        // Kept beside the library's own timing because the ratio below needs the mean as a plain
        // number.
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ours /= static_cast<double>(state.iterations());
    state.counters["output_MB"] = static_cast<double>(bytes) / 1e6;
    // twolame runs once, after the measured loop. If it fails the counter is left out. With 1.2 s
    // for twolame and 0.4 s for the module it would read 3.
    if (const double twolame = TimeTwolame(); twolame > 0) state.counters["twolame_over_ours"] = twolame / ours;
}
BENCHMARK(BM_SoundFilterA_Minute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_TwolameCommand_Minute(benchmark::State& state) {
    for (auto _ : state)
        if (TimeTwolame() < 0) state.SkipWithError("twolame is not installed");
}
// Real time is needed here: the work happens in a child process, whose CPU time is not charged to
// this one.
BENCHMARK(BM_TwolameCommand_Minute)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

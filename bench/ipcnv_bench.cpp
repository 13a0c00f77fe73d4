// Interlace-to-progressive conversion of a 720 x 480 YUY2 picture against a
// memcpy of the same picture in the same run; the ratio is reported as a
// counter (memcpy's time over ours: 1 would mean conversion is free).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "tv/media/CorvIPCnv/ipcnv_core.h"

namespace {

using namespace kiso::ipcnv;

constexpr int32_t kWidth = 720;
constexpr int32_t kHeight = 480;
// YUY2 takes two bytes per pixel: 720 * 2 * 480 = 691,200 bytes.
constexpr size_t kImage = size_t(kWidth) * 2 * kHeight;

// Half the groups moving, as in a picture with motion.
std::vector<uint8_t> Picture() {
    // The fixed seed gives the same picture in each run, so results can be compared.
    std::mt19937 rng(1);
    std::vector<uint8_t> p(kImage);
    // Keeps values within 0 to 63, so two bytes never differ by more than 63.
    for (auto& b : p) b = static_cast<uint8_t>(rng() % 64);
    return p;
}

// Mean seconds for one copy over the given number of rounds. rounds must be above zero, as it is
// the divisor.
double MemcpySeconds(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int rounds) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(out.data(), in.data(), kImage);
        // Makes the compiler treat the copied bytes as read, so it cannot drop the repeated
        // copies.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / rounds;
}

void BM_IPCnvTransform720x480(benchmark::State& state) {
    CIPCnvCore core;
    core.Connect(VideoFormat{kWidth, kHeight, 16});
    if (core.StartStreaming() != S_OK) {
        state.SkipWithError("start failed");
        return;
    }
    std::vector<uint8_t> in = Picture(), out(kImage);
    MediaSample input, output;
    // The samples point into the two vectors, which must therefore keep their size and outlive the
    // loop.
    input.data = in.data();
    input.size = input.length = kImage;
    output.data = out.data();
    output.size = kImage;
    double ours = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(core.Transform(&input, &output));
        benchmark::ClobberMemory();
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    ours /= double(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
    // The 200 copies run after the loop on the same buffers, overwriting the converted picture. A
    // copy of 20 us against a conversion of 100 us gives 0.2.
    state.counters["memcpy_over_ours"] = MemcpySeconds(in, out, 200) / ours;
}
BENCHMARK(BM_IPCnvTransform720x480)->Unit(benchmark::kMicrosecond);

// The plain copy as a result of its own, with separate buffers; the counter above does not use it.
void BM_Memcpy720x480(benchmark::State& state) {
    const std::vector<uint8_t> in = Picture();
    std::vector<uint8_t> out(kImage);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), kImage);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kImage));
}
BENCHMARK(BM_Memcpy720x480)->Unit(benchmark::kMicrosecond);

}  // namespace

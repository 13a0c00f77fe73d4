// Loading and saving the largest navigation image the engine keeps.
#include <benchmark/benchmark.h>

#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/largest_disc.h"

namespace {

std::vector<uint8_t> LargestImage() {
    vr::ifo::CIfoManager m;
    vr::VrDiscHandle disc{};
    vr::ifo::testing::BuildLargestDisc(m);
    m.discHandle = &disc;
    std::vector<uint8_t> out(vr::ifo::kIfoImageMax);
    int32_t size = 0;
    m.SaveIfo(&disc, out.data(), &size);
    out.resize(size_t(size));
    return out;
}

void LoadLargestImage(benchmark::State& state) {
    const auto image = LargestImage();
    vr::VrDiscHandle disc{};
    vr::ifo::CIfoManager m;
    for (auto _ : state) benchmark::DoNotOptimize(m.LoadIfo(&disc, image.data(), int32_t(image.size()), 0, 0));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(LoadLargestImage)->Unit(benchmark::kMillisecond);

void SaveLargestImage(benchmark::State& state) {
    const auto image = LargestImage();
    vr::VrDiscHandle disc{};
    vr::ifo::CIfoManager m;
    m.LoadIfo(&disc, image.data(), int32_t(image.size()), 0, 0);
    std::vector<uint8_t> out(vr::ifo::kIfoImageMax);
    for (auto _ : state) {
        int32_t size = 0;
        m.dirty = 1;
        benchmark::DoNotOptimize(m.SaveIfo(&disc, out.data(), &size));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.size()));
}
BENCHMARK(SaveLargestImage)->Unit(benchmark::kMillisecond);

}  // namespace

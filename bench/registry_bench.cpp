// Registry reads and writes, as the viewer's settings store does them.
#include <benchmark/benchmark.h>

#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"

// Works in a temporary home, with the key and its value made before the loop, so only the lookup
// is timed. home is declared before k and so is destroyed after it.
static void BM_RegistryQueryDword(benchmark::State& state) {
    kiso::testing::TempHome home;
    kiso::reg::Key k;
    kiso::reg::Key::Create(kiso::reg::Root::CurrentUser, "Software\\Bench", k);
    k.SetDword("v", 42);
    uint32_t v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(k.QueryDword("v", v));
}
BENCHMARK(BM_RegistryQueryDword);

static void BM_RegistrySetDword(benchmark::State& state) {
    kiso::testing::TempHome home;
    kiso::reg::Key k;
    kiso::reg::Key::Create(kiso::reg::Root::CurrentUser, "Software\\Bench", k);
    uint32_t i = 0;
    // The counter goes up first, so each write stores a value different from the one before.
    for (auto _ : state) benchmark::DoNotOptimize(k.SetDword("v", ++i));
}
BENCHMARK(BM_RegistrySetDword);

// Creating 4,000 files in one folder through the UDF library's FS_ calls on
// an emulated DVD-RAM image. The figure is the time per create around the
// 4,000th file against the time per create around the 500th, measured in
// the same run: a create should cost the same in a large folder as in a
// small one (goal: a ratio under 1.5).
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"

#include <chrono>
#include <string>

namespace {

using kiso::bench::MountedImage;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 4000;
constexpr int kWindow = 100;  // creates timed around each mark

void BM_UdfCreateFilesInOneFolder(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    double at_500 = 0, at_4000 = 0;
    for (auto _ : state) {
        if (FS_CreateDirectory((m.drive + "\\MANY").c_str()) != 1) {
            state.SkipWithError("folder not made");
            return;
        }
        Clock::time_point window_start{};
        for (int i = 1; i <= kFiles; ++i) {
            if (i == 500 - kWindow + 1 || i == kFiles - kWindow + 1) window_start = Clock::now();
            std::string path = m.drive + "\\MANY\\FILE" + std::to_string(10000 + i) + ".DAT";
            FsFile* f = FS_Open(path.c_str(), 2);
            if (!f || FS_Close(f) != 1) {
                state.SkipWithError("create failed");
                return;
            }
            if (i == 500 || i == kFiles) {
                double per = std::chrono::duration<double, std::micro>(Clock::now() - window_start).count() / kWindow;
                (i == 500 ? at_500 : at_4000) = per;
            }
        }
    }
    state.counters["us_per_create_at_500"] = at_500;
    state.counters["us_per_create_at_4000"] = at_4000;
    state.counters["ratio_4000_to_500"] = at_500 > 0 ? at_4000 / at_500 : 0;
}
BENCHMARK(BM_UdfCreateFilesInOneFolder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

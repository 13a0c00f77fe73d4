// Creating 10,000 empty files in one folder through the UDF library's FS_
// calls on an emulated DVD-RAM image. The figure is the time per create of
// the last 500 files against the time per create of the first 500,
// measured in the same run: a create should cost the same in a large
// folder as in a small one (goal: a ratio of at most 1.5).
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"

#include <chrono>
#include <string>

namespace {

using kiso::bench::MountedImage;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 10000;
constexpr int kWindow = 500;  // creates timed at each end

void BM_UdfCreateFilesInOneFolder(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    double first = 0, last = 0;
    for (auto _ : state) {
        if (FS_CreateDirectory((m.drive + "\\MANY").c_str()) != 1) {
            state.SkipWithError("folder not made");
            return;
        }
        Clock::time_point window_start{};
        for (int i = 1; i <= kFiles; ++i) {
            if (i == 1 || i == kFiles - kWindow + 1) window_start = Clock::now();
            std::string path = m.drive + "\\MANY\\FILE" + std::to_string(10000 + i) + ".DAT";
            FsFile* f = FS_Open(path.c_str(), 2);
            if (!f || FS_Close(f) != 1) {
                state.SkipWithError("create failed");
                return;
            }
            if (i == kWindow || i == kFiles) {
                double per = std::chrono::duration<double, std::micro>(Clock::now() - window_start).count() / kWindow;
                (i == kWindow ? first : last) = per;
            }
        }
    }
    state.counters["us_per_create_first_500"] = first;
    state.counters["us_per_create_last_500"] = last;
    state.counters["ratio_last_to_first"] = first > 0 ? last / first : 0;
}
BENCHMARK(BM_UdfCreateFilesInOneFolder)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

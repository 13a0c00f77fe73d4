// Writing and reading a 1 GiB file through the UDF library's FS_ calls on
// an emulated DVD-RAM image, beside a plain copy of the same bytes into a
// file on the same disk: the ratio of the two rates is the figure.
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"
#include "platform/testing/temp_home.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileBytes = size_t(1) << 30;
constexpr size_t kChunk = size_t(1) << 20;
using kiso::bench::MountedImage;

std::vector<char> Chunk() {
    std::vector<char> b(kChunk);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>(i * 7 + (i >> 12));
    return b;
}

void BM_UdfWriteReadFile(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    auto chunk = Chunk();
    std::vector<char> back(kChunk);
    int n = 0;
    for (auto _ : state) {
        std::string path = m.drive + "\\FILE" + std::to_string(n++) + ".BIN";
        FsFile* f = FS_Open(path.c_str(), 2);
        if (!f) {
            state.SkipWithError("open failed");
            return;
        }
        size_t moved = 0;
        for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileWrite(f, chunk.data(), kChunk));
        FS_FileSeek(f, 0, 0, 0);
        for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileRead(f, back.data(), kChunk));
        if (moved != 2 * kFileBytes) state.SkipWithError("short write or read");
        FS_Close(f);
        FS_FileRemove(path.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes) * 2);
}
BENCHMARK(BM_UdfWriteReadFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainWriteReadFile(benchmark::State& state) {
    kiso::testing::TempHome home;
    auto chunk = Chunk();
    std::vector<char> back(kChunk);
    const std::string path = home.path() + "/plain.bin";
    for (auto _ : state) {
        std::FILE* f = std::fopen(path.c_str(), "w+b");
        if (!f) {
            state.SkipWithError("open failed");
            return;
        }
        for (size_t done = 0; done < kFileBytes; done += kChunk) std::fwrite(chunk.data(), 1, kChunk, f);
        std::fflush(f);
        std::fseek(f, 0, SEEK_SET);
        for (size_t done = 0; done < kFileBytes; done += kChunk) benchmark::DoNotOptimize(std::fread(back.data(), 1, kChunk, f));
        std::fclose(f);
        std::remove(path.c_str());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes) * 2);
}
BENCHMARK(BM_PlainWriteReadFile)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

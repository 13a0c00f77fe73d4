// Writing and reading a 1 GiB file through the UDF library's FS_ calls on
// an emulated, sparse, full-size DVD-RAM image, beside a plain copy of the
// same bytes into a file on the same disk: the ratios of the two times, for
// the writes and for the reads, are the figures.
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"

#include <chrono>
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

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The file written and read back in 1 MiB calls through the library, then
// the same bytes through stdio into a plain file on the same disk. Ratios
// are plain time / library time: 1 is as fast as the plain file. Both files
// stay in the page cache; neither write waits for the disk.
void BM_UdfFileVsPlainFile(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    auto chunk = Chunk();
    std::vector<char> back(kChunk);
    const std::string plain = m.home.path() + "/plain.bin";
    double udf_write = 0, udf_read = 0, plain_write = 0, plain_read = 0;
    int n = 0;
    for (auto _ : state) {
        std::string path = m.drive + "\\FILE" + std::to_string(n++) + ".BIN";
        FsFile* f = FS_Open(path.c_str(), 2);
        if (!f) {
            state.SkipWithError("open failed");
            return;
        }
        size_t moved = 0;
        // Each write starts with no dirty pages of the other's waiting.
        ::sync();
        auto t0 = Clock::now();
        for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileWrite(f, chunk.data(), kChunk));
        auto t1 = Clock::now();
        FS_FileSeek(f, 0, 0, 0);
        for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileRead(f, back.data(), kChunk));
        auto t2 = Clock::now();
        FS_Close(f);
        FS_FileRemove(path.c_str());
        if (moved != 2 * kFileBytes) state.SkipWithError("short write or read");

        std::FILE* p = std::fopen(plain.c_str(), "w+b");
        if (!p) {
            state.SkipWithError("open failed");
            return;
        }
        ::sync();
        auto t3 = Clock::now();
        for (size_t done = 0; done < kFileBytes; done += kChunk) std::fwrite(chunk.data(), 1, kChunk, p);
        std::fflush(p);
        auto t4 = Clock::now();
        std::fseek(p, 0, SEEK_SET);
        for (size_t done = 0; done < kFileBytes; done += kChunk) benchmark::DoNotOptimize(std::fread(back.data(), 1, kChunk, p));
        auto t5 = Clock::now();
        std::fclose(p);
        std::remove(plain.c_str());
        udf_write += Ms(t1 - t0);
        udf_read += Ms(t2 - t1);
        plain_write += Ms(t4 - t3);
        plain_read += Ms(t5 - t4);
    }
    const double it = static_cast<double>(state.iterations());
    state.counters["udf_write_ms"] = udf_write / it;
    state.counters["udf_read_ms"] = udf_read / it;
    state.counters["plain_write_ms"] = plain_write / it;
    state.counters["plain_read_ms"] = plain_read / it;
    state.counters["write_ratio"] = udf_write > 0 ? plain_write / udf_write : 0;
    state.counters["read_ratio"] = udf_read > 0 ? plain_read / udf_read : 0;
    state.counters["ratio"] = udf_write + udf_read > 0 ? (plain_write + plain_read) / (udf_write + udf_read) : 0;
}
BENCHMARK(BM_UdfFileVsPlainFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

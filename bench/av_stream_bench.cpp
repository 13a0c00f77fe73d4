// The AV write stream's sustained rate on an image file: a 512 MiB
// recording queued with AV_Write as fast as the caller can hand it over
// and flushed to the emulated disc, beside a plain sequential write of the
// same bytes into a file on the same disk.
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"
#include "platform/testing/temp_home.h"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kSectors = 512 * 512;  // 512 MiB
constexpr uint32_t kStep = 256;           // sectors per call, a few VOBUs
constexpr size_t kSector = 2048;
using kiso::bench::MountedImage;

std::vector<uint8_t> Chunk() {
    std::vector<uint8_t> b(size_t(kStep) * kSector);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    return b;
}

void BM_AvWriteStream(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    FS_CreateDirectory((m.drive + "\\DVD_RTAV").c_str());
    auto chunk = Chunk();
    int n = 0;
    for (auto _ : state) {
        std::string path = m.drive + "\\DVD_RTAV\\VR_MOVIE" + std::to_string(n++) + ".VRO";
        FsFile* f = FS_Open(path.c_str(), 0x102);
        if (!f || AV_InitWrite(f, 10080, nullptr, 0) != 1) {
            state.SkipWithError("stream set-up failed");
            return;
        }
        uint64_t taken = 0;
        for (uint32_t done = 0; done < kSectors; done += kStep) taken += uint64_t(AV_Write(f, chunk.data(), kStep));
        if (taken != kSectors || AV_Flush(f, 2) != 1) state.SkipWithError("short stream");
        FS_Close(f);
        state.PauseTiming();
        FS_FileRemove(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSectors) * int64_t(kSector));
}
BENCHMARK(BM_AvWriteStream)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlainSequentialWrite(benchmark::State& state) {
    kiso::testing::TempHome home;
    auto chunk = Chunk();
    const std::string path = home.path() + "/plain.bin";
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        if (fd < 0) {
            state.SkipWithError("open failed");
            return;
        }
        uint64_t written = 0;
        for (uint32_t done = 0; done < kSectors; done += kStep) {
            ssize_t w = ::write(fd, chunk.data(), chunk.size());
            if (w > 0) written += uint64_t(w);
        }
        ::close(fd);
        if (written != uint64_t(kSectors) * kSector) state.SkipWithError("short write");
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSectors) * int64_t(kSector));
}
BENCHMARK(BM_PlainSequentialWrite)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

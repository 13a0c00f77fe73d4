// Writing and reading a 1 GiB file through the UDF library's FS_ calls on
// an emulated, sparse, full-size DVD-RAM image, beside a plain copy of the
// same bytes into a file on the same disk: the ratios of the two times, for
// the writes and for the reads, are the figures.
#include <benchmark/benchmark.h>

#include "bench/udf_bench_image.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

// Makes what was written durable: the file's bytes reach the disk.
void Persist(int fd) {
    if (fd >= 0) ::fsync(fd);
}

struct Times {
    double write = 0, read = 0;
};

// The file written in 1 MiB calls through the library, closed and made
// durable (the image file synced), then opened again and read back.
bool UdfRound(int image_fd, const std::string& path, const std::vector<char>& chunk,
              std::vector<char>& back, Times& t) {
    auto t0 = Clock::now();
    FsFile* f = FS_Open(path.c_str(), 2);
    if (!f) return false;
    size_t moved = 0;
    for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileWrite(f, chunk.data(), kChunk));
    FS_Close(f);
    Persist(image_fd);
    auto t1 = Clock::now();
    f = FS_Open(path.c_str(), 1);
    if (!f) return false;
    for (size_t done = 0; done < kFileBytes; done += kChunk) moved += size_t(FS_FileRead(f, back.data(), kChunk));
    FS_Close(f);
    auto t2 = Clock::now();
    t.write += Ms(t1 - t0);
    t.read += Ms(t2 - t1);
    return moved == 2 * kFileBytes;
}

// The same bytes through stdio into a new plain file on the same disk,
// made durable the same way, then opened again and read back.
bool PlainRound(const std::string& path, const std::vector<char>& chunk, std::vector<char>& back, Times& t) {
    auto t0 = Clock::now();
    std::FILE* p = std::fopen(path.c_str(), "wb");
    if (!p) return false;
    size_t moved = 0;
    for (size_t done = 0; done < kFileBytes; done += kChunk) moved += std::fwrite(chunk.data(), 1, kChunk, p);
    std::fflush(p);
    Persist(::fileno(p));
    std::fclose(p);
    auto t1 = Clock::now();
    p = std::fopen(path.c_str(), "rb");
    if (!p) return false;
    for (size_t done = 0; done < kFileBytes; done += kChunk) moved += std::fread(back.data(), 1, kChunk, p);
    std::fclose(p);
    auto t2 = Clock::now();
    std::remove(path.c_str());
    t.write += Ms(t1 - t0);
    t.read += Ms(t2 - t1);
    return moved == 2 * kFileBytes;
}

// Ratios are plain time / library time: 1 is as fast as the plain file.
// Each write counts until its bytes are on the disk (fsync), so that
// neither side's figure hangs on how many dirty pages the other left
// behind. Both write where the host's disk holds nothing yet: every round
// makes a new file of the image (the earlier ones stay, so their room is
// not used again) and a new plain file. Each read is of a file just
// written, from the page cache. The two sides take turns going first.
void BM_UdfFileVsPlainFile(benchmark::State& state) {
    MountedImage m;
    if (m.drive.empty()) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    const int image_fd = ::open(m.image.c_str(), O_RDONLY);
    auto chunk = Chunk();
    std::vector<char> back(kChunk);
    const std::string plain = m.home.path() + "/plain.bin";
    Times udf, host;
    int n = 0;
    for (auto _ : state) {
        const std::string path = m.drive + "\\FILE" + std::to_string(n) + ".BIN";
        ::sync();
        const bool udf_first = n++ % 2 == 0;
        bool ok = true;
        if (udf_first) ok = UdfRound(image_fd, path, chunk, back, udf) && ok;
        ok = PlainRound(plain, chunk, back, host) && ok;
        if (!udf_first) ok = UdfRound(image_fd, path, chunk, back, udf) && ok;
        if (!ok) {
            state.SkipWithError("open failed, or a short write or read");
            break;
        }
    }
    if (image_fd >= 0) ::close(image_fd);
    const double it = static_cast<double>(state.iterations());
    state.counters["udf_write_ms"] = udf.write / it;
    state.counters["udf_read_ms"] = udf.read / it;
    state.counters["plain_write_ms"] = host.write / it;
    state.counters["plain_read_ms"] = host.read / it;
    state.counters["write_ratio"] = udf.write > 0 ? host.write / udf.write : 0;
    state.counters["read_ratio"] = udf.read > 0 ? host.read / udf.read : 0;
    state.counters["ratio"] = udf.write + udf.read > 0 ? (host.write + host.read) / (udf.write + udf.read) : 0;
}
// Three rounds: three files of 1 GiB fit the 4.7 GB image.
BENCHMARK(BM_UdfFileVsPlainFile)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

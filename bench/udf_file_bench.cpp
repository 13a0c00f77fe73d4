// Writing and reading a 1 GiB file through the UDF library's FS_ calls on
// an emulated DVD-RAM image, beside a plain copy of the same bytes into a
// file on the same disk: the ratio of the two rates is the figure.
#include <benchmark/benchmark.h>

#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/library_frame.h"
#include "dvdvr/udf/qelavudf.h"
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
constexpr off_t kDiscBytes = off_t(2295104) * 2048;

// A formatted image in an emulated drive, mounted; empty `drive` when it
// cannot be made (udftools missing).
struct MountedImage {
    MountedImage() {
        image = home.path() + "/disc.img";
        std::ofstream(image).flush();
        if (::truncate(image.c_str(), kDiscBytes) != 0) return;
        std::string cmd = "mkudffs --media-type=dvdram --udfrev=2.00 '" + image + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return;
        ::setenv(kiso::udf::kEmulatedDrivesEnv, image.c_str(), 1);
        if (!kiso::udf::Frame::Attach() || FS_Initialize() <= 0) return;
        kiso::udf::DriveList::Get().ForEach([&](kiso::udf::DriveDevice& d) {
            if (d.path == image) drive = std::string(1, char('A' + d.drive_index)) + ":";
        });
        if (!drive.empty() && FS_Mount(drive.c_str(), 0) != 1) drive.clear();
    }
    ~MountedImage() {
        kiso::udf::Frame::Detach();
        ::unsetenv(kiso::udf::kEmulatedDrivesEnv);
    }
    kiso::testing::TempHome home;
    std::string image, drive;
};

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

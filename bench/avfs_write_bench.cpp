// Appending a movie VOB through the plug-in's AVFS_WriteVOB beside the AV
// write stream alone, each on a freshly formatted emulated DVD-RAM image
// mounted in a disc slot: the ratio of the two is what the VOB layer costs.
#include <benchmark/benchmark.h>

#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/vob_objects.h"
#include "platform/testing/temp_home.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace avfs = kiso::avfs;

constexpr uint32_t kSectors = 64 * 1024;  // 128 MiB
constexpr uint32_t kStep = 256;           // sectors per call, a few VOBUs
constexpr size_t kSector = 2048;

std::vector<uint8_t> Chunk() {
    std::vector<uint8_t> b(size_t(kStep) * kSector);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + (i >> 11));
    return b;
}

// One formatted image in an emulated drive, mounted in a writable slot.
struct Slot {
    Slot() {
        const std::string image = home.path() + "/disc.img";
        std::ofstream(image).flush();
        if (::truncate(image.c_str(), off_t(2295104) * 2048) != 0) return;
        if (std::system(("mkudffs --media-type=dvdram --udfrev=2.00 '" + image + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        ::setenv("KISO_EMULATED_DRIVES", image.c_str(), 1);
        avfs::AVFS_ForgetDrives();
        FS_Initialize();
        const int count = FS_GetDriveInfo(nullptr, 0);
        if (count <= 0) return;
        std::vector<FsDriveInfo> info(static_cast<size_t>(count));
        FS_GetDriveInfo(info.data(), static_cast<uint32_t>(count));
        const std::string letter(1, char('A' + info[static_cast<size_t>(count) - 1].drive_index));
        if (avfs::AVFS_Initalize(letter.c_str(), avfs::kMountReadWrite, &disc, nullptr) != avfs::kOk) disc = 0;
        if (disc) avfs::AVFS_CreateDirectory(disc, avfs::kRtavDir);
    }
    ~Slot() {
        avfs::AVFS_TerminateAll();
        ::unsetenv("KISO_EMULATED_DRIVES");
    }
    // An empty disc again, outside the timing.
    void Erase() {
        avfs::AVFS_InitializeDisc(disc, 1);
        avfs::AVFS_CreateDirectory(disc, avfs::kRtavDir);
        avfs::SlotOf(disc)->vobs.RebuildFromTest({});
    }
    kiso::testing::TempHome home;
    uint32_t disc = 0;
};

// Times `append` (one whole recording onto an erased disc) per iteration.
template <typename Append>
void Run(benchmark::State& state, Append append) {
    Slot s;  // a freshly formatted image for each side
    if (!s.disc) {
        state.SkipWithError("no mounted image (udftools missing?)");
        return;
    }
    const auto chunk = Chunk();
    for (auto _ : state) {
        state.PauseTiming();
        s.Erase();
        state.ResumeTiming();
        if (!append(s.disc, chunk)) {
            state.SkipWithError("short recording");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSectors) * int64_t(kSector));
}

void BM_AvfsWriteVob(benchmark::State& state) {
    Run(state, [](uint32_t disc, const std::vector<uint8_t>& chunk) {
        avfs::Status st = avfs::kOk;
        auto vob = avfs::AVFS_CreateVOB(disc, avfs::kTypeMovie, nullptr, &st);
        if (!vob) return false;
        uint64_t taken = 0;
        for (uint32_t done = 0; done < kSectors; done += kStep)
            taken += avfs::AVFS_WriteVOB(*vob, chunk.data(), kStep, 0);
        return avfs::AVFS_CloseVOB(*vob) == avfs::kOk && taken == kSectors;
    });
}
BENCHMARK(BM_AvfsWriteVob)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_AvWriteStreamAlone(benchmark::State& state) {
    Run(state, [](uint32_t disc, const std::vector<uint8_t>& chunk) {
        uint32_t file = 0;
        if (avfs::AVFS_OpenFile(disc, avfs::FileTypePath(avfs::kTypeMovie), avfs::kFileWrite | avfs::kFileStream,
                                &file) != avfs::kOk)
            return false;
        avfs::AvFileObject obj{};
        obj.disc_id = disc;
        obj.file_id = file;
        FsFile* f = avfs::ObjectFile(obj);
        uint64_t taken = 0;
        if (f && AV_InitWrite(f, 10080, nullptr, 2) == 1)
            for (uint32_t done = 0; done < kSectors; done += kStep) taken += uint64_t(AV_Write(f, chunk.data(), kStep));
        const bool flushed = f && AV_Flush(f, 2) == 1;
        return avfs::AVFS_CloseFile(disc, file) == avfs::kOk && flushed && taken == kSectors;
    });
}
BENCHMARK(BM_AvWriteStreamAlone)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Loading and saving navigation images: the largest one the engine keeps
// (999 VOBs, 1998 cells, 99 playlists) and one of 99 programs of a long VOB
// each, about 307 KB. Each load is measured beside the save of the same
// image in the same run; ratio is load time / save time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/largest_disc.h"

namespace {

// 99 programs of one cell each, every cell a VOB of 600 VOBUs with a time
// entry every 20 VOBUs and 20 entry points, the first a user marker; an item
// text per program.
constexpr int kPrograms = 99;
constexpr int kProgramVobus = 600;
constexpr int kVobusPerTimeEntry = 20;
constexpr int kEntryPoints = 20;

void BuildProgramsDisc(vr::ifo::CIfoManager& m) {
    using namespace vr::ifo;
    m.CreateEmptyIfo(3, nullptr, 0);
    auto& r = *m.root;
    vr::ifo::testing::AddMovieVobs(m, kPrograms, kProgramVobus, kVobusPerTimeEntry);

    auto& org = r.ORG_PGCI;
    org.PGC_GI.PG_Ns.SetValue(kPrograms);
    org.PGC_GI.CI_SRP_Ns.SetValue(kPrograms);
    org.PGI_Array.SetNumofElements(kPrograms);
    org.CI_Array.SetNumofElements(kPrograms);
    for (int p = 0; p < kPrograms; ++p) {
        auto& pgi = org.PGI_Array[p];
        pgi.PG_TY.Protect.SetValue(0);
        pgi.C_Ns.SetValue(1);
        pgi.startCellId.SetValue(uint16_t(p + 1));
        pgi.PRM_TXTI.TXTI_ASCII.SetString(("program " + std::to_string(p + 1)).c_str());
        pgi.PRM_TXTI.TXTI_OTHER.SetString("");
        pgi.THM_PTRI.CN.SetValue(0xFFFF);
        pgi.IT_TXT_SRPN.SetValue(uint16_t(p + 1));
        auto& ci = org.CI_Array[p];
        vr::ifo::testing::LargestCell(ci, p + 1, true, true);
        ci.M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(kProgramVobus * 15 * 3003);
        ci.M_CI.M_C_GI.C_EPI_Ns.SetValue(kEntryPoints);
        ci.M_CI.M_C_EPI_Array.SetNumofElements(kEntryPoints);
        for (int e = 1; e < kEntryPoints; ++e) {
            auto& ep = ci.M_CI.M_C_EPI_Array[e];
            ep.EP_TY.EP_TY1.SetValue(0);
            ep.EP_PTM.PTM_base.SetValue(uint32_t(e * kVobusPerTimeEntry * 15 * 3003));
            ep.EP_PTM.PTM_extension.SetValue(0);
        }
    }
    vr::ifo::testing::AddItemTexts(m, kPrograms);
    m.dirty = 1;
}

template <void (*Build)(vr::ifo::CIfoManager&)>
std::vector<uint8_t> Image() {
    vr::ifo::CIfoManager m;
    vr::VrDiscHandle disc{};
    Build(m);
    m.discHandle = &disc;
    std::vector<uint8_t> out(vr::ifo::kIfoImageMax);
    int32_t size = 0;
    m.SaveIfo(&disc, out.data(), &size);
    out.resize(size_t(size));
    return out;
}

using Clock = std::chrono::steady_clock;

// Per iteration: a load of the image into a manager that holds it already
// (as at every commit and rollback), then a save of what was loaded.
void LoadAndSave(benchmark::State& state, const std::vector<uint8_t>& image) {
    vr::VrDiscHandle disc{};
    vr::ifo::CIfoManager m;
    std::vector<uint8_t> out(vr::ifo::kIfoImageMax);
    const vr::Result loaded = m.LoadIfo(&disc, image.data(), int32_t(image.size()), 0, 0);
    if (loaded != vr::kOk && loaded != vr::kErrRepaired) {
        state.SkipWithError("the image does not load as writable");
        return;
    }
    Clock::duration load{}, save{};
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(m.LoadIfo(&disc, image.data(), int32_t(image.size()), 0, 0));
        auto t1 = Clock::now();
        int32_t size = 0;
        m.dirty = 1;
        benchmark::DoNotOptimize(m.SaveIfo(&disc, out.data(), &size));
        auto t2 = Clock::now();
        load += t1 - t0;
        save += t2 - t1;
    }
    const double it = static_cast<double>(state.iterations());
    const double load_ms = std::chrono::duration<double, std::milli>(load).count() / it;
    const double save_ms = std::chrono::duration<double, std::milli>(save).count() / it;
    state.counters["bytes"] = static_cast<double>(image.size());
    state.counters["load_ms"] = load_ms;
    state.counters["save_ms"] = save_ms;
    state.counters["ratio"] = save_ms > 0 ? load_ms / save_ms : 0;
}

void LargestImage(benchmark::State& state) {
    static const auto image = Image<vr::ifo::testing::BuildLargestDisc>();
    LoadAndSave(state, image);
}
BENCHMARK(LargestImage)->Unit(benchmark::kMillisecond);

void ProgramsImage(benchmark::State& state) {
    static const auto image = Image<BuildProgramsDisc>();
    LoadAndSave(state, image);
}
BENCHMARK(ProgramsImage)->Unit(benchmark::kMillisecond);

}  // namespace

// Fuzz target: any bytes as an area file, loaded through OpenAreaInfoFile,
// then every table walked. The run keeps its registry and its file in a
// folder of its own, removed at exit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tv/area_info_list.h"

namespace {

// A plain array: the exit handler that removes the folder must not find it
// destroyed.
char g_dir[] = "/tmp/kiso-areadb-fuzz-XXXXXX";

const char* WorkDir() {
    static const bool made = [] {
        if (!::mkdtemp(g_dir)) std::abort();
        ::setenv("KISO_HOME", g_dir, 1);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(g_dir, ec);
        });
        return true;
    }();
    (void)made;
    return g_dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = std::string(WorkDir()) + "/GemTVCH.dat";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    CAreaInfoList list;
    list.OpenAreaInfoFile(path.c_str());
    size_t sum = 0;
    for (int a = 0; a < list.GetAreaNum(); ++a) {
        sum += std::string(list.GetAreaName(a)).size();
        for (int c = 0; c < kAreaChannelMax; ++c) sum += std::string(list.GetArea_ChannelName(a, c)).size();
    }
    list.InitializeBCName();
    for (int b = 0; b < list.GetBCNum(); ++b) sum += std::string(list.GetBCName(b)).size();
    for (int a = 0; a < list.GetAreaNum(); ++a) list.SetChannelInfoFromInfoNo(a);
    return sum == SIZE_MAX ? 1 : 0;
}

// ClipFile.so as a host loads it: unloading the library while a copy runs
// stops the copy and removes its partial file before the code goes.
#include <dlfcn.h>

#include <chrono>
#include <thread>

#include "tv/media/ClipFile/tests/fixture.h"

namespace kiso::clipfile::testing {
namespace {

using namespace std::chrono_literals;

std::string Bin() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return bin ? bin : ".";
}

using ClipFileUnload = ClipFolder;

TEST_F(ClipFileUnload, UnloadCancelsARunningCopy) {
    MakeRecording("a.rcx", "a.mpg", 20 * 102400);
    void* lib = ::dlopen((Bin() + "/ClipFile.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    auto copy = reinterpret_cast<decltype(&RCX_CopyFile)>(::dlsym(lib, "RCX_CopyFile"));
    ASSERT_NE(copy, nullptr);
    int32_t error = -1;
    RcxJob* job = copy(Path("a.rcx").c_str(), Path("b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(error, 0);
    for (int i = 0; i < 2000 && job->bytes_done.load() == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_GT(job->bytes_done.load(), 0u);
    EXPECT_EQ(::dlclose(lib), 0);
    EXPECT_FALSE(Exists(Path("b.mpg")));
    EXPECT_FALSE(Exists(Path("b.rcx")));
    EXPECT_EQ(ReadBytes(Path("a.mpg")), MediaBytes(20 * 102400));
}

}  // namespace
}  // namespace kiso::clipfile::testing

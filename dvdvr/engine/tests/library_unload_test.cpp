// VREngine.so as a host loads it: what unloading the library does with the
// discs, plug-ins and log library a host left behind. A program of its own:
// it does not link the engine's code, so the library it loads is the only
// engine in the process.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"
#include "vr/vr_result.h"

namespace {

constexpr uint32_t kDrive = 4;         // the fake's DVD-RAM drive
constexpr size_t kStillTimeAt = 66;    // STILL_TM in the sample image

bool Loaded(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

std::vector<uint8_t> SampleImage() {
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine library with the exports a host uses here.
struct Engine {
    explicit Engine(const std::string& path) {
        if (lib.Open(path) != kiso::dynlib::Result::Ok) throw std::runtime_error(lib.error());
        Bind("VRSetPluginList", setPluginList);
        Bind("VRInitialize", initialize);
        Bind("VRDiscMount", mount);
        Bind("VRSetStillTime", setStillTime);
    }
    template <typename Fn>
    void Bind(const char* name, Fn*& fn) {
        if (lib.Function(name, fn) != kiso::dynlib::Result::Ok) throw std::runtime_error(lib.error());
    }

    kiso::dynlib::Library lib;
    decltype(VRSetPluginList)* setPluginList = nullptr;
    decltype(VRInitialize)* initialize = nullptr;
    decltype(VRDiscMount)* mount = nullptr;
    decltype(VRSetStillTime)* setStillTime = nullptr;
};

// Loads the engine over the fake file system, mounts the drive holding the
// sample image and changes its still time in memory only.
std::unique_ptr<Engine> EngineWithEditedDisc(fake::FakeLibrary& fs) {
    const auto sample = SampleImage();
    fs.Export<decltype(FakeFsSetFile)>("FakeFsSetFile")(kDrive, kFakeIfo, sample.data(), int32_t(sample.size()));
    auto engine = std::make_unique<Engine>(fake::BinDir() + "/VREngine.so");
    const char* names[] = {fs.path().c_str()};
    EXPECT_EQ(engine->setPluginList(1, names, 0), vr::kOk);
    EXPECT_EQ(engine->initialize(0), vr::kOk);
    const vr::PortInfo port{vr::kModuleTypeFileSystem, kDrive, 0, 0, {}};
    int32_t error = 1;
    vr::VrDiscHandle* disc = engine->mount(&port, 3, &error, nullptr);
    EXPECT_TRUE(disc);
    EXPECT_EQ(error, vr::kOk);
    if (disc) {
        EXPECT_EQ(engine->setStillTime(disc, 5, 0), vr::kOk);
    }
    return engine;
}

TEST(LibraryUnload, SavesAndUnmountsTheDiscsAndReleasesPluginsAndLog) {
    kiso::testing::TempHome home;
    const std::string log = home.path() + "/engine.log";
    ::setenv("KISO_DBGLOG", log.c_str(), 1);
    const std::string enginePath = fake::BinDir() + "/VREngine.so";
    const std::string logPath = fake::BinDir() + "/dbglog.so";
    ASSERT_FALSE(Loaded(logPath));

    std::optional<fake::FakeLibrary> fs(std::in_place, "VRFakeFs");
    auto mounted = fs->Export<decltype(FakeFsMounted)>("FakeFsMounted");
    auto getFile = fs->Export<decltype(FakeFsGetFile)>("FakeFsGetFile");
    auto engine = EngineWithEditedDisc(*fs);
    ASSERT_EQ(mounted(), 1);
    std::vector<uint8_t> stored(SampleImage().size());
    ASSERT_EQ(getFile(kDrive, kFakeIfo, stored.data(), int32_t(stored.size())), int32_t(stored.size()));
    ASSERT_EQ(stored[kStillTimeAt], 0);  // the edit is in memory only
    ASSERT_TRUE(Loaded(logPath));

    engine.reset();  // the host unloads the engine without VRTerminate

    EXPECT_FALSE(Loaded(enginePath));
    EXPECT_EQ(mounted(), 0);
    EXPECT_EQ(fs->Calls("PiFsioUnmountDisc"), 1);
    ASSERT_EQ(getFile(kDrive, kFakeIfo, stored.data(), int32_t(stored.size())), int32_t(stored.size()));
    EXPECT_EQ(stored[kStillTimeAt], 5);
    EXPECT_FALSE(Loaded(logPath));
    // The engine dropped its hold on the plug-in: the test's is the last.
    const std::string fsPath = fs->path();
    fs.reset();
    EXPECT_FALSE(Loaded(fsPath));

    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("VRManage: MgTermPluginManagement"), std::string::npos) << text;
    ::unsetenv("KISO_DBGLOG");
}

// At exit the plug-ins' state may be gone before the engine's finaliser runs:
// it must not call them then. A host that exits with a disc mounted exits
// cleanly (the sanitizers make a call on destroyed state fail the child).
TEST(LibraryUnload, ExitWithADiscMountedLeavesThePluginsAlone) {
    kiso::testing::TempHome home;
    EXPECT_EXIT(
        {
            static fake::FakeLibrary* fs = new fake::FakeLibrary("VRFakeFs");
            // Still loaded at exit, as in a host that never unloads it.
            static Engine* engine = EngineWithEditedDisc(*fs).release();
            std::exit(engine ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

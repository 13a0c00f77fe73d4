#include "platform/dynlib/dynlib.h"

#include <fstream>
#include <gtest/gtest.h>

#include "platform/testing/temp_home.h"

using kiso::dynlib::Library;
using kiso::dynlib::Result;

namespace {

TEST(DynLib, MapsWindowsNames) {
    EXPECT_EQ(kiso::dynlib::MapName("dbglog.dll"), "dbglog.so");
    EXPECT_EQ(kiso::dynlib::MapName("VRNavPatch.DLL"), "VRNavPatch.so");
    EXPECT_EQ(kiso::dynlib::MapName("plain.so"), "plain.so");
    EXPECT_EQ(kiso::dynlib::MapName("dll"), "dll");
}

TEST(DynLib, BareNameIsFoundBesideTheProgram) {
    Library lib;
    ASSERT_EQ(lib.Open("test_dynlib_module.dll"), Result::Ok) << lib.error();
    EXPECT_EQ(lib.path(), kiso::dynlib::ProgramDir() + "/test_dynlib_module.so");
    int (*fn)(int) = nullptr;
    ASSERT_EQ(lib.Function("TestModuleAnswer", fn), Result::Ok);
    EXPECT_EQ(fn(20), 41);

    // Only the C interface is exported.
    void* p = nullptr;
    EXPECT_EQ(lib.Symbol("NoSuchExport", &p), Result::SymbolMissing);
    EXPECT_EQ(p, nullptr);

    Library moved = std::move(lib);
    EXPECT_FALSE(lib.loaded());
    EXPECT_TRUE(moved.loaded());
    moved.Close();
    EXPECT_EQ(moved.Symbol("TestModuleAnswer", &p), Result::NotLoaded);
}

TEST(DynLib, MissingAndBrokenFilesAreTold) {
    kiso::testing::TempHome tmp;
    Library lib;
    EXPECT_EQ(lib.Open("no_such_library_here.dll"), Result::NotFound);
    EXPECT_EQ(lib.OpenIn(tmp.path(), "absent.dll"), Result::NotFound);
    EXPECT_EQ(lib.Open(tmp.path() + "/absent.so"), Result::NotFound);
    std::ofstream(tmp.path() + "/broken.so") << "not an ELF file";
    EXPECT_EQ(lib.OpenIn(tmp.path(), "broken.dll"), Result::LoadFailed);
    EXPECT_FALSE(lib.error().empty());
    EXPECT_FALSE(lib.loaded());
}

TEST(DynLib, ModuleDirOfOurOwnCode) {
    EXPECT_EQ(kiso::dynlib::ModuleDir(reinterpret_cast<const void*>(&kiso::dynlib::MapName)),
              kiso::dynlib::ProgramDir());
}

}  // namespace

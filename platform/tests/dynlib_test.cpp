/*
 * Checks the library loader from name mapping through opening and symbol look-up to binding a
 * whole list. The tests that call into a library need test_dynlib_module.so beside the test
 * program; the failure cases make their own files in a temporary home.
 */
#include "platform/dynlib/dynlib.h"
#include "platform/dynlib/bind_list.h"

#include <fstream>
#include <gtest/gtest.h>

#include "platform/testing/temp_home.h"

using kiso::dynlib::Library;
using kiso::dynlib::Result;

namespace {

// The extension is matched in either case while the stem keeps its own; "dll" without a dot is a
// plain name and stays.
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

    // The handle moves along: the source reports itself unloaded, and look-ups after Close answer
    // NotLoaded instead of reaching the old library.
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
    // A file that exists but cannot be loaded is told apart from an absent one, and error() then
    // has a text.
    std::ofstream(tmp.path() + "/broken.so") << "not an ELF file";
    EXPECT_EQ(lib.OpenIn(tmp.path(), "broken.dll"), Result::LoadFailed);
    EXPECT_FALSE(lib.error().empty());
    EXPECT_FALSE(lib.loaded());
}

// MapName is linked into this program, so the module holding its address is the program itself.
TEST(DynLib, ModuleDirOfOurOwnCode) {
    EXPECT_EQ(kiso::dynlib::ModuleDir(reinterpret_cast<const void*>(&kiso::dynlib::MapName)),
              kiso::dynlib::ProgramDir());
}

TEST(DynLib, BindsAListAllOrNone) {
    using kiso::dynlib::Bind;
    using kiso::dynlib::Binding;
    // Folder and extension are dropped, whatever their case, and the ordinal is joined on with an
    // underscore.
    EXPECT_EQ(kiso::dynlib::OrdinalName("TuneHelper.dll", 2), "TuneHelper_2");
    EXPECT_EQ(kiso::dynlib::OrdinalName("/opt/x/KISO_GUIDEMGR.SO", 18), "KISO_GUIDEMGR_18");

    Library lib;
    ASSERT_EQ(lib.Open("test_dynlib_module.dll"), Result::Ok) << lib.error();
    int (*answer)(int) = nullptr;
    int (*second)() = nullptr;
    // Kept in a named string because the binding is given a pointer into it.
    const std::string ordinal = kiso::dynlib::OrdinalName(lib.path(), 2);
    const Binding both[] = {Bind("TestModuleAnswer", answer), Bind(ordinal.c_str(), second)};
    // Filled beforehand to show that success clears it.
    std::string missing = "stale";
    ASSERT_EQ(kiso::dynlib::BindAll(lib, both, &missing), Result::Ok);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(answer(1), 3);
    EXPECT_EQ(second(), 2);

    // One missing name leaves every slot empty, the ones found before it too.
    const Binding gap[] = {Bind("TestModuleAnswer", answer), Bind("NoSuchExport", second)};
    // Both pointers still hold the addresses from the first list, so the null checks below prove
    // that a failed bind clears them.
    EXPECT_EQ(kiso::dynlib::BindAll(lib, gap, &missing), Result::SymbolMissing);
    EXPECT_EQ(missing, "NoSuchExport");
    EXPECT_EQ(answer, nullptr);
    EXPECT_EQ(second, nullptr);
}

}  // namespace

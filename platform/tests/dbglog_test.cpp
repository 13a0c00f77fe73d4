/*
 * Loads the log module at run time and calls its printf-like export through one loaded library,
 * first with KISO_DBGLOG unset, then with it set. The switch must therefore take effect between
 * calls, without loading the module again.
 */
#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"

namespace {

using PrintFn = void(uint32_t, const char*, ...);

TEST(DbgLog, AppendsStampedLinesOnlyWhenTheFileIsNamed) {
    kiso::testing::TempHome tmp;
    kiso::dynlib::Library lib;
    ASSERT_EQ(lib.Open("dbglog.dll"), kiso::dynlib::Result::Ok) << lib.error();
    PrintFn* print = nullptr;
    ASSERT_EQ(lib.Function("DBGFlagPrintf", print), kiso::dynlib::Result::Ok);

    std::string file = tmp.path() + "/log.txt";
    ::unsetenv("KISO_DBGLOG");
    print(0x10, "nothing %d\n", 1);
    struct stat st {};
    EXPECT_NE(::stat(file.c_str(), &st), 0);

    ::setenv("KISO_DBGLOG", file.c_str(), 1);
    print(0x200000, "DbgLogWrapper in %s start.\n", "VREngine");
    // Has no line end of its own, yet the file must hold exactly two complete lines.
    print(0x10004, "no newline 100%%");
    ::unsetenv("KISO_DBGLOG");

    std::ifstream in(file);
    std::string l1, l2, l3;
    ASSERT_TRUE(std::getline(in, l1));
    ASSERT_TRUE(std::getline(in, l2));
    EXPECT_FALSE(std::getline(in, l3));
    // The first argument is printed as eight hex digits: 0x200000 gives [00200000].
    EXPECT_NE(l1.find("[00200000] DbgLogWrapper in VREngine start."), std::string::npos) << l1;
    EXPECT_NE(l2.find("[00010004] no newline 100%"), std::string::npos) << l2;
    EXPECT_EQ(l1[4], '-');  // starts with a date
}

}  // namespace

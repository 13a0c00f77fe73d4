/*
 * Checks that KISO_HOME decides the home folder and that, without it, a kiso folder below
 * XDG_CONFIG_HOME is used.
 */
#include "platform/home/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/testing/temp_home.h"

namespace {

TEST(Home, KisoHomeWinsAndRunDirLivesBelowIt) {
    kiso::testing::TempHome home;
    EXPECT_EQ(kiso::home::HomeDir(), home.path());
    EXPECT_EQ(kiso::home::RunDir(), home.path() + "/run");
    ASSERT_TRUE(kiso::home::MakeDirs(home.path() + "/a/b/c"));
    struct stat st {};
    EXPECT_EQ(::stat((home.path() + "/a/b/c").c_str(), &st), 0);
}

TEST(Home, FallsBackToXdgConfig) {
    // The value is copied because unsetenv may invalidate the pointer; later, old is only tested
    // for null.
    const char* old = std::getenv("KISO_HOME");
    std::string saved = old ? old : "";
    ::unsetenv("KISO_HOME");
    ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-test", 1);
    EXPECT_EQ(kiso::home::HomeDir(), "/tmp/xdg-test/kiso");
    ::unsetenv("XDG_CONFIG_HOME");
    if (old) ::setenv("KISO_HOME", saved.c_str(), 1);
}

}  // namespace

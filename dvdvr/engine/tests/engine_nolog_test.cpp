// The engine in a process that cannot reach dbglog.so: this program is built
// into a folder of its own, away from the log library beside the others.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"

namespace vr {
namespace {

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

TEST(EngineWithoutLog, CallsAnswerAsBeforeAndNothingIsWrittenOrLoadedLater) {
    const std::string here = kiso::dynlib::ProgramDir() + "/dbglog.so";
    ::unlink(here.c_str());  // left over from an interrupted run
    {
        kiso::dynlib::Library probe;
        ASSERT_NE(probe.Open("dbglog.dll"), kiso::dynlib::Result::Ok) << "dbglog.so is reachable from " << here;
    }

    kiso::testing::TempHome home;
    const std::string log = home.path() + "/engine.log";
    const std::string fakeFs = fake::BinDir() + "/VRFakeFs.so";
    ::setenv("KISO_DBGLOG", log.c_str(), 1);

    // The same calls and codes as with the library present.
    EXPECT_EQ(MgInitPluginManagement(home.path().c_str(), std::vector<std::string>{"missing.so"}), kErrGeneral);
    EXPECT_EQ(MgInitPluginManagement(home.path().c_str(), std::vector<std::string>{fakeFs}), kOk);
    EXPECT_EQ(PluginList().records().size(), 1u);
    MgTermPluginManagement();
    LogFailure(kLogFolder, "VRFldGetName err(%08x)\n", uint32_t(kErrParam));
    DbgLogPrintf(0x270010, "plain line\n");
    EXPECT_FALSE(Exists(log));

    // The library turning up later is not looked for again.
    ASSERT_EQ(::symlink((fake::BinDir() + "/dbglog.so").c_str(), here.c_str()), 0);
    LogTrace(kLogLib, "after the library appeared\n");
    EXPECT_EQ(MgInitPluginManagement(home.path().c_str(), std::vector<std::string>{"missing.so"}), kErrGeneral);
    MgTermPluginManagement();
    {
        kiso::dynlib::Library probe;
        EXPECT_EQ(probe.Open("dbglog.dll"), kiso::dynlib::Result::Ok) << probe.error();
    }
    ::unlink(here.c_str());
    ::unsetenv("KISO_DBGLOG");
    EXPECT_FALSE(Exists(log));
}

}  // namespace
}  // namespace vr

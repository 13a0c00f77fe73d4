/*
 * Runs the plug-in manager and the log helpers with the log sent to a temporary file, then reads
 * the file back and compares line endings. The number and order of calls matter, because the test
 * expects exactly six lines and takes the last one by index.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/engine/common/dbg_log.h"
#include "dvdvr/engine/manage/plugin_management.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"

namespace vr {
namespace {

using kiso::testing::FileLines;

// Compares only the end of a line, so whatever stands before the bracketed flags is ignored.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

TEST(EngineLog, TraceAndErrorLinesCarryTheModuleFlagsAndPrefix) {
    kiso::testing::TempHome home;
    std::string log = home.path() + "/engine.log";
    // The percent signs prove that the name is logged as an argument and not taken for a format.
    std::string folder = home.path() + "/plug%sins 100%";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    ::setenv("KISO_DBGLOG", log.c_str(), 1);

    EXPECT_EQ(MgInitPluginManagement(folder.c_str(), std::vector<std::string>{"missing.so"}), kErrGeneral);
    MgTermPluginManagement();
    LogFailure(kLogFolder, "VRFldGetName err(%08x)\n", uint32_t(kErrParam));
    LogTrace(kLogLib, "%s\n", std::string(2000, 'x').c_str());
    ::unsetenv("KISO_DBGLOG");

    auto lines = FileLines(log);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(HasLine(lines, "[00200000] DbgLogWrapper in VREngine start.")) << lines[0];
    EXPECT_TRUE(HasLine(lines, "[00280010] VRManage: MgInitPluginManagement folderName[" + folder + "]"));
    EXPECT_TRUE(HasLine(lines, "[00280004] VRManage: AddPlugin filename[missing.so]"));
    EXPECT_TRUE(HasLine(lines, "[00280010] VRManage: MgTermPluginManagement"));
    EXPECT_TRUE(HasLine(lines, "[002B0002] VRFolder: VRFldGetName err(fefffffe)"));
    // A long line is cut to the log's 1023 characters, prefix included.
    auto at = lines[5].find("VRLib: ");
    ASSERT_NE(at, std::string::npos);
    // "VRLib: " takes 7 characters, so 1016 of the 2000 x's remain.
    EXPECT_EQ(lines[5].size() - at, 1023u);
}

}  // namespace
}  // namespace vr

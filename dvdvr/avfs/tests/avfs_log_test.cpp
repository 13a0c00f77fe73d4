/*
 * Checks the log when several threads use it first at the same moment, and then cutting, plain
 * printf and release. The lines go to a file named by KISO_DBGLOG and are read back at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"

namespace kiso::avfs {
namespace {

using kiso::testing::FileLines;

// The first line of every thread gets through, whichever thread loads the
// library; the module is announced once; long lines are cut.
TEST(AvfsLog, ConcurrentFirstUse) {
    kiso::testing::TempHome home;
    const std::string log = home.path() + "/avfs.log";
    ::setenv("KISO_DBGLOG", log.c_str(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] { AVFS_LOG(kLogInfo, "thread %d here 100%%\n", t); });
    for (auto& t : threads) t.join();
    AVFS_LOG(kLogData, "%s\n", std::string(3000, 'x').c_str());
    AvfsLogPrintf(kLogAllocFlags, "malloc failed\n");
    AvfsLogRelease();
    AVFS_LOG(kLogError, "after release\n");
    ::unsetenv("KISO_DBGLOG");

    const auto lines = FileLines(log);
    // One announcement, eight thread lines and the two lines logged before the release make 11;
    // the line logged after AvfsLogRelease is not in the file.
    ASSERT_EQ(lines.size(), 11u);
    auto ends_with = [](const std::string& l, const std::string& s) {
        return l.size() >= s.size() && l.compare(l.size() - s.size(), s.size(), s) == 0;
    };
    EXPECT_TRUE(ends_with(lines[0], "[00110000] DbgLogWrapper in AVFS start.")) << lines[0];
    for (int t = 0; t < 8; ++t) {
        bool found = false;
        for (size_t i = 1; i < 9; ++i) found |= ends_with(lines[i], "[00110020] thread " + std::to_string(t) + " here 100%");
        EXPECT_TRUE(found) << t;
    }
    const auto at = lines[9].find("[00110100] ");
    ASSERT_NE(at, std::string::npos);
    // The tag with its space is 11 characters long, so this is the length of the text: 1023 of the
    // 3000 characters remain.
    EXPECT_EQ(lines[9].size() - at - 11, 1023u);
    EXPECT_TRUE(ends_with(lines[10], "[00000003] malloc failed"));
}

}  // namespace
}  // namespace kiso::avfs

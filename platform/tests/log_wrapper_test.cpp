/*
 * Logs through a LogWrapper into the file named by KISO_DBGLOG and reads the lines back.
 */
#include "platform/dbglog/log_wrapper.h"

#include <fstream>
#include <gtest/gtest.h>
#include <vector>

#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"

namespace {

using kiso::testing::FileLines;

TEST(LogWrapper, AnnouncesOnceKeepsPercentSignsAndCutsLongLines) {
    kiso::testing::TempHome tmp;
    std::string file = tmp.path() + "/log.txt";
    ::setenv("KISO_DBGLOG", file.c_str(), 1);
    kiso::dbg::LogWrapper log("VREngine", 0x200000);
    // The flags fill the prefix, 0x2B in the upper half and the level in the lower: 002B0010.
    // Percent signs in an argument stay plain text.
    log.Printf(kiso::dbg::Flags(0x2B, kiso::dbg::kLevelTrace), "VRFolder: name %s\n", "100% off %d");
    log.Printf(0x270004, "VRLib: %s err(%08x)\n", "mount", 0xFEFFFFFFu);
    log.Printf(0x10, "%s\n", std::string(3000, 'x').c_str());
    ::unsetenv("KISO_DBGLOG");

    auto lines = FileLines(file);
    // One start line from the constructor and three from Printf.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("[00200000] DbgLogWrapper in VREngine start."), std::string::npos);
    EXPECT_NE(lines[1].find("[002B0010] VRFolder: name 100% off %d"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("VRLib: mount err(feffffff)"), std::string::npos);
    auto x = lines[3].find('x');
    ASSERT_NE(x, std::string::npos);
    // Of 3000 characters 1023 are left, not counting the prefix.
    EXPECT_EQ(lines[3].size() - x, 1023u);
}

}  // namespace

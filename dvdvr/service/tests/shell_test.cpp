// VRHost's options, their values in the registry, and the user unit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dvdvr/service/host/shell_options.h"
#include "dvdvr/service/host/user_unit.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

// Each row gives the arguments, then the expected error, control word and number of name/value
// pairs. Together they pin that names match in any letter case after either - or /, that a value
// may follow = or be the next argument, and that the last row's single string is split into an
// option with its value and a control word.
TEST(ShellOptions, Parsing) {
    struct Case {
        std::vector<std::string> args;
        int32_t error;
        Control control;
        size_t values;
    } cases[] = {
        {{}, 0, Control::None, 0},
        {{"-service"}, 0, Control::Service, 0},
        {{"/UNREGSERVER", "-Service"}, 0, Control::UnregServer, 0},
        {{"-TimeShiftMode=2", "stray"}, 0, Control::None, 1},
        {{"-TimeShiftMode", "2", "/terminate"}, 0, Control::Terminate, 1},
        {{"-TimeShiftMode"}, kInvalidParameter, Control::None, 0},
        {{"-Bogus"}, kInvalidParameter, Control::None, 0},
        {{"-EncoderModule = /x -ServiceStop"}, 0, Control::ServiceStop, 1},
    };
    for (const Case& k : cases) {
        const ShellOptions o = ParseShellOptions(k.args);
        EXPECT_EQ(o.error, k.error) << ::testing::PrintToString(k.args);
        // After an error only the code is checked, so the control and count in a failing row carry
        // no expectation.
        if (k.error) continue;
        EXPECT_EQ(o.control, k.control) << ::testing::PrintToString(k.args);
        EXPECT_EQ(o.values.size(), k.values) << ::testing::PrintToString(k.args);
    }
}

TEST(ShellOptions, ValueChecks) {
    kiso::testing::TempHome home;
    const std::string file = home.path() + "/enc.so";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // table is checked.
    std::ofstream(file) << "x";
    struct Case {
        const char* name;
        std::string value;
        int32_t result;
    } cases[] = {
        {"TimeShiftMode", "2", 0},          {"TimeShiftMode", "3", 87},       {"TimeShiftMode", "0x1", 0},
        {"TimeShiftMode", "-1", 87},        {"TimeShiftMode", "two", 87},     {"TimeShiftFileSize", "0", 87},
        {"TimeShiftFileSize", "4096", 0},   {"TimeShiftMaxFiles", "-3", 87},  {"TimeShiftFolder", home.path(), 0},
        {"TimeShiftFolder", home.path() + "/none", 2}, {"EncoderModule", file, 0}, {"EncoderModule", home.path(), 2},
    };
    // 87 answers a value that is malformed or out of range, 2 a path that is absent or of the
    // wrong kind: EncoderModule accepts the file but not the folder holding it.
    for (const Case& k : cases) EXPECT_EQ(CheckValueOption(k.name, k.value), k.result) << k.name << " " << k.value;

    const ShellOptions o = ParseShellOptions({"-TimeShiftMode=2", "-TimeShiftFolder", home.path()});
    ASSERT_EQ(WriteValueOptions(o, "Kiso\\VR"), 0);
    kiso::reg::Key key;
    // The key is written as Kiso\VR but found below Software, so WriteValueOptions supplies that
    // prefix itself.
    ASSERT_EQ(kiso::reg::Key::Open(kiso::reg::Root::LocalMachine, "Software\\Kiso\\VR", key), kiso::reg::kOk);
    uint32_t mode = 0;
    std::string folder;
    // The text "2" from the command line must arrive as a number, while the folder stays a string.
    EXPECT_EQ(key.QueryDword("TimeShiftMode", mode), kiso::reg::kOk);
    EXPECT_EQ(mode, 2u);
    EXPECT_EQ(key.QueryString("TimeShiftFolder", folder), kiso::reg::kOk);
    EXPECT_EQ(folder, home.path());
    EXPECT_EQ(WriteValueOptions(ParseShellOptions({"-TimeShiftMode=3"}), "Kiso\\VR"), 87);
}

TEST(UserUnit, WrittenAndRemovedUnderTheConfigHome) {
    kiso::testing::TempHome home;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; afterwards old serves only to
    // tell unset from set.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (home.path() + "/xdg").c_str(), 1);
    EXPECT_EQ(UserUnitPath(), home.path() + "/xdg/systemd/user/VRHost.service");
    // The space needs the program path quoted in the unit, and systemd reads % as the start of a
    // specifier, so /h/100% must be written as /h/100%%.
    ASSERT_TRUE(WriteUserUnit("/opt/kiso 1/VRHost", "/h/100%"));
    std::ifstream in(UserUnitPath());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("ExecStart=\"/opt/kiso 1/VRHost\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Environment=\"KISO_HOME=/h/100%%\"\n"), std::string::npos) << text;
    // The check by systemd itself runs only where the tool is installed; elsewhere the text
    // comparisons above have to do.
    if (std::system("command -v systemd-analyze >/dev/null 2>&1") == 0) {
        // An ExecStart program that exists, for the check.
        ASSERT_TRUE(WriteUserUnit("/bin/true", home.path()));
        const std::string cmd = "systemd-analyze verify --man=no '" + UserUnitPath() + "' 2>&1";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    EXPECT_TRUE(RemoveUserUnit());
    EXPECT_FALSE(std::filesystem::exists(UserUnitPath()));
    // Removing a unit that is already gone still counts as success.
    EXPECT_TRUE(RemoveUserUnit());
    if (old) ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace vr::service

// Our default skin, drawn at build time beside the programs: judged from
// outside (Python's struct and Pillow), and loaded the way the viewer does
// when no skin is named.
#include "tv/app/main_members.h"
#include "tv/app/skin_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kiso::tvapp {
namespace {

std::string SkinFolder() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/skin/default";
}

TEST(DefaultSkin, JudgedFromOutside) {
    const std::string command = std::string(SKIN_TEST_PYTHON) + " " + SKIN_TEST_CHECK + " " + SkinFolder();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(DefaultSkin, TakenBesideTheProgram) {
    EXPECT_EQ(std::filesystem::path(DefaultSkinPath()), std::filesystem::path(SkinFolder()) / "kiso.qss");
    CMainParts parts(nullptr);
    ASSERT_EQ(parts.LoadSkin(DefaultSkinPath()), 1);
    EXPECT_EQ(parts.ProveSkinResources(), 1);
    EXPECT_EQ(parts.SkinValue(75), 16);

    CSkinFile* skin = CSkinFile::Acquire();
    ASSERT_NE(skin, nullptr);
    ASSERT_EQ(skin->LoadResourceDll(0), 1);
    const QImage panel = CurrentBitmapResources().LoadBitmap(10001);
    const QImage status = CurrentBitmapResources().LoadBitmap(15001);
    skin->FreeResourceDll();
    EXPECT_EQ(panel.width(), skin->ReadValueLow(1));
    EXPECT_EQ(panel.height(), skin->ReadValueHigh(1));
    EXPECT_EQ(status.width(), skin->ReadValueLow(2) - skin->ReadValueLow(31));
    CSkinFile::Release();
    CSkinFile::Load("");
}

}  // namespace
}  // namespace kiso::tvapp

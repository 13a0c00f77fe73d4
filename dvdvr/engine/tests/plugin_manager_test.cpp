/*
 * Loads fake plug-in libraries and checks which ones the plug-in management accepts, then binds
 * procedure tables and checks which library serves them. MgInitPluginManagement takes either a
 * folder to scan or a list of names, and the tests read the outcome from PluginList(). That list
 * is shared by the whole process, so the fixture empties it before and after a test. The fakes
 * count the calls they receive and can be told to answer wrongly, which lets a test prove that a
 * library was never asked. Binding searches the loaded libraries, so it needs a successful load
 * first.
 */
#include "dvdvr/engine/manage/plugin_management.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/testing/temp_home.h"

namespace vr {
namespace {

using fake::BinDir;

std::string FakePath(const std::string& name) { return BinDir() + "/" + name + ".so"; }

// Read before and after a load to show that the working directory is left as it was. A failed
// getcwd gives an empty string.
std::string CurrentDir() {
    char buf[PATH_MAX];
    return ::getcwd(buf, sizeof buf) ? buf : "";
}

class PluginManager : public ::testing::Test {
protected:
    // Libraries still loaded from an earlier test would appear in LoadedNames() and could answer a
    // bind.
    void SetUp() override { MgTermPluginManagement(); }
    void TearDown() override { MgTermPluginManagement(); }

    // Puts a fake into the plug-in folder under another name.
    void Link(const std::string& fakeName, const std::string& as) {
        // The link's own name is what the loader sees, so one fake can be tried under many file
        // names. A failed assertion leaves only this helper, not the calling test.
        ASSERT_EQ(::symlink(FakePath(fakeName).c_str(), (folder + "/" + as).c_str()), 0) << as;
    }
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the next load reads it.
    void WriteFile(const std::string& name, const char* text) { std::ofstream(folder + "/" + name) << text; }

    std::vector<std::string> LoadedNames() {
        std::vector<std::string> names;
        // For a path without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path
        // is kept.
        for (const auto& r : PluginList().records()) names.push_back(r->path().substr(r->path().rfind('/') + 1));
        return names;
    }

    // Must stay ahead of folder: members are initialised in declaration order, and folder reads
    // home.path().
    kiso::testing::TempHome home;
    std::string folder = home.path();
    fake::FakeLibrary fs{"VRFakeFs"}, enc{"VRFakeEnc"}, dec{"VRFakeDec"}, decB{"VRFakeDecB"};
};

TEST_F(PluginManager, ScanLoadsEverySoLibraryOfTheFolderAndNothingElse) {
    // Loaded only so that the scan below has something to replace.
    ASSERT_EQ(MgInitPluginManagement(folder.c_str(), std::vector<std::string>{FakePath("VRFakeDecB")}), kOk);
    Link("VRFakeFs", "qelAvfs.so");
    Link("VRFakeEnc", "CapturePlug.so");
    Link("VRFakeDec", "PlaybackPlug.so");
    // These three near misses all lead to VRFakeDecB, so its single call counter shows whether the
    // scan opened one of them.
    Link("VRFakeDecB", "Upper.SO");
    Link("VRFakeDecB", "twice.so.so");
    Link("VRFakeDecB", "lib.so.1");
    WriteFile("notes.txt", "not a library");
    ASSERT_EQ(::mkdir((folder + "/folder.so").c_str(), 0755), 0);
    std::string cwd = CurrentDir();
    // Drops the calls made by the first load, so the zero expected below speaks of the scan alone.
    decB.Reset();

    EXPECT_EQ(MgInitPluginManagement(folder.c_str()), kOk);
    // The scan replaced what was loaded before and never touched the others.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CapturePlug.so", "PlaybackPlug.so", "qelAvfs.so"}));
    EXPECT_EQ(decB.Calls("PiCmQueryPlugInInfo"), 0);
    // One call learns the number of records and a second one fills them.
    EXPECT_EQ(fs.Calls("PiCmQueryPlugInInfo"), 2);
    EXPECT_EQ(CurrentDir(), cwd);
}

// A missing or unnamed folder is a parameter error; a folder that yields no plug-in is a general
// error. The folder fills up step by step, so later cases also contain the files of earlier ones.
TEST_F(PluginManager, ScanRefusesFoldersWithoutPlugins) {
    EXPECT_EQ(MgInitPluginManagement(nullptr), kErrParam);
    EXPECT_EQ(MgInitPluginManagement(""), kErrParam);
    EXPECT_EQ(MgInitPluginManagement((folder + "/absent").c_str()), kErrParam);
    EXPECT_EQ(MgInitPluginManagement(folder.c_str()), kErrGeneral);  // empty
    Link("VRFakeFs", "QELAVFS.SO");
    EXPECT_EQ(MgInitPluginManagement(folder.c_str()), kErrGeneral);  // only a capitalised extension
    // This name passes the extension filter, so the refusal comes from trying to load the file.
    WriteFile("broken.so", "not an ELF file");
    EXPECT_EQ(MgInitPluginManagement(folder.c_str()), kErrGeneral);
    EXPECT_TRUE(PluginList().empty());
}

TEST_F(PluginManager, ListLoadsNamesFromTheFolderAndPathsAndKeepsWhatIsLoaded) {
    Link("VRFakeEnc", "CapturePlug.so");
    std::string cwd = CurrentDir();
    // The .dll name finds CapturePlug.so in the folder, and the full path is used as it stands.
    // The missing and empty names are passed over, and the result is still kOk because others
    // loaded.
    std::vector<std::string> names{"CapturePlug.dll", FakePath("VRFakeDec"), "missing.so", ""};
    EXPECT_EQ(MgInitPluginManagement(folder.c_str(), names), kOk);
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"CapturePlug.so", "VRFakeDec.so"}));
    // A list adds to what is loaded, where a scan replaces it: two libraries plus this one make
    // three.
    EXPECT_EQ(MgInitPluginManagement(folder.c_str(), std::vector<std::string>{FakePath("VRFakeFs")}), kOk);
    EXPECT_EQ(LoadedNames().size(), 3u);
    EXPECT_EQ(CurrentDir(), cwd);

    // With the list emptied, no earlier library can account for the result of the next call.
    MgTermPluginManagement();
    EXPECT_EQ(MgInitPluginManagement(folder.c_str(), std::vector<std::string>{"missing.so"}), kErrGeneral);
}

TEST_F(PluginManager, RefusesLibrariesThatAreNotPlugins) {
    WriteFile("broken.so", "not an ELF file");
    // A null fault means the library is used as it is. Otherwise the named export returns result
    // once it has answered normally after times.
    struct Case {
        const char* what;
        std::string name;
        const char* fault;
        int32_t result, after;
    } cases[] = {
        {"no PiCm exports at all", FakePath("test_dynlib_module"), nullptr, 0, 0},
        {"not a library", "broken.so", nullptr, 0, 0},
        {"lacks PiCmQueryPlugTypeTbl", FakePath("VRFakeFsNoTypeTbl"), nullptr, 0, 0},
        {"negative info count", FakePath("VRFakeFs"), "PiCmQueryPlugInInfo", -7, 0},
        {"fills fewer records than announced", FakePath("VRFakeFs"), "PiCmQueryPlugInInfo", 0, 1},
        {"fills more records than announced", FakePath("VRFakeFs"), "PiCmQueryPlugInInfo", 2, 1},
    };
    // With after at 1 the counting call tells the truth and only the filling call returns 0 or 2,
    // so the two answers disagree. With after at 0 the count itself is already negative.
    for (const Case& c : cases) {
        fs.Reset();
        if (c.fault) fs.Inject(c.fault, c.result, c.after);
        EXPECT_EQ(MgInitPluginManagement(folder.c_str(), std::vector<std::string>{c.name}), kErrGeneral) << c.what;
        EXPECT_TRUE(PluginList().empty()) << c.what;
    }
}

class TableBinding : public PluginManager {
protected:
    // The base SetUp has to run first because it empties the list; run later, it would unload
    // these three libraries again.
    void SetUp() override {
        PluginManager::SetUp();
        std::vector<std::string> names{FakePath("VRFakeFs"), FakePath("VRFakeEnc"), FakePath("VRFakeDec")};
        ASSERT_EQ(MgInitPluginManagement(folder.c_str(), names), kOk);
    }
};

// The type and category expected in the header come from the table type and the arguments, so a
// table filled by the wrong provider shows up here.
template <typename Table>
void ExpectBound(uint32_t moduleType, uint32_t category) {
    Table table;
    ASSERT_EQ(BindProcTable(moduleType, category, table), kOk) << std::hex << Table::kPlugType;
    EXPECT_EQ(table.header.version, 1u);
    EXPECT_EQ(table.header.size, sizeof(Table));
    EXPECT_EQ(table.header.category, category);
    EXPECT_EQ(table.header.plugType, Table::kPlugType);
    EXPECT_NE(table.ExtraCommand, nullptr);
}

TEST_F(TableBinding, EveryOfferedTableIsBound) {
    // The port and overlay tables are offered by more than one library, so the plug type alone
    // does not pick a provider; module type and category must match too.
    ExpectBound<PiFsioProcTable>(kModuleTypeFileSystem, kCategoryFileSystem);
    ExpectBound<PiFsedProcTable>(kModuleTypeFileSystem, kCategoryFileSystem);
    ExpectBound<PiFspcProcTable>(kModuleTypeFileSystem, kCategoryFileSystem);
    ExpectBound<PiPortProcTable>(kModuleTypeFileSystem, kCategoryFileSystem);
    ExpectBound<PiEncProcTable>(kModuleTypeEncoder, kCategoryEncoder);
    ExpectBound<PiOvlyProcTable>(kModuleTypeEncoder, kCategoryEncoder);
    ExpectBound<PiPortProcTable>(kModuleTypeEncoder, kCategoryEncoder);
    ExpectBound<PiDecProcTable>(kModuleTypeDecoder, kCategoryDecoder);
    ExpectBound<PiOvlyProcTable>(kModuleTypeDecoder, kCategoryDecoder);
    ExpectBound<PiPortProcTable>(kModuleTypeDecoder, kCategoryDecoder);
}

TEST_F(TableBinding, NobodyOffersGivesGeneralErrorAndNullSlots) {
    PiDecProcTable dec;
    // Each of these three calls gets just one part of the key wrong, named at the end of its line.
    EXPECT_EQ(BindProcTable(kModuleTypeFileSystem, kCategoryFileSystem, dec), kErrGeneral);  // plug type
    PiFsioProcTable fsio;
    EXPECT_EQ(BindProcTable(kModuleTypeFileSystem, kCategoryEncoder, fsio), kErrGeneral);    // category
    EXPECT_EQ(BindProcTable(0x999, kCategoryFileSystem, fsio), kErrGeneral);                 // module type
    EXPECT_EQ(fsio.ExtraCommand, nullptr);

    PiPortProcTable port;
    EXPECT_EQ(GetPlugProcTbl(kModuleTypeEncoder, kCategoryEncoder, 0x600, &port.header), kErrGeneral);
    // Size, category and plug type fit here; only the version, 2 instead of 1, is wrong.
    port.header = {2, sizeof port, kCategoryEncoder, kPlugTypePort};
    EXPECT_EQ(MgGetPluginProcTable(kModuleTypeEncoder, &port.header), kErrParam);
    EXPECT_EQ(MgGetPluginProcTable(kModuleTypeEncoder, nullptr), kErrParam);
}

TEST_F(TableBinding, WrongAnswersLeaveTheTableUnbound) {
    // The suffix is the plug type, so the fault hits the port table query and no other table of
    // the encoder.
    const std::string portTable = "PiCmQueryPlugProcTable:0x100";
    struct Case {
        const char* what;
        const char* fault;
        int32_t result, after;
    } cases[] = {
        {"answers a larger size", portTable.c_str(), int32_t(sizeof(PiPortProcTable)) + 8, 0},
        {"answers a bad header", portTable.c_str(), kErrBadTableHeader, 0},
        {"lists more than 32 plug types", "PiCmQueryPlugTypeTbl", 40, 0},
        {"lists no plug type", "PiCmQueryPlugTypeTbl", 0, 0},
        {"fills another count of plug types", "PiCmQueryPlugTypeTbl", 2, 1},
    };
    // In the last case the counting call is honest and the filling call returns 2, although this
    // library serves three tables.
    for (const Case& c : cases) {
        enc.Reset();
        enc.Inject(c.fault, c.result, c.after);
        PiPortProcTable port;
        EXPECT_EQ(BindProcTable(kModuleTypeEncoder, kCategoryEncoder, port), kErrGeneral) << c.what;
        // Slots a refusing plug-in wrote are not handed on.
        EXPECT_EQ(port.GetModuleIdTable, nullptr) << c.what;
        EXPECT_EQ(port.ExtraCommand, nullptr) << c.what;
        EXPECT_EQ(port.header.size, sizeof port) << c.what;
    }
    // More than 32 plug types is not offered: the table is never asked for.
    enc.Reset();
    enc.Inject("PiCmQueryPlugTypeTbl", 40);
    PiPortProcTable port;
    EXPECT_EQ(BindProcTable(kModuleTypeEncoder, kCategoryEncoder, port), kErrGeneral);
    // Only the count was asked for; the list itself was not fetched.
    EXPECT_EQ(enc.Calls("PiCmQueryPlugTypeTbl"), 1);
    EXPECT_EQ(enc.Calls(portTable.c_str()), 0);
}

TEST_F(PluginManager, ThePluginLoadedFirstIsBound) {
    std::vector<std::string> names{FakePath("VRFakeDec"), FakePath("VRFakeDecB")};
    ASSERT_EQ(MgInitPluginManagement(folder.c_str(), names), kOk);
    PiDecProcTable table;
    ASSERT_EQ(BindProcTable(kModuleTypeDecoder, kCategoryDecoder, table), kOk);
    // The call goes through the bound pointer, and each library counts its own calls, so the
    // counters tell whose function was bound.
    table.ExtraCommand(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(dec.Calls("ExtraCommand:0x400"), 1);
    EXPECT_EQ(decB.Calls("ExtraCommand:0x400"), 0);

    // When the first refuses the table, the second serves it.
    dec.Inject("PiCmQueryPlugProcTable:0x400", kErrNotOffered);
    // The same table is bound again, so the slots that pointed into the first library must be
    // overwritten.
    ASSERT_EQ(BindProcTable(kModuleTypeDecoder, kCategoryDecoder, table), kOk);
    table.ExtraCommand(nullptr, 1, nullptr, nullptr);
    EXPECT_EQ(decB.Calls("ExtraCommand:0x400"), 1);
}

}  // namespace
}  // namespace vr

/*
 * Tests the shared module skeleton at three levels. DeriveNames is called directly as a pure
 * function. OpenCopy then copies real libraries into temporary folders under chosen names, to see
 * which combinations a module can bind to. The SkeletonTest fixture loads a module beside a test
 * host and checks identity, property sets and state changes through the exported functions,
 * reading the host's recorded pins where needed.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "codecs/FilterShared/dst_module.h"
#include "codecs/FilterShared/tests/module_driver.h"
#include "platform/testing/temp_home.h"

namespace kiso::dst {
namespace {

namespace fs = std::filesystem;
using testing::Module;
// The id of "System Out", which the test host lists at index 2 after the two inputs.
constexpr int32_t kOutputPin = 2;

TEST(DeriveNamesTest, OnlyTheFileNameTakesPart) {
    // A single folder name of 300 characters is fine here because no file is created; only the
    // string is processed.
    const std::string deep = "/tmp/" + std::string(300, 'd');
    struct Case {
        std::string module, host, core;
    };
    const Case cases[] = {
        {"/opt/kiso/bin/SoundFilterB.so", "/opt/kiso/bin/SoundHostB.so", "/opt/kiso/bin/SoundCoreB.so"},
        {"/x/FilterLib/SoundFilterA.so", "/x/FilterLib/SoundHostA.so", "/x/FilterLib/SoundCoreA.so"},
        {deep + "/SoundFilterA.so", deep + "/SoundHostA.so", deep + "/SoundCoreA.so"},
        {"SoundFilterB.so", "./SoundHostB.so", "./SoundCoreB.so"},
    };
    for (const Case& c : cases) {
        const auto names = DeriveNames(c.module);
        ASSERT_TRUE(names) << c.module;
        EXPECT_EQ(names->host, c.host);
        EXPECT_EQ(names->core, c.core);
    }
    // The marker occurs only in the folder, and in the next case the file part is empty; neither
    // gives names.
    EXPECT_FALSE(DeriveNames("/opt/Filter/SoundMuxB.so"));
    EXPECT_FALSE(DeriveNames("/opt/kiso/bin/"));
}

// Copies the module, a host and the core under the given names into a
// folder and loads the module from there.
int32_t OpenCopy(const fs::path& folder, const std::string& module, const std::string& host_source,
                 const std::string& host, const std::string& core) {
    fs::create_directories(folder);
    const fs::path bin = testing::BinDir();
    // The module is always built from the same source file, so the cases differ only in the names
    // and in the host used.
    fs::copy_file(bin / "SoundFilterB.so", folder / module);
    fs::copy_file(bin / host_source, folder / host);
    fs::copy_file(bin / "SoundCoreB.so", folder / core);
    Module m;
    // A failed load gives a fixed -100 in place of a result from Open, which tells a module that
    // did not load from one that refused to open.
    if (!m.Load(folder.string(), module, host)) return -100;
    int32_t word = 0;
    return m.Open(&word);
}

// The failing cases expect kFail from Open itself: the module still loads, and the missing piece
// shows only when it is opened.
TEST(ModuleLoadTest, HostAndCoreAreFoundByTheModulesOwnName) {
    kiso::testing::TempHome home;
    const fs::path root = home.path();
    // Each case uses its own folder, because copy_file reports an error when the target already
    // exists.
    EXPECT_EQ(OpenCopy(root / "good", "SoundFilterB.so", "TestHostB.so", "SoundHostB.so", "SoundCoreB.so"), kOk);
    // A folder path longer than 256 characters is not cut.
    const fs::path deep = root / std::string(200, 'a') / std::string(100, 'b');
    // The length is split over two folders of 200 and 100 characters, since common file systems
    // limit a single name to 255 bytes.
    EXPECT_EQ(OpenCopy(deep, "SoundFilterB.so", "TestHostB.so", "SoundHostB.so", "SoundCoreB.so"), kOk);
    // The marker only counts in the file name, not in the folders above it.
    EXPECT_EQ(OpenCopy(root / "Filter", "SoundMuxB.so", "TestHostB.so", "SoundMuxB.soHost", "SoundCoreB.so"), kFail);
    // A host that lacks one callback, even one the module never calls.
    EXPECT_EQ(OpenCopy(root / "partial", "SoundFilterB.so", "PartialHostB.so", "SoundHostB.so", "SoundCoreB.so"), kFail);
    // No core.
    EXPECT_EQ(OpenCopy(root / "nocore", "SoundFilterB.so", "TestHostB.so", "SoundHostB.so", "OtherCoreB.so"), kFail);
}

// Gives each test a newly opened module. A failed assertion in SetUp keeps the test body from
// running, so the tests can use module.host without checking it.
class SkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(module.Load(testing::TestFamilyDir(), "SoundFilterB.so", "SoundHostB.so"));
        // OpenFresh resets the host before opening, so the pins it lists come from this open
        // alone.
        ASSERT_EQ(module.OpenFresh(), kOk);
    }
    Module module;
};

TEST_F(SkeletonTest, NameIdentifierAndPins) {
    // 256 units is the most GetFilterName writes: 255 of the name and the terminator.
    char16_t name[256];
    EXPECT_EQ(module.GetFilterName(name), kOk);
    EXPECT_EQ(std::u16string(name), u"MPEG2 System Multiplexer");
    uint8_t guid[16];
    EXPECT_EQ(module.GetGUID(guid), kOk);
    EXPECT_EQ(GuidAt(guid), MakeGuid("B52C0516-4139-49E8-AA98-C466A5C5D03F"));
    ASSERT_EQ(module.host->pins.size(), 3u);
    EXPECT_EQ(module.host->pins[0].name, u"Video In");
    EXPECT_EQ(module.host->pins[1].name, u"Audio In");
    EXPECT_EQ(module.host->pins[2].name, u"System Out");
    EXPECT_TRUE(module.host->pins[2].output);
    const Guid* pages = nullptr;
    int32_t count = 0;
    // Pin -1 is kNoPin and asks for the filter's own pages; pin 1 below is an input pin and 9 does
    // not exist.
    EXPECT_EQ(module.GetPages(-1, &pages, &count), kOk);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(module.GetPages(1, &pages, &count), kOk);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(module.GetPages(9, &pages, &count), kFail);
}

TEST_F(SkeletonTest, FilterPropertySet) {
    struct Case {
        uint32_t words[2];
        uint32_t size;
        int32_t expect;
    };
    // {5, 0} passes because only a nonzero first word and a zero second word are required. {1, 0}
    // is a valid pair but fails with size 4, as both words need 8 bytes.
    for (const Case& c : {Case{{5, 0}, 8, kOk}, Case{{1, 1}, 8, kFail}, Case{{0, 0}, 8, kFail}, Case{{1, 0}, 4, kFail}})
        EXPECT_EQ(module.SetProp(0, kFilterPropertySet, kPropVersion, c.words, c.size), c.expect) << c.words[0];
    uint8_t version[64];
    // Filled with a nonzero pattern so that the zeros checked below must have been written by Get.
    std::fill(std::begin(version), std::end(version), 0xCC);
    uint32_t got = 0;
    EXPECT_EQ(module.GetProp(0, kFilterPropertySet, kPropVersion, version, 64, &got), kOk);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(Le32(version), 1u);
    EXPECT_TRUE(std::all_of(version + 4, version + 64, [](uint8_t b) { return b == 0; }));
    // User data: at most 64 bytes kept.
    std::vector<uint8_t> user(100, 0x5A);
    // Pin 1 is used here and pin 0 above: the filter property set does not depend on the pin.
    EXPECT_EQ(module.SetProp(1, kFilterPropertySet, kPropUserData, user.data(), 100), kOk);
    uint8_t back[100] = {};
    EXPECT_EQ(module.GetProp(1, kFilterPropertySet, kPropUserData, back, 100, &got), kOk);
    EXPECT_EQ(got, 64u);
    EXPECT_EQ(back[63], 0x5A);
    // Get stops after 64 bytes, so this byte still holds its initial zero.
    EXPECT_EQ(back[64], 0);
    // Starts at 7 to show that the value is cleared even when the id is refused.
    uint32_t support = 7;
    EXPECT_EQ(module.QuerySupported(0, kFilterPropertySet, 4, &support), kPropIdUnsupported);
    EXPECT_EQ(support, 0u);
    EXPECT_EQ(module.QuerySupported(0, kFilterPropertySet, 3, &support), kOk);
    EXPECT_EQ(support, 3u);
    // This module answers for the mux output set, so the encoder's set is unknown to it whatever
    // the id.
    EXPECT_EQ(module.QuerySupported(0, kEncoderOutputPropertySet, 1, &support), kPropSetUnsupported);
}

TEST_F(SkeletonTest, OutputPropertySetAndStates) {
    uint32_t support = 0;
    EXPECT_EQ(module.QuerySupported(kOutputPin, kMuxOutputPropertySet, 1, &support), kOk);
    EXPECT_EQ(support, 1u);
    EXPECT_EQ(module.QuerySupported(kOutputPin, kMuxOutputPropertySet, 2, &support), kOk);
    EXPECT_EQ(support, 3u);
    // The settings id is valid, but pin 0 is an input, so the call fails instead of reporting an
    // unsupported id.
    EXPECT_EQ(module.QuerySupported(0, kMuxOutputPropertySet, 2, &support), kFail);
    uint8_t block[256] = {};
    EXPECT_EQ(module.SetProp(0, kMuxOutputPropertySet, kPropSettings, block, 256), kFail);
    // Status can be read but not set, in line with the support value 1 above.
    EXPECT_EQ(module.SetProp(kOutputPin, kMuxOutputPropertySet, kPropStatus, block, 256), kFail);
    // Nothing has been started yet. Each of these three calls is refused and also sets the
    // wrong-state word, which is read back below as status[0].
    EXPECT_EQ(module.Run(), kWrongState);
    EXPECT_EQ(module.Pause(), kWrongState);
    EXPECT_EQ(module.Stop(), kWrongState);
    uint32_t status[64] = {}, got = 0;
    EXPECT_EQ(module.GetProp(kOutputPin, kMuxOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    EXPECT_EQ(status[0], 1u);
    // While started, properties cannot be set, but can be read.
    for (int32_t pin : {0, 1, 2}) ASSERT_EQ(module.CompleteConnect(pin, 0), kOk);
    ASSERT_EQ(module.Start(), kOk);
    EXPECT_EQ(module.GetProp(kOutputPin, kMuxOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    // A successful start has cleared the word left by the refused calls, so the 1 seen after the
    // next SetProp comes from that call.
    EXPECT_EQ(status[0], 0u);
    EXPECT_EQ(module.SetProp(kOutputPin, kMuxOutputPropertySet, kPropSettings, block, 256), kWrongState);
    EXPECT_EQ(module.GetProp(kOutputPin, kMuxOutputPropertySet, kPropStatus, status, 256, &got), kOk);
    EXPECT_EQ(status[0], 1u);
    // Reading the settings replaces the zeros in block; the refused SetProp has not changed them.
    EXPECT_EQ(module.GetProp(kOutputPin, kMuxOutputPropertySet, kPropSettings, block, 256, &got), kOk);
    EXPECT_EQ(Le32(block + 4), 1u);  // original-or-copy defaults to 1
    EXPECT_EQ(module.Pause(), kOk);
    // Stop is accepted from the paused state, since it only requires that the module was started.
    EXPECT_EQ(module.Stop(), kOk);
    // Opening a started module closes its core first, so it can start again.
    ASSERT_EQ(module.Start(), kOk);
    // Opened without a Stop in between, so Open has to end the running stream itself.
    ASSERT_EQ(module.OpenFresh(), kOk);
    // Opening created the pins anew, so they are connected again before the second start.
    for (int32_t pin : {0, 1, 2}) ASSERT_EQ(module.CompleteConnect(pin, 0), kOk);
    EXPECT_EQ(module.Start(), kOk);
    EXPECT_EQ(module.Stop(), kOk);
}

}  // namespace
}  // namespace kiso::dst

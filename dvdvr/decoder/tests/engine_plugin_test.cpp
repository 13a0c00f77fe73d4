// PlaybackPlug.so as the engine loads it: the engine binds its tables,
// lists its modules and ports, and allocates and frees decode resources
// through them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/temp_home.h"
#include "platform/registry/registry.h"
#include "vr/vr_engine.h"
#include "vr/vr_result.h"

namespace {

constexpr uint32_t kDecoder = vr::kCategoryDecoder;

// Every test gets a fresh engine: the plug-in list is set first, then VRInitialize works from it.
// If either step fails, the test body is skipped, but TearDown still runs.
class PlaybackPlugEngine : public ::testing::Test {
protected:
    void SetUp() override {
        const char* plugin = PLAYBACK_PLUGIN;
        ASSERT_EQ(VRSetPluginList(1, &plugin, 0), vr::kOk);
        ASSERT_EQ(VRInitialize(0), vr::kOk);
    }
    void TearDown() override { VRTerminate(0); }

    // As a member it is made before SetUp and destroyed after TearDown, so it spans the engine's
    // whole life.
    kiso::testing::TempHome home;
};

TEST_F(PlaybackPlugEngine, ListsTheModulesWithTheirOverlayPort) {
    // A null table of zero entries asks for the count alone; the second call fills a table of that
    // size.
    const int32_t n = VRMgGetPortInfoTable(kDecoder, nullptr, 0, 0);
    ASSERT_EQ(n, 5);
    std::vector<vr::PiPortInfoEntry> entries(static_cast<size_t>(n));
    ASSERT_EQ(VRMgGetPortInfoTable(kDecoder, entries.data(), n, 0), n);
    // The ids are not consecutive (4 is absent), so a position in the table cannot stand for a
    // module id.
    const uint32_t ids[] = {1, 2, 3, 5, 4096};
    const char* names[] = {"Thumbnail Decoder", "Tovelle Decoder for DVD", "Tovelle Decoder for VR",
                           "Intervideo Decoder", "Kiso DVD Video Decoder"};
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].port.moduleType, vr::kModuleTypeDecoder);
        EXPECT_EQ(entries[i].port.moduleId, ids[i]);
        EXPECT_EQ(entries[i].port.portType, 0u);
        EXPECT_STREQ(entries[i].moduleName, names[i]);
        EXPECT_STREQ(entries[i].portName, "Overlay");
    }
    // Extra commands reach the plug-in's decoder slot.
    const vr::PortInfo port{vr::kModuleTypeDecoder, 1, 0, 0, {}};
    // One command is refused with -5 and the other accepted with 0, so the answer depends on the
    // command and is not a fixed one.
    EXPECT_EQ(VRMgExtraCommand(kDecoder, vr::kPlugTypeDec, &port, 0x777, nullptr, nullptr), -5);
    int32_t volume = 0;
    EXPECT_EQ(VRMgExtraCommand(kDecoder, vr::kPlugTypeDec, &port, 0x120011, &volume, nullptr), 0);
}

TEST_F(PlaybackPlugEngine, DecodeResourcesThroughTheBoundTables) {
    // Takes the first and the last module of the list, each with its own allocation, status query
    // and release.
    for (uint32_t module : {1u, 4096u}) {
        SCOPED_TRACE(module);
        const vr::PortInfo port{vr::kModuleTypeDecoder, module, 0, 0, {}};
        int32_t error = 0;
        vr::VrPlyResource* ply = VRPlyAllocResources(nullptr, &port, nullptr, nullptr, &error, 0);
        ASSERT_NE(ply, nullptr) << std::hex << error;
        vr::PiStatusRecord status{};
        EXPECT_GE(VRPlyGetStatus(ply, &status, 0), 0);
        EXPECT_EQ(status.tag, vr::kDecStatusTag);
        EXPECT_EQ(status.state, 2u);
        EXPECT_EQ(VRPlyFreeResources(ply, 0), 0);
    }
}

// Loading writes the outside decoder's defaults.
TEST_F(PlaybackPlugEngine, OutsideDecoderDefaultsAreWritten) {
    kiso::reg::Key key;
    ASSERT_EQ(kiso::reg::Key::Open(kiso::reg::Root::CurrentUser, "Software\\InterVideo\\Common\\VideoDec_NCSS", key),
              kiso::reg::kOk);
    // Starts at 7, which neither setting expects, so a query that left it untouched would show.
    // The second check expects 0 after a 1 for the same reason.
    uint32_t value = 7;
    EXPECT_EQ(key.QueryDword("BOBWEAVE", value), kiso::reg::kOk);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(key.QueryDword("FASTMODE", value), kiso::reg::kOk);
    EXPECT_EQ(value, 0u);
}

}  // namespace

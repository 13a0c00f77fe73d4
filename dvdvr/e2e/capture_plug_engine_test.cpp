// CapturePlug.so as the engine loads it: VREngine.so, loaded at run time,
// binds the encoder plug-in's tables, lists its module with the three
// input ports, and forwards extra commands to each of its tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dvdvr/e2e/engine_library.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_engine.h"
#include "vr/vr_result.h"

namespace {

constexpr uint32_t kEncoderCategory = vr::kCategoryEncoder;
constexpr int32_t kEncCmdNothing = 0x1000001A;
constexpr int32_t kEncCmdInputPort = 0x10000019;

struct CapturePlugEngine : kiso::e2e::EngineLibrary {
#define KISO_CAPTURE_ENGINE_CALL(name) decltype(::name)* name = Bind<decltype(::name)>(#name);
    KISO_CAPTURE_ENGINE_CALL(VRSetPluginList)
    KISO_CAPTURE_ENGINE_CALL(VRInitialize)
    KISO_CAPTURE_ENGINE_CALL(VRTerminate)
    KISO_CAPTURE_ENGINE_CALL(VRMgGetPortInfoTable)
    KISO_CAPTURE_ENGINE_CALL(VRMgExtraCommand)
#undef KISO_CAPTURE_ENGINE_CALL
};

TEST(CapturePlugInEngine, ModuleWithThreePortsAndBoundTables) {
    kiso::testing::TempHome home;
    CapturePlugEngine engine;
    const char* plugins[] = {CAPTURE_PLUGIN};
    ASSERT_EQ(engine.VRSetPluginList(1, plugins, 0), vr::kOk);
    ASSERT_EQ(engine.VRInitialize(0), vr::kOk);

    const int32_t n = engine.VRMgGetPortInfoTable(kEncoderCategory, nullptr, 0, 0);
    ASSERT_EQ(n, 3);
    std::vector<vr::PiPortInfoEntry> entries(3);
    ASSERT_EQ(engine.VRMgGetPortInfoTable(kEncoderCategory, entries.data(), n, 0), n);
    const char* names[] = {"Composite", "S-Video", "Tuner"};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].port.moduleType, vr::kModuleTypeEncoder);
        EXPECT_EQ(entries[i].port.moduleId, 0u);
        EXPECT_EQ(entries[i].port.portType, i);
        EXPECT_STREQ(entries[i].moduleName, "Encoder generic module");
        EXPECT_STREQ(entries[i].portName, names[i]);
    }

    // Each table's last slot answers through the engine: the encoder's
    // extra commands, the port's (not supported) and the overlay's stub.
    const vr::PortInfo port = entries[2].port;
    EXPECT_EQ(engine.VRMgExtraCommand(kEncoderCategory, vr::kPlugTypeEnc, &port, kEncCmdNothing, nullptr, nullptr), 0);
    int32_t input = 0;
    EXPECT_EQ(engine.VRMgExtraCommand(kEncoderCategory, vr::kPlugTypeEnc, &port, kEncCmdInputPort, &input, nullptr),
              static_cast<int32_t>(0x80004005u))
        << "no graph yet";
    EXPECT_EQ(engine.VRMgExtraCommand(kEncoderCategory, vr::kPlugTypePort, &port, 1, nullptr, nullptr), -5);
    EXPECT_EQ(engine.VRMgExtraCommand(kEncoderCategory, vr::kPlugTypeOvly, &port, 1, nullptr, nullptr), -5);
    engine.VRTerminate(0);
}

}  // namespace

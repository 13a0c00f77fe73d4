// The encoder plug-in's extra commands against the graph double: building
// the own graph and a capture-module graph (the module built for the tests,
// found in the "plugin" folder), running and stopping, tuner requests kept
// until a graph exists, the input port, the encoder interface, the picture
// size and the time-shift commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dvdvr/encoder/tests/enc_plugin_fixture.h"
#include "dvdvr/plugcommon/reg_key_path.h"
#include "platform/dynlib/dynlib.h"
#include "platform/testing/temp_home.h"

namespace kiso::vr::testing {
namespace {

using CmdLog = std::vector<std::string>;
constexpr char kCaptureDouble[] = "CaptureGraphDouble.so";
constexpr char kEncKeyPath[] = "Software\\Kiso\\CaptureTest";

// Goes through the module that exists at the time of the call, so it can be used only between the
// fixture's SetUp and TearDown.
int32_t Cmd(int32_t code, void* in = nullptr, void* out = nullptr) {
    return EncPluginModule()->ExtraCommand(code, in, out);
}
// Some commands take a number in the pointer argument itself; such a pointer must not be read
// through.
void* ByValue(uintptr_t v) { return reinterpret_cast<void*>(v); }

class EncExtraCommandTest : public EncPluginTest {
protected:
    void SetUp() override {
        EncPluginTest::SetUp();
        // Set before any graph exists, because the path is handed to a graph while it is being
        // built, as the logs below show.
        ASSERT_EQ(Cmd(PIENC_CMD_SET_REGISTRY_PATH, ByValue(0x80000001u), const_cast<char*>(kEncKeyPath)), 0);
    }
    // The double the capture-graph module made last.
    EncoderGraphDouble* CaptureDouble() {
        // Loads the module from the plugin folder beside this test's own binary and keeps it
        // loaded. The plug-in loads the same file from there, so both share one copy and its
        // record of the last graph.
        if (!capture_probe_.loaded()) {
            const std::string folder = dynlib::ModuleDir(reinterpret_cast<const void*>(&Cmd)) + "/plugin";
            EXPECT_EQ(capture_probe_.OpenIn(folder, kCaptureDouble), dynlib::Result::Ok) << capture_probe_.error();
        }
        EncoderGraphDouble* (*last)() = nullptr;
        capture_probe_.Function("CaptureGraphDoubleLast", last);
        return last ? last() : nullptr;
    }

    // A member, so the temporary home is there before SetUp runs and until TearDown has finished.
    kiso::testing::TempHome home;
    dynlib::Library capture_probe_;
};

TEST_F(EncExtraCommandTest, OwnGraphIsBuiltOnceWithPathInputAndPendingTunerRequests) {
    // These values must turn up in the log once a graph is built: channel 7 as Control(4,7) and
    // sound 0 as Control(6,0).
    uint32_t channel = 7, sound = 0, query = 0;
    // Without a graph: channel and sound mode kept, other requests refused.
    EXPECT_EQ(Cmd(PIENC_CMD_TUNER_CONTROL, ByValue(4), &channel), 0);
    EXPECT_EQ(Cmd(PIENC_CMD_TUNER_CONTROL, ByValue(6), &sound), 0);
    // A query cannot wait for a later graph, since its answer is needed now, so it is refused. The
    // cast is there because the code does not fit a signed literal.
    EXPECT_EQ(Cmd(PIENC_CMD_TUNER_CONTROL, ByValue(5), &query), static_cast<int32_t>(0xFF7FFFFFu));
    for (int32_t code : {PIENC_CMD_RUN_GRAPH, PIENC_CMD_STOP_GRAPH, PIENC_CMD_GET_ENCODER, PIENC_CMD_INPUT_PORT})
        EXPECT_EQ(Cmd(code), com::E_FAIL) << std::hex << code;

    Allocate(false);
    ASSERT_EQ(LoadOwnGraph(), 0);
    // The order matters: the path and the input are set under the lock before the build, and the
    // kept requests follow after the unlock, when there is a finished graph to take them.
    EXPECT_EQ(graph_double->Log(), (CmdLog{"Lock", std::string("Control(8,") + kEncKeyPath + ")", "SelectInput(2)",
                                           "BuildGraph", "Unlock", "Control(4,7)", "Control(6,0)"}));
    // One slot serves all three load commands, so each gives -21 while a graph is in it.
    EXPECT_EQ(LoadOwnGraph(), -21) << "a graph exists";
    Guid cls{};
    EXPECT_EQ(Cmd(PIENC_CMD_LOAD_ENCODER_CLSID, &cls), -21);
    EXPECT_EQ(Cmd(PIENC_CMD_LOAD_CAPTURE_MODULE, const_cast<char*>(kCaptureDouble)), -21);

    // With the graph the requests go to it.
    graph_double->ClearLog();
    channel = 12;
    EXPECT_EQ(Cmd(PIENC_CMD_TUNER_CONTROL, ByValue(4), &channel), 0);
    // The result is tied to the logged text with its argument, so only request 5 with value 0
    // fails. The module turns the graph's E_FAIL into its own code.
    graph_double->SetResult("Control(5,0)", com::E_FAIL);
    EXPECT_EQ(Cmd(PIENC_CMD_TUNER_CONTROL, ByValue(5), &query), static_cast<int32_t>(0xFF7FFFFFu));
    // The input is taken from the first pointer and the one in use is written to the second; -1
    // shows that the write took place.
    int32_t input = 1, current = -1;
    EXPECT_EQ(Cmd(PIENC_CMD_INPUT_PORT, &input, &current), 0);
    EXPECT_EQ(current, 1);
    EXPECT_EQ(graph_double->Log(), (CmdLog{"Control(4,12)", "Control(5,0)", "SelectInput(1)"}));
    IVREncoder* encoder = nullptr;
    EXPECT_EQ(Cmd(PIENC_CMD_GET_ENCODER, &encoder), 0x5A) << "the own graph's interface";
    EXPECT_EQ(Cmd(PIENC_CMD_NOTHING), 0);
    EXPECT_EQ(Cmd(0x1000001B), 0) << "no entry in the table";
    EXPECT_EQ(Cmd(0x10000022), 0);
}

// A graph that was made but failed to build still fills the slot, so another load gives -21 until
// the resources are freed. The two failures differ: 0xFF7FFFFE for a build that failed, 0xFF7FFFFF
// when there was no graph to build.
TEST_F(EncExtraCommandTest, FailedBuildKeepsTheGraphUntilFreed) {
    Allocate(false);
    module->SetOwnGraphFactory([this](media::IMemAllocator* allocator, IEncStreamSink*, const std::string*,
                                      const Guid&) {
        EncGraphSlot slot;
        auto graph = std::make_unique<EncoderGraphDouble>(allocator);
        graph->SetResult("BuildGraph", com::E_FAIL);
        graph_double = graph.get();
        // Made before the move, which leaves graph null. The double itself stays at its address,
        // so this reference and graph_double remain valid.
        slot.own = std::make_unique<EncoderGraphDoubleOps>(*graph);
        slot.graph = std::move(graph);
        return slot;
    });
    EXPECT_EQ(LoadOwnGraph(), static_cast<int32_t>(0xFF7FFFFEu));
    // A copy of the log, so that both iterators below come from the same vector. The failed build
    // is torn down before the lock is released.
    const CmdLog log = graph_double->Log();
    EXPECT_EQ(CmdLog(log.end() - 3, log.end()), (CmdLog{"BuildGraph", "DestroyGraph", "Unlock"}));
    EXPECT_EQ(LoadOwnGraph(), -21);
    // Deletes the double, so graph_double must not be used after this; the resources must be
    // allocated again before the next load.
    EXPECT_EQ(module->FreeEncodeResources(), 0);
    Allocate(false);
    module->SetOwnGraphFactory(nullptr);
    EXPECT_EQ(LoadOwnGraph(), static_cast<int32_t>(0xFF7FFFFFu)) << "no graph made";
}

// The plug-in's own GenericEncoderGraph: a module that cannot be loaded
// fails the build; the graph stays, answers with its encoder proxy and is
// torn down by the free.
TEST_F(EncExtraCommandTest, GenericGraphAroundAMissingModule) {
    Allocate(false);
    module->SetOwnGraphFactory(MakeGenericEncoderGraph);
    EXPECT_EQ(module->ExtraCommand(PIENC_CMD_LOAD_ENCODER_MODULE, const_cast<char*>("/nonexistent/Encoder.so"),
                                   nullptr),
              static_cast<int32_t>(0xFF7FFFFEu));
    // The failed build does not empty the slot, which is why the encoder can still be asked for.
    ASSERT_NE(module->graph(), nullptr);
    IVREncoder* encoder = nullptr;
    ASSERT_EQ(Cmd(PIENC_CMD_GET_ENCODER, &encoder), 0);
    ASSERT_NE(encoder, nullptr);
    // The command handed out a reference, and this gives it back before the graph is freed.
    encoder->Release();
    EXPECT_EQ(Cmd(PIENC_CMD_RUN_GRAPH), com::E_FAIL) << "no graph to run";
    EXPECT_EQ(module->FreeEncodeResources(), 0);
    EXPECT_EQ(module->graph(), nullptr);
}

// Run passes the settings on before it starts the graph, both under the lock. A second run while
// running succeeds without touching the graph, so new settings would not reach it that way.
TEST_F(EncExtraCommandTest, RunAndStopHandTheFormatAndTimeShiftMode) {
    Allocate(false);
    ASSERT_EQ(LoadOwnGraph(), 0);
    graph_double->ClearLog();
    EncoderMonitorSettings settings{3, 500, 4, 0, 0};
    ASSERT_EQ(Cmd(PIENC_CMD_RUN_GRAPH, &settings), 0);
    EXPECT_EQ(graph_double->Log(), (CmdLog{"Lock", "SetMonitorSettings", "Run", "Unlock"}));
    // The second value of settings, so the block arrived with its fields in place.
    EXPECT_EQ(graph_double->monitor.interval, 500u);
    EncFormatInfo format{};
    ASSERT_EQ(Cmd(PIENC_CMD_GET_PICTURE_SIZE, &format), 0);
    EXPECT_EQ(format.width, 720u);
    EXPECT_EQ(format.height, 480u);
    EXPECT_EQ(format.aspectX, 4u);
    EXPECT_EQ(format.aspectY, 3u);
    graph_double->ClearLog();
    EXPECT_EQ(Cmd(PIENC_CMD_RUN_GRAPH, &settings), 0) << "already running";
    EXPECT_TRUE(graph_double->Log().empty());
    EXPECT_EQ(Cmd(PIENC_CMD_STOP_GRAPH), 0);
    EXPECT_EQ(graph_double->Log(), (CmdLog{"Lock", "Stop", "Unlock"}));
    // Starts at a value the command would not give, so the 0 below must have been written by it.
    uint32_t mode = 99;
    EXPECT_EQ(Cmd(PIENC_CMD_TIMESHIFT_MODE, nullptr, &mode), 0);
    EXPECT_EQ(mode, 0u);
}

// Before the allocation there is no stream output, so the size and time-shift commands fail.
// Afterwards the store can be set up, but only with a folder name that ends inside its array.
TEST_F(EncExtraCommandTest, TimeShiftStoreNeedsAStreamOutputAndATerminatedFolder) {
    uint32_t mode = 0;
    EXPECT_EQ(Cmd(PIENC_CMD_GET_PICTURE_SIZE, &mode), static_cast<int32_t>(0x87780024u));
    EXPECT_EQ(Cmd(PIENC_CMD_TIMESHIFT_MODE, nullptr, &mode), com::E_FAIL);
    EXPECT_EQ(Cmd(PIENC_CMD_GET_SHIFT_POSITION, ByValue(1), &mode), com::E_FAIL);
    Allocate(false);
    CTimeShiftStore& store = module->output()->Store();
    // The limit is compared with this starting value, so the test does not depend on what the
    // store begins with.
    const int32_t before = store.MaxFiles();

    auto args = std::make_unique<EncTimeShiftStoreArgs>();
    args->mode = 1;
    args->maxFiles = before + 3;
    args->fileMiB = 8;
    // With no zero in the array, the end of the name cannot be found. The command still returns 0,
    // so only the unchanged limit shows that it was ignored.
    std::memset(args->folder, 'a', sizeof args->folder);  // no terminator
    EXPECT_EQ(Cmd(PIENC_CMD_SET_TIMESHIFT_STORE, args.get()), 0);
    EXPECT_EQ(store.MaxFiles(), before) << "nothing configured";
    std::memset(args->folder, 0, sizeof args->folder);
    std::snprintf(args->folder, sizeof args->folder, "%s", home.path().c_str());
    EXPECT_EQ(Cmd(PIENC_CMD_SET_TIMESHIFT_STORE, args.get()), 0);
    EXPECT_EQ(store.MaxFiles(), before + 3);

    int32_t position = 0;
    // Position 3 is refused; position 1 is accepted and answers -1.
    EXPECT_EQ(Cmd(PIENC_CMD_GET_SHIFT_POSITION, ByValue(3), &position), com::E_FAIL);
    EXPECT_EQ(Cmd(PIENC_CMD_GET_SHIFT_POSITION, ByValue(1), &position), 0);
    EXPECT_EQ(position, -1) << "the store is off";
}

TEST_F(EncExtraCommandTest, CaptureModuleGraphFromThePluginFolder) {
    // Names that could lead out of the plug-in folder, and a missing module.
    for (const char* bad : {"../CaptureGraphDouble.so", "x/../../y.so", "/tmp/x.so", "Missing.so"})
        EXPECT_EQ(Cmd(PIENC_CMD_LOAD_CAPTURE_MODULE, const_cast<char*>(bad)), static_cast<int32_t>(0xFF7FFFFFu))
            << bad;
    // Without a name: the registry value, and none is set yet.
    EXPECT_EQ(Cmd(PIENC_CMD_LOAD_CAPTURE_MODULE), static_cast<int32_t>(0xFF7FFFFFu));
    {
        // The value written here is the name that the next load falls back on when it is given
        // none.
        CRegKeyPath key;
        ASSERT_EQ(key.Create(reg::Root::CurrentUser, kEncKeyPath), reg::kOk);
        ASSERT_EQ(key.key().SetString("CaptureDevice", kCaptureDouble), reg::kOk);
    }
    Allocate(true);
    ASSERT_EQ(Cmd(PIENC_CMD_LOAD_CAPTURE_MODULE), 0);
    EXPECT_TRUE(module->captureGraph());
    EncoderGraphDouble* graph = CaptureDouble();
    ASSERT_NE(graph, nullptr);
    const std::string path = std::string("Control(8,") + kEncKeyPath + ")";
    // A capture-module graph gets the path twice, before the input is chosen and again after the
    // build, both under the lock. No tuner request was kept in this test, so nothing follows the
    // unlock.
    EXPECT_EQ(graph->Log(), (CmdLog{"Lock", path, "SelectInput(2)", "BuildGraph", path, "Unlock"}));

    // What needs the own graph is refused.
    EncoderMonitorSettings settings{};
    uint32_t mode = 0;
    // Run is refused with 87, unlike the E_NOTIMPL of the two commands below it.
    EXPECT_EQ(Cmd(PIENC_CMD_RUN_GRAPH, &settings), 87);
    EXPECT_EQ(Cmd(PIENC_CMD_GET_ENCODER, &mode), com::E_NOTIMPL);
    EXPECT_EQ(Cmd(PIENC_CMD_TIMESHIFT_MODE, &mode), com::E_NOTIMPL);
    EncEventRecord query;
    query.kind = 5;
    EXPECT_EQ(module->OnEncEvent(query), 1);

    // Parameters: rate, size and (for the audio codes it knows) the audio
    // rate go to the graph; code 2 leaves the audio alone.
    ::vr::VrEncAttributes attributes{{1, 0, 0, 0, 0, 0, 3, 0}, {2, 0, 0, 1, 2, {}}};
    ::vr::VrEncVAddParams added{0, 0, 5000000, 9000000};
    graph->ClearLog();
    EXPECT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), 0);
    // Of the two rates in added, the graph gets 5000000, not 9000000.
    EXPECT_EQ(graph->Log(), (CmdLog{"Lock", "ApplyVideoBitRate(5000000)", "SetResolution(3)", "Unlock"}));
    attributes.audio.bitrate = 11;
    graph->ClearLog();
    EXPECT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), 0);
    // Audio code 11 becomes 384000 and goes out after the lock, the video rate and the resolution,
    // hence index 3.
    EXPECT_EQ(graph->Log().at(3), "SetAudioBitRate(384000)");
    // A setting the graph refuses is returned and the blocks stay.
    attributes.video.resolution = 5;
    // Given by name alone, so the refusal does not depend on the value passed. The graph's code
    // comes back unchanged, and the stored resolution is still 3 rather than 5.
    graph->SetResult("SetResolution", com::E_INVALIDARG);
    EXPECT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), com::E_INVALIDARG);
    ::vr::VrEncAttributes current{};
    module->GetEncodeParameters(&current, nullptr, nullptr, 0);
    EXPECT_EQ(current.video.resolution, 3);

    // Freeing closes the tuner control, tears the graph down and lets the
    // module go.
    EXPECT_EQ(module->FreeEncodeResources(), 0);
    // Asks the module again, because graph now points to a deleted object. The probe's own handle
    // keeps the library loaded, so the function can still be called after the plug-in lets go.
    EXPECT_EQ(CaptureDouble(), nullptr) << "the graph was deleted";
}

}  // namespace
}  // namespace kiso::vr::testing

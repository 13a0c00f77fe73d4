// The encoder plug-in's entry points and module object against a graph
// double and a file-system double: the tables, the module check, the
// states, the parameter blocks and their application to both kinds of
// graph, and the stream output's events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/encoder/tests/enc_plugin_fixture.h"

// Declared here because the tables test compares the addresses of these two functions with the
// entries found in the filled tables.
KISO_CAPI int32_t PiEncEncodePause();
KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo*, void*, int32_t, int32_t, int32_t);

namespace kiso::vr::testing {
namespace {

using Log = std::vector<std::string>;

// Only the header is set before the query, which fills in the function pointers behind it and
// answers with the table's size. EXPECT is used because GoogleTest's ASSERT macros need a function
// returning void, and this one returns the table.
template <typename Table>
Table FilledTable(uint32_t size = sizeof(Table)) {
    Table t{};
    t.header = {::vr::kProcTableVersion, size, ::vr::kCategoryEncoder, Table::kPlugType};
    EXPECT_EQ(PiCmQueryPlugProcTable(&t.header), static_cast<int32_t>(sizeof(Table)));
    return t;
}

// Entries with different signatures have no common function type, so they are compared as plain
// addresses.
void* AsVoid(auto* fn) { return reinterpret_cast<void*>(fn); }

TEST_F(EncPluginTest, InformationAndTablesBindOneModuleWithThreePorts) {
    ::vr::PiPlugInInfo info{};
    ASSERT_EQ(PiCmQueryPlugInInfo(&info, 1), 1);
    EXPECT_EQ(info.category, ::vr::kCategoryEncoder);
    EXPECT_EQ(info.moduleType, ::vr::kModuleTypeEncoder);
    EXPECT_STREQ(info.description, "Encoder Plugin V3");
    EXPECT_EQ(info.flags[1], 2);
    EXPECT_EQ(info.flags[5], 1);

    // The answer is the number of plug types whatever count is passed, so a caller can ask with a
    // small array first. The -1 fill shows whether anything was written.
    int32_t types[3] = {-1, -1, -1};
    EXPECT_EQ(PiCmQueryPlugTypeTbl(0, types, 2), 3);
    EXPECT_EQ(types[0], -1) << "count 2 writes nothing";
    EXPECT_EQ(PiCmQueryPlugTypeTbl(0, types, 3), 3);
    EXPECT_EQ(std::vector<int32_t>(types, types + 3), (std::vector<int32_t>{0x300, 0x100, 0x500}));

    // Sizes, a short header, a wrong version, an unknown plug type.
    ::vr::PiProcTableHeader small{::vr::kProcTableVersion, 16, ::vr::kCategoryEncoder, ::vr::kPlugTypeEnc};
    // A bare header is passed here, with no table behind it, so the query has to answer the needed
    // size without writing any entries. Writing them would overrun this local object.
    EXPECT_EQ(PiCmQueryPlugProcTable(&small), static_cast<int32_t>(sizeof(::vr::PiEncProcTable)));
    ::vr::PiProcTableHeader wrong{2, 200, ::vr::kCategoryEncoder, ::vr::kPlugTypeEnc};
    // The size of 200 and the category are the same as in the next case, so -2 comes from the
    // version and the -5 below from the plug type.
    EXPECT_EQ(PiCmQueryPlugProcTable(&wrong), -2);
    ::vr::PiProcTableHeader fsio{::vr::kProcTableVersion, 200, ::vr::kCategoryEncoder, ::vr::kPlugTypeFsio};
    EXPECT_EQ(PiCmQueryPlugProcTable(&fsio), -5);

    // Two entries of the port table share one function, so a change to PiPortGetPortParameters
    // changes the edit call as well.
    const auto portTable = FilledTable<::vr::PiPortProcTable>();
    EXPECT_EQ(AsVoid(portTable.GetPortParameters), AsVoid(portTable.EditPortParameters));
    EXPECT_EQ(AsVoid(portTable.GetPortParameters), AsVoid(&PiPortGetPortParameters));
    const auto enc = FilledTable<::vr::PiEncProcTable>();
    const auto ovly = FilledTable<::vr::PiOvlyProcTable>();
    // One refusing function fills four slots across the encoder and overlay tables. Giving one of
    // these calls real work means giving it its own function, not changing the shared one.
    void* stub = AsVoid(&PiEncEncodePause);
    EXPECT_EQ(AsVoid(enc.EncodePause), stub);
    EXPECT_EQ(AsVoid(ovly.GetOverlayParameters), stub);
    EXPECT_EQ(AsVoid(ovly.SetOverlayParameters), stub);
    EXPECT_EQ(AsVoid(ovly.ExtraCommand), stub);
    EXPECT_EQ(enc.EncodePause(), -5);
    // The trigger start answers the same -5 but through a function of its own, so both the address
    // and the result are checked.
    EXPECT_NE(AsVoid(enc.EncodeStartByTrigger), stub);
    EXPECT_EQ(enc.EncodeStartByTrigger(), -5);

    // The port table's entries.
    int32_t ids[2] = {9, 9};
    EXPECT_EQ(portTable.GetModuleIdTable(::vr::kModuleTypeEncoder, ids, 2, 0), 1);
    EXPECT_EQ(ids[0], 0);
    // Set to 1 beforehand so that the 0 below proves the call wrote the error and did not leave it
    // untouched.
    int32_t err = 1;
    EXPECT_STREQ(portTable.GetModuleName(::vr::kModuleTypeEncoder, 0, &err, 0), "Encoder generic module");
    EXPECT_EQ(err, 0);
    // A failed lookup has two signs, a null name and an error code. An unknown module type gives
    // -115 here, and an unknown port type gives -116 in the loop below.
    EXPECT_EQ(portTable.GetModuleName(0x210003, 0, &err, 0), nullptr);
    EXPECT_EQ(err, -115);
    int32_t ports[3] = {};
    EXPECT_EQ(portTable.GetPortTypeTable(::vr::kModuleTypeEncoder, 0, ports, 3, 0), 3);
    EXPECT_EQ(std::vector<int32_t>(ports, ports + 3), (std::vector<int32_t>{0, 1, 2}));
    const struct {
        uint32_t portType;
        const char* name;
    } names[] = {{0, "Composite"}, {1, "S-Video"}, {2, "Tuner"}, {3, nullptr}};
    for (const auto& n : names) {
        // Reset on each pass, since otherwise the 0 left by one port would hide a call that does
        // not write the error for the next.
        err = 1;
        const char* got = portTable.GetPortName(::vr::kModuleTypeEncoder, 0, n.portType, &err, 0);
        if (n.name) {
            EXPECT_STREQ(got, n.name);
            EXPECT_EQ(err, 0);
        } else {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(err, -116);
        }
    }
    EXPECT_EQ(portTable.ExtraCommand(&port, 1, nullptr, nullptr), -5);

    // The overlay: the capability record is checked and filled, the window
    // calls are refused.
    ::vr::PiOverlayCaps caps{::vr::kOverlayCapsTag, sizeof caps, 9, {9, 9, 9}};
    // The record is filled although the call itself answers 0xFF7FFFFF, which is -8388609 as a
    // signed value. The nines put in beforehand show that mode and values were really overwritten.
    EXPECT_EQ(ovly.CanOverlayWindow(&port, 0, 0, 0, 0, &caps, 0), static_cast<int32_t>(0xFF7FFFFFu));
    EXPECT_EQ(caps.mode, 4u);
    EXPECT_EQ(caps.values[0] + caps.values[1] + caps.values[2], 0u);
    ::vr::PiOverlayCaps badCaps{0x402, sizeof caps, 9, {}};
    EXPECT_EQ(ovly.CanOverlayWindow(&port, 0, 0, 0, 0, &badCaps, 0), -2);
    EXPECT_EQ(ovly.StartOverlayWindow(&port, 1, 0, 0), -1);
    EXPECT_EQ(ovly.EditOverlayParameters(), -5);
}

// The calls are made through the table and not on the module object, because the checks of port
// and resource record sit in front of the module's own methods.
TEST_F(EncPluginTest, ModuleCheckOfPortsAndResources) {
    const auto enc = FilledTable<::vr::PiEncProcTable>();
    ::vr::PiStatusRecord status{::vr::kEncStatusTag, sizeof status, 9, {9, 9, 9}};
    ::vr::PortInfo other{0x210003, 0, 0, 0, {}};
    // A null port or a null record gives -2, while a port that is present but names another module
    // type gives -115.
    EXPECT_EQ(enc.GetCurrentStatus(nullptr, &status, nullptr), -2);
    EXPECT_EQ(enc.GetCurrentStatus(&other, &status, nullptr), -115);
    EXPECT_EQ(enc.GetCurrentStatus(&port, nullptr, nullptr), -2);
    EXPECT_EQ(enc.InitModule(0x210003, 0, 0, 0), -115);
    EXPECT_EQ(enc.ExtraCommand(&other, PIENC_CMD_NOTHING, nullptr, nullptr), -115);

    PiEncResource* r = Allocate(false);
    ASSERT_EQ(r, module->resource());
    // A copy equal in every byte is still refused, so a record is recognised by its address and
    // not by its contents.
    PiEncResource foreign = *r;
    PiEncCapability caps{};
    EXPECT_EQ(enc.QueryEncoderCapability(&foreign, &caps, 0), -2) << "only the module's own record";
    EXPECT_EQ(enc.QueryEncoderCapability(nullptr, &caps, 0), -2);
    EXPECT_EQ(enc.QueryEncoderCapability(r, nullptr, 0), -2);
    ASSERT_EQ(enc.QueryEncoderCapability(r, &caps, 0), 0);
    // The fifteen words are compared as one block of memory, so their order matters as much as
    // their values.
    const uint32_t expected[15] = {1, 0x305, 0x101, 0x3F, 0, 4, 0x203, 0xFFE, 0, 0, 0,
                                   9800000, 1500000, 9800000, 1500000};
    EXPECT_EQ(std::memcmp(caps.words, expected, sizeof expected), 0);

    // Outside encoding the status shows the state and nothing recorded.
    EXPECT_EQ(enc.GetCurrentStatus(&port, &status, nullptr), 0);
    EXPECT_EQ(status.tag, ::vr::kEncStatusTag) << "the caller's tag stays";
    // State 2 is what the module shows once resources are allocated and no recording runs.
    EXPECT_EQ(status.state, 2u);
    EXPECT_EQ(status.values[0] + status.values[1] + status.values[2], 0u);

    // The record gone with the module: a stale pointer is refused.
    DeleteEncPluginModule();
    // The pointer dangles by now, so the entry point may compare its address but must not read
    // through it.
    EXPECT_EQ(enc.QueryEncoderCapability(r, &caps, 0), -2);
    // Without a module a valid port gives -116, and not the -115 of a wrong module type. The type
    // query on the next line reports no plug types at all.
    EXPECT_EQ(enc.GetCurrentStatus(&port, &status, nullptr), -116);
    EXPECT_EQ(PiCmQueryPlugTypeTbl(0, nullptr, 0), 0);
}

TEST_F(EncPluginTest, ParameterCandidatesByType) {
    PiEncResource* r = Allocate(false);
    const uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    const uint8_t mpeg[8] = {1, 0, 1, 0, 0, 0, 0, 0};
    const uint8_t other[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    // Each row holds the type, the parameter block, the expected return value and the values
    // written. For type 7 the block decides: all zero gives 8, {1, 0, 1} gives 1, and {1, 0, 0}
    // gives six choices. An unknown type such as 5 gives -2.
    const struct {
        int32_t type;
        const uint8_t* block;
        int32_t result;
        std::vector<uint32_t> written;
    } cases[] = {
        {0, zero, 1, {}},
        {1, zero, 1, {1}},
        {2, zero, 1, {0}},
        {3, zero, 1, {0}},
        {7, zero, 1, {8}},
        {7, mpeg, 1, {1}},
        {7, other, 6, {1, 2, 4, 8, 16, 32}},
        {17, zero, 1, {4}},
        {19, zero, 1, {0}},
        {34, zero, 1, {0}},
        {20, zero, 3, {1, 2, 512}},
        {21, zero, 11, {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048}},
        {35, mpeg, 2, {1856000, 1500000}},
        {36, zero, 2, {9800000, 2000000}},
        {5, zero, -2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        // Twelve slots are enough for the longest row, type 21 with its eleven values.
        std::vector<uint32_t> out(12, 0xEE);
        EXPECT_EQ(module->QueryParamCandidates(c.type, c.block, out.data(), 12), c.result);
        // Cutting the buffer to the expected length leaves the written values for the comparison.
        // The return value is checked separately because type 0 answers 1 while its row lists no
        // values.
        out.resize(c.written.size());
        EXPECT_EQ(out, c.written);
        // Too small a count writes nothing.
        if (c.written.size() > 1) {
            std::vector<uint32_t> few(12, 0xEE);
            // One slot fewer than needed, for example 10 for type 21. Rows with a single value are
            // skipped, as their count would become 0.
            module->QueryParamCandidates(c.type, c.block, few.data(), static_cast<int32_t>(c.written.size() - 1));
            EXPECT_EQ(few[0], 0xEEu);
        }
    }
    (void)r;
}

// Follows state() through a whole life: 2 after allocation, 1 after free, 0 after terminate. Calls
// made in the wrong state are refused and leave the state as it was, which is checked between the
// steps.
TEST_F(EncPluginTest, StatesOfInitAllocateStartFreeAndTerminate) {
    EXPECT_EQ(module->TermModule(0), static_cast<int32_t>(0xFF7FFFF8u));
    ASSERT_EQ(module->InitModule(), 0);
    EXPECT_EQ(module->InitModule(), -21);
    // The defaults are current after init.
    ::vr::VrEncAttributes attributes{};
    ::vr::VrEncVAddParams added{};
    ASSERT_EQ(module->GetEncodeParameters(&attributes, &added, nullptr, 0), 0);
    EXPECT_EQ(attributes.audio.bitrate, 8);
    EXPECT_EQ(attributes.audio.numChannels, 1);
    EXPECT_EQ(added.averageBitrate, 6000000);

    // A callback table of the decoder's kind is refused.
    ::vr::PiCallbackTable decoder = callbacks;
    // Nothing but the tag differs from the accepted table, so the -2 can only come from the tag
    // check. The refusal must also leave the module fit for the allocation that follows.
    decoder.tag = 0x302;
    int32_t err = 0;
    EXPECT_EQ(module->AllocEncodeResources(&port, &decoder, &block, &err), nullptr);
    EXPECT_EQ(err, -2);

    PiEncResource* r = Allocate(true);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(module->state(), 2u);
    // Allocating with true opens one disc session, at a rate of 5000000 before any parameters have
    // been set.
    EXPECT_EQ(disc.opens, 1);
    EXPECT_EQ(disc.lastRate, 5000000);
    EXPECT_NE(module->allocator(), nullptr);
    ASSERT_NE(module->output(), nullptr);
    EXPECT_EQ(std::memcmp(&r->port, &port, sizeof port), 0);

    // Terminate without the flag keeps the resources.
    EXPECT_EQ(module->TermModule(0), -21);
    EXPECT_EQ(module->state(), 2u);
    EXPECT_NE(module->session(), nullptr);

    // Start: no graph, then a graph that does not run.
    EXPECT_EQ(module->EncodeStart(0, nullptr, 0, 0), static_cast<int32_t>(0xFF7FFFFAu));
    EXPECT_EQ(module->FreeEncodeResources(), -21) << "nothing to free without a graph";
    ASSERT_EQ(LoadOwnGraph(), 0);
    EXPECT_EQ(own_path, "/x/BoardCapture.so");
    EXPECT_EQ(module->EncodeStart(0, nullptr, 0, 0), static_cast<int32_t>(0xFF7FFFFAu));
    graph_double->running = true;
    graph_double->SetResult("StartRecording", static_cast<HRESULT>(0x87780006u));
    // A failure of the graph's StartRecording comes back unchanged. The state stays 2, so the
    // resources are kept and can still be freed.
    EXPECT_EQ(module->EncodeStart(0, nullptr, 0, 0), static_cast<HRESULT>(0x87780006u));
    EXPECT_EQ(module->state(), 2u);

    // Free: the graph stopped and torn down under its lock, the session
    // closed, the graph and the output gone.
    EXPECT_EQ(module->FreeEncodeResources(), 0);
    EXPECT_EQ(module->state(), 1u);
    EXPECT_EQ(disc.closes, 1);
    EXPECT_EQ(module->graph(), nullptr);
    EXPECT_EQ(module->output(), nullptr);
    EXPECT_EQ(module->allocator(), nullptr) << "the last reference went";
    // Terminate without the flag was refused in state 2 and works now, because free has brought
    // the module back to state 1.
    EXPECT_EQ(module->TermModule(0), 0);
    EXPECT_EQ(module->state(), 0u);
}

TEST_F(EncPluginTest, StartWithoutSessionAndTerminateWithFlag) {
    Allocate(false);
    ASSERT_EQ(LoadOwnGraph(), 0);
    graph_double->running = true;
    // The graph runs, so the start gets past the graph check and fails for want of a session. The
    // same -99 is kept in the resource record's lastError.
    EXPECT_EQ(module->EncodeStart(0, nullptr, 0, 0), -99);
    EXPECT_EQ(module->resource()->lastError, -99);
    EXPECT_EQ(module->EncodeStop(), -21);
    // With the flag the resources go and the state is 0.
    EXPECT_EQ(module->TermModule(1), 0);
    EXPECT_EQ(module->state(), 0u);
    EXPECT_EQ(module->graph(), nullptr);
}

// A recording through the double: start, VOBU and end events as the
// engine's callbacks, the status while encoding, and an allocation refused
// while the recording writes through the session.
TEST_F(EncPluginTest, RecordingEventsReachTheEngineCallbacks) {
    Allocate(true);
    ASSERT_EQ(LoadOwnGraph(), 0);
    graph_double->running = true;
    int user1 = 0;
    // The address of user1 serves only as a marker that must come back as the last argument of the
    // engine's callback. The 22 is found again in the resource record.
    ASSERT_EQ(module->EncodeStart(0, &user1, 22, 33), 0);
    EXPECT_EQ(module->state(), 8u);
    EXPECT_EQ(module->resource()->userValue2, 22);

    ::vr::PiStatusRecord status{::vr::kEncStatusTag, sizeof status, 0, {}};
    ASSERT_EQ(module->GetCurrentStatus(&status, nullptr), 0);
    EXPECT_EQ(status.state, 8u);
    EXPECT_EQ(status.values[1], 1u);
    EXPECT_EQ(status.values[2], 1u) << "the VOB being written";

    // A second allocation would close the session the recording writes through.
    int32_t err = 0;
    EXPECT_EQ(module->AllocEncodeResources(&port, &callbacks, &block, &err), nullptr);
    EXPECT_EQ(err, -21);
    // No close was counted, so the refusal comes before the running session is touched.
    EXPECT_EQ(disc.closes, 0);
    EXPECT_EQ(module->FreeEncodeResources(), -21);

    EncVobuInfo vobu{3, 30, 120};
    EncEventRecord event;
    event.kind = kEventVobu;
    // For a VOBU event b carries the VOB's number and c points to the VOBU's data. The callback
    // gets the number, the three data fields and the user pointer, in that order.
    event.b = 1;
    event.c = &vobu;
    EXPECT_EQ(module->OnEncEvent(event), 7) << "the callback's result";
    ASSERT_EQ(callbacks_log.vobus.size(), 1u);
    EXPECT_EQ(callbacks_log.vobus[0], (std::vector<intptr_t>{1, 3, 30, 120, reinterpret_cast<intptr_t>(&user1)}));

    EncEventRecord query;
    query.kind = 5;
    EXPECT_EQ(module->OnEncEvent(query), 0) << "the plug-in's own graph";

    // Cleared so that a StopRecording found afterwards must come from the stop below.
    graph_double->ClearLog();
    ASSERT_EQ(module->EncodeStop(), 0);
    ASSERT_EQ(callbacks_log.stops, std::vector<int32_t>{2});
    // The engine's callback sees state 17, and the module returns to 2 only afterwards. Free is
    // refused until then, so the resources stay in place while the callback runs.
    EXPECT_EQ(callbacks_log.statesInStop, std::vector<uint32_t>{17});
    EXPECT_EQ(module->state(), 2u);
    const Log log = graph_double->Log();
    EXPECT_NE(std::find(log.begin(), log.end(), "StopRecording"), log.end());
    EXPECT_EQ(module->FreeEncodeResources(), 0);
}

// Applying the blocks: refused states and blocks, the own graph's settings,
// a capture-module graph's calls, and failures that store nothing.
TEST_F(EncPluginTest, ParametersReachTheOwnGraph) {
    ::vr::VrEncAttributes attributes{{1, 1, 1, 0, 1, 0, 2, 0}, {2, 0, 1, 9, 2, {}}};
    ::vr::VrEncVAddParams added{0, 1, 4000000, 8000000};
    // Parameters need allocated resources, a loaded graph and both blocks. The conditions are
    // added one at a time, so each refusal shows one missing piece.
    EXPECT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), -21) << "state 0";
    Allocate(true);
    EXPECT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), -21) << "no graph";
    ASSERT_EQ(LoadOwnGraph(), 0);
    EXPECT_EQ(module->SetEncodeParameters(nullptr, &added, nullptr), -2);
    EXPECT_EQ(module->SetEncodeParameters(&attributes, nullptr, nullptr), -2);

    graph_double->running = true;
    graph_double->ClearLog();
    ASSERT_EQ(module->SetEncodeParameters(&attributes, &added, nullptr), 0);
    // The current settings are read before the new ones are written, so fields not covered by the
    // blocks can keep their values. Stop and both accesses happen under one lock.
    EXPECT_EQ(graph_double->Log(),
              (Log{"Lock", "Stop", "GetEncodeParameters", "SetEncodeParameters", "Unlock"}));
    EXPECT_FALSE(graph_double->running) << "not restarted here";
    const VREncVideoParam& v = graph_double->video;
    EXPECT_EQ(v.tvSystem, 1u);
    EXPECT_EQ(v.fixed, 2u);
    EXPECT_EQ(v.avgBitRate, 4000000u);
    EXPECT_EQ(v.maxBitRate, 8000000u);
    EXPECT_EQ(v.resolution, 2u);
    EXPECT_EQ(v.optionFlag, 2u | 4u);
    const VREncAudioParam& a = graph_double->audio;
    EXPECT_EQ(a.coding, 0u);
    EXPECT_EQ(a.bitRate, 80000u) << "code 2";
    EXPECT_EQ(a.fixed, 2u);
    EXPECT_EQ(a.reserved, 4u | 8u) << "dual mono, mode flag";
    // The session was reopened with the new arguments.
    EXPECT_EQ(disc.opens, 2);
    EXPECT_EQ(disc.lastDirection, 1);
    EXPECT_EQ(disc.lastRate, 4000000);
    EXPECT_EQ(disc.lastPeak, 8000000);
    ::vr::VrEncAttributes current{};
    module->GetEncodeParameters(&current, nullptr, nullptr, 0);
    EXPECT_EQ(std::memcmp(&current, &attributes, sizeof current), 0);

    // A refused write or unreadable settings store nothing.
    ::vr::VrEncAttributes second = attributes;
    // Just the resolution differs from the stored block, so reading 2 afterwards proves that the
    // failed calls stored nothing.
    second.video.resolution = 0;
    graph_double->SetResult("SetEncodeParameters", com::E_INVALIDARG);
    EXPECT_EQ(module->SetEncodeParameters(&second, &added, nullptr), com::E_INVALIDARG);
    graph_double->SetResult("SetEncodeParameters", 0);
    graph_double->SetResult("GetEncodeParameters", com::E_FAIL);
    // A refused write passes on the graph's own code, whereas unreadable settings are reported as
    // 0xFF7FFFFA and not as the graph's E_FAIL.
    EXPECT_EQ(module->SetEncodeParameters(&second, &added, nullptr), static_cast<int32_t>(0xFF7FFFFAu));
    module->GetEncodeParameters(&current, nullptr, nullptr, 0);
    EXPECT_EQ(current.video.resolution, 2);

    // A session that cannot be reopened: the failure is returned and kept,
    // the blocks stay as they were.
    graph_double->SetResult("GetEncodeParameters", 0);
    disc.openError = -7;
    EXPECT_EQ(module->SetEncodeParameters(&second, &added, nullptr), -7);
    // Has to be checked before GetEncodeParameters is called, because that read resets lastError
    // to 0.
    EXPECT_EQ(module->resource()->lastError, -7);
    module->GetEncodeParameters(&current, nullptr, nullptr, 0);
    EXPECT_EQ(current.video.resolution, 2);
    EXPECT_EQ(module->resource()->lastError, 0) << "cleared by the read";
    EXPECT_EQ(module->session(), nullptr);
}

// Stop and free from two threads while the stream output ends the
// recording: free is refused until the engine's stop callback has
// returned, and then succeeds.
using EncPluginThreads = EncPluginTest;

// The alias makes GoogleTest register this test under a suite name of its own while it uses the
// same fixture.
TEST_F(EncPluginThreads, FreeRacingTheEndOfRecording) {
    // All rounds share one module. Each ends in state 1, from which the next Allocate starts
    // again.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Allocate(true);
        ASSERT_EQ(LoadOwnGraph(), 0);
        graph_double->running = true;
        ASSERT_EQ(module->EncodeStart(0, nullptr, 0, 0), 0);
        // The callback log runs on through the rounds, so the stop is counted against this
        // starting value.
        const int stopsBefore = callbacks_log.stopCount.load();
        std::thread stopper([&] { EXPECT_EQ(module->EncodeStop(), 0); });
        int32_t freed = -1;
        // Free answers -21 while the recording runs and until its stop callback is done, then 0.
        // It cannot succeed ahead of the stopper, so EncodeStop still finds a recording. The limit
        // on tries turns a module that never lets go into a failed test and not a hang.
        for (int tries = 0; tries < 100000 && freed != 0; ++tries) {
            freed = module->FreeEncodeResources();
            if (freed != 0) {
                EXPECT_EQ(freed, -21);
                std::this_thread::yield();
            }
        }
        stopper.join();
        EXPECT_EQ(freed, 0);
        EXPECT_EQ(callbacks_log.stopCount.load(), stopsBefore + 1);
        EXPECT_EQ(module->state(), 1u);
    }
}

}  // namespace
}  // namespace kiso::vr::testing

// Playback of the small sample disc through the fake decoder plug-in, with
// a double for the host's playback stop callback.
#pragma once

#include <vector>

#include "dvdvr/engine/VRPlay/ply_resource.h"
#include "dvdvr/engine/tests/cell_table_fixture.h"
#include "dvdvr/engine/tests/fakes/fake_dec_control.h"
#include "dvdvr/engine/tests/stop_recorder.h"
#include "platform/registry/registry.h"

namespace vr::testing {

inline PortInfo DecPort(uint32_t moduleId) { return PortInfo{kModuleTypeDecoder, moduleId, 0, 0, {}}; }

// Holds the port by value, so a record stays valid after the callback's pointer is gone.
struct HostPlyStop {
    PortInfo port;
    int32_t frame, cause, value;
};

// The host's playback stop callback.
class PlyHostDouble : public StopRecorder<HostPlyStop> {
public:
    // One instance for the process, because the engine takes a plain function pointer and the
    // callback has no object to record into.
    static PlyHostDouble& Get() {
        static PlyHostDouble host;
        return host;
    }
    // A null port is recorded as an all-zero PortInfo, so the stop is still counted.
    static int32_t Callback(const PortInfo* port, int32_t frame, int32_t cause, int32_t value) {
        Get().Add(HostPlyStop{port ? *port : PortInfo{}, frame, cause, value});
        return 0;
    }
};

class PlaybackFixture : public CellTableFixture {
protected:
    // Set in the constructor because the base class's SetUp runs later and must already find the
    // plug-in named.
    PlaybackFixture() { plugins = {"VRFakeDec"}; }
    // The base SetUp comes first. Then the recorded stops, injected failures, start hook and
    // scripts are cleared for the four modules of the fake, since the recorder and the loaded
    // library outlive a single test.
    void SetUp() override {
        CellTableFixture::SetUp();
        PlyHostDouble::Get().Clear();
        decLib.Reset();
        setStartHook(nullptr, nullptr);
        for (uint32_t m : {1u, 2u, 3u, 5u}) script(m, -1, 0, 0, nullptr);
    }
    // The hook is removed first, so nothing started during teardown calls back into a finished
    // test. The stop worker is joined last, which also covers stops that the base teardown causes.
    void TearDown() override {
        setStartHook(nullptr, nullptr);
        CellTableFixture::TearDown();
        PlyJoinStopWorker();
    }

    // A null disc means the fixture's disc, so a resource without a disc needs a direct call to
    // VRPlyAllocResources. Without an error pointer the code is dropped, and the caller has just
    // the returned pointer to check.
    VrPlyResource* Alloc(uint32_t moduleId = 2, VrDiscHandle* on = nullptr, int32_t* error = nullptr) {
        const PortInfo port = DecPort(moduleId);
        const VrPlyClientBlock client{PlyHostDouble::Callback, {}};
        int32_t scratch = 0;
        return VRPlyAllocResources(on ? on : disc, &port, &client, nullptr, error ? error : &scratch, 0);
    }
    FakeDecModule Module(uint32_t moduleId = 2) {
        FakeDecModule m{};
        getModule(moduleId, &m);
        return m;
    }
    std::vector<int32_t> Streams(uint32_t moduleId = 2) {
        const FakeDecModule m = Module(moduleId);
        return std::vector<int32_t>(m.streams, m.streams + 5);
    }
    // The next call of a slot of the fake decoder answers `result`.
    void FailNext(const char* call, int32_t result) { decLib.Inject(call, result, decLib.Calls(call), 1); }
    // Names the thumbnail decoder in the registry.
    static void NameThumbnailDecoder(uint32_t moduleId) {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        kiso::reg::Key key;
        ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine,
                                         "Software\\Corvane\\VREngine\\Plugin\\Default decoder for thumbnail", key),
                  kiso::reg::kOk);
        const std::pair<const char*, uint32_t> values[] = {
            {"moduleType", kModuleTypeDecoder}, {"moduleId", moduleId}, {"portType", 0}, {"subParam", 0}};
        for (const auto& [name, value] : values) ASSERT_EQ(key.SetDword(name, value), kiso::reg::kOk);
    }

    // Must stay declared before the pointers below: members are initialized in declaration order,
    // and each pointer is looked up through decLib.
    fake::FakeLibrary decLib{"VRFakeDec"};
    decltype(FakeDecGetModule)* getModule = decLib.Export<decltype(FakeDecGetModule)>("FakeDecGetModule");
    decltype(FakeDecScript)* script = decLib.Export<decltype(FakeDecScript)>("FakeDecScript");
    decltype(FakeDecSetStartHook)* setStartHook = decLib.Export<decltype(FakeDecSetStartHook)>("FakeDecSetStartHook");
    decltype(FakeDecSendStop)* sendStop = decLib.Export<decltype(FakeDecSendStop)>("FakeDecSendStop");
    decltype(FakeDecCacheReads)* cacheReads = decLib.Export<decltype(FakeDecCacheReads)>("FakeDecCacheReads");
};

}  // namespace vr::testing

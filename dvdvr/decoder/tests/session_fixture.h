// What the session tests share: a module table of the four fixed modules
// whose graphs are doubles, the engine's stop callback as a recorder, and
// the records the engine hands a decoder.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "dvdvr/decoder/module_table.h"
#include "dvdvr/decoder/tests/fake_dec_graph.h"
#include "vr/plugin_interface.h"

namespace kiso::playback::testing {

struct StopCall {
    ::vr::PortInfo port;
    int32_t frame, cause, value;
};

// The engine's decoder stop callback.
struct StopRecorder {
    static std::mutex& Mu() {
        static std::mutex mu;
        return mu;
    }
    static std::vector<StopCall>& Calls() {
        static std::vector<StopCall> calls;
        return calls;
    }
    static int32_t Callback(const ::vr::PortInfo* port, int32_t frame, int32_t cause, int32_t value) {
        std::lock_guard lk(Mu());
        Calls().push_back({*port, frame, cause, value});
        return 0;
    }
    static std::vector<StopCall> Take() {
        std::lock_guard lk(Mu());
        return std::exchange(Calls(), {});
    }
};

inline ::vr::PiCallbackTable DecoderCallbacks() {
    ::vr::PiCallbackTable t{};
    t.tag = ::vr::kDecCallbackTag;
    t.size = sizeof t;
    t.dec.stop = StopRecorder::Callback;
    return t;
}

inline ::vr::PortInfo PortOf(uint32_t module) { return ::vr::PortInfo{::vr::kModuleTypeDecoder, module, 0, 0, {}}; }

class SessionTable : public ::testing::Test {
protected:
    void SetUp() override { StopRecorder::Take(); }

    // The session of a module with the port of the call copied in, as the
    // entry points find it.
    DecodeSession& Session(int32_t module) {
        DecodeSession* s = table.Find(module);
        EXPECT_NE(s, nullptr);
        s->SetPort(PortOf(static_cast<uint32_t>(module)));
        return *s;
    }
    // Initialised and allocated without a disc.
    DecodeSession& Ready(int32_t module) {
        DecodeSession& s = Session(module);
        EXPECT_EQ(s.InitModule(), 0);
        const ::vr::PiCallbackTable cb = DecoderCallbacks();
        int32_t error = 1;
        EXPECT_NE(s.AllocDecodeResources(&cb, nullptr, &error), nullptr);
        EXPECT_EQ(error, 0);
        return s;
    }
    std::shared_ptr<FakeDecGraph> GraphOf(DecodeSession& s) {
        return std::static_pointer_cast<FakeDecGraph>(s.graph());
    }

    FakeGraphs graphs;
    DecoderModuleTable table{{}, graphs.Factory()};
};

}  // namespace kiso::playback::testing

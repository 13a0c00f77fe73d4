// Test support for the board encoder module: the process's simulated board
// (one a process, in a runtime home of the test program's own), a module
// with short board waits whose trace lines a test can read, and a graph
// holding the module's filters.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/encoder/vr_enc_module.h"
#include "platform/board/board.h"
#include "platform/com/factory.h"
#include "platform/media/guids.h"
#include "platform/testing/temp_home.h"

namespace kiso::vr::board_capture_test {

using namespace kiso::com;
using namespace std::chrono_literals;

// One runtime home and the simulated board for the whole test program.
class BoardCaptureEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        home_ = std::make_unique<testing::TempHome>();
        ::setenv("KISO_BOARD", "sim", 1);
    }
    void TearDown() override { home_.reset(); }

private:
    std::unique_ptr<testing::TempHome> home_;
};

inline board::Board& SimBoard() { return *KisoBoard_Instance(); }

// The board's calls since `from` (an index into its log).
inline std::vector<std::string> CallsSince(size_t from) {
    const std::vector<std::string> log = SimBoard().CallLog();
    return from < log.size() ? std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(from), log.end())
                             : std::vector<std::string>{};
}

inline bool HasCall(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Makes the board calls named fail until it goes.
class FailingCalls {
public:
    explicit FailingCalls(std::vector<std::string> calls) {
        board::Injections i;
        i.failing_calls = std::move(calls);
        SimBoard().Inject(i);
    }
    ~FailingCalls() { SimBoard().Inject(board::Injections{}); }
    FailingCalls(const FailingCalls&) = delete;
    FailingCalls& operator=(const FailingCalls&) = delete;
};

// A module over the simulated board, its trace lines collected.
class ModuleUnderTest {
public:
    ModuleUnderTest() : encoder_(ComPtr<IVREncoder>::Adopt(CreateBoardEncoder())) {
        module()->SetSettleTimes(0ms, 1ms);
        module()->SetTraceReader([this](const std::string& line) {
            std::lock_guard lock(mu_);
            lines_.push_back(line);
        });
    }
    VREncModule* module() { return static_cast<VREncModule*>(encoder_.get()); }
    IVREncoder* operator->() { return encoder_.get(); }
    IVREncoder* get() { return encoder_.get(); }

    std::vector<std::string> Lines() {
        std::lock_guard lock(mu_);
        return lines_;
    }
    bool Traced(const std::string& line) {
        const auto lines = Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    void ClearLines() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

    // Initialize, then the filters into a new framework graph.
    void Load() {
        ASSERT_EQ(encoder_->Initialize(0x80000002u, "Software\\kiso\\encoder", nullptr), S_OK);
        graph = CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph);
        ASSERT_TRUE(graph);
        uint32_t type = 0;
        ASSERT_EQ(encoder_->LoadEncoder(graph.get(), stream_out.put(), second.put(), &type), S_OK);
        ASSERT_EQ(type, VREncModule::kOutputType);
        ASSERT_TRUE(stream_out);
        ASSERT_FALSE(second);
    }

    ComPtr<media::IGraphBuilder> graph;
    ComPtr<media::IPin> stream_out, second;

private:
    ComPtr<IVREncoder> encoder_;
    std::mutex mu_;
    std::vector<std::string> lines_;
};

inline uint32_t EncoderState(IVREncoder* e) {
    VREncStatus s;
    e->GetEncStatus(&s);
    return s.state;
}

inline VREncVideoParam VideoParam(uint32_t code, uint32_t max_bps = 8000000, uint32_t avg_bps = 8000000,
                                  uint32_t system = 0) {
    VREncVideoParam p;
    p.tvSystem = system;
    p.fixed = 2;
    p.maxBitRate = max_bps;
    p.avgBitRate = avg_bps;
    p.resolution = code;
    return p;
}

}  // namespace kiso::vr::board_capture_test

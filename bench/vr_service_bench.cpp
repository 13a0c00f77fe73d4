// A no-op command through VrClient.so and the service core (an unknown code:
// the whole way to the service and back, and no handler work), against a
// plain datagram round trip between two threads as the peer, measured in
// the same run; the ratio is reported as a counter.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "dvdvr/service/core/vr_host.h"
#include "platform/home/home.h"
#include "platform/testing/temp_home.h"
#include "vr/vr_service.h"

using namespace vr::service;

namespace {

// Nanoseconds of one 168-byte datagram round trip to an echoing thread.
double DatagramRoundTripNs(int rounds) {
    int sv[2];
    ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, sv);
    std::thread echo([&] {
        uint8_t buf[kTaskRecordSize];
        for (int i = 0; i < rounds; ++i) {
            if (::recv(sv[1], buf, sizeof buf, 0) <= 0) break;
            ::send(sv[1], buf, sizeof buf, 0);
        }
    });
    uint8_t rec[kTaskRecordSize] = {};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        ::send(sv[0], rec, sizeof rec, 0);
        ::recv(sv[0], rec, sizeof rec, 0);
    }
    const auto ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    echo.join();
    ::close(sv[0]);
    ::close(sv[1]);
    return ns / rounds;
}

struct Service {
    kiso::testing::TempHome home;
    VrHost host{VrConfig{}};
    std::thread loop;
    Service() {
        kiso::home::MakeDirs(kiso::home::RunDir());
        host.Start(HostOptions{false, false});
        loop = std::thread([this] { host.Run(); });
    }
    ~Service() {
        host.PostMessage(kMsgQuit, 0, 0);
        loop.join();
    }
};

void BM_NoOpCommand(benchmark::State& state) {
    Service service;
    VrTaskHandle task = CreateVRTask();
    if (!task) {
        state.SkipWithError("no task");
        return;
    }
    uint8_t in[16] = {}, out[16] = {};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(SendDVDVR(task, 0x12345, in, sizeof in, out, sizeof out, nullptr));
    const double own = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
                       double(state.iterations());
    CloseVRTask(task);
    const double peer = DatagramRoundTripNs(20000);
    state.counters["ns_per_command"] = own;
    state.counters["ns_per_datagram_round_trip"] = peer;
    state.counters["ratio_to_datagram"] = own / peer;
    state.counters["commands_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NoOpCommand)->UseRealTime();

}  // namespace

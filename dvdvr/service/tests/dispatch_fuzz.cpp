// Fuzzes the step from a received record to its answer: the checks, the task
// lookup, the bounds of the offsets and the command table. The record's pid
// field 0 stands for this process.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dvdvr/service/core/dispatch.h"

using namespace vr::service;

namespace {

class QuietHost final : public DispatchHost {
public:
    void TaskOpened(const TaskPtr&) override {}
    void TaskClosed(const TaskPtr&) override {}
    void Terminate() override {}
    int32_t Run(const CommandEntry&, CommandContext& ctx) override {
        for (size_t i = 0; i < ctx.output.size() && i < ctx.input.size(); ++i) ctx.output[i] = ctx.input[i];
        return 0;
    }
};

struct World {
    TaskTable tasks;
    QuietHost host;
    Dispatcher dispatcher{tasks, host, false};
    Dispatcher status{tasks, host, true};
    int sockets[2] = {-1, -1};

    World() { ::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets); }

    // Task 1 of this process over a 4096-byte segment.
    void EnsureTask() {
        if (tasks.Find(::getpid(), 1)) return;
        const int seg = ::memfd_create("fuzz", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (::ftruncate(seg, 4096) != 0) return;
        void* map = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, seg, 0);
        std::array<UniqueFd, 5> events;
        for (auto& e : events) e.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        tasks.Add(std::make_shared<Task>(::getpid(), 1, UniqueFd(seg), static_cast<uint8_t*>(map), 4096,
                                         UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), std::move(events),
                                         UniqueFd(::eventfd(0, EFD_CLOEXEC))));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    world.EnsureTask();
    if (size == 0) return 0;
    // The first byte picks the channel; the rest is the datagram.
    const bool status = data[0] & 1;
    Datagram d;
    d.size = size - 1;
    std::memcpy(d.bytes.data(), data + 1, std::min(d.size, d.bytes.size()));
    d.cut = d.size > d.bytes.size();
    d.hasSender = true;
    d.sender.pid = ::getpid();
    d.sender.uid = ::geteuid();
    d.sender.gid = ::getegid();
    if (d.size >= kTaskRecordSize && Get32(d.bytes.data(), field::kClientPid) == 0)
        Put32(d.bytes.data(), field::kClientPid, uint32_t(::getpid()));
    (status ? world.status : world.dispatcher).Handle(world.sockets[0], d);
    // Drain whatever was answered.
    uint8_t scrap[256];
    while (::recv(world.sockets[1], scrap, sizeof scrap, MSG_DONTWAIT) > 0) {
    }
    return 0;
}

// A task of VrClient in a child process, for tests that run the service
// core in their own process.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/io/full_io.h"
#include "platform/ipc/lock_scope.h"
#include "vr/vr_service.h"

namespace vr::service::testing {

// D:, the fake file-system plug-in's drive (module 4).
inline constexpr uint32_t kDrive = 3;
inline constexpr uint32_t kDriveModule = kDrive + 1;

// A task of VrClient in a child process. The child is made before the test
// starts any thread; it opens its task with the first command.
class ChildClient {
public:
    struct Reply {
        int32_t result = -1;
        std::vector<uint8_t> out;
    };

    void Start() {
        int toChild[2], fromChild[2];
        ASSERT_EQ(::pipe(toChild), 0);
        ASSERT_EQ(::pipe(fromChild), 0);
        pid_ = ::fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            _exit(Serve(toChild[0], fromChild[1]));
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        to_ = toChild[1];
        from_ = fromChild[0];
    }

    // A command with an input (none when empty) and an output of a size
    // (none when 0).
    Reply Send(uint32_t code, const std::vector<uint8_t>& in = {}, uint32_t outSize = 0) {
        const uint32_t head[3] = {code, uint32_t(in.size()), outSize};
        return Exchange(head, in);
    }
    int32_t Result(uint32_t code, const std::vector<uint8_t>& in = {}, uint32_t outSize = 0) {
        return Send(code, in, outSize).result;
    }

    // Waits in the child for an event of the mask; the result, and in the
    // output the event's kind and its two values.
    Reply WaitEvent(uint32_t mask, uint32_t milliseconds) {
        const uint32_t head[3] = {kWaitEventCode, mask, milliseconds};
        return Exchange(head, {});
    }

    // Takes (true) or lets go of (false) a named lock of the user's scope
    // in the child; 0 when it holds it.
    int32_t HoldLock(const std::string& name, bool hold) {
        const uint32_t head[3] = {kLockCode, hold ? 1u : 0u, uint32_t(name.size())};
        return Exchange(head, std::vector<uint8_t>(name.begin(), name.end())).result;
    }

    void Stop() {
        if (pid_ <= 0) return;
        const uint32_t head[3] = {0, 0, 0};
        (void)kiso::io::WriteFull(to_, head, sizeof head);
        ::close(to_);
        ::close(from_);
        to_ = from_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = 0;
    }

private:
    static constexpr uint32_t kWaitEventCode = 0xFFFFFFFEu;
    static constexpr uint32_t kLockCode = 0xFFFFFFFDu;

    // One request to the child and its answer.
    Reply Exchange(const uint32_t (&head)[3], const std::vector<uint8_t>& in) {
        Reply reply;
        if (to_ < 0) return reply;
        if (!kiso::io::WriteFull(to_, head, sizeof head) || !kiso::io::WriteFull(to_, in.data(), in.size())) return reply;
        uint32_t answer[3];
        if (!kiso::io::ReadFull(from_, answer, sizeof answer)) return reply;
        reply.result = int32_t(answer[0]);
        reply.out.resize(answer[2]);
        if (!kiso::io::ReadFull(from_, reply.out.data(), reply.out.size())) reply.result = -1;
        return reply;
    }

    static int Serve(int in, int out) {
        VrTaskHandle task = nullptr;
        kiso::ipc::HeldNamedLock lock;
        while (true) {
            uint32_t head[3];
            if (!kiso::io::ReadFull(in, head, sizeof head) || head[0] == 0) break;
            if (head[0] == kLockCode) {
                std::string name(head[2], '\0');
                if (!kiso::io::ReadFull(in, name.data(), name.size())) break;
                int32_t r = 0;
                if (head[1])
                    r = lock.Take(name, kiso::ipc::Scope::User) == kiso::ipc::TakeResult::Taken ? 0 : -1;
                else
                    lock.Release();
                const uint32_t answer[3] = {uint32_t(r), 0, 0};
                if (!kiso::io::WriteFull(out, answer, sizeof answer)) break;
                continue;
            }
            const bool wait = head[0] == kWaitEventCode;
            std::vector<uint8_t> input(wait ? 0 : head[1]), output(wait ? 12 : head[2]);
            if (!kiso::io::ReadFull(in, input.data(), input.size())) break;
            for (int i = 0; i < 500 && !task; ++i) {
                task = CreateVRTask();
                if (!task) ::usleep(10000);
            }
            if (wait) {
                uint32_t kind = 0;
                int32_t v[2] = {};
                const int32_t r = task ? WaitForDVDVREvent(task, head[2], head[1], &kind, &v[0], &v[1]) : -1;
                std::memcpy(output.data(), &kind, 4);
                std::memcpy(output.data() + 4, v, 8);
                const uint32_t answer[3] = {uint32_t(r), 12, 12};
                if (!kiso::io::WriteFull(out, answer, sizeof answer) || !kiso::io::WriteFull(out, output.data(), 12)) break;
                continue;
            }
            uint32_t written = 0;
            const int32_t r = task ? SendDVDVR(task, head[0], input.empty() ? nullptr : input.data(),
                                               uint32_t(input.size()), output.empty() ? nullptr : output.data(),
                                               uint32_t(output.size()), &written)
                                   : -1;
            const uint32_t answer[3] = {uint32_t(r), written, uint32_t(output.size())};
            if (!kiso::io::WriteFull(out, answer, sizeof answer) || !kiso::io::WriteFull(out, output.data(), output.size())) break;
        }
        if (task) CloseVRTask(task);
        return 0;
    }

    pid_t pid_ = 0;
    int to_ = -1, from_ = -1;
};

}  // namespace vr::service::testing

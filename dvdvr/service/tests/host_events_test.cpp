// The service core in this process, with tasks of this process and of a
// child: engine messages become events on every task.
#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/core/task_table.h"
#include "dvdvr/service/core/vr_host.h"
#include "platform/home/home.h"
#include "platform/ipc/detached_start.h"
#include "platform/testing/temp_home.h"
#include "kiso/bitmap.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

TEST(HostEvents, ReachEveryTaskOfEveryProcess) {
    kiso::testing::TempHome home;
    ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child is made before this process has any thread.
    const pid_t child = ::fork();
    if (child == 0) {
        VrTaskHandle t = nullptr;
        for (int i = 0; i < 500 && !t; ++i) {
            t = CreateVRTask();
            if (!t) ::usleep(10000);
        }
        if (!t) _exit(10);
        const char c = 1;
        (void)::write(ready[1], &c, 1);
        uint32_t kind = 0;
        int32_t a = 0, b = 0;
        if (WaitForDVDVREvent(t, 10000, VREVT_REC_END | VREVT_ENCODER_NOTIFY, &kind, &a, &b) != kOk) _exit(11);
        _exit(kind == VREVT_REC_END && a == 7 && b == 300 ? 0 : 12);
    }
    VrHost host{VrConfig{}};
    ASSERT_EQ(host.Start(HostOptions{false, false}), kOk);
    std::thread loop([&] { host.Run(); });

    VrTaskHandle mine[2] = {CreateVRTask(), CreateVRTask()};
    ASSERT_NE(mine[0], nullptr);
    ASSERT_NE(mine[1], nullptr);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return host.taskCount() == 3; }, 100, std::chrono::milliseconds(10)));

    // Two notifications before anyone waits are one event with the later data.
    host.PostMessage(kMsgPlayEnd, 1, 2);
    host.PostMessage(kMsgPlayEnd, 3, 4);
    host.PostMessage(kMsgRecEnd, 7, 300);
    for (VrTaskHandle t : mine) {
        uint32_t kind = 0;
        int32_t a = 0, b = 0;
        // The recording end was handled after both playback ends.
        ASSERT_EQ(WaitForDVDVREvent(t, 5000, VREVT_REC_END, &kind, &a, &b), kOk);
        EXPECT_EQ(kind, VREVT_REC_END);
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, 300);
        ASSERT_EQ(WaitForDVDVREvent(t, 0, 31, &kind, &a, &b), kOk);
        EXPECT_EQ(kind, VREVT_PLAY_END);
        EXPECT_EQ(a, 3);
        EXPECT_EQ(b, 4);
        EXPECT_EQ(WaitForDVDVREvent(t, 0, 31, &kind, &a, &b), kWaitTimeout);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The child's task went with it.
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return host.taskCount() == 2; }, 50, std::chrono::milliseconds(10)));

    for (VrTaskHandle t : mine) EXPECT_EQ(CloseVRTask(t), kOk);
    host.PostMessage(kMsgQuit, 0, 0);
    loop.join();
    ::close(ready[0]);
    ::close(ready[1]);
}

// A task over a record of this process's memory, for a client process
// given by its pidfd.
TaskPtr EventTestTask(uint32_t id, int pidfd) {
    UniqueFd segment(::memfd_create("task", MFD_CLOEXEC));
    if (!segment || ::ftruncate(segment.get(), kTaskRecordSize) != 0) return nullptr;
    void* map = ::mmap(nullptr, kTaskRecordSize, PROT_READ | PROT_WRITE, MAP_SHARED, segment.get(), 0);
    if (map == MAP_FAILED) return nullptr;
    std::array<UniqueFd, 5> events;
    for (UniqueFd& e : events) e.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    return std::make_shared<Task>(::getpid(), id, std::move(segment), static_cast<uint8_t*>(map), kTaskRecordSize,
                                  UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), std::move(events),
                                  UniqueFd(pidfd));
}

// A client whose process has ended gets no data; it gets no recording end,
// the other events still. A running client gets both.
TEST(HostEvents, AnEndedClientGetsNoData) {
    const pid_t child = ::fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    const int deadPidfd = int(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(deadPidfd, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    const TaskPtr dead = EventTestTask(1, deadPidfd);
    const TaskPtr live = EventTestTask(2, int(::syscall(SYS_pidfd_open, ::getpid(), 0)));
    ASSERT_TRUE(dead && live);
    EXPECT_FALSE(dead->ClientAlive());
    EXPECT_TRUE(live->ClientAlive());
    const std::vector<TaskPtr> tasks{dead, live};
    struct Case {
        int index;
        size_t at;
        bool liveOnly;
    } cases[] = {{0, field::kPlayEndStatus, false}, {1, field::kRecEndStatus, true}, {4, field::kEncoderStatus, false}};
    for (const Case& c : cases) {
        const std::pair<size_t, int32_t> data[] = {{c.at, 77 + c.index}};
        RaiseOnTasks(tasks, c.index, data, c.liveOnly);
        EXPECT_EQ(Get32(dead->record(), c.at), 0u) << c.index;
        EXPECT_EQ(Get32(live->record(), c.at), uint32_t(77 + c.index)) << c.index;
        EXPECT_EQ(TakeEvent(dead->eventFd(c.index)), !c.liveOnly) << c.index;
        EXPECT_TRUE(TakeEvent(live->eventFd(c.index))) << c.index;
    }
}

// The thumbnail is prepared by the client library; a failure (here: no
// decoder, as the engine was not started) leaves the caller without a bitmap.
TEST(HostEvents, ThumbnailPreparationAndFailure) {
    kiso::testing::TempHome home;
    ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
    VrHost host{VrConfig{}};
    ASSERT_EQ(host.Start(HostOptions{false, false}), kOk);
    std::thread loop([&] { host.Run(); });
    VrTaskHandle t = CreateVRTask();
    ASSERT_NE(t, nullptr);
    uint8_t in[92] = {};
    kiso::Bitmap* bitmap = reinterpret_cast<kiso::Bitmap*>(&in);  // any non-null value
    EXPECT_EQ(SendDVDVR(t, VRCMD_GET_THUMBNAIL, in, 91, &bitmap, sizeof bitmap, nullptr), kInvalidParameter);
    EXPECT_EQ(SendDVDVR(t, VRCMD_GET_THUMBNAIL, in, sizeof in, nullptr, 0, nullptr), kInvalidParameter);
    EXPECT_EQ(SendDVDVR(t, VRCMD_GET_THUMBNAIL, in, sizeof in, &bitmap, sizeof bitmap, nullptr), kResourcesMissing);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(Get32(in, 20), 576u);  // the service was to choose the size
    EXPECT_EQ(Get32(in, 24), 720u);
    EXPECT_EQ(CloseVRTask(t), kOk);
    host.PostMessage(kMsgQuit, 0, 0);
    loop.join();
}

}  // namespace
}  // namespace vr::service

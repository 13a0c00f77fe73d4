// VrClient.so against the real VRHost daemon, each in a process of its own.
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "dvdvr/service/core/vr_config.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "platform/home/home.h"
#include "platform/registry/registry.h"

namespace vr::service::testing {
namespace {

using VrService = DaemonTest;

TEST_F(VrService, NoServiceThenStartedOnDemand) {
    // Cleared first, so that the code read below was set by this call and is not left from earlier
    // work.
    errno = 0;
    EXPECT_EQ(CreateVRTask(), nullptr);
    EXPECT_EQ(errno, kServiceNotActive);
    StartDaemon();
    VrTaskHandle t = CreateVRTask();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(CloseVRTask(t), kOk);
}

TEST_F(VrService, TwoTasksAnswerUnknownCodesOnBothChannelsAndClose) {
    StartDaemon();
    // Both tasks are open together, so each is seen to work beside the other and to outlive the
    // other's close.
    VrTaskHandle tasks[2] = {CreateVRTask(), CreateVRTask()};
    ASSERT_NE(tasks[0], nullptr);
    ASSERT_NE(tasks[1], nullptr);
    uint8_t in[16] = {1, 2, 3}, out[16] = {};
    for (VrTaskHandle t : tasks) {
        for (uint32_t code : {0x10300u, 0x12345u, 0x1041Fu, 0x4001FFFFu}) {
            uint32_t written = 0;
            // Both sides are cast to unsigned so that the bits are compared, whatever sign the
            // result constant has.
            EXPECT_EQ(uint32_t(SendDVDVR(t, code, in, sizeof in, out, sizeof out, &written)), uint32_t(kChannelFailure))
                << std::hex << code;
            // The count is the size of the task record although the command failed and the output
            // buffer has only 16 bytes.
            EXPECT_EQ(written, kTaskRecordSize);
        }
        // A null buffer with a size is refused as a parameter error, for input and output alike.
        // Null with size 0 is a valid empty buffer, and that command gets the service's answer for
        // an unknown code.
        EXPECT_EQ(SendDVDVR(t, 0x12345, nullptr, 4, nullptr, 0, nullptr), kInvalidParameter);
        EXPECT_EQ(SendDVDVR(t, 0x12345, nullptr, 0, nullptr, 4, nullptr), kInvalidParameter);
        EXPECT_EQ(uint32_t(SendDVDVR(t, 0x12345, nullptr, 0, nullptr, 0, nullptr)), uint32_t(kChannelFailure));
        // An empty event mask can never be met and fails at once. With a mask of 31 the wait is
        // valid, and its time of 0 makes it time out without blocking.
        EXPECT_EQ(WaitForDVDVREvent(t, 0, 0, nullptr, nullptr, nullptr), kWaitFailed);
        EXPECT_EQ(WaitForDVDVREvent(t, 0, 31, nullptr, nullptr, nullptr), kWaitTimeout);
    }
    EXPECT_EQ(CloseVRTask(tasks[0]), kOk);
    // A closed handle must stay recognisable: a second close, a command and a wait each report it
    // as invalid.
    EXPECT_EQ(CloseVRTask(tasks[0]), kInvalidHandle);
    EXPECT_EQ(SendDVDVR(tasks[0], 0x12345, nullptr, 0, nullptr, 0, nullptr), kInvalidHandle);
    EXPECT_EQ(WaitForDVDVREvent(tasks[0], 0, 31, nullptr, nullptr, nullptr), kInvalidHandle);
    // The other task goes on.
    EXPECT_EQ(uint32_t(SendDVDVR(tasks[1], 0x12345, nullptr, 0, nullptr, 0, nullptr)), uint32_t(kChannelFailure));
    EXPECT_EQ(CloseVRTask(tasks[1]), kOk);
}

TEST_F(VrService, ThreadedClients) {
    StartDaemon();
    // The threads only count what went wrong, and the test thread checks the sum after joining
    // them. Atomic because four threads may add to it.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            VrTaskHandle t = CreateVRTask();
            if (!t) {
                ++failures;
                return;
            }
            // One buffer serves as input and output of each command, so a call must have taken its
            // input before it writes the answer.
            uint8_t buf[64] = {uint8_t(i)};
            for (int k = 0; k < 25; ++k) {
                // The status query travels on the other channel; nothing records.
                const uint32_t code = k % 2 ? VRCMD_REC_GET_STATUS : 0x10300u;
                // Of the 25 rounds, 13 send the unknown code and 12 the status query, taking turns
                // so that each thread keeps changing channels.
                const int32_t expected = k % 2 ? 4316 : kChannelFailure;
                if (SendDVDVR(t, code, buf, sizeof buf, buf, sizeof buf, nullptr) != expected) ++failures;
            }
            if (CloseVRTask(t) != kOk) ++failures;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

// A raw client of the command channel: its own socket, segment and events.
class RawClient {
public:
    RawClient() : socket_(ConnectChannel(RunPath(kCommandSocket))) {}
    ~RawClient() {
        ::close(socket_);
        // Make may not have run, or may have stopped early, so the mapping and each descriptor are
        // released only if they were set.
        if (map_) ::munmap(map_, size_);
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    int socket() const { return socket_; }

    // A record of this process for the task id and command.
    static std::array<uint8_t, kTaskRecordSize> Record(uint32_t id, uint32_t command) {
        // Starts from zeros, so offsets and sizes are empty unless a case sets them. The process
        // id must be the sender's own, since the service refuses a record that names another.
        std::array<uint8_t, kTaskRecordSize> r{};
        Put32(r.data(), field::kTaskId, id);
        Put32(r.data(), field::kClientPid, uint32_t(::getpid()));
        Put32(r.data(), field::kCommand, command);
        return r;
    }
    // Makes the segment (sealed or not, of the size) and six descriptors
    // (eventfds, or pipes when asked).
    void Make(size_t size, bool seal, bool pipes = false) {
        fds_[0] = ::memfd_create("raw", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_EQ(::ftruncate(fds_[0], off_t(size)), 0);
        if (seal) {
            // The seal keeps the segment from being shrunk after it is handed over. Otherwise the
            // service could touch mapped pages that no longer exist and get SIGBUS.
            ASSERT_EQ(::fcntl(fds_[0], F_ADD_SEALS, F_SEAL_SHRINK), 0);
        }
        size_ = size;
        map_ = static_cast<uint8_t*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fds_[0], 0));
        for (int i = 1; i < 7; ++i) {
            if (pipes) {
                int p[2];
                ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
                ::close(p[1]);
                // The read end of a pipe is a valid descriptor but no event counter, so the
                // service has to look at the kind of what it is given and not only at the number.
                fds_[size_t(i)] = p[0];
            } else {
                fds_[size_t(i)] = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            }
        }
    }
    bool Send(const uint8_t* data, size_t size, size_t nfds = 0) {
        // The first nfds descriptors travel with the record: the segment, then the events. Seven
        // open a task, and an ordinary command carries none.
        return SendRecord(socket_, data, size, std::span<const int>(fds_.data(), nfds));
    }
    // The refusal on the socket, or -1 when none came.
    int64_t Refusal(int ms = 300) {
        if (WaitReadable(socket_, ms) != 1) return -1;
        // One byte larger than a record, so that an overlong answer is noticed and gives -2
        // instead of passing for a whole one.
        uint8_t r[kTaskRecordSize + 1];
        if (ReceiveNow(socket_, r, sizeof r) != ssize_t(kTaskRecordSize)) return -2;
        // Widened from an unsigned word, so an error code with its top bit set stays positive and
        // can't be mistaken for the -1 of silence.
        return int64_t(Get32(r, field::kResult));
    }
    // The answer in the segment after the reply event, or -1.
    int64_t Answer(int ms = 2000) {
        if (WaitReadable(fds_[1], ms) != 1) return -1;
        // Takes the event back to zero. Otherwise the next call would find it still signalled and
        // return the old result before the new answer is written.
        TakeEvent(fds_[1]);
        return int64_t(Get32(map_, field::kResult));
    }
    uint8_t* map() { return map_; }
    int descriptor(size_t i) const { return fds_[i]; }

private:
    int socket_;
    std::array<int, 7> fds_{-1, -1, -1, -1, -1, -1, -1};
    uint8_t* map_ = nullptr;
    size_t size_ = 0;
};

TEST_F(VrService, RawDatagramsAreRefusedOrDropped) {
    StartDaemon();
    VrTaskHandle keep = CreateVRTask();
    ASSERT_NE(keep, nullptr);
    // One raw task of our own, opened by hand.
    RawClient raw;
    raw.Make(4096, true);
    auto open = RawClient::Record(0x5151, VRCMD_TASK_OPEN);
    ASSERT_TRUE(raw.Send(open.data(), open.size(), 7));
    ASSERT_EQ(raw.Answer(), 0);
    // Counted with both tasks open and answered. The count must be the same after the table, so a
    // refused datagram may leave no descriptor behind in the service.
    const size_t baseline = OpenDescriptors(daemon);

    struct Case {
        // A case expects a refusal on the sender's socket, an answer in the segment of the open
        // raw task, or silence. The service can answer in the segment only once it has accepted
        // the record as coming from that task.
        const char* what;
        std::function<void(RawClient&)> send;
        int64_t refusal;  // on the socket; -1: dropped
        int64_t answer;   // in the raw task's segment; -1: none
    };
    // Builds a sender for an otherwise valid record and lets the case spoil one thing in it, so
    // that the result can be traced to that field.
    auto plain = [](uint32_t id, uint32_t code, std::function<void(uint8_t*)> edit = nullptr) {
        return [=](RawClient& c) {
            auto r = RawClient::Record(id, code);
            if (edit) edit(r.data());
            ASSERT_TRUE(c.Send(r.data(), r.size()));
        };
    };
    auto openWith = [](size_t size, bool seal, bool pipes, size_t nfds) {
        return [=](RawClient& c) {
            c.Make(size, seal, pipes);
            // The task id comes from the size, 0x7000 for 4096 and 0x6064 for 100, and so never
            // meets the open task 0x5151.
            auto r = RawClient::Record(0x6000 + uint32_t(size), VRCMD_TASK_OPEN);
            ASSERT_TRUE(c.Send(r.data(), r.size(), nfds));
        };
    };
    auto sized = [](size_t n) {
        return [=](RawClient& c) {
            std::vector<uint8_t> bytes(n, 0);
            // The long datagrams begin with as much of a valid record as fits, so their length is
            // the one reason left for dropping them. The lengths 167 and 169 lie just below and
            // above the record size.
            if (n >= 48) {
                auto r = RawClient::Record(0x5151, 0x12345);
                std::memcpy(bytes.data(), r.data(), std::min(n, r.size()));
            }
            ASSERT_TRUE(c.Send(bytes.data(), bytes.size()));
        };
    };
    // Chosen so that a 32-bit sum of offset and size wraps to a small number: 0xFFFFFFF0 + 0x20 =
    // 0x10, and 200 + 0xFFFFFFF0 = 184. A plain comparison of the sum with 4096 would let both
    // through.
    const uint32_t kHuge = 0xFFFFFFF0;
    const Case cases[] = {
        {"0 bytes", sized(0), -1, -1},
        {"167 bytes", sized(167), -1, -1},
        {"169 bytes", sized(169), -1, -1},
        {"wrong pid", plain(0x5151, 0x12345, [](uint8_t* r) { Put32(r, field::kClientPid, uint32_t(::getpid()) + 1); }), kAccessDenied, -1},
        {"task not open here", plain(0x7FFF0001, 0x12345), kInvalidHandle, -1},
        {"close of a task not open", plain(0x7FFF0001, VRCMD_TASK_CLOSE), kInvalidHandle, -1},
        {"input past the segment", plain(0x5151, 0x12345, [](uint8_t* r) { Put32(r, field::kInOffset, 4090); Put32(r, field::kInSize, 16); }), -1, kInvalidParameter},
        {"input wrapping", plain(0x5151, 0x12345, [=](uint8_t* r) { Put32(r, field::kInOffset, kHuge); Put32(r, field::kInSize, 0x20); }), -1, kInvalidParameter},
        {"output past the segment", plain(0x5151, 0x12345, [=](uint8_t* r) { Put32(r, field::kOutOffset, 200); Put32(r, field::kOutSize, kHuge); }), -1, kInvalidParameter},
        {"output over the record", plain(0x5151, 0x12345, [](uint8_t* r) { Put32(r, field::kOutOffset, 40); Put32(r, field::kOutSize, 8); }), -1, kInvalidParameter},
        {"unsealed segment", openWith(4096, false, false, 7), kInvalidParameter, -1},
        {"short segment", openWith(100, true, false, 7), kInvalidParameter, -1},
        {"pipes for events", openWith(4096, true, true, 7), kInvalidParameter, -1},
        {"six descriptors", openWith(4096, true, false, 6), kInvalidParameter, -1},
        {"open without descriptors", openWith(4096, true, false, 0), kInvalidParameter, -1},
        {"descriptors with a command", [](RawClient& c) {
             c.Make(4096, true);
             auto r = RawClient::Record(0x5151, 0x12345);
             ASSERT_TRUE(c.Send(r.data(), r.size(), 2));
         }, kInvalidParameter, -1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A new socket for each case, so a late refusal of one can't be read as the result of the
        // next. Its descriptors close at the end of the round, before the next case.
        RawClient sender;
        if (k.answer >= 0) {
            auto r = RawClient::Record(0x5151, 0x12345);
            (void)r;
            k.send(raw);
            EXPECT_EQ(raw.Answer(), k.answer);
            // A case answered in the segment must not get a refusal on the socket as well.
            EXPECT_EQ(raw.Refusal(50), -1);
        } else {
            k.send(sender);
            EXPECT_EQ(sender.Refusal(), k.refusal);
        }
    }
    // Another uid, through a socket connected before the switch.
    if (::geteuid() == 0) {
        // Connected while still root; the child inherits the socket and sends on it after changing
        // its uid. The refusal shows that the service looks at who sent the datagram and not at
        // who connected.
        RawClient other;
        const pid_t child = ::fork();
        if (child == 0) {
            if (::setresuid(65534, 65534, 65534) != 0) _exit(2);
            auto r = RawClient::Record(0x5151, 0x12345);
            // The child's own process id goes into the record, so the uid is the one thing that
            // does not match.
            Put32(r.data(), field::kClientPid, uint32_t(::getpid()));
            _exit(other.Send(r.data(), r.size()) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(other.Refusal(), kAccessDenied);
    }
    EXPECT_EQ(OpenDescriptors(daemon), baseline);
    // Nothing else changed: both tasks still answer.
    auto r = RawClient::Record(0x5151, 0x12345);
    ASSERT_TRUE(raw.Send(r.data(), r.size()));
    EXPECT_EQ(raw.Answer(), int64_t(uint32_t(kChannelFailure)));
    EXPECT_EQ(uint32_t(SendDVDVR(keep, 0x12345, nullptr, 0, nullptr, 0, nullptr)), uint32_t(kChannelFailure));
    EXPECT_EQ(CloseVRTask(keep), kOk);
}

// An unknown code sent by a well-behaved task, bounded: a service that does
// not answer within `ms` is killed so that the client's wait ends.
::testing::AssertionResult AnswersWithin(VrTaskHandle t, pid_t daemon, int ms) {
    // The call runs on a thread of its own because it may block without end, which would hang the
    // whole test program.
    auto answer = std::async(std::launch::async,
                             [t] { return uint32_t(SendDVDVR(t, 0x12345, nullptr, 0, nullptr, 0, nullptr)); });
    if (answer.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready) {
        ::kill(daemon, SIGKILL);
        // The thread must be finished before this function returns, as the caller goes on to use
        // the same task.
        answer.wait();
        return ::testing::AssertionFailure() << "no answer within " << ms << " ms";
    }
    if (const uint32_t r = answer.get(); r != uint32_t(kChannelFailure))
        return ::testing::AssertionFailure() << "answered " << std::hex << r;
    return ::testing::AssertionSuccess();
}

TEST_F(VrService, AClientWithAFullReplyCounterLosesOnlyItsOwnTask) {
    StartDaemon();
    VrTaskHandle keep = CreateVRTask();
    ASSERT_NE(keep, nullptr);
    // Taken before the second task is opened, so reaching it again means that this task's
    // descriptors are gone while the first one's remain.
    const size_t baseline = OpenDescriptors(daemon);
    RawClient hostile;
    hostile.Make(4096, true);
    auto open = RawClient::Record(0x5252, VRCMD_TASK_OPEN);
    ASSERT_TRUE(hostile.Send(open.data(), open.size(), 7));
    ASSERT_EQ(hostile.Answer(), 0);
    // The reply counter one short of its maximum, and blocking again.
    const int reply = hostile.descriptor(1);
    // This is the largest value an eventfd counter can hold, so adding even 1 for a reply would
    // block or fail. It fits only because Answer has just taken the counter back to 0.
    ASSERT_EQ(::eventfd_write(reply, 0xFFFFFFFFFFFFFFFEull), 0);
    // The blocking mode belongs to the open file that both processes share, so clearing the flag
    // here also changes the service's copy. A flag the service had set on receipt would be undone
    // by this.
    ASSERT_EQ(::fcntl(reply, F_SETFL, ::fcntl(reply, F_GETFL) & ~O_NONBLOCK), 0);
    auto command = RawClient::Record(0x5252, 0x12345);
    ASSERT_TRUE(hostile.Send(command.data(), command.size()));

    EXPECT_TRUE(AnswersWithin(keep, daemon, 1000));
    // The hostile task is gone with its descriptors; the service still ends
    // on SIGTERM.
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return OpenDescriptors(daemon) == baseline; }, 100,
                                     std::chrono::milliseconds(10)));
    // The socket itself is still connected, so sending works. The refusal shows that the task, and
    // not the connection, was dropped.
    ASSERT_TRUE(hostile.Send(command.data(), command.size()));
    EXPECT_EQ(hostile.Refusal(), kInvalidHandle);
    EXPECT_EQ(CloseVRTask(keep), kOk);
    ::kill(daemon, SIGTERM);
    EXPECT_TRUE(WaitGone());
}

TEST_F(VrService, ClientsOpeningTasksWithoutEndAreRefusedAndOthersGoOn) {
    // Few descriptors for the service, so that two hostile clients exhaust
    // them between them.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    // Each open brings seven descriptors: the bound of 32 tasks makes 224 for one client, which
    // fits, while two clients would need 448.
    low.rlim_cur = 360;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    StartDaemon();
    // The daemon took over the low limit when it was started. The test process gets its own back,
    // as it and the children it forks need more room.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    const size_t baseline = OpenDescriptors(daemon);

    // A child opens 40 tasks one after another; it reports how many were
    // answered, refused or left without a word, then holds them until killed.
    struct Hostile {
        pid_t pid;
        int report;
    };
    auto start = [] {
        int report[2];
        EXPECT_EQ(::pipe(report), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            std::vector<std::unique_ptr<RawClient>> clients;
            uint8_t counts[3] = {};
            for (uint32_t id = 1; id <= 40; ++id) {
                auto c = std::make_unique<RawClient>();
                // Keeps its own segment and events for each of the 40 tasks, so every open is
                // complete and can be refused only for want of room.
                c->Make(4096, true);
                auto r = RawClient::Record(id, VRCMD_TASK_OPEN);
                c->Send(r.data(), r.size(), 7);
                // Success comes as an event and a refusal as a datagram on the socket, so both are
                // watched at once for up to three seconds.
                pollfd p[2] = {{c->descriptor(1), POLLIN, 0}, {c->socket(), POLLIN, 0}};
                const int n = ::poll(p, 2, 3000);
                // Slot 0 counts opened tasks, slot 1 refusals and slot 2 opens without a word in
                // time. The event is looked at first.
                ++counts[n <= 0 ? 2 : (p[0].revents & POLLIN) ? 0 : 1];
                // Kept alive past the loop: destroying the client would close its socket and
                // descriptors and give the service its room back.
                clients.push_back(std::move(c));
            }
            (void)::write(report[1], counts, sizeof counts);
            for (;;) ::pause();
        }
        ::close(report[1]);
        return Hostile{child, report[0]};
    };
    Hostile first = start();
    uint8_t counts[3] = {};
    ASSERT_EQ(::read(first.report, counts, sizeof counts), ssize_t(sizeof counts));
    EXPECT_EQ(counts[0], 32);  // the bound per client
    EXPECT_EQ(counts[1], 8);
    EXPECT_EQ(counts[2], 0);
    // The first client is still alive and holds its 32 tasks, which is what leaves the second too
    // few descriptors.
    Hostile second = start();
    ASSERT_EQ(::read(second.report, counts, sizeof counts), ssize_t(sizeof counts));
    EXPECT_LT(counts[0], 32);  // the descriptors ran out first
    EXPECT_GT(counts[1], 8);
    EXPECT_EQ(counts[2], 0);  // and every open was answered

    for (Hostile h : {first, second}) {
        ::kill(h.pid, SIGKILL);
        ::close(h.report);
        ::waitpid(h.pid, nullptr, 0);
    }
    // Both clients were killed without closing a task, so the service has to notice their end
    // itself. It gets up to 100 x 10 ms for that.
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return OpenDescriptors(daemon) == baseline; }, 100,
                                     std::chrono::milliseconds(10)));
    VrTaskHandle keep = CreateVRTask();
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(AnswersWithin(keep, daemon, 1000));
    EXPECT_EQ(CloseVRTask(keep), kOk);
}

TEST_F(VrService, AKilledClientsTaskIsClosedWithin500ms) {
    StartDaemon();
    const size_t baseline = OpenDescriptors(daemon);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        VrTaskHandle t = CreateVRTask();
        // Tells the parent that the task is open. Killing the child earlier would test nothing.
        const char c = t ? 1 : 0;
        (void)::write(ready[1], &c, 1);
        ::pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(c, 1);
    // Makes sure that an open task shows in the count; otherwise the return to the baseline below
    // would prove nothing.
    EXPECT_GT(OpenDescriptors(daemon), baseline);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_TRUE(kiso::ipc::WaitUntil([&] { return OpenDescriptors(daemon) == baseline; }, 50,
                                     std::chrono::milliseconds(10)));
}

TEST_F(VrService, ShellEndings) {
    EXPECT_EQ(RunVrHost({"-Terminate"}), 0);  // nothing runs: nothing happens
    EXPECT_EQ(RunVrHost({"-TimeShiftMode=3"}), 87);
    EXPECT_EQ(RunVrHost({"-TimeShiftFolder", home.path() + "/none"}), 2);
    EXPECT_EQ(RunVrHost({"-NoSuchOption"}), 87);
    StartDaemon();
    // A process's exit status keeps only the low eight bits, so the error code is cut to the same
    // width.
    EXPECT_EQ(RunVrHost({}), kServiceAlreadyRunning & 0xFF);
    EXPECT_EQ(RunVrHost({"-Terminate"}), 0);
    EXPECT_TRUE(WaitGone());
    // "ServiceStop" ends it with SIGTERM.
    StartDaemon();
    EXPECT_EQ(RunVrHost({"-ServiceStop"}), 0);
    EXPECT_TRUE(WaitGone());
    // Stopping when nothing runs is an error, while "-Terminate" in the same situation ends with
    // 0.
    EXPECT_NE(RunVrHost({"-ServiceStop"}), 0);
    // A broken configuration ends the program with its error.
    std::ofstream(home.path() + "/VrClient.ini") << "[nothing]\n";
    EXPECT_EQ(RunVrHost({}), kConfigMissing & 0xFF);
}

TEST_F(VrService, BadStartsSayWhatIsWrongInOneLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;  // a part of the first line
    };
    std::string out;
    // The installed configuration names plug-ins that are built.
    VrConfig installed;
    ASSERT_EQ(LoadVrConfig(BinDir() + "/VrClient.ini", BinDir(), installed), kOk);
    for (const VrPluginEntry& e : installed.plugins)
        if (!e.path.empty()) EXPECT_TRUE(std::filesystem::exists(e.path)) << e.path;

    EXPECT_EQ(RunVrHostOutput({"--help"}, &out), 0);
    EXPECT_NE(out.find("-ServiceStart"), std::string::npos) << out;
    EXPECT_NE(out.find("VrClient.ini"), std::string::npos) << out;
    const Case before[] = {
        {{"-NoSuchOption"}, 87, "VRHost --help lists the options"},
        {{"-TimeShiftMode"}, 87, "VRHost --help lists the options"},
        {{"-ServiceStop"}, 5, "no service is running"},
    };
    // These run before the daemon is started: the last of them expects that there is no service to
    // stop.
    for (const Case& c : before) {
        EXPECT_EQ(RunVrHostOutput(c.args, &out), c.status) << c.args[0];
        EXPECT_NE(out.find(c.says), std::string::npos) << c.args[0] << ": " << out;
        // Exactly one line feed: the message is a single finished line with nothing after it.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
    StartDaemon();
    EXPECT_EQ(RunVrHostOutput({}, &out), kServiceAlreadyRunning & 0xFF);
    EXPECT_NE(out.find("already running (pid " + std::to_string(daemon) + ")"), std::string::npos) << out;
    // With the service still up, the next start would end with "already running" before it got to
    // the broken configuration.
    StopDaemon();
    // A configuration that is missing, or lacks a key: the file is named.
    const std::string ini = home.path() + "/VrClient.ini";
    std::ofstream(ini) << "[nothing]\n";
    EXPECT_EQ(RunVrHostOutput({}, &out), kConfigMissing & 0xFF);
    EXPECT_NE(out.find("VrClient.ini"), std::string::npos) << out;
    // The name must be spelled as on disk, since file names here are case-sensitive.
    EXPECT_EQ(out.find("Vrclient.ini"), std::string::npos) << out;
    EXPECT_NE(out.find(ini + " lacks a required key"), std::string::npos) << out;
}

// Runs fn in a child as the second uid; true when it ran and exited 0.
bool AsSecondUid(const std::function<bool()>& fn) {
    const pid_t child = ::fork();
    // The group is changed first, because after giving up root's uid the process may no longer
    // change it. A step that fails skips the rest and makes the child exit with 1.
    if (child == 0) _exit(::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0 && fn() ? 0 : 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(VrService, ARuntimeHomeOthersCanChangeIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to plant files as a second uid";
    const std::string h = home.path();
    const std::string run = h + "/run";
    std::string out;
    std::string why;
    // Folders another uid made or may write to, and links.
    struct Case {
        const char* what;
        std::function<void()> plant;
        const char* says;
    };
    const Case cases[] = {
        {"home of another uid", [&] { ASSERT_EQ(::chown(h.c_str(), 65534, 65534), 0); }, "belongs to another user"},
        {"home writable by all", [&] { ASSERT_EQ(::chmod(h.c_str(), 0777), 0); }, "others may write"},
        {"run made by another uid", [&] {
             // The home is opened for the moment so that the second uid can make the folder in it.
             // It is then closed again, which leaves the folder's owner as the one thing wrong.
             ASSERT_EQ(::chmod(h.c_str(), 0777), 0);
             ASSERT_TRUE(AsSecondUid([&] { return ::mkdir(run.c_str(), 0700) == 0; }));
             ASSERT_EQ(::chmod(h.c_str(), 0700), 0);
         }, "belongs to another user"},
        {"run a link", [&] {
             ASSERT_EQ(::mkdir((h + "/elsewhere").c_str(), 0700), 0);
             ASSERT_EQ(::symlink((h + "/elsewhere").c_str(), run.c_str()), 0);
         }, "is a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the case before planted. Removing the link leaves its target alone, so the
        // target folder is removed separately, and then the home's mode and owner are put back.
        std::filesystem::remove_all(run);
        std::filesystem::remove_all(h + "/elsewhere");
        ASSERT_EQ(::chmod(h.c_str(), 0700), 0);
        ASSERT_EQ(::chown(h.c_str(), 0, 0), 0);
        c.plant();
        // The same plant is tried on the library, the daemon and the client. Each must refuse it,
        // and the first two must also give the reason.
        EXPECT_FALSE(kiso::home::MakeDirs(kiso::home::RunDir(), &why));
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_NE(RunVrHostOutput({"-ServiceStart"}, &out), 0);
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_EQ(CreateVRTask(), nullptr);
        // In the link case a service that followed the link would have made its socket in the
        // target folder.
        EXPECT_FALSE(std::filesystem::exists(h + "/elsewhere/" + kCommandSocket));
    }
    std::filesystem::remove_all(run);
    std::filesystem::remove_all(h + "/elsewhere");
    ASSERT_EQ(::chmod(h.c_str(), 0700), 0);
    ASSERT_EQ(::chown(h.c_str(), 0, 0), 0);

    // A database that is a link: nothing is made through it.
    ASSERT_TRUE(kiso::home::MakeDirs(h + "/registry"));
    // The target does not exist, so an open that followed the link and created the file would
    // leave planted.db behind as proof.
    ASSERT_EQ(::symlink((h + "/planted.db").c_str(), (h + "/registry/HKEY_CURRENT_USER.db").c_str()), 0);
    kiso::reg::Key key;
    EXPECT_NE(kiso::reg::Key::Create(kiso::reg::Root::CurrentUser, "Software\\Kiso", key), kiso::reg::kOk);
    EXPECT_FALSE(std::filesystem::exists(h + "/planted.db"));
    // A database made here is its owner's alone.
    ASSERT_EQ(kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Kiso", key), kiso::reg::kOk);
    struct stat st {};
    ASSERT_EQ(::stat((h + "/registry/HKEY_LOCAL_MACHINE.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A pid file naming a process of another uid, or another program of
    // ours: "ServiceStop" signals neither.
    ASSERT_TRUE(kiso::home::MakeDirs(run));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t foreign = ::fork();
    if (foreign == 0) {
        // The child reports only after it has changed its uid. Before that it would still be a
        // process of this user, and the pid file would test the wrong thing.
        if (::setresuid(65534, 65534, 65534) != 0) _exit(2);
        (void)::write(ready[1], "x", 1);
        for (;;) ::pause();
    }
    const pid_t ours = ::fork();
    if (ours == 0)
        for (;;) ::pause();
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    for (pid_t victim : {foreign, ours}) {
        // Takes the pid file as a running service would, then replaces its content with the
        // victim's number. It goes out of scope at the end of each round, so the next one can
        // acquire the file again.
        kiso::ipc::PidFile planted;
        ASSERT_TRUE(planted.Acquire(RunPath(kPidFile)));
        std::ofstream(RunPath(kPidFile)) << victim << "\n";
        EXPECT_NE(RunVrHostOutput({"-ServiceStop"}, &out), 0);
        EXPECT_NE(out.find("no VRHost of this user"), std::string::npos) << out;
        EXPECT_EQ(::kill(victim, 0), 0);  // still there
        int status = 0;
        // A killed child that has not been waited for still answers signal 0, so the probe above
        // is not enough. A result of 0 here shows that it has not ended.
        EXPECT_EQ(::waitpid(victim, &status, WNOHANG), 0);
    }
    for (pid_t victim : {foreign, ours}) {
        ::kill(victim, SIGKILL);
        ::waitpid(victim, nullptr, 0);
    }
    // Without any home variable there is no home at all.
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const std::string saved_xdg = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    ::unsetenv("KISO_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("HOME");
    EXPECT_EQ(kiso::home::HomeDir(), "");
    EXPECT_FALSE(kiso::home::MakeDirs(kiso::home::RunDir(), &why));
    EXPECT_NE(why.find("set KISO_HOME"), std::string::npos) << why;
    ::setenv("KISO_HOME", h.c_str(), 1);
    // A variable that was unset or empty before stays unset; setting it to nothing would be a
    // different state.
    if (!saved_home.empty()) ::setenv("HOME", saved_home.c_str(), 1);
    if (!saved_xdg.empty()) ::setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
}

}  // namespace
}  // namespace vr::service::testing

/*
 * Checks the frame codec byte by byte, then the endpoint end to end: within one process, against
 * raw sockets and forked peers, and against a spawned helper program. The endpoint tests each work
 * in a temporary home, publish a window with a short accept list, and judge by the handler's
 * results and counters what got through. A handler runs only while its queue is pumped, which here
 * happens inside Send or PumpUntilReadable. Waits on sockets and on other processes are mostly
 * bounded by poll timeouts or retry counts, so a missing answer shows up as a failure.
 */
#include "platform/endpoint/endpoint.h"
#include "platform/endpoint/frame.h"
#include "platform/home/home.h"
#include "platform/process/spawn.h"
#include "platform/testing/temp_home.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kiso::endpoint {
namespace {

using namespace std::chrono_literals;

const std::string kClass = "Kiso Endpoint Test 1.0";
const std::string kTitle = "Endpoint helper";

// Without KISO_TEST_BIN the helper is looked for in the current folder.
std::string HelperPath() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/kiso_window_helper";
}

msg::LResult Ignore(uint32_t, msg::WParam, msg::LParam) { return 0; }

TEST(EndpointFrames, RoundTripAndRefusals) {
    Frame f;
    f.kind = FrameKind::Send;
    f.message = 0;
    // A negative value checks that the sign survives the trip through uint64_t: -2 is FE FF FF FF
    // FF FF FF FF on the wire.
    f.wparam = -2;
    f.lparam = 0x1122334455667788;
    f.name = "Corvane_Kiso_Query_CurKisoMode";
    std::vector<uint8_t> bytes = EncodeFrame(f);
    ASSERT_EQ(bytes.size(), kFrameHeaderSize + f.name.size());
    EXPECT_EQ(bytes[16], 0xFE);  // little-endian wParam
    EXPECT_EQ(bytes[24], 0x88);
    Frame back;
    Decoded d = DecodeFrame(bytes, &back);
    ASSERT_EQ(d.status, DecodeStatus::Ok);
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(back.wparam, -2);
    EXPECT_EQ(back.lparam, f.lparam);
    EXPECT_EQ(back.name, f.name);

    // Each row overwrites one byte of the valid send frame encoded above, so the expected status
    // can come from that byte alone.
    struct Bad {
        size_t offset;
        uint8_t value;
        DecodeStatus want;
    } bad[] = {
        {0, 'X', DecodeStatus::BadMagic},     {4, 0, DecodeStatus::UnknownKind},
        {4, 6, DecodeStatus::UnknownKind},    {7, 1, DecodeStatus::BadLayout},
        {12, 1, DecodeStatus::BadLayout},     {6, 1, DecodeStatus::BadLayout},  // a title outside a hello
    };
    for (const Bad& b : bad) {
        auto copy = bytes;
        copy[b.offset] = b.value;
        EXPECT_EQ(DecodeFrame(copy, &back).status, b.want) << b.offset;
    }
    // One byte short of the name: the header passes, but the text is incomplete.
    EXPECT_EQ(DecodeFrame(std::span(bytes).first(bytes.size() - 1), &back).status, DecodeStatus::NeedMore);
    // Ten bytes hold the right magic but not a whole header, which asks for more instead of
    // refusing.
    EXPECT_EQ(DecodeFrame(std::span(bytes).first(10), &back).status, DecodeStatus::NeedMore);

    // One byte more than a length field can state.
    f.name.assign(256, 'n');
    EXPECT_TRUE(EncodeFrame(f).empty());
}

TEST(EndpointLocal, PublishFindAndRefuse) {
    testing::TempHome temp_home;
    const std::string log_file = temp_home.path() + "/dbglog.txt";
    ::setenv("KISO_DBGLOG", log_file.c_str(), 1);  // before any thread of ours runs
    msg::MessageQueue q;
    int unlisted = 0;
    // The handler triples wParam for 1025 and counts any 1039 that reaches it, which the accept
    // list below is meant to prevent.
    msg::WindowId w = q.CreateWindow(kClass, "Local", [&](uint32_t m, msg::WParam wp, msg::LParam) -> msg::LResult {
        if (m == 1039) ++unlisted;
        return m == 1025 ? static_cast<msg::LResult>(wp) * 3 : 0;
    });
    std::unique_ptr<Endpoint> ep;
    ASSERT_EQ(Endpoint::Publish(w, kClass, "Local", {{1025}, {}}, &ep), PublishResult::Ok);
    struct stat st {};
    ASSERT_EQ(::stat(home::RunDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::unique_ptr<Endpoint> twice;
    // The first endpoint is still alive, so the same class and title must not be taken over.
    EXPECT_EQ(Endpoint::Publish(w, kClass, "Local", {}, &twice), PublishResult::InUse);
    EXPECT_EQ(Endpoint::Publish(msg::kNoWindow, kClass, "Other", {}, &twice), PublishResult::NoWindow);
    EXPECT_EQ(Endpoint::Publish(w, kClass, std::string(256, 't'), {}, &twice), PublishResult::NameTooLong);

    // With no title given, the class alone selects the window, and the title is learned from its
    // hello.
    auto remote = FindWindow(kClass, std::nullopt);
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->title(), "Local");
    EXPECT_EQ(remote->pid(), ::getpid());
    // The send is answered by our own loop while we wait for it.
    EXPECT_EQ(remote->Send(1025, 14, 0), 42);
    // The handler would also return 0 for 1039, so the result alone proves nothing; the counter
    // shows that the message never arrived.
    EXPECT_EQ(remote->Send(1039, 0, 0), 0);
    EXPECT_EQ(unlisted, 0);
    std::ifstream log(log_file);
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("refused message 1039"), std::string::npos) << text;
    EXPECT_FALSE(FindWindow(kClass, std::string("Nobody")));
    EXPECT_FALSE(FindWindow("No Such Class", std::nullopt));

    ep.reset();
    ::unsetenv("KISO_DBGLOG");
    // Either outcome will do: the connection is seen as dead, or the send yields 0. A window still
    // being served would answer 1 * 3 = 3 and fail the check.
    EXPECT_FALSE(remote->IsAlive() && remote->Send(1025, 1, 0) != 0);
    EXPECT_FALSE(FindWindow(kClass, std::nullopt));
}

TEST(EndpointLocal, AnUnknownKindClosesTheConnection) {
    testing::TempHome temp_home;
    msg::MessageQueue q;
    msg::WindowId w = q.CreateWindow(kClass, "Kinds", Ignore);
    std::unique_ptr<Endpoint> ep;
    ASSERT_EQ(Endpoint::Publish(w, kClass, "Kinds", {{1025}, {}}, &ep), PublishResult::Ok);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ep->path().c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    Frame hello;
    // The hello has to be taken off the stream first, or the recv at the end would read its bytes
    // instead of the close.
    ASSERT_TRUE(ReadFrame(fd, &hello));
    Frame f;
    f.kind = FrameKind::Post;
    f.message = 1025;
    auto bytes = EncodeFrame(f);
    // The frame is valid except for its kind, 9, which lies above Activate (5).
    bytes[4] = 9;
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char c;
    // 0 is the end of the stream: the endpoint closed the connection and sent no reply.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
}

// A raw connection to the endpoint; true in *greeted when its hello came.
int RawPeer(const std::string& path, bool* greeted) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    *greeted = false;
    // The descriptor is returned on failure too, so the caller closes it in every case.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fd;
    pollfd p{fd, POLLIN, 0};
    Frame hello;
    *greeted = ::poll(&p, 1, 2000) == 1 && ReadFrame(fd, &hello) && hello.kind == FrameKind::Hello;
    return fd;
}

TEST(EndpointLocal, IdleAndHalfOpenPeersDoNotShutOthersOut) {
    testing::TempHome temp_home;
    msg::MessageQueue q;
    msg::WindowId w = q.CreateWindow(kClass, "Crowded", Ignore);
    std::unique_ptr<Endpoint> ep;
    ASSERT_EQ(Endpoint::Publish(w, kClass, "Crowded", {{1025}, {}}, &ep), PublishResult::Ok);
    // One process gets a few places, however many it asks for.
    int mine[40];
    int greeted = 0;
    // All the sockets stay open through the loop, so no place is freed for a later attempt.
    for (int& fd : mine) {
        bool ok = false;
        fd = RawPeer(ep->path(), &ok);
        greeted += ok;
    }
    EXPECT_EQ(greeted, 4);
    // A peer that stops in the middle of a frame is let go.
    bool ok = false;
    for (int fd : mine) ::close(fd);
    // The places come back once the endpoint has seen those closes.
    int half = RawPeer(ep->path(), &ok);
    // Closing is noticed by the endpoint's own threads, so a place may come free late; 100 tries
    // with 20 ms pauses allow at least 2 s.
    for (int tries = 0; tries < 100 && !ok; ++tries) {
        ::close(half);
        std::this_thread::sleep_for(20ms);
        half = RawPeer(ep->path(), &ok);
    }
    ASSERT_TRUE(ok);
    // Three bytes leave the 32-byte header unfinished; the peer then stays silent with its socket
    // open, so the close has to come from the endpoint.
    ASSERT_EQ(::send(half, "\x01\x02\x03", 3, MSG_NOSIGNAL), 3);
    pollfd p{half, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char c;
    EXPECT_EQ(::recv(half, &c, 1, 0), 0);
    ::close(half);

    // Eight processes hold every place idle; a newcomer still gets in.
    int held[2];
    // Through this pipe each child reports its number of greeted connections as one byte.
    ASSERT_EQ(::pipe(held), 0);
    int release[2];
    // Nothing is ever written here: the children block in read until the last write end is closed,
    // and keep their connections open until then.
    ASSERT_EQ(::pipe(release), 0);
    pid_t children[8];
    for (pid_t& child : children) {
        child = ::fork();
        if (child == 0) {
            ::close(release[1]);  // so that the parent's close ends the wait
            int fds[4];
            int n = 0;
            for (int& fd : fds) {
                bool in = false;
                fd = RawPeer(ep->path(), &in);
                n += in;
            }
            const char count = char(n);
            (void)!::write(held[1], &count, 1);
            (void)!::read(release[0], &c, 1);
            // _exit skips the destructors copied from the parent, which would otherwise act on its
            // endpoint and temporary home.
            _exit(0);
        }
    }
    int holding = 0;
    for (int i = 0; i < 8; ++i) {
        // The reports may come in any order; only their sum counts, 8 children * 4 places = 32.
        ASSERT_EQ(::read(held[0], &c, 1), 1);
        holding += c;
    }
    EXPECT_EQ(holding, 32);
    std::unique_ptr<RemoteWindow> newcomer;
    const auto until = std::chrono::steady_clock::now() + 3s;
    // The first attempts may be refused while an idle peer is being moved out, so the search is
    // repeated for up to 3 s.
    while (!(newcomer = FindWindow(kClass, std::string("Crowded"))) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(newcomer);
    ::close(release[1]);
    for (pid_t child : children) ::waitpid(child, nullptr, 0);
    for (int fd : {held[0], held[1], release[0]}) ::close(fd);
}

// Our window's handler for the two-process test: counts ticks of timer 1;
// timer 2 kills the helper.
struct Owner {
    msg::MessageQueue q;
    int ticks = 0;
    pid_t victim = 0;
    // The initializer uses q, so q must be declared before w. The handler captures this, so an
    // Owner must stay where it was built.
    msg::WindowId w = q.CreateWindow("Endpoint Test Owner", "", [this](uint32_t m, msg::WParam wp,
                                                                     msg::LParam) -> msg::LResult {
        if (m == msg::WM_TIMER && wp == 1) ++ticks;
        if (m == msg::WM_TIMER && wp == 2) {
            // Stopping the timer first keeps the kill to a single shot.
            msg::KillTimer(w, 2);
            ::kill(victim, SIGKILL);
        }
        return m == 1025 ? 77 : 0;
    });
};

TEST(EndpointProcesses, HelperIsFoundMessagedKilledAndReplaced) {
    testing::TempHome temp_home;
    Owner owner;
    process::Process helper;
    ASSERT_EQ(process::Spawn({HelperPath(), kClass, kTitle}, {}, &helper), process::SpawnResult::Ok);
    owner.victim = helper.pid();

    // The helper has to start and publish its window first, so the wait allows 10 s.
    auto w = WaitForWindow(kClass, kTitle, 10000);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->pid(), helper.pid());
    // A second connection to the same window; posts are sent over both below.
    auto by_class = FindWindow(kClass, std::nullopt);
    ASSERT_TRUE(by_class);
    EXPECT_EQ(by_class->title(), kTitle);

    std::unique_ptr<Endpoint> mine;
    EXPECT_EQ(Endpoint::Publish(owner.w, kClass, kTitle, {}, &mine), PublishResult::InUse);

    EXPECT_EQ(w->Send(1025, 40, 2), 42);
    EXPECT_TRUE(w->Post(1026, 5, 0));
    EXPECT_TRUE(by_class->Post(1026, 6, 0));
    // A registered name is numbered apart in each process.
    msg::RegisterWindowMessage("Kiso_Test_Own_First");
    // The name registered just before takes a number here first, so this process and the helper
    // should number this one differently. With equal numbers the test could not tell a name from a
    // raw number.
    uint32_t named = msg::RegisterWindowMessage("Kiso_Test_Named");
    msg::LResult theirs = w->Send(named, 0, 0);
    // The helper returns the number it received, which must be one from its own registered range
    // and not ours.
    EXPECT_GE(theirs, static_cast<msg::LResult>(msg::kFirstRegisteredMessage));
    EXPECT_NE(theirs, static_cast<msg::LResult>(named));
    // Unlisted: a number, and a name; neither reaches the handler.
    EXPECT_EQ(w->Send(1030, 0, 0), 0);
    // A post gets no reply, so true only says that the frame was sent, not that the owner accepted
    // it.
    EXPECT_TRUE(w->Post(1030, 0, 0));
    EXPECT_EQ(w->Send(msg::RegisterWindowMessage("Kiso_Test_Unlisted"), 0, 0), 0);
    // Posts go in beside sends; wait for both to be counted.
    msg::LResult counts = 0;
    for (int i = 0; i < 200 && counts != 11000; ++i) {
        counts = w->Send(1027, 0, 0);
        if (counts != 11000) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(counts, 11000);
    EXPECT_TRUE(w->Activate());
    msg::LResult activated = 0;
    // Activate does not wait for the window to react, so the helper is asked repeatedly until it
    // reports the activation.
    for (int i = 0; i < 200 && activated == 0; ++i) {
        activated = w->Send(1028, 0, 0);
        if (!activated) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(activated, 1);

    // Our timers tick while the helper holds our send in a nested loop.
    msg::SetTimer(owner.w, 1, 20);
    EXPECT_EQ(w->Send(1031, 400, 0), 1);
    // The ticks are counted by our handler during the send; had Send blocked our queue, the count
    // would still be 0.
    EXPECT_GE(owner.ticks, 5);
    msg::KillTimer(owner.w, 1);

    // Killed in the middle of a send: 0.
    msg::SetTimer(owner.w, 2, 100);
    // Timer 2 fires from the queue that Send keeps running, and its handler kills the helper, so
    // the owner vanishes while the reply is still awaited.
    EXPECT_EQ(w->Send(1032, 0, 0), 0);
    int code = 0;
    EXPECT_EQ(helper.Wait(10000, &code), process::WaitResult::Exited);
    // A death by signal is reported as 128 plus the signal number, here 128 + 9 = 137.
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_FALSE(w->IsAlive());
    EXPECT_FALSE(by_class->IsAlive());
    EXPECT_FALSE(w->Post(1026, 1, 0) && w->Send(1025, 1, 1) != 0);

    // The dead owner's socket is replaced.
    ASSERT_EQ(Endpoint::Publish(owner.w, kClass, kTitle, {{1025}, {}}, &mine), PublishResult::Ok);
    auto again = FindWindow(kClass, kTitle);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->pid(), ::getpid());
    // 77 comes from Owner's handler, so this answer is from the new endpoint and not from the
    // helper.
    EXPECT_EQ(again->Send(1025, 0, 0), 77);
}

TEST(EndpointProcesses, AnotherUserIsRefusedEvenWithTheFolderOpen) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    testing::TempHome temp_home;
    Owner owner;
    int reached = 0;
    msg::WindowId w = owner.q.CreateWindow(kClass, "Guarded", [&](uint32_t, msg::WParam, msg::LParam) -> msg::LResult {
        ++reached;
        return 1;
    });
    std::unique_ptr<Endpoint> ep;
    ASSERT_EQ(Endpoint::Publish(w, kClass, "Guarded", {{1025}, {}}, &ep), PublishResult::Ok);
    // With home, folder and socket open to everyone, file permissions no longer stop the other
    // user, and only the endpoint's own check of the peer is left to refuse it.
    ASSERT_EQ(::chmod(temp_home.path().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(home::RunDir().c_str(), 0777), 0);
    ASSERT_EQ(::chmod(ep->path().c_str(), 0777), 0);

    Frame f;
    f.kind = FrameKind::Send;
    f.message = 1025;
    // Encoded before the fork because it allocates memory, which the child must not do.
    const std::vector<uint8_t> frame = EncodeFrame(f);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ep->path().c_str());

    // The child makes only system calls between fork and _exit.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The groups and gid go first: once setuid has given up root, the process may no longer
        // change them. Exit codes 3, 4 and 5 tell which step failed.
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(4);
        (void)!::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) ::_exit(5);
        char buf[64];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ::_exit(n <= 0 ? 0 : 1);  // 0: closed (or reset) without a hello
    }
    // A pidfd becomes readable when the process ends, which lets the queue wait for the child.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    ASSERT_GE(pidfd, 0);
    // Pumping keeps the window answering meanwhile, so a message wrongly let through would be
    // dispatched and counted in reached. A plain waitpid would leave it undelivered and hide the
    // failure.
    EXPECT_TRUE(owner.q.PumpUntilReadable(pidfd, 20000));
    ::close(pidfd);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(reached, 0);
}

// Registered messages pass by name only when the name is on the list: a
// listed name reaches the window, another registered name does not. (Last
// in the program: the names it registers would change the numbering the
// tests above expect of a fresh process.)
TEST(EndpointNames, OnlyListedRegisteredNamesReachTheWindow) {
    testing::TempHome temp_home;
    const std::string listed = "Kiso_Endpoint_Test_Listed", other = "Kiso_Endpoint_Test_Other";
    const uint32_t listed_n = msg::RegisterWindowMessage(listed), other_n = msg::RegisterWindowMessage(other);
    ASSERT_NE(listed_n, 0u);
    ASSERT_NE(other_n, 0u);
    msg::MessageQueue q;
    int reached_other = 0;
    msg::WindowId w = q.CreateWindow(kClass, "Names", [&](uint32_t m, msg::WParam wp, msg::LParam) -> msg::LResult {
        if (m == other_n) ++reached_other;
        // The handler would answer both names with wParam + 1, so 41 gives 42 if delivered, and a
        // 0 for the other name means refusal.
        return m == listed_n || m == other_n ? static_cast<msg::LResult>(wp) + 1 : 0;
    });
    std::unique_ptr<Endpoint> ep;
    // The list holds no numbers, so the listed message can be admitted only by its name.
    ASSERT_EQ(Endpoint::Publish(w, kClass, "Names", {{}, {listed}}, &ep), PublishResult::Ok);
    auto remote = FindWindow(kClass, std::string("Names"));
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->Send(listed_n, 41, 0, 5000), 42);
    EXPECT_EQ(remote->Send(other_n, 41, 0, 5000), 0);
    EXPECT_EQ(reached_other, 0);
}

}  // namespace
}  // namespace kiso::endpoint

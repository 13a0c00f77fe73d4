// Background copy and move: the worker threads, their progress, cancel and
// failures.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <chrono>
#include <ctime>
#include <thread>

#include "platform/clock/clock.h"
#include "platform/paths/paths.h"
#include "platform/testing/wait_child.h"
#include "tv/media/ClipFile/tests/fixture.h"

namespace kiso::clipfile::testing {
namespace {

using namespace std::chrono_literals;

// Waits (in real time) until the job's worker has ended.
void WaitEnded(RcxJob* job) {
    // Polls for at most 3000 x 5 ms, 15 seconds of real time, so a stuck worker fails the test
    // rather than hanging it. The ASSERT below leaves only this helper; the calling test carries
    // on after it.
    for (int i = 0; i < 3000 && job->state.load() != RCX_JOB_ENDED; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(job->state.load(), RCX_JOB_ENDED);
}

// A fake clock that also checks, at every pause, that the job has not
// copied faster than the throttle allows, and can hold the worker after a
// number of pauses until the job is no longer running.
class WatchingClock final : public clock::Clock {
public:
    std::chrono::system_clock::time_point Now() const override { return fake_.Now(); }
    uint32_t TickMs() const override { return fake_.TickMs(); }
    void Sleep(std::chrono::milliseconds d) override {
        // The worker may reach its first pause before the test has stored the job, so a null job
        // counts as zero bytes copied.
        const uint64_t done = job_ ? job_.load()->bytes_done.load() : 0;
        // Widened to 64 bits because the product below would wrap in 32 bits from 4195 ms on.
        const uint64_t elapsed_ms = fake_.TickMs();
        // The limit is 1,024,000 bytes per second of fake time. One block of 102400 bytes is
        // allowed once 100 ms have passed: 102,400,000 > 102,400,000 is false, while at 99 ms the
        // check trips. The failure marker in bytes_done is not a byte count and is left out.
        if (done != RCX_JOB_FAILED_BYTES && done * 1000 > 1024000 * elapsed_ms) too_fast_ = true;
        fake_.Sleep(d);
        // The count goes up before the test of it, so hold_after_ = 4 lets four pauses through and
        // holds the fifth. The hold also lasts while job_ is null, which keeps the worker here
        // until the test has stored the job; it ends when the job leaves the running state or
        // release_ is set.
        if (++pauses_ > hold_after_)
            while ((!job_ || job_.load()->state.load() == RCX_JOB_RUNNING) && !release_)
                std::this_thread::sleep_for(1ms);
    }
    // Stored by the test after the copy call has returned, when the worker may already be reading
    // it, hence atomic.
    std::atomic<RcxJob*> job_{nullptr};
    std::atomic<int> pauses_{0};
    // A plain int, so it has to be set before the job starts. The default is far more pauses than
    // these tests make, which means no hold.
    int hold_after_ = 1 << 30;
    std::atomic<bool> release_{false};
    // Stays set once tripped, so a single check after the job has ended covers every pause.
    std::atomic<bool> too_fast_{false};

private:
    clock::FakeClock fake_;
};

using ClipJobs = ClipFolder;

TEST_F(ClipJobs, MoveOnOneFileSystemRenamesAndRewrites) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 5000);
    std::filesystem::create_directories(Path("keep"));
    // Starts at a value other than 0, so the check for 0 below proves that the call wrote it.
    int32_t error = -1;
    RcxJob* job = RCX_MoveFile(Path("rec/a.rcx").c_str(), Path("keep/b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(error, 0);
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_EQ(job->bytes_done.load(), job->bytes_total);
    // The caller names only the side file; the media's new path is the same name with the
    // extension .mpg.
    EXPECT_EQ(std::string(job->dest_media), Path("keep/b.mpg"));
    EXPECT_FALSE(Exists(Path("rec/a.rcx")));
    EXPECT_FALSE(Exists(Path("rec/a.mpg")));
    EXPECT_EQ(ReadBytes(Path("keep/b.mpg")), MediaBytes(5000));
    std::vector<uint8_t> image(568);
    int32_t size = 568;
    // Loading checks the side file against its media, so this passes only if the record names the
    // media under its new name.
    EXPECT_EQ(RCX_LoadFile(Path("keep/b.rcx").c_str(), image.data(), &size, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(&image[48]), "b.mpg");
}

TEST_F(ClipJobs, MoveToAnotherFileSystemStreamsThenRemovesTheSource) {
    std::string other = "/dev/shm/clipfile.XXXXXX";
    // The order matters: mkdtemp comes last, so no folder is created when the test is going to be
    // skipped for another reason. It writes the final name into the string in place.
    if (!Exists("/dev/shm") || paths::SameDrive("/dev/shm", dir_) || !::mkdtemp(other.data()))
        GTEST_SKIP() << "no second file system";
    // 250000 bytes are two full blocks of 102400 and a rest of 45200, so the last, shorter block
    // is covered too.
    MakeRecording("rec/a.rcx", "rec/a.mpg", 250000);
    // The worker uses this local clock while it streams, so the job has to end before the clock
    // goes out of scope.
    clock::FakeClock clock;
    SetServices(&clock, {});
    int32_t error = -1;
    RcxJob* job = RCX_MoveFile(Path("rec/a.rcx").c_str(), (other + "/b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_EQ(job->bytes_done.load(), 250000u);
    EXPECT_EQ(ReadBytes(other + "/b.mpg"), MediaBytes(250000));
    std::vector<uint8_t> image(568);
    int32_t size = 568;
    EXPECT_EQ(RCX_LoadFile((other + "/b.rcx").c_str(), image.data(), &size, 0), 0);
    EXPECT_FALSE(Exists(Path("rec/a.rcx")));
    EXPECT_FALSE(Exists(Path("rec/a.mpg")));
    std::filesystem::remove_all(other);
}

TEST_F(ClipJobs, MoveWhoseSideFileCannotBeWrittenPutsTheMediaBack) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 5000);
    // This also creates the folder keep, so the media has a place to move to and only the side
    // file is blocked.
    std::filesystem::create_directories(Path("keep/b.rcx"));  // a folder where the side file would go
    int32_t error = -1;
    RcxJob* job = RCX_MoveFile(Path("rec/a.rcx").c_str(), Path("keep/b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), RCX_JOB_MOVE_FAILED);
    // A failed job is marked twice, in its error and in its byte count, so a caller that only
    // polls the progress can see it as well.
    EXPECT_EQ(job->bytes_done.load(), RCX_JOB_FAILED_BYTES);
    // All three checks are needed: the media is back whole, nothing stays at the destination, and
    // the old side file still stands.
    EXPECT_EQ(ReadBytes(Path("rec/a.mpg")), MediaBytes(5000));
    EXPECT_FALSE(Exists(Path("keep/b.mpg")));
    EXPECT_TRUE(Exists(Path("rec/a.rcx")));
}

TEST_F(ClipJobs, DestinationMediaPathTakesTheDotOfTheLastComponentOnly) {
    struct Case {
        const char* side;
        const char* media;  // nullptr: refused
    } const cases[] = {
        {"/v/rec/b.rcx", "/v/rec/b.mpg"},
        {"/v/rec.old/movie", nullptr},
        {"/v/rec/movie", nullptr},
        {"/v/rec/a.b.rcx", "/v/rec/a.b.mpg"},
        {"/v/rec/a.", "/v/rec/a.mpg"},
    };
    for (const Case& c : cases) {
        std::string media;
        // A dot in a folder name does not count, so /v/rec.old/movie is refused, while in a.b.rcx
        // only the last dot starts the extension. A dot at the very end is enough: a. gives a.mpg.
        EXPECT_EQ(DestinationMediaPath(c.side, &media), c.media != nullptr) << c.side;
        if (c.media) EXPECT_EQ(media, c.media);
    }
    MakeRecording("rec/a.rcx", "rec/a.mpg", 100);
    std::filesystem::create_directories(Path("rec.old"));
    int32_t error = 0;
    EXPECT_EQ(RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("rec.old/movie").c_str(), &error, 0), nullptr);
    EXPECT_EQ(error, RCX_E_FAIL);
    // Cutting the whole path at its last dot would turn rec.old/movie into rec.mpg, beside the
    // folder; this catches such a stray file.
    EXPECT_FALSE(Exists(Path("rec.mpg")));
    EXPECT_EQ(RCX_CopyFile(nullptr, Path("b.rcx").c_str(), &error, 0), nullptr);
    EXPECT_EQ(error, 87);
    // A missing source is found before any job exists, so the call returns null with the error set
    // and there is nothing to wait for.
    EXPECT_EQ(RCX_MoveFile(Path("rec/none.rcx").c_str(), Path("b.rcx").c_str(), &error, 0), nullptr);
    EXPECT_EQ(error, 2);
}

TEST_F(ClipJobs, TooLittleSpaceRefusesACopyButNotARename) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 4000);
    // One byte less than the 4000 byte media needs, which pins the comparison at its edge.
    SetServices(nullptr, [](const std::string&) { return std::optional<uint64_t>(3999); });
    int32_t error = 0;
    EXPECT_EQ(RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("b.rcx").c_str(), &error, 0), nullptr);
    EXPECT_EQ(error, 112);
    // The space reported is still 3999 bytes, but a rename within one file system stores no second
    // copy of the media. The error variable holds 112 from the copy above, so the 0 below shows
    // that success overwrites it.
    RcxJob* job = RCX_MoveFile(Path("rec/a.rcx").c_str(), Path("b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(error, 0);
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_TRUE(Exists(Path("b.mpg")));
}

TEST_F(ClipJobs, CopyIsThrottledAndItsSideFileCarriesTheCopysTime) {
    // 513234 bytes: five full blocks and a sixth of 1234 bytes.
    const size_t bytes = 5 * 102400 + 1234;
    MakeRecording("rec/a.rcx", "rec/a.mpg", bytes);
    // The source record claims an old creation time.
    std::vector<uint8_t> source = ReadBytes(Path("rec/a.rcx"));
    // The year is stored low byte first at offset 312: 2001 is 0x07D1, so D1 goes here and 07 into
    // the next byte.
    source[312] = 2001 & 0xFF;
    source[313] = 2001 >> 8;
    WriteBytes(Path("rec/a.rcx"), source);

    std::filesystem::create_directories(Path("out"));
    WatchingClock clock;
    SetServices(&clock, {});
    int32_t error = -1;
    RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("out/copy.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    // From here on the clock can see the job's progress; pauses made before this line were checked
    // against zero bytes.
    clock.job_ = job;
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_EQ(job->bytes_done.load(), bytes);
    EXPECT_FALSE(clock.too_fast_.load());
    // The short last block is paused for like a full one: at 1,024,000 bytes per second the 513234
    // bytes alone would take only about 501 ms.
    EXPECT_GE(clock.TickMs(), 600u);  // six blocks, two pauses each
    EXPECT_EQ(ReadBytes(Path("out/copy.mpg")), MediaBytes(bytes));
    EXPECT_EQ(ReadBytes(Path("rec/a.rcx")), source);  // a copy leaves the source

    std::vector<uint8_t> image(568);
    int32_t size = 568;
    ASSERT_EQ(RCX_LoadFile(Path("out/copy.rcx").c_str(), image.data(), &size, 0), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(&image[48]), "copy.mpg");
    // The expected year is the real one, taken from the system clock and not from the job's fake
    // clock. A year of 2001 carried over from the source record would fail here.
    const std::tm now = clock::LocalTime(std::chrono::system_clock::now());
    EXPECT_EQ(image[312] | image[313] << 8, now.tm_year + 1900);
}

TEST_F(ClipJobs, CancelDeletesThePartialCopy) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 10 * 102400);
    WatchingClock clock;
    // Each block takes two pauses, so the worker is held at the first pause of the third block,
    // with two blocks counted and the third not yet.
    clock.hold_after_ = 4;  // two blocks in
    SetServices(&clock, {});
    int32_t error = -1;
    RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    clock.job_ = job;
    while (clock.pauses_.load() <= 4) std::this_thread::sleep_for(1ms);
    // The worker is standing still at this point, so the progress can be compared with an exact
    // number.
    uint64_t done = 0, total = 0;
    EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_PROGRESS, &done, &total, 0), 0);
    EXPECT_EQ(done, 2u * 102400);
    EXPECT_EQ(total, 10u * 102400);
    // Cancel moves the job out of the running state, which frees the worker from the clock's hold.
    // It returns only once the worker has ended, so the checks below need no wait.
    EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_CANCEL, nullptr, nullptr, 0), 0);
    EXPECT_EQ(job->state.load(), RCX_JOB_ENDED);
    // A cancelled job is not a failed one: its error stays 0 and its byte count goes back to 0
    // instead of to the failure marker.
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_EQ(job->bytes_done.load(), 0u);
    EXPECT_FALSE(Exists(Path("b.mpg")));
    EXPECT_FALSE(Exists(Path("b.rcx")));
    EXPECT_EQ(ReadBytes(Path("rec/a.mpg")), MediaBytes(10 * 102400));
}

TEST_F(ClipJobs, ControlCommandsAndForeignRecords) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 100);
    WatchingClock clock;
    SetServices(&clock, {});
    int32_t error = -1;
    RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    clock.job_ = job;
    WaitEnded(job);
    uint64_t done = 0, total = 0;
    EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_CANCEL, nullptr, nullptr, 0), 0);  // ended: at once
    // A progress query needs both output pointers; with one of them null it is refused.
    EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_PROGRESS, &done, nullptr, 0), 87);
    EXPECT_EQ(RCX_CtrlFile(job, 2, &done, &total, 0), 87);
    // The record of an ended job can still be queried and keeps its final counts.
    EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_PROGRESS, &done, &total, 0), 0);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(total, 100u);
    EXPECT_EQ(RCX_CtrlFile(nullptr, RCX_CTRL_PROGRESS, &done, &total, 0), 87);
    // The record has the right size but was not handed out by the library. The refusal shows that
    // a matching size field alone does not make a job valid.
    RcxJob foreign{};
    foreign.record_size = sizeof(RcxJob);
    EXPECT_EQ(RCX_CtrlFile(&foreign, RCX_CTRL_PROGRESS, &done, &total, 0), 87);
}

TEST_F(ClipJobs, CopyThatCannotOpenItsDestinationFailsAndKeepsTheSource) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 1000);
    int32_t error = -1;
    // No folder for the copy; and a copy onto the source media itself.
    for (const char* dest : {"missing/b.rcx", "rec/a.rcx"}) {
        // The call itself succeeds in both rounds, and the failure comes from the worker. In the
        // second round source and destination media are the same file, so opening it for writing
        // with truncation would destroy the recording; the byte check below guards against that.
        RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path(dest).c_str(), &error, 0);
        ASSERT_NE(job, nullptr) << dest;
        WaitEnded(job);
        EXPECT_EQ(job->error.load(), RCX_JOB_OPEN_FAILED) << dest;
        EXPECT_EQ(job->bytes_done.load(), RCX_JOB_FAILED_BYTES) << dest;
        EXPECT_EQ(ReadBytes(Path("rec/a.mpg")), MediaBytes(1000)) << dest;
    }
}

TEST_F(ClipJobs, JobsRunSideBySide) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 300000);
    MakeRecording("rec/c.rcx", "rec/c.mpg", 200000);
    std::filesystem::create_directories(Path("x"));
    // Both jobs pause on this one clock, so the fake time moves on with the pauses of either
    // worker.
    clock::FakeClock clock;
    SetServices(&clock, {});
    int32_t error = -1;
    RcxJob* first = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("x/a.rcx").c_str(), &error, 0);
    RcxJob* second = RCX_CopyFile(Path("rec/c.rcx").c_str(), Path("x/c.rcx").c_str(), &error, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Queries the progress from a third thread while the first worker is updating it. The values
    // are not checked, since they depend on timing; the point is that the calls and the copies do
    // not disturb each other.
    std::thread poller([&] {
        uint64_t done = 0, total = 0;
        while (first->state.load() != RCX_JOB_ENDED) RCX_CtrlFile(first, RCX_CTRL_PROGRESS, &done, &total, 0);
    });
    WaitEnded(first);
    WaitEnded(second);
    poller.join();
    EXPECT_EQ(ReadBytes(Path("x/a.mpg")), MediaBytes(300000));
    EXPECT_EQ(ReadBytes(Path("x/c.mpg")), MediaBytes(200000));
}

// The names in a folder, sorted.
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // A directory iterator gives no fixed order, so the names are sorted before tests compare them
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(ClipJobs, CopyOntoARecordingKeepsItUntilTheCopyIsWhole) {
    enum class End { kCancel, kSourceShrinks, kComplete };
    for (End end : {End::kCancel, End::kSourceShrinks, End::kComplete}) {
        SCOPED_TRACE(int(end));
        // Each round starts from a fresh folder, because the completed copy replaces the recording
        // and the name check below counts every file.
        std::filesystem::remove_all(Path("rec"));
        MakeRecording("rec/a.rcx", "rec/a.mpg", 6 * 102400);
        MakeRecording("rec/b.rcx", "rec/b.mpg", 3000);
        // Kept to show later that a copy that is cancelled or fails leaves the earlier side file
        // as it was, byte for byte.
        const std::vector<uint8_t> old_side = ReadBytes(Path("rec/b.rcx"));
        WatchingClock clock;
        clock.hold_after_ = 4;  // two blocks in
        SetServices(&clock, {});
        int32_t error = -1;
        RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("rec/b.rcx").c_str(), &error, 0);
        ASSERT_NE(job, nullptr);
        clock.job_ = job;
        while (clock.pauses_.load() <= 4) std::this_thread::sleep_for(1ms);
        // Two blocks have been copied by now, so they must have gone somewhere other than the
        // destination's own name.
        EXPECT_EQ(ReadBytes(Path("rec/b.mpg")), MediaBytes(3000));  // untouched while the copy runs
        if (end == End::kCancel) {
            EXPECT_EQ(RCX_CtrlFile(job, RCX_CTRL_CANCEL, nullptr, nullptr, 0), 0);
        } else {
            if (end == End::kSourceShrinks) {
                // The file is cut to one block after two have been read. The next read finds the
                // end at once, far short of the 614400 bytes the job expects, and the job must not
                // take that for a finished copy.
                ASSERT_EQ(::truncate(Path("rec/a.mpg").c_str(), 102400), 0);
            }
            // Only these two rounds need the release; in the cancel round the change of state ends
            // the hold.
            clock.release_ = true;
        }
        WaitEnded(job);
        const std::vector<std::string> names{"a.mpg", "a.rcx", "b.mpg", "b.rcx"};
        EXPECT_EQ(Names(Path("rec")), names);  // nothing left behind
        if (end == End::kComplete) {
            EXPECT_EQ(job->error.load(), 0u);
            EXPECT_EQ(ReadBytes(Path("rec/b.mpg")), MediaBytes(6 * 102400));
            std::vector<uint8_t> image(568);
            int32_t size = 568;
            EXPECT_EQ(RCX_LoadFile(Path("rec/b.rcx").c_str(), image.data(), &size, 0), 0);
        } else {
            // A source that ends too early is reported with the same code as a file that cannot be
            // opened, while a cancel reports no error.
            EXPECT_EQ(job->error.load(), end == End::kCancel ? 0u : RCX_JOB_OPEN_FAILED);
            EXPECT_EQ(ReadBytes(Path("rec/b.mpg")), MediaBytes(3000));
            EXPECT_EQ(ReadBytes(Path("rec/b.rcx")), old_side);
        }
        // Ends this round's worker for good before the clock it used, a local of the loop body, is
        // destroyed.
        ResetLibrary();
    }
}

// Runs `body` in a child whose files cannot grow past `limit` bytes (a
// write beyond fails with EFBIG); its exit code, -1 when it did not exit.
template <class Body>
int InChildWithFileLimit(rlim_t limit, Body body) {
    // The limit cannot be raised again by an ordinary process, so it is set in a child. Test
    // failures recorded there would not reach the parent, so the body reports through its return
    // value, which becomes the exit code.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // Sets the soft and the hard limit alike. SIGXFSZ is ignored first because its default
        // action would kill the child at the first write past the limit. Exit code 99 means that
        // the limit could not be set.
        const rlimit r{limit, limit};
        ::_exit(::setrlimit(RLIMIT_FSIZE, &r) == 0 ? body() : 99);
    }
    return pid > 0 ? kiso::testing::WaitChild(pid) : -1;
}

// Writes that the file system refuses part way: the side file being
// replaced stays whole, and a copy leaves no partial file behind.
using ClipWriteLimit = ClipFolder;

TEST_F(ClipWriteLimit, ASideFileWhoseWriteFailsKeepsTheEarlierOne) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 700);
    const std::vector<uint8_t> earlier = ReadBytes(Path("rec/a.rcx"));
    std::vector<uint8_t> changed = earlier;
    changed[16] = 'T';  // the title
    // 100 bytes are less than the 568 of a side file, so the write has to stop part way.
    const int rc = InChildWithFileLimit(100, [&] {
        int32_t size = int32_t(changed.size());
        // The result is turned round: a save that fails is what the test wants, so it gives exit
        // code 0.
        return RCX_SaveFile(Path("rec/a.rcx").c_str(), changed.data(), &size, 0) != 0 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "the save did not fail";
    // The child worked on the same folder, so the parent sees on disk what the failed save left.
    EXPECT_EQ(ReadBytes(Path("rec/a.rcx")), earlier);
    const std::vector<std::string> names{"a.mpg", "a.rcx"};
    EXPECT_EQ(Names(Path("rec")), names);  // no temporary file left behind
}

TEST_F(ClipWriteLimit, ACopyWhoseWriteFailsMidwayLeavesNoFile) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 5 * 102400);
    std::filesystem::create_directories(Path("out"));
    // The first block of 102400 bytes fits below the limit; the second would end at 204800 and
    // cannot be written whole. The copy therefore fails with part of its data already on disk.
    const int rc = InChildWithFileLimit(150000, [&] {
        clock::FakeClock clock;
        SetServices(&clock, {});
        int32_t error = -1;
        RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("out/b.rcx").c_str(), &error, 0);
        if (!job) return 2;
        // The same bounded wait as in WaitEnded, written out so that a timeout becomes exit code 3
        // instead of a test failure lost in the child.
        for (int i = 0; i < 3000 && job->state.load() != RCX_JOB_ENDED; ++i) std::this_thread::sleep_for(5ms);
        if (job->state.load() != RCX_JOB_ENDED) return 3;
        // Read before ResetLibrary, after which the job is not touched again.
        const bool failed = job->error.load() != 0 && job->bytes_done.load() == RCX_JOB_FAILED_BYTES;
        ResetLibrary();  // joins the worker before the child ends
        return failed ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "the copy did not fail as a failed copy";
    EXPECT_EQ(Names(Path("out")), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(Path("rec/a.mpg")), MediaBytes(5 * 102400));
}

TEST_F(ClipJobs, MoveToAnotherFileSystemSyncsTheCopyBeforeRemovingTheSource) {
    std::string other = "/dev/shm/clipfile.XXXXXX";
    if (!Exists("/dev/shm") || paths::SameDrive("/dev/shm", dir_) || !::mkdtemp(other.data()))
        GTEST_SKIP() << "no second file system";
    MakeRecording("rec/a.rcx", "rec/a.mpg", 150000);
    clock::FakeClock clock;
    std::mutex mu;
    std::vector<std::string> synced;  // each flushed path, while the source still stood
    // The hook is called from the job's worker, so the list is guarded by a mutex. It still
    // flushes the file for real and passes on whether that worked.
    SetServices(&clock, {}, [&](int fd, const std::string& path) {
        std::lock_guard lock(mu);
        // A flush that comes after either source file has gone is not recorded, so the comparison
        // below fails if the source is removed too early.
        if (Exists(Path("rec/a.mpg")) && Exists(Path("rec/a.rcx"))) synced.push_back(path);
        return ::fsync(fd) == 0;
    });
    int32_t error = -1;
    RcxJob* job = RCX_MoveFile(Path("rec/a.rcx").c_str(), (other + "/b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    WaitEnded(job);
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_FALSE(Exists(Path("rec/a.mpg")));
    std::lock_guard lock(mu);
    // The order is media, side file, then the folder that holds them. Flushing a file does not by
    // itself make its name in the folder durable, so the folder has to be flushed too before the
    // source may go.
    const std::vector<std::string> expected{other + "/b.mpg", other + "/b.rcx", other};
    EXPECT_EQ(synced, expected);
    std::filesystem::remove_all(other);
}

TEST_F(ClipJobs, FifosInPlaceOfFilesAreRefusedWithoutWaiting) {
    MakeRecording("rec/a.rcx", "rec/a.mpg", 2000);
    // Opening a FIFO in the usual blocking way waits for the other end, which nobody opens here,
    // so a call that opens this one carelessly would never return.
    ASSERT_EQ(::mkfifo(Path("rec/f.rcx").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(Path("rec/b.mpg").c_str(), 0644), 0);
    // Runs a call on a thread; a call still waiting after a while is set
    // free by opening the FIFO's other end, and fails the test.
    auto bounded = [&](auto call) {
        // The future of std::async waits for its thread when destroyed, so a stuck call has to be
        // set free before this lambda can return.
        auto result = std::async(std::launch::async, call);
        if (result.wait_for(5s) == std::future_status::ready) return result.get();
        ADD_FAILURE() << "the call waits on a FIFO";
        // On Linux, opening a FIFO for reading and writing does not block and serves as the
        // missing other end for a reader or a writer.
        for (const char* fifo : {"rec/f.rcx", "rec/b.mpg"}) ::close(::open(Path(fifo).c_str(), O_RDWR | O_NONBLOCK));
        return result.get();
    };
    int32_t error = 0;
    EXPECT_EQ(bounded([&] { return RCX_DeleteFile(Path("rec/f.rcx").c_str(), 0); }), 1006);
    EXPECT_EQ(bounded([&] { return RCX_CopyFile(Path("rec/f.rcx").c_str(), Path("c.rcx").c_str(), &error, 0); }),
              nullptr);
    EXPECT_EQ(error, 1006);
    std::vector<uint8_t> image(568);
    int32_t size = 568;
    EXPECT_EQ(bounded([&] { return RCX_LoadFile(Path("rec/f.rcx").c_str(), image.data(), &size, 0); }), 1006);
    // A FIFO where the copy goes is replaced by the copy.
    RcxJob* job = RCX_CopyFile(Path("rec/a.rcx").c_str(), Path("rec/b.rcx").c_str(), &error, 0);
    ASSERT_NE(job, nullptr);
    // The destination FIFO is met by the worker and not by the copy call, so the wait for the job
    // is what has to be bounded here.
    bounded([&] {
        WaitEnded(job);
        return 0;
    });
    EXPECT_EQ(job->error.load(), 0u);
    EXPECT_EQ(ReadBytes(Path("rec/b.mpg")), MediaBytes(2000));
}

}  // namespace
}  // namespace kiso::clipfile::testing

/*
 * Checks where requests run, what they may overlap with, and what a process leaves behind. Tests
 * attach the process-wide frame, replace request handlers with small recording functions and hand
 * the frame a fake stream engine, whose counters and state steer the worker thread. The first open
 * starts that worker; after that, a request runs in its caller while the worker is idle and in the
 * worker while a stream runs. Results come back through atomics, or through a log file where
 * several processes take part. The last test loads the built shared library instead and calls it
 * through its exported symbols.
 */
#include "dvdvr/udf/library_frame.h"

#include "dvdvr/udf/drive_discovery.h"
#include "dvdvr/udf/qelavudf.h"
#include "dvdvr/udf/udf_errors.h"
#include "platform/dynlib/dynlib.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/testing/temp_home.h"

namespace kiso::udf {
namespace {

constexpr uint32_t kTestCode = 259;  // a code without a handler of its own

// Gives each test a TMPDIR of its own, so that the sweep for leftover overflow folders and the
// folders made here stay inside the temporary home. TearDown detaches in every case, also after a
// test that has already detached.
class LibraryFrame : public ::testing::Test {
protected:
    void SetUp() override {
        tmp = home.path() + "/tmp";
        ASSERT_EQ(::mkdir(tmp.c_str(), 0700), 0);
        const char* old = std::getenv("TMPDIR");
        if (old) old_tmp = old;
        // Kept apart from the string, because a TMPDIR set to nothing and an unset one must be
        // restored differently.
        had_tmp = old != nullptr;
        ::setenv("TMPDIR", tmp.c_str(), 1);
    }
    void TearDown() override {
        Frame::Detach();
        if (had_tmp) ::setenv("TMPDIR", old_tmp.c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    kiso::testing::TempHome home;
    std::string tmp, old_tmp;
    bool had_tmp = false;
};

// Returns the child's exit code, or -1 if it could not be waited for or was killed by a signal.
// Only an orderly exit can therefore give 0.
int WaitChild(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::atomic<std::thread::id> g_ran_on;
// Notes the executing thread and then fails the request. The 0 it returns reaches the caller of
// FS_Open as a null handle, which the test expects.
int32_t RecordThread(RequestContext& ctx, FsRequest&) {
    g_ran_on = std::this_thread::get_id();
    ctx.SetError(kErrGeneric);
    return 0;
}

// A write stream that is running while `active`: 1000 sectors queued, so
// that the worker steps it.
class SteppedStream : public StreamEngine {
public:
    // The 1000 in the third counter is what makes the worker see work to do. Switching active off
    // brings it back to 0.
    StreamCounters Counters() override { return {0, 0, active ? 1000 : 0, false, false}; }
    void WriteBehindStep() override {
        if (on_step) on_step();
        steps.fetch_add(1);
        // Checked after the step, so a stream switched off during the step still sends the worker
        // idle at its end. From then on callers run their own requests again.
        if (!active) Frame::Get()->set_worker_state(WorkerState::Idle);
    }
    FileHandle* WriteStreamFile() override { return active ? &file : nullptr; }

    std::atomic<bool> active{false};
    std::atomic<int> steps{0};
    // Called from the worker thread, so it must be set before the engine is handed to the frame.
    void (*on_step)() = nullptr;
    FileHandle file;
};

TEST_F(LibraryFrame, RequestsGoToTheWorkerOnlyWhileAStreamRuns) {
    ASSERT_TRUE(Frame::Attach());
    Frame& f = *Frame::Get();
    f.SetHandler(kReqOpen, RecordThread);
    f.SetHandler(kReqSeek, RecordThread);

    // No open has happened yet, so there is no worker and the caller is the only thread that can
    // run this.
    FS_FileSeek(nullptr, 0, 0, 0);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());
    EXPECT_FALSE(f.worker_running());

    // The handler fails this open, and the worker is started all the same.
    EXPECT_EQ(FS_Open("D:\\VR_MOVIE.VRO", 1), nullptr);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id()) << "the first open runs in the caller's thread";
    ASSERT_TRUE(f.worker_running());

    // An idle worker leaves the request to the caller.
    FS_FileSeek(nullptr, 0, 0, 0);
    EXPECT_EQ(g_ran_on.load(), std::this_thread::get_id());

    auto engine = std::make_unique<SteppedStream>();
    // The frame owns the engine after the move. This reference is valid only as long as the frame
    // keeps it.
    SteppedStream& stream = *engine;
    f.SetStreamEngine(std::move(engine));
    stream.active = true;
    FS_FileSeek(nullptr, 0, 0, 0);
    EXPECT_EQ(g_ran_on.load(), f.worker_id()) << "a request ran in the caller while a stream ran";
    EXPECT_NE(g_ran_on.load(), std::this_thread::get_id());
    stream.active = false;

    // Terminating does not stop the worker; only detaching does.
    EXPECT_EQ(FS_Terminate(), 1);
    EXPECT_TRUE(f.worker_running());
    // Detach ends the worker and waits for it.
    Frame::Detach();
    EXPECT_EQ(Frame::Get(), nullptr);
    // Without a frame the export returns null instead of reaching a handler.
    EXPECT_EQ(FS_Open("D:\\X", 1), nullptr);
}

// Appends one line in one write, so that lines of two processes never mix.
void AppendLine(const std::string& path, const std::string& line) {
    // With O_APPEND each write goes to the current end of the file, wherever the other process has
    // moved it.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    ::close(fd);
}

std::string g_log;
// Brackets the request with a B line and an E line carrying the process id, and sleeps between
// them for args[0] milliseconds. A second request let in during the sleep would put its B line
// between the two.
int32_t SlowRequest(RequestContext&, FsRequest& req) {
    std::string who = std::to_string(::getpid());
    AppendLine(g_log, "B" + who);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(req.args[0])));
    AppendLine(g_log, "E" + who);
    return 1;
}

TEST_F(LibraryFrame, TwoProcessesAreServedOneRequestAtATime) {
    g_log = home.path() + "/log";
    // Runs in a child process. Its result becomes the exit code: 1 if it could not attach, 2 if a
    // request failed.
    auto client = [](bool with_worker) {
        if (!Frame::Attach()) return 1;
        Frame::Get()->SetHandler(kTestCode, SlowRequest);
        if (with_worker) FS_Open("D:\\X", 1);  // starts the worker
        for (int i = 0; i < 6; ++i) {
            if (SubmitRequest(kTestCode, {15}) != 1) return 2;
        }
        Frame::Detach();
        return 0;
    };
    pid_t a = ::fork();
    // The children leave through _exit, so they do not go on into the rest of the test run they
    // were forked from.
    if (a == 0) ::_exit(client(true));
    pid_t b = ::fork();
    if (b == 0) ::_exit(client(false));
    EXPECT_EQ(WaitChild(a), 0);
    EXPECT_EQ(WaitChild(b), 0);

    std::ifstream in(g_log);
    std::string begin, end;
    int pairs = 0;
    std::set<std::string> who;
    // Takes two lines at a time. B10 E10 B11 E11 passes, while B10 B11 E10 E11 fails on the first
    // pair, as its second line is not E10.
    while (in >> begin >> end) {
        ASSERT_EQ(begin[0], 'B');
        EXPECT_EQ(end, "E" + begin.substr(1)) << "two requests ran at once";
        who.insert(begin.substr(1));
        ++pairs;
    }
    // Two processes with six requests each.
    EXPECT_EQ(pairs, 12);
    EXPECT_EQ(who.size(), 2u);
}

int g_pipe = -1;
// Tells the parent through the pipe that the request has begun, then waits to be killed while it
// still holds the request mutex.
int32_t HoldAndDie(RequestContext&, FsRequest&) {
    (void)!::write(g_pipe, "x", 1);
    ::pause();  // killed here, in the middle of its request
    return 1;
}
// The 7 cannot be confused with a plain success, a failure or the -1 that stands for no result
// yet.
int32_t Quick(RequestContext&, FsRequest&) { return 7; }

TEST_F(LibraryFrame, AHolderThatDiesReleasesTheRequestMutex) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t holder = ::fork();
    if (holder == 0) {
        g_pipe = fds[1];
        if (!Frame::Attach()) ::_exit(1);
        Frame::Get()->SetHandler(kTestCode, HoldAndDie);
        SubmitRequest(kTestCode, {});
        ::_exit(0);
    }
    char c;
    // Blocks until the child is inside its handler, so the mutex is certainly held before this
    // process submits.
    ASSERT_EQ(::read(fds[0], &c, 1), 1);

    ASSERT_TRUE(Frame::Attach());
    Frame::Get()->SetHandler(kTestCode, Quick);
    std::atomic<int> result{-1};
    // Submitting blocks while the other process holds the mutex, so it needs a thread of its own.
    // SIGKILL then leaves the holder no chance to release anything itself.
    std::thread t([&] { result = SubmitRequest(kTestCode, {}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(result.load(), -1) << "ran while another process held the request";
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Waits up to two seconds, in steps of 10 ms, for the request to get through.
    for (int i = 0; i < 200 && result.load() == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(result.load(), 7);
    t.join();
    ::close(fds[0]);
    ::close(fds[1]);
}

// Requests and the worker's stream steps never overlap, whoever runs the
// request: threads submit while the stream is off (the callers run their
// requests), on (the worker runs them between steps), and switched on and
// off under them.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_in_caller{0};
// fetch_add returns the count before the addition, so anything but 0 means that someone else is
// inside. If a step enters during a request, it reads 1 and one overlap is counted. The 50
// microseconds of sleep make such a meeting likely to be seen.
void EnterAndLeave() {
    if (g_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    g_inside.fetch_sub(1);
}
// Shares EnterAndLeave with the stream steps, so requests and steps are counted against each
// other. It also counts the requests that did not run in the worker.
int32_t CountedRequest(RequestContext&, FsRequest&) {
    EnterAndLeave();
    if (std::this_thread::get_id() != Frame::Get()->worker_id()) g_in_caller.fetch_add(1);
    return 1;
}

TEST_F(LibraryFrame, RequestsAndStreamStepsNeverOverlap) {
    ASSERT_TRUE(Frame::Attach());
    Frame& f = *Frame::Get();
    f.SetHandler(kReqOpen, Quick);
    f.SetHandler(kTestCode, CountedRequest);
    FS_Open("D:\\X", 1);  // starts the worker
    ASSERT_TRUE(f.worker_running());
    auto engine = std::make_unique<SteppedStream>();
    SteppedStream& stream = *engine;
    stream.on_step = EnterAndLeave;
    f.SetStreamEngine(std::move(engine));

    // Submits 160 requests, 40 from each of four threads, and returns how many failed. It joins
    // all threads first, so the counters are settled between phases.
    auto submit_from_threads = [] {
        std::vector<std::thread> threads;
        std::atomic<int> failed{0};
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&failed] {
                for (int i = 0; i < 40; ++i) {
                    if (SubmitRequest(kTestCode, {}) != 1) failed.fetch_add(1);
                }
            });
        }
        for (auto& t : threads) t.join();
        return failed.load();
    };

    // The overlap count is reset only here, so the check at the end covers all three phases.
    g_overlaps = 0;
    g_in_caller = 0;
    EXPECT_EQ(submit_from_threads(), 0);
    EXPECT_GT(g_in_caller.load(), 0) << "no request ran in its caller with the worker idle";

    // The stream is switched on before the kick, so that the worker finds it active when it wakes.
    // No submitting thread is running at this point, so the caller count can be reset.
    stream.active = true;
    f.Kick();
    g_in_caller = 0;
    EXPECT_EQ(submit_from_threads(), 0);
    EXPECT_EQ(g_in_caller.load(), 0) << "a request ran in its caller while a stream ran";
    EXPECT_GT(stream.steps.load(), 0);

    std::atomic<bool> stop{false};
    // Flips the stream about every 2 ms, so requests arrive just as the worker starts or goes
    // idle. Either thread may run them here, so only failures and overlaps are checked.
    std::thread toggler([&] {
        while (!stop) {
            stream.active = !stream.active;
            if (stream.active) f.Kick();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(submit_from_threads(), 0);
    stop = true;
    // The toggler is joined before the stream is switched off, as it could otherwise turn it on
    // again. It also uses the frame, so it has to end before the detach.
    toggler.join();
    stream.active = false;
    EXPECT_EQ(g_overlaps.load(), 0) << "a request overlapped another request or a stream step";
    Frame::Detach();
}

TEST_F(LibraryFrame, LoadingSweepsOnlyOverflowFilesWhoseOwnerIsGone) {
    // A process that died with overflow files left behind.
    pid_t p = ::fork();
    // Leaving through _exit without detaching keeps the folder on disk, as a crash would.
    if (p == 0) {
        if (!Frame::Attach()) ::_exit(1);
        std::string dir = Frame::Get()->OverflowFolder();
        AppendLine(dir + "/DVDVRTMP.000", "orphan");
        ::_exit(dir.empty() ? 2 : 0);  // no detach
    }
    ASSERT_EQ(WaitChild(p), 0);
    // A live recorder's overflow folder (held by this test on its behalf).
    ipc::PrivateDir live;
    ASSERT_TRUE(live.Create(tmp, kOverflowPrefix));
    AppendLine(live.path() + "/DVDVRTMP.000", "queued AV data");
    // A stray file of the same name pattern is not ours to delete either.
    AppendLine(tmp + "/DVDVRTMP.001", "someone else's");

    ASSERT_TRUE(Frame::Attach());
    // Counts only the top level of the temporary folder. The frame's own folder is not there yet,
    // as it is made by the OverflowFolder call further down, so the live one must be the only one.
    int folders = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp)) folders += e.is_directory();
    EXPECT_EQ(folders, 1) << "the orphan folder should be gone, the live one kept";
    EXPECT_TRUE(std::filesystem::exists(live.path() + "/DVDVRTMP.000"));
    EXPECT_TRUE(std::filesystem::exists(tmp + "/DVDVRTMP.001"));

    std::string own = Frame::Get()->OverflowFolder();
    ASSERT_FALSE(own.empty());
    struct stat st {};
    ASSERT_EQ(::stat(own.c_str(), &st), 0);
    // Queued recordings lie here, so only the owner may enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    Frame::Detach();
    EXPECT_FALSE(std::filesystem::exists(own));
    EXPECT_TRUE(std::filesystem::exists(live.path()));
}

// A write stream whose ring drains 40 sectors per step, or fails.
class FakeStream : public StreamEngine {
public:
    // Borrows the file handle. With fails set, each step reports a write failure and writes
    // nothing.
    explicit FakeStream(FileHandle* f, bool fails) : file_(f), fails_(fails) {}
    StreamCounters Counters() override { return {0, 0, static_cast<int32_t>(unwritten.load()), false, false}; }
    void WriteBehindStep() override {
        Frame* fr = Frame::Get();
        if (fails_) {
            fr->set_worker_state(WorkerState::WriteFailed);
            // Lowering the flush tells whoever waits for it that no more will be written. The
            // sector count is left as it was.
            flush = false;  // gives up on the flush, data stays queued
            return;
        }
        uint32_t u = unwritten.load();
        // The 100 sectors go to 60, 20 and 0 in three steps. The comparison keeps the unsigned 20
        // - 40 of the last step from wrapping round.
        unwritten = u > 40 ? u - 40 : 0;
        if (unwritten == 0) {
            flush = false;
            fr->set_worker_state(WorkerState::Idle);
        }
    }
    void RaiseFlush() override { flush = true; }
    bool FlushRaised() override { return flush; }
    uint32_t Unwritten() override { return unwritten; }
    // Once dropped, the stream no longer claims the file.
    FileHandle* WriteStreamFile() override { return dropped ? nullptr : file_; }
    void DropWriteStream() override { dropped = true; }

    std::atomic<uint32_t> unwritten{100};
    std::atomic<bool> flush{false};
    std::atomic<bool> dropped{false};

private:
    FileHandle* file_;
    bool fails_;
};

// Holds the sectors still queued when the close handler ran. -1 means that it never ran.
std::atomic<int> g_unwritten_at_close{-1};
// Borrowed from the engine that the frame owns, so it is usable only while the frame keeps that
// engine.
FakeStream* g_stream = nullptr;
int32_t RecordClose(RequestContext&, FsRequest&) {
    g_unwritten_at_close = static_cast<int>(g_stream->unwritten.load());
    return 1;
}

// A running worker and a write stream of 100 queued sectors on `file`,
// holding the machine's writer token.
void StartWriteStream(FileHandle& file, bool fails) {
    ASSERT_TRUE(Frame::Attach());
    Frame& f = *Frame::Get();
    f.SetHandler(kReqOpen, Quick);
    f.SetHandler(kReqClose, RecordClose);
    FS_Open("D:\\X", 2);  // starts the worker
    // The open handler is replaced and takes no token, so it is taken by hand, as a real write
    // stream would hold it.
    ASSERT_TRUE(f.writer_token().TryTake());
    auto engine = std::make_unique<FakeStream>(&file, fails);
    g_stream = engine.get();
    f.SetStreamEngine(std::move(engine));
    g_unwritten_at_close = -1;
}

TEST_F(LibraryFrame, ClosingAWriteStreamFileWritesItsQueuedDataFirst) {
    FileHandle file;
    ASSERT_NO_FATAL_FAILURE(StartWriteStream(file, false));
    // The close has to raise the flush and let the worker drain all 100 sectors before its own
    // handler runs. Afterwards the stream is dropped and the writer token given back.
    EXPECT_EQ(FS_Close(reinterpret_cast<FsFile*>(&file)), 1);
    EXPECT_EQ(g_unwritten_at_close.load(), 0) << "queued sectors were dropped by the close";
    EXPECT_TRUE(g_stream->dropped);
    EXPECT_FALSE(Frame::Get()->writer_token().held());
}

TEST_F(LibraryFrame, AWriteStreamThatCannotBeWrittenRefusesToClose) {
    FileHandle file;
    ASSERT_NO_FATAL_FAILURE(StartWriteStream(file, true));
    // Here the flush ends in a write failure. The close gives up before its handler, and the
    // stream, its 100 sectors and the token all stay as they were.
    EXPECT_EQ(FS_Close(reinterpret_cast<FsFile*>(&file)), 0);
    EXPECT_EQ(g_unwritten_at_close.load(), -1) << "the file was closed over unwritten data";
    EXPECT_FALSE(g_stream->dropped);
    EXPECT_EQ(g_stream->unwritten.load(), 100u);
    EXPECT_TRUE(Frame::Get()->writer_token().held()) << "the stream keeps the machine's writer token";
    EXPECT_EQ(FS_GetLastError("D:"), 0xF0000080u);  // write fault
}

TEST_F(LibraryFrame, SharedLibraryLoadsAndListsTheEmulatedDrives) {
    std::string ram = home.path() + "/ram.img", rom = home.path() + "/rom.img";
    // Opening the streams is enough to create the two empty image files.
    std::ofstream(ram).flush();
    std::ofstream(rom).flush();
    // The text beside the image describes the emulated drive. The first image has none and is
    // listed as a DVD-RAM drive.
    std::ofstream(rom + ".drive") << "profile dvd-rom\nstreaming 0\n";
    ::setenv(kEmulatedDrivesEnv, (ram + ":" + rom).c_str(), 1);
    auto candidates = CandidateDrivePaths();
    // The index follows from the position in the candidate list. The second image comes right
    // after the first, so its drive is found at d_index + 1.
    uint32_t d_index = kFirstDriveIndex + static_cast<uint32_t>(
        std::find(candidates.begin(), candidates.end(), ram) - candidates.begin());

    const char* bin = std::getenv("KISO_TEST_BIN");
    ASSERT_TRUE(bin);
    {
        dynlib::Library lib;
        ASSERT_EQ(lib.OpenIn(bin, "qelAvudf.so"), dynlib::Result::Ok) << lib.error();
        // The types come from the header's own declarations, so the calls below are checked
        // against the published signatures.
        decltype(&FS_Initialize) init = nullptr;
        decltype(&FS_GetDriveInfo) drive_info = nullptr;
        decltype(&FS_ControlDisc) control = nullptr;
        decltype(&FS_GetLastError) last_error = nullptr;
        decltype(&FS_Open) open = nullptr;
        decltype(&FS_Terminate) terminate = nullptr;
        ASSERT_EQ(lib.Function("FS_Initialize", init), dynlib::Result::Ok);
        ASSERT_EQ(lib.Function("FS_GetDriveInfo", drive_info), dynlib::Result::Ok);
        ASSERT_EQ(lib.Function("FS_ControlDisc", control), dynlib::Result::Ok);
        ASSERT_EQ(lib.Function("FS_GetLastError", last_error), dynlib::Result::Ok);
        ASSERT_EQ(lib.Function("FS_Open", open), dynlib::Result::Ok);
        ASSERT_EQ(lib.Function("FS_Terminate", terminate), dynlib::Result::Ok);
        void* internal = nullptr;
        // This is the mangled name of SubmitRequest, an internal C++ function that must not be
        // visible from outside.
        EXPECT_EQ(lib.Symbol("_ZN4kiso3udf15SubmitRequestEjSt16initializer_listImE", &internal),
                  dynlib::Result::SymbolMissing) << "only the C interface is exported";

        int n = init();
        ASSERT_GE(n, 2);
        // With no buffer the call only returns the number of drives, which sizes the array for the
        // second call.
        ASSERT_EQ(drive_info(nullptr, 0), n);
        std::vector<FsDriveInfo> info(n);
        ASSERT_EQ(drive_info(info.data(), n), n);
        auto find = [&](uint32_t index) -> const FsDriveInfo* {
            for (const auto& i : info)
                if (i.drive_index == index) return &i;
            return nullptr;
        };
        ASSERT_TRUE(find(d_index));
        EXPECT_EQ(find(d_index)->kind, 1u);          // DVD-RAM drive
        EXPECT_EQ(find(d_index)->capabilities, 1u);  // with the stream extensions
        ASSERT_TRUE(find(d_index + 1));
        EXPECT_EQ(find(d_index + 1)->kind, 4u);  // DVD-ROM reader

        // Index 3, for example, gives the string "D:".
        char letter[3] = {static_cast<char>('A' + d_index), ':', 0};
        EXPECT_EQ(control(letter, 3), 0);  // tray closed
        EXPECT_EQ(control(letter, 1), 1);  // eject
        EXPECT_EQ(control(letter, 3), 1);
        EXPECT_EQ(control(letter, 2), 1);  // load
        EXPECT_EQ(control(letter, 3), 0);
        // An unknown code also returns 0, the same value as a closed tray, and leaves the drive's
        // error at 0xFFFFFFFF.
        EXPECT_EQ(control(letter, 9), 0);
        EXPECT_EQ(last_error(letter), 0xFFFFFFFFu);
        EXPECT_EQ(control("Q", 3), 0);

        open(letter, 1);  // leaves the worker running; unloading must end it
        EXPECT_EQ(terminate(), 1);
    }
    ::unsetenv(kEmulatedDrivesEnv);
}

}  // namespace
}  // namespace kiso::udf

// The playback commands and the playback end: the service core with the
// engine and its fake plug-ins in this process (the fake decoder is
// scripted and logs its playback extra commands), VrClient in child
// processes.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <xcb/xcb.h>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_dec_control.h"
#include "dvdvr/engine/tests/fakes/fake_fs_control.h"
#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "dvdvr/service/core/disc_commands.h"
#include "dvdvr/service/core/engine_events.h"
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/result_map.h"
#include "dvdvr/service/core/vr_host.h"
#include "dvdvr/service/common/channel.h"
#include "dvdvr/service/tests/child_client.h"
#include "dvdvr/service/tests/daemon_fixture.h"
#include "dvdvr/service/tests/sample_mount.h"
#include "platform/ipc/detached_start.h"
#include "platform/home/home.h"
#include "platform/ipc/pid_file.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"
#include "platform/testing/xvfb_server.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

using testing::ChildClient;
using testing::kDrive;
using testing::kDriveModule;
using testing::Words;

// Script, Module and SendStop all address the decoder through this number, so it has to be the
// module the service plays on; with another number the scripted states would not reach the
// playback under test.
constexpr uint32_t kPlayDecModule = 2;

// Packs seven 32-bit words, 28 bytes, which is why the 27-byte case counts as short. The kinds
// used here are 1 for a program, 2 for a playlist, 4 for a cell table named by the third word, 5
// for a resume and 6 for a range of the plain file. A count of -1 plays to the end.
std::vector<uint8_t> Request(int32_t kind, int32_t item, uint32_t table, int32_t start, int32_t count,
                             int32_t speed = 0, uint32_t flags = 0) {
    return Words({uint32_t(kind), uint32_t(item), table, uint32_t(start), uint32_t(count), uint32_t(speed), flags});
}

// One client sends the commands and waits for events, the other asks for the status, so a test can
// query while a command is under way. The service runs on the loop thread, and only the tests that
// call StartMounted have one.
class PlayCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::signal(SIGPIPE, SIG_IGN);
        // The run directory has to exist before StartMounted acquires the pid file, and both
        // clients are started while the fixture has not yet made its loop thread.
        ASSERT_TRUE(kiso::home::MakeDirs(kiso::home::RunDir()));
        client.Start();
        statusClient.Start();
    }
    void TearDown() override {
        // A joinable loop means StartMounted got to its end. Without it nothing would answer the
        // unmount, so none is sent. The result is dropped, since a test may already have stopped
        // this client itself.
        if (loop.joinable()) (void)client.Result(VRCMD_DISC_UNMOUNT);
        client.Stop();
        statusClient.Stop();
        if (loop.joinable()) {
            // The loop thread uses the host through a plain pointer, so it must be told to quit
            // and be joined before the host is destroyed. A thread object still joinable at its
            // destruction would end the whole test program.
            host->PostMessage(kMsgQuit, 0, 0);
            loop.join();
        }
        host.reset();
    }

    // The service with the sample image mounted on D: and the fake decoder
    // bound as module 2.
    void StartMounted() {
        // Call this inside ASSERT_NO_FATAL_FAILURE: a failed ASSERT here returns from this helper
        // only, and the test would otherwise go on with a host that is missing or has no disc.
        const VrConfig config = testing::FakePluginConfig(home.path());
        ASSERT_TRUE(pidFile.Acquire(RunPath(kPidFile)));
        host = std::make_unique<VrHost>(config);
        ASSERT_EQ(host->Start(HostOptions{true, false}), kOk);
        fs = std::make_unique<fake::FakeLibrary>("VRFakeFs");
        dec = std::make_unique<fake::FakeLibrary>("VRFakeDec");
        fs->Reset();
        dec->Reset();
        // The disc is mounted by a direct call, which is possible only because the loop thread
        // does not run yet; from then on the disc state belongs to that thread. The program count
        // is copied now for the same reason, and the tests read the copy.
        ASSERT_EQ(testing::MountSampleImage(*host, *fs, testing::SampleNavigationImage()), kOk);
        programs = host->disc().programs;
        ASSERT_GT(programs, 0);
        Script(2, 0);
        loop = std::thread([this] { host->Run(); });
    }

    // The state is the decoder's own number, not the reported one: 8 is playing and 2 is stopped.
    // The position is the frame at which a following pause finds the playback.
    void Script(int32_t state, int32_t position) {
        dec->Export<decltype(FakeDecScript)>("FakeDecScript")(kPlayDecModule, state, position, -1, nullptr);
    }
    FakeDecModule Module() {
        FakeDecModule m{};
        dec->Export<decltype(FakeDecGetModule)>("FakeDecGetModule")(kPlayDecModule, &m);
        return m;
    }
    // The result is a copy taken at the moment of the call, so a test has to read the log again
    // after each command it wants to see the effect of.
    FakeDecPlayLog PlayLog() {
        FakeDecPlayLog l{};
        dec->Export<decltype(FakeDecPlayRead)>("FakeDecPlayRead")(&l);
        return l;
    }
    // The mount and earlier starts may be in this count, so the tests compare it with a value read
    // just before the command.
    int32_t Starts() { return dec->Calls("PiDecDecodeStart"); }
    // The playback end as the decoder reports it, through the engine's
    // stop callback and its worker.
    int32_t SendStop(int32_t frame, int32_t cause) {
        // Cause 2 ends a playback that was stopped on request, 1 one that played to its end, and a
        // negative cause is an engine error. The tests send this themselves after a pause or stop
        // command, and the playback end event follows from it.
        return dec->Export<decltype(FakeDecSendStop)>("FakeDecSendStop")(kPlayDecModule, frame, cause, 0);
    }
    // The client's status: state, kind, item, cell table, position.
    std::vector<int32_t> Status() {
        ChildClient::Reply r = statusClient.Send(VRCMD_PLAY_GET_STATUS, {}, kPlayStatusSize);
        EXPECT_EQ(r.result, kOk);
        // A failed or short reply is filled up with zeros, so the five reads at offsets 0 to 16
        // stay inside the buffer and the test fails on its values instead.
        r.out.resize(kPlayStatusSize);
        std::vector<int32_t> w(5);
        for (size_t i = 0; i < 5; ++i) w[i] = int32_t(Get32(r.out.data(), 4 * i));
        return w;
    }
    // Waits in the client for the playback end; its status.
    int32_t PlayEndStatus() {
        ChildClient::Reply r = client.WaitEvent(VREVT_PLAY_END, 5000);
        EXPECT_EQ(r.result, kOk);
        // The status is the second word of the reply. Resizing first keeps the read at offset 4
        // inside the buffer when the wait failed.
        r.out.resize(12);
        return int32_t(Get32(r.out.data(), 4));
    }

    // Declared first and therefore destroyed last, so the temporary home outlives the pid file,
    // the clients and the host.
    kiso::testing::TempHome home;
    kiso::ipc::PidFile pidFile;
    ChildClient client, statusClient;
    std::unique_ptr<VrHost> host;
    std::unique_ptr<fake::FakeLibrary> fs, dec;
    std::thread loop;
    // The last finished program has the index programs - 1. The index programs itself is valid
    // only while a recording is active and then names the program being recorded.
    int32_t programs = 0;
};

TEST_F(PlayCommands, StatusMapsTheDecoderStates) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    // The status is 20 bytes, so room for 19 is refused, while a call with no output at all is
    // accepted.
    EXPECT_EQ(statusClient.Result(VRCMD_PLAY_GET_STATUS, {}, 19), kInvalidParameter);
    EXPECT_EQ(statusClient.Result(VRCMD_PLAY_GET_STATUS), kOk);
    // States 0 and 1 mean that there is no playback, and 8, 16 and 17 that one runs. The rest,
    // including the unknown 99, are reported as stopped.
    struct Case {
        int32_t engine;
        int32_t reported;
    } cases[] = {{8, kPlaying}, {16, kPlaying}, {17, kPlaying}, {18, kPlayStopped}, {0, kPlayNone},
                 {1, kPlayNone}, {2, kPlayStopped}, {4, kPlayStopped}, {99, kPlayStopped}};
    for (const Case& c : cases) {
        Script(c.engine, 0);
        EXPECT_EQ(Status()[0], c.reported) << "decoder state " << c.engine;
    }
}

TEST_F(PlayCommands, StartsCheckTheRequest) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    // A valid request for zero frames succeeds without a start. The range check is on the signed
    // sum: 0x7FFFFFF0 + 0x100 is 0x800000F0, above 0x7FFFFFFF. Only the unknown cell table gives
    // the invalid handle result; the other refusals are invalid parameters.
    struct Case {
        const char* what;
        std::vector<uint8_t> in;
        int32_t result;
        bool starts;
        bool recording = false;
    } cases[] = {
        {"ten frames", Request(1, 0, 0, 0, 10), kOk, true},
        {"to the end", Request(1, 0, 0, 0, -1), kOk, true},
        {"nothing to play", Request(1, 0, 0, 0, 0), kOk, false},
        {"negative count", Request(1, 0, 0, 0, -5), kInvalidParameter, false},
        {"negative start", Request(1, 0, 0, -1, 10), kInvalidParameter, false},
        {"start and count beyond 32 bits", Request(1, 0, 0, 0x7FFFFFF0, 0x100), kInvalidParameter, false},
        {"negative index", Request(1, -1, 0, 0, 10), kInvalidParameter, false},
        {"program beyond the count", Request(1, programs, 0, 0, -1), kInvalidParameter, false},
        {"the program being recorded", Request(1, programs, 0, 0, -1), kOk, true, true},
        {"the recorded one, nothing to play", Request(1, programs, 0, 0, 0), kOk, false, true},
        {"past the recorded one", Request(1, programs + 1, 0, 0, -1), kInvalidParameter, false, true},
        {"playlist beyond the count", Request(2, 99, 0, 0, 10), kInvalidParameter, false},
        {"unknown cell table", Request(4, 0, 77, 0, 10), kInvalidHandle, false},
        {"unknown kind", Request(3, 0, 0, 0, 10), kInvalidParameter, false},
        {"speed beyond the limit", Request(1, 0, 0, 0, 10, 256001), kInvalidParameter, false},
        {"short request", std::vector<uint8_t>(27), kInvalidParameter, false},
    };
    for (const Case& c : cases) {
        // Set for each case, true or false, so a recording from one case does not carry over into
        // the next. The decoder is put back to stopped as well, since an accepted start changes
        // its state.
        host->SetRecordingActive(c.recording);
        Script(2, 0);
        const int32_t before = Starts();
        EXPECT_EQ(client.Result(VRCMD_PLAY_START, c.in), c.result) << c.what;
        // The result alone would not show that a refused or empty request stayed away from the
        // decoder, so the starts are counted too.
        EXPECT_EQ(Starts() - before, c.starts ? 1 : 0) << c.what;
    }
    host->SetRecordingActive(false);
    // A range of the open plain file goes to the decoder as it came.
    const int32_t ranges = PlayLog().fileRangeCalls;
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(6, 0, 0, 5, 20, 2000)), kOk);
    EXPECT_EQ(PlayLog().fileRangeCalls, ranges + 1);
    // The decoder gets the words in Request's order: index 3 is the start, 5, and index 5 is the
    // speed, 2000.
    EXPECT_EQ(PlayLog().fileRequest[3], 5);
    EXPECT_EQ(PlayLog().fileRequest[5], 2000);
    const std::vector<int32_t> s = Status();
    EXPECT_EQ(s[1], 6);
    // Kind 5 takes its range from what was played before, so its count of zero does not mean an
    // empty range here, unlike the zero count of kind 1 above.
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(5, 0, 0, 0, 0)), kOk);
    EXPECT_EQ(PlayLog().fileRangeCalls, ranges + 2) << "a resume plays the file range again";
    // A seek sets the resume point.
    ASSERT_EQ(client.Result(VRCMD_PLAY_SEEK, Request(1, 0, 0, 30, 0)), kOk);
    // Neither refused seek may change the resume point set just before; the resume below still has
    // to report kind 1.
    EXPECT_EQ(client.Result(VRCMD_PLAY_SEEK, Request(1, programs, 0, 30, 0)), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SEEK, Request(4, 0, 77, 30, 0)), kInvalidHandle);
    Script(2, 0);
    const int32_t before = Starts();
    ASSERT_EQ(client.Result(VRCMD_PLAY_START), kOk) << "no input resumes";
    EXPECT_EQ(Starts(), before + 1);
    // Kind 1 instead of 6 shows that the seek replaced the file range as the thing to resume.
    EXPECT_EQ(Status()[1], 1);
}

TEST_F(PlayCommands, TwoPausesResumeWherePlaybackPaused) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(1, 0, 0, 0, 100)), kOk);
    EXPECT_EQ(Status()[0], kPlaying);
    // The decoder now plays at frame 40, which gives the pause a position to keep.
    Script(8, 40);
    ASSERT_EQ(client.Result(VRCMD_PLAY_PAUSE), kOk);
    // The decoder is simply stopped for a pause; the service remembers the position and reports
    // the paused state itself.
    EXPECT_EQ(Module().state, 2) << "stopped";
    ASSERT_EQ(SendStop(40, 2), 0);
    // A pause and a stop raise the same end status. Only the state in the play status tells them
    // apart: paused here, stopped further down.
    EXPECT_EQ(PlayEndStatus(), kEndStoppedOnRequest);
    std::vector<int32_t> s = Status();
    EXPECT_EQ(s[0], kPlayPaused);
    // Read before the second pause, which acts as a resume: the start it causes has to begin at
    // exactly this position.
    const int32_t paused = s[4];
    const int32_t before = Starts();
    ASSERT_EQ(client.Result(VRCMD_PLAY_PAUSE), kOk);
    EXPECT_EQ(Starts(), before + 1);
    EXPECT_EQ(Status()[0], kPlaying);
    EXPECT_EQ(Module().lastStart, paused) << "again from where it paused";

    // A stop on request without a pause ends stopped.
    Script(8, 50);
    ASSERT_EQ(client.Result(VRCMD_PLAY_STOP), kOk);
    ASSERT_EQ(SendStop(50, 2), 0);
    EXPECT_EQ(PlayEndStatus(), kEndStoppedOnRequest);
    EXPECT_EQ(Status()[0], kPlayStopped);
    EXPECT_EQ(client.Result(VRCMD_PLAY_PAUSE), kOk) << "nothing to pause or resume";
    // Still one start more than before, the one from the resume: after a plain stop the pause
    // command succeeds but does nothing.
    EXPECT_EQ(Starts(), before + 1);
}

TEST_F(PlayCommands, PlayedToTheEndContinuesOrEnds) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    // The last program, to its end: nothing follows without a recording.
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(1, programs - 1, 0, 0, -1)), kOk);
    // The decoder is put to stopped before it reports the end, so the report and the state agree
    // when the service handles them.
    Script(2, 0);
    ASSERT_EQ(SendStop(0, 1), 0);
    EXPECT_EQ(PlayEndStatus(), kOk);
    // While a recording runs it goes on into the program being recorded,
    // without an event.
    host->SetRecordingActive(true);
    ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(1, programs - 1, 0, 0, -1)), kOk);
    const int32_t before = Starts();
    Script(2, 0);
    ASSERT_EQ(SendStop(0, 1), 0);
    // The continuation happens on another thread and raises no event to wait for, so the start
    // count is polled. The item must then be programs, one past the last finished program.
    ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return Starts() == before + 1; }, 200, std::chrono::milliseconds(5)));
    EXPECT_EQ(Status()[2], programs);
    host->SetRecordingActive(false);
    // An engine error ends it with the mapped result.
    Script(2, 0);
    ASSERT_EQ(SendStop(0, -2), 0);
    // (Mapped here, not by the host, whose disc state its own thread owns:
    // the sample disc is mounted writable.)
    EXPECT_EQ(PlayEndStatus(), MapEngineResult(-2, false));
}

TEST_F(PlayCommands, ControlWindowAndFileCheckTheirInput) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    const int32_t controls = dec->Calls("PiDecDecodeControl");
    // The limit is 256000, so this is one too many. Zero is no valid speed either, and three bytes
    // do not make up the one word needed.
    EXPECT_EQ(client.Result(VRCMD_PLAY_CONTROL, Words({256001})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_CONTROL, Words({0})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_CONTROL, {1, 2, 3}), kInvalidParameter);
    ChildClient::Reply same = client.Send(VRCMD_PLAY_CONTROL, Words({1000}), 4);
    EXPECT_EQ(same.result, kOk);
    EXPECT_EQ(dec->Calls("PiDecDecodeControl"), controls) << "the kept speed calls nothing";
    // A speed that differs from the kept one is applied, and the reply carries the speed now in
    // force.
    ChildClient::Reply faster = client.Send(VRCMD_PLAY_CONTROL, Words({2000}), 4);
    EXPECT_EQ(faster.result, kOk);
    ASSERT_EQ(faster.out.size(), 4u);
    EXPECT_EQ(Get32(faster.out.data(), 0), 2000u);

    // Value B 0x20000 enlarges the rectangle by 2 % on each side.
    std::vector<uint8_t> window = Words({0x01 | 0x04 | 0x20, 5, 0, 0x20000, 0, 0, 100, 100, 200, 200, 0, 0, 0, 0});
    const int32_t windows = PlayLog().windowCalls;
    ChildClient::Reply applied = client.Send(VRCMD_PLAY_SET_WINDOW, window, 56);
    ASSERT_EQ(applied.result, kOk);
    FakeDecPlayLog l = PlayLog();
    EXPECT_EQ(l.windowCalls, windows + 1);
    // The rectangle is in words 6 to 9. Its sides are 100 long, 2 % of that is 2, and so 100, 100,
    // 200, 200 becomes 98, 98, 202, 202. The enlarged one goes to the decoder, while the reply's
    // word 6, at byte 24, still holds the client's 100.
    EXPECT_EQ(std::vector<uint32_t>(l.window + 6, l.window + 10), (std::vector<uint32_t>{98, 98, 202, 202}));
    ASSERT_EQ(applied.out.size(), 56u);
    EXPECT_EQ(Get32(applied.out.data(), 24), 100u) << "the kept rectangle is the client's";
    ChildClient::Reply rect = client.Send(VRCMD_PLAY_SET_WINDOW_RECT, {}, 16);
    ASSERT_EQ(rect.out.size(), 16u);
    EXPECT_EQ(Get32(rect.out.data(), 8), 202u) << "the rectangle applied last";
    // Requests of 40 and of 56 bytes are accepted in these tests, but 41 is neither. For the
    // reply, 39 bytes is one too few to hold the ten-word form.
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW, std::vector<uint8_t>(41)), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW, window, 39), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_CLEAR_WINDOW), kOk);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW_PARAM, Words({3})), kStateBusy) << "no owner window";

    std::vector<uint8_t> name(1025, 'a');
    EXPECT_EQ(client.Result(VRCMD_PLAY_FILE, name), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_FILE, std::vector<uint8_t>(10, 'a')), kInvalidParameter) << "no NUL";
    const std::string movie = "movie.mpg";
    // With its NUL this name is ten bytes long, just like the refused run of ten letters above, so
    // the terminator alone makes the difference.
    std::vector<uint8_t> named(movie.begin(), movie.end());
    named.push_back(0);
    ASSERT_EQ(client.Result(VRCMD_PLAY_FILE, named), kOk);
    EXPECT_STREQ(PlayLog().playFile, "movie.mpg");

    // The two refused values lie just outside -10000 to 0. Negative volumes travel as unsigned
    // words and are cast back after reading.
    EXPECT_EQ(client.Result(VRCMD_PLAY_AUDIO_VOLUME, Words({uint32_t(-10001)})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_AUDIO_VOLUME, Words({1})), kInvalidParameter);
    ChildClient::Reply volume = client.Send(VRCMD_PLAY_AUDIO_VOLUME, Words({uint32_t(-300)}), 4);
    ASSERT_EQ(volume.result, kOk);
    EXPECT_EQ(int32_t(Get32(volume.out.data(), 0)), -300);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SELECT_AUDIO, Words({3})), kInvalidParameter);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SELECT_STREAMS, Words({0x08, 0, 3, 0, 0})), kInvalidParameter);
}

TEST_F(PlayCommands, DecoderSettingsGoToTheUserKey) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    ChildClient::Reply defaults = client.Send(VRCMD_PLAY_DECODER_SETTINGS, {}, 20);
    ASSERT_EQ(defaults.result, kOk);
    ASSERT_EQ(defaults.out.size(), 20u);
    EXPECT_EQ(Get32(defaults.out.data(), 8), 8u);
    EXPECT_EQ(client.Result(VRCMD_PLAY_DECODER_SETTINGS, Words({1, 0, 8, 8, 8})), kInvalidParameter);
    ChildClient::Reply set = client.Send(VRCMD_PLAY_DECODER_SETTINGS, Words({0, 1, 2, 3, 4}), 20);
    ASSERT_EQ(set.result, kOk);
    // The comparison skips the first word of the reply and covers the four settings behind it,
    // which come back as they were sent.
    EXPECT_EQ(std::vector<uint8_t>(set.out.begin() + 4, set.out.end()), Words({1, 2, 3, 4}));
}

// The status channel's thread answers while the main loop starts, pauses
// and stops playbacks, and events reach every task from other threads.
TEST_F(PlayCommands, StatusQueriesAmidCommandsAndEvents) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    // The reader has statusClient to itself and the rounds below use client, so no child client is
    // shared between two threads.
    std::thread reader([&] {
        while (!done.load()) {
            const ChildClient::Reply r = statusClient.Send(VRCMD_PLAY_GET_STATUS, {}, kPlayStatusSize);
            if (r.result == kOk) ++answered;
        }
    });
    // These events reach the same tasks as the playback end. The rounds still see the right one,
    // because PlayEndStatus waits for VREVT_PLAY_END alone.
    std::thread notifier([&] {
        for (int i = 0; !done.load(); ++i) {
            host->PostMessage(kMsgDecoderNotify, i, i);
            host->RaiseOnEveryTask(VREVT_ENCODER_NOTIFY, i, 0);
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 4; ++round) {
        Script(2, 0);
        ASSERT_EQ(client.Result(VRCMD_PLAY_START, Request(1, 0, 0, 0, 100)), kOk);
        // The position differs in each round, 10 to 13, and the stop reported below carries the
        // same frame.
        Script(8, 10 + round);
        ASSERT_EQ(client.Result(VRCMD_PLAY_PAUSE), kOk);
        ASSERT_EQ(SendStop(10 + round, 2), 0);
        EXPECT_EQ(PlayEndStatus(), kEndStoppedOnRequest);
        EXPECT_EQ(client.Result(VRCMD_PLAY_STOP), kOk);
    }
    // Both threads loop until this is set, so it has to come before the joins.
    done = true;
    reader.join();
    notifier.join();
    EXPECT_GT(answered.load(), 0);
}

// The video window belongs to the client process that attached it: another
// client's end leaves the disc and the window, the owner's end detaches the
// window.
TEST_F(PlayCommands, TheWindowGoesWithTheProcessThatAttachedIt) {
    ASSERT_NO_FATAL_FAILURE(StartMounted());
    // The other client needs a task of its own first; otherwise the count of one awaited below
    // could be true before its end was handled.
    ASSERT_EQ(statusClient.Result(VRCMD_PLAY_STILL_TIME, {}, 4), kOk) << "the other client's task opens";
    ASSERT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW, Words({0x01, 5, 0, 0, 0, 0, 0, 0, 0, 0})), kOk);
    const int32_t windows = PlayLog().windowCalls;
    statusClient.Stop();
    // The fall of the task count shows that the service has dealt with the ended client. Only
    // after that does an unchanged number of window calls prove anything.
    ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return host->taskCount() == 1; }, 200, std::chrono::milliseconds(10)));
    EXPECT_EQ(client.Result(VRCMD_PLAY_STILL_TIME, {}, 4), kOk) << "the disc stayed";
    EXPECT_EQ(PlayLog().windowCalls, windows);
    client.Stop();
    // No client is left to ask, so the decoder's log is polled for the single call that detaches
    // the window: the owner flag is set and the owner is 0.
    ASSERT_TRUE(kiso::ipc::WaitUntil([&] { return PlayLog().windowCalls == windows + 1; }, 200,
                                     std::chrono::milliseconds(10)));
    const FakeDecPlayLog l = PlayLog();
    EXPECT_EQ(l.window[0], 1u);
    EXPECT_EQ(l.window[1], 0u) << "no owner";
}

// Waits up to `ms` for an exposure of the window; the other events go.
bool PlayOwnerExposed(xcb_connection_t* c, uint32_t window, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            // The top bit of the type marks events sent by another client and is masked off. The
            // result is worked out before the event is freed, as it reads from it. The function
            // returns at the first match, so later events stay queued for the next call.
            const bool exposed = (e->response_type & 0x7F) == XCB_EXPOSE &&
                                 reinterpret_cast<xcb_expose_event_t*>(e)->window == window;
            std::free(e);
            if (exposed) return true;
        }
        // Sleeps in slices of at most 20 ms, so the deadline is checked again even when the server
        // sends nothing.
        pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
        (void)::poll(&p, 1, 20);
    }
    return false;
}

// The owner window is a window of the service's X display: its size comes
// from the server, an id that names none is refused without harm, and the
// owner is repainted after a seek, for value A 0x8000000C, and a second
// after a move when value B asks for it.
TEST_F(PlayCommands, OwnerWindowOnTheDisplayAndItsRepaints) {
    kiso::testing::XvfbServer server(home.path());
    if (server.display().empty()) GTEST_SKIP() << "no Xvfb";
    const char* was = std::getenv("DISPLAY");
    // The text is copied because setenv may invalidate the pointer getenv returned. The pointer
    // itself is later only tested for null, to tell an unset variable from an empty one.
    const std::string before = was ? was : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t owner = xcb_generate_id(c);
    // The values have to follow the order of the mask bits, the background pixel before the event
    // mask. Without the exposure mask the server would report no repaints to this connection.
    const uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 320, 240, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c, owner);
    xcb_flush(c);
    // Takes the exposure that comes from mapping the window, so that it cannot pass for one of the
    // repaints checked below.
    ASSERT_TRUE(PlayOwnerExposed(c, owner, 5000)) << "mapped";

    ASSERT_NO_FATAL_FAILURE(StartMounted());
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_OWNER_WINDOW, Words({owner}), 3), kInvalidParameter);
    // An id that names no window and the id 0 give the same result, and the valid owner after them
    // shows that the service's display connection still works.
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_OWNER_WINDOW, Words({0x7FFFFFu})), 1400);
    EXPECT_EQ(client.Result(VRCMD_PLAY_SET_OWNER_WINDOW, Words({0})), 1400);
    ChildClient::Reply set = client.Send(VRCMD_PLAY_SET_OWNER_WINDOW, Words({owner}), 4);
    ASSERT_EQ(set.result, kOk) << "the service went on after the X errors";
    EXPECT_EQ(set.out, Words({owner}));
    FakeDecPlayLog l = PlayLog();
    // The decoder gets the flags 0x23 with value A set to 1 and an empty rectangle. In the kept
    // state below, flag 0x02 and value A are gone, the request has added 0x04, and the rectangle
    // is the window's 320 by 240.
    EXPECT_EQ(std::vector<uint32_t>(l.window, l.window + 10), (std::vector<uint32_t>{0x23, owner, 1, 0, 0, 0, 0, 0, 0, 0}));
    // The kept state: the owner with its inside rectangle, which also
    // serves an enlargement that comes without one.
    ChildClient::Reply kept = client.Send(VRCMD_PLAY_SET_WINDOW, Words({0x04, 0, 0, 0x20000, 0, 0, 0, 0, 0, 0}), 40);
    ASSERT_EQ(kept.result, kOk);
    EXPECT_EQ(kept.out, Words({0x25, owner, 0, 0x20000, 0, 0, 0, 0, 320, 240}));
    ASSERT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW_PARAM, Words({0x8000000Cu})), kOk);
    EXPECT_TRUE(PlayOwnerExposed(c, owner, 5000)) << "the children's repaint";
    EXPECT_EQ(PlayLog().window[0] & 0x02, 0u) << "a negative value A is not passed on";
    std::vector<uint8_t> move = Words({0x04 | 0x20, 0, 0, 0x10000, 0, 0, 10, 10, 100, 100});
    // Taken before the command is sent, so the measured time cannot come out shorter than the real
    // delay. The check asks for 900 ms of the one second, which leaves some tolerance.
    const auto moved = std::chrono::steady_clock::now();
    ASSERT_EQ(client.Result(VRCMD_PLAY_SET_WINDOW, move), kOk);
    EXPECT_TRUE(PlayOwnerExposed(c, owner, 5000)) << "the repaint after the move";
    EXPECT_GE(std::chrono::steady_clock::now() - moved, std::chrono::milliseconds(900));
    ASSERT_EQ(client.Result(VRCMD_PLAY_SEEK, Request(1, 0, 0, 0, 0)), kOk);
    EXPECT_TRUE(PlayOwnerExposed(c, owner, 5000)) << "the paint after a seek";

    // The service lets go of the window while it still exists; the disconnect after it destroys
    // the window on the server.
    EXPECT_EQ(client.Result(VRCMD_PLAY_CLEAR_WINDOW), kOk);
    xcb_disconnect(c);
    if (was) ::setenv("DISPLAY", before.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace vr::service

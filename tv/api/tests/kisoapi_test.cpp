// The exports over fake engines: the state machine, the checks before the
// engine, the mixer and the registry values.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tv/api/tests/api_fixture.h"

namespace kiso::tvapi::testing {
namespace {

// Turns a state number into its bit, so a set of states fits in one mask: S(1) | S(3) is 2 + 8 =
// 10. The argument must stay between 0 and 31 for the shift to be defined.
constexpr uint32_t S(int s) { return 1u << s; }
// The five bits make 31. State 5, which the sweep below also tries, is outside this mask on
// purpose of the range check.
constexpr uint32_t kAll = S(0) | S(1) | S(2) | S(3) | S(4);

// Describes one export as data: how to call it, in which states it succeeds and where it leaves
// the context. Two tests read the same rows, so a changed rule is edited once.
struct Row {
    const char* name;
    uint32_t allowed;                           // states that forward
    std::function<int32_t(TVAPI_CONTEXT)> call;
    int32_t next = -1;                          // state after success (-1: unchanged)
    bool noStateCheck = false;                  // forwards in any state value
};

// Outputs the calls write into; the records they read.
struct Args {
    // The initial values are valid input for the rows that read them. One Args serves a whole run,
    // so outputs keep whatever the last call wrote, and the rows do not check them.
    TVAPI_SURF_FORMAT surf{};
    TVAPI_PROPERTY_RANGE range{};
    TVAPI_EFFECT effect{1, 0, 1, 0};
    TVAPI_REC_INFO info{};
    int32_t i1 = 0, i2 = 0, i3 = 0;
    int64_t l1 = 0;
    uint32_t mask = 0;
    uint8_t picture[64] = {};
    TVAPI_HANDLE thread = 0;
};

// Builds the table with arguments that are good in themselves, so the answer depends on the
// context. Many lambdas hold a by reference, so the Args object must outlive the returned vector.
std::vector<Row> Rows(Args& a) {
    // Rows that stop after the call keep next at -1 and noStateCheck at false. InitTVCapture moves
    // 0 to 1 and CloseTVCapture moves back. The two time shift closes name no next state because
    // the first of them alone leaves the context in 3.
    return {
        {"InitTVCapture", S(0), [](auto h) { return InitTVCapture(h, 5, 2, 1); }, 1},
        {"CloseTVCapture", S(1), [](auto h) { return CloseTVCapture(h); }, 0},
        {"StartPreview", S(1), [](auto h) { return StartPreview(h); }},
        {"PausePreview", S(1), [](auto h) { return PausePreview(h); }},
        {"StopPreview", S(1), [](auto h) { return StopPreview(h); }},
        {"StartCaptureToHDD", S(1), [](auto h) { return StartCaptureToHDD(h, "rec.mpg", 6000, 256, 2, 2, 0); }},
        {"StopCaptureToHDD", S(1), [](auto h) { return StopCaptureToHDD(h, 3, 2); }},
        {"InitFilePlay", S(0), [](auto h) { return InitFilePlay(h, "a.mpg", 5, 1); }, 4},
        {"CloseFilePlay", S(4), [](auto h) { return CloseFilePlay(h); }, 0},
        {"StartFilePlay", S(4), [](auto h) { return StartFilePlay(h); }},
        {"PauseFilePlay", S(4), [](auto h) { return PauseFilePlay(h); }},
        {"StopFilePlay", S(4), [](auto h) { return StopFilePlay(h); }},
        {"InitTVSurf", S(0), [&a](auto h) { return InitTVSurf(h, &a.surf); }, 2},
        {"CloseTVSurf", S(2), [](auto h) { return CloseTVSurf(h); }, 0},
        {"StartTVSurf", S(2), [](auto h) { return StartTVSurf(h); }},
        {"StopTVSurf", S(2), [](auto h) { return StopTVSurf(h); }},
        {"InitTimeShiftRecord", S(0), [](auto h) { return InitTimeShiftRecord(h, "ts.mpg", 4000, 256000, 2, 0); }, 3},
        {"CloseTimeShiftRecord", S(3), [](auto h) { return CloseTimeShiftRecord(h, 0, 2); }},
        {"StartTimeShiftRecord", S(3), [](auto h) { return StartTimeShiftRecord(h); }},
        {"StopTimeShiftRecord", S(3), [](auto h) { return StopTimeShiftRecord(h); }},
        {"InitTimeShiftPlay", S(3), [](auto h) { return InitTimeShiftPlay(h, "ts.mpg", 5, 1); }},
        {"CloseTimeShiftPlay", S(3), [](auto h) { return CloseTimeShiftPlay(h); }},
        {"StartTimeShiftPlay", S(3), [](auto h) { return StartTimeShiftPlay(h); }},
        {"PauseTimeShiftPlay", S(3), [](auto h) { return PauseTimeShiftPlay(h); }},
        {"StopTimeShiftPlay", S(3), [](auto h) { return StopTimeShiftPlay(h); }},
        {"SetInputMode", S(1) | S(2) | S(3), [](auto h) { return SetInputMode(h, 1); }},
        {"GetInputMode", S(1) | S(2) | S(3), [&a](auto h) { return GetInputMode(h, &a.i1); }},
        {"SetChannel", S(1) | S(2) | S(3), [](auto h) { return SetChannel(h, 4, 4); }},
        {"SetVoiceMode", S(1) | S(3) | S(4), [](auto h) { return SetVoiceMode(h, 8); }},
        {"GetAvailableVoiceMode", S(1) | S(3), [&a](auto h) { return GetAvailableVoiceMode(h, &a.i1); }},
        {"Mute", S(1) | S(2) | S(3) | S(4), [](auto h) { return Mute(h, 1); }},
        {"SetVideoWindowPos", S(1) | S(2) | S(3) | S(4), [](auto h) { return SetVideoWindowPos(h, 1, 2, 3, 4); }},
        {"SetVisible", S(1) | S(3) | S(4), [](auto h) { return SetVisible(h, 1); }},
        {"SetOwnerWindow", S(1) | S(3) | S(4), [](auto h) { return SetOwnerWindow(h, 9); }},
        {"GetDuration", S(1) | S(3) | S(4), [&a](auto h) { return GetDuration(h, &a.l1); }},
        {"GetPictureSize", S(1) | S(3) | S(4), [&a](auto h) { return GetPictureSize(h, &a.i1, &a.i2, &a.i3); }},
        {"GetStillPicture", S(1) | S(2) | S(3) | S(4),
         [&a](auto h) { return GetStillPicture(h, a.picture, sizeof a.picture); }},
        {"GetPlayingPosition", S(3) | S(4), [&a](auto h) { return GetPlayingPosition(h, &a.l1); }},
        {"SetPlayingPosition", S(3) | S(4), [](auto h) { return SetPlayingPosition(h, 10, 0, 1, 1); }},
        {"SetPlayingSpeed", S(4), [](auto h) { return SetPlayingSpeed(h, 200); }},
        {"GetPlayingSpeed", S(4), [&a](auto h) { return GetPlayingSpeed(h, &a.i1); }},
        {"SetVideoProperty", kAll, [](auto h) { return SetVideoProperty(h, 1, 50); }},
        {"GetVideoProperty", S(1) | S(2) | S(3), [&a](auto h) { return GetVideoProperty(h, 1, &a.i1); }},
        {"GetVideoPropertyRange", S(1) | S(2) | S(3), [&a](auto h) { return GetVideoPropertyRange(h, 1, &a.range); }},
        {"EjectMedia", kAll, [](auto h) { return EjectMedia(h); }},
        {"SetChannelFrequecy", kAll, [](auto h) { return SetChannelFrequecy(h, 0, 4, 171250); }},
        {"GetChannelFrequecy", kAll, [&a](auto h) { return GetChannelFrequecy(h, 0, 4, &a.i1); }},
        {"GetDefaultChannelFrequecy", kAll, [&a](auto h) { return GetDefaultChannelFrequecy(h, 0, 4, &a.i1); }},
        {"LoadFrequencyTable", kAll, [](auto h) { return LoadFrequencyTable(h); }},
        {"SaveFrequencyTable", kAll, [](auto h) { return SaveFrequencyTable(h); }},
        {"AutoTuningEx", S(1), [&a](auto h) { return AutoTuningEx(h, nullptr, &a.i1, 0, 7, 0x500, &a.thread, 1); }},
        {"CheckTunerHW", kAll, [](auto h) { return CheckTunerHW(h, 1, nullptr); }},
        {"SetRecInfo", kAll, [&a](auto h) { return SetRecInfo(h, 1, &a.info); }},
        {"GetMediaRemain", kAll, [&a](auto h) { return GetMediaRemain(h, &a.i1, &a.i2); }},
        {"SetRecQuality", kAll, [](auto h) { return SetRecQuality(h, 4); }},
        {"SetEffect", kAll, [&a](auto h) { return SetEffect(h, &a.effect); }, -1, true},
        {"SetNotification", kAll, [](auto h) { return SetNotification(h, 7, 0, 5130); }, -1, true},
        {"EnumDrives", kAll, [&a](auto h) { return EnumDrives(h, &a.mask); }, -1, true},
        {"SetRecordLevel", kAll, [](auto h) { return SetRecordLevel(h, 0x8000); }, -1, true},
    };
}

// The fixture supplies the parts used below: script sets results for the fake engines and logs
// their calls, mixerFake stands for the mixer, and With reaches into a context. Log entries start
// with the engine type, so 1:SetRecInfo and 2:SetRecInfo tell which engine was called.
class KisoApi : public ApiTest {};

// Runs 59 rows in states 0 to 5, which is 354 calls on a single context. The state is forced
// before each call, so no row depends on what an earlier one did.
TEST_F(KisoApi, EveryExportAnswersPerStateAndChangesStateOnlyOnSuccess) {
    // Without this path the frequency table calls answer TVAPI_E_READ, and their rows would fail
    // in states that allow them.
    SetAppDataPath(home.path());
    TVAPI_CONTEXT h = Open();
    Args args;
    for (const Row& row : Rows(args)) {
        for (int32_t s = 0; s <= 5; ++s) {
            With(h, [&](Context& c) {
                c.state = s;
                // Within state 2 this flag decides further: StartTVSurf needs it false and
                // StopTVSurf needs it true, and otherwise they answer TVAPI_E_SURFSTATE.
                c.surfStarted = std::string(row.name) == "StopTVSurf";
                // A successful close of the time shift recording sets this. Left over, it would
                // make the later CloseTimeShiftPlay row count as the second close and move the
                // state to 0.
                c.timeShiftClosedOnce = false;
            });
            int32_t want = TVAPI_E_STATE;
            // The order of the cases matters. SetEffect in state 5 is caught by noStateCheck and
            // gives TVAPI_OK before the range case. StartPreview gives TVAPI_OK in 1,
            // TVAPI_E_STATE in 2 and TVAPI_E_RANGE in 5. Mute is the exception, with TVAPI_E_RANGE
            // in state 0 too.
            if (row.noStateCheck || (s <= 4 && (row.allowed & S(s)))) want = TVAPI_OK;
            else if (s > 4) want = TVAPI_E_RANGE;
            else if (s == 0 && std::string(row.name) == "Mute") want = TVAPI_E_RANGE;
            EXPECT_EQ(row.call(h), want) << row.name << " in state " << s;
            // InitTVCapture from 0 must end in 1, but from 1 it is refused and must stay in 1.
            // Comparing the state after refusals as well catches a call that changes it too early.
            int32_t after = (want == TVAPI_OK && row.next >= 0) ? row.next : s;
            EXPECT_EQ(State(h), after) << row.name << " in state " << s;
        }
    }
    // A failing engine leaves the state alone.
    script.SetResult("InitTVCapture", TVAPI_E_WRITE);
    // The sweep ends with state 5, where the call would be refused before it reached the scripted
    // engine result.
    With(h, [](Context& c) { c.state = 0; });
    EXPECT_EQ(InitTVCapture(h, 5, 2, 1), TVAPI_E_WRITE);
    EXPECT_EQ(State(h), 0);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Takes one context through two losses, first its engine and then its handle, and uses the same
// rows for both. The arguments and states stay good, so the changed answer comes from the loss
// alone.
TEST_F(KisoApi, ClosedHandleAndMissingEngineAreRefused) {
    SetAppDataPath(home.path());
    TVAPI_CONTEXT h = Open();
    Args args;
    auto rows = Rows(args);
    // Without an engine every forwarding export answers 255 in a state it allows.
    With(h, [](Context& c) { c.engine.reset(); });
    for (const Row& row : rows) {
        // Finds the lowest allowed state: for S(3) | S(4), which is 24, it stops at 3, and for
        // kAll at 0. A row must allow at least one state, or the loop has no end.
        int32_t s = 0;
        while (!(row.allowed & S(s))) ++s;
        With(h, [&](Context& c) {
            c.state = s;
            c.surfStarted = std::string(row.name) == "StopTVSurf";
        });
        // The record level goes to the mixer and not to the engine, so it still works without one.
        int32_t want = std::string(row.name) == "SetRecordLevel" ? TVAPI_OK : TVAPI_E_NOENGINE;
        EXPECT_EQ(row.call(h), want) << row.name;
    }
    // SetChannel asks for the engine before the state.
    With(h, [](Context& c) { c.state = 0; });
    // State 0 is not in SetChannel's mask, so both checks would refuse this call and the answer
    // tells which one comes first.
    EXPECT_EQ(SetChannel(h, 1, 1), TVAPI_E_NOENGINE);
    // The missing quality pointer is reported ahead of the missing engine; with a pointer given,
    // the next call gets as far as the engine.
    EXPECT_EQ(SetWrapperMode(h, 2, 0, nullptr), TVAPI_E_NOOUTPUT);
    uint16_t q = 4;
    EXPECT_EQ(SetWrapperMode(h, 2, 0, &q), TVAPI_E_NOENGINE);

    ASSERT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    for (const Row& row : rows) EXPECT_EQ(row.call(h), TVAPI_E_NOHANDLE) << row.name;
    // Closing twice must be an ordinary refusal, not a second release of the context.
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_E_NOHANDLE);
    EXPECT_EQ(SwitchEngine(h, 1, nullptr), TVAPI_E_NOHANDLE);
    // A new context never takes the old handle's place.
    TVAPI_CONTEXT h2 = Open();
    // If a handle were simply the address of its context, a new allocation could land on the freed
    // spot and bring the old handle back to life.
    EXPECT_NE(h2, h);
    EXPECT_EQ(StartPreview(h), TVAPI_E_NOHANDLE);
    EXPECT_EQ(UnintializeTVAPI(h2), TVAPI_OK);
}

// Lets initialisation fail at one stage after another: arguments, mixer, engine creation and
// engine hooks. After a failure the caller's handle must be null and no engine may be left alive.
// A successful run closes the test.
TEST_F(KisoApi, InitialisationFailuresLeaveNothingAndTheMuteComesBack) {
    // Starts out non-null so that the checks below can see the handle being cleared.
    TVAPI_CONTEXT h = reinterpret_cast<TVAPI_CONTEXT>(1);
    EXPECT_EQ(InitializeTVAPIEx(nullptr, 1, kWindow), TVAPI_E_NOOUTPUT);
    // A zero second argument and, below, a zero window both count as a missing handle, although no
    // context exists yet.
    EXPECT_EQ(InitializeTVAPIEx(&h, 0, kWindow), TVAPI_E_NOHANDLE);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(InitializeTVAPIEx(&h, 1, 0), TVAPI_E_NOHANDLE);

    // A sound card whose mixer does not open is a failure.
    mixerFake.Change([](auto& s) {
        s.open_result = mixer::kNoDevice;
        // The mute starts on, so a mute that is cleared and not given back shows up later as
        // false.
        s.muted = true;
        s.devices = {{"PCH", "HDA Intel PCH"}};
    });
    EXPECT_EQ(InitializeTVAPIEx(&h, 1, kWindow), TVAPI_E_AUDIO);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(script.Alive(1), 0);
    EXPECT_EQ(mixerFake.Snapshot().opens, 0);

    // No sound card at all: the engine runs without a mixer, and only the
    // record level, which needs one, says so.
    mixerFake.Change([](auto& s) { s.devices.clear(); });
    // open_result is still kNoDevice, so the empty device list is the one thing that separates
    // this success from the failure above.
    ASSERT_EQ(InitializeTVAPIEx(&h, 1, kWindow), TVAPI_OK);
    EXPECT_EQ(script.Alive(1), 1);
    EXPECT_EQ(SetRecordLevel(h, 0x1234), TVAPI_E_AUDIO);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    EXPECT_EQ(script.Alive(1), 0);
    EXPECT_EQ(mixerFake.Snapshot().opens, 0);

    // Failures after the mixer opened give the mute back and close it.
    mixerFake.Change([](auto& s) { s.open_result = mixer::kOk; });
    // An engine's own error, here 0x1234, must reach the caller unchanged, while kCreateNull has
    // to become TVAPI_E_NOMEMORY.
    struct Case {
        int32_t creation;
        int32_t want;
    } cases[] = {{0x1234, 0x1234}, {kCreateNull, TVAPI_E_NOMEMORY}};
    for (const Case& c : cases) {
        // The scripted failure holds for one creation, so it is set again in each pass.
        script.FailNextCreation(1, c.creation);
        EXPECT_EQ(InitializeTVAPIEx(&h, 1, kWindow), c.want);
        EXPECT_EQ(h, nullptr);
        auto m = mixerFake.Snapshot();
        EXPECT_TRUE(m.muted);
        // Comparing the two counters, not fixed numbers, keeps the check valid as opens add up
        // over the passes: whatever was opened must have been closed.
        EXPECT_EQ(m.opens, m.closes);
        EXPECT_EQ(script.Alive(1), 0);
    }
    {
        EngineHooks none;
        // The hooks are shared by later initialisations, so the previous ones are kept and put
        // back before the next Open, which would otherwise end in TVAPI_E_SWITCH too.
        EngineHooks before = SetEngineHooks(none);
        EXPECT_EQ(InitializeTVAPIEx(&h, 1, kWindow), TVAPI_E_SWITCH);
        SetEngineHooks(before);
    }

    // A working context clears the mute while it lives and restores it.
    h = Open();
    EXPECT_FALSE(mixerFake.Snapshot().muted);
    EXPECT_EQ(Engine(h)->initWindow, kWindow);
    // The new engine must already hold the window and the drive index when initialisation returns.
    EXPECT_EQ(Engine(h)->dvdDriveIndex, kDriveIndex);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
    auto m = mixerFake.Snapshot();
    EXPECT_TRUE(m.muted);
    EXPECT_EQ(m.opens, m.closes);
}

// Looks inside the context for what successful calls leave behind. Capture is started first
// because SetInputMode and SetChannel are refused in state 0.
TEST_F(KisoApi, ContextKeepsChannelInputAndFileName) {
    TVAPI_CONTEXT h = Open();
    ASSERT_EQ(InitTVCapture(h, 5, 2, 1), TVAPI_OK);
    ASSERT_EQ(SetInputMode(h, 3), TVAPI_OK);
    // The two channel numbers differ so that a swap between display and tuning would be noticed.
    ASSERT_EQ(SetChannel(h, 13, 113), TVAPI_OK);
    std::string longName(400, 'x');
    ASSERT_EQ(StartCaptureToHDD(h, longName.c_str(), 6000, 256, 2, 2, 0), TVAPI_OK);
    With(h, [&](Context& c) {
        EXPECT_EQ(c.inputMode, 3);
        EXPECT_EQ(c.displayChannel, 13);
        EXPECT_EQ(c.tuningChannel, 113);
        // The 400-character name is accepted, but the context keeps the first 259 characters and a
        // terminator, without which this string could not be built.
        EXPECT_EQ(std::string(c.lastFileName), longName.substr(0, 259));
        c.state = 2;
    });
    // The surface only tunes.
    ASSERT_EQ(SetChannel(h, 20, 20), TVAPI_OK);
    // In state 2 SetChannel succeeds, yet the stored display channel is still the 13 set during
    // capture and not 20.
    With(h, [](Context& c) { EXPECT_EQ(c.displayChannel, 13); });
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Follows two life cycles whose rules go beyond the state number: a surface has to be started and
// stopped in turn, and time shift needs two closes before the context is idle again.
TEST_F(KisoApi, SurfaceAndTimeShiftCloses) {
    TVAPI_CONTEXT h = Open();
    TVAPI_SURF_FORMAT f;
    // Fills the record with a pattern so that a field the library forgets to write, such as
    // reserved, cannot be right by chance.
    std::memset(&f, 0xEE, sizeof f);
    ASSERT_EQ(InitTVSurf(h, &f), TVAPI_OK);
    EXPECT_EQ(f.biSize, 40u);
    // Two bytes per pixel: 720 * 480 * 2 = 691200.
    EXPECT_EQ(f.biSizeImage, 720u * 480u * 2u);
    EXPECT_EQ(f.reserved, 0u);
    // State 2 is right for this call, so the refusal comes from the started flag and has its own
    // code. The second start below fails for the mirrored reason.
    EXPECT_EQ(StopTVSurf(h), TVAPI_E_SURFSTATE);
    EXPECT_EQ(StartTVSurf(h), TVAPI_OK);
    EXPECT_EQ(StartTVSurf(h), TVAPI_E_SURFSTATE);
    uint8_t pic[8];
    EXPECT_EQ(GetStillPicture(h, pic, sizeof pic), TVAPI_OK);
    // One export serves several states: in state 2 the picture request goes to the engine's
    // surface call.
    EXPECT_EQ(script.Count("1:GetSurfStillPicture"), 1);
    // Closing without stopping: the next surface starts afresh.
    ASSERT_EQ(CloseTVSurf(h), TVAPI_OK);
    ASSERT_EQ(InitTVSurf(h, &f), TVAPI_OK);
    // This would answer TVAPI_E_SURFSTATE if the close had left the flag of the previous surface
    // set.
    EXPECT_EQ(StartTVSurf(h), TVAPI_OK);
    // Unlike SetEffect, InitTVSurf looks at the state before the record: null gives TVAPI_E_STATE
    // in state 2, and TVAPI_E_NOOUTPUT once the context is back in 0.
    EXPECT_EQ(InitTVSurf(h, nullptr), TVAPI_E_STATE);
    ASSERT_EQ(StopTVSurf(h), TVAPI_OK);
    ASSERT_EQ(CloseTVSurf(h), TVAPI_OK);
    EXPECT_EQ(InitTVSurf(h, nullptr), TVAPI_E_NOOUTPUT);

    // Timeshift ends after both closes, in either order, per context.
    TVAPI_CONTEXT other = Open();
    // Two contexts sit in state 3 together and close in opposite orders, h with playback first and
    // other with the recording first.
    for (auto* ctx : {h, other}) ASSERT_EQ(InitTimeShiftRecord(ctx, "ts", 1, 1, 2, 0), TVAPI_OK);
    ASSERT_EQ(CloseTimeShiftPlay(h), TVAPI_OK);
    EXPECT_EQ(State(h), 3);
    ASSERT_EQ(CloseTimeShiftRecord(other, 0, 2), TVAPI_OK);
    EXPECT_EQ(State(other), 3) << "one context's close must not count for another";
    script.SetResult("CloseTimeShiftRecord", TVAPI_E_WRITE);
    // A failed close must not count as the second one. The state stays 3, and the same call can be
    // repeated after the scripted error is removed.
    EXPECT_EQ(CloseTimeShiftRecord(h, 0, 2), TVAPI_E_WRITE);
    EXPECT_EQ(State(h), 3);
    script.ClearResults();
    ASSERT_EQ(CloseTimeShiftRecord(h, 0, 2), TVAPI_OK);
    EXPECT_EQ(State(h), 0);
    ASSERT_EQ(CloseTimeShiftPlay(other), TVAPI_OK);
    EXPECT_EQ(State(other), 0);
    EXPECT_EQ(UnintializeTVAPI(other), TVAPI_OK);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Shows the order inside these exports: first the null check, then the outputs are zeroed, then
// the handle is looked up. The handle is non-null but was never given out.
TEST_F(KisoApi, RecordsAreCheckedBeforeTheHandle) {
    TVAPI_CONTEXT dead = reinterpret_cast<TVAPI_CONTEXT>(0x7777);
    // Starting from 5 makes the zeroing visible even though the calls fail.
    int32_t a = 5, b = 5;
    uint32_t mask = 5;
    EXPECT_EQ(SetEffect(dead, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(GetChannelFrequecy(dead, 0, 1, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(GetDefaultChannelFrequecy(dead, 0, 1, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(SetRecInfo(dead, 1, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(GetMediaRemain(dead, &a, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(EnumDrives(dead, nullptr), TVAPI_E_NOOUTPUT);
    EXPECT_EQ(GetChannelFrequecy(dead, 0, 1, &a), TVAPI_E_NOHANDLE);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(GetMediaRemain(dead, &a, &b), TVAPI_E_NOHANDLE);
    // a was already zeroed by the earlier call, so b is the one that proves this call clears its
    // outputs.
    EXPECT_EQ(b, 0);
    EXPECT_EQ(EnumDrives(dead, &mask), TVAPI_E_NOHANDLE);
    EXPECT_EQ(mask, 0u);
}

// Uses one handle with engine type 1 and then type 2. Calls about media are answered without the
// engine on type 1 and forwarded on type 2, while the frequency table and tuner calls go the other
// way.
TEST_F(KisoApi, EngineTypeDecidesMediaCalls) {
    SetAppDataPath(home.path());
    TVAPI_CONTEXT h = Open();
    int32_t a = 9, b = 9;
    TVAPI_REC_INFO info{};
    uint32_t mask = 0;
    // Type 1 reports success with nothing remaining; the 9 set above must be overwritten with 0.
    EXPECT_EQ(GetMediaRemain(h, &a, &b), TVAPI_OK);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(SetRecInfo(h, 1, &info), TVAPI_OK);
    EXPECT_EQ(SetRecQuality(h, 7), TVAPI_OK);
    // Adding the three counts gives 0 only if none of the calls reached the engine.
    EXPECT_EQ(script.Count("1:GetMediaRemain") + script.Count("1:SetRecInfo") + script.Count("1:SetRecQuality(7)"), 0);
    EXPECT_EQ(EnumDrives(h, &mask), TVAPI_OK);
    // 8 is a mask with bit 3 alone set.
    EXPECT_EQ(mask, 8u);

    // Tuner query: kind 1 and 2 by the flag, 0 not supported, others out of range.
    struct {
        int32_t kind;
        bool found;
        int32_t queryResult;
        int32_t want;
    } cases[] = {{1, true, 0, 0},   {2, true, 0, 0},   {1, false, 0, 16},
                 {0, true, 0, 16},  {3, true, 0, 19},  {1, true, 48, 49}};
    for (auto& c : cases) {
        script.SetTunerFound(c.found);
        script.SetResult("QueryYCSeparation", c.queryResult);
        // The flag matters as much as the kind: kind 1 gives 0 with a tuner and 16 without. In the
        // last case the query fails with 48, and the caller gets 49, not the engine's own number.
        EXPECT_EQ(CheckTunerHW(h, c.kind, nullptr), c.want) << c.kind;
    }
    script.ClearResults();

    uint16_t q = 7;
    // Replaces the engine inside the same context, so h stays valid and later log entries start
    // with 2. The quality value must arrive at the new engine.
    ASSERT_EQ(SetWrapperMode(h, 2, 0, &q), TVAPI_OK);
    EXPECT_EQ(Engine(h)->quality, 7);
    EXPECT_EQ(GetMediaRemain(h, &a, &b), TVAPI_OK);
    EXPECT_EQ(a, 100);
    EXPECT_EQ(SetRecInfo(h, 1, &info), TVAPI_OK);
    EXPECT_EQ(script.Count("2:SetRecInfo"), 1);
    // The type 2 engine has no such table for the caller: TVAPI_E_STATE comes back here although
    // the row for this export allows states 0 to 4.
    EXPECT_EQ(SaveFrequencyTable(h), TVAPI_E_STATE);
    EXPECT_EQ(CheckTunerHW(h, 1, nullptr), TVAPI_E_STATE);
    EXPECT_EQ(EnumDrives(h, &mask), TVAPI_OK);
    EXPECT_EQ(mask, 8u) << "the drive index crosses the switch";
    // A negative index means no drive and must give an empty mask; shifting by -1 would be
    // undefined.
    With(h, [](Context& c) { c.engine->dvdDriveIndex = -1; });
    EXPECT_EQ(EnumDrives(h, &mask), TVAPI_OK);
    EXPECT_EQ(mask, 0u);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

TEST_F(KisoApi, FrequencyTableFileComesFromTheRegistry) {
    TVAPI_CONTEXT h = Open();
    // No path is in the registry yet, so both calls fail with a read error.
    EXPECT_EQ(LoadFrequencyTable(h), TVAPI_E_READ);
    EXPECT_EQ(SaveFrequencyTable(h), TVAPI_E_READ);
    // The context was opened before this value existed, so the calls below succeed only because
    // the path is looked up at the time of the call.
    SetAppDataPath("/data/kiso");
    // The comparison below is exact, so entries from opening the context have to go first.
    script.ClearLog();
    EXPECT_EQ(LoadFrequencyTable(h), TVAPI_OK);
    EXPECT_EQ(SaveFrequencyTable(h), TVAPI_OK);
    EXPECT_EQ(script.Log(), (std::vector<std::string>{"1:LoadFrequencyTable(/data/kiso/kisoapi.ini)",
                                                      "1:SaveFrequencyTable(/data/kiso/kisoapi.ini)"}));
    // A scan resets the table when it starts.
    ASSERT_EQ(InitTVCapture(h, 5, 2, 1), TVAPI_OK);
    int32_t count = 0;
    // The thread output may be null, and the scan still starts. It needs state 1, hence the
    // capture call before it.
    EXPECT_EQ(AutoTuningEx(h, nullptr, &count, 0, 7, 0x500, nullptr, 1), TVAPI_OK);
    EXPECT_EQ(script.Count("1:ResetFrequencyTable"), 1);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);
}

// Covers the mixer from both ends: the device names read from the registry when a context opens,
// and the level passed on while it lives.
TEST_F(KisoApi, MixerCarriesTheRecordLevel) {
    reg::Key key;
    // The names must be written before Open, because the mixer is opened with them during
    // initialisation.
    ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI", key), reg::kOk);
    ASSERT_EQ(key.SetString("AudioCapture", "Capture Card"), reg::kOk);
    ASSERT_EQ(key.SetString("AudioCapture Wave", "PCH"), reg::kOk);
    TVAPI_CONTEXT h = Open();
    EXPECT_EQ(mixerFake.Snapshot().last_capture, "Capture Card");
    EXPECT_EQ(mixerFake.Snapshot().last_wave, "PCH");
    // 0x10000 is the first value that does not fit in 16 bits. It is refused, while 0x1234 reaches
    // the mixer unchanged.
    EXPECT_EQ(SetRecordLevel(h, 0x10000), TVAPI_E_RANGE);
    EXPECT_EQ(SetRecordLevel(h, 0x1234), TVAPI_OK);
    EXPECT_EQ(mixerFake.Snapshot().level, 0x1234u);
    mixerFake.Change([](auto& s) { s.level_result = mixer::kFailed; });
    // The level itself is in range, so the answer comes from the mixer's failure, translated to
    // TVAPI_E_AUDIO.
    EXPECT_EQ(SetRecordLevel(h, 1), TVAPI_E_AUDIO);
    EXPECT_EQ(UnintializeTVAPI(h), TVAPI_OK);

    mixerFake.Change([](auto& s) { s.devices = {{"PCH", "HDA Intel PCH"}}; });
    tag_AUDIODEV_PARAM dev{};
    int32_t count = 0;
    // Index 0 is the single device, reported by its short name, and the count is filled in as
    // well. Index 1 is one past the end and must not return 0.
    EXPECT_EQ(EnumerateAudioDevices(&dev, 0, &count), 0);
    EXPECT_STREQ(dev.name, "PCH");
    EXPECT_EQ(count, 1);
    EXPECT_NE(EnumerateAudioDevices(&dev, 1, &count), 0);
}

// Checks how three fixed-size name fields become registry values: an ordinary name, an empty one
// and one that fills its field.
TEST_F(KisoApi, RegisterAudioDeviceWritesThreeNames) {
    EXPECT_EQ(RegisterAudioDevice(nullptr), TVAPI_E_NOOUTPUT);
    TVAPI_AUDIO_DEVICE_NAMES names;
    std::memset(&names, 'z', sizeof names);  // the last name has no terminator
    std::strcpy(names.capture, "Card A");
    // The terminator goes in front of leftover z characters, so copying the whole field would not
    // give an empty string.
    std::strcpy(names.captureIn, "");
    EXPECT_EQ(RegisterAudioDevice(&names), TVAPI_OK);
    reg::Key key;
    ASSERT_EQ(reg::Key::Open(reg::Root::LocalMachine, "SOFTWARE\\Corvane\\KQ-Kiso\\KisoAPI", key), reg::kOk);
    std::string v;
    ASSERT_EQ(key.QueryString("AudioCapture", v), reg::kOk);
    EXPECT_EQ(v, "Card A");
    ASSERT_EQ(key.QueryString("AudioCapture In", v), reg::kOk);
    // v still held Card A before the query, so the empty result shows that the value was really
    // stored and read.
    EXPECT_EQ(v, "");
    ASSERT_EQ(key.QueryString("AudioCapture LineIn", v), reg::kOk);
    // With no terminator in the field, reading must stop at its end, after 50 characters.
    EXPECT_EQ(v, std::string(50, 'z'));
}

}  // namespace
}  // namespace kiso::tvapi::testing

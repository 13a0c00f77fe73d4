// The board encoder module on the simulated board: its settings and their
// refusals, channels and the channel tables, the states, what reaches the
// board (its call log) and injected board failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "dvdvr/encoder/board_parameter_layer.h"
#include "dvdvr/encoder/channel_tables.h"
#include "dvdvr/encoder/tests/board_capture_fixture.h"

namespace kiso::vr::board_capture_test {
namespace {

// gtest runs the environment's setup before the first test and owns the object, so nothing here
// deletes it. The initialiser is what matters: it registers the environment before main starts,
// and the pointer itself is not read again.
[[maybe_unused]] ::testing::Environment* const kBoardCaptureEnvironment =
    ::testing::AddGlobalTestEnvironment(new BoardCaptureEnvironment);

// Builds the exact line the module traces when a step fails, for comparison through Traced. The
// double spaces before "step" and "hr" belong to the text. hr is cast because %x takes an unsigned
// value; it prints in lower-case hex without padding.
std::string StepLine(const char* op, int step, HRESULT hr) {
    char text[128];
    std::snprintf(text, sizeof text, "ERROR ---> %s()  step=%d  hr=0x%x", op, step, static_cast<unsigned>(hr));
    return text;
}

// ---- settings ----

TEST(BoardCaptureParams, VideoParamAcceptsFourSizesAndRefusesTheRest) {
    struct Case {
        VREncVideoParam param;
        HRESULT result;
        int step;                   // of the refusal
        uint32_t read_code, read_system;  // read back after an accepted set
    };
    // Three copies of a parameter set that is accepted as it stands, each with one field spoilt,
    // so the step of the refusal can be traced to that field alone.
    VREncVideoParam fixed3 = VideoParam(0), reserved = VideoParam(0), option = VideoParam(0);
    fixed3.fixed = 3;
    reserved.reserved = 1;
    option.optionFlag = 1;
    // The refusal steps follow the order of the module's checks: fixed is step 2, reserved 3,
    // optionFlag 4 and the resolution code 5. Step 1 is the refusal while encoding, which the
    // lifecycle test covers.
    const Case cases[] = {
        {VideoParam(0), S_OK, 0, 0, 0},
        {VideoParam(2), S_OK, 0, 2, 0},
        {VideoParam(3), S_OK, 0, 3, 0},
        {VideoParam(5), S_OK, 0, 5, 0},
        {VideoParam(3, 8000000, 8000000, 1), S_OK, 0, 3, 1},  // PAL half height (288 lines)
        {VideoParam(1), E_FAIL, 5, 0, 0},                     // 704 wide: read only
        {VideoParam(4), E_FAIL, 5, 0, 0},                     // 544 wide: read only
        {VideoParam(6), E_FAIL, 5, 0, 0},
        {fixed3, E_FAIL, 2, 0, 0},
        {reserved, E_FAIL, 3, 0, 0},
        {option, E_FAIL, 4, 0, 0},
    };
    // A new module for each case, so an accepted set cannot pass for the initial values that the
    // refused cases expect. The filters are not loaded: the settings are checked and read back
    // without them.
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.param.resolution << " fixed " << c.param.fixed);
        ModuleUnderTest m;
        EXPECT_EQ(m->SetVideoParam(&c.param, nullptr), c.result);
        VREncVideoParam now;
        // A null first argument makes the call a plain read, which has to succeed after a refused
        // set too.
        ASSERT_EQ(m->SetVideoParam(nullptr, &now), S_OK);
        if (c.result == S_OK) {
            EXPECT_EQ(now.resolution, c.read_code);
            EXPECT_EQ(now.tvSystem, c.read_system);
            EXPECT_EQ(now.maxBitRate, 8000000u);
        } else {
            // Every refusal returns the same E_FAIL, so only the traced step tells which check
            // turned the parameters down.
            EXPECT_TRUE(m.Traced(StepLine("SetVideoParam", c.step, E_FAIL)));
            // Nothing changed: the initial 720 x 480 at 8 Mbit/s.
            EXPECT_EQ(now.resolution, 0u);
            EXPECT_EQ(now.tvSystem, 0u);
            EXPECT_EQ(now.avgBitRate, 8000000u);
        }
        // Checked after accepted and refused sets alike: these three fields read the same
        // whichever case ran.
        EXPECT_EQ(now.fixed, 2u);
        EXPECT_EQ(now.optionFlag, 0u);
        EXPECT_EQ(now.reserved, 0u);
    }
}

// Coding is checked at step 2, fixed at 3 and reserved at 4, each case spoiling one of them. The
// values read back at the end are the same for all cases, the accepted one included.
TEST(BoardCaptureParams, AudioParamTakesOnlyLayerTwoAndChangesNothing) {
    struct Case {
        VREncAudioParam param;
        HRESULT result;
        int step;
    };
    const Case cases[] = {
        {{0, 192000, 2, 0}, S_OK, 0},
        {{1, 192000, 2, 0}, E_FAIL, 2},  // AC-3
        {{2, 1536000, 2, 0}, E_FAIL, 2}, // LPCM
        {{0, 224000, 3, 0}, E_FAIL, 3},
        {{0, 224000, 2, 1}, E_FAIL, 4},
    };
    for (const Case& c : cases) {
        ModuleUnderTest m;
        EXPECT_EQ(m->SetAudioParam(&c.param, nullptr), c.result) << c.param.coding;
        if (c.result != S_OK) {
            EXPECT_TRUE(m.Traced(StepLine("SetAudioParam", c.step, E_FAIL)));
        }
        VREncAudioParam now;
        ASSERT_EQ(m->SetAudioParam(nullptr, &now), S_OK);
        EXPECT_EQ(now.coding, 0u);
        // The first case asks for 192000 and gets S_OK, yet 224000 is read back: an accepted bit
        // rate does not replace the module's own.
        EXPECT_EQ(now.bitRate, 224000u);
        EXPECT_EQ(now.fixed, 2u);
        EXPECT_EQ(now.reserved, 0u);
    }
}

TEST(BoardCaptureParams, VideoSourceKeepsItsNumbering) {
    ModuleUnderTest m;
    // 99 is no source number, so the 2 expected below can only have been written by the call.
    uint32_t now = 99;
    ASSERT_EQ(m->SetVideoSource(nullptr, &now), S_OK);
    EXPECT_EQ(now, 2u);  // the tuner at first
    for (uint32_t source : {0u, 1u, 2u}) {
        // With both pointers given, the call sets first and then reads, so now already holds the
        // new source.
        ASSERT_EQ(m->SetVideoSource(&source, &now), S_OK);
        EXPECT_EQ(now, source);
    }
    const uint32_t bad = 3;
    EXPECT_EQ(m->SetVideoSource(&bad, &now), E_FAIL);
    // The loop left now at 2 in its last pass, so a 2 here shows that the refused 3 was neither
    // stored nor handed back.
    EXPECT_EQ(now, 2u);
    EXPECT_TRUE(m.Traced(StepLine("SetVideoSource", 2, E_FAIL)));
}

// Board steps come back as the value set, within one step, and stay in the
// board's range over the whole range of the interface.
TEST(BoardCaptureParams, SoundLevelConversionsRoundTripWithinOneStep) {
    // The interface's 10000 units fall on the board's 108 steps from -84 to 24, so a value may
    // come back off by one step: 10000 / 108 is 92 in integers, and 1 more allows for the
    // remainder, 93 in all.
    for (int32_t x = -10000; x <= 0; x += 50) {
        const int32_t v = VolumeToBoard(x);
        EXPECT_GE(v, -84);
        EXPECT_LE(v, 24);
        EXPECT_LE(std::abs(VolumeFromBoard(v) - x), 10000 / 108 + 1) << x;
    }
    // Balance has to come back exactly. The 201 values tried, 100 apart, must therefore land on
    // 201 different board values.
    for (int32_t x = -10000; x <= 10000; x += 100) EXPECT_EQ(BalanceFromBoard(BalanceToBoard(x)), x);
    // Tone is coarser on the board than in the interface, so the way back is allowed 100 / 31 + 1
    // = 4 units of error.
    for (int32_t x = -100; x <= 100; ++x) {
        const int32_t v = ToneToBoard(x);
        EXPECT_GE(v, -100);
        EXPECT_LE(v, 100);
        EXPECT_LE(std::abs(ToneFromBoard(v) - x), 100 / 31 + 1) << x;
    }
    // Fixed points besides the round trip: a pair of conversions that both ran the wrong way round
    // would pass the loop above. On a straight line from -84 to 24, -2000 lies at 2.4, which
    // becomes 2.
    EXPECT_EQ(VolumeToBoard(-2000), 2);
    EXPECT_EQ(VolumeToBoard(0), 24);
    EXPECT_EQ(VolumeToBoard(-10000), -84);
}

// ---- channels ----

TEST(BoardCaptureChannels, TablesHoldBothPlans) {
    struct Case {
        bool cable;
        uint32_t channel, hz;
    };
    // The cases sit at the ends of runs with 6 MHz spacing, where a table built by counting would
    // slip. Terrestrial 7 to 8 is only 4 MHz, as is cable 27 to 28; cable 21 to 22, 23 to 24 and
    // 63 to 64 are 8 MHz; terrestrial 3 to 4 and 12 to 13 jump much further.
    const Case cases[] = {
        {false, 1, 91250000},  {false, 3, 103250000}, {false, 4, 171250000}, {false, 7, 189250000},
        {false, 8, 193250000}, {false, 12, 217250000}, {false, 13, 471250000}, {false, 62, 765250000},
        {true, 12, 217250000}, {true, 13, 109250000},  {true, 21, 157250000},  {true, 22, 165250000},
        {true, 23, 223250000}, {true, 24, 231250000},  {true, 25, 237250000},  {true, 27, 249250000},
        {true, 28, 253250000}, {true, 63, 463250000},  {true, 64, 471250000},  {true, 113, 765250000},
    };
    ModuleUnderTest m;
    for (const Case& c : cases) {
        // A channel other than 0 asks for its table entry, whatever the board is tuned to. The
        // frequency goes in as 0 and is filled in by the call.
        VREncChannelInfo info{c.channel, c.cable ? 1u : 0u, 0};
        ASSERT_EQ(m->GetBoardParameter(&info), S_OK) << c.channel;
        EXPECT_EQ(info.frequency, c.hz) << (c.cable ? "cable " : "terrestrial ") << c.channel;
    }
    // The low four bits of the flags choose the table.
    VREncChannelInfo info{13, 0x8, 0};
    // Flag value 8 leaves bit 0 clear and still selects cable. Channel 13 shows the difference
    // well: 109.25 MHz on cable against 471.25 MHz terrestrial.
    ASSERT_EQ(m->GetBoardParameter(&info), S_OK);
    EXPECT_EQ(info.frequency, 109250000u);
}

// Channels outside their plan reach no table entry: refused, nothing
// changes, and channel 0 still answers the current channel.
TEST(BoardCaptureChannels, OutsideThePlanIsRefused) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    const size_t mark = SimBoard().CallLog().size();
    // 63 is one past the last terrestrial channel and cable 114 one past the last cable channel; 0
    // lies below both plans. The 77 in info is a marker: a refused call must not write its output.
    for (uint32_t word : {0u, 200u, 63u, kEncChannelCable | 0u, kEncChannelCable | 114u, 0xFFFFu}) {
        VREncChannelInfo info{77, 0, 0};
        EXPECT_EQ(m->SelChannel(word, &info), E_INVALIDARG) << word;
        EXPECT_EQ(info.channel, 77u);
    }
    // Each of these would store a frequency of 1 Hz if it were accepted.
    for (VREncChannelInfo bad : {VREncChannelInfo{0, 0, 1}, VREncChannelInfo{63, 0, 1}, VREncChannelInfo{114, 1, 1},
                                 VREncChannelInfo{0xFFFFFFFFu, 1, 1}}) {
        EXPECT_EQ(m->SetBoardParameter(&bad), E_INVALIDARG) << bad.channel;
        // Channel 0 is left out because for GetBoardParameter it is a valid question, the current
        // channel, as the end of this test uses it.
        if (bad.channel != 0) {
            EXPECT_EQ(m->GetBoardParameter(&bad), E_INVALIDARG) << bad.channel;
        }
    }
    // rfind with position 0 returns 0 just when the call starts with the prefix, so anything else
    // means the board was not retuned.
    for (const std::string& call : CallsSince(mark)) EXPECT_NE(call.rfind("AVER_SetFreq", 0), 0u) << call;
    VREncChannelInfo current{0, 0, 0};
    ASSERT_EQ(m->GetBoardParameter(&current), S_OK);
    EXPECT_EQ(current.channel, 2u);
    EXPECT_EQ(current.flags, 256u);  // terrestrial, mono while not encoding
    EXPECT_EQ(current.frequency, 97250000u);
}

// The same channel number is chosen in both plans, so only the cable flag can account for the
// different frequency, and the second choice must replace the first as the current channel.
TEST(BoardCaptureChannels, SelChannelTunesTheTableEntry) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    size_t mark = SimBoard().CallLog().size();
    VREncChannelInfo info;
    ASSERT_EQ(m->SelChannel(13, &info), S_OK);
    // The board takes kHz while the interface speaks Hz: 471250000 becomes 471250.
    EXPECT_TRUE(HasCall(CallsSince(mark), "AVER_SetFreq 471250"));
    EXPECT_EQ(info.channel, 13u);
    EXPECT_EQ(info.flags, 256u);
    EXPECT_EQ(info.frequency, 471250000u);

    mark = SimBoard().CallLog().size();
    ASSERT_EQ(m->SelChannel(kEncChannelCable | 13, &info), S_OK);
    EXPECT_TRUE(HasCall(CallsSince(mark), "AVER_SetFreq 109250"));
    EXPECT_EQ(info.flags, 256u | 1u);
    EXPECT_EQ(info.frequency, 109250000u);
    VREncChannelInfo current{0, 0, 0};
    ASSERT_EQ(m->GetBoardParameter(&current), S_OK);
    EXPECT_EQ(current.channel, 13u);
    EXPECT_EQ(current.flags & 1u, 1u);
    EXPECT_EQ(current.frequency, 109250000u);
}

// An entry moved to a carrier without a station gives no signal; the
// station's carrier gives it back.
TEST(BoardCaptureChannels, CarrierWithoutAStationReportsNoSignal) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    const VREncChannelInfo empty{62, 0, 100000000};
    // Moves the table entry of terrestrial channel 62 to 100 MHz. The board is tuned to it only by
    // the SelChannel that follows.
    ASSERT_EQ(m->SetBoardParameter(&empty), S_OK);
    VREncChannelInfo info;
    const HRESULT tuned = m->SelChannel(62, &info);
    // The entry is put back before tuned is asserted: a failing ASSERT leaves the test at once and
    // would skip the restore.
    const VREncChannelInfo restore{62, 0, DefaultChannelFrequency(false, 62)};
    ASSERT_EQ(m->SetBoardParameter(&restore), S_OK);
    ASSERT_EQ(tuned, S_OK);
    EXPECT_EQ(info.frequency, 100000000u);
    VREncStatus status;
    ASSERT_EQ(m->GetEncStatus(&status), S_OK);
    // The restore changed only the entry. The board stays on 100 MHz until the next SelChannel, so
    // it still reports no signal, and does so as a flag, not as an error.
    EXPECT_EQ(status.flags, kEncStatusNoSignal);
    EXPECT_EQ(status.error, 0u);

    ASSERT_EQ(m->SelChannel(13, &info), S_OK);
    // The board needs a moment to lock on to the station, so the status is polled up to 200 times,
    // 5 ms apart, about one second in all. A failing query ends the loop early.
    for (int i = 0; i < 200 && m->GetEncStatus(&status) == S_OK && status.flags != 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(status.flags, 0u);
}

// ---- states ----

TEST(BoardCaptureLifecycle, SettingsWaitForTheBoardAndStatesFollowTheCalls) {
    // Walks one module through all its states in order. Each part relies on what the earlier ones
    // left behind: the kept settings, the loaded filters and then the state, so parts cannot be
    // moved around.
    ModuleUnderTest m;
    EXPECT_EQ(m->Reserved11(), E_NOTIMPL);
    EXPECT_EQ(m->Reserved12(), E_NOTIMPL);
    EXPECT_EQ(m->Reserved25(1, 2, 3, 4), E_NOTIMPL);
    EXPECT_EQ(EncoderState(m.get()), kEncStateNotInitialised);
    EXPECT_EQ(m->TerminateEncoder(), E_FAIL);
    EXPECT_TRUE(m.Traced("ERROR ---> TerminateEncoder()"));
    EXPECT_EQ(m->StartEncoder(), E_FAIL);

    // Before the filters are loaded a channel, a sound mode and the picture
    // are only kept.
    size_t mark = SimBoard().CallLog().size();
    VREncChannelInfo info{0, 0x100, 0};
    ASSERT_EQ(m->SelChannel(kEncChannelCable | 30, &info), S_OK);
    EXPECT_EQ(info.channel, 30u);
    // The 0x100 that info held before the call, with the cable bit added.
    EXPECT_EQ(info.flags, 0x101u);
    ASSERT_EQ(m->SetAudioMode(2), S_OK);
    const VREncColorParam color{0, 100, 70, 60, 5};
    ASSERT_EQ(m->SetColorParam(&color, nullptr), S_OK);
    const int32_t volume = -3000;
    int32_t volume_now = 0;
    ASSERT_EQ(m->SetAudioVolume(&volume, &volume_now), S_OK);
    // Without the board the volume comes back exactly as given; once the filters are loaded it is
    // read from the board and rounded to its steps.
    EXPECT_EQ(volume_now, -3000);
    EXPECT_TRUE(CallsSince(mark).empty());

    ASSERT_NO_FATAL_FAILURE(m.Load());
    EXPECT_EQ(EncoderState(m.get()), kEncStateNotInitialised);
    // A second Initialize only replaces the sink.
    mark = SimBoard().CallLog().size();
    ASSERT_EQ(m->Initialize(0x80000002u, "Software\\kiso\\encoder", nullptr), S_OK);
    EXPECT_FALSE(HasCall(CallsSince(mark), "AVER_HWInit"));

    // InitializeEncoder hands over what was kept: the cable channel 30
    // (265.25 MHz), the picture and the volume.
    mark = SimBoard().CallLog().size();
    ASSERT_EQ(m->InitializeEncoder(), S_OK);
    const auto calls = CallsSince(mark);
    EXPECT_TRUE(HasCall(calls, "AVER_SetFreq 265250"));
    EXPECT_TRUE(HasCall(calls, "SetPicture 0 100"));
    EXPECT_TRUE(HasCall(calls, "SetPicture 2 5"));
    EXPECT_TRUE(HasCall(calls, "AVER_SetVolume " + std::to_string(VolumeToBoard(-3000))));
    // The sound mode is the one kept setting that InitializeEncoder does not hand over; it waits
    // for StartEncoder.
    EXPECT_FALSE(HasCall(calls, "AVER_SetTVAudioMode 32"));
    EXPECT_EQ(EncoderState(m.get()), kEncStateInitialised);
    // TerminateEncoder succeeds in this state, and the StartEncoder below still works without
    // another InitializeEncoder.
    EXPECT_EQ(m->TerminateEncoder(), S_OK);

    // StartEncoder applies the kept sound mode (2: the second language).
    mark = SimBoard().CallLog().size();
    ASSERT_EQ(m->StartEncoder(), S_OK);
    EXPECT_TRUE(HasCall(CallsSince(mark), "AVER_SetTVAudioMode 32"));
    EXPECT_EQ(EncoderState(m.get()), kEncStateEncoding);
    // While encoding, sound modes reach the board at once; mode 1 is stereo
    // with the main language.
    mark = SimBoard().CallLog().size();
    ASSERT_EQ(m->SetAudioMode(1), S_OK);
    // The whole log is compared, so an extra call or another order fails too. Mode 1 takes two
    // settings, 2 and then 16, and each appears twice: as the AVER_ call and as the SetTvSoundMode
    // call after it.
    EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"AVER_SetTVAudioMode 2", "SetTvSoundMode 2",
                                                          "AVER_SetTVAudioMode 16", "SetTvSoundMode 16"}));
    EXPECT_EQ(m->SetAudioMode(9), E_FAIL);
    EXPECT_TRUE(m.Traced(StepLine("SetAudioMode", 2, E_FAIL)));
    uint32_t mode = 0, received = 99;
    ASSERT_EQ(m->GetAudioMode(&mode, &received), S_OK);
    // GetAudioMode reports the mode last asked for, even a refused one, so the 9 from above comes
    // back.
    EXPECT_EQ(mode, 9u);
    // What is received depends on the board, so the test only asks that the marker 99 was
    // overwritten.
    EXPECT_NE(received, 99u);
    // Sources and encoding parameters are refused while encoding.
    const uint32_t source = 0;
    const VREncVideoParam video = VideoParam(2);
    const VREncAudioParam audio{0, 224000, 2, 0};
    // All three values are acceptable in themselves, so the state alone causes the refusals. It is
    // checked at step 1, before any field is looked at.
    EXPECT_EQ(m->SetVideoSource(&source, nullptr), E_FAIL);
    EXPECT_EQ(m->SetVideoParam(&video, nullptr), E_FAIL);
    EXPECT_EQ(m->SetAudioParam(&audio, nullptr), E_FAIL);
    EXPECT_TRUE(m.Traced(StepLine("SetVideoParam", 1, E_FAIL)));

    // Cleared so that the absence of an error line speaks for this StopEncoder; the second one,
    // with nothing to stop, must then write it.
    m.ClearLines();
    EXPECT_EQ(m->StopEncoder(), S_OK);
    EXPECT_FALSE(m.Traced("ERROR ---> StopEncoder()"));
    EXPECT_EQ(EncoderState(m.get()), kEncStateInitialised);
    EXPECT_EQ(m->StopEncoder(), S_OK);  // not encoding: still 0
    EXPECT_TRUE(m.Traced("ERROR ---> StopEncoder()"));
    // Matched as the module writes it, spelling included; changing the words here alone would fail
    // the test.
    EXPECT_TRUE(m.Traced("      ---> but conitue"));
    EXPECT_EQ(EncoderState(m.get()), kEncStateInitialised);
}

TEST(BoardCaptureLifecycle, PictureVolumeAndOptionsReachTheBoardOnceLoaded) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    size_t mark = SimBoard().CallLog().size();
    const VREncColorParam color{-1, 90, 80, 70, -3};
    VREncColorParam now{-7, 0, 0, 0, 0};
    ASSERT_EQ(m->SetColorParam(&color, &now), S_OK);
    // The picture numbers do not follow the order of the struct: brightness is 0, contrast 1,
    // saturation 3 and hue 2, and hue is sent last. The reserved -1 is neither refused nor sent.
    EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"SetPicture 0 90", "SetPicture 1 80", "SetPicture 3 70",
                                                          "SetPicture 2 -3"}));
    EXPECT_EQ(now.reserved, -7);  // not written
    EXPECT_EQ(now.brightness, 90);
    EXPECT_EQ(now.contrast, 80);
    EXPECT_EQ(now.saturation, 70);
    EXPECT_EQ(now.hue, -3);

    mark = SimBoard().CallLog().size();
    const int32_t volume = -2000;
    int32_t volume_now = 0;
    ASSERT_EQ(m->SetAudioVolume(&volume, &volume_now), S_OK);
    EXPECT_TRUE(HasCall(CallsSince(mark), "AVER_SetVolume 2"));
    EXPECT_TRUE(HasCall(CallsSince(mark), "AVER_GetVolume"));
    // The result comes from AVER_GetVolume, not from the value passed in, so it is the board's
    // step 2 converted back and may differ a little from -2000.
    EXPECT_EQ(volume_now, VolumeFromBoard(2));  // as read back

    mark = SimBoard().CallLog().size();
    const uint32_t both = 3;
    VREncVideoOptions options;
    ASSERT_EQ(m->SetVideoOption(&both, &options), S_OK);
    // The options are asked for first, then set, then read back. Each AVER_ entry is followed by
    // the call it leads to, where option 2 belongs to 3DYC and option 3 to the ghost reducer.
    EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"AVER_Is3DYCGRAvailable", "OptionsAvailable",
                                                          "AVER_Set3DYC 1", "SetOption 2 1",
                                                          "AVER_SetGhostReducer 1", "SetOption 3 1", "AVER_Get3DYC",
                                                          "GetOption 2", "AVER_GetGhostReducer", "GetOption 3"}));
    EXPECT_EQ(options.options, 3u);
    EXPECT_EQ(options.zero1, 0u);
}

// ---- injected failures ----

// A failing board call ends its operation with that step's result, writes
// the step, and leaves the state as it was.
TEST(BoardCaptureFailures, EachBoardCallEndsItsOperationAtItsStep) {
    // One row makes one board call fail during one operation. The state matters only for calls
    // that reach the board later than after loading.
    struct Case {
        const char* call;
        const char* op;
        int step;
        std::function<HRESULT(IVREncoder*)> run;
        uint32_t state = kEncStateNotInitialised;  // before and after
    };
    const auto init = [](IVREncoder* e) { return e->InitializeEncoder(); };
    const auto sel = [](IVREncoder* e) { return e->SelChannel(5, nullptr); };
    const auto volume = [](IVREncoder* e) {
        const int32_t v = -1000;
        return e->SetAudioVolume(&v, nullptr);
    };
    const auto color = [](IVREncoder* e) {
        const VREncColorParam c{0, 1, 2, 3, 4};
        return e->SetColorParam(&c, nullptr);
    };
    const auto option = [](IVREncoder* e) {
        const uint32_t bits = 1;
        return e->SetVideoOption(&bits, nullptr);
    };
    // Needs the encoding state: before that a sound mode is only kept, and there would be no board
    // call to fail.
    const auto sound = [](IVREncoder* e) { return e->SetAudioMode(3); };
    // InitializeEncoder makes four SetPicture calls, steps 4 to 7; failing them by name stops it
    // at the first, hence 4 and then 8 for the volume. Both GOP calls share step 11. The ghost
    // reducer comes before 3DYC in InitializeEncoder but after it in SetVideoOption.
    const Case cases[] = {
        {"SetInput", "InitializeEncoder", 2, init},
        {"AVER_SetFreq", "InitializeEncoder", 3, init},
        {"SetPicture", "InitializeEncoder", 4, init},
        {"AVER_SetVolume", "InitializeEncoder", 8, init},
        {"AVER_SetTVSystem", "InitializeEncoder", 9, init},
        {"AVER_SetStreamType", "InitializeEncoder", 10, init},
        {"AVER_SetClosedGOP", "InitializeEncoder", 11, init},
        {"AVER_SetGOPStructure", "InitializeEncoder", 11, init},
        {"AVER_SetVideoResolution", "InitializeEncoder", 12, init},
        {"AVER_SetVideoBitRate", "InitializeEncoder", 13, init},
        {"AVER_SetAudioSampleRate", "InitializeEncoder", 14, init},
        {"AVER_SetAudioBitRate", "InitializeEncoder", 15, init},
        {"AVER_SetAudioMode", "InitializeEncoder", 16, init},
        {"AVER_SetGhostReducer", "InitializeEncoder", 17, init},
        {"AVER_Set3DYC", "InitializeEncoder", 18, init},
        {"AVER_SetFreq", "SelChannel", 1, sel},
        {"AVER_SetVolume", "SetAudioVolume", 1, volume},
        {"AVER_GetVolume", "SetAudioVolume", 2, volume},
        {"SetPicture", "SetColorParam", 1, color},
        {"AVER_Set3DYC", "SetVideoOption", 1, option},
        {"AVER_SetGhostReducer", "SetVideoOption", 2, option},
        {"AVER_Get3DYC", "SetVideoOption", 3, option},
        {"AVER_GetGhostReducer", "SetVideoOption", 4, option},
        {"AVER_SetTVAudioMode", "SetAudioMode", 3, sound, kEncStateEncoding},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " in " + c.op);
        ModuleUnderTest m;
        ASSERT_NO_FATAL_FAILURE(m.Load());
        // Relies on the order of the state values: encoding is above initialised, so a row that
        // wants encoding passes through InitializeEncoder first.
        if (c.state >= kEncStateInitialised) {
            ASSERT_EQ(m->InitializeEncoder(), S_OK);
        }
        if (c.state == kEncStateEncoding) {
            ASSERT_EQ(m->StartEncoder(), S_OK);
        }
        // Channel 0 asks for the current channel. It is compared again after the failure, which
        // matters most for the SelChannel row: channel 5 must not become current when its tuning
        // fails.
        VREncChannelInfo before{0, 0, 0};
        m->GetBoardParameter(&before);
        HRESULT hr;
        {
            // The failure lasts only for this block, so the calls that prepare the state and those
            // that check it afterwards work normally.
            FailingCalls failing({c.call});
            hr = c.run(m.get());
        }
        EXPECT_EQ(hr, E_FAIL);
        EXPECT_TRUE(m.Traced(StepLine(c.op, c.step, E_FAIL)));
        EXPECT_EQ(EncoderState(m.get()), c.state);
        VREncChannelInfo channel{0, 0, 0};
        m->GetBoardParameter(&channel);
        EXPECT_EQ(channel.channel, before.channel);
    }
}

// The exceptions to the rule of the test above: these failures are passed over and the operation
// still returns S_OK.
TEST(BoardCaptureFailures, StartAndOptionsOutliveTheirOptionalCalls) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    {
        // Without the options' answer InitializeEncoder leaves them alone.
        FailingCalls failing({"AVER_Is3DYCGRAvailable"});
        const size_t mark = SimBoard().CallLog().size();
        ASSERT_EQ(m->InitializeEncoder(), S_OK);
        const auto calls = CallsSince(mark);
        EXPECT_FALSE(HasCall(calls, "AVER_Set3DYC 0"));
        EXPECT_FALSE(HasCall(calls, "AVER_SetGhostReducer 0"));
        // and SetVideoOption keeps what it had.
        const uint32_t bits = 3;
        VREncVideoOptions now;
        ASSERT_EQ(m->SetVideoOption(&bits, &now), S_OK);
        // Bits 3 were asked for and the call returned S_OK, but the options read back are still 0.
        EXPECT_EQ(now.options, 0u);
    }
    {
        // The sound mode of a start failing leaves the encoder running.
        FailingCalls failing({"AVER_SetTVAudioMode"});
        ASSERT_EQ(m->StartEncoder(), S_OK);
        // Two lines are written, one by the sound mode step itself and one by StartEncoder around
        // it, yet the start succeeds. Called directly, SetAudioMode returns the same failure to
        // its caller.
        EXPECT_TRUE(m.Traced(StepLine("SetAudioMode", 3, E_FAIL)));
        EXPECT_TRUE(m.Traced(StepLine("StartEncoder", 3, E_FAIL)));
        EXPECT_EQ(EncoderState(m.get()), kEncStateEncoding);
    }
}

TEST(BoardCaptureFailures, InitializeFailsWithoutTheBoardOrItsLibrary) {
    {
        ModuleUnderTest m;
        FailingCalls failing({"AVER_HWInit"});
        EXPECT_EQ(m->Initialize(0x80000002u, "k", nullptr), E_FAIL);
        // Initialize writes its own form of the line, with ret instead of hr and single spaces, so
        // StepLine does not fit here.
        EXPECT_TRUE(m.Traced("ERROR ---> Initialize() step=1 ret=1"));
    }
    {
        // Declared before the module and so destroyed after it: the folder exists for as long as
        // the module may look into it. It is empty, so there is no library to load.
        testing::TempHome empty;
        ModuleUnderTest m;
        m.module()->SetBoardLibraryFolder(empty.path());
        EXPECT_EQ(m->Initialize(0x80000002u, "k", nullptr), E_FAIL);
        // The module lives on without a board library: its calls fail.
        VREncStatus status;
        EXPECT_EQ(m->GetEncStatus(&status), E_FAIL);
        // The query fails, but the status is filled in all the same, so a caller that reads only
        // the struct sees the error.
        EXPECT_EQ(status.error, kEncStatusQueryFailed);
        EXPECT_EQ(m->InitializeEncoder(), E_FAIL);
    }
    // A failed HWInit is tried again by the next Initialize.
    ModuleUnderTest m;
    {
        // m is declared outside this block, so the Initialize that succeeds afterwards runs on the
        // same object that has just failed.
        FailingCalls failing({"AVER_HWInit"});
        EXPECT_EQ(m->Initialize(0x80000002u, "k", nullptr), E_FAIL);
    }
    EXPECT_EQ(m->Initialize(0x80000002u, "k", nullptr), S_OK);
}

// The filters released, what needs them fails instead of reaching for them.
TEST(BoardCaptureFailures, CallsAfterReleaseGraphFailCleanly) {
    ModuleUnderTest m;
    ASSERT_NO_FATAL_FAILURE(m.Load());
    ASSERT_EQ(m->ReleaseGraph(m.graph.get()), S_OK);
    EXPECT_EQ(m.graph->FilterCount(), 0);
    EXPECT_EQ(m->InitializeEncoder(), E_FAIL);
    // Step 2 sets the crossbar input, the first step to need a loaded filter.
    EXPECT_TRUE(m.Traced(StepLine("InitializeEncoder", 2, E_FAIL)));
    const VREncColorParam color{0, 1, 2, 3, 4};
    // A released module is not back in its first state: before any loading the same call keeps the
    // colours and returns S_OK.
    EXPECT_EQ(m->SetColorParam(&color, nullptr), E_FAIL);
    VREncStatus status;
    EXPECT_EQ(m->GetEncStatus(&status), E_FAIL);
    EXPECT_EQ(status.error, kEncStatusQueryFailed);
    EXPECT_TRUE(m.Traced(StepLine("GetEncStatus", 1, E_FAIL)));
}

}  // namespace
}  // namespace kiso::vr::board_capture_test

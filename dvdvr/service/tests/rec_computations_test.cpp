// The recording computations over a stand-in for the engine's queries.
#include <gtest/gtest.h>

#include <cstring>

#include "dvdvr/service/core/rec_computations.h"
#include "vr/vr_service.h"

namespace vr::service {
namespace {

// What the stand-in disc information query answers, and how often it ran.
struct DiscInfoScript {
    int32_t result = 0;
    uint32_t flags = 0;
    uint32_t sectors = 0;
    int calls = 0;
    // Starts at -1, so a test can tell that no query has run yet from a query made with rate 0.
    int32_t lastRate = -1;
};
DiscInfoScript g_disc;

int32_t ScriptedDiscInfo(VrDiscHandle*, int32_t, int32_t maxRate, int32_t aveRate, void* info, void*) {
    ++g_disc.calls;
    // Both rates are expected to be the same, so one field records them. A call with two different
    // rates stores -2, which matches no rate in the table and fails the comparison there.
    g_disc.lastRate = maxRate == aveRate ? maxRate : -2;
    // A scripted failure leaves the info buffer unwritten, so the caller has no disc figures to
    // work from.
    if (g_disc.result != 0) return g_disc.result;
    auto* b = static_cast<uint8_t*>(info);
    Put32(b, 16, g_disc.flags);
    Put32(b, 44, g_disc.sectors);
    return 0;
}

class RecComputations : public ::testing::Test {
protected:
    void SetUp() override {
        // The script is a global shared by the tests, so its call count and failure code must be
        // cleared before each one.
        g_disc = {};
        disc = reinterpret_cast<VrDiscHandle*>(&state);  // any handle: the query is the stand-in
        state.totalBitRate = 4000000;
    }
    int32_t Remaining(int32_t& seconds, bool recording = false) {
        return RemainingRecordableTime(state, disc, false, recording, seconds, ScriptedDiscInfo);
    }
    ServiceState state;
    VrDiscHandle* disc = nullptr;
};

// The free space is the sectors beyond the reserve, at 2 KiB or 16384 bits each. For 2000000
// sectors that is 1943680, which gives 3887360 KiB, and 1943680 x 16384 / 9500000 = 3352.1, cut to
// 3352 seconds.
TEST_F(RecComputations, RemainingTimeTable) {
    struct Case {
        uint32_t sectors, flags, rate;
        int32_t result, seconds;
        uint32_t freeKiB;
    } cases[] = {
        {56320, 0, 4000000, kOk, 0, 0},                      // exactly the reserve
        {1000, 0, 4000000, kOk, 0, 0},                       // below it
        {56321, 0, 4000000, kOk, 0, 2},                      // one sector above
        {56320 + 250000, 0, 4000000, kOk, 1024, 500000},     // 250000 x 16384 / 4000000
        {2000000, 0, 9500000, kOk, 3352, 3887360},           // rounds down
        {2000000, 1, 4000000, kWriteProtected, 0, 0},        // write-protected
        {2000000, 0, 0, kInvalidParameter, 0, 3887360},      // no bit rate: no division
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sectors << " " << c.flags << " " << c.rate);
        // Empties the cache slots. Without this a row would get the seconds kept from the row
        // before and never reach the disc query.
        state.remainingSeconds.fill(-1);
        state.freeSpaceKiB = 12345;
        state.totalBitRate = c.rate;
        g_disc.sectors = c.sectors;
        g_disc.flags = c.flags;
        // Neither -7 nor the 12345 above is an expected value, so a match proves that both outputs
        // were written, on the refused rows too.
        int32_t seconds = -7;
        EXPECT_EQ(Remaining(seconds), c.result);
        EXPECT_EQ(seconds, c.seconds);
        EXPECT_EQ(state.freeSpaceKiB, c.freeKiB);
        EXPECT_EQ(g_disc.lastRate, int32_t(c.rate));
    }
}

TEST_F(RecComputations, RemainingTimeCachedPerModeUntilARecordingRuns) {
    g_disc.sectors = 56320 + 250000;
    int32_t seconds = 0;
    ASSERT_EQ(Remaining(seconds), kOk);
    ASSERT_EQ(seconds, 1024);
    // The disc now has room for 500000 x 16384 / 4000000 = 2048 seconds, so an answer of 1024 can
    // only come from the cache.
    g_disc.sectors = 56320 + 500000;
    EXPECT_EQ(Remaining(seconds), kOk);
    EXPECT_EQ(seconds, 1024);  // from the cache
    EXPECT_EQ(g_disc.calls, 1);
    // Another mode has its own slot; modes above 3 share the fifth.
    state.recordingMode = 7;
    EXPECT_EQ(Remaining(seconds), kOk);
    EXPECT_EQ(seconds, 2048);
    state.recordingMode = 9;
    EXPECT_EQ(Remaining(seconds), kOk);
    EXPECT_EQ(g_disc.calls, 2);
    EXPECT_EQ(state.remainingSeconds[4], 2048);
    // While recording every query asks the disc.
    state.recordingMode = 0;
    // The slot of mode 0 still holds 1024. The answer of 2048 and the count going from 2 to 4 show
    // that recording bypasses it.
    EXPECT_EQ(Remaining(seconds, true), kOk);
    EXPECT_EQ(Remaining(seconds, true), kOk);
    EXPECT_EQ(g_disc.calls, 4);
    EXPECT_EQ(seconds, 2048);
}

TEST_F(RecComputations, RemainingTimeWithoutDiscOrWhenTheEngineFails) {
    state.remainingSeconds[0] = 99;
    int32_t seconds = -1;
    g_disc.result = -2;
    // Recording forces the query although slot 0 is filled, so the failure is really met.
    EXPECT_EQ(Remaining(seconds, true), kInvalidParameter);  // mapped
    EXPECT_EQ(seconds, 99);                                  // the kept value
    EXPECT_EQ(state.remainingSeconds[0], 99);
    disc = nullptr;
    // Slot 0 still holds 99 here, yet without a disc the answer is 0 seconds and not the kept
    // value.
    EXPECT_EQ(Remaining(seconds), kNoDiscForRemainingTime);
    EXPECT_EQ(seconds, 0);
}

// The limits are midpoints of neighbouring totals: (2200000 + 4400000) / 2 = 3300000 and (4400000
// + 9000000) / 2 = 6700000. The rows sit on each side of every switch, so an off-by-one comparison
// shows.
TEST(RecComputationsSettings, RowsByRequestedRate) {
    // LP, SP, XP, XP2: {total, peak, average, audio}.
    const BitrateRows rows{{{2200000, 4000000, 1900000, 128000},
                            {4400000, 6000000, 4000000, 192000},
                            {9000000, 9800000, 8400000, 256000},
                            {7000000, 8000000, 6500000, 224000}}};
    // m1 = 3300000, m2 = 6700000.
    struct Case {
        uint32_t rate;
        int32_t result;
        uint32_t resolution, peak, audio;
    } cases[] = {
        {1999999, kInvalidParameter, 0, 0, 0},
        {2000000, kOk, 2, 4000000, 128000},   // LP
        {2200000, kOk, 2, 4000000, 128000},   // LP total itself
        {2200001, kOk, 2, 4000000, 192000},   // SP audio, LP peak
        {3299999, kOk, 2, 4000000, 192000},
        {3300000, kOk, 1, 6000000, 192000},   // SP
        {6699999, kOk, 1, 6000000, 192000},
        {6700000, kOk, 1, 8000000, 224000},   // XP2 up to its total
        {7000000, kOk, 1, 8000000, 224000},
        {7000001, kOk, 1, 9800000, 256000},   // XP
        {9500000, kOk, 1, 9800000, 256000},
        {9500001, kInvalidParameter, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EncoderSettings s;
        EXPECT_EQ(ChooseEncoderSettings(rows, c.rate, s), c.result);
        if (c.result != kOk) continue;
        EXPECT_EQ(s.resolution, c.resolution);
        EXPECT_EQ(s.peakVideo, c.peak);
        EXPECT_EQ(s.audio, c.audio);
        // The average follows the requested rate, not the average column of the rows. For 2000000
        // it is 2000000 x 100 / 105 = 1904761, less 128000 audio = 1776761, rounded down to
        // 1776400.
        EXPECT_EQ(s.averageVideo, (uint64_t(c.rate) * 100 / 105 - c.audio) / 400 * 400);
        EXPECT_EQ(s.averageVideo % 400, 0u);
    }
}

// What the stand-in recording status query answers.
struct StatusScript {
    int32_t result = 0;
    uint32_t state = 0;
    uint32_t extra = 0;
};
StatusScript g_status;

// Status and extra word are filled in even when the scripted result is a failure, so a caller that
// ignored the result would see bit 16 and be caught.
int32_t ScriptedStatus(VrRecResource*, PiStatusRecord* status, void* extra) {
    status->state = g_status.state;
    Put32(static_cast<uint8_t*>(extra), 0, g_status.extra);
    return g_status.result;
}

TEST(RecComputationsStatus, BitSixteenInTheEncodingStates) {
    VrRecResource* rec = reinterpret_cast<VrRecResource*>(&g_status);
    for (uint32_t s = 0; s <= 20; ++s) {
        const bool encodingState = s == 2 || (s >= 4 && s <= 12) || s == 16 || s == 17;
        g_status = {0, s, 0x10000};
        EXPECT_EQ(EncoderStatusBit(rec, true, ScriptedStatus), encodingState ? 1u : 0u) << s;
        g_status = {0, s, 0xFFFEFFFF};  // every bit but 16
        EXPECT_EQ(EncoderStatusBit(rec, true, ScriptedStatus), 0u) << s;
    }
    g_status = {-2, 8, 0x10000};
    EXPECT_EQ(EncoderStatusBit(rec, true, ScriptedStatus), 0u);
    g_status = {0, 8, 0x10000};
    EXPECT_EQ(EncoderStatusBit(rec, false, ScriptedStatus), 0u);
    EXPECT_EQ(EncoderStatusBit(nullptr, true, ScriptedStatus), 0u);
}

}  // namespace
}  // namespace vr::service

// The viewer's volume and mute on the mixer's playback line, the forced
// mute, and the audio-mode cycle with its labels.
#include <gtest/gtest.h>

#include <poll.h>

#include "platform/mixer/fake_mixer.h"
#include "tv/app/engine_state.h"
#include "tv/app/viewer_mixer.h"
#include "tv/app/voice_mode_selector.h"

namespace kiso::tvapp {
namespace {

// The fake is a member, so it exists before the constructor body opens the line and is still alive
// when the destructor body closes it. The forced mute is dropped before the close, so a test that
// returns early does not hand it to the next rig.
struct MixerRig {
    mixer::FakeMixer fake;
    // The 10 is the number of volume steps. EXPECT is used because googletest's fatal assertions
    // cannot stand in a constructor.
    MixerRig() { EXPECT_EQ(InitMixer(0, 10), 1); }
    ~MixerRig() {
        SetForcedMute(0);
        CloseMixer();
    }
    uint32_t Volume() { return fake.Snapshot().volume; }
    void SetVolume(uint32_t v) {
        fake.Change([v](auto& s) { s.volume = v; });
    }
};

// Polls with a zero timeout, so it answers at once and consumes nothing. poll ignores a negative
// descriptor, which would read as false here, so the caller asserts the descriptor first.
bool Readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(MixerLine, VolumeStepsOnTheLine) {
    MixerRig rig;
    // 10 steps of 65535: a step is 6553.
    rig.SetVolume(65535);
    EXPECT_EQ(GetVolumeLevel(), 10);
    EXPECT_EQ(VolumeUp(), 1);
    EXPECT_EQ(rig.Volume(), 65535u);  // at the top nothing changes
    EXPECT_EQ(VolumeDown(), 1);
    // Level 10 goes down to 9, and the line gets 9 * 6553 = 58977.
    EXPECT_EQ(rig.Volume(), 9u * 6553);
    EXPECT_EQ(VolumeUp(), 1);
    // Going back up gives 65530, five short of 65535, because the step has no fraction.
    EXPECT_EQ(rig.Volume(), 10u * 6553);
    rig.SetVolume(100);  // level 0
    EXPECT_EQ(VolumeDown(), 1);
    EXPECT_EQ(rig.Volume(), 0u);
    EXPECT_EQ(VolumeUp(), 1);
    EXPECT_EQ(rig.Volume(), 6553u);
}

TEST(MixerLine, ForcedMuteWinsAndRestoresWhatItFound) {
    for (bool muted_before : {false, true}) {
        SCOPED_TRACE(muted_before);
        MixerRig rig;
        // Has to come before the forced mute, which would swallow it.
        MixerLineSetMute(muted_before);
        rig.SetVolume(3 * 6553);
        EXPECT_EQ(SetForcedMute(1), 1);
        EXPECT_EQ(IsForcedMute(), 1);
        EXPECT_TRUE(rig.fake.Snapshot().muted);
        // Mute and volume requests are swallowed and answer success.
        EXPECT_EQ(MixerLineSetMute(0), 1);
        EXPECT_EQ(VolumeUp(), 1);
        EXPECT_EQ(VolumeDown(), 1);
        EXPECT_TRUE(rig.fake.Snapshot().muted);
        EXPECT_EQ(rig.Volume(), 3u * 6553);
        // Recording the state again here would note the forced mute itself, and the pass that
        // began unmuted would stay muted after the release.
        EXPECT_EQ(SetForcedMute(1), 1);  // taken again: the found state is kept
        EXPECT_EQ(SetForcedMute(0), 0);
        EXPECT_EQ(rig.fake.Snapshot().muted, muted_before);
        EXPECT_EQ(IsForcedMute(), 0);
        EXPECT_EQ(SetForcedMute(0), 0);  // not held: nothing
        EXPECT_EQ(rig.fake.Snapshot().muted, muted_before);
    }
}

TEST(MixerLine, ChangesAreSeenOnTheDescriptor) {
    MixerRig rig;
    const int fd = MixerChangeFd();
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(Readable(fd));
    rig.SetVolume(1000);  // another program
    EXPECT_TRUE(Readable(fd));
    // Without this the descriptor stays readable, and the viewer's own change below could not be
    // told from the earlier one.
    MixerTakeChanges();
    EXPECT_FALSE(Readable(fd));
    MixerLineSetMute(1);
    EXPECT_TRUE(Readable(fd));
    EXPECT_EQ(MixerLineGetMute(), 1);
}

TEST(MixerLine, WithoutALineNothingOpens) {
    mixer::FakeMixer fake;
    // Set before InitMixer, which then answers 0. MixerRig cannot be used here because it expects
    // 1.
    fake.Change([](auto& s) { s.line_result = mixer::kNoDevice; });
    EXPECT_EQ(InitMixer(0, 10), 0);
    EXPECT_EQ(MixerChangeFd(), -1);
    EXPECT_EQ(VolumeUp(), 0);
    EXPECT_EQ(MixerLineGetMute(), 0);
}

// The selector asks for the engine mode and the broadcast's mode through callbacks, so a test only
// assigns the fields. The callbacks hold this, so a rig must not be copied or moved.
struct VoiceRig {
    int mode = kEngineLive;
    int best = 0;
    CVoiceModeSelector voice{[this] { return mode; }, [this] { return best; }};
};

TEST(VoiceMode, LiveFollowsTheBroadcast) {
    VoiceRig r;
    r.best = 8;  // stereo keeps answering stereo
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.voice.NextVoiceMode(), 8);
    EXPECT_STREQ(r.voice.GetVoiceModeLabel(), "ステレオ");

    r.best = 3;  // bilingual: 2, 3, 1, 2 from main sound
    std::vector<int> got;
    for (int i = 0; i < 4; ++i) got.push_back(r.voice.NextVoiceMode());
    EXPECT_EQ(got, (std::vector<int>{2, 3, 1, 2}));
    EXPECT_STREQ(r.voice.GetVoiceModeLabel(), "副音声");

    r.best = 0;  // not reported: no stepping
    EXPECT_EQ(r.voice.NextVoiceMode(), 2);
    EXPECT_EQ(r.voice.NextVoiceMode(), 2);
}

TEST(VoiceMode, TimeshiftAndFilePlayKeepTheirOwn) {
    VoiceRig r;
    r.best = 3;
    r.voice.NextVoiceMode();  // live: 2, and timeshift follows
    r.mode = kEngineTimeshift;
    EXPECT_EQ(r.voice.GetCurrentVoiceMode(), 2);
    EXPECT_EQ(r.voice.NextVoiceMode(), 3);
    EXPECT_STREQ(r.voice.GetVoiceModeLabel(), "主＋副／ステレオ");
    r.mode = kEngineFilePlay;
    // File play is still at 1, although live stepped to 2 and timeshift to 3.
    EXPECT_EQ(r.voice.GetCurrentVoiceMode(), 1);
    EXPECT_STREQ(r.voice.GetVoiceModeLabel(), "主音声／モノラル");
    EXPECT_EQ(r.voice.NextVoiceMode(), 2);
    EXPECT_EQ(r.voice.SetCurrentVoiceMode(8), 1);
    EXPECT_EQ(r.voice.GetCurrentVoiceMode(), 8);
    r.mode = kEngineTiles;
    // Tiles read the live index, not the 8 just set for file play.
    EXPECT_EQ(r.voice.GetCurrentVoiceMode(), 3);  // the live index stepped with timeshift

    r.mode = kEngineLive;
    r.best = 4;
    // With 4 reported in live, the sync takes timeshift from 3 back to 1.
    r.voice.SyncTimeShiftVoiceMode();
    r.mode = kEngineTimeshift;
    EXPECT_EQ(r.voice.GetCurrentVoiceMode(), 1);
    // A mode without a label gives null, not an empty string.
    EXPECT_EQ(CVoiceModeSelector::LabelOf(5, false), nullptr);
}

}  // namespace
}  // namespace kiso::tvapp

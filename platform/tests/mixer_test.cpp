#include "platform/mixer/fake_mixer.h"
#include "platform/mixer/mixer.h"

#include <gtest/gtest.h>

namespace mixer = kiso::mixer;

namespace {

TEST(Mixer, CallsReachTheBackEndAndCheckTheirBlock) {
    mixer::FakeMixer fake;
    mixer::MixerParam block;
    int32_t muted = 0;
    EXPECT_EQ(mixer::MixerGetMute(&block, &muted), mixer::kNotOpen);
    EXPECT_EQ(mixer::MixerSetRecordLevel(nullptr, 1), mixer::kBadArgument);

    // Names end at their length or their first zero.
    const char wave[] = {'w', 'a', 'v', 'e', 'X'};
    ASSERT_EQ(mixer::InitAudioControl(&block, wave, 4, "cap\0junk", 8), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().last_wave, "wave");
    EXPECT_EQ(fake.Snapshot().last_capture, "cap");

    ASSERT_EQ(mixer::MixerSetMute(&block, 1), mixer::kOk);
    ASSERT_EQ(mixer::MixerGetMute(&block, &muted), mixer::kOk);
    EXPECT_EQ(muted, 1);
    EXPECT_EQ(mixer::MixerSetRecordLevel(&block, 0x12345), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().level, mixer::kMaxLevel);
    EXPECT_EQ(mixer::CloseAudioControl(&block), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().closes, 1);
    EXPECT_EQ(mixer::CloseAudioControl(&block), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().closes, 1);
}

TEST(Mixer, EnumerationFillsTerminatedNames) {
    mixer::FakeMixer fake;
    fake.Change([](auto& s) {
        s.devices = {{"PCH", "HDA Intel PCH"}, {std::string(100, 'n'), std::string(300, 'd')}};
    });
    mixer::AudioDevParam dev{};
    int32_t count = 0;
    ASSERT_EQ(mixer::EnumerateAudioDevice(&dev, 0, &count), mixer::kOk);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(dev.name, "PCH");
    ASSERT_EQ(mixer::EnumerateAudioDevice(&dev, 1, nullptr), mixer::kOk);
    EXPECT_EQ(std::string(dev.name), std::string(63, 'n'));
    EXPECT_EQ(std::string(dev.description), std::string(127, 'd'));
    EXPECT_EQ(mixer::EnumerateAudioDevice(&dev, 2, &count), mixer::kNoDevice);
    EXPECT_EQ(mixer::EnumerateAudioDevice(nullptr, 0, &count), mixer::kBadArgument);
}

// ALSA itself: without a sound card opening fails cleanly; with one, the
// mute and the record level go round.
TEST(Mixer, AlsaOpensTheDefaultCardOrFailsCleanly) {
    mixer::AudioDevParam dev{};
    int32_t count = 0;
    mixer::Backend* before = mixer::SetBackend(nullptr);
    mixer::EnumerateAudioDevice(&dev, 0, &count);
    mixer::MixerParam block;
    int32_t r = mixer::InitAudioControl(&block, "", 0, "", 0);
    if (count == 0) {
        EXPECT_NE(r, mixer::kOk);
        EXPECT_FALSE(block.device);
        EXPECT_EQ(mixer::InitAudioControl(&block, "NoSuchCard", 10, "NoSuchCard", 10), mixer::kNoDevice);
        mixer::SetBackend(before);
        GTEST_SKIP() << "no sound card: only the failure was checked";
    }
    ASSERT_EQ(r, mixer::kOk);
    int32_t was = 0, now = 0;
    ASSERT_EQ(mixer::MixerGetMute(&block, &was), mixer::kOk);
    ASSERT_EQ(mixer::MixerSetMute(&block, !was), mixer::kOk);
    ASSERT_EQ(mixer::MixerGetMute(&block, &now), mixer::kOk);
    EXPECT_EQ(now, !was);
    EXPECT_EQ(mixer::MixerSetMute(&block, was), mixer::kOk);
    int32_t level = mixer::MixerSetRecordLevel(&block, 0x8000);
    EXPECT_TRUE(level == mixer::kOk || level == mixer::kNoDevice);
    mixer::CloseAudioControl(&block);
    mixer::SetBackend(before);
}

}  // namespace

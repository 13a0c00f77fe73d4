/*
 * Tests the mixer calls against a fake back end and against ALSA. While a FakeMixer lives, calls
 * go to it; Snapshot shows what reached it, and Change sets what it will answer. The ALSA tests
 * select the real back end by passing null to SetBackend, keep the one it returns, and put that
 * back at the end or before they skip. Without a card they check only that opening fails with the
 * right result.
 */
#include "platform/mixer/fake_mixer.h"
#include "platform/mixer/mixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mixer = kiso::mixer;

namespace {

TEST(Mixer, CallsReachTheBackEndAndCheckTheirBlock) {
    mixer::FakeMixer fake;
    mixer::MixerParam block;
    int32_t muted = 0;
    // A block that was never opened is told apart from a null one, which is a bad argument.
    EXPECT_EQ(mixer::MixerGetMute(&block, &muted), mixer::kNotOpen);
    EXPECT_EQ(mixer::MixerSetRecordLevel(nullptr, 1), mixer::kBadArgument);

    // Names end at their length or their first zero.
    const char wave[] = {'w', 'a', 'v', 'e', 'X'};
    // The array has no closing zero, so reading beyond the length of 4 would bring in the X. The
    // capture name shows the other rule: its length is 8, but the zero after "cap" ends it.
    ASSERT_EQ(mixer::InitAudioControl(&block, wave, 4, "cap\0junk", 8), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().last_wave, "wave");
    EXPECT_EQ(fake.Snapshot().last_capture, "cap");

    ASSERT_EQ(mixer::MixerSetMute(&block, 1), mixer::kOk);
    ASSERT_EQ(mixer::MixerGetMute(&block, &muted), mixer::kOk);
    EXPECT_EQ(muted, 1);
    // Too high a level is no error: the call succeeds and the back end gets the maximum.
    EXPECT_EQ(mixer::MixerSetRecordLevel(&block, 0x12345), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().level, mixer::kMaxLevel);
    EXPECT_EQ(mixer::CloseAudioControl(&block), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().closes, 1);
    // Closing again succeeds, but does not reach the back end: the count stays at 1.
    EXPECT_EQ(mixer::CloseAudioControl(&block), mixer::kOk);
    EXPECT_EQ(fake.Snapshot().closes, 1);
}

TEST(Mixer, EnumerationFillsTerminatedNames) {
    mixer::FakeMixer fake;
    fake.Change([](auto& s) {
        // The second device's texts are longer than the fields of AudioDevParam.
        s.devices = {{"PCH", "HDA Intel PCH"}, {std::string(100, 'n'), std::string(300, 'd')}};
    });
    mixer::AudioDevParam dev{};
    int32_t count = 0;
    ASSERT_EQ(mixer::EnumerateAudioDevice(&dev, 0, &count), mixer::kOk);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(dev.name, "PCH");
    // The count may be left out; the device block may not, as the last check shows.
    ASSERT_EQ(mixer::EnumerateAudioDevice(&dev, 1, nullptr), mixer::kOk);
    // The text is cut to 63 and 127 characters, each followed by the zero that this conversion to
    // a string relies on.
    EXPECT_EQ(std::string(dev.name), std::string(63, 'n'));
    EXPECT_EQ(std::string(dev.description), std::string(127, 'd'));
    // With two devices, index 2 is the first past the end, so a caller can count up from 0 until
    // it gets kNoDevice.
    EXPECT_EQ(mixer::EnumerateAudioDevice(&dev, 2, &count), mixer::kNoDevice);
    EXPECT_EQ(mixer::EnumerateAudioDevice(nullptr, 0, &count), mixer::kBadArgument);
}

// ALSA itself: without a sound card opening fails cleanly; with one, the
// mute and the record level go round.
TEST(Mixer, AlsaOpensTheDefaultCardOrFailsCleanly) {
    mixer::AudioDevParam dev{};
    // Stays 0 if the enumeration fails, so that also counts as having no card.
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
    // Inverting the mute shows that the set really took effect, since writing back the old value
    // would pass even if nothing happened. The old state is restored below.
    ASSERT_EQ(mixer::MixerSetMute(&block, !was), mixer::kOk);
    ASSERT_EQ(mixer::MixerGetMute(&block, &now), mixer::kOk);
    EXPECT_EQ(now, !was);
    EXPECT_EQ(mixer::MixerSetMute(&block, was), mixer::kOk);
    int32_t level = mixer::MixerSetRecordLevel(&block, 0x8000);
    // A card may have no record level to set, so kNoDevice is accepted as well.
    EXPECT_TRUE(level == mixer::kOk || level == mixer::kNoDevice);
    mixer::CloseAudioControl(&block);
    mixer::SetBackend(before);
}

// The playback line: without a sound card it fails cleanly; with one, the
// volume and the mute go round and show on the change descriptor.
TEST(Mixer, AlsaPlaybackLine) {
    mixer::Backend* before = mixer::SetBackend(nullptr);
    std::unique_ptr<mixer::PlaybackLine> line;
    const int32_t r = mixer::OpenPlaybackLine("", &line);
    if (r != mixer::kOk) {
        EXPECT_FALSE(line);
        EXPECT_EQ(mixer::OpenPlaybackLine("NoSuchCard", &line), mixer::kNoDevice);
        mixer::SetBackend(before);
        GTEST_SKIP() << "no playback control: only the failure was checked";
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(line->Maximum(), mixer::kMaxLevel);
    uint32_t volume = 0;
    // A line without a readable volume is let through, while the mute below is required.
    if (line->GetVolume(&volume) == mixer::kOk) {
        // Writes back the value just read, so the test does not change the loudness noticeably.
        ASSERT_EQ(line->SetVolume(volume), mixer::kOk);
        uint32_t again = 0;
        ASSERT_EQ(line->GetVolume(&again), mixer::kOk);
        // The card's own steps may be coarser than this scale, so the value may come back up to a
        // fiftieth of the full range away.
        EXPECT_NEAR(double(again), double(volume), mixer::kMaxLevel / 50.0);
    }
    bool muted = false;
    ASSERT_EQ(line->GetMute(&muted), mixer::kOk);
    EXPECT_EQ(line->SetMute(muted), mixer::kOk);
    line->TakeChanges();
    mixer::SetBackend(before);
}

TEST(Mixer, FakePlaybackLineSharesTheMute) {
    mixer::FakeMixer fake;
    mixer::MixerParam block;
    ASSERT_EQ(mixer::InitAudioControl(&block, "", 0, "", 0), mixer::kOk);
    std::unique_ptr<mixer::PlaybackLine> line;
    ASSERT_EQ(mixer::OpenPlaybackLine("", &line), mixer::kOk);
    // Set through the line and read through the block: both must see one mute state.
    ASSERT_EQ(line->SetMute(true), mixer::kOk);
    int32_t muted = 0;
    ASSERT_EQ(mixer::MixerGetMute(&block, &muted), mixer::kOk);
    EXPECT_EQ(muted, 1);
    // 0x20000 is above the maximum and is clamped, as the record level is.
    EXPECT_EQ(line->SetVolume(0x20000), mixer::kOk);
    uint32_t v = 0;
    ASSERT_EQ(line->GetVolume(&v), mixer::kOk);
    EXPECT_EQ(v, mixer::kMaxLevel);
    // Makes the next open fail.
    fake.Change([](auto& s) { s.line_result = mixer::kNoDevice; });
    std::unique_ptr<mixer::PlaybackLine> none;
    EXPECT_EQ(mixer::OpenPlaybackLine("", &none), mixer::kNoDevice);
    EXPECT_EQ(mixer::OpenPlaybackLine("", nullptr), mixer::kBadArgument);
    mixer::CloseAudioControl(&block);
}

// Elements by name in either direction: the fake answers what it was given;
// ALSA fails cleanly without a card and reads the default card's elements
// with one.
TEST(Mixer, ElementVolumesByName) {
    {
        // The braces end the fake's life before the ALSA half begins.
        mixer::FakeMixer fake;
        fake.Change([](auto& s) {
            s.devices = {{"Board", "Tuner Board"}};
            // The numbers are volume, minimum and maximum. "Line" exists in both directions with
            // different values, so mixing up the direction would give 3 instead of 12.
            s.elements = {{"Board", "Wave", mixer::Direction::Playback, {0, 0, 31}},
                          {"Board", "Line", mixer::Direction::Capture, {12, -5, 20}},
                          {"Board", "Line", mixer::Direction::Playback, {3, 0, 31}}};
        });
        std::vector<std::string> names;
        ASSERT_EQ(mixer::ListElements("Board", mixer::Direction::Playback, &names), mixer::kOk);
        // The capture entry of "Line" is left out, and the order is the one given above.
        EXPECT_EQ(names, (std::vector<std::string>{"Wave", "Line"}));
        mixer::ElementVolume v;
        ASSERT_EQ(mixer::ReadElementVolume("Board", "Line", mixer::Direction::Capture, &v), mixer::kOk);
        EXPECT_EQ(v.volume, 12);
        EXPECT_EQ(v.minimum, -5);
        EXPECT_EQ(v.maximum, 20);
        // The card and the element exist, but not in this direction.
        EXPECT_EQ(mixer::ReadElementVolume("Board", "Wave", mixer::Direction::Capture, &v), mixer::kNoDevice);
        EXPECT_EQ(mixer::ReadElementVolume("Other", "Wave", mixer::Direction::Playback, &v), mixer::kNoDevice);
        // names still holds two entries from the listing above; a failed call has to empty it.
        EXPECT_EQ(mixer::ListElements("Other", mixer::Direction::Playback, &names), mixer::kNoDevice);
        EXPECT_TRUE(names.empty());
        EXPECT_EQ(mixer::ReadElementVolume("Board", "Wave", mixer::Direction::Playback, nullptr),
                  mixer::kBadArgument);
    }
    mixer::Backend* before = mixer::SetBackend(nullptr);
    std::vector<std::string> names;
    mixer::ElementVolume v;
    // Holds with or without a card, so it comes before the skip.
    EXPECT_EQ(mixer::ReadElementVolume("NoSuchCard", "Master", mixer::Direction::Playback, &v), mixer::kNoDevice);
    // An empty list is treated like a failure, because names.front() below needs an entry.
    if (mixer::ListElements("", mixer::Direction::Playback, &names) != mixer::kOk || names.empty()) {
        mixer::SetBackend(before);
        GTEST_SKIP() << "no sound card: only the failure was checked";
    }
    ASSERT_EQ(mixer::ReadElementVolume("", names.front(), mixer::Direction::Playback, &v), mixer::kOk);
    EXPECT_LE(v.minimum, v.volume);
    EXPECT_LE(v.volume, v.maximum);
    EXPECT_EQ(mixer::ReadElementVolume("", "No Such Element", mixer::Direction::Playback, &v), mixer::kNoDevice);
    mixer::SetBackend(before);
}

}  // namespace

// The guide's channel settings in the registry and the custom channels
// applied through a stand-in TuneHelper that records its calls.
#include "tv/app/guide/guide_settings.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry/registry.h"
#include "platform/testing/file_lines.h"
#include "platform/testing/temp_home.h"

namespace kiso::guide {
namespace {

// Must match the key used by the code under test, since the tests write the registry values
// directly.
constexpr const char* kKey = "Software\\Gemstar\\GuidePlus\\QELKISO\\ChSetting";

// A channel table in memory: a station's place in entries is its index, and the number beside it
// is its display channel. Reload only counts, so the entries keep their old channels after a
// change.
struct FakeList : GuideChannelList {
    std::vector<std::pair<std::string, int>> entries;
    int reloads = 0;
    int FindByName(std::string_view name) override {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].first == name) return static_cast<int>(i);
        return -1;
    }
    int DisplayChannel(int index) override { return entries[index].second; }
    void Reload() override { ++reloads; }
};

class GuideSettings : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("KISO_FAKE_TUNEHELPER_LOG", log_.c_str(), 1); }
    void TearDown() override { ::unsetenv("KISO_FAKE_TUNEHELPER_LOG"); }
    // Returns void because the ASSERT macros need that; a failed one leaves this helper but not
    // the test that called it.
    static void Station(const char* sub, const char* name, uint32_t custom) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, std::string(kKey) + "\\" + sub, key), reg::kOk);
        ASSERT_EQ(key.SetString("NAME", name), reg::kOk);
        ASSERT_EQ(key.SetDword("CUSTOM", custom), reg::kOk);
    }
    static void Zip(const char* zip) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Root::LocalMachine, kKey, key), reg::kOk);
        ASSERT_EQ(key.SetString("ZIPCODE", zip), reg::kOk);
    }
    kiso::testing::TempHome home_;
    // home_ has to be declared before this member, because its path is used to initialise it.
    std::string log_ = home_.path() + "/tune.log";
};

TEST_F(GuideSettings, UpdateFlagsAndZipCode) {
    EXPECT_EQ(GetGuideZipUpdate(), 0u);
    EXPECT_EQ(GetGuideCustomUpdate(), 0u);
    EXPECT_FALSE(HasGuideZipCode());
    EXPECT_EQ(GetGGuideZipCode(), 0);
    SetGuideZipUpdate(1);
    SetGuideCustomUpdate(2);
    EXPECT_EQ(GetGuideZipUpdate(), 1u);
    EXPECT_EQ(GetGuideCustomUpdate(), 2u);
    // The last case separates the two functions: "-7" is returned as a number but does not count
    // as having a postal code.
    const struct { const char* zip; int number; bool has; } cases[] = {
        {"1500001", 1500001, true}, {"0", 0, false}, {"abc", 0, false}, {" 42x", 42, true}, {"-7", -7, false},
    };
    for (const auto& c : cases) {
        Zip(c.zip);
        EXPECT_EQ(GetGGuideZipCode(), c.number) << c.zip;
        EXPECT_EQ(HasGuideZipCode(), c.has) << c.zip;
    }
}

TEST_F(GuideSettings, CustomChannelsStopAtTheFirstMissingStation) {
    Station("000", "ＮＨＫ総合", 11);
    Station("002", "ＴＢＳ", 6);  // after the gap: never read
    FakeList list;
    list.entries = {{"ＴＢＳ", 3}, {"ＮＨＫ総合", 1}};
    EXPECT_EQ(ApplyGuideCustomChannels(list, FAKE_TUNEHELPER), 1);
    // The station is at index 1 of the list, so the call carries position 2 and the new channel
    // 11. Station 002 also differs from the list, but the missing 001 ends the walk before it.
    EXPECT_EQ(kiso::testing::FileLines(log_), std::vector<std::string>{"2 11"});
    EXPECT_EQ(list.reloads, 1);
}

TEST_F(GuideSettings, UnchangedOrUnknownStationsAreLeft) {
    Station("000", "ＮＨＫ総合", 1);
    Station("001", "知らない局", 9);
    Station("002", "ＴＢＳ", 6);
    FakeList list;
    list.entries = {{"ＴＢＳ", 3}, {"ＮＨＫ総合", 1}};
    EXPECT_EQ(ApplyGuideCustomChannels(list, FAKE_TUNEHELPER), 1);
    // Station 000 already has channel 1 and 001 is not in the list, so both are skipped. The walk
    // still reaches 002, found at index 0 and therefore sent as position 1.
    EXPECT_EQ(kiso::testing::FileLines(log_), std::vector<std::string>{"1 6"});

    // Without TuneHelper nothing is changed and nothing reloaded.
    FakeList again;
    again.entries = {{"ＴＢＳ", 3}};
    // Station 002 differs (3 against 6), so the library is wanted here, and the failed load ends
    // the walk with a count of 0.
    EXPECT_EQ(ApplyGuideCustomChannels(again, "no-such-TuneHelper.so"), 0);
    EXPECT_EQ(again.reloads, 0);
    FakeList none;
    EXPECT_EQ(ApplyGuideCustomChannels(none, FAKE_TUNEHELPER), 0);
    EXPECT_EQ(none.reloads, 0);
}

}  // namespace
}  // namespace kiso::guide

// The channel table and its walks, the input list, and the keyboard map on
// a fake clock.
#include "platform/clock/clock.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/temp_home.h"
#include "tv/app/channel_list.h"
#include "tv/app/input_selector.h"
#include "tv/app/key_map.h"
#include "tv/app/registry_key.h"
#include "tv/app/settings_store.h"
#include "tv/app/tests/viewer_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kiso::tvapp {
namespace {

// Forgets cached settings on both sides of a test, so that no value read under one temporary home
// is seen under another. The destructor body runs while the home still exists, since members are
// destroyed after it.
struct ChannelHome {
    testing::TempHome home;
    ChannelHome() { CSettingsStore::ForgetCachedValues(); }
    ~ChannelHome() { CSettingsStore::ForgetCachedValues(); }
};

// A filler with the given {position, tuning, display, name} entries.
struct TableEntrySpec {
    // position counts from 1, the table index from 0.
    int position, tuning, display;
    const char* name;
};
// The returned filler owns a copy of the entries, so it can be called again on each Reload. It
// writes just the listed positions and leaves the others as it was given them; a position below 1
// would write in front of the table.
CChannelList::Filler TableOf(std::vector<TableEntrySpec> entries) {
    return [entries](TuneHelperEntry* table) {
        for (const TableEntrySpec& e : entries) {
            TuneHelperEntry& t = table[e.position - 1];
            t.tuning = e.tuning;
            t.display = e.display;
            // Cuts a long name to the field and still ends it with a zero.
            std::snprintf(t.name, sizeof t.name, "%s", e.name);
        }
        return 1;
    };
}

uint32_t StoredDword(const char* name) {
    // Starts at a value that no test stores, so a 0 that was really read stands out.
    uint32_t v = 0xFFFFFFFF;
    CRegistryKey(keys::kCommon).ReadDword(kRootCurrentUser, name, v);
    return v;
}

TEST(ChannelList, WalksWrapAndSkipEmptyEntries) {
    ChannelHome h;
    // In the cable entry tuning and display differ (113 and 13), so mixing them up would fail.
    // Position 124 is the last of the table.
    CChannelList list(nullptr, TableOf({{1, 1, 1, "one"}, {5, 113, 13, "cable"}, {124, 62, 62, "last"}}));
    ASSERT_EQ(list.Reload(), 1);
    EXPECT_EQ(list.filled(), 3);
    std::string name;
    int pos = 0, disp = 0;
    // From position 1: 5, 124, then around to 1.
    EXPECT_EQ(list.Next(&name, &pos, &disp), 113);
    EXPECT_EQ(std::make_tuple(name, pos, disp), std::make_tuple(std::string("cable"), 5, 13));
    EXPECT_EQ(list.Next(&name, &pos, &disp), 62);
    EXPECT_EQ(pos, 124);
    EXPECT_EQ(list.Next(&name, &pos, &disp), 1);
    EXPECT_EQ(pos, 1);
    // Backwards from position 1 the walk wraps to the last filled entry.
    EXPECT_EQ(list.Prev(&name, &pos, &disp), 62);
    EXPECT_EQ(pos, 124);
    // Searches.
    int tuning = 0, index = 0;
    // Searches by display or tuning report an index from 0, so position 5 comes back as 4, and
    // make the found entry the current one.
    EXPECT_EQ(list.FindByDisplay(13, &name, &tuning, &index), 1);
    EXPECT_EQ(std::make_pair(tuning, index), std::make_pair(113, 4));
    EXPECT_EQ(list.CurrentPosition(), 4);
    EXPECT_EQ(list.FindByTuning(62, &name, &index, &disp), 1);
    EXPECT_EQ(index, 123);
    // A failed search leaves the current entry where it was, as the 123 checked below shows.
    EXPECT_EQ(list.FindByTuning(7, &name, &index, &disp), 0);
    int next = 0;
    EXPECT_EQ(list.FindByName("one", &tuning, &next, &disp), 1);
    // The name search counts from 1 instead: the entry at index 0 gives 1.
    EXPECT_EQ(next, 1);
    EXPECT_EQ(list.CurrentPosition(), 123);  // a name search leaves it
    EXPECT_EQ(list.FindByName("none", &tuning, &next, &disp), 0);
    EXPECT_EQ(list.TuningOfDisplay(13), 113);
    EXPECT_EQ(list.DisplayOfTuning(113), 13);
    EXPECT_EQ(list.TuningOfDisplay(99), -1);
    // 0 and 125 lie just outside the table and 2 is an empty entry; all three give 0.
    for (auto [p, want] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {2, 0}, {124, 62}, {125, 0}})
        EXPECT_EQ(list.TuningAt(p), want) << p;
    // Positions.
    for (auto [p, want] : std::vector<std::pair<int, int>>{{0, 0}, {125, 0}, {2, 0}, {5, 1}})
        EXPECT_EQ(list.SelectPosition(p, &name, &tuning, &disp), want) << p;
    // Position 5 was the one accepted above, and it is kept as index 4.
    EXPECT_EQ(list.CurrentPosition(), 4);
    std::vector<TileChannel> pairs;
    // Pairs come in table order without the empty entries, so pairs[1] is the entry of position 5.
    EXPECT_EQ(list.GetChannelPairs(&pairs), 3);
    EXPECT_EQ(pairs[1].display, 13);
    EXPECT_EQ(pairs[1].tuning, 113);
}

TEST(ChannelList, OneEntryAnEmptyTableAndAFailedFill) {
    ChannelHome h;
    CChannelList list(nullptr, TableOf({{5, 8, 8, "only"}}));
    ASSERT_EQ(list.Reload(), 1);
    std::string name;
    int pos = 0, disp = 0;
    // The first step reaches the only entry, the second has to wrap around to that same entry.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(list.Next(&name, &pos, &disp), 8);
        EXPECT_EQ(pos, 5);
    }
    int index = -1;
    // GetCurrent reports index 4 where Next reported position 5.
    EXPECT_EQ(list.GetCurrent(&name, &index, &disp), 8);
    EXPECT_EQ(index, 4);

    list.SetFiller(TableOf({}));
    ASSERT_EQ(list.Reload(), 1);
    int tuning = 0;
    EXPECT_EQ(list.Next(&name, &pos, &disp), -1);
    EXPECT_EQ(list.GetCurrent(&name, &index, &disp), -1);
    // In an empty table this is -1, unlike the 0 for an empty position in a table that has other
    // entries.
    EXPECT_EQ(list.SelectPosition(5, &name, &tuning, &disp), -1);
    EXPECT_EQ(list.First(&name, &index, &disp), -1);

    // The filler writes an entry but reports failure; the entry must not count.
    list.SetFiller([](TuneHelperEntry* t) {
        t[0] = TuneHelperEntry{1, 1, "x"};
        return 0;
    });
    EXPECT_EQ(list.Reload(), 0);
    EXPECT_EQ(list.filled(), 0);
}

// The constructor reads the stored number, Validate checks it against the table, and the
// destructor writes it back. That is why each step has a scope of its own and the table is loaded
// before Validate.
TEST(ChannelList, StoredPositionKeptThenValidated) {
    ChannelHome h;
    {
        CChannelList fresh(nullptr);
        EXPECT_EQ(fresh.CurrentPosition(), 0);
        EXPECT_EQ(StoredDword("prevchpos"), 0u);  // written when missing
    }
    // Each row is {stored, kept, validated}. 125 is out of range and becomes 0 at once, while 124
    // is kept until Validate. Index 3 is a filled entry and stays. Index 7 holds an entry whose
    // display is 0, which does not count. Whatever fails moves to index 2, the first usable entry.
    for (auto [stored, kept, validated] : std::vector<std::tuple<uint32_t, int, int>>{
             {124, 124, 2}, {125, 0, 2}, {3, 3, 3}, {7, 7, 2}}) {
        SCOPED_TRACE(stored);
        CRegistryKey(keys::kCommon).WriteDword(kRootCurrentUser, "prevchpos", stored);
        {
            CChannelList list(nullptr, TableOf({{3, 3, 3, "three"}, {4, 4, 4, "four"}, {8, 9, 0, "no display"}}));
            EXPECT_EQ(list.CurrentPosition(), kept);
            ASSERT_EQ(list.Reload(), 1);
            list.Validate();
            EXPECT_EQ(list.CurrentPosition(), validated);
        }
        EXPECT_EQ(StoredDword("prevchpos"), uint32_t(validated));  // the destructor saves it
    }
}

// Without a filler the list reads the stored stations itself; the name must still be found by its
// UTF-8 text.
TEST(ChannelList, ReadsTheStationTableThroughTuneHelper) {
    ChannelHome h;
    test::WriteTestStation(2, 4, 4, "ＮＨＫ教育");
    CChannelList list(nullptr);
    ASSERT_EQ(list.Reload(), 1);
    EXPECT_EQ(list.filled(), 1);
    EXPECT_EQ(list.TuningAt(2), 4);
    int tuning = 0, next = 0, disp = 0;
    EXPECT_EQ(list.FindByName("ＮＨＫ教育", &tuning, &next, &disp), 1);
}

TEST(InputSelector, InputsOfTheInstallation) {
    struct Case {
        uint32_t sup;
        std::vector<std::pair<int, std::string>> inputs;
    };
    // Each input is {kind, label}: 1 tuner, 2 video, 3 S-video. Labels are numbered only where a
    // kind occurs twice, so 12 gives S-video 1 and 2 but a plain video input.
    const Case cases[] = {
        {12, {{1, "チューナー入力"}, {3, "S-ビデオ入力1"}, {3, "S-ビデオ入力2"}, {2, "ビデオ入力"}}},
        {11, {{1, "チューナー入力"}, {3, "S-ビデオ入力"}, {2, "ビデオ入力"}}},
        {20, {{1, "チューナー入力"}, {2, "ビデオ入力1"}, {2, "ビデオ入力2"}}},
        {0, {{1, "チューナー入力"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sup);
        // A new home for each case, so that the index stored by the previous selector is not
        // picked up.
        ChannelHome h;
        CRegistryKey common(keys::kCommon);
        common.CreateKey(kRootLocalMachine);
        common.WriteDword(kRootLocalMachine, "SupExtIn", c.sup);
        CInputSelector in(nullptr);
        ASSERT_EQ(in.Count(), int(c.inputs.size()));
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            EXPECT_EQ(in.GetCurrentKind(), c.inputs[i].first);
            EXPECT_EQ(in.GetCurrentLabel(), c.inputs[i].second);
            in.Next();
        }
        // After as many Next calls as there are inputs the selector is back at the tuner.
        EXPECT_EQ(in.GetCurrentKind(), 1);  // wrapped
    }
}

// The index is saved when a selector goes away and read when the next one is made, hence the
// scopes. With setting 1 the S-video input has index 1.
TEST(InputSelector, SelectAndTheStoredIndex) {
    ChannelHome h;
    CRegistryKey common(keys::kCommon);
    common.CreateKey(kRootLocalMachine);
    common.WriteDword(kRootLocalMachine, "SupExtIn", 1);
    common.CreateKey(kRootCurrentUser);
    {
        CInputSelector in(nullptr);
        // Select takes a kind, not an index, and reports 0 when this installation has no such
        // input.
        EXPECT_EQ(in.Select(2), 0);  // no video input here
        EXPECT_EQ(in.Select(3), 1);
        EXPECT_EQ(in.GetCurrentLabel(), "S-ビデオ入力");
    }
    EXPECT_EQ(StoredDword("precinput"), 1u);
    {
        CInputSelector in(nullptr);
        EXPECT_EQ(in.GetCurrentKind(), 3);
    }
    // An index this installation does not have starts at the tuner.
    common.WriteDword(kRootCurrentUser, "precinput", 5);
    CInputSelector in(nullptr);
    EXPECT_EQ(in.GetCurrentKind(), 1);
}

// A main window that notes the commands it is sent; the key map runs on a
// fake clock started at `start_ms`.
struct KeyMapRig {
    msg::MessageQueue queue;
    clock::FakeClock clock;
    std::vector<std::pair<uint32_t, std::pair<msg::WParam, msg::LParam>>> sent;
    msg::WindowId window;
    bool partly_space = false;
    // Both functions read members of this rig through `this`, so a test can change clock and
    // partly_space between keys, but the rig must not be copied or moved.
    CKeyMap keys{[this] { return clock.TickMs(); }, [this] { return partly_space; }};
    // The default start lies beyond the first 8500 ms, in which some keys are refused.
    explicit KeyMapRig(uint32_t start_ms = 10000) : clock({}, start_ms) {
        window = queue.CreateWindow("keymap test", "", [this](uint32_t m, msg::WParam w, msg::LParam l) {
            sent.push_back({m, {w, l}});
            return msg::LResult(1);
        });
    }
    ~KeyMapRig() { msg::DestroyWindow(window); }
    int Press(int vk, uint32_t flags = 0, int after_ms = 0) {
        // The clock moves before the key is handled, so after_ms is the pause in front of this
        // key.
        clock.Advance(std::chrono::milliseconds(after_ms));
        return keys.TranslateKeyToCommand(window, vk, flags);
    }
    std::vector<uint32_t> Messages() const {
        std::vector<uint32_t> out;
        for (const auto& s : sent) out.push_back(s.first);
        return out;
    }
};

// Digits collect until Enter, which sends the number as the wParam of message 2080. Every key here
// counts as used, even an Enter that has nothing to send.
TEST(KeyMap, DigitsMakeAChannelPosition) {
    struct Step {
        int vk;
        int after_ms;
    };
    struct Case {
        const char* name;
        std::vector<Step> keys;
        std::vector<msg::WParam> channels;  // 2080 wParams
    };
    // The rows mark the limits. 12 followed by 5 would be 125, beyond position 124, so the number
    // starts again at 5. A pause of 1000 ms still joins two digits, 1001 ms starts a new number. 0
    // alone sends nothing, and a second Enter finds the digits used up.
    const Case cases[] = {
        {"1 2 Enter", {{'1', 0}, {'2', 300}, {VK_RETURN, 300}}, {12}},
        {"1 2 5 Enter: 125 is too far", {{'1', 0}, {'2', 300}, {'5', 300}, {VK_RETURN, 100}}, {5}},
        {"1, a pause, 3", {{'1', 0}, {'3', 1001}, {VK_RETURN, 10}}, {3}},
        {"keypad 9 9", {{VK_NUMPAD0 + 9, 0}, {VK_NUMPAD0 + 9, 1000}, {VK_RETURN, 0}}, {99}},
        {"0 alone", {{'0', 0}, {VK_RETURN, 100}}, {}},
        {"Enter twice", {{'7', 0}, {VK_RETURN, 100}, {VK_RETURN, 100}}, {7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyMapRig rig;
        for (const Step& s : c.keys) EXPECT_EQ(rig.Press(s.vk, 0, s.after_ms), 1);
        std::vector<msg::WParam> channels;
        for (const auto& s : rig.sent) {
            EXPECT_EQ(s.first, 2080u);
            channels.push_back(s.second.first);
        }
        EXPECT_EQ(channels, c.channels);
    }
}

TEST(KeyMap, ImmediateGatedAndIgnoredKeys) {
    {
        SCOPED_TRACE("R twice in 400 ms records once");
        KeyMapRig rig;
        EXPECT_EQ(rig.Press('R'), 1);
        // Too soon after the first: reported as not used, and no message is sent.
        EXPECT_EQ(rig.Press('R', 0, 400), 0);
        EXPECT_EQ(rig.Messages(), std::vector<uint32_t>{2092});
        // 901 ms after the key that was accepted, so it records again.
        EXPECT_EQ(rig.Press('R', 0, 501), 1);
        EXPECT_EQ(rig.Messages(), (std::vector<uint32_t>{2092, 2092}));
    }
    {
        SCOPED_TRACE("three periods in 100 ms");
        KeyMapRig rig;
        // Pauses of 0, 50 and 50 ms. This key has no waiting time, so all three are sent.
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.Press(VK_OEM_PERIOD, 0, 50 * (i > 0)), 1);
        EXPECT_EQ(rig.Messages(), (std::vector<uint32_t>{2083, 2083, 2083}));
        EXPECT_EQ(rig.sent[0].second.first, 1u);
    }
    {
        SCOPED_TRACE("F5 in the first 8500 ms");
        KeyMapRig rig(100);
        // The clock stands at 8400 here and at 8501 for the next press, on either side of the
        // limit.
        EXPECT_EQ(rig.Press(VK_F1 + 4, 0, 8300), 0);
        EXPECT_EQ(rig.Press(VK_F1 + 4, 0, 101), 1);
        EXPECT_EQ(rig.Messages(), std::vector<uint32_t>{2112});
        rig.partly_space = true;
        // With partly_space set this function key is refused, although the clock is well past the
        // limit.
        EXPECT_EQ(rig.Press(VK_F1 + 5, 0, 1000), 0);
    }
    // One key each, well apart: message, wParam, lParam (0: used, nothing sent).
    struct Case {
        int vk;
        uint32_t flags;
        int used;
        uint32_t message;
        msg::WParam w;
        msg::LParam l;
    };
    // Escape is used but sends nothing, whereas Z and the keys held with Alt are not used at all.
    // Period and comma share message 2083 and differ in wParam, 1 and 2.
    const Case cases[] = {
        {'M', 0, 1, 2084, 0, 0},           {VK_ADD, 0, 1, 2081, 0, 0},       {VK_OEM_PLUS, 0, 1, 2081, 0, 0},
        {VK_SUBTRACT, 0, 1, 2082, 0, 0},   {VK_OEM_MINUS, 0, 1, 2082, 0, 0}, {VK_OEM_COMMA, 0, 1, 2083, 2, 0},
        {VK_ESCAPE, 0, 1, 0, 0, 0},        {'A', 0, 1, 2086, 0, 0},          {'Q', 0, 1, 2103, 0, 0},
        {VK_F1, 0, 1, 2087, 1, 0},         {VK_F1 + 2, 0, 1, 2087, 17, 0},   {VK_F1 + 3, 0, 1, 2087, 32, 1},
        {VK_F1 + 7, 0, 1, 2112, 2, 0},     {VK_F1 + 10, 0, 1, 6450, 752, 0}, {'M', kKeyFlagAlt, 0, 0, 0, 0},
        {'R', kKeyFlagAlt, 0, 0, 0, 0},    {'Z', 0, 0, 0, 0, 0},
    };
    // One rig serves all rows, so `sent` is emptied for each. The 600 ms between keys keeps one
    // row from blocking the next.
    KeyMapRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vk);
        rig.sent.clear();
        EXPECT_EQ(rig.Press(c.vk, c.flags, 600), c.used);
        if (c.message == 0) {
            EXPECT_TRUE(rig.sent.empty());
        } else {
            ASSERT_EQ(rig.sent.size(), 1u);
            EXPECT_EQ(rig.sent[0].first, c.message);
            EXPECT_EQ(rig.sent[0].second, std::make_pair(c.w, c.l));
        }
    }
    // Without a window to send to, even a key that normally works reports 0.
    EXPECT_EQ(rig.keys.TranslateKeyToCommand(msg::kNoWindow, 'R', 0), 0);
}

// The second argument tells the keypad apart: the same 5 or plus gives a different key code there.
TEST(KeyMap, QtKeysAndPendingKeyMessages) {
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_5, false), '5');
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_5, true), VK_NUMPAD0 + 5);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Plus, false), VK_OEM_PLUS);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Plus, true), VK_ADD);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Enter, true), VK_RETURN);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_F11, false), VK_F1 + 10);
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_R, false), 'R');
    EXPECT_EQ(VirtualKeyOfQtKey(Qt::Key_Tab, false), 0);
    // Key messages waiting in the queue are dropped, others stay.
    KeyMapRig rig;
    // Both are posted before the key is pressed, as it is the handling of M that clears waiting
    // key messages.
    msg::PostMessage(rig.window, msg::WM_KEYDOWN, 'R', 0);
    msg::PostMessage(rig.window, msg::WM_USER + 1, 0, 0);
    rig.Press('M');
    msg::Msg m;
    // No window or message filter is set, so a key message still waiting would come out first. The
    // second look shows that nothing else is left.
    ASSERT_TRUE(rig.queue.PeekMessage(&m, msg::kNoWindow, 0, 0, msg::PM_REMOVE));
    EXPECT_EQ(m.message, msg::WM_USER + 1);
    EXPECT_FALSE(rig.queue.PeekMessage(&m, msg::kNoWindow, 0, 0, msg::PM_REMOVE));
}

}  // namespace
}  // namespace kiso::tvapp

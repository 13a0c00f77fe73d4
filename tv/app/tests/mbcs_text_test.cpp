// Text helpers: cuts that never split a double-byte character, and the
// weekday column's sort order.
#include "platform/text/cp932.h"
#include "tv/app/text_and_layout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kiso::tvapp {
namespace {

// Table and sort checks for three text and layout helpers, each called directly with no main
// window behind it. The cut length counts a kanji as two and a half-width kana as one, so a limit
// falling inside a kanji drops it whole: "日本" cut at 3 gives "日", and at 1 gives nothing. The
// weekday test tries single pairs first, then a whole sorted list. The last test places a child
// widget twice and compares its geometry.
TEST(MbcsText, TruncateMbcsNeverSplitsACharacter) {
    struct Case {
        std::string text;
        size_t n;
        std::string want;
    };
    const Case cases[] = {
        {"日本", 3, "日"},            // byte 3 is the second byte of 本
        {"日本", 4, "日本"},
        {"日本", 2, "日"},
        {"日本", 1, ""},
        {"ab日", 3, "ab"},
        {"ab日", 4, "ab日"},
        {"abc", 10, "abc"},
        {"", 5, ""},
        {"ｱｲｳ", 2, "ｱｲ"},             // half-width kana are one byte each
        {"録画中です", 50, "録画中です"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " / " + std::to_string(c.n));
        EXPECT_EQ(TruncateMbcs(c.text, c.n), c.want);
    }
}

TEST(MbcsText, WeekdayTextsSortFirstAndConsistently) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"月", "火", -1}, {"火", "月", 1}, {"日", "日", 0}, {"土", "月", 1},
        {"abc", "abd", -1}, {"abd", "abc", 1}, {"abc", "abc", 0},
        {"\xC3\xA9", "z", 1},  // bytes compare unsigned
        // One weekday text: it comes first, whichever side it is on.
        {"月", "abc", -1}, {"abc", "月", 1}, {"毎日", "水", 1}, {"水", "毎日", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(CompareWeekdayText(c.a, c.b), c.want);
    }

    std::vector<std::string> list;
    const char* texts[] = {"毎週", "土", "abc", "火", "毎日", "月", "Zeta", "日", "金", "水", "木", "x"};
    // Eight copies of each text make 96 entries, so the sort also has to bring equal texts
    // together.
    for (int round = 0; round < 8; ++round)
        for (const char* t : texts) list.push_back(t);
    // Swapping the arguments must flip the sign for every pair. ASSERT ends the test here on a
    // mismatch, because std::sort has undefined behaviour with an inconsistent comparison.
    for (const auto& a : list)
        for (const auto& b : list) ASSERT_EQ(CompareWeekdayText(a, b), -CompareWeekdayText(b, a)) << a << " " << b;
    std::sort(list.begin(), list.end(),
              [](const std::string& a, const std::string& b) { return CompareWeekdayText(a, b) < 0; });
    std::vector<std::string> order;
    // Drops only neighbouring repeats, so a text left in two separate places would push the count
    // above 12.
    for (const auto& t : list)
        if (order.empty() || order.back() != t) order.push_back(t);
    const std::vector<std::string> head = {"日", "月", "火", "水", "木", "金"};
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6), head);
    const std::vector<std::string> tail = {"土", "Zeta", "abc", "x", "毎日", "毎週"};
    EXPECT_EQ(std::vector<std::string>(order.end() - 6, order.end()), tail);
    EXPECT_EQ(order.size(), 12u);
}

TEST(MbcsText, AlignToRightEdge) {
    QWidget parent;
    QWidget* w = new QWidget(&parent);
    w->setGeometry(0, 0, 30, 10);
    // Right edge 100 less width 30 gives x 70; flag 1 measures the margin from the top, 5 + 3 = 8,
    // and flag 0 from the bottom, 50 - 10 - 3 = 37.
    AlignToRightEdge(w, 0, 5, 100, 50, 1, 3);
    EXPECT_EQ(w->geometry(), QRect(70, 8, 30, 10));
    AlignToRightEdge(w, 0, 5, 100, 50, 0, 3);
    EXPECT_EQ(w->geometry(), QRect(70, 37, 30, 10));
}

}  // namespace
}  // namespace kiso::tvapp

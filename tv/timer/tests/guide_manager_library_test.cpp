// KISO_GUIDEMGR.so as its callers load it: by file name, every function by
// its export name, on a fresh runtime home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dynlib/bind_list.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/kiso_guidemgr.h"

namespace {

using kiso::dynlib::Bind;
using kiso::dynlib::Library;
using kiso::dynlib::OrdinalName;

// The types come from the header through decltype, which evaluates nothing, so the test needs no
// link to the library itself. The pointers stay null until SetUp binds them.
struct GuideApi {
    decltype(&KISO_GUIDEMGR_3) station = nullptr;
    decltype(&KISO_GUIDEMGR_7) reason = nullptr;
    decltype(&KISO_GUIDEMGR_8) valid = nullptr;
    decltype(&KISO_GUIDEMGR_9) position = nullptr;
    decltype(&KISO_GUIDEMGR_10) read = nullptr;
    decltype(&KISO_GUIDEMGR_13) add = nullptr;
    decltype(&KISO_GUIDEMGR_14) first = nullptr;
    decltype(&KISO_GUIDEMGR_15) next = nullptr;
    decltype(&KISO_GUIDEMGR_2) remove = nullptr;
    decltype(&KISO_GUIDEMGR_19) start = nullptr;
    decltype(&KISO_GUIDEMGR_20) name_of = nullptr;
    decltype(&KISO_EPGGetNextResSpan) span = nullptr;
};

class GuideManagerLibraryTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls through a pointer
    // that was not bound.
    void SetUp() override {
        const char* bin = std::getenv("KISO_TEST_BIN");
        ASSERT_NE(bin, nullptr);
        ASSERT_EQ(lib_.Open(std::string(bin) + "/KISO_GUIDEMGR.so"), kiso::dynlib::Result::Ok) << lib_.error();
        names_.clear();
        // The order of these numbers fixes the indexes used in the bindings below: 13 is the
        // sixth, so names_[5] goes with add. The list is filled completely before the first
        // c_str() is taken, because a growing vector could move the strings and leave the pointers
        // dangling.
        for (unsigned n : {3u, 7u, 8u, 9u, 10u, 13u, 14u, 15u, 2u, 19u, 20u}) names_.push_back(OrdinalName("KISO_GUIDEMGR.dll", n));
        const kiso::dynlib::Binding b[] = {
            Bind(names_[0].c_str(), api_.station), Bind(names_[1].c_str(), api_.reason),
            Bind(names_[2].c_str(), api_.valid),   Bind(names_[3].c_str(), api_.position),
            Bind(names_[4].c_str(), api_.read),    Bind(names_[5].c_str(), api_.add),
            Bind(names_[6].c_str(), api_.first),   Bind(names_[7].c_str(), api_.next),
            Bind(names_[8].c_str(), api_.remove),  Bind(names_[9].c_str(), api_.start),
            Bind(names_[10].c_str(), api_.name_of), Bind("KISO_EPGGetNextResSpan", api_.span)};
        ASSERT_EQ(kiso::dynlib::BindAll(lib_, b), kiso::dynlib::Result::Ok);
        // These exports are only looked up, not called. EXPECT lets the loop go on, so one run
        // names every missing export.
        for (const char* n : {"KISO_GUIDEMGR_11", "KISO_GUIDEMGR_12", "KISO_GUIDEMGR_16", "KISO_GUIDEMGR_18"}) {
            void* p = nullptr;
            EXPECT_EQ(lib_.Symbol(n, &p), kiso::dynlib::Result::Ok) << n;
        }

        kiso::reg::Key k;
        kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\AppPath", k);
        // The same key object is opened again, so the three values below land under position 4.
        // Position 4 and channel 8 differ on purpose: a call that mixes them up gives a wrong
        // number.
        kiso::reg::Key::Create(kiso::reg::Root::LocalMachine, "Software\\Corvane\\KQ-Kiso\\1.0\\postable\\4", k);
        k.SetDword("dispCh", 8);
        k.SetDword("tuneCh", 8);
        k.SetString("stName", "とても長い放送局の名前");
    }

    // Declared first, the home exists before the library is opened and is removed only after the
    // library object is destroyed.
    kiso::testing::TempHome home_;
    Library lib_;
    std::vector<std::string> names_;
    GuideApi api_;
};

TEST_F(GuideManagerLibraryTest, StoresEnumeratesAndDeletesThroughTheExports) {
    // A week from now, at a whole minute.
    std::time_t t = std::time(nullptr) + 7 * 86400;
    // Only the date is taken from this moment. The hour is fixed at 10:00, so the start lies
    // between 6 days 10 hours and 7 days 10 hours ahead, apart from clock changes.
    std::tm tm{};
    localtime_r(&t, &tm);
    char start[32], end[32];
    std::snprintf(start, sizeof start, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 10, 0);
    // The end equals the start, the form a viewing reservation takes.
    std::snprintf(end, sizeof end, "%04d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 10, 0);

    EXPECT_EQ(api_.start(2), 1);
    EXPECT_NE(api_.valid(4), 0);
    EXPECT_EQ(api_.valid(5), 0);
    EXPECT_EQ(api_.position(8), 4);

    GuideNewReservation r{};
    r.channel = 4;
    r.start = start;
    r.end = end;
    r.kind = GUIDEMGR_KIND_VIEW;
    r.quality = 4;
    int32_t number = 0;
    ASSERT_NE(api_.add(&r, &number), 0) << "reason " << api_.reason(0);
    EXPECT_EQ(number, 1);

    // Texts are cut to the room given, at a character boundary.
    char name[8];
    // The filler makes a missing terminator visible. In 8 bytes, two characters take 6 and the
    // zero 1; a third character would need 10 in all.
    std::memset(name, 'x', sizeof name);
    int32_t tuning = 0, display = 0;
    ASSERT_NE(api_.station(4, name, 8, &tuning, &display), 0);
    EXPECT_STREQ(name, "とて");  // two 3-byte characters and the zero
    EXPECT_EQ(tuning, 8);
    EXPECT_EQ(display, 8);
    char station[80];
    ASSERT_NE(api_.name_of(8, station, 80, 0, nullptr), 0);
    EXPECT_STREQ(station, "とても長い放送局の名前");

    uint8_t source = 0;
    int16_t channel = 0, kind = 0, quality = 0;
    char title[200], datetime[GUIDEMGR_DATETIME_BYTES];
    int32_t duration = -1, got = 0;
    GuideWeeklyRecord weekly{};
    ASSERT_NE(api_.first(&source, &channel, title, 200, datetime, &duration, &kind, &quality, 0, &got, &weekly), 0);
    // Source 2 is the timer's own tree; the guide's tree is empty here.
    EXPECT_EQ(source, 2);
    EXPECT_EQ(channel, 4);
    EXPECT_STREQ(datetime, start);
    EXPECT_EQ(kind, GUIDEMGR_KIND_VIEW);
    EXPECT_EQ(got, number);
    // One reservation was stored, so the enumeration ends at the second step.
    EXPECT_EQ(api_.next(&source, &channel, title, 200, datetime, &duration, &kind, &quality, 0, &got, &weekly), 0);

    int32_t minutes = -1;
    ASSERT_NE(api_.span(0, &minutes, 0, 0, 0, 0), 0);
    // Run just before midnight, the test still sees about 6 days and 10 hours, which is above 6 ×
    // 1440 = 8640 minutes.
    EXPECT_GT(minutes, 6 * 1440);

    EXPECT_NE(api_.remove(GUIDEMGR_TREE_TIMER, number), 0);
    EXPECT_EQ(api_.first(&source, &channel, title, 200, datetime, &duration, &kind, &quality, 0, &got, &weekly), 0);
    // With nothing left in the trees there is no next start, and the call reports that by
    // returning 0.
    EXPECT_EQ(api_.span(0, &minutes, 0, 0, 0, 0), 0);
}

}  // namespace

// The channel plan's defaults, the range checks of each operation, and the
// table saved to and loaded from the "FREQUENCY" section.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/testing/temp_home.h"
#include "tv/api/graph/frequency_table.h"

namespace kiso::tvapi {
namespace {

using namespace kiso::com;

// Checks a table of channel frequencies held for two bands, 0 and 1, by its return codes, its
// values and the text it writes. The first test compares the built-in plan and the limits of both
// bands in memory. The other two go through a real file in a temporary home: one saves changed
// entries, resets them and loads them back, the other loads hand-written files with gaps.
std::string ReadFrequencyTestFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FrequencyTable, DefaultsAndRanges) {
    struct Case { int32_t cable; int32_t channel; HRESULT hr; int32_t khz; };
    // The channels sit around the places where the step of 6000 breaks: band 0 goes from 189250 at
    // channel 7 to 193250 at 8, a step of 4000. Band 0 takes 1 to 62, band 1 takes 13 to 63.
    const Case cases[] = {
        {0, 1, S_OK, 91250},   {0, 3, S_OK, 103250},  {0, 4, S_OK, 171250},  {0, 7, S_OK, 189250},
        {0, 8, S_OK, 193250},  {0, 12, S_OK, 217250}, {0, 13, S_OK, 471250}, {0, 62, S_OK, 765250},
        {1, 13, S_OK, 109250}, {1, 21, S_OK, 157250}, {1, 22, S_OK, 165250}, {1, 23, S_OK, 223250},
        {1, 24, S_OK, 231250}, {1, 27, S_OK, 249250}, {1, 28, S_OK, 253250}, {1, 63, S_OK, 463250},
        {0, 0, E_INVALIDARG, 0}, {0, 63, E_INVALIDARG, 0}, {1, 12, E_INVALIDARG, 0}, {1, 64, E_INVALIDARG, 0},
        {2, 13, E_INVALIDARG, 0}, {-1, 5, E_INVALIDARG, 0},
    };
    CFrequencyTable table;
    for (const Case& c : cases) {
        // Starting from -1 shows that a refused call still writes its output: the invalid rows
        // expect 0.
        int32_t got = -1;
        EXPECT_EQ(table.GetDefault(c.cable, c.channel, &got), c.hr) << c.cable << "/" << c.channel;
        EXPECT_EQ(got, c.khz) << c.cable << "/" << c.channel;
        got = -1;
        EXPECT_EQ(table.Get(c.cable, c.channel, &got), c.hr);
        EXPECT_EQ(got, c.khz);
        // Set comes last because it overwrites the entry that Get has just compared with the plan.
        EXPECT_EQ(table.Set(c.cable, c.channel, 1000), c.hr);
    }
    EXPECT_EQ(table.Get(0, 1, nullptr), E_POINTER);
    EXPECT_EQ(table.GetDefault(0, 1, nullptr), E_POINTER);
    // Cable entries below 13 exist only in the plan and the file.
    EXPECT_EQ(DefaultChannelFrequency(1, 1), 91250);
    EXPECT_EQ(DefaultChannelFrequency(1, 4), 109250);
    EXPECT_EQ(DefaultChannelFrequency(1, 12), 157250);
}

TEST(FrequencyTable, SaveResetLoad) {
    kiso::testing::TempHome home;
    const std::string file = home.path() + "/kisoapi.ini";
    // The unnamed stream closes at the end of this statement, so the text is on disk before Save
    // runs.
    std::ofstream(file) << "[Other]\nkeep=1\n";
    CFrequencyTable table;
    ASSERT_EQ(table.Set(0, 5, 183250), S_OK);
    ASSERT_EQ(table.Set(1, 40, 400000), S_OK);
    ASSERT_EQ(table.Save(file.c_str()), S_OK);

    const std::string text = ReadFrequencyTestFile(file);
    // A match at position 0 means the foreign section is kept and the table's section follows it.
    EXPECT_EQ(text.rfind("[Other]\nkeep=1\n[FREQUENCY]\nRF01=91250\n", 0), 0u) << text;
    EXPECT_NE(text.find("\nRF05=183250\n"), std::string::npos);
    EXPECT_NE(text.find("\nRF62=765250\nCABLE01=91250\n"), std::string::npos);
    EXPECT_NE(text.find("\nCABLE40=400000\n"), std::string::npos);
    EXPECT_NE(text.find("\nCABLE63=463250\n"), std::string::npos);

    int32_t khz = 0;
    // Without the resets the table would still hold the set values, and a Load that did nothing
    // would pass.
    table.Reset(0);
    table.Reset(1);
    ASSERT_EQ(table.Get(0, 5, &khz), S_OK);
    EXPECT_EQ(khz, 177250);
    ASSERT_EQ(table.Load(file.c_str()), S_OK);
    ASSERT_EQ(table.Get(0, 5, &khz), S_OK);
    EXPECT_EQ(khz, 183250);
    ASSERT_EQ(table.Get(1, 40, &khz), S_OK);
    EXPECT_EQ(khz, 400000);

    // Reset touches only its band.
    table.Reset(1);
    ASSERT_EQ(table.Get(1, 40, &khz), S_OK);
    EXPECT_EQ(khz, DefaultChannelFrequency(1, 40));
    ASSERT_EQ(table.Get(0, 5, &khz), S_OK);
    EXPECT_EQ(khz, 183250);

    EXPECT_EQ(table.Save(nullptr), E_POINTER);
    EXPECT_EQ(table.Load(nullptr), E_POINTER);
    EXPECT_EQ(table.Save((home.path() + "/missing/kisoapi.ini").c_str()), E_FAIL);
}

TEST(FrequencyTable, MissingKeysLoadTheDefaults) {
    kiso::testing::TempHome home;
    const std::string file = home.path() + "/kisoapi.ini";
    struct Case { const char* text; int32_t rf05; int32_t cable30; };
    const Case cases[] = {
        {"[Other]\nRF05=1\n", 177250, 265250},                 // no section
        {"[frequency]\nrf05=1234\nCABLE30=x\n", 1234, 0},       // names without case; no digits read 0
        {"[FREQUENCY]\nRF05=-5\n", -5, 265250},                 // read unsigned, kept as stored
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << c.text;
        CFrequencyTable table;
        table.Set(0, 6, 1);  // every entry is read again
        ASSERT_EQ(table.Load(file.c_str()), S_OK);
        int32_t khz = 0;
        table.Get(0, 5, &khz);
        EXPECT_EQ(khz, c.rf05) << c.text;
        table.Get(1, 30, &khz);
        EXPECT_EQ(khz, c.cable30) << c.text;
        table.Get(0, 6, &khz);
        // No file here has a key for channel 6, so the 1 set above must give way to the default.
        EXPECT_EQ(khz, 183250) << c.text;
    }
    CFrequencyTable table;
    // A file that does not exist is no error either.
    EXPECT_EQ(table.Load((home.path() + "/none.ini").c_str()), S_OK);
}

}  // namespace
}  // namespace kiso::tvapi

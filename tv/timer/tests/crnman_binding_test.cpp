// The viewer's and the timer's name sets bound from the scripted station.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tv/kiso_crnman.h"

namespace kiso::crn {
namespace {

using dynlib::Library;

// Without KISO_TEST_BIN the libraries are looked for in the current directory.
std::string BinPath(const char* file) {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/" + file;
}

// Each library lacks at most one function, and that function belongs to only one of the two sets.
// The same file must therefore fail one binding and still satisfy the other, which shows that the
// sets do not depend on each other.
TEST(CrnmanBinding, EachSetBindsAllOrNone) {
    struct Case {
        const char* file;
        bool viewer;
        bool timer;
        const char* missing;
    } cases[] = {
        {"KISO_CRNMAN.so", true, true, ""},
        {"KISO_CRNMAN_no_setwatch.so", true, false, "KISOCRN_SetWatch"},
        {"KISO_CRNMAN_no_getbitrate.so", false, true, "KISOCRN_GetBitrate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Library lib;
        ASSERT_EQ(lib.Open(BinPath(c.file)), dynlib::Result::Ok) << lib.error();
        ViewerApi viewer;
        TimerApi timer;
        std::string missing;
        EXPECT_EQ(BindApi(lib, viewer, &missing), c.viewer);
        if (!c.viewer) {
            // The name is compared only after a failed binding, since the string is shared by both
            // calls and may still hold the viewer's result when the timer's turn comes.
            EXPECT_EQ(missing, c.missing);
        }
        EXPECT_EQ(BindApi(lib, timer, &missing), c.timer);
        if (!c.timer) {
            EXPECT_EQ(missing, c.missing);
        }
        // A failed binding must leave every slot null, including those whose functions the library
        // does have, so that no half-bound set can be called.
        for (auto& b : viewer.Bindings()) EXPECT_EQ(*b.slot != nullptr, c.viewer) << b.name;
        for (auto& b : timer.Bindings()) EXPECT_EQ(*b.slot != nullptr, c.timer) << b.name;
    }
}

// Binds both name sets to one loaded library, so the timer's and the viewer's calls act on the
// same scripted station.
class ScriptedStation : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(lib_.Open(BinPath("KISO_CRNMAN.so")), dynlib::Result::Ok);
        ASSERT_TRUE(BindApi(lib_, timer_));
        ASSERT_TRUE(BindApi(lib_, viewer_));
        ASSERT_EQ(lib_.Function("FakeCrn_Reset", reset_), dynlib::Result::Ok);
        ASSERT_EQ(lib_.Function("FakeCrn_Set", set_), dynlib::Result::Ok);
        ASSERT_EQ(lib_.Function("FakeCrn_GetWatch", watch_), dynlib::Result::Ok);
        // The station is a static object inside the library and can outlive a single test, so its
        // lists, scripted values and error are cleared before each one. This comes last because
        // the pointer has to be looked up first.
        reset_();
    }
    // Declared before the name sets, hence destroyed after them.
    Library lib_;
    TimerApi timer_;
    ViewerApi viewer_;
    void (*reset_)() = nullptr;
    void (*set_)(const char*, int64_t) = nullptr;
    void (*watch_)(uint8_t*) = nullptr;
};

TEST_F(ScriptedStation, ReservationsGetIdentifiersAndComeBackInTheList) {
    ASSERT_NE(timer_.Initialize(), 0);
    CairnReserveRecord r;
    r.start = {2026, 7, 1, 21, 0, 0, 0};
    r.end = {2026, 7, 1, 22, 0, 0, 0};
    r.quality = kCairnQualityNormal;
    r.band = kCairnBandLow;
    r.channel = 4;
    uint8_t b[kCairnReserveRecordBytes];
    StoreCairnReserveRecord(r, b);
    ASSERT_NE(timer_.EPGChkAddResEx(b), 0);
    // The call writes the identifier it assigned back into the same buffer, which is why the
    // record is loaded from b again on the next line.
    ASSERT_NE(timer_.SetReserveList(b), 0);
    const int32_t id = LoadCairnReserveRecord(b).station_id;
    EXPECT_GE(id, 0);

    std::vector<uint8_t> list(kCairnReserveListBytes);
    ASSERT_NE(timer_.GetReserveList(list.data()), 0);
    std::vector<CairnReserveRecord> got;
    ASSERT_TRUE(LoadCairnList(list, kCairnReserveListMax, got));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].station_id, id);
    EXPECT_EQ(got[0].channel, 4u);
    int32_t seconds = 0;
    ASSERT_NE(timer_.ByteToTime(b, &seconds), 0);
    // 21:00 to 22:00 is one hour, 3600 seconds.
    EXPECT_EQ(seconds, 3600);

    ASSERT_NE(timer_.DeleteReserveData(&id), 0);
    // The second deletion finds nothing with that identifier and must report failure.
    EXPECT_EQ(timer_.DeleteReserveData(&id), 0);
    ASSERT_NE(timer_.GetReserveList(list.data()), 0);
    ASSERT_TRUE(LoadCairnList(list, kCairnReserveListMax, got));
    EXPECT_TRUE(got.empty());

    // The clock set on the station is the one handed over.
    uint8_t t[kCairnTimeBytes], seen[kCairnTimeBytes];
    StoreCairnTime(CairnTime{2026, 7, 1, 12, 34, 56, 0}, t);
    ASSERT_NE(timer_.SetWatch(t), 0);
    watch_(seen);
    EXPECT_EQ(LoadCairnTime(seen).second, 56);
}

TEST_F(ScriptedStation, ScriptedStateFailedPingsAndNetworkChecks) {
    // The count of failing pings is shared: the timer's ping uses up the first, the viewer's the
    // second, and the third succeeds.
    set_("failed_pings", 2);
    EXPECT_EQ(timer_.PingToCairn(100, 5), 0);
    EXPECT_EQ(viewer_.PingToCairn(200, 1), 0);
    EXPECT_NE(timer_.PingToCairn(100, 5), 0);

    set_("reserve_recording", 1);
    set_("capacity", 0x3200001);
    int32_t rec = 0;
    uint64_t capacity = 0;
    ASSERT_NE(viewer_.IsReserveRecording(&rec), 0);
    EXPECT_EQ(rec, 1);
    ASSERT_NE(viewer_.QueryCapacity(&capacity), 0);
    EXPECT_EQ(capacity, 0x3200001u);
    // Unlike the ping count, this setting is not used up by a call. It has to be set back to 0, or
    // the network checks below would fail as well.
    set_("fail_calls", 1);
    EXPECT_EQ(viewer_.QueryCapacity(&capacity), 0);
    set_("fail_calls", 0);

    struct Case {
        const char* ip;
        const char* mask;
        const char* ssid;
        uint16_t encryption;
        const char* key;
        int error;
    } cases[] = {
        {"192.168.1.20", "255.255.255.0", "station", kCairnEncryptionNone, "", 0},
        {"192.168.1.300", "255.255.255.0", "station", kCairnEncryptionNone, "", kCairnErrorAddress},
        {"192.168.1.20", "255.255.255.0", "", kCairnEncryptionNone, "", kCairnErrorSsid},
        {"192.168.1.20", "255.255.255.0", "station", kCairnEncryptionWepHex, "12345", kCairnErrorWep},
        {"192.168.1.20", "255.255.255.0", "station", kCairnEncryptionWepHex, "0123456789", 0},
    };
    // The key length index is left at its default, for which hexadecimal encryption wants 10
    // digits: "12345" is too short, "0123456789" fits.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ip + std::string(" ") + c.ssid + " " + c.key);
        CairnNetworkProp p;
        p.ssid = c.ssid;
        p.encryption = c.encryption;
        p.key = c.key;
        uint8_t b[kCairnNetworkPropBytes];
        StoreCairnNetworkProp(p, b);
        EXPECT_EQ(viewer_.ChkNetworkProp(c.ip, c.mask, b) != 0, c.error == 0);
        // The error is read only after a refusal, because a successful check does not clear the
        // previous one.
        if (c.error) {
            EXPECT_EQ(viewer_.GetLastError(0), c.error);
        }
    }
    CairnNetworkProp p;
    p.ssid = "station";
    uint8_t b[kCairnNetworkPropBytes];
    StoreCairnNetworkProp(p, b);
    // Settings that pass the check are stored, and the read below must return the same address and
    // station name.
    ASSERT_NE(viewer_.SetNetworkProp("10.0.0.2", "255.0.0.0", b), 0);
    char ip[kCairnAddressBytes], mask[kCairnAddressBytes];
    uint8_t back[kCairnNetworkPropBytes];
    ASSERT_NE(viewer_.GetNetworkProp(ip, mask, back), 0);
    EXPECT_STREQ(ip, "10.0.0.2");
    EXPECT_EQ(LoadCairnNetworkProp(back).ssid, "station");
}

}  // namespace
}  // namespace kiso::crn

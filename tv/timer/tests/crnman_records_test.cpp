/*
 * Pins the byte images exchanged with the network-recorder library: the 80-byte reservation
 * record, the counted lists of such records and the network settings. Each test stores a filled
 * structure, checks chosen bytes by offset and loads the image back, so a mistake shared by
 * storing and loading still shows. Two of the tests then alter the image to see what loading
 * accepts.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tv/kiso_crnman.h"

namespace kiso::crn {
namespace {

TEST(CairnRecords, ReservationRecordFieldsSitAtTheirOffsets) {
    CairnReserveRecord r;
    r.number = 0x01020304;
    r.start = {2026, 7, 1, 21, 0, 0, 0};
    r.end = {2026, 7, 1, 22, 30, 0, 0};
    r.amount48 = 0x11;
    r.amount52 = 0x22;
    r.quality = kCairnQualityEconomy;
    r.band = kCairnBandCable;
    r.channel = 0x10005;
    r.mark68 = kCairnNotMatched;
    r.station_id = -1;
    uint8_t b[kCairnReserveRecordBytes];
    // The filler makes a byte that storing leaves untouched stand out, above all in the ranges
    // expected to be zero.
    std::memset(b, 0xEE, sizeof b);
    StoreCairnReserveRecord(r, b);

    EXPECT_EQ(b[0], 0x04);
    EXPECT_EQ(b[3], 0x01);
    EXPECT_EQ(b[4] | b[5] << 8, 2026);            // start year
    EXPECT_EQ(b[10], 21);                          // start hour
    EXPECT_EQ(b[18] | b[19] << 8, 2026);          // end year
    EXPECT_EQ(b[26], 30);                          // end minute
    for (size_t i = 32; i < 48; ++i) EXPECT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[48], 0x11);
    EXPECT_EQ(b[52], 0x22);
    EXPECT_EQ(b[56], 101);
    EXPECT_EQ(b[60], 3);
    // 0x10005 is stored low byte first as 05 00 01 00, so bytes 64 and 66 carry the 5 and the 1.
    EXPECT_EQ(b[64], 5);
    EXPECT_EQ(b[66], 1);
    EXPECT_EQ(b[68], 2);
    for (size_t i = 72; i < 76; ++i) EXPECT_EQ(b[i], 0xFF);
    for (size_t i = 76; i < 80; ++i) EXPECT_EQ(b[i], 0);

    CairnReserveRecord back = LoadCairnReserveRecord(b);
    uint8_t again[kCairnReserveRecordBytes];
    StoreCairnReserveRecord(back, again);
    EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
    EXPECT_EQ(back.end.minute, 30);
    EXPECT_EQ(back.station_id, -1);
}

TEST(CairnRecords, ListsAreReadOnlyWithinTheirHeadAndRoom) {
    std::vector<uint8_t> image(kCairnReserveListBytes, 0);
    std::vector<CairnReserveRecord> recs(3);
    recs[2].station_id = 42;
    ASSERT_TRUE(StoreCairnList(recs, kCairnReserveListMax, image));
    std::vector<CairnReserveRecord> out;
    ASSERT_TRUE(LoadCairnList(image, kCairnReserveListMax, out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[2].station_id, 42);
    // An 8-byte head, two records of 80 bytes and offset 72 in the third give byte 240.
    EXPECT_EQ(image[8 + 2 * 80 + 72], 42);

    // A damaged count or a short image reads nothing.
    for (uint32_t count : {101u, 0xFFFFFFFFu}) {
        bytes::StoreLE32(image.data(), count);
        EXPECT_FALSE(LoadCairnList(image, kCairnReserveListMax, out));
        EXPECT_TRUE(out.empty());
    }
    // The count is valid again, so only the missing last byte can cause the refusal.
    bytes::StoreLE32(image.data(), 1);
    EXPECT_FALSE(LoadCairnList(std::span(image).first(kCairnReserveListBytes - 1), kCairnReserveListMax, out));
    EXPECT_FALSE(StoreCairnList(std::vector<CairnReserveRecord>(101), kCairnReserveListMax, image));
    std::vector<uint8_t> completed(kCairnCompListBytes, 0);
    EXPECT_TRUE(StoreCairnList(std::vector<CairnReserveRecord>(1000), kCairnCompListMax, completed));
}

TEST(CairnRecords, NetworkRecordKeepsItsLayoutAndCutsTextsSafely) {
    CairnNetworkProp p;
    p.channel = 2;
    p.speed = 8;
    p.encryption = kCairnEncryptionWepAscii;
    p.key_length = 1;
    p.key = "abcdefghijklm";
    p.ssid = std::string(62, 'a') + "é";  // 64 bytes: cut before the two-byte character
    uint8_t b[kCairnNetworkPropBytes];
    std::memset(b, 0xEE, sizeof b);
    StoreCairnNetworkProp(p, b);
    EXPECT_EQ(b[0], 2);
    EXPECT_EQ(b[2], 8);
    EXPECT_EQ(b[4], 2);
    EXPECT_EQ(b[6], 1);
    EXPECT_EQ(std::memcmp(b + 8, "abcdefghijklm\0", 14), 0);
    EXPECT_EQ(b[72], 'a');
    // The name field covers bytes 72 to 135 and keeps a closing zero, leaving 63 bytes for text.
    // Cutting there would split the last character, so it is dropped whole and the text ends after
    // 62.
    EXPECT_EQ(b[72 + 62], 0);
    EXPECT_EQ(b[135], 0);
    CairnNetworkProp back = LoadCairnNetworkProp(b);
    EXPECT_EQ(back.key, "abcdefghijklm");
    EXPECT_EQ(back.ssid, std::string(62, 'a'));

    // A field without its zero is read to its end, never beyond.
    std::memset(b + 72, 'z', 64);
    EXPECT_EQ(LoadCairnNetworkProp(b).ssid, std::string(64, 'z'));
}

}  // namespace
}  // namespace kiso::crn

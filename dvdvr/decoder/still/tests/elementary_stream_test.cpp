#include "dvdvr/decoder/still/elementary_stream.h"

#include <gtest/gtest.h>

#include <initializer_list>

using kiso::still::ExtractVideoStream;
using kiso::still::kPackSize;

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kEnd = {0x00, 0x00, 0x01, 0xB7};

// An MPEG-2 pack header (14 bytes).
Bytes PackHeader() { return {0x00, 0x00, 0x01, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8}; }

void Put(Bytes& b, std::initializer_list<uint8_t> v) { b.insert(b.end(), v); }

// A PES packet of stream id with an MPEG-2 header of header_data bytes.
void Pes2(Bytes& b, uint8_t id, const Bytes& payload, int header_data = 5) {
    size_t length = 3 + header_data + payload.size();
    Put(b, {0x00, 0x00, 0x01, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x81, 0x80,
            static_cast<uint8_t>(header_data)});
    b.insert(b.end(), header_data, 0x21);
    b.insert(b.end(), payload.begin(), payload.end());
}

Bytes Finish(Bytes pack) {
    pack.resize(kPackSize, 0xFF);  // padding bytes hold no start code
    return pack;
}

Bytes Extract(const Bytes& packs) {
    Bytes out;
    EXPECT_TRUE(ExtractVideoStream(packs.data(), packs.size(), out));
    return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace

TEST(ElementaryStreamTest, TakesTheFirstVideoPacketOfEachPack) {
    Bytes a = PackHeader();
    Pes2(a, 0xBD, {9, 9, 9});  // private stream: skipped by its length
    Pes2(a, 0xE0, {1, 2, 3});
    Pes2(a, 0xE0, {4, 5});     // a second video packet in the pack is not taken
    Bytes b = PackHeader();
    Pes2(b, 0xE0, {6, 7}, 0);
    Bytes packs = Join({Finish(a), Finish(b), Bytes(100, 0)});  // a short tail is ignored
    EXPECT_EQ(Extract(packs), Join({{1, 2, 3, 6, 7}, kEnd}));
}

TEST(ElementaryStreamTest, Mpeg1PacketHeaders) {
    struct Case {
        Bytes header;  // after the packet length
        bool taken;
    };
    const Case cases[] = {
        {{0x0F}, true},                                        // no time stamps
        {{0xFF, 0xFF, 0x0F}, true},                            // stuffing
        {{0x40, 0x00, 0x21, 0, 1, 0, 1}, true},                // buffer size and PTS
        {{0x31, 0, 1, 0, 1, 0x11, 0, 1, 0, 1}, true},          // PTS and DTS
        {{0x55}, false},                                       // not a header we know
    };
    for (const Case& c : cases) {
        Bytes p = PackHeader();
        size_t length = c.header.size() + 2;
        Put(p, {0x00, 0x00, 0x01, 0xE0, 0, static_cast<uint8_t>(length)});
        p.insert(p.end(), c.header.begin(), c.header.end());
        Put(p, {0xAB, 0xCD});
        Bytes expect = c.taken ? Join({{0xAB, 0xCD}, kEnd}) : kEnd;
        EXPECT_EQ(Extract(Finish(p)), expect) << int(c.header[0]);
    }
}

TEST(ElementaryStreamTest, PacksWithoutUsableVideo) {
    // No video at all: only the sequence end code.
    Bytes audio = PackHeader();
    Pes2(audio, 0xC0, {1, 2, 3});
    EXPECT_EQ(Extract(Finish(audio)), kEnd);
    // A video packet whose length runs past the pack gives the pack's bytes.
    Bytes overlong = PackHeader();
    Put(overlong, {0x00, 0x00, 0x01, 0xE0, 0x08, 0x00, 0x81, 0x80, 0x00, 0xAB});
    Bytes overlong_payload = {0xAB};
    overlong_payload.resize(kPackSize - 14 - 9, 0xFF);
    EXPECT_EQ(Extract(Finish(overlong)), Join({overlong_payload, kEnd}));
    // A code below 0xBA (video data outside a packet) ends the pack.
    Bytes stray = PackHeader();
    Put(stray, {0x00, 0x00, 0x01, 0xB3});
    Pes2(stray, 0xE0, {1});
    EXPECT_EQ(Extract(Finish(stray)), kEnd);
    // A start code whose length field is cut off by the pack's end.
    Bytes cut(kPackSize, 0xFF);
    cut[kPackSize - 4] = 0;
    cut[kPackSize - 3] = 0;
    cut[kPackSize - 2] = 1;
    cut[kPackSize - 1] = 0xE0;
    EXPECT_EQ(Extract(cut), kEnd);
    EXPECT_EQ(Extract({}), kEnd);
}

/*
 * Builds small MPEG program streams in memory, runs them through Reader and the header parsers,
 * and checks what comes out. Packets are assembled byte by byte, joined into one file image and
 * read back through a callback over that image. Each packet is copied into a list, so the tests
 * compare whole results after reading has ended. Damaged input goes the same way, while the time
 * stamp and header checks call their functions directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/media/program_stream.h"

namespace kiso::media::ps {
namespace {

using Bytes = std::vector<uint8_t>;

// The damage test takes the first six of these bytes as its truncated pack header.
Bytes PackHeader() { return {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xF8}; }

// Spreads a 33-bit time over five bytes as 3, 15 and 15 bits, each group closed by a marker bit of
// 1. The marker in p[2] overwrites bit 14, which p[3] carries instead. With prefix 0x20, 90000
// becomes 21 00 05 BF 21.
void PutPts(uint8_t* p, int64_t pts, uint8_t prefix) {
    p[0] = static_cast<uint8_t>(prefix | (pts >> 29 & 0x0E) | 1);
    p[1] = static_cast<uint8_t>(pts >> 22);
    p[2] = static_cast<uint8_t>(pts >> 14 | 1);
    p[3] = static_cast<uint8_t>(pts >> 7);
    p[4] = static_cast<uint8_t>(pts << 1 | 1);
}

// A PES packet with an MPEG-2 header, a PTS when given, and the payload.
Bytes Pes(uint8_t id, const Bytes& payload, int64_t pts = kNoPts) {
    // Zero is a real time stamp, so only kNoPts leaves the five bytes out.
    const size_t header = pts == kNoPts ? 0 : 5;
    Bytes b = {0, 0, 1, id, 0, 0, 0x81, static_cast<uint8_t>(pts == kNoPts ? 0 : 0x80), static_cast<uint8_t>(header)};
    b.resize(9 + header);
    if (pts != kNoPts) PutPts(b.data() + 9, pts, 0x20);
    b.insert(b.end(), payload.begin(), payload.end());
    // The length counts what follows the six bytes up to and including the length field: four
    // payload bytes with a PTS give 9 + 5 + 4 - 6 = 12. It has 16 bits, so payloads must stay
    // small.
    const size_t len = b.size() - 6;
    b[4] = static_cast<uint8_t>(len >> 8);
    b[5] = static_cast<uint8_t>(len);
    return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Owns its payload, because ReadAll hands the same PesPacket to every call of Next.
struct Got {
    uint16_t key;
    StreamKind kind;
    int64_t pts;
    Bytes payload;
    bool discontinuity;
};

std::vector<Got> ReadAll(const Bytes& file) {
    Reader r(
        [&](int64_t pos, uint8_t* buf, size_t len) {
            // A read is all or nothing: one ending exactly at the end of the file succeeds, one
            // byte more fails.
            if (static_cast<size_t>(pos) + len > file.size()) return false;
            std::memcpy(buf, file.data() + pos, len);
            return true;
        },
        static_cast<int64_t>(file.size()));
    std::vector<Got> out;
    PesPacket pes;
    bool disc = false;
    int64_t pack = 0;
    // Stops at the first false from Next, so a caller sees the end of the file and a failed read
    // alike.
    while (r.Next(&pes, &disc, &pack))
        out.push_back({pes.key(), pes.kind, pes.pts, Bytes(pes.payload, pes.payload + pes.payload_size), disc});
    return out;
}

TEST(ProgramStream, ReadsEveryKindOfStreamWithItsTimeAndPayload) {
    const Bytes file = Cat({PackHeader(), Pes(0xE0, {0, 0, 1, 0xB3}, 90000), Pes(0xC0, {0xFF, 0xFD}, 45000),
                            Pes(0xBD, {0x80, 1, 0, 1, 0x0B, 0x77}), Pes(0xBD, {0xA0, 1, 0, 4, 0, 1, 0x80, 9, 9}),
                            Pes(0xBD, {0x20, 7, 7}), Pes(0xBD, {0x40, 1}),  // not a stream we read
                            Pes(0xBE, {0xFF, 0xFF}), Bytes{0, 0, 1, 0xB9}});
    const auto got = ReadAll(file);
    ASSERT_EQ(5u, got.size());
    EXPECT_EQ(StreamKind::Video, got[0].kind);
    EXPECT_EQ(90000, got[0].pts);
    EXPECT_EQ((Bytes{0, 0, 1, 0xB3}), got[0].payload);
    EXPECT_EQ(StreamKind::MpegAudio, got[1].kind);
    EXPECT_EQ(45000, got[1].pts);
    EXPECT_EQ(StreamKind::Ac3, got[2].kind);
    EXPECT_EQ((Bytes{0x0B, 0x77}), got[2].payload);  // after the four private bytes
    EXPECT_EQ(StreamKind::Lpcm, got[3].kind);
    EXPECT_EQ((Bytes{0, 1, 0x80, 9, 9}), got[3].payload);  // the LPCM header stays
    EXPECT_EQ(StreamKind::Subpicture, got[4].kind);
    // The key joins the stream id 0xBD with the first payload byte 0x20, which tells apart the
    // streams sharing that id.
    EXPECT_EQ(0xBD20, got[4].key);
    for (auto& g : got) EXPECT_FALSE(g.discontinuity);
}

TEST(ProgramStream, SkipsDamagedBytesToTheNextPackAndSaysSo) {
    struct Case {
        const char* what;
        Bytes file;
        size_t expected;
    };
    // Its true length is 11; setting the high byte to 0x40 makes it 0x400B, or 16395.
    Bytes long_pes = Pes(0xE0, {1, 2, 3}, 0);
    long_pes[4] = 0x40;  // claims more than the file holds
    Bytes bad_header = Pes(0xE0, {1, 2, 3}, 0);
    bad_header[8] = 200;  // header longer than the packet
    const Case cases[] = {
        {"garbage before a pack", Cat({Bytes{9, 9, 9, 0, 0, 1}, PackHeader(), Pes(0xE0, {1}, 0)}), 1},
        {"a PES past the end of the file", Cat({PackHeader(), Pes(0xC0, {1}, 0), PackHeader(), long_pes}), 1},
        {"a PES header past its packet", Cat({PackHeader(), bad_header, PackHeader(), Pes(0xC0, {1}, 0)}), 1},
        {"a truncated pack header", Bytes{0, 0, 1, 0xBA, 0x44, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = ReadAll(c.file);
        ASSERT_EQ(c.expected, got.size());
        // Here the only packet returned precedes the damage, so it has no gap to report.
        if (!got.empty() && std::string(c.what) != "a PES past the end of the file") {
            EXPECT_TRUE(got.back().discontinuity);
        }
    }
}

TEST(ProgramStream, TimeStampsWrapAndHeadersGiveTheStreamTraits) {
    // Times wrap at 2^33, so 5 lies ten ticks after 2^33 - 5, not billions before it.
    EXPECT_EQ(10, PtsDelta(5, (int64_t{1} << 33) - 5));
    EXPECT_EQ(-10, PtsDelta(0, 10));

    // 720x480, 4:3, 29.97 frames per second.
    const Bytes seq = {0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0, 0, 0, 0, 0, 0, 1, 0xB8};
    VideoInfo v;
    ASSERT_TRUE(ReadVideoInfo(seq.data(), seq.size(), &v));
    // The bytes 2D 01 E0 hold two 12-bit numbers, 0x2D0 = 720 and 0x1E0 = 480.
    EXPECT_EQ(720, v.width);
    EXPECT_EQ(480, v.height);
    EXPECT_EQ(4, v.aspect_x);
    // In units of 100 ns, 1001/30000 of a second is 333666.67, rounded up.
    EXPECT_EQ(333667, v.frame_time);
    // The header ends before the next start code, 0 0 1 0xB8.
    EXPECT_EQ(12u, v.sequence_header.size());

    AudioInfo a;
    const Bytes mp2 = {0xFF, 0xFD, 0x84, 0x04};  // layer II, 128 kbit/s, 48 kHz, stereo
    ASSERT_TRUE(ReadMpegAudioInfo(mp2.data(), mp2.size(), &a));
    EXPECT_EQ(48000, a.sample_rate);
    EXPECT_EQ(2, a.channels);
    EXPECT_EQ(2, a.layer);
    const Bytes ac3 = {0x0B, 0x77, 0, 0, 0x1C, 0, 0xE0};  // 48 kHz, 3/2
    ASSERT_TRUE(ReadAc3Info(ac3.data(), ac3.size(), &a));
    // The top three bits of 0xE0 are 7, the 3/2 layout.
    EXPECT_EQ(5, a.channels);
    const Bytes lpcm = {0, 0x01, 0x80};  // 16-bit, 48 kHz, 2 channels
    ASSERT_TRUE(ReadLpcmInfo(lpcm.data(), lpcm.size(), &a));
    EXPECT_EQ(2, a.channels);
    EXPECT_EQ(16, a.bits);
    // Eight bytes already include the picture size, yet a header cut short of its 12 bytes is
    // refused.
    EXPECT_FALSE(ReadVideoInfo(seq.data(), 8, &v));
}

}  // namespace
}  // namespace kiso::media::ps

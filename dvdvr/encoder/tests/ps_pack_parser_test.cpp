/*
 * Checks a parser of 2048-byte DVD program stream packs against packs built by hand and against
 * what ffprobe reports for real files. MakePack turns a PackSpec into bytes, and the tests give
 * those to the parser, which reads and rewrites them in place. That is why many tests keep a copy
 * of the pack: a refused write, or one that puts back the same value, must leave it identical. The
 * parameterised test at the end compares in both directions, from ffprobe's packets to the parser
 * and from the parser's packets back to ffprobe.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>
#include <sstream>

#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/encoder/tests/test_support.h"

namespace kiso::vr {
namespace {

using Pack = std::array<uint8_t, kPackSize>;

// Spreads a 33-bit stamp over 5 bytes as 3, 8, 7, 8 and 7 bits, with a marker bit of 1 after the
// first, third and last group. Prefix 2 and 0x12345678 give 21 48 D1 AC F1.
void PutStamp(uint8_t* b, uint8_t prefix, uint64_t v) {
    b[0] = static_cast<uint8_t>(prefix << 4 | ((v >> 30) & 7) << 1 | 1);
    b[1] = static_cast<uint8_t>(v >> 22);
    b[2] = static_cast<uint8_t>(((v >> 15) & 0x7F) << 1 | 1);
    b[3] = static_cast<uint8_t>(v >> 7);
    b[4] = static_cast<uint8_t>((v & 0x7F) << 1 | 1);
}

// Describes one pack; the defaults give a video packet with a PTS that fills the pack. A value of
// -1 means absent or worked out by MakePack, so a test sets just the field it wants unusual or
// wrong.
struct PackSpec {
    int system_header = -1;   // its length field; -1: none
    uint8_t id = 0xE0;
    int sub = -1;             // private stream 1 sub-stream
    bool pts = true, dts = false;
    uint64_t pts_value = 0x12345678, dts_value = 0x12340000;
    int header_data = -1;     // -1: what the flags need
    int packet_length = -1;   // -1: to the end of the pack
};

Pack MakePack(const PackSpec& s) {
    // A system header of 2040 bytes puts the PES header at 14 + 6 + 2040 = 2060, beyond the 2048
    // bytes returned. The double size keeps those writes inside the array, and the copy at the end
    // cuts them off.
    std::array<uint8_t, 2 * kPackSize> p{};  // room for headers that run past the pack
    const uint8_t head[14] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8};
    std::copy(std::begin(head), std::end(head), p.begin());
    size_t o = 14;
    if (s.system_header >= 0) {
        // The two zero bytes of each start code are not written, because the array starts out
        // zeroed.
        p[o + 2] = 1, p[o + 3] = 0xBB, p[o + 4] = static_cast<uint8_t>(s.system_header >> 8),
        p[o + 5] = static_cast<uint8_t>(s.system_header);
        // The length field doesn't count the 4 start code bytes and its own 2, hence the 6. A
        // length of 18 moves the PES header from 14 to 38.
        o += 6 + static_cast<size_t>(s.system_header);
    }
    const size_t pes = o;
    p[pes + 2] = 1, p[pes + 3] = s.id;
    p[pes + 6] = 0x81;
    p[pes + 7] = static_cast<uint8_t>((s.pts ? 0x80 : 0) | (s.dts ? 0x40 : 0));
    const int need = (s.pts ? 5 : 0) + (s.dts ? 5 : 0);
    // An explicit value replaces the needed size without moving the stamps, so the header can
    // claim more data than the flags call for.
    const int hd = s.header_data >= 0 ? s.header_data : need;
    p[pes + 8] = static_cast<uint8_t>(hd);
    // The prefix depends on the flags: 3 for a PTS that a DTS follows, 2 for a PTS alone, and 1
    // for the DTS itself.
    if (s.pts) PutStamp(&p[pes + 9], s.dts ? 3 : 2, s.pts_value);
    // The offset assumes a PTS of 5 bytes in front, so a spec with dts set must leave pts set too.
    if (s.dts) PutStamp(&p[pes + 14], 1, s.dts_value);
    // The sub-stream number is the first byte after the header data, so it moves with hd and not
    // with the stamps actually written.
    if (s.sub >= 0) p[pes + 9 + static_cast<size_t>(hd)] = static_cast<uint8_t>(s.sub);
    // The packet length counts from after its own field. With the PES header at 14, filling the
    // pack takes 2048 - 14 - 6 = 2028.
    const int length = s.packet_length >= 0 ? s.packet_length : static_cast<int>(kPackSize - pes - 6);
    p[pes + 4] = static_cast<uint8_t>(length >> 8), p[pes + 5] = static_cast<uint8_t>(length);
    Pack out;
    std::copy_n(p.begin(), kPackSize, out.begin());
    return out;
}

TEST(PsPackParser, ReadsHeadersOfEachPacketKind) {
    struct Case {
        const char* what;
        PackSpec spec;
        int pes_offset, payload_offset, audio_kind, audio_number;
    };
    // The payload offset is the PES offset plus 9 fixed bytes, 5 for the PTS and whatever the
    // sub-stream puts first: video 14 + 9 + 5 = 28, AC-3 4 more, LPCM 7 more, sub-picture 1 more.
    // Private stream 2 has no flags or stamps, so it is 14 + 6 + 1 = 21.
    const Case cases[] = {
        {"video", {}, 14, 28, -1, 0},
        {"18-byte system header", {.system_header = 18}, 38, 52, -1, 0},
        {"MPEG audio 0xC1", {.id = 0xC1}, 14, 28, CPsPackParser::kAudioMpeg, 1},
        {"MPEG audio 0xD0", {.id = 0xD0}, 14, 28, CPsPackParser::kAudioMpeg, 0},
        {"AC-3 0x81", {.id = 0xBD, .sub = 0x81}, 14, 32, CPsPackParser::kAudioAc3, 1},
        {"LPCM 0xA0", {.id = 0xBD, .sub = 0xA0}, 14, 35, CPsPackParser::kAudioLpcm, 0},
        {"sub-picture", {.id = 0xBD, .sub = 0x20}, 14, 29, -1, 0},
        {"sub-stream 0x82 is no AC-3", {.id = 0xBD, .sub = 0x82}, 14, 28, -1, 0},
        {"private stream 2", {.id = 0xBF, .pts = false}, 14, 21, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pack p = MakePack(c.spec);
        CPsPackParser parser(p.data());
        EXPECT_TRUE(parser.IsDvdPack());
        EXPECT_EQ(c.spec.system_header >= 0, parser.HasSystemHeader());
        EXPECT_EQ(c.pes_offset, parser.PesOffset());
        EXPECT_EQ(c.spec.id, parser.StreamId());
        EXPECT_EQ(c.payload_offset, parser.PayloadOffset());
        EXPECT_EQ(static_cast<int32_t>(kPackSize) - c.payload_offset, parser.PayloadLength());
        EXPECT_EQ(p.data() + c.payload_offset, parser.Payload());
        // Starting at -1 keeps a result that was never written from passing as audio number 0.
        int number = -1, kind = -1;
        EXPECT_EQ(c.audio_kind >= 0, parser.GetAudioKind(&number, &kind));
        if (c.audio_kind >= 0) {
            EXPECT_EQ(c.audio_kind, kind);
            EXPECT_EQ(c.audio_number, number);
        }
        EXPECT_EQ(c.spec.pts && c.spec.id != 0xBF ? 0x12345678u : 0u, parser.Pts());
    }
}

TEST(PsPackParser, RewritesStampsKeepingMarkers) {
    Pack p = MakePack({.dts = true});
    const Pack before = p;
    CPsPackParser parser(p.data());
    EXPECT_EQ(0x12340000u, parser.Dts());
    // Taken before the first write, so the value written back is the one the pack was built with.
    const uint32_t scr = parser.Scr();
    // Writing back what was read changes nothing.
    EXPECT_EQ(1, parser.WriteScr(scr));
    EXPECT_EQ(1, parser.WritePts(parser.Pts()));
    EXPECT_EQ(1, parser.WriteDts(parser.Dts()));
    // Comparing the whole pack also covers the marker bits and the neighbouring fields, which the
    // getters would not show.
    EXPECT_EQ(before, p);
    // The values exercise the ends of the 32-bit range and bits 30 and 31, which sit in the first
    // byte beside the prefix.
    for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0xA5A5A5A5u}) {
        ASSERT_EQ(1, parser.WriteScr(v));
        ASSERT_EQ(1, parser.WritePts(v));
        // The DTS gets a different value from the PTS, so a mix-up of the two fields cannot pass
        // unnoticed.
        ASSERT_EQ(1, parser.WriteDts(v ^ 1));
        EXPECT_EQ(v, parser.Scr());
        EXPECT_EQ(v, parser.Pts());
        EXPECT_EQ(v ^ 1, parser.Dts());
    }
    // Bit 32 of a 33-bit stamp is dropped on reading and written as 0.
    Pack wide = MakePack({.pts_value = 0x100000000ull});
    // The stamp starts with the byte 0x29, where bit 32 is set. Writing 0 has to clear that bit
    // and keep prefix and marker, which leaves 0x21.
    CPsPackParser w(wide.data());
    EXPECT_EQ(0u, w.Pts());
    ASSERT_EQ(1, w.WritePts(0));
    EXPECT_EQ(0x21, wide[14 + 9]);  // '0010', bits 32..30 zero, marker
}

TEST(PsPackParser, RefusesWhatItCannotWrite) {
    Pack p = MakePack({.pts = false});
    const Pack before = p;
    CPsPackParser parser(p.data());
    EXPECT_FALSE(parser.PtsFlag());
    EXPECT_EQ(0, parser.WritePts(5));
    EXPECT_EQ(0, parser.WriteDts(5));  // no DTS flag
    EXPECT_EQ(0u, parser.Dts());
    EXPECT_EQ(before, p);

    // The DTS flag and its bytes are present here, so the refusal comes from the stream id and not
    // from a missing field.
    Pack audio = MakePack({.id = 0xC0, .dts = true});
    CPsPackParser a(audio.data());
    EXPECT_EQ(0u, a.Dts());  // only video carries a DTS here
    EXPECT_EQ(0, a.WriteDts(1));

    // No pack is attached, so each getter must fall back to its neutral value without touching
    // memory.
    CPsPackParser none;
    EXPECT_EQ(CPsPackParser::kNoScr, none.Scr());
    EXPECT_EQ(0, none.WriteScr(1));
    EXPECT_FALSE(none.IsDvdPack());
    EXPECT_EQ(0, none.StreamId());

    // A bare PES packet has no SCR; its payload offset counts from the PES.
    CPsPackParser bare;
    // The same packet without its 14-byte pack header. It has no stamps, so only the 9 fixed
    // header bytes come before the payload.
    bare.SetPes(p.data() + 14, kPackSize - 14);
    EXPECT_EQ(CPsPackParser::kNoScr, bare.Scr());
    EXPECT_EQ(9, bare.PayloadOffset());
}

// Lengths that point past the pack (or past the bytes of a bare PES packet)
// make the packet absent, and writes change nothing.
TEST(PsPackParser, LengthsPastTheBytesMakeThePacketAbsent) {
    // The PES header lands at 14 + 6 + 2040 = 2060 in the first case and at 2040 in the second,
    // where its ninth byte would be at 2048, one past the end. In the third the header is whole,
    // but the payload would end at 14 + 6 + 4000 = 4020.
    const PackSpec specs[] = {
        {.system_header = 2040},   // system header past the pack
        {.system_header = 2020},   // PES header cut by the pack end
        {.packet_length = 4000},   // payload past the pack
    };
    for (size_t i = 0; i < std::size(specs); ++i) {
        SCOPED_TRACE(i);
        Pack p = MakePack(specs[i]);
        const Pack before = p;
        CPsPackParser parser(p.data());
        EXPECT_EQ(nullptr, parser.Payload());
        EXPECT_EQ(0, parser.PayloadLength());
        EXPECT_EQ(-1, parser.PayloadOffset());
        // In the third case only the payload is out of reach, so the checks on header fields apply
        // to the first two.
        if (i < 2) {
            EXPECT_EQ(0u, parser.Pts());
            EXPECT_FALSE(parser.PtsFlag());
            EXPECT_EQ(0, parser.WritePts(1));
            EXPECT_FALSE(parser.GetAudioKind(nullptr, nullptr));
        }
        EXPECT_EQ(before, p);
    }
    // AC-3 with 255 bytes of header data, of which only 200 bytes are there.
    Pack q = MakePack({.id = 0xBD, .sub = 0x80, .header_data = 255});
    const Pack before = q;
    CPsPackParser bare;
    // The PTS itself lies within the 200 bytes, yet it is not reported: a header counts only when
    // it is there in full.
    bare.SetPes(q.data() + 14, 200);
    EXPECT_EQ(0xBD, bare.StreamId());
    EXPECT_FALSE(bare.PtsFlag());
    EXPECT_EQ(0u, bare.Pts());
    EXPECT_EQ(0, bare.WritePts(1));
    EXPECT_FALSE(bare.GetAudioKind(nullptr, nullptr));
    EXPECT_EQ(nullptr, bare.Payload());
    EXPECT_EQ(0u, bare.HeaderLength());
    // The need is found in two steps. Up to the sub-stream byte it is 9 + 255 + 1 = 265; once that
    // byte is there and says AC-3, its 4 bytes of audio header raise it to 268.
    EXPECT_EQ(9u + 255u + 1u, bare.HeaderBytesNeeded());
    EXPECT_EQ(before, q);
    bare.SetPes(q.data() + 14, 9 + 255 + 1);
    EXPECT_EQ(9u + 255u + 4u, bare.HeaderBytesNeeded());
    bare.SetPes(q.data() + 14, 9 + 255 + 4);
    EXPECT_EQ(9u + 255u + 4u, bare.HeaderLength());
    // Both outputs may be null when a caller just wants to know whether the packet is audio.
    EXPECT_TRUE(bare.GetAudioKind(nullptr, nullptr));
}

// Stream, sub-stream, PES position, PTS and DTS of every packet ffprobe
// reports agree with what the parser reads from the pack it starts in.
class FixtureAgreement : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureAgreement, MatchesFfprobe) {
    const std::string path = testing::FixturePath(GetParam());
    std::vector<uint8_t> file = testing::ReadFile(path);
    // Positions are turned into pack numbers by division below, which works only for a file of
    // whole packs.
    ASSERT_EQ(0u, file.size() % kPackSize);
    ASSERT_GT(file.size(), 0u);

    std::map<int, unsigned> ids;  // stream index -> ffprobe id
    std::istringstream streams(testing::CommandOutput("ffprobe -v error -show_entries stream=index,id -of csv=p=0 '" + path + "'"));
    for (std::string line; std::getline(streams, line);) {
        const size_t comma = line.find(',');
        // A line such as "0,0x1e0" maps index 0 to 0x1E0: stoi stops at the comma, and base 16
        // accepts the 0x prefix.
        if (comma != std::string::npos) ids[std::stoi(line)] = std::stoul(line.substr(comma + 1), nullptr, 16);
    }
    ASSERT_FALSE(ids.empty()) << "ffprobe missing";

    std::istringstream packets(testing::CommandOutput(
        "ffprobe -v error -show_entries packet=stream_index,pts,dts,pos -of csv=p=0 '" + path + "'"));
    size_t checked = 0;
    std::set<size_t> timed_positions;
    for (std::string line; std::getline(packets, line);) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        for (std::string v; std::getline(ls, v, ',');) f.push_back(v);
        ASSERT_GE(f.size(), 4u) << line;
        if (f[3] == "N/A") continue;  // a frame that does not start a packet
        const size_t pos = std::stoul(f[3]);
        const unsigned id = ids.at(std::stoi(f[0]));
        Pack p;
        ASSERT_LT(pos / kPackSize, file.size() / kPackSize);
        // Rounds the position down to its pack. Position 2086 lies in the pack at 2048, and the
        // remainder 38 must be the PES offset.
        std::copy_n(file.begin() + static_cast<long>(pos / kPackSize * kPackSize), kPackSize, p.begin());
        CPsPackParser parser(p.data());
        SCOPED_TRACE(line);
        EXPECT_TRUE(parser.IsDvdPack());
        EXPECT_EQ(static_cast<int32_t>(pos % kPackSize), parser.PesOffset());
        // ffprobe gives ids from 0x100 up for plain streams, with the stream id in the low byte.
        // Smaller ids are sub-streams carried in private stream 1, whose stream id is 0xBD.
        if (id >= 0x100) {
            EXPECT_EQ(id & 0xFF, parser.StreamId());
        } else {
            EXPECT_EQ(0xBD, parser.StreamId());
            EXPECT_EQ(id, parser.SubStreamId());
        }
        // A packet without a PTS of its own gets one inferred by ffprobe.
        if (f[1] != "N/A" && parser.PtsFlag()) {
            // The parser drops bit 32 of a stamp, so ffprobe's value is cut to 32 bits before
            // comparing.
            const uint32_t pts = static_cast<uint32_t>(std::stoull(f[1]));
            const uint32_t dts = static_cast<uint32_t>(std::stoull(f[2]));
            EXPECT_EQ(pts, parser.Pts());
            // A packet without its own DTS is decoded when it is shown, so ffprobe's dts must then
            // equal the PTS.
            EXPECT_EQ(dts, parser.DtsFlag() ? parser.Dts() : parser.Pts());
            timed_positions.insert(pos);
            ++checked;
        }
    }
    // Guards against passing without having compared anything, for instance when few packets carry
    // a position and a PTS.
    EXPECT_GT(checked, 20u);
    // Every packet the parser finds a PTS in is one ffprobe reported.
    for (size_t at = 0; at < file.size(); at += kPackSize) {
        // The reverse direction: a PTS flag misread in a pack that ffprobe gives no timed packet
        // for would escape the loop above.
        CPsPackParser parser(file.data() + at);
        if (parser.PtsFlag()) {
            EXPECT_TRUE(timed_positions.count(at + static_cast<size_t>(parser.PesOffset()))) << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureAgreement, ::testing::Values("ac3.mpg", "mp2.mpg", "lpcm.mpg"));

}  // namespace
}  // namespace kiso::vr

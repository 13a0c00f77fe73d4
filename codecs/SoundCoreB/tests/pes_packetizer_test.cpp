/*
 * Feeds made-up elementary streams to the video and audio PES packetizers and judges the result
 * mainly from the output bytes. Harness makes one call and joins the output units into a byte
 * string, Parse cuts that into Packet records, and Payloads joins the payloads of one stream id
 * for comparison with the input. Units point into the test's byte vectors, which therefore have to
 * outlive the calls. A call without finish may leave units unconsumed; the test passes those again
 * to the same packetizer, which goes on inside a half-used unit where it stopped.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "codecs/SoundCoreB/pes_packetizer.h"

namespace kiso::mux {
namespace {

using Bytes = std::vector<uint8_t>;

// One PES packet of the output, read back from its bytes.
struct Packet {
    uint8_t id = 0;
    int total = 0;   // bytes including the 6-byte start
    int header = 0;  // bytes before the payload
    int flags = 0;
    bool extension = false;
    uint64_t pts = 0, dts = 0;
    Bytes payload;
};

// Gathers a 33-bit stamp from five bytes as 3, 8, 7, 8 and 7 bits, shifting out the marker bit at
// the end of bytes 0, 2 and 4. Shifts bind tighter than &, so p[0] >> 1 & 7 drops the prefix above
// the three top bits. For 21 00 05 BF 21 it gives (2 << 15) + (191 << 7) + 16 = 90000, one second
// at 90 kHz.
uint64_t Stamp(const uint8_t* p) {
    return (uint64_t{p[0]} >> 1 & 7) << 30 | uint64_t{p[1]} << 22 | (uint64_t{p[2]} >> 1) << 15 |
           uint64_t{p[3]} << 7 | p[4] >> 1;
}

// Steps from packet to packet by the length field, padding packets included, so a wrong length
// shows up as a missing start code at the next step or in the check at the end.
std::vector<Packet> Parse(const Bytes& s) {
    std::vector<Packet> packets;
    size_t at = 0;
    while (at + 6 <= s.size()) {
        EXPECT_TRUE(s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1) << "no start code at " << at;
        if (!(s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1)) break;
        Packet p;
        p.id = s[at + 3];
        p.total = 6 + (s[at + 4] << 8 | s[at + 5]);
        // A padding packet has neither flag bytes nor a header length; reading byte 8 of it would
        // take padding for a header size.
        if (p.id == 0xBE) {
            p.header = 6;
        } else {
            p.header = 9 + s[at + 8];
            p.flags = s[at + 7] >> 6;
            p.extension = s[at + 7] & 1;
            if (p.flags >= 2) p.pts = Stamp(&s[at + 9]);
            if (p.flags == 3) p.dts = Stamp(&s[at + 14]);
        }
        p.payload.assign(s.begin() + static_cast<long>(at + p.header), s.begin() + static_cast<long>(at + p.total));
        packets.push_back(p);
        at += static_cast<size_t>(p.total);
    }
    EXPECT_EQ(at, s.size());
    return packets;
}

// Runs packetize (or finish) and returns the output's bytes.
struct Harness {
    Bytes headers = Bytes(120000);
    std::vector<StreamCoreUnit> out = std::vector<StreamCoreUnit>(4900);
    std::vector<int32_t> kinds;
    int32_t consumed = -1;

    Bytes run(PacketizerRoutines& r, const std::vector<StreamCoreUnit>& units, bool finish) {
        UnitList list{out.data(), 0, static_cast<int32_t>(out.size())};
        int32_t rc = finish ? r.finish(units.data(), static_cast<int32_t>(units.size()), headers, list, consumed)
                            : r.packetize(units.data(), static_cast<int32_t>(units.size()), headers, list, consumed);
        EXPECT_EQ(rc, 0);
        Bytes bytes;
        kinds.clear();
        for (int32_t i = 0; i < list.count; ++i) {
            bytes.insert(bytes.end(), out[i].data, out[i].data + out[i].length);
            kinds.push_back(out[i].kind);
        }
        return bytes;
    }
};

// Makes a view, not a copy: data must not be resized or destroyed while the unit is in use. For
// pictures the tests pass the place in presentation order within the GOP as aux.
StreamCoreUnit UnitOf(const Bytes& data, size_t at, size_t n, int32_t kind, int32_t aux = 0) {
    StreamCoreUnit u;
    u.data = data.data() + at;
    u.length = static_cast<int32_t>(n);
    u.kind = kind;
    u.aux = aux;
    return u;
}

Bytes Payloads(const std::vector<Packet>& packets, uint8_t id) {
    Bytes all;
    for (const Packet& p : packets)
        if (p.id == id) all.insert(all.end(), p.payload.begin(), p.payload.end());
    return all;
}

// Counts up by 7 modulo 256. As 7 is odd, the pattern repeats after 256 bytes and no sooner, so a
// shift by any distance that is not a multiple of 256 breaks a comparison.
Bytes Filled(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + seed);
    return b;
}

template <class R>
R Opened(std::vector<StreamCoreOption> options = {}) {
    R r;
    EXPECT_EQ(r.open(options.data(), static_cast<int32_t>(options.size())), 0);
    return r;
}

// A full packet is 2034 bytes: a 22-byte header and 2012 of payload. The last one takes the rest,
// and the room it leaves is filled so that the sum is 2034 again. With 2005 bytes left, 22 + 2005
// = 2027 and the header grows by 7 to 29; with 2004 left the room is 8, and a padding packet of 8
// bytes takes it.
TEST(VideoPesPacketizer, GenericPacketsWaitForAFullPayloadAndPadTheLast) {
    struct Case {
        const char* name;
        size_t bytes;
        std::vector<int> totals;  // PES packets and padding packets, in order
        int last_header;
    } cases[] = {
        {"2011 bytes: one byte of header stuffing", 2011, {2034}, 23},
        {"a last payload of 1000 bytes", 2012 + 1000, {2034, 1022, 1012}, 22},
        {"exactly two payloads", 2 * 2012, {2034, 2034}, 22},
        // Room at the last packet's end: below 8 bytes header stuffing, from 8 a padding packet.
        {"a room of 7 bytes: header stuffing", 2012 + 2005, {2034, 2034}, 29},
        {"a room of 8 bytes: a padding packet", 2012 + 2004, {2034, 2026, 8}, 22},
        {"a room of 9 bytes: a padding packet", 2012 + 2003, {2034, 2025, 9}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VideoPesPacketizer r = Opened<VideoPesPacketizer>();
        Bytes es = Filled(c.bytes, 1);
        std::vector<StreamCoreUnit> units = {UnitOf(es, 0, c.bytes, kUnitPicture)};
        Harness h;
        Bytes first = h.run(r, units, false);
        // The division comes first and drops the remainder: 3012 / 2012 is 1, so the first call
        // gives 2034 bytes and holds 1000 back.
        EXPECT_EQ(first.size(), c.bytes / 2012 * 2034u);
        EXPECT_EQ(h.consumed, c.bytes % 2012 == 0 ? 1 : 0);
        std::vector<StreamCoreUnit> rest;
        if (h.consumed == 0) rest = units;
        Bytes second = h.run(r, rest, true);
        first.insert(first.end(), second.begin(), second.end());
        std::vector<Packet> packets = Parse(first);
        std::vector<int> totals;
        for (const Packet& p : packets) totals.push_back(p.total);
        EXPECT_EQ(totals, c.totals);
        const Packet& last = packets[packets.size() - (packets.back().id == 0xBE ? 2 : 1)];
        EXPECT_EQ(last.header, c.last_header);
        EXPECT_EQ(Payloads(packets, 0xE0), es);
    }
}

// A step of 300 makes the expected stamps rise by 1 per picture. DTS is the place in decode order,
// PTS the place in presentation order plus 1, so the P picture, second to decode and last to show,
// has DTS 1 and PTS 4. The first B has 2 for both, and equal stamps are written as a PTS alone.
TEST(VideoPesPacketizer, StampsPicturesInPresentationOrder) {
    // GOP, then I(0) P(3) B(1) B(2) in decode order, each picture beginning
    // in its own packet.
    Bytes es = Filled(10 + 4 * 2012, 2);
    std::vector<StreamCoreUnit> units = {UnitOf(es, 0, 10, kUnitGop)};
    const int trefs[] = {0, 3, 1, 2};
    for (int i = 0; i < 4; ++i) units.push_back(UnitOf(es, 10 + 2012 * static_cast<size_t>(i), 2012, kUnitPicture, trefs[i]));
    VideoPesPacketizer r = Opened<VideoPesPacketizer>();
    r.setTimestampStep(300);
    Harness h;
    std::vector<Packet> packets = Parse(h.run(r, units, true));
    ASSERT_GE(packets.size(), 4u);
    struct Want {
        int flags;
        uint64_t pts, dts;
    } want[] = {{3, 1, 0}, {3, 4, 1}, {2, 2, 0}, {2, 3, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(packets[static_cast<size_t>(i)].flags, want[i].flags);
        EXPECT_EQ(packets[static_cast<size_t>(i)].pts, want[i].pts);
        EXPECT_EQ(packets[static_cast<size_t>(i)].dts, want[i].dts);
    }
    // Payload kinds: raised by 20, continuation pieces by another million.
    EXPECT_EQ(h.kinds[1], kUnitGop + 20);
    EXPECT_EQ(h.kinds[2], kUnitPicture + 20);
    EXPECT_EQ(h.kinds[4], kUnitPicture + 20 + kStreamCoreContinuation);
}

// A DVD video stream of GOPs: sequence header (25 Hz), GOP, pictures.
struct DvdVideo {
    // Sized once in the constructor before any unit is made, because units points into it; a copy
    // of the struct would keep its units aimed at the first one's bytes.
    Bytes es;
    std::vector<StreamCoreUnit> units;
    DvdVideo(int gops, int pictures, size_t picture_bytes, size_t lead = 0) {
        Bytes seq = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0x0E, 0xA6, 0x23, 0x80};
        size_t per_gop = seq.size() + 8 + static_cast<size_t>(pictures) * picture_bytes;
        es = Filled(lead + static_cast<size_t>(gops) * per_gop, 3);
        size_t at = 0;
        if (lead) units.push_back(UnitOf(es, 0, lead, kUnitPicture));
        at = lead;
        for (int g = 0; g < gops; ++g) {
            std::copy(seq.begin(), seq.end(), es.begin() + static_cast<long>(at));
            units.push_back(UnitOf(es, at, seq.size(), kUnitSequenceHeader));
            at += seq.size();
            units.push_back(UnitOf(es, at, 8, kUnitGop));
            at += 8;
            for (int p = 0; p < pictures; ++p) {
                units.push_back(UnitOf(es, at, picture_bytes, kUnitPicture, p));
                at += picture_bytes;
            }
        }
    }
};

TEST(VideoPesPacketizer, DvdPacketsOpenVobusAtSequenceHeaders) {
    const int one = 1;
    struct Case {
        const char* name;
        int gops, pictures;
        // Expected VOBU starts. With the threshold of 10 checked below, a GOP of 12 pictures is
        // enough for a new VOBU, while 6 are not and 6 + 6 are.
        int vobus;
    } cases[] = {{"12-picture GOPs: every GOP", 4, 12, 4}, {"6-picture GOPs: every second GOP", 4, 6, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DvdVideo v(c.gops, c.pictures, 3000);
        VideoPesPacketizer r = Opened<VideoPesPacketizer>({{&one, 4004}});
        Harness h;
        std::vector<Packet> packets = Parse(h.run(r, v.units, true));
        EXPECT_EQ(r.vobuThreshold(), 10);
        int vobus = 0;
        for (size_t i = 0; i < packets.size(); ++i) {
            const Packet& p = packets[i];
            if (p.id != 0xE0) continue;
            int with_padding = p.total + (i + 1 < packets.size() && packets[i + 1].id == 0xBE ? packets[i + 1].total : 0);
            if (p.extension) {
                ++vobus;
                // 24 bytes less than the 2034 of the other packets, which is the size of a system
                // header with four entries.
                EXPECT_EQ(with_padding, 2010);
                EXPECT_EQ(p.payload[3], 0xB3);  // begins at the sequence header
            } else {
                EXPECT_EQ(with_padding, 2034);
            }
        }
        EXPECT_EQ(vobus, c.vobus);
        EXPECT_EQ(Payloads(packets, 0xE0), v.es);
        // A full VOBU-start packet: 22-byte header (PTS, DTS, P-STD), 1988 bytes.
        EXPECT_TRUE(packets[0].extension);
        EXPECT_EQ(packets[0].total, 2010);
        EXPECT_EQ(packets[0].header, 22);
        EXPECT_EQ(packets[0].flags, 3);
        EXPECT_EQ(packets[1].total, 2007);  // 19-byte header, 27 bytes of padding after
        EXPECT_EQ(packets[2].total, 27);
    }
}

// A short last VOBU-start packet: room of 8 bytes or more becomes a padding
// packet of that size, less becomes stuffing in the PES header; the packet
// and its padding always fill the 2010 bytes.
TEST(VideoPesPacketizer, DvdShortPacketRoomBecomesPaddingFromEightBytes) {
    const int one = 1;
    std::vector<int> rooms;
    // The stream is a 12-byte sequence header, 8 GOP bytes and the picture. With both stamps the
    // least header is 22, so 1955 gives a room of 2010 - 22 - 1975 = 13, and 1965 one of 3.
    for (size_t picture = 1955; picture <= 1965; ++picture) {
        SCOPED_TRACE(picture);
        DvdVideo v(1, 1, picture);
        VideoPesPacketizer r = Opened<VideoPesPacketizer>({{&one, 4004}});
        Harness h;
        std::vector<Packet> packets = Parse(h.run(r, v.units, true));
        ASSERT_FALSE(packets.empty());
        const Packet& p = packets[0];
        ASSERT_TRUE(p.extension);
        // Nine bytes, five for each stamp, and three for the extension: its flag byte and the two
        // P-STD bytes.
        const int least_header = 9 + (p.flags == 3 ? 10 : p.flags == 2 ? 5 : 0) + 3;
        const int room = 2010 - least_header - static_cast<int>(p.payload.size());
        rooms.push_back(room);
        const bool padded = packets.size() > 1 && packets[1].id == 0xBE;
        if (room >= 8) {
            ASSERT_TRUE(padded) << room;
            EXPECT_EQ(packets[1].total, room);
            EXPECT_EQ(p.header, least_header);
        } else {
            EXPECT_FALSE(padded) << room;
            EXPECT_EQ(p.header, least_header + room);
        }
        EXPECT_EQ(p.total + (padded ? packets[1].total : 0), 2010);
    }
    // The sizes walk across the edge.
    for (int room : {7, 8, 9}) EXPECT_NE(std::find(rooms.begin(), rooms.end(), room), rooms.end()) << room;
}

TEST(VideoPesPacketizer, DvdDropsWhatComesBeforeTheFirstSequenceHeader) {
    const int one = 1;
    DvdVideo v(1, 12, 3000, /*lead=*/500);
    VideoPesPacketizer r = Opened<VideoPesPacketizer>({{&one, 4004}});
    Harness h;
    std::vector<StreamCoreUnit> lead(v.units.begin(), v.units.begin() + 1);
    EXPECT_TRUE(h.run(r, lead, false).empty());
    EXPECT_EQ(h.consumed, 0);  // kept until a sequence header arrives
    // The lead is passed again with the rest, since it wasn't consumed; its 500 bytes must not
    // turn up in a payload.
    std::vector<Packet> packets = Parse(h.run(r, v.units, true));
    EXPECT_EQ(Payloads(packets, 0xE0), Bytes(v.es.begin() + 500, v.es.end()));
}

// Writes a header into the first four bytes of each frame and leaves the fill behind it.
// frame_bytes has to agree with rate_byte: at 224 kbit/s and 48 kHz a Layer II frame is 144 *
// 224000 / 48000 = 672 bytes.
Bytes AudioFrames(int frames, uint8_t rate_byte, size_t frame_bytes) {
    Bytes es = Filled(static_cast<size_t>(frames) * frame_bytes, 4);
    for (int f = 0; f < frames; ++f) {
        uint8_t* p = &es[static_cast<size_t>(f) * frame_bytes];
        p[0] = 0xFF;
        p[1] = 0xFD;
        p[2] = rate_byte;
        p[3] = 0x00;
    }
    return es;
}

// Splits each frame into a start and a continuation, so frames have to be put together across
// units. es must hold whole frames, or the last units would reach past its end.
std::vector<StreamCoreUnit> FrameUnits(const Bytes& es, size_t frame_bytes) {
    std::vector<StreamCoreUnit> units;
    for (size_t at = 0; at < es.size(); at += frame_bytes) {
        units.push_back(UnitOf(es, at, frame_bytes / 2, kUnitAudioFrame));
        units.push_back(UnitOf(es, at + frame_bytes / 2, frame_bytes - frame_bytes / 2, kStreamCoreContinuation));
    }
    return units;
}

// Two frames make 1344 bytes, and the header is 17: nine bytes, a PTS and the 3-byte extension.
// 1361 and 676 of padding give 2037, which is 3 more than 2034, as much as the extension takes.
TEST(AudioPesPacketizer, DvdPacketsCarryWholeFramesWithRoomForTheScheduler) {
    const int one = 1;
    Bytes es = AudioFrames(7, 0xB4, 672);  // 224 kbit/s, 48 kHz
    AudioPesPacketizer r = Opened<AudioPesPacketizer>({{&one, 5005}});
    Harness h;
    std::vector<Packet> packets = Parse(h.run(r, FrameUnits(es, 672), false));
    EXPECT_EQ(r.framesPerPacket(), 2);
    ASSERT_EQ(packets.size(), 6u);  // three packets of two frames, each with padding
    EXPECT_EQ(packets[0].total, 1361);
    EXPECT_EQ(packets[0].header, 17);
    EXPECT_TRUE(packets[0].extension);
    EXPECT_EQ(packets[0].payload.size(), 1344u);
    EXPECT_EQ(packets[1].id, 0xBE);
    EXPECT_EQ(packets[1].total, 676);
    EXPECT_EQ(h.consumed, 12);  // the seventh frame waits
    std::vector<StreamCoreUnit> all = FrameUnits(es, 672);
    std::vector<Packet> last = Parse(h.run(r, {all.begin() + 12, all.end()}, true));
    packets.insert(packets.end(), last.begin(), last.end());
    EXPECT_EQ(Payloads(packets, 0xC0), es);
    EXPECT_EQ(last[0].total + last[1].total, 2034 + 3);
}

// Filling up to 2034 bytes would take a header of 2034 - 1344 = 690 bytes, but the header data
// length is a single byte and ends at 255. The packets come out shorter instead: 9 + 5 + 20 = 34
// bytes of header and two frames.
TEST(AudioPesPacketizer, AlignedPacketsShrinkWhenTheHeaderWouldGrowTooLong) {
    const int one = 1;
    Bytes es = AudioFrames(5, 0xB4, 672);
    AudioPesPacketizer r = Opened<AudioPesPacketizer>({{&one, 5003}});
    Harness h;
    std::vector<Packet> packets = Parse(h.run(r, FrameUnits(es, 672), true));
    ASSERT_EQ(packets.size(), 3u);
    EXPECT_EQ(packets[0].total, 1344 + 14 + 20);  // PTS and 20 stuffing bytes
    EXPECT_EQ(packets[1].total, 1344 + 14 + 20);
    EXPECT_EQ(packets[2].header, 22);  // the last: one frame, header allowance
    EXPECT_EQ(packets[2].total, 22 + 672);
    EXPECT_EQ(Payloads(packets, 0xC0), es);
}

// Frames begin at 0, 672, 1344 and 2016, and the second packet's payload at 2012. It opens with
// the last 4 bytes of the third frame, so its stamp is that of the fourth, 3 steps in.
TEST(AudioPesPacketizer, GenericPacketsStampTheFirstFrameStart) {
    Bytes es = AudioFrames(4, 0xB4, 672);
    AudioPesPacketizer r = Opened<AudioPesPacketizer>();
    r.setTimestampStep(300);
    Harness h;
    std::vector<Packet> packets = Parse(h.run(r, FrameUnits(es, 672), true));
    ASSERT_EQ(packets.size(), 3u);  // 2012 bytes, then 676 and its padding
    EXPECT_EQ(packets[0].total, 2034);
    EXPECT_EQ(packets[0].pts, 0u);
    EXPECT_EQ(packets[1].flags, 2);
    EXPECT_EQ(packets[1].pts, 3u);  // the fourth frame begins there
    EXPECT_EQ(Payloads(packets, 0xC0), es);
}

}  // namespace
}  // namespace kiso::mux

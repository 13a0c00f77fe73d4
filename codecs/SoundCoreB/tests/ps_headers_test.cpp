/*
 * Checks the writers and in-place patchers of MPEG-2 program stream headers against bytes worked
 * out by hand. Written runs one write call on a fresh bit writer and returns the stored bytes; a
 * table drives it through the header kinds, and later tests patch such bytes and compare again.
 * The last test builds a small stream from the same headers and lets ffprobe read it. Times go in
 * as 27 MHz ticks, and a 90 kHz stamp is that value divided by 300. The bit writer holds bits
 * back, so flush has to come before its position or bytes are used.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/ps_headers.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::mux {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSecond = 27000000;
// A 90 kHz stamp with just bit 32 set, the highest of its 33 bits, in 27 MHz ticks.
constexpr uint64_t kBit32 = (1ull << 32) * 300;

// Returns exactly the bytes that write stored. write reports its size in bits, which must match
// them, so a header that ends inside a byte fails here. The last argument hands that count out
// when it isn't null.
template <class Write>
Bytes Written(Write write, bool dvd = false, int* bits = nullptr) {
    Bytes buf(256, 0xEE);
    MuxBitWriter w;
    w.bind(buf.data(), buf.data() + buf.size(), dvd);
    int n = write(w);
    w.flush();
    buf.resize(static_cast<size_t>(w.position() - buf.data()));
    if (bits) *bits = n;
    EXPECT_EQ(static_cast<size_t>(n), 8 * buf.size());
    return buf;
}

// Stream id, scale and size of a buffer bound, in units of 1024 bytes for scale 1 and 128 for
// scale 0, so {0xB8, 0, 32} is 4096 bytes. 0xB9 and 0xB8 are wildcards for all video and all audio
// streams.
const SystemHeaderEntry kDvdEntries[] = {{0xB9, 1, 231}, {0xB8, 0, 32}, {0xBD, 1, 58}, {0xBF, 1, 2}};
const SystemHeaderFields kDvdTemplate{20000, 1, 0, 1, 1, 1, 1, 0};
const SystemHeaderEntry kLeadInEntries[] = {{0xB9, 1, 46}, {0xB8, 0, 32}};
const SystemHeaderFields kLeadInFields{0, 1, 1, 1, 0, 0, 1, 1};

// packet_bytes counts the whole packet with its 6-byte start, so 100 is written as 94 (00 5E).
// header_data_length counts the bytes after the first nine, and what the fields leave of it
// becomes stuffing.
PesHeaderFields VideoPes(int packet_bytes, uint8_t flags, uint8_t header_data_length) {
    PesHeaderFields f;
    f.stream_id = 0xE0;
    f.packet_bytes = packet_bytes;
    f.original = 1;
    f.pts_dts_flags = flags;
    f.header_data_length = header_data_length;
    return f;
}

struct HeaderCase {
    const char* name;
    Bytes (*make)();
    Bytes expected;
};

const HeaderCase kCases[] = {
    {"pack header, one second, DVD mux rate",
     [] { return Written([](MuxBitWriter& w) { return WritePackHeader(w, kSecond, 25200, 0); }); },
     {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x16, 0xFC, 0x84, 0x01, 0x01, 0x89, 0xC3, 0xF8}},
    {"pack header, extension 299, two stuffing bytes",
     [] { return Written([](MuxBitWriter& w) { return WritePackHeader(w, kSecond + 299, 0, 2); }); },
     {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x16, 0xFC, 0x86, 0x57, 0x00, 0x00, 0x03, 0xFA, 0xFF, 0xFF}},
    {"pack header, SCR bit 32 kept outside DVD mode",
     [] { return Written([](MuxBitWriter& w) { return WritePackHeader(w, kBit32, 25200, 0); }); },
     {0x00, 0x00, 0x01, 0xBA, 0x64, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}},
    {"pack header, SCR bit 32 dropped in DVD mode",
     [] { return Written([](MuxBitWriter& w) { return WritePackHeader(w, kBit32, 25200, 0); }, true); },
     {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}},
    {"system header, four DVD entries",
     [] { return Written([](MuxBitWriter& w) { return WriteSystemHeader(w, kDvdTemplate, kDvdEntries); }); },
     {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0x9C, 0x41, 0x05, 0xE1, 0x7F,
      0xB9, 0xE0, 0xE7, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02}},
    {"system header, two entries",
     [] { return Written([](MuxBitWriter& w) { return WriteSystemHeader(w, kLeadInFields, kLeadInEntries); }); },
     {0x00, 0x00, 0x01, 0xBB, 0x00, 0x0C, 0x80, 0x00, 0x01, 0x07, 0x21, 0xFF,
      0xB9, 0xE0, 0x2E, 0xB8, 0xC0, 0x20}},
    {"PES header, no timestamps",
     [] { return Written([](MuxBitWriter& w) { return WritePesHeader(w, VideoPes(100, 0, 0)); }); },
     {0x00, 0x00, 0x01, 0xE0, 0x00, 0x5E, 0x81, 0x00, 0x00}},
    {"PES header, data aligned, not copyrighted",
     [] { return Written([](MuxBitWriter& w) {
             PesHeaderFields f = VideoPes(100, 0, 0);
             f.data_alignment = 1;
             f.copyright = 0;
             return WritePesHeader(w, f);
         }); },
     {0x00, 0x00, 0x01, 0xE0, 0x00, 0x5E, 0x85, 0x00, 0x00}},
    {"PES header, PTS only, 8 stuffing bytes",
     [] { return Written([](MuxBitWriter& w) {
             // 13 is 5 bytes of PTS and 8 left over, which are written as FF.
             PesHeaderFields f = VideoPes(2034, 2, 13);
             f.pts = kSecond;
             return WritePesHeader(w, f);
         }); },
     {0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x80, 0x0D, 0x21, 0x00, 0x05, 0xBF, 0x21,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    {"PES header, PTS and DTS with P-STD buffer field",
     [] { return Written([](MuxBitWriter& w) {
             // 13 leaves no stuffing: 5 bytes for each stamp, one of extension flags and two of
             // P-STD. With both stamps present the PTS begins with a 3 and the DTS with a 1, where
             // a PTS alone begins with a 2.
             PesHeaderFields f = VideoPes(2010, 3, 13);
             f.pts = 93003ull * 300;
             f.dts = kSecond;
             f.extension_flag = true;
             f.ext.pstd_buffer = true;
             f.ext.pstd_scale = 1;
             f.ext.pstd_size = 232;
             return WritePesHeader(w, f);
         }); },
     {0x00, 0x00, 0x01, 0xE0, 0x07, 0xD4, 0x81, 0xC1, 0x0D, 0x31, 0x00, 0x05, 0xD6, 0x97,
      0x11, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x60, 0xE8}},
    {"PES header, PTS bit 32 kept outside DVD mode",
     [] { return Written([](MuxBitWriter& w) {
             // Bit 32 lands on bit 3 of the first PTS byte and turns 21 into 29; the next case
             // drops it and gets 21.
             PesHeaderFields f = VideoPes(100, 2, 5);
             f.pts = kBit32;
             return WritePesHeader(w, f);
         }); },
     {0x00, 0x00, 0x01, 0xE0, 0x00, 0x5E, 0x81, 0x80, 0x05, 0x29, 0x00, 0x01, 0x00, 0x01}},
    {"PES header, PTS bit 32 dropped in DVD mode",
     [] { return Written([](MuxBitWriter& w) {
             PesHeaderFields f = VideoPes(100, 2, 5);
             f.pts = kBit32;
             return WritePesHeader(w, f);
         }, true); },
     {0x00, 0x00, 0x01, 0xE0, 0x00, 0x5E, 0x81, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01}},
    {"PES header, ESCR, ES rate, trick mode, copy info and CRC",
     [] { return Written([](MuxBitWriter& w) {
             // A packet without payload: 9 + 13 = 22. The 13 bytes are ESCR 6, ES rate 3, trick
             // mode 1, copy info 1 and CRC 2, in that order.
             PesHeaderFields f;
             f.stream_id = 0xE0;
             f.packet_bytes = 22;
             f.escr_flag = f.es_rate_flag = f.trick_mode_flag = f.copy_info_flag = f.crc_flag = true;
             f.header_data_length = 13;
             f.escr = kSecond + 299;
             f.es_rate = 1000;
             f.trick.control = 1;
             f.trick.rep_cntrl = 5;
             f.copy_info = 0x55;
             f.previous_crc = 0xBEEF;
             return WritePesHeader(w, f);
         }); },
     {0x00, 0x00, 0x01, 0xE0, 0x00, 0x10, 0x80, 0x3E, 0x0D, 0xC4, 0x00, 0x16, 0xFC, 0x86,
      0x57, 0x80, 0x07, 0xD1, 0x25, 0xD5, 0xBE, 0xEF}},
    {"PES header of stream 0xBF stops after its length",
     [] { return Written([](MuxBitWriter& w) { return WritePesHeader(w, PesHeaderFields{0xBF, 1000, 0, 0, 0, 1, 1, 3}); }); },
     {0x00, 0x00, 0x01, 0xBF, 0x03, 0xE2}},
    {"padding header of a 2034-byte padding packet",
     [] { return Written([](MuxBitWriter& w) { return WritePaddingHeader(w, 2034); }); },
     {0x00, 0x00, 0x01, 0xBE, 0x07, 0xEC}},
    {"program end code",
     [] { return Written([](MuxBitWriter& w) { return WriteEndCode(w); }); },
     {0x00, 0x00, 0x01, 0xB9}},
};

TEST(PsHeaders, WritesHandWorkedBytes) {
    for (const HeaderCase& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.make(), c.expected);
    }
}

// The writer gathers 64 bits before it stores them. Two 32-bit fields fill it exactly, so all 8
// bytes are out and flush adds nothing. After 60 bits a 12-bit field is split: 5 completes the
// first word and B3 begins the next, which flush stores as a single byte.
TEST(MuxBitWriter, StoresFullAccumulatorAndCarriesSplitField) {
    uint8_t buf[16] = {};
    MuxBitWriter w;
    w.bind(buf, buf + sizeof buf);
    w.put(0x01234567, 32);
    w.put(0x89ABCDEF, 32);
    EXPECT_EQ(w.position(), buf + 8);  // exactly full: stored, accumulator empty
    w.flush();
    EXPECT_EQ(w.position(), buf + 8);
    w.bind(buf, buf + sizeof buf);
    for (int i = 0; i < 15; ++i) w.put(0xA, 4);  // 60 bits
    w.put(0x5B3, 12);                            // straddles the 64-bit word
    w.flush();
    const uint8_t expected[] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xA5, 0xB3};
    EXPECT_EQ(w.position(), buf + 9);
    EXPECT_EQ(Bytes(buf, buf + 9), Bytes(std::begin(expected), std::end(expected)));
}

// A pack header without stuffing takes 14 bytes, but the writer is bound to 10 of the 12, so bytes
// 10 and 11 stand guard behind its end.
TEST(MuxBitWriter, NeverStoresPastItsBuffer) {
    uint8_t buf[12];
    std::fill(std::begin(buf), std::end(buf), 0xEE);
    MuxBitWriter w;
    w.bind(buf, buf + 10);
    WritePackHeader(w, kSecond, 25200, 0);
    w.flush();
    EXPECT_TRUE(w.overflowed());
    EXPECT_EQ(buf[10], 0xEE);
    EXPECT_EQ(buf[11], 0xEE);
}

// Patches a header that was written with its stamps unset. LocatePesFields gives byte offsets,
// with -1 for a field that isn't there: a PTS followed by a DTS is reported as pts_dts and leaves
// pts at -1. The P-STD bytes come after 9 + 5 + 5 bytes and the extension flag byte, at 20.
TEST(PsHeaders, LocatesRewritesAndRemovesPesFields) {
    PesHeaderFields video = VideoPes(2010, 3, 13);
    video.extension_flag = true;
    video.ext.pstd_buffer = true;
    Bytes pes = Written([&](MuxBitWriter& w) { return WritePesHeader(w, video); });
    PesFieldPositions at = LocatePesFields(pes);
    EXPECT_EQ(at.pts, -1);
    EXPECT_EQ(at.pts_dts, 9);
    EXPECT_EQ(at.pstd, 20);

    ASSERT_TRUE(RewritePesTimestamps(pes, 93003ull * 300, kSecond, 3, 1, 232, false));
    const Bytes expected = {0x00, 0x00, 0x01, 0xE0, 0x07, 0xD4, 0x81, 0xC1, 0x0D, 0x31, 0x00,
                            0x05, 0xD6, 0x97, 0x11, 0x00, 0x05, 0xBF, 0x21, 0x1E, 0x60, 0xE8};
    EXPECT_EQ(pes, expected);

    int header_bytes = 22;
    // Taking the three extension bytes out changes all that counted them: the packet length 07 D4
    // becomes 07 D1, the extension flag is cleared, the header data length drops from 13 to 10,
    // and header_bytes comes back as 19.
    ASSERT_TRUE(RemovePstdExtension(pes, header_bytes));
    EXPECT_EQ(header_bytes, 19);
    EXPECT_EQ((Bytes{pes[4], pes[5], pes[7], pes[8]}), (Bytes{0x07, 0xD1, 0xC0, 0x0A}));
    EXPECT_EQ(LocatePesFields(Bytes(pes.begin(), pes.begin() + 19)).pstd, -1);

    // PTS only, extension after ESCR and CRC fields.
    PesHeaderFields audio;
    audio.stream_id = 0xC0;
    audio.packet_bytes = 200;
    audio.pts_dts_flags = 2;
    audio.escr_flag = audio.crc_flag = audio.extension_flag = true;
    audio.ext.pstd_buffer = true;
    audio.header_data_length = 16;
    Bytes a = Written([&](MuxBitWriter& w) { return WritePesHeader(w, audio); });
    at = LocatePesFields(a);
    EXPECT_EQ(at.pts, 9);
    EXPECT_EQ(at.pstd, 14 + 6 + 2 + 1);
    ASSERT_TRUE(RewritePesTimestamps(a, kSecond, 0, 2, 0, 32, false));
    EXPECT_EQ(Bytes(a.begin() + 9, a.begin() + 14), (Bytes{0x21, 0x00, 0x05, 0xBF, 0x21}));
    EXPECT_EQ(Bytes(a.begin() + 23, a.begin() + 25), (Bytes{0x40, 0x20}));

    // A damaged packet: header data length beyond the bytes given.
    Bytes cut(pes.begin(), pes.begin() + 12);
    // The header claims 19 bytes, nine and its data length of 10, but 12 are given; the field is
    // reported as absent, not at a position that runs past the end.
    EXPECT_EQ(LocatePesFields(cut).pts_dts, -1);
}

// Time stamps at and above 2^30 keep their top bits; an ES rate field before
// the extension moves the P-STD field by its three bytes.
TEST(PsHeaders, HighTimeStampsAndTheFieldsBeforeTheExtension) {
    Bytes pes = Written([](MuxBitWriter& w) { return WritePesHeader(w, VideoPes(100, 2, 5)); });
    // Bit 30 is the lowest of the three top bits, one place above the marker, so 21 becomes 23.
    // The next call writes over this stamp: 3 in the top bits gives 27, with nothing of the first
    // value left.
    ASSERT_TRUE(RewritePesTimestamps(pes, 0x40000001ull * 300, 0, 2, 0, 0, false));
    EXPECT_EQ(Bytes(pes.begin() + 9, pes.begin() + 14), (Bytes{0x23, 0x00, 0x01, 0x00, 0x03}));
    ASSERT_TRUE(RewritePesTimestamps(pes, 0xC0000002ull * 300, 0, 2, 0, 0, false));
    EXPECT_EQ(Bytes(pes.begin() + 9, pes.begin() + 14), (Bytes{0x27, 0x00, 0x01, 0x00, 0x05}));

    PesHeaderFields f = VideoPes(200, 2, 11);
    f.es_rate_flag = true;
    f.es_rate = 1000;
    f.extension_flag = true;
    f.ext.pstd_buffer = true;
    Bytes both = Written([&](MuxBitWriter& w) { return WritePesHeader(w, f); });
    const PesFieldPositions at = LocatePesFields(both);
    EXPECT_EQ(at.pts, 9);
    EXPECT_EQ(at.pstd, 9 + 5 + 3 + 1);
    ASSERT_TRUE(RewritePesTimestamps(both, kSecond, 0, 2, 1, 232, false));
    EXPECT_EQ(Bytes(both.begin() + 18, both.begin() + 20), (Bytes{0x60, 0xE8}));
    EXPECT_EQ(Bytes(both.begin() + 14, both.begin() + 17), (Bytes{0x80, 0x07, 0xD1}));  // the ES rate as written
}

// Values are matched by stream id: the header has 0xB9 and takes 232 from that entry, while 0xE0
// and 0xC0 are not in it and are not added. The rate 25200 goes in as C4 E1, moved up one bit to
// keep the marker at the end.
TEST(PsHeaders, RewritesSystemHeaderAroundItsMarkers) {
    Bytes sh = Written([](MuxBitWriter& w) { return WriteSystemHeader(w, kDvdTemplate, kDvdEntries); });
    const SystemHeaderEntry video[] = {{0xE0, 1, 232}, {0xB9, 1, 232}, {0xBD, 1, 58}, {0xBF, 1, 2}};
    const SystemHeaderEntry audio[] = {{0xC0, 0, 32}, {0xB8, 0, 32}};
    SystemHeaderValues v{{25200, 1, 0, 1, 1, 1, 1, 1}, video, audio};
    ASSERT_TRUE(RewriteSystemHeader(sh, v));
    const Bytes expected = {0x00, 0x00, 0x01, 0xBB, 0x00, 0x12, 0x80, 0xC4, 0xE1, 0x05, 0xE1, 0xFF,
                            0xB9, 0xE0, 0xE8, 0xB8, 0xC0, 0x20, 0xBD, 0xE0, 0x3A, 0xBF, 0xE0, 0x02};
    EXPECT_EQ(sh, expected);

    // Without wildcard entries the bounds count the entries of each kind.
    const SystemHeaderEntry plain[] = {{0xE0, 1, 46}, {0xC0, 0, 32}, {0xC1, 0, 32}};
    Bytes p = Written([&](MuxBitWriter& w) { return WriteSystemHeader(w, kLeadInFields, plain); });
    // The bounds of 9 are not what gets written: with no wildcard in the header its own entries
    // decide, one video and two audio.
    SystemHeaderValues none{{0, 9, 1, 1, 0, 0, 9, 1}, {}, {}};
    ASSERT_TRUE(RewriteSystemHeader(p, none));
    EXPECT_EQ(p[9] >> 2, 2);     // audio_bound
    EXPECT_EQ(p[10] & 0x1F, 1);  // video_bound
}

TEST(PatchBits, ReplacesOnlyTheField) {
    uint8_t buf[8];
    std::fill(std::begin(buf), std::end(buf), 0xFF);
    // Bits count from the top of byte 0, so 29 to 35 are the low three bits of byte 3 and the high
    // four of byte 4.
    PatchBits(buf, 29, 7, 0);  // straddles bytes 3 and 4 and the 32-bit boundary
    const uint8_t expected[] = {0xFF, 0xFF, 0xFF, 0xF8, 0x0F, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(Bytes(buf, buf + 8), Bytes(std::begin(expected), std::end(expected)));
}

// --- A stream of these headers, checked by ffprobe --------------------------

constexpr int kPack = 2048;
const Bytes kSequence = {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0x0E, 0xA6, 0x23, 0x80,
                         0x00, 0x00, 0x01, 0xB5, 0x14, 0x82, 0x00, 0x01, 0x00, 0x00};
const Bytes kGopPicture = {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x00,  // GOP
                           0x00, 0x00, 0x01, 0x00, 0x00, 0x0F, 0xFF, 0xF8,  // I picture
                           0x00, 0x00, 0x01, 0xB5, 0x8F, 0xFF, 0xF3, 0x41, 0x80,
                           0x00, 0x00, 0x01, 0x01, 0x0A, 0x00, 0x00, 0x00};

// One pack: header, optional system header, one PES packet with the payload,
// a padding packet filling the rest.
Bytes MakePack(uint64_t scr, bool system_header, const PesHeaderFields& pes, const Bytes& payload) {
    Bytes pack(kPack + 16, 0);
    MuxBitWriter w;
    w.bind(pack.data(), pack.data() + pack.size());
    WritePackHeader(w, scr, 25200, 0);
    const SystemHeaderEntry entries[] = {{0xE0, 1, 232}, {0xC0, 0, 32}};
    if (system_header) WriteSystemHeader(w, SystemHeaderFields{25200, 1, 0, 0, 1, 1, 1, 1}, entries);
    PesHeaderFields f = pes;
    int header = 9 + f.header_data_length;
    f.packet_bytes = header + static_cast<int>(payload.size());
    WritePesHeader(w, f);
    // The payload is copied past the writer, so the header's last bits have to be in memory first,
    // and bind below restarts the writer behind the payload. Audio packs use 14 + 14 + 1344 = 1372
    // bytes, which leaves 676 for padding; a payload has to leave at least the 6 bytes of a
    // padding header.
    w.flush();
    uint8_t* p = w.position();
    std::copy(payload.begin(), payload.end(), p);
    p += payload.size();
    int rest = kPack - static_cast<int>(p - pack.data());
    w.bind(p, pack.data() + pack.size());
    WritePaddingHeader(w, rest);
    w.flush();
    std::fill(w.position(), pack.data() + kPack, 0xFF);
    pack.resize(kPack);
    return pack;
}

TEST(PsHeaders, StreamOfHeadersParsesWithFfprobe) {
    if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
    kiso::testing::TempHome home;
    const std::filesystem::path file = std::filesystem::path(home.path()) / "headers.mpg";
    std::ofstream out(file, std::ios::binary);

    Bytes audio_frame(672, 0);
    audio_frame[0] = 0xFF;
    audio_frame[1] = 0xFD;
    audio_frame[2] = 0xB4;  // 224 kbit/s, 48 kHz
    const uint64_t frame = 3003 * 300;
    // 1152 samples at 48 kHz are 648000 ticks, or 24 ms. The product doesn't fit in 32 bits, hence
    // ull.
    const uint64_t audio_frame_ticks = 1152ull * 27000000 / 48000;
    uint64_t scr = 0;
    // A 2048-byte pack at 25200 * 50 = 1260000 bytes a second lasts 43885.7 ticks, rounded up
    // here. After 80 packs the clock stands at about 0.13 s, so they are all in before the first
    // decoding time of half a second.
    const uint64_t pack_ticks = 43886;
    for (int i = 0; i < 40; ++i) {
        PesHeaderFields v = VideoPes(0, 3, 10);
        v.dts = kSecond / 2 + i * frame;
        v.pts = v.dts + frame;
        Bytes es = i % 15 == 0 ? kSequence : Bytes{};
        es.insert(es.end(), kGopPicture.begin(), kGopPicture.end());
        Bytes pack = MakePack(scr, i == 0, v, es);
        out.write(reinterpret_cast<const char*>(pack.data()), kPack);
        scr += pack_ticks;

        PesHeaderFields a;
        a.stream_id = 0xC0;
        a.original = 1;
        a.pts_dts_flags = 2;
        a.header_data_length = 5;
        // Each packet carries two frames, so the stamp moves on by two frame times, 48 ms.
        a.pts = kSecond / 2 + 2ull * i * audio_frame_ticks;
        Bytes two = audio_frame;
        two.insert(two.end(), audio_frame.begin(), audio_frame.end());
        pack = MakePack(scr, false, a, two);
        out.write(reinterpret_cast<const char*>(pack.data()), kPack);
        scr += pack_ticks;
    }
    Bytes end = Written([](MuxBitWriter& w) { return WriteEndCode(w); });
    out.write(reinterpret_cast<const char*>(end.data()), static_cast<std::streamsize>(end.size()));
    // Closing writes out what the stream still buffers; ffprobe reads the file from another
    // process.
    out.close();

    std::string report = kiso::testing::CommandOutput("ffprobe -v error -show_entries format=format_name:stream=codec_name,width,height,sample_rate "
                             "-of default=noprint_wrappers=1 '" + file.string() + "' 2>/dev/null");
    EXPECT_NE(report.find("format_name=mpeg"), std::string::npos) << report;
    EXPECT_NE(report.find("codec_name=mpeg2video"), std::string::npos) << report;
    EXPECT_NE(report.find("width=720"), std::string::npos) << report;
    EXPECT_NE(report.find("height=480"), std::string::npos) << report;
    EXPECT_NE(report.find("codec_name=mp2"), std::string::npos) << report;
    EXPECT_NE(report.find("sample_rate=48000"), std::string::npos) << report;
}

}  // namespace
}  // namespace kiso::mux

/*
 * Builds small MPEG-2 video streams byte by byte, cuts them into packs, runs them through
 * VideoRepacker and checks the packs that come out. Input goes from the stream helpers through
 * PackUp into CollectingRepacker, which keeps a copy of each delivered pack. Payloads then joins
 * the output back into one stream, and Describe turns that into a short text such as "SEQ GOP0:0
 * I2 END" to compare. A run needs SetMode, Begin, the packs in order and then Finish. The last
 * tests repack real files and let ffprobe and ffmpeg judge the result.
 */
#include "dvdvr/decoder/video_repacker.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dvdvr/decoder/pack_allocator.h"
#include "dvdvr/decoder/pack_parser.h"
#include "platform/media/allocator.h"
#include "platform/testing/command_output.h"

namespace kiso::playback {
namespace {

using namespace com;
using media::ALLOCATOR_PROPERTIES;
using media::MemAllocator;
using Bytes = std::vector<uint8_t>;

// --- elementary stream pieces ---------------------------------------------

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) { out.insert(out.end(), bytes); }

// The size fields read 720 by 480 (0x2D0, 0x1E0). The frame rate code shares its byte with the
// aspect code in the high nibble, so it must stay below 16.
void SequenceHeader(Bytes& es, uint8_t rate_code) {
    Append(es, {0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, static_cast<uint8_t>(0x20 | rate_code), 0xFF, 0xFF, 0xE0, 0x18});
}

// The 0x08 is the marker bit inside the time code and the 0x40 the closed GOP flag, so hours,
// minutes, seconds and pictures are zero.
void Gop(Bytes& es) { Append(es, {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40}); }  // closed GOP, 0:00:00.00

// A picture of `size` bytes: header, one slice start code, filler.
void Picture(Bytes& es, int type, int tr, size_t size = 64) {
    // The size counts from here and includes the 12 bytes of headers below; a smaller size still
    // yields 12 bytes. The filler 0x55 can never form a start code.
    const size_t at = es.size();
    // The ten bits of the temporal reference straddle two bytes: for 7 and a P picture they are
    // 0x01 and 0xD7, that is 3 in the top two bits, type 2 below them and three set bits.
    Append(es, {0x00, 0x00, 0x01, 0x00, static_cast<uint8_t>(tr >> 2),
                static_cast<uint8_t>((tr & 3) << 6 | type << 3 | 7), 0xFF, 0xF8, 0x00, 0x00, 0x01, 0x01});
    while (es.size() < at + size) es.push_back(0x55);
}

void SequenceEnd(Bytes& es) { Append(es, {0x00, 0x00, 0x01, 0xB7}); }

// Video packs carrying `es`, `chunk` payload bytes each, without time stamps.
std::vector<Bytes> PackUp(const Bytes& es, size_t chunk = 2000) {
    std::vector<Bytes> packs;
    for (size_t at = 0; at < es.size(); at += chunk) {
        // The last pack takes what is left and is not padded, so input packs are 23 + n bytes long
        // rather than 2048. Units may be split anywhere, even inside a start code.
        const size_t n = std::min(chunk, es.size() - at);
        // The PES length counts the three header bytes after it as well as the payload, hence n +
        // 3: 2000 payload bytes give 2003.
        Bytes p = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,
                   0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>((n + 3) >> 8), static_cast<uint8_t>(n + 3),
                   0x81, 0x00, 0x00};
        p.insert(p.end(), es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n));
        packs.push_back(std::move(p));
    }
    return packs;
}

// --- the repacker under test -------------------------------------------------

class CollectingRepacker final : public VideoRepacker {
public:
    // A unit limit below the default lets a test reach the overflow case with little input.
    explicit CollectingRepacker(size_t unit_limit = kDefaultUnitLimit) : VideoRepacker(unit_limit) {
        // Two buffers of 2048 bytes, one whole pack each. The small pool suffices because Deliver
        // keeps bytes, not samples.
        ALLOCATOR_PROPERTIES want{2, 2048, 1, 0}, got{};
        EXPECT_EQ(out_->SetProperties(&want, &got), S_OK);
        EXPECT_EQ(out_->Commit(), S_OK);
        EXPECT_EQ(in_->Commit(), S_OK);
    }
    HRESULT GetBuffer(media::IMediaSample** sample) override { return out_->GetBuffer(sample, nullptr, nullptr, 0); }
    // Copies the bytes out, since the buffer belongs to the output allocator and may be filled
    // again once the sample is released.
    void Deliver(ComPtr<media::IMediaSample> sample) override {
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        packs.emplace_back(p, p + sample->GetActualDataLength());
    }
    // Wraps the pack in an input sample and passes on the result of PutPack; 1 means that this
    // pack ended the run.
    int32_t Put(Bytes& pack) {
        ComPtr<media::IMediaSample> s;
        EXPECT_EQ(in_->GetPackSample(s.put(), pack.data(), static_cast<int32_t>(pack.size())), S_OK);
        return PutPack(s.get());
    }
    // Puts every pack up to the one that ends the run; the index of that
    // one, or -1.
    int Run(std::vector<Bytes>& input, int32_t mode, int32_t pal = 0, int64_t pts = 900000, int64_t dts = 897000) {
        SetMode(mode, pal);
        Begin(pts, dts);
        int ended = -1;
        for (size_t i = 0; i < input.size() && ended < 0; ++i)
            if (Put(input[i]) == 1) ended = static_cast<int>(i);
        // Runs whether or not a pack ended the run, so the tests look at the output only after the
        // run is closed.
        Finish();
        return ended;
    }

    std::vector<Bytes> packs;

private:
    ComPtr<MemAllocator> out_ = MemAllocator::Create();
    ComPtr<PackAllocator> in_ = PackAllocator::Create(nullptr, 2);
};

// The elementary stream the output packs carry.
Bytes Payloads(const std::vector<Bytes>& packs) {
    // Walks the output with PackParser, so pack headers, stuffing and padding drop out and the
    // result can be compared with the input stream directly.
    Bytes es;
    for (const Bytes& p : packs) {
        PackParser parser;
        parser.AttachPack(p.data(), p.size());
        const uint8_t* data = nullptr;
        size_t n = 0;
        EXPECT_TRUE(parser.Payload(&data, &n));
        if (data) es.insert(es.end(), data, data + n);
    }
    return es;
}

struct Unit {
    uint8_t code;
    size_t at;
};

// Picture, GOP, sequence header and end start codes in order.
std::vector<Unit> Units(const Bytes& es) {
    std::vector<Unit> units;
    // The bound leaves room for the code byte after the three-byte prefix. Slice start codes fail
    // the test below and are passed over.
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 &&
            (es[i + 3] == 0x00 || es[i + 3] == 0xB3 || es[i + 3] == 0xB7 || es[i + 3] == 0xB8))
            units.push_back({es[i + 3], i});
    return units;
}

std::string Describe(const Bytes& es) {
    std::string out;
    for (const Unit& u : Units(es)) {
        if (!out.empty()) out += ' ';
        switch (u.code) {
            case 0xB3: out += "SEQ"; break;
            case 0xB7: out += "END"; break;
            case 0xB8: {
                // The GOP's time code as one 32-bit word: seconds sit in bits 13 to 18 and
                // pictures in bits 7 to 12. Hours and minutes are left out of the text.
                const uint32_t v = uint32_t{es[u.at + 4]} << 24 | uint32_t{es[u.at + 5]} << 16 |
                                   uint32_t{es[u.at + 6]} << 8 | es[u.at + 7];
                out += "GOP" + std::to_string(v >> 13 & 0x3F) + ":" + std::to_string(v >> 7 & 0x3F);
                break;
            }
            default: {
                const int tr = es[u.at + 4] << 2 | es[u.at + 5] >> 6;
                // The coding type picks the letter: 1 is I, 2 is P, 3 is B. The mask with 3 keeps
                // the index within the four characters. Bytes 0x01 and 0xD7 read as P7.
                out += "-IPB"[es[u.at + 5] >> 3 & 7 & 3] + std::to_string(tr);
            }
        }
    }
    return out;
}

TEST(VideoRepacker, KeepsThePicturesOfTheMode) {
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<int> pictures;  // coding types in stream order, a GOP at each 0
        std::string expect;
    };
    const Case cases[] = {
        {"all", 0, {1, 3, 3, 2}, "SEQ GOP0:0 I2 B0 B1 P7 END"},
        {"I and P renumbered", 1, {1, 3, 3, 2, 3, 3, 2, 0, 1, 3, 3, 2}, "SEQ GOP0:0 I0 P1 P2 GOP0:3 I0 P1 END"},
        {"first I", 2, {1, 3, 3, 2}, "SEQ GOP0:0 I2 END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes es;
        // Input starts in the middle of a GOP: a B picture's tail.
        es.insert(es.end(), {0x12, 0x00, 0x00, 0x01, 0x01, 0x34});
        SequenceHeader(es, 4);
        Gop(es);
        int tr = 2;
        for (int type : c.pictures) {
            if (type == 0) {
                Gop(es);
                tr = 2;
                continue;
            }
            Picture(es, type, type == 1 ? 2 : type == 3 ? tr - 2 : tr + 3, 300);
            if (type == 3) ++tr;
        }
        SequenceEnd(es);
        CollectingRepacker r;
        // Packs of 500 bytes against pictures of 300 make pictures run across pack borders.
        std::vector<Bytes> in = PackUp(es, 500);
        r.Run(in, c.mode);
        const Bytes out = Payloads(r.packs);
        EXPECT_EQ(Describe(out), c.expect);
    }
}

TEST(VideoRepacker, FirstPackCarriesTheTimeStampsAndEveryPackIsWhole) {
    Bytes es;
    SequenceHeader(es, 4);
    Gop(es);
    Picture(es, 1, 0, 5000);
    Picture(es, 2, 1, 100);
    CollectingRepacker r;
    std::vector<Bytes> in = PackUp(es);
    // Nothing in this input ends a run in mode 0, hence -1. The PTS lies above 32 bits to exercise
    // the full 33-bit field. The stream has 5120 bytes, which fill 2012 + 2025 and leave 1083 for
    // a third pack.
    EXPECT_EQ(r.Run(in, 0, 0, 0x1'2345'6789, 0x1'2345'0000), -1);
    ASSERT_EQ(r.packs.size(), 3u);
    for (const Bytes& p : r.packs) {
        ASSERT_EQ(p.size(), 2048u);
        EXPECT_EQ(Bytes(p.begin(), p.begin() + 14),
                  (Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8}));
    }
    const Bytes& first = r.packs[0];
    // The length 0x07EC is 2028, the rest of the pack after its first 20 bytes. The 0x0D announces
    // 13 header bytes: five for each time stamp and three for the extension at the end. That
    // leaves 2028 - 3 - 13 = 2012 for payload.
    EXPECT_EQ(Bytes(first.begin() + 14, first.begin() + 36),
              (Bytes{0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0xC1, 0x0D,
                     0x39, 0x8D, 0x15, 0xCF, 0x13,   // PTS 0x123456789
                     0x19, 0x8D, 0x15, 0x00, 0x01,   // DTS 0x123450000
                     0x1E, 0x60, 0xE8}));
    // Later packs have no time stamps and no extension, so their payload is 13 bytes larger, 2025.
    EXPECT_EQ(Bytes(r.packs[1].begin() + 14, r.packs[1].begin() + 23),
              (Bytes{0x00, 0x00, 0x01, 0xE0, 0x07, 0xEC, 0x81, 0x00, 0x00}));
    EXPECT_EQ(Payloads(r.packs), es);
}

TEST(VideoRepacker, FillsTheLastPackWithStuffingOrPadding) {
    struct Case {
        size_t es_size;
        size_t pack;          // the last pack
        size_t stuffing;      // bytes 0xFF in its PES header
        int padding_length;   // length field of its padding packet, -1: none
    };
    // The first pack takes 2012 payload bytes, the next ones 2025.
    const Case cases[] = {
        {2007, 0, 5, -1},
        {2004, 0, 0, 2},
        {2012 + 2025 - 3, 1, 3, -1},
        {2012 + 100, 1, 0, 2025 - 100 - 6},
        {2012 + 2025 - 7, 1, 7, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.es_size);
        Bytes es;
        SequenceHeader(es, 4);
        Gop(es);
        Picture(es, 1, 0, c.es_size - es.size());
        ASSERT_EQ(es.size(), c.es_size);
        CollectingRepacker r;
        std::vector<Bytes> in = PackUp(es);
        r.Run(in, 0);
        ASSERT_EQ(r.packs.size(), c.pack + 1);
        const Bytes& last = r.packs.back();
        // The first pack's 13 bytes of time stamps and extension come before any stuffing, so they
        // shift where it is looked for.
        const size_t header = c.pack == 0 ? 13 : 0;
        const size_t pes_length = last[18] << 8 | last[19];
        EXPECT_EQ(last[22], header + c.stuffing);
        for (size_t i = 0; i < c.stuffing; ++i) EXPECT_EQ(last[23 + header + i], 0xFF);
        if (c.padding_length < 0) {
            EXPECT_EQ(pes_length, 2028u);
        } else {
            // The padding packet starts right after the video packet. For 2004 bytes the PES
            // length is 3 + 13 + 2004 = 2020, so it starts at 2040, and 2040 + 6 + 2 fills the
            // pack.
            const size_t pad = 20 + pes_length;
            ASSERT_EQ(pad + 6 + c.padding_length, 2048u);
            EXPECT_EQ(Bytes(last.begin() + pad, last.begin() + pad + 4), (Bytes{0x00, 0x00, 0x01, 0xBE}));
            EXPECT_EQ(last[pad + 4] << 8 | last[pad + 5], c.padding_length);
            EXPECT_TRUE(std::all_of(last.begin() + pad + 6, last.end(), [](uint8_t b) { return b == 0xFF; }));
        }
        EXPECT_EQ(Payloads(r.packs), es);
    }
}

TEST(VideoRepacker, CountsTheTimeCodeAtTheSequenceFrameRate) {
    struct Case {
        uint8_t rate_code;
        int32_t pal;
        std::string second_gop;
    };
    // 26 pictures, then a GOP: at 25 per second that is 1 s and 1 picture.
    const Case cases[] = {{0, 1, "GOP1:1"}, {0, 0, "GOP0:26"}, {3, 0, "GOP1:1"}, {1, 1, "GOP1:3"}, {9, 0, "GOP0:26"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.rate_code} * 10 + c.pal);
        Bytes es;
        SequenceHeader(es, c.rate_code);
        Gop(es);
        for (int i = 0; i < 26; ++i) Picture(es, i % 3 ? 2 : 1, i);
        Gop(es);
        Picture(es, 1, 0);
        SequenceEnd(es);
        CollectingRepacker r;
        std::vector<Bytes> in = PackUp(es);
        r.Run(in, 1, c.pal);
        std::string out = Describe(Payloads(r.packs));
        // The last GOP is the one whose time code was counted; the picture after it guarantees the
        // space that ends the substring.
        const size_t gop = out.rfind("GOP");
        EXPECT_EQ(out.substr(gop, out.find(' ', gop) - gop), c.second_gop);
    }
}

TEST(VideoRepacker, ModeTwoEndsOnThePackWhereTheNextPictureBegins) {
    Bytes es;
    SequenceHeader(es, 4);
    Gop(es);
    Picture(es, 1, 2, 2500);
    const size_t next = es.size();
    Picture(es, 3, 0, 300);
    Picture(es, 3, 1, 300);
    CollectingRepacker r;
    std::vector<Bytes> in = PackUp(es, 700);
    // The start code of the next picture is complete at its fourth byte. Here next is 2520, and
    // 2523 / 700 gives pack 3, one before the last. The END in the output comes from the repacker,
    // as the input has none.
    EXPECT_EQ(r.Run(in, 2), static_cast<int>((next + 3) / 700));
    EXPECT_EQ(Describe(Payloads(r.packs)), "SEQ GOP0:0 I2 END");
}

TEST(VideoRepacker, DamagedInputIsDroppedWithinItsBounds) {
    // A picture and a GOP header too short to hold their fields, and a PES
    // packet whose length runs past its pack.
    Bytes es;
    SequenceHeader(es, 4);
    // Each of these two units has a single byte after its start code before the next unit begins;
    // neither may show up in the output.
    Append(es, {0x00, 0x00, 0x01, 0xB8, 0x00});
    Append(es, {0x00, 0x00, 0x01, 0x00, 0x00});
    Gop(es);
    Picture(es, 1, 0);
    SequenceEnd(es);
    std::vector<Bytes> in = PackUp(es);
    Bytes overlong = PackUp(Bytes(100, 0x00))[0];
    // Claims 65535 bytes in a pack of 123. It goes in first, so the good packs after it must still
    // be read normally.
    overlong[18] = 0xFF, overlong[19] = 0xFF;
    in.insert(in.begin(), overlong);
    CollectingRepacker r;
    r.Run(in, 0);
    EXPECT_EQ(Describe(Payloads(r.packs)), "SEQ GOP0:0 I0 END");

    // A unit that outgrows the buffer ends the run; what came before stays.
    es.clear();
    SequenceHeader(es, 4);
    Gop(es);
    Picture(es, 1, 0, 100);
    Picture(es, 2, 1, 20000);
    Picture(es, 2, 2, 100);
    in = PackUp(es);
    CollectingRepacker small(8192);
    // The large picture starts at byte 120. After pack 3 it holds 7880 bytes, still under 8192;
    // after pack 4 it holds 9880 and the run ends. No END is written in this case.
    EXPECT_EQ(small.Run(in, 0), 4);
    EXPECT_EQ(Describe(Payloads(small.packs)), "SEQ GOP0:0 I0");
}

// --- the fixtures through outside tools -------------------------------------

Bytes ReadFile(const std::string& path) {
    // A file that cannot be opened gives an empty result, which the callers catch by checking the
    // size.
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The process id keeps test processes running side by side apart. Two objects in one process would
// share a path, so use one at a time.
struct TempFile {
    std::string path = ::testing::TempDir() + "repacked_" + std::to_string(::getpid()) + ".mpg";
    ~TempFile() { std::remove(path.c_str()); }
};

// Repacks the video packs of a program-stream file into `out`.
void RepackFile(const std::string& input, int32_t mode, const std::string& out) {
    Bytes file = ReadFile(input);
    // ASSERT leaves only this function, and does so before the output is written; the caller
    // therefore checks the file as well.
    ASSERT_GE(file.size(), 2048u);
    CollectingRepacker r;
    r.SetMode(mode, 0);
    r.Begin(90000, 87000);
    // Takes the file as packs of 2048 bytes from its start; a shorter remainder is ignored. Packs
    // without video are skipped.
    for (size_t at = 0; at + 2048 <= file.size(); at += 2048) {
        Bytes pack(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + 2048));
        PackParser p;
        p.AttachPack(pack.data(), pack.size());
        if (p.IsVideo() && r.Put(pack) == 1) break;
    }
    r.Finish();
    std::ofstream f(out, std::ios::binary);
    for (const Bytes& p : r.packs) f.write(reinterpret_cast<const char*>(p.data()), static_cast<long>(p.size()));
}

// Picture types as libavcodec's decoder reports them, one letter each.
std::string DecodedTypes(const std::string& path) {
    // The showinfo filter logs one line per decoded frame to stderr, hence the redirect.
    // Passthrough keeps ffmpeg from repeating or dropping frames, so the letters match the
    // pictures one to one.
    std::istringstream log(kiso::testing::CommandOutput("ffmpeg -hide_banner -nostats -i '" + path +
                                                  "' -an -fps_mode passthrough -vf showinfo -f null - 2>&1"));
    std::string types, line;
    while (std::getline(log, line))
        if (size_t at = line.find(" type:"); at != std::string::npos) types += line[at + 6];
    return types;
}

size_t CountOf(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

class RepackedFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(RepackedFixture, OutsideToolsReadIAndPPicturesOnly) {
    const std::string input = GetParam();
    const std::string in_types = kiso::testing::CommandOutput(
        "ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 '" + input + "' | tr -cd IPB");
    ASSERT_FALSE(in_types.empty()) << "ffprobe missing";

    TempFile out;
    RepackFile(input, 1, out.path);
    const Bytes file = ReadFile(out.path);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.size() % 2048, 0u);
    const std::string packets = kiso::testing::CommandOutput(
        "ffprobe -v error -show_entries format=format_name:packet=pts,dts -of csv=p=0 '" + out.path + "'");
    // The first packet must carry the very time stamps RepackFile gave to Begin.
    EXPECT_EQ(packets.substr(0, packets.find('\n')), "90000,87000") << packets.substr(0, 200);
    EXPECT_NE(packets.find("mpeg"), std::string::npos);

    const std::string types = DecodedTypes(out.path);
    EXPECT_EQ(CountOf(types, 'B'), 0u) << types;
    EXPECT_EQ(types.size(), CountOf(in_types, 'I') + CountOf(in_types, 'P')) << types << " from " << in_types;

    // Writes over the mode 1 file at the same path.
    RepackFile(input, 2, out.path);
    EXPECT_EQ(DecodedTypes(out.path), "I");
}

// Both directory macros must be string literals, as the file names are joined to them at compile
// time.
INSTANTIATE_TEST_SUITE_P(Fixtures, RepackedFixture,
                         ::testing::Values(PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg",
                                           SHARED_TEST_DATA "/ntsc_cgop.mpg"));

}  // namespace
}  // namespace kiso::playback

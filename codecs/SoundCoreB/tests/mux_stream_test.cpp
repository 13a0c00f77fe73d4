/*
 * Multiplexes fixture elementary streams into program streams and checks the bytes, the decoder
 * buffers and, where ffmpeg is installed, the result of demultiplexing. Multiplex splits the input
 * into units, passes options to KVK202000, calls KVK202010, feeds both streams in turns, ends
 * single streams if asked, repeats KVK202040 while it is busy and finishes with KVK202050. The
 * output callback has no context argument, so Collect finds the current stream through g_stream,
 * and two runs must not overlap.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/SoundCoreB/tests/es_units.h"
#include "codecs/SoundCoreB/tests/ps_buffer_check.h"
#include "codecs/SoundCoreB/ps_headers.h"
#include "codecs/stream_core.h"
#include "platform/testing/command_output.h"
#include "platform/testing/temp_home.h"

namespace kiso::mux {
namespace {

using testing::Bytes;

Bytes* g_stream = nullptr;
// Zero turns refusal off. With 3, calls 3, 6, 9 and so on are refused, so the repeat of a refused
// offer passes as call 4; with 1 no call would ever pass.
int g_refuse_every = 0;
int g_calls = 0;

int32_t Collect(StreamCoreUnit* units, int32_t count) {
    // Refusing before any byte is copied lets the same list come again without its bytes appearing
    // twice.
    if (g_refuse_every && ++g_calls % g_refuse_every == 0) return -10000;
    for (int32_t i = 0; i < count; ++i) g_stream->insert(g_stream->end(), units[i].data, units[i].data + units[i].length);
    return 0;
}

std::string Data(const char* name) { return std::string(SOUNDCORE_TEST_DATA) + "/" + name; }

// Multiplexes the two fixtures (or what is given instead), offered in turns.
// With failure given, the last result other than 0 is kept there.
Bytes Multiplex(bool dvd, int refuse_every = 0, const Bytes* video_es = nullptr, const Bytes* audio_es = nullptr,
                int32_t* failure = nullptr, size_t video_chunk = 9, size_t audio_chunk = 12,
                const std::vector<int32_t>& ended = {}) {
    const Bytes video = video_es ? *video_es : testing::ReadFile(Data("video.m2v"));
    const Bytes audio = audio_es ? *audio_es : testing::ReadFile(Data("audio.mp2"));
    std::vector<StreamCoreUnit> v = testing::SplitVideo(video), a = testing::SplitAudio(audio);
    // A caller that passes failure may bring an empty or altered stream, so unit counts and zero
    // results are demanded only without it.
    if (!failure) {
        EXPECT_GT(v.size(), 60u);
        EXPECT_GT(a.size(), 80u);
    }
    Bytes stream;
    g_stream = &stream;
    g_refuse_every = refuse_every;
    g_calls = 0;
    // Rates count in units of 400 bit/s: 9 000 000 / 400 = 22 500. Index 11 is 224 kbit/s in the
    // table SplitAudio uses.
    const int32_t dvd_flag = dvd ? 1 : 0, rate_index = 11, video_rate = 9000000 / 400;
    const StreamCoreOption options[] = {{reinterpret_cast<const void*>(&Collect), kMuxOptOutput},
                                        {&dvd_flag, kMuxOptDvd},
                                        {&rate_index, kMuxOptAudioRateIndex},
                                        {&video_rate, kMuxOptVideoRate}};
    EXPECT_EQ(KVK202000(options, 4), 0);
    EXPECT_EQ(KVK202010(), 0);
    int32_t fed = testing::FeedInTurns(KVK202020, KVK202030, v, a, video_chunk, audio_chunk);
    if (fed != 0 && failure) *failure = fed;
    if (!failure) {
        EXPECT_EQ(fed, 0);
    }
    int32_t rc;
    // One budget for all the loops below: a multiplexer that stays busy ends the waiting after
    // 1000 tries in total and leaves kMuxBusy in rc, instead of hanging the test.
    int tries = 0;
    for (int32_t stream : ended) {
        while ((rc = KisoMuxEndStream(stream)) == kMuxBusy && ++tries < 1000) {
        }
        if (rc != 0 && failure) *failure = rc;
        if (!failure) {
            EXPECT_EQ(rc, 0) << "end of stream " << stream;
        }
    }
    while ((rc = KVK202040()) == kMuxBusy && ++tries < 1000) {
    }
    if (rc != 0 && failure) *failure = rc;
    if (!failure) {
        EXPECT_EQ(rc, 0);
    }
    EXPECT_EQ(KVK202050(), 0);
    g_stream = nullptr;
    g_refuse_every = 0;
    return stream;
}

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// Decodes the stream, and gives back the elementary streams by copying.
void CheckWithFfmpeg(const Bytes& stream, const char* name) {
    // The skip returns from this helper only, so checks that follow the call in the test still
    // run.
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    kiso::testing::TempHome home;
    const std::string dir = home.path();
    testing::WriteFile(dir + "/" + name, stream);
    EXPECT_EQ(kiso::testing::CommandReport("ffmpeg -nostdin -v error -xerror -i " + dir + "/" + name + " -f null -"), "");
    // Copying without decoding must give back both fixtures byte for byte, so this helper suits
    // only streams made from the two of them.
    EXPECT_EQ(kiso::testing::CommandReport("ffmpeg -nostdin -v error -i " + dir + "/" + name + " -map 0:v -c copy -f mpeg2video " + dir +
                  "/v.m2v -map 0:a -c copy -f mp2 " + dir + "/a.mp2"),
              "");
    EXPECT_TRUE(testing::ReadFile(dir + "/v.m2v") == testing::ReadFile(Data("video.m2v")));
    EXPECT_TRUE(testing::ReadFile(dir + "/a.mp2") == testing::ReadFile(Data("audio.mp2")));
}

TEST(MuxStream, DvdProgramStream) {
    Bytes stream = Multiplex(true);
    ASSERT_FALSE(stream.empty());
    ASSERT_EQ(stream.size() % 2048, 0u);
    int system_headers = 0;
    uint64_t last_scr = 0;
    bool keep_pstd = true;
    for (size_t at = 0; at < stream.size(); at += 2048) {
        const uint8_t* p = &stream[at];
        ASSERT_EQ((Bytes{p[0], p[1], p[2], p[3]}), (Bytes{0, 0, 1, 0xBA})) << at;
        // The rate bits give 1 << 14 | 0x89 << 6 | 0xC3 >> 2 = 25 200, which is 10.08 Mbit/s in
        // units of 400 bit/s.
        EXPECT_EQ((Bytes{p[10], p[11], p[12]}), (Bytes{0x01, 0x89, 0xC3})) << at;
        // Joins the 33-bit SCR base from five bytes, leaving out the marker bits between its
        // parts.
        uint64_t scr = (uint64_t{p[4]} >> 3 & 7) << 30 | (uint64_t{p[4]} & 3) << 28 | uint64_t{p[5]} << 20 |
                       (uint64_t{p[6]} >> 3) << 15 | (uint64_t{p[6]} & 3) << 13 | uint64_t{p[7]} << 5 | p[8] >> 3;
        if (at) {
            EXPECT_GT(scr, last_scr);
        }
        last_scr = scr;
        // Audio packs lose their P-STD field, except the first one and the
        // first after a pack with a system header.
        if (p[17] == 0xC0) {
            EXPECT_EQ(p[14 + 7] & 1, keep_pstd ? 1 : 0) << at;
            keep_pstd = false;
        }
        // The system header takes 24 bytes, so the video packet starts at 14 + 24 = 38. Its PES
        // header takes 22, so the payload starts at 60 and its start code value is at 63.
        if (p[17] == 0xBB) {
            keep_pstd = true;
            ++system_headers;
            EXPECT_EQ(p[41], 0xE0);           // a video packet follows
            EXPECT_EQ(p[38 + 7] & 1, 1);      // with its P-STD field
            EXPECT_EQ(p[38 + 22 + 3], 0xB3);  // and the VOBU's sequence header
        }
    }
    EXPECT_GE(system_headers, 5);
    testing::BufferReport buffers = testing::CheckDecoderBuffers(stream, 1001.0 / 30000.0);
    EXPECT_EQ(buffers.packs, static_cast<int>(stream.size() / 2048));
    EXPECT_GT(buffers.access_units, 140);
    EXPECT_EQ(buffers.underflows, 0) << buffers.first_problem;
    EXPECT_EQ(buffers.overflows, 0) << buffers.first_problem;
    CheckWithFfmpeg(stream, "dvd.mpg");

    // The checker itself: the same packs two seconds late underflow.
    Bytes late = stream;
    for (size_t at = 0, n = 0; at < late.size(); at += 2048, ++n) {
        // Only the 14-byte pack header is rewritten; the time stamps in the PES headers stay, so
        // data now arrives too late for them. 43 886 is the 27 MHz time of 16 384 bits at 10.08
        // Mbit/s, rounded from 43 885.7.
        MuxBitWriter w;
        w.bind(&late[at], &late[at] + 14);
        WritePackHeader(w, 2 * 27000000ull + n * 43886, 25200, 0);
        w.flush();
    }
    EXPECT_GT(testing::CheckDecoderBuffers(late, 1001.0 / 30000.0).underflows, 0);
}

TEST(MuxStream, GenericProgramStream) {
    Bytes stream = Multiplex(false);
    ASSERT_FALSE(stream.empty());
    EXPECT_EQ((Bytes(stream.end() - 4, stream.end())), (Bytes{0, 0, 1, 0xB9}));
    // The rate from the first packs: 2048 / 2012 x (9 000 000 + 224 000)
    // bit/s = 9 389 042.7, rounded up to 400s: 23 473 x 400. Every pack,
    // padding packs included, has SCR n x T for T = 16 384 bits at that rate.
    ASSERT_EQ(stream.size() % 2048, 4u);
    const double period = 16384.0 / (23473 * 400.0) * 27000000.0;
    for (size_t at = 0, n = 0; at + 2048 <= stream.size(); at += 2048, ++n) {
        const uint8_t* p = &stream[at];
        ASSERT_EQ(p[3], 0xBA);
        ASSERT_EQ(p[10] << 14 | p[11] << 6 | p[12] >> 2, 23473);
        uint64_t base = (uint64_t{p[4]} >> 3 & 7) << 30 | (uint64_t{p[4]} & 3) << 28 | uint64_t{p[5]} << 20 |
                        (uint64_t{p[6]} >> 3) << 15 | (uint64_t{p[6]} & 3) << 13 | uint64_t{p[7]} << 5 | p[8] >> 3;
        uint64_t clock = base * 300 + ((p[8] & 3) << 7 | p[9] >> 1);
        // The SCR is rounded from n x T, not summed pack by pack. T is about 47 114.557, so pack 1
        // has 47 115 and pack 2 has 94 229, where adding the rounded step twice would give 94 230.
        ASSERT_EQ(clock, static_cast<uint64_t>(static_cast<double>(n) * period + 0.5)) << n;
    }
    testing::BufferReport buffers = testing::CheckDecoderBuffers(stream, 1001.0 / 30000.0);
    EXPECT_GT(buffers.access_units, 140);
    EXPECT_EQ(buffers.underflows, 0) << buffers.first_problem;
    EXPECT_EQ(buffers.overflows, 0) << buffers.first_problem;
    CheckWithFfmpeg(stream, "generic.mpg");
}

TEST(MuxStream, RefusedOutputLosesAndRepeatsNothing) {
    Bytes plain = Multiplex(true);
    Bytes refused = Multiplex(true, 3);
    EXPECT_EQ(refused.size(), plain.size());
    EXPECT_TRUE(refused == plain);
}

TEST(MuxStream, TheStreamDoesNotDependOnHowTheUnitsAreOffered) {
    const Bytes reference = Multiplex(true);
    ASSERT_FALSE(reference.empty());
    // The reference uses chunks of 9 and 12; these pairs lie below and above it.
    for (auto [video_chunk, audio_chunk] : {std::pair<size_t, size_t>{1, 1}, {40, 50}}) {
        SCOPED_TRACE(video_chunk);
        EXPECT_TRUE(Multiplex(true, 0, nullptr, nullptr, nullptr, video_chunk, audio_chunk) == reference);
    }
}

// Ending the streams one by one before the flush, in either order, changes
// nothing in the stream.
TEST(MuxStream, StreamsEndedOneByOneGiveTheSameStream) {
    const Bytes reference = Multiplex(true);
    ASSERT_FALSE(reference.empty());
    for (auto order : {std::vector<int32_t>{kMuxStreamVideo, kMuxStreamAudio}, {kMuxStreamAudio, kMuxStreamVideo}}) {
        SCOPED_TRACE(order[0]);
        EXPECT_TRUE(Multiplex(true, 0, nullptr, nullptr, nullptr, 9, 12, order) == reference);
    }
}

TEST(MuxStream, AStreamThatNeverCameIsLeftOut) {
    // An empty vector and not a null pointer, which would load the fixture. FeedInTurns then
    // offers video on every turn.
    const Bytes none;
    int32_t failure = 0;
    Bytes stream = Multiplex(true, 0, nullptr, &none, &failure);
    EXPECT_EQ(failure, 0);
    ASSERT_FALSE(stream.empty());
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    kiso::testing::TempHome home;
    const std::string dir = home.path();
    testing::WriteFile(dir + "/video-only.mpg", stream);
    EXPECT_EQ(kiso::testing::CommandReport("ffmpeg -nostdin -v error -i " + dir + "/video-only.mpg -map 0:v -c copy -f mpeg2video " + dir + "/v.m2v"), "");
    EXPECT_TRUE(testing::ReadFile(dir + "/v.m2v") == testing::ReadFile(Data("video.m2v")));
}

TEST(MuxStream, AnEmptyingDecoderBufferIsReported) {
    // A picture larger than the DVD video buffer can never arrive in time.
    Bytes video = testing::ReadFile(Data("video.m2v"));
    std::vector<StreamCoreUnit> units = testing::SplitVideo(video);
    ASSERT_GT(units.size(), 3u);
    // The offset is taken before the insert, which may move the buffer and leave the pointers in
    // units stale. Eight bytes in, the start code and the two bytes SplitVideo reads after it stay
    // whole, and 0x55 forms no new start code, so the fourth unit simply grows.
    const size_t at = static_cast<size_t>(units[3].data - video.data()) + 8;
    video.insert(video.begin() + static_cast<long>(at), 300000, 0x55);
    int32_t failure = 0;
    Multiplex(true, 0, &video, nullptr, &failure);
    EXPECT_EQ(failure, kMuxPlacement);
}

}  // namespace
}  // namespace kiso::mux

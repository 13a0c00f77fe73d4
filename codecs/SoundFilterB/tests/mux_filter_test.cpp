/*
 * Runs the built filter module through a driver that plays its host: the tests connect the pins,
 * feed elementary streams and inspect what comes out. Connect sets properties and media types,
 * Start readies the module, Feed hands samples to both inputs and ends them, and CheckStream
 * judges the packs the host collected. Refused samples are part of normal flow, so Feed keeps its
 * position until a sample is taken. The helpers use fatal assertions, which leave only the helper
 * itself, so the tests wrap those calls in ASSERT_NO_FATAL_FAILURE.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/FilterShared/tests/module_driver.h"
#include "codecs/SoundCoreB/tests/es_units.h"
#include "codecs/SoundCoreB/tests/ps_buffer_check.h"
#include "codecs/SoundFilterB/mux_filter.h"
#include "platform/testing/temp_home.h"

namespace kiso::dst {
namespace {

using testing::Module;
constexpr int32_t kVideo = 0, kAudio = 1, kOut = 2;

std::string Data(const char* name) { return std::string(SOUNDCORE_TEST_DATA) + "/" + name; }

// The bit rate is written at offset 60 behind kMtHead, the same place the MPEG-1 style type
// further down uses.
std::vector<uint8_t> Mpeg2VideoType(uint32_t bitrate) {
    std::vector<uint8_t> t = testing::MediaType(kMajorVideo, kSubMpeg2Video, kFormatMpeg2Video, 112);
    testing::PutLe32(t, kMtHead + 60, bitrate);
    return t;
}

// A global, because the callback is a plain function pointer without a context argument; a test
// that reads it must zero it first.
int32_t g_vobus = 0;
int32_t CountVobu(const int32_t* words, int32_t, int32_t fields, int32_t packs) {
    ++g_vobus;
    // The pack count comes both in words[2] and as the last argument, and the two must agree.
    // Returning 0 tells the caller that the report failed.
    return words[2] == packs && fields > 0 ? 1 : 0;
}

class MuxFilterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(module.Load(testing::TestFamilyDir(), "SoundFilterB.so", "SoundHostB.so")); }

    // Opens the module anew and takes it to the connected state, so it can be called several times
    // in one test. The settings go in before any type is checked, and the output type is asked for
    // only after both input types are stored on the host's pins.
    void Connect(bool dvd, bool report = false, uint32_t video_rate = 9000000) {
        ASSERT_EQ(module.OpenFresh(), kOk);
        std::array<uint8_t, 256> s{};
        PutLe32(s.data() + kMxOriginal, 1);
        PutLe32(s.data() + kMxDvd, dvd ? 1 : 0);
        if (report) {
            const VobuReport fn = &CountVobu;
            // The settings are a plain byte block, so the function pointer is copied in byte by
            // byte instead of being stored through a cast.
            std::memcpy(s.data() + kMxReportCallback, &fn, sizeof fn);
        }
        ASSERT_EQ(module.SetProp(kOut, kMuxOutputPropertySet, kPropSettings, s.data(), 256), kOk);
        const auto video = Mpeg2VideoType(video_rate), audio = testing::Layer2Type(48000, 224000, 2);
        ASSERT_EQ(module.CheckInputMediaType(kVideo, video.data()), kOk);
        ASSERT_EQ(module.CheckInputMediaType(kAudio, audio.data()), kOk);
        module.host->pins[kVideo].media_type = video;
        module.host->pins[kAudio].media_type = audio;
        std::vector<uint8_t> out(kMtMaxFlattened);
        ASSERT_EQ(module.GetMediaType(kOut, 0, out.data()), kOk);
        ASSERT_EQ(module.CheckOutputMediaType(kOut, out.data()), kOk);
        for (int32_t pin : {kVideo, kAudio, kOut}) ASSERT_EQ(module.CompleteConnect(pin, 0), kOk);
    }

    // Offers both elementary streams in samples, in turns by share; a
    // sample answered S_FALSE is offered again after one of the other
    // stream. audio_first: all audio, its end, then all video.
    void Feed(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio, bool audio_first = false) {
        // Both positions move only when a sample is accepted, so a refused sample is offered again
        // with the same bytes.
        size_t vi = 0, ai = 0;
        const size_t vstep = 5000, astep = 1500;
        bool video_ended = false, audio_ended = false;
        int refused = 0;
        while (!video_ended || !audio_ended) {
            // Compares the shares vi / video.size() and ai / audio.size() by cross-multiplying,
            // without division. With 300000 video and 30000 audio bytes, vi = 5000 and ai = 0 give
            // 150000000 <= 0, so audio is next; at ai = 1500 the right side is 450000000 and video
            // goes on until vi passes 15000.
            bool turn_video = audio_first ? audio_ended
                                          : !video_ended && (audio_ended || vi * audio.size() <= ai * video.size());
            // The turn stays flipped until some sample is accepted, then the share decides again.
            // Once one stream has ended there is nothing to switch to, and the same sample is
            // simply repeated.
            if (refused && !video_ended && !audio_ended) turn_video = !turn_video;
            size_t& at = turn_video ? vi : ai;
            const auto& es = turn_video ? video : audio;
            const int32_t pin = turn_video ? kVideo : kAudio;
            // An empty stream is at its end at once, so just its Flush is sent. The video-ahead
            // case relies on this after feeding the audio itself.
            if (at == es.size()) {
                ASSERT_EQ(module.Flush(pin), kOk);
                (turn_video ? video_ended : audio_ended) = true;
                continue;
            }
            const size_t n = std::min(turn_video ? vstep : astep, es.size() - at);
            const int32_t rc = module.Receive(pin, es.data() + at, static_cast<int32_t>(n));
            if (rc == kFalse) {
                ++refusals;
                // Bounds the loop: without it, a multiplexer that refuses for good would hang the
                // test. The count covers consecutive refusals, as an accepted sample resets it.
                ASSERT_LT(++refused, 1000) << "the multiplexer never takes more";
                continue;
            }
            ASSERT_EQ(rc, kOk);
            refused = 0;
            at += n;
        }
    }

    // Checks the output at three levels: the shape and properties of the samples, the decoder
    // buffer model over the joined stream, and, where ffmpeg is installed, the decoded and
    // extracted content.
    void CheckStream(const std::vector<uint8_t>& video, const std::vector<uint8_t>& audio, bool dvd) {
        ASSERT_FALSE(module.host->samples.empty());
        // One pack a sample; the first stamped 0..1.
        for (const auto& s : module.host->samples) {
            if (!dvd && s.size() == 4) continue;  // the end code
            // The size must be checked before the next line reads s[3], the last byte of the pack
            // start code 00 00 01 BA.
            ASSERT_EQ(s.size(), 2048u);
            ASSERT_EQ(s[3], 0xBA);
        }
        EXPECT_EQ(int64_t{module.host->props[0].start}, 0);
        EXPECT_EQ(module.host->props[0].first_flag, 1);
        EXPECT_EQ(int64_t{module.host->props[1].start}, -1);
        // An entry left here would be a delivery buffer the module took and did not hand back.
        EXPECT_TRUE(module.host->outstanding.empty());
        const std::vector<uint8_t> ps = module.Joined();
        // The second argument is one picture period in seconds, 1001 / 30000 or about 33.37 ms.
        const mux::testing::BufferReport buffers = mux::testing::CheckDecoderBuffers(ps, 1001.0 / 30000.0);
        EXPECT_EQ(buffers.underflows, 0) << buffers.first_problem;
        EXPECT_EQ(buffers.overflows, 0) << buffers.first_problem;
        // Without the tool the test still passes, on the checks above alone.
        if (!testing::HaveTool("ffmpeg")) return;
        kiso::testing::TempHome home;
        const std::string dir = home.path();
        mux::testing::WriteFile(dir + "/out.mpg", ps);
        // Logging is limited to errors, so a clean decode leaves an empty report and any text is a
        // failure.
        EXPECT_EQ(testing::CommandReport("ffmpeg -nostdin -v error -xerror -i " + dir + "/out.mpg -f null -"), "");
        // Both streams are copied out without re-encoding, so the files must equal the input byte
        // for byte; a lost, repeated or reordered sample shows up here.
        EXPECT_EQ(testing::CommandReport("ffmpeg -nostdin -v error -i " + dir + "/out.mpg -map 0:v -c copy -f mpeg2video " +
                                      dir + "/v.m2v -map 0:a -c copy -f mp2 " + dir + "/a.mp2"),
                  "");
        EXPECT_TRUE(mux::testing::ReadFile(dir + "/v.m2v") == video);
        EXPECT_TRUE(mux::testing::ReadFile(dir + "/a.mp2") == audio);
    }

    Module module;
    int refusals = 0;  // samples answered S_FALSE
};

TEST_F(MuxFilterTest, ElementaryStreamsBecomeOnePackPerSampleInDvdMode) {
    const auto video = mux::testing::ReadFile(Data("video.m2v")), audio = mux::testing::ReadFile(Data("audio.mp2"));
    ASSERT_NO_FATAL_FAILURE(Connect(true, true));
    g_vobus = 0;
    ASSERT_EQ(module.Start(), kOk);
    ASSERT_EQ(module.Run(), kOk);
    ASSERT_NO_FATAL_FAILURE(Feed(video, audio));
    // VobuWatcher reports a VOBU when the next one begins, so reaching 5 also needs the last one
    // to be reported at the end of the stream.
    EXPECT_EQ(g_vobus, 5);  // 60 pictures in 12-picture GOPs: one VOBU each
    ASSERT_NO_FATAL_FAILURE(CheckStream(video, audio, true));
    EXPECT_EQ(module.Stop(), kOk);
}

// Once the audio has ended, video is still taken to its end, although far
// more of it remains than the multiplexer queues: the queue is sized by the
// announced rate, which is about the real one (the fixture runs at about
// 2.2 Mbit/s). video_ahead: video until its queue is full, then all the
// audio, then video until it is refused again, so that the video is still
// refused when the audio ends.
TEST_F(MuxFilterTest, VideoAfterTheAudioHasEndedIsKept) {
    struct Case {
        bool dvd;
        int repeats;         // of the two-second fixture
        uint32_t announced;  // video bit/s
        bool video_ahead;
    };
    const auto one = mux::testing::ReadFile(Data("video.m2v")), audio = mux::testing::ReadFile(Data("audio.mp2"));
    // At 2400000 bit/s ten seconds are 3000000 bytes, and twelve repeats of about 550000 bytes
    // give some 6.6 million, just over twice that. At 1000000 bit/s the queue is 1250000 bytes and
    // six repeats suffice.
    for (const Case& c : {Case{false, 12, 2400000, false}, Case{true, 12, 2400000, false},
                          Case{false, 6, 1000000, false}, Case{true, 6, 1000000, true}}) {
        SCOPED_TRACE(::testing::Message() << "dvd " << c.dvd << " x" << c.repeats << " at " << c.announced
                                          << (c.video_ahead ? " video ahead" : ""));
        std::vector<uint8_t> video;
        for (int i = 0; i < c.repeats; ++i) video.insert(video.end(), one.begin(), one.end());
        ASSERT_GT(video.size(), 2 * (c.announced / 8 * 10));  // twice the ten-second queue
        ASSERT_NO_FATAL_FAILURE(Connect(c.dvd, false, c.announced));
        ASSERT_EQ(module.Start(), kOk);
        size_t ahead = 0;
        auto video_until_refused = [&] {
            // Advances by a sample for each kOk and stops at the first kFalse, which leaves ahead
            // at the start of the refused sample. A second call therefore resumes with exactly
            // that sample.
            for (int32_t rc = kOk; rc == kOk; ahead += rc == kOk ? 5000 : 0) {
                rc = module.Receive(kVideo, video.data() + ahead, 5000);
                ASSERT_TRUE(rc == kOk || rc == kFalse);
                ASSERT_LT(ahead + 5000, video.size());
            }
        };
        if (c.video_ahead) {
            ASSERT_NO_FATAL_FAILURE(video_until_refused());
            for (size_t at = 0; at < audio.size(); at += 1500)
                ASSERT_EQ(module.Receive(kAudio, audio.data() + at, static_cast<int32_t>(std::min<size_t>(1500, audio.size() - at))), kOk);
            ASSERT_NO_FATAL_FAILURE(video_until_refused());
        }
        // Starts at the refused sample, so the bytes already taken and these together make up the
        // whole video that CheckStream compares.
        const std::vector<uint8_t> rest(video.begin() + static_cast<std::ptrdiff_t>(ahead), video.end());
        ASSERT_NO_FATAL_FAILURE(Feed(rest, c.video_ahead ? std::vector<uint8_t>{} : audio, true));
        ASSERT_NO_FATAL_FAILURE(CheckStream(video, audio, c.dvd));
        EXPECT_EQ(module.Stop(), kOk);
    }
}

// A multiplexer that keeps refusing: the sample is offered again (also
// after the other input has ended) and the refused tail at the end is
// handed on again, so every byte arrives once.
TEST_F(MuxFilterTest, RefusedInputIsNeverDropped) {
    namespace fs = std::filesystem;
    kiso::testing::TempHome home;
    const fs::path dir = home.path(), bin = testing::BinDir();
    // The filter and host are copied under Busy names into one folder with BusyCoreB.so, whose
    // exports are read below to see what arrived.
    fs::copy_file(bin / "SoundFilterB.so", dir / "BusyFilterB.so");
    fs::copy_file(bin / "TestHostB.so", dir / "BusyHostB.so");
    fs::copy_file(bin / "BusyCoreB.so", dir / "BusyCoreB.so");
    Module busy;
    ASSERT_TRUE(busy.Load(dir.string(), "BusyFilterB.so", "BusyHostB.so"));
    dynlib::Library core;
    ASSERT_EQ(core.OpenIn(dir.string(), "BusyCoreB.so"), dynlib::Result::Ok);
    std::vector<uint8_t>* (*stream)(int) = nullptr;
    int32_t (*flushes)() = nullptr;
    ASSERT_EQ(core.Function("BusyCore_Stream", stream), dynlib::Result::Ok);
    ASSERT_EQ(core.Function("BusyCore_Flushes", flushes), dynlib::Result::Ok);
    // Connect and Feed work on the fixture's member, so the busy module takes its place for this
    // test.
    std::swap(module, busy);
    const auto video = mux::testing::ReadFile(Data("video.m2v")), audio = mux::testing::ReadFile(Data("audio.mp2"));
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    ASSERT_EQ(module.Start(), kOk);
    ASSERT_NO_FATAL_FAILURE(Feed(video, audio, true));
    // Shows that the repeat path really ran; without refusals the comparisons below would prove
    // little.
    EXPECT_GT(refusals, 100);
    EXPECT_TRUE(*stream(0) == video);
    EXPECT_TRUE(*stream(1) == audio);
    EXPECT_EQ(flushes(), 2);
    EXPECT_EQ(module.Stop(), kOk);
    // Puts the busy module back into the local, which is destroyed before home, and returns the
    // one loaded by SetUp to the fixture.
    std::swap(module, busy);
}

// A stream that begins at a group of pictures gets the sequence header
// announced by an MPEG-1 style media type in front of it.
TEST_F(MuxFilterTest, GopStartGetsTheAnnouncedSequenceHeader) {
    const auto video = mux::testing::ReadFile(Data("video.m2v")), audio = mux::testing::ReadFile(Data("audio.mp2"));
    size_t gop = 0;
    // Finds the first group start code, 00 00 01 B8; gop is then the number of header bytes in
    // front of it.
    while (gop + 4 < video.size() && !(video[gop] == 0 && video[gop + 1] == 0 && video[gop + 2] == 1 && video[gop + 3] == 0xB8))
        ++gop;
    ASSERT_GT(gop, 0u);
    ASSERT_LE(gop, 256u);
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    // The format block is 88 bytes plus the header: its length goes at offset 84 and its bytes
    // from 88. This type is checked after Connect and so follows the MPEG-2 one announced there.
    auto mpeg1 = testing::MediaType(kMajorVideo, kSubMpeg1Payload, kFormatMpeg1Video, 88 + gop);
    testing::PutLe32(mpeg1, kMtHead + 60, 9000000);
    testing::PutLe32(mpeg1, kMtHead + 84, static_cast<uint32_t>(gop));
    std::copy(video.begin(), video.begin() + static_cast<std::ptrdiff_t>(gop), mpeg1.begin() + kMtHead + 88);
    ASSERT_EQ(module.CheckInputMediaType(kVideo, mpeg1.data()), kOk);
    ASSERT_EQ(module.Start(), kOk);
    ASSERT_NO_FATAL_FAILURE(Feed(std::vector<uint8_t>(video.begin() + static_cast<std::ptrdiff_t>(gop), video.end()), audio));
    // Compares with the whole video although Feed began at the group, so the missing first bytes
    // can only have come from the media type.
    ASSERT_NO_FATAL_FAILURE(CheckStream(video, audio, false));
    EXPECT_EQ(module.Stop(), kOk);
}

TEST_F(MuxFilterTest, InputTypesSetTheStreamParameters) {
    ASSERT_EQ(module.OpenFresh(), kOk);
    struct Case {
        uint32_t rate, bitrate;
        int32_t expect;
    };
    uint32_t status[64] = {}, got = 0;
    for (const Case& c : {Case{48000, 224000, kOk}, Case{48000, 225000, kFail}, Case{22050, 224000, kFail},
                          Case{32000, 0, kOk}}) {
        EXPECT_EQ(module.CheckInputMediaType(kAudio, testing::Layer2Type(c.rate, c.bitrate, 2).data()), c.expect);
        ASSERT_EQ(module.GetProp(kOut, kMuxOutputPropertySet, kPropStatus, status, 256, &got), kOk);
        // The flag follows the latest check and does not stick: it is 1 after the two refused
        // types and 0 again after the last, accepted one, whose bit rate of 0 is allowed.
        EXPECT_EQ(status[3], c.expect == kOk ? 0u : 1u) << c.bitrate;
    }
    auto layer1 = testing::Layer2Type(48000, 224000, 2);
    testing::PutLe16(layer1, kMtHead + 20, 1);
    EXPECT_EQ(module.CheckInputMediaType(kAudio, layer1.data()), kFail);
    EXPECT_EQ(module.CheckInputMediaType(kVideo, Mpeg2VideoType(6000000).data()), kOk);
    // Types are judged by pin: the audio type accepted on its own pin above fails on the video
    // pin, and the output pin refuses an input type.
    EXPECT_EQ(module.CheckInputMediaType(kVideo, testing::Layer2Type(48000, 224000, 2).data()), kFail);
    EXPECT_EQ(module.CheckInputMediaType(kOut, Mpeg2VideoType(6000000).data()), kFail);
    // An MPEG-1 style type with an oversized sequence header is refused.
    auto mpeg1 = testing::MediaType(kMajorVideo, kSubMpeg1Payload, kFormatMpeg1Video, 88 + 300);
    // The block really has room for 300 header bytes, so it is the length itself that is refused,
    // not a header running past the block.
    testing::PutLe32(mpeg1, kMtHead + 84, 300);
    EXPECT_EQ(module.CheckInputMediaType(kVideo, mpeg1.data()), kFail);
    int32_t count = 0, size = 0;
    EXPECT_EQ(module.DecideBufferSize(kOut, &count, &size), kOk);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(size, 65536);
    std::vector<uint8_t> out(kMtMaxFlattened);
    // The output pin offers a single type, so index 1 answers 1 for past the end, while an input
    // pin, which offers none, answers -1.
    EXPECT_EQ(module.GetMediaType(kOut, 1, out.data()), 1);
    EXPECT_EQ(module.GetMediaType(kVideo, 0, out.data()), -1);
}

TEST_F(MuxFilterTest, StartNeedsAllPinsAndTheFirstVideoSampleIsChecked) {
    ASSERT_EQ(module.OpenFresh(), kOk);
    EXPECT_EQ(module.Start(), kWrongState);
    // The state is judged first: the null, empty sample gets the same kWrongState as Start.
    EXPECT_EQ(module.Receive(kVideo, nullptr, 0), kWrongState);
    struct Case {
        std::vector<uint8_t> head;
        int32_t expect;
    };
    // Extra zero bytes before the start code are accepted, here three of them ahead of 00 00 01
    // B3. A non-zero byte in front is refused even though a valid start code follows, and a stream
    // may also begin at a group start code.
    const Case cases[] = {{{0, 0, 0, 0, 0, 1, 0xB3, 0x2D, 0x01, 0xE0}, kOk}, {{0x47, 0, 0, 1, 0xB3}, kFail},
                          {{0, 0, 1, 0xB8, 0, 8, 0, 0}, kOk}};
    for (const Case& c : cases) {
        // Each case connects again so that its bytes are the first video sample of a stream.
        ASSERT_NO_FATAL_FAILURE(Connect(false));
        ASSERT_EQ(module.Start(), kOk);
        EXPECT_EQ(module.Receive(kVideo, c.head.data(), static_cast<int32_t>(c.head.size())), c.expect);
        uint32_t status[64] = {}, got = 0;
        ASSERT_EQ(module.GetProp(kOut, kMuxOutputPropertySet, kPropStatus, status, 256, &got), kOk);
        EXPECT_EQ(status[6], c.expect == kOk ? 0u : 1u);
        EXPECT_EQ(module.Stop(), kOk);
    }
}

TEST_F(MuxFilterTest, SmallDeliveryBuffersFailTheStream) {
    const auto video = mux::testing::ReadFile(Data("video.m2v")), audio = mux::testing::ReadFile(Data("audio.mp2"));
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    module.host->buffer_size = 4096;
    ASSERT_EQ(module.Start(), kOk);
    int32_t rc = kOk;
    // Only kFail ends the loop. A refused sample is skipped here instead of repeated, as the
    // content of the stream does not matter to this test.
    for (size_t at = 0; at < video.size() && rc != kFail; at += 5000) {
        rc = module.Receive(kVideo, video.data() + at, static_cast<int32_t>(std::min<size_t>(5000, video.size() - at)));
        // Audio moves at a tenth of the video's pace, so at = 20000 reads from 2000. The cap at
        // size - 500 keeps the 500-byte read inside the fixture.
        if (rc == kOk) rc = module.Receive(kAudio, audio.data() + std::min(at / 10, audio.size() - 500), 500);
    }
    module.Flush(kVideo);
    EXPECT_EQ(module.Flush(kAudio), kOk);  // failed: nothing more is done
    EXPECT_TRUE(module.host->samples.empty());
    EXPECT_TRUE(module.host->outstanding.empty());
    EXPECT_EQ(module.Stop(), kOk);
}

}  // namespace
}  // namespace kiso::dst

/*
 * Checks a filter that splits a program stream into one video and one audio output, and the
 * registration of the capture filters. The graph tests push bytes through the splitter in chosen
 * chunk sizes, then compare what two recording sinks hold with an outside source: ffmpeg's stream
 * copy, the pack parser, or a stream built by hand. A graph is connected and running once
 * constructed, so a test feeds first and reads the sinks afterwards. The last two tests need no
 * graph: they query a lone splitter and the class registry.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <random>

#include "dvdvr/encoder/filter_registration.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/encoder/tests/test_support.h"
#include "dvdvr/encoder/vr_splitter.h"
#include "platform/com/factory.h"
#include "platform/media/allocator.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"

namespace kiso::vr {
namespace {

using namespace testing;

// A splitter between a test feeding its input and two recording sinks, in
// a graph without a clock, running.
struct SplitterGraph {
    ComPtr<IGraphBuilder> builder = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<IMediaControl> control = builder.As<IMediaControl>();
    ComPtr<VRSplitter> splitter = MakeObject<VRSplitter>();
    ComPtr<RecordingSink> video = MakeObject<RecordingSink>(MEDIATYPE_Video);
    ComPtr<RecordingSink> audio = MakeObject<RecordingSink>(MEDIATYPE_Audio);
    ComPtr<IMemInputPin> input;
    ComPtr<MemAllocator> feed = MemAllocator::Create();

    explicit SplitterGraph(uint32_t audio_type) {
        // Set before the pins are connected, because the audio type decides which media types the
        // audio pin offers.
        splitter->SetAudioType(audio_type);
        EXPECT_EQ(S_OK, builder->AddFilter(splitter.get(), "VrSplitter"));
        EXPECT_EQ(S_OK, builder->AddFilter(video.get(), "video"));
        EXPECT_EQ(S_OK, builder->AddFilter(audio.get(), "audio"));
        EXPECT_EQ(S_OK, builder.As<IMediaFilter>()->SetSyncSource(nullptr));
        ComPtr<IPin> v, a, in;
        splitter->FindPin("Video", v.put());
        splitter->FindPin("Audio", a.put());
        splitter->FindPin("Input", in.put());
        EXPECT_EQ(S_OK, builder->ConnectDirect(v.get(), video->in(), nullptr));
        EXPECT_EQ(S_OK, builder->ConnectDirect(a.get(), audio->in(), nullptr));
        input = in.As<IMemInputPin>();
        // Two buffers of 65536 bytes. Feed copies a whole chunk into one of them, so a chunk must
        // not be larger; the random sizes in FeedAll stop at 40000.
        ALLOCATOR_PROPERTIES want{2, 65536, 1, 0}, got{};
        feed->SetProperties(&want, &got);
        feed->Commit();
        EXPECT_EQ(S_OK, control->Run());
    }
    ~SplitterGraph() { control->Stop(); }

    // Copies the bytes into a sample and calls Receive on the splitter's input pin directly, in
    // place of an upstream filter. A failed GetBuffer ends this call but not the test.
    void Feed(const uint8_t* data, size_t n) {
        ComPtr<IMediaSample> s;
        ASSERT_EQ(S_OK, feed->GetBuffer(s.put(), nullptr, nullptr, 0));
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        std::memcpy(p, data, n);
        s->SetActualDataLength(static_cast<int32_t>(n));
        EXPECT_EQ(S_OK, input->Receive(s.get()));
    }
    // Feeds in chunks; chunk 0 picks random sizes.
    void FeedAll(const std::vector<uint8_t>& bytes, size_t chunk, uint32_t seed = 1) {
        // The fixed default seed gives the same random cuts on each run, so a failure can be
        // repeated.
        std::mt19937 rng(seed);
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, chunk ? chunk : std::uniform_int_distribution<size_t>(1, 40000)(rng));
            Feed(bytes.data() + at, n);
            at += n;
        }
    }
};

struct StreamCase {
    const char* fixture;
    uint32_t audio_type;
    const char* audio_format;  // ffmpeg raw muxer of the audio
};

// Has ffmpeg copy one elementary stream without re-encoding, so the bytes can be compared exactly.
// Naming the output after the format keeps the video and audio references apart in the shared
// directory.
std::vector<uint8_t> Reference(const std::string& fixture, const char* map, const char* format, const TempDir& dir) {
    const std::string out = dir / (std::string(format) + ".raw");
    CommandOutput(std::string("ffmpeg -v error -y -i '") + FixturePath(fixture) + "' -map " + map + " -c copy -f " + format + " '" +
        out + "'");
    return ReadFile(out);
}

class SplitterStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(SplitterStreams, ElementaryStreamsMatchFfmpegForEveryChunking) {
    const StreamCase c = GetParam();
    TempDir dir;
    const std::vector<uint8_t> ref_video = Reference(c.fixture, "0:v", "mpeg2video", dir);
    const std::vector<uint8_t> ref_audio = Reference(c.fixture, "0:a", c.audio_format, dir);
    ASSERT_GT(ref_video.size(), 10000u) << "ffmpeg missing";
    ASSERT_GT(ref_audio.size(), 1000u);
    const std::vector<uint8_t> stream = ReadFile(FixturePath(c.fixture));
    // Sizes 1, 7 and 2047 move the cut through headers and payload, 2048 keeps it at one place in
    // packs of that size, 32768 spans many packs, and 0 draws random sizes.
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{2047}, size_t{2048}, size_t{32768}, size_t{0}}) {
        SCOPED_TRACE(chunk);
        SplitterGraph g(c.audio_type);
        g.FeedAll(stream, chunk);
        const std::vector<uint8_t> video = g.video->Bytes(), audio = g.audio->Bytes();
        // Contents are compared as a plain bool, so a mismatch prints two sizes rather than two
        // whole streams.
        EXPECT_EQ(ref_video.size(), video.size());
        EXPECT_TRUE(video == ref_video);
        EXPECT_EQ(ref_audio.size(), audio.size());
        EXPECT_TRUE(audio == ref_audio);
        for (const SampleRecord& r : g.video->Samples()) EXPECT_LE(r.length, 2048);
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SplitterStreams,
                         ::testing::Values(StreamCase{"mp2.mpg", kSplitterAudioMpeg, "mp2"},
                                           StreamCase{"ac3.mpg", kSplitterAudioAc3, "ac3"}));

// Times as the splitter should give them: each timed PES packet's first
// sample, rebased on the first PTS of the stream (no clock: stream time 0).
struct Expected {
    std::vector<REFERENCE_TIME> video_times, audio_times;
    REFERENCE_TIME first_video = 0, first_audio = 0;
};

// Works the times out from the packs with the parser alone, without a splitter. A partial pack at
// the end is ignored.
Expected TimesOf(const std::vector<uint8_t>& file) {
    Expected e;
    bool have_first = false;
    REFERENCE_TIME first_pts = 0;
    for (size_t at = 0; at + kPackSize <= file.size(); at += kPackSize) {
        CPsPackParser p(const_cast<uint8_t*>(file.data() + at));
        const bool video = p.IsVideo(), audio = p.GetAudioKind(nullptr, nullptr);
        if (!p.PtsFlag() || !(video || audio)) continue;
        // PTS ticks run at 90 kHz and REFERENCE_TIME in units of 100 ns, so the factor is 10000000
        // / 90000 = 1000 / 9: 9000 ticks, or 100 ms, become 1000000.
        const REFERENCE_TIME v = static_cast<REFERENCE_TIME>(p.Pts()) * 1000 / 9;
        // The base is the first PTS of either kind, so the offset between video and audio is kept.
        if (!have_first) have_first = true, first_pts = v;
        const REFERENCE_TIME t = v - first_pts;
        (video ? e.video_times : e.audio_times).push_back(t);
        REFERENCE_TIME& first = video ? e.first_video : e.first_audio;
        if (first == 0) first = t;
    }
    return e;
}

TEST(VRSplitter, OnlyTheFirstSampleOfATimedPacketCarriesTimes) {
    const std::vector<uint8_t> file = ReadFile(FixturePath("ac3.mpg"));
    const Expected e = TimesOf(file);
    SplitterGraph g(kSplitterAudioAc3);
    int64_t v = -1, a = -1;
    // Before any data arrives the call returns S_FALSE and leaves v at its preset -1.
    EXPECT_EQ(S_FALSE, g.splitter->GetFirstTimes(&v, &a, 10));
    EXPECT_EQ(-1, v);
    g.FeedAll(file, 4096);
    for (auto [sink, times] : {std::pair{g.video.get(), &e.video_times}, std::pair{g.audio.get(), &e.audio_times}}) {
        std::vector<REFERENCE_TIME> got;
        for (const SampleRecord& r : sink->Samples()) {
            // A sample is marked as a sync point exactly when it carries times.
            EXPECT_EQ(r.timed, r.sync);
            if (r.timed) {
                got.push_back(r.start);
                EXPECT_EQ(r.start + 333666, r.stop);
            }
        }
        EXPECT_EQ(*times, got);
    }
    // The first PES with a PTS gets time 0, which counts as unset: the
    // next timed sample of that kind becomes the first time.
    ASSERT_TRUE(e.first_video != 0 && e.first_audio != 0);
    EXPECT_EQ(S_OK, g.splitter->GetFirstTimes(&v, &a, 1000));
    EXPECT_EQ(e.first_video, v);
    EXPECT_EQ(e.first_audio, a);
}

// A packet longer than one buffer, a header split across buffers, and the
// packets that are skipped, in a stream made here.
TEST(VRSplitter, SplitsLongPacketsAndSkipsOtherStreams) {
    std::vector<uint8_t> s;
    // Appends one PES packet: nine header bytes, extension, substream header, payload. The length
    // field counts what follows it, and the 3 covers the two flag bytes and the extension length.
    // With pts0 and 5000 payload bytes it is 3 + 5 + 0 + 5000 = 5008, stored as 0x13 0x90.
    auto pes = [&](uint8_t id, std::vector<uint8_t> ext, std::vector<uint8_t> sub, size_t payload, uint8_t fill) {
        const size_t length = 3 + ext.size() + sub.size() + payload;
        const size_t hd = ext.size();
        std::vector<uint8_t> h = {0, 0, 1, id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x81,
                                  static_cast<uint8_t>(hd >= 5 ? 0x80 : 0), static_cast<uint8_t>(hd)};
        s.insert(s.end(), h.begin(), h.end());
        s.insert(s.end(), ext.begin(), ext.end());
        s.insert(s.end(), sub.begin(), sub.end());
        s.insert(s.end(), payload, fill);
    };
    const std::vector<uint8_t> pts0 = {0x21, 0, 1, 0, 1};        // PTS 0
    // The PTS bits are spread over five bytes with marker bits between them: 0x75 << 7 is 14976
    // and 0x31 >> 1 is 24, together 15000.
    const std::vector<uint8_t> pts1 = {0x21, 0, 1, 0x75, 0x31};  // PTS 15000 (~166 ms)
    // The low three bits of 0xFA hold the stuffing length, so this pack header is 14 + 2 = 16
    // bytes long.
    const uint8_t pack[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 1, 0x89, 0xC3, 0xFA, 0xFF, 0xFF};  // 2 stuffing
    s.insert(s.end(), std::begin(pack), std::end(pack));
    pes(0xE0, pts0, {}, 5000, 0x11);
    pes(0xBF, {}, {}, 100, 0x22);            // private stream 2
    pes(0xBD, pts1, {0x20}, 300, 0x33);      // sub-picture
    pes(0xBD, pts1, {0x81, 0, 1, 0}, 0, 0);  // AC-3 stream 1 is audio, but empty
    pes(0xBD, pts1, {0x82, 0, 0, 0}, 50, 0x66);  // not AC-3: skipped
    pes(0xBE, {}, {}, 20, 0xFF);             // padding
    pes(0xBD, pts1, {0x80, 1, 0, 1}, 700, 0x44);
    pes(0xE0, pts1, {}, 10, 0x55);
    SplitterGraph g(kSplitterAudioAc3);
    // Chunks of 13 bytes are shorter than the 16-byte pack header, so the very first header is
    // already cut in two.
    g.FeedAll(s, 13);
    const std::vector<uint8_t> video = g.video->Bytes();
    ASSERT_EQ(5010u, video.size());
    EXPECT_EQ(std::vector<uint8_t>(5000, 0x11), std::vector<uint8_t>(video.begin(), video.begin() + 5000));
    // Just the payload of substream 0x80 remains: its four header bytes are stripped, and
    // substreams 0x20, 0x81 and 0x82 add nothing.
    EXPECT_EQ(std::vector<uint8_t>(700, 0x44), g.audio->Bytes());
    std::vector<REFERENCE_TIME> times;
    for (const SampleRecord& r : g.video->Samples()) {
        if (r.timed) times.push_back(r.start);
    }
    // One time for each of the two video packets, although the first is split over several
    // samples; the second is 15000 * 1000 / 9 = 1666666.
    EXPECT_EQ((std::vector<REFERENCE_TIME>{0, 15000 * 1000 / 9}), times);
}

// Decommits the video sink's allocator while one pack is fed, so the splitter gets no output
// buffer, and checks that this pack's payload is all that is missing from the video.
TEST(VRSplitter, ARefusedBufferDropsTheRestOfTheInput) {
    const std::vector<uint8_t> file = ReadFile(FixturePath("mp2.mpg"));
    // The first video pack after the 10th pack.
    size_t drop = 0;
    // Starting at pack 10 means a drop of 0 can stand for "none found". The pack must have
    // payload, or its loss would not show.
    for (size_t at = 10 * kPackSize; at < file.size(); at += kPackSize) {
        CPsPackParser p(const_cast<uint8_t*>(file.data() + at));
        if (p.IsVideo() && p.PayloadLength() > 0) {
            drop = at;
            break;
        }
    }
    ASSERT_NE(0u, drop);
    std::vector<uint8_t> expected;
    for (size_t at = 0; at < file.size(); at += kPackSize) {
        CPsPackParser p(const_cast<uint8_t*>(file.data() + at));
        if (at != drop && p.IsVideo()) expected.insert(expected.end(), p.Payload(), p.Payload() + p.PayloadLength());
    }
    SplitterGraph g(kSplitterAudioMpeg);
    std::vector<uint8_t> head(file.begin(), file.begin() + static_cast<long>(drop));
    // One pack for each chunk, so the pack refused below is an input buffer of its own and nothing
    // of its neighbours is lost with it.
    g.FeedAll(head, kPackSize);
    ComPtr<IMemInputPin> sink_in = QueryAs<IMemInputPin>(g.video->in());
    ComPtr<IMemAllocator> allocator;
    ASSERT_EQ(S_OK, sink_in->GetAllocator(allocator.put()));
    const size_t before = g.video->Samples().size();
    allocator->Decommit();
    g.Feed(file.data() + drop, kPackSize);
    EXPECT_EQ(before, g.video->Samples().size());
    ASSERT_EQ(S_OK, allocator->Commit());
    std::vector<uint8_t> tail(file.begin() + static_cast<long>(drop + kPackSize), file.end());
    g.FeedAll(tail, kPackSize);
    EXPECT_TRUE(expected == g.video->Bytes());
}

TEST(VRSplitter, OffersTypesByAudioCodingAndRelaysMarkers) {
    ComPtr<VRSplitter> s = MakeObject<VRSplitter>();
    ComPtr<IPin> audio, video;
    s->FindPin("Audio", audio.put());
    s->FindPin("Video", video.put());
    MediaType t;
    // How many audio types the pin offers, indexed by audio type: 0 gives four, 1 gives one, 2
    // gives two and 3 gives none.
    const size_t counts[] = {4, 1, 2, 0};
    for (uint32_t type = 0; type < 4; ++type) {
        s->SetAudioType(type);
        size_t n = 0;
        while (audio->GetMediaType(static_cast<int>(n), &t) == S_OK) ++n;
        EXPECT_EQ(counts[type], n) << type;
    }
    EXPECT_EQ(E_INVALIDARG, audio->GetMediaType(-1, &t));
    ASSERT_EQ(S_OK, video->GetMediaType(0, &t));
    EXPECT_EQ(136u, t.format.size());
    EXPECT_EQ(3, s->PinCount());
    EXPECT_EQ(E_FAIL, s->Notify(1, 2));
    ComPtr<IPin> in;
    s->FindPin("Input", in.put());
    EXPECT_TRUE(in.As<IMarkerNotify>());
}

}  // namespace
}  // namespace kiso::vr

namespace kiso::vr {
namespace {

TEST(CaptureFilters, RegisterEveryFilterByClassAndName) {
    ASSERT_EQ(S_OK, RegisterCaptureFilters());
    for (const Guid& clsid : {CLSID_VRSplitter, CLSID_EncDump, CLSID_LPCMFilter, CLSID_AVSynchronizer}) {
        // Preset to failure so that S_OK has to come from CreateInstance. The check after
        // unregistering presets S_OK for the same reason.
        HRESULT hr = E_FAIL;
        ComPtr<IBaseFilter> f = CreateInstance<IBaseFilter>(clsid, &hr);
        ASSERT_EQ(S_OK, hr);
        Guid got;
        f->GetClassID(&got);
        EXPECT_EQ(clsid, got);
    }
    std::vector<std::string> names;
    Guid clsid;
    uint32_t merit = 0;
    char name[64], instance[8];
    // The framework's own filters share the category: only ours count here.
    const Guid ours[] = {CLSID_VRSplitter, CLSID_EncDump, CLSID_LPCMFilter, CLSID_AVSynchronizer};
    for (uint32_t i = 0; KisoMedia_EnumCategory(&CLSID_LegacyAmFilterCategory, i, &clsid, &merit, name, sizeof name, instance, sizeof instance) == S_OK; ++i) {
        if (std::find(std::begin(ours), std::end(ours), clsid) == std::end(ours)) continue;
        EXPECT_EQ(0x200000u, merit);
        names.push_back(name);
    }
    // The comparison includes the order, so the filters must be listed in this sequence and
    // without duplicates.
    EXPECT_EQ((std::vector<std::string>{"VRSplitter", "EncDump", "LPCMFilter", "AVSynchronizer"}), names);
    UnregisterCaptureFilters();
    HRESULT hr = S_OK;
    EXPECT_FALSE(CreateInstance<IBaseFilter>(CLSID_EncDump, &hr));
    EXPECT_EQ(REGDB_E_CLASSNOTREG, hr);
}

}  // namespace
}  // namespace kiso::vr

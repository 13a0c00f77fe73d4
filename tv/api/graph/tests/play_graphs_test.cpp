// The play graphs on a program stream with MPEG audio: the chain they
// build, playing to the end with every picture drawn, seeking and speed of
// the file graph, and the timeshift graph's reader (length, seek while
// paused). The sound filter's channel selection on samples.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/com/factory.h"
#include "platform/media/guids.h"
#include "platform/testing/temp_home.h"
#include "tv/api/filters/corvane_audio_filters.h"
#include "tv/api/filters/corvane_reader.h"
#include "tv/api/filters/tv_filters.h"
#include "tv/api/graph/play_graphs.h"
#include "tv/api/graph/tests/graph_doubles.h"

namespace kiso::tvapi {
namespace {

using namespace com;
using media::IBaseFilter;
using media::IPin;

// 2 s of 720 × 480 MPEG-2 video (60 pictures) and MPEG-1 layer 2 sound.
const std::string kPlayFixture = std::string(KISO_PLAY_TEST_DATA) + "/ntsc_mp2.mpg";
constexpr int kPlayFixturePictures = 60;

std::string PlayFilterName(IBaseFilter* f) {
    media::FilterInfo info;
    f->QueryFilterInfo(&info);
    return info.name;
}

class PlayGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<kiso::testing::TempHome>();
        graph_doubles::EnterGraphTestEnvironment();
        RegisterTvFilters();
    }
    static void TearDownTestSuite() {
        graph_doubles::LeaveGraphTestEnvironment();
        UnregisterTvFilters();
        home_.reset();
    }

    template <class G>
    void Prepare(G& g) {
        ASSERT_EQ(S_OK, g.CreateGraph());
        ASSERT_EQ(S_OK, g.SetAudioRendererName("DirectSound"));
    }
    static std::set<std::string> FiltersOf(CTVGraph& g) {
        std::set<std::string> out;
        for (int i = 0; i < g.graph()->FilterCount(); ++i) {
            ComPtr<IBaseFilter> f;
            g.graph()->GetFilter(i, f.put());
            out.insert(PlayFilterName(f.get()));
        }
        return out;
    }
    static int32_t Completion(CTVGraph& g, uint32_t ms) {
        int32_t code = 0;
        QueryAs<media::IMediaEvent>(g.graph())->WaitForCompletion(ms, &code);
        return code;
    }
    static int32_t FramesDrawn(CTVGraph& g) {
        ComPtr<IBaseFilter> renderer;
        g.graph()->FindFilterByName(kVideoRendererName, renderer.put());
        int32_t drawn = -1;
        if (auto q = renderer.As<media::IQualProp>()) q->get_FramesDrawn(&drawn);
        return drawn;
    }

    // The last picture that passed the interlace filter's stand-in.
    static uint64_t ShownPictureDigest(CTVGraph& g) {
        ComPtr<IBaseFilter> shown;
        if (g.graph()->FindFilterByName(kIPCnvFilterName, shown.put()) != S_OK || !shown) return 0;
        return static_cast<graph_doubles::IPCnvPassThrough*>(shown.get())->LastPictureDigest();
    }

    clock::FakeClock clock;
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

TEST_F(PlayGraphTest, FileGraphPlaysEveryPictureToTheEnd) {
    CFilePlayGraph g(clock);
    Prepare(g);
    EXPECT_EQ(E_POINTER, g.SetFile(nullptr));
    ASSERT_EQ(S_OK, g.SetFile(kPlayFixture.c_str()));
    EXPECT_EQ(E_FAIL, g.SetFile(kPlayFixture.c_str()));
    ASSERT_EQ(S_OK, g.Build(""));
    EXPECT_EQ(FiltersOf(g), (std::set<std::string>{"Async Reader", "MPEG-2 Splitter", "Corvane MPEG-2 Video Decoder",
                                                   "Corvane Mpeg2->Mpeg1Audio", "MPEG Audio Decoder", "Video Renderer",
                                                   "Corvane IPCnv", "Corvane Auralis", "DirectSound"}));
    EXPECT_EQ(1, g.IsAudioConnected());
    int64_t length = 0;
    ASSERT_EQ(S_OK, g.GetLength(&length));
    EXPECT_NEAR(static_cast<double>(length), 2.0e7, 0.1e7);

    ASSERT_EQ(S_OK, g.RunPlay());
    EXPECT_EQ(media::EC_COMPLETE, Completion(g, 20000));
    EXPECT_EQ(kPlayFixturePictures, FramesDrawn(g));

    // Stopped and rewound, the decoder shows nothing: 0.
    ASSERT_EQ(S_OK, g.StopAndRewind());
    int64_t position = -1;
    EXPECT_EQ(S_OK, g.GetPosition(&position));
    EXPECT_EQ(0, position);

    // The audio switch removes and brings back the audio renderer.
    EXPECT_EQ(S_OK, g.SetAudio(0));
    EXPECT_EQ(0, g.IsAudioConnected());
    EXPECT_EQ(S_OK, g.SetAudio(1));
    EXPECT_EQ(1, g.IsAudioConnected());

    // The teardown empties the graph and frees the name.
    EXPECT_EQ(S_OK, g.TearDown());
    EXPECT_EQ(0, g.graph()->FilterCount());
    EXPECT_EQ(S_OK, g.SetFile(kPlayFixture.c_str()));
}

// The closed-GOP fixture's pictures, its AC-3 sound made MPEG audio (the
// graph plays MPEG sound only): every picture ffprobe counts is drawn.
TEST_F(PlayGraphTest, FileGraphDrawsThePicturesFfprobeCounts) {
    const std::string file = home_->path() + "/cgop_mp2.mpg";
    const std::optional<int> made = graph_doubles::RunPeerTool(
        {"ffmpeg", "-v", "error", "-y", "-i", KISO_TOP_TEST_DATA "/ntsc_cgop.mpg", "-map", "0:v", "-map", "0:a",
         "-c:v", "copy", "-c:a", "mp2", "-b:a", "192k", "-f", "dvd", file});
    if (!made) GTEST_SKIP() << "no ffmpeg";
    ASSERT_EQ(0, *made);
    const std::optional<std::string> report = graph_doubles::FfprobeReport(
        {"-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", file},
        home_->path() + "/frames.txt");
    if (!report) GTEST_SKIP() << "no ffprobe";
    ASSERT_EQ(report->rfind("nb_read_frames=", 0), 0u) << *report;
    const int32_t counted = std::stoi(report->substr(15));
    CFilePlayGraph g(clock);
    Prepare(g);
    ASSERT_EQ(S_OK, g.SetFile(file.c_str()));
    ASSERT_EQ(S_OK, g.Build(""));
    ASSERT_EQ(S_OK, g.RunPlay());
    EXPECT_EQ(media::EC_COMPLETE, Completion(g, 20000));
    EXPECT_EQ(counted, FramesDrawn(g));
    g.TearDown();
}

TEST_F(PlayGraphTest, FileGraphSeeksAndChangesSpeed) {
    CFilePlayGraph g(clock);
    Prepare(g);
    ASSERT_EQ(S_OK, g.SetFile(kPlayFixture.c_str()));
    ASSERT_EQ(S_OK, g.Build(""));
    // Paused, the first picture is shown: the sound waits in its queue.
    ASSERT_TRUE(Succeeded(g.Pause()));
    int32_t state = -1;
    ASSERT_EQ(S_OK, g.GetState(&state));
    EXPECT_EQ(kGraphPaused, state);
    // A paused seek shows the picture there (read back from the interlace
    // filter's stand-in), stays paused and is answered from the position
    // kept.
    const uint64_t first_picture = ShownPictureDigest(g);
    EXPECT_NE(0u, first_picture);
    ASSERT_EQ(S_OK, g.Seek(10'000'000, media::AM_SEEKING_AbsolutePositioning));
    ASSERT_EQ(S_OK, g.GetState(&state));
    EXPECT_EQ(kGraphPaused, state);
    const uint64_t sought_picture = ShownPictureDigest(g);
    EXPECT_NE(0u, sought_picture);
    EXPECT_NE(first_picture, sought_picture);
    int64_t position = 0;
    EXPECT_EQ(S_OK, g.GetPosition(&position));
    EXPECT_EQ(10'000'000, position);

    EXPECT_EQ(E_INVALIDARG, g.SetSpeed(5));
    EXPECT_EQ(E_INVALIDARG, g.SetSpeed(10001));
    int32_t speed = 0;
    EXPECT_EQ(S_OK, g.GetSpeed(&speed));
    EXPECT_EQ(100, speed);
    // Running from the seek position to the end, at twice the rate.
    ASSERT_EQ(S_OK, g.RunPlay());
    int64_t before = 0, after = 0;
    ASSERT_EQ(S_OK, g.GetPosition(&before));
    EXPECT_EQ(S_OK, g.SetSpeed(200));
    ASSERT_EQ(S_OK, g.GetPosition(&after));
    // The change of speed goes on from where the picture was, at rate 2.
    EXPECT_GE(after, before - 333'667);
    EXPECT_LT(after, before + 5'000'000);
    double rate = 0;
    ASSERT_EQ(S_OK, QueryAs<media::IMediaSeeking>(g.graph())->GetRate(&rate));
    EXPECT_EQ(2.0, rate);
    EXPECT_EQ(S_OK, g.GetSpeed(&speed));
    EXPECT_EQ(200, speed);
    ASSERT_EQ(S_OK, g.GetState(&state));
    EXPECT_EQ(kGraphRunning, state);
    EXPECT_EQ(media::EC_COMPLETE, Completion(g, 20000));
    const int32_t drawn = FramesDrawn(g);
    EXPECT_GT(drawn, 0);
    EXPECT_LT(drawn, kPlayFixturePictures);
    g.TearDown();
}

TEST_F(PlayGraphTest, TimeShiftGraphReadsLengthAndSeeksWhilePaused) {
    const std::string buffer = home_->path() + "/timeshift.mpg";
    std::filesystem::copy_file(kPlayFixture, buffer, std::filesystem::copy_options::overwrite_existing);
    CTimeShiftPlayGraph g(clock);
    Prepare(g);
    ASSERT_EQ(S_OK, g.SetFile(buffer.c_str()));
    ASSERT_EQ(S_OK, g.Build(""));
    EXPECT_TRUE(FiltersOf(g).count("Corvane Reader"));
    int64_t length = 0;
    ASSERT_EQ(S_OK, g.GetLength(&length));
    EXPECT_NEAR(static_cast<double>(length), 2.0e7, 0.1e7);

    ASSERT_TRUE(Succeeded(g.Pause()));
    int32_t state = -1;
    ASSERT_EQ(S_OK, g.GetState(&state));
    EXPECT_EQ(kGraphPaused, state);
    const uint64_t first_picture = ShownPictureDigest(g);
    EXPECT_NE(0u, first_picture);
    ASSERT_EQ(S_OK, g.Seek(15'000'000, 0, 0));
    // The picture at the new place is up (read back from the interlace
    // filter's stand-in) and the graph paused again.
    ASSERT_EQ(S_OK, g.GetState(&state));
    EXPECT_EQ(kGraphPaused, state);
    const uint64_t sought_picture = ShownPictureDigest(g);
    EXPECT_NE(0u, sought_picture);
    EXPECT_NE(first_picture, sought_picture);
    int64_t position = 0;
    EXPECT_EQ(S_OK, g.GetPosition(&position));
    EXPECT_EQ(15'000'000, position);

    ASSERT_EQ(S_OK, g.Run());
    EXPECT_EQ(media::EC_COMPLETE, Completion(g, 20000));
    EXPECT_EQ(S_OK, g.GetPosition(&position));
    EXPECT_GT(position, 15'000'000);
    EXPECT_EQ(S_OK, g.TearDown());
    EXPECT_TRUE(g.file().empty());
}

TEST(CorvaneAuralis, SelectsTheChannels) {
    auto sound = MakeObject<CorvaneAuralis>();
    EXPECT_EQ(E_INVALIDARG, sound->SetChannelSelect(1));
    EXPECT_EQ(S_OK, sound->SetChannelSelect(kAuralisRight));
    ComPtr<IAuralisControl> control = QueryAs<IAuralisControl>(static_cast<IBaseFilter*>(sound.get()));
    EXPECT_TRUE(control);
}

}  // namespace
}  // namespace kiso::tvapi

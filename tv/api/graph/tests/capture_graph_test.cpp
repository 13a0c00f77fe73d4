// The capture graph on the simulated board: the build and its
// connections, the four layouts as a table of what each leaves, the capture
// format, the crossbar routes, the tuner's input type and the timed run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>

#include "platform/com/factory.h"
#include "platform/media/guids.h"
#include "platform/media/transform.h"
#include "platform/process/spawn.h"
#include "platform/testing/temp_home.h"
#include "tv/api/filters/tv_filters.h"
#include "tv/api/graph/capture_graph.h"
#include "tv/api/graph/tests/graph_doubles.h"

namespace kiso::tvapi {
namespace {

using namespace com;
using media::IBaseFilter;
using media::IPin;

std::string CaptureFilterName(IBaseFilter* f) {
    media::FilterInfo info;
    f->QueryFilterInfo(&info);
    return info.name;
}

std::string CapturePinName(IPin* pin) {
    media::PinInfo info;
    pin->QueryPinInfo(&info);
    // QueryPinInfo hands out a reference to the owning filter, and Adopt takes it over so that it
    // is released on return. Without that, each pin named here would leave its filter with one
    // reference too many.
    ComPtr<IBaseFilter> owner = ComPtr<IBaseFilter>::Adopt(info.filter);
    return CaptureFilterName(owner.get()) + ":" + info.name;
}

// Each test gets a new graph on its own fake clock, with the capture builder and the device names
// set but no filters built. Filters and connections are compared as sets of names, so the order in
// which they were added does not matter, and two filters of one name would show as one.
class CaptureGraphTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The temporary home is made before the environment and the filter registration and goes
        // after both are undone, so it is there for as long as they are.
        home_ = std::make_unique<kiso::testing::TempHome>();
        graph_doubles::EnterGraphTestEnvironment();
        RegisterTvFilters();
    }
    static void TearDownTestSuite() {
        graph_doubles::LeaveGraphTestEnvironment();
        UnregisterTvFilters();
        home_.reset();
    }
    void SetUp() override {
        ASSERT_EQ(S_OK, graph.CreateGraph());
        ASSERT_EQ(S_OK, graph.CreateCaptureBuilder());
        // Build looks for the devices under these names, so a test that wants others must set them
        // before building.
        ASSERT_EQ(S_OK, graph.SetDeviceNames("TVTune", "TV Audio", "MPEG Card", "Crossbar", "DirectSound"));
    }
    void TearDown() override {
        // Taken apart in the reverse of the set-up: the filters first, then the builder, then the
        // graph. This runs after a failed build too.
        graph.TearDown();
        graph.ReleaseCaptureBuilder();
        graph.ReleaseGraph();
    }

    std::set<std::string> Filters() {
        std::set<std::string> out;
        for (int i = 0; i < graph.graph()->FilterCount(); ++i) {
            ComPtr<IBaseFilter> f;
            graph.graph()->GetFilter(i, f.put());
            out.insert(CaptureFilterName(f.get()));
        }
        return out;
    }
    // Every connection as "filter:pin>filter:pin", output first.
    std::set<std::string> Links() {
        std::set<std::string> out;
        for (int i = 0; i < graph.graph()->FilterCount(); ++i) {
            ComPtr<IBaseFilter> f;
            graph.graph()->GetFilter(i, f.put());
            for (int p = 0; p < f->PinCount(); ++p) {
                ComPtr<IPin> pin, peer;
                f->GetPin(p, pin.put());
                media::PinDirection dir;
                pin->QueryDirection(&dir);
                // Asking only output pins lists a connection once, from its source end;
                // unconnected pins are left out.
                if (dir == media::PinDirection::Output && pin->ConnectedTo(peer.put()) == S_OK && peer)
                    out.insert(CapturePinName(pin.get()) + ">" + CapturePinName(peer.get()));
            }
        }
        return out;
    }

    // Declared before the graph, which is given a reference to it: members are destroyed in
    // reverse order, so the clock outlives the graph.
    clock::FakeClock clock;
    CCaptureGraph graph{clock};
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

// The connections among the four board devices, which stay in all the layouts tested. The
// crossbar's pin names begin with the pin's index; inputs 0 and 3 are the tuner's picture and
// sound, the route a new build starts with.
const std::set<std::string> kBoardLinks = {
    "TVTune:Analog Video>Crossbar:0: Video Tuner In",
    "TVTune:Analog Audio>TV Audio:TVAudio In",
    "TV Audio:TVAudio Out>Crossbar:3: Audio Tuner In",
    "Crossbar:0: Video Decoder Out>MPEG Card:Analog Video In",
    "Crossbar:1: Audio Decoder Out>MPEG Card:Analog Audio In",
};
const std::set<std::string> kViewLinks = {
    "MPEG Card:Capture>Corvane IPCnv:XForm In",
    "MPEG Card:Audio>DirectSound:Audio Input pin (rendered)",
    "Corvane IPCnv:XForm Out>Video Renderer:VMR Input0",
};
// The encoder card's other two outputs, which stay connected in all the tested layouts but the
// bare one.
const std::set<std::string> kStreamLinks = {
    "MPEG Card:VBI>AVerMedia VBI Decoder:Input",
    "MPEG Card:Transport Out>AVerMedia MPEG Protecter:Input",
};
const std::set<std::string> kWriterLinks = {"AVerMedia MPEG Protecter:Stream Out>Corvane Writer:Input"};

std::set<std::string> CaptureUnion(std::initializer_list<const std::set<std::string>*> parts) {
    std::set<std::string> out;
    for (const auto* p : parts) out.insert(p->begin(), p->end());
    return out;
}

// A plain build leaves the preview's filters and connections, without a writer. The route and
// cable variables start at -1, so the zeros read below must have been written by the calls.
TEST_F(CaptureGraphTest, BuildsAndConnectsTheNineFilters) {
    ASSERT_EQ(S_OK, graph.Build(""));
    EXPECT_EQ(graph.build_error(), 0);
    EXPECT_EQ(Filters(), (std::set<std::string>{"TVTune", "TV Audio", "Crossbar", "MPEG Card", "DirectSound",
                                                "Video Renderer", "Corvane IPCnv", "AVerMedia VBI Decoder",
                                                "AVerMedia MPEG Protecter"}));
    EXPECT_EQ(Links(), CaptureUnion({&kBoardLinks, &kViewLinks, &kStreamLinks}));
    EXPECT_EQ(graph.IsAudioConnected(), 1);
    int32_t route = -1, cable = -1;
    EXPECT_EQ(S_OK, graph.GetRoute(&route));
    EXPECT_EQ(route, 0);
    EXPECT_EQ(S_OK, graph.IsTunerOnCable(&cable));
    EXPECT_EQ(cable, 0);
}

// A device that is not found fails the build while build_error stays 0, so a caller must look at
// the result and not at that value alone.
TEST_F(CaptureGraphTest, TunerUnderAnotherNameFailsWithoutBuildError) {
    ASSERT_EQ(S_OK, graph.SetDeviceNames("No Such Tuner", "TV Audio", "MPEG Card", "Crossbar", "DirectSound"));
    EXPECT_TRUE(Failed(graph.Build("")));
    EXPECT_EQ(graph.build_error(), 0);
    EXPECT_EQ(E_POINTER, graph.SetDeviceNames(nullptr, "a", "b", "c", "d"));
    EXPECT_EQ(E_INVALIDARG, graph.SetDeviceNames(std::string(261, 'x').c_str(), "a", "b", "c", "d"));
}

TEST_F(CaptureGraphTest, LayoutsLeaveTheirFiltersAndConnections) {
    ASSERT_EQ(S_OK, graph.Build(""));
    // Given before any writer is in the graph; the name must survive the writer's removals and
    // returns in the steps below.
    ASSERT_EQ(S_OK, graph.SetWriterFile((home_->path() + "/rec.mpg").c_str()));
    const std::set<std::string> core = {"TVTune", "TV Audio", "Crossbar", "MPEG Card"};
    const std::set<std::string> view = {"Video Renderer", "Corvane IPCnv", "DirectSound"};
    const std::set<std::string> stream = {"AVerMedia VBI Decoder", "AVerMedia MPEG Protecter"};
    const std::set<std::string> writer = {"Corvane Writer"};
    struct Step {
        int32_t layout;
        std::set<std::string> filters;
        std::set<std::string> links;
    };
    auto both = [](std::initializer_list<const std::set<std::string>*> parts) { return CaptureUnion(parts); };
    // Each step starts from the layout the step before left, so the sequence checks the changes as
    // well as the end states. The writer goes and comes back, the view goes at record-only and
    // returns at preview, and from the bare layout record-only must add the stream filters and the
    // writer without the view.
    const Step steps[] = {
        {kLayoutRecord, both({&core, &view, &stream, &writer}),
         both({&kBoardLinks, &kViewLinks, &kStreamLinks, &kWriterLinks})},
        {kLayoutPreview, both({&core, &view, &stream}), both({&kBoardLinks, &kViewLinks, &kStreamLinks})},
        {kLayoutRecord, both({&core, &view, &stream, &writer}),
         both({&kBoardLinks, &kViewLinks, &kStreamLinks, &kWriterLinks})},
        {kLayoutRecordOnly, both({&core, &stream, &writer}), both({&kBoardLinks, &kStreamLinks, &kWriterLinks})},
        {kLayoutPreview, both({&core, &view, &stream}), both({&kBoardLinks, &kViewLinks, &kStreamLinks})},
        {kLayoutBare, core, kBoardLinks},
        {kLayoutRecordOnly, both({&core, &stream, &writer}), both({&kBoardLinks, &kStreamLinks, &kWriterLinks})},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(S_OK, graph.SetLayout(s.layout)) << s.layout;
        EXPECT_EQ(Filters(), s.filters) << s.layout;
        EXPECT_EQ(Links(), s.links) << s.layout;
    }
    // Refused values leave the graph as it was: the writer from the last step is still found
    // below.
    EXPECT_EQ(E_INVALIDARG, graph.SetLayout(4));
    EXPECT_EQ(E_INVALIDARG, graph.SetLayout(-1));

    // The writer keeps the name given to it.
    ComPtr<IBaseFilter> w;
    ASSERT_EQ(S_OK, graph.graph()->FindFilterByName("Corvane Writer", w.put()));
    std::string file;
    ASSERT_EQ(S_OK, w.As<media::IFileSinkFilter>()->GetCurFile(&file, nullptr));
    EXPECT_EQ(file, home_->path() + "/rec.mpg");
    ASSERT_EQ(S_OK, graph.SetWriterFile((home_->path() + "/second.mpg").c_str()));
    ASSERT_EQ(S_OK, w.As<media::IFileSinkFilter>()->GetCurFile(&file, nullptr));
    EXPECT_EQ(file, home_->path() + "/second.mpg");
    EXPECT_EQ(E_POINTER, graph.SetWriterFile(nullptr));
}

TEST_F(CaptureGraphTest, CaptureFormatRoutesAndTunerInput) {
    ASSERT_EQ(S_OK, graph.Build(""));
    ComPtr<IBaseFilter> capture;
    ASSERT_EQ(S_OK, graph.graph()->FindFilterByName("MPEG Card", capture.put()));
    // The format is read back at the card's own capture pin, found by category and media type, so
    // the checks show what the card took and not just what the graph was asked for.
    ComPtr<media::IAMStreamConfig> config;
    ASSERT_EQ(S_OK, graph.capture_builder()->FindInterface(&media::PIN_CATEGORY_CAPTURE, &media::MEDIATYPE_Video,
                                                           capture.get(), media::IAMStreamConfig::kIid,
                                                           config.put_void()));
    auto size_of = [&] {
        media::MediaType t;
        config->GetFormat(&t);
        media::VIDEOINFOHEADER v;
        media::Read(t.format, &v);
        return std::tuple{v.bmiHeader.biWidth, v.bmiHeader.biHeight, v.AvgTimePerFrame, v.bmiHeader.biSizeImage};
    };
    // The board takes formats only while stopped: the graph is.
    EXPECT_EQ(S_OK, graph.SetCaptureFormat(352, 240));
    // 333667 units of 100 ns are one frame at about 29.97 frames a second, and the image takes 2
    // bytes a pixel: 352 * 240 * 2 = 168960.
    EXPECT_EQ(size_of(), (std::tuple{352, 240, int64_t{333667}, 352u * 240u * 2u}));
    EXPECT_EQ(S_OK, graph.SetCaptureFormat(720, 480));
    // A refused size changes nothing: the next check still finds 720 × 480.
    EXPECT_EQ(E_FAIL, graph.SetCaptureFormat(800, 600));
    EXPECT_EQ(size_of(), (std::tuple{720, 480, int64_t{333667}, 720u * 480u * 2u}));
    EXPECT_EQ(S_OK, graph.ReconnectVideo());
    EXPECT_EQ(Links(), CaptureUnion({&kBoardLinks, &kViewLinks, &kStreamLinks}));

    ComPtr<IBaseFilter> crossbar;
    ASSERT_EQ(S_OK, graph.graph()->FindFilterByName("Crossbar", crossbar.put()));
    auto xbar = crossbar.As<media::IAMCrossbar>();
    struct RouteCase { int32_t type; int32_t video_in; int32_t audio_in; };
    // Inputs: 0 video tuner, 1 composite, 2 S-video, 3 audio tuner, 4 and 5 line audio.
    for (const RouteCase& c : {RouteCase{1, 2, 4}, RouteCase{2, 1, 4}, RouteCase{0, 0, 3}}) {
        ASSERT_EQ(S_OK, graph.Route(c.type));
        int32_t route = -1, video = -1, audio = -1;
        graph.GetRoute(&route);
        xbar->get_IsRoutedTo(0, &video);
        xbar->get_IsRoutedTo(1, &audio);
        EXPECT_EQ(std::tuple(route, video, audio), std::tuple(c.type, c.video_in, c.audio_in)) << c.type;
    }
    EXPECT_EQ(E_INVALIDARG, graph.Route(3));

    int32_t cable = -1;
    ASSERT_EQ(S_OK, graph.SetTunerInputType(1));
    ASSERT_EQ(S_OK, graph.IsTunerOnCable(&cable));
    EXPECT_EQ(cable, 1);
    EXPECT_EQ(E_INVALIDARG, graph.SetTunerInputType(2));
}

TEST_F(CaptureGraphTest, ElapsedTimeFromTheTimedRun) {
    ASSERT_EQ(S_OK, graph.Build(""));
    ASSERT_EQ(S_OK, graph.SetLayout(kLayoutBare));
    int64_t elapsed = -1;
    ASSERT_EQ(S_OK, graph.RunTimed());
    clock.Advance(std::chrono::seconds(60));
    EXPECT_EQ(S_OK, graph.GetElapsed(&elapsed));
    // 60 s on the clock count as 59 s, or 590000000 units of 100 ns: one second of the run is not
    // part of the elapsed time.
    EXPECT_EQ(elapsed, 590000000);
    ASSERT_EQ(S_OK, graph.StopTimed());
    clock.Advance(std::chrono::seconds(5));
    EXPECT_EQ(S_OK, graph.GetLength(&elapsed));
    EXPECT_GE(elapsed, 590000000);  // the stop's own waits pass on the fake clock
    const int64_t stopped = elapsed;
    clock.Advance(std::chrono::seconds(5));
    graph.GetElapsed(&elapsed);
    // After the stop the value is frozen: GetElapsed answers what GetLength did, and five more
    // seconds add nothing.
    EXPECT_EQ(elapsed, stopped);
}


// The record layout writes the encoder's program stream through the stream
// filter into the writer's file, which ffprobe reads back.
TEST_F(CaptureGraphTest, RecordLayoutWritesTheProgramStream) {
    ASSERT_EQ(S_OK, graph.Build(""));
    // The encoder's size comes from the MPEG parameters given to the board.
    ASSERT_EQ(S_OK, graph.OpenBoard());
    const TVAPI_MPEG_PARAM param = MakeMpegParam(720, 480, 6000);
    ASSERT_EQ(S_OK, graph.SetMpegParam(&param));
    const std::string file = home_->path() + "/record.mpg";
    // Named before the record layout brings the writer in, so that the writer has its file when
    // the graph runs.
    ASSERT_EQ(S_OK, graph.SetWriterFile(file.c_str()));
    ASSERT_EQ(S_OK, graph.SetLayout(kLayoutRecord));
    ASSERT_EQ(S_OK, graph.RunTimed());
    constexpr auto kRecordFor = std::chrono::seconds(3);
    // The simulated encoder works in real time, so the test waits on the real clock although the
    // graph itself was given the fake one.
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < kRecordFor)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(S_OK, graph.StopTimed());
    graph.CloseBoard();
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 0);
    EXPECT_EQ(st.st_size % 2048, 0);  // whole packs

    const std::string report = home_->path() + "/probe.txt";
    process::Process p;
    // Without ffprobe the test is skipped, not failed; the size checks above have run by then. The
    // report goes to a file, which is read once the process has exited.
    if (process::Spawn({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,width,height:format=duration",
                        "-of", "default=nw=1", "-o", report, file},
                       {}, &p) != process::SpawnResult::Ok)
        GTEST_SKIP() << "no ffprobe";
    int code = -1;
    ASSERT_EQ(p.Wait(60000, &code), process::WaitResult::Exited);
    ASSERT_EQ(code, 0);
    std::ifstream in(report);
    std::stringstream text;
    text << in.rdbuf();
    const std::string probe = text.str();
    // One search covers three lines, so it needs codec, width and height in this order and from
    // one stream.
    EXPECT_NE(probe.find("codec_name=mpeg2video\nwidth=720\nheight=480\n"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_name=mp2\n"), std::string::npos) << probe;
    // Only the container's duration is asked for, so the first match is the right one; the 9 added
    // below is the length of "duration=".
    const size_t at = probe.find("duration=");
    ASSERT_NE(at, std::string::npos) << probe;
    const double seconds = std::stod(probe.substr(at + 9));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers on a loaded machine the simulated board's live
    // encoder falls behind real time, so the stream may hold less than the
    // time recorded, never more.
    EXPECT_GT(seconds, 0.0) << probe;
    EXPECT_LT(seconds, 3.6) << probe;
#else
    EXPECT_NEAR(seconds, 3.0, 0.6) << probe;  // within a GOP of the time recorded
#endif
}

}  // namespace
}  // namespace kiso::tvapi

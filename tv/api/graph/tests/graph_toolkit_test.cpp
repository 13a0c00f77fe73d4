// The TV engine's graph toolkit on the media framework's graph, the board's
// filters and test filters: devices and pins found, connections with their
// retries and renderer rebuilds, removal, states, the audio switch, the
// named-filter controls and the graph's events posted to a window.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

#include "platform/board/capture_filters.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/reference_filters.h"
#include "platform/media/tests/test_filters.h"
#include "platform/msg/message_queue.h"
#include "platform/testing/temp_home.h"
#include "tv/api/graph/tests/graph_doubles.h"
#include "tv/api/graph/tv_graph.h"

namespace kiso::tvapi {
namespace {

using namespace com;
using namespace graph_doubles;
using media::IBaseFilter;
using media::IPin;
using media::PinDirection;

// Gives each test its own graph, built on a fake clock, while the temporary home and the simulated
// board are set up once for the suite. The toolkit's pauses are read off that clock, so the tests
// can demand exact totals such as 5000 ms instead of tolerances.
class GraphToolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = std::make_unique<kiso::testing::TempHome>();
        ::setenv("KISO_BOARD", "sim", 1);
    }
    static void TearDownTestSuite() {
        home_.reset();
        ::unsetenv("KISO_BOARD");
    }
    // A fatal failure here keeps gtest from running the test body, so the tests may take a created
    // graph for granted.
    void SetUp() override { ASSERT_EQ(S_OK, graph.CreateGraph()); }
    // Unsigned subtraction, so the difference stays right even if the tick count wraps past its
    // 32-bit end.
    uint32_t Elapsed(uint32_t since) const { return clock.TickMs() - since; }
    std::string NameOf(IPin* pin) {
        media::PinInfo info;
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands out a counted reference to the owning filter. The temporary takes it
        // over and releases it at the end of the statement; without it each call would leave the
        // filter with one reference too many.
        ComPtr<IBaseFilter>::Adopt(info.filter);
        return info.name;
    }

    // Must stand before graph: members are initialised in the order of declaration, and the
    // graph's initialiser takes the clock.
    clock::FakeClock clock;
    ToolkitGraph graph{clock};
    static inline std::unique_ptr<kiso::testing::TempHome> home_;
};

// A search that matches no device still answers S_OK and leaves the filter null, so callers have
// to test the pointer as well as the result. The compressor category shows the other outcome,
// E_FAIL.
TEST_F(GraphToolkit, FindsDevicesByCaseSensitiveSubstring) {
    struct Case {
        Guid category;
        const char* pattern;
        HRESULT answer;
        Guid found;  // null: no filter
    };
    for (const Case& c : {Case{media::AM_KSCATEGORY_CROSSBAR, "Crossbar", S_OK, board::CLSID_BoardCrossbar},
                          Case{media::AM_KSCATEGORY_CROSSBAR, "crossbar", S_OK, {}},
                          Case{media::AM_KSCATEGORY_TVTUNER, "TVTune", S_OK, board::CLSID_BoardTuner},
                          Case{media::CLSID_VideoInputDeviceCategory, "MPEG Card", S_OK, board::CLSID_BoardCapture},
                          Case{media::CLSID_VideoInputDeviceCategory, "Webcam", S_OK, {}},
                          Case{media::CLSID_VideoCompressorCategory, "Crossbar", E_FAIL, {}}}) {
        // Starts out holding a filter, so a row that expects no match passes only if the old
        // pointer is gone after the call.
        ComPtr<IBaseFilter> filter = MakeObject<media::testing::TestRenderer>();
        EXPECT_EQ(c.answer, graph.FindDevice(&filter, c.category, c.pattern)) << c.pattern;
        // Stays the null Guid when no filter came back, which is what the rows with an empty found
        // compare against.
        Guid clsid;
        if (filter) filter->GetClassID(&clsid);
        EXPECT_EQ(clsid, c.found) << c.pattern;
    }
    ComPtr<IBaseFilter> filter;
    // A missing pattern is an error and not a wildcard; a missing place for the result gives the
    // same code.
    EXPECT_EQ(E_POINTER, graph.FindDevice(&filter, media::AM_KSCATEGORY_CROSSBAR, nullptr));
    EXPECT_EQ(E_POINTER, graph.FindDevice(nullptr, media::AM_KSCATEGORY_CROSSBAR, "Crossbar"));
}

// Every criterion that is given must hold, a null one is not checked, and the first pin in the
// filter's order that meets them all is returned. Asking for an output with the capture category
// skips Out A, which is a preview pin, and gives Out B. Preview together with audio finds nothing,
// since the preview pin offers video and the audio pin is in the capture category.
TEST_F(GraphToolkit, FindsPinsByDirectionPrefixCategoryAndType) {
    const media::MediaType pcm = [] {
        media::MediaType t;
        t.majortype = media::MEDIATYPE_Audio;
        t.subtype = media::MEDIASUBTYPE_PCM;
        return t;
    }();
    auto filter = MakeObject<PinBoardFilter>(std::vector<PinSpec>{
        {"Input", PinDirection::Input, {}, {Yuy2Picture()}, false},
        {"Capture In", PinDirection::Input, media::PIN_CATEGORY_CAPTURE, {Yuy2Picture()}},
        {"Out A", PinDirection::Output, media::PIN_CATEGORY_PREVIEW, {Yuy2Picture()}},
        {"Out B", PinDirection::Output, media::PIN_CATEGORY_CAPTURE, {pcm}},
        {"VMR Input1", PinDirection::Input, {}, {Yuy2Picture()}}});
    // The table below keeps pointers to these Guids, with null meaning "not asked for", so they
    // have to outlive the loop.
    const Guid capture = media::PIN_CATEGORY_CAPTURE, preview = media::PIN_CATEGORY_PREVIEW;
    const Guid video = media::MEDIATYPE_Video, audio = media::MEDIATYPE_Audio, yuy2 = media::MEDIASUBTYPE_YUY2;
    struct Case {
        PinDirection dir;
        const char* prefix;
        const Guid* category;
        const Guid* major;
        const Guid* sub;
        const char* want;  // null: none
    };
    for (const Case& c : {Case{PinDirection::Input, "In", nullptr, nullptr, nullptr, "Input"},
                          // The first input answers no property set: passed over.
                          Case{PinDirection::Input, nullptr, &capture, nullptr, nullptr, "Capture In"},
                          Case{PinDirection::Output, nullptr, &capture, nullptr, nullptr, "Out B"},
                          Case{PinDirection::Output, nullptr, nullptr, &audio, nullptr, "Out B"},
                          Case{PinDirection::Output, "Out", nullptr, &video, &yuy2, "Out A"},
                          Case{PinDirection::Output, nullptr, nullptr, nullptr, &yuy2, "Out A"},
                          Case{PinDirection::Output, nullptr, &preview, &audio, nullptr, nullptr},
                          Case{PinDirection::Input, "VMR Input", nullptr, nullptr, nullptr, "VMR Input1"},
                          Case{PinDirection::Output, "Input", nullptr, nullptr, nullptr, nullptr}}) {
        ComPtr<IPin> pin;
        const HRESULT hr = graph.FindPin(filter.get(), &pin, c.dir, c.prefix, c.category, c.major, c.sub);
        if (c.want) {
            ASSERT_EQ(S_OK, hr) << c.want;
            EXPECT_EQ(NameOf(pin.get()), c.want);
        } else {
            // Unlike the device search, a pin search without a match is a failure, and the pointer
            // stays null.
            EXPECT_EQ(E_FAIL, hr);
            EXPECT_FALSE(pin);
        }
    }
    ComPtr<IPin> pin;
    EXPECT_EQ(E_POINTER, graph.FindPin(nullptr, &pin, PinDirection::Input));
    EXPECT_EQ(E_POINTER, graph.FindPin(filter.get(), nullptr, PinDirection::Input));
}

// Covers three outcomes of ConnectPins: the pair is already joined, the input refuses until the
// tries run out, and the call cannot start because a pin or the graph itself is missing.
TEST_F(GraphToolkit, ConnectsOnceAndRetriesARefusingPinTenTimes) {
    auto source = MakeObject<media::testing::TestSource>(1);
    auto renderer = MakeObject<media::testing::TestRenderer>();
    auto other = MakeObject<media::testing::TestRenderer>(media::testing::kSubB);
    ASSERT_EQ(S_OK, graph.AddFilter(source.get(), "source"));
    ASSERT_EQ(S_OK, graph.AddFilter(renderer.get(), "renderer"));
    ASSERT_EQ(S_OK, graph.AddFilter(other.get(), "other"));
    uint32_t start = clock.TickMs();
    ASSERT_EQ(S_OK, graph.ConnectPins(source->out(), renderer->in(), true));
    // Connected to each other: done at once, directly or through the graph.
    EXPECT_EQ(S_OK, graph.ConnectPins(source->out(), renderer->in(), true));
    EXPECT_EQ(S_OK, graph.ConnectPins(source->out(), renderer->in(), false));
    EXPECT_EQ(Elapsed(start), 0u);
    // A pin that takes no type of the output: ten tries, 500 ms after each.
    ASSERT_EQ(S_OK, graph.RemoveFilter(renderer.get(), true));
    // The removal has to free both ends. If the source's output were still taken, the failure
    // below would come from that and not from the type the other renderer refuses.
    EXPECT_FALSE(renderer->in()->ConnectedTo(ComPtr<IPin>().put()) == S_OK);
    start = clock.TickMs();
    EXPECT_TRUE(Failed(graph.ConnectPins(source->out(), other->in(), true)));
    // 5000 ms and not 4500: the pause also follows the tenth try, so a caller waits it out before
    // learning of the failure.
    EXPECT_EQ(Elapsed(start), 10 * 500u);
    EXPECT_EQ(E_POINTER, graph.ConnectPins(nullptr, other->in(), true));
    // This graph had no CreateGraph call, so there is nothing to connect in. That is E_FAIL, while
    // a null pin is E_POINTER.
    ToolkitGraph bare(clock);
    EXPECT_EQ(E_FAIL, bare.ConnectPins(source->out(), other->in(), true));
}

TEST_F(GraphToolkit, RemovesEveryFilterWithItsConnections) {
    auto source = MakeObject<media::testing::TestSource>(1);
    auto renderer = MakeObject<media::testing::TestRenderer>();
    graph.AddFilter(source.get(), "source");
    graph.AddFilter(renderer.get(), "renderer");
    // A filter with no connection, so that the removal is tried on joined and on loose filters
    // alike.
    graph.AddFilter(MakeObject<media::testing::TestRenderer>().get(), "spare");
    ASSERT_EQ(S_OK, graph.ConnectPins(source->out(), renderer->in(), true));
    EXPECT_EQ(S_OK, graph.RemoveAllFilters());
    EXPECT_EQ(0, graph.graph()->FilterCount());
    ComPtr<IPin> peer;
    // The test's own references keep both filters alive after the removal, which is why their pins
    // can still be asked. Each side must have let go of its peer.
    EXPECT_NE(S_OK, source->out()->ConnectedTo(peer.put()));
    EXPECT_NE(S_OK, renderer->in()->ConnectedTo(peer.put()));
    EXPECT_EQ(E_POINTER, graph.RemoveFilter(nullptr, true));
}

// ConnectToRenderer takes the renderer and its input pin by address and replaces both when it
// rebuilds, so the caller's variables name the new filter afterwards. Any other copy of the old
// pointers is out of date from then on.
TEST_F(GraphToolkit, RendererRebuiltAfterAFailedConnection) {
    // The renderer's input is taken by another source: it is removed and a
    // fresh one connects.
    auto first = MakeYuy2Source(), second = MakeYuy2Source();
    graph.AddFilter(first.get(), "first");
    graph.AddFilter(second.get(), "second");
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, graph.CreateFilter(media::CLSID_VideoMixingRenderer, &renderer));
    ASSERT_EQ(S_OK, graph.AddFilter(renderer.get(), kVideoRendererName));
    ComPtr<IPin> in;
    ASSERT_EQ(S_OK, graph.FindPin(renderer.get(), &in, PinDirection::Input, kVideoRendererPinPrefix));
    ASSERT_EQ(S_OK, graph.ConnectPins(first->pin(0), in.get(), true));
    // The extra reference keeps the old renderer alive, so the new one cannot be given the same
    // address and the inequality below means what it says.
    const ComPtr<IBaseFilter> old = renderer;
    const uint32_t start = clock.TickMs();
    ASSERT_EQ(S_OK, graph.ConnectToRenderer(second->pin(0), &renderer, &in));
    // Ten tries on the taken input cost 5000 ms and the rebuild another 500. The fresh renderer
    // then connects at its first try, which adds nothing: 5500 ms in all.
    EXPECT_EQ(Elapsed(start), 10 * 500u + 500u);
    EXPECT_NE(renderer, old);
    ComPtr<IBaseFilter> named;
    // The replacement has to carry the same name, because a lookup by name would otherwise find no
    // renderer after a rebuild.
    ASSERT_EQ(S_OK, media::FindFilterByName(graph.graph(), kVideoRendererName, &named));
    EXPECT_EQ(named, renderer);
    // The new renderer reports the size of the pictures it takes.
    int32_t width = 0, height = 0;
    EXPECT_EQ(S_OK, graph.GetVideoSize(&width, &height));
    EXPECT_EQ(width, 720);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(S_OK, graph.SetSourceRect(8, 0, 704, 480));
    media::Rect source;
    // Read from the renderer itself, to show that the graph passed the rectangle on to the new
    // filter. The four numbers come back in the order they were given.
    renderer.As<media::IBasicVideo>()->GetSourcePosition(&source);
    EXPECT_EQ(source, (media::Rect{8, 0, 704, 480}));
}

// The limit counts rebuilds and not attempts: the first renderer gets its ten tries, then five
// more renderers get ten each.
TEST_F(GraphToolkit, RefusedRendererIsRebuiltFiveTimesAtMost) {
    auto source = MakeObject<media::testing::TestSource>(1);  // a type no video renderer takes
    graph.AddFilter(source.get(), "source");
    ComPtr<IBaseFilter> renderer;
    ASSERT_EQ(S_OK, graph.CreateFilter(media::CLSID_VideoMixingRenderer, &renderer));
    ASSERT_EQ(S_OK, graph.AddFilter(renderer.get(), kVideoRendererName));
    ComPtr<IPin> in;
    ASSERT_EQ(S_OK, graph.FindPin(renderer.get(), &in, PinDirection::Input, kVideoRendererPinPrefix));
    const uint32_t start = clock.TickMs();
    EXPECT_TRUE(Failed(graph.ConnectToRenderer(source->out(), &renderer, &in)));
    // 5000 ms for the renderer handed in, then five times 500 ms for a rebuild plus 5000 ms of
    // tries: 32500 ms in all.
    EXPECT_EQ(Elapsed(start), 10 * 500u + 5 * (500u + 10 * 500u));
    // The last refused renderer is taken out too, so after a failure the graph has no video
    // renderer until a caller adds one.
    EXPECT_EQ(1, graph.graph()->FilterCount());  // only the source is left
    EXPECT_EQ(E_POINTER, graph.ConnectToRenderer(source->out(), nullptr, &in));
}

// GetState asks again while the control answers that a change is under way, up to ten times, and
// passes on the last result code together with a state. The scripted control counts the queries,
// which shows where the waiting ends.
TEST_F(GraphToolkit, StatesReadThroughTheirWaits) {
    using A = ScriptedControl::Answer;
    using media::FilterState;
    struct Case {
        std::vector<A> script;
        HRESULT answer;
        int32_t state;
        int queries;
    };
    // In the second row the control names Stopped but the state read is paused, because
    // VFW_S_CANT_CUE is the answer of a paused graph that cannot cue data, as with a live source.
    // In the last row the change never settles: after ten queries the state is given as paused,
    // though the control named Running.
    for (const Case& c : {Case{{{S_OK, FilterState::Running}}, S_OK, kGraphRunning, 1},
                          Case{{{VFW_S_CANT_CUE, FilterState::Stopped}}, VFW_S_CANT_CUE, kGraphPaused, 1},
                          Case{{{VFW_S_STATE_INTERMEDIATE, FilterState::Running}, {S_OK, FilterState::Stopped}},
                               S_OK, kGraphStopped, 2},
                          Case{{{VFW_S_STATE_INTERMEDIATE, FilterState::Running}}, VFW_S_STATE_INTERMEDIATE,
                               kGraphPaused, 10}}) {
        auto control = MakeObject<ScriptedControl>();
        control->script.assign(c.script.begin(), c.script.end());
        graph.UseControl(control.get());
        // Not one of the graph states expected here, so a value left unwritten would fail the
        // comparison.
        int32_t state = -1;
        EXPECT_EQ(c.answer, graph.GetState(&state));
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(control->queries, c.queries);
    }
    // A stop that never reaches the stopped state: ten queries, 100 ms after each.
    auto control = MakeObject<ScriptedControl>();
    control->script = {{S_OK, FilterState::Running}};
    graph.UseControl(control.get());
    const uint32_t start = clock.TickMs();
    // S_OK although the graph still says Running: the wait ends after 1000 ms without an error. A
    // caller that depends on the stopped state has to read it with GetState.
    EXPECT_EQ(S_OK, graph.StopAndWait());
    EXPECT_EQ(control->stops, 1);
    EXPECT_EQ(control->queries, 10);
    EXPECT_EQ(Elapsed(start), 1000u);
    EXPECT_EQ(E_POINTER, graph.GetState(nullptr));
}

// The audio branch is switched on a stopped graph, so a running graph is stopped first and started
// again afterwards. A graph that was stopped before the switch is left stopped.
TEST_F(GraphToolkit, AudioConnectedOnARunningGraphStopsConnectsAndRunsAgain) {
    auto video = MakeObject<media::testing::TestSource>(3);
    auto audio = MakeObject<media::testing::TestSource>(3);
    auto screen = MakeObject<media::testing::TestRenderer>();
    graph.AddFilter(video.get(), "video source");
    graph.AddFilter(audio.get(), "audio source");
    graph.AddFilter(screen.get(), "screen");
    ASSERT_EQ(S_OK, graph.ConnectPins(video->out(), screen->in(), true));
    // Without a reference clock the samples are not held back for their presentation times.
    ASSERT_EQ(S_OK, graph.SetSyncSource(nullptr));
    ASSERT_EQ(S_OK, graph.Run());
    ASSERT_EQ(0, graph.IsAudioConnected());
    EXPECT_EQ(S_OK, graph.SetAudioConnected(1, nullptr));
    // The test graph notes its state at the moment of the switch. The single stopped entry proves
    // the order: stop first, then connect.
    EXPECT_EQ(graph.states_at_switch, std::vector<int32_t>{kGraphStopped});
    EXPECT_EQ(1, graph.IsAudioConnected());
    int32_t state = -1;
    EXPECT_EQ(S_OK, graph.GetState(&state));
    EXPECT_EQ(state, kGraphRunning);
    // Already as asked: nothing happens.
    EXPECT_EQ(S_OK, graph.SetAudioConnected(1, std::nullopt));
    // Still the one entry from before, so the repeated request did not stop and restart the graph.
    EXPECT_EQ(graph.states_at_switch.size(), 1u);
    // Off on a stopped graph: removed, the graph stays stopped.
    ASSERT_EQ(S_OK, graph.StopAndWait());
    EXPECT_EQ(S_OK, graph.SetAudioConnected(0, std::nullopt));
    EXPECT_EQ(0, graph.IsAudioConnected());
    EXPECT_EQ(S_OK, graph.GetState(&state));
    EXPECT_EQ(state, kGraphStopped);
}

// The controls look their filter up by name in the graph. That gives three different failures: no
// filter of the name, a filter without the control interface, and a value out of range.
TEST_F(GraphToolkit, SoundSelectionAndConversionSwitch) {
    auto sound = MakeObject<AuralisDouble>();
    auto ipcnv = MakeObject<IPCnvDouble>();
    EXPECT_EQ(VFW_E_NOT_FOUND, graph.SetSoundSelect(0));
    graph.AddFilter(sound.get(), kAuralisFilterName);
    graph.AddFilter(ipcnv.get(), kIPCnvFilterName);
    for (int32_t selection : {0, 1, 2}) EXPECT_EQ(S_OK, graph.SetSoundSelect(selection));
    EXPECT_EQ(E_INVALIDARG, graph.SetSoundSelect(3));
    EXPECT_EQ(E_INVALIDARG, graph.SetSoundSelect(-1));
    // Selections 0, 1 and 2 reach the filter as 0, 3 and 4. The refused values 3 and -1 left no
    // entry, so they are turned away before the filter is called.
    EXPECT_EQ(sound->selects, (std::vector<int>{0, 3, 4}));
    EXPECT_EQ(S_OK, graph.SetConversion(0));
    EXPECT_EQ(S_OK, graph.SetSnapshotBuffering(1));
    EXPECT_EQ(ipcnv->enables, std::vector<int32_t>{0});
    EXPECT_EQ(ipcnv->buffering, std::vector<int32_t>{1});
    // A filter without the interface.
    graph.RemoveFilter(sound.get(), false);
    graph.AddFilter(MakeObject<media::testing::TestRenderer>().get(), kAuralisFilterName);
    // Selection 1 is a valid value and the name is found, so the result can only come from the
    // missing interface.
    EXPECT_EQ(E_NOINTERFACE, graph.SetSoundSelect(1));
}

// The size comes from the byte count of the filter's connection, and the picture from its buffered
// YUY2 data turned into 24-bit BGR. On a refusal the results are cleared, so old values are not
// mistaken for a fresh answer.
TEST_F(GraphToolkit, SnapshotSizesAndPictures) {
    auto ipcnv = MakeObject<IPCnvDouble>();
    graph.AddFilter(ipcnv.get(), kIPCnvFilterName);
    int32_t w = -1, h = -1, bits = -1;
    ASSERT_EQ(S_OK, graph.GetSnapshotSize(&w, &h, &bits));
    EXPECT_EQ(std::tuple(w, h, bits), std::tuple(720, 480, 24));
    // 1000 bytes fit no known picture size, so the call fails and sets all three values to 0.
    ipcnv->connected_bytes = 1000;
    EXPECT_EQ(E_FAIL, graph.GetSnapshotSize(&w, &h, &bits));
    EXPECT_EQ(std::tuple(w, h, bits), std::tuple(0, 0, 0));
    EXPECT_EQ(E_POINTER, graph.GetSnapshotSize(&w, nullptr, &bits));
    // Back to 720 × 480 × 2 bytes, with the call count cleared so that it covers GetSnapshot
    // alone.
    ipcnv->connected_bytes = 691200;
    ipcnv->buffer_calls = 0;

    // 720 × 480 × 3 bytes. The filler is neither 0 nor 255, so the counts below prove that every
    // byte was written.
    std::vector<uint8_t> picture(1036800, 0x55);
    // Holding nothing: one size query and five tries.
    EXPECT_EQ(E_INVALIDARG, graph.GetSnapshot(picture.data(), 1036800, true));
    EXPECT_EQ(ipcnv->buffer_calls, 1 + 5);
    // With the toggle set, buffering is turned on before the tries and off again even though they
    // failed.
    EXPECT_EQ(ipcnv->buffering, (std::vector<int32_t>{1, 0}));
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 0), 1036800);

    // White video: every byte 255, the buffering left alone without the toggle.
    ipcnv->snapshot.resize(691200);
    // Each byte pair is a luma of 235 and a neutral chroma of 128, which is video white and
    // converts to 255 in all three colours.
    for (size_t i = 0; i < 691200; i += 2) ipcnv->snapshot[i] = 235, ipcnv->snapshot[i + 1] = 128;
    ASSERT_EQ(S_OK, graph.GetSnapshot(picture.data(), 1036800, false));
    EXPECT_EQ(std::count(picture.begin(), picture.end(), 255), 1036800);
    EXPECT_EQ(ipcnv->buffering.size(), 2u);
    // A size that is not the snapshot's picture is refused.
    std::vector<uint8_t> small(230400, 0x55);
    // The buffer would hold a 320 × 240 picture, but the snapshot is 720 × 480. The size must
    // match exactly, and the buffer is blanked even so.
    EXPECT_EQ(E_INVALIDARG, graph.GetSnapshot(small.data(), 230400, false));
    EXPECT_EQ(std::count(small.begin(), small.end(), 0), 230400);
    EXPECT_EQ(E_POINTER, graph.GetSnapshot(nullptr, 1036800, false));
}

// Follows one event from the graph's sink through the message queue to a window procedure. The
// event code arrives as the first parameter and the number given to CreateGraph as the second.
TEST_F(GraphToolkit, GraphEventsArePostedToTheNotifyWindow) {
    // Declared before the graph that posts to it, and so destroyed after it.
    msg::MessageQueue queue(clock);
    std::vector<std::pair<msg::WParam, msg::LParam>> got;
    const msg::WindowId window = queue.CreateWindow("notify", "", [&](uint32_t m, msg::WParam w, msg::LParam l) {
        // Other messages that reach the window are left out of the count.
        if (m == 0x8001) got.emplace_back(w, l);
        return msg::LResult{0};
    });
    ToolkitGraph notified(clock);
    ASSERT_EQ(S_OK, notified.CreateGraph(window, 0x8001, 77));
    auto sink = ComPtr<media::IFilterGraph>(notified.graph()).As<media::IMediaEventSink>();
    ASSERT_TRUE(sink);
    sink->Notify(media::EC_COMPLETE, 0, 0);
    // The post wakes the queue; bounded at 5 s.
    for (int i = 0; i < 50 && got.empty(); ++i) {
        // The wait runs in real time, as the fake clock does not move the thread that posts: 50
        // rounds of at most 100 ms. The result of poll is not looked at, so the queue is emptied
        // after a timeout too.
        pollfd wake{queue.wake_fd(), POLLIN, 0};
        ::poll(&wake, 1, 100);
        msg::Msg m;
        while (queue.PeekMessage(&m, msg::kNoWindow, 0, 0, msg::PM_REMOVE)) queue.DispatchMessage(m);
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::pair<msg::WParam, msg::LParam>{media::EC_COMPLETE, 77}));
    EXPECT_EQ(S_OK, notified.ReleaseGraph());
}

}  // namespace
}  // namespace kiso::tvapi

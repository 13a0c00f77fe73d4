/*
 * Exercises CDecGraph from the first build to teardown: filter graphs per decoder family, video
 * path and overlay window, VOBU pump, command worker, live recording, plain files, stills and
 * registry settings. The fixtures stack up: PlaybackGraph registers fake decoders, VobuPump adds a
 * sample file's packs behind an in-memory file system, PlaybackWorker adds navigation lists and an
 * event sink, and LiveSink and PlaybackFile feed that from a recording or a file. Tests issue a
 * command, poll or wait for an end report, then compare the recorded reads, the samples the fake
 * decoder received and the published cursor.
 */
#include "dvdvr/decoder/playback_graph.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <thread>
#include <unistd.h>

#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/blank_picture.h"
#include "dvdvr/decoder/tests/fake_dec_graph.h"
#include "dvdvr/decoder/tests/fake_dvd_decoders.h"
#include "dvdvr/decoder/tests/nav_test_lists.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/com/factory.h"
#include "platform/media/formats.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/guids.h"
#include "platform/media/allocator.h"
#include "platform/media/overlay_mixer.h"
#include "platform/media/reference_filters.h"
#include "platform/testing/command_output.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;
using testing::FakeDvdDecoder;
using PgBytes = std::vector<uint8_t>;

// Three equal class ids make the build add a single decoder filter, found under the name
// VideoDecoder.
const DecoderClsids kPgTovelle{CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder, CLSID_TovelleVrDecoder};
// The audio id differs from the other two, so this set gets a second decoder filter, AudioDecoder.
const DecoderClsids kPgIntervideo{CLSID_IntervideoVideoDecoder, CLSID_IntervideoAudioDecoder,
                                  CLSID_IntervideoVideoDecoder};
// The fake registered by the suite set-up. Tests that look at delivered samples use this set and
// cast the graph's video decoder to FakeDvdDecoder.
const DecoderClsids kPgOther{testing::kFakeDecoderClsid, testing::kFakeDecoderClsid, testing::kFakeDecoderClsid};

// Polls the condition on the calling thread until it holds or the deadline passes. The condition
// is tested before the clock, so it runs at least once even with a limit of 0 seconds. A condition
// that blocks can overrun the limit, since the clock is read only between two calls.
template <typename F>
bool PgWaitFor(F&& done, int seconds = 10) {
    // The steady clock keeps the deadline unaffected by changes of the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A file that does not open gives an empty vector and no error, so callers check the size before
// they rely on the contents.
PgBytes PgReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return PgBytes(std::istreambuf_iterator<char>(f), {});
}

// The retry pause is cut to 1 ms here, before the caller builds anything, so it already applies to
// the first build.
std::unique_ptr<CDecGraph> PgMake(const DecoderClsids& d) {
    auto g = std::make_unique<CDecGraph>(d);
    g->SetRetryPauseMs(1);
    return g;
}

// Null means either that there is no graph or that the name is not in it. A test that expects a
// filter to be gone therefore checks separately whether the graph is still built.
ComPtr<IBaseFilter> PgFilter(CDecGraph& g, const std::string& name) {
    ComPtr<IBaseFilter> f;
    if (!g.graph() || Failed(g.graph()->FindFilterByName(name, f.put()))) return nullptr;
    return f;
}

// A null pin counts as not connected, so a missing pin shows up as a failed expectation instead of
// a crash. The peer reference is released on return.
bool PgConnected(IPin* pin) {
    ComPtr<IPin> peer;
    return pin && pin->ConnectedTo(peer.put()) == S_OK;
}

// A missing filter or a missing pin gives false, the same answer as an unconnected pin.
bool PgInputConnected(IBaseFilter* f, const std::string& name) {
    return f && PgConnected(FindPinByName(f, name, PinDirection::Input).get());
}

// Base of the fixtures here. The set-up is static and inherited, so it runs once for each suite
// that derives from this class, and registering the fakes has to bear repetition within one
// process.
class PlaybackGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument 0 keeps a driver already set in the environment, so a run can still be
        // sent to a real display or sound device. This has to happen before SDL opens its first
        // device.
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        testing::RegisterFakeDvdDecoders();
    }
};

TEST_F(PlaybackGraph, FamilyFollowsTheVideoDecoder) {
    EXPECT_EQ(FamilyOf(CLSID_TovelleDvdDecoder), DecoderFamily::Tovelle);
    EXPECT_EQ(FamilyOf(CLSID_TovelleVrDecoder), DecoderFamily::Tovelle);
    EXPECT_EQ(FamilyOf(CLSID_IntervideoVideoDecoder), DecoderFamily::Intervideo);
    // An audio decoder's id gives no family even when its maker has one: the function is meant for
    // the id of the video decoder.
    EXPECT_EQ(FamilyOf(CLSID_IntervideoAudioDecoder), DecoderFamily::Other);
    EXPECT_EQ(FamilyOf(CLSID_KisoVideoDecoder), DecoderFamily::Other);
}

// Takes one graph per family through its whole life: unbuilt, built, path on, path off, path on
// again, torn down. The order matters, as later counts are compared with those taken earlier.
TEST_F(PlaybackGraph, BuildsEachFamilyAndItsVideoPath) {
    struct Case {
        const char* what;
        DecoderClsids decoders;
        bool audio_filter;     // a filter of its own for audio
        bool subpicture_shown; // the mixer's second input carries sub-pictures
    };
    const Case cases[] = {{"tovelle", kPgTovelle, false, true},
                          {"intervideo", kPgIntervideo, true, true},
                          {"other", kPgOther, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto g = PgMake(c.decoders);
        // Without a build the answer is -1, and the same value is expected again after the
        // teardown at the end of the loop.
        EXPECT_EQ(g->ShowVideo(true), -1) << "unbuilt";
        ASSERT_EQ(g->Build(), S_OK);
        ASSERT_TRUE(g->IsBuilt());
        for (const char* name : {"VRSource", "VideoDecoder", "Line21Decoder", "AudioAdjuster", "OverlayMixer",
                                 "VideoRender", "AudioRender"})
            EXPECT_TRUE(PgFilter(*g, name)) << name;
        // The audio decoder is a filter of its own only where its class id differs from the video
        // decoder's.
        EXPECT_EQ(static_cast<bool>(PgFilter(*g, "AudioDecoder")), c.audio_filter);
        EXPECT_FALSE(PgFilter(*g, "SubpicDecoder")) << "equal ids add one filter";
        const int filters = g->graph()->FilterCount();
        // Seven are the names looked up above; the eighth is the separate AudioDecoder of the
        // InterVideo set.
        EXPECT_EQ(filters, c.audio_filter ? 8 : 7);

        // The stream paths by type; no sound without a window.
        ComPtr<IBaseFilter> source = PgFilter(*g, "VRSource");
        for (const char* pin : {"Video", "Audio", "SubPicture"})
            EXPECT_TRUE(PgConnected(FindPinByName(source.get(), pin, PinDirection::Output).get())) << pin;
        // This pointer is kept over ShowVideo and looked at again afterwards, which shows that the
        // renderer added by the build is the one that gets connected.
        ComPtr<IBaseFilter> audio_renderer = PgFilter(*g, "AudioRender");
        EXPECT_FALSE(PgConnected(FindAnyPin(audio_renderer.get(), PinDirection::Input, GUID_NULL, GUID_NULL).get()));
        EXPECT_TRUE(PgConnected(FindAnyPin(PgFilter(*g, "AudioAdjuster").get(), PinDirection::Input, GUID_NULL,
                                           GUID_NULL).get()));
        EXPECT_EQ(g->Build(), S_OK) << "a second build does nothing";
        EXPECT_EQ(g->graph()->FilterCount(), filters);

        ASSERT_EQ(g->ShowVideo(true), S_OK);
        EXPECT_TRUE(g->HasVideoPath());
        ComPtr<IBaseFilter> mixer = PgFilter(*g, "OverlayMixer");
        EXPECT_TRUE(PgInputConnected(mixer.get(), "Input0"));
        // The mixer's second input is wired for the Tovelle and InterVideo sets; for the other
        // decoder it stays open and the picture plays without sub-pictures.
        EXPECT_EQ(PgInputConnected(mixer.get(), "Input1"), c.subpicture_shown);
        EXPECT_TRUE(PgConnected(FindAnyPin(audio_renderer.get(), PinDirection::Input, GUID_NULL, GUID_NULL).get()));
        EXPECT_TRUE(PgConnected(
            FindAnyPin(PgFilter(*g, "VideoRender").get(), PinDirection::Input, GUID_NULL, GUID_NULL).get()));
        EXPECT_TRUE(g->drawer()->HasTarget());
        COLORKEY key;
        ComPtr<IMixerPinConfig> config = FindPinByName(mixer.get(), "Input0", PinDirection::Input).As<IMixerPinConfig>();
        ASSERT_TRUE(config);
        ASSERT_EQ(config->GetColorKey(&key, nullptr), S_OK);
        // The key a graph uses when none was set. Its low and high values are equal, so it names
        // one colour and not a range.
        EXPECT_EQ(key, (COLORKEY{CK_RGB, 0, 0x000F000F, 0x000F000F}));
        // The tap answers the mixer pin's other interfaces as the pin's own.
        ComPtr<IMixerPinConfig> through = QueryAs<IMixerPinConfig>(static_cast<IPin*>(g->drawer()));
        // The same pointer is asked for, not just an equal interface: settings made through the
        // tap then land on the mixer's pin.
        EXPECT_EQ(through.get(), config.get());

        // Taken with the path in place, so that a second ShowVideo(true) that added another mixer
        // or renderer would change the count.
        const int with_path = g->graph()->FilterCount();
        EXPECT_EQ(g->ShowVideo(true), S_OK);
        EXPECT_EQ(g->graph()->FilterCount(), with_path) << "on twice builds once";

        EXPECT_EQ(g->ShowVideo(false), S_OK);
        EXPECT_FALSE(g->HasVideoPath());
        // The tap must let go of the mixer pin together with the path, or it would pass samples to
        // a filter that has left the graph.
        EXPECT_FALSE(g->drawer()->HasTarget());
        // The audio renderer leaves along with the mixer and the video renderer, although the
        // build put it there before there was a path. The decoder stays.
        for (const char* gone : {"OverlayMixer", "VideoRender", "AudioRender"}) EXPECT_FALSE(PgFilter(*g, gone)) << gone;
        EXPECT_TRUE(PgFilter(*g, "VideoDecoder"));
        EXPECT_EQ(g->ShowVideo(false), S_OK) << "off without a path";
        ASSERT_EQ(g->ShowVideo(true), S_OK) << "the path comes back";
        EXPECT_TRUE(PgInputConnected(PgFilter(*g, "OverlayMixer").get(), "Input0"));

        // After the teardown the graph pointer is null and ShowVideo answers as it did before the
        // build.
        EXPECT_EQ(g->Teardown(), S_OK);
        EXPECT_FALSE(g->IsBuilt());
        EXPECT_FALSE(g->graph());
        EXPECT_EQ(g->ShowVideo(true), -1);
    }
}

TEST_F(PlaybackGraph, IntervideoWithoutSubpictureOutputPlaysWithoutSubpictures) {
    // This switch belongs to the fakes and not to one graph, so it has to be set before the build
    // creates the decoder.
    testing::IntervideoHasSubpictureOutput() = false;
    auto g = PgMake(kPgIntervideo);
    // Success of whatever kind is enough here, while the full build above is held to S_OK.
    ASSERT_TRUE(Succeeded(g->Build()));
    EXPECT_EQ(g->ShowVideo(true), S_OK);
    EXPECT_TRUE(PgInputConnected(PgFilter(*g, "OverlayMixer").get(), "Input0"));
    EXPECT_FALSE(PgInputConnected(PgFilter(*g, "OverlayMixer").get(), "Input1"));
    // Turned on again for the tests that follow in the same process.
    testing::IntervideoHasSubpictureOutput() = true;
}

TEST_F(PlaybackGraph, MissingDecoderFailsTheBuildWithItsCode) {
    const Guid missing = MakeGuid("6B150D01-3C2E-4F7A-9A51-0C4D7E2B1F7F");
    // The expected code is taken from creating the missing class directly, so the test holds no
    // error number of its own and checks that the build passes the code on unchanged.
    HRESULT created = S_OK;
    EXPECT_FALSE(CreateInstance<IBaseFilter>(missing, &created));
    ASSERT_TRUE(Failed(created));
    // The first set fails at the video decoder. The second has a working video decoder and fails
    // at the audio one, so a graph that is already partly filled has to be taken down as well.
    for (const DecoderClsids& d : {DecoderClsids{missing, missing, missing},
                                   DecoderClsids{testing::kFakeDecoderClsid, missing, testing::kFakeDecoderClsid}}) {
        auto g = PgMake(d);
        EXPECT_EQ(g->Build(), created);
        EXPECT_FALSE(g->IsBuilt());
        EXPECT_FALSE(g->graph()) << "torn down again";
    }
}

// Checks the format block made from a resolution code, the wide flag and the process-wide video
// timing.
TEST_F(PlaybackGraph, MakesTheVideoMediaTypeOfEachResolution) {
    struct Case {
        int32_t code;
        bool pal, wide;
        int32_t width, height;
        int64_t frame;
    };
    // The code selects the width and whether the height is full or half; the timing selects the
    // line count and the frame time. Code 3 thus appears twice, as 240 lines for NTSC and 288 for
    // PAL. Frame times are in units of 100 ns: 1001/30000 s gives 333666 after truncation, and
    // 1/25 s gives 400000.
    const Case cases[] = {{0, false, false, 720, 480, 333666}, {1, false, true, 704, 480, 333666},
                          {2, false, false, 352, 480, 333666}, {3, false, false, 352, 240, 333666},
                          {4, true, true, 544, 576, 400000},   {5, true, false, 480, 576, 400000},
                          {3, true, false, 352, 288, 400000}};
    auto g = PgMake(kPgOther);
    // Four packs serve the seven cases because the sample is released at the end of each turn of
    // the loop.
    ComPtr<PackAllocator> packs = PackAllocator::Create(nullptr, 4);
    ASSERT_EQ(packs->Commit(), S_OK);
    uint8_t memory[2048] = {};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The timing is shared by the whole process, not passed in, so it must be set before the
        // media type is made.
        c.pal ? vr::ProcessVideoTiming().SetPal() : vr::ProcessVideoTiming().SetNtsc();
        ComPtr<IMediaSample> s;
        ASSERT_EQ(packs->GetPackSample(s.put(), memory, 2048), S_OK);
        ASSERT_EQ(g->MakeVideoMediaType(s.get(), c.code, c.wide), S_OK);
        // The sample that announces a new format is also marked as a discontinuity.
        EXPECT_EQ(s->IsDiscontinuity(), S_OK);
        MediaType t;
        ASSERT_EQ(s->GetMediaType(&t), S_OK);
        EXPECT_EQ(t.majortype, MEDIATYPE_DVD_ENCRYPTED_PACK);
        EXPECT_EQ(t.subtype, MEDIASUBTYPE_MPEG2_VIDEO);
        EXPECT_EQ(t.formattype, FORMAT_VideoInfo2);
        EXPECT_EQ(t.sample_size, 2048u);
        VIDEOINFOHEADER2 v;
        ASSERT_TRUE(Read(t.format, &v));
        // The block has exactly the header's size, with nothing appended after it.
        EXPECT_EQ(t.format.size(), VIDEOINFOHEADER2::kSize);
        VIDEOINFOHEADER2 want;
        want.AvgTimePerFrame = c.frame;
        want.dwPictAspectRatioX = c.wide ? 16 : 4;
        want.dwPictAspectRatioY = c.wide ? 9 : 3;
        want.bmiHeader.biWidth = c.width;
        want.bmiHeader.biHeight = c.height;
        // Compares the whole header, so fields left at their defaults in the expected one must be
        // at their defaults in the result too.
        EXPECT_EQ(v, want);
    }
    // Back to NTSC, which the later tests in this process count on.
    vr::ProcessVideoTiming().SetNtsc();
    ComPtr<IMediaSample> s;
    ASSERT_EQ(packs->GetPackSample(s.put(), memory, 2048), S_OK);
    // Code 6 is the first one past the table above and is refused; a null sample is reported as a
    // bad pointer.
    EXPECT_EQ(g->MakeVideoMediaType(s.get(), 6, false), E_FAIL);
    EXPECT_EQ(g->MakeVideoMediaType(nullptr, 0, false), E_POINTER);
}

TEST_F(PlaybackGraph, BlankPictureIsOneBlackFrameCompiledIn) {
    const std::string path = PLAYBACK_BLANK_PICTURE;
    const PgBytes file = PgReadFile(path);
    ASSERT_EQ(file.size(), 8192u);
    const std::span<const uint8_t> built_in = BlankPicture();
    // Passing both end iterators makes a difference in length a mismatch as well.
    EXPECT_TRUE(std::equal(built_in.begin(), built_in.end(), file.begin(), file.end()));
    const std::string probed = kiso::testing::CommandOutput(
        "ffprobe -v error -select_streams v -count_frames -show_entries stream=width,height,nb_read_frames,"
        "display_aspect_ratio -of csv=p=0 '" + path + "'");
    ASSERT_FALSE(probed.empty()) << "ffprobe missing";
    // ffprobe prints the fields in an order of its own, so the aspect ratio comes before the frame
    // count although it was asked for last. The 13 characters compared leave out the line end.
    EXPECT_EQ(probed.substr(0, 13), "720,480,4:3,1");
}

// Uses the framework's real decoders, as the fakes give no picture to read back.
TEST_F(PlaybackGraph, ShowVideoShowsTheBlankPicture) {
    auto g = PgMake({CLSID_KisoVideoDecoder, CLSID_KisoAudioDecoder, CLSID_KisoVideoDecoder});
    ASSERT_EQ(g->Build(), S_OK);
    ASSERT_EQ(g->ShowVideo(true), S_OK);
    ComPtr<IVideoFrameReadback> readback = PgFilter(*g, "VideoRender").As<IVideoFrameReadback>();
    ASSERT_TRUE(readback);
    int32_t w = 0, h = 0;
    std::string rgb;
    // Decoding runs on other threads, so the first frame is polled for and not expected at once
    // after ShowVideo.
    ASSERT_TRUE(PgWaitFor([&] { return readback->ReadLastFrame(&w, &h, &rgb) == S_OK; }));
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 480);
    ASSERT_EQ(rgb.size(), 720u * 480u * 3u);
    size_t bright = 0;
    // Levels up to 8 count as black, which leaves room for rounding in the colour conversion. The
    // cast is needed where char is signed: a byte of 200 would otherwise be negative and pass as
    // dark.
    for (char c : rgb) bright += static_cast<uint8_t>(c) > 8;
    EXPECT_EQ(bright, 0u);

    // The tap keeps a copy of the next frame.
    EXPECT_FALSE(g->drawer()->GetCaptureBitmap());
    // A request only arms the tap. The copy is made when the next frame passes, so the state must
    // still be "not captured" directly afterwards.
    ASSERT_EQ(g->drawer()->RequestCapture(), S_OK);
    EXPECT_FALSE(g->drawer()->IsCaptured());
    // Nothing is playing, so the blank picture is sent once more to supply that next frame.
    g->PlayBlankPicture();
    ASSERT_TRUE(PgWaitFor([&] { return g->drawer()->IsCaptured(); }));
    BitmapPtr bitmap = g->drawer()->GetCaptureBitmap();
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->Width(), 720);
    EXPECT_EQ(bitmap->Height(), 480);
    bright = 0;
    // Goes through Row() and counts width times 3 bytes, so padding at the end of a row is not
    // taken for picture.
    for (int y = 0; y < bitmap->Height(); ++y)
        for (int x = 0; x < bitmap->Width() * 3; ++x) bright += bitmap->Row(y)[x] > 8;
    EXPECT_EQ(bright, 0u);
}

// The graph hands the window settings to its renderer, which keeps them.
TEST_F(PlaybackGraph, GraphWindowGoesToTheRenderer) {
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ASSERT_TRUE(graph);
    ComPtr<IVideoWindow> window = graph.As<IVideoWindow>();
    ASSERT_TRUE(window);
    // The graph has no window of its own: with no renderer to pass the call to, it answers
    // E_NOTIMPL.
    EXPECT_EQ(window->put_WindowState(SW_HIDE), E_NOTIMPL) << "no renderer";
    ComPtr<IBaseFilter> renderer = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    ASSERT_EQ(graph->AddFilter(renderer.get(), "Null"), S_OK);
    EXPECT_EQ(window->put_WindowStyleEx(WS_EX_TOOLWINDOW), S_OK);
    EXPECT_EQ(window->put_WindowState(SW_HIDE), S_OK);
    EXPECT_EQ(window->put_AutoShow(0), S_OK);
    EXPECT_EQ(window->put_Owner(42), S_OK);
    // The starting values differ from the expected ones, so a getter that returns S_OK without
    // writing its result is caught.
    int32_t style = 0, state = -1, show = -1;
    intptr_t owner = 0;
    ComPtr<IVideoWindow> own = renderer.As<IVideoWindow>();
    EXPECT_EQ(own->get_WindowStyleEx(&style), S_OK);
    EXPECT_EQ(own->get_WindowState(&state), S_OK);
    EXPECT_EQ(own->get_AutoShow(&show), S_OK);
    // The owner is read back through the graph and the other three from the renderer, which covers
    // both directions of the forwarding.
    EXPECT_EQ(window->get_Owner(&owner), S_OK);
    EXPECT_EQ(style, WS_EX_TOOLWINDOW);
    EXPECT_EQ(state, SW_HIDE);
    EXPECT_EQ(show, 0);
    EXPECT_EQ(owner, 42);
}

// The video renderer the graph makes: the device's (the same SDL renderer
// as the mixing renderer's class), or a null renderer while a test asks.
std::atomic<bool>& PgNullVideo() {
    // Atomic because the factory below reads it on whichever thread creates the renderer.
    static std::atomic<bool> on{false};
    return on;
}
// The choice is made at each creation and not at registration. The class can therefore stay
// registered after the test, and with the switch off it makes the mixing renderer.
int32_t PgCreateVideoRenderer(const Guid* iid, void** out) {
    return KisoCom_CreateInstance(PgNullVideo() ? &CLSID_NullRenderer : &CLSID_VideoMixingRenderer, iid, out);
}

// The engine's overlay window: attaching builds the video path and places
// the picture's window in the owner; showing and moving act on that
// window; detaching removes the path.
TEST_F(PlaybackGraph, OverlayOwnerBuildsThePathAndPlacesTheWindow) {
    auto g = PgMake({CLSID_KisoVideoDecoder, CLSID_KisoAudioDecoder, CLSID_KisoVideoDecoder});
    // An owner of 0 means detach and succeeds even on an unbuilt graph; attaching to a real owner
    // needs the build first.
    EXPECT_EQ(g->SetOverlayOwner(0, 0, 0, 0, 0), S_OK) << "nothing to detach";
    EXPECT_EQ(g->SetOverlayOwner(42, 0, 0, 1, 1), -1) << "not built";
    // A renderer that keeps the window settings stands in for the device
    // (an owner window of the device's renderer must exist).
    ASSERT_TRUE(Succeeded(KisoCom_RegisterClass(&CLSID_VideoRenderer, PgCreateVideoRenderer)));
    // Resets the switch in its destructor, so it goes off even when an ASSERT leaves the test
    // early.
    struct NullVideo {
        NullVideo() { PgNullVideo() = true; }
        ~NullVideo() { PgNullVideo() = false; }
    } null_video;
    ASSERT_EQ(g->Build(), S_OK);
    // Found before there is a path and held to the end of the test. It shows that attaching uses
    // this renderer, and lets the owner be read after the renderer has left the graph.
    ComPtr<IBaseFilter> renderer = PgFilter(*g, "VideoRender");
    ASSERT_TRUE(renderer);
    ComPtr<IVideoWindow> window = renderer.As<IVideoWindow>();
    ASSERT_TRUE(window);

    std::array<int32_t, 4> info{};
    EXPECT_EQ(g->QueryVideoInfo(info.data()), CDecGraph::kNoVideoPath);
    ASSERT_EQ(g->SetOverlayOwner(42, 10, 20, 320, 240), S_OK);
    EXPECT_TRUE(g->HasVideoPath());
    ASSERT_EQ(g->QueryVideoInfo(info.data()), S_OK);
    // Width, height and the aspect as two numbers. The height comes from the process-wide timing,
    // so it is asked for and not written as 480.
    EXPECT_EQ(info, (std::array<int32_t, 4>{720, vr::ProcessVideoTiming().Height(), 4, 3}));
    ComPtr<IPin> renderer_in;
    ASSERT_EQ(renderer->GetPin(0, renderer_in.put()), S_OK);
    EXPECT_TRUE(PgConnected(renderer_in.get())) << "the picture reaches the owner's renderer";
    intptr_t owner = 0, drain = 0;
    int32_t style = -1, state = -1, show = -1;
    // The owner is set up to receive the window's messages as well, and the style is 0: no frame
    // or caption inside the owner.
    EXPECT_EQ(window->get_Owner(&owner), S_OK);
    EXPECT_EQ(window->get_MessageDrain(&drain), S_OK);
    EXPECT_EQ(window->get_WindowStyle(&style), S_OK);
    EXPECT_EQ(owner, 42);
    EXPECT_EQ(drain, 42);
    EXPECT_EQ(style, 0);
    ASSERT_EQ(g->ShowOverlay(true), S_OK);
    EXPECT_EQ(window->get_WindowState(&state), S_OK);
    EXPECT_EQ(window->get_AutoShow(&show), S_OK);
    EXPECT_EQ(state, 1) << "shown normally";
    EXPECT_EQ(show, 0);
    // Flag 1 keeps the size, flag 2 the place.
    struct Move {
        int32_t flags;
        std::array<int32_t, 4> expect;
    } moves[] = {{0, {10, 20, 320, 240}}, {1, {1, 2, 320, 240}}, {2, {1, 2, 30, 40}}, {3, {1, 2, 30, 40}}};
    // The rows build on one another. Row 0 sets 10, 20, 320, 240. Flag 1 sends the size 99 x 99,
    // which is ignored: 1, 2, 320, 240. Flag 2 sends the place 99, 99, which is ignored: 1, 2, 30,
    // 40. Flag 3 changes neither and leaves that rectangle.
    for (const Move& m : moves) {
        SCOPED_TRACE(m.flags);
        const std::array<int32_t, 4> to = m.flags == 0 ? m.expect : std::array<int32_t, 4>{1, 2, 30, 40};
        if (m.flags == 1) ASSERT_EQ(g->SetOverlayPosition(1, 2, 99, 99, 1), S_OK);
        else if (m.flags == 2) ASSERT_EQ(g->SetOverlayPosition(99, 99, 30, 40, 2), S_OK);
        else ASSERT_EQ(g->SetOverlayPosition(to[0], to[1], to[2], to[3], m.flags), S_OK);
        std::array<int32_t, 4> at{};
        ASSERT_EQ(window->GetWindowPosition(&at[0], &at[1], &at[2], &at[3]), S_OK);
        EXPECT_EQ(at, m.expect);
    }

    ASSERT_EQ(g->SetOverlayOwner(0, 0, 0, 0, 0), S_OK);
    EXPECT_FALSE(g->HasVideoPath());
    // The owner must be cleared before the renderer goes, since a window left with its owner could
    // outlive the path.
    EXPECT_EQ(window->get_Owner(&owner), S_OK);
    EXPECT_EQ(owner, 0);
    EXPECT_FALSE(PgFilter(*g, "VideoRender")) << "the renderer left the graph with the path";
}

// --- the VOBU pump ------------------------------------------------------------

constexpr size_t kPgPack = 2048;

// A file-system plug-in over objects in memory: reads move the object's
// position and are recorded; one read can be made to fail.
struct PgFs {
    // What an open handle points to. The position is counted in packs of 2048 bytes, not in bytes.
    struct Object {
        int32_t kind, vob, position;
    };
    // The defaulted comparison lets a test compare the whole list of reads with an expected one,
    // order included.
    struct Read {
        int32_t kind, vob, position, count;
        friend bool operator==(const Read&, const Read&) = default;
    };
    // Guards the list of reads and the objects' contents, because reads come in on the graph's
    // threads while a test looks at them.
    std::mutex mu;
    // Keyed by kind and VOB number. Looking up a missing key adds an empty object, so reading an
    // object nobody supplied acts like reading past its end.
    std::map<std::pair<int32_t, int32_t>, PgBytes> objects;
    std::vector<Read> reads;
    // Compared with the length of the list of reads, so clearing that list starts the count again
    // from 0.
    int fail_read = -1;  // the read (from 0) that fails
    int32_t fail_error = -7;
    std::atomic<int> read_delay_ms{0};  // a slow disc

    // The callbacks are plain functions and get only the object's handle, so the file system
    // itself is reached through this one static pointer. It must be set before the first read and
    // stay set until the graph's threads have ended.
    static PgFs*& Current() {
        static PgFs* fs = nullptr;
        return fs;
    }
    // Opening succeeds even when there is no such object. The handle is allocated here and freed
    // by Close, so each open needs its close.
    static void* Open(void*, int32_t kind, uint32_t vob, uint32_t, void*, int32_t* error, int32_t) {
        *error = 0;
        return new Object{kind, static_cast<int32_t>(vob), 0};
    }
    static int32_t Close(void* o, int32_t, int32_t) {
        delete static_cast<Object*>(o);
        return 0;
    }
    static int32_t Seek(void* o, int32_t offset, int32_t origin, int32_t) {
        // Origin 1 means from the start of the object here, unlike the same number in the C
        // library. Other origins are refused.
        if (origin != 1) return -2;
        static_cast<Object*>(o)->position = offset;
        return 0;
    }
    // Copies whole packs and advances the position by what it copied. A short read gives the packs
    // there were and sets the error to -1: from a 40-pack object, 16 packs asked for at position
    // 32 give 8. The read chosen to fail is recorded too, but returns 0 and leaves the position
    // alone.
    static int32_t ReadObject(void* object, void* buffer, int32_t count, int32_t, int32_t* error, int32_t) {
        PgFs& fs = *Current();
        auto* o = static_cast<Object*>(object);
        // The sleep comes before the lock, so a slow disc does not hold up a test that is counting
        // reads.
        if (const int delay = fs.read_delay_ms.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        std::lock_guard lk(fs.mu);
        fs.reads.push_back({o->kind, o->vob, o->position, count});
        if (static_cast<int>(fs.reads.size()) - 1 == fs.fail_read) {
            *error = fs.fail_error;
            return 0;
        }
        const PgBytes& data = fs.objects[{o->kind, o->vob}];
        // Negative when the position lies beyond the object's end, hence the lower limit of 0 in
        // the next step.
        const int32_t have = static_cast<int32_t>(data.size() / kPgPack) - o->position;
        const int32_t n = std::max(0, std::min(count, have));
        if (n > 0) std::memcpy(buffer, data.data() + static_cast<size_t>(o->position) * kPgPack, n * kPgPack);
        o->position += n;
        *error = n < count ? -1 : 0;
        return n;
    }
    ::vr::PiStreamIoBlock Block() {
        ::vr::PiStreamIoBlock b{};
        // Just an address to serve as the disc handle; the callbacks here do not use it.
        static int disc;
        b.fsDisc = &disc;
        b.fsio.OpenObject = Open;
        b.fsio.CloseObject = Close;
        b.fsio.SeekObject = Seek;
        b.fsio.ReadObject = ReadObject;
        return b;
    }
};

// The fixture's packs by kind.
struct PgPacks {
    PgBytes file;
    // Copies of the packs split by kind, each list in file order. Packs of neither kind stay in
    // the file bytes alone.
    std::vector<PgBytes> video, audio;
    // In 90 kHz ticks, and meaningful only when the matching flag below is set.
    uint32_t first_video_pts = 0, first_audio_pts = 0;
    bool have_video_pts = false, have_audio_pts = false;
    size_t count() const { return file.size() / kPgPack; }
};

// Cuts the file into packs and sorts them with PackParser. A time stamp is optional in a pack, so
// the first one of each kind is taken from the first pack that carries one, not from the first
// pack.
PgPacks PgLoad(const std::string& path) {
    PgPacks p;
    p.file = PgReadFile(path);
    // Drops an incomplete pack at the end, so the loop can take 2048 bytes each time and count()
    // is exact.
    p.file.resize(p.file.size() / kPgPack * kPgPack);
    for (size_t at = 0; at < p.file.size(); at += kPgPack) {
        PgBytes pack(p.file.begin() + static_cast<long>(at), p.file.begin() + static_cast<long>(at + kPgPack));
        PackParser parser;
        parser.AttachPack(pack.data());
        if (parser.IsVideo()) {
            if (!p.have_video_pts && parser.HasPts()) p.first_video_pts = parser.Pts(), p.have_video_pts = true;
            p.video.push_back(std::move(pack));
        } else if (parser.Audio().number >= 0) {
            if (!p.have_audio_pts && parser.HasPts()) p.first_audio_pts = parser.Pts(), p.have_audio_pts = true;
            p.audio.push_back(std::move(pack));
        }
    }
    return p;
}

// Feeds one VOBU straight into the graph's pump, without the command worker. The fake "other"
// decoder records what reaches its pins.
class VobuPump : public PlaybackGraph {
protected:
    void SetUp() override {
        packs = PgLoad(PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg");
        // More than 32 packs means at least three reads of 16, which the tests on failing and
        // interrupted pumps depend on.
        ASSERT_GT(packs.count(), 32u);
        ASSERT_FALSE(packs.video.empty());
        ASSERT_FALSE(packs.audio.empty());
        // The whole file is movie VOB 1, and the cursor below describes it as one VOBU.
        fs.objects[{CDecGraph::kMovieObject, 1}] = packs.file;
        PgFs::Current() = &fs;
        graph = PgMake(kPgOther);
        ASSERT_TRUE(Succeeded(graph->Build()));
        block = fs.Block();
        // The graph is handed pointers to the block and the session, so both are members that are
        // still there when TearDown destroys the graph.
        graph->SetStreamIo(&block, &session);
        decoder = dynamic_cast<FakeDvdDecoder*>(graph->video_decoder());
        ASSERT_TRUE(decoder);
        cursor.vobNumber = 1;
        // In packs, the unit in which the pump reads and the file system counts.
        cursor.unitSize = static_cast<int32_t>(packs.count());
        cursor.unitDuration = 90000;
        cursor.programStartPts = packs.first_video_pts;
        cursor.cellFirstPts = packs.first_video_pts;
    }
    void TearDown() override {
        // The graph goes first. Its threads may still be in a read, and the read callback follows
        // the static pointer that is cleared next.
        graph.reset();
        PgFs::Current() = nullptr;
    }
    // Pumps the cursor's VOBU and waits until the source has handed on
    // every pack.
    HRESULT Pump(int32_t flags = 0) {
        HRESULT hr = graph->OpenVobObjects(cursor);
        if (hr != S_OK) return hr;
        hr = graph->PumpVobu(cursor, flags);
        // Done after a failed pump too: without the drain, samples could still be on their way to
        // the decoder when the test compares what arrived.
        graph->source_control()->DrainAndEndStream();
        return hr;
    }

    PgPacks packs;
    PgFs fs;
    ::vr::PiStreamIoBlock block{};
    int session = 0;
    std::unique_ptr<CDecGraph> graph;
    // Not owned: the pointer is into the graph's filter and is dead once the graph is reset.
    FakeDvdDecoder* decoder = nullptr;
    NavPosition cursor;
};

TEST_F(VobuPump, ReadsSixteenPacksAtATimeAndDeliversThemInOrder) {
    ASSERT_EQ(Pump(), S_OK);
    // The last read asks for just the remainder: a VOBU of 40 packs would give reads of 16, 16 and
    // 8.
    std::vector<PgFs::Read> want;
    for (int32_t at = 0; at < cursor.unitSize; at += 16)
        want.push_back({CDecGraph::kMovieObject, 1, at, std::min(16, cursor.unitSize - at)});
    EXPECT_EQ(fs.reads, want);
    const auto video = decoder->ReceivedOn("Video");
    const auto audio = decoder->ReceivedOn("Audio");
    ASSERT_EQ(video.size(), packs.video.size());
    ASSERT_EQ(audio.size(), packs.audio.size());
    // Unchanged but for the aspect code of the sequence headers (4:3 here).
    size_t headers = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        // Rebuilds the expected pack from the file. Behind the start code 00 00 01 B3, byte 7
        // holds the aspect code in its upper half and the frame rate code in its lower half, so
        // 0x20 puts in 4:3 and the mask keeps the rate.
        PgBytes want = packs.video[i];
        for (size_t at = 0; at + 8 < want.size(); ++at)
            if (want[at] == 0 && want[at + 1] == 0 && want[at + 2] == 1 && want[at + 3] == 0xB3) {
                want[at + 7] = static_cast<uint8_t>(0x20 | (want[at + 7] & 0x0F));
                ++headers;
                // Only the first header of a pack is changed, the same rule the scanner follows.
                break;
            }
        EXPECT_EQ(video[i].bytes, want) << i;
    }
    // Guards the loop above: without a header in the fixture it would prove nothing about the
    // rewriting.
    EXPECT_GT(headers, 0u);
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(audio[i].bytes, packs.audio[i]) << i;
    EXPECT_TRUE(video.front().typed) << "the first video pack announces the format";
    // Aspect code 0 is 4:3 and resolution code 0 is 720 pixels wide.
    EXPECT_EQ(graph->StreamAspect(), 0);
    EXPECT_EQ(graph->StreamResolution(), 0);
    EXPECT_FALSE(graph->FormatChangePending());
}

TEST_F(VobuPump, WideProgramWithNarrowHeadersIsShownWide) {
    cursor.streamBytes[2] = 1;  // 16:9 by the navigation data
    ASSERT_EQ(Pump(), S_OK);
    EXPECT_EQ(graph->StreamAspect(), 1);
    // The process id keeps test runs that go on at the same time from sharing the file.
    const std::string path = ::testing::TempDir() + "wide_" + std::to_string(::getpid()) + ".mpg";
    {
        // The enclosing block closes the file before ffprobe opens it; otherwise its last bytes
        // might still be in the stream's buffer.
        std::ofstream f(path, std::ios::binary);
        for (const auto& r : decoder->ReceivedOn("Video"))
            f.write(reinterpret_cast<const char*>(r.bytes.data()), static_cast<long>(r.bytes.size()));
    }
    const std::string probe = "ffprobe -v error -select_streams v -show_entries stream=display_aspect_ratio -of csv=p=0 '";
    // The fixture's own headers describe 720 x 480 with square samples, which is 3:2. The 16:9
    // found in the written file can therefore come only from the rewriting.
    EXPECT_EQ(kiso::testing::CommandOutput(probe + PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg'").substr(0, 4), "3:2,");
    EXPECT_EQ(kiso::testing::CommandOutput(probe + path + "'").substr(0, 5), "16:9,");
    std::remove(path.c_str());
}

TEST(SequenceHeaderScanner, RewritesTheAspectEvenAcrossPacks) {
    // A sequence header: 720 x 480, 4:3, 29.97 frames per second.
    const PgBytes header{0x00, 0x00, 0x01, 0xB3, 0x2D, 0x01, 0xE0, 0x24, 0xFF, 0xFF};
    // The filler contains no zero byte, so no false start code can form at the edge of the header.
    PgBytes stream(40, 0xAA);
    stream.insert(stream.begin() + 20, header.begin(), header.end());
    const size_t aspect_at = 20 + 7;
    // Cuts the 50 bytes at each place from 1 to 49. At 25, for example, the start code is in the
    // first part and the aspect byte is byte 2 of the second, so the scanner has to remember
    // across calls how far into the header it is.
    for (size_t split = 1; split < stream.size(); ++split) {
        SCOPED_TRACE(split);
        PgBytes a(stream.begin(), stream.begin() + static_cast<long>(split));
        PgBytes b(stream.begin() + static_cast<long>(split), stream.end());
        SequenceHeaderScanner scanner;
        scanner.Rewrite(a.data(), a.size(), true);
        scanner.Rewrite(b.data(), b.size(), true);
        PgBytes joined = a;
        joined.insert(joined.end(), b.begin(), b.end());
        PgBytes want = stream;
        // 0x24 becomes 0x34: code 3 for 16:9 in the upper half, the frame rate code 4 kept in the
        // lower.
        want[aspect_at] = 0x34;
        EXPECT_EQ(joined, want);
    }
    // Only the first header of a payload, and 4:3 when not wide.
    PgBytes two = header;
    two.insert(two.end(), header.begin(), header.end());
    // Makes both headers wide first, so that a rewrite to 4:3 shows which of them was touched:
    // byte 7 changes, byte 17 in the second header does not.
    for (uint8_t& b : two)
        if (b == 0x24) b = 0x34;
    SequenceHeaderScanner scanner;
    scanner.Rewrite(two.data(), two.size(), false);
    EXPECT_EQ(two[7], 0x24);
    EXPECT_EQ(two[17], 0x34);
}

TEST_F(VobuPump, DeliversAudioOnlyAtNormalSpeedOfTheSelectedStream) {
    struct Case {
        const char* what;
        int32_t speed, trick, stream_flag, selected, flags;
        bool audio;
    };
    // The stream selection counts only when the stream flag is set. In the first case stream 5 is
    // selected with the flag off, and the sound still comes. With the flag on, the fixture's sound
    // passes as stream 0 and is dropped when stream 1 is chosen.
    const Case cases[] = {
        {"normal", 1000, 0, 0, 5, 0, true},        {"selectable, stream 0", 1000, 0, 1, 0, 0, true},
        {"selectable, stream 1", 1000, 0, 1, 1, 0, false}, {"fast", 2000, 0, 0, 0, 0, false},
        {"trick mode", 1000, 2, 0, 0, 0, false},   {"audio dropped", 1000, 0, 0, 0, CDecGraph::kDropAudio, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        decoder->Clear();
        graph->play().speed = c.speed;
        graph->play().trick_mode = c.trick;
        graph->SetAudioStream(c.selected);
        cursor.streamFlag = c.stream_flag;
        // Pump() ends the stream each time, so the source is flushed before the next case starts a
        // new one.
        graph->source_control()->Flush();
        ASSERT_EQ(Pump(c.flags), S_OK);
        // The picture must arrive in each of the cases; dropping the sound may not take video
        // packs with it.
        EXPECT_FALSE(decoder->ReceivedOn("Video").empty());
        EXPECT_EQ(decoder->ReceivedOn("Audio").size(), c.audio ? packs.audio.size() : 0u);
    }
}

TEST_F(VobuPump, StartSilenceComesFromTheNavigationDataOrTheFirstVideo) {
    ASSERT_TRUE(packs.have_audio_pts && packs.have_video_pts);
    const int64_t audio = packs.first_audio_pts, video = packs.first_video_pts;
    struct Case {
        const char* what;
        int64_t cell_first_pts;
        int64_t want;  // 100 ns
    };
    // Ticks of 90 kHz become units of 100 ns by times 1000 / 9, so 9000 ticks, a tenth of a
    // second, give 1,000,000. An offset of 3 s either way is not believed, and the distance from
    // the first sound to the first picture is used instead. A negative result becomes 0.
    const Case cases[] = {
        {"navigation data", audio + 9000, 1'000'000},
        {"past 2 s: the first video", audio + 90000 * 3, std::max<int64_t>((video - audio) * 1000 / 9, 0)},
        {"past 2 s before: the first video", audio - 90000 * 3, std::max<int64_t>((video - audio) * 1000 / 9, 0)},
        {"negative", audio - 9000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cursor.cellFirstPts = c.cell_first_pts;
        // The silence is worked out once per start. Left set from the previous case, the flag
        // would leave the old value in place.
        graph->play().audio_offset_done = false;
        graph->source_control()->Flush();
        ASSERT_EQ(Pump(), S_OK);
        EXPECT_TRUE(graph->play().audio_offset_done);
        EXPECT_EQ(graph->LastSilence(), c.want);
    }
}

TEST_F(VobuPump, StillAudioIsReadAfterThePicture) {
    // The picture part is the first three packs of the fixture, stored as a still object; the
    // sound to go with it is a separate two-pack object.
    fs.objects[{CDecGraph::kStillObject, 1}] = PgBytes(packs.file.begin(), packs.file.begin() + 3 * kPgPack);
    PgBytes audio;
    for (size_t i = 0; i < 2; ++i) audio.insert(audio.end(), packs.audio[i].begin(), packs.audio[i].end());
    fs.objects[{CDecGraph::kAudioObject, 2}] = audio;
    cursor.isStill = 1;
    cursor.unitSize = 3;
    cursor.extraAudioGroup = 2;
    cursor.extraAudioSize = 2;
    // The picture's three packs may hold sound of their own, which is delivered as well. It is
    // counted here, so that the total below does not depend on how the fixture is laid out.
    size_t picture_audio = 0;
    for (size_t at = 0; at < 3 * kPgPack; at += kPgPack) {
        PackParser parser;
        parser.AttachPack(packs.file.data() + at);
        picture_audio += parser.Audio().number >= 0;
    }
    ASSERT_EQ(Pump(), S_OK);
    // Each part gets its own read from position 0 of its own object. The two are not joined into
    // one read, although together they are well below 16 packs.
    const std::vector<PgFs::Read> want{{CDecGraph::kStillObject, 1, 0, 3}, {CDecGraph::kAudioObject, 2, 0, 2}};
    EXPECT_EQ(fs.reads, want);
    const auto received = decoder->ReceivedOn("Audio");
    ASSERT_EQ(received.size(), picture_audio + 2);
    EXPECT_EQ(received.back().bytes, packs.audio[1]) << "the audio part comes last";
}

TEST_F(VobuPump, ReadErrorOrQueuedCommandEndsThePump) {
    // The count starts at 0, so the second read fails. The pump returns the file system's code as
    // it is and asks for nothing more.
    fs.fail_read = 1;
    EXPECT_EQ(Pump(), -7);
    EXPECT_EQ(fs.reads.size(), 2u);

    fs.fail_read = -1;
    fs.reads.clear();
    // The held worker leaves the command in the ring. If the worker took it, the pump would find
    // nothing waiting and read to the end.
    graph->HoldWorker(true);
    graph->PostCommand({2, 0, 0, 0, 1000, 0});
    // Giving way to a command is not an error: the pump returns S_OK and the command is still
    // there for the worker.
    EXPECT_EQ(Pump(), S_OK);
    EXPECT_EQ(fs.reads.size(), 1u) << "a waiting command stops the pump after one read";
    EXPECT_EQ(graph->PendingCommands(), 1u);
}

// Passes by returning: the destructor has to end a held worker without carrying out the commands.
// Ten fill the ring, and one more post would wait for room.
TEST_F(VobuPump, DestroyingTheGraphDropsQueuedCommands) {
    graph->HoldWorker(true);
    for (int i = 0; i < 10; ++i) graph->PostCommand({2, i, i, i, 1000, 0});
    EXPECT_EQ(graph->PendingCommands(), 10u);
    graph.reset();
}

// The pump on its own thread while the session reads the format memories
// and captures through the tap.
class PlaybackGraphThreads : public VobuPump {};

TEST_F(PlaybackGraphThreads, PumpsWhileTheFormatIsRead) {
    std::atomic<bool> done{false};
    // Just this thread touches the cursor while it runs. The main thread keeps to the graph's own
    // getters.
    std::thread pump([&] {
        for (int i = 0; i < 3; ++i) {
            // Goes 0, 1, 0, so the aspect the main thread reads really changes during the run.
            cursor.streamBytes[2] = static_cast<uint8_t>(i & 1);
            if (Pump() != S_OK) break;
        }
        // Reached after a failed pump as well, or the loop in the main thread would not end. The
        // count at the bottom then shows the failure.
        done = true;
    });
    int32_t seen = 0;
    while (!done.load()) {
        // The sum serves to make use of the values; the point is that these reads overlap with the
        // pump's writes.
        seen += graph->StreamAspect() + graph->StreamResolution() + graph->ChangeFrame();
        seen += graph->FormatChangePending();
        graph->drawer()->IsCaptured();
        std::this_thread::yield();
    }
    pump.join();
    // The decoder was not cleared in between, so it holds the packs of three complete runs.
    EXPECT_EQ(decoder->ReceivedOn("Video").size(), 3 * packs.video.size());
    (void)seen;
}


// --- the command worker ---------------------------------------------------------

// What the graph reports to its session.
struct PwSink final : IDecGraphEventSink {
    // Events arrive on the graph's threads while the test thread reads the list.
    std::mutex mu;
    std::vector<DecGraphEvent> events;
    void OnGraphEvent(const DecGraphEvent& e) override {
        std::lock_guard lk(mu);
        events.push_back(e);
    }
    void Clear() {
        std::lock_guard lk(mu);
        events.clear();
    }
    // Returns copies, so the caller can go through them with no lock held while more events come
    // in.
    std::vector<DecGraphEvent> Of(int32_t kind) {
        std::lock_guard lk(mu);
        std::vector<DecGraphEvent> out;
        for (const DecGraphEvent& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    // The first end report, waiting for it.
    bool WaitEnded(DecGraphEvent* out, int seconds = 10) {
        return PgWaitFor(
            [&] {
                // Finds the oldest end report since the last Clear(). A report left over from an
                // earlier play would satisfy the wait at once, so tests clear the sink before the
                // next command. On a timeout the output is left as it was.
                auto ended = Of(DecGraphEvent::kEnded);
                if (ended.empty()) return false;
                *out = ended.front();
                return true;
            },
            seconds);
    }
};

// A program of copies of the fixture's one VOBU (15 frames, all its packs)
// in one movie VOB, played through the worker on the fake file system with
// the framework's renderers.
class PlaybackWorker : public VobuPump {
protected:
    void SetUp() override {
        VobuPump::SetUp();
        // A failed ASSERT in the base set-up returns from that function alone. Without this check
        // the lines below would use a graph that may not exist.
        if (HasFatalFailure()) return;
        graph->SetEventSink(&sink);
        // Long enough for slow machines, yet a command that gets stuck still fails the test
        // instead of hanging it.
        graph->SetCommandWaitBoundMs(10000);
    }
    void TearDown() override {
        // The worker ends with the graph, while the sink, the lists and the program it uses still
        // exist. The reset in the base class then finds nothing to do.
        graph.reset();
        VobuPump::TearDown();
    }
    // Builds the data a program is found by: the VOB's bytes, a stream description with the
    // aspect, a VOB entry with one record per VOBU, and a program of one cell. With two VOBUs that
    // gives frames 0 to 29. It replaces what the graph was given before, so it may be called only
    // between plays.
    void MakeProgram(int vobus, uint8_t aspect = 0) {
        using namespace ::vr::ifo;
        PgBytes vob;
        for (int i = 0; i < vobus; ++i) vob.insert(vob.end(), packs.file.begin(), packs.file.end());
        fs.objects[{CDecGraph::kMovieObject, 1}] = vob;
        VrMVobSti sti{};
        sti.video.AspectRatio = aspect;
        sti.numAudioStreams = 1;
        testing::NavListFill(m_vob_sti.Slot(), kTagMVobSti, std::vector{sti});
        VrMVobi vobi{};
        vobi.M_VOB_STIN = 1;
        vobi.vStartPtmBase = packs.first_video_pts;
        // The 30 fields of a record are the 15 frames of the fixture, and the size is in packs.
        // The records are identical because the VOBUs are copies.
        testing::NavListFill(vobi.vobu, kTagVobuEntry,
                             std::vector<VrVobuEntry>(static_cast<size_t>(vobus),
                                                      VrVobuEntry{5, 30, static_cast<uint16_t>(packs.count())}));
        testing::NavListFill(m_vobi.Slot(), kTagMVobi, std::vector{vobi});
        // The other four lists have no entries but must exist, since the caches below take a
        // pointer from all six.
        testing::NavListFill(s_vob_sti.Slot(), kTagSVobSti, std::vector<VrSVobSti>{});
        testing::NavListFill(s_vogi.Slot(), kTagSVogi, std::vector<VrSVogi>{});
        testing::NavListFill(s_aa_sti.Slot(), kTagSAaSti, std::vector<VrSAaSti>{});
        testing::NavListFill(s_aagi.Slot(), kTagSAagi, std::vector<VrSAagi>{});
        // The cell's length is in frames, so it must agree with the records above: 15 for each
        // VOBU.
        program = std::make_unique<testing::NavTestProgram>(std::vector{VrProgramCell{0, 1, 0, 15 * vobus}});
        caches = {m_vob_sti.Get(), m_vobi.Get(), s_vob_sti.Get(), s_vogi.Get(), s_aa_sti.Get(), s_aagi.Get()};
        graph->SetNavigation(&caches, program->list());
    }
    // The positions (VOBUs) of the reads that start a VOBU.
    std::vector<int32_t> VobuReads() {
        std::lock_guard lk(fs.mu);
        std::vector<int32_t> out;
        const auto n = static_cast<int32_t>(packs.count());
        // A VOBU takes several reads, and those that start one lie on a multiple of its size. With
        // 40 packs, reads at 0, 16, 32, 40, 56 and 72 give VOBUs 0 and 1.
        for (const PgFs::Read& r : fs.reads)
            if (r.kind == CDecGraph::kMovieObject && r.position % n == 0) out.push_back(r.position / n);
        return out;
    }
    // Takes the lock because the worker may be adding to the list at the same moment.
    size_t ReadCount() {
        std::lock_guard lk(fs.mu);
        return fs.reads.size();
    }

    PwSink sink;
    ::vr::ifo::VrTaggedListSlot m_vob_sti{::vr::ifo::kTagMVobSti}, m_vobi{::vr::ifo::kTagMVobi},
        s_vob_sti{::vr::ifo::kTagSVobSti}, s_vogi{::vr::ifo::kTagSVogi}, s_aa_sti{::vr::ifo::kTagSAaSti},
        s_aagi{::vr::ifo::kTagSAagi};
    std::unique_ptr<testing::NavTestProgram> program;
    ::vr::ifo::VrIfoCaches caches{};
};

TEST_F(PlaybackWorker, SpeedChoosesModeRateAndLatency) {
    MakeProgram(2);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    struct Case {
        int32_t speed;
        bool live_index;
        int32_t trick, rate, latency;
    };
    // Below 3000 a play is normal and keeps its rate. From 3000 on it is trick mode, and above
    // 3000 or in reverse the rate falls back to 1000. While the live index is active, 1001 is
    // already trick mode, and normal speed gets a latency of 1000 instead of 700.
    const Case cases[] = {{1000, false, 0, 1000, 700}, {2999, false, 0, 2999, 700},  {3000, false, 2, 3000, 50},
                          {3001, false, 2, 1000, 50},  {1001, true, 2, 1001, 50},    {1000, true, 0, 1000, 1000},
                          {-500, false, 2, 1000, 50}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        graph->SetLiveIndexActive(c.live_index);
        // Reverse play needs its ends the other way round: from 29 down to 0. Each start replaces
        // the play of the case before it.
        ASSERT_EQ(graph->Start(c.speed > 0 ? 0 : 29, c.speed > 0 ? 29 : 0, c.speed, 0), S_OK);
        ASSERT_TRUE(PgWaitFor([&] { return graph->PendingCommands() == 0 && graph->GetSpeed() == c.speed; }));
        // The worker takes the command off the ring before it applies it.
        PgWaitFor([&] { return graph->TrickMode() == c.trick && graph->Rate() == c.rate && graph->Latency() == c.latency; });
        EXPECT_EQ(graph->TrickMode(), c.trick);
        EXPECT_EQ(graph->Rate(), c.rate);
        EXPECT_EQ(graph->Latency(), c.latency);
    }
    ASSERT_EQ(graph->Stop(), S_OK);
    EXPECT_FALSE(graph->IsPlaying());
    graph->SetLiveIndexActive(false);
    // Speed 0 would reach the rate and the pacing divisions.
    EXPECT_EQ(graph->Start(0, 29, 0, 0), E_INVALIDARG);
    EXPECT_EQ(graph->SetSpeed(0), E_INVALIDARG);
    // A speed while stopped is only stored.
    const size_t reads = ReadCount();
    // Reads are counted before and after, since a speed command that started a play would show up
    // there first.
    ASSERT_EQ(graph->SetSpeed(2000), S_OK);
    EXPECT_TRUE(PgWaitFor([&] { return graph->GetSpeed() == 2000 && graph->PendingCommands() == 0; }));
    EXPECT_FALSE(graph->IsPlaying());
    EXPECT_EQ(ReadCount(), reads);
    // The stop reported cause 2 once.
    const auto ended = sink.Of(DecGraphEvent::kEnded);
    // Earlier end reports may come from the plays replaced in the loop, so the last one is looked
    // at.
    ASSERT_FALSE(ended.empty());
    EXPECT_EQ(ended.back().cause, 2);
}

TEST_F(PlaybackWorker, PlaysFromTheRequestedFrameToTheEnd) {
    struct Case {
        const char* what;
        int vobus;
        int32_t frame, last, speed;
        std::vector<int32_t> vobus_read;
        int32_t last_vobu_frame;
    };
    // VOBU k holds frames 15k to 15k + 14, so frame 20 is in VOBU 1 and frame 44 in VOBU 2. A
    // first frame beyond the program is brought back to the last VOBU. The last column is the
    // first frame of the VOBU played last, which for reverse play is 0.
    const Case cases[] = {
        {"whole program", 2, 0, 29, 1000, {0, 1}, 15},
        {"mid-VOBU start", 2, 20, 29, 1000, {1}, 15},
        {"start past the end plays the last VOBU", 2, 100, 200, 1000, {1}, 15},
        {"reverse walks back from the VOBU's end", 3, 44, 0, -1000, {2, 1, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MakeProgram(c.vobus);
        // The first case builds the path and the others play through it, so a play has to leave it
        // usable.
        if (!graph->HasVideoPath()) {
            ASSERT_EQ(graph->ShowVideo(true), S_OK);
        }
        {
            std::lock_guard lk(fs.mu);
            // Cleared for each case, because the expected VOBUs are those of this play alone.
            fs.reads.clear();
        }
        sink.Clear();
        ASSERT_EQ(graph->Start(c.frame, c.last, c.speed, 0), S_OK);
        DecGraphEvent ended;
        ASSERT_TRUE(sink.WaitEnded(&ended));
        EXPECT_EQ(ended.cause, 1);
        EXPECT_EQ(VobuReads(), c.vobus_read);
        // The cursor names a VOBU by its first frame, not by the last frame shown.
        EXPECT_EQ(graph->PublishedCursor().programFrame, c.last_vobu_frame);
        EXPECT_FALSE(graph->IsPlaying());
    }
    EXPECT_EQ(graph->PublishedCursor().offsetInUnit, 0);
}

TEST_F(PlaybackWorker, MidVobuStartSkipsTheFramesBeforeIt) {
    MakeProgram(2);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    ASSERT_EQ(graph->Start(20, 29, 1000, 0), S_OK);
    ASSERT_TRUE(PgWaitFor([&] { return graph->IsPlaying(); }));
    // Frame 20 is 5 frames into the VOBU that begins at frame 15. Reading starts at the VOBU, and
    // the offset says how much of it to pass over.
    EXPECT_EQ(graph->PublishedCursor().offsetInUnit, 5);
    EXPECT_EQ(graph->PublishedCursor().programFrame, 15);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    // The frame at which a play ended depends on timing, so just the range asked for is required.
    EXPECT_GE(ended.frame, 20);
    EXPECT_LE(ended.frame, 29);
}

TEST_F(PlaybackWorker, FastPlaySkipsVobusWhoseTimePassed) {
    MakeProgram(12);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    // 200 times normal speed. A VOBU of 15 frames lasts about half a second, so 2.5 ms remain for
    // each, and the whole program of 180 frames takes about 30 ms. Waiting for all of them would
    // be slower than that.
    ASSERT_EQ(graph->Start(0, 179, 200000, 0), S_OK);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, 1);
    const std::vector<int32_t> read = VobuReads();
    ASSERT_FALSE(read.empty());
    // The first VOBU is read whatever the speed; those after it may be passed over, but the order
    // is kept.
    EXPECT_EQ(read.front(), 0);
    EXPECT_LT(read.size(), 12u) << "some VOBUs were passed";
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end()));
}

// Start() returns S_OK in all three parts, as it only queues the command. The failure shows later
// as the cause in the end report.
TEST_F(PlaybackWorker, FailuresEndThePlayWithTheirCause) {
    MakeProgram(2);
    // No video path yet.
    ASSERT_EQ(graph->Start(0, 29, 1000, 0), S_OK);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, CDecGraph::kNoVideoPath);
    // The missing path is found before the disc is touched.
    EXPECT_EQ(ReadCount(), 0u);

    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    sink.Clear();
    // No read has been recorded so far, so 0 makes the very first one fail.
    fs.fail_read = 0;
    ASSERT_EQ(graph->Start(0, 29, 1000, 0), S_OK);
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, -7) << "the read error's code";
    EXPECT_FALSE(graph->IsPlaying());

    // Without a program the start fails.
    auto other = PgMake(kPgOther);
    ASSERT_EQ(other->Build(), S_OK);
    ASSERT_EQ(other->ShowVideo(true), S_OK);
    PwSink other_sink;
    other->SetEventSink(&other_sink);
    // This graph has a path but was given no navigation, so there is no program in which to find
    // frame 0.
    ASSERT_EQ(other->Start(0, 29, 1000, 0), S_OK);
    ASSERT_TRUE(other_sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, E_FAIL);
}

TEST_F(PlaybackWorker, StopEndsThePlayWithCauseTwo) {
    MakeProgram(8);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    ASSERT_EQ(graph->Start(0, 119, 1000, 0), S_OK);
    // Two VOBUs begun out of eight put the stop in the middle of the play, after the start and
    // well before the end.
    ASSERT_TRUE(PgWaitFor([&] { return VobuReads().size() >= 2; }));
    ASSERT_EQ(graph->Stop(), S_OK);
    const auto ended = sink.Of(DecGraphEvent::kEnded);
    // Exactly one report: the stop must not be followed by a second one from the play loop as it
    // winds down.
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].cause, 2);
    EXPECT_FALSE(graph->IsPlaying());
    EXPECT_LT(VobuReads().size(), 8u);
    DecPosition position;
    ASSERT_EQ(graph->GetPosition(&position), S_OK);
    EXPECT_EQ(position.cell, 1);
    // The position after a stop stays where the end report put it.
    EXPECT_EQ(position.frame, ended[0].frame);
}

TEST_F(PlaybackWorker, SeekShowsTheVobuOfTheFrameAndStops) {
    MakeProgram(3);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    ASSERT_EQ(graph->Seek(20, false, 0), S_OK);
    // One VOBU is read and then the worker stops; frame 20 lies in VOBU 1.
    EXPECT_EQ(VobuReads(), std::vector<int32_t>{1});
    EXPECT_EQ(graph->PublishedCursor().programFrame, 15);
    EXPECT_EQ(graph->TrickMode(), CDecGraph::kTrickMode);
    EXPECT_FALSE(graph->IsPlaying());
    DecPosition position;
    ASSERT_EQ(graph->GetPosition(&position), S_OK);
    // The position gives the frame asked for, 20, while the cursor above gives the first frame of
    // its VOBU, 15.
    EXPECT_EQ(position.frame, 20);
    EXPECT_EQ(position.frameInCell, 20);
    // Only locating reads nothing.
    ASSERT_EQ(graph->Seek(40, false, CDecGraph::kFlagLocateOnly), S_OK);
    EXPECT_EQ(VobuReads(), std::vector<int32_t>{1});
    // The cursor moves to frame 30, the start of the VOBU with frame 40, although the list of
    // reads has not grown.
    EXPECT_EQ(graph->PublishedCursor().programFrame, 30);
    NavPosition located;
    // Looks up a frame into a cursor of the caller's: 35 / 15 gives VOBU 2.
    ASSERT_EQ(graph->LocateFrame(35, &located), S_OK);
    EXPECT_EQ(located.unitNumber, 2);
}

TEST_F(PlaybackWorker, TenCommandsFillTheRingAndAnEleventhWaits) {
    MakeProgram(2);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    // With the worker held nothing leaves the ring, so the count of waiting commands is exact.
    graph->HoldWorker(true);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(graph->SetSpeed(1000 + i), S_OK);
    EXPECT_EQ(graph->PendingCommands(), 10u);
    std::atomic<bool> posted{false};
    // Posted from a thread of its own, because the call blocks until there is room.
    std::thread eleventh([&] {
        graph->SetSpeed(2000);
        posted = true;
    });
    // Gives a post that fails to wait 100 ms to show itself; the loop ends early if it does.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    while (!posted.load() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    EXPECT_FALSE(posted.load()) << "waits while the ring is full";
    EXPECT_EQ(graph->PendingCommands(), 10u);
    graph->HoldWorker(false);
    eleventh.join();
    // The eleventh command carries the speed 2000 and was queued last, so that value at the end
    // shows the ring kept its order.
    EXPECT_TRUE(PgWaitFor([&] { return graph->PendingCommands() == 0 && graph->GetSpeed() == 2000; }));
}

TEST_F(PlaybackWorker, WaitsEndWhenTheWorkerIsGone) {
    MakeProgram(2);
    // Brought down from the fixture's 10 s, since this test has to sit through the bound.
    graph->SetCommandWaitBoundMs(200);
    graph->HoldWorker(true);
    EXPECT_EQ(graph->Stop(), E_FAIL) << "a hanging worker fails the wait after the bound";
    // Has to return although the worker is still held. After that, commands fail at once, because
    // no one is left to answer them.
    graph->Teardown();
    EXPECT_EQ(graph->Stop(), E_FAIL) << "no worker: no wait";
    EXPECT_EQ(graph->Seek(3, false, 0), E_FAIL);
}

TEST_F(PlaybackWorker, ClockReportsFormatAndPositionEverySecond) {
    MakeProgram(3, 1);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    // Three VOBUs of 33 to 48 packs take three reads each, so nine reads of 150 ms add up to 1.35
    // s.
    fs.read_delay_ms = 150;  // the reading keeps the worker playing for 1.35 s
    const auto began = std::chrono::steady_clock::now();
    ASSERT_EQ(graph->Start(0, 44, 1000, 0), S_OK);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    const auto formats = sink.Of(DecGraphEvent::kPictureFormat);
    // Three wide VOBUs are played, yet just the change itself is reported.
    ASSERT_EQ(formats.size(), 1u) << "one change to 16:9";
    EXPECT_EQ(formats[0].aspectX, 16);
    EXPECT_EQ(formats[0].aspectY, 9);
    EXPECT_EQ(formats[0].width, 720);
    EXPECT_EQ(formats[0].height, 480);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count();
    const auto positions = sink.Of(DecGraphEvent::kPosition);
    ASSERT_GE(positions.size(), 1u);
    // The elapsed time is cut down to whole seconds, hence the 1 added: 1.4 s count as 1 and allow
    // two reports.
    EXPECT_LE(positions.size(), static_cast<size_t>(seconds) + 1) << "once a second";
}

// A seek with the still-picture decoder hands the mixer exactly the frame
// asked for: the picture on the renderer is the fixture's frame 5 (frame 20
// of the program lies 5 frames into its second VOBU).
TEST_F(PlaybackWorker, SeekWithTheStillDecoderShowsThatFrame) {
    MakeProgram(2);
    // A second graph with the real decoders, sharing the fixture's file system and program. The
    // fixture's own graph is left idle and its fake decoder would show no picture.
    auto g = PgMake({CLSID_KisoVideoDecoder, CLSID_KisoAudioDecoder, CLSID_KisoVideoDecoder});
    ASSERT_EQ(g->Build(), S_OK);
    g->SetStreamIo(&block, &session);
    g->SetNavigation(&caches, program->list());
    ASSERT_EQ(g->ShowVideo(true), S_OK);
    ComPtr<IVideoFrameReadback> readback = PgFilter(*g, "VideoRender").As<IVideoFrameReadback>();
    ASSERT_TRUE(readback);
    int32_t w = 0, h = 0;
    std::string rgb;
    // Waits for the blank picture first, so that the next wait can tell the sought frame from it
    // by its brightness.
    ASSERT_TRUE(PgWaitFor([&] { return readback->ReadLastFrame(&w, &h, &rgb) == S_OK; })) << "the blank picture";
    ASSERT_EQ(g->Seek(20, false, CDecGraph::kFlagStillDecoder), S_OK);
    ASSERT_TRUE(PgWaitFor([&] {
        if (readback->ReadLastFrame(&w, &h, &rgb) != S_OK) return false;
        // A level above 32 cannot come from the blank picture, which stays at 8 or below.
        return std::any_of(rgb.begin(), rgb.end(), [](char c) { return static_cast<uint8_t>(c) > 32; });
    }));
    ASSERT_EQ(w, 720);
    ASSERT_EQ(h, 480);
    const std::string frames = kiso::testing::CommandOutput(
        "ffmpeg -v error -i '" PLAYBACK_TEST_DATA "/ntsc_dvd_halfsecond.mpg' -f rawvideo -pix_fmt rgb24 -");
    const size_t frame_size = 720u * 480u * 3u;
    ASSERT_GE(frames.size(), 15 * frame_size);
    // Peak signal-to-noise ratio in dB between the shown picture and the fixture's frame n; higher
    // means closer. Equal frames have no error to divide by, so they get 99.
    auto psnr = [&](size_t n) {
        double sum = 0;
        for (size_t i = 0; i < frame_size; ++i) {
            const double d = static_cast<uint8_t>(rgb[i]) - static_cast<uint8_t>(frames[n * frame_size + i]);
            sum += d * d;
        }
        const double mse = sum / static_cast<double>(frame_size);
        return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    };
    // Compares with all 15 frames of the VOBU. Neighbouring frames look alike, so being close to
    // frame 5 would not be enough: it has to be the closest.
    size_t best = 0;
    for (size_t n = 1; n < 15; ++n)
        if (psnr(n) > psnr(best)) best = n;
    EXPECT_EQ(best, 5u);
    // Two decoders and two colour conversions differ slightly, so a good match is asked for and
    // not an exact one.
    EXPECT_GT(psnr(5), 30.0);
}

// --- the live sink --------------------------------------------------------------

// A pack that begins a VOBU: a pack header and the VOBU's navigation data.
PgBytes PwVobuStartPack() {
    // Just the head is filled in; the rest of the pack stays zero and carries no picture or sound.
    PgBytes p(kPgPack, 0);
    const uint8_t head[] = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1, 0x01, 0x89, 0xC3, 0xF8, 0, 0, 1, 0xBF, 0x07, 0xEC, 0x50};
    std::copy(std::begin(head), std::end(head), p.begin());
    return p;
}


// The 48-byte record information of a recording into VOB `vob`.
std::array<uint8_t, 48> PwLiveInfo(int32_t vob, uint32_t start) {
    std::array<uint8_t, 48> info{};
    // Both numbers are stored with the low byte first, the VOB at offset 4 and the start time at
    // 32. A start of 9000, 0x2328, becomes 28 23 00 00.
    for (int i = 0; i < 4; ++i) {
        info[4 + i] = static_cast<uint8_t>(vob >> (8 * i));
        info[32 + i] = static_cast<uint8_t>(start >> (8 * i));
    }
    return info;
}

// Plays what a recording is still writing. Samples come from an allocator of the producer's own,
// apart from the memory of the graph.
class LiveSink : public PlaybackWorker {
protected:
    void SetUp() override {
        PlaybackWorker::SetUp();
        if (HasFatalFailure()) return;
        producer_memory = MemAllocator::Create();
        // Four buffers of 80 KiB. The largest sample delivered here, 20 packs and 100 bytes, is
        // 41,060 bytes and fits into one.
        const ALLOCATOR_PROPERTIES want{4, 80 * 1024, 1, 0};
        ALLOCATOR_PROPERTIES got{};
        ASSERT_EQ(producer_memory->SetProperties(&want, &got), S_OK);
        ASSERT_EQ(producer_memory->Commit(), S_OK);
    }
    void TearDown() override {
        PlaybackWorker::TearDown();
        // After the graph is gone, so no sample of this memory is still in use. The pointer is
        // null when the set-up ended early.
        if (producer_memory) producer_memory->Decommit();
    }
    // A sample of the producer's own memory.
    ComPtr<IMediaSample> PwSample(const PgBytes& bytes) {
        ComPtr<IMediaSample> sample;
        // Waits for a free buffer, so the caller has to let go of earlier samples; four can be out
        // at once.
        EXPECT_EQ(producer_memory->GetBuffer(sample.put(), nullptr, nullptr, 0), S_OK);
        uint8_t* data = nullptr;
        sample->GetPointer(&data);
        // The bytes must fit into one buffer of the allocator, as the length is not checked here.
        std::copy(bytes.begin(), bytes.end(), data);
        sample->SetActualDataLength(static_cast<int32_t>(bytes.size()));
        return sample;
    }
    ComPtr<MemAllocator> producer_memory;
};

TEST_F(LiveSink, ChaseIndexGrowsPastItsFirstSizeAndLocatesEveryEntry) {
    kiso::vr::IEncoderStreamNotify* notify = nullptr;
    ASSERT_EQ(graph->GetLiveSink(&notify), S_OK);
    ASSERT_EQ(notify, graph->live_sink());
    const auto info = PwLiveInfo(3, 9000);
    notify->RecordInfo(reinterpret_cast<const kiso::vr::EncRecordInfo*>(info.data()));
    // Five entries more than the index holds at first, so it has to grow, and the entries from
    // before must survive the move.
    const size_t n = CDecGraph::kLiveIndexInitial + 5;
    for (size_t i = 0; i < n; ++i) {
        // Field counts alternate between 29 and 30. An odd count is rounded up, so both give 15
        // frames, while the sizes run through 10 to 16 packs and make each address depend on all
        // entries before it.
        const kiso::vr::EncVobuInfo e{2, static_cast<uint8_t>(29 + i % 2), static_cast<uint16_t>(10 + i % 7)};
        notify->VobuWritten(&e);
    }
    EXPECT_EQ(graph->LiveIndexCount(), n);
    // Entry i holds 15 frames; its address is the sum of the sizes before it.
    for (size_t entry : {size_t{0}, size_t{29999}, size_t{30000}, n - 1}) {
        SCOPED_TRACE(entry);
        // Frame 3 within the entry: entry 30000 is asked for as frame 450003. Just locating keeps
        // the disc out of it, and the command returns when the cursor is set.
        ASSERT_EQ(graph->Seek(static_cast<int32_t>(entry * 15 + 3), false,
                              CDecGraph::kFlagLive | CDecGraph::kFlagLocateOnly),
                  S_OK);
        const NavPosition p = graph->PublishedCursor();
        // Added up the slow way, to check whatever the index does to avoid such a sum.
        int64_t address = 0;
        for (size_t i = 0; i < entry; ++i) address += 10 + i % 7;
        EXPECT_EQ(p.unitNumber, static_cast<int32_t>(entry));
        EXPECT_EQ(p.unitAddress, address);
        EXPECT_EQ(p.unitSize, static_cast<int32_t>(10 + entry % 7));
        EXPECT_EQ(p.offsetInUnit, 3);
        EXPECT_EQ(p.vobNumber, 3);
        EXPECT_EQ(p.programStartPts, 9000);
    }
    sink.Clear();
    // The first frame after the last entry. The call itself succeeds, and the failure is told
    // through the end report.
    ASSERT_EQ(graph->Seek(static_cast<int32_t>(n * 15), false, CDecGraph::kFlagLive | CDecGraph::kFlagLocateOnly),
              S_OK);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, E_FAIL) << "past the indexed VOBUs";
    notify->RecordEnded();
}

TEST_F(LiveSink, ChasePlayNearTheEndEndsThenGoesOnFurther) {
    MakeProgram(6);  // the VOB being written: six copies of the fixture's VOBU
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    const auto info = PwLiveInfo(1, packs.first_video_pts);
    ASSERT_EQ(graph->LiveSetInfo(info.data()), S_OK);
    const kiso::vr::EncVobuInfo e{5, 30, static_cast<uint16_t>(packs.count())};
    // Three of the six VOBUs are made known, although the bytes of all six could be read already.
    // A play must go by the index and not by what is on the disc.
    for (int i = 0; i < 3; ++i) graph->LiveAddVobu(&e);
    // Frame 20 is in VOBU 1, so VOBUs 1 and 2 are played and then the index ends. That counts as a
    // normal end, cause 1, even though the last frame asked for is far beyond it.
    ASSERT_EQ(graph->Start(20, 100000, 1000, CDecGraph::kFlagLive), S_OK);
    DecGraphEvent ended;
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, 1);
    EXPECT_EQ(VobuReads(), (std::vector<int32_t>{1, 2}));
    // The recording goes on; a start further on plays the new VOBUs.
    for (int i = 0; i < 3; ++i) graph->LiveAddVobu(&e);
    sink.Clear();
    {
        std::lock_guard lk(fs.mu);
        fs.reads.clear();
    }
    // Six entries now hold frames 0 to 89, and frame 50 is in VOBU 3, the first of those just
    // added.
    ASSERT_EQ(graph->Start(50, 100000, 1000, CDecGraph::kFlagLive), S_OK);
    ASSERT_TRUE(sink.WaitEnded(&ended));
    EXPECT_EQ(ended.cause, 1);
    EXPECT_EQ(VobuReads(), (std::vector<int32_t>{3, 4, 5}));
    graph->LiveEndIndex();
}

TEST_F(LiveSink, LiveViewTakesMessagesAndStartsAtAVobu) {
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    ASSERT_EQ(graph->SetLiveMode(1), S_OK);
    EXPECT_TRUE(graph->LiveView());
    // Too short for a message: dropped.
    EXPECT_EQ(graph->LiveDeliver(PwSample(PgBytes{0, 0, 0, 0}).get()), S_OK);
    // The aspect message turns the picture 16:9 once.
    const PgBytes wide{0, 0, 0, 0, 0x01, 0x10, 0, 0, 1, 0, 0, 0};
    sink.Clear();
    EXPECT_EQ(graph->LiveDeliver(PwSample(wide).get()), S_OK);
    EXPECT_EQ(graph->LiveDeliver(PwSample(wide).get()), S_OK);
    auto formats = sink.Of(DecGraphEvent::kPictureFormat);
    ASSERT_EQ(formats.size(), 1u) << "the same aspect again sends nothing";
    EXPECT_EQ(formats[0].aspectX, 16);
    // Packs before a VOBU start are dropped; the VOBU start starts the picture.
    EXPECT_EQ(graph->LiveDeliver(PwSample(packs.video[0]).get()), 1);
    EXPECT_FALSE(graph->LiveStarted());
    EXPECT_EQ(graph->LiveDeliver(PwSample(PwVobuStartPack()).get()), S_OK);
    EXPECT_TRUE(graph->LiveStarted());
    // Several packs in one sample, bigger than a buffer, with a partial last pack.
    PgBytes many;
    for (int i = 0; i < 20; ++i) many.insert(many.end(), packs.video[i % packs.video.size()].begin(),
                                             packs.video[i % packs.video.size()].end());
    // Adds 100 zero bytes, an incomplete pack that must not upset the 20 whole ones before it.
    many.resize(many.size() + 100);
    EXPECT_EQ(graph->LiveDeliver(PwSample(many).get()), S_OK);

    // A stop resynchronises: three VOBU starts are skipped before the picture resumes.
    std::atomic<bool> stopped{false};
    std::atomic<int> dropped_starts{0};
    // Stop() is expected to return with the picture running again, and that takes more VOBU
    // starts. They have to come from another thread while this one is inside the call.
    std::thread producer([&] {
        const PgBytes start = PwVobuStartPack();
        while (!stopped.load()) {
            if (graph->LiveDeliver(PwSample(start).get()) == 1) ++dropped_starts;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(graph->Stop(), S_OK);
    EXPECT_TRUE(graph->LiveStarted());
    stopped = true;
    // Joined before the counter is read and before live view is switched off, so nothing more is
    // delivered after that.
    producer.join();
    EXPECT_GE(dropped_starts.load(), CDecGraph::kLiveResyncSkips);
    ASSERT_EQ(graph->SetLiveMode(0), S_OK);
    EXPECT_FALSE(graph->LiveView());
}

// Removing the video path first stops what plays and ends live view, each
// with its report.
TEST_F(LiveSink, RemovingTheVideoPathStopsPlayAndLiveViewFirst) {
    MakeProgram(8);
    struct Case {
        const char* what;
        bool live;
        int32_t cause;
    } cases[] = {{"playing", false, 2}, {"live view", true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(graph->ShowVideo(true), S_OK);
        if (c.live) {
            ASSERT_EQ(graph->SetLiveMode(1), S_OK);
        } else {
            ASSERT_EQ(graph->Start(0, 119, 1000, 0), S_OK);
            // Makes sure the worker is really playing; otherwise the path could go before the
            // start command was carried out.
            ASSERT_TRUE(PgWaitFor([&] { return !VobuReads().empty(); }));
        }
        // Forgets the reports of the previous case and of the start, so the single report below
        // comes from removing the path.
        sink.Clear();
        ASSERT_EQ(graph->ShowVideo(false), S_OK);
        const auto ended = sink.Of(DecGraphEvent::kEnded);
        ASSERT_EQ(ended.size(), 1u);
        EXPECT_EQ(ended[0].cause, c.cause);
        EXPECT_FALSE(graph->IsPlaying());
        EXPECT_FALSE(graph->LiveView());
        EXPECT_FALSE(graph->HasVideoPath());
    }
}

// --- plain files --------------------------------------------------------------

const std::string kPfCgop = std::string(SHARED_TEST_DATA) + "/ntsc_cgop.mpg";
// The same file the VobuPump fixture loads, so what a file play delivers can be compared with its
// lists of packs.
const std::string kPfHalfSecond = std::string(PLAYBACK_TEST_DATA) + "/ntsc_dvd_halfsecond.mpg";

// What the file's own packs say: the offsets of the packs that carry a
// system header and the largest video PTS.
struct PfFacts {
    // Byte offsets in the file, each a multiple of the pack size.
    std::vector<int64_t> vobu_starts;
    int64_t largest_pts = 0;
};
// Works out from the bytes alone what the graph's index should contain, as a second opinion
// independent of the indexer.
PfFacts PfFactsOf(const PgBytes& file) {
    PfFacts f;
    for (size_t at = 0; at + kPgPack <= file.size(); at += kPgPack) {
        PackParser parser;
        parser.AttachPack(file.data() + at);
        if (parser.HasSystemHeader()) f.vobu_starts.push_back(static_cast<int64_t>(at));
        // The largest and not the last: pictures are stored in decoding order, so a later pack may
        // carry an earlier time.
        if (parser.IsVideo() && parser.HasPts()) f.largest_pts = std::max<int64_t>(f.largest_pts, parser.Pts());
    }
    return f;
}

int64_t PfFfprobeFrames(const std::string& path) {
    const std::string out = kiso::testing::CommandOutput(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" + path +
        "'");
    // No output gives -1, which cannot equal a real count, so a failed ffprobe makes the
    // comparison fail.
    return out.empty() ? -1 : std::atoll(out.c_str());
}

std::string PfTempDir() {
    // mkdtemp writes the final name into the template, so this must be an array of its own and not
    // a string literal. A failure gives an empty string; the caller removes the folder.
    char dir[] = "/tmp/kiso-pf-XXXXXX";
    return ::mkdtemp(dir) ? dir : "";
}

// Several copies one after the other make a longer file whose time stamps repeat, so the largest
// one stays that of a single copy.
void PfWrite(const std::string& path, const PgBytes& bytes, int copies = 1) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < copies; ++i) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

// The index of an ffmpeg DVD file: a VOBU at each system header, frames
// summing to what ffprobe counts; the end scan only above 1 MiB; a name in
// other letters, or one that does not open, starts no index.
TEST_F(PlaybackGraph, FileIndexFollowsTheSystemHeaders) {
    if (std::system("ffprobe -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffprobe";
    const PgBytes file = PgReadFile(kPfCgop);
    ASSERT_GT(file.size(), 100000u);
    // The single copy has to stay below 1 MiB, or the case that expects no end scan would get one.
    ASSERT_LT(file.size(), 1u << 20);
    const PfFacts facts = PfFactsOf(file);
    ASSERT_GT(facts.vobu_starts.size(), 3u);
    const std::string dir = PfTempDir();
    ASSERT_FALSE(dir.empty());
    // Two separate files on a case-sensitive file system, so a second index run would succeed if
    // the names were compared exactly.
    const std::string twice = dir + "/twice.mpg", upper = dir + "/TWICE.MPG";
    PfWrite(twice, file, 2);
    PfWrite(upper, file, 2);

    struct Case {
        std::string path;
        int copies;
        bool end_scan;
    } cases[] = {{kPfCgop, 1, false}, {twice, 2, true}};
    // Not built: naming a file and indexing it need no filters.
    auto g = PgMake(kPgOther);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_EQ(g->PlayFile(c.path), S_OK);
        // While the index grows the largest PTS is known only from an end scan.
        ASSERT_TRUE(PgWaitFor([&] { return !g->FileIndex().empty(); }));
        // Read before asking whether the index is done. If it is still running at the next step,
        // this early value can have come only from the end scan; if it has finished, the value
        // proves nothing and is not checked.
        const int64_t early = g->FileLastPts();
        if (!g->WaitFileIndexed(0)) {
            EXPECT_EQ(early, c.end_scan ? facts.largest_pts : 0);
        }
        ASSERT_TRUE(g->WaitFileIndexed(20000));
        const auto index = g->FileIndex();
        ASSERT_EQ(index.size(), facts.vobu_starts.size() * static_cast<size_t>(c.copies));
        int64_t at = 0, fields = 0;
        for (size_t i = 0; i < index.size(); ++i) {
            // The lengths added up so far must give the start of entry i. In the doubled file the
            // second round of entries lies one file size further on.
            EXPECT_EQ(at, facts.vobu_starts[i % facts.vobu_starts.size()] +
                              static_cast<int64_t>(i / facts.vobu_starts.size() * file.size()))
                << i;
            EXPECT_GT(index[i].iPicturePacks, 0) << i;
            at += index[i].length;
            fields += index[i].fields;
        }
        EXPECT_EQ(at, static_cast<int64_t>(file.size()) * c.copies) << "the last VOBU ends with the file";
        EXPECT_EQ(g->FileTotalFields(), fields);
        // Two fields make a frame, and an odd field left over counts as one more.
        EXPECT_EQ((fields + 1) / 2, PfFfprobeFrames(c.path));
        EXPECT_GT(g->FileFirstPts(), 0);
        EXPECT_EQ(g->FileLastPts(), facts.largest_pts) << "the main scan also keeps the largest";
    }
    const int32_t runs = g->FileIndexRuns();
    EXPECT_EQ(g->PlayFile(upper), S_OK);
    EXPECT_EQ(g->FileIndexRuns(), runs) << "the same name in other letters";
    // These codes are positive, so a test for failure by sign would take them for success; callers
    // have to compare with S_OK. Neither starts the indexer.
    EXPECT_EQ(g->PlayFile(dir + "/missing.mpg"), 2);
    EXPECT_EQ(g->PlayFile(dir), 5) << "a folder";
    EXPECT_EQ(g->FileIndexRuns(), runs);
    std::filesystem::remove_all(dir);
}

class PlaybackFile : public PlaybackWorker {
protected:
    // Names the file and waits for its index, since a range played earlier would find fewer
    // frames. Draining comes before clearing: otherwise packs of the blank picture could still
    // arrive afterwards and be taken for the file's.
    void NameFile(const std::string& path) {
        ASSERT_EQ(graph->ShowVideo(true), S_OK);
        ASSERT_EQ(graph->PlayFile(path), S_OK);
        ASSERT_TRUE(graph->WaitFileIndexed(20000));
        graph->source_control()->DrainAndEndStream();
        decoder->Clear();  // the blank picture
    }
    // The packets a pin has received so far. The list goes on growing while the source delivers,
    // so tests poll it.
    std::vector<PgBytes> Given(const std::string& pin) {
        std::vector<PgBytes> out;
        for (auto& r : decoder->ReceivedOn(pin)) out.push_back(std::move(r.bytes));
        return out;
    }
};

// A range plays the file's packs in order to its end (cause 1), with the
// sound only at normal speed; frames past the index are refused.
TEST_F(PlaybackFile, RangePlaysThePacksToTheEnd) {
    NameFile(kPfHalfSecond);
    // A last frame beyond the fixture's 15 is accepted and means to the end; a first frame beyond
    // them, tried further down, is refused.
    ASSERT_EQ(graph->PlayFileRange(0, 1000, 1000), S_OK);
    EXPECT_TRUE(graph->FileMode());
    DecGraphEvent end;
    ASSERT_TRUE(sink.WaitEnded(&end));
    EXPECT_EQ(end.cause, 1);
    // The end report says that the reading is done. Samples may still be queued on their way to
    // the decoder, hence the wait.
    ASSERT_TRUE(PgWaitFor([&] { return Given("Video").size() >= packs.video.size(); }));
    // Byte for byte the file's packs: unlike the VOBU pump, a file play leaves the aspect in the
    // sequence headers alone.
    EXPECT_EQ(Given("Video"), packs.video);
    ASSERT_TRUE(PgWaitFor([&] { return Given("Audio").size() >= packs.audio.size(); }));
    EXPECT_EQ(Given("Audio"), packs.audio);

    decoder->Clear();
    sink.Clear();
    ASSERT_EQ(graph->PlayFileRange(0, 14, 2000), S_OK);
    ASSERT_TRUE(sink.WaitEnded(&end));
    EXPECT_EQ(end.cause, 1);
    EXPECT_FALSE(Given("Video").empty());
    EXPECT_TRUE(Given("Audio").empty()) << "no sound at double speed";

    sink.Clear();
    ASSERT_EQ(graph->PlayFileRange(500, 600, 1000), S_OK);
    ASSERT_TRUE(sink.WaitEnded(&end));
    EXPECT_EQ(end.cause, static_cast<int32_t>(E_FAIL)) << "beyond the index";
}

// A seek after a file range locates in the file's index and shows the
// picture at the start of that frame's VOBU.
TEST_F(PlaybackFile, SeekShowsTheVobuOfTheFrame) {
    NameFile(kPfCgop);
    const auto index = graph->FileIndex();
    ASSERT_GT(index.size(), 3u);
    // The play is what puts the graph into file mode; the seek afterwards then uses the file's
    // index and not a program.
    ASSERT_EQ(graph->PlayFileRange(0, 10, 1000), S_OK);
    DecGraphEvent end;
    ASSERT_TRUE(sink.WaitEnded(&end));
    decoder->Clear();
    // The frame asked for is the second one of the third VOBU: the frames of two VOBUs lie before
    // it, and 1 more.
    const int32_t frames0 = (index[0].fields + 1) / 2, frames1 = (index[1].fields + 1) / 2;
    ASSERT_EQ(graph->SeekFrame(frames0 + frames1 + 1), S_OK);
    const NavPosition at = graph->PublishedCursor();
    EXPECT_EQ(at.unitNumber, 2);
    // The VOBU begins where the lengths of the two before it end. The sum is made in 64 bits, as
    // offsets in a file can go beyond 32.
    EXPECT_EQ(at.fileOffset, int64_t{index[0].length} + index[1].length);
    const PgBytes file = PgReadFile(kPfCgop);
    ASSERT_TRUE(PgWaitFor([&] { return !Given("Video").empty(); }));
    const auto video = Given("Video");
    PackParser first;
    first.AttachPack(video.front().data());
    ASSERT_TRUE(first.IsVideo());
    // The first video pack of the third VOBU, as the repacker passes it on.
    PgBytes expected;
    // Finds the first video pack from that offset on. Time stamps are compared and not bytes,
    // which is enough to show where the delivery began.
    for (size_t off = static_cast<size_t>(at.fileOffset); off + kPgPack <= file.size(); off += kPgPack) {
        PackParser p;
        p.AttachPack(file.data() + off);
        if (p.IsVideo()) {
            EXPECT_EQ(first.Pts(), p.Pts());
            break;
        }
    }
    EXPECT_TRUE(Given("Audio").empty());
}

// A start inside a VOBU at normal or slow speed steps the video over the
// frames before the asked one (and the asked one) instead of dropping them;
// at a VOBU's start, or fast, there is nothing to step.
TEST_F(PlaybackFile, MidVobuStartStepsOverTheFramesBefore) {
    NameFile(kPfCgop);
    const auto index = graph->FileIndex();
    ASSERT_GT(index.size(), 2u);
    // Frames in the first VOBU, and so also the number of the second VOBU's first frame.
    const int32_t first = (index[0].fields + 1) / 2;
    struct Case {
        int32_t frame, speed, step;
    } cases[] = {{first + 4, 1000, 5}, {first, 1000, 0}, {first + 4, 3000, 0}, {2, 500, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        sink.Clear();
        ASSERT_EQ(graph->PlayFileRange(c.frame, c.frame + 1, c.speed), S_OK);
        DecGraphEvent end;
        ASSERT_TRUE(sink.WaitEnded(&end));
        EXPECT_EQ(graph->LastFileStep(), c.step);
        // The offset is noted in all four cases, also in the fast one that does not step.
        EXPECT_EQ(graph->PublishedCursor().offsetInUnit, c.frame < first ? c.frame : c.frame - first);
    }
}

// A name given again, or the graph going, while the indexer runs: one
// indexer at a time, joined.
class FileIndexThreads : public PlaybackGraph {};

TEST_F(FileIndexThreads, NewNameOrDestructionMidIndex) {
    const std::string dir = PfTempDir();
    ASSERT_FALSE(dir.empty());
    const PgBytes file = PgReadFile(kPfCgop);
    const std::string second = dir + "/second.mpg";
    PfWrite(second, file, 2);
    {
        auto g = PgMake(kPgOther);
        ASSERT_EQ(g->PlayFile(kPfCgop), S_OK);
        // One entry shows the indexer has begun, so the next name is likely to arrive while it is
        // at work.
        ASSERT_TRUE(PgWaitFor([&] { return !g->FileIndex().empty(); }));
        ASSERT_EQ(g->PlayFile(second), S_OK);
        ASSERT_TRUE(g->WaitFileIndexed(20000));
        // Twice the entries of one copy and no more: nothing of the first file's index may remain.
        EXPECT_EQ(g->FileIndex().size(), PfFactsOf(file).vobu_starts.size() * 2) << "rebuilt from nothing";
        EXPECT_EQ(g->FileIndexRuns(), 2);
        // Leaving the block at once destroys the graph with the third indexer just started, and
        // that has to join it.
        ASSERT_EQ(g->PlayFile(kPfCgop), S_OK);
    }  // destroyed mid-index
    auto g = PgMake(kPgOther);
    ASSERT_EQ(g->Build(), S_OK);
    ASSERT_EQ(g->PlayFile(second), S_OK);
    EXPECT_EQ(g->Teardown(), S_OK);
    // A wait of 0 just asks. True right after the teardown means no indexer is left running.
    EXPECT_TRUE(g->WaitFileIndexed(0)) << "teardown joins the indexer";
    std::filesystem::remove_all(dir);
}

// --- what is shown ----------------------------------------------------------

// The colour key is used when set before the video path and refused while
// it exists; colour controls and stills need the path; a still waits for a
// frame only so long, and with hardware rendering comes from the source.
TEST_F(PlaybackGraph, ColorKeyControlsAndStillsNeedTheVideoPath) {
    auto g = PgMake(kPgOther);
    ASSERT_EQ(g->Build(), S_OK);
    // Low and high are equal, so it is a single colour, and it differs from the default key, so
    // the check below cannot pass by chance.
    COLORKEY key{CK_RGB, 0, 0x00102030, 0x00102030}, read{};
    EXPECT_EQ(g->ColorKey(&key, nullptr), S_OK);
    DDCOLORCONTROL controls;
    controls.dwFlags = 1;
    controls.lBrightness = 750;
    EXPECT_EQ(g->ColorControls(&controls, nullptr), CDecGraph::kNoVideoPath);
    // A value that is not null and must not be followed. It shows that a failed call sets the
    // result to null instead of leaving it.
    Bitmap* still = reinterpret_cast<Bitmap*>(1);
    EXPECT_EQ(g->CaptureStill(&still), static_cast<HRESULT>(0xFF7FFFFA));
    EXPECT_EQ(still, nullptr);

    ASSERT_EQ(g->ShowVideo(true), S_OK);
    EXPECT_EQ(g->ColorKey(nullptr, &read), S_OK);
    EXPECT_EQ(read, key) << "the mixer took the key set before";
    COLORKEY other{CK_RGB, 0, 1, 1};
    // Refused as a whole while the path exists; the read that follows shows the old key still in
    // use.
    EXPECT_EQ(g->ColorKey(&other, &read), CDecGraph::kNoVideoPath);
    EXPECT_EQ(g->ColorKey(nullptr, &read), S_OK);
    EXPECT_EQ(read, key);
    DDCOLORCONTROL back;
    EXPECT_EQ(g->ColorControls(&controls, &back), S_OK);
    EXPECT_EQ(back, controls) << "kept and read back";

    // The fake decoder gives no frames, so the call runs into its time limit of about 3 s. The
    // bound is a little lower to allow for the timers.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(g->CaptureStill(&still), CDecGraph::kNoVideoPath) << "no frame flows";
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(2900));
    EXPECT_EQ(still, nullptr);
    // With hardware rendering the still comes from the source and not from the tap, so the reason
    // for failing is another one, and just its not being S_OK is checked.
    g->SetDxva(true);
    EXPECT_NE(g->CaptureStill(&still), S_OK) << "the source holds no picture yet";
    EXPECT_EQ(still, nullptr);
}

// The picture format the clock has shown: 16:9 once a wide program's
// format change shows.
TEST_F(PlaybackWorker, VideoInfoFollowsTheShownFormat) {
    MakeProgram(2, 1);
    fs.read_delay_ms = 150;  // the reading keeps the worker playing
    std::array<int32_t, 4> info{};
    // Even with a program loaded there is no format to report before the path exists.
    EXPECT_EQ(graph->QueryVideoInfo(info.data()), CDecGraph::kNoVideoPath);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    ASSERT_EQ(graph->QueryVideoInfo(info.data()), S_OK);
    // The program is wide, but nothing has been shown of it yet, so the answer is still 4:3.
    EXPECT_EQ(info, (std::array<int32_t, 4>{720, 480, 4, 3}));
    ASSERT_EQ(graph->Start(0, 29, 1000, 0), S_OK);
    // The report is the moment the shown format changes; asked earlier, the graph could still
    // answer 4:3.
    ASSERT_TRUE(PgWaitFor([&] { return !sink.Of(DecGraphEvent::kPictureFormat).empty(); }));
    ASSERT_EQ(graph->QueryVideoInfo(info.data()), S_OK);
    EXPECT_EQ(info, (std::array<int32_t, 4>{720, 480, 16, 9}));
    graph->Stop();
}

// PSNR in dB of two bitmaps of one size over every `step`-th row (100
// when equal).
double PgPsnr(const Bitmap& a, const Bitmap& b, int step = 1) {
    double sum = 0;
    int64_t n = 0;
    const int bytes = a.Width() * 3;
    // Both bitmaps must have the same size and at least one row. With 480 rows and a step of 16,
    // 30 rows are compared, which is enough to choose among candidates.
    for (int y = 0; y < a.Height(); y += step) {
        const uint8_t* pa = a.Row(y);
        const uint8_t* pb = b.Row(y);
        for (int x = 0; x < bytes; ++x) {
            const int d = int{pa[x]} - int{pb[x]};
            sum += d * d;
        }
        n += bytes;
    }
    // Divides by the bytes really compared, so results with different steps are on the same scale.
    const double mse = sum / static_cast<double>(n);
    return mse == 0 ? 100.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A still taken while a file plays is the decoder's frame at the play
// position: it matches what ffmpeg decodes there (the same 4:2:2 frames
// turned into a bitmap the same way).
TEST_F(PlaybackGraph, StillWhilePlayingIsTheFrameAtThePosition) {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
    auto g = PgMake({CLSID_KisoVideoDecoder, CLSID_KisoAudioDecoder, CLSID_KisoVideoDecoder});
    ASSERT_EQ(g->Build(), S_OK);
    ASSERT_EQ(g->ShowVideo(true), S_OK);
    ASSERT_EQ(g->PlayFile(kPfCgop), S_OK);
    ASSERT_TRUE(g->WaitFileIndexed(20000));
    ASSERT_EQ(g->PlayFileRange(0, 119, 1000), S_OK);
    // The frame the source's clock has reached (the worker reads ahead).
    auto shown = [&] {
        REFERENCE_TIME t = 0;
        g->source_control()->GetPosition(&t);
        return static_cast<int32_t>(t / vr::ProcessVideoTiming().FrameDuration());
    };
    // Waits until well into the file, so the still cannot be the blank picture or the first frame
    // by accident.
    ASSERT_TRUE(PgWaitFor([&] { return shown() >= 20; }));
    Bitmap* raw = nullptr;
    ASSERT_EQ(g->CaptureStill(&raw), S_OK);
    // The call hands over a raw pointer, and from here on the smart pointer frees it.
    BitmapPtr still(raw);
    DecPosition at;
    // Read after the still was taken, so the clock may have moved on. The search below therefore
    // reaches 12 frames back but only 3 ahead.
    at.frame = shown();
    g->Stop();
    ASSERT_TRUE(still);
    ASSERT_EQ(still->Width(), 720);
    ASSERT_EQ(still->Height(), 480);

    const int32_t from = std::max(0, at.frame - 12), to = at.frame + 3;
    const std::string dir = PfTempDir();
    const std::string frames = dir + "/frames.yuyv";
    // The commas inside between() reach ffmpeg with a backslash, as a bare comma would start the
    // next filter. The single quotes keep the shell from removing that backslash.
    ASSERT_EQ(std::system(("ffmpeg -v error -i '" + kPfCgop + "' -vf 'select=between(n\\," + std::to_string(from) +
                           "\\," + std::to_string(to) + ")' -vsync 0 -sws_flags bilinear -pix_fmt yuyv422 -f rawvideo '" +
                           frames + "'")
                              .c_str()),
              0);
    const PgBytes yuyv = PgReadFile(frames);
    // This format takes two bytes for a pixel, 691,200 for a frame.
    const size_t frame_bytes = 720 * 480 * 2;
    ASSERT_GE(yuyv.size(), frame_bytes);
    // The candidate closest on every 16th row, then all of it.
    double best = 0;
    int32_t best_frame = -1;
    BitmapPtr best_bitmap;
    // Whole frames alone are used. Candidate i is frame from + i of the file, as ffmpeg wrote them
    // in order from there.
    for (size_t i = 0; (i + 1) * frame_bytes <= yuyv.size(); ++i) {
        BitmapPtr theirs = PackedFrameToBitmap(yuyv.data() + i * frame_bytes, frame_bytes, 720, 480, 720);
        ASSERT_TRUE(theirs);
        const double psnr = PgPsnr(*still, *theirs, 16);
        if (psnr > best) best = psnr, best_frame = from + static_cast<int32_t>(i), best_bitmap = std::move(theirs);
    }
    ASSERT_TRUE(best_bitmap);
    // The rough figure served to choose; the limit below applies to the comparison over all rows.
    best = PgPsnr(*still, *best_bitmap);
    // At 60 dB the pictures are the same but for stray rounding. A neighbouring frame with
    // movement in it would not get there.
    EXPECT_GE(best, 60.0) << "best at frame " << best_frame << ", position " << at.frame;
    EXPECT_LE(std::abs(best_frame - at.frame), 10) << "position " << at.frame;
    std::filesystem::remove_all(dir);
}

// --- the outside decoders' settings ------------------------------------------

std::string DsRegistryDword(const char* root_file, const std::string& key, const std::string& name) {
    // Reads the registry's database file with the sqlite3 program, so a value is checked as stored
    // and not as the registry code would return it.
    const char* home = std::getenv("KISO_HOME");
    if (!home || std::system("sqlite3 -version >/dev/null 2>&1") != 0) return "no sqlite3";
    // Closes the registry before another process opens its file.
    reg::CloseAll();
    std::string k = key;
    // A quote in the key is doubled for SQL, as in O'Neil to O''Neil. Moving on by 2 passes both,
    // or the loop would find the new one again without end.
    for (size_t at = 0; (at = k.find('\'', at)) != std::string::npos; at += 2) k.insert(at, "'");
    // The answer is the bytes in hex with a line end, low byte first: the number 1 reads
    // X'01000000'. A value that is not there gives an empty string.
    return kiso::testing::CommandOutput("sqlite3 '" + std::string(home) + "/registry/" + root_file +
                                        "' \"SELECT quote(data) FROM vals WHERE lkey = lower('" + k +
                                        "') AND name = '" + name + "';\"");
}

// Creates the key when it is missing. An ASSERT here leaves just this helper, so the calling test
// goes on after a failure.
void DsWrite(const std::string& path, const char* name, uint32_t value) {
    reg::Key k;
    ASSERT_EQ(reg::Key::Create(reg::Root::CurrentUser, path, k), reg::kOk);
    ASSERT_EQ(k.SetDword(name, value), reg::kOk);
}

// Shared by the two settings tests, each of which writes the value it needs before the build.
constexpr char kDsSettings[] = "Software\\Kiso\\PlaybackTest";

// The offsets reach the InterVideo video decoder at the build and, polled,
// within about a second of a change, a second change within 200 ms.
class DecoderSettingsThreads : public PlaybackGraph {};

TEST_F(DecoderSettingsThreads, OffsetsReachTheIntervideoDecoder) {
    DsWrite(kDsSettings, "YOffset", 3);
    auto g = PgMake(kPgIntervideo);
    g->SetSettingsKey(reg::Root::CurrentUser, kDsSettings);
    ASSERT_EQ(g->Build(), S_OK);
    auto* video = dynamic_cast<FakeDvdDecoder*>(g->video_decoder());
    ASSERT_TRUE(video);
    // The latest value sent for a property, as later calls replace earlier ones; -1 when it was
    // not sent.
    auto last = [&](uint32_t property) {
        int32_t v = -1;
        for (const auto& c : video->VendorCalls())
            if (c.id == property) v = c.value;
        return v;
    };
    EXPECT_EQ(last(14), 3);
    // Only the Y offset was written. The other two offsets still go to the decoder, with 8 as
    // their default.
    EXPECT_EQ(last(19), 8);
    EXPECT_EQ(last(20), 8);
    // The first change may have to wait out a slow poll of about a second. Having seen it, the
    // graph polls faster, so the second must arrive sooner: limits of 1600 and 600 ms, each with
    // room to spare.
    for (uint32_t value : {5u, 6u}) {
        SCOPED_TRACE(value);
        const auto written = std::chrono::steady_clock::now();
        DsWrite(kDsSettings, "YOffset", value);
        ASSERT_TRUE(PgWaitFor([&] { return last(14) == static_cast<int32_t>(value); }, 5));
        const auto took = std::chrono::steady_clock::now() - written;
        EXPECT_LT(took, std::chrono::milliseconds(value == 5 ? 1600 : 600));
    }
    EXPECT_EQ(g->ColorOffsets(), (std::array<int32_t, 3>{6, 8, 8}));
}

// The decoder's "FASTMODE" is saved before the first build, the settings'
// value written (also when it changes) and the saved one restored when
// the graph goes; without the decoder's key nothing is written.
TEST_F(DecoderSettingsThreads, FastModeIsSavedWrittenAndRestored) {
    // Without sqlite3 the helper answers with a text that contains "no"; the hex form of a value
    // and an empty answer do not.
    ASSERT_EQ(DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kFastModeKey, "FASTMODE").find("no"), std::string::npos)
        << "needs sqlite3";
    {
        auto g = PgMake(kPgOther);
        // A setting to write is present, so the decoder's missing key is the one reason for
        // writing nothing.
        DsWrite(kDsSettings, "FASTMODE", 1);
        g->SetSettingsKey(reg::Root::CurrentUser, kDsSettings);
        ASSERT_EQ(g->Build(), S_OK);
        EXPECT_EQ(DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kFastModeKey, "FASTMODE"), "")
            << "no key of the decoder's: none made";
    }
    // Stands for the value the user had before. It must be back at the end, whatever the graph
    // writes in between.
    DsWrite(CDecGraph::kFastModeKey, "FASTMODE", 7);
    {
        auto g = PgMake(kPgIntervideo);
        g->SetSettingsKey(reg::Root::CurrentUser, kDsSettings);
        ASSERT_EQ(g->Build(), S_OK);
        EXPECT_EQ(DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kFastModeKey, "FASTMODE"), "X'01000000'\n");
        DsWrite(kDsSettings, "FASTMODE", 2);
        // The running graph notices the change by itself, with no call from here, so the stored
        // value is polled for.
        ASSERT_TRUE(PgWaitFor(
            [&] {
                return DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kFastModeKey, "FASTMODE") == "X'02000000'\n";
            },
            5));
        EXPECT_EQ(g->Teardown(), S_OK);
        // At this build the key holds what the graph wrote. Saving again would take that for the
        // user's value, and 7 would be lost.
        EXPECT_EQ(g->Build(), S_OK) << "a second build saves nothing again";
    }
    // Read after the block has destroyed the graph, which is when the saved value goes back.
    EXPECT_EQ(DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kFastModeKey, "FASTMODE"), "X'07000000'\n");
}

// The audio output channel: the Tovelle decoders read it from the
// registry (other channels than 0 and 1 stored as 2, written as 0); the
// InterVideo audio decoder takes its controls; every graph's level filter
// plays the channel on both sides.
TEST_F(PlaybackGraph, AudioOutputChannelByDecoderFamily) {
    struct Case {
        DecoderClsids decoders;
        int32_t channel, stored;
        const char* written;  // AudioOutputCh, or null
        bool vendor_controls;
        // For the Tovelle sets the written number is not the stored one: 0 becomes 1, 1 becomes 2,
        // and other channels, kept as 2, become 0.
        int32_t mono;  // of the level filter, -1: untouched
    } cases[] = {{kPgTovelle, 5, 2, "X'00000000'\n", false, -1},
                 {kPgTovelle, 0, 0, "X'01000000'\n", false, -1},
                 {kPgTovelle, 1, 1, "X'02000000'\n", false, -1},
                 {kPgIntervideo, 1, 1, nullptr, true, 1},
                 {kPgOther, 0, 0, nullptr, false, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        auto g = PgMake(c.decoders);
        ASSERT_EQ(g->Build(), S_OK);
        EXPECT_EQ(g->SetAudioOutputChannel(c.channel), S_OK);
        int32_t stored = -1;
        g->GetAudioOutputChannel(&stored);
        EXPECT_EQ(stored, c.stored);
        if (c.written) {
            const std::string v = DsRegistryDword("HKEY_CURRENT_USER.db", CDecGraph::kTovelleDecoderKey, "AudioOutputCh");
            // Just this check is left out when sqlite3 is missing; the others still run.
            if (v != "no sqlite3") {
                EXPECT_EQ(v, c.written);
            }
        }
        // Where both ids are equal the sound is decoded by the video filter, and there is no
        // filter named AudioDecoder to find.
        ComPtr<IBaseFilter> audio = PgFilter(*g, c.decoders.audio == c.decoders.video ? "VideoDecoder" : "AudioDecoder");
        auto* decoder = dynamic_cast<FakeDvdDecoder*>(audio.get());
        ASSERT_TRUE(decoder);
        const auto calls = decoder->VendorCalls();
        if (c.vendor_controls) {
            // The build may have sent calls of its own, so the last two are looked at, in the
            // order they were made.
            ASSERT_GE(calls.size(), 2u);
            EXPECT_EQ(calls[calls.size() - 2].id, 35u);
            EXPECT_EQ(calls[calls.size() - 2].value, 1);
            EXPECT_EQ(calls.back().id, 66u);
            EXPECT_EQ(calls.back().value, 0);
        } else {
            EXPECT_TRUE(calls.empty());
        }
        auto* adjuster = dynamic_cast<CAudioAdjusterFilter*>(PgFilter(*g, "AudioAdjuster").get());
        ASSERT_TRUE(adjuster);
        // Mode 2 is what the level filter has when it is left alone, as with the Tovelle decoders.
        // Otherwise it takes the number of the channel.
        EXPECT_EQ(adjuster->channel_mode(), c.mono < 0 ? 2 : c.mono);
    }
}

// The ring and the waits on the ring under load, for the thread checker.
class PlaybackWorkerThreads : public PlaybackWorker {};

TEST_F(PlaybackWorkerThreads, CommandsFromSeveralThreadsWhilePlaying) {
    MakeProgram(4);
    ASSERT_EQ(graph->ShowVideo(true), S_OK);
    std::vector<std::thread> posters;
    for (int t = 0; t < 3; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < 4; ++i) {
                // The results are not checked: starts from three threads overtake one another, and
                // which play wins is open. What counts is that no call hangs and the data stays
                // consistent.
                graph->Start(t * 5, 59, 1000 + 500 * i, 0);
                DecPosition p;
                graph->GetPosition(&p);
            }
        });
    // All starts have returned before the stop is sent, so no play can begin after it and the last
    // check is not a matter of timing.
    for (std::thread& t : posters) t.join();
    EXPECT_EQ(graph->Stop(), S_OK);
    EXPECT_FALSE(graph->IsPlaying());
}

}  // namespace
}  // namespace kiso::playback

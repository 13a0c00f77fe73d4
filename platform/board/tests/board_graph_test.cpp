// The board's filters in a graph: the lookups by category and name, the
// capture graph builder bringing in the tuner, TV sound decoder and
// crossbar, the capture format, crossbar routes and streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/board/board.h"
#include "platform/board/capture_filters.h"
#include "platform/com/factory.h"
#include "platform/media/analog.h"
#include "platform/media/devices.h"
#include "platform/media/formats.h"
#include "platform/media/graph_plumbing.h"
#include "platform/media/reference_filters.h"
#include "platform/testing/temp_home.h"

namespace kiso::board {
namespace {

using namespace kiso::media;
using namespace kiso::com;
using namespace std::chrono_literals;

// Graph and builder are new for each test, but the board is one instance for the process, so its
// frequency and input outlast a test.
class BoardGraph : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        home_ = new testing::TempHome();
        ::setenv("KISO_BOARD", "sim", 1);
        // Suite set-up runs before the first fixture is built, so the registration is done before
        // a test creates filters by class id.
        RegisterReferenceFilters();
    }
    static void TearDownTestSuite() {
        delete home_;
        ::unsetenv("KISO_BOARD");
    }
    // Runs after a failed ASSERT as well, so a graph left running is stopped before its filters
    // are released.
    void TearDown() override {
        if (auto control = graph.As<IMediaControl>()) control->Stop();
    }

    // The device of the category whose name contains `part`.
    static ComPtr<IBaseFilter> Device(const Guid& category, const std::string& part, std::string* name = nullptr) {
        // Takes the first entry that matches and stops. The full name goes to `name` before
        // binding, so it is set even if binding fails; with no match `name` keeps its old value
        // and the result is null.
        for (const DeviceEntry& e : EnumDevices(category)) {
            if (e.friendly_name.find(part) == std::string::npos) continue;
            if (name != nullptr) *name = e.friendly_name;
            return BindDevice(e);
        }
        return nullptr;
    }
    // Names what a pin is connected to as "filter/pin", or gives an empty string for an
    // unconnected pin, so one comparison checks both ends of a wire.
    static std::string Peer(IPin* pin) {
        ComPtr<IPin> peer;
        if (pin->ConnectedTo(peer.put()) != S_OK) return "";
        PinInfo info;
        peer->QueryPinInfo(&info);
        FilterInfo f;
        info.filter->QueryFilterInfo(&f);
        // QueryPinInfo hands out a counted reference in info.filter. It has to be released here,
        // after its last use, or the filter would never be freed.
        info.filter->Release();
        return f.name + "/" + info.name;
    }
    // The result code is dropped, so a misspelt pin name shows only later, in the call that uses
    // the pointer.
    ComPtr<IPin> Pin(IBaseFilter* f, const std::string& name) {
        ComPtr<IPin> p;
        f->FindPin(name, p.put());
        return p;
    }

    static testing::TempHome* home_;
    ComPtr<IGraphBuilder> graph = CreateInstance<IGraphBuilder>(CLSID_FilterGraph);
    ComPtr<ICaptureGraphBuilder2> builder = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
};
testing::TempHome* BoardGraph::home_ = nullptr;

TEST_F(BoardGraph, LookupsByNameCategoryAndPin) {
    // The card, by the first 30 characters of its name and by a part of it.
    std::string name;
    ASSERT_TRUE(Device(CLSID_VideoInputDeviceCategory, "AVerMedia Hardware MPEG Card", &name));
    // Compares at most 30 characters on both sides; substr shortens the count by itself if a name
    // is shorter.
    EXPECT_EQ(name.substr(0, 30), std::string(kCaptureDeviceName).substr(0, 30));
    EXPECT_TRUE(Device(AM_KSCATEGORY_TVTUNER, "PhTVTune"));
    EXPECT_TRUE(Device(AM_KSCATEGORY_TVAUDIO, "TV Audio"));
    EXPECT_TRUE(Device(AM_KSCATEGORY_CROSSBAR, "Crossbar"));
    EXPECT_TRUE(Device(CLSID_AudioRendererCategory, "Default DirectSound Device"));
    // The stream filter and VBI decoder by exact name among all filters, at their merit.
    int found = 0;
    // Counts matching entries rather than names, so a filter registered twice, with the other
    // present, makes 3 and fails the check.
    for (const DeviceEntry& e : EnumDevices(CLSID_LegacyAmFilterCategory)) {
        if (e.friendly_name == kStreamFilterName || e.friendly_name == kVbiDecoderName) {
            EXPECT_GE(e.merit, 0x200000u);
            ++found;
        }
    }
    EXPECT_EQ(found, 2);
    // The same two filters must also be creatable directly by class id, without the lookup.
    EXPECT_TRUE(CreateInstance<IBaseFilter>(CLSID_BoardStreamFilter));
    EXPECT_TRUE(CreateInstance<IBaseFilter>(CLSID_BoardVbiDecoder));

    // Capture and preview pins by category; the builder answers by its class id too.
    auto card = Device(CLSID_VideoInputDeviceCategory, "AVerMedia Hardware MPEG Card");
    ASSERT_TRUE(card);
    // Created as IUnknown and then queried, the way a caller that knows only the class id gets the
    // builder.
    ASSERT_TRUE(CreateInstance<IUnknown>(CLSID_CaptureGraphBuilder2).As<ICaptureGraphBuilder2>());
    struct Case {
        const Guid* category;
        const Guid* type;
        const char* pin;
    };
    // Two cases share the capture category, so only the media type tells the video pin from the
    // sound pin. A null type accepts any. A null pin name marks the one input, the analog video
    // pin.
    for (const Case& c : {Case{&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, "Capture"},
                          Case{&PIN_CATEGORY_PREVIEW, nullptr, "Preview"},
                          Case{&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, "Audio"},
                          Case{&PIN_CATEGORY_VBI, nullptr, "VBI"},
                          Case{&PIN_CATEGORY_ANALOGVIDEOIN, nullptr, nullptr}}) {
        const PinDirection dir = c.pin ? PinDirection::Output : PinDirection::Input;
        ComPtr<IPin> pin;
        // The false and 0 ask for the first match, whether or not the pin is already connected.
        ASSERT_EQ(builder->FindPin(card.get(), dir, c.category, c.type, false, 0, pin.put()), S_OK);
        PinInfo info;
        pin->QueryPinInfo(&info);
        // Only the name is needed, so the counted reference to the filter is given back at once.
        info.filter->Release();
        EXPECT_EQ(info.name, c.pin ? c.pin : "Analog Video In");
    }
}

// The searches of the encoder's graph bring in the tuner, TV sound decoder
// and crossbar, wired to each other and to the card, and reuse them after.
TEST_F(BoardGraph, UpstreamSearchBringsInAndWiresTheDevices) {
    // The builder needs the graph before the searches, since that is where it puts the devices it
    // brings in.
    ASSERT_EQ(builder->SetFiltergraph(graph.get()), S_OK);
    auto card = Device(CLSID_VideoInputDeviceCategory, "AVerMedia Hardware MPEG Card");
    ASSERT_EQ(graph->AddFilter(card.get(), kCaptureDeviceName), S_OK);
    ComPtr<IAMCrossbar> crossbar;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card.get(), IAMCrossbar::kIid,
                                     crossbar.put_void()),
              S_OK);
    ComPtr<IAMTVAudio> tv_audio;
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card.get(), IAMTVAudio::kIid,
                                     tv_audio.put_void()),
              S_OK);
    ComPtr<IBaseFilter> tuner;
    // The tuner has to be in the graph already, brought in by the two searches above, before its
    // own interface is asked for.
    ASSERT_EQ(graph->FindFilterByName(kTunerName, tuner.put()), S_OK);
    ComPtr<IAMTVTuner> tuner_control;
    // Here the category argument is a search direction: look upstream of the card only.
    ASSERT_EQ(builder->FindInterface(&LOOK_UPSTREAM_ONLY, nullptr, card.get(), IAMTVTuner::kIid,
                                     tuner_control.put_void()),
              S_OK);
    // Card, tuner, TV sound decoder and crossbar. A search that added a device a second time would
    // raise the count.
    EXPECT_EQ(graph->FilterCount(), 4);
    ComPtr<IBaseFilter> xbar, audio;
    ASSERT_EQ(graph->FindFilterByName(kCrossbarName, xbar.put()), S_OK);
    ASSERT_EQ(graph->FindFilterByName(kTvAudioName, audio.put()), S_OK);
    // Picture and sound take separate ways: tuner video goes straight to crossbar input 0, tuner
    // sound through the TV sound decoder to input 3, and crossbar outputs 0 and 1 feed the card.
    // The number in a crossbar pin's name is its index, counted separately for inputs and outputs.
    EXPECT_EQ(Peer(Pin(tuner.get(), "Analog Video").get()), std::string(kCrossbarName) + "/0: Video Tuner In");
    EXPECT_EQ(Peer(Pin(tuner.get(), "Analog Audio").get()), std::string(kTvAudioName) + "/TVAudio In");
    EXPECT_EQ(Peer(Pin(audio.get(), "TVAudio Out").get()), std::string(kCrossbarName) + "/3: Audio Tuner In");
    EXPECT_EQ(Peer(Pin(xbar.get(), "0: Video Decoder Out").get()), std::string(kCaptureDeviceName) + "/Analog Video In");
    EXPECT_EQ(Peer(Pin(xbar.get(), "1: Audio Decoder Out").get()), std::string(kCaptureDeviceName) + "/Analog Audio In");

    // Crossbar pins and routes: the video route picks the board's input.
    int32_t outs = 0, ins = 0;
    ASSERT_EQ(crossbar->get_PinCounts(&outs, &ins), S_OK);
    EXPECT_EQ(outs, 2);
    EXPECT_EQ(ins, 6);
    std::vector<int32_t> types;
    for (int32_t i = 0; i < ins; ++i) {
        int32_t related = 0, type = 0;
        crossbar->get_CrossbarPinInfo(true, i, &related, &type);
        types.push_back(type);
    }
    // These are DirectShow's physical connector types: 1 video tuner, 2 composite, 3 S-Video, 4096
    // audio tuner and 4097 audio line. Inputs 0 to 2 are therefore video and 3 to 5 audio.
    EXPECT_EQ(types, (std::vector<int32_t>{1, 2, 3, 4096, 4097, 4097}));
    int32_t related = 0, type = 0;
    crossbar->get_CrossbarPinInfo(false, 1, &related, &type);
    EXPECT_EQ(type, 4105);
    // Route takes the output first and then the input: output 0 is video, and input 2 is S-Video.
    ASSERT_EQ(crossbar->Route(0, 2), S_OK);
    EXPECT_EQ(KisoBoard_Instance()->GetInput(), Input::SVideo);
    ASSERT_EQ(crossbar->Route(1, 4), S_OK);
    EXPECT_NE(crossbar->Route(0, 3), S_OK);  // video from an audio input
    // Puts the input back to the tuner, as the board outlives this test.
    ASSERT_EQ(crossbar->Route(0, 0), S_OK);
    EXPECT_EQ(KisoBoard_Instance()->GetInput(), Input::Tuner);

    // A second builder on the same graph takes the devices already there.
    auto again = CreateInstance<ICaptureGraphBuilder2>(CLSID_CaptureGraphBuilder2);
    ASSERT_EQ(again->SetFiltergraph(graph.get()), S_OK);
    ComPtr<IAMCrossbar> same;
    ASSERT_EQ(again->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card.get(), IAMCrossbar::kIid,
                                   same.put_void()),
              S_OK);
    // Both checks matter: the count shows that nothing was added, the pointer that the search
    // found the crossbar already in use.
    EXPECT_EQ(graph->FilterCount(), 4);
    EXPECT_EQ(same.get(), crossbar.get());

    // The tuner tunes the board.
    ASSERT_EQ(tuner_control->put_InputType(0, TunerInputAntenna), S_OK);
    ASSERT_EQ(tuner_control->put_Channel(13, -1, -1), S_OK);
    EXPECT_EQ(KisoBoard_Instance()->Frequency(), 471250u);
    EXPECT_EQ(tuner_control->put_Channel(63, -1, -1), E_INVALIDARG);
}

TEST_F(BoardGraph, CaptureFormatTakesYuy2UpTo720x576) {
    auto card = Device(CLSID_VideoInputDeviceCategory, "AVerMedia Hardware MPEG Card");
    ComPtr<IAMStreamConfig> config;
    // The builder has no graph in this test, so the card itself has to supply the interface.
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, card.get(), IAMStreamConfig::kIid,
                                     config.put_void()),
              S_OK);
    int32_t count = 0, size = 0;
    ASSERT_EQ(config->GetNumberOfCapabilities(&count, &size), S_OK);
    ASSERT_EQ(count, 1);
    // An ASSERT, because GetStreamCaps is given no buffer length: the size reported here must
    // match the 128-byte array below or the call could write past its end.
    ASSERT_EQ(size, 128);
    MediaType type;
    uint8_t caps_bytes[128];
    ASSERT_EQ(config->GetStreamCaps(0, &type, caps_bytes), S_OK);
    const VIDEO_STREAM_CONFIG_CAPS caps = ReadCaps(caps_bytes);
    EXPECT_EQ(type.subtype, MEDIASUBTYPE_YUY2);
    EXPECT_EQ(caps.guid, FORMAT_VideoInfo);
    EXPECT_EQ(caps.MaxOutputSize.cx, 720);
    EXPECT_EQ(caps.MaxOutputSize.cy, 576);
    // In units of 100 ns: 1001 / 30000 s is 33.3667 ms, one picture at 29.97 per second.
    EXPECT_EQ(caps.MinFrameInterval, 333667);

    // Copies the offered type and changes only the size, keeping the image size in step. YUY2
    // takes two bytes a pixel, so 352 x 240 gives 168960 bytes.
    auto with_size = [&](int w, int h) {
        MediaType t = type;
        VIDEOINFOHEADER v;
        EXPECT_TRUE(Read(t.format, &v));
        v.bmiHeader.biWidth = w;
        v.bmiHeader.biHeight = h;
        v.bmiHeader.biSizeImage = static_cast<uint32_t>(w * h * 2);
        v.AvgTimePerFrame = 333667;
        t.format = ToBytes(v);
        return t;
    };
    MediaType small = with_size(352, 240);
    EXPECT_EQ(config->SetFormat(&small), S_OK);
    // Reads the format back, so a SetFormat that answers success but keeps the old size is caught.
    MediaType now;
    ASSERT_EQ(config->GetFormat(&now), S_OK);
    VIDEOINFOHEADER v;
    ASSERT_TRUE(Read(now.format, &v));
    EXPECT_EQ(v.bmiHeader.biWidth, 352);
    MediaType big = with_size(800, 600);
    EXPECT_NE(config->SetFormat(&big), S_OK);
    // A valid size right after the refusal shows that the pin still takes formats.
    MediaType full = with_size(720, 480);
    EXPECT_EQ(config->SetFormat(&full), S_OK);
}

// The card streams the program stream through the stream filter, and the
// raw pictures and sound, while the graph runs.
TEST_F(BoardGraph, StreamsWhileRunning) {
    auto card = Device(CLSID_VideoInputDeviceCategory, "AVerMedia Hardware MPEG Card");
    auto stream_filter = CreateInstance<IBaseFilter>(CLSID_BoardStreamFilter);
    auto vbi = CreateInstance<IBaseFilter>(CLSID_BoardVbiDecoder);
    auto program_sink = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    auto video_sink = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    auto audio_sink = CreateInstance<IBaseFilter>(CLSID_NullRenderer);
    // Every filter has to be in the graph before ConnectDirect can join its pins.
    ASSERT_EQ(graph->AddFilter(card.get(), kCaptureDeviceName), S_OK);
    ASSERT_EQ(graph->AddFilter(stream_filter.get(), kStreamFilterName), S_OK);
    ASSERT_EQ(graph->AddFilter(vbi.get(), kVbiDecoderName), S_OK);
    ASSERT_EQ(graph->AddFilter(program_sink.get(), "program"), S_OK);
    ASSERT_EQ(graph->AddFilter(video_sink.get(), "video"), S_OK);
    ASSERT_EQ(graph->AddFilter(audio_sink.get(), "audio"), S_OK);
    // The program stream runs card, stream filter, sink; raw video and raw sound each go straight
    // from the card to their own sink, so the three can be counted apart.
    ASSERT_EQ(graph->ConnectDirect(Pin(card.get(), "Transport Out").get(), Pin(stream_filter.get(), "Input").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(card.get(), "VBI").get(), Pin(vbi.get(), "Input").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(stream_filter.get(), "Stream Out").get(), Pin(program_sink.get(), "In").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(card.get(), "Capture").get(), Pin(video_sink.get(), "In").get(), nullptr), S_OK);
    ASSERT_EQ(graph->ConnectDirect(Pin(card.get(), "Audio").get(), Pin(audio_sink.get(), "In").get(), nullptr), S_OK);
    ASSERT_EQ(KisoBoard_Instance()->Tune(91250), kOk);
    // Without a reference clock the sinks take samples as they arrive instead of holding them
    // until their time stamps are due.
    graph.As<IMediaFilter>()->SetSyncSource(nullptr);
    auto control = graph.As<IMediaControl>();
    // Accepts any success code, since Run may answer S_FALSE while the graph is still changing
    // state.
    ASSERT_TRUE(Succeeded(control->Run()));
    auto counts = [](const ComPtr<IBaseFilter>& f) { return f.As<IRenderCounts>(); };
    const auto start = std::chrono::steady_clock::now();
    // Waits until all three outputs have passed their mark, 4800 sound frames being a tenth of a
    // second at 48 kHz. After 10 s it gives up, and the expectations below show which output fell
    // short.
    while ((counts(video_sink)->SamplesRendered() < 10 || counts(program_sink)->SamplesRendered() < 50 ||
            counts(audio_sink)->AudioFramesRendered() < 4800) &&
           std::chrono::steady_clock::now() - start < 10s)
        std::this_thread::sleep_for(10ms);
    // Stopped before the final counts are read, so that they no longer change.
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_GE(counts(video_sink)->SamplesRendered(), 10);
    EXPECT_GE(counts(program_sink)->SamplesRendered(), 50);
    EXPECT_GE(counts(audio_sink)->AudioFramesRendered(), 4800);
    // Stopping the graph must reach the board as well, not just the filters.
    EXPECT_FALSE(KisoBoard_Instance()->GetStatus().running);
}

}  // namespace
}  // namespace kiso::board

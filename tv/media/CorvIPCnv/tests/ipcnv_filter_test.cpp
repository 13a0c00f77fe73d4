// The filter "Corvane IPCnv" in a graph behind the simulated board's
// capture pin (its pictures recorded before and after it), and
// CorvIPCnv.so as a host loads it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/class_factory.h"
#include "platform/com/factory.h"
#include "platform/dynlib/dynlib.h"
#include "platform/media/analog.h"
#include "platform/media/devices.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"
#include "platform/media/reference_filters.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_home.h"
#include "tv/media/CorvIPCnv/ipcnv_filter.h"
#include "tv/media/CorvIPCnv/yuy2_line_conversion.h"

namespace kiso::ipcnv {
namespace {

using namespace std::chrono_literals;
using com::ComPtr;
using media::IBaseFilter;
using media::IPin;

// 480 rows of 1440 bytes, two bytes a pixel. The snapshot test uses it both as the expected size
// and as the offset of the first byte past the picture.
constexpr size_t kBoardPicture = 720 * 480 * 2;

// Passes samples on and keeps a copy of the first ones. With `comb` it
// first moves the odd lines' luma against the even ones at the left of the
// picture (the board's bars are progressive), so that converting shows.
class PictureRecorder final : public media::TransInPlaceFilter {
public:
    static constexpr com::Guid kClsid = com::MakeGuid("7E570000-0000-4000-8000-0000000001C1");
    explicit PictureRecorder(bool comb = false) : TransInPlaceFilter(kClsid, "In", "Out"), comb_(comb) {}

    // Returns a copy made under the lock, so the caller's pictures stay whole when a later sample
    // is appended or Forget() empties the list.
    std::vector<std::vector<uint8_t>> Pictures() {
        std::lock_guard lock(mu_);
        return pictures_;
    }
    size_t Count() {
        std::lock_guard lock(mu_);
        return pictures_.size();
    }
    void Forget() {
        std::lock_guard lock(mu_);
        pictures_.clear();
    }

protected:
    // Accepts whatever is offered, so the recorder's own check never decides whether a connection
    // in the chain succeeds.
    com::HRESULT CheckInputType(const media::MediaType&) override { return com::S_OK; }
    com::HRESULT TransformInPlace(media::IMediaSample* s) override {
        uint8_t* p = nullptr;
        s->GetPointer(&p);
        const size_t length = static_cast<size_t>(s->GetActualDataLength());
        if (comb_)
            for (size_t line = 1440; line + 1440 <= length; line += 2 * 1440)
                for (size_t x = 0; x < 256; x += 2) p[line + x] = static_cast<uint8_t>(255 - p[line + x]);
        std::lock_guard lock(mu_);
        // Keeps the first eight and drops the rest, so Count() stops at 8 and a wait for more than
        // eight pictures would run into its timeout.
        if (pictures_.size() < 8) pictures_.emplace_back(p, p + s->GetActualDataLength());
        return com::S_OK;
    }

private:
    const bool comb_;
    std::mutex mu_;
    std::vector<std::vector<uint8_t>> pictures_;
};

// Black is luma 0 at the even offsets and chroma 128 at the odd ones. An empty picture counts as
// not black, so a missing one cannot pass as a black frame.
bool IsBlackPicture(const std::vector<uint8_t>& p) {
    for (size_t i = 0; i < p.size(); ++i)
        if (p[i] != ((i & 1) ? 128 : 0)) return false;
    return !p.empty();
}

// The expected output comes from the conversion function itself, so the graph tests check that the
// filter applies it to the right pictures, not its arithmetic. It reads 480 rows of 1440 bytes, so
// `in` must hold kBoardPicture bytes.
std::vector<uint8_t> ConvertedBoardPicture(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size());
    ConvertYuy2Lines(in.data(), 1440, out.data(), 1440, 720, 480);
    return out;
}

// Each test gets its own fixture object and with it a new graph, recorders and filter; the
// temporary home and the board setting are shared by the suite.
class IPCnvOnTheBoard : public ::testing::Test {
protected:
    // Runs before the first fixture object is constructed, so the home and KISO_BOARD are in place
    // before the member initializers create a graph.
    static void SetUpTestSuite() {
        home_ = new kiso::testing::TempHome();
        ::setenv("KISO_BOARD", "sim", 1);
    }
    static void TearDownTestSuite() {
        delete home_;
        ::unsetenv("KISO_BOARD");
    }
    // Stops the graph even when a failed assertion has ended the test early, before the members it
    // streams through are released. The black frame test also calls it by hand before it replaces
    // the graph.
    void TearDown() override {
        if (auto control = graph_.As<media::IMediaControl>()) control->Stop();
    }

    static ComPtr<IPin> PinOf(IBaseFilter* f, const std::string& name) {
        ComPtr<IPin> p;
        f->FindPin(name, p.put());
        return p;
    }
    // Matches part of the friendly name, so a suffix such as "(E101)" does not matter. Without a
    // match the result is null, which Build() asserts on.
    ComPtr<IBaseFilter> Card() {
        for (const media::DeviceEntry& e : media::EnumDevices(media::CLSID_VideoInputDeviceCategory))
            if (e.friendly_name.find("AVerMedia Hardware MPEG Card") != std::string::npos) return media::BindDevice(e);
        return nullptr;
    }
    // Card "Capture" > recorder > "Corvane IPCnv" > recorder > null renderer.
    void Build(int width = 720) {
        card_ = Card();
        ASSERT_TRUE(card_);
        // The format is changed while the capture pin is still unconnected, so the connection made
        // further down is negotiated with the new width.
        if (width != 720) {
            auto config = PinOf(card_.get(), "Capture").As<media::IAMStreamConfig>();
            ASSERT_TRUE(config);
            media::MediaType t;
            ASSERT_EQ(config->GetFormat(&t), com::S_OK);
            media::VIDEOINFOHEADER v;
            ASSERT_TRUE(media::Read(t.format, &v));
            v.bmiHeader.biWidth = width;
            // The width, the image size and the sample size have to agree: 360 pixels give 360 x
            // 480 x 2 = 345600 bytes. Only a copy of the header is edited, so it must be written
            // back into the format block before SetFormat.
            v.bmiHeader.biSizeImage = static_cast<uint32_t>(width * 480 * 2);
            t.format = media::ToBytes(v);
            t.sample_size = v.bmiHeader.biSizeImage;
            ASSERT_EQ(config->SetFormat(&t), com::S_OK);
        }
        auto sink = com::CreateInstance<IBaseFilter>(media::CLSID_NullRenderer);
        ASSERT_TRUE(sink);
        // All filters join the graph before the first connection, since ConnectDirect works on
        // pins of filters that the graph already holds.
        ASSERT_EQ(graph_->AddFilter(card_.get(), board_name), com::S_OK);
        ASSERT_EQ(graph_->AddFilter(before_.get(), "before"), com::S_OK);
        ASSERT_EQ(graph_->AddFilter(filter_.get(), kIPCnvName), com::S_OK);
        ASSERT_EQ(graph_->AddFilter(after_.get(), "after"), com::S_OK);
        ASSERT_EQ(graph_->AddFilter(sink.get(), "sink"), com::S_OK);
        // Connected from the source downwards, because the filter's output has no type to offer
        // until its input is connected.
        ASSERT_EQ(graph_->ConnectDirect(PinOf(card_.get(), "Capture").get(), PinOf(before_.get(), "In").get(), nullptr),
                  com::S_OK);
        ASSERT_EQ(graph_->ConnectDirect(PinOf(before_.get(), "Out").get(), PinOf(filter_.get(), "XForm In").get(), nullptr),
                  com::S_OK);
        ASSERT_EQ(graph_->ConnectDirect(PinOf(filter_.get(), "XForm Out").get(), PinOf(after_.get(), "In").get(), nullptr),
                  com::S_OK);
        ASSERT_EQ(graph_->ConnectDirect(PinOf(after_.get(), "Out").get(), PinOf(sink.get(), "In").get(), nullptr),
                  com::S_OK);
        // Without a reference clock, samples are not held back until their presentation times, so
        // the pictures come as fast as the chain delivers them.
        graph_.As<media::IMediaFilter>()->SetSyncSource(nullptr);
    }
    // Runs until `n` pictures came out of the filter, then stops.
    void RunFor(size_t n) {
        // Success is tested instead of S_OK, because Run may answer S_FALSE while the change of
        // state is still under way.
        auto control = graph_.As<media::IMediaControl>();
        ASSERT_TRUE(com::Succeeded(control->Run()));
        // Looks every 5 ms for at most 10 seconds. More pictures can arrive between the last look
        // and Stop, so `n` is a lower bound and callers loop over the number really recorded.
        const auto start = std::chrono::steady_clock::now();
        while (after_->Count() < n && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
        ASSERT_EQ(control->Stop(), com::S_OK);
        ASSERT_GE(after_->Count(), n);
    }

    // Only names the card inside the graph; Card() searches with its own, shorter text.
    static constexpr const char* board_name = "AVerMedia Hardware MPEG Card (E101)";
    static kiso::testing::TempHome* home_;
    ComPtr<media::IGraphBuilder> graph_ = com::CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph);
    ComPtr<IBaseFilter> card_;
    // Only the recorder in front combs the picture. Bars without motion between their lines would
    // leave the filter nothing to change.
    ComPtr<PictureRecorder> before_ = com::MakeObject<PictureRecorder>(true);
    ComPtr<PictureRecorder> after_ = com::MakeObject<PictureRecorder>();
    ComPtr<CIPCnvFilter> filter_ = com::MakeObject<CIPCnvFilter>();
};
kiso::testing::TempHome* IPCnvOnTheBoard::home_ = nullptr;

TEST_F(IPCnvOnTheBoard, ConvertsTheBarsAndKeepsTheNewestAsSnapshot) {
    auto grabber = filter_.As<tvapi::ISampleGrabber>();
    ASSERT_TRUE(grabber);
    int32_t size = 0;
    // The null size pointer must be reported ahead of the missing connection: both conditions hold
    // here, and E_POINTER is expected.
    EXPECT_EQ(grabber->GetCurrentBuffer(nullptr, nullptr), com::E_POINTER);
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), com::VFW_E_NOT_CONNECTED);
    media::MediaType type;
    EXPECT_EQ(PinOf(filter_.get(), "XForm Out")->GetMediaType(0, &type), media::VFW_S_NO_MORE_ITEMS);  // nothing yet

    Build();
    // The output offers the input's type, once.
    ComPtr<IPin> out = PinOf(filter_.get(), "XForm Out");
    ASSERT_EQ(out->GetMediaType(0, &type), com::S_OK);
    EXPECT_EQ(type.subtype, media::MEDIASUBTYPE_YUY2);
    EXPECT_EQ(out->GetMediaType(1, &type), media::VFW_S_NO_MORE_ITEMS);
    // A null buffer asks for the size alone, and this already works once connected, before the
    // graph has run.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), com::S_OK);
    EXPECT_EQ(size, static_cast<int32_t>(kBoardPicture));  // 691200
    uint8_t one = 0;
    size = 0;
    // With a buffer given, E_INVALIDARG is expected: the stated size is 0 and no picture has been
    // kept yet.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, &one), com::E_INVALIDARG);

    auto control = graph_.As<media::IMediaControl>();
    ASSERT_TRUE(com::Succeeded(control->Run()));
    ASSERT_EQ(grabber->SetBufferSamples(1), com::S_OK);
    // The buffer is 16 bytes larger than a picture, so the call must lower `size` from 691216 to
    // 691200. The 0xEE fill shows whether anything was written behind the picture.
    std::vector<uint8_t> snapshot(kBoardPicture + 16, 0xEE);
    size = static_cast<int32_t>(snapshot.size());
    com::HRESULT hr = com::E_INVALIDARG;
    // E_INVALIDARG is taken to mean that no picture is held yet and is retried up to 200 times;
    // any other answer ends the loop and goes to the check below.
    for (int i = 0; i < 200 && hr == com::E_INVALIDARG; ++i) hr = grabber->GetCurrentBuffer(&size, snapshot.data());
    EXPECT_EQ(hr, com::S_OK);
    EXPECT_EQ(size, static_cast<int32_t>(kBoardPicture));  // lowered to the picture
    EXPECT_EQ(snapshot[kBoardPicture], 0xEE);
    const auto start = std::chrono::steady_clock::now();
    while (after_->Count() < 4 && std::chrono::steady_clock::now() - start < 10s) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(control->Stop(), com::S_OK);

    // The output is the converted picture; the packed output's snapshot is
    // one of the pictures as received.
    const auto in = before_->Pictures();
    // Both lists are read after Stop, when no more samples arrive. The front recorder may have
    // seen a picture that never reached the back one, so it may hold more, but index i is the same
    // picture in both.
    const auto converted = after_->Pictures();
    ASSERT_GE(converted.size(), 4u);
    ASSERT_GE(in.size(), converted.size());
    bool changed = false;
    for (size_t i = 0; i < converted.size(); ++i) {
        // Must hold before the conversion below, which reads a full picture from in[i].
        ASSERT_EQ(in[i].size(), kBoardPicture);
        EXPECT_TRUE(converted[i] == ConvertedBoardPicture(in[i])) << "picture " << i;
        // Guards against an empty success: if no group moved, a filter that merely copies would
        // also match the expected pictures.
        changed = changed || converted[i] != in[i];
    }
    EXPECT_TRUE(changed);
    snapshot.resize(kBoardPicture);
    EXPECT_FALSE(IsBlackPicture(snapshot));
    // A buffer still at its fill, or flat in any other value, would make this count equal the size
    // of the whole picture.
    EXPECT_NE(std::count(snapshot.begin(), snapshot.end(), snapshot[0]), static_cast<long>(snapshot.size()));
}

TEST_F(IPCnvOnTheBoard, BlackStartFramesAfterEachStartAndTheSwitch) {
    struct Case {
        int32_t black;
        int32_t enable;
        int runs;
    };
    // The first case runs the same graph twice, to show that the three black frames come back
    // after each start. The second has no black frames and the conversion switched off, so the
    // pictures must pass unchanged.
    for (const Case c : {Case{3, 1, 2}, Case{0, 0, 1}}) {
        SCOPED_TRACE(c.black);
        // The graph of the previous case is stopped before its objects are replaced. A new filter
        // per case keeps earlier settings from carrying over.
        TearDown();
        graph_ = com::CreateInstance<media::IGraphBuilder>(media::CLSID_FilterGraph);
        before_ = com::MakeObject<PictureRecorder>(true);
        after_ = com::MakeObject<PictureRecorder>();
        filter_ = com::MakeObject<CIPCnvFilter>();
        auto frames = filter_.As<IIPCnvBlackFrames>();
        auto enable = filter_.As<tvapi::IIPCnvEnable>();
        ASSERT_TRUE(frames && enable);
        // A negative count is refused, while 0 is valid and means no black frames.
        EXPECT_EQ(frames->SetBlackFrameCount(-1), com::E_INVALIDARG);
        ASSERT_EQ(frames->SetBlackFrameCount(c.black), com::S_OK);
        ASSERT_EQ(enable->SetEnable(c.enable), com::S_OK);
        Build();
        for (int run = 0; run < c.runs; ++run) {
            // Emptied before each run, so index 0 is the first picture after this start and not
            // one left from the run before.
            before_->Forget();
            after_->Forget();
            // Four pictures are one more than the largest black count, so at least one real
            // picture is compared in each run.
            RunFor(4);
            const auto in = before_->Pictures();
            const auto out = after_->Pictures();
            for (size_t i = 0; i < out.size(); ++i) {
                SCOPED_TRACE(i);
                // A black frame takes the place of an input picture and is not put in addition to
                // it, so the indices stay aligned: with a count of 3, out[0] to out[2] are black
                // and out[3] comes from in[3].
                if (static_cast<int32_t>(i) < c.black) {
                    EXPECT_TRUE(IsBlackPicture(out[i]));
                } else {
                    EXPECT_FALSE(IsBlackPicture(out[i]));
                    EXPECT_TRUE(out[i] == (c.enable ? ConvertedBoardPicture(in[i]) : in[i]));
                }
            }
        }
    }
}

TEST_F(IPCnvOnTheBoard, PictureWidthNotAMultipleOf16KeepsTheGraphFromRunning) {
    // 360 is 22 x 16 + 8. Build() still expects all the connections to succeed; the width is
    // refused only when the graph is started.
    Build(360);
    EXPECT_TRUE(com::Failed(graph_.As<media::IMediaControl>()->Run()));
    // A type other than YUY2 video info does not connect.
    ComPtr<CIPCnvFilter> other = com::MakeObject<CIPCnvFilter>();
    ASSERT_EQ(graph_->AddFilter(other.get(), "other"), com::S_OK);
    // Uses a second filter because the input of the first is already connected to the recorder.
    EXPECT_NE(graph_->ConnectDirect(PinOf(card_.get(), "VBI").get(), PinOf(other.get(), "XForm In").get(), nullptr),
              com::S_OK);
}

// CorvIPCnv.so: its entries, its class and registry entry while loaded.
TEST(IPCnvLibrary, EntriesClassAndFilterEntryWhileLoaded) {
    kiso::testing::TempHome home;
    const char* bin = std::getenv("KISO_TEST_BIN");
    const std::string path = std::string(bin ? bin : ".") + "/CorvIPCnv.so";
    // Held by pointer so that the library can be unloaded in the middle of the test. The four
    // entry pointers below are valid only until then.
    auto lib = std::make_unique<dynlib::Library>();
    ASSERT_EQ(lib->Open(path), dynlib::Result::Ok) << lib->error();
    int32_t (*get_class_object)(const com::Guid*, const com::Guid*, void**) = nullptr;
    int32_t (*can_unload)() = nullptr;
    int32_t (*register_server)() = nullptr;
    int32_t (*unregister_server)() = nullptr;
    ASSERT_EQ(lib->Function("DllGetClassObject", get_class_object), dynlib::Result::Ok);
    ASSERT_EQ(lib->Function("DllCanUnloadNow", can_unload), dynlib::Result::Ok);
    ASSERT_EQ(lib->Function("DllRegisterServer", register_server), dynlib::Result::Ok);
    ASSERT_EQ(lib->Function("DllUnregisterServer", unregister_server), dynlib::Result::Ok);

    // In the filter registry at its merit, created by class id.
    bool listed = false;
    com::Guid clsid{};
    uint32_t merit = 0;
    char name[64];
    char instance[8];
    // Walks the indices until the call stops returning S_OK. This comes before DllRegisterServer
    // is called, so loading the library must be enough to list the filter.
    for (uint32_t i = 0; KisoMedia_EnumCategory(&media::CLSID_LegacyAmFilterCategory, i, &clsid, &merit, name,
                                                sizeof name, instance, sizeof instance) == com::S_OK;
         ++i)
        if (clsid == CLSID_CorvaneIPCnv) listed = std::string(name) == kIPCnvName && merit == 0x200000u;
    EXPECT_TRUE(listed);
    {
        com::HRESULT hr = com::E_FAIL;
        auto made = com::CreateInstance<tvapi::IIPCnvEnable>(CLSID_CorvaneIPCnv, &hr);
        ASSERT_EQ(hr, com::S_OK);
        // The live object must keep the library loaded. The enclosing block releases all
        // references to it, after which the same question is answered with S_OK.
        EXPECT_EQ(can_unload(), com::S_FALSE);
        auto filter = made.As<IBaseFilter>();
        ComPtr<IPin> pin;
        EXPECT_EQ(filter->FindPin("XForm In", pin.put()), com::S_OK);
        EXPECT_TRUE(made.As<tvapi::ISampleGrabber>() && made.As<IIPCnvBlackFrames>());
    }
    EXPECT_EQ(can_unload(), com::S_OK);
    ComPtr<com::IClassFactory> factory;
    // Goes to the exported entry directly, where the block above created the object through the
    // platform by class id.
    ASSERT_EQ(get_class_object(&CLSID_CorvaneIPCnv, &com::IID_IClassFactory, factory.put_void()), com::S_OK);
    ComPtr<IBaseFilter> made;
    EXPECT_EQ(factory->CreateInstance(nullptr, IBaseFilter::kIid, made.put_void()), com::S_OK);
    EXPECT_TRUE(made);
    // Object and factory are released before the library goes, since their code lives in it.
    made.reset();
    factory.reset();
    const com::Guid unknown_class = com::MakeGuid("00000000-1111-2222-3333-444444444444");
    EXPECT_EQ(get_class_object(&unknown_class, &com::IID_IClassFactory, factory.put_void()),
              com::CLASS_E_CLASSNOTAVAILABLE);

    // Registration names the library's file.
    ASSERT_EQ(register_server(), com::S_OK);
    const std::string key = "CLSID\\" + com::GuidText(CLSID_CorvaneIPCnv);
    reg::Key server;
    ASSERT_EQ(reg::Key::Open(reg::Root::ClassesRoot, key + "\\InprocServer32", server), reg::kOk);
    std::string file;
    EXPECT_EQ(server.QueryString("", file), reg::kOk);
    EXPECT_NE(file.find("CorvIPCnv.so"), std::string::npos);
    ASSERT_EQ(unregister_server(), com::S_OK);
    reg::Key gone;
    // The whole class key must be gone, not just its InprocServer32 subkey.
    EXPECT_NE(reg::Key::Open(reg::Root::ClassesRoot, key, gone), reg::kOk);

    // Unloaded: neither the class nor the entry is left.
    lib.reset();
    // Starts as S_OK, so a creation that failed without setting the code would be noticed.
    com::HRESULT hr = com::S_OK;
    EXPECT_FALSE(com::CreateInstance<IBaseFilter>(CLSID_CorvaneIPCnv, &hr));
    EXPECT_TRUE(com::Failed(hr));
    // Still true from the first walk, so it must be cleared before the list is searched again.
    listed = false;
    for (uint32_t i = 0; KisoMedia_EnumCategory(&media::CLSID_LegacyAmFilterCategory, i, &clsid, &merit, name,
                                                sizeof name, instance, sizeof instance) == com::S_OK;
         ++i)
        listed = listed || clsid == CLSID_CorvaneIPCnv;
    EXPECT_FALSE(listed);
}

}  // namespace
}  // namespace kiso::ipcnv

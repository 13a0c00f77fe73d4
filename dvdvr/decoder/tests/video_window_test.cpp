// The playback graph's picture window inside X windows of "another
// program", under an Xvfb server of the test's own: owner, position,
// showing and hiding, full screen and the combined overlay record as
// xwininfo and the renderer see them, and the playing picture in the owner.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>

#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/tests/fake_dvd_decoders.h"
#include "platform/media/overlay_mixer.h"
#include "platform/media/reference_filters.h"
#include "platform/testing/temp_home.h"
#include "platform/testing/xvfb_server.h"

namespace kiso::playback {
namespace {

using namespace com;
using namespace media;

// The video decoder class fills the first and third slots and the audio decoder the second; SetUp
// builds each test's graph from this set.
const DecoderClsids kVwKiso{CLSID_KisoVideoDecoder, CLSID_KisoAudioDecoder, CLSID_KisoVideoDecoder};
const std::string kVwCgop = std::string(SHARED_TEST_DATA) + "/ntsc_cgop.mpg";

// Runs the command through the shell and returns what it wrote to standard output. A failed start
// gives an empty string and the exit status is dropped, so callers judge success by the text. Long
// lines come in pieces of up to 511 characters and are joined again here.
std::string VwRun(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// What xwininfo says of a window and its children.
std::string VwInfo(const std::string& display, uint32_t window) {
    // Errors are merged into the text, so a failed expectation that prints the info also shows why
    // xwininfo could not answer.
    return VwRun("xwininfo -display " + display + " -children -stats -id " + std::to_string(window) + " 2>&1");
}

// Takes the id on the line after "1 child:" or "2 children:". A window without children has no
// such heading with a colon, so the search fails and 0, which is no window id, stands for "none".
uint32_t VwFirstChild(const std::string& info) {
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(child(?:ren)?:\s*\n\s*(0x[0-9a-f]+))"))) return 0;
    return static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
}

// The name goes into the pattern unescaped and the match is case-sensitive, so "Width" does not
// hit the "Border width" line. A missing field gives -99999, which no expected geometry contains,
// so the comparison fails instead of passing by chance.
int VwField(const std::string& info, const std::string& name) {
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(name + R"(:\s*(-?\d+))"))) return -99999;
    return std::stoi(m[1].str());
}

// {x, y, width, height} relative to the parent.
std::array<int, 4> VwGeometry(const std::string& info) {
    return {VwField(info, "Relative upper-left X"), VwField(info, "Relative upper-left Y"), VwField(info, "Width"),
            VwField(info, "Height")};
}

// The server reports this state when the window and its ancestors are all mapped. Empty text, as
// from a window that does not exist, also counts as not viewable.
bool VwViewable(const std::string& info) { return info.find("Map State: IsViewable") != std::string::npos; }

// Polls the condition on the calling thread every 5 ms. It is tested before the deadline, so a
// condition that already holds succeeds without a sleep, and the steady clock keeps changes of the
// system time out of the limit.
template <typename F>
bool VwWaitFor(F&& done, int seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class VideoWindowX11 : public ::testing::Test {
protected:
    // The environment is set before the graph is built, so whatever opens the display from there
    // on finds the test's server and not the user's. A skip or a failed assertion returns early,
    // leaving the graph and perhaps the connection null; TearDown still runs then.
    void SetUp() override {
        if (::access("/usr/bin/xwininfo", X_OK) != 0) GTEST_SKIP() << "no xwininfo (x11-utils)";
        server = std::make_unique<kiso::testing::XvfbServer>(home.path());
        if (server->display().empty()) GTEST_SKIP() << "no Xvfb";
        display = server->display();
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        ::setenv("SDL_AUDIODRIVER", "dummy", 1);
        kiso::playback::testing::RegisterFakeDvdDecoders();
        c = xcb_connect(display.c_str(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
        owner = MakeTopLevel(640, 480);
        graph = std::make_unique<CDecGraph>(kVwKiso);
        graph->SetRetryPauseMs(1);
        ASSERT_EQ(graph->Build(), S_OK);
    }
    // The graph goes first, while its owner windows and the server still exist; closing the
    // connection then destroys the windows made on it. The server itself ends later, with the
    // fixture's members. Both steps must cope with a SetUp that stopped halfway.
    void TearDown() override {
        graph.reset();
        if (c) xcb_disconnect(c);
        ::unsetenv("DISPLAY");
    }
    // Creates and maps a borderless window at the screen's origin and returns its id, which other
    // connections to the same server can use as a parent.
    uint32_t MakeTopLevel(uint16_t width, uint16_t height) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_map_window(c, w);
        // Requests are buffered and handled in order, so once this reply is back the window exists
        // and is mapped. Without the wait, the renderer or xwininfo, on connections of their own,
        // could ask for an id the server does not know yet. The reply belongs to the caller, hence
        // the free.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
        return w;
    }
    // Looks the renderer up by name on each call, since attaching and detaching an owner can
    // change what the graph holds. Null means no graph or no such filter.
    ComPtr<IBaseFilter> Renderer() {
        ComPtr<IBaseFilter> f;
        if (!graph->graph() || Failed(graph->graph()->FindFilterByName("VideoRender", f.put()))) return nullptr;
        return f;
    }
    ComPtr<IVideoWindow> Window() {
        ComPtr<IBaseFilter> f = Renderer();
        return f ? f.As<IVideoWindow>() : nullptr;
    }
    // The picture's window in `parent`, 0 when it has none.
    uint32_t Child(uint32_t parent) { return VwFirstChild(VwInfo(display, parent)); }
    // Gives an empty string when the parent has no child, which VwGeometry turns into -99999
    // values and VwViewable into false.
    std::string ChildInfo(uint32_t parent) {
        const uint32_t child = Child(parent);
        return child ? VwInfo(display, child) : std::string();
    }
    // ControlOverlay takes a pointer to non-const. The cast lets tests pass a record written in
    // place; the records used here are temporaries or elements of a non-const array.
    HRESULT Control(const OverlayControl& record) { return graph->ControlOverlay(const_cast<OverlayControl*>(&record)); }
    // Four copies of the fixture: more than the graph's samples hold, so
    // the worker reads while the picture plays.
    void PlayFileFromTheStart() {
        const std::string path = home.path() + "/four.mpg";
        {
            // The inner block closes both streams, so all four copies are written out before the
            // graph opens the file.
            std::ifstream in(kVwCgop, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), {});
            std::ofstream out(path, std::ios::binary);
            for (int i = 0; i < 4; ++i) out << bytes;
        }
        // The range is asked for after the index is ready, as it addresses positions in the whole
        // file. A failed assertion here ends this helper and not the calling test.
        ASSERT_EQ(graph->PlayFile(path), S_OK);
        ASSERT_TRUE(graph->WaitFileIndexed(20000));
        ASSERT_EQ(graph->PlayFileRange(0, 479, 1000), S_OK);
    }

    // Declared first and so destroyed last: the server works in this directory and must be gone
    // before it is removed.
    kiso::testing::TempHome home;
    std::unique_ptr<kiso::testing::XvfbServer> server;
    std::string display;
    xcb_connection_t* c = nullptr;
    uint32_t owner = 0;
    std::unique_ptr<CDecGraph> graph;
};

// Attached with a place, moved keeping size (flag 1) or place (flag 2),
// hidden and shown again.
TEST_F(VideoWindowX11, OwnerPositionAndVisibility) {
    ASSERT_EQ(graph->SetOverlayOwner(owner, 10, 20, 320, 240), S_OK);
    std::string info = ChildInfo(owner);
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(VwGeometry(info), (std::array<int, 4>{10, 20, 320, 240})) << info;
    // Each row starts from the state the row before left. The 999 values are those the flag tells
    // the graph to ignore: with flag 1 the size stays 320 by 240, with flag 2 the place stays (30,
    // 40), and with 0 all four numbers count.
    struct Move {
        std::array<int32_t, 5> call;  // x, y, width, height, flags
        std::array<int, 4> expect;
    } moves[] = {{{30, 40, 999, 999, 1}, {30, 40, 320, 240}},
                 {{999, 999, 200, 100, 2}, {30, 40, 200, 100}},
                 {{0, 0, 640, 480, 0}, {0, 0, 640, 480}}};
    for (const Move& m : moves) {
        SCOPED_TRACE(m.call[4]);
        ASSERT_EQ(graph->SetOverlayPosition(m.call[0], m.call[1], m.call[2], m.call[3], m.call[4]), S_OK);
        info = ChildInfo(owner);
        EXPECT_EQ(VwGeometry(info), m.expect) << info;
    }
    ASSERT_EQ(graph->ShowOverlay(false), S_OK);
    // An unmapped window is still listed among its parent's children, so this reads the map state
    // of the same window and not its absence.
    EXPECT_FALSE(VwViewable(ChildInfo(owner)));
    ASSERT_EQ(graph->ShowOverlay(true), S_OK);
    EXPECT_TRUE(VwViewable(ChildInfo(owner)));
    ASSERT_EQ(graph->SetOverlayOwner(0, 0, 0, 0, 0), S_OK);
    EXPECT_EQ(Child(owner), 0u) << "detached";
    EXPECT_EQ(graph->ShowOverlay(true), -1) << "no window without the path";
}

// Full screen moves the picture to the full-screen owner; a second entry
// keeps the windowed state saved by the first, so leaving restores the
// window at (0, 0) with its size and styles.
TEST_F(VideoWindowX11, FullScreenEntersTwiceAndLeavesToTheWindow) {
    const uint32_t screen_owner = MakeTopLevel(800, 600);
    ASSERT_EQ(graph->SetOverlayOwner(owner, 10, 20, 320, 240), S_OK);
    ComPtr<IVideoWindow> window = Window();
    ASSERT_TRUE(window);
    // Distinctive styles make the later steps tell a restored value from a default. The extended
    // style becomes 0x20381.
    ASSERT_EQ(window->put_WindowStyle(0x16CF0000), S_OK);
    ASSERT_EQ(window->put_WindowStyleEx(0x20301 | 0x80), S_OK);
    void* full = reinterpret_cast<void*>(static_cast<uintptr_t>(screen_owner));
    // One call and the state expected after it. By the table, mode 1 enters, 0 leaves, 3 toggles,
    // 2 answers 0 or 1 without a change, and 4 gives -1 and changes nothing. In full screen the
    // style is 0x16CF0000 & 0xFF3BFFFF = 0x160B0000 and the extended style 0x88. Had the second
    // entry saved its own state, the following mode 0 would bring back those values instead of
    // 0x16CF0000 and 0x20381.
    struct Step {
        int32_t mode;
        void* owner;
        HRESULT result;
        uint32_t parent;
        int32_t style, style_ex;
    } steps[] = {
        {2, nullptr, 0, owner, 0x16CF0000, 0x20381},
        {1, full, S_OK, screen_owner, static_cast<int32_t>(0x16CF0000u & 0xFF3BFFFFu), 0x80 | 0x8},
        {1, full, S_OK, screen_owner, static_cast<int32_t>(0x16CF0000u & 0xFF3BFFFFu), 0x80 | 0x8},
        {2, nullptr, 1, screen_owner, static_cast<int32_t>(0x16CF0000u & 0xFF3BFFFFu), 0x80 | 0x8},
        {0, nullptr, S_OK, owner, 0x16CF0000, 0x20381},
        {2, nullptr, 0, owner, 0x16CF0000, 0x20381},
        {3, full, S_OK, screen_owner, static_cast<int32_t>(0x16CF0000u & 0xFF3BFFFFu), 0x80 | 0x8},
        {3, nullptr, S_OK, owner, 0x16CF0000, 0x20381},
        {4, nullptr, -1, owner, 0x16CF0000, 0x20381},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(graph->SetFullScreen(s.mode, s.owner), s.result);
        // The getters' results are not checked; the zeros they start from match no expected value,
        // so a getter that writes nothing fails the comparison.
        intptr_t now_owner = 0;
        int32_t style = 0, style_ex = 0;
        window->get_Owner(&now_owner);
        window->get_WindowStyle(&style);
        window->get_WindowStyleEx(&style_ex);
        EXPECT_EQ(static_cast<uint32_t>(now_owner), s.parent);
        EXPECT_EQ(style, s.style);
        EXPECT_EQ(style_ex, s.style_ex);
        EXPECT_NE(Child(s.parent), 0u);
    }
    // Back in the window at (0, 0), of the size it had before the first entry.
    EXPECT_EQ(VwGeometry(ChildInfo(owner)), (std::array<int, 4>{0, 0, 320, 240}));
    EXPECT_EQ(Child(screen_owner), 0u);
}

// Each part of the overlay record by its flag, in the record's order;
// detaching while a file plays is refused and changes nothing.
TEST_F(VideoWindowX11, OverlayRecordAppliesEachFlaggedPart) {
    ASSERT_EQ(Control({kOverlayOwner, owner}), S_OK);
    ComPtr<IVideoWindow> window = Window();
    ASSERT_TRUE(window);
    ComPtr<IBasicVideo> basic = Renderer().As<IBasicVideo>();
    // The aspect mode is read from the mixer's first input, since the window interfaces used here
    // do not report it.
    ComPtr<IMixerPinConfig> input0 =
        FindPinByName(graph->overlay_mixer(), "Input0", PinDirection::Input).As<IMixerPinConfig>();
    ASSERT_TRUE(basic && input0);
    // Reads one property by name as a 32-bit number. An unknown name, or a getter that writes
    // nothing, leaves -7, which no case expects. For owner and drain the comma runs the getter
    // first and then narrows the handle, which fits because X ids are 32 bits wide.
    auto read = [&](const char* what) {
        int32_t v = -7;
        intptr_t p = -7;
        const std::string w = what;
        if (w == "owner") window->get_Owner(&p), v = static_cast<int32_t>(p);
        if (w == "drain") window->get_MessageDrain(&p), v = static_cast<int32_t>(p);
        if (w == "style") window->get_WindowStyle(&v);
        if (w == "styleEx") window->get_WindowStyleEx(&v);
        if (w == "autoShow") window->get_AutoShow(&v);
        if (w == "fullScreen") window->get_FullScreenMode(&v);
        if (w == "cursorHidden") window->IsCursorHidden(&v);
        if (w == "aspectMode") input0->GetAspectRatioMode(&v);
        if (w == "state") window->get_WindowState(&v);
        return v;
    };
    EXPECT_EQ(read("owner"), static_cast<int32_t>(owner));
    EXPECT_EQ(read("drain"), static_cast<int32_t>(owner));
    EXPECT_EQ(read("style"), kWsChildClipSiblings);
    EXPECT_EQ(read("autoShow"), 0);

    // The cases run in order on one graph and build on each other: the last one shows the window
    // again, which the viewable check after the loop needs. Flags set to "on" read back as -1, the
    // COM form of true.
    struct Case {
        const char* what;
        OverlayControl record;
        const char* field;
        int32_t expect;
    } cases[] = {
        {"style", {kOverlayStyle, 0, 0, 0, 0x12340000}, "style", 0x12340000},
        {"extended style", {kOverlayStyleEx, 0, 0, 0, 0, 0x200}, "styleEx", 0x200},
        {"letter box", {kOverlayDest, 0, 0, kOverlayLetterBox, 0, 0, {5, 6, 104, 205}}, "aspectMode",
         AM_ARMODE_LETTER_BOX},
        {"stretched", {kOverlayDest, 0, 0, 0, 0, 0, {5, 6, 104, 205}}, "aspectMode", AM_ARMODE_STRETCHED},
        {"options on", {kOverlayOptions, 0, 0, kOverlayFullScreen | kOverlayHideCursor | kOverlayAutoShow},
         "fullScreen", -1},
        {"cursor", {kOverlayOptions, 0, 0, kOverlayHideCursor}, "cursorHidden", -1},
        {"options off", {kOverlayOptions, 0, 0, 0}, "autoShow", 0},
        {"hidden", {kOverlayState, 0, SW_HIDE}, "state", SW_HIDE},
        {"shown", {kOverlayState, 0, SW_SHOW}, "state", SW_SHOW},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(Control(k.record), S_OK);
        EXPECT_EQ(read(k.field), k.expect);
    }
    // The right and bottom edges belong to the destination: 104 - 5 + 1 = 100 wide and 205 - 6 + 1
    // = 200 high.
    EXPECT_EQ(VwGeometry(ChildInfo(owner)), (std::array<int, 4>{5, 6, 100, 200})) << "inclusive rectangle";
    EXPECT_TRUE(VwViewable(ChildInfo(owner)));
    ASSERT_EQ(Control({kOverlaySource, 0, 0, 0, 0, 0, {}, {8, 16, 328, 256}}), S_OK);
    Rect source;
    ASSERT_EQ(basic->GetSourcePosition(&source), S_OK);
    // The source rectangle leaves its right and bottom edges out, unlike the destination: 328 - 8
    // = 320 and 256 - 16 = 240. It reads back as place and size.
    EXPECT_EQ(source, (Rect{8, 16, 320, 240}));
    ASSERT_EQ(Control({kOverlayOptions, 0, 0, kOverlayAutoShow}), S_OK);
    EXPECT_EQ(read("autoShow"), -1);
    ASSERT_EQ(Control({kOverlayOwner, owner}), S_OK);
    EXPECT_EQ(read("autoShow"), -1) << "attaching gives the remembered auto-show";

    PlayFileFromTheStart();
    // The refusal below depends on the playing state, so the test waits until the graph reports
    // it.
    ASSERT_TRUE(VwWaitFor([&] { return graph->IsPlaying(); }));
    EXPECT_EQ(Control({kOverlayOwner, 0}), static_cast<HRESULT>(0x87780024));
    EXPECT_TRUE(graph->HasVideoPath());
    EXPECT_NE(Child(owner), 0u);
    ASSERT_EQ(graph->Stop(), S_OK);
    // The same record that was refused during playback is accepted once the graph has stopped.
    EXPECT_EQ(Control({kOverlayOwner, 0}), S_OK);
    EXPECT_FALSE(graph->HasVideoPath());
    EXPECT_FALSE(VwViewable(ChildInfo(owner))) << "hidden (the test still holds the renderer)";
}

// A playing file shows in the owner: what the server has there is the
// moving test picture, not the black of an empty window.
TEST_F(VideoWindowX11, PlayingPictureShowsInTheOwner) {
    if (::access("/usr/bin/import", X_OK) != 0) GTEST_SKIP() << "no ImageMagick import";
    ASSERT_EQ(graph->SetOverlayOwner(owner, 0, 0, 640, 480), S_OK);
    ASSERT_EQ(graph->ShowOverlay(true), S_OK);
    PlayFileFromTheStart();
    ComPtr<IQualProp> stats = Renderer().As<IQualProp>();
    ASSERT_TRUE(stats);
    // Waiting for more than ten drawn frames makes sure the grab below finds decoded pictures and
    // not the first moments of an empty window.
    ASSERT_TRUE(VwWaitFor([&] {
        int32_t drawn = 0;
        stats->get_FramesDrawn(&drawn);
        return drawn > 10;
    }));
    // The test picture has many colours: a spread of grey levels far from 0.
    const std::string deviation = VwRun("import -display " + display + " -window " + std::to_string(owner) +
                                        " -colorspace gray -format '%[fx:standard_deviation]' info:- 2>/dev/null");
    // The command's error output is discarded, so empty text is the sign that the grab failed.
    ASSERT_FALSE(deviation.empty());
    // The deviation is on a scale where full intensity is 1. An evenly black window gives 0, and
    // text that is no number also reads as 0, so both fail.
    EXPECT_GT(std::atof(deviation.c_str()), 0.1) << deviation;
    graph->Stop();
}

}  // namespace
}  // namespace kiso::playback

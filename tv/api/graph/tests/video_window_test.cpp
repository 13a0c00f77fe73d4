// The graph's video window inside an X window of another program, under an
// Xvfb server of the test's own: owner, position, hiding and showing as
// xwininfo sees them.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <poll.h>
#include <regex>
#include <string>

#include "platform/process/spawn.h"
#include "platform/testing/temp_home.h"
#include "tv/api/graph/tests/graph_doubles.h"
#include "platform/testing/xvfb_server.h"

namespace kiso::tvapi {
namespace {

using namespace com;

// What xwininfo prints for a window and its children.
std::string Xwininfo(const std::string& display, uint32_t window) {
    char command[128];
    std::snprintf(command, sizeof command, "xwininfo -display %s -children -stats -id %u 2>&1", display.c_str(),
                  static_cast<unsigned>(window));
    std::string out;
    if (FILE* p = ::popen(command, "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// The first child's id in xwininfo's listing, 0 when there is none.
uint32_t FirstChild(const std::string& info) {
    std::smatch m;
    if (!std::regex_search(info, m, std::regex(R"(child(?:ren)?:\s*\n\s*(0x[0-9a-f]+))"))) return 0;
    return static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16));
}

bool Has(const std::string& info, const std::string& pattern) { return std::regex_search(info, std::regex(pattern)); }

TEST(VideoWindowX11, OwnerPositionHideAndShowAsXwininfoSeesThem) {
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::access("/usr/bin/xwininfo", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb or xwininfo (xvfb, x11-utils)";
    kiso::testing::TempHome home;
    kiso::testing::XvfbServer server(home.path());
    if (server.display().empty()) GTEST_SKIP() << "Xvfb did not start";
    const char* old_display = std::getenv("DISPLAY");
    const std::string kept = old_display ? old_display : "";
    ::setenv("DISPLAY", server.display().c_str(), 1);

    // The owner: a 640 × 480 top-level window of "another program".
    xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t owner = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, 0, 0, 640, 480, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(c, owner);
    // A round trip: the server has made and mapped it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));

    {
        clock::FakeClock clock;
        graph_doubles::ToolkitGraph graph(clock);
        ASSERT_EQ(S_OK, graph.CreateGraph());
        ComPtr<media::IBaseFilter> renderer;
        ASSERT_EQ(S_OK, graph.CreateFilter(media::CLSID_VideoMixingRenderer, &renderer));
        ASSERT_EQ(S_OK, graph.AddFilter(renderer.get(), kVideoRendererName));
        auto video = renderer.As<media::IVideoWindow>();

        // Owned: a child covering the owner, the child style, the owner as drain.
        ASSERT_EQ(S_OK, graph.SetVideoOwner(owner));
        std::string info = Xwininfo(server.display(), owner);
        const uint32_t child = FirstChild(info);
        ASSERT_NE(child, 0u) << info;
        EXPECT_TRUE(Has(info, R"(1 child:)")) << info;
        std::string mine = Xwininfo(server.display(), child);
        EXPECT_TRUE(Has(mine, R"(Width: 640\b)")) << mine;
        EXPECT_TRUE(Has(mine, R"(Height: 480\b)")) << mine;
        EXPECT_TRUE(Has(mine, R"(Map State: IsViewable)")) << mine;
        int32_t style = 0;
        intptr_t drain = 0;
        EXPECT_EQ(S_OK, video->get_WindowStyle(&style));
        EXPECT_EQ(style, kVideoChildStyle);
        EXPECT_EQ(S_OK, video->get_MessageDrain(&drain));
        EXPECT_EQ(drain, static_cast<intptr_t>(owner));

        // Position: left, top, right, bottom read as x, y, width, height.
        const media::RECT where{10, 20, 320, 240};
        ASSERT_EQ(S_OK, graph.SetVideoPosition(&where));
        mine = Xwininfo(server.display(), child);
        EXPECT_TRUE(Has(mine, R"(Relative upper-left X:\s+10\b)")) << mine;
        EXPECT_TRUE(Has(mine, R"(Relative upper-left Y:\s+20\b)")) << mine;
        EXPECT_TRUE(Has(mine, R"(Width: 320\b)")) << mine;
        EXPECT_TRUE(Has(mine, R"(Height: 240\b)")) << mine;
        EXPECT_EQ(E_POINTER, graph.SetVideoPosition(nullptr));

        ASSERT_EQ(S_OK, graph.ShowVideo(0));
        EXPECT_TRUE(Has(Xwininfo(server.display(), child), R"(Map State: IsUnMapped)"));
        ASSERT_EQ(S_OK, graph.ShowVideo(1));
        EXPECT_TRUE(Has(Xwininfo(server.display(), child), R"(Map State: IsViewable)"));

        // Let go of the owner: the child goes with it.
        ASSERT_EQ(S_OK, graph.SetVideoOwner(0));
        EXPECT_TRUE(Has(Xwininfo(server.display(), owner), R"(0 children\.)"));
        // An owner that does not exist is refused.
        EXPECT_EQ(E_INVALIDARG, graph.SetVideoOwner(0x7FFFFF));
    }
    xcb_disconnect(c);
    if (old_display) ::setenv("DISPLAY", kept.c_str(), 1);
    else ::unsetenv("DISPLAY");
}

}  // namespace
}  // namespace kiso::tvapi

// TileWall.so as a caller loads it: every MC call is there; without a
// running preview, and for the calls without a function, they fail.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "tv/tilewall.h"

namespace {

// Without the variable the library is looked for in the current directory.
std::string TileWallSoPath() {
    const char* bin = std::getenv("KISO_TEST_BIN");
    return std::string(bin ? bin : ".") + "/TileWall.so";
}

// Fn comes from decltype of the header's declaration, so each call uses the declared signature.
template <typename Fn>
Fn TileWallSymbol(void* lib, const char* name) {
    return reinterpret_cast<Fn>(::dlsym(lib, name));
}

// A refused MCStart leaves nothing running, so the calls after it still meet the idle state.
TEST(TileWallLibrary, ExportsAnswerFailureWhenNotRunning) {
    // RTLD_NOW resolves undefined functions at load time, so a missing dependency fails here with
    // a dlerror text and not at a later call.
    void* lib = ::dlopen(TileWallSoPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    const char* names[] = {"MCStart", "MCStop", "MCChangeDisplayType", "MCSetChannelList", "MCSetNextInterval",
                           "MCSetBackgroundColor", "MCAdjustView", "MCRelayMessage", "MCMove", "MCPause",
                           "MCSetAnimate", "MCSetBackgroundImageFromFile", "MCSetBackgroundImageFromResource",
                           "MCSetBorder", "MCSwitchToFullScreen", "MCSwitchToWindow"};
    for (const char* n : names) EXPECT_NE(::dlsym(lib, n), nullptr) << n;
    // E_FAIL as a signed value; the cast makes it negative like the int32_t results.
    const int32_t fail = static_cast<int32_t>(0x80004005u);

    EXPECT_EQ(TileWallSymbol<decltype(&MCStart)>(lib, "MCStart")(nullptr), fail);
    // A zeroed block carries no handle, window or channels.
    MCSTART_BLOCK block{};
    EXPECT_EQ(TileWallSymbol<decltype(&MCStart)>(lib, "MCStart")(&block), fail);
    EXPECT_EQ(TileWallSymbol<decltype(&MCStop)>(lib, "MCStop")(), fail);
    EXPECT_EQ(TileWallSymbol<decltype(&MCChangeDisplayType)>(lib, "MCChangeDisplayType")(0x10003), fail);
    EXPECT_EQ(TileWallSymbol<decltype(&MCSetBackgroundColor)>(lib, "MCSetBackgroundColor")(0), fail);
    // The relay answers with a message result, so idle is 0 here and not the failure code.
    EXPECT_EQ(TileWallSymbol<decltype(&MCRelayMessage)>(lib, "MCRelayMessage")(1, 15, 0, 0), 0);
    EXPECT_EQ(TileWallSymbol<decltype(&MCMove)>(lib, "MCMove")(1), fail);
    EXPECT_EQ(TileWallSymbol<decltype(&MCSetBorder)>(lib, "MCSetBorder")(1, 2, 3), fail);
    EXPECT_EQ(TileWallSymbol<decltype(&MCSwitchToWindow)>(lib, "MCSwitchToWindow")(), fail);
    ::dlclose(lib);
}

}  // namespace

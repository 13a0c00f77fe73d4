#include "tv/app/preview_libraries.h"

namespace kiso::tvapp {

namespace {

TileWallCalls g_no_tile_wall;
GuideViewCalls g_no_guide_view;
TileWallCalls* g_tile_wall = nullptr;
GuideViewCalls* g_guide_view = nullptr;

}  // namespace

// Without the library every call fails.
int32_t TileWallCalls::MCStart(const TileStartBlock&) { return kTileFail; }
int32_t TileWallCalls::MCStop() { return kTileFail; }
int32_t TileWallCalls::MCSetBackgroundColor(uint32_t) { return kTileFail; }
int32_t TileWallCalls::MCSetChannelList(int32_t, const TileChannel*) { return kTileFail; }
int32_t TileWallCalls::MCChangeDisplayType(int32_t) { return kTileFail; }
int32_t TileWallCalls::MCAdjustView() { return kTileFail; }
int32_t TileWallCalls::MCSetNextInterval(int32_t) { return kTileFail; }
int32_t TileWallCalls::MCRelayMessage(TVAPI_HWND, uint32_t, msg::WParam, msg::LParam) { return kTileFail; }
int32_t TileWallCalls::MCSetBackgroundImageFromResource(int32_t, int32_t) { return kTileFail; }
int32_t TileWallCalls::MCSetBackgroundImageFromFile(const char*) { return kTileFail; }

int32_t GuideViewCalls::PVStart(const ThumbViewBlock&) { return kTileFail; }
int32_t GuideViewCalls::PVStop() { return kTileFail; }
int32_t GuideViewCalls::PVChangeDisplayType(int32_t) { return kTileFail; }
int32_t GuideViewCalls::PVSetNextInterval(int32_t) { return kTileFail; }
int32_t GuideViewCalls::PVAdjustView() { return kTileFail; }
int32_t GuideViewCalls::PVRelayMessage(TVAPI_HWND, uint32_t, msg::WParam, msg::LParam) { return kTileFail; }

TileWallCalls& TileWall() { return g_tile_wall ? *g_tile_wall : g_no_tile_wall; }
GuideViewCalls& GuideView() { return g_guide_view ? *g_guide_view : g_no_guide_view; }
void SetTileWall(TileWallCalls* calls) { g_tile_wall = calls; }
void SetGuideView(GuideViewCalls* calls) { g_guide_view = calls; }

}  // namespace kiso::tvapp

/*
 * Drives the engine's tile wall from a start block and a channel list kept between runs.
 * StoreChannelList and ChangeDisplayType prepare a start; Start then fills in the shared engine
 * state, opens the surface and starts the wall on it, and Stop undoes this in reverse. Calls for a
 * running wall first check the engine's mode and answer 0 outside tile mode, except
 * ChangeDisplayType.
 */
#include "tv/app/tile_view.h"

#include "tv/app/settings_store.h"

namespace kiso::tvapp {

CTileView::CTileView() {
    block_.windowed = 1;
    block_.display_type = 0;
    block_.live_update = CSettingsStore::IsAnimationOn();
    block_.interval_ms = 1000;
    block_.notify_message = WM_KISO_TILE_NOTIFY;
}

int CTileView::Start() {
    const EngineState& s = State();
    block_.handle = s.handle;
    block_.view_window = s.owner_window;
    block_.notify_window = s.notify_window;
    if (channels_.empty()) return 0;
    // The block only borrows the vector's storage, so count and pointer are taken anew at each
    // start.
    block_.channel_count = static_cast<int32_t>(channels_.size());
    block_.channels = channels_.data();
    TVAPI_SURF_FORMAT format{};
    if (!Ok(InitTVSurf(s.handle, &format))) return 0;
    block_.format = format;
    bool started = Ok(StartTVSurf(s.handle)) && Ok(SetInputMode(s.handle, 0));
    // The wall's calls report success as 0, the reverse of this class's own answers.
    if (started && TileWall().MCStart(block_) == 0) {
        // A refused background colour counts as a failed start: the wall is stopped, then the
        // surface is closed.
        if (TileWall().MCSetBackgroundColor(0) == 0) return 1;
        TileWall().MCStop();
    }
    // The surface does not stay open behind a failed start.
    StopTVSurf(s.handle);
    CloseTVSurf(s.handle);
    return 0;
}

int CTileView::Stop() {
    if (!InTiles()) return 0;
    TVAPI_CONTEXT h = State().handle;
    if (TileWall().MCStop() != 0) return 0;
    if (!Ok(StopTVSurf(h))) return 0;
    return Ok(CloseTVSurf(h)) ? 1 : 0;
}

int CTileView::StoreChannelList(const TileChannel* pairs, int count) {
    if (!pairs || count <= 0) {
        channels_.clear();
        return 0;
    }
    channels_.assign(pairs, pairs + count);
    return 1;
}

// Goes to the running wall only; the next Start still uses the stored list.
int CTileView::SetChannelList(const TileChannel* pairs, int count) {
    if (!InTiles()) return 0;
    return TileWall().MCSetChannelList(count, pairs) == 0 ? 1 : 0;
}

int CTileView::ChangeDisplayType(int type) {
    // Kept even outside tile mode, so the next Start uses it.
    block_.display_type = type;
    if (!InTiles()) return 1;
    return TileWall().MCChangeDisplayType(type) == 0 ? 1 : 0;
}

int CTileView::AdjustView() { return InTiles() && TileWall().MCAdjustView() == 0 ? 1 : 0; }

int CTileView::SetNextInterval(int ms) { return InTiles() && TileWall().MCSetNextInterval(ms) == 0 ? 1 : 0; }

int CTileView::RelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam) {
    return InTiles() && TileWall().MCRelayMessage(window, message, wparam, lparam) == 0 ? 1 : 0;
}

int CTileView::SetBackgroundImageFromResource(int a, int b) {
    return TileWall().MCSetBackgroundImageFromResource(a, b) == 0 ? 1 : 0;
}

int CTileView::SetBackgroundImageFromFile(const char* file) {
    return TileWall().MCSetBackgroundImageFromFile(file) == 0 ? 1 : 0;
}

}  // namespace kiso::tvapp

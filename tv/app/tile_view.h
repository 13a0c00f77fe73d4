// CTileView: the multi-channel tiled preview on the engine's tiled surface.
#pragma once

#include <vector>

#include "tv/app/engine_interfaces.h"
#include "tv/app/engine_state.h"
#include "tv/app/preview_libraries.h"

namespace kiso::tvapp {

class CTileView : public ITileView, public CTVApiBase {
public:
    CTileView();

    int TileUnnamed1(int, int) override { return 1; }
    int Start() override;
    int Stop() override;
    int AdjustView() override;
    int TileUnnamed2(int, int) override { return 0; }
    int SetBackgroundImageFromResource(int a, int b) override;
    int SetBackgroundImageFromFile(const char* file) override;
    int ChangeDisplayType(int type) override;
    int SetNextInterval(int ms) override;

    // Keeps a copy of the list; 0 (nothing kept) for none.
    int StoreChannelList(const TileChannel* pairs, int count);
    int SetChannelList(const TileChannel* pairs, int count);
    int RelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam);

    const TileStartBlock& Block() const { return block_; }

private:
    static bool InTiles() { return State().mode == kEngineTiles; }

    TileStartBlock block_;
    std::vector<TileChannel> channels_;
};

}  // namespace kiso::tvapp

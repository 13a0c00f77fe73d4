// The two preview libraries the engine classes drive: the tiled
// multi-channel preview (the MC calls) and the programme-view library that
// draws the recordings thumbnail view (the PV calls). Each is reached
// through an interface: the tiled preview binds once it is built, and the
// programme-view library is not part of the suite, so by default neither is
// there and every call fails. Tests put recording fakes in place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dynlib/dynlib.h"
#include "platform/msg/message.h"
#include "tv/kisoapi.h"
#include "tv/tilewall.h"

namespace kiso::tvapp {

// One channel of the tiled preview: {display channel, tuning channel}.
struct TileChannel {
    int32_t display = 0;
    int32_t tuning = 0;
};
static_assert(sizeof(TileChannel) == 8);

// The block the tiled preview starts with.
struct TileStartBlock {
    TVAPI_CONTEXT handle = nullptr;
    TVAPI_SURF_FORMAT format{};
    TVAPI_HWND view_window = 0;
    int32_t windowed = 1;
    int32_t display_type = 0;
    int32_t live_update = 0;
    int32_t interval_ms = 1000;
    TVAPI_HWND notify_window = 0;
    uint32_t notify_message = 0;
    int32_t channel_count = 0;
    const TileChannel* channels = nullptr;
    int32_t tail[4] = {0, 2, 1, 0};
};

// Results of the MC calls are COM-style: 0 success.
inline constexpr int32_t kTileFail = static_cast<int32_t>(0x80004005u);

class TileWallCalls {
public:
    virtual ~TileWallCalls() = default;
    virtual int32_t MCStart(const TileStartBlock& block);
    virtual int32_t MCStop();
    virtual int32_t MCSetBackgroundColor(uint32_t color);
    virtual int32_t MCSetChannelList(int32_t count, const TileChannel* pairs);
    virtual int32_t MCChangeDisplayType(int32_t type);
    virtual int32_t MCAdjustView();
    virtual int32_t MCSetNextInterval(int32_t ms);
    virtual int32_t MCRelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam);
    virtual int32_t MCSetBackgroundImageFromResource(int32_t a, int32_t b);
    virtual int32_t MCSetBackgroundImageFromFile(const char* file);
};

// The tiled preview library TileWall.so, looked for beside the program at
// the first call; without it (or without one of its calls) every call
// fails. The program's main puts it in place.
class TileWallLibrary final : public TileWallCalls {
public:
    explicit TileWallLibrary(std::string name = "TileWall.so");
    ~TileWallLibrary() override;
    TileWallLibrary(const TileWallLibrary&) = delete;
    TileWallLibrary& operator=(const TileWallLibrary&) = delete;

    int32_t MCStart(const TileStartBlock& block) override;
    int32_t MCStop() override;
    int32_t MCSetBackgroundColor(uint32_t color) override;
    int32_t MCSetChannelList(int32_t count, const TileChannel* pairs) override;
    int32_t MCChangeDisplayType(int32_t type) override;
    int32_t MCAdjustView() override;
    int32_t MCSetNextInterval(int32_t ms) override;
    int32_t MCRelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam) override;
    int32_t MCSetBackgroundImageFromResource(int32_t a, int32_t b) override;
    int32_t MCSetBackgroundImageFromFile(const char* file) override;

private:
    struct Exports;
    // The library's calls, or null when it cannot be loaded.
    const Exports* Bound();

    std::string name_;
    bool tried_ = false;
    dynlib::Library library_;
    std::unique_ptr<Exports> exports_;
};

// The start block as the library takes it, the channels in `pairs` (which
// must outlive the call). The viewer relays its view window's messages
// itself, so the library does not filter them.
MCSTART_BLOCK ToTileWallBlock(const TileStartBlock& block, std::vector<MC_CHANNEL_PAIR>& pairs);

// One recordings-list entry as the thumbnail view receives it (the first
// 276 bytes of the list entry).
struct ThumbItem {
    int32_t index = 0;
    char thumbnail_name[260] = {};
    int32_t thumbnails = 0;
    int32_t interval = 1500;
    void* owner = nullptr;
};

class CFilePlay;
// Fills the buffer with the next entry; a null buffer rewinds.
using ThumbFeed = int (*)(ThumbItem* buffer, void* context);

// The block the thumbnail view starts with.
struct ThumbViewBlock {
    TVAPI_HWND owner_window = 0;
    int32_t one = 1;
    int32_t display_type = 0x10004;
    int32_t interval_ms = 1;
    TVAPI_HWND notify_window = 0;
    uint32_t notify_message = 0;
    int32_t fixed[4] = {0, 1, 1, 0};
    ThumbFeed feed = nullptr;
    void* context = nullptr;
};

class GuideViewCalls {
public:
    virtual ~GuideViewCalls() = default;
    virtual int32_t PVStart(const ThumbViewBlock& block);
    virtual int32_t PVStop();
    virtual int32_t PVChangeDisplayType(int32_t type);
    virtual int32_t PVSetNextInterval(int32_t ms);
    virtual int32_t PVAdjustView();
    virtual int32_t PVRelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam, msg::LParam lparam);
};

// The libraries in use (never null); a test puts its own in place and
// passes null to go back to none.
TileWallCalls& TileWall();
GuideViewCalls& GuideView();
void SetTileWall(TileWallCalls* calls);
void SetGuideView(GuideViewCalls* calls);

}  // namespace kiso::tvapp

/*
 * Routes the viewer's preview calls to whichever object is installed, and to a fallback whose
 * methods all return kTileFail when there is none. TileWallLibrary is the implementation backed by
 * a shared library: its methods first go through Bound(), which loads the library once and
 * resolves its functions, then convert the arguments to the library's own types and forward them.
 * The thumbnail view has only the failing base class here, so it does nothing until SetGuideView
 * installs an object. The installed pointers are plain globals without locking or ownership.
 */
#include "tv/app/preview_libraries.h"

namespace kiso::tvapp {

namespace {

// Instances of the base classes themselves, so the accessors below can return a reference even
// when nothing is installed.
TileWallCalls g_no_tile_wall;
GuideViewCalls g_no_guide_view;
// Not owned: an installed object must stay alive until another one, or null, is set in its place.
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

// The types come from the declarations in tilewall.h through decltype, which does not evaluate its
// operand, so naming the functions here does not link the program against the library.
struct TileWallLibrary::Exports {
    decltype(&::MCStart) start = nullptr;
    decltype(&::MCStop) stop = nullptr;
    decltype(&::MCSetBackgroundColor) background_color = nullptr;
    decltype(&::MCSetChannelList) channel_list = nullptr;
    decltype(&::MCChangeDisplayType) display_type = nullptr;
    decltype(&::MCAdjustView) adjust_view = nullptr;
    decltype(&::MCSetNextInterval) next_interval = nullptr;
    decltype(&::MCRelayMessage) relay = nullptr;
    decltype(&::MCSetBackgroundImageFromResource) image_from_resource = nullptr;
    decltype(&::MCSetBackgroundImageFromFile) image_from_file = nullptr;

    // Stops at the first function that cannot be resolved and leaves the later pointers null, so a
    // table for which this returned false must not be used.
    bool Bind(const dynlib::Library& lib) {
        using dynlib::Result;
        return lib.Function("MCStart", start) == Result::Ok && lib.Function("MCStop", stop) == Result::Ok &&
               lib.Function("MCSetBackgroundColor", background_color) == Result::Ok &&
               lib.Function("MCSetChannelList", channel_list) == Result::Ok &&
               lib.Function("MCChangeDisplayType", display_type) == Result::Ok &&
               lib.Function("MCAdjustView", adjust_view) == Result::Ok &&
               lib.Function("MCSetNextInterval", next_interval) == Result::Ok &&
               lib.Function("MCRelayMessage", relay) == Result::Ok &&
               lib.Function("MCSetBackgroundImageFromResource", image_from_resource) == Result::Ok &&
               lib.Function("MCSetBackgroundImageFromFile", image_from_file) == Result::Ok;
    }
};

TileWallLibrary::TileWallLibrary(std::string name) : name_(std::move(name)) {}
// Defined here because unique_ptr needs the complete Exports type to delete it, and the header
// only declares that type.
TileWallLibrary::~TileWallLibrary() = default;

// Null means the call must fail with kTileFail; a non-null table has every pointer resolved, so
// the methods call through it without further checks.
const TileWallLibrary::Exports* TileWallLibrary::Bound() {
    if (!tried_) {
        // Set before the attempt, so a failure is remembered too: later calls fail at once, and a
        // library that turns up afterwards is not picked up by this object.
        tried_ = true;
        auto exports = std::make_unique<Exports>();
        if (library_.Open(name_) == dynlib::Result::Ok && exports->Bind(library_)) exports_ = std::move(exports);
    }
    return exports_.get();
}

// The returned block points into pairs, so the vector must not be changed either until the
// library's start call has returned.
MCSTART_BLOCK ToTileWallBlock(const TileStartBlock& block, std::vector<MC_CHANNEL_PAIR>& pairs) {
    pairs.clear();
    if (block.channels)
        for (int32_t i = 0; i < block.channel_count; ++i)
            pairs.push_back({block.channels[i].display, block.channels[i].tuning});
    MCSTART_BLOCK b{};
    b.handle = block.handle;
    b.stillFormat = block.format;
    b.viewWindow = block.view_window;
    b.windowed = block.windowed;
    b.displayType = static_cast<uint32_t>(block.display_type);
    b.liveUpdate = block.live_update;
    b.intervalMs = block.interval_ms;
    b.notifyWindow = block.notify_window;
    b.notifyMessage = block.notify_message;
    b.channelCount = block.channel_count;
    // An empty vector's data() need not be null, so null is passed explicitly; channelCount still
    // goes across as the caller gave it.
    b.channels = pairs.empty() ? nullptr : pairs.data();
    b.subclass = 0;
    return b;
}

int32_t TileWallLibrary::MCStart(const TileStartBlock& block) {
    const Exports* e = Bound();
    if (!e) return kTileFail;
    // Declared outside the conversion so that the channel array b points to lives through the
    // start call.
    std::vector<MC_CHANNEL_PAIR> pairs;
    const MCSTART_BLOCK b = ToTileWallBlock(block, pairs);
    return e->start(&b);
}
int32_t TileWallLibrary::MCStop() {
    const Exports* e = Bound();
    return e ? e->stop() : kTileFail;
}
int32_t TileWallLibrary::MCSetBackgroundColor(uint32_t color) {
    const Exports* e = Bound();
    return e ? e->background_color(color) : kTileFail;
}
// Copies the channels into the library's pair type for the length of the call; a null list is
// forwarded as null with the count unchanged.
int32_t TileWallLibrary::MCSetChannelList(int32_t count, const TileChannel* pairs) {
    const Exports* e = Bound();
    if (!e) return kTileFail;
    std::vector<MC_CHANNEL_PAIR> list;
    if (pairs)
        for (int32_t i = 0; i < count; ++i) list.push_back({pairs[i].display, pairs[i].tuning});
    return e->channel_list(count, pairs ? list.data() : nullptr);
}
int32_t TileWallLibrary::MCChangeDisplayType(int32_t type) {
    const Exports* e = Bound();
    return e ? e->display_type(static_cast<uint32_t>(type)) : kTileFail;
}
int32_t TileWallLibrary::MCAdjustView() {
    const Exports* e = Bound();
    return e ? e->adjust_view() : kTileFail;
}
int32_t TileWallLibrary::MCSetNextInterval(int32_t ms) {
    const Exports* e = Bound();
    return e ? e->next_interval(ms) : kTileFail;
}
int32_t TileWallLibrary::MCRelayMessage(TVAPI_HWND window, uint32_t message, msg::WParam wparam,
                                        msg::LParam lparam) {
    const Exports* e = Bound();
    return e ? e->relay(window, message, static_cast<uintptr_t>(wparam), static_cast<intptr_t>(lparam)) : kTileFail;
}
int32_t TileWallLibrary::MCSetBackgroundImageFromResource(int32_t a, int32_t b) {
    const Exports* e = Bound();
    return e ? e->image_from_resource(a, b) : kTileFail;
}
int32_t TileWallLibrary::MCSetBackgroundImageFromFile(const char* file) {
    const Exports* e = Bound();
    return e ? e->image_from_file(file) : kTileFail;
}

int32_t GuideViewCalls::PVStart(const ThumbViewBlock&) { return kTileFail; }
int32_t GuideViewCalls::PVStop() { return kTileFail; }
int32_t GuideViewCalls::PVChangeDisplayType(int32_t) { return kTileFail; }
int32_t GuideViewCalls::PVSetNextInterval(int32_t) { return kTileFail; }
int32_t GuideViewCalls::PVAdjustView() { return kTileFail; }
int32_t GuideViewCalls::PVRelayMessage(TVAPI_HWND, uint32_t, msg::WParam, msg::LParam) { return kTileFail; }

// The choice is made at each call, so a change by SetTileWall shows at the next TileWall(), while
// a reference kept from before still names the earlier object.
TileWallCalls& TileWall() { return g_tile_wall ? *g_tile_wall : g_no_tile_wall; }
GuideViewCalls& GuideView() { return g_guide_view ? *g_guide_view : g_no_guide_view; }
void SetTileWall(TileWallCalls* calls) { g_tile_wall = calls; }
void SetGuideView(GuideViewCalls* calls) { g_guide_view = calls; }

}  // namespace kiso::tvapp

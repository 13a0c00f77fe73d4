// The library's one engine, on kisoapi, the Qt window table and the
// system clock, and its exported MC calls.
#include <QEvent>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <random>

#include "platform/dynlib/library_lifetime.h"
#include "platform/msg/message_queue.h"
#include "platform/qt/window_tokens.h"
#include "tv/media/TileWall/tile_engine.h"

namespace kiso::tilewall {
namespace {

// The leading :: on these calls is needed: the member of the same name hides the global function,
// so without it the method would call itself without end.
class KisoApiTileTuner final : public TileTuner {
public:
    int32_t SetInputMode(TVAPI_CONTEXT handle, int32_t mode) override { return ::SetInputMode(handle, mode); }
    int32_t SetChannel(TVAPI_CONTEXT handle, int32_t displayChannel, int32_t channel) override {
        return ::SetChannel(handle, displayChannel, channel);
    }
    int32_t GetStillPicture(TVAPI_CONTEXT handle, uint8_t* buffer, int32_t size) override {
        return ::GetStillPicture(handle, buffer, size);
    }
};

// Mouse buttons and keys held, as a button-down message's wParam.
uint64_t HeldKeys(const QMouseEvent& e) {
    // Qt counts the button being pressed among buttons(), so a plain left press gives 1 and a left
    // press with Control held gives 9. ClickCode relies on these bits to turn away presses with
    // another button or key held.
    uint64_t w = 0;
    if (e.buttons() & Qt::LeftButton) w |= 0x1;
    if (e.buttons() & Qt::RightButton) w |= 0x2;
    if (e.modifiers() & Qt::ShiftModifier) w |= 0x4;
    if (e.modifiers() & Qt::ControlModifier) w |= 0x8;
    if (e.buttons() & Qt::MiddleButton) w |= 0x10;
    return w;
}

class QtTileViewHost final : public TileViewHost {
public:
    QSize ClientSize(TVAPI_HWND window) override { return qt::WindowClientSize(window); }
    void Show(TVAPI_HWND window, const QImage& picture) override { qt::ShowWindowPicture(window, picture); }
    void Post(TVAPI_HWND window, uint32_t message, uint64_t wparam, int64_t lparam) override {
        msg::PostMessage(window, message, wparam, lparam);
    }
    void EnterFullScreen(TVAPI_HWND window) override { qt::EnterWindowFullScreen(window); }
    void LeaveFullScreen(TVAPI_HWND window) override { qt::LeaveWindowFullScreen(window); }
    void Subclass(TVAPI_HWND window, TileWindowProc proc) override {
        // The lambda takes proc over by move, so it can still be called after Subclass has
        // returned.
        qt::SetWindowEventHook(window, [proc = std::move(proc)](QEvent* e) {
            switch (e->type()) {
            case QEvent::MouseButtonPress: {
                const auto* m = static_cast<QMouseEvent*>(e);
                // button() is the button that caused this event, while HeldKeys reads the whole
                // held state: a right press with left held is a right-down message with both bits
                // set. Other buttons give 0 and are not passed on.
                const uint32_t message = m->button() == Qt::LeftButton    ? kMsgLeftDown
                                         : m->button() == Qt::RightButton ? kMsgRightDown
                                         : m->button() == Qt::MiddleButton ? kMsgMiddleDown
                                                                            : 0;
                if (!message) break;
                const QPoint p = m->position().toPoint();
                // x goes in the low 16 bits and y in the next 16, so (100, 50) becomes 50 * 65536
                // + 100 = 3276900. Without the mask, the sign bits of a negative x would overwrite
                // y.
                proc(message, HeldKeys(*m), static_cast<int64_t>((p.y() & 0xFFFF) << 16 | (p.x() & 0xFFFF)));
                break;
            }
            case QEvent::Resize: proc(kMsgSize, 0, 0); break;
            case QEvent::Move: proc(kMsgMove, 0, 0); break;
            case QEvent::Hide: proc(kMsgSize, 1, 0); break;  // minimised or hidden: inactive
            case QEvent::Show: proc(kMsgSize, 0, 0); break;
            default: break;
            }
            // The result is false whether or not the event was passed on; what proc returned is
            // dropped.
            return false;
        });
    }
    void Unsubclass(TVAPI_HWND window) override { qt::SetWindowEventHook(window, {}); }
};

// Owns the engine together with what it uses. The engine is given the addresses of tuner_ and
// view_ and a lambda that captures this, so the object must stay where it was built.
class TileLibrary {
public:
    TileLibrary()
        : random_(static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count())),
          engine_(TileEngineDeps{&clock::SystemClock(), &tuner_, &view_, [this] {
                                     // kRandomMax + 1 is 32768, so the remainder runs from 0 to
                                     // 32767, the range RandomSource promises.
                                     return static_cast<int>(random_() % (kRandomMax + 1));
                                 }}) {}
    TileEngine& Engine() { return engine_; }

private:
    KisoApiTileTuner tuner_;
    QtTileViewHost view_;
    std::minstd_rand random_;  // used by the worker only
    // Must stay the last member: members are built in order of declaration, and the engine is
    // handed the others when it is made.
    TileEngine engine_;
};

// Never destroyed at exit: a worker still running then keeps what it uses.
TileEngine& LibraryEngine() {
    // Built on the first call; threads that arrive at the same time wait until that one
    // construction is done.
    static dynlib::Immortal<TileLibrary> library;
    return library->Engine();
}

// The library's code goes with an unload: its workers end first.
void UnloadTileLibrary() { LibraryEngine().Shutdown(); }

}  // namespace
}  // namespace kiso::tilewall

// The handler goes through LibraryEngine as the exports do, so if nothing has used the engine
// before, it is built here and then shut down.
KISO_ON_LIBRARY_UNLOAD(kiso::tilewall::UnloadTileLibrary)

using kiso::tilewall::LibraryEngine;
using kiso::tilewall::kTileFailed;

KISO_CAPI int32_t MCStart(const MCSTART_BLOCK* block) { return LibraryEngine().Start(block); }
KISO_CAPI int32_t MCStop(void) { return LibraryEngine().Stop(); }
KISO_CAPI int32_t MCChangeDisplayType(uint32_t displayType) { return LibraryEngine().ChangeDisplayType(displayType); }
KISO_CAPI int32_t MCSetChannelList(int32_t count, const MC_CHANNEL_PAIR* pairs) {
    return LibraryEngine().SetChannelList(count, pairs);
}
KISO_CAPI int32_t MCSetNextInterval(int32_t milliseconds) { return LibraryEngine().SetNextInterval(milliseconds); }
KISO_CAPI int32_t MCSetBackgroundColor(uint32_t colorref) { return LibraryEngine().SetBackgroundColor(colorref); }
KISO_CAPI int32_t MCAdjustView(void) { return LibraryEngine().AdjustView(); }
KISO_CAPI int32_t MCRelayMessage(TVAPI_HWND window, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    return LibraryEngine().RelayMessage(window, message, wparam, lparam);
}
// Calls the library offers without a function.
KISO_CAPI int32_t MCMove(int32_t) { return kTileFailed; }
// These stubs answer without LibraryEngine, so calling one does not build the engine.
KISO_CAPI int32_t MCPause(int32_t) { return kTileFailed; }
KISO_CAPI int32_t MCSetAnimate(int32_t) { return kTileFailed; }
KISO_CAPI int32_t MCSetBackgroundImageFromFile(const char*) { return kTileFailed; }
KISO_CAPI int32_t MCSetBackgroundImageFromResource(int32_t, int32_t) { return kTileFailed; }
KISO_CAPI int32_t MCSetBorder(int32_t, int32_t, int32_t) { return kTileFailed; }
KISO_CAPI int32_t MCSwitchToFullScreen(void) { return kTileFailed; }
KISO_CAPI int32_t MCSwitchToWindow(void) { return kTileFailed; }

/*
 * Runs one tiled preview at a time: a worker thread tunes through the channel list, grabs a still
 * for each tile and draws the frames, while API calls and window messages change its settings.
 * Both sides share a session held by shared pointers, so a worker that outlives Stop keeps its
 * data. The API mutex serialises the calls and is taken before the session mutex; a third mutex
 * covers the stop handshake. The worker drops the session mutex during its waits after tuning. A
 * new layout is handed over as a pending value and applied by the worker between frames.
 */
#include "tv/media/TileWall/tile_engine.h"

#include <algorithm>
#include <strings.h>

#include "platform/registry/registry.h"

namespace kiso::tilewall {

namespace {

constexpr std::string_view kCommonKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common";
constexpr std::string_view kCustomKey = "SOFTWARE\\Corvane\\KQ-Kiso\\Common\\Custom";
constexpr float kFreeThresholdSeconds = 3.0f;

// A missing key, a missing value and a failed read all look like a stored 0.
uint32_t ReadDwordOr0(reg::Root root, std::string_view path, std::string_view name) {
    reg::Key key;
    uint32_t v = 0;
    if (reg::Key::Open(root, path, key) != reg::kOk || key.QueryDword(name, v) != reg::kOk) return 0;
    return v;
}

// Start-up phase: 0 on the "Note" model, else 2.
int StartupPhaseFromModel() {
    reg::Key key;
    std::string model;
    // The model name is compared without regard to case, and any failed read counts as another
    // model.
    if (reg::Key::Open(reg::Root::LocalMachine, kCommonKey, key) == reg::kOk &&
        key.QueryString("Model", model) == reg::kOk && strcasecmp(model.c_str(), "Note") == 0)
        return 0;
    return 2;
}

// A margin counts once: read and deleted.
int ConsumeMargin(const reg::Key& key, std::string_view name) {
    uint32_t v = 0;
    if (!key.valid() || key.QueryDword(name, v) != reg::kOk) return 0;
    // If the value cannot be deleted it is not used either, so one stored margin cannot take
    // effect twice.
    return key.DeleteValue(name) == reg::kOk ? static_cast<int>(v) : 0;
}

ViewMargins ConsumeMargins() {
    reg::Key key;
    // The result is not needed: each read below tests whether the key is valid and yields 0 if
    // not.
    reg::Key::Open(reg::Root::CurrentUser, kCommonKey, key);
    ViewMargins m;
    m.right = ConsumeMargin(key, "multiblankright");
    m.top = ConsumeMargin(key, "multiblanktop");
    m.left = ConsumeMargin(key, "multiblankleft");
    m.bottom = ConsumeMargin(key, "multiblankbottom");
    return m;
}

}  // namespace

// Everything one preview uses; the worker holds it until it ends.
struct TileSession {
    // From the block.
    TVAPI_CONTEXT handle = nullptr;
    TVAPI_HWND view = 0;
    TVAPI_HWND notifyWindow = 0;
    uint32_t notifyMessage = 0;
    bool windowed = true;
    bool subclass = true;
    TVAPI_SURF_FORMAT format{};

    // Guards the tiles, canvas, channels, timing and margins that the worker and the API calls
    // both touch. It is not recursive, so methods marked as under the lock must not take it again.
    std::mutex mu;  // the engine lock
    float intervalS = 3.0f;
    bool liveUpdate = true;
    uint32_t type = 0;
    // -1 means nothing is waiting. The 64-bit type leaves room for that beside every 32-bit layout
    // type.
    std::atomic<int64_t> pendingType{-1};
    uint32_t lastAppliedType = 0;
    std::vector<TilePair> channels;
    size_t cursor = 0;
    TileList tiles;
    TileCanvas canvas;
    QImage picture;
    bool repaintMargins = true;
    bool refillDue = true;
    ViewMargins margins;
    // Matches neither mode used by Tune, so the first tuning sets the input mode.
    int32_t tunerMode = -1;
    TilePair lastTuned{-1, -1};
    std::atomic<bool> active{false};
    int startupPhase = 2;
    float tileTimer = 0;

    // Separate from the engine lock so that Stop can raise its flag even while the worker holds
    // that lock inside a tuner call.
    std::mutex stopMu;
    std::condition_variable stopCv;
    bool stopSet = false;
    // Set by the thread once Run has returned; Stop waits for it, and Start checks it for a worker
    // left over.
    bool ended = false;
    std::thread worker;

    bool StopRequested() {
        std::lock_guard lock(stopMu);
        return stopSet;
    }
    // Seconds between two tiles. The free layout has a fixed 3 s. Otherwise phase 1 adds one
    // second: starting at phase 0 with a 3 s interval, the first tile is due at once, the second
    // after 4 s and the later ones after 3 s.
    float Threshold() const {
        if (LayoutOf(type) == TileLayout::Free) return kFreeThresholdSeconds;
        return startupPhase == 1 ? intervalS + 1.0f : intervalS;
    }
    // Under the lock.
    void ApplyType(uint32_t t) {
        // Tiles placed for the old layout have no meaning in the new one, so the list and the
        // channel cursor start over.
        tiles.clear();
        cursor = 0;
        type = t;
        // The timer starts full, so the next frame fetches a tile without waiting out the
        // interval, except in phase 1, where one more second is due.
        tileTimer = LayoutOf(t) == TileLayout::Free ? kFreeThresholdSeconds : intervalS;
        repaintMargins = true;
    }
    // The client size is asked for at each call, so a resized window gets a picture of its new
    // size.
    void PresentLocked(TileViewHost& host) {
        if (!canvas.Built()) return;
        canvas.Present(picture, host.ClientSize(view), margins, repaintMargins);
        if (!picture.isNull()) host.Show(view, picture);
    }
};

namespace {

// Lives on the preview's thread and shares ownership of the session. The thread's closure owns
// this object too, so neither disappears while Run is active.
class TileWorker {
public:
    TileWorker(std::shared_ptr<TileSession> s, const TileEngineDeps& deps, uint32_t settleMs, TileWindowProc proc)
        : s_(std::move(s)), deps_(deps), settleMs_(settleMs), proc_(std::move(proc)) {}

    // Exit runs even when Initialise fails; its two flags make it undo just what was done.
    void Run() {
        if (Initialise()) Loop();
        Exit();
    }

private:
    bool Initialise() {
        if (!s_->handle) {
            if (s_->notifyMessage != 0)
                deps_.view->Post(s_->notifyWindow, s_->notifyMessage, 0, static_cast<int64_t>(kTileFailed));
            return false;
        }
        s_->active = true;
        {
            std::lock_guard lock(s_->mu);
            // A full timer makes the first pass of the loop fetch a tile.
            s_->tileTimer = s_->Threshold();
        }
        last_ = deps_.clock->TickMs();
        if (s_->subclass) {
            deps_.view->Subclass(s_->view, proc_);
            subclassed_ = true;
        }
        if (!s_->windowed) {
            deps_.view->EnterFullScreen(s_->view);
            fullScreen_ = true;
        }
        return true;
    }

    void Loop() {
        while (!s_->StopRequested()) {
            const uint32_t now = deps_.clock->TickMs();
            // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFFB to 5
            // is 10 ms.
            const float dt = static_cast<float>(now - last_) * 0.001f;
            last_ = now;
            // No time has passed since the last pass, so there is nothing to move; sleep a little
            // to avoid spinning.
            if (dt <= 0.0f) {
                deps_.clock->Sleep(std::chrono::milliseconds(16));
                continue;
            }
            if (s_->StopRequested()) break;
            // Done before the active test, so a layout change is taken even while the window is
            // minimised.
            ApplyPendingType();
            // The clock mark was already moved on, so time spent inactive does not count towards
            // the next tile.
            if (!s_->active) {
                deps_.clock->Sleep(std::chrono::milliseconds(100));
                continue;
            }
            // Copies of what is decided under the lock. Fetching and refreshing take the lock
            // themselves and must run after it is released.
            bool free = false;
            bool single = false;
            bool fetch = false;
            bool live = false;
            {
                std::lock_guard lock(s_->mu);
                Frame(dt);
                free = LayoutOf(s_->type) == TileLayout::Free;
                single = LayoutOf(s_->type) == TileLayout::Single;
                // The single layout has no tile timer and neither fetches nor refreshes.
                if (!single) {
                    s_->tileTimer += dt;
                    if (s_->tileTimer >= s_->Threshold()) {
                        if (s_->startupPhase < 2) ++s_->startupPhase;
                        s_->tileTimer = 0;
                        fetch = true;
                    }
                }
                live = s_->liveUpdate;
            }
            // At most one of the two runs in a pass, since both use the same tuner.
            if (fetch)
                FetchNextTile();
            else if (!single && live)
                RefreshNewestTile();
            // Free tiles move in every frame and need a short pause; the other layouts manage with
            // 50 ms.
            deps_.clock->Sleep(std::chrono::milliseconds(free ? 2 : 50));
        }
    }

    void Exit() {
        if (subclassed_) deps_.view->Unsubclass(s_->view);
        if (fullScreen_) deps_.view->LeaveFullScreen(s_->view);
    }

    void ApplyPendingType() {
        // The exchange reads and clears in one step. Several changes between two passes collapse
        // into the last one.
        const int64_t pending = s_->pendingType.exchange(-1);
        if (pending < 0) return;
        std::lock_guard lock(s_->mu);
        s_->ApplyType(static_cast<uint32_t>(pending));
        s_->lastAppliedType = static_cast<uint32_t>(pending);
        // The next frame must wipe the old layout, because a grid paints over no more than its
        // newest cell.
        s_->refillDue = true;
    }

    // Under the lock.
    void Frame(float dt) {
        if (!s_->canvas.Built()) return;
        // Moving tiles would leave trails, so the free layout is cleared in every frame, the
        // others after a change of type.
        if (LayoutOf(s_->type) == TileLayout::Free || s_->refillDue) s_->canvas.Fill();
        // Depth grows by half a unit a second, so a 50 ms frame moves a tile by 0.025.
        s_->canvas.DrawLayout(s_->tiles, s_->type, dt * 0.5f);
        s_->refillDue = false;
        s_->PresentLocked(*deps_.view);
    }

    // Under the lock.
    bool Tune(const TilePair& pair) {
        // Tuning numbers from 100 up stand for cable: 113 becomes mode 3, channel 13, while 12
        // stays mode 0, channel 12.
        const bool cable = pair.tuning >= 100;
        const int32_t mode = cable ? 3 : 0;
        const int32_t channel = cable ? pair.tuning - 100 : pair.tuning;
        if (mode != s_->tunerMode) {
            if (deps_.tuner->SetInputMode(s_->handle, mode) != 0) return false;
            // Remembered after success alone, so a failed mode switch is tried again at the next
            // tuning.
            s_->tunerMode = mode;
        }
        return deps_.tuner->SetChannel(s_->handle, pair.display, channel) == 0;
    }

    // Under the lock.
    void Grab(Tile& tile) {
        if (tile.bits.empty()) return;
        // The size passed on never exceeds the tile's memory, whatever the header says. A header
        // size of 0 falls back to the computed one.
        const uint32_t size = std::min<uint32_t>(static_cast<uint32_t>(tile.bits.size()),
                                                 s_->format.biSizeImage ? s_->format.biSizeImage : tile.imageBytes);
        deps_.tuner->GetStillPicture(s_->handle, tile.bits.data(), static_cast<int32_t>(size));
        s_->canvas.CopyBitmapIntoTile(tile);
    }

    void Settle() {
        if (settleMs_ != 0) deps_.clock->Sleep(std::chrono::milliseconds(settleMs_));
    }

    // Works in two locked halves with the wait between them. Meanwhile the new tile is a local, so
    // frames drawn or calls made during the wait do not see it half done.
    void FetchNextTile() {
        std::optional<Tile> tile;
        bool live = false;
        {
            std::lock_guard lock(s_->mu);
            if (s_->channels.empty()) return;
            tile = s_->canvas.CreateTile({});
            if (!tile) return;
            // Placing comes before the channel is chosen, because an emptied list sends the cursor
            // back to the first channel.
            if (TileCanvas::PlaceNewTile(s_->tiles, *tile, s_->type, deps_.random)) s_->cursor = 0;
            if (s_->cursor >= s_->channels.size()) s_->cursor = 0;
            tile->pair = s_->channels[s_->cursor];
            if (!Tune(tile->pair)) return;  // the same channel is tried again next time
            s_->lastTuned = tile->pair;
            live = s_->liveUpdate;
        }
        // Without live update this still is not refreshed later, so the tuner gets 1.2 s more to
        // show a proper picture.
        if (!live) deps_.clock->Sleep(std::chrono::milliseconds(1200));
        Settle();
        std::lock_guard lock(s_->mu);
        Grab(*tile);
        // Added after the grab, so the first frame that draws the tile already has its picture.
        s_->tiles.push_back(std::move(*tile));
        if (++s_->cursor >= s_->channels.size()) s_->cursor = 0;
    }

    void RefreshNewestTile() {
        bool settle = false;
        {
            std::lock_guard lock(s_->mu);
            Tile* tile = Newest();
            // The tuner already stands on this tile's channel, so the still can be grabbed without
            // waiting. Otherwise it is retuned first, as when a free tile newer than the visible
            // one was tuned last.
            if (!tile || tile->pair == s_->lastTuned) {
                if (tile) Grab(*tile);
                return;
            }
            if (!Tune(tile->pair)) return;
            s_->lastTuned = tile->pair;
            settle = true;
        }
        if (settle) Settle();
        std::lock_guard lock(s_->mu);
        // Looked up again, since the list may have changed while unlocked: a Stop that timed out
        // can have cleared it, and the old pointer would then dangle.
        if (Tile* tile = Newest()) Grab(*tile);
    }

    // Under the lock.
    Tile* Newest() {
        const bool free = LayoutOf(s_->type) == TileLayout::Free;
        // Walks from the back, so the first tile that qualifies is the newest.
        for (auto it = s_->tiles.rbegin(); it != s_->tiles.rend(); ++it) {
            if (it->surface.isNull()) return nullptr;
            if (!free || IsFreeVisible(it->motion)) return &*it;
        }
        return nullptr;
    }

    std::shared_ptr<TileSession> s_;
    TileEngineDeps deps_;
    uint32_t settleMs_;
    TileWindowProc proc_;
    uint32_t last_ = 0;
    bool subclassed_ = false;
    bool fullScreen_ = false;
};

}  // namespace

TileEngine::TileEngine(TileEngineDeps deps) : deps_(std::move(deps)) {
    // Read once per engine; a changed value needs a new one. 0 means no extra wait after tuning.
    settleMs_ = ReadDwordOr0(reg::Root::LocalMachine, kCommonKey, "MULTI_SLEEP");
}

TileEngine::~TileEngine() { Shutdown(); }

void TileEngine::Shutdown() {
    Stop();
    std::shared_ptr<TileSession> left;
    {
        std::lock_guard api(apiMu_);
        // Moved out so that the join below runs without the API mutex, which the window procedure
        // may need for the worker to finish. That join has no time limit: the procedure points
        // back at this engine, so the engine must outlive the worker.
        left = std::move(lingering_);
    }
    if (left && left->worker.joinable()) left->worker.join();
}

// Call with the API mutex held, as it reads lingering_.
bool TileEngine::WorkerAlive() const {
    if (!lingering_) return false;
    std::lock_guard lock(lingering_->stopMu);
    return !lingering_->ended;
}

int32_t TileEngine::Start(const MCSTART_BLOCK* block) {
    std::lock_guard api(apiMu_);
    // A worker that outlived its Stop also blocks a new preview, since it may still be using the
    // tuner.
    if (session_ || WorkerAlive()) return kTileFailed;
    if (lingering_) {
        lingering_->worker.join();  // it has ended
        lingering_.reset();
    }
    if (!block || !block->handle || !block->viewWindow || block->channelCount < 1 || !block->channels)
        return kTileFailed;
    if (!IsUsableType(block->displayType)) return kTileFailed;

    auto s = std::make_shared<TileSession>();
    s->startupPhase = StartupPhaseFromModel();
    s->handle = block->handle;
    s->view = block->viewWindow;
    s->windowed = block->windowed != 0;
    s->notifyWindow = block->notifyWindow ? block->notifyWindow : block->viewWindow;
    s->notifyMessage = block->notifyMessage;
    s->subclass = block->subclass != 0;
    s->format = block->stillFormat;
    // The margins last read by ChangeDisplayType carry over to a new preview.
    s->margins = margins_;
    if (!s->canvas.Build(s->format)) return kTileFailed;
    s->liveUpdate = block->liveUpdate != 0;
    s->intervalS = static_cast<float>(block->intervalMs) * 0.001f;
    // Must follow the interval, which it copies into the tile timer. No lock is needed as the
    // thread does not exist yet.
    s->ApplyType(block->displayType);
    s->channels.reserve(static_cast<size_t>(block->channelCount));
    // The pairs are copied, so the caller's array is not used after this call.
    for (int32_t i = 0; i < block->channelCount; ++i)
        s->channels.push_back({block->channels[i].displayChannel, block->channels[i].tuningChannel});

    // Takes the API mutex because WindowProc expects its caller to hold it.
    TileWindowProc proc = [this](uint32_t message, uint64_t wparam, int64_t lparam) {
        std::lock_guard lock(apiMu_);
        return WindowProc(message, wparam, lparam);
    };
    auto worker = std::make_shared<TileWorker>(s, deps_, settleMs_, std::move(proc));
    // The closure keeps worker and session alive. The ended flag is set after Run, so seeing it
    // means the thread has no more work on the view or tuner.
    s->worker = std::thread([worker, s] {
        worker->Run();
        std::lock_guard lock(s->stopMu);
        s->ended = true;
        s->stopCv.notify_all();
    });
    session_ = std::move(s);
    return kTileOk;
}

int32_t TileEngine::Stop() {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    // Moved out first, so later calls find no preview even if the worker is slow to end.
    std::shared_ptr<TileSession> s = std::move(session_);
    bool ended = false;
    {
        std::unique_lock lock(s->stopMu);
        s->stopSet = true;
        // The predicate also covers a worker that ended before the wait began.
        ended = s->stopCv.wait_for(lock, stopTimeout_, [&] { return s->ended; });
    }
    if (ended) {
        s->worker.join();
    } else {
        // Left to end on its own; the session lives as long as it does.
        lingering_ = s;
    }
    // A worker left running may hold the lock inside a call; it then keeps
    // its canvas and tiles until it ends.
    std::unique_lock lock(s->mu, std::defer_lock);
    // The comma expression is there because lock() returns nothing: after a finished worker the
    // lock is taken for sure, otherwise it is merely tried.
    if (ended ? (lock.lock(), true) : lock.try_lock()) {
        // The plain background is shown last, so this must come before Release, after which
        // nothing is presented.
        s->canvas.Fill();
        s->PresentLocked(*deps_.view);
        s->tiles.clear();
        s->canvas.Release();
    }
    return ended ? kTileOk : kTileWorkerStillRunning;
}

int32_t TileEngine::ChangeDisplayType(uint32_t type) {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    // The margins are consumed and applied even when the type turns out unusable; the layout then
    // stays as it is and the call still succeeds.
    margins_ = ConsumeMargins();
    {
        std::lock_guard lock(session_->mu);
        session_->margins = margins_;
    }
    // Left for the worker to apply, so the tile list is not cleared under a fetch in progress.
    if (IsUsableType(type)) session_->pendingType = type;
    return kTileOk;
}

int32_t TileEngine::SetChannelList(int32_t count, const MC_CHANNEL_PAIR* pairs) {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    if (count < 1 || !pairs) return kTileInvalidArg;
    std::lock_guard lock(session_->mu);
    session_->channels.clear();
    for (int32_t i = 0; i < count; ++i) session_->channels.push_back({pairs[i].displayChannel, pairs[i].tuningChannel});
    // Tiles already on show stay; the next fetch begins with the new list.
    session_->cursor = 0;
    return kTileOk;
}

int32_t TileEngine::SetNextInterval(int32_t milliseconds) {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    const uint32_t extra = ReadDwordOr0(reg::Root::LocalMachine, kCustomKey, "wt_mc_nextinterval");
    std::lock_guard lock(session_->mu);
    // Added in 64 bits so a large extra cannot overflow: 2000 + 500 gives 2.5 s. It counts from
    // the next timer check and has no effect on the free layout's fixed wait.
    session_->intervalS = static_cast<float>(static_cast<int64_t>(milliseconds) + extra) * 0.001f;
    return kTileOk;
}

int32_t TileEngine::SetBackgroundColor(uint32_t colorref) {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    std::lock_guard lock(session_->mu);
    session_->canvas.SetBackground(colorref);
    // Wipes the canvas at once. Ring and free tiles come back with the next frame, a grid brings
    // back its newest tile.
    session_->canvas.Fill();
    return kTileOk;
}

int32_t TileEngine::AdjustView() {
    std::lock_guard api(apiMu_);
    if (!session_) return kTileFailed;
    // The view's size is taken afresh at every present.
    return kTileOk;
}

int32_t TileEngine::RelayMessage(TVAPI_HWND window, uint32_t message, uint64_t wparam, int64_t lparam) {
    std::lock_guard api(apiMu_);
    if (!session_ || window != session_->view) return 0;
    return WindowProc(message, wparam, lparam);
}

// The caller holds the API mutex. Handled or not, each message returns 0.
int32_t TileEngine::WindowProc(uint32_t message, uint64_t wparam, int64_t lparam) {
    if (!session_) return 0;
    TileSession& s = *session_;
    switch (message) {
    case kMsgLeftDown:
    case kMsgRightDown:
    case kMsgMiddleDown:
        if (const int code = ClickCode(message, wparam)) Click(s, code, lparam);
        break;
    case kMsgPaint: {
        // Shows the canvas as it stands; no tile moves because of a paint.
        std::lock_guard lock(s.mu);
        s.PresentLocked(*deps_.view);
        break;
    }
    case kMsgDestroy: {
        // Stop takes the API mutex itself, so it is released here and taken again for the caller's
        // guard. The session may be gone afterwards, so s must not be used.
        apiMu_.unlock();
        Stop();
        apiMu_.lock();
        break;
    }
    case kMsgSize: {
        // 1 is minimised and 4 is hidden by another maximised window; any other size message lets
        // the worker go on.
        s.active = !(wparam == 1 || wparam == 4);
        std::lock_guard lock(s.mu);
        s.PresentLocked(*deps_.view);
        break;
    }
    default: break;
    }
    return 0;
}

void TileEngine::Click(TileSession& s, int code, int64_t lparam) {
    if (s.notifyMessage == 0) return;
    const QSize client = deps_.view->ClientSize(s.view);
    // The low word is x and the next one y: 0x00640032 is the point (50, 100).
    const int x = static_cast<int>(lparam & 0xFFFF);
    const int y = static_cast<int>((lparam >> 16) & 0xFFFF);
    std::lock_guard lock(s.mu);
    const auto point = MapClickToCanvas(x, y, client.width(), client.height(), s.margins, s.lastAppliedType);
    if (!point) return;
    const auto index = HitTile(s.tiles, s.type, *point);
    if (!index) return;
    uint64_t wparam = static_cast<uint64_t>(code);
    // The button code stays in the low word and the tile index goes above it: a left click on
    // index 4 posts 0x40001, with the tile's display channel as the second parameter.
    if (s.type & kTypeIndexInClick) wparam |= static_cast<uint64_t>(*index) << 16;
    deps_.view->Post(s.notifyWindow, s.notifyMessage, wparam, s.tiles[static_cast<size_t>(*index)].pair.display);
}

}  // namespace kiso::tilewall

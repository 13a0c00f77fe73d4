// The main window's display operations: the channel and programme
// displays, the on-screen displays' visibility, the mouse cursor, the mute
// display, file-name checks and a few window chores the command handlers
// share.
#include "tv/app/main_module.h"
#include "tv/app/hide_cursor.h"

#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"
#include "platform/qt/message_box.h"
#include "platform/qt/message_loop.h"
#include "tv/app/guide/program_details.h"
#include "tv/app/string_table.h"
#include "tv/app/viewer_mixer.h"

#include <QApplication>
#include <QCursor>
#include <QDialog>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kiso::tvapp {

// The version our build stamps into the viewer, read by CFileVersionInfo:
// Japanese, Unicode, then its file version.
[[gnu::used, gnu::section(".kiso_version")]] const char kViewerVersionStamp[] =
    "041104b0\0FileVersion\0" KISO_VERSION_TEXT;

namespace {

inline constexpr int kSkinChannelSlot = 110;
// How long the channel and caption displays stay up before kTimerOsd hides them.
inline constexpr uint32_t kOsdTimeoutMs = 7000;
inline constexpr uint32_t kSideFileWaitMs = 4000;
inline constexpr uint32_t kAudioLabelMs = 5000;
inline constexpr uint32_t kQueryTurnMs = 8000;
// The window-mode manager's modes in the second mask word: 0x20 the first
// not offered, 0x80 the second, 0xE0 no manager at all.
inline constexpr uint32_t kWindowModeManagerAbsent = 0xE0;
// The backslash is missing from this list because IsValidFileName looks for it separately.
inline constexpr char kForbiddenNameChars[] = "\n/,;:*?\"<>|\t";

// What the guide says runs on a display channel now.
std::optional<ProgrammeNow> GuideProgrammeNow(int display) {
    // Runs on a query thread, not on the window's, unless env_ supplies a lookup of its own.
    guide::CProgramDetails details(static_cast<uint16_t>(display));
    if (!details.FetchDetails()) return std::nullopt;
    return ProgrammeNow{details.GetRecord().title, details.GetGenreText()};
}

}  // namespace

// ---- set-up ----

void CKISO_MainModule::PrepareDisplays() {
    FrameSetup frame;
    frame.main = window_;
    // This callback and tiles_shown hold a pointer to the module, so the frame may call them only
    // while the module lives.
    frame.keys = [this](int key, uint32_t flags) { return TranslateKeyToCommand(key, flags); };
    frame.screen = env_.screen;
    frame.tiles_shown = [this] { return tv_->GetMode() == kEngineTiles; };
    frame.cursor_activity = [] { CCHideCursor::Process().ResetCounter(); };
    frame_.Prepare(frame);
}

void CKISO_MainModule::WatchMixer() {
    // The mixer's changes reach the window as its control-change message.
    const int fd = MixerChangeFd();
    // Without a descriptor nothing is watched, and changes made in the mixer bring no message from
    // here.
    if (fd < 0) return;
    mixer_watch_ = std::make_unique<qt::FdWatch>(fd, [this] {
        MixerTakeChanges();
        // The message does not say what changed; DisplayMessage answers it with
        // RefreshMuteDisplay, which reads the mute and the level afresh.
        msg::SendMessage(window_, MM_MIXM_CONTROL_CHANGE, 0, 0);
    });
}

// Returns true when the message was dealt with here; false leaves it to the caller. The result is
// 0 except where a cursor message sets its own.
bool CKISO_MainModule::DisplayMessage(uint32_t message, msg::WParam wparam, msg::LParam lparam,
                                      msg::LResult* result) {
    *result = 0;
    switch (message) {
        case kMsgCursorShow:
        case kMsgCursorHide:
            *result = OnCursorMessage(message, wparam);
            return true;
        case MM_MIXM_CONTROL_CHANGE:
            RefreshMuteDisplay();
            return true;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            // The upper half of lparam holds the scan code and key flags: 0xC01C0001 passes on
            // 0xC01C.
            TranslateKeyToCommand(static_cast<int>(wparam), static_cast<uint32_t>(lparam >> 16) & 0xFFFF);
            return true;
        case kMsgProgrammeCaption:
            OnProgrammeCaption();
            return true;
        case msg::WM_TIMER:
            // Other timers are left to the caller. This one is killed before the displays are
            // hidden, so it acts once for each time it is set.
            if (wparam != kTimerOsd) return false;
            msg::KillTimer(window_, kTimerOsd);
            HideOnScreenDisplays();
            return true;
        default:
            return false;
    }
}

// ---- channel and caption displays ----

void CKISO_MainModule::ShowChannel(int display_channel, const std::string& name) {
    // The slot number is looked up in the skin on the first call and kept for later ones.
    if (!channel_slot_) channel_slot_ = parts_.SkinValue(kSkinChannelSlot);
    char number[16];
    // Pads the number to two places: channel 5 named "ABC" becomes " 5 ABC".
    std::snprintf(number, sizeof number, "%2d ", display_channel);
    status_.SetSlot(*channel_slot_, number + name);
    if (CMiniCtrlPanel* mini = mini_panel_.panel()) mini->ShowChannel(display_channel);
    SyncChannelWindow();
    // The status bar, the mini panel and the channel window have been updated by now; only the
    // on-screen display depends on the video being inside and the thumbnail view being off.
    if (state_->video_outside || state_->thumb_view_on) return;
    int display = 0;
    const int tuning = channels_.GetCurrent(nullptr, nullptr, &display);
    // A negative tuning becomes 0, for which ShowChannelDisplay starts no programme query.
    ShowChannelDisplay(tuning > 0 ? tuning : 0, true);
}

int CKISO_MainModule::ShowCurrentChannel() {
    std::string name;
    int display = 0;
    channels_.GetCurrent(&name, nullptr, &display);
    ShowChannel(display, name);
    return 1;
}

void CKISO_MainModule::ShowChannelDisplay(int tuning, bool with_timeout) {
    // Tunings from 100 on are shown with 100 added: if the table gives 5 for tuning 113, the
    // display reads 105.
    const int display = channels_.DisplayOfTuning(tuning) + (tuning >= 100 ? 100 : 0);
    // Only tunings 1 to 99 are asked about. The lookup runs on a thread of its own, so the channel
    // number below appears without waiting for it.
    if (tuning >= 1 && tuning <= 99) StartProgrammeQuery(tuning, display);
    // A kTimerOsd still running from an earlier display would hide this one too early, so it is
    // stopped before a new period begins.
    msg::KillTimer(window_, kTimerOsd);
    msg::KillTimer(window_, kTimerOsdHold);
    if (COSDChannelWnd* osd = osd_channel_.display()) osd->ShowChannel(0, inputs_.GetCurrentKind(), display);
    msg::PumpNonInputMessages();
    if (with_timeout) msg::SetTimer(window_, kTimerOsd, kOsdTimeoutMs);
}

void CKISO_MainModule::ShowCaption(const std::string* text, bool with_timeout) {
    msg::KillTimer(window_, kTimerOsd);
    msg::KillTimer(window_, kTimerOsdHold);
    if (state_->thumb_view_on || state_->video_outside) return;
    if (COSDTelopWnd* telop = telop_.display()) {
        // Null text means there is no caption: the telop is hidden, while the channel display
        // below is shown all the same.
        if (text) telop->ShowTelop(*text, 1, 1, 2);
        else telop->Hide();
    }
    if (COSDChannelWnd* osd = osd_channel_.display()) {
        int display = 0;
        const int tuning = channels_.GetCurrent(nullptr, nullptr, &display);
        osd->ShowChannel(0, inputs_.GetCurrentKind(), display + (tuning >= 100 ? 100 : 0));
    }
    sel_channel_.Select(0);
    if (with_timeout) msg::SetTimer(window_, kTimerOsd, kOsdTimeoutMs);
}

void CKISO_MainModule::HideOnScreenDisplays() {
    // While this is set the displays stay up, even when their time has run out.
    if (state_->channel_display_repeat) return;
    if (COSDTelopWnd* telop = telop_.display()) telop->Hide();
    if (COSDChannelWnd* osd = osd_channel_.display()) osd->Hide();
    // The saved note goes too, so that a later restore does not bring back displays that were
    // hidden for good.
    saved_displays_.reset();
}

// One method with three uses: reset forgets the note, restore shows again what was noted, and with
// neither flag the three displays are noted and hidden. Reset wins when both flags are set.
void CKISO_MainModule::SaveOnScreenDisplays(bool restore, bool reset) {
    if (reset) {
        saved_displays_.reset();
        return;
    }
    if (restore) {
        if (!saved_displays_) return;
        // The note is kept after a restore, so another restore shows the same displays again until
        // a reset, a new save or HideOnScreenDisplays replaces or drops it.
        if (saved_displays_->channel && osd_channel_.display()) osd_channel_.display()->ShowNow();
        if (saved_displays_->caption && telop_.display()) telop_.display()->ShowNow();
        if (saved_displays_->info && osd_info_.display()) osd_info_.display()->ShowNow();
        return;
    }
    // Visibility must be read before the loop below hides the windows, or all three would be noted
    // as hidden.
    saved_displays_ = SavedDisplays{osd_channel_.IsVisible(), telop_.IsVisible(), osd_info_.IsVisible()};
    for (COSDBaseWnd* w : std::initializer_list<COSDBaseWnd*>{osd_channel_.display(), telop_.display(),
                                                             osd_info_.display()})
        if (w) w->Hide();
}

void CKISO_MainModule::SyncChannelWindow() { sel_channel_.Select(channels_.CurrentPosition() + 1); }

// ---- the programme query ----

void CKISO_MainModule::StartProgrammeQuery(int tuning, int display) {
    ++queries_started_;
    // Threads that have ended are joined before another starts.
    std::erase_if(queries_, [](ProgrammeQuery& q) {
        // The flag is set as the thread's work ends, so the join below does not hold up the window
        // for a lookup that is still running.
        if (!q.done->load()) return false;
        q.thread.join();
        return true;
    });
    // Shared between the thread and its list entry, so the flag outlives whichever of the two lets
    // go first.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Copied into the thread, which then does not have to read env_ while it runs.
    auto lookup = env_.programme_now ? env_.programme_now : GuideProgrammeNow;
    const msg::WindowId window = window_;
    // The thread works on its own copies and hands its text to the window,
    // which checks that it still fits before showing it.
    std::thread thread([this, lookup, window, tuning, display, done] {
        // Declared before the other locals and so destroyed after them: the flag is set on every
        // way out, also when the query gives up its wait.
        struct DoneMark {
            std::atomic<bool>& done;
            ~DoneMark() { done.store(true); }
        } mark{*done};
        {
            // One query at a time; a query that waits too long gives up.
            std::unique_lock lock(query_mu_);
            // The condition is checked again on each wake-up, so a stray one does not grant the
            // turn. A query that gives up stores no answer and posts no message.
            if (!query_turn_free_.wait_for(lock, std::chrono::milliseconds(kQueryTurnMs),
                                           [this] { return !query_turn_taken_; }))
                return;
            // A flag and not the mutex marks the turn, so the mutex is free during the lookup and
            // OnProgrammeCaption need not wait for the guide.
            query_turn_taken_ = true;
        }
        ProgrammeAnswer answer{tuning, display, std::nullopt};
        // Title "News" with genre "Sport" gives "News [Sport]". Without a programme the text stays
        // empty, and the answer is still delivered so that the telop gets hidden.
        if (std::optional<ProgrammeNow> now = lookup(display))
            answer.text = now->title + " [" + now->genre + "]";
        {
            std::lock_guard lock(query_mu_);
            // There is room for one answer: a newer one replaces one that the window has not
            // fetched yet.
            query_answer_ = std::move(answer);
            query_turn_taken_ = false;
        }
        // One waiter is enough, since only one can take the turn.
        query_turn_free_.notify_one();
        // Posted and not sent: the displays are touched on the window's thread only, and this
        // thread must not wait for a window that may itself be waiting in JoinProgrammeQueries.
        msg::PostMessage(window, kMsgProgrammeCaption, 0, 0);
    });
    // A std::thread must be joined before it is destroyed, so it is kept here until a later start
    // finds it done or JoinProgrammeQueries collects it.
    queries_.push_back({std::move(thread), std::move(done)});
}

void CKISO_MainModule::OnProgrammeCaption() {
    std::optional<ProgrammeAnswer> answer;
    {
        std::lock_guard lock(query_mu_);
        // Taken out under the lock, so an answer is used once. If a newer answer replaced an older
        // one, the second message finds nothing and ends below.
        answer = std::exchange(query_answer_, std::nullopt);
    }
    if (!answer) return;
    int display = 0;
    const int tuning = channels_.GetCurrent(nullptr, nullptr, &display);
    const int mode = tv_->GetMode();
    // The viewer may have moved on while the lookup ran. An answer for tuning 5 that arrives when
    // tuning 7 is on would name the wrong programme, so tuning, input, engine mode and window are
    // checked again.
    const bool still_fits = tuning == answer->tuning && inputs_.GetCurrentKind() == kInputTuner &&
                            (mode == kEngineLive || mode == kEngineTimeshift) && !state_->video_outside &&
                            lent_window_ == 0;
    if (still_fits && answer->text) {
        if (COSDTelopWnd* telop = telop_.display()) telop->ShowTelop(*answer->text, 1, 1, 2);
    } else if (COSDTelopWnd* telop = telop_.display()) {
        // Reached for an answer without text and for one that no longer fits, so an older caption
        // is not left standing.
        telop->Hide();
    }
}

// Blocks until every query has ended, its lookup included. The threads use the mutex and the
// answer through this module, so it must run before those members are destroyed.
void CKISO_MainModule::JoinProgrammeQueries() {
    for (ProgrammeQuery& q : queries_)
        if (q.thread.joinable()) q.thread.join();
    queries_.clear();
}

// ---- mute, panels, frame ----

void CKISO_MainModule::RefreshMuteDisplay() {
    if (journal_) journal_->Add("Main.RefreshMuteDisplay");
    const bool muted = MixerLineGetMute() != 0;
    // A muted mixer shows as level 0; its real level is left alone and reappears when the mute is
    // lifted.
    status_.ShowVolumeLevel(muted ? 0 : GetVolumeLevel());
    if (CMainCtrlPanel* main = main_panel_.panel()) main->SetMuteButton(muted);
    if (CMiniCtrlPanel* mini = mini_panel_.panel()) mini->SetMuteButton(muted);
    if (!state_->video_outside && dialog_) dialog_->setFocus();
}

// Null while the chosen slot has no panel, so callers must check. The casts give both branches the
// same type.
QWidget* CKISO_MainModule::CurrentPanel() const {
    return state_->main_panel_shown ? static_cast<QWidget*>(main_panel_.panel())
                                    : static_cast<QWidget*>(mini_panel_.panel());
}

void CKISO_MainModule::ShowPanel(int on) {
    QWidget* panel = CurrentPanel();
    if (!panel) return;
    // A nonzero argument is not enough to show the panel: control_panel_visible must be set as
    // well, while 0 hides it in any case.
    panel->setVisible(state_->control_panel_visible && on);
}

int CKISO_MainModule::IsPanelVisible() const {
    const QWidget* panel = CurrentPanel();
    return panel && panel->isVisible() ? 1 : 0;
}

void CKISO_MainModule::NudgeFrame() {
    CTVFrameWnd* frame = frame_.frame();
    if (!frame || state_->video_outside || frame_.IsMaximised()) return;
    // The frame grows by one pixel and shrinks back, which puts it through a resize although it
    // ends at its old size. Updates are off meanwhile so that the step in between is not painted.
    frame->setUpdatesEnabled(false);
    const QRect was = frame->geometry();
    frame->resize(was.width() + 1, was.height());
    frame->resize(was.width(), was.height());
    frame->setUpdatesEnabled(true);
}

void CKISO_MainModule::QueueSideFileAfterStop(const std::string& side_file, const std::string& media_file,
                                              int keep) {
    // Without a side file there is nothing to queue, and the timer is not started either.
    if (NetworkModel() || side_file.empty()) return;
    tv_->QueuePendingRcx(side_file.c_str(), media_file.c_str(), keep);
    msg::SetTimer(window_, kTimerSideFile, kSideFileWaitMs);
}

void CKISO_MainModule::RefreshChannelTips() {
    // With no channel filled in, the tips already on the panel stay as they are.
    if (channels_.CountFilled() <= 0) return;
    std::array<TuneHelperEntry, kChannelPositions> table{};
    channels_.CopyTable(table.data());
    // Passes the whole table; the slot itself takes no more than the first 12 entries.
    main_panel_.AddChannelTips(table.data(), kChannelPositions);
}

void CKISO_MainModule::ApplyWindowModeOffer() {
    // No window-mode manager runs here: neither of its modes is offered.
    state_->AddDisabledBits(0, kWindowModeManagerAbsent);
}

void CKISO_MainModule::ReportWindowModeError(int last_error) {
    uint32_t id = 0;
    if (last_error == 256) id = 57449;
    else if (last_error == 512) id = 57613;
    else if (last_error == 768 || last_error == 1024) id = 57364;
    // A code not listed above, 0 included, shows no box and leaves the interface untouched.
    if (!id) return;
    // Paired with the call after the box; a return between the two would leave the interface
    // disabled.
    EnableInterface(0, 0);
    qt::MessageBox(nullptr, std::string(LoadString(id)), std::string(LoadString(IDS_CAPTION_WARNING)),
                   qt::MB_ICONEXCLAMATION);
    EnableInterface(1, 0);
}

// Expects a bare name and not a path: "a.ts" passes, while "dir/a.ts", "a:b" and an empty name
// fail. The message appears only on failure and only when asked for.
int CKISO_MainModule::IsValidFileName(const std::string& name, bool with_message, uint32_t message_id) {
    // Names are UTF-8, where a backslash byte is never part of another
    // character: every backslash is a folder separator.
    const bool valid = !name.empty() && name.find_first_of(kForbiddenNameChars) == std::string::npos &&
                       name.find('\\') == std::string::npos;
    if (!valid && with_message)
        qt::MessageBox(main_panel_.panel(), std::string(LoadString(message_id)),
                       std::string(LoadString(IDS_CAPTION_WARNING)), qt::MB_ICONEXCLAMATION);
    return valid ? 1 : 0;
}

void CKISO_MainModule::RefreshScreenMode() {
    if (state_->display_state != kDisplayFullScreen) return;
    // The aspect is read from the settings on each call, so a value stored just before takes
    // effect here.
    tv_->SetScreenMode(static_cast<int>(CSettingsStore::GetDisplayAspect()), std::nullopt);
    if (CTVFrameWnd* frame = frame_.frame()) frame->RepaintVideoArea();
}

void CKISO_MainModule::RefreshAudioModeText() {
    const int mode = tv_->GetMode();
    if ((mode != kEngineLive && mode != kEngineTimeshift) || inputs_.GetCurrentKind() != kInputTuner) return;
    // In time-shift the voice mode moves on first, so the label and the engine below get the new
    // mode. In live mode the current one is just shown and set again.
    if (mode == kEngineTimeshift) voice_->NextVoiceMode();
    const char* label = voice_->GetVoiceModeLabel();
    // A null label clears the slot.
    status_.SetSlot(parts_.SkinValue(kSkinProgrammeSlot), label ? label : "");
    tv_->SetVoiceMode(voice_->GetCurrentVoiceMode());
    msg::SetTimer(window_, kTimerAudioLabel, kAudioLabelMs);
}

// ---- the mouse cursor ----

int CKISO_MainModule::ShowCursorStep(bool show) {
    // Keeps a display count in the manner of the Windows ShowCursor call and returns the new
    // value.
    cursor_count_ += show ? 1 : -1;
    // Qt's blank cursor stands for a display count below 0.
    const bool blank = cursor_count_ < 0;
    // Qt stacks override cursors, so each one set needs exactly one restore; acting only on a
    // change keeps them paired. Without a QApplication the count still runs, but no cursor is
    // touched.
    if (blank != cursor_blank_ && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (blank) QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
        else QApplication::restoreOverrideCursor();
    }
    cursor_blank_ = blank;
    return cursor_count_;
}

bool CKISO_MainModule::IsViewerWindow(const QWidget* w, bool with_channel_window) const {
    (void)with_channel_window;  // the channel selection window is not a window here yet
    if (!w) return false;
    // Entries may be null for windows that do not exist; the loop skips them. Windows are compared
    // by identity, so a child widget does not match, apart from the frame's video area listed
    // below.
    std::vector<const QWidget*> ours = {dialog_, main_panel_.panel(), mini_panel_.panel()};
    if (CTVFrameWnd* frame = frame_.frame()) {
        ours.push_back(frame);
        ours.push_back(frame->VideoArea());
    }
    ours.push_back(telop_.display());
    ours.push_back(osd_channel_.display());
    ours.push_back(osd_info_.display());
    for (const QWidget* o : ours)
        if (o && o == w) return true;
    return false;
}

msg::LResult CKISO_MainModule::OnCursorMessage(uint32_t message, msg::WParam wparam) {
    const QWidget* front = env_.foreground ? env_.foreground() : QApplication::activeWindow();
    // A nonzero wparam skips the refusals below and shows the cursor in any case.
    if (message == kMsgCursorShow) {
        // Another window of ours in front (a dialog) keeps the cursor as it is.
        if (wparam == 0 && (IsPanelVisible() || (front && !IsViewerWindow(front, false)))) return 0;
        // Ends at exactly 0 from any start: from -1 the first step is enough, from 2 it gives 3
        // and the loop counts down. One hiding step is then enough to blank the cursor.
        int count = ShowCursorStep(true);
        while (count > 0) count = ShowCursorStep(false);
        while (count < 0) count = ShowCursorStep(true);
        cursor_shown_ = true;
        return 1;
    }
    // Hiding has no way to force it. No active window at all also refuses here, whereas it does
    // not stop the cursor from being shown.
    if (IsPanelVisible() || settings_sheet_open || file_window_open ||
        !IsViewerWindow(front, false))
        return 0;
    // Ends at exactly -1: from 0 one step does it, from -3 the step gives -4 and the second loop
    // climbs back.
    int count = ShowCursorStep(false);
    while (count >= 0) count = ShowCursorStep(false);
    while (count < -1) count = ShowCursorStep(true);
    cursor_shown_ = false;
    return 1;
}

}  // namespace kiso::tvapp

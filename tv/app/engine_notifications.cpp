// What the engine, the tiled preview and the recordings' thumbnail view
// tell the main window: a lost TV signal, the DVD-RAM eject's start and
// end, the end of a DVD-VR recording with its reason, a clicked tile and a
// chosen recording.
#include "tv/app/engine_state.h"
#include "tv/app/input_selector.h"
#include "tv/app/main_ctrl_panel.h"
#include "tv/app/main_module.h"
#include "tv/app/string_table.h"

#include "platform/msg/message_queue.h"
#include "platform/msg/pumps.h"

namespace kiso::tvapp {
namespace {

constexpr msg::WParam kNotifyNoSignal = 1;
constexpr msg::WParam kNotifyEjectStarted = 0x1000000;
constexpr msg::WParam kNotifyEjectEnded = 0x2000000;
constexpr msg::WParam kNotifyDvdVrRecordingEnded = 0x10000;
constexpr uint64_t kNotifyTimerOsd = 204;
constexpr int kNotifyOsdMs = 7000;
constexpr uint32_t kNotifyCmdThumbnailsOff = 4075;

}  // namespace

// An empty optional tells the caller that the message is none of these three; a handled one always
// yields a value.
std::optional<msg::LResult> CKISO_MainModule::EngineNotification(uint32_t id, msg::WParam w, msg::LParam l) {
    switch (id) {
        case WM_KISO_TVAPI_NOTIFY: return OnEngineNotify(w, l);
        case WM_KISO_TILE_NOTIFY:
            if (w == 1) OnTileClicked(static_cast<int>(l));
            return 1;
        case WM_KISO_THUMB_NOTIFY:
            // Only the low byte is compared, so 0x101 counts as a choice too, whereas the tile
            // message above must be exactly 1.
            if ((w & 0xFF) == 1) OnThumbnailChosen(static_cast<int>(l));
            return 1;
        default: return std::nullopt;
    }
}

void CKISO_MainModule::ShowNoticeTelop(uint32_t text_id) {
    // The previous notice's timer is stopped before the new text appears, so a notice that follows
    // 5 seconds after another still gets its own full 7000 ms.
    msg::KillTimer(window_, kNotifyTimerOsd);
    telop_.ShowText(std::string(LoadString(text_id)));
    msg::SetTimer(window_, kNotifyTimerOsd, kNotifyOsdMs);
}

msg::LResult CKISO_MainModule::OnEngineNotify(msg::WParam code, msg::LParam detail) {
    switch (code) {
        case kNotifyNoSignal: {
            // Read before the branches below clear timer_recording; read afterwards it would be 0
            // and CloseAfterTimer would not run.
            const bool by_timer = state_->timer_recording != 0;
            const int mode = tv_->GetMode();
            if (mode == kEngineLive && Recording()) {
                DoCommand(kCmdStopRecording, 0, 0);
                state_->timer_recording = 0;
                ShowNoticeTelop(kTextNoSignalRecordingStops);
            } else if (mode == kEngineTimeshift) {
                // Taken before the command, which can end the recording; it picks which of the two
                // texts is shown at the end.
                const bool was_recording = Recording();
                BeginBusy(1);
                // A timer recording is stopped as a recording, while a time shift the user started
                // goes back to live TV.
                DoCommand(by_timer ? kCmdStopRecording : kCmdLiveTV, 0, 0);
                state_->ResetPlayState();
                state_->timer_recording = 0;
                ShowNoticeTelop(was_recording ? kTextNoSignalTimeshiftRecordingStops : kTextNoSignalTimeshiftStops);
                EndBusy();
            } else {
                // Live viewing without a recording also ends here, with no notice and no closing
                // after a timer.
                return 1;
            }
            if (by_timer) CloseAfterTimer(true);
            return 1;
        }
        case kNotifyEjectStarted:
            // This busy state stays open across messages: the matching EndBusy comes with the
            // eject's end notification, so the two must arrive in pairs.
            BeginBusy(1);
            state_->ejecting = 1;
            return 1;
        case kNotifyEjectEnded:
            state_->ejecting = 0;
            // Waiting messages other than input are handled while the window is still busy, before
            // EndBusy lifts that state.
            msg::PumpNonInputMessages();
            EndBusy();
            return 1;
        case kNotifyDvdVrRecordingEnded: {
            const bool by_timer = state_->timer_recording != 0;
            // The recording may already have been stopped by the time this arrives, so the command
            // is sent only while one is running.
            if (Recording()) DoCommand(kCmdStopRecording, 0, 0);
            state_->timer_recording = 0;
            uint32_t box = 0;
            // Reason 4 uses the passing caption; 1, 5 and 6 pick a warning box, and with anything
            // else box stays 0 and nothing is shown.
            switch (detail) {
                case 1: box = kTextDvdRamFull; break;
                case 4: ShowNoticeTelop(kTextNoSignalRecordingStops); break;
                case 5: box = kTextDvdRamTransferError; break;
                case 6: box = kTextDvdRamUnknownError; break;
                default: break;  // ended for a reason the user need not see
            }
            if (box) {
                BeginBusy(1);
                WarningBox(box);
                EndBusy();
            }
            if (by_timer) CloseAfterTimer(true);
            return 1;
        }
        default: return 1;
    }
}

void CKISO_MainModule::OnTileClicked(int display) {
    std::string name;
    int tuning = 0, index = 0;
    channels_.FindByDisplay(display, &name, &tuning, &index);
    // The selector and the stored input kind are both set to the tuner before the live command
    // runs, so that the command finds them in agreement.
    inputs_.Select(kInputTuner);
    state_->input_kind = kInputTuner;
    DoCommand(kCmdLiveTV, 0, 0);
    main_panel_.SetMultiViewButton(false);
    if (CMainCtrlPanel* p = main_panel_.panel()) p->setFocus();
    tiles_.last_chosen = display;
}

void CKISO_MainModule::OnThumbnailChosen(int item) {
    const char* path = tv_->GetThumbItemPath(item);
    if (!path || !*path) return;
    // Copied first because the pointer belongs to the thumbnail view, which the next command turns
    // off before the path is used.
    const std::string file(path);
    DoCommand(kNotifyCmdThumbnailsOff, 0, 0);
    // Until the recordings' programme information is read here, the title
    // is the file's own name.
    BeginBusy(1);
    OpenRecording(file, {}, 1);
    EndBusy();
}

}  // namespace kiso::tvapp

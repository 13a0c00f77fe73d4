// kisoTimer: the reservation timer without a visible window. Its hidden
// frame is published as "Lumora Timer Application 1.0" so that the viewer
// finds it, shows the tray icon and plans the reservations.
#include <QApplication>

#include <csignal>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

#include "platform/endpoint/endpoint.h"
#include "platform/msg/message_queue.h"
#include "platform/power/inhibit.h"
#include "platform/power/power_events.h"
#include "platform/power/wake_alarm.h"
#include "platform/qt/message_box.h"
#include "tv/kiso_guidemgr.h"
#include "platform/clock/clock.h"
#include "platform/qt/message_loop.h"
#include "platform/qt/tray.h"
#include "tv/kiso_crnman.h"
#include "tv/timer/guide_manager_api.h"
#include "tv/timer/network_recorder.h"
#include "tv/timer/reservation_plan.h"
#include "tv/timer/reserve_list_dlg.h"
#include "tv/timer/reservation_start.h"
#include "tv/timer/timer_desktop_seams.h"
#include "tv/timer/wake_keeper.h"
#include "tv/timer/timer_app.h"
#include "tv/timer/timer_frame.h"
#include "tv/timer/timer_strings.h"
#include "tv/tools/installed_tools.h"

namespace {

using namespace kiso;

// The window handler tests this id before it hands timers to the recorder or the runner, so
// neither may use 2 for a timer of its own.
constexpr uint64_t kChangePollTimer = 2;
constexpr uint32_t kChangePollMs = 3000;
constexpr uint32_t WM_KISO_TIMER_MAIN_CLOSED = 0x819;
constexpr uint32_t WM_KISO_TIMER_SHOW_LIST = 0x81A;
constexpr uint32_t kOutsideSpanRequest = 0x66A;
// The longest a message to the viewer may hold up the frame.
constexpr uint32_t kViewerSendMs = 5000;
constexpr uint32_t PBT_APMSUSPEND = 4;
constexpr uint32_t PBT_APMRESUMEAUTOMATIC = 0x12;

// A termination request (the session ending, kill) closes the frame as a
// logoff would: the handler only writes to a pipe the loop watches.
int g_timer_close_pipe[2] = {-1, -1};

// Runs in signal context, where little more than write() is allowed. The pipe does not block, so a
// full one drops the byte without harm: the bytes already in it wake the loop.
void OnTimerTerminate(int) {
    const char c = 1;
    (void)!::write(g_timer_close_pipe[1], &c, 1);
}

// Makes the pipe before the handlers, so that a signal never finds an unset descriptor. Returns
// the end to watch, or -1 when there is no pipe; the signals then keep their former action.
// Close-on-exec keeps both ends out of programs started from here.
int InstallTimerCloseRequest() {
    if (::pipe2(g_timer_close_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = OnTimerTerminate;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    return g_timer_close_pipe[0];
}

}  // namespace

// Builds the window first and the objects behind it afterwards, then publishes the window and runs
// the loop. The window handler and the hooks hold references to the still empty pointers and see
// the objects as soon as they are made, so the order of the steps below matters.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Hiding the list or closing a message box must not end the timer; the loop is ended by
    // WM_DESTROY.
    app.setQuitOnLastWindowClosed(false);
    timer::CKISO_TimerApp timer_app;
    if (!timer_app.InitInstance()) return 0;

    // The network-recorder manager: all of its names or none.
    dynlib::Library crnman;
    crn::TimerApi api;
    // BindApi is reached only with the library open. The library and api are declared ahead of the
    // frame and the recorder, which keep pointers to api, and so outlive them.
    const bool manager = crnman.Open("KISO_CRNMAN.dll") == dynlib::Result::Ok && crn::BindApi(crnman, api);
    if (!manager) crnman.Close();
    // The network recorder cannot work without its manager. In the other modes the timer goes on,
    // and the frame gets a null manager.
    if (timer_app.mode() == timer::kModeNetworkRecorder && !manager) return 0;

    msg::MessageQueue queue;
    qt::QtMessageLoop loop(queue);
    auto tray = qt::MakeSystemTray();
    power::DbusSuspendRefusal refusal(timer::kTimerTitle);
    power::DbusKeepAwake keep_awake("kisoTimer");
    power::TimerWakeAlarm wake_alarm;

    // Declared before the window because its handler captures them by reference. Each is built
    // from ones above it, and destruction runs the other way, so none loses an object it was given
    // by reference.
    std::unique_ptr<timer::CKISO_MainFrame> frame;
    std::unique_ptr<timer::DesktopTimerSeams> seams;
    std::unique_ptr<timer::CWakeKeeper> keeper;
    std::unique_ptr<timer::CReservationRunner> runner;
    std::unique_ptr<timer::ReservationPlanner> planner;
    std::unique_ptr<timer::CNetworkRecorder> recorder;
    std::unique_ptr<timer::CReserveListDlg> list;
    const uint32_t taskbar_created = msg::RegisterWindowMessage(qt::kTaskbarCreated);
    msg::WindowId window = msg::kNoWindow;
    window = queue.CreateWindow(timer::kTimerWindowClass, timer::kTimerTitle,
                                [&](uint32_t m, msg::WParam w, msg::LParam l) -> msg::LResult {
                                    // Messages that arrive during set-up are answered with 0. The
                                    // planner is made after the seams, the keeper and the runner,
                                    // so once it exists those need no test of their own below; the
                                    // list and the recorder may still be absent and are tested
                                    // where used.
                                    if (!frame || !planner) return 0;
                                    // The number is given out at run time and cannot be a case
                                    // label, so it is compared here and then falls to the default
                                    // case.
                                    if (m == taskbar_created) frame->OnTaskbarCreated();
                                    const auto respri = static_cast<uint8_t>(planner->GetRespri());
                                    switch (m) {
                                        case msg::WM_TIMER:
                                            if (w == kChangePollTimer) {
                                                // A tick that falls in a busy time or a recording is
                                                // dropped, not kept; the next one comes 3 s later.
                                                if (!frame->busy() && !frame->recording_running())
                                                    planner->PollStamps();
                                                return 0;
                                            }
                                            // Ids 10 to 13 belong to the recorder when there is
                                            // one. Any other id, or any of these without a
                                            // recorder, goes to the runner.
                                            if (recorder && w >= timer::kTimerRecorderPoll &&
                                                w <= timer::kTimerRecorderRetry) {
                                                recorder->OnTimer(uint64_t(w));
                                                return 0;
                                            }
                                            runner->OnTimer(uint64_t(w));
                                            return 0;
                                        case msg::WM_COMMAND: frame->OnCommand(uint32_t(w)); return 0;
                                        case timer::kTrayCallbackMessage:
                                            return frame->OnTrayCallback(uint32_t(w), uint32_t(l));
                                        case timer::WM_KISO_TIMER_REC_FINISHED: return frame->OnRecordingFinished();
                                        case WM_KISO_TIMER_MAIN_CLOSED: keeper->OnViewerClosed(respri); return 0;
                                        case kOutsideSpanRequest: keeper->ReportSpanFromGuide(respri); return 0;
                                        case WM_KISO_TIMER_SHOW_LIST:
                                            if (list) list->ShowList();
                                            return 0;
                                        // Closing only destroys the window; the clean-up is done
                                        // once, under WM_DESTROY, whether the close came from the
                                        // menu or from a signal.
                                        case msg::WM_CLOSE: msg::DestroyWindow(window); return 0;
                                        case msg::WM_DESTROY:
                                            // The list goes while the application and the library,
                                            // clock and hooks it refers to are all still there.
                                            // The runner lives on, which is why each hook into the
                                            // list tests the pointer first.
                                            list.reset();
                                            frame->OnDestroy();
                                            msg::KillTimer(window, kChangePollTimer);
                                            for (uint64_t id = timer::kTimerRecorderPoll;
                                                 id <= timer::kTimerRecorderRetry; ++id)
                                                msg::KillTimer(window, id);
                                            QApplication::quit();
                                            return 0;
                                        default: return 0;
                                    }
                                });
    timer::TimerFrameParts parts;
    parts.clock = &clock::SystemClock();
    parts.tray = tray.get();
    parts.refusal = &refusal;
    parts.window = window;
    // Posted and not sent, so the frame's Exit has returned before the window is destroyed.
    parts.close = [window] { msg::PostMessage(window, msg::WM_CLOSE, 0, 0); };
    parts.send_to_viewer = [](uint32_t m) {
        // Looked up at each call, since the viewer may start or end at any time; without a window
        // the message is dropped.
        if (auto viewer = timer::FindViewerWindow()) viewer->Send(m, 0, 0, kViewerSendMs);
    };
    // The runner does not exist yet. The reference to its pointer is what lets the frame be made
    // first, and a copy taken here would stay empty.
    parts.replan = [&runner] { runner->ReleaseAndReplan(); };
    // Without this entry the hook stays empty, and the frame's reset command then returns before
    // it asks anything.
    if (manager && api.ResetSettings) parts.reset_station_settings = [&api] { api.ResetSettings(); };
    parts.manager = manager ? &api : nullptr;
    parts.network_recorder = timer_app.mode() == timer::kModeNetworkRecorder;
    parts.guide_manager_start = [](int mode) {
        dynlib::Library lib;
        decltype(&KISO_GUIDEMGR_19) start = nullptr;
        // A missing library or entry point is passed over silently, and the frame's start-up goes
        // on to Initialize.
        if (lib.Open("KISO_GUIDEMGR.dll") == dynlib::Result::Ok &&
            lib.Function("KISO_GUIDEMGR_19", start) == dynlib::Result::Ok && start)
            start(mode);
    };
    parts.set_timer = [window](uint64_t id, uint32_t ms) { msg::SetTimer(window, id, ms); };
    // The reservation manager's library: the list's dialogs call it, and the
    // network recorder takes its channel conversions from it.
    dynlib::Library guide_manager_lib;
    timer::GuideManagerApi guide_manager;
    timer::BindGuideManager(guide_manager_lib, "KISO_GUIDEMGR.dll", guide_manager);
    // The network recorder's synchronisation, with the reservation
    // manager's channel conversions.
    if (parts.network_recorder && manager) {
        timer::NetworkRecorderParts rp;
        rp.clock = &clock::SystemClock();
        rp.api = &api;
        if (guide_manager_lib.loaded()) rp.guide = timer::BindGuideChannelApi(guide_manager_lib);
        // Copied from parts, so it must come after set_timer is filled and before parts is moved
        // into the frame.
        rp.set_timer = parts.set_timer;
        rp.kill_timer = [window](uint64_t id) { msg::KillTimer(window, id); };
        rp.set_tray_state = [&frame](int state) { frame->SetTrayState(state); };
        rp.list_shows = [&list] { return list && list->isVisible(); };
        rp.hide_list = [&list] {
            if (list) list->hide();
        };
        // The recorder is made before the runner, hence the test of the pointer. A start that is
        // pending blocks the recorder just as a busy frame does.
        rp.frame_blocked = [&frame, &runner] { return frame->busy() || (runner && runner->start_pending()); };
        rp.post_to_viewer = [](uint32_t m, uintptr_t w, intptr_t l) {
            // Posted, so the recorder does not wait for the viewer to handle the message.
            if (auto viewer = timer::FindViewerWindow()) viewer->Post(m, msg::WParam(w), msg::LParam(l));
        };
        recorder = std::make_unique<timer::CNetworkRecorder>(std::move(rp));
        parts.completion_pass = [&recorder] { return recorder->CompletionPass(); };
        parts.file_pass = [&recorder] { return recorder->WriteNetworkInfoFiles(); };
        parts.sync_to_recorder = [&recorder] { recorder->SyncToRecorder(); };
    }
    parts.kill_end_timer = [window] { msg::KillTimer(window, timer::kTimerEnd); };
    parts.list_visible = [&list] { return list && list->isVisible(); };
    parts.show_list = [&list] {
        if (list) list->ShowList();
    };
    // The frame takes the parts over here; a hook assigned to them after this line would never
    // reach it.
    frame = std::make_unique<timer::CKISO_MainFrame>(std::move(parts));
    seams = std::make_unique<timer::DesktopTimerSeams>(window);
    keeper = std::make_unique<timer::CWakeKeeper>(clock::SystemClock(), *seams, *frame, wake_alarm, keep_awake);
    runner = std::make_unique<timer::CReservationRunner>(clock::SystemClock(), *seams, *frame, *keeper);
    planner = std::make_unique<timer::ReservationPlanner>(clock::SystemClock(), *runner);
    // Closes the circle: the planner needs the runner to be built, and the runner learns of the
    // planner only now. It must be done before the first replan.
    runner->set_planner(planner.get());

    // The reservation list, made hidden; its dialogs call the reservation
    // manager, and DVD-RAM is offered by an answer taken once.
    std::optional<bool> dvd_ram;
    timer::ReserveListParts list_parts;
    list_parts.dialog.clock = &clock::SystemClock();
    list_parts.dialog.manager = &guide_manager;
    // Asked when a dialog first needs it and then kept until the timer ends, so a drive that comes
    // or goes later is not noticed.
    list_parts.dialog.dvd_ram_available = [&dvd_ram] {
        if (!dvd_ram) dvd_ram = tvapp::IsDvdRamRecordingAvailable() != 0;
        return *dvd_ram;
    };
    list_parts.respri = [&planner] { return planner->GetRespri(); };
    // The value is set before the stamp is touched, so that whatever reacts to the stamp finds the
    // new value in the planner.
    list_parts.set_respri = [&planner](uint32_t respri) {
        planner->SetRespri(respri);
        planner->TouchGuideStamp();
    };
    list = std::make_unique<timer::CReserveListDlg>(nullptr, std::move(list_parts));
    // This mode implies that the manager was loaded, since main has returned otherwise, but the
    // single entry is still tested before the list relies on it.
    if (timer_app.mode() == timer::kModeNetworkRecorder && api.IsResRegistered) {
        list->SetNetworkRecorderMode(true);
        list->SetLeadMinutes(1);
        list->SetRegistrationTest([&api](int source, int number, int zero) {
            return api.IsResRegistered(source, number, zero);
        });
    }
    timer::ReservationListHooks hooks;
    hooks.enable = [&list](bool on) {
        if (list) list->setEnabled(on);
    };
    hooks.refresh = [&list] {
        if (list) list->Reload();
    };
    hooks.started = [&list](int tree, int number) {
        if (list) list->ReservationStarted(tree, number);
    };
    runner->set_list_hooks(std::move(hooks));

    // The wake-up alarm: the start timer that follows a resume does the work.
    std::unique_ptr<qt::FdWatch> wake_watch;
    // Without a descriptor there is no watch, and the timer runs on without it.
    if (wake_alarm.fd() >= 0)
        wake_watch = std::make_unique<qt::FdWatch>(wake_alarm.fd(), [&wake_alarm] { wake_alarm.TakeFired(); });

    // A termination request is caught before the window can be found, so
    // that whoever finds it may end it cleanly at once.
    const int close_fd = InstallTimerCloseRequest();
    std::unique_ptr<qt::FdWatch> close_watch;
    if (close_fd >= 0)
        close_watch = std::make_unique<qt::FdWatch>(close_fd, [window] {
            char buf[16];
            // Empties the pipe, so several signals end in one close. The read ends because the
            // descriptor does not block; on a blocking one this loop would hang.
            while (::read(g_timer_close_pipe[0], buf, sizeof buf) > 0) {
            }
            msg::PostMessage(window, msg::WM_CLOSE, 0, 0);
        });
    std::unique_ptr<endpoint::Endpoint> published;
    endpoint::AcceptList accept;
    // The numbers other programs are meant to send. A new case in the window handler that is to be
    // reached from outside has to be added here too.
    accept.numbers = {timer::WM_KISO_TIMER_REC_FINISHED, WM_KISO_TIMER_MAIN_CLOSED, WM_KISO_TIMER_SHOW_LIST,
                      kOutsideSpanRequest};
    endpoint::Endpoint::Publish(window, timer::kTimerWindowClass, timer::kTimerTitle, accept, &published);

    // Comes after all the wiring, because for the network recorder it already calls the passes,
    // the synchronisation and the timer hook.
    frame->OnCreate();
    // The network recorder has its own periodic timers, so the planner's stamps are not polled in
    // that mode.
    if (timer_app.mode() != timer::kModeNetworkRecorder) msg::SetTimer(window, kChangePollTimer, kChangePollMs);

    // Sleep and resume, and the clock being set, come as the power broadcast
    // and the time change.
    power::DbusPowerEvents power_events;
    std::unique_ptr<qt::FdWatch> power_watch;
    if (power_events.fd() >= 0)
        power_watch = std::make_unique<qt::FdWatch>(power_events.fd(), [&] {
            std::vector<power::PowerEvent> events;
            power_events.Dispatch(&events);
            // Handled in the order delivered: a Resumed ahead of a ClockSet stamps the power tick
            // first, and the frame then ignores that clock change. Suspending is a notice and not
            // a query, so the frame's answer is not needed.
            for (const power::PowerEvent& e : events) {
                if (e.kind == power::PowerEventKind::Suspending) frame->OnPowerBroadcast(PBT_APMSUSPEND);
                if (e.kind == power::PowerEventKind::Resumed) frame->OnPowerBroadcast(PBT_APMRESUMEAUTOMATIC);
                if (e.kind == power::PowerEventKind::ClockSet) frame->OnTimeChange();
            }
        });

    const int rc = app.exec();
    // The loop has ended, so no timer or message can call into the manager any more, and its
    // library is still open.
    if (manager && api.Finalize) api.Finalize();
    return rc;
}

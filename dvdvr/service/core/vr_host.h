// The service body: the engine started with the configured plug-ins, the two
// channel sockets, the main loop on one thread (commands, engine messages,
// signals, and the pidfds of the clients' processes) and the status thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "dvdvr/service/core/dispatch.h"
#include "dvdvr/service/core/play_commands.h"
#include "dvdvr/service/core/rec_commands.h"
#include "dvdvr/service/core/resource_commands.h"
#include "dvdvr/service/core/service_state.h"
#include "dvdvr/service/core/task_table.h"
#include "dvdvr/service/core/thumbnail_cache.h"
#include "dvdvr/service/core/unique_fd.h"
#include "dvdvr/service/core/vr_config.h"
#include "dvdvr/service/core/window_repaint.h"

namespace vr::service {

// How long a stop notification waits for the main loop's turn.
inline constexpr auto kRecordStopTurnBound = std::chrono::seconds(2);

// Messages of the main loop.
inline constexpr uint32_t kMsgQuit = 18;
inline constexpr uint32_t kMsgPlayEnd = 1095;
inline constexpr uint32_t kMsgRecEnd = 1096;
inline constexpr uint32_t kMsgDecoderNotify = 1097;
inline constexpr uint32_t kMsgDecoderSignal = 1098;

struct HostOptions {
    bool startEngine = true;     // load the configured plug-ins into the engine
    bool handleSignals = false;  // SIGTERM, SIGINT, SIGHUP end the session
};

class VrHost final : public DispatchHost {
public:
    explicit VrHost(VrConfig config);
    ~VrHost() override;
    VrHost(const VrHost&) = delete;
    VrHost& operator=(const VrHost&) = delete;

    // Starts the engine and opens the channels; 0 or the error that ends
    // the service body.
    int32_t Start(const HostOptions& options);
    // The main loop, until the service is told to end; then everything
    // Start made is closed again.
    void Run();

    // Any thread (engine callbacks): queues a message for the main loop.
    void PostMessage(uint32_t message, int32_t value1, int32_t value2);
    // Writes the data into every open task's record and raises its event.
    void RaiseOnEveryTask(uint32_t bit, int32_t value1, int32_t value2);

    // The record-stop counter and the turn token: a recording's stop
    // notification from another thread raises the counter between two
    // turns, waiting for the turn at most `kRecordStopTurnBound` (the
    // notification may come while the main loop itself waits for the
    // encoder's stop); on the main loop's own thread it raises it at once.
    void RaiseRecordStopBetweenTurns();
    // The same from the main loop's own turn (a stop the service asks for),
    // and its undoing when the stop failed.
    void RaiseRecordStop() { ++recordStopCounter_; }
    void LowerRecordStop();
    int recordStopCount() const { return recordStopCounter_.load(); }
    // Clears an event of every open task.
    void ResetOnEveryTask(uint32_t bit);

    // What the status channel's thread may read of the recording state: the
    // main loop leaves a copy after each of its turns.
    RecStatusView RecStatus() const;
    // The same for the playback status.
    PlayStatusView PlayStatus() const;
    void PublishRecStatus();

    const VrConfig& config() const { return config_; }
    uint32_t tvStandard() const { return tvStandard_; }
    uint32_t characterSet() const { return characterSet_; }
    void SetCharacterSet(uint32_t set) { characterSet_ = set; }
    size_t taskCount() const { return tasks_.size(); }

    // State the command groups share; main thread only.
    ResourceState& resources() { return resources_; }
    DiscState& disc() { return disc_; }
    // The drive, the state flags and the recording computations.
    ServiceState& state() { return state_; }
    // An engine or plug-in result as the service answers it.
    int32_t Map(int32_t engineResult) const;
    ThumbnailCache& thumbnails() { return thumbnails_; }
    // The client's video window on the service's display.
    WindowRepaint& repaint() { return repaint_; }
    void SetTvStandard(uint32_t standard) { tvStandard_ = standard; }
    bool recordingActive() const { return recordingActive_; }
    void SetRecordingActive(bool active) { recordingActive_ = active; }
    // The encoder reports itself encoding.
    bool encoderActive();
    // Takes one waiting playback-end or recording-end message and handles
    // it; false when there is none.
    bool HandleOneEndMessage();

    // DispatchHost
    void TaskOpened(const TaskPtr& task) override;
    void TaskClosed(const TaskPtr& task) override;
    void Terminate() override;
    int32_t Run(const CommandEntry& entry, CommandContext& ctx) override;

private:
    struct Message {
        uint32_t message;
        int32_t value1;
        int32_t value2;
    };

    int32_t StartEngine();
    bool OpenChannels();
    void StatusThread();
    void Turn(int timeoutMs);
    void HandleMessage(const Message& m);
    bool TakeMessage(Message& m, bool recordingEndOnly, bool playbackEndToo = false);
    void Shutdown();

    VrConfig config_;
    bool engineStarted_ = false;
    std::atomic<uint32_t> tvStandard_{0};
    uint32_t characterSet_ = 18;
    ResourceState resources_;
    DiscState disc_;
    ServiceState state_;
    ThumbnailCache thumbnails_;
    WindowRepaint repaint_;

    TaskTable tasks_;
    Dispatcher commands_;
    Dispatcher status_;
    UniqueFd commandSocket_;
    UniqueFd statusSocket_;
    UniqueFd epoll_;
    UniqueFd signals_;
    UniqueFd messageEvent_;
    UniqueFd statusStop_;
    std::thread statusThread_;

    std::mutex messagesLock_;
    std::deque<Message> messages_;

    mutable std::mutex recStatusLock_;
    RecStatusView recStatus_;
    PlayStatusView playStatus_;

    std::atomic<bool> running_{false};
    std::atomic<bool> recordingActive_{false};
    std::atomic<int> recordStopCounter_{0};
    std::mutex turn_;
    std::atomic<std::thread::id> loopThread_{};
};

}  // namespace vr::service

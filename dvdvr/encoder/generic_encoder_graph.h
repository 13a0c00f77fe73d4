// GenericEncoderGraph: the encoder plug-in's capture and encoding graph. It
// owns one filter graph built around a hardware encoder module (reached only
// through the E3Gate proxy), the stream filters chosen by the module's
// output type and the EncDump sink that hands the finished packs to the
// plug-in's stream output. It runs, stops and pauses the graph, opens and
// closes the recording gate, forwards tuner, channel and sound commands,
// reports events into the stream as in-band markers, and keeps a monitor
// thread that watches the encoder and restarts it after stalls, after
// signal loss and every six hours while nothing is recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "dvdvr/encoder/e3_gate.h"
#include "dvdvr/plugcommon/filter_graph_helper.h"
#include "platform/clock/clock.h"
#include "platform/dynlib/dynlib.h"
#include "platform/ipc/named_event.h"
#include "platform/sync/event.h"
#include "vr/capture_filters.h"
#include "vr/vr_encoder.h"

namespace kiso::vr {

// Filters the graph creates by class beside the plug-in's own.
inline constexpr Guid CLSID_OutsideAudioDecoder = MakeGuid("9E89AA31-2E9D-4757-AB38-8C44EA581687");
inline constexpr Guid CLSID_OutsideAc3Encoder = MakeGuid("CDC447D2-35B7-4652-80EA-45BEE3D302E3");
inline constexpr Guid CLSID_Mpeg1AudioEncoderHost = MakeGuid("5F8D6B6C-7572-4023-A9A9-3D0C9B0FE733");
inline constexpr Guid CLSID_SystemMultiplexerHost = MakeGuid("B52C0516-4139-49E8-AA98-C466A5C5D03F");
// The audio encoders' settings records.
inline constexpr Guid kMpeg1AudioSettingsSet = MakeGuid("394FD0A2-D966-11D3-9DCB-00105A5DCB12");
inline constexpr uint32_t kMpeg1AudioSettingsId = 2;
inline constexpr uint32_t kMpeg1AudioSettingsSize = 256;
inline constexpr Guid kAc3AudioSettingsSet = MakeGuid("6ABE73E1-5E2F-426D-BB61-2CB615AF055A");
inline constexpr uint32_t kAc3AudioSettingsId = 1;
inline constexpr uint32_t kAc3AudioSettingsSize = 30;
// The multiplexer's settings record and its DVD switch: DVD packs are what
// the stream output cuts into VOBUs.
inline constexpr Guid kMultiplexerSettingsSet = MakeGuid("394FD0A5-D966-11D3-9DCB-00105A5DCB12");
inline constexpr uint32_t kMultiplexerSettingsId = 2;
inline constexpr uint32_t kMultiplexerSettingsSize = 256;
inline constexpr size_t kMultiplexerDvdSwitch = 252;

// Codes the graph reports in its markers and results.
inline constexpr uint32_t kGraphStopRequested = 0x87780027u;
inline constexpr uint32_t kGraphChannelChanged = 0x8778002Bu;
inline constexpr uint32_t kGraphNoSignal = 0x8778001Fu;
inline constexpr uint32_t kGraphEncoderStalled = 0x87780006u;
inline constexpr uint32_t kGraphBuildFailed = 0xFF7FFFFFu;
// The named restart event any process of the user may set.
inline constexpr const char* kEncoderRestartEventName = "55657928-B983-4c81-B822-5F6203B0C5F3";

// The monitor settings the plug-in hands over.
struct EncoderMonitorSettings {
    uint32_t options = 0;  // bit 0 stop on failure, bit 1 stop on signal loss, bit 8 marker 4098
    uint32_t interval = 0;
    uint32_t noSignalTolerance = 0;
    uint32_t spare1 = 0;
    uint32_t spare2 = 0;
};
static_assert(sizeof(EncoderMonitorSettings) == 20);

inline constexpr uint32_t kMonitorStopOnFailure = 1u << 0;
inline constexpr uint32_t kMonitorStopOnSignalLoss = 1u << 1;
inline constexpr uint32_t kMonitorReportSignalLoss = 1u << 8;

// What the tuner-control module calls back.
class ITunerCallback {
public:
    virtual HRESULT Reserved0() { return 0; }
    virtual HRESULT Reserved1() { return 0; }
    virtual HRESULT SelectChannel(uint32_t channel) = 0;
    virtual HRESULT GetChannel(uint32_t* channel) = 0;
    virtual HRESULT SetSoundMode(uint32_t mode) = 0;
    virtual HRESULT GetSoundMode(uint32_t* mode) = 0;
    virtual HRESULT Reserved6() { return com::E_NOTIMPL; }
    virtual HRESULT Reserved7() { return com::E_NOTIMPL; }
    virtual HRESULT Reserved8() { return com::E_NOTIMPL; }
    virtual HRESULT Reserved9() { return com::E_NOTIMPL; }
    virtual HRESULT Reserved10() { return 0; }

protected:
    ~ITunerCallback() = default;
};

// The tuner-control module's object, made by its "RcInit".
class ITunerControl {
public:
    virtual HRESULT Start() = 0;
    virtual HRESULT Finish() = 0;
    virtual HRESULT Show(uint32_t how) = 0;
    virtual HRESULT SetIdle(uint32_t idle) = 0;
    virtual HRESULT ChannelChanged(uint32_t channel) = 0;
    virtual HRESULT SoundModeChanged(uint32_t mode) = 0;
    virtual HRESULT Reserved6() = 0;
    virtual HRESULT Configure(uint32_t a, uint32_t b, const char* keyPath) = 0;

protected:
    ~ITunerControl() = default;
};
using TunerRcInitFn = ITunerControl* (*)(ITunerCallback* callback);
using TunerRcExitFn = void (*)();

// Allocator, command lock and the default operations of every encoder graph.
class EncoderGraphBase : public FilterGraphHelper {
public:
    explicit EncoderGraphBase(media::IMemAllocator* allocator);
    ~EncoderGraphBase() override;

    virtual HRESULT SelectInput(uint32_t input) = 0;
    // "Composite", "S-Video" or "Tuner", at most `size` characters.
    virtual HRESULT GetPortName(uint32_t input, char* buffer, uint32_t size);
    virtual HRESULT ApplyVideoBitRate(uint32_t rate) = 0;
    virtual HRESULT SetResolution(uint32_t code) = 0;
    virtual HRESULT SetAudioBitRate(uint32_t rate) = 0;
    virtual HRESULT StartRecording() = 0;
    virtual HRESULT StopRecording() = 0;
    // The command lock: Lock waits in 10 ms steps; TryLock answers 1 when
    // someone else holds it.
    virtual HRESULT Lock();
    virtual HRESULT Unlock();
    virtual HRESULT TryLock();
    virtual HRESULT Control(uint32_t kind, void* argument);

protected:
    com::ComPtr<media::IMemAllocator> base_allocator_;
    std::atomic<uint32_t> command_lock_{0};
    std::atomic<std::thread::id> command_owner_{};
    std::recursive_mutex base_section_;
};

class GenericEncoderGraph final : public EncoderGraphBase, public ITunerCallback, public IEncoderEventSink {
public:
    // The encoder is "CreateEncoder" of the library at `modulePath`.
    GenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output, std::string modulePath,
                        clock::Clock& clock = clock::SystemClock());
    // The encoder is the object of the class.
    GenericEncoderGraph(media::IMemAllocator* allocator, IEncStreamSink* output, const Guid& encoderClass,
                        clock::Clock& clock = clock::SystemClock());
    ~GenericEncoderGraph() override;

    // ---- the operation table ----
    HRESULT BuildGraph() override;
    HRESULT DestroyGraph() override;
    bool IsRunning() override;
    HRESULT Run() override;
    HRESULT Stop() override;
    HRESULT Pause() override;
    int32_t GetState() override;
    HRESULT SelectInput(uint32_t input) override;
    HRESULT ApplyVideoBitRate(uint32_t rate) override;
    HRESULT SetResolution(uint32_t code) override;
    HRESULT SetAudioBitRate(uint32_t rate) override;
    HRESULT StartRecording() override;
    HRESULT StopRecording() override;
    HRESULT Control(uint32_t kind, void* argument) override;

    // ---- further operations of the plug-in ----
    HRESULT SetEncodeParameters(const VREncVideoParam* video, const VREncAudioParam* audio);
    HRESULT GetEncodeParameters(VREncVideoParam* video, VREncAudioParam* audio);
    HRESULT GetStatus(uint8_t (&status)[16]);
    HRESULT SetMonitorSettings(const EncoderMonitorSettings* settings);
    HRESULT GetEncoderInterface(IVREncoder** out);

    // ---- ITunerCallback ----
    HRESULT SelectChannel(uint32_t channel) override;
    HRESULT GetChannel(uint32_t* channel) override;
    HRESULT SetSoundMode(uint32_t mode) override;
    HRESULT GetSoundMode(uint32_t* mode) override;

    // ---- IEncoderEventSink ----
    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return refs_.Add(); }
    uint32_t Release() override { return refs_.Drop(); }
    HRESULT Notify(uint32_t kind, uint32_t value) override;

    // ---- what the tests look at ----
    media::IBaseFilter* CurrentAudioEncoder() const { return audio_encoder_.get(); }
    uint32_t OutputType() const { return output_type_; }
    const VREncVideoParam& VideoRecord() const { return video_; }
    const VREncAudioParam& AudioRecord() const { return audio_; }
    uint32_t MonitorInterval() const { return monitor_interval_.load(); }
    bool Recording() const { return recording_.load(); }
    bool StartUnconfirmed() const { return start_unconfirmed_.load(); }
    uint32_t PictureWidth() const { return width_; }
    uint32_t PictureHeight() const { return height_; }
    // Without the automatic monitor, Run starts no monitor thread and a test
    // drives the rounds itself.
    void SetMonitorAutomatic(bool automatic) { monitor_automatic_ = automatic; }
    // Where "TunerRemote.so" is looked for (the folder of this code).
    void SetTunerFolder(std::string folder) { tuner_folder_ = std::move(folder); }
    // Where the host filters of the MPEG-1 audio encoder and the multiplexer
    // ("SoundHostA.so", "SoundHostB.so") are loaded from before their classes
    // are created (the folder of this code).
    void SetHostFilterFolder(std::string folder) { host_folder_ = std::move(folder); }

    // The monitor's counters, one set per monitor thread.
    struct MonitorState {
        std::chrono::system_clock::time_point nextPeriodicRestart{};
        uint32_t interval = 1000;
        uint32_t stallLimit = 4;
        uint32_t restartRequest = 0;
        uint32_t stallRounds = 0;
        uint32_t signalLossCount = 0;
        uint32_t goodRounds = 0;
        uint32_t retryCount = 0;
    };
    // The first step of a monitor thread, and one round after its wait
    // ended with `signaled` (0 stop, 1 restart, 2 state, 3 channel, -1 time
    // out); false when the thread ends. The thread runs them; a test may
    // drive them itself from one thread, which then counts as the monitor.
    MonitorState BeginMonitor();
    bool MonitorRound(MonitorState& state, int signaled);
    // The restart event, as other processes set it.
    static bool SignalRestart();

    static constexpr uint32_t kPeriodicRestartSeconds = 21600;
    static constexpr int kRecordingGateRounds = 1200;

private:
    void Init();
    bool OnMonitorThread() const { return std::this_thread::get_id() == monitor_id_.load(); }
    // The graph lock. The monitor thread never waits for it once the graph
    // has been told to stop: whoever stops the graph may be holding it while
    // it waits for the monitor to end.
    class GraphLock {
    public:
        explicit GraphLock(GenericEncoderGraph& graph) : graph_(graph) { lock(); }
        ~GraphLock() {
            if (owns_) graph_.graph_lock_.unlock();
        }
        GraphLock(const GraphLock&) = delete;
        GraphLock& operator=(const GraphLock&) = delete;

        bool owns() const { return owns_; }
        void lock() {
            if (!graph_.OnMonitorThread()) {
                graph_.graph_lock_.lock();
                owns_ = true;
                return;
            }
            while (!(owns_ = graph_.graph_lock_.try_lock())) {
                if (!graph_.running_.load()) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        void unlock() {
            if (owns_) graph_.graph_lock_.unlock();
            owns_ = false;
        }

    private:
        GenericEncoderGraph& graph_;
        bool owns_ = false;
    };
    // The proxy's lock, held across several encoder operations.
    struct GateHold {
        explicit GateHold(E3Gate& gate) : gate_(gate) { gate_.Lock(); }
        ~GateHold() { gate_.Unlock(); }
        GateHold(const GateHold&) = delete;
        GateHold& operator=(const GateHold&) = delete;
        E3Gate& gate_;
    };

    // The steps of the build (topologies).
    HRESULT CreateEncoderAndFilters();
    HRESULT CreateEncoderObject(com::ComPtr<com::IUnknown>* object);
    HRESULT AddFiltersOfType();
    void LoadHostFilters();
    HRESULT AddAudioEncoders();
    HRESULT EnableDvdMultiplexing();
    HRESULT ConnectGraphFilters();
    HRESULT ConnectEncoderPins();
    HRESULT AttachOutput();
    HRESULT SwitchAudioEncoder(uint32_t coding);
    HRESULT SetMpeg1BitRate(uint32_t rate);
    HRESULT SetAc3BitRate(uint32_t rate);

    // The steps of the run.
    HRESULT PrepareEncoder();
    HRESULT StartGraph();
    HRESULT StopEncoderAndGraph();
    HRESULT StopAll();
    HRESULT RebuildEncoderFilters();
    void Marker(uint32_t kind, uint32_t value);
    void MonitorMain();
    // Waits for the previous monitor thread (without the graph lock).
    void JoinMonitor(std::thread thread);
    void SleepFor(uint32_t ms) { clock_.Sleep(std::chrono::milliseconds(ms)); }

    HRESULT OpenTunerControl();
    HRESULT CloseTunerControl();

    clock::Clock& clock_;
    com::RefCount refs_;

    // Filters of the graph.
    com::ComPtr<media::IBaseFilter> splitter_, audio_decoder_, audio_encoder_, mpeg1_encoder_, ac3_encoder_,
        lpcm_encoder_, multiplexer_, sink_, synchronizer_;
    std::mutex marker_mu_;  // the sink control, read by every thread that reports
    com::ComPtr<IEncDumpControl> sink_control_;
    com::ComPtr<media::IPin> first_pin_, second_pin_;

    com::ComPtr<media::IMemAllocator> allocator_;
    uint32_t input_ = 0;
    IEncStreamSink* output_ = nullptr;
    std::recursive_mutex graph_lock_;
    std::atomic<bool> recording_{false};
    std::string module_path_;
    dynlib::Library encoder_library_;
    std::thread monitor_;
    std::atomic<std::thread::id> monitor_id_{};
    VREncVideoParam video_{0, 2, 8000000, 6000000, 0, 0, 0};
    VREncAudioParam audio_{0, 224000, 2, 0};
    com::ComPtr<com::IUnknown> encoder_;
    com::ComPtr<E3Gate> gate_;
    Guid encoder_class_{};
    uint32_t output_type_ = 0;
    dynlib::Library tuner_library_;
    std::string host_folder_;
    dynlib::Library host_libraries_[2];
    std::string key_path_;
    bool tuner_started_ = false;
    uint32_t channel_ = 0;
    uint32_t resolution_ = 1;
    uint32_t width_ = 704, height_ = 480;
    std::atomic<bool> running_{false};
    sync::Event stop_event_, state_event_, channel_event_;
    ipc::NamedEvent restart_event_;
    std::atomic<uint32_t> monitor_interval_{1000};
    std::atomic<uint32_t> monitor_options_{0};
    std::atomic<uint32_t> no_signal_tolerance_{5};
    uint32_t monitor_spare_[2] = {0, 0};
    std::atomic<bool> start_unconfirmed_{false};
    ITunerControl* tuner_ = nullptr;
    TunerRcInitFn rc_init_ = nullptr;
    TunerRcExitFn rc_exit_ = nullptr;
    std::string tuner_folder_;
    bool monitor_automatic_ = true;
};

}  // namespace kiso::vr

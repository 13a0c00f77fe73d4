// The playback graph of a session whose module names outside DVD decoder
// filters: the pack source VRSource feeds the module's video, audio and
// sub-picture decoders; audio goes through the audio level filter, video
// through the frame tap into the overlay mixer and the video renderer. The
// video path (and with it every sound) exists only while a window is
// attached. A command worker plays programs VOBU by VOBU: it reads each
// VOBU's packs through the file-system plug-in in 32 KiB units and routes
// them to the source, the trick-play repacker or nowhere.
#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dvdvr/decoder/dec_graph.h"
#include "dvdvr/decoder/drawer_pin.h"
#include "dvdvr/decoder/file_index.h"
#include "dvdvr/decoder/pack_allocator.h"
#include "dvdvr/decoder/pack_parser.h"
#include "dvdvr/decoder/video_repacker.h"
#include "dvdvr/decoder/vr_source.h"
#include "dvdvr/plugcommon/reg_key_path.h"
#include "vr/enc_stream_notify.h"
#include "platform/media/overlay_mixer.h"
#include "platform/media/reference_filters.h"
#include "platform/media/worker_thread.h"
#include "platform/sync/event.h"

namespace kiso::playback {

// The decoder families, by the module's video decoder.
enum class DecoderFamily : int32_t { Tovelle = 0, Intervideo = 1, Other = 2 };
DecoderFamily FamilyOf(const com::Guid& video_decoder);

// A posted playback command.
struct DecCommand {
    int32_t type = 0;
    int32_t frame = 0;
    int32_t low = 0;   // min(frame, second argument)
    int32_t high = 0;  // max(frame, second argument)
    int32_t speed = 0;
    int32_t flags = 0;
};
static_assert(sizeof(DecCommand) == 24);

// The combined video-window record of the overlay extra command: which
// parts apply (kOverlay* flags), then the owner and the window's state,
// options, styles and rectangles (inclusive).
struct OverlayControl {
    uint32_t flags = 0;
    uint32_t owner = 0;
    int32_t state = 0;
    uint32_t options = 0;
    int32_t style = 0;
    int32_t styleEx = 0;
    int32_t dest[4] = {};    // left, top, right, bottom
    int32_t source[4] = {};  // left, top, right, bottom
};
static_assert(sizeof(OverlayControl) == 56);
inline constexpr uint32_t kOverlayOwner = 0x01, kOverlayState = 0x02, kOverlayOptions = 0x04,
                          kOverlayStyle = 0x08, kOverlayStyleEx = 0x10, kOverlayDest = 0x20, kOverlaySource = 0x40;
// Options.
inline constexpr uint32_t kOverlayFullScreen = 0x01, kOverlayLetterBox = 0x02, kOverlayHideCursor = 0x04,
                          kOverlayAutoShow = 0x40000;
// Window styles the full-screen switch takes off and puts on.
inline constexpr int32_t kWsChildClipSiblings = 0x44000000;
inline constexpr uint32_t kFullScreenStyleMask = 0xFF3BFFFF;
inline constexpr uint32_t kFullScreenExClear = 0x20301;
inline constexpr uint32_t kWsExTopmost = 0x8;

// The aspect rewrite of MPEG-2 sequence headers, one per graph: the scan
// runs on across the video packs of a VOBU, so that a start code or an
// aspect byte that straddles two packs is still found.
class SequenceHeaderScanner {
public:
    void Reset();
    // Rewrites the aspect ratio code of the first sequence header in
    // `payload` (and a byte left over from the previous payload) to 3
    // (16:9) when `wide`, else 2 (4:3).
    void Rewrite(uint8_t* payload, size_t length, bool wide);

private:
    uint32_t shift_ = 0xFFFFFFFF;
    bool found_ = false;       // a code was met and its aspect byte is still ahead
    size_t pending_index_ = 0; // index of the aspect byte after the code's end
};

class CDecGraph final : public DecGraph {
public:
    using REFERENCE_TIME = media::REFERENCE_TIME;
    static constexpr int32_t kBufferCount = 48;
    static constexpr int32_t kBufferSize = 32768;
    static constexpr int32_t kPackSampleCount = 768;
    static constexpr size_t kCommandSlots = 10;
    static constexpr int kDecoderTries = 5;
    static constexpr uint32_t kDefaultRetryPauseMs = 1000;
    // Pump flags.
    static constexpr int32_t kDropVideo = 1;
    static constexpr int32_t kDropAudio = 2;
    static constexpr int32_t kLeaveFirstSubpicture = 4;
    static constexpr int32_t kNoEventPoll = 8;
    // Trick mode of the worker.
    static constexpr int32_t kTrickMode = 2;
    // Object kinds of the file-system plug-in.
    static constexpr int32_t kMovieObject = 2;
    static constexpr int32_t kStillObject = 3;
    static constexpr int32_t kAudioObject = 4;

    // The playback fields the pump reads; the commands of the worker set them.
    struct PlayFields {
        int32_t speed = 1000;
        int32_t trick_mode = 0;
        int32_t selected_audio = 0;
        int32_t frames_to_skip = 0;
        bool discontinuity = false;
        bool first_video = false, first_audio = false, first_subpicture = false;
        bool flushed_once = false;
        bool audio_offset_done = false;
        int64_t pts_base = 0;          // 100 ns
        int64_t vobu_start = 0;        // 100 ns
        int64_t first_video_pts = 0;   // 90 kHz; 0: none yet
        bool has_first_video_pts = false;
    };

    // `allocator`, when given, backs the pack samples instead of one of the
    // graph's own. `disc_read_lock` is the plug-in's lock held while a VOBU
    // is read (none: the graph's own).
    CDecGraph(const DecoderClsids& decoders, media::IMemAllocator* allocator = nullptr,
              std::mutex* disc_read_lock = nullptr);
    ~CDecGraph() override;

    HRESULT Build() override;
    HRESULT Teardown() override;
    bool IsBuilt() override { return built_.load(std::memory_order_acquire); }

    // Builds or removes the video path; called without the graph lock
    // (removing waits for the worker to stop what plays).
    HRESULT ShowVideo(bool on);
    bool HasVideoPath() const { return video_path_.load(std::memory_order_acquire); }
    HRESULT PlayBlankPicture();
    HRESULT MakeVideoMediaType(media::IMediaSample* sample, int32_t resolution, bool wide);

    DecoderFamily family() const { return family_; }
    DrawerPin* drawer() const { return drawer_.get(); }
    IVRSourceControl* source_control() const { return control_.get(); }
    // How long Build and ShowVideo pause between tries of a decoder.
    void SetRetryPauseMs(uint32_t ms) { retry_pause_ms_.store(ms); }
    // The bound on waiting for the worker to end.
    void SetWorkerStopBoundMs(uint32_t ms) { worker_bound_ms_.store(ms); }
    // Whether the plain file named last is what seeks go to (a file range
    // played after it); a program's start, seek or live view ends that.
    bool FileMode() const { return file_source_.load(); }
    // False when the construction could not get its memory: Build then
    // answers E_OUTOFMEMORY.
    bool Constructed() const { return pack_allocator_ != nullptr && drawer_ != nullptr; }

    // ---- VOB streaming (the worker) ----
    HRESULT OpenVobObjects(const NavPosition& cursor);
    void CloseVobObjects();
    HRESULT ReseekVobObjects(const NavPosition& cursor);
    HRESULT PumpVobu(const NavPosition& cursor, int32_t flags);
    HRESULT DeliverPack(const NavPosition& cursor, media::IMediaSample* pack, int32_t flags);
    HRESULT Deliver(media::IMediaSample* pack);
    PlayFields& play() { return play_; }
    int32_t StreamAspect() const { return stream_aspect_.load(); }
    int32_t StreamResolution() const { return stream_resolution_.load(); }
    int32_t ChangeFrame() const { return change_frame_.load(); }
    bool FormatChangePending() const { return format_change_.load(); }
    // The start silence the last play asked of the audio level filter.
    REFERENCE_TIME LastSilence() const { return last_silence_; }
    // Commands waiting for the worker.
    size_t PendingCommands() const { return commands_.size(); }
    // Queues a command; waits while the ring is full and the worker runs.
    // False when the worker has ended.
    bool PostCommand(const DecCommand& command);
    // Commands: start, stop, seek, speed, end of live, file range.
    static constexpr int32_t kCmdStart = 1, kCmdStop = 2, kCmdSeek = 3, kCmdSpeed = 4, kCmdEndLive = 5,
                             kCmdFileRange = 6;
    // Flags of a start or seek.
    static constexpr int32_t kFlagLive = 0x20000, kFlagStillDecoder = 0x40000, kFlagLocateOnly = 0x200;
    // A seek in the plain file (ours: the session's file seek after a file range).
    static constexpr int32_t kFlagFile = 0x1000000;
    // Failure of a start without a video path.
    static constexpr HRESULT kNoVideoPath = static_cast<HRESULT>(0x87780024);
    // ---- the live sink: live view and the chase index ----
    static constexpr size_t kLiveIndexInitial = 30000;
    static constexpr size_t kLiveIndexGrowth = 1200;
    static constexpr int32_t kLiveResyncSkips = 3;
    // `position` points at a 64-bit position (two words), `format` at
    // {width, height, aspect 4 or 16}; either may be null.
    HRESULT LiveStart(const uint32_t* position, const uint32_t* format);
    HRESULT LiveDeliver(media::IMediaSample* sample);
    HRESULT LiveSetInfo(const void* info);  // 48 bytes
    HRESULT LiveAddVobu(const kiso::vr::EncVobuInfo* entry);
    HRESULT LiveEndIndex();
    // Clears the live flag; when built posts the end of live and waits.
    HRESULT EndLive();
    bool LiveView() const { return live_flag_.load(); }
    bool LiveStarted() const { return live_started_.load(); }
    size_t LiveIndexCount();
    kiso::vr::IEncoderStreamNotify* live_sink() { return &live_sink_; }
    // Keeps the worker from taking commands (tests fill the ring with it).
    void HoldWorker(bool hold);
    // The bound on waiting for a command to be carried out.
    void SetCommandWaitBoundMs(uint32_t ms) { command_bound_ms_.store(ms); }
    // The play state the worker keeps.
    int32_t TrickMode() const { return trick_mode_.load(); }
    int32_t Rate() const { return rate_.load(); }
    int32_t Latency() const { return latency_.load(); }
    int32_t Mode() const { return mode_.load(); }
    NavPosition PublishedCursor();
    // Whether a live index is active (the latency and trick-mode choice
    // depends on it).
    void SetLiveIndexActive(bool on) { live_index_.store(on); }

    // ---- DecGraph ----
    void SetSettingsKey(reg::Root root, const std::string& path) override;
    void SetEventSink(IDecGraphEventSink* sink) override { sink_.store(sink); }
    HRESULT SetStreamIo(const ::vr::PiStreamIoBlock* block, void* session) override;
    HRESULT SetNavigation(const ::vr::ifo::VrIfoCaches* info, const ::vr::ifo::VrTaggedList* program) override;
    HRESULT SetSpeed(int32_t speed) override;
    int32_t GetSpeed() override { return speed_setting_.load(); }
    HRESULT SetStillAudioMode(int32_t v) override { return Store(s1_, v); }
    HRESULT GetStillAudioMode(int32_t* v) override { return Load(s1_, v); }
    HRESULT SetAudioStream(int32_t v) override { return Store(s2_, v); }
    HRESULT GetAudioStream(int32_t* v) override { return Load(s2_, v); }
    // Stores the channel and hands it to the decoders (0 or a Win32 code).
    HRESULT SetAudioOutputChannel(int32_t v) override;
    HRESULT GetAudioOutputChannel(int32_t* v) override { return Load(s3_, v); }
    HRESULT SetSubpictureDisplay(int32_t v) override { return Store(s4_, v); }
    HRESULT GetSubpictureDisplay(int32_t* v) override { return Load(s4_, v); }
    HRESULT SetStillTime(int32_t v) override { return Store(s5_, v); }
    HRESULT GetStillTime(int32_t* v) override { return Load(s5_, v); }
    HRESULT Start(int32_t frame, int32_t last, int32_t speed, int32_t flags) override;
    HRESULT Stop() override;
    HRESULT Seek(int32_t frame, bool no_wait, int32_t flags) override;
    HRESULT ResetRange() override;
    HRESULT GetPosition(DecPosition* position) override;
    bool IsPlaying() override;
    bool ProbeFreeBuffer() override;
    HRESULT LocateFrame(int32_t frame, NavPosition* position) override;
    // With an owner builds the video path and puts the picture's window
    // into the owner at (x, y, width, height); without one detaches the
    // window and removes the video path.
    HRESULT SetOverlayOwner(::vr::PiWindow owner, int32_t x, int32_t y, int32_t width, int32_t height) override;
    HRESULT ShowOverlay(bool show) override;
    HRESULT SetOverlayPosition(int32_t x, int32_t y, int32_t width, int32_t height, int32_t flags) override;
    // 0 leaves full screen, 1 enters it with `owner`, 2 answers whether it
    // is on, 3 toggles.
    HRESULT SetFullScreen(int32_t mode, void* owner) override;
    HRESULT SetLiveMode(int32_t on) override;
    // Stores the address of the live sink (an IEncoderStreamNotify*) at `where`.
    HRESULT GetLiveSink(void* where) override;
    // `record`: an OverlayControl.
    HRESULT ControlOverlay(void* record) override;
    // {width, height, aspect x, aspect y} of the picture shown.
    HRESULT QueryVideoInfo(int32_t* info) override;
    HRESULT PlayFile(const std::string& path) override;
    HRESULT PlayFileRange(int32_t frame, int32_t last, int32_t speed) override;
    HRESULT SeekFrame(int32_t frame) override;
    // `out`: a Bitmap* that receives the picture shown (the caller's).
    HRESULT CaptureStill(void* out) override;
    HRESULT AdjustVolume(int32_t* in, int32_t* out) override;
    // COLORKEY records, either may be null.
    HRESULT ColorKey(void* in, void* out) override;
    // DDCOLORCONTROL records, either may be null.
    HRESULT ColorControls(void* in, void* out) override;
    // Whether stills come from the source's buffers (the outside decoders
    // render through hardware) instead of the frame tap.
    void SetDxva(bool on) { dxva_.store(on); }
    bool InFullScreen() const { return full_screen_.load(); }
    // The colour offsets Y, U, V the graph keeps for the decoder.
    std::array<int32_t, 3> ColorOffsets();
    static constexpr char kFastModeKey[] = "Software\\InterVideo\\Common\\VideoDec_NCSS";
    static constexpr char kTovelleDecoderKey[] = "Software\\Tovelle\\DVD Player\\Decoder";

    // ---- plain files ----
    // One index entry: the VOBU's bytes, the packs up to its second
    // picture, its fields.
    using FileIndexEntry = FileVobuEntry;
    static constexpr size_t kFileIndexInitial = 2048;
    static constexpr size_t kFileIndexGrowth = 1024;
    static constexpr int32_t kFileWindow = 65536;
    static constexpr int32_t kFileRoom = 2048;
    // The index as it stands (the indexer may still be adding to it).
    std::vector<FileIndexEntry> FileIndex();
    int64_t FileTotalFields();
    // The file's first video PTS and the largest in its last MiB (0: none).
    int64_t FileFirstPts();
    int64_t FileLastPts();
    // Whether an indexer runs; waits up to `ms` for it to end.
    bool WaitFileIndexed(uint32_t ms);
    // How many indexers were started.
    int32_t FileIndexRuns() const { return index_runs_.load(); }
    // The frames the last file range stepped over to its first frame (0:
    // it started at a VOBU's first frame, or not stepping).
    int32_t LastFileStep() const { return last_file_step_.load(); }

    // The filters, by their names in the graph.
    media::IBaseFilter* video_decoder() const { return video_decoder_.get(); }
    media::IBaseFilter* overlay_mixer() const { return overlay_mixer_.get(); }

private:
    // The producer's view of the graph.
    class LiveSink final : public kiso::vr::IEncoderStreamNotify {
    public:
        explicit LiveSink(CDecGraph& graph) : graph_(graph) {}
        void Format(const uint32_t* position, const kiso::vr::EncFormatInfo* format) override;
        void Sample(media::IMediaSample* sample) override { graph_.LiveDeliver(sample); }
        void RecordInfo(const kiso::vr::EncRecordInfo* info) override { graph_.LiveSetInfo(info); }
        void VobuWritten(const kiso::vr::EncVobuInfo* info) override { graph_.LiveAddVobu(info); }
        void RecordEnded() override { graph_.LiveEndIndex(); }

    private:
        CDecGraph& graph_;
    };

    // The repacker hands its packs to the graph's video delivery.
    class Repacker final : public VideoRepacker {
    public:
        explicit Repacker(CDecGraph& graph) : graph_(graph) {}
        com::HRESULT GetBuffer(media::IMediaSample** sample) override;
        void Deliver(com::ComPtr<media::IMediaSample> sample) override;
        com::HRESULT TakeResult() { return std::exchange(result_, com::S_OK); }

    private:
        CDecGraph& graph_;
        com::HRESULT result_ = com::S_OK;
    };

    static HRESULT Store(std::atomic<int32_t>& slot, int32_t v) {
        slot.store(v);
        return com::S_OK;
    }
    static HRESULT Load(const std::atomic<int32_t>& slot, int32_t* v) {
        if (v) *v = slot.load();
        return com::S_OK;
    }

    HRESULT CreateFilters();
    HRESULT AddDecoder(const com::Guid& clsid, const std::string& name, ComPtr<media::IBaseFilter>* slot, int tries);
    HRESULT ConnectStreamPaths();
    HRESULT BuildVideoPath();
    HRESULT ConnectSubpicture();
    HRESULT ConnectWithRetries(const std::function<HRESULT()>& connect);
    HRESULT ApplyColorKey();
    void RemoveVideoPath();
    void FlushSourceOnce();
    // The video renderer's window (graph lock), or null.
    ComPtr<media::IVideoWindow> VideoWindowLocked();
    HRESULT EnterFullScreen(media::IVideoWindow* window, intptr_t owner);
    HRESULT LeaveFullScreen(media::IVideoWindow* window);
    HRESULT ControlOverlayWindow(media::IVideoWindow* window, const OverlayControl& c);
    // Plain files: the indexer, locating and stepping, the pump.
    void StopFileIndexer();
    void IndexFile(std::string path);
    void AppendFileEntry(const FileIndexEntry& entry);
    HRESULT LocateFile(int32_t frame);
    void FillFileCursor(NavPosition* p, size_t entry, int64_t frames_before, int64_t offset, int32_t in_unit);
    bool StepFile(NavPosition* next, bool forward);
    HRESULT StartFileRange(const DecCommand& c);
    HRESULT OpenPlainFile();
    void ClosePlainFile();
    HRESULT PumpFileVobu(const NavPosition& cursor, int32_t flags);
    bool FillFileWindow(int64_t offset);
    HRESULT DeliverFileData(int kind, const uint8_t* bytes, size_t length, int64_t pts, int32_t flags);
    HRESULT DeliverFileVideo(media::IMediaSample* sample, int64_t pts);
    // The outside decoders' settings.
    void SaveFastMode();
    void WriteFastMode();
    void RestoreFastMode();
    bool ReadDecoderSettings();
    void ApplyColorOffsets();
    HRESULT ApplyAudioOutputChannel();
    void SettingsPollLoop();
    void StartWorker();
    void StopWorker();
    void WorkerLoop();
    // The worker's parts.
    HRESULT HandleCommand(const DecCommand& command);
    HRESULT StartPlay(const DecCommand* command);
    void ApplySpeed(int32_t speed);
    HRESULT LocateCursor(int32_t frame);
    HRESULT SeekCommand(const DecCommand& command);
    HRESULT ShowFrameWithStillDecoder();
    HRESULT DeliverLivePack(media::IMediaSample* pack);
    HRESULT ShowAspect(bool wide);
    void Resynchronise();
    HRESULT LocateLive(int32_t frame);
    void FillLiveCursor(NavPosition* p, size_t entry, int64_t frames_before, int64_t address, int32_t offset);
    // A cursor on a VOBU of an index of the graph's own (the live or the
    // file index): one continuous cell from the index's start PTS.
    struct IndexedVobu {
        size_t entry = 0;
        int64_t frames_before = 0;
        int32_t frames = 0, size = 0, first_picture = 0;
        int64_t start_pts = 0, total_frames = 0;
        int32_t in_unit = 0;
    };
    static void FillIndexedCursor(NavPosition* p, const IndexedVobu& v);
    // Clears what a new play finds out afresh (first PTS, format change).
    void ResetPlayStart();
    bool StepLive(NavPosition* next, bool forward);
    int64_t LiveIndexFramesLocked() const { return (live_total_fields_ + 1) / 2; }
    void StepCursor();
    bool AdvanceCursor(NavPosition* next);
    // Waits until the presentation reaches `target` at `speed`; 0 when a
    // command arrives first.
    int WaitForPresentation(REFERENCE_TIME target, int32_t speed);
    int WaitStillDisplay();
    int WaitEndOfLast();
    int WaitOnRing(int64_t ms);
    void Publish();
    REFERENCE_TIME PresentationTime();
    int32_t RecomputeFrame();
    int32_t RecomputeFrameLocked();
    void ReportEnded(int32_t cause);
    void Report(const DecGraphEvent& event);
    void Fade(bool down);
    void ClockLoop();
    bool WaitCommandDone();
    void StopHelperThreads();
    void ReleaseFilters();
    void PauseBetweenTries();

    HRESULT ReadObjectPacks(void* object, int32_t packs, const NavPosition& cursor, int32_t flags, bool* stopped);
    void UpdateRdiAspect(const PackParser& parser, const NavPosition& cursor);
    void SendPalette(const NavPosition& cursor);
    // The first video sample after a start: the format when it changed, and
    // the discontinuity asked for.
    void MarkFirstVideo(media::IMediaSample* sample);
    void SetAudioStartSilence(const PackParser& parser, const NavPosition& cursor);
    void PollGraphEvents();
    void SetFormatChange(int32_t frame);
    void CloseObjectsLocked();

    const DecoderClsids decoders_;
    const DecoderFamily family_;
    std::mutex own_read_lock_;
    std::mutex* const disc_read_lock_;
    std::recursive_mutex state_mu_;  // the public operations
    std::atomic<uint32_t> retry_pause_ms_{kDefaultRetryPauseMs};
    std::atomic<uint32_t> worker_bound_ms_{media::kDefaultStopBoundMs};

    // Filters, each with one reference (graph lock).
    ComPtr<media::IBaseFilter> source_, audio_decoder_, video_decoder_, subpicture_decoder_, line21_decoder_,
        overlay_mixer_, video_renderer_, audio_renderer_, audio_adjuster_;
    ComPtr<IVRSourceControl> control_;
    ComPtr<media::IQualProp> quality_;
    ComPtr<DrawerPin> drawer_;
    ComPtr<media::IMemAllocator> allocator_;
    ComPtr<PackAllocator> pack_allocator_;
    media::COLORKEY color_key_{media::CK_RGB, 0, 0x000F000F, 0x000F000F};

    std::atomic<bool> built_{false}, video_path_{false};
    std::atomic<IDecGraphEventSink*> sink_{nullptr};
    std::atomic<int32_t> s1_{0}, s2_{0}, s3_{2}, s4_{1}, s5_{10};
    std::atomic<int32_t> speed_setting_{1000};
    std::atomic<int32_t> restore_volume_{0};
    std::atomic<bool> volume_set_{false};

    // The worker and its command ring.
    media::WorkerThread worker_;
    media::SampleQueue<DecCommand> commands_{kCommandSlots};
    sync::Event command_done_{true, false};
    sync::Event clock_wake_{false, false};
    sync::Event worker_wake_{true, false};

    // The file-system access and the open objects (io lock).
    std::mutex io_mu_;
    ::vr::PiStreamIoBlock stream_io_{};
    bool have_stream_io_ = false;
    void* fs_session_ = nullptr;
    void* movie_object_ = nullptr;
    void* audio_object_ = nullptr;
    // VOB streaming: the worker's own.
    PlayFields play_;
    media::REFERENCE_TIME last_silence_ = 0;
    SequenceHeaderScanner scanner_;
    Repacker repacker_{*this};
    // The play state (7 fields the clock thread and the session read).
    std::atomic<bool> playing_{false}, clock_running_{false}, live_index_{false}, live_flag_{false}, faded_{false};
    std::atomic<int32_t> mode_{0}, trick_mode_{0}, rate_{1000}, latency_{0};
    std::atomic<int32_t> current_frame_{0};
    std::atomic<int32_t> requested_frame_{0}, range_start_{INT32_MIN}, range_end_{INT32_MAX};
    std::atomic<REFERENCE_TIME> delivered_start_{0};  // of the VOBU last delivered
    NavPosition cursor_;                 // the worker's
    std::mutex cursor_mu_;               // the published cursor and the current frame
    NavPosition published_;
    NavModel nav_;
    ::vr::ifo::VrIfoCaches nav_info_{};
    bool have_nav_info_ = false;
    const ::vr::ifo::VrTaggedList* nav_program_ = nullptr;
    std::atomic<uint32_t> command_bound_ms_{10000};
    std::atomic<bool> hold_worker_{false}, worker_held_{false};
    sync::Event command_posted_{false, false};
    media::WorkerThread clock_;
    std::atomic<int32_t> shown_aspect_{-1}, shown_resolution_{-1};
    // Live view (live lock) and the chase index (index lock).
    LiveSink live_sink_{*this};
    std::mutex live_mu_;
    std::atomic<bool> live_accept_{false}, live_started_{false};
    std::atomic<int32_t> resync_count_{0};
    bool live_first_pts_pending_ = false, live_first_video_ = false;
    REFERENCE_TIME first_live_pts_ = 0;
    std::mutex index_mu_;
    uint8_t live_info_[48] = {};
    std::vector<kiso::vr::EncVobuInfo> live_index_entries_, live_copy_;
    int64_t live_total_fields_ = 0;
    bool live_copy_also_ = false;
    // The window: full-screen state and what entering it saved.
    std::atomic<bool> full_screen_{false};
    intptr_t saved_owner_ = 0;
    int32_t saved_rect_[4] = {};
    int32_t saved_style_ = 0, saved_style_ex_ = 0;
    bool saved_window_ = false;
    int32_t auto_show_ = 0;
    std::atomic<bool> dxva_{false};
    // The settings key and what was read from it (settings lock); the
    // outside decoder's fast mode as found before the first build.
    std::mutex settings_mu_;
    vr::CRegKeyPath settings_key_;
    uint32_t fast_mode_ = 0, fast_mode_saved_ = 0;
    bool fast_mode_is_saved_ = false;
    int32_t color_offsets_[3] = {8, 8, 8};
    media::WorkerThread settings_poll_;
    sync::Event settings_wake_{true, false};
    // Plain files: the name (state lock), the index (file index lock), its
    // indexer, and the pump's file and read window (the worker's).
    std::string file_name_;
    std::atomic<bool> file_source_{false}, quiet_end_{false};
    std::mutex file_index_mu_;
    std::vector<FileIndexEntry> file_index_;
    int64_t file_total_fields_ = 0;
    std::atomic<int64_t> file_first_pts_{0}, file_last_pts_{0};
    media::WorkerThread indexer_;
    std::atomic<int32_t> index_runs_{0}, last_file_step_{0};
    int play_file_fd_ = -1;         // io lock
    uint32_t file_opens_ = 0;       // io lock: which open the window reads
    uint32_t window_open_ = 0;
    int64_t window_offset_ = 0;     // file offset of the window's first byte
    int64_t window_bytes_ = 0;      // bytes in the window
    std::vector<uint8_t> file_window_;  // kFileRoom + kFileWindow
    // Format memories, read by the clock thread.
    std::atomic<int32_t> stream_aspect_{-1}, stream_resolution_{-1}, change_frame_{-1};
    std::atomic<bool> format_change_{false};
};

}  // namespace kiso::playback

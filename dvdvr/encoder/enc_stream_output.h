// The encoder plug-in's stream output: takes the encoded program stream
// from EncDump, passes it through the time-shift store and serves its two
// readers. The recording path groups the packs into VOBUs and, while a
// recording runs, writes each VOBU (time stamps rebased so that the first
// SCR is 90090) into a new VOB through the disc's file-system table, then
// announces it to the module and the viewer; the viewing path hands packs
// and some in-band events to the viewer's notify object.
//
// A VOBU is announced only once all its packs are written. A short write
// stops the recording with kStopCauseDiskError, a write error with its
// code; either way nothing unwritten reaches the navigation data.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "dvdvr/encoder/time_shift_store.h"
#include "vr/capture_filters.h"
#include "vr/enc_stream_notify.h"
#include "vr/plugin_interface.h"

namespace kiso::vr {

inline constexpr uint32_t kStateIdle = 1;
inline constexpr uint32_t kStateRecording = 2;
inline constexpr uint32_t kStateDelivered = 3;
inline constexpr uint32_t kStopCauseFrameLimit = 1;
inline constexpr uint32_t kStopCauseRequest = 2;
inline constexpr uint32_t kStopCauseDiskError = 0xFF7FFFFF;
inline constexpr uint32_t kCodeDiscontinuity = 0x8778002B;
inline constexpr uint32_t kCodeEncoderStopped = 0x8778001F;
inline constexpr int32_t kNotNow = -21;
inline constexpr uint32_t kScrStart = 90090;

inline constexpr uint32_t kMarkerViewingOn = 3;
inline constexpr uint32_t kMarkerEvent = 6;
inline constexpr uint32_t kMarkerViewer1 = 4097;
inline constexpr uint32_t kMarkerViewer2 = 4098;

// What the stream output tells the module object: kind 1 a written VOBU
// (b the VOB id, c the EncVobuInfo), kind 2 the recording's end (a the stop
// cause, d the EncRecordInfo).
struct EncEventRecord {
    uint32_t kind = 0;
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t reserved1 = 0;
    const void* c = nullptr;
    const void* d = nullptr;
    uint32_t reserved2 = 0;
};
inline constexpr uint32_t kEventVobu = 1;
inline constexpr uint32_t kEventEnded = 2;

class IEncEventTarget {
public:
    virtual int32_t OnEncEvent(const EncEventRecord& event) = 0;

protected:
    ~IEncEventTarget() = default;
};

// The stop cause of an in-band stop event's code.
uint32_t MapStopCode(uint32_t code);

class CEncStreamOutput final : public IEncStreamSink {
public:
    struct Options {
        clock::Clock* clock = nullptr;  // the system clock when null
        CTimeShiftStore::Options store;
        uint32_t idle_wait_ms = 20;
    };

    CEncStreamOutput();
    explicit CEncStreamOutput(const Options& options);
    ~CEncStreamOutput();
    CEncStreamOutput(const CEncStreamOutput&) = delete;
    CEncStreamOutput& operator=(const CEncStreamOutput&) = delete;

    void DeliverSample(media::IMediaSample* sample) override;
    void EmergencyStop() override;

    // 0, or the file-system plug-in's error (-2 without a disc).
    int32_t Start(int32_t frame_limit);
    // 0, or kNotNow when no recording runs.
    int32_t Stop(uint32_t cause);

    void SetStreamIo(const ::vr::PiStreamIoBlock* block, void* session);
    void SetModule(IEncEventTarget* module);
    void SetNotify(IEncoderStreamNotify* notify);
    void SetHooks(const EncNotifyHooks& hooks);
    void SetFormat(const EncFormatInfo* format);
    EncFormatInfo PictureFormat();
    void Status(uint32_t* vob_id, int32_t* frames);
    uint32_t State() const { return state_.load(); }

    // Time-shift store, refused with kNotNow while a recording runs.
    int32_t StoreMode(const uint32_t* mode);
    HRESULT ConfigureStore(const std::string& folder, media::IMemAllocator* allocator, int32_t file_mib,
                           int32_t max_files);
    // Bit 0 the viewing reader, bit 1 the recording reader.
    HRESULT SetShift(uint32_t readers, int32_t seconds);
    // Reader 1 viewing, 2 recording.
    HRESULT Position(int32_t reader, int32_t* seconds);
    HRESULT SegmentQuery(const int64_t* time_ms, uint32_t* duration_ms);
    bool StoreEnabled() const { return store_.Mode() != 0; }
    CTimeShiftStore& Store() { return store_; }

private:
    void WorkerLoop();
    bool RecordingPass(uint32_t wait_ms);
    void ViewingPass();
    void OnPacks(IMediaSample* sample);
    void OnRecordingMarker(uint32_t kind, uint32_t code);
    void OnViewingMarker(IMediaSample* sample, uint32_t kind, uint32_t code);
    void ClearVobu();
    void SendFormat();
    void DeliverVobu();
    int32_t StopLocked(uint32_t cause);
    // Sectors written; *error the last write's error.
    int32_t WriteVobu(const std::vector<ComPtr<IMediaSample>>& samples, int32_t* error);
    void ScanRecordInfo(const std::vector<ComPtr<IMediaSample>>& samples);
    void Hook(EncNotifyHookFn* hook, uint32_t a, uint32_t b);

    clock::Clock& clock_;
    uint32_t idle_wait_ms_;
    media::WorkerThread worker_;
    std::atomic<bool> viewing_{false};
    std::mutex output_mu_;    // stream I/O, notify object, start, status
    std::mutex delivery_mu_;  // VOBU delivery and stop
    std::atomic<uint32_t> state_{kStateIdle};
    CTimeShiftStore store_;

    std::mutex vobu_mu_;
    std::vector<ComPtr<IMediaSample>> vobu_;

    IEncoderStreamNotify* notify_ = nullptr;
    std::atomic<IEncEventTarget*> module_{nullptr};
    std::mutex hooks_mu_;
    EncNotifyHooks hooks_;
    std::atomic<bool> vobu_in_progress_{false};
    uint32_t scr_base_ = 0;
    std::vector<uint8_t> buffer_;
    const ::vr::PiStreamIoBlock* stream_io_ = nullptr;
    void* session_ = nullptr;
    void* object_ = nullptr;
    EncRecordInfo record_{};
    EncVobuInfo vobu_info_;
    int32_t fields_ = 0;
    int32_t packs_written_ = 0;
    int32_t vobu_count_ = 0;
    int32_t frame_limit_ = 0;
    bool info_pending_ = false;
    std::atomic<int32_t> frames_{0};
    EncFormatInfo format_;
    // Recording information found so far.
    bool have_video_ = false, have_audio_ = false, have_start_ = false;
    bool base_set_ = false;

    // The worker's own.
    bool discard_ = true;
    int32_t drop_count_ = 0;
};

}  // namespace kiso::vr

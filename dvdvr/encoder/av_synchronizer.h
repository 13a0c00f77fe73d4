// AVSynchronizer: passes an MPEG-2 video elementary stream through
// unchanged and makes the PCM audio beside it follow the video, by
// duplicating or removing single sample frames spread over the stream, by
// cutting a block of audio at once, or by sending silence ahead of it. How
// far the audio is off is measured on the video path every 15 timed video
// samples (continuous mode), or handed in once by the graph. Both outputs
// deliver from threads of their own. The filter also relays marker
// notifications to a sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "dvdvr/encoder/queued_output_pin.h"
#include "platform/media/filter_base.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

// Counts the pictures of an MPEG-2 video elementary stream fed in pieces:
// the stream is split at every start code 00 00 01 xx, and each completed
// unit (from one start code to the next) whose start code value is 0x00
// counts one picture. A picture is thus counted once the start code after
// its header has been seen.
class VideoPictureCounter {
public:
    void Feed(const uint8_t* data, size_t length);
    void Reset();
    int64_t Pictures() const { return pictures_; }

private:
    void OnUnit(uint8_t code);

    int zeros_ = 0;           // zero bytes just seen (at most 2 matter)
    bool expect_code_ = false;  // 00 00 01 seen: the next byte is the code
    bool in_unit_ = false;
    uint8_t unit_code_ = 0;
    int64_t pictures_ = 0;
};

class AVSynchronizer final : public media::BaseFilter, public IAVSyncControl, public IMarkerNotify {
public:
    // A pending count is spread over this many frames, with 128 to 1024
    // frames between two changes.
    static constexpr int64_t kSpreadFrames = 1474560;
    static constexpr int64_t kMinSpacing = 128;
    static constexpr int64_t kMaxSpacing = 1024;
    // A continuous-mode check every this many timed video samples.
    static constexpr int32_t kGroup = 15;
    // Silence buffers of the start-offset path hold at most this many bytes.
    static constexpr int32_t kSilenceBytes = 2048;

    AVSynchronizer();

    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    HRESULT SetMode(uint32_t mode) override;
    HRESULT SetOffset(int64_t offset) override;
    HRESULT Reset() override;
    HRESULT SetMarkerSink(IMarkerNotify* sink) override;
    HRESULT SetStartOffset(int64_t offset) override;
    HRESULT Notify(uint32_t event, uint32_t code) override;

    // What the filter has counted, for the graph's checks and the tests.
    int64_t AudioTime() const { return audio_time_.load(std::memory_order_acquire); }
    int32_t PendingInsert();
    int32_t PendingDrop();
    int64_t Pictures();

    class Input;
    class VideoInput;
    class AudioInput;
    class Output;

protected:
    ~AVSynchronizer() override;
    int Pins() override { return 4; }
    media::BasePin* PinAt(int index) override;
    bool QueryExtra(const Guid& iid, void** out) override;

private:
    friend class Input;
    friend class VideoInput;
    friend class AudioInput;

    HRESULT VideoStep(media::IMediaSample* sample);
    // One 15-sample check of the continuous measure (video lock held).
    void GroupCheck(int32_t timed);
    HRESULT ContinuousAudioStep(media::IMediaSample* sample);
    HRESULT StartOffsetAudioStep(media::IMediaSample* sample);
    // Duplicates or removes frames in the buffer by the pending insert count.
    int32_t SpreadPending(uint8_t* data, int32_t length, int32_t size);

    // The audio clock: adds (or takes) frames and recomputes the audio time.
    void AddAudioFrames(int64_t frames);
    // A time difference in 100 ns as sample frames (truncating toward 0).
    int64_t FramesOf(int64_t difference) const;
    void Insert(int64_t difference);
    void Drop(int64_t difference);

    std::unique_ptr<VideoInput> video_in_;
    std::unique_ptr<AudioInput> audio_in_;
    std::unique_ptr<Output> video_out_;
    std::unique_ptr<Output> audio_out_;

    std::atomic<uint32_t> mode_{0};

    // Lock order: video, audio, counter.
    std::mutex video_mu_;
    std::mutex audio_mu_;
    std::mutex counter_mu_;

    // Under the counter lock; the time is read without it.
    uint64_t frame_total_ = 0;
    std::atomic<int64_t> audio_time_{0};

    // Under the audio lock.
    uint32_t block_align_ = 0;
    uint32_t rate_ = 0;
    int32_t pending_insert_ = 0;
    int32_t pending_drop_ = 0;
    int32_t start_offset_ = 0;
    int32_t insert_position_ = 0;

    // Under the video lock.
    bool first_sample_ = true;
    int64_t first_time_ = 0;
    int32_t timed_samples_ = 0;
    int64_t sum_a_ = 0, sum_c_ = 0;
    int64_t baseline_a_ = 0, baseline_c_ = 0;
    VideoPictureCounter pictures_;

    MarkerRelay marker_sink_;
};

}  // namespace kiso::vr

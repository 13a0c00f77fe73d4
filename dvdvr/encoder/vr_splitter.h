// VRSplitter: splits an MPEG-2 program stream into its video elementary
// stream and one audio elementary stream, each on its own output pin, with
// the PES headers removed and presentation time stamps turned into sample
// times. Only the first sample cut from a PES packet that carried a time
// stamp has times and the sync-point mark. Each output sample holds at most
// one buffer (2048 bytes) of one packet's payload.
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "dvdvr/encoder/queued_output_pin.h"
#include "platform/media/filter_base.h"
#include "platform/sync/event.h"
#include "vr/capture_filters.h"

namespace kiso::vr {

// The MPEG-2 video type the splitter's video output proposes.
media::MediaType SplitterVideoType();

class VRSplitter final : public media::BaseFilter, public IVRSplitterControl, public IMarkerNotify {
public:
    VRSplitter();

    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(REFERENCE_TIME start) override;

    HRESULT SetAudioType(uint32_t type) override;
    HRESULT SetMarkerSink(IMarkerNotify* sink) override;
    HRESULT GetFirstTimes(int64_t* video, int64_t* audio, uint32_t timeout_ms) override;
    HRESULT Notify(uint32_t event, uint32_t code) override;

    uint64_t DeliveredSamples() const { return delivered_.load(); }

    class InputPin;
    class OutputPin;

    // The longest header the demultiplexer reads: a PES header with 255
    // bytes of header data and an LPCM sub-stream header.
    static constexpr size_t kMaxHeader = 9 + 255 + 7;

protected:
    ~VRSplitter() override;
    int Pins() override { return 3; }
    media::BasePin* PinAt(int index) override;
    bool QueryExtra(const Guid& iid, void** out) override;

private:
    enum Kind : int { kSkip = 0, kVideo = 1, kAudio = 2 };
    struct Pending {
        REFERENCE_TIME start = 0, stop = 0;
        bool set = false;
    };

    friend class InputPin;
    void ResetDemux();
    void Demux(const uint8_t* data, size_t length);
    // Continues a header carried from the previous buffer; false when the
    // buffer was used up.
    bool ResumeCarried(const uint8_t* data, size_t length, size_t* pos);
    // Reads the header whose start code is at `h` ; false when it is not
    // whole in `avail` bytes. Sets *consumed to the header bytes read.
    bool ParseHeader(const uint8_t* h, size_t avail, size_t* consumed);
    // Sends up to `n` payload bytes as one sample; the bytes sent, 0 when no
    // buffer was given.
    size_t Forward(const uint8_t* src, size_t n);
    void Carry(const uint8_t* src, size_t n);
    HRESULT InputEndOfStream();
    void InputBeginFlush();
    void InputEndFlush();

    std::unique_ptr<InputPin> input_;
    std::unique_ptr<OutputPin> video_;
    std::unique_ptr<OutputPin> audio_;

    // Demultiplexer state: the streaming thread's, reset while stopped.
    std::array<uint8_t, kMaxHeader + 1> carry_{};
    size_t carried_ = 0;
    int64_t remaining_ = 0;
    int kind_ = kSkip;
    bool timed_ = false;
    REFERENCE_TIME ref_time_ = 0, first_pts_ = 0;
    Pending pending_[3];

    std::mutex times_mu_;
    REFERENCE_TIME first_time_[3] = {0, 0, 0};
    sync::Event first_times_{true, false};
    std::atomic<uint64_t> delivered_{0};

    MarkerRelay marker_sink_;
};

}  // namespace kiso::vr

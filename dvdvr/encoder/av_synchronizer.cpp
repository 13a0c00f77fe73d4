/*
 * Passes MPEG-2 video through unchanged and keeps 48 kHz stereo PCM beside it in step by
 * repeating, removing or cutting audio frames. VideoStep counts pictures, compares their running
 * time with the sample stamps and with the audio clock, and GroupCheck turns a lasting drift into
 * pending frame counts. ContinuousAudioStep advances that clock and works the pending counts off
 * in the buffers passing through. After SetStartOffset the audio takes StartOffsetAudioStep
 * instead, which trims the beginning or puts silence before it. Pause out of Stopped must come
 * first, since it reads the audio format and zeroes the counts.
 */
#include "dvdvr/encoder/av_synchronizer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "dvdvr/encoder/vr_splitter.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"

namespace kiso::vr {

using namespace com;
using namespace media;

namespace {

constexpr int32_t kVideoOutBuffers = 1;
constexpr int32_t kAudioOutBuffers = 32;
constexpr int32_t kSyncBufferSize = 2048;

// The derived fields must agree with the others: 2 channels of 16 bits make a 4-byte frame, and
// 48000 frames of 4 bytes make 192000 bytes a second.
WAVEFORMATEX PcmWave() { return WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0}; }

// A size of 0 declares samples of varying length. The audio output offers that, because inserting
// and removing frames changes a buffer's length; the input offers fixed 2048-byte samples.
MediaType PcmType(int32_t sample_size) {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.subtype = MEDIASUBTYPE_PCM;
    t.formattype = FORMAT_WaveFormatEx;
    t.temporal_compression = false;
    t.fixed_size_samples = sample_size != 0;
    t.sample_size = sample_size;
    t.format = ToBytes(PcmWave());
    return t;
}

// Leaves sample size and format block out of the comparison; callers that care about rate or
// channels read the format block themselves.
bool SameKind(const MediaType& a, const MediaType& b) {
    return a.majortype == b.majortype && a.subtype == b.subtype && a.formattype == b.formattype;
}

int32_t ClampToInt32(int64_t v) {
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Frames between two changes when `count` frames are to be added or removed.
int64_t Spacing(int64_t count) {
    // The count must be above zero, as it divides; SpreadPending passes the magnitude of a
    // non-zero count. Large corrections reach the lower bound and then simply take longer.
    return std::clamp(AVSynchronizer::kSpreadFrames / count, AVSynchronizer::kMinSpacing, AVSynchronizer::kMaxSpacing);
}

}  // namespace

// ---- picture counter ----

void VideoPictureCounter::Reset() { *this = VideoPictureCounter(); }

// Called for a unit once the next start code has arrived, so a picture counts when it is complete;
// the last picture of a stream stays uncounted until something follows it.
void VideoPictureCounter::OnUnit(uint8_t code) {
    if (code == 0x00) ++pictures_;
}

// Looks for the prefix 00 00 01 and takes the byte after it as the unit's code. The scan state
// lives in members, so a start code may straddle two calls. For 00 00 01 00 ... 00 00 01 B3 the
// picture is counted at the B3.
void VideoPictureCounter::Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const uint8_t b = data[i];
        if (expect_code_) {
            if (in_unit_) OnUnit(unit_code_);
            in_unit_ = true;
            unit_code_ = b;
            expect_code_ = false;
            // The code byte itself may be 00; it must not count towards the next prefix.
            zeros_ = 0;
        } else if (b == 0) {
            // Two zeros are all a prefix needs, so the count stops there and a long run of
            // stuffing cannot overflow it.
            zeros_ = std::min(zeros_ + 1, 2);
        } else {
            expect_code_ = b == 1 && zeros_ >= 2;
            zeros_ = 0;
        }
    }
}

// ---- pins ----

// What both inputs share: the end of stream, the flushes and the marker
// relay.
class AVSynchronizer::Input : public BaseInputPin {
public:
    Input(AVSynchronizer* f, std::string name) : BaseInputPin(f, std::move(name), PinDirection::Input), owner_(f) {}

protected:
    HRESULT OnEndOfStream() override;
    void OnBeginFlush() override;
    void OnEndFlush() override;
    bool QueryExtra(const Guid& iid, void** out) override {
        // The marker interface belongs to the filter, so a marker sent to either input takes the
        // same way out.
        return BaseInputPin::QueryExtra(iid, out) || Offer<IMarkerNotify>(iid, owner_, out);
    }

    AVSynchronizer* owner_;
};

class AVSynchronizer::VideoInput final : public Input {
public:
    explicit VideoInput(AVSynchronizer* f) : Input(f, "VInput") {}

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        return t.majortype == MEDIATYPE_Video && t.subtype == MEDIASUBTYPE_MPEG2_VIDEO ? S_OK : S_FALSE;
    }
    HRESULT OnReceive(IMediaSample* sample) override { return owner_->VideoStep(sample); }
};

class AVSynchronizer::AudioInput final : public Input {
public:
    explicit AudioInput(AVSynchronizer* f) : Input(f, "AInput") {}

    HRESULT GetMediaType(int index, MediaType* type) override {
        if (!type) return E_POINTER;
        if (index < 0) return E_INVALIDARG;
        if (index > 0) return VFW_S_NO_MORE_ITEMS;
        *type = PcmType(kSyncBufferSize);
        return S_OK;
    }
    // Chooses the audio path for each sample. It is atomic because OnReceive reads it before
    // audio_mu_ is taken.
    std::atomic<bool> start_offset{false};

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        WAVEFORMATEX w;
        if (!SameKind(t, PcmType(kSyncBufferSize)) || !Read(t.format, &w)) return E_INVALIDARG;
        return w.nChannels == 2 && w.nSamplesPerSec == 48000 ? S_OK : E_INVALIDARG;
    }
    HRESULT OnReceive(IMediaSample* sample) override {
        return start_offset.load() ? owner_->StartOffsetAudioStep(sample) : owner_->ContinuousAudioStep(sample);
    }
};

class AVSynchronizer::Output final : public QueuedOutputPin {
public:
    Output(AVSynchronizer* f, std::string name, bool video)
        : QueuedOutputPin(f, std::move(name), QueuedPinOptions{true, true, video}), video_(video) {}

    HRESULT GetMediaType(int index, MediaType* type) override {
        if (!type) return E_POINTER;
        if (index < 0) return E_INVALIDARG;
        if (index > 0) return VFW_S_NO_MORE_ITEMS;
        *type = video_ ? SplitterVideoType() : PcmType(0);
        return S_OK;
    }

protected:
    HRESULT CheckMediaType(const MediaType& t) override {
        MediaType offered;
        GetMediaType(0, &offered);
        // The audio output compares rate, channels and sample width but not the sample size, which
        // may differ from the 0 it offers.
        if (!SameKind(t, offered)) return E_INVALIDARG;
        if (video_) return S_OK;
        WAVEFORMATEX want = PcmWave(), got;
        if (!Read(t.format, &got)) return E_INVALIDARG;
        return got.nSamplesPerSec == want.nSamplesPerSec && got.nChannels == want.nChannels &&
                       got.wBitsPerSample == want.wBitsPerSample
                   ? S_OK
                   : E_INVALIDARG;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        // The downstream pin's wishes are ignored. StartOffsetAudioStep takes its silence from the
        // audio output's buffers.
        return RequireBuffers(allocator, video_ ? kVideoOutBuffers : kAudioOutBuffers, kSyncBufferSize);
    }

private:
    bool video_;
};

// The end or a flush on one input acts on both outputs, so audio and video do not end or flush
// separately.
HRESULT AVSynchronizer::Input::OnEndOfStream() { return EndBothStreams(*owner_->video_out_, *owner_->audio_out_); }
void AVSynchronizer::Input::OnBeginFlush() { BeginFlushBoth(*owner_->video_out_, *owner_->audio_out_); }
void AVSynchronizer::Input::OnEndFlush() { EndFlushBoth(*owner_->video_out_, *owner_->audio_out_); }

// ---- filter ----

AVSynchronizer::AVSynchronizer()
    : BaseFilter(CLSID_AVSynchronizer),
      video_in_(std::make_unique<VideoInput>(this)),
      audio_in_(std::make_unique<AudioInput>(this)),
      video_out_(std::make_unique<Output>(this, "VOutput", true)),
      audio_out_(std::make_unique<Output>(this, "AOutput", false)) {}

// Defined here because the unique_ptr members need the complete pin classes, which exist in this
// source alone.
AVSynchronizer::~AVSynchronizer() = default;

BasePin* AVSynchronizer::PinAt(int index) {
    switch (index) {
    case 0: return video_in_.get();
    case 1: return audio_in_.get();
    case 2: return video_out_.get();
    default: return audio_out_.get();
    }
}

bool AVSynchronizer::QueryExtra(const Guid& iid, void** out) {
    return Offer<IAVSyncControl>(iid, this, out) || Offer<IMarkerNotify>(iid, this, out);
}

// ---- control ----

HRESULT AVSynchronizer::SetMode(uint32_t mode) {
    mode_.store(mode);
    return S_OK;
}

// Takes 100 ns units and replaces the pending count of its own direction, leaving the other as it
// is; ContinuousAudioStep nets the two. The audio clock is not moved, unlike in Insert and Drop.
// Pause out of Stopped zeroes both counts, so an offset has to be set after it.
HRESULT AVSynchronizer::SetOffset(int64_t offset) {
    std::lock_guard lk(audio_mu_);
    const int32_t frames = ClampToInt32(FramesOf(offset));
    if (offset < 0) pending_drop_ = frames;
    else pending_insert_ = frames;
    return S_OK;
}

HRESULT AVSynchronizer::Reset() {
    std::lock_guard lk(audio_mu_);
    {
        std::lock_guard cl(counter_mu_);
        frame_total_ = 0;
    }
    pending_insert_ = pending_drop_ = 0;
    return S_OK;
}

HRESULT AVSynchronizer::SetMarkerSink(IMarkerNotify* sink) {
    marker_sink_.Set(sink);
    return S_OK;
}

HRESULT AVSynchronizer::SetStartOffset(int64_t offset) {
    {
        std::lock_guard lk(audio_mu_);
        // Converts 90 kHz ticks to 48 kHz frames: 9000 ticks, or 100 ms, give 4800 frames. A
        // positive offset trims audio, a negative one adds silence.
        start_offset_ = ClampToInt32(offset * 48 / 90);
    }
    // Set after the offset is stored, so the first sample on the new path finds it. The switch
    // stays on; once the offset is used up, that path passes samples as they are.
    audio_in_->start_offset.store(true);
    return S_OK;
}

// Markers go straight to the sink and do not wait for queued samples.
HRESULT AVSynchronizer::Notify(uint32_t event, uint32_t code) { return marker_sink_.Notify(event, code); }

int32_t AVSynchronizer::PendingInsert() {
    std::lock_guard lk(audio_mu_);
    return pending_insert_;
}

int32_t AVSynchronizer::PendingDrop() {
    std::lock_guard lk(audio_mu_);
    return pending_drop_;
}

int64_t AVSynchronizer::Pictures() {
    std::lock_guard lk(video_mu_);
    return pictures_.Pictures();
}

// ---- states ----

HRESULT AVSynchronizer::Pause() {
    // Locks are taken in the order filter, video_mu_, audio_mu_, counter_mu_. VideoStep holds
    // video_mu_ when Insert or Drop takes audio_mu_, so another order could deadlock.
    std::lock_guard fl(filter_lock());
    if (state() == FilterState::Stopped) {
        std::lock_guard vl(video_mu_);
        std::lock_guard al(audio_mu_);
        WAVEFORMATEX w;
        if (audio_in_->IsConnected() && Read(audio_in_->media_type().format, &w)) {
            // Bytes per frame: 16 bits times 2 channels over 8 is 4. Without a connected audio
            // input the earlier values stay.
            block_align_ = static_cast<uint32_t>(w.wBitsPerSample) * w.nChannels / 8;
            rate_ = w.nSamplesPerSec;
        }
        {
            std::lock_guard cl(counter_mu_);
            frame_total_ = 0;
            audio_time_.store(0, std::memory_order_release);
        }
        pending_insert_ = pending_drop_ = 0;
        // The baselines need no clearing, since the first full group sets them anew.
        sum_a_ = sum_c_ = 0;
        timed_samples_ = 0;
        first_sample_ = true;
        pictures_.Reset();
    }
    return BaseFilter::Pause();
}

HRESULT AVSynchronizer::Stop() { return BaseFilter::Stop(); }

HRESULT AVSynchronizer::Run(REFERENCE_TIME start) { return BaseFilter::Run(start); }

// ---- audio clock ----

void AVSynchronizer::AddAudioFrames(int64_t frames) {
    std::lock_guard cl(counter_mu_);
    // A negative count, from Drop or a negative Insert, wraps in the unsigned sum and so subtracts
    // correctly.
    frame_total_ += static_cast<uint64_t>(frames);
    const int64_t per_ms = rate_ / 1000;
    // The whole 64-bit total: its low 32 bits alone would turn the time
    // negative after 2^31 frames.
    const int64_t time = per_ms ? static_cast<int64_t>(frame_total_) * 10000 / per_ms : 0;
    // Published in 100 ns units, so that VideoStep can read the clock without a lock: 48000 frames
    // times 10000 over 48 is 10000000, one second.
    audio_time_.store(time, std::memory_order_release);
}

int64_t AVSynchronizer::FramesOf(int64_t difference) const {
    return static_cast<int64_t>(rate_ / 1000) * difference / 10000;
}

// The difference may be negative: SpreadPending then removes single frames instead of repeating
// them. The clock is moved at once, before the audio is changed, so the next group does not
// measure the same drift again.
void AVSynchronizer::Insert(int64_t difference) {
    std::lock_guard lk(audio_mu_);
    const int64_t d = FramesOf(difference);
    pending_insert_ = ClampToInt32(pending_insert_ + d);
    AddAudioFrames(d);
}

// Asks for one block of audio to be cut, where Insert spreads its change. pending_drop_ is held as
// a negative number of frames.
void AVSynchronizer::Drop(int64_t difference) {
    if (difference >= 0) return;
    std::lock_guard lk(audio_mu_);
    const int64_t d = FramesOf(difference);
    pending_drop_ = ClampToInt32(pending_drop_ + d);
    AddAudioFrames(d);
}

// ---- video ----

HRESULT AVSynchronizer::VideoStep(IMediaSample* sample) {
    std::lock_guard vl(video_mu_);
    // Mode 0 turns off the measuring and the picture count; the video still passes.
    if (mode_.load() != 0) {
        REFERENCE_TIME start = 0, stop = 0;
        if (Succeeded(sample->GetTime(&start, &stop))) {
            // The time the pictures completed so far should fill. This sample's bytes are fed
            // further down, so they do not count in its own measurement.
            const int64_t expected = ProcessVideoTiming().HundredNs(pictures_.Pictures());
            if (first_sample_) {
                first_time_ = start;
                first_sample_ = false;
            }
            const int64_t stamped = start - first_time_;
            // sum_a_ gathers how far the picture count runs ahead of the stamps, sum_c_ how far it
            // runs ahead of the audio clock; positive means audio has to be added.
            sum_a_ += expected - stamped;
            sum_c_ += expected - audio_time_.load(std::memory_order_acquire);
            // Gets the number of timed samples before this one, so the first call passes 0 and
            // does nothing.
            GroupCheck(timed_samples_);
            ++timed_samples_;
        }
        uint8_t* data = nullptr;
        if (Succeeded(sample->GetPointer(&data)) && data) {
            const int32_t length = std::clamp(sample->GetActualDataLength(), 0, sample->GetSize());
            pictures_.Feed(data, static_cast<size_t>(length));
        }
    }
    video_out_->Queue(sample);
    return S_OK;
}

// Averages over a group so that jitter of single samples causes no correction. The first group
// sets the baselines, and later ones are judged by their distance from these. With 48 frames per
// ms, a drift of +60 ms inserts 2880 frames, -60 ms removes 2880 one by one, and -250 ms cuts
// 12000 in one piece. Exactly 50 ms either way changes nothing.
void AVSynchronizer::GroupCheck(int32_t timed) {
    if (timed <= 0 || timed % kGroup != 0) return;
    if (timed == kGroup) {
        // The first group holds one sample more than the later ones.
        baseline_a_ = sum_a_ / kGroup;
        baseline_c_ = sum_c_ / kGroup;
    } else {
        int64_t g = 0;
        // The low 16 bits choose the reference: 1 the audio clock, 2 the sample stamps. With other
        // values the drift counts as zero.
        switch (mode_.load() & 0xFFFF) {
        case 1: g = sum_c_ / kGroup - baseline_c_; break;
        case 2: g = sum_a_ / kGroup - baseline_a_; break;
        default: break;
        }
        constexpr int64_t kSmall = 500000;   // 50 ms
        constexpr int64_t kLarge = 2000000;  // 200 ms
        if (g > kSmall || (g < -kSmall && g > -kLarge)) {
            // Correcting the audio does not change the stamps, so the baseline has to take up the
            // step or mode 2 would correct it again. baseline_c_ stays, because the audio clock
            // itself has moved.
            baseline_a_ += g;
            Insert(g);
        } else if (g <= -kLarge) {
            baseline_a_ += g;
            Drop(g);
        }
    }
    sum_a_ = sum_c_ = 0;
}

// ---- audio ----

int32_t AVSynchronizer::SpreadPending(uint8_t* data, int32_t length, int32_t size) {
    // insert_position_ is the byte offset of the next change, counted from the start of the coming
    // buffer. Returns the new length; what does not fit stays in pending_insert_.
    const int32_t b = static_cast<int32_t>(block_align_);
    int64_t p = insert_position_;
    int64_t c = pending_insert_;
    int64_t l = length;
    if (c != 0 && p >= l) {
        // The next change lies beyond this buffer: it passes whole and the
        // distance carries on, so that changes stay 128 to 1024 frames apart.
        insert_position_ = static_cast<int32_t>(p - l);
        return length;
    }
    if (c > 0) {
        const int64_t step = Spacing(c) * b;
        // Stops when the buffer has no room for another frame. With a spacing of 128 frames (512
        // bytes), 2000 bytes in a 2048-byte buffer and p at 0, frames repeat at 0, 512, 1024 and
        // 1536; the length becomes 2016 and p 2048, so the next change falls 32 bytes into the
        // following buffer.
        while (size >= l + b && p < l) {
            std::memmove(data + p + b, data + p, static_cast<size_t>(l - p));  // the frame at p twice
            l += b;
            p += step;
            if (--c == 0) break;
        }
    } else if (c < 0) {
        // One frame less than the spacing, because the removal has already pulled the later data
        // forward. At 128 frames the step is 508 bytes: a full 2048-byte buffer loses four frames,
        // 2032 bytes remain, and p ends at 2032, the start of the next buffer.
        const int64_t step = (Spacing(-c) - 1) * b;
        while (l > 0 && p + b <= l) {
            std::memmove(data + p, data + p + b, static_cast<size_t>(l - p - b));  // the frame at p goes
            l -= b;
            p += step;
            if (++c == 0) break;
        }
    } else {
        // With nothing pending, the next correction starts at the beginning of a buffer.
        p = 0;
    }
    if (p >= l) p -= l;
    insert_position_ = static_cast<int32_t>(std::clamp<int64_t>(p, 0, std::numeric_limits<int32_t>::max()));
    pending_insert_ = static_cast<int32_t>(c);
    return static_cast<int32_t>(l);
}

HRESULT AVSynchronizer::ContinuousAudioStep(IMediaSample* sample) {
    std::lock_guard al(audio_mu_);
    uint8_t* data = nullptr;
    const int32_t size = sample->GetSize();
    int32_t length = std::clamp(sample->GetActualDataLength(), 0, size);
    const int32_t b = static_cast<int32_t>(block_align_);
    // Without a frame size or a data pointer nothing can be edited, so the sample passes untouched
    // and uncounted.
    if (b == 0 || Failed(sample->GetPointer(&data)) || !data) return audio_out_->Queue(sample);
    // Counts the frames as received, before any change: Insert and Drop have already entered their
    // corrections in the clock, and counting the edited length would enter them twice.
    AddAudioFrames(length / b);

    if (pending_drop_ != 0) {
        // Nets the block cut, which is negative, with the spread changes of either sign, so that
        // audio is not cut and then repeated.
        const int64_t k = static_cast<int64_t>(pending_drop_) + pending_insert_;
        pending_insert_ = 0;
        insert_position_ = 0;
        if (k >= 0) {
            // The inserts outweigh the drop: what is left is inserted, nothing
            // is cut.
            pending_drop_ = 0;
            pending_insert_ = static_cast<int32_t>(k);
        } else {
            const int64_t cut = -k * b;
            if (cut < length) {
                std::memmove(data, data + cut, static_cast<size_t>(length - cut));
                sample->SetActualDataLength(static_cast<int32_t>(length - cut));
                pending_drop_ = 0;
                return audio_out_->Queue(sample);
            }
            // The buffer is swallowed whole and the rest carries over. With -600 frames pending, a
            // 2048-byte buffer takes 512 and leaves -88; the next one loses its first 352 bytes.
            pending_drop_ = ClampToInt32(k + length / b);
            return S_OK;
        }
    }
    length = SpreadPending(data, length, size);
    sample->SetActualDataLength(length);
    return audio_out_->Queue(sample);
}

// Works off start_offset_ before letting audio through. The audio clock and the pending counts are
// not touched on this path.
HRESULT AVSynchronizer::StartOffsetAudioStep(IMediaSample* sample) {
    std::lock_guard al(audio_mu_);
    const int32_t b = static_cast<int32_t>(block_align_);
    uint8_t* data = nullptr;
    const int32_t length = std::clamp(sample->GetActualDataLength(), 0, sample->GetSize());
    if (b == 0 || Failed(sample->GetPointer(&data)) || !data) {
        audio_out_->Deliver(sample);
        return S_OK;
    }
    int64_t k = start_offset_;
    if (k > 0) {
        if (k < length / b) {
            const int64_t cut = k * b;
            std::memmove(data, data + cut, static_cast<size_t>(length - cut));
            sample->SetActualDataLength(static_cast<int32_t>(length - cut));
            audio_out_->Deliver(sample);
            start_offset_ = 0;
        } else {
            // The whole buffer lies before the wanted start and is withheld; its frames come off
            // the offset.
            start_offset_ = ClampToInt32(k - length / b);
        }
        return S_OK;
    }
    while (k < 0) {
        ComPtr<IMediaSample> silence;
        const HRESULT hr = audio_out_->GetDeliveryBuffer(silence.put(), nullptr, nullptr, 0);
        uint8_t* out = nullptr;
        if (Failed(hr) || !silence || Failed(silence->GetPointer(&out)) || !out) {
            // Keeps the silence still owed, so the next sample goes on from there. The current
            // sample is not delivered.
            start_offset_ = ClampToInt32(k);
            return Failed(hr) ? hr : E_FAIL;
        }
        const int32_t room = std::min(silence->GetSize(), kSilenceBytes);
        std::memset(out, 0, static_cast<size_t>(room));
        const int64_t m = std::min<int64_t>(-k, room / b);
        // A buffer too small for one frame would make no progress and loop forever.
        if (m <= 0) break;
        // Silence goes out without time stamps.
        silence->SetTime(nullptr, nullptr);
        silence->SetActualDataLength(static_cast<int32_t>(m * b));
        k += m;
        // Stored before the delivery, so silence already sent is not owed again.
        start_offset_ = ClampToInt32(k);
        audio_out_->Deliver(silence.get());
    }
    audio_out_->Deliver(sample);
    return S_OK;
}

}  // namespace kiso::vr

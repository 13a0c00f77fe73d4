/*
 * Splits an MPEG program stream arriving on one input pin into video and audio payload samples on
 * two queued output pins. Received buffers go to Demux, which alternates between finding headers
 * and using up the bytes they announce: ParseHeader sets kind, length and times, and Forward
 * copies and delivers the payload. A buffer may end inside a header, so the unfinished bytes are
 * carried into the next call. The parsing state lasts across buffers until Pause leaves Stopped,
 * while the first times of both streams sit behind their own lock for GetFirstTimes.
 */
#include "dvdvr/encoder/vr_splitter.h"

#include <algorithm>
#include <cstring>

#include "dvdvr/encoder/dvd_media_guids.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"

namespace kiso::vr {

using namespace com;
using namespace media;

namespace {

// Forward takes the buffers for both kinds from the video output, so this pool of 1024 times 2048
// bytes (2 MB) carries the audio as well, and the audio output asks for a single buffer.
constexpr int32_t kVideoBuffers = 1024;
constexpr int32_t kAudioBuffers = 1;
constexpr int32_t kBufferSize = 2048;

// Layer II stereo at 48 kHz. 224000 bits a second are 28000 bytes, so the two rates must change
// together; 22 is the size of the fields that follow the plain WAVEFORMATEX.
std::vector<uint8_t> MpegWave() {
    MPEG1WAVEFORMAT m;
    m.wfx = {WAVE_FORMAT_MPEG, 2, 48000, 28000, 1, 16, 22};
    m.fwHeadLayer = 2;
    m.dwHeadBitrate = 224000;
    return ToBytes(m);
}

// The tag stays PCM for the MPEG-2 and AC-3 offers too, where the subtype tells the coding. For
// PCM itself, 48000 frames of 4 bytes give 192000 bytes a second.
std::vector<uint8_t> PcmWave(uint32_t bytes_per_second, uint16_t block_align) {
    return ToBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, bytes_per_second, block_align, 16, 0});
}

// The audio output's offer for an audio type at a position; false past it.
bool AudioType(uint32_t audio_type, int index, MediaType* t) {
    t->majortype = MEDIATYPE_Audio;
    t->formattype = FORMAT_WaveFormatEx;
    t->fixed_size_samples = false;
    t->temporal_compression = false;
    t->sample_size = 0;
    // Type and position form one key, a hex digit each: type 2 at position 1 is 0x21, plain PCM.
    // The fields above are already written when the answer is false.
    switch (audio_type * 16 + static_cast<uint32_t>(index)) {
    case 0x00: t->subtype = MEDIASUBTYPE_MPEG1AudioPayload; t->format = MpegWave(); return true;
    case 0x01: t->subtype = MEDIASUBTYPE_MPEG1Payload; t->format = MpegWave(); return true;
    case 0x02: t->subtype = MEDIASUBTYPE_MPEG1Audio; t->format = MpegWave(); return true;
    case 0x03: t->subtype = MEDIASUBTYPE_MPEG2_AUDIO; t->format = PcmWave(28000, 1); return true;
    case 0x10: t->subtype = MEDIASUBTYPE_DOLBY_AC3; t->format = PcmWave(28000, 1); return true;
    case 0x20: t->subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO; t->format = PcmWave(192000, 4); return true;
    case 0x21: t->subtype = MEDIASUBTYPE_PCM; t->format = PcmWave(192000, 4); return true;
    default: return false;
    }
}

// Position of the first 00 00 01 at or after `from`, or `length`.
size_t FindStartCode(const uint8_t* data, size_t from, size_t length) {
    size_t i = from;
    while (i + 3 <= length) {
        // Leaps to the next zero byte. A zero that does not begin 00 00 01 moves the search on by
        // one byte only, so in 00 00 00 01 the code is found at position 1.
        const void* z = std::memchr(data + i, 0, length - i);
        if (!z) return length;
        i = static_cast<size_t>(static_cast<const uint8_t*>(z) - data);
        if (i + 3 > length) return length;
        if (data[i + 1] == 0 && data[i + 2] == 1) return i;
        ++i;
    }
    return length;
}

}  // namespace

// A fixed description, not read from the stream: 720x480 at 4:3, main profile at main level, 5
// Mbit/s, and 333333 units of 100 ns per frame, which is 30 frames a second.
MediaType SplitterVideoType() {
    MPEG2VIDEOINFO info;
    info.hdr.dwBitRate = 5000000;
    info.hdr.AvgTimePerFrame = 333333;
    info.hdr.dwPictAspectRatioX = 4;
    info.hdr.dwPictAspectRatioY = 3;
    info.hdr.bmiHeader.biWidth = 720;
    info.hdr.bmiHeader.biHeight = 480;
    info.dwProfile = 2;
    info.dwLevel = 2;
    MediaType t;
    t.majortype = MEDIATYPE_Video;
    t.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    t.formattype = FORMAT_MPEG2Video;
    t.fixed_size_samples = true;
    t.sample_size = kBufferSize;
    t.format = ToBytes(info);
    return t;
}

class VRSplitter::InputPin final : public BaseInputPin {
public:
    explicit InputPin(VRSplitter* f) : BaseInputPin(f, "Input", PinDirection::Input), owner_(f) {}

protected:
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    // Reports success even when the sample has no data or Demux drops bytes, so the sender keeps
    // streaming. The length is held between 0 and the buffer's size because Demux reads as far as
    // it is told.
    HRESULT OnReceive(IMediaSample* sample) override {
        uint8_t* data = nullptr;
        if (Succeeded(sample->GetPointer(&data)) && data) {
            const int32_t length = std::clamp(sample->GetActualDataLength(), 0, sample->GetSize());
            owner_->Demux(data, static_cast<size_t>(length));
        }
        return S_OK;
    }
    HRESULT OnEndOfStream() override { return owner_->InputEndOfStream(); }
    void OnBeginFlush() override { owner_->InputBeginFlush(); }
    void OnEndFlush() override { owner_->InputEndFlush(); }
    // The marker interface offered here is the filter's own, so a Notify made through the pin
    // arrives in VRSplitter::Notify.
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseInputPin::QueryExtra(iid, out) || Offer<IMarkerNotify>(iid, owner_, out);
    }

private:
    VRSplitter* owner_;
};

class VRSplitter::OutputPin final : public QueuedOutputPin {
public:
    OutputPin(VRSplitter* f, std::string name, bool video)
        : QueuedOutputPin(f, std::move(name), QueuedPinOptions{false, false, video}), video_(video) {}

    HRESULT GetMediaType(int index, MediaType* type) override {
        if (!type) return E_POINTER;
        if (index < 0) return E_INVALIDARG;
        if (video_) {
            if (index != 0) return VFW_S_NO_MORE_ITEMS;
            *type = SplitterVideoType();
            return S_OK;
        }
        return AudioType(audio_type_.load(), index, type) ? S_OK : VFW_S_NO_MORE_ITEMS;
    }
    void SetAudioType(uint32_t type) { audio_type_.store(type); }

protected:
    HRESULT CheckMediaType(const MediaType& type) override {
        MediaType offered;
        // VFW_S_NO_MORE_ITEMS is a success code too, so the loop has to test for S_OK itself to
        // end. The format blocks are not compared, only the three type ids.
        for (int i = 0; GetMediaType(i, &offered) == S_OK; ++i) {
            if (offered.majortype == type.majortype && offered.subtype == type.subtype &&
                offered.formattype == type.formattype)
                return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        return RequireBuffers(allocator, video_ ? kVideoBuffers : kAudioBuffers, kBufferSize);
    }

private:
    bool video_;
    // Atomic because SetAudioType stores it without a lock while another thread may be listing the
    // types.
    std::atomic<uint32_t> audio_type_{kSplitterAudioMpeg};
};

VRSplitter::VRSplitter()
    : BaseFilter(CLSID_VRSplitter),
      input_(std::make_unique<InputPin>(this)),
      video_(std::make_unique<OutputPin>(this, "Video", true)),
      audio_(std::make_unique<OutputPin>(this, "Audio", false)) {}

VRSplitter::~VRSplitter() = default;

BasePin* VRSplitter::PinAt(int index) {
    switch (index) {
    case 0: return input_.get();
    case 1: return video_.get();
    default: return audio_.get();
    }
}

bool VRSplitter::QueryExtra(const Guid& iid, void** out) {
    return Offer<IVRSplitterControl>(iid, this, out) || Offer<IMarkerNotify>(iid, this, out);
}

// ---- control ----

HRESULT VRSplitter::SetAudioType(uint32_t type) {
    // Changes only what the audio output offers from now on; a connection already made is not
    // renegotiated here.
    audio_->SetAudioType(type);
    return S_OK;
}

HRESULT VRSplitter::SetMarkerSink(IMarkerNotify* sink) {
    marker_sink_.Set(sink);
    return S_OK;
}

HRESULT VRSplitter::Notify(uint32_t event, uint32_t code) { return marker_sink_.Notify(event, code); }

HRESULT VRSplitter::GetFirstTimes(int64_t* video, int64_t* audio, uint32_t timeout_ms) {
    // The wait stays outside times_mu_, since Forward needs that lock to record the times and set
    // the event. After a timeout the outputs are untouched and the result is S_FALSE, itself a
    // success code.
    if (first_times_.Wait(timeout_ms) != sync::WaitResult::Signaled) return S_FALSE;
    std::lock_guard lk(times_mu_);
    if (video) *video = first_time_[kVideo];
    if (audio) *audio = first_time_[kAudio];
    return S_OK;
}

// ---- states ----

void VRSplitter::ResetDemux() {
    carried_ = 0;
    remaining_ = 0;
    kind_ = kSkip;
    timed_ = false;
    ref_time_ = first_pts_ = 0;
    for (Pending& p : pending_) p = {};
    std::lock_guard lk(times_mu_);
    first_time_[kVideo] = first_time_[kAudio] = 0;
    first_times_.Reset();
}

HRESULT VRSplitter::Pause() {
    std::lock_guard fl(filter_lock());
    // Pausing a running filter keeps the packet position and the time base, so the stream can go
    // on where it was. The reset comes first because data may arrive once the base class has
    // paused.
    if (state() == FilterState::Stopped) ResetDemux();
    return BaseFilter::Pause();
}

HRESULT VRSplitter::Stop() {
    const HRESULT hr = BaseFilter::Stop();
    std::lock_guard lk(times_mu_);
    first_time_[kVideo] = first_time_[kAudio] = 0;
    first_times_.Reset();
    return hr;
}

HRESULT VRSplitter::Run(REFERENCE_TIME start) {
    std::lock_guard fl(filter_lock());
    return BaseFilter::Run(start);
}

HRESULT VRSplitter::InputEndOfStream() { return EndBothStreams(*video_, *audio_); }

void VRSplitter::InputBeginFlush() { BeginFlushBoth(*video_, *audio_); }

void VRSplitter::InputEndFlush() {
    EndFlushBoth(*video_, *audio_);
    kind_ = kSkip;
}

// ---- demultiplexer ----

void VRSplitter::Carry(const uint8_t* src, size_t n) {
    n = std::min(n, carry_.size());
    std::memmove(carry_.data(), src, n);
    carried_ = n;
}

void VRSplitter::Demux(const uint8_t* data, size_t length) {
    size_t pos = 0;
    // Bytes are carried only while a header is being sought, with remaining_ at 0, so they are
    // settled before any payload is counted.
    if (carried_ && !ResumeCarried(data, length, &pos)) return;
    while (pos < length) {
        if (remaining_ > 0) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(remaining_, static_cast<int64_t>(length - pos)));
            if (kind_ == kSkip) {
                pos += n;
                remaining_ -= static_cast<int64_t>(n);
                continue;
            }
            // Forward lowers remaining_ itself, unlike the skip branch, and may take less than
            // asked: with 2048-byte buffers a payload of 5000 goes out as 2048, 2048 and 904.
            const size_t sent = Forward(data + pos, n);
            if (!sent) {
                // No buffer: drop the rest and look for a start code afresh.
                remaining_ = 0;
                kind_ = kSkip;
                carried_ = 0;
                return;
            }
            pos += sent;
            continue;
        }
        const size_t p = FindStartCode(data, pos, length);
        if (p == length) {
            // A start code may begin in the last bytes.
            const size_t keep = std::min<size_t>(3, length - pos);
            // No more than the unread bytes are kept, so payload already delivered is not searched
            // for start codes.
            Carry(data + length - keep, keep);
            return;
        }
        size_t consumed = 0;
        if (!ParseHeader(data + p, length - p, &consumed)) {
            Carry(data + p, length - p);
            return;
        }
        pos = p + consumed;
    }
}

bool VRSplitter::ResumeCarried(const uint8_t* data, size_t length, size_t* pos) {
    // The carried bytes and enough of the new buffer for any header.
    std::array<uint8_t, 2 * (kMaxHeader + 1)> work;
    const size_t c = carried_;
    const size_t m = std::min(length, work.size() - c);
    std::memcpy(work.data(), carry_.data(), c);
    std::memcpy(work.data() + c, data, m);
    const size_t have = c + m;
    carried_ = 0;
    // Only a start code that begins in the carried bytes is handled here.
    size_t s = FindStartCode(work.data(), 0, have);
    if (s == have && m == length) {
        // No start code yet in a buffer shorter than one: keep the last bytes.
        const size_t keep = std::min<size_t>(3, have);
        Carry(work.data() + have - keep, keep);
        *pos = length;
        return false;
    }
    // Nothing in the carried bytes begins a start code, so they are dropped and Demux searches the
    // new buffer from its first byte.
    if (s >= c) {
        *pos = 0;
        return true;
    }
    size_t consumed = 0;
    if (!ParseHeader(work.data() + s, have - s, &consumed)) {
        // Still not whole: the buffer was all used (a header fits the work area).
        Carry(work.data() + s, have - s);
        *pos = length;
        return false;
    }
    // Turns a position in the work area into one in the new buffer. With 00 00 01 carried and BA
    // arriving first, s is 0, the pack header uses 14 bytes, and Demux goes on at 14 - 3 = 11.
    const size_t end = s + consumed;
    *pos = end > c ? end - c : 0;
    return true;
}

// False leaves remaining_, kind_ and the time base as they were, so the same header can be parsed
// again from its first byte when more data has come. On true, consumed covers the header and
// remaining_ the bytes behind it.
bool VRSplitter::ParseHeader(const uint8_t* h, size_t avail, size_t* consumed) {
    if (avail < 4) return false;
    const uint8_t id = h[3];
    if (id == 0xBA) {  // pack header, then its stuffing
        if (avail < 14) return false;
        *consumed = 14;
        // The low three bits give the stuffing length: 0xF8 means none, 0xFB three bytes.
        remaining_ = h[13] & 7;
        kind_ = kSkip;
        return true;
    }
    if (id == 0xBB || id == 0xBE) {  // system header, padding
        if (avail < 6) return false;
        *consumed = 6;
        // Big-endian length of what follows these 6 bytes: 07 EC gives 2028 bytes to skip.
        remaining_ = h[4] << 8 | h[5];
        kind_ = kSkip;
        return true;
    }
    if (id < 0xBA) {
        // Not a system start code (stray elementary-stream bytes after lost
        // data): look on.
        *consumed = 3;
        remaining_ = 0;
        kind_ = kSkip;
        return true;
    }
    CPsPackParser pes;
    pes.SetPes(const_cast<uint8_t*>(h), avail);
    if (avail < pes.HeaderBytesNeeded()) return false;
    const size_t header = pes.HeaderLength();
    if (!header) return false;
    const int32_t payload = pes.AnnouncedPayloadLength();

    bool timed = false;
    REFERENCE_TIME start = 0, stop = 0;
    if (pes.PtsFlag()) {
        // PTS ticks of 90 kHz become 100 ns units: 90000 gives 10000000.
        const REFERENCE_TIME value = static_cast<REFERENCE_TIME>(pes.Pts()) * 1000 / 9;
        // The first PTS met is tied to the current stream time, and both outputs share that base,
        // which keeps them in step. With first PTS 90000 at stream time 5000000, a later PTS of
        // 93003 converts to 10333666 and starts at 5333666.
        if (!timed_) {
            timed_ = true;
            ref_time_ = StreamTime();
            first_pts_ = value;
        }
        start = value - first_pts_ + ref_time_;
        stop = start + ProcessVideoTiming().HundredNs(1);
        timed = true;
    }
    int kind = kSkip;
    // Only stream id 0xE0 counts as video. A packet that is neither video nor audio keeps kSkip
    // and is passed over by its length.
    if (id == 0xE0) kind = kVideo;
    else if (pes.GetAudioKind(nullptr, nullptr)) kind = kAudio;
    if (timed && kind != kSkip) pending_[kind] = {start, stop, true};

    *consumed = header;
    // A negative length becomes 0, which sends Demux looking for the next start code right behind
    // the header.
    remaining_ = payload < 0 ? 0 : payload;
    kind_ = kind;
    return true;
}

size_t VRSplitter::Forward(const uint8_t* src, size_t n) {
    ComPtr<IMediaSample> sample;
    if (Failed(video_->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0)) || !sample) return 0;
    uint8_t* out = nullptr;
    sample->GetPointer(&out);
    const size_t k = std::min(n, static_cast<size_t>(std::max(sample->GetSize(), 0)));
    if (!out || !k) return 0;
    std::memcpy(out, src, k);
    sample->SetActualDataLength(static_cast<int32_t>(k));
    remaining_ -= static_cast<int64_t>(k);

    // Buffers are reused, so times left from an earlier sample are cleared first. Only the first
    // sample after a header with a PTS gets times and the sync mark.
    sample->SetTime(nullptr, nullptr);
    sample->SetMediaTime(nullptr, nullptr);
    sample->SetSyncPoint(false);
    Pending& pending = pending_[kind_];
    if (pending.set) {
        {
            std::lock_guard lk(times_mu_);
            REFERENCE_TIME& first = first_time_[kind_];
            // Zero stands for "no time yet". Whichever kind is timed second sets the event, so a
            // waiter finds both times filled in.
            if (first == 0) {
                first = pending.start;
                const REFERENCE_TIME other = first_time_[kind_ == kVideo ? kAudio : kVideo];
                if (other != 0) first_times_.Set();
            }
        }
        sample->SetTime(&pending.start, &pending.stop);
        sample->SetMediaTime(&pending.start, &pending.stop);
        sample->SetSyncPoint(true);
        pending.set = false;
    }
    // Counted before delivery, whose result is not looked at: the bytes are used up either way and
    // parsing stays aligned with the packet.
    delivered_.fetch_add(1);
    (kind_ == kVideo ? video_ : audio_)->Deliver(sample.get());
    return k;
}

}  // namespace kiso::vr

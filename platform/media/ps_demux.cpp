// The program-stream demultiplexer: pulls the file through its input's
// reader on a thread of its own and delivers each stream's PES payloads on
// a pin of that stream, timed from the PTS relative to the first one in
// the file. A source that holds less than its length is still being
// written: the scans and seeks look at what it holds, and the streaming
// reads on, waiting in the source's reads, until a read fails.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/factory.h"
#include "platform/media/filter_pins.h"
#include "platform/media/formats.h"
#include "platform/media/program_stream.h"
#include "platform/media/reference_filters.h"
#include "platform/media/reference_filters_internal.h"

namespace kiso::media {
namespace {

using namespace com;

constexpr int64_t kScanBytes = 4 << 20;       // looked at to find the streams
constexpr int64_t kTailBytes = 1 << 20;       // looked at for the last time stamp
constexpr int64_t kSeekScanBytes = 64 << 20;  // read forward to find a sequence header
// The PES length field has 16 bits, so a payload it describes stays under 65536 bytes and fits in
// one buffer. DeliverBytes drops any payload larger than the sample it gets.
constexpr int32_t kPayloadBuffer = 65536 + 64;

// One elementary stream of the file with its output pin. Scan creates the entries, types and sorts
// them, and only then gives them pins; Run later updates the waiting, header and discontinuity
// state while streaming.
struct Stream {
    uint16_t key = 0;
    ps::StreamKind kind = ps::StreamKind::None;
    // Video waits for a sequence header or a GOP: the bytes before it in
    // the pack read from belong to a picture whose start was not read, and
    // the PES time belongs to the picture after it.
    bool wait_for_sequence = true;
    // The last whole sequence header seen, sent ahead of a GOP that the
    // reading starts at, so that a stream with one header can be entered
    // at any GOP.
    std::vector<uint8_t> sequence_header;
    // Set once TypeFrom has read a usable header. Scan erases the streams that never reach this,
    // so an entry with a pin has a type.
    bool typed = false;
    MediaType type;
    std::unique_ptr<OwnedOutputPin> pin;
    // Carried to the next sample delivered on this stream and cleared there, so a gap is marked
    // exactly once per stream.
    bool discontinuity = true;
};

// The sequence header travels inside the format block, so a decoder can have it from the
// connection, before the first sample.
MediaType VideoType(const ps::VideoInfo& v) {
    MPEG2VIDEOINFO info;
    info.hdr.rcSource = {0, 0, v.width, v.height};
    info.hdr.rcTarget = info.hdr.rcSource;
    info.hdr.AvgTimePerFrame = v.frame_time;
    info.hdr.dwBitRate = v.bit_rate;
    info.hdr.dwPictAspectRatioX = static_cast<uint32_t>(v.aspect_x);
    info.hdr.dwPictAspectRatioY = static_cast<uint32_t>(v.aspect_y);
    info.hdr.bmiHeader.biWidth = v.width;
    info.hdr.bmiHeader.biHeight = v.height;
    info.sequence_header = v.sequence_header;
    MediaType t;
    t.majortype = MEDIATYPE_Video;
    t.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    t.formattype = FORMAT_MPEG2Video;
    t.format = ToBytes(info);
    t.fixed_size_samples = false;
    t.temporal_compression = true;
    t.sample_size = 0;
    return t;
}

MediaType AudioType(ps::StreamKind kind, const ps::AudioInfo& a) {
    MediaType t;
    t.majortype = MEDIATYPE_Audio;
    t.formattype = FORMAT_WaveFormatEx;
    t.fixed_size_samples = false;
    t.sample_size = 0;
    WAVEFORMATEX w;
    w.nChannels = static_cast<uint16_t>(a.channels);
    w.nSamplesPerSec = static_cast<uint32_t>(a.sample_rate);
    w.nAvgBytesPerSec = a.bit_rate / 8;
    w.wBitsPerSample = static_cast<uint16_t>(a.bits);
    // Compressed audio has no fixed frame of samples, so the alignment is one byte; the LPCM
    // branch below replaces it.
    w.nBlockAlign = 1;
    if (kind == ps::StreamKind::MpegAudio) {
        t.subtype = MEDIASUBTYPE_MPEG2_AUDIO;
        MPEG1WAVEFORMAT m;
        m.wfx = w;
        m.wfx.wFormatTag = WAVE_FORMAT_MPEG;
        // cbSize counts only the bytes that follow the plain WAVEFORMATEX.
        m.wfx.cbSize = MPEG1WAVEFORMAT::kSize - WAVEFORMATEX::kSize;
        // The layer is a bit flag here, not a number: layer 1 gives 1, layer 2 gives 2 and layer 3
        // gives 4.
        m.fwHeadLayer = static_cast<uint16_t>(1 << (a.layer - 1));
        m.dwHeadBitrate = a.bit_rate;
        t.format = ToBytes(m);
        return t;
    }
    if (kind == ps::StreamKind::Ac3) {
        t.subtype = MEDIASUBTYPE_DOLBY_AC3;
        w.wFormatTag = 0x2000;
    } else {
        t.subtype = MEDIASUBTYPE_DVD_LPCM_AUDIO;
        w.wFormatTag = WAVE_FORMAT_PCM;
        // Bytes for one sample across all channels: 2 channels of 16 bits give 4.
        w.nBlockAlign = static_cast<uint16_t>(a.channels * a.bits / 8);
    }
    t.format = ToBytes(w);
    return t;
}

// Where the first sequence header starts in the payload, or npos.
size_t SequenceHeaderAt(const ps::PesPacket& pes) {
    // Adding to i instead of subtracting from the size keeps payloads shorter than four bytes from
    // wrapping the unsigned bound. A start code split over two packets is not found.
    for (size_t i = 0; i + 4 <= pes.payload_size; ++i)
        if (pes.payload[i] == 0 && pes.payload[i + 1] == 0 && pes.payload[i + 2] == 1 && pes.payload[i + 3] == 0xB3)
            return i;
    return std::string::npos;
}

// Where decoding can start in the payload (the first sequence header or
// GOP start code), or npos.
size_t EntryPointAt(const ps::PesPacket& pes) {
    for (size_t i = 0; i + 4 <= pes.payload_size; ++i)
        if (pes.payload[i] == 0 && pes.payload[i + 1] == 0 && pes.payload[i + 2] == 1 &&
            (pes.payload[i + 3] == 0xB3 || pes.payload[i + 3] == 0xB8))
            return i;
    return std::string::npos;
}

// Takes the payload's sequence header (with its extensions) when the
// payload holds all of it.
void KeepSequenceHeader(Stream& s, const ps::PesPacket& pes) {
    const size_t at = SequenceHeaderAt(pes);
    ps::VideoInfo v;
    if (at == std::string::npos || !ps::ReadVideoInfo(pes.payload + at, pes.payload_size - at, &v)) return;
    // The comparison is strict: a header that ends exactly at the payload's end may have
    // extensions in the next packet, so at least one byte must follow before it counts as whole.
    // Otherwise the header kept earlier stays.
    if (at + v.sequence_header.size() < pes.payload_size) s.sequence_header = std::move(v.sequence_header);
}

// Fills the stream's type from the headers in one packet. False leaves the stream untyped, and
// Scan tries again with that stream's next packet.
bool TypeFrom(Stream& s, const ps::PesPacket& pes) {
    ps::VideoInfo v;
    ps::AudioInfo a;
    switch (s.kind) {
        case ps::StreamKind::Video:
            if (!ps::ReadVideoInfo(pes.payload, pes.payload_size, &v)) return false;
            s.type = VideoType(v);
            KeepSequenceHeader(s, pes);
            return true;
        case ps::StreamKind::MpegAudio:
            if (!ps::ReadMpegAudioInfo(pes.payload, pes.payload_size, &a)) return false;
            break;
        case ps::StreamKind::Ac3:
            if (!ps::ReadAc3Info(pes.payload, pes.payload_size, &a)) return false;
            break;
        case ps::StreamKind::Lpcm:
            if (!ps::ReadLpcmInfo(pes.payload, pes.payload_size, &a)) return false;
            break;
        // Sub-pictures need no header to be typed, so their first packet is enough.
        case ps::StreamKind::Subpicture:
            s.type.majortype = MEDIATYPE_Video;
            s.type.subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
            s.type.formattype = FORMAT_None;
            s.type.fixed_size_samples = false;
            return true;
        default:
            return false;
    }
    s.type = AudioType(s.kind, a);
    return true;
}

bool IsAudio(ps::StreamKind k) {
    return k == ps::StreamKind::MpegAudio || k == ps::StreamKind::Ac3 || k == ps::StreamKind::Lpcm;
}

// Pin 0 is the input and pin n is the output of streams_[n - 1]. Connecting the input scans the
// source and creates the outputs; pausing starts the worker, which reads and delivers for all
// outputs; a seek stops the worker, moves the start and starts it again. The worker gets its
// reader, position and segment as copies, but shares streams_ and base_pts_ with the filter, so
// those must not change while it runs.
class Demux final : public BaseFilter, public IMediaSeeking, public PinOwner {
public:
    Demux() : BaseFilter(CLSID_MPEG2Splitter), input_(this, this, 0, "Input") {}
    // BaseFilter and IMediaSeeking each bring the IUnknown methods. Sending both to BaseFilter
    // gives the filter one identity and one reference count.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseFilter::AddRef(); }
    uint32_t Release() override { return BaseFilter::Release(); }

    // ---- pins ----
    HRESULT CheckPinType(int pin, const MediaType& t) override {
        // A source that does not know its subtype may leave it null; Scan then decides from the
        // content whether the connection stands.
        if (pin == 0)
            return t.majortype == MEDIATYPE_Stream &&
                           (t.subtype.IsNull() || t.subtype == MEDIASUBTYPE_MPEG2_PROGRAM)
                       ? S_OK
                       : VFW_E_TYPE_NOT_ACCEPTED;
        const Stream& s = streams_[static_cast<size_t>(pin - 1)];
        // Only the major type and subtype are compared, so a peer may propose a type whose format
        // block differs.
        return t.majortype == s.type.majortype && t.subtype == s.type.subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    // Each output offers exactly one type, the one Scan found; the input offers none and takes
    // what its peer proposes.
    HRESULT PinType(int pin, int index, MediaType* t) override {
        if (pin == 0 || index != 0) return VFW_S_NO_MORE_ITEMS;
        *t = streams_[static_cast<size_t>(pin - 1)].type;
        return S_OK;
    }
    HRESULT PinConnected(int pin, IPin* peer) override {
        if (pin != 0) return S_OK;
        // Data is pulled, so the upstream pin must offer IAsyncReader; without it the connection
        // is refused.
        ComPtr<IAsyncReader> reader = QueryAs<IAsyncReader>(peer);
        if (!reader) return E_NOINTERFACE;
        int64_t total = 0, available = 0;
        if (Failed(reader->Length(&total, &available))) return E_FAIL;
        reader_ = reader;
        length_ = total;
        available_ = std::clamp<int64_t>(available, 0, total);
        // Decided once per connection. It stays set even when the source later reaches its full
        // length, so Run keeps treating a failed read as the writer's end.
        growing_ = available_ < length_;
        HRESULT hr = Scan();
        // A failed scan may leave streams without pins, so they are dropped with the reader and
        // the filter is back to its input pin alone.
        if (Failed(hr)) {
            reader_.reset();
            streams_.clear();
        }
        return hr;
    }
    // The outputs exist only while the input is connected. Each connected output is broken on both
    // sides, then its pin is retired.
    void PinDisconnected(int pin) override {
        if (pin != 0) return;
        for (auto& s : streams_) {
            if (IPin* peer = s.pin->peer()) {
                // Disconnecting may drop the reference that keeps the peer alive, so one is held
                // here until both sides are done.
                ComPtr<IPin> keep(peer);
                peer->Disconnect();
                s.pin->Disconnect();
            }
            retired_.push_back(std::move(s.pin));  // someone may still hold it
        }
        streams_.clear();
        reader_.reset();
    }
    HRESULT PinBufferSize(int, IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
        return SetBuffers(a, r, 16, kPayloadBuffer);
    }

    // ---- IMediaSeeking ----
    HRESULT GetCapabilities(uint32_t* caps) override {
        if (!caps) return E_POINTER;
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* d) override {
        if (!d) return E_POINTER;
        std::lock_guard fl(filter_lock());
        if (!reader_) return VFW_E_NOT_CONNECTED;
        // For a growing source the answer rises from call to call as more of the file arrives.
        RefreshGrowing();
        *d = duration_;
        return S_OK;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetStopPosition(REFERENCE_TIME* stop) override {
        if (!stop) return E_POINTER;
        std::lock_guard fl(filter_lock());
        *stop = duration_;
        return S_OK;
    }
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t flags, REFERENCE_TIME*, uint32_t) override {
        if ((flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
        if (!current) return E_POINTER;
        std::lock_guard fl(filter_lock());
        if (!reader_) return VFW_E_NOT_CONNECTED;
        RefreshGrowing();
        // A target before the start or past the end is moved to the nearest valid time; for a
        // growing source the end is that of the data held now.
        const REFERENCE_TIME target = std::clamp<REFERENCE_TIME>(*current, 0, duration_);
        const bool active = state() != FilterState::Stopped;
        if (active) {
            // The order matters: the stop request comes first so that the worker does not go on to
            // another packet, then the flush frees it if it is blocked downstream, and only then
            // can the join succeed.
            worker_.RequestStop();
            ForConnected([](OwnedOutputPin& p) { p.DeliverBeginFlush(); });
            if (!worker_.Join(stop_bound())) return VFW_E_TIMEOUT;
        }
        // The reading usually starts earlier than the target, at an entry point, while sample
        // times count from the target. With a target of 10 s and an entry at 9.6 s, the first
        // picture is stamped -0.4 s, and the pictures up to the target serve as lead-in.
        start_pos_ = FindPosition(target);
        segment_start_ = target;
        if (active) {
            // The flush must end and the new segment must be announced before the thread starts,
            // or its first samples would meet a flushing pin or be taken for the old segment.
            ForConnected([&](OwnedOutputPin& p) {
                p.DeliverEndFlush();
                p.DeliverNewSegment(target, duration_, 1.0);
            });
            StartThread();
        }
        return S_OK;
    }
    HRESULT SetRate(double rate) override { return rate == 1.0 ? S_OK : E_NOTIMPL; }
    HRESULT GetRate(double* rate) override {
        if (!rate) return E_POINTER;
        *rate = 1.0;
        return S_OK;
    }

protected:
    int Pins() override { return 1 + static_cast<int>(streams_.size()); }
    BasePin* PinAt(int i) override {
        return i == 0 ? static_cast<BasePin*>(&input_) : streams_[static_cast<size_t>(i - 1)].pin.get();
    }
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IMediaSeeking>(iid, this, out); }
    bool JoinThreads(uint32_t bound) override {
        worker_.RequestStop();
        return worker_.Join(bound);
    }
    bool ThreadsRunning() override { return worker_.Running(); }
    void OnStateChanged(FilterState s) override {
        // started_ keeps a worker that has already reached the end from running again when the
        // graph goes from running back to paused. Only a stop clears it, and the next pause then
        // reads again from start_pos_, the position of the last seek.
        if (s == FilterState::Paused && !worker_.Running() && reader_ && !started_) StartThread();
        if (s == FilterState::Stopped) started_ = false;
    }

private:
    template <typename Fn>
    void ForConnected(Fn fn) {
        for (auto& s : streams_)
            if (s.pin->IsConnected()) fn(*s.pin);
    }

    // Streaming reads up to the source's length; the scans and seeks only
    // what a growing source already holds.
    ps::Reader MakeReader(bool streaming = false) {
        // The lambdas hold their own reference, so the source outlives a reset of reader_ for as
        // long as a reader made here exists.
        ComPtr<IAsyncReader> reader = reader_;
        ps::Reader::AvailableFn available;
        // Only streaming from a growing source asks how far the data reaches; in the other cases
        // the function stays empty and the fixed limit below applies. A failed Length call answers
        // -1.
        if (streaming && growing_)
            available = [reader] {
                int64_t total = 0, there = 0;
                return Succeeded(reader->Length(&total, &there)) ? there : -1;
            };
        return ps::Reader(
            [reader](int64_t pos, uint8_t* buf, size_t len) {
                // SyncRead answers S_FALSE for a short read, so only S_OK means that the whole
                // buffer was filled.
                return reader->SyncRead(pos, static_cast<int32_t>(len), buf) == S_OK;
            },
            streaming ? length_ : available_, std::move(available));
    }
    // A growing source: the duration of what it holds now.
    void RefreshGrowing() {
        int64_t total = 0, available = 0;
        if (!growing_ || Failed(reader_->Length(&total, &available))) return;
        // The amount held never goes down and never passes the length taken at connection: with 40
        // MB known of 100 MB, an answer of 38 MB leaves 40.
        available_ = std::clamp(available, available_, length_);
        TakeDuration();
    }

    // Finds the streams, types them from their headers, and takes the
    // first and last time stamps.
    HRESULT Scan() {
        streams_.clear();
        ps::Reader r = MakeReader();
        ps::PesPacket pes;
        bool disc = false;
        int64_t pack = 0;
        base_pts_ = ps::kNoPts;
        while (r.position() < kScanBytes && r.Next(&pes, &disc, &pack)) {
            // The base is the smallest time stamp in the scanned part, not the first one read,
            // because pictures are stored in decoding order. Stamps of 9000, 6000 and 12000 give a
            // base of 6000.
            if (pes.pts != ps::kNoPts && (base_pts_ == ps::kNoPts || ps::PtsDelta(pes.pts, base_pts_) < 0))
                base_pts_ = pes.pts;
            auto it = std::find_if(streams_.begin(), streams_.end(), [&](auto& s) { return s.key == pes.key(); });
            if (it == streams_.end()) {
                Stream s;
                s.key = pes.key();
                s.kind = pes.kind;
                streams_.push_back(std::move(s));
                // push_back may move the vector's storage, so the iterator is taken anew.
                it = streams_.end() - 1;
            }
            // The packet that typed a video stream may not have held its whole sequence header;
            // later packets are then searched until one does.
            if (!it->typed) it->typed = TypeFrom(*it, pes);
            else if (it->kind == ps::StreamKind::Video && it->sequence_header.empty()) KeepSequenceHeader(*it, pes);
        }
        if (r.read_failed()) return E_FAIL;
        // Must come before the sorting and naming, so that pin numbers and names count only the
        // streams that stay.
        std::erase_if(streams_, [](const Stream& s) { return !s.typed; });
        if (streams_.empty() || base_pts_ == ps::kNoPts) return VFW_E_TYPE_NOT_ACCEPTED;
        // Video first, then audio, then sub-pictures; each kind by stream id.
        auto rank = [](const Stream& s) {
            return s.kind == ps::StreamKind::Video ? 0 : IsAudio(s.kind) ? 1 : 2;
        };
        // This order is also the pin order, and it puts the stream that FindPosition steers by in
        // streams_[0].
        std::stable_sort(streams_.begin(), streams_.end(), [&](const Stream& a, const Stream& b) {
            return rank(a) != rank(b) ? rank(a) < rank(b) : a.key < b.key;
        });
        bool video_named = false, audio_named = false;
        for (size_t i = 0; i < streams_.size(); ++i) {
            Stream& s = streams_[i];
            char name[32];
            if (s.kind == ps::StreamKind::Video && !video_named) {
                std::snprintf(name, sizeof name, "Video");
                video_named = true;
            } else if (IsAudio(s.kind) && !audio_named) {
                std::snprintf(name, sizeof name, "Audio");
                audio_named = true;
            } else {
                const char* kind = s.kind == ps::StreamKind::Video ? "Video" : IsAudio(s.kind) ? "Audio" : "Subpicture";
                // The first stream of video and of audio has a plain name; others add their id. In
                // the private stream 0xBD the low byte tells streams apart, so key 0xBD20 prints
                // 0x20, while key 0xC100 prints 0xC1.
                std::snprintf(name, sizeof name, "%s 0x%02X", kind, s.key >> 8 == 0xBD ? s.key & 0xFF : s.key >> 8);
            }
            // The pin is given its number for good, so it is made only after the sort has settled
            // the stream's place.
            s.pin = std::make_unique<OwnedOutputPin>(this, this, static_cast<int>(i + 1), name);
        }
        TakeDuration();
        start_pos_ = 0;
        segment_start_ = 0;
        return S_OK;
    }

    // The duration from the last time stamp near the end.
    void TakeDuration() {
        ps::Reader r = MakeReader();
        ps::PesPacket pes;
        bool disc = false;
        int64_t pack = 0;
        int64_t last = base_pts_;
        // A source shorter than the tail is read from its start.
        r.Seek(std::max<int64_t>(0, available_ - kTailBytes));
        while (r.Next(&pes, &disc, &pack))
            if (pes.pts != ps::kNoPts && ps::PtsDelta(pes.pts, last) > 0) last = pes.pts;
        int64_t frame = 0;
        for (auto& s : streams_) {
            VIDEOINFOHEADER2 v;
            if (s.kind == ps::StreamKind::Video && Read(s.type.format, &v)) frame = v.AvgTimePerFrame;
        }
        // A time stamp marks the start of a picture, so one frame time is added for the last one.
        // A last stamp 900000 ticks after the base is 10 s, or 100000000 units; at 25 frames a
        // second the result is 100400000.
        duration_ = ps::PtsToTime(ps::PtsDelta(last, base_pts_)) + frame;
    }

    // The first time stamp of the leading stream at or after `pos`, as a
    // distance from the base, or INT64_MAX.
    int64_t FirstPtsAfter(int64_t pos, uint16_t key) {
        ps::Reader r = MakeReader();
        r.Seek(pos);
        ps::PesPacket pes;
        bool disc = false;
        int64_t pack = 0;
        while (r.position() - pos < kTailBytes && r.Next(&pes, &disc, &pack))
            if (pes.key() == key && pes.pts != ps::kNoPts) return ps::PtsDelta(pes.pts, base_pts_);
        // Compares as later than any target, so the bisection in FindPosition turns to the earlier
        // half.
        return INT64_MAX;
    }

    // Where to read from to show `target`: the pack of the last sequence
    // header or GOP start at or before it (for a file without video, of the
    // last time stamp of the first stream).
    int64_t FindPosition(REFERENCE_TIME target) {
        // The start needs no search: position 0 reads everything, including what lies before the
        // first time stamp.
        if (target <= 0 || streams_.empty()) return 0;
        const uint16_t key = streams_[0].key;
        const bool video = streams_[0].kind == ps::StreamKind::Video;
        // From 100 ns units to the 90 kHz ticks of a PTS: 10000000 units, one second, become
        // 90000. Multiplying first keeps the precision.
        const int64_t want = target * 9 / 1000;
        int64_t lo = 0, hi = available_;
        // Narrows the range by bisection, which relies on time stamps rising through the file. lo
        // stays at 0 or at a place whose next stamp is early enough; the loop ends once 256 KiB
        // are left to settle by reading forward.
        while (hi - lo > 256 * 1024) {
            const int64_t mid = (lo + hi) / 2 / 2048 * 2048;
            // Aims one second (90000 ticks) before the target, so that the forward read below has
            // room to meet an entry point that is not past it.
            if (FirstPtsAfter(mid, key) <= want - 90000) lo = mid;
            else hi = mid;
        }
        ps::Reader r = MakeReader();
        r.Seek(lo);
        // Answered as it is when no entry point turns up before the target; Run then skips to the
        // first one after it.
        int64_t best = lo;
        ps::PesPacket pes;
        bool disc = false;
        int64_t pack = 0;
        while (r.position() - lo < kSeekScanBytes && r.Next(&pes, &disc, &pack)) {
            // Only a packet with its own time stamp can be compared with the target, so an entry
            // point in an unstamped packet is passed over.
            if (pes.key() != key || pes.pts == ps::kNoPts) continue;
            if (ps::PtsDelta(pes.pts, base_pts_) > want) break;
            if (!video || EntryPointAt(pes) != std::string::npos) best = pack;
        }
        return best;
    }

    // Takes the reader, position and segment as they are now, so a later change to the members
    // does not reach a running worker. The reference in keep holds the filter alive as long as the
    // thread's function does.
    void StartThread() {
        started_ = true;
        ComPtr<IBaseFilter> keep(this);
        worker_.Start("demux", [this, keep, reader = MakeReader(true), from = start_pos_,
                                 segment = segment_start_]() mutable { Run(reader, from, segment); });
    }

    // The worker's loop. It ends on a stop request, at the end of the data or when a delivery
    // refuses more; only the end of the data, or a failed read, sends the end of stream.
    void Run(ps::Reader& reader, int64_t from, REFERENCE_TIME segment) {
        reader.Seek(from);
        for (auto& s : streams_) {
            s.discontinuity = true;
            s.wait_for_sequence = s.kind == ps::StreamKind::Video;
        }
        ps::PesPacket pes;
        bool disc = false;
        int64_t pack = 0;
        while (!worker_.StopRequested()) {
            if (!reader.Next(&pes, &disc, &pack)) break;
            // A break in the file affects every stream, whichever one the packet at hand belongs
            // to.
            if (disc)
                for (auto& s : streams_) s.discontinuity = true;
            auto it = std::find_if(streams_.begin(), streams_.end(), [&](auto& s) { return s.key == pes.key(); });
            if (it == streams_.end() || !it->pin->IsConnected() || pes.payload_size == 0) continue;
            // Runs before the entry check, so a header that arrives while streaming replaces the
            // one kept from the scan.
            if (it->kind == ps::StreamKind::Video) KeepSequenceHeader(*it, pes);
            if (it->wait_for_sequence) {
                const size_t at = EntryPointAt(pes);
                if (at == std::string::npos) continue;
                // Cuts off the tail of the unread picture. With a GOP at byte 300 of 2000, the
                // last 1700 bytes go out and keep the packet's time stamp, which belongs to the
                // picture that starts there.
                pes.payload += at;
                pes.payload_size -= at;
                it->wait_for_sequence = false;
                // A GOP without a sequence header in front: the stream's
                // header goes first.
                if (pes.payload[3] == 0xB8 && !it->sequence_header.empty() &&
                    !DeliverBytes(*it, it->sequence_header.data(), it->sequence_header.size(), ps::kNoPts, segment))
                    return;
            }
            if (!DeliverBytes(*it, pes.payload, pes.payload_size, pes.pts, segment)) return;
        }
        // A stopped worker stays silent: after a seek or stop, an end of stream from here would be
        // taken as the end of the file.
        if (worker_.StopRequested()) return;
        // A growing source ends where its writer stopped.
        if (reader.read_failed() && !growing_) NotifyEvent(EC_ERRORABORT, E_FAIL, 0);
        ForConnected([](OwnedOutputPin& p) { p.DeliverEndOfStream(); });
    }

    // Sends bytes of a stream timed from `pts` (kNoPts: untimed); false
    // when the streaming ends.
    bool DeliverBytes(Stream& s, const uint8_t* bytes, size_t size, int64_t pts, REFERENCE_TIME segment) {
        ComPtr<IMediaSample> sample;
        // Waits for a free buffer; it fails when the buffers are withdrawn, which is how a blocked
        // worker is released.
        if (Failed(s.pin->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0))) return false;  // stopping
        // A payload that does not fit is left out whole and the streaming goes on, with the next
        // sample marked as following a gap.
        if (size > static_cast<size_t>(sample->GetSize())) {
            s.discontinuity = true;
            return true;
        }
        uint8_t* p = nullptr;
        sample->GetPointer(&p);
        std::memcpy(p, bytes, size);
        sample->SetActualDataLength(static_cast<int32_t>(size));
        if (pts != ps::kNoPts) {
            // Sample times count from the segment's start and may be negative. With a segment at
            // 10 s, a stamp 9.5 s after the base gives -5000000.
            const REFERENCE_TIME t = ps::PtsToTime(ps::PtsDelta(pts, base_pts_)) - segment;
            sample->SetTime(&t, nullptr);
        } else {
            sample->SetTime(nullptr, nullptr);
        }
        sample->SetSyncPoint(pts != ps::kNoPts);
        sample->SetDiscontinuity(s.discontinuity);
        // Cleared by whichever sample goes first, so when a kept sequence header is sent ahead of
        // a GOP, that header carries the mark.
        s.discontinuity = false;
        const HRESULT hr = s.pin->Deliver(sample.get());
        // S_FALSE also ends the streaming, as it means that downstream wants no more. One pin's
        // refusal ends the loop for all streams, because one thread serves them all.
        if (hr != S_OK) {
            // Failures that come from stopping are expected and not reported; others abort the
            // graph, since no further data will come.
            if (Failed(hr) && hr != VFW_E_WRONG_STATE && !worker_.StopRequested()) NotifyEvent(EC_ERRORABORT, hr, 0);
            return false;
        }
        return true;
    }

    OwnedInputPin input_;
    std::vector<Stream> streams_;
    // Outputs of earlier connections, kept until the filter itself goes, because a pin is owned
    // here and not by those who refer to it.
    std::vector<std::unique_ptr<OwnedOutputPin>> retired_;
    ComPtr<IAsyncReader> reader_;
    int64_t length_ = 0;
    int64_t available_ = 0;  // below length_: a source still being written
    bool growing_ = false;
    // The zero of the file's timeline; durations, seeks and sample times are distances from it.
    int64_t base_pts_ = ps::kNoPts;
    REFERENCE_TIME duration_ = 0;
    // Where the next worker starts. Only Scan and SetPositions write it; streaming does not move
    // it.
    int64_t start_pos_ = 0;
    REFERENCE_TIME segment_start_ = 0;
    bool started_ = false;
    // Declared last and so destroyed first, while the pins and the reader are still there.
    WorkerThread worker_;
};

}  // namespace

int32_t CreateProgramStreamDemux(const Guid* iid, void** out) { return com::CreateOf<Demux>(iid, out); }

}  // namespace kiso::media

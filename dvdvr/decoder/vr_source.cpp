/*
 * Feeds DVD packs to the decoders: QueuePack hands them to a router, the router passes them to
 * QueueOn, and the pin queues deliver them downstream on threads of their own. DeliverVideo and
 * DeliverAudio go round the router. A timeline shared with the router holds position, speed and
 * time stamps, and the stills object serves picture grabs. Palette, composite and rate changes
 * reach the decoders as property sets on the connected pins. A drain has to wait for the router
 * before the pin queues, because the router fills them, while a flush empties the queues before it
 * signals the decoders.
 */
#include "dvdvr/decoder/vr_source.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>

#include "dvdvr/encoder/queued_output_pin.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/media/formats.h"
#include "platform/media/guids.h"
#include "platform/media/reference_filters.h"

namespace kiso::playback {

using namespace com;
using namespace media;

namespace {

constexpr int32_t kPackBytes = 2048;
constexpr auto kSubPictureWait = std::chrono::milliseconds(100);
constexpr auto kClearPoll = std::chrono::milliseconds(10);
constexpr auto kDrainPoll = std::chrono::milliseconds(10);

enum class PinKind { Video, Audio, SubPicture };

const KisoRegPinType kVideoRegType[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_MPEG2_VIDEO}};
const KisoRegPinType kAudioRegType[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DOLBY_AC3}};
const KisoRegPinType kSubPictureRegType[] = {{MEDIATYPE_DVD_ENCRYPTED_PACK, MEDIASUBTYPE_DVD_SUBPICTURE}};
const KisoRegPin kRegPins[] = {{1, 1, kVideoRegType}, {1, 1, kAudioRegType}, {1, 1, kSubPictureRegType}};
const KisoRegFilter kSourceRegistration = {CLSID_VRSource, "VRSource", nullptr, KISO_MERIT_DO_NOT_USE, 3, kRegPins};

// Position must be 0 to 3, which PinMediaType ensures, as it indexes kWidths. The first three
// sizes have full height and the last has half: 352 by 288 for PAL, 352 by 240 otherwise.
MediaType VideoType(int position, uint32_t bit_rate) {
    const bool pal = vr::ProcessVideoTiming().IsPal();
    const int32_t lines = pal ? 576 : 480;
    static constexpr int32_t kWidths[] = {720, 704, 352, 352};
    MPEG2VIDEOINFO info;
    info.hdr.dwBitRate = bit_rate;
    info.hdr.AvgTimePerFrame = vr::ProcessVideoTiming().FrameDuration();
    info.hdr.dwPictAspectRatioX = 4;
    info.hdr.dwPictAspectRatioY = 3;
    info.hdr.bmiHeader.biWidth = kWidths[position];
    info.hdr.bmiHeader.biHeight = position == 3 ? lines / 2 : lines;
    info.dwProfile = 2;
    info.dwLevel = 2;
    MediaType t;
    t.majortype = MEDIATYPE_DVD_ENCRYPTED_PACK;
    t.subtype = MEDIASUBTYPE_MPEG2_VIDEO;
    t.fixed_size_samples = true;
    t.sample_size = kPackBytes;
    t.formattype = FORMAT_MPEG2Video;
    t.format = ToBytes(info);
    return t;
}

// The end of the list is VFW_S_NO_MORE_ITEMS, a success code, so callers must test for it apart
// from Failed().
HRESULT PinMediaType(PinKind kind, int position, MediaType* type) {
    if (!type) return E_POINTER;
    if (position < 0) return E_INVALIDARG;
    switch (kind) {
        case PinKind::Video:
            if (position > 3) return VFW_S_NO_MORE_ITEMS;
            *type = VideoType(position, 5'000'000);
            return S_OK;
        case PinKind::Audio: {
            MediaType t;
            t.majortype = MEDIATYPE_DVD_ENCRYPTED_PACK;
            t.subtype = MEDIASUBTYPE_DOLBY_AC3;
            t.fixed_size_samples = true;
            t.temporal_compression = false;
            t.sample_size = 1;
            t.formattype = FORMAT_WaveFormatEx;
            t.format = ToBytes(WAVEFORMATEX{WAVE_FORMAT_PCM, 2, 48000, 192000, 4, 16, 0});
            *type = std::move(t);
            // The type is filled in for later positions too; only the return value tells the
            // caller that the list has ended.
            return position == 0 ? S_OK : VFW_S_NO_MORE_ITEMS;
        }
        case PinKind::SubPicture:
            if (position > 1) return VFW_S_NO_MORE_ITEMS;
            // Position 1 borrows the first video type with its format block, and the subtype is
            // then replaced below. Position 0 has no format at all.
            if (position == 1) {
                *type = VideoType(0, 0);
            } else {
                *type = MediaType{};
                type->majortype = MEDIATYPE_DVD_ENCRYPTED_PACK;
                type->sample_size = kPackBytes;
                type->formattype = GUID_NULL;
            }
            type->subtype = MEDIASUBTYPE_DVD_SUBPICTURE;
            type->temporal_compression = false;
            return S_OK;
    }
    return E_INVALIDARG;
}

// Tries each offered type until one matches. The loop ends because every kind reports the end of
// its list; at that position the comparison merely meets a type already tried, as video and
// sub-picture leave `offered` unchanged and audio writes the same type again.
HRESULT CheckPinType(PinKind kind, const MediaType& proposed) {
    MediaType offered;
    for (int i = 0;; ++i) {
        const HRESULT hr = PinMediaType(kind, i, &offered);
        if (Failed(hr)) return hr;
        // A type without a format block names the offered type of its
        // major type and subtype, as a partial type does.
        if (offered.majortype == proposed.majortype && offered.subtype == proposed.subtype &&
            (offered.formattype == proposed.formattype || proposed.formattype.IsNull()))
            return S_OK;
        if (hr == VFW_S_NO_MORE_ITEMS) return E_INVALIDARG;
    }
}

// The allocator may grant something other than what was asked, so the granted values decide
// whether a whole pack fits.
HRESULT DecidePackBuffer(IMemAllocator* allocator) {
    const ALLOCATOR_PROPERTIES want{1, kPackBytes, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    const HRESULT hr = allocator->SetProperties(&want, &got);
    if (Failed(hr)) return hr;
    return got.cBuffers < 1 || got.cbBuffer < kPackBytes ? E_INVALIDARG : S_OK;
}

// Sets a property on the decoder pin connected to `pin`.
HRESULT ForwardProperty(BasePin* pin, const Guid& set, uint32_t id, const void* data, uint32_t size) {
    // An unconnected pin is a failure, but a decoder that answers the query without the SET bit is
    // not: the property is skipped and the query's success is returned.
    if (!pin || !pin->IsConnected()) return E_FAIL;
    ComPtr<IKsPropertySet> ks;
    HRESULT hr = pin->peer()->QueryInterface(IKsPropertySet::kIid, ks.put_void());
    if (Failed(hr) || !ks) return Failed(hr) ? hr : E_NOINTERFACE;
    uint32_t support = 0;
    hr = ks->QuerySupported(set, id, &support);
    if (Failed(hr)) return hr;
    if (support & KSPROPERTY_SUPPORT_SET) hr = ks->Set(set, id, nullptr, 0, data, size);
    return hr;
}

// Writes the low byte first whatever the host's byte order. Negative numbers must be cast to
// unsigned at their own width first, as the callers do.
void PutLE(uint8_t* at, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Builds one complete pack whose sub-picture is fully transparent, so that showing it wipes the
// one on screen. The 34 header bytes are 14 of pack header, 9 of PES header, 10 of PTS and
// stuffing, and 1 sub-stream number. The PES length counts what follows its own field: 2048 - 14 -
// 6 = 2028.
std::array<uint8_t, 2048> MakeClearingPack() {
    std::array<uint8_t, 2048> p{};
    static constexpr uint8_t kHead[] = {
        0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8,  // pack header
        0x00, 0x00, 0x01, 0xBD, 0x07, 0xEC, 0x81, 0x80, 0x0A,                                // PES, length 2028
        0x21, 0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,                          // PTS, stuffing
        0x20};                                                                                // sub-stream
    static_assert(sizeof kHead == 34);
    std::memcpy(p.data(), kHead, sizeof kHead);
    uint8_t* unit = p.data() + sizeof kHead;  // 2014 bytes
    // The unit holds 4 bytes of sizes, pixel data up to 1983, the first control sequence at 1984
    // and the second at 1984 + 24 = 2008. Its 6 bytes end exactly at 2014.
    constexpr size_t kUnitSize = 2014, kTable = 1984, kSecond = kTable + 24;
    static_assert(sizeof kHead + kUnitSize == 2048);
    // Sizes and offsets in a sub-picture unit are big-endian, so PutLE does not fit here.
    unit[0] = kUnitSize >> 8, unit[1] = kUnitSize & 0xFF;
    unit[2] = kTable >> 8, unit[3] = kTable & 0xFF;
    // Pixel data from byte 4: zero bytes fill each line with colour 0.
    static constexpr uint8_t kFirst[] = {
        0x00, 0x00, kSecond >> 8, kSecond & 0xFF,  // no delay, next sequence
        0x01,                                      // start display
        0x03, 0x12, 0x34,                          // colour indexes 1, 2, 3, 4
        0x04, 0x00, 0x00,                          // contrast 0 for all four
        0x05, 0x18, 0x62, 0xC5, 0x12, 0x21, 0xB5,  // x 390..709, y 290..437
        0x06, 0x00, 0x04, 0x00, 0x04,              // pixel data of both fields
        0xFF};
    static_assert(sizeof kFirst == 24);
    std::memcpy(unit + kTable, kFirst, sizeof kFirst);
    // The second sequence stops the display. Its next-sequence offset points to itself, which
    // marks it as the last one.
    static constexpr uint8_t kStop[] = {0x00, 0x00, kSecond >> 8, kSecond & 0xFF, 0x02, 0xFF};
    std::memcpy(unit + kSecond, kStop, sizeof kStop);
    static_assert(kSecond + sizeof kStop == kUnitSize);
    return p;
}

}  // namespace

// Built on the first call; the language makes that initialisation thread-safe, and the reference
// stays valid until the program ends.
const std::array<uint8_t, 2048>& TimedClearingPack() {
    static const std::array<uint8_t, 2048> pack = MakeClearingPack();
    return pack;
}

// Video and audio: packs delivered from the pin's queue on its thread.
class VRSource::PackPin final : public vr::QueuedOutputPin {
public:
    PackPin(VRSource* filter, std::string name, PinKind kind)
        : QueuedOutputPin(filter, std::move(name), vr::QueuedPinOptions{true, false, true}), kind_(kind) {}
    HRESULT GetMediaType(int position, MediaType* type) override { return PinMediaType(kind_, position, type); }

protected:
    HRESULT CheckMediaType(const MediaType& type) override { return CheckPinType(kind_, type); }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        return DecidePackBuffer(allocator);
    }

private:
    PinKind kind_;
};

// Sub-picture: its thread turns palette samples into property sets and
// holds timed clearing packs until their time.
class VRSource::SubPicturePin final : public BaseOutputPin {
public:
    // The queue has no practical limit, so Put with a zero wait does not turn samples away for
    // lack of room and the router is not held up here.
    explicit SubPicturePin(VRSource* filter) : BaseOutputPin(filter, "SubPicture", PinDirection::Output),
                                               owner_(filter), queue_(std::numeric_limits<size_t>::max()) {}
    // The thread uses this object's queue and counters, so it must be stopped before they are
    // destroyed.
    ~SubPicturePin() override { Stop(); }

    HRESULT GetMediaType(int position, MediaType* type) override {
        return PinMediaType(PinKind::SubPicture, position, type);
    }
    // A pack from the router or a control sample; counted packs open the
    // way for a timed clear.
    void Queue(IMediaSample* sample, bool counted) {
        // Samples for an unconnected or inactive pin are dropped silently, as no thread would take
        // them out of the queue.
        if (!sample || !IsConnected() || !running_.load(std::memory_order_acquire)) return;
        // Only a sample that really entered the queue counts. Control samples do not, or a palette
        // alone would make a later clear seem necessary.
        if (queue_.Put(ComPtr<IMediaSample>(sample), 0) == QueueWait::Ok && counted) packs_.fetch_add(1);
    }
    uint64_t PacksSinceFlush() const { return packs_.load(); }
    void FlushQueue() { queue_.Clear(); }
    size_t QueuedCount() const { return queue_.size(); }
    bool ThreadRunning() const { return running_.load(std::memory_order_acquire); }
    void WaitUntilEmpty() {
        // The loop also ends when the thread is gone, since nothing would empty the queue then and
        // the wait would never finish.
        while (queue_.size() != 0 && running_.load(std::memory_order_acquire) && worker_.Running())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // mu_ keeps a start and a Stop from crossing. The queue must be restarted first because Stop
    // left it stopped, and the loop would then leave at its first Get. If the thread cannot start,
    // running_ is taken back so that Queue refuses samples.
    HRESULT Active() override {
        {
            std::lock_guard lock(mu_);
            if (IsConnected() && !running_.load()) {
                queue_.Restart();
                running_.store(true, std::memory_order_release);
                if (!worker_.Start("SubPicture delivery", [this] { DeliveryLoop(); })) {
                    running_.store(false);
                    return E_FAIL;
                }
            }
        }
        return BaseOutputPin::Active();
    }
    HRESULT Inactive() override {
        // The thread is stopped before the base class goes inactive, and both happen even if no
        // thread ever ran.
        Stop();
        return BaseOutputPin::Inactive();
    }
    HRESULT BeginFlush() override {
        // Counted before the flush goes downstream, so a held clearing pack is given up at once. A
        // counter, unlike a flag, still shows a flush that began and ended between two polls of
        // the waiting thread.
        flushes_.fetch_add(1);
        return DeliverBeginFlush();
    }
    HRESULT EndFlush() override {
        const HRESULT hr = DeliverEndFlush();
        // After a flush nothing remains on screen to clear, so QueueSubpictureControl skips its
        // clearing pack until new packs arrive.
        packs_.store(0);
        return hr;
    }
    HRESULT EndOfStream() override { return DeliverEndOfStream(); }

protected:
    HRESULT CheckMediaType(const MediaType& type) override { return CheckPinType(PinKind::SubPicture, type); }
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES*) override {
        return DecidePackBuffer(allocator);
    }

private:
    void Stop() {
        std::lock_guard lock(mu_);
        // The exchange lets only one caller stop and join the thread. The stop request comes
        // before queue_.Stop(), which wakes a waiting Get; the join has a time bound. The queue is
        // cleared even if no thread was running.
        if (running_.exchange(false)) {
            worker_.RequestStop();
            queue_.Stop();
            worker_.Join(filter()->stop_bound());
        }
        queue_.Clear();
    }
    // Works through the queue in order: palettes become property sets, timed clears wait, and
    // other samples go straight out. The 100 ms limit on Get lets the loop look at the stop
    // request even when nothing arrives.
    void DeliveryLoop() {
        while (!worker_.StopRequested()) {
            ComPtr<IMediaSample> sample;
            const QueueWait got = queue_.Get(&sample, static_cast<uint32_t>(kSubPictureWait.count()));
            if (got == QueueWait::Stopped) break;
            if (got != QueueWait::Ok) continue;
            const uint32_t id = sample->GetStreamId();
            if (id == kPaletteSampleId) {
                uint8_t* data = nullptr;
                if (Succeeded(sample->GetPointer(&data)) && data && sample->GetActualDataLength() >= 64)
                    ForwardProperty(this, AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_PALETTE, data, 64);
                // A palette is consumed here even if it was too short or could not be set, so it
                // never reaches the decoder as pack data.
                continue;
            }
            if (id == kTimedClearingPackId) {
                // Held until its time; a flush, however short, ends the
                // wait and the pack goes with the rest of what was flushed.
                const uint64_t flushes = flushes_.load();
                // Without a time on the sample there is no wait, and the pack is delivered at
                // once.
                REFERENCE_TIME start = 0, stop = 0;
                if (Succeeded(sample->GetTime(&start, &stop)))
                    while (owner_->StreamTime() < start && flushes_.load() == flushes && !worker_.StopRequested())
                        std::this_thread::sleep_for(kClearPoll);
                if (flushes_.load() != flushes) continue;
            }
            Deliver(sample.get());
        }
        queue_.Clear();
    }

    VRSource* owner_;
    std::mutex mu_;
    SampleQueue<ComPtr<IMediaSample>> queue_;
    WorkerThread worker_;
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> flushes_{0};  // begun so far
    std::atomic<uint64_t> packs_{0};
};

VRSource::VRSource(std::function<bool()> dxva) : BaseFilter(CLSID_VRSource) {
    router_ = std::make_unique<PackRouter>(static_cast<PackRouter::Sink&>(*this), timeline_, stills_, std::move(dxva));
}

VRSource::~VRSource() {
    router_.reset();  // the router thread ends before the pins go
    video_.reset();
    audio_.reset();
    subpicture_.reset();
    second_video_.reset();
}

bool VRSource::QueryExtra(const Guid& iid, void** out) { return Offer<IVRSourceControl>(iid, this, out); }

// Pins are made on first need, and later calls return at once. Several callers already hold
// filter_lock() when they come here, so that lock has to stay recursive. pins_made_ is set last
// because QueueOn reads it without the lock.
bool VRSource::MakePins() {
    std::lock_guard lock(filter_lock());
    if (pins_made_.load()) return true;
    video_ = std::make_unique<PackPin>(this, "Video", PinKind::Video);
    audio_ = std::make_unique<PackPin>(this, "Audio", PinKind::Audio);
    subpicture_ = std::make_unique<SubPicturePin>(this);
    second_video_ = std::make_unique<PackPin>(this, "Video", PinKind::Video);
    pins_made_.store(true);
    return true;
}

BasePin* VRSource::PinAt(int index) {
    if (index < 0 || index >= kPinCount || !MakePins()) return nullptr;
    switch (index) {
        case kVideoPin: return video_.get();
        case kAudioPin: return audio_.get();
        case kSubPicturePin: return subpicture_.get();
        default: return second_video_.get();
    }
}

void VRSource::OnStateChanged(FilterState state) { router_->SetStopped(state == FilterState::Stopped); }

HRESULT VRSource::Stop() {
    // DrainAndEndStream waits for the router with filter_lock() held, so taking the lock first
    // would leave Stop blocked behind that wait.
    router_->SetStopped(true);  // a drain waiting for the router ends first
    std::lock_guard lock(filter_lock());
    const HRESULT hr = BaseFilter::Stop();
    // The flush comes after the base class has stopped, to throw away what the queues still hold.
    Flush();
    return hr;
}

void VRSource::QueueOn(PackRoute route, ComPtr<IMediaSample> sample) {
    // The router is created in the constructor, before any pins exist; a pack routed that early is
    // dropped.
    if (!pins_made_.load()) return;
    switch (route) {
        case PackRoute::Video: video_->Queue(sample.get()); break;
        case PackRoute::Audio: audio_->Queue(sample.get()); break;
        case PackRoute::SubPicture: subpicture_->Queue(sample.get(), true); break;
        case PackRoute::None: break;
    }
}

HRESULT VRSource::SetSubpictureComposite(int32_t on) {
    std::lock_guard lock(filter_lock());
    if (!MakePins()) return E_FAIL;
    uint8_t value[4];
    PutLE(value, static_cast<uint32_t>(on), 4);
    return ForwardProperty(subpicture_.get(), AM_KSPROPSETID_DvdSubPic, AM_PROPERTY_DVDSUBPIC_COMPOSIT_ON, value,
                           sizeof value);
}

// A nonzero palette queues the 64 bytes of entries, and `time` is then unused; zero queues a
// transparent pack that DeliveryLoop holds until `time`. Both use a buffer from the pin's
// allocator, which goes back when `sample` leaves scope on an early return.
HRESULT VRSource::QueueSubpictureControl(int32_t palette, REFERENCE_TIME time, const uint8_t* entries) {
    std::lock_guard lock(filter_lock());
    if (!MakePins()) return E_FAIL;
    if (palette && !entries) return E_POINTER;
    ComPtr<IMediaSample> sample;
    HRESULT hr = subpicture_->GetDeliveryBuffer(sample.put(), nullptr, nullptr, 0);
    if (Failed(hr)) return hr;
    if (!sample) return E_FAIL;
    uint8_t* data = nullptr;
    if (Failed(sample->GetPointer(&data)) || !data || sample->GetSize() < kPackBytes) return E_FAIL;
    if (palette) {
        std::memcpy(data, entries, kSubpicPaletteSize);
        sample->SetActualDataLength(static_cast<int32_t>(kSubpicPaletteSize));
        sample->SetStreamId(kPaletteSampleId);
    } else {
        if (subpicture_->PacksSinceFlush() == 0) return S_OK;  // nothing shown to clear
        std::memcpy(data, TimedClearingPack().data(), kPackBytes);
        sample->SetActualDataLength(kPackBytes);
        // Start and end are the same because the pack marks a moment; DeliveryLoop waits on the
        // start only.
        sample->SetTime(&time, &time);
        sample->SetStreamId(kTimedClearingPackId);
    }
    // Going through the queue keeps the change behind the sub-picture packs already waiting there.
    // It is not counted as a pack.
    subpicture_->Queue(sample.get(), false);
    return S_OK;
}

// Tells the connected decoders the new rate from the present stream time on: 8 bytes of time, then
// 4 of rate. The rate is 10,000 at normal speed, so 1000 gives 10,000, 2000 gives 5,000 and -1000
// gives -10,000.
HRESULT VRSource::SetRate(int32_t speed) {
    if (speed == 0) return E_INVALIDARG;
    std::lock_guard lock(filter_lock());
    if (!MakePins()) return E_FAIL;
    uint8_t change[kSimpleRateChangeSize] = {};
    PutLE(change, static_cast<uint64_t>(BaseFilter::StreamTime()), 8);
    PutLE(change + 8, static_cast<uint32_t>(static_cast<int32_t>(10'000'000 / speed)), 4);
    BasePin* order[] = {video_.get(), audio_.get(), subpicture_.get()};
    HRESULT hr = S_OK;
    for (BasePin* pin : order) {
        hr = ForwardProperty(pin, AM_KSPROPSETID_TSRateChange, AM_RATE_SimpleRateChange, change, sizeof change);
        // The first failure, an unconnected pin included, ends the loop; pins served before it
        // keep the new rate.
        if (Failed(hr)) return hr;
    }
    return hr;
}

// Changes only the timeline's own reckoning; the decoders learn of a speed through SetRate.
HRESULT VRSource::SetSpeed(int32_t speed) {
    timeline_.SetSpeed(speed);
    return S_OK;
}

HRESULT VRSource::SetPosition(const REFERENCE_TIME* current, const REFERENCE_TIME* base, int32_t restart) {
    timeline_.SetPosition(current, base, restart != 0, BaseFilter::StreamTime());
    return S_OK;
}

HRESULT VRSource::SetPlayWindow(REFERENCE_TIME start, REFERENCE_TIME end) {
    timeline_.SetPlayWindow(start, end);
    return S_OK;
}

HRESULT VRSource::GetTimelineAnchor(REFERENCE_TIME* out) {
    if (!out) return E_POINTER;
    *out = timeline_.GetTimelineAnchor();
    return S_OK;
}

HRESULT VRSource::RestartPositionClock() {
    timeline_.RestartPositionClock(BaseFilter::StreamTime());
    return S_OK;
}

HRESULT VRSource::SetLatency(int32_t ms) {
    timeline_.SetLatency(ms);
    return S_OK;
}

HRESULT VRSource::GetPosition(REFERENCE_TIME* out) {
    if (!out) return E_POINTER;
    *out = timeline_.GetPosition(BaseFilter::StreamTime());
    return S_OK;
}

// The caller must have made the pins and hold filter_lock(). All three pins begin flushing before
// the first one ends, so no stream resumes while another still has to start. Only the sub-picture
// pin's result is returned.
HRESULT VRSource::FlushPins() {
    video_->BeginFlush();
    audio_->BeginFlush();
    subpicture_->BeginFlush();
    video_->EndFlush();
    audio_->EndFlush();
    const HRESULT hr = subpicture_->EndFlush();
    timeline_.Unanchor();
    return hr;
}

HRESULT VRSource::Flush() {
    std::lock_guard lock(filter_lock());
    if (!MakePins()) return E_FAIL;
    // The queues are emptied before the flush is signalled, or the pin threads could send old
    // packs after it had ended.
    video_->FlushQueue();
    audio_->FlushQueue();
    subpicture_->FlushQueue();
    return FlushPins();
}

void VRSource::WaitForPinQueues() {
    video_->WaitUntilEmpty();
    audio_->WaitUntilEmpty();
    subpicture_->WaitUntilEmpty();
}

HRESULT VRSource::DrainAndFlush() {
    if (!MakePins()) return E_FAIL;
    // This wait happens without filter_lock(), so other calls can go on while the router finishes;
    // the lock is taken only for the pins.
    router_->WaitDrained();
    std::lock_guard lock(filter_lock());
    WaitForPinQueues();
    return FlushPins();
}

// Unlike DrainAndFlush, this holds filter_lock() during the wait for the router, which is why Stop
// releases the router before it asks for the lock.
HRESULT VRSource::DrainAndEndStream() {
    std::lock_guard lock(filter_lock());
    if (!MakePins()) return E_FAIL;
    router_->WaitDrained();
    WaitForPinQueues();
    // The end of stream is announced only once the queues are empty, so it does not overtake packs
    // still waiting in them.
    video_->EndOfStream();
    audio_->EndOfStream();
    const HRESULT hr = subpicture_->EndOfStream();
    timeline_.Unanchor();
    return hr;
}

HRESULT VRSource::QueuePack(IMediaSample* pack, REFERENCE_TIME pts_base) {
    // The base is stored before the pack is queued, so the router thread finds it in place. It is
    // also stored when the call then refuses the pack.
    timeline_.SetPtsBase(pts_base);
    if (state() == FilterState::Stopped) return E_FAIL;
    if (!pack) return E_POINTER;
    router_->Queue(ComPtr<IMediaSample>(pack));
    return S_OK;
}

HRESULT VRSource::SetFreeRunning(int32_t on) {
    timeline_.SetFreeRunning(on != 0);
    return S_OK;
}

HRESULT VRSource::EnableRouting(int32_t on) {
    router_->EnableRouting(on != 0);
    return S_OK;
}

// Queues a sample straight on a pin without the router. A pts of 0 means no stamping, and the
// sample keeps the times it came with. Any pin number other than kVideoPin means audio.
HRESULT VRSource::DeliverOn(int pin, IMediaSample* sample, int64_t pts) {
    if (state() == FilterState::Stopped) return E_FAIL;
    if (!sample) return E_POINTER;
    if (!MakePins()) return E_FAIL;
    if (pts != 0) timeline_.Stamp(sample, pts, BaseFilter::StreamTime());
    (pin == kVideoPin ? video_ : audio_)->Queue(sample);
    return S_OK;
}

HRESULT VRSource::DeliverVideo(IMediaSample* sample, int64_t pts) { return DeliverOn(kVideoPin, sample, pts); }

HRESULT VRSource::DeliverAudio(IMediaSample* sample, int64_t pts) { return DeliverOn(kAudioPin, sample, pts); }

HRESULT VRSource::GrabStillPicture(BitmapPtr* out) {
    if (!out) return E_POINTER;
    REFERENCE_TIME gop_start = 0;
    const HRESULT hr = stills_.Grab(out, &gop_start);
    // Compared with S_OK and not tested with Failed(), so any other success code also returns at
    // once, without the wait for the picture's moment.
    if (hr != S_OK) return hr;
    std::this_thread::sleep_for(std::chrono::milliseconds(StillWaitMs(gop_start, BaseFilter::StreamTime())));
    return S_OK;
}

HRESULT VRSource::HoldStill() {
    stills_.Hold();
    return S_OK;
}

const KisoRegFilter& VRSourceRegistration() { return kSourceRegistration; }

HRESULT RegisterVRSource(KisoCreateFn create) {
    HRESULT hr = KisoCom_RegisterClass(&CLSID_VRSource, create);
    if (Failed(hr)) return hr;
    hr = KisoMedia_RegisterFilter(nullptr, &kSourceRegistration);
    // Takes the class registration back, so a failure leaves neither half registered.
    if (Failed(hr)) KisoCom_UnregisterClass(&CLSID_VRSource, create);
    return hr;
}

// Undoes the registration in reverse order. Only the result for the class is returned; the class
// is unregistered whatever the filter's removal gave.
HRESULT UnregisterVRSource(KisoCreateFn create) {
    KisoMedia_UnregisterFilter(nullptr, &CLSID_VRSource);
    return KisoCom_UnregisterClass(&CLSID_VRSource, create);
}

}  // namespace kiso::playback

// Filters for the framework's tests: a numbered-frame source that can be
// seeked, a renderer that records what it shows (and can be made to hang
// in Receive), a copying transform, and a clock the test moves by hand.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/media/reference_clock.h"
#include "platform/media/renderer.h"
#include "platform/media/source.h"
#include "platform/media/transform.h"
#include "platform/media/guids.h"
#include "platform/sync/event.h"

namespace kiso::media::testing {

using namespace com;

inline constexpr Guid kSubA = MakeGuid("A0000000-0000-0000-0000-00000000000A");
inline constexpr Guid kSubB = MakeGuid("B0000000-0000-0000-0000-00000000000B");
// In units of 100 ns, about 29.97 frames per second. Frame numbers and times convert with
// whole-number arithmetic: frame 3 is at 1000998, and dividing that by kFrame gives 3 again.
inline constexpr REFERENCE_TIME kFrame = 333666;

// The sample size of 64 matches the smallest buffer that the source and the transform below ask
// for.
inline MediaType TypeOf(const Guid& sub) {
    MediaType t;
    t.majortype = MEDIATYPE_Video;
    t.subtype = sub;
    t.formattype = FORMAT_None;
    t.sample_size = 64;
    return t;
}

// Reads bytes 4 to 7, where FillBuffer puts the number of the thread run. It tells samples made
// before a restart from those made after it. The layout must stay in step with FillBuffer.
inline int32_t GenerationOf(IMediaSample* s) {
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    int32_t v;
    std::memcpy(&v, p + 4, 4);
    return v;
}

// Reads the frame number from bytes 0 to 3; memcpy avoids any demand on the buffer's alignment.
inline int32_t SerialOf(IMediaSample* s) {
    uint8_t* p = nullptr;
    s->GetPointer(&p);
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Time stands still between calls of Set, so a test decides exactly when a waiting sample falls
// due.
class FakeClock final : public ClockBase {
public:
    void Set(REFERENCE_TIME t) {
        // The store comes before CheckAdvises, so that a check reading Now sees the new time. The
        // value is atomic because other threads may read it while the test moves it.
        now_.store(t);
        CheckAdvises();
    }

protected:
    REFERENCE_TIME Now() override { return now_.load(); }

private:
    std::atomic<REFERENCE_TIME> now_{0};
};

class TestSource final : public SourceFilter, public IMediaSeeking {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-000000000001");
    explicit TestSource(int frames, Guid sub = kSubA, int buffers = 3) : SourceFilter(kClsid), frames_(frames) {
        pins_.push_back(std::make_unique<Pin>(this, sub, buffers));
    }
    // Both bases declare these three methods; sending them all to SourceFilter keeps one reference
    // count for the object.
    HRESULT QueryInterface(const Guid& iid, void** out) override { return SourceFilter::QueryInterface(iid, out); }
    uint32_t AddRef() override { return SourceFilter::AddRef(); }
    uint32_t Release() override { return SourceFilter::Release(); }

    HRESULT GetCapabilities(uint32_t* caps) override {
        *caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                AM_SEEKING_CanGetDuration;
        return S_OK;
    }
    HRESULT GetDuration(REFERENCE_TIME* d) override {
        *d = frames_ * kFrame;
        return S_OK;
    }
    HRESULT GetCurrentPosition(REFERENCE_TIME*) override { return E_NOTIMPL; }
    HRESULT GetStopPosition(REFERENCE_TIME* s) override {
        *s = frames_ * kFrame;
        return S_OK;
    }
    // Moves the start only. A missing position or one that isn't absolute is accepted without
    // effect, and the stop argument is ignored because a segment runs to the last frame.
    HRESULT SetPositions(REFERENCE_TIME* current, uint32_t flags, REFERENCE_TIME*, uint32_t) override {
        if (!current || (flags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_AbsolutePositioning) return S_OK;
        std::lock_guard fl(filter_lock());
        // Rounds down to a whole frame: 1000000 / 333666 gives frame 2. A time past the end
        // becomes frames_, at which FillBuffer reports the end of the stream at once.
        const int frame = static_cast<int>(std::min<REFERENCE_TIME>(*current / kFrame, frames_));
        seeks_.fetch_add(1);
        // SetNext changes plain fields that FillBuffer also uses, so it is passed to Reposition to
        // run at its chosen moment instead of being called here. The segment start stays the
        // requested time, even where the frame was rounded down.
        return pin().Reposition([&] { pin().SetNext(frame); }, *current, frames_ * kFrame, 1.0);
    }
    // Any rate is accepted and dropped; GetRate goes on reporting 1.0.
    HRESULT SetRate(double) override { return S_OK; }
    HRESULT GetRate(double* r) override {
        *r = 1.0;
        return S_OK;
    }

    // FillBuffer waits for this before each sample.
    sync::Event gate{true, true};
    // FillBuffer fails at this frame.
    int fail_at = -1;
    int frames() const { return frames_; }
    int seeks() const { return seeks_.load(); }
    IPin* out() { return pins_[0].get(); }

protected:
    bool QueryExtra(const Guid& iid, void** out) override { return Offer<IMediaSeeking>(iid, this, out); }

private:
    // Makes the numbered samples. The pointer back to the filter is not owning: the filter holds
    // the pin in pins_, and the pin reads the gate, the frame count and fail_at through it.
    class Pin final : public SourceStreamPin {
    public:
        Pin(TestSource* f, Guid sub, int buffers) : SourceStreamPin(f, "Out"), owner_(f), sub_(sub), buffers_(buffers) {}
        HRESULT GetMediaType(int i, MediaType* t) override {
            if (i != 0) return VFW_S_NO_MORE_ITEMS;
            *t = TypeOf(sub_);
            return S_OK;
        }
        // Restarts both the numbering and the time base, so the first sample after a seek is
        // stamped from zero.
        void SetNext(int frame) {
            next_ = frame;
            segment_first_ = frame;
        }

    protected:
        HRESULT CheckMediaType(const MediaType& t) override {
            return t.majortype == MEDIATYPE_Video && t.subtype == sub_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        }
        HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES* r) override {
            // A larger request is kept and a smaller one raised: 1 buffer of 100 bytes with
            // buffers_ at 3 becomes 3 of 100.
            ALLOCATOR_PROPERTIES want{std::max(r->cBuffers, buffers_), std::max(r->cbBuffer, 64), 1, 0}, got{};
            return a->SetProperties(&want, &got);
        }
        // Counts from 0 and is raised at the start of a run, so samples of the first run carry 1.
        void OnThreadStart() override { ++generation_; }
        HRESULT FillBuffer(IMediaSample* s) override {
            // The gate comes before any look at next_ or fail_at, so what a test changes while the
            // gate is shut applies to the sample being waited for.
            owner_->gate.Wait();
            // S_FALSE means a normal end of the stream. It is tested before fail_at, so a fail_at
            // equal to the frame count has no effect.
            if (next_ >= owner_->frames_) return S_FALSE;
            // next_ isn't advanced here, so another call without a seek fails at the same frame.
            if (next_ == owner_->fail_at) return E_FAIL;
            uint8_t* p = nullptr;
            s->GetPointer(&p);
            const int32_t serial = next_, generation = generation_;
            std::memcpy(p, &serial, 4);
            std::memcpy(p + 4, &generation, 4);
            s->SetActualDataLength(8);
            // Times count from the segment's first frame: after a seek to frame 100, frame 101
            // runs from 333666 to 667332, although its serial number is still 101.
            REFERENCE_TIME start = (next_ - segment_first_) * kFrame, stop = start + kFrame;
            s->SetTime(&start, &stop);
            ++next_;
            return S_OK;
        }

    private:
        TestSource* owner_;
        Guid sub_;
        int buffers_;
        int next_ = 0;
        int segment_first_ = 0;
        int32_t generation_ = 0;  // one per run of the thread
    };
    // The cast holds because the constructor puts a Pin in pins_[0].
    Pin& pin() { return static_cast<Pin&>(*pins_[0]); }

    int frames_;
    std::atomic<int> seeks_{0};
};

// Keeps the serial and run number of each sample it renders, in order. Volume and rectangles are
// merely stored for reading back and don't affect rendering. mu_ guards the lists and rectangles,
// while the counters and flags are atomic.
class TestRenderer final : public BaseRenderer, public IBasicAudio, public IBasicVideo {
public:
    static inline constexpr Guid kClsid = MakeGuid("5A000000-0000-0000-0000-000000000002");
    explicit TestRenderer(Guid sub = kSubA) : BaseRenderer(kClsid), sub_(sub) {}
    HRESULT QueryInterface(const Guid& iid, void** out) override { return BaseRenderer::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BaseRenderer::AddRef(); }
    uint32_t Release() override { return BaseRenderer::Release(); }

    HRESULT put_Volume(int32_t v) override {
        volume_ = v;
        return S_OK;
    }
    HRESULT get_Volume(int32_t* v) override {
        *v = volume_;
        return S_OK;
    }
    HRESULT SetSourcePosition(const Rect& r) override {
        std::lock_guard lk(mu_);
        source_ = r;
        return S_OK;
    }
    HRESULT GetSourcePosition(Rect* r) override {
        std::lock_guard lk(mu_);
        *r = source_;
        return S_OK;
    }
    HRESULT SetDestinationPosition(const Rect& r) override {
        std::lock_guard lk(mu_);
        dest_ = r;
        return S_OK;
    }
    HRESULT GetDestinationPosition(Rect* r) override {
        std::lock_guard lk(mu_);
        *r = dest_;
        return S_OK;
    }

    // Returns a copy made under the lock, so a test can look at it while samples are still
    // arriving.
    std::vector<int32_t> rendered() {
        std::lock_guard lk(mu_);
        return rendered_;
    }
    std::vector<int32_t> generations() {
        std::lock_guard lk(mu_);
        return generations_;
    }
    int discarded() const { return discarded_.load(); }
    // Receive hangs in DoRenderSample until Release is set.
    void HangOnNextSample() { hang_.store(true); }
    sync::Event release_hang{true, false};
    // Is 1 while DoRenderSample is blocked. A test should wait for it before acting on the hang,
    // since HangOnNextSample only arms it.
    std::atomic<int> hanging{0};
    IPin* in() { return PinAt(0); }

protected:
    bool QueryExtra(const Guid& iid, void** out) override {
        return BaseRenderer::QueryExtra(iid, out) || Offer<IBasicAudio>(iid, this, out) ||
               Offer<IBasicVideo>(iid, this, out);
    }
    HRESULT CheckMediaType(const MediaType& t) override {
        return t.majortype == MEDIATYPE_Video && t.subtype == sub_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetInputMediaType(int i, MediaType* t) override {
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        *t = TypeOf(sub_);
        return S_OK;
    }
    HRESULT DoRenderSample(IMediaSample* s) override {
        // The exchange disarms the hang as it reads it, so one request blocks one sample.
        if (hang_.exchange(false)) {
            hanging.store(1);
            release_hang.Wait();
            hanging.store(0);
        }
        // Taken only after the wait, so rendered() and the other locked methods stay usable during
        // a hang. The delayed sample is still recorded once released.
        std::lock_guard lk(mu_);
        rendered_.push_back(SerialOf(s));
        // Pushed under the same lock as the serial, so equal indexes in the two lists describe the
        // same sample.
        generations_.push_back(GenerationOf(s));
        return S_OK;
    }
    void OnDiscard(IMediaSample*) override { discarded_.fetch_add(1); }

private:
    Guid sub_;
    std::mutex mu_;
    std::vector<int32_t> rendered_;
    std::vector<int32_t> generations_;
    std::atomic<int> discarded_{0};
    std::atomic<bool> hang_{false};
    std::atomic<int32_t> volume_{0};
    Rect source_, dest_;
};

// Converts kSubA into kSubB by copying; number 1 accepts its input but
// refuses every output.
template <int kId>
class CopyTransform final : public TransformFilter {
public:
    // Writes kId into the last byte, giving each instantiation its own class id. Only the low
    // eight bits survive, so ids 1 and 257 would collide.
    static inline constexpr Guid kClsid = [] {
        Guid g = MakeGuid("5A000000-0000-0000-0000-000000000100");
        g.bytes[15] = static_cast<uint8_t>(kId);
        return g;
    }();
    CopyTransform() : TransformFilter(kClsid), refuse_(kId == 1) {}

protected:
    HRESULT CheckInputType(const MediaType& t) override { return t.subtype == kSubA ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }
    // Refusing here and not in CheckInputType lets number 1 connect upstream and then fail on its
    // output, a dead end that a graph builder has to back out of.
    HRESULT CheckTransform(const MediaType&, const MediaType& out) override {
        return !refuse_ && out.subtype == kSubB ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT GetOutputType(int i, MediaType* t) override {
        if (i != 0) return VFW_S_NO_MORE_ITEMS;
        *t = TypeOf(kSubB);
        return S_OK;
    }
    HRESULT DecideBufferSize(IMemAllocator* a, ALLOCATOR_PROPERTIES*) override {
        // Ignores the downstream request and asks for two buffers of 64 bytes, enough for samples
        // of the size TypeOf declares.
        ALLOCATOR_PROPERTIES want{2, 64, 1, 0}, got{};
        return a->SetProperties(&want, &got);
    }
    HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
        return CopySample(in, out) ? S_OK : VFW_E_BUFFER_OVERFLOW;
    }

private:
    bool refuse_;
};

}  // namespace kiso::media::testing

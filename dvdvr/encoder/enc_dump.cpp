/*
 * Packs come in through the input pin's Receive, are cut to pack size by ReceivePacks and copied
 * one by one into the current sample by PackStep, which passes a finished sample to the sink
 * through DeliverToSink. Markers take a shorter way: Notify fills a buffer from a pool of its own
 * and delivers it directly, without touching the current sample. The receive lock guards the
 * current sample, and the attach lock guards the sink, the attached allocator and the schedule.
 * Where both are needed, the receive lock is taken first.
 */
#include "dvdvr/encoder/enc_dump.h"

#include <cstring>

#include "dvdvr/encoder/marker_sample.h"
#include "dvdvr/plugcommon/pack_bytes.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "platform/media/worker_thread.h"
#include "platform/sync/event.h"

namespace kiso::vr {

using namespace com;
using namespace media;

namespace {

// Gives null if any step fails; TryGet then reports VFW_E_NO_ALLOCATOR for that pool. Commit is
// needed before buffers can be had from it.
ComPtr<MemAllocator> MakeAllocator(int32_t buffers, int32_t size) {
    ComPtr<MemAllocator> a = MemAllocator::Create();
    const ALLOCATOR_PROPERTIES want{buffers, size, 1, 0};
    ALLOCATOR_PROPERTIES got{};
    if (!a || Failed(a->SetProperties(&want, &got)) || Failed(a->Commit())) return nullptr;
    return a;
}

}  // namespace

class EncDump::InputPin final : public BaseInputPin {
public:
    explicit InputPin(EncDump* f) : BaseInputPin(f, "in", PinDirection::Input), owner_(f) {}

    // Packs are taken in every state: no streaming checks.
    HRESULT Receive(IMediaSample* sample) override {
        if (!sample) return E_POINTER;
        std::lock_guard sl(filter()->streaming_lock());
        return owner_->ReceivePacks(sample);
    }
    // The end of the stream is accepted but not passed to the sink.
    HRESULT EndOfStream() override { return S_OK; }

protected:
    HRESULT CheckMediaType(const MediaType&) override { return S_OK; }
    bool QueryExtra(const Guid& iid, void** out) override {
        // The pin offers the marker interface as well as the filter, so an upstream filter can
        // find it on the pin it is connected to.
        return BaseInputPin::QueryExtra(iid, out) || Offer<IMarkerNotify>(iid, owner_, out);
    }

private:
    EncDump* owner_;
};

EncDump::EncDump()
    : BaseFilter(CLSID_EncDump),
      input_(std::make_unique<InputPin>(this)),
      marker_allocator_(MakeAllocator(16, 2048)),
      pack_allocator_(MakeAllocator(48, 32768)) {}

EncDump::~EncDump() {
    // Held samples go back to their allocator before the pools are decommitted.
    current_.reset();
    attached_.reset();
    if (marker_allocator_) marker_allocator_->Decommit();
    if (pack_allocator_) pack_allocator_->Decommit();
}

BasePin* EncDump::PinAt(int) { return input_.get(); }

bool EncDump::QueryExtra(const Guid& iid, void** out) {
    return Offer<IEncDumpControl>(iid, this, out) || Offer<IMarkerNotify>(iid, this, out);
}

void EncDump::SetRetrySchedule(const RetrySchedule& schedule) {
    std::lock_guard lk(attach_mu_);
    schedule_ = schedule;
}

EncDump::RetrySchedule EncDump::schedule() const {
    std::lock_guard lk(attach_mu_);
    return schedule_;
}

HRESULT EncDump::Attach(IMemAllocator* allocator, IEncStreamSink* sink) {
    std::lock_guard fl(filter_lock());
    std::lock_guard lk(attach_mu_);
    // The allocator is kept with a reference, the sink as a plain pointer that the caller must
    // keep alive while attached.
    attached_ = allocator;
    sink_ = sink;
    return S_OK;
}

// Reading and clearing in one atomic step means that no pack counted in between is lost. S_FALSE
// is also a success code, so callers must compare with S_OK to learn whether packs came since the
// last poll or reset.
HRESULT EncDump::PollReceived() { return received_.exchange(0) == 0 ? S_FALSE : S_OK; }

void EncDump::DeliverToSink(ComPtr<IMediaSample> sample) {
    IEncStreamSink* sink = nullptr;
    {
        std::lock_guard lk(attach_mu_);
        sink = sink_;
    }
    // The sink is called outside the attach lock, and detach passes the sample's reference on to
    // it. Without a sink the sample is simply released on return.
    if (sink) sink->DeliverSample(sample.detach());
}

void EncDump::HandOnCurrent() {
    if (current_) DeliverToSink(std::move(current_));
    current_.reset();
}

HRESULT EncDump::Stop() {
    {
        // The part-filled sample is handed on before the base class stops, so the last packs still
        // reach the sink. The receive lock is dropped before the base class call.
        std::lock_guard rl(receive_mu_);
        HandOnCurrent();
    }
    return BaseFilter::Stop();
}

HRESULT EncDump::Pause() {
    received_.store(0);
    return BaseFilter::Pause();
}

HRESULT EncDump::Run(REFERENCE_TIME start) {
    {
        std::lock_guard rl(receive_mu_);
        // Packs left from before this run go out first, so they never share a sample with packs of
        // the new run.
        HandOnCurrent();
        received_.store(0);
    }
    return BaseFilter::Run(start);
}

HRESULT EncDump::TryGet(IMemAllocator* allocator, ComPtr<IMediaSample>* out) {
    if (!allocator) return VFW_E_NO_ALLOCATOR;
    return allocator->GetBuffer(out->put(), nullptr, nullptr, AM_GBF_NOWAIT);
}

HRESULT EncDump::ReceivePacks(IMediaSample* sample) {
    uint8_t* data = nullptr;
    if (Failed(sample->GetPointer(&data)) || !data) return S_OK;
    // The length is held to the buffer's size. With 5000 bytes, two packs are taken and the last
    // 904 bytes dropped.
    const int32_t length = std::min(sample->GetActualDataLength(), sample->GetSize());
    // A trailing part-pack is not a pack: it is left out.
    for (int32_t off = 0; length - off >= static_cast<int32_t>(kPackSize); off += kPackSize) PackStep(data + off);
    return S_OK;
}

HRESULT EncDump::PackStep(const uint8_t* pack) {
    std::lock_guard rl(receive_mu_);
    CPsPackParser parser(const_cast<uint8_t*>(pack));
    const bool starts_unit = parser.HasSystemHeader();
    const bool full = current_ && current_->GetSize() - current_->GetActualDataLength() < static_cast<int32_t>(kPackSize);
    if (!current_ || full || starts_unit) {
        HandOnCurrent();
        const RetrySchedule s = schedule();
        ComPtr<IMemAllocator> attached;
        {
            std::lock_guard lk(attach_mu_);
            attached = attached_;
        }
        ComPtr<IMediaSample> next;
        HRESULT hr = VFW_E_NO_ALLOCATOR;
        // With the default schedule this waits about 5 * 5 = 25 ms before the rescue rounds, which
        // add up to 20 * 2 * 5 = 200 ms.
        for (int i = 0; i < s.pack_attempts && !next; ++i) {
            hr = TryGet(pack_allocator_.get(), &next);
            if (Failed(hr)) next.reset(), sync::SleepMs(s.pack_sleep_ms);
        }
        if (!next) {
            LogLine("CEncDump::Receive !!Alert!! Sample may not be released!!");
            for (int i = 0; i < s.rescue_rounds && !next; ++i) {
                // Each rescue round tries the attached allocator first and then the pack pool
                // again, in case a buffer has come back meanwhile.
                hr = TryGet(attached.get(), &next);
                if (Succeeded(hr)) break;
                next.reset();
                sync::SleepMs(s.pack_sleep_ms);
                hr = TryGet(pack_allocator_.get(), &next);
                if (Succeeded(hr)) break;
                next.reset();
                sync::SleepMs(s.pack_sleep_ms);
            }
        }
        if (!next) {
            // The receive lock is held here, so Notify must never take it. This pack is dropped,
            // and the next one starts again with a fresh request for a buffer.
            Notify(kMarkerStopEvent, kCodeBufferStarvation);
            return hr;
        }
        // Filling starts at the sample's data length, so a reused buffer must begin at zero.
        next->SetActualDataLength(0);
        current_ = std::move(next);
    }
    uint8_t* out = nullptr;
    current_->GetPointer(&out);
    const int32_t fill = current_->GetActualDataLength();
    if (!out || current_->GetSize() - fill < static_cast<int32_t>(kPackSize)) {
        // A buffer smaller than a pack: hand it on and lose nothing else.
        HandOnCurrent();
        return E_FAIL;
    }
    std::memcpy(out + fill, pack, kPackSize);
    current_->SetActualDataLength(fill + static_cast<int32_t>(kPackSize));
    // A sample goes out as soon as no further pack fits, for example after the 16th in a
    // 32768-byte buffer, rather than waiting for the next pack.
    if (current_->GetSize() - current_->GetActualDataLength() < static_cast<int32_t>(kPackSize)) HandOnCurrent();
    received_.fetch_add(1);
    return S_OK;
}

HRESULT EncDump::Notify(uint32_t event, uint32_t code) {
    const RetrySchedule s = schedule();
    // Round 0 tries without stopping anything; each later round first asks the sink for an
    // emergency stop. By default that is 4 * 500 tries with 10 ms sleeps, so a call can block for
    // about 20 seconds before it fails.
    for (int round = 0; round <= s.emergency_stops; ++round) {
        if (round > 0) {
            IEncStreamSink* sink = nullptr;
            {
                std::lock_guard lk(attach_mu_);
                sink = sink_;
            }
            if (sink) sink->EmergencyStop();
        }
        for (int i = 0; i < s.marker_attempts; ++i) {
            ComPtr<IMediaSample> marker;
            if (Succeeded(TryGet(marker_allocator_.get(), &marker)) && marker) {
                FillMarker(marker.get(), event, code);
                DeliverToSink(std::move(marker));
                return S_OK;
            }
            sync::SleepMs(s.marker_sleep_ms);
        }
    }
    LogLine("CEncDump: no buffer for marker %u/0x%08X after %d emergency stops", event, code, s.emergency_stops);
    return E_FAIL;
}

}  // namespace kiso::vr

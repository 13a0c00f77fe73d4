// Fake encoder plug-in: the shared encoder frame (fake_enc_common.h) with
// resources that keep the states of a real encoder (allocated, encoding).
// A movie is delivered VOBU by VOBU on a thread of the fake's own, a still
// picture at once, and the stop information follows the stop.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "dvdvr/engine/tests/fakes/fake_enc_common.h"
#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {
namespace {

// Plays an encoder by calling the engine's callbacks. Start copies the configured delivery, then
// either launches a thread that reports VOBUs one by one or reports a still picture before it
// returns. Sector and field counts build up as entries are delivered, and StopInfo turns them into
// the stop information. The exports change the settings under a mutex of their own, so a new
// delivery affects later starts, not a running one. The resource's mutex is released around each
// callback and must be free when Stop joins the thread.
constexpr uint32_t kStartPtm = 90000;
// Values go by position, in the order of FakeEncDelivery's fields. A movie that runs through all
// entries reports 8 * 100 = 800 sectors and 8 * 30 = 240 fields, then waits for Stop because
// autoStop is 0.
constexpr FakeEncDelivery kDefaultDelivery{8, 100, 30, 0, 0, 0, 0, 1, 20, 0, 0, 0};

struct DeliveryState {
    std::mutex mutex;
    FakeEncDelivery delivery = kDefaultDelivery;
    int32_t stopsSent = 0;
};

DeliveryState& deliveries() {
    static DeliveryState s;
    return s;
}

class Resource final : public EncResource {
public:
    Resource() : EncResource({{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 9, {}}}) {}

    int32_t Start(int32_t streamType, void* user1, intptr_t user2) override;
    void Stop() override;

private:
    uint32_t CreateObject(int32_t kind);
    vr::VrRecStopInfo StopInfo(int32_t vobType) const;
    void SendStop(const vr::VrRecStopInfo& info, int32_t cause, intptr_t user2);
    void Deliver();

    // Guarded by mutex.
    FakeEncDelivery delivery_{};
    std::condition_variable wake_;
    int32_t stillGroupType_ = 0;  // type of the open still group, 0 without
    uint32_t vobId_ = 0;
    uint32_t sectors_ = 0;
    uint32_t fields_ = 0;
};

// Start calls this with mutex held, so the engine's CreateObject must not come back into a slot
// that locks this resource. Without a disc the id is 1.
uint32_t Resource::CreateObject(int32_t kind) {
    if (!io.fsDisc || !io.fsio.CreateObject) return 1;
    uint32_t id = 0;
    int32_t error = 0;
    io.fsio.CreateObject(io.fsDisc, kind, &id, nullptr, &error, nullptr);
    return id;
}

// The stop information of what was delivered; the caller holds mutex.
vr::VrRecStopInfo Resource::StopInfo(int32_t vobType) const {
    vr::VrRecStopInfo info{};
    info.vobType = vobType;
    info.vobId = int32_t(vobId_);
    info.cutCount = delivery_.cutCount;
    info.writtenSize = int32_t(sectors_) + delivery_.writtenDelta;
    info.video = attr.video;
    info.audio = attr.audio;
    const uint32_t unit = attr.video.tvSystem == 1 ? 3600 : 3003;
    info.startPtm[0] = kStartPtm;
    // Two fields make a frame and an odd field counts as a whole one. 240 fields at 3003 give
    // 90000 + 120 * 3003 = 450360 before the delta; a negative delta wraps and so subtracts.
    info.endPtm[0] = kStartPtm + (fields_ + 1) / 2 * unit + uint32_t(delivery_.endPtmDelta);
    return info;
}

void Resource::SendStop(const vr::VrRecStopInfo& info, int32_t cause, intptr_t stopUser) {
    {
        std::lock_guard lock(deliveries().mutex);
        // Counted before the callback, so whoever the callback wakes already reads the new number.
        ++deliveries().stopsSent;
    }
    if (callbacks.enc.stop) callbacks.enc.stop(&head.port, cause, &info, stopUser);
}

void Resource::Deliver() {
    std::unique_lock lock(mutex);
    const FakeEncDelivery d = delivery_;
    for (int32_t i = 0; i < d.entries && !stopRequested; ++i) {
        sectors_ += uint32_t(d.vobuSectors);
        fields_ += uint32_t(d.vobuFields);
        ++delivered;
        // Id and user value are copied under the lock because the callback runs without it.
        const uint32_t id = vobId_;
        void* user = user1;
        lock.unlock();
        if (callbacks.enc.vobuEntry) callbacks.enc.vobuEntry(&head.port, int32_t(id), 0, d.vobuFields, d.vobuSectors, user);
        lock.lock();
        // A stop request cuts the pause short.
        if (d.intervalMs > 0)
            wake_.wait_for(lock, std::chrono::milliseconds(d.intervalMs), [&] { return stopRequested; });
    }
    // The predicate also catches a stop that was requested before this wait began.
    if (!d.autoStop) wake_.wait(lock, [&] { return stopRequested; });
    const vr::VrRecStopInfo info = StopInfo(vr::kRecMovie);
    const intptr_t stopUser = user2;
    lock.unlock();
    SendStop(info, d.stopCause, stopUser);
    lock.lock();
    // Cleared last, so a start made during the stop callback still gets kErrBusy.
    encoding = false;
}

int32_t Resource::Start(int32_t streamType, void* startUser1, intptr_t startUser2) {
    FakeEncDelivery delivery;
    {
        std::lock_guard lock(deliveries().mutex);
        delivery = deliveries().delivery;
    }
    // Must come before the new thread is assigned: assigning to a joinable std::thread terminates
    // the process, and an autoStop movie leaves one behind.
    if (int32_t busy = JoinEndedDelivery()) return busy;
    std::unique_lock lock(mutex);
    delivery_ = delivery;
    user1 = startUser1;
    user2 = startUser2;
    stopRequested = false;
    if (streamType == vr::kRecMovie) {
        vobId_ = CreateObject(2);
        delivered = 0;
        sectors_ = fields_ = 0;
        // Set here and not in the thread, so a second start is refused even before the thread
        // runs.
        encoding = true;
        thread = std::thread(&Resource::Deliver, this);
        return 0;
    }
    if (streamType != vr::kRecStill && streamType != vr::kRecStillWithAudio) return -2;
    // A still picture is written at once into the open group.
    if (!stillGroupType_) {
        // Only the first picture of a group creates an object. Later ones add to it: two pictures
        // of 20 sectors stop with 40.
        vobId_ = CreateObject(3);
        delivered = 0;
        sectors_ = fields_ = 0;
    }
    stillGroupType_ = streamType;
    const int32_t audio = streamType == vr::kRecStillWithAudio ? delivery.audioSectors : 0;
    sectors_ += uint32_t(delivery.pictureSectors + audio);
    ++delivered;
    const uint32_t id = vobId_;
    lock.unlock();
    if (callbacks.enc.vobuEntry)
        callbacks.enc.vobuEntry(&head.port, int32_t(id), delivery.pictureSectors, delivery.audioValue,
                                delivery.pictureSectors + audio, startUser1);
    return 0;
}

// Ends a movie's delivery (its stop follows) or an open still group.
void Resource::Stop() {
    std::unique_lock lock(mutex);
    stopRequested = true;
    wake_.notify_all();
    // Taken out under the lock, so a second Stop finds nothing to join.
    std::thread t = std::move(thread);
    const int32_t group = stillGroupType_;
    stillGroupType_ = 0;
    const vr::VrRecStopInfo info = StopInfo(group);
    const int32_t cause = delivery_.stopCause;
    const intptr_t stopUser = user2;
    lock.unlock();
    // Joined without mutex, which Deliver needs in order to finish.
    if (t.joinable()) t.join();
    // A movie's stop was already sent by Deliver; with neither movie nor group, nothing is sent.
    if (group) SendStop(info, cause, stopUser);
}

}  // namespace

std::unique_ptr<EncResource> NewEncResource() { return std::make_unique<Resource>(); }

}  // namespace fake

KISO_CAPI void FakeEncSetDelivery(const FakeEncDelivery* delivery) {
    std::lock_guard lock(fake::deliveries().mutex);
    // Null keeps the current settings.
    if (delivery) fake::deliveries().delivery = *delivery;
}

KISO_CAPI void FakeEncDefaultDelivery(FakeEncDelivery* out) {
    if (out) *out = fake::kDefaultDelivery;
}

KISO_CAPI void FakeEncReportState(int32_t state) { fake::ReportState(state); }

KISO_CAPI int32_t FakeEncLastStartFrames(void) { return fake::LastStartDuration(); }

KISO_CAPI int32_t FakeEncStopsSent(void) {
    std::lock_guard lock(fake::deliveries().mutex);
    return fake::deliveries().stopsSent;
}

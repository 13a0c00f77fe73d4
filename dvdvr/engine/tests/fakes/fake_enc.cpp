// Fake encoder plug-in: one module (id 0) with the ports Composite, S-Video
// and Tuner; ENC, PORT and OVLY tables. The ENC slots keep the module
// states of a real encoder (none, initialised, resources allocated,
// encoding); a movie is delivered VOBU by VOBU on a thread of the fake's
// own, a still picture at once, and the stop information follows the stop.
// Every slot consults its fault ("PiEnc<Slot>").
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_enc_control.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"
#include "vr/vr_record.h"

namespace fake {
namespace {

constexpr uint32_t kStartPtm = 90000;

struct Resource {
    vr::PiResourceHead head{};   // the engine finds the port at byte 16
    vr::PiCallbackTable callbacks{};
    vr::PiStreamIoBlock io{};
    vr::VrEncAttributes attr{{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 9, {}}};
    vr::VrEncVAddParams added{0, 0, 6000000, 8000000};
    vr::VrEncVobExtraInfo extra{};
    FakeEncDelivery delivery{};

    std::mutex mutex;             // guards the fields below
    std::condition_variable wake;
    bool encoding = false;
    bool stopRequested = false;
    int32_t delivered = 0;
    int32_t streamType = 0;
    int32_t stillGroupType = 0;   // type of the open still group, 0 without
    uint32_t vobId = 0;
    uint32_t sectors = 0;
    uint32_t fields = 0;
    void* user1 = nullptr;
    intptr_t user2 = 0;
    std::thread thread;
};

struct EncState {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::unique_ptr<Resource>> resources;
    FakeEncDelivery delivery{8, 100, 30, 0, 0, 0, 0, 1, 20, 0, 0, 0};
    int32_t stopsSent = 0;
    int32_t reportedState = -1;  // >= 0: the state every status reports
};

EncState& enc() {
    static EncState s;
    return s;
}

Resource* FindResource(const void* handle) {
    std::lock_guard lock(enc().mutex);
    for (auto& r : enc().resources)
        if (r.get() == handle) return r.get();
    return nullptr;
}

Resource* FindByPort(const vr::PortInfo* port) {
    std::lock_guard lock(enc().mutex);
    for (auto& r : enc().resources)
        if (port && vr::SamePort(r->head.port, *port)) return r.get();
    return nullptr;
}

uint32_t CreateObject(Resource& r, int32_t kind) {
    if (!r.io.fsDisc || !r.io.fsio.CreateObject) return 1;
    uint32_t id = 0;
    int32_t error = 0;
    r.io.fsio.CreateObject(r.io.fsDisc, kind, &id, nullptr, &error, nullptr);
    return id;
}

// The stop information of what was delivered; the caller holds r.mutex.
vr::VrRecStopInfo StopInfo(const Resource& r, int32_t vobType) {
    vr::VrRecStopInfo info{};
    info.vobType = vobType;
    info.vobId = int32_t(r.vobId);
    info.cutCount = r.delivery.cutCount;
    info.writtenSize = int32_t(r.sectors) + r.delivery.writtenDelta;
    info.video = r.attr.video;
    info.audio = r.attr.audio;
    const uint32_t unit = r.attr.video.tvSystem == 1 ? 3600 : 3003;
    info.startPtm[0] = kStartPtm;
    info.endPtm[0] = kStartPtm + (r.fields + 1) / 2 * unit + uint32_t(r.delivery.endPtmDelta);
    return info;
}

void SendStop(Resource& r, const vr::VrRecStopInfo& info, int32_t cause, intptr_t user2) {
    {
        std::lock_guard lock(enc().mutex);
        ++enc().stopsSent;
    }
    if (r.callbacks.enc.stop) r.callbacks.enc.stop(&r.head.port, cause, &info, user2);
}

void Deliver(Resource* r) {
    std::unique_lock lock(r->mutex);
    const FakeEncDelivery d = r->delivery;
    for (int32_t i = 0; i < d.entries && !r->stopRequested; ++i) {
        r->sectors += uint32_t(d.vobuSectors);
        r->fields += uint32_t(d.vobuFields);
        ++r->delivered;
        const uint32_t id = r->vobId;
        void* user = r->user1;
        lock.unlock();
        if (r->callbacks.enc.vobuEntry)
            r->callbacks.enc.vobuEntry(&r->head.port, int32_t(id), 0, d.vobuFields, d.vobuSectors, user);
        lock.lock();
        if (d.intervalMs > 0)
            r->wake.wait_for(lock, std::chrono::milliseconds(d.intervalMs), [&] { return r->stopRequested; });
    }
    if (!d.autoStop) r->wake.wait(lock, [&] { return r->stopRequested; });
    const vr::VrRecStopInfo info = StopInfo(*r, vr::kRecMovie);
    const intptr_t user2 = r->user2;
    lock.unlock();
    SendStop(*r, info, d.stopCause, user2);
    lock.lock();
    r->encoding = false;
}

// Ends a movie's delivery (its stop follows) or an open still group.
void StopEncoding(Resource& r) {
    std::unique_lock lock(r.mutex);
    r.stopRequested = true;
    r.wake.notify_all();
    std::thread t = std::move(r.thread);
    const int32_t group = r.stillGroupType;
    r.stillGroupType = 0;
    const vr::VrRecStopInfo info = StopInfo(r, group);
    const int32_t cause = r.delivery.stopCause;
    const intptr_t user2 = r.user2;
    lock.unlock();
    if (t.joinable()) t.join();
    if (group) SendStop(r, info, cause, user2);
}

int32_t InitModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiEncInitModule", &r)) return r;
    if (moduleType != vr::kModuleTypeEncoder) return vr::kErrWrongModuleType;
    if (moduleId != 0) return vr::kErrUnknownModule;
    std::lock_guard lock(enc().mutex);
    if (enc().initialised) return vr::kErrBusy;
    enc().initialised = true;
    return 0;
}

int32_t FreeEncodeResources(void* handle, int32_t);

int32_t TermModule(uint32_t moduleType, uint32_t moduleId, int32_t flags, int32_t) {
    int32_t r;
    if (Hit("PiEncTermModule", &r)) return r;
    if (moduleType != vr::kModuleTypeEncoder) return vr::kErrWrongModuleType;
    if (moduleId != 0) return vr::kErrUnknownModule;
    if (flags & 1) {
        std::vector<void*> all;
        {
            std::lock_guard lock(enc().mutex);
            for (auto& res : enc().resources) all.push_back(res.get());
        }
        for (void* res : all) FreeEncodeResources(res, 0);
    }
    std::lock_guard lock(enc().mutex);
    enc().initialised = false;
    return 0;
}

int32_t GetCurrentStatus(const vr::PortInfo* port, vr::PiStatusRecord* status, void*) {
    int32_t r;
    if (Hit("PiEncGetCurrentStatus", &r)) return r;
    if (!status) return -2;
    status->size = sizeof(vr::PiStatusRecord);
    std::fill(std::begin(status->values), std::end(status->values), 0u);
    int32_t forced;
    {
        std::lock_guard lock(enc().mutex);
        forced = enc().reportedState;
    }
    if (Resource* res = FindByPort(port)) {
        std::lock_guard lock(res->mutex);
        status->state = res->encoding ? vr::kModuleStateRunning : vr::kModuleStateAllocated;
        status->values[0] = uint32_t(res->delivered);
        status->values[1] = res->encoding ? 1 : 0;
        if (forced >= 0) status->state = uint32_t(forced);
        return 0;
    }
    std::lock_guard lock(enc().mutex);
    status->state = enc().initialised ? vr::kModuleStateInitialised : vr::kModuleStateNone;
    return 0;
}

void* AllocEncodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                           const vr::PiStreamIoBlock* io, int32_t* error, int32_t) {
    int32_t r, scratch = 0;
    int32_t& err = error ? *error : scratch;
    if (Hit("PiEncAllocEncodeResources", &r)) {
        err = r;
        return nullptr;
    }
    if (!port || !callbacks || callbacks->tag != vr::kEncCallbackTag || callbacks->size < sizeof *callbacks) {
        err = -2;
        return nullptr;
    }
    if (FindByPort(port)) {
        err = vr::kErrBusy;
        return nullptr;
    }
    auto res = std::make_unique<Resource>();
    res->head.port = *port;
    res->callbacks = *callbacks;
    if (io) res->io = *io;
    std::lock_guard lock(enc().mutex);
    if (!enc().initialised) {
        err = vr::kErrUnknownModule;
        return nullptr;
    }
    return enc().resources.emplace_back(std::move(res)).get();
}

int32_t FreeEncodeResources(void* handle, int32_t) {
    int32_t r;
    if (Hit("PiEncFreeEncodeResources", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    StopEncoding(*res);
    std::lock_guard lock(enc().mutex);
    std::erase_if(enc().resources, [&](const auto& p) { return p.get() == res; });
    return 0;
}

int32_t QueryEncoderCapability(void* handle, void* capability, int32_t) {
    int32_t r;
    if (Hit("PiEncQueryEncoderCapability", &r)) return r;
    if (!FindResource(handle) || !capability) return -2;
    uint32_t words[15] = {};
    words[0] = 1500000;
    words[1] = 9800000;
    std::memcpy(capability, words, sizeof words);
    return 0;
}

int32_t QueryParamCandidates(void* handle, int32_t, int32_t, const void*, int32_t, int32_t, uint32_t* out,
                             int32_t count, int32_t) {
    int32_t r;
    if (Hit("PiEncQueryParamCandidates", &r)) return r;
    if (!FindResource(handle)) return -2;
    if (out && count > 0) out[0] = 1;
    return 1;
}

int32_t GetEncodeParameters(void* handle, void* attributes, void* added, void* extra, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiEncGetEncodeParameters", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    if (attributes) std::memcpy(attributes, &res->attr, sizeof res->attr);
    if (added) std::memcpy(added, &res->added, sizeof res->added);
    if (extra) std::memcpy(extra, &res->extra, sizeof res->extra);
    return 0;
}

int32_t SetEncodeParameters(void* handle, const void* attributes, const void* added, const void* extra, int32_t) {
    int32_t r;
    if (Hit("PiEncSetEncodeParameters", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    std::lock_guard lock(res->mutex);
    if (res->encoding) return vr::kErrBusy;
    if (attributes) std::memcpy(&res->attr, attributes, sizeof res->attr);
    if (added) std::memcpy(&res->added, added, sizeof res->added);
    if (extra) std::memcpy(&res->extra, extra, sizeof res->extra);
    return 0;
}

int32_t EncodeStart(void* handle, int32_t streamType, int32_t, void* user1, intptr_t user2, intptr_t, int32_t,
                    int32_t, int32_t) {
    int32_t r;
    if (Hit("PiEncEncodeStart", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    FakeEncDelivery delivery;
    {
        std::lock_guard lock(enc().mutex);
        delivery = enc().delivery;
    }
    std::unique_lock lock(res->mutex);
    if (res->encoding) return vr::kErrBusy;
    std::thread finished = std::move(res->thread);
    lock.unlock();
    if (finished.joinable()) finished.join();
    lock.lock();
    res->delivery = delivery;
    res->streamType = streamType;
    res->user1 = user1;
    res->user2 = user2;
    res->stopRequested = false;
    if (streamType == vr::kRecMovie) {
        res->vobId = CreateObject(*res, 2);
        res->delivered = 0;
        res->sectors = res->fields = 0;
        res->encoding = true;
        res->thread = std::thread(Deliver, res);
        return 0;
    }
    if (streamType != vr::kRecStill && streamType != vr::kRecStillWithAudio) return -2;
    // A still picture is written at once into the open group.
    if (!res->stillGroupType) {
        res->vobId = CreateObject(*res, 3);
        res->delivered = 0;
        res->sectors = res->fields = 0;
    }
    res->stillGroupType = streamType;
    const int32_t audio = streamType == vr::kRecStillWithAudio ? delivery.audioSectors : 0;
    res->sectors += uint32_t(delivery.pictureSectors + audio);
    ++res->delivered;
    const uint32_t id = res->vobId;
    lock.unlock();
    if (res->callbacks.enc.vobuEntry)
        res->callbacks.enc.vobuEntry(&res->head.port, int32_t(id), delivery.pictureSectors, delivery.audioValue,
                                     delivery.pictureSectors + audio, user1);
    return 0;
}

int32_t EncodeStop(void* handle, int32_t) {
    int32_t r;
    if (Hit("PiEncEncodeStop", &r)) return r;
    Resource* res = FindResource(handle);
    if (!res) return -2;
    StopEncoding(*res);
    return 0;
}

bool FillTable(vr::PiProcTableHeader* header) {
    if (header->plugType == vr::kPlugTypeEnc) {
        auto* t = reinterpret_cast<vr::PiEncProcTable*>(header);
        t->InitModule = InitModule;
        t->TermModule = TermModule;
        t->GetCurrentStatus = GetCurrentStatus;
        t->AllocEncodeResources = AllocEncodeResources;
        t->FreeEncodeResources = FreeEncodeResources;
        t->QueryEncoderCapability = QueryEncoderCapability;
        t->QueryParamCandidates = QueryParamCandidates;
        t->GetEncodeParameters = GetEncodeParameters;
        t->SetEncodeParameters = SetEncodeParameters;
        t->EncodeStart = EncodeStart;
        t->EncodeStop = EncodeStop;
    }
    return FillExtraCommand(header);
}

}  // namespace

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryEncoder,
        vr::kModuleTypeEncoder,
        "Encoder Plugin V3",
        {vr::kPlugTypeEnc, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{0, "Encoder generic module", {{0, "Composite"}, {1, "S-Video"}, {2, "Tuner"}}}},
        FillTable,
    };
    return offer;
}

}  // namespace fake

KISO_CAPI void FakeEncSetDelivery(const FakeEncDelivery* delivery) {
    std::lock_guard lock(fake::enc().mutex);
    if (delivery) fake::enc().delivery = *delivery;
}

KISO_CAPI void FakeEncDefaultDelivery(FakeEncDelivery* out) {
    if (out) *out = FakeEncDelivery{8, 100, 30, 0, 0, 0, 0, 1, 20, 0, 0, 0};
}

KISO_CAPI void FakeEncReportState(int32_t state) {
    std::lock_guard lock(fake::enc().mutex);
    fake::enc().reportedState = state;
}

KISO_CAPI int32_t FakeEncStopsSent(void) {
    std::lock_guard lock(fake::enc().mutex);
    return fake::enc().stopsSent;
}

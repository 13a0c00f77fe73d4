// Replay encoder plug-in for end-to-end tests: it stands in for the board
// encoder by delivering a program stream made beforehand. It answers the
// encoder plug-in's ENC, PORT and OVLY tables like the real one (module 0,
// ports Composite, S-Video and Tuner); a movie recording writes the
// stream's VOBUs, one at a time, through the FSIO table of the disc the
// engine hands over, reports each one (first-reference packs, fields,
// packs) and ends, after the last VOBU or on EncodeStop, with the stop
// callback. Still pictures are not offered.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "dvdvr/e2e/replay_enc_control.h"
#include "dvdvr/encoder/ps_pack_parser.h"
#include "dvdvr/engine/tests/fakes/fake_plugin.h"
#include "vr/vr_record.h"

namespace replay {
namespace {

using kiso::vr::CPsPackParser;
using kiso::vr::kPackSize;

constexpr uint32_t kNtscFrameTicks = 3003;
constexpr int32_t kStopNormal = 1;
constexpr int32_t kObjectMovie = 2;  // FSIO object kind of a movie VOB

// One VOBU of the stream: where it starts, its packs, its video fields and
// the packs up to the end of its first reference picture.
struct Vobu {
    uint32_t firstPack;
    uint32_t packs;
    uint32_t fields;
    uint32_t firstRefPacks;
};

// The stream every recording delivers, cut into VOBUs.
struct Stream {
    std::vector<uint8_t> packs;
    std::vector<Vobu> vobus;
    uint32_t firstPts = 0;
};

// A navigation pack opens a VOBU: a system header followed by private
// stream 2 (the presentation and search information).
bool IsVobuStart(const CPsPackParser& p) { return p.IsDvdPack() && p.HasSystemHeader() && p.StreamId() == 0xBF; }

// Cuts the packs into VOBUs and counts the pictures of each from the
// picture start codes of the video payload (a start code may straddle two
// packs). Every picture counts two fields: the stream carries no 3:2
// pulldown. Packs before the first navigation pack are left out.
std::shared_ptr<const Stream> Cut(std::vector<uint8_t> bytes) {
    auto s = std::make_shared<Stream>();
    const size_t n = bytes.size() / kPackSize;
    Vobu* cur = nullptr;
    uint32_t window = 0xFFFFFFFF;  // the last four video bytes seen
    uint32_t pictures = 0;
    size_t skipped = 0;
    for (size_t i = 0; i < n; ++i) {
        CPsPackParser p(&bytes[i * kPackSize]);
        if (IsVobuStart(p)) {
            s->vobus.push_back(Vobu{uint32_t(i - skipped), 0, 0, 0});
            cur = &s->vobus.back();
            pictures = 0;
        }
        if (!cur) {
            ++skipped;
            continue;
        }
        s->packs.insert(s->packs.end(), bytes.begin() + ptrdiff_t(i * kPackSize),
                        bytes.begin() + ptrdiff_t((i + 1) * kPackSize));
        ++cur->packs;
        if (!p.IsVideo()) continue;
        if (s->firstPts == 0 && p.PtsFlag()) s->firstPts = p.Pts();
        const uint8_t* payload = p.Payload();
        for (int32_t k = 0; payload && k < p.PayloadLength(); ++k) {
            window = window << 8 | payload[k];
            if (window != 0x00000100) continue;
            // The second picture of the VOBU ends its first (reference) one.
            if (++pictures == 2) cur->firstRefPacks = cur->packs;
            cur->fields += 2;
        }
    }
    if (s->vobus.empty()) return nullptr;
    for (Vobu& v : s->vobus)
        if (v.firstRefPacks == 0) v.firstRefPacks = v.packs;
    return s;
}

struct Resource {
    vr::PiResourceHead head{};  // the engine finds the port at byte 16
    vr::PiCallbackTable callbacks{};
    vr::PiStreamIoBlock io{};
    void* session = nullptr;
    vr::VrEncAttributes attr{{1, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 9, {}}};
    vr::VrEncVAddParams added{0, 0, 6000000, 8000000};
    vr::VrEncVobExtraInfo extra{};

    std::mutex mutex;  // guards the fields below
    bool encoding = false;
    bool stopRequested = false;
    int32_t delivered = 0;
    void* user1 = nullptr;
    intptr_t user2 = 0;
    std::thread thread;
};

struct EncState {
    std::mutex mutex;
    bool initialised = false;
    std::shared_ptr<const Stream> stream;
    std::vector<std::unique_ptr<Resource>> resources;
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

// Writes the stream VOBU by VOBU into the object, closes it and hands the
// engine the stop information.
void Deliver(Resource* r, std::shared_ptr<const Stream> s, void* object, uint32_t vobId) {
    const vr::PiFsioProcTable& fsio = r->io.fsio;
    int32_t cause = kStopNormal;
    uint32_t fields = 0;
    for (const Vobu& v : s->vobus) {
        {
            std::lock_guard lock(r->mutex);
            if (r->stopRequested) break;
        }
        int32_t error = 0;
        const int32_t written = fsio.WriteObject(object, &s->packs[size_t(v.firstPack) * kPackSize],
                                                 int32_t(v.packs), 0, &error, 0);
        if (written != int32_t(v.packs)) {
            cause = error ? error : -1;
            break;
        }
        fields += v.fields;
        if (r->callbacks.enc.vobuEntry)
            r->callbacks.enc.vobuEntry(&r->head.port, int32_t(vobId), int32_t(std::min(v.firstRefPacks, 255u)),
                                       int32_t(v.fields), int32_t(v.packs), r->user1);
        std::lock_guard lock(r->mutex);
        ++r->delivered;
    }
    vr::VrRecStopInfo info{};
    info.vobType = vr::kRecMovie;
    info.vobId = int32_t(vobId);
    info.writtenSize = fsio.CloseObject(object, 0, 0);
    info.video = r->attr.video;
    info.audio = r->attr.audio;
    info.startPtm[0] = s->firstPts;
    info.endPtm[0] = s->firstPts + (fields + 1) / 2 * kNtscFrameTicks;
    intptr_t user2;
    {
        std::lock_guard lock(r->mutex);
        user2 = r->user2;
    }
    if (r->callbacks.enc.stop) r->callbacks.enc.stop(&r->head.port, cause, &info, user2);
    std::lock_guard lock(r->mutex);
    r->encoding = false;
}

// Ends a running delivery; its stop callback has been made on return.
void StopEncoding(Resource& r) {
    std::unique_lock lock(r.mutex);
    r.stopRequested = true;
    std::thread t = std::move(r.thread);
    lock.unlock();
    if (t.joinable()) t.join();
}

int32_t InitModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    if (moduleType != vr::kModuleTypeEncoder) return vr::kErrWrongModuleType;
    if (moduleId != 0) return vr::kErrUnknownModule;
    std::lock_guard lock(enc().mutex);
    if (enc().initialised) return vr::kErrBusy;
    enc().initialised = true;
    return 0;
}

int32_t FreeEncodeResources(void* handle, int32_t);

int32_t TermModule(uint32_t moduleType, uint32_t moduleId, int32_t flags, int32_t) {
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
    if (!status) return -2;
    status->size = sizeof(vr::PiStatusRecord);
    std::fill(std::begin(status->values), std::end(status->values), 0u);
    if (Resource* res = FindByPort(port)) {
        std::lock_guard lock(res->mutex);
        status->state = res->encoding ? vr::kModuleStateRunning : vr::kModuleStateAllocated;
        status->values[0] = uint32_t(res->delivered);
        status->values[1] = res->encoding ? 1 : 0;
        return 0;
    }
    std::lock_guard lock(enc().mutex);
    status->state = enc().initialised ? vr::kModuleStateInitialised : vr::kModuleStateNone;
    return 0;
}

void* AllocEncodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                           const vr::PiStreamIoBlock* io, int32_t* error, int32_t) {
    int32_t scratch = 0;
    int32_t& err = error ? *error : scratch;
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
    if (io && io->fsDisc && io->fsio.OpenSession && io->fsio.CloseSession && io->fsio.CreateObject &&
        io->fsio.WriteObject && io->fsio.CloseObject) {
        res->io = *io;
        res->session = io->fsio.OpenSession(io->fsDisc, int32_t(io->direction), int32_t(io->rate),
                                            int32_t(io->peakRate), 0, &err, 0);
        if (!res->session) return nullptr;
    }
    std::lock_guard lock(enc().mutex);
    if (!enc().initialised) {
        if (res->session) res->io.fsio.CloseSession(res->session, 0, 0);
        err = vr::kErrUnknownModule;
        return nullptr;
    }
    return enc().resources.emplace_back(std::move(res)).get();
}

int32_t FreeEncodeResources(void* handle, int32_t) {
    Resource* res = FindResource(handle);
    if (!res) return -2;
    StopEncoding(*res);
    if (res->session) res->io.fsio.CloseSession(res->session, 0, 0);
    std::lock_guard lock(enc().mutex);
    std::erase_if(enc().resources, [&](const auto& p) { return p.get() == res; });
    return 0;
}

int32_t QueryEncoderCapability(void* handle, void* capability, int32_t) {
    if (!FindResource(handle) || !capability) return -2;
    uint32_t words[15] = {};
    words[0] = 1500000;
    words[1] = 9800000;
    std::memcpy(capability, words, sizeof words);
    return 0;
}

int32_t QueryParamCandidates(void* handle, int32_t, int32_t, const void*, int32_t, int32_t, uint32_t* out,
                             int32_t count, int32_t) {
    if (!FindResource(handle)) return -2;
    if (out && count > 0) out[0] = 1;
    return 1;
}

int32_t GetEncodeParameters(void* handle, void* attributes, void* added, void* extra, int32_t, int32_t) {
    Resource* res = FindResource(handle);
    if (!res) return -2;
    std::lock_guard lock(res->mutex);
    if (attributes) std::memcpy(attributes, &res->attr, sizeof res->attr);
    if (added) std::memcpy(added, &res->added, sizeof res->added);
    if (extra) std::memcpy(extra, &res->extra, sizeof res->extra);
    return 0;
}

int32_t SetEncodeParameters(void* handle, const void* attributes, const void* added, const void* extra, int32_t) {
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
    Resource* res = FindResource(handle);
    if (!res) return -2;
    if (streamType != vr::kRecMovie) return vr::kErrNotOffered;
    std::shared_ptr<const Stream> stream;
    {
        std::lock_guard lock(enc().mutex);
        stream = enc().stream;
    }
    if (!stream || !res->session) return -2;
    std::unique_lock lock(res->mutex);
    if (res->encoding) return vr::kErrBusy;
    std::thread finished = std::move(res->thread);
    lock.unlock();
    if (finished.joinable()) finished.join();
    uint32_t vobId = 0;
    int32_t error = 0;
    void* object = res->io.fsio.CreateObject(res->io.fsDisc, kObjectMovie, &vobId, res->session, &error,
                                             nullptr);
    if (!object) return error ? error : -1;
    lock.lock();
    res->user1 = user1;
    res->user2 = user2;
    res->stopRequested = false;
    res->delivered = 0;
    res->encoding = true;
    res->thread = std::thread(Deliver, res, std::move(stream), object, vobId);
    return 0;
}

int32_t EncodeStop(void* handle, int32_t) {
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
    return fake::FillExtraCommand(header);
}

}  // namespace
}  // namespace replay

namespace fake {

const Offer& ThisFake() {
    static const Offer offer{
        vr::kCategoryEncoder,
        vr::kModuleTypeEncoder,
        "Encoder Plugin V3",
        {vr::kPlugTypeEnc, vr::kPlugTypePort, vr::kPlugTypeOvly},
        {{0, "Encoder generic module", {{0, "Composite"}, {1, "S-Video"}, {2, "Tuner"}}}},
        replay::FillTable,
    };
    return offer;
}

}  // namespace fake

KISO_CAPI int32_t ReplayEncSetStream(const char* path) {
    if (!path) return -1;
    std::ifstream in(path, std::ios::binary);
    if (!in) return -1;
    std::shared_ptr<const replay::Stream> s = replay::Cut({std::istreambuf_iterator<char>(in), {}});
    std::lock_guard lock(replay::enc().mutex);
    replay::enc().stream = s;
    return s ? int32_t(s->vobus.size()) : -1;
}

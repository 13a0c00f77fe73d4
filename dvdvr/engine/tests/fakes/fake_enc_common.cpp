// The shared slots of the test encoder plug-ins: module state, status,
// resources, capability and parameters, and the ENC table; the start and
// the stop go to the encoder's resource.
#include "dvdvr/engine/tests/fakes/fake_enc_common.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <vector>

#include "dvdvr/engine/tests/fakes/fake_plugin.h"

namespace fake {

// Implements the encoder slots on one module-wide list of resources. FillTable puts the functions
// into the ENC table, and each of them asks Hit for an injected fault before it does its work.
// Calls that carry a handle look it up in the list, and start and stop go on to the resource's
// virtual methods. The module must be initialised before an allocation succeeds. One mutex guards
// the list and the module state, each resource has another for its recording, and a lookup
// releases the first before the second is taken.
bool EncResource::Open(const vr::PiStreamIoBlock* streamIo, int32_t&) {
    if (streamIo) io = *streamIo;
    return true;
}

int32_t EncResource::JoinEndedDelivery() {
    std::unique_lock lock(mutex);
    if (encoding) return vr::kErrBusy;
    // Moved out under the lock, so two callers cannot join the same thread.
    std::thread ended = std::move(thread);
    lock.unlock();
    if (ended.joinable()) ended.join();
    return 0;
}

namespace {

struct ModuleState {
    std::mutex mutex;
    bool initialised = false;
    std::vector<std::unique_ptr<EncResource>> resources;
    int32_t reportedState = -1;  // >= 0: the state every status reports
    int32_t lastDuration = -1;   // of the last EncodeStart
};

ModuleState& module() {
    static ModuleState s;
    return s;
}

// Set once, before the plug-in's tables are handed out.
EncExtraHooks& extraHooks() {
    static EncExtraHooks h;
    return h;
}

// The ENC table's extra-command slot as the shared frame sets it.
// Tables are filled again while other threads call the slot.
using EncExtraSlot = int32_t (*)(const vr::PortInfo*, int32_t, void*, void*);
std::atomic<EncExtraSlot>& sharedExtraSlot() {
    static std::atomic<EncExtraSlot> slot{nullptr};
    return slot;
}

// The encoder's own hook is asked first, and what it handles is recorded here. Everything else
// goes to the slot that FillTable saved before it installed this function.
int32_t EncExtraCommandSlot(const vr::PortInfo* port, int32_t command, void* in, void* out) {
    int32_t result = 0;
    if (extraHooks().command && extraHooks().command(command, in, out, result)) {
        Record(vr::kPlugTypeEnc, port, command, in, out);
        return result;
    }
    return sharedExtraSlot().load()(port, command, in, out);
}

// The handle is only compared, not dereferenced, so a null or already freed one yields nullptr.
// The result is used after the lock is gone, so the same resource must not be freed at the same
// time.
EncResource* FindResource(const void* handle) {
    std::lock_guard lock(module().mutex);
    for (auto& r : module().resources)
        if (r->Handle() == handle) return r.get();
    return nullptr;
}

EncResource* FindByPort(const vr::PortInfo* port) {
    std::lock_guard lock(module().mutex);
    for (auto& r : module().resources)
        if (port && vr::SamePort(r->head.port, *port)) return r.get();
    return nullptr;
}

int32_t InitModule(uint32_t moduleType, uint32_t moduleId, int32_t, int32_t) {
    int32_t r;
    // On a fault the slot returns the injected result and changes no state.
    if (Hit("PiEncInitModule", &r)) return r;
    if (moduleType != vr::kModuleTypeEncoder) return vr::kErrWrongModuleType;
    if (moduleId != 0) return vr::kErrUnknownModule;
    std::lock_guard lock(module().mutex);
    // A second initialisation needs a TermModule in between.
    if (module().initialised) return vr::kErrBusy;
    module().initialised = true;
    return 0;
}

// Declared ahead for TermModule, which frees through the slot itself and so meets that slot's
// fault too; a resource whose freeing is faulted stays listed.
int32_t FreeEncodeResources(void* handle, int32_t);

int32_t TermModule(uint32_t moduleType, uint32_t moduleId, int32_t flags, int32_t) {
    int32_t r;
    if (Hit("PiEncTermModule", &r)) return r;
    if (moduleType != vr::kModuleTypeEncoder) return vr::kErrWrongModuleType;
    if (moduleId != 0) return vr::kErrUnknownModule;
    if (flags & 1) {
        // Handles are collected first because FreeEncodeResources locks the same mutex, which is
        // not recursive.
        std::vector<void*> all;
        {
            std::lock_guard lock(module().mutex);
            for (auto& res : module().resources) all.push_back(res->Handle());
        }
        for (void* res : all) FreeEncodeResources(res, 0);
    }
    std::lock_guard lock(module().mutex);
    module().initialised = false;
    return 0;
}

int32_t GetCurrentStatus(const vr::PortInfo* port, vr::PiStatusRecord* status, void* extra) {
    int32_t r;
    if (Hit("PiEncGetCurrentStatus", &r)) return r;
    if (!status) return -2;
    // Filled before the port is looked up, so it does not depend on a resource being there.
    if (extra && extraHooks().status) extraHooks().status(extra);
    status->size = sizeof(vr::PiStatusRecord);
    std::fill(std::begin(status->values), std::end(status->values), 0u);
    int32_t forced;
    {
        // Read now, so that the module's mutex is not needed while the resource's is held.
        std::lock_guard lock(module().mutex);
        forced = module().reportedState;
    }
    if (EncResource* res = FindByPort(port)) {
        std::lock_guard lock(res->mutex);
        status->state = res->encoding ? vr::kModuleStateRunning : vr::kModuleStateAllocated;
        status->values[0] = uint32_t(res->delivered);
        status->values[1] = res->encoding ? 1 : 0;
        // Only the state is overridden; the values still show the real delivery.
        if (forced >= 0) status->state = uint32_t(forced);
        return 0;
    }
    // Without a resource on the port the module's own state is the answer, and a forced state has
    // no effect.
    std::lock_guard lock(module().mutex);
    status->state = module().initialised ? vr::kModuleStateInitialised : vr::kModuleStateNone;
    return 0;
}

void* AllocEncodeResources(const vr::PortInfo* port, const vr::PiCallbackTable* callbacks,
                           const vr::PiStreamIoBlock* io, int32_t* error, int32_t) {
    int32_t r, scratch = 0;
    // Later code can write err freely; without a caller's variable it lands in scratch.
    int32_t& err = error ? *error : scratch;
    if (Hit("PiEncAllocEncodeResources", &r)) {
        err = r;
        return nullptr;
    }
    // Tag and size are checked before the table is copied whole below.
    if (!port || !callbacks || callbacks->tag != vr::kEncCallbackTag || callbacks->size < sizeof *callbacks) {
        err = -2;
        return nullptr;
    }
    // A port holds one resource at a time.
    if (FindByPort(port)) {
        err = vr::kErrBusy;
        return nullptr;
    }
    std::unique_ptr<EncResource> res = NewEncResource();
    res->head.port = *port;
    res->callbacks = *callbacks;
    if (!res->Open(io, err)) return nullptr;
    std::lock_guard lock(module().mutex);
    // Checked after Open, so a refusal here has to undo Open with Close.
    if (!module().initialised) {
        res->Close();
        err = vr::kErrUnknownModule;
        return nullptr;
    }
    // The handle points into the heap object, so it stays valid when the vector grows.
    return module().resources.emplace_back(std::move(res))->Handle();
}

int32_t FreeEncodeResources(void* handle, int32_t) {
    int32_t r;
    if (Hit("PiEncFreeEncodeResources", &r)) return r;
    EncResource* res = FindResource(handle);
    if (!res) return -2;
    // Stop runs without the module's mutex because it waits for the delivery thread, whose
    // callbacks may call slots that need it. Only after the stop and Close is the resource erased,
    // and with it destroyed.
    res->Stop();
    res->Close();
    std::lock_guard lock(module().mutex);
    std::erase_if(module().resources, [&](const auto& p) { return p.get() == res; });
    return 0;
}

int32_t QueryEncoderCapability(void* handle, void* capability, int32_t) {
    int32_t r;
    if (Hit("PiEncQueryEncoderCapability", &r)) return r;
    if (!FindResource(handle) || !capability) return -2;
    uint32_t words[15] = {};
    words[0] = 1500000;
    words[1] = 9800000;
    // Writes 15 words, 60 bytes, so the caller's block must be at least that large. All but the
    // first two are zero.
    std::memcpy(capability, words, sizeof words);
    return 0;
}

int32_t QueryParamCandidates(void* handle, int32_t, int32_t, const void*, int32_t, int32_t, uint32_t* out,
                             int32_t count, int32_t) {
    int32_t r;
    if (Hit("PiEncQueryParamCandidates", &r)) return r;
    if (!FindResource(handle)) return -2;
    // The candidate is written only when there is room for it; the return value is 1 either way.
    if (out && count > 0) out[0] = 1;
    return 1;
}

int32_t GetEncodeParameters(void* handle, void* attributes, void* added, void* extra, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiEncGetEncodeParameters", &r)) return r;
    EncResource* res = FindResource(handle);
    if (!res) return -2;
    // Held over all three copies, so a caller does not get a half-changed set. Null blocks are
    // skipped.
    std::lock_guard lock(res->mutex);
    if (attributes) std::memcpy(attributes, &res->attr, sizeof res->attr);
    if (added) std::memcpy(added, &res->added, sizeof res->added);
    if (extra) std::memcpy(extra, &res->extra, sizeof res->extra);
    return 0;
}

int32_t SetEncodeParameters(void* handle, const void* attributes, const void* added, const void* extra, int32_t) {
    int32_t r;
    if (Hit("PiEncSetEncodeParameters", &r)) return r;
    EncResource* res = FindResource(handle);
    if (!res) return -2;
    std::lock_guard lock(res->mutex);
    // Refused while encoding, since the stop information reads attr at the end of the recording.
    if (res->encoding) return vr::kErrBusy;
    if (attributes) std::memcpy(&res->attr, attributes, sizeof res->attr);
    if (added) std::memcpy(&res->added, added, sizeof res->added);
    if (extra) std::memcpy(&res->extra, extra, sizeof res->extra);
    return 0;
}

int32_t EncodeStart(void* handle, int32_t streamType, int32_t duration, void* user1, intptr_t user2, intptr_t,
                    int32_t, int32_t, int32_t) {
    int32_t r;
    if (Hit("PiEncEncodeStart", &r)) return r;
    {
        std::lock_guard lock(module().mutex);
        // Noted before the handle is looked up, so a start that fails afterwards still counts; an
        // injected fault does not.
        module().lastDuration = duration;
    }
    EncResource* res = FindResource(handle);
    if (!res) return -2;
    return res->Start(streamType, user1, user2);
}

int32_t EncodeStop(void* handle, int32_t) {
    int32_t r;
    if (Hit("PiEncEncodeStop", &r)) return r;
    EncResource* res = FindResource(handle);
    if (!res) return -2;
    res->Stop();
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
    // Must run before the swap below, which saves the ExtraCommand it has set.
    if (!FillExtraCommand(header)) return false;
    if (header->plugType == vr::kPlugTypeEnc && (extraHooks().command || extraHooks().status)) {
        auto* t = reinterpret_cast<vr::PiEncProcTable*>(header);
        // Stored before the table is changed, so EncExtraCommandSlot has a slot to pass commands
        // to from its first call.
        sharedExtraSlot().store(t->ExtraCommand);
        t->ExtraCommand = EncExtraCommandSlot;
    }
    return true;
}

}  // namespace

// A table filled before this call keeps the shared ExtraCommand slot.
void SetEncExtraHooks(const EncExtraHooks& hooks) { extraHooks() = hooks; }

int32_t LastStartDuration() {
    std::lock_guard lock(module().mutex);
    return module().lastDuration;
}

void ReportState(int32_t state) {
    std::lock_guard lock(module().mutex);
    module().reportedState = state;
}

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

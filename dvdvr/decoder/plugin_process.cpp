/*
 * Holds the process's one decoder table and turns a port, a resource record or a module id into
 * its session. The three lookups funnel into SessionOfModule, which fetches the table and so
 * builds it on the first call. One mutex guards the table and the factory, while the flags are
 * atomics read without it. Graphs made here take the DXVA flag at creation, so PlaybackAttach has
 * to have read it by then.
 */
#include "dvdvr/decoder/plugin_process.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "dvdvr/decoder/audio_adjuster.h"
#include "dvdvr/decoder/playback_graph.h"
#include "dvdvr/decoder/vr_source.h"
#include "dvdvr/plugcommon/reg_key_path.h"
#include "dvdvr/plugcommon/video_timing.h"
#include "platform/dynlib/library_lifetime.h"
#include "vr/plugin_interface.h"
#include "vr/vr_result.h"

namespace kiso::playback {
namespace {

constexpr const char* kOutsideDecoderKey = CDecGraph::kFastModeKey;

struct ProcessState {
    std::mutex mu;
    std::unique_ptr<DecoderModuleTable> table;
    DecGraphFactory factory;
    std::atomic<bool> built{false};
    std::atomic<uint32_t> dxva{0};
    std::atomic<bool> attach_failed{false};
};

// Entry points may run on the engine's threads while the process exits.
ProcessState& State() {
    static dynlib::Immortal<ProcessState> s;
    return *s;
}

// Programs and plain files through the pack source.
std::shared_ptr<DecGraph> MakePlaybackGraph(const DecoderClsids& decoders) {
    // ProcessModuleTable takes the state mutex, which is not recursive, so this factory must not
    // run while that mutex is held, which includes the table's own construction.
    auto graph = std::make_shared<CDecGraph>(decoders, nullptr, &ProcessModuleTable().DiscReadLock());
    graph->SetDxva(ProcessDxvaFlag() != 0);
    return graph;
}

// The outside decoder's defaults: written at every load, steering nothing
// here; the DXVA flag is read back.
void WriteOutsideDecoderDefaults() {
    kiso::vr::CRegKeyPath key;
    // FASTMODE is written only when the key had to be created, so an existing user value survives;
    // the two values after it are overwritten at each load.
    if (key.Open(reg::Root::CurrentUser, kOutsideDecoderKey) != reg::kOk) {
        if (key.Create(reg::Root::CurrentUser, kOutsideDecoderKey) != reg::kOk) return;
        key.WriteDword("FASTMODE", 0);
    }
    key.WriteDword("NOVIDEODROP", 0);
    key.WriteDword("BOBWEAVE", 1);
    uint32_t value = 0, size = sizeof value, type = 0;
    long rc = key.Query("DXVA", &type, reinterpret_cast<uint8_t*>(&value), &size);
    key.Close();
    if (rc != reg::kOk) {
        if (key.Create(reg::Root::LocalMachine, kOutsideDecoderKey) != reg::kOk) return;
        // The first query may have changed size, so it is set again before the machine-wide key is
        // asked.
        size = sizeof value;
        rc = key.Query("DXVA", &type, reinterpret_cast<uint8_t*>(&value), &size);
    }
    // Only a value of exactly four bytes is taken; otherwise the flag keeps what it had, 0 on a
    // first load.
    if (rc == reg::kOk && size == sizeof value) State().dxva = value;
}

int32_t Fail(int32_t* error, int32_t code) {
    if (error) *error = code;
    return code;
}

}  // namespace

// The mutex is held through the build, so threads racing on the first call get the same table. The
// reference is good only until ResetProcessModuleTable.
DecoderModuleTable& ProcessModuleTable() {
    ProcessState& s = State();
    std::lock_guard lk(s.mu);
    if (!s.table) {
        s.table = std::make_unique<DecoderModuleTable>(FindDecoderCandidates(),
                                                        s.factory ? s.factory : DecGraphFactory(MakePlaybackGraph));
        s.built = true;
    }
    return *s.table;
}

bool ProcessModuleTableBuilt() { return State().built; }

// A table that already exists keeps the factory it was built with.
void SetProcessGraphFactory(DecGraphFactory factory) {
    std::lock_guard lk(State().mu);
    State().factory = std::move(factory);
}

// The old table is moved out under the mutex but destroyed after its release, so a destructor that
// comes back into these functions does not deadlock.
void ResetProcessModuleTable() {
    std::unique_ptr<DecoderModuleTable> old;
    {
        std::lock_guard lk(State().mu);
        old = std::move(State().table);
        State().built = false;
    }
}

uint32_t ProcessDxvaFlag() { return State().dxva; }

bool ProcessAttachFailed() { return State().attach_failed; }

namespace {
// The pack source follows the process's hardware-rendering setting.
int32_t CreateVRSource(const com::Guid* iid, void** out) {
    if (!iid || !out) return com::E_POINTER;
    *out = nullptr;
    // The source gets a function rather than a value, so it reads the flag whenever it asks.
    com::ComPtr<VRSource> source = com::MakeObject<VRSource>([] { return ProcessDxvaFlag() != 0; });
    return source->QueryInterface(*iid, out);
}
}  // namespace

bool PlaybackAttach() {
    if (com::Failed(RegisterAudioAdjuster())) {
        State().attach_failed = true;
        return false;
    }
    if (com::Failed(RegisterVRSource(&CreateVRSource))) {
        // The first registration is undone, so a failed attach leaves neither filter registered.
        UnregisterAudioAdjuster();
        State().attach_failed = true;
        return false;
    }
    kiso::vr::ProcessVideoTiming().SetNtsc();
    WriteOutsideDecoderDefaults();
    return true;
}

void PlaybackDetach() {
    UnregisterVRSource(&CreateVRSource);
    UnregisterAudioAdjuster();
    ResetProcessModuleTable();
    kiso::vr::ProcessVideoTiming().SetNtsc();
}

// On success *error is not written, here and in the other two lookups, so callers should test the
// returned pointer.
DecodeSession* SessionOfPort(const ::vr::PortInfo* port, int32_t* error) {
    if (!port) return Fail(error, kDecBadArgument), nullptr;
    DecodeSession* s = SessionOfModule(port->moduleType, port->moduleId, error);
    if (s) s->SetPort(*port);
    return s;
}

DecodeSession* SessionOfResource(const void* resource, int32_t* error) {
    if (!resource) return Fail(error, kDecBadArgument), nullptr;
    DecodeSession* owner = ProcessModuleTable().FindByResource(resource);
    if (!owner) return Fail(error, kDecBadArgument), nullptr;
    // The port is a copy, and going through SessionOfPort applies the module type and id checks to
    // it as well.
    const ::vr::PortInfo port = owner->ResourcePort();
    return SessionOfPort(&port, error);
}

DecodeSession* SessionOfModule(uint32_t moduleType, uint32_t moduleId, int32_t* error) {
    // Fetched before the type check, so even a call with a wrong module type builds the table.
    DecoderModuleTable& table = ProcessModuleTable();
    if (moduleType != ::vr::kModuleTypeDecoder) return Fail(error, ::vr::kErrWrongModuleType), nullptr;
    DecodeSession* s = table.Find(static_cast<int32_t>(moduleId));
    if (!s) return Fail(error, ::vr::kErrUnknownModule), nullptr;
    return s;
}

}  // namespace kiso::playback

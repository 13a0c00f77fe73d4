/*
 * Creates objects by class identifier for the whole process. The filter graph and the system clock
 * are built in; other classes come from a mutex-guarded map that modules fill and empty through
 * the C entry points. A creation request picks a creator first and then calls it, passing its
 * result straight back.
 */
#include "platform/com/factory.h"

#include "platform/dynlib/library_lifetime.h"

#include <map>
#include <mutex>

#include "platform/media/filter_graph.h"
#include "platform/media/guids.h"
#include "platform/media/kiso_media.h"

namespace kiso::com {
namespace {

struct FactoryTable {
    std::mutex mu;
    std::map<Guid, KisoCreateFn> classes;
};

// Never destroyed: a module may still remove its classes while the
// process's static objects are being destroyed at exit.
FactoryTable& Table() {
    static dynlib::Immortal<FactoryTable> table;
    return *table;
}

int32_t CreateGraph(const Guid* iid, void** out) { return media::CreateFilterGraph(*iid, out); }

// Hands out the shared system clock instead of making a new one; the local pointer's reference is
// dropped on return, leaving the caller with the one from QueryInterface.
int32_t CreateClock(const Guid* iid, void** out) {
    ComPtr<IUnknown> clock;
    HRESULT hr = KisoMedia_GetSystemClock(clock.put_void());
    if (Failed(hr)) return hr;
    return clock->QueryInterface(*iid, out);
}

}  // namespace
}  // namespace kiso::com

using kiso::com::Guid;

KISO_CAPI int32_t KisoCom_RegisterClass(const Guid* clsid, KisoCreateFn create) {
    if (!clsid || !create) return kiso::com::E_POINTER;
    auto& t = kiso::com::Table();
    std::lock_guard lk(t.mu);
    // Must be read before the assignment, since operator[] inserts the key.
    const bool replaced = t.classes.count(*clsid) != 0;
    t.classes[*clsid] = create;
    return replaced ? kiso::com::S_FALSE : kiso::com::S_OK;
}

KISO_CAPI int32_t KisoCom_UnregisterClass(const Guid* clsid, KisoCreateFn create) {
    if (!clsid) return kiso::com::E_POINTER;
    auto& t = kiso::com::Table();
    std::lock_guard lk(t.mu);
    auto it = t.classes.find(*clsid);
    // If module A registers a class and B replaces it, A's later removal gets S_FALSE and B's
    // creator stays.
    if (it == t.classes.end() || it->second != create) return kiso::com::S_FALSE;
    t.classes.erase(it);
    return kiso::com::S_OK;
}

KISO_CAPI int32_t KisoCom_CreateInstance(const Guid* clsid, const Guid* iid, void** out) {
    if (!clsid || !iid || !out) return kiso::com::E_POINTER;
    *out = nullptr;
    KisoCreateFn create = nullptr;
    // The built-in classes are tested before the map, so a creator registered under either
    // identifier is not reached from here.
    if (*clsid == kiso::media::CLSID_FilterGraph) {
        create = kiso::com::CreateGraph;
    } else if (*clsid == kiso::media::CLSID_SystemClock) {
        create = kiso::com::CreateClock;
    } else {
        auto& t = kiso::com::Table();
        // The lock ends with this block, before the creator runs. A creator may therefore create
        // or register other classes; with the lock held, that would deadlock on the non-recursive
        // mutex.
        std::lock_guard lk(t.mu);
        auto it = t.classes.find(*clsid);
        if (it != t.classes.end()) create = it->second;
    }
    if (!create) return kiso::com::REGDB_E_CLASSNOTREG;
    return create(iid, out);
}

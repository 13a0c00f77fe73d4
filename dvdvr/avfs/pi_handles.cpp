/*
 * Keeps every handle given to a caller in one locked map and vets the pointers that come back.
 * Register stores a new record under its own address, and TagOf finds it there and reads its tag,
 * on which the Check functions build. Object and file checks also run CheckDisc on the parent
 * disc, so they fail once its slot is unmounted. Freeing a disc handle takes along the records
 * that point to it, which keeps their disc pointers from dangling.
 */
#include "dvdvr/avfs/pi_handles.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <variant>
#include <vector>

#include "dvdvr/avfs/disc_slots.h"
#include "platform/dynlib/library_lifetime.h"

namespace kiso::avfs {

namespace {

using Owned = std::variant<std::unique_ptr<vr::PiDiscHandle>, std::unique_ptr<PiSessionHandle>,
                           std::unique_ptr<PiObjectHandle>, std::unique_ptr<PiFileHandle>>;

// The key is the record's own address, the same pointer the caller holds. The value owns the
// record, so erasing an entry deletes it with its real type.
struct Registry {
    std::mutex mu;
    std::map<const void*, Owned> live;
};

dynlib::Immortal<Registry>& RegistryStore() {
    static dynlib::Immortal<Registry> registry;
    return registry;
}

Registry& Handles() { return *RegistryStore(); }

template <typename T>
T* Register(std::unique_ptr<T> record) {
    // The Make functions allocate with nothrow new, so running out of memory arrives here as a
    // null record and goes back as null.
    if (!record) return nullptr;
    // Taken before the move, which leaves the unique_ptr empty.
    T* raw = record.get();
    Registry& r = Handles();
    std::lock_guard lock(r.mu);
    try {
        r.live.emplace(raw, std::move(record));
    } catch (const std::bad_alloc&) {
        // The record was not stored, so its owner destroys it on the way out and the caller gets
        // null.
        return nullptr;
    }
    return raw;
}

// The tag of a registered handle; 0 when the handle is not registered.
uint32_t TagOf(const void* handle) {
    Registry& r = Handles();
    std::lock_guard lock(r.mu);
    if (!handle || !r.live.count(handle)) return 0;
    uint32_t tag = 0;
    // The type is still unknown here, so the tag has to stay the first field of each handle
    // struct. The copy is made under the lock, so FreeHandle cannot remove the record meanwhile.
    std::memcpy(&tag, handle, sizeof tag);
    return tag;
}

vr::PiDiscHandle* DiscOfRecord(const Owned& owned) {
    if (auto* s = std::get_if<std::unique_ptr<PiSessionHandle>>(&owned)) return (*s)->disc;
    if (auto* o = std::get_if<std::unique_ptr<PiObjectHandle>>(&owned)) return (*o)->disc;
    if (auto* f = std::get_if<std::unique_ptr<PiFileHandle>>(&owned)) return (*f)->disc;
    // A disc record has no parent. Null never equals the handle being swept for in FreeHandle, so
    // other discs survive the sweep.
    return nullptr;
}

}  // namespace

vr::PiDiscHandle* MakeDiscHandle(uint32_t mode, uint32_t slot, const vr::PortInfo& port) {
    std::unique_ptr<vr::PiDiscHandle> h(new (std::nothrow)
                                            vr::PiDiscHandle{kDiscHandleTag, sizeof(vr::PiDiscHandle), 0, mode, 1, slot, port});
    return Register(std::move(h));
}

PiSessionHandle* MakeSession(vr::PiDiscHandle* disc, uint32_t direction, int32_t rate, int32_t peak) {
    std::unique_ptr<PiSessionHandle> h(new (std::nothrow) PiSessionHandle);
    if (h) {
        h->disc = disc;
        h->direction = direction;
        h->rate = rate;
        h->peak = peak;
    }
    return Register(std::move(h));
}

// Copies init whole, its tag and size included, so init must keep the default tag or CheckObject
// will refuse the new handle.
PiObjectHandle* MakeObject(const PiObjectHandle& init) {
    std::unique_ptr<PiObjectHandle> h(new (std::nothrow) PiObjectHandle(init));
    return Register(std::move(h));
}

PiFileHandle* MakeFileHandle(vr::PiDiscHandle* disc, uint32_t file_id, uint32_t mode) {
    std::unique_ptr<PiFileHandle> h(new (std::nothrow) PiFileHandle);
    if (h) {
        h->disc = disc;
        h->file_id = file_id;
        h->mode = mode;
    }
    return Register(std::move(h));
}

void FreeHandle(const void* handle) {
    Registry& r = Handles();
    // Declared before the lock guard because locals are destroyed in reverse order: the mutex is
    // released first, then the records go.
    std::vector<Owned> gone;  // destroyed outside the lock
    std::lock_guard lock(r.mu);
    auto it = r.live.find(handle);
    // A null or unregistered handle is ignored.
    if (it == r.live.end()) return;
    // Must be read before the record is moved out and its entry erased.
    const bool disc = std::holds_alternative<std::unique_ptr<vr::PiDiscHandle>>(it->second);
    gone.push_back(std::move(it->second));
    r.live.erase(it);
    if (!disc) return;
    for (auto i = r.live.begin(); i != r.live.end();) {
        // The disc's memory is still held by gone, so its address cannot be reused during the
        // sweep and the comparison stays exact.
        if (DiscOfRecord(i->second) == handle) {
            gone.push_back(std::move(i->second));
            i = r.live.erase(i);
        } else {
            ++i;
        }
    }
}

void FreeAllHandles() { RegistryStore().Reset(); }

PiResult CheckPort(const vr::PortInfo* port) {
    if (!port) return kPiBadArgument;
    if (port->moduleType != vr::kModuleTypeFileSystem) return kPiWrongModuleType;
    if (port->moduleId == 0) return kPiUnknownModule;
    if (port->portType != 0) return kPiWrongPortType;
    return kPiOk;
}

// An unregistered pointer answers kPiBadArgument, while a live handle of another kind answers
// kPiWrongModuleType. The out pointer may be null when only the verdict matters, as in CheckObject
// and CheckFile.
PiResult CheckDisc(void* handle, vr::PiDiscHandle** disc) {
    const uint32_t tag = TagOf(handle);
    if (tag == 0) return kPiBadArgument;
    if (tag != kDiscHandleTag) return kPiWrongModuleType;
    auto* h = static_cast<vr::PiDiscHandle*>(handle);
    if (PiResult r = CheckPort(&h->port); r != kPiOk) return r;
    if (!MountedSlot(h->slot)) return kPiNotMounted;
    if (disc) *disc = h;
    return kPiOk;
}

// The disc is not checked here, so a session passes even when its slot is no longer mounted.
PiResult CheckSession(void* handle, PiSessionHandle** session) {
    if (TagOf(handle) != kSessionTag) return kPiBadArgument;
    auto* s = static_cast<PiSessionHandle*>(handle);
    if (s->direction > 1) return kPiBadArgument;
    if (session) *session = s;
    return kPiOk;
}

PiResult CheckObject(void* handle, uint32_t access_kind, PiObjectHandle** object) {
    if (TagOf(handle) != kObjectTag) return kPiBadArgument;
    auto* o = static_cast<PiObjectHandle*>(handle);
    if (PiResult r = CheckDisc(o->disc, nullptr); r != kPiOk) return r;
    // Only the low byte decides. An access of 0x103 gives 3, which passes the read and write
    // checks but fails read-write, which needs 7. An unknown access_kind is refused.
    const uint32_t low = o->access & 0xFF;
    const bool allowed = access_kind == kCheckRead        ? low != 0
                         : access_kind == kCheckWrite     ? low == 3 || low == 7
                         : access_kind == kCheckReadWrite ? low == 7
                                                          : false;
    if (!allowed) return kPiAccess;
    if (object) *object = o;
    return kPiOk;
}

PiResult CheckFile(void* handle, PiFileHandle** file) {
    if (TagOf(handle) != kFileHandleTag) return kPiBadArgument;
    auto* f = static_cast<PiFileHandle*>(handle);
    if (PiResult r = CheckDisc(f->disc, nullptr); r != kPiOk) return r;
    if (file) *file = f;
    return kPiOk;
}

}  // namespace kiso::avfs

/*
 * Keeps a table of get and set handlers keyed by property set and id, and routes calls to them.
 * Set and Get look up a handler under the lock and run it after the lock is released.
 */
#include "platform/media/property_set.h"

namespace kiso::media {

using namespace com;

void PropertyTable::Add(const Guid& set, uint32_t id, Getter get, Setter set_fn) {
    std::lock_guard lk(mu_);
    // Adding the same set and id again replaces both handlers.
    handlers_[{set, id}] = Handlers{std::move(get), std::move(set_fn)};
}

// The caller must hold mu_ and use the result only while holding it.
const PropertyTable::Handlers* PropertyTable::Find(const Guid& set, uint32_t id, HRESULT* missing) {
    auto it = handlers_.find({set, id});
    if (it != handlers_.end()) return &it->second;
    bool known_set = false;
    // The scan tells an unknown id in a known set from an unknown set.
    for (auto& [key, h] : handlers_) known_set |= key.first == set;
    *missing = known_set ? E_PROP_ID_UNSUPPORTED : E_PROP_SET_UNSUPPORTED;
    return nullptr;
}

HRESULT PropertyTable::Set(const Guid& set, uint32_t id, const void* data, uint32_t size) {
    Setter fn;
    {
        std::lock_guard lk(mu_);
        HRESULT missing = S_OK;
        const Handlers* h = Find(set, id, &missing);
        if (!h) return missing;
        if (!h->set) return E_PROP_ID_UNSUPPORTED;
        // Copied so that the handler runs unlocked and may itself use the table.
        fn = h->set;
    }
    if (!data && size) return E_POINTER;
    return fn(data, size);
}

HRESULT PropertyTable::Get(const Guid& set, uint32_t id, void* data, uint32_t size, uint32_t* returned) {
    Getter fn;
    {
        std::lock_guard lk(mu_);
        HRESULT missing = S_OK;
        const Handlers* h = Find(set, id, &missing);
        if (!h) return missing;
        if (!h->get) return E_PROP_ID_UNSUPPORTED;
        fn = h->get;
    }
    // Cleared first, so a handler that fails early leaves 0.
    if (returned) *returned = 0;
    return fn(data, size, returned);
}

HRESULT PropertyTable::QuerySupported(const Guid& set, uint32_t id, uint32_t* support) {
    if (!support) return E_POINTER;
    std::lock_guard lk(mu_);
    HRESULT missing = S_OK;
    const Handlers* h = Find(set, id, &missing);
    if (!h) return missing;
    *support = (h->get ? KSPROPERTY_SUPPORT_GET : 0) | (h->set ? KSPROPERTY_SUPPORT_SET : 0);
    return S_OK;
}

}  // namespace kiso::media

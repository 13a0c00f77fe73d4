// Property sets on filters and pins: handlers by (set, id), answering
// Get, Set and QuerySupported with the usual codes.
#pragma once

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/media/interfaces.h"

namespace kiso::media {

class PropertyTable {
public:
    // Fills `data` (which holds `size` bytes) and answers the bytes used;
    // called with null data to ask the size.
    using Getter = std::function<HRESULT(void* data, uint32_t size, uint32_t* returned)>;
    using Setter = std::function<HRESULT(const void* data, uint32_t size)>;

    void Add(const Guid& set, uint32_t id, Getter get, Setter set_fn = nullptr);

    HRESULT Set(const Guid& set, uint32_t id, const void* data, uint32_t size);
    HRESULT Get(const Guid& set, uint32_t id, void* data, uint32_t size, uint32_t* returned);
    HRESULT QuerySupported(const Guid& set, uint32_t id, uint32_t* support);

    // A getter answering one fixed-size value.
    template <typename T>
    static Getter Value(std::function<T()> read) {
        return [read = std::move(read)](void* data, uint32_t size, uint32_t* returned) -> HRESULT {
            if (returned) *returned = sizeof(T);
            if (!data) return com::S_OK;
            if (size < sizeof(T)) return com::E_UNEXPECTED;
            T v = read();
            std::memcpy(data, &v, sizeof(T));
            return com::S_OK;
        };
    }

private:
    struct Handlers {
        Getter get;
        Setter set;
    };
    const Handlers* Find(const Guid& set, uint32_t id, HRESULT* missing);

    std::mutex mu_;
    std::map<std::pair<Guid, uint32_t>, Handlers> handlers_;
};

// IKsPropertySet answered from a table; filters and pins derive from it.
class PropertySetHost : public IKsPropertySet {
public:
    HRESULT Set(const Guid& set, uint32_t id, const void*, uint32_t, const void* data, uint32_t size) override {
        return properties_.Set(set, id, data, size);
    }
    HRESULT Get(const Guid& set, uint32_t id, const void*, uint32_t, void* data, uint32_t size,
                uint32_t* returned) override {
        return properties_.Get(set, id, data, size, returned);
    }
    HRESULT QuerySupported(const Guid& set, uint32_t id, uint32_t* support) override {
        return properties_.QuerySupported(set, id, support);
    }
    PropertyTable& properties() { return properties_; }

protected:
    ~PropertySetHost() = default;

private:
    PropertyTable properties_;
};

}  // namespace kiso::media

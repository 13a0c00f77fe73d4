/*
 * Maps class names to functions that build a default node. The map starts with the framework's own
 * classes and grows through registration; lookup and registration share one mutex.
 */
#include "dvdvr/engine/VRIfo/nd_factory.h"

#include <map>
#include <mutex>
#include <string>

#include "dvdvr/engine/VRIfo/bit_field_pack.h"
#include "dvdvr/engine/VRIfo/byte_array_fields.h"
#include "dvdvr/engine/VRIfo/navi_data_array.h"
#include "dvdvr/engine/VRIfo/value_fields.h"

namespace vr::ifo {
namespace {

template <class T>
std::unique_ptr<CNaviDataRoot> Make() {
    return std::make_unique<T>();
}

struct Registry {
    std::mutex mutex;
    // The transparent comparison lets find take a string_view without building a string.
    std::map<std::string, NodeCreator, std::less<>> creators{
        {"CNaviDataRoot", &Make<CNaviDataRoot>},
        {"CNaviDataBlock", &Make<CNaviDataBlock>},
        {"CNDArray", &Make<CNDArray>},
        {"CNDULong", &Make<CNDULong>},
        {"CNDUShort", &Make<CNDUShort>},
        {"CNDUChar", &Make<CNDUChar>},
        {"CNDByteArray", &Make<CNDByteArray>},
        {"CNDByteArrayString", &Make<CNDByteArrayString>},
        {"CNDSubField", &Make<CNDSubField>},
        {"CNDBitFieldPack", &Make<CNDBitFieldPack>},
    };
};

Registry& GetRegistry() {
    // Built on first call, so classes registering from static initialisers in other source files
    // find it ready.
    static Registry r;
    return r;
}

}  // namespace

bool RegisterNodeClass(const char* className, NodeCreator create) {
    if (!className || !create) return false;
    Registry& r = GetRegistry();
    std::lock_guard lock(r.mutex);
    // A taken name keeps its first creator.
    return r.creators.emplace(className, create).second;
}

std::unique_ptr<CNaviDataRoot> CreateNodeByClassName(std::string_view className) {
    NodeCreator create = nullptr;
    {
        Registry& r = GetRegistry();
        std::lock_guard lock(r.mutex);
        auto it = r.creators.find(className);
        if (it == r.creators.end()) return nullptr;
        create = it->second;
    }
    // Runs after the lock is released, so a constructor may itself create nodes by name.
    return create();
}

}  // namespace vr::ifo

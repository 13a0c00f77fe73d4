// Where engines come from: one factory per engine type, and the two
// DVD-VR engine routines that the exports call outside any engine (the DVD
// drive query at initialisation and the disc check before a DVD-VR
// preview). The engines fill these in; a type without a factory cannot be
// created.
#pragma once

#include <functional>
#include <memory>

#include "tv/api/tv_engine.h"

namespace kiso::tvapi {

// Creates an engine with (ignored value, window, error out). A null result
// is an allocation failure; a non-zero *error fails the creation.
using EngineFactory = std::function<std::unique_ptr<CTVEngine>(intptr_t value, TVAPI_HWND window, int32_t* error)>;

struct EngineHooks {
    EngineFactory dshow;       // engine type 1
    EngineFactory vrWrapper;   // engine type 2
    // The drive index of the DVD drive (0 = A:), or a failure.
    std::function<int32_t(int32_t* index)> queryDvdDriveIndex;
    // Makes sure the disc of a DVD-VR engine is mounted; 0 or a failure.
    std::function<int32_t(CTVEngine& engine)> ensureDiscMounted;
};

// The hooks the library starts with (the engines it is built with).
EngineHooks DefaultEngineHooks();
// The hooks in place now (a copy).
EngineHooks CurrentEngineHooks();
// Puts hooks in place; returns those before.
EngineHooks SetEngineHooks(EngineHooks hooks);

// What creating an engine gave: the engine, or the engine's error, or
// neither when the type has no factory or the allocation failed.
struct CreatedEngine {
    std::unique_ptr<CTVEngine> engine;
    int32_t error = 0;
    bool notAllocated = false;  // the factory gave nothing
    bool noFactory = false;     // the type has no factory
};
CreatedEngine CreateEngine(int32_t type, intptr_t value, TVAPI_HWND window);

}  // namespace kiso::tvapi

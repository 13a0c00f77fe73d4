// The engines this library is built with: the DirectShow engine (type 1).
// The DVD-VR engine adds its factory, drive query and disc check here once
// it is built; until then its type cannot be created and the drive index
// stays -1.
#include "tv/api/dshow_engine.h"
#include "tv/api/engine_factory.h"

namespace kiso::tvapi {

EngineHooks DefaultEngineHooks() {
    EngineHooks hooks;
    hooks.dshow = [](intptr_t value, TVAPI_HWND window, int32_t* error) {
        return MakeDShowEngine(value, window, error);
    };
    return hooks;
}

}  // namespace kiso::tvapi

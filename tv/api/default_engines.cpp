// The engines this library is built with: the DirectShow engine (type 1)
// and the DVD-VR engine (type 2) with its drive query and disc check.
#include "tv/api/dshow_engine.h"
#include "tv/api/engine_factory.h"
#include "tv/api/vr_wrapper_engine.h"

namespace kiso::tvapi {

EngineHooks DefaultEngineHooks() {
    EngineHooks hooks;
    hooks.dshow = [](intptr_t value, TVAPI_HWND window, int32_t* error) {
        return MakeDShowEngine(value, window, error);
    };
    hooks.vrWrapper = [](intptr_t value, TVAPI_HWND window, int32_t* error) {
        return MakeVRWrapperEngine(value, window, error);
    };
    hooks.queryDvdDriveIndex = [](int32_t* index) { return VrQueryDvdDriveIndex(index); };
    hooks.ensureDiscMounted = [](CTVEngine& engine) { return VrEnsureDiscMounted(engine); };
    return hooks;
}

}  // namespace kiso::tvapi

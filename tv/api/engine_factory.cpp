/*
 * Keeps one process-wide set of engine hooks behind a mutex and builds engines from a copy of it,
 * so the lock is already released while a factory runs.
 */
#include "tv/api/engine_factory.h"

#include <mutex>
#include <new>

namespace kiso::tvapi {

namespace {

struct HookTable {
    std::mutex mu;
    EngineHooks hooks = DefaultEngineHooks();
};

HookTable& Table() {
    static HookTable table;
    return table;
}

}  // namespace

EngineHooks CurrentEngineHooks() {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    return t.hooks;
}

EngineHooks SetEngineHooks(EngineHooks hooks) {
    auto& t = Table();
    std::lock_guard lock(t.mu);
    // The parameter leaves holding the former hooks, so a caller can put them back later.
    std::swap(t.hooks, hooks);
    return hooks;
}

CreatedEngine CreateEngine(int32_t type, intptr_t value, TVAPI_HWND window) {
    CreatedEngine out;
    EngineHooks hooks = CurrentEngineHooks();
    // Every type other than TVAPI_ENGINE_DSHOW takes the second factory, unknown numbers included.
    const EngineFactory& factory = type == TVAPI_ENGINE_DSHOW ? hooks.dshow : hooks.vrWrapper;
    int32_t err = 0;
    if (!factory) {
        out.noFactory = true;
        return out;
    }
    {
        try {
            out.engine = factory(value, window, &err);
        } catch (const std::bad_alloc&) {
            out.engine.reset();
        }
    }
    if (!out.engine) {
        out.notAllocated = true;
        return out;
    }
    // An engine that came with an error is destroyed here; the caller gets only the code.
    if (err != 0) {
        out.engine.reset();
        out.error = err;
    }
    return out;
}

}  // namespace kiso::tvapi

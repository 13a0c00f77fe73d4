// VREngine.so loaded as a host loads it: at run time, and unloaded again;
// its calls are bound by name.
#pragma once

#include <stdexcept>

#include "dvdvr/engine/tests/fakes/fake_library.h"
#include "platform/dynlib/dynlib.h"

namespace kiso::e2e {

class EngineLibrary {
protected:
    EngineLibrary() {
        if (lib_.OpenIn(fake::BinDir(), "VREngine.so") != kiso::dynlib::Result::Ok)
            throw std::runtime_error(lib_.error());
    }
    template <typename Fn>
    Fn* Bind(const char* name) {
        Fn* fn = nullptr;
        if (lib_.Function(name, fn) != kiso::dynlib::Result::Ok) throw std::runtime_error(lib_.error());
        return fn;
    }

private:
    kiso::dynlib::Library lib_;
};

}  // namespace kiso::e2e

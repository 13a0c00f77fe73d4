// Test side of the fake plug-ins: loads a fake from the build's bin folder
// (the same instance the engine loads from there or through a link to it)
// and drives its control exports.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "dvdvr/engine/tests/fakes/fake_control.h"
#include "platform/dynlib/dynlib.h"

namespace fake {

// Folder of the test programs and the fakes.
inline std::string BinDir() {
    const char* dir = std::getenv("KISO_TEST_BIN");
    return dir && *dir ? dir : kiso::dynlib::ProgramDir();
}

class FakeLibrary {
public:
    explicit FakeLibrary(const std::string& name) : path_(BinDir() + "/" + name + ".so") {
        if (lib_.Open(path_) != kiso::dynlib::Result::Ok) throw std::runtime_error(lib_.error());
        Bind("FakeReset", reset_);
        Bind("FakeInject", inject_);
        Bind("FakeCalls", calls_);
        Bind("FakeSetText", setText_);
        Bind("FakeDropSlot", dropSlot_);
        Bind("FakeLastCall", lastCall_);
        reset_();
    }

    const std::string& path() const { return path_; }
    void Reset() { reset_(); }
    void Inject(const char* call, int32_t result, int32_t after = 0, int32_t times = -1) {
        inject_(call, result, after, times);
    }
    int32_t Calls(const char* call) { return calls_(call); }
    void SetText(const char* key, const char* text) { setText_(key, text); }
    void DropSlot(uint32_t plugType, int32_t slot) { dropSlot_(plugType, slot); }
    // Another export of the fake (its own control functions).
    template <typename Fn>
    Fn* Export(const char* name) {
        Fn* fn = nullptr;
        Bind(name, fn);
        return fn;
    }
    FakeCall LastCall() {
        FakeCall call{};
        lastCall_(&call);
        return call;
    }

private:
    template <typename Fn>
    void Bind(const char* name, Fn*& fn) {
        if (lib_.Function(name, fn) != kiso::dynlib::Result::Ok) throw std::runtime_error(lib_.error());
    }

    std::string path_;
    kiso::dynlib::Library lib_;
    decltype(FakeReset)* reset_ = nullptr;
    decltype(FakeInject)* inject_ = nullptr;
    decltype(FakeCalls)* calls_ = nullptr;
    decltype(FakeSetText)* setText_ = nullptr;
    decltype(FakeDropSlot)* dropSlot_ = nullptr;
    decltype(FakeLastCall)* lastCall_ = nullptr;
};

}  // namespace fake

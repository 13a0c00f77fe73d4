// The engine library's own finaliser. When a host unloads VREngine.so while
// it goes on running, the discs it left mounted are unmounted with their
// changes saved, the engine is terminated, and the plug-in list and the
// debug-log library are released (LibUnload).
//
// At process exit it does nothing. exit() destroys the static objects of
// every module first -- the engine's own state, the plug-ins' and the log
// library's, in an order no module controls -- and runs the modules'
// finalisers only afterwards, so an unmount or an image write made then
// would run on destroyed state. A host that wants its discs saved when it
// exits calls VRTerminate, or unloads the library, before exiting.
//
// The programs that test the engine link its code without this file, so
// their exit is not affected.
#include "dvdvr/engine/VRLib/init_api.h"

namespace {

// Becomes true when the C++ runtime destroys this library's static objects:
// at dlclose that happens after the finaliser below, at exit before it.
bool staticsDestroyed = false;

struct StaticsWatch {
    ~StaticsWatch() { staticsDestroyed = true; }
};
StaticsWatch staticsWatch;

__attribute__((destructor)) void OnLibraryUnload() {
    if (staticsDestroyed) return;
    vr::LibUnload();
}

}  // namespace

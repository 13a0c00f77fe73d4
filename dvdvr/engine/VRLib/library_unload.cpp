// The engine library's own finaliser. When a host unloads VREngine.so while
// it goes on running, the discs it left mounted are unmounted with their
// changes saved, the engine is terminated, and the plug-in list and the
// debug-log library are released (LibUnload).
//
// At process exit it does nothing (see library_lifetime.h): an unmount or an
// image write made then would run on destroyed state. A host that wants its
// discs saved when it exits calls VRTerminate, or unloads the library,
// before exiting.
//
// The programs that test the engine link its code without this file, so
// their exit is not affected.
#include "dvdvr/engine/VRLib/init_api.h"
#include "platform/dynlib/library_lifetime.h"

KISO_ON_LIBRARY_UNLOAD(vr::LibUnload)

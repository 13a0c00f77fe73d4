// Process attach and detach of qelAvfs.so. Only the plug-in pulls this in;
// tests attach the plug-in's inside themselves.
//
// Attach forgets any earlier drive search and binds VRNavPatch.so from the
// plug-in's own folder. When a host unloads the plug-in, every disc still
// mounted is unmounted, the UDF library is told to end and the patch
// library is released. At process exit nothing is done here (see
// library_lifetime.h); the UDF library closes its own mounts then.
#include "dvdvr/avfs/pi_fsio.h"
#include "platform/dynlib/library_lifetime.h"

namespace {
__attribute__((constructor)) void AttachPlugin() { kiso::avfs::AvfsAttach(); }
}  // namespace

KISO_ON_LIBRARY_UNLOAD(kiso::avfs::AvfsDetach)

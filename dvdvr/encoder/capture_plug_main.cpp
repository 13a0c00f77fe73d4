// Process attach and detach of CapturePlug.so. Only the plug-in pulls this
// in; tests attach the plug-in's inside themselves.
//
// Attach registers the plug-in's four filters and sets up the video timing;
// when a host unloads the plug-in, the filters leave the framework's
// registry and the module object (with its graph and stream output) is
// deleted. At process exit nothing is done here (see library_lifetime.h).
#include "dvdvr/encoder/enc_plugin_module.h"
#include "platform/dynlib/library_lifetime.h"

namespace {
__attribute__((constructor)) void AttachCapturePlug() { kiso::vr::CapturePlugAttach(); }
}  // namespace

KISO_ON_LIBRARY_UNLOAD(kiso::vr::CapturePlugDetach)

// Process attach and detach of PlaybackPlug.so. Only the plug-in pulls this
// in; tests attach the plug-in's inside themselves.
//
// Attach registers the library's filters, sets NTSC timing and writes the
// outside decoder's defaults. When a host unloads the plug-in, the filters
// leave the framework's registry and the module table (with every session
// and graph) is destroyed. At process exit nothing is done here (see
// library_lifetime.h).
#include "dvdvr/decoder/plugin_process.h"
#include "platform/dynlib/library_lifetime.h"

namespace {
__attribute__((constructor)) void AttachPlugin() { kiso::playback::PlaybackAttach(); }
}  // namespace

KISO_ON_LIBRARY_UNLOAD(kiso::playback::PlaybackDetach)

// Process attach and detach of qelAvudf.so. Only the shared library pulls
// this in; tests attach and detach the frame themselves.
//
// The frame attaches when the library is loaded. When a host unloads it,
// the frame detaches: the worker ends, everything is unmounted (queued
// stream data written first) and this process's overflow folder goes. When
// the process exits with the library loaded, volumes still mounted are
// unmounted the same way, so that what was written is on the disc and its
// integrity descriptor closed; the frame stays for the process's end to
// free. At exit this runs after every module's static objects are gone
// (see library_lifetime.h): all it reaches (frame, mounts, volumes, open
// drives, drive list) is kept in storage that exit() never destroys. The
// request mutex is released with the process and the overflow folder is
// swept by the next process that attaches.
#include "dvdvr/udf/library_frame.h"
#include "platform/dynlib/library_lifetime.h"

namespace {

// Set once exit() has destroyed this library's static objects, and from the
// start when a program links the library directly (it then ends only at
// exit); stays false while a dlclose runs the finaliser.
bool g_statics_gone = false;
kiso::dynlib::StaticsWatch g_statics_watch(g_statics_gone);

__attribute__((constructor)) void AttachLibrary() { kiso::udf::Frame::Attach(); }

__attribute__((destructor)) void EndLibrary() {
    if (g_statics_gone)
        kiso::udf::Frame::EndAtExit();
    else
        kiso::udf::Frame::Detach();
}

}  // namespace

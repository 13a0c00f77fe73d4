// Process attach and detach of qelAvudf.so. Only the shared library pulls
// this in; tests attach and detach the frame themselves.
//
// The frame attaches when the library is loaded and detaches when a host
// unloads it: the worker ends, everything is unmounted (queued stream data
// written first) and this process's overflow folder goes. At process exit
// nothing is done (see library_lifetime.h): a host that wants its streams
// finished closes them, or unloads the library, before it exits; the
// request mutex is released with the process and the overflow folder is
// swept by the next process that attaches.
#include "dvdvr/udf/library_frame.h"
#include "platform/dynlib/library_lifetime.h"

namespace {

__attribute__((constructor)) void AttachLibrary() { kiso::udf::Frame::Attach(); }

void DetachLibrary() { kiso::udf::Frame::Detach(); }

}  // namespace

KISO_ON_LIBRARY_UNLOAD(DetachLibrary)

// Process attach and detach of qelAvudf.so. Only the shared library pulls
// this in; tests attach and detach the frame themselves.
#include "dvdvr/udf/library_frame.h"

namespace {

__attribute__((constructor)) void AttachLibrary() { kiso::udf::Frame::Attach(); }

__attribute__((destructor)) void DetachLibrary() { kiso::udf::Frame::Detach(); }

}  // namespace

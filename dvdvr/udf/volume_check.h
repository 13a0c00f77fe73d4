// The check of a volume's directory tree at mount: every directory and file
// entry reachable from the root is read once, and what each uses is held
// against the partition and the space bitmap.
#pragma once

#include "dvdvr/udf/request_context.h"

namespace kiso::udf {

// Walks the tree of the context's volume. A tree that does not hold
// together (a block in use that the bitmap calls free, an extent past the
// partition's end, embedded data shorter than its file, an identifier
// whose directory bit disagrees with the entry it names, a directory
// reached twice) is recorded against the volume, so that its code is the
// mount's last error, and the volume is taken read-only: no write builds
// on it. A sound tree leaves the errors as they were. False when the tree
// is unsound.
bool CheckVolumeTree(RequestContext& ctx);

}  // namespace kiso::udf

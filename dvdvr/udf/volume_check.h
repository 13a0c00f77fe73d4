// The check of a volume's directory tree at mount: every directory and file
// entry reachable from the root is read once, and what each uses is held
// against the partition, the space bitmap and every other user of a block.
#pragma once

#include "dvdvr/udf/request_context.h"

#include <cstdint>

namespace kiso::udf {

// What the walk saw of a sound tree.
struct TreeUse {
    uint32_t blocks = 0;        // partition blocks in use by the volume's structures and the tree
    uint64_t top_unique_id = 0; // the highest unique id of an entry
};

// Walks the tree of the context's volume. A tree that does not hold
// together (a block in use that the bitmap calls free, a block claimed
// twice or by a file and by the volume's own structures, an extent past
// the partition's end, embedded data shorter than its file, an identifier
// whose directory bit disagrees with the entry it names, a directory
// reached twice) is recorded against the volume, so that its code is the
// mount's last error, and the volume is taken read-only: no write builds
// on it. A sound tree leaves the errors as they were, and the volume's next
// unique id is moved above every id in use. False when the tree is unsound.
bool CheckVolumeTree(RequestContext& ctx, TreeUse* use = nullptr);

}  // namespace kiso::udf

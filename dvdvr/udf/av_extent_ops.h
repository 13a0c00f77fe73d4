// Queries and edits of an AV file's recorded extent list: finding the
// extent that holds a position of the file or a disc sector, splitting,
// appending and marking extents whose write failed, and the AV_ requests
// that report and edit the list (delete, split, move).
#pragma once

#include "dvdvr/udf/av_extent_lists.h"
#include "dvdvr/udf/library_frame.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kiso::udf {

// Bit 31 of a recorded extent's position: its write failed and it holds
// no file data (the same bit the commit gives back).
inline constexpr uint32_t kFailedExtent = kDiscardExtent;

inline bool IsFailed(const BlockExtent& e) { return e.first & kFailedExtent; }
inline uint32_t StartOf(const BlockExtent& e) { return e.first & ~kFailedExtent; }

struct ExtentHit {
    size_t index = 0;
    uint32_t offset = 0;
};

// The extent holding file position `position` (sectors); failed extents
// hold no file data and are passed over.
std::optional<ExtentHit> FindExtentAtPosition(const std::vector<BlockExtent>& list, uint64_t position);
// Position in the file of partition-relative sector `block`, or -1.
int64_t FilePositionOfBlock(const std::vector<BlockExtent>& list, uint32_t block);
// Index of the extent equal to {position, length}, or none.
std::optional<size_t> FindExactExtent(const std::vector<BlockExtent>& list, uint32_t position, uint32_t length);
// Splits extent i at offset b: false when b is beyond it.
bool SplitExtent(AvFile& f, size_t i, uint32_t b);
// Appends a written run, joining it with the last extent when that one is
// not committed yet, continues into it and no area of the drive ends
// between them. `partition_start` turns blocks into disc sectors.
void AppendRecordedExtent(AvFile& f, uint32_t start, uint32_t length, uint32_t partition_start);
// Marks the partition-relative range [start, start + length) failed in
// every extent covering it (split at its ends). The index just after the
// last marked extent, or none when no extent covers it.
std::optional<size_t> MarkFailedRange(AvFile& f, uint32_t start, uint32_t length);

// Installs the extent-query and edit requests.
void InstallAvExtentHandlers(Frame& frame);

}  // namespace kiso::udf

// Erasing a disc: the navigation data, its backup, the VRO files and the
// DVD_RTAV folder go, after a check that what is there is a DVD-VR set.
#include <array>
#include <cstring>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/vob_objects.h"

namespace kiso::avfs {

namespace {

constexpr char kVmgId[] = "DVD_RTR_VMG0";
constexpr uint32_t kVroCheckBytes = 5 * kSectorBytes;
constexpr uint8_t kPackStart[4] = {0x00, 0x00, 0x01, 0xBA};

// The first bytes of a file of the disc; false when it does not open.
bool ReadHead(uint32_t disc_id, const char* path, uint32_t bytes, std::vector<uint8_t>& out) {
    // A failed read still returns true but leaves out empty; a short one leaves just the bytes
    // that were read.
    uint32_t id = 0;
    if (AVFS_OpenFile(disc_id, path, kFileRead, &id) != kOk) return false;
    out.assign(bytes, 0);
    const int got = AVFS_ReadFile(disc_id, id, out.data(), bytes);
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    AVFS_CloseFile(disc_id, id);
    return true;
}

// Rejects only content that is present and wrong. Files that are missing or read as empty pass, so
// a disc without any of them passes too.
bool LooksLikeDvdVr(uint32_t disc_id) {
    std::vector<uint8_t> head;
    for (const char* path : {kIfoPath, kBupPath})
        if (ReadHead(disc_id, path, kSectorBytes, head) && !head.empty() &&
            (head.size() < sizeof kVmgId - 1 || std::memcmp(head.data(), kVmgId, sizeof kVmgId - 1) != 0))
            return false;
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        if (!ReadHead(disc_id, FileTypePath(type), kVroCheckBytes, head)) continue;
        // A head that ends inside a sector is rejected. A file shorter than five sectors is
        // checked for those it has.
        if (head.size() % kSectorBytes != 0) return false;
        for (size_t at = 0; at < head.size(); at += kSectorBytes)
            if (std::memcmp(&head[at], kPackStart, sizeof kPackStart) != 0) return false;
    }
    return true;
}

// Removes a file; one that is not there counts as removed.
bool RemoveIfThere(uint32_t disc_id, const char* path) {
    // The removal is tried first and the file looked up only on failure: if it cannot be found
    // either, there was nothing to remove.
    const Status r = AVFS_RemoveFile(disc_id, path);
    if (r == kOk) return true;
    uint8_t stat[kFileStatSize] = {};
    if (AVFS_StatFile(disc_id, path, stat) != kOk) return true;
    AVFS_LOG(kLogError, "_AVFS_RemoveFile() Error = %d\n", static_cast<int>(r));
    return false;
}

}  // namespace

// Needs a disc mounted for reading and writing with all its VOBs idle. These checks and the
// content check come before the first removal, so a refusal there leaves the files in place.
Status AVFS_InitializeDisc(uint32_t disc_id, uint32_t option) {
    DiscSlot* slot = MountedSlot(disc_id);
    if (!slot) return kBadArgument;
    if (slot->mode != static_cast<int32_t>(kMountReadWrite)) return kReadOnly;
    if (!slot->vobs.AllIdle()) return kBusy;
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        // An id of 0 means the VRO file is not open. Open ones are closed before they are checked
        // and removed.
        const uint32_t id = OpenFileId(disc_id, FileTypePath(type));
        if (id && AVFS_CloseFile(disc_id, id) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_CloseFile() Error : vro file %d\n", static_cast<int>(type - 1));
            return kHostCloseFailed;
        }
    }
    // Bit 0 of option skips the content check, so whatever lies under these paths is erased.
    if (!(option & 1) && !LooksLikeDvdVr(disc_id)) return kEditFailed;
    AVFS_LOG(kLogEntry, "AVFS_InitializeDisc(discID = %d, option = %d)\n", static_cast<int>(disc_id),
             static_cast<int>(option));
    for (const char* path : {kIfoPath, kBupPath})
        if (!RemoveIfThere(disc_id, path)) return kEraseFailed;
    // The VOB table is emptied once the navigation data is gone and before the VRO files go, so it
    // stays empty even if one of those removals fails.
    slot->vobs.Reset();
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type)
        if (!RemoveIfThere(disc_id, FileTypePath(type))) return kEraseFailed;
    // The result is ignored: a folder that cannot be removed does not make the erase fail.
    AVFS_RemoveFile(disc_id, kRtavDir);
    AVFS_LOG(kLogSuccess, "_AVFS_RemoveFile() Success\n");
    return kOk;
}

}  // namespace kiso::avfs

/*
 * Opens, reads, writes and closes the navigation image of a mounted disc, or the host file that
 * holds it for an offline slot. An image that passes through a read or a write also rebuilds the
 * slot's VOB tables, together with the sizes of the VRO files. On a disc, a write goes to the open
 * file first and then to the IFO or BUP copy that is not open, and an open for reading falls back
 * to the BUP when the IFO is unusable. A failed read or write returns 0 and leaves its reason in
 * the handle's last_error.
 */
#include "dvdvr/avfs/nav_ifo.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

// An offline read into a smaller buffer is refused with kBadNavData.
constexpr uint32_t kMinOfflineRead = 513;

uint64_t FileBytes(uint32_t disc_id, const char* path) {
    uint8_t stat[kFileStatSize] = {};
    // A file that cannot be examined counts as empty, which HoldsUsableImage then refuses.
    return AVFS_StatFile(disc_id, path, stat) == kOk ? kiso::bytes::LoadLE64(stat + kFileStatSizeOffset) : 0;
}

std::array<uint64_t, kVobTypes> VroBytes(uint32_t disc_id) {
    std::array<uint64_t, kVobTypes> sizes{};
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        uint64_t size = 0;
        // A type whose size cannot be had keeps 0, as if it had no data.
        if (AVFS_GetFileSize(disc_id, type, &size)) sizes[TypeIndex(type)] = size;
    }
    return sizes;
}

// Takes the image's version into the slot and rebuilds the VOB tables
// from it when the version rule lets the access through.
Status TakeImage(DiscSlot& slot, RtrIfo& ifo, std::span<const uint8_t> image) {
    const uint16_t vern = ImageVersion(image);
    // The slot takes the version even when the check below refuses the image.
    slot.vobs.set_version(vern);
    if (!CheckVersion(vern, ifo.access == kIfoRead)) return kBadNavData;
    bool without = false;
    if (slot.vobs.Rebuild(image, VroBytes(ifo.disc_id), &without) != kOk) {
        AVFS_LOG(kLogError, "_AVFS_ReadFile() Error : get VOB informations vern %x, mode %x\n", vern, ifo.access);
        return kBadNavData;
    }
    // The call still succeeds; last_error alone tells the caller about this state.
    if (without) ifo.last_error = kVroWithoutNavData;
    return kOk;
}

// True when a file of the disc holds an image the tables can be built from.
bool HoldsUsableImage(uint32_t disc_id, uint32_t file_id, uint64_t size, uint32_t access) {
    if (size == 0 || size > UINT32_MAX) return false;
    std::vector<uint8_t> image;
    try {
        image.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return false;
    }
    AVFS_SeekFile(disc_id, file_id, 0, 0, 0);
    const int got = AVFS_ReadFile(disc_id, file_id, image.data(), static_cast<uint32_t>(size));
    // Back to the start, because the same open file may be handed on for the real read.
    AVFS_SeekFile(disc_id, file_id, 0, 0, 0);
    // A negative answer turns into a huge unsigned value and so fails the comparison too.
    if (static_cast<uint64_t>(got) != size) return false;
    if (IsTestImage(image)) {
        VobSizes sizes;
        return ParseTestRecord(image, sizes) == kOk;
    }
    NavInfo nav;
    return IsNavImage(image) && CheckVersion(ImageVersion(image), access == kIfoRead) &&
           ParseNavInfo(image, nav) == kOk;
}

// Writes an image over a disc file from its start and then sets its exact
// size, so that the file never stands empty.
Status WriteInPlace(uint32_t disc_id, uint32_t file_id, const uint8_t* buffer, uint32_t size, const char* what) {
    AVFS_SeekFile(disc_id, file_id, 0, 0, 0);
    if (AVFS_WriteFile(disc_id, file_id, buffer, size) != static_cast<int>(size)) {
        AVFS_LOG(kLogError, "_AVFS_WriteFile() Error%s\n", what);
        return kShortWrite;
    }
    // Cuts off what a longer earlier image left behind the new one.
    if (!AVFS_SetFileSize(disc_id, file_id, size, 0)) {
        AVFS_LOG(kLogError, "_AVFS_SetFileSize() Error\n");
        return kShortWrite;
    }
    return kOk;
}

}  // namespace

std::unique_ptr<RtrIfo> AVFS_OpenIFO(uint32_t disc_id, uint32_t access, Status* status) {
    Status dummy = kOk;
    Status& st = status ? *status : dummy;
    DiscSlot* slot = MountedSlot(disc_id);
    if (!slot || (access != kIfoRead && access != kIfoWrite)) {
        st = slot ? kBadArgument : kReadOnly;
        return nullptr;
    }
    uint32_t file = 0;
    uint64_t size = 0;
    if (slot->mount_kind == kKindDisc) {
        if (access == kIfoWrite && slot->mode == static_cast<int32_t>(kMountRead)) {
            st = kReadOnly;
            return nullptr;
        }
        if (slot->mode == static_cast<int32_t>(kMountReadWrite)) AVFS_CreateDirectory(disc_id, kRtavDir);
        AVFS_LOG(kLogEntry, "AVFS_OpenIFO(discID = %d, flag = %d)\n", static_cast<int>(disc_id), static_cast<int>(access));
        const uint32_t mode = access == kIfoRead ? kFileRead : kFileWrite;
        const char* opened = kIfoPath;
        if (AVFS_OpenFile(disc_id, kIfoPath, mode, &file) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_OpenFile() Error : ifo file\n");
            opened = kBupPath;
            if (AVFS_OpenFile(disc_id, kBupPath, mode, &file) != kOk) {
                AVFS_LOG(kLogError, "_AVFS_OpenFile() Error : ifo-bup file\n");
                st = kOpenFailed;
                return nullptr;
            }
        } else if (access == kIfoRead && !HoldsUsableImage(disc_id, file, FileBytes(disc_id, kIfoPath), access)) {
            // An IFO left empty or broken by an interrupted save: the BUP
            // still holds the last good image. (A write replaces both.)
            uint32_t bup = 0;
            if (AVFS_OpenFile(disc_id, kBupPath, kFileRead, &bup) == kOk) {
                const bool usable = HoldsUsableImage(disc_id, bup, FileBytes(disc_id, kBupPath), access);
                AVFS_CloseFile(disc_id, bup);
                // The trial open is closed first. The IFO is given up only when the second open
                // works, so a failure here leaves the IFO in use.
                if (usable && AVFS_OpenFile(disc_id, kBupPath, mode, &bup) == kOk) {
                    AVFS_LOG(kLogWarning, "VR_MANGR.IFO unusable, reading VR_MANGR.BUP\n");
                    AVFS_CloseFile(disc_id, file);
                    file = bup;
                    opened = kBupPath;
                }
            }
        }
        uint8_t stat[kFileStatSize] = {};
        // The size must come from the file really opened, since AVFS_ReadIFO demands a buffer of
        // exactly that size.
        if (AVFS_StatFile(disc_id, opened, stat) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_GetFileSize() Error : ifo file\n");
            AVFS_CloseFile(disc_id, file);
            st = kOpenFailed;
            return nullptr;
        }
        size = kiso::bytes::LoadLE64(stat + kFileStatSizeOffset);
    } else {
        const int64_t host = HostFileSize(OfflineImagePath(*slot));
        // A missing offline image opens with size 0 and no error; the read reports it later.
        size = host > 0 ? static_cast<uint64_t>(host) : 0;
    }
    std::unique_ptr<RtrIfo> ifo(new (std::nothrow) RtrIfo);
    if (!ifo) {
        AvfsLogPrintf(kLogAllocFlags, "AVFS_OpenIFO() malloc failed!! dataSize:%d\n", static_cast<int>(sizeof(RtrIfo)));
        // The file id is 0 in an offline slot, where nothing was opened.
        if (file) AVFS_CloseFile(disc_id, file);
        st = kNoMemory;
        return nullptr;
    }
    ifo->disc_id = disc_id;
    ifo->file = file;
    ifo->access = access;
    ifo->size_low = static_cast<uint32_t>(size);
    ifo->size_high = static_cast<uint32_t>(size >> 32);
    AVFS_LOG(kLogSuccess, "AVFS_OpenIFO() Success : pIFO = %p\n", static_cast<void*>(ifo.get()));
    st = kOk;
    return ifo;
}

uint32_t AVFS_ReadIFO(RtrIfo* ifo, uint8_t* buffer, uint32_t size) {
    if (!ifo) return 0;
    DiscSlot* slot = MountedSlot(ifo->disc_id);
    if ((!buffer && size != 0) || !slot) {
        ifo->last_error = kBadArgument;
        return 0;
    }
    const uint32_t disc_id = ifo->disc_id;
    if (slot->mount_kind == kKindOffline) {
        if (!buffer || size < kMinOfflineRead) {
            ifo->last_error = kBadNavData;
            return 0;
        }
        std::vector<uint8_t> image;
        if (ReadHostFile(OfflineImagePath(*slot), image) != kOk) {
            ifo->last_error = kOpenFailed;
            return 0;
        }
        // A buffer shorter than the file gets the front part of the image, and the tables are then
        // built from that part.
        const uint32_t got = static_cast<uint32_t>(std::min<size_t>(image.size(), size));
        std::copy_n(image.begin(), got, buffer);
        // Anything else is passed through as it is, without touching the tables or last_error.
        if (!IsNavImage({buffer, got})) return got;
        if (Status r = TakeImage(*slot, *ifo, {buffer, got}); r != kOk) {
            ifo->last_error = r;
            return 0;
        }
        return got;
    }
    // Taking in an image rebuilds the tables, which must not happen while a VOB is in use.
    if (!slot->vobs.AllIdle()) {
        ifo->last_error = kBusy;
        return 0;
    }
    AVFS_LOG(kLogEntry, "AVFS_ReadIFO(RTRIFO = %p, pBuffer = %p, size = %d)\n", static_cast<void*>(ifo),
             static_cast<void*>(buffer), static_cast<int>(size));
    // An empty IFO is treated as a new one: the tables are emptied, the buffer stays as the caller
    // filled it, and size is returned as if read. If VRO data is there anyway, last_error says so
    // while the call succeeds.
    if (ifo->size() == 0) {
        slot->vobs.RebuildFromTest({});
        AVFS_LOG(kLogInfo, "VR_MANGR.IFO is new file \n");
        const auto vro = VroBytes(disc_id);
        for (uint64_t bytes : vro)
            if (bytes != 0) ifo->last_error = kVroWithoutNavData;
        return size;
    }
    // The size must match exactly: for a file of 4096 bytes, buffers of 4095 and of 8192 are both
    // refused.
    if (ifo->size_high != 0 || size != ifo->size_low) {
        AVFS_LOG(kLogError, "AVFS_ReadIFO() Error : Buffer size must be equal to VR_MANGR.IFO size.\n");
        ifo->last_error = kBadArgument;
        return 0;
    }
    AVFS_SeekFile(disc_id, ifo->file, 0, 0, 0);
    if (AVFS_ReadFile(disc_id, ifo->file, buffer, size) != static_cast<int>(size)) {
        AVFS_LOG(kLogError, "_AVFS_ReadFile() Error\n");
        ifo->last_error = kShortRead;
        return 0;
    }
    const std::span<const uint8_t> image(buffer, size);
    if (IsNavImage(image)) {
        if (Status r = TakeImage(*slot, *ifo, image); r != kOk) {
            ifo->last_error = r;
            return 0;
        }
    } else if (IsTestImage(image)) {
        VobSizes sizes;
        if (ParseTestRecord(image, sizes) != kOk) {
            ifo->last_error = kBadNavData;
            return 0;
        }
        // A test image carries sizes in place of navigation data, so the tables come straight from
        // them and no version check applies.
        slot->vobs.RebuildFromTest(sizes);
    } else {
        AVFS_LOG(kLogError, "AVFS_ReadIFO() Error : not RTR.IFO file\n");
        ifo->last_error = kBadNavData;
        return 0;
    }
    AVFS_LOG(kLogSuccess, "AVFS_ReadIFO() Success : size = %d\n", static_cast<int>(size));
    return size;
}

uint32_t AVFS_WriteIFO(RtrIfo* ifo, const uint8_t* buffer, uint32_t size) {
    if (!ifo) return 0;
    DiscSlot* slot = MountedSlot(ifo->disc_id);
    if (!buffer || size == 0 || !slot) {
        ifo->last_error = kBadArgument;
        return 0;
    }
    const uint32_t disc_id = ifo->disc_id;
    const std::span<const uint8_t> image(buffer, size);
    if (slot->mount_kind == kKindOffline) {
        if (Status r = WriteHostFile(OfflineImagePath(*slot), image); r != kOk) {
            ifo->last_error = kShortWrite;
            return 0;
        }
        const uint16_t vern = ImageVersion(image);
        slot->vobs.set_version(vern);
        // Offline, the file has already been written. An image whose version the rule refuses
        // stays there without rebuilding the tables and still counts as written.
        if (CheckVersion(vern, ifo->access == kIfoRead) && slot->vobs.Rebuild(image, VroBytes(disc_id), nullptr) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_ReadFile() Error : get VOB informations 1.0 or 1.1\n");
            ifo->last_error = kBadNavData;
            return 0;
        }
        return size;
    }
    if (slot->mode == static_cast<int32_t>(kMountRead) || ifo->access == kIfoRead) {
        ifo->last_error = kReadOnly;
        return 0;
    }
    AVFS_LOG(kLogEntry, "AVFS_WriteIFO(RTRIFO = %p, pBuffer = %p, size = %d)\n", static_cast<void*>(ifo),
             static_cast<const void*>(buffer), static_cast<int>(size));
    // A test image is only a request: what gets written is the record made from the slot's tables,
    // and the answer is kTestImageIdSize whatever size was passed.
    if (IsTestImage(image)) {
        const std::vector<uint8_t> record = slot->vobs.TestRecord();
        AVFS_WriteFile(disc_id, ifo->file, record.data(), static_cast<uint32_t>(record.size()));
        return static_cast<uint32_t>(kTestImageIdSize);
    }
    if (!IsNavImage(image)) {
        AVFS_LOG(kLogError, "AVFS_WriteIFO() Error : not VR_MANGR.IFO file\n");
        ifo->last_error = kBadNavData;
        return 0;
    }
    // Done before the disc is touched, so an image that gives no usable tables does not replace
    // the stored one.
    if (Status r = TakeImage(*slot, *ifo, image); r != kOk) {
        ifo->last_error = r;
        return 0;
    }
    if (Status r = WriteInPlace(disc_id, ifo->file, buffer, size, ""); r != kOk) {
        ifo->last_error = r;
        return 0;
    }
    AVFS_LOG(kLogSuccess, "AVFS_WriteIFO() Success : size = %d\n", static_cast<int>(size));
    // A copy that is open is skipped, as the handle's own file was written above. Opened through
    // the IFO, the BUP is left to do; opened through the BUP, the IFO is. The copies are written
    // one after the other, so an interruption hits one while the other is whole.
    for (const char* path : {kIfoPath, kBupPath}) {
        if (OpenFileId(disc_id, path)) continue;
        uint32_t id = 0;
        if (AVFS_OpenFile(disc_id, path, kFileWrite, &id) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_OpenFile() Error : ifo-bup file\n");
            ifo->last_error = kOpenFailed;
            return 0;
        }
        const Status r = WriteInPlace(disc_id, id, buffer, size, " : ifo-bup file");
        // Closed before r is judged, so that a failed write does not leave the file open.
        if (AVFS_CloseFile(disc_id, id) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_CloseFile() Error : ifo-bup file\n");
            ifo->last_error = kCloseFailed;
            return 0;
        }
        if (r != kOk) {
            ifo->last_error = r;
            return 0;
        }
    }
    return size;
}

Status AVFS_CloseIFO(std::unique_ptr<RtrIfo>& ifo) {
    if (!ifo) return kBadArgument;
    DiscSlot* slot = MountedSlot(ifo->disc_id);
    // An offline slot has no disc file open, and without a mounted slot there is none to close, so
    // only the handle goes.
    if (!slot || slot->mount_kind == kKindOffline) {
        ifo.reset();
        return kOk;
    }
    // A busy or failed close keeps the handle, so the caller can call again; it is reset only on
    // success.
    if (AnyAvWriter(ifo->disc_id)) {
        AVFS_LOG(kLogWarning, "AVFS_CloseIFO(RTRIFO = %p) VRO file Busy\n", static_cast<void*>(ifo.get()));
        return kBusy;
    }
    AVFS_LOG(kLogEntry, "AVFS_CloseIFO(RTRIFO = %p)\n", static_cast<void*>(ifo.get()));
    if (AVFS_CloseFile(ifo->disc_id, ifo->file) != kOk) {
        AVFS_LOG(kLogError, "_AVFS_CloseFile() Error : ifo file\n");
        return kHostCloseFailed;
    }
    ifo.reset();
    AVFS_LOG(kLogSuccess, "AVFS_CloseIFO() Success\n");
    return kOk;
}

}  // namespace kiso::avfs

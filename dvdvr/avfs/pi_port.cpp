// The port table: one module per DVD drive the UDF library found (its id
// the drive number, 1 = A:) and module 100 for the hard-disk folder, each
// with the one port type 0.
#include <sys/statvfs.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "dvdvr/avfs/disc_records.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/pi_fsio.h"
#include "dvdvr/avfs/pi_handles.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

constexpr uint32_t kMediaDvdRam = 1, kMediaDvdRom = 4;
constexpr int32_t kLabelSize = 128;
constexpr int32_t kCmdDiscInfo = 0x10000002;
constexpr uint32_t kDriveTypeFixed = 3, kDriveTypeCdRom = 5;
constexpr uint32_t kAttributeDirectory = 0x10;
constexpr size_t kNameSize = 64;

// Asks for the count first and then fills a vector of that size.
std::vector<FsDriveInfo> Drives() {
    AVFS_FindDrives();
    const int n = FS_GetDriveInfo(nullptr, 0);
    if (n <= 0) return {};
    std::vector<FsDriveInfo> drives(static_cast<size_t>(n));
    const int got = FS_GetDriveInfo(drives.data(), static_cast<uint32_t>(n));
    // The second answer may differ from the first, so it is clamped to 0..n: with n = 3, an answer
    // of 2 keeps two entries, 5 keeps three and -1 none.
    drives.resize(static_cast<size_t>(got < 0 ? 0 : got < n ? got : n));
    return drives;
}

bool Listed(const FsDriveInfo& d) { return d.kind == kMediaDvdRam || d.kind == kMediaDvdRom; }

// 1 gives 'A' and 26 gives 'Z'. Anything else, the folder's 100 included, gives '?'.
char LetterOf(uint32_t module_id) {
    return module_id >= 1 && module_id <= 26 ? static_cast<char>('A' + module_id - 1) : '?';
}

// The port's checks of the calls that take a port.
PiResult CheckPortCall(const vr::PortInfo* port) {
    const PiResult r = CheckPort(port);
    // CheckPort answers kPiBadArgument only for a null port, so in these calls a null port reads
    // as a wrong module type.
    return r == kPiBadArgument ? kPiWrongModuleType : r;
}

std::string Volume(const vr::PortInfo& port) { return std::string(1, LetterOf(port.moduleId)) + ":"; }

// The disc record of a drive's medium; a drive no slot has mounted is
// mounted for reading just for the question.
bool DriveDiscInfo(const vr::PortInfo& port, FsDiscInfo& fs, char* name) {
    AVFS_FindDrives();
    // The record only points at the caller's buffer, so this must be set before either query, and
    // the buffer must outlive the use of fs.name.
    fs.name = name;
    const std::string volume = Volume(port);
    if (FS_GetDiscInfo(volume.c_str(), &fs)) return true;
    if (!FS_Mount(volume.c_str(), 1)) return false;
    // The result is kept while the volume is released, so the temporary mount is undone whether or
    // not the query worked.
    const bool ok = FS_GetDiscInfo(volume.c_str(), &fs) != 0;
    FS_Umount(volume.c_str());
    return ok;
}

}  // namespace

}  // namespace kiso::avfs

using namespace kiso::avfs;

namespace kiso::avfs {

int32_t ModuleIdTable(std::span<const FsDriveInfo> drives, int32_t* ids, int32_t count) {
    const int32_t n = static_cast<int32_t>(drives.size());
    // With no drives the folder's id is stored but the count is still 0, so a caller that looks
    // only at the count will not see it.
    if (n == 0) {
        if (ids && count >= 1) ids[0] = static_cast<int32_t>(kFolderModule);
        return 0;
    }
    // Too small a table gets the number of drives found, unlisted kinds included, and nothing is
    // written. With three drives of which one is unlisted, a count of 0 answers 3, but a count of
    // 3 answers 2.
    if (count < n) return n;
    int32_t listed = 0;
    for (const FsDriveInfo& d : drives) {
        if (!Listed(d)) continue;
        // The index moves only for listed drives, so ids are packed: drives 0 and 2 listed give 1
        // and 3 in the first two places. A null table just counts.
        if (ids) ids[listed] = static_cast<int32_t>(d.drive_index + 1);
        ++listed;
    }
    return listed;
}

}  // namespace kiso::avfs

KISO_CAPI int32_t PiPortGetModuleIdTable(uint32_t moduleType, int32_t* ids, int32_t count, int32_t) {
    if (moduleType != vr::kModuleTypeFileSystem) return kPiBadArgument;
    return ModuleIdTable(Drives(), ids, count);
}

// The returned text lives in a per-thread buffer, so it holds until the same thread asks for
// another module's name. Callers must not free it.
KISO_CAPI const char* PiPortGetModuleName(uint32_t moduleType, uint32_t moduleId, int32_t* error, int32_t) {
    if (!error) return nullptr;
    *error = 0;
    if (moduleType != vr::kModuleTypeFileSystem) {
        *error = kPiBadArgument;
        return nullptr;
    }
    if (moduleId == 0) {
        *error = kPiUnknownModule;
        return nullptr;
    }
    // One text per thread: two callers never see each other's.
    thread_local char text[kNameSize];
    const char letter = LetterOf(moduleId);
    // Handled before the drive search, because LetterOf has no letter for module 100. The text
    // carries a fixed C instead.
    if (moduleId == kFolderModule) {
        std::snprintf(text, sizeof text, "%sC", "Fixed Drive : ");
        return text;
    }
    const char* prefix = nullptr;
    // The prefix stays null when no drive matches or its kind is neither of the two, and the name
    // then becomes, for module 4, "Unknown drive :D".
    for (const FsDriveInfo& d : Drives())
        if (d.drive_index + 1 == moduleId)
            prefix = d.kind == kMediaDvdRam ? "DVD-RAM 4.7GB Drive : " : d.kind == kMediaDvdRom ? "DVD-ROM 4.7GB Drive : " : nullptr;
    if (prefix)
        std::snprintf(text, sizeof text, "%s%c", prefix, letter);
    else
        std::snprintf(text, sizeof text, "Unknown drive :%c", letter);
    return text;
}

KISO_CAPI int32_t PiPortGetPortTypeTable(uint32_t moduleType, uint32_t moduleId, int32_t* types, int32_t count,
                                         int32_t) {
    if (moduleType != vr::kModuleTypeFileSystem) return kPiBadArgument;
    if (moduleId == 0) return kPiUnknownModule;
    // The count of 1 is returned even when nothing could be stored, so a null table works as a
    // size query.
    if (types && count > 0) types[0] = 0;
    return 1;
}

KISO_CAPI const char* PiPortGetPortName(uint32_t moduleType, uint32_t moduleId, uint32_t portType, int32_t* error,
                                        int32_t) {
    if (!error) return nullptr;
    if (moduleType != vr::kModuleTypeFileSystem) {
        *error = kPiWrongModuleType;
        return nullptr;
    }
    if (moduleId == 0) {
        *error = kPiUnknownModule;
        return nullptr;
    }
    if (portType != 0) {
        *error = kPiWrongPortType;
        return nullptr;
    }
    *error = 0;
    return "";
}

KISO_CAPI int32_t PiPortGetPortParameters(const vr::PortInfo* port, void* buffer, int32_t size, int32_t, int32_t) {
    if (PiResult r = CheckPortCall(port); r != kPiOk) return r;
    // A null or short buffer is a size query: it answers 128 and writes nothing. Success returns
    // the same 128, so callers cannot tell the two apart by the result.
    if (!buffer || size < kLabelSize) return kLabelSize;
    std::memset(buffer, 0, kLabelSize);
    if (IsFolderPort(*port)) return kLabelSize;  // the host's root has no label
    char name[info::kVolumeNameSize] = {};
    FsDiscInfo fs{};
    if (!DriveDiscInfo(*port, fs, name)) return kPiSystemCall;
    // The copy stops at 128 bytes. The buffer was zeroed, so a shorter label ends in zeros, but
    // one that fills all 128 has no terminator.
    std::memcpy(buffer, name, strnlen(name, kLabelSize));
    return kLabelSize;
}

KISO_CAPI int32_t PiPortSetPortParameters(const vr::PortInfo* port, const void* label, int32_t size, int32_t) {
    if (PiResult r = CheckPortCall(port); r != kPiOk) return r;
    // The arguments are still checked, so a bad label or size gets its own code rather than the
    // fixed failure below.
    if (!label || size < 1 || size > kLabelSize) return kPiBadArgument;
    // The UDF library offers no call that renames a volume.
    return kPiSystemCall;
}

KISO_CAPI int32_t PiPortEditPortParameters(const vr::PortInfo*, void*, int32_t, int32_t, int32_t) {
    return kPiNotSupported;
}

KISO_CAPI int32_t PiPortExtraCommand(const vr::PortInfo* port, int32_t command, void* in, void* out) {
    // Tested ahead of CheckPortCall, which would turn a null port into kPiWrongModuleType.
    if (!port) return kPiBadArgument;
    if (PiResult r = CheckPortCall(port); r != kPiOk) return r;
    // Here the third argument is the output and the fourth its size.
    auto* target = static_cast<uint8_t*>(in);
    if (command == kCmdDiscInfo) {
        if (!target) return kPiBadArgument;
        char name[info::kVolumeNameSize] = {};
        FsDiscInfo fs{};
        // The folder has no disc record, and a drive whose medium cannot be read gets the same
        // kPiBadArgument.
        if (IsFolderPort(*port) || !DriveDiscInfo(*port, fs, name)) return kPiBadArgument;
        // Ends the name inside its buffer even if the library filled it completely.
        name[sizeof name - 1] = 0;
        WriteDiscInfo(target, fs, name, false, 0, 0, 0);
        return kPiOk;
    }
    const auto* size = static_cast<const uint32_t*>(out);
    if (!target || !size || *size < 16) return 24;
    using kiso::bytes::StoreLE32;
    const bool folder = IsFolderPort(*port);
    StoreLE32(target, folder ? kDriveTypeFixed : kDriveTypeCdRom);
    StoreLE32(target + 4, kAttributeDirectory);
    uint64_t total = 0, free = 0;
    bool known = false;
    if (folder) {
        struct statvfs st {};
        if (::statvfs("/", &st) == 0) {
            // The block count is widened before the multiplication, since a product of 32-bit
            // values would wrap at 4 GiB. f_blocks and f_bavail are both counted in units of
            // f_frsize.
            total = uint64_t{st.f_blocks} * st.f_frsize;
            free = uint64_t{st.f_bavail} * st.f_frsize;
            known = true;
        }
    } else {
        char name[info::kVolumeNameSize] = {};
        FsDiscInfo fs{};
        if (DriveDiscInfo(*port, fs, name)) {
            total = uint64_t{fs.partition_blocks} * fs.block_size;
            free = uint64_t{fs.free_blocks} * fs.block_size;
            known = true;
        }
    }
    // When the sizes could not be found, bytes 8 to 23 keep what the caller had there.
    if (known) {
        // Each size is stored high half first, though each half is little-endian, so it cannot be
        // read as one 64-bit number. For 2295104 blocks of 2048 bytes, 4700372992 in all, the high
        // half is 1 and the low half 405405696.
        StoreLE32(target + 8, static_cast<uint32_t>(total >> 32));
        StoreLE32(target + 12, static_cast<uint32_t>(total));
        StoreLE32(target + 16, static_cast<uint32_t>(free >> 32));
        StoreLE32(target + 20, static_cast<uint32_t>(free));
    }
    return 24;
}

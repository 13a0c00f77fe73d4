/*
 * Mounts drives into a process-wide array of disc slots and passes file work on to the UDF
 * library. A caller first mounts to get a disc id, which is the slot's index plus one, then opens
 * a path to get a file id, and reads, writes or seeks with that pair. One process-wide mutex
 * covers claiming and freeing slots and the drive search, and each slot has another for its
 * open-file table; where both are held here, the process-wide one is taken first. A slot's atomic
 * mode tells whether it is in use and is tested without either lock.
 */
#include "dvdvr/avfs/disc_slots.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/folder_backend.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "kiso/byte_order.h"

namespace kiso::avfs {

namespace {

bool EnsureDrivesFound();

// What is process-wide besides the slots themselves.
struct SlotSet {
    std::mutex mu;  // mounting and unmounting
    std::array<DiscSlot, kSlotCount> slots;
    // Counts the slots in use. At 0 the next claim resets every slot before it picks one.
    uint32_t mounted = 0;
    bool drives_found = false;
};

SlotSet& Slots() {
    static SlotSet set;
    return set;
}

constexpr uint32_t kFsOpenRead = 1, kFsOpenWrite = 2, kFsOpenAvStream = 0x100;

bool DriveListed(char letter) {
    const int n = FS_GetDriveInfo(nullptr, 0);
    if (n <= 0) return false;
    std::vector<FsDriveInfo> drives(static_cast<size_t>(n));
    // The list can change between the two calls, so the loop goes no further than both the second
    // answer and the buffer allow.
    const int got = FS_GetDriveInfo(drives.data(), static_cast<uint32_t>(n));
    // Drive indexes count from A, so D matches index 3.
    for (int i = 0; i < std::min(got, n); ++i)
        if (drives[static_cast<size_t>(i)].drive_index == static_cast<uint32_t>(letter - 'A')) return true;
    return false;
}

// Drops the table entries without closing their files, so it is meant for the moment when no slot
// is mounted. Callers hold the process-wide mutex.
void ResetSlot(DiscSlot& s) {
    s.mode = kSlotFree;
    s.files.clear();
    s.stream_counter = 0;
}

}  // namespace

// The texts also serve as keys: AVFS_Terminate finds open VRO files by comparing them exactly with
// the names given to AVFS_OpenFile.
const char* FileTypePath(uint32_t type) {
    switch (type) {
        case kTypeIfo: return kIfoPath;
        case kTypeMovie: return "\\DVD_RTAV\\VR_MOVIE.VRO";
        case kTypeStill: return "\\DVD_RTAV\\VR_STILL.VRO";
        case kTypeAudio: return "\\DVD_RTAV\\VR_AUDIO.VRO";
        default: return nullptr;
    }
}

DiscSlot* SlotOf(uint32_t disc_id) {
    if (disc_id < 1 || disc_id > kSlotCount) return nullptr;
    return &Slots().slots[disc_id - 1];
}

// The answer holds for the moment of the test, since another thread may free the slot afterwards.
DiscSlot* MountedSlot(uint32_t disc_id) {
    DiscSlot* s = SlotOf(disc_id);
    return s && s->mode != kSlotFree ? s : nullptr;
}

Status AVFS_Initalize(const char* drive, uint32_t mode, uint32_t* disc_id, const char* offline_folder) {
    // Mode 0x40000003 splits into access 3 here and the offline flag, which is tested after the
    // mount.
    const uint32_t access_mode = mode & 0xFF;
    if (!drive || !drive[0] || !disc_id || (access_mode != kMountRead && access_mode != kMountReadWrite))
        return kBadArgument;
    // Clearing bit 0x20 turns a lower-case letter into upper case: d (0x64) becomes D (0x44). The
    // range check then drops whatever is not a letter.
    const char letter = static_cast<char>(drive[0] & ~0x20);
    if (letter < 'A' || letter > 'Z') return kBadArgument;
    const uint32_t fs_access = access_mode == kMountRead ? 1 : 2;

    SlotSet& set = Slots();
    std::unique_lock lock(set.mu);
    if (set.mounted == 0)
        for (DiscSlot& s : set.slots) ResetSlot(s);
    uint32_t id = 0;
    // Takes the lowest free slot; id 0 means that none was found.
    for (uint32_t i = 0; i < kSlotCount && !id; ++i)
        if (set.slots[i].mode == kSlotFree) id = i + 1;
    if (!id) return kBusy;
    DiscSlot& s = set.slots[id - 1];
    s.vobs.Reset();
    PrepareThumbnails(s, kThumbPrepareDisc);

    // The slot's mode is still free here, so a failure up to the mode store needs nothing undone
    // but the mount itself.
    if (!EnsureDrivesFound()) return kNoDrive;
    const std::string volume = std::string(1, letter) + ":";
    if (!FS_Mount(volume.c_str(), fs_access)) return ConvertDriveError(FS_GetLastError(volume.c_str()));
    if (!DriveListed(letter)) {
        FS_Umount(volume.c_str());
        return kNoDrive;
    }
    {
        std::lock_guard fl(s.files_mu);
        s.drive = std::string(1, letter);
        s.files.clear();
        s.stream_counter = 0;
    }
    s.mode = static_cast<int32_t>(access_mode);
    ++set.mounted;
    s.offline_folder = offline_folder ? offline_folder : "";
    s.mount_kind = kKindDisc;
    *disc_id = id;
    if (mode & kMountOffline) {
        s.mount_kind = kKindOffline;
        // AVFS_Terminate locks this same mutex, which is not recursive, so it must be released
        // before the failure path below. The slot is already claimed, so no other mount can take
        // it meanwhile.
        lock.unlock();
        // A copy that fails the comparison undoes the whole mount, and the caller gets the
        // comparison's status with disc id 0.
        if (Status r = CompareOfflineCopy(id, s.offline_folder); r != kOk) {
            AVFS_Terminate(id);
            *disc_id = 0;
            return r;
        }
    }
    return kOk;
}

Status AVFS_Terminate(uint32_t disc_id) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s) return kBadArgument;
    if (s->mode != kSlotFree && s->mount_kind == kKindFolder) return FolderUnmount(disc_id);
    // The VRO files are closed before the process-wide lock is taken. If one fails to close, the
    // slot stays mounted and the caller can try again.
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        const uint32_t id = OpenFileId(disc_id, FileTypePath(type));
        if (id && AVFS_CloseFile(disc_id, id) != kOk) {
            AVFS_LOG(kLogError, "_AVFS_CloseFile() Error : vro file %d\n", static_cast<int>(type - 1));
            return kHostCloseFailed;
        }
    }
    SlotSet& set = Slots();
    std::lock_guard lock(set.mu);
    // Tested again under the lock, because another thread may have freed the slot since the first
    // look; without this the mounted count could drop twice.
    if (s->mode == kSlotFree) return kHostCloseFailed;
    s->vobs.set_version(0);
    // Runs while the slot still counts as mounted and before its files are closed and the volume
    // is let go.
    SaveThumbnails(*s, disc_id);
    const std::string volume = s->Volume();
    {
        std::lock_guard fl(s->files_mu);
        // Closes whatever is still in the table, such as the IFO, without looking at the results.
        for (OpenFile& f : s->files) FS_Close(f.file);
        s->files.clear();
    }
    // The slot is given up before the unmount is tried, so it is free again even when
    // kUnmountFailed comes back.
    s->mode = kSlotFree;
    --set.mounted;
    return FS_Umount(volume.c_str()) ? kOk : kUnmountFailed;
}

// Claims a slot without calling the UDF library. The disc_id pointer is not checked and must not
// be null.
Status AVFS_TakeSlot(uint32_t access_mode, uint32_t* disc_id) {
    SlotSet& set = Slots();
    std::lock_guard lock(set.mu);
    if (set.mounted == 0)
        for (DiscSlot& s : set.slots) ResetSlot(s);
    for (uint32_t i = 0; i < kSlotCount; ++i) {
        DiscSlot& s = set.slots[i];
        if (s.mode != kSlotFree) continue;
        s.vobs.Reset();
        s.mount_kind = kKindFolder;
        s.offline_folder.clear();
        {
            std::lock_guard fl(s.files_mu);
            s.files.clear();
            s.folder = FolderState{};
            s.stream_counter = 0;
        }
        // Set after the other fields, so MountedSlot does not hand out the slot half prepared.
        s.mode = static_cast<int32_t>(access_mode);
        ++set.mounted;
        *disc_id = i + 1;
        return kOk;
    }
    return kBusy;
}

void AVFS_ReleaseSlot(uint32_t disc_id) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s) return;
    SlotSet& set = Slots();
    std::lock_guard lock(set.mu);
    // A second release does nothing, which keeps the mounted count right. The file table is left
    // alone here; the next claim clears it.
    if (s->mode == kSlotFree) return;
    s->mode = kSlotFree;
    --set.mounted;
}

void AVFS_TerminateAll() {
    for (uint32_t id = 1; id <= kSlotCount; ++id) {
        if (!MountedSlot(id)) continue;
        AVFS_LOG(kLogInfo, "Start Dll detach process discID = %d\n", static_cast<int>(id));
        // A slot that fails to unmount is logged and the loop goes on to the next one.
        const Status r = AVFS_Terminate(id);
        if (r == kOk)
            AVFS_LOG(kLogInfo, "_AVFS_Terminate success !! disc ID = %d\n", static_cast<int>(id));
        else
            AVFS_LOG(kLogError, "_AVFS_Terminate failed !! disc ID = %d, error code = %8x\n", static_cast<int>(id), r);
    }
}

namespace {
// The caller must hold the process-wide mutex. The library is initialized once until
// AVFS_ForgetDrives clears the flag, even if it found no drive, but the drive count is asked
// afresh on each call.
bool EnsureDrivesFound() {
    SlotSet& set = Slots();
    if (!set.drives_found) {
        FS_Initialize();
        set.drives_found = true;
    }
    return FS_GetDriveInfo(nullptr, 0) > 0;
}
}  // namespace

bool AVFS_FindDrives() {
    std::lock_guard lock(Slots().mu);
    return EnsureDrivesFound();
}

bool AVFS_AnyMounted() {
    std::lock_guard lock(Slots().mu);
    return Slots().mounted != 0;
}

void AVFS_ForgetDrives() {
    std::lock_guard lock(Slots().mu);
    Slots().drives_found = false;
}

Status AVFS_GetDiscInfo(uint32_t disc_id, uint32_t rate_kbps, FsDiscInfo* out) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s || !out) return kBadArgument;
    if (s->mode == kSlotFree) return kOpenFailed;
    // The rate travels to the library inside the same record that brings the answer back, so it
    // must be set before the call.
    out->rate_kbps = rate_kbps;
    return FS_GetDiscInfo(s->Volume().c_str(), out) ? kOk : kNotFound;
}

Status AVFS_ControlDisc(const char* drive, uint32_t command) {
    if (!drive || !drive[0]) return kBadArgument;
    const char letter = static_cast<char>(drive[0] & ~0x20);
    SlotSet& set = Slots();
    std::lock_guard lock(set.mu);
    // This test comes before the command check: an unknown command gives kBusy on a mounted drive,
    // and kOk with nothing done on another.
    for (const DiscSlot& s : set.slots)
        if (s.mode != kSlotFree && !s.drive.empty() && s.drive[0] == letter) return kBusy;
    if (command < 1 || command > 3) return kOk;
    if (!set.drives_found) {
        FS_Initialize();
        set.drives_found = true;
    }
    const std::string volume = std::string(1, letter) + ":";
    return FS_ControlDisc(volume.c_str(), command) ? kOk : kNotFound;
}

Status AVFS_OpenFile(uint32_t disc_id, const char* path, uint32_t mode, uint32_t* file_id) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s || !path || !file_id) return kBadArgument;
    if (s->mode == kSlotFree) return kOpenFailed;
    uint32_t fs_mode = 0;
    // The stream flag is taken off for the choice and added back as its own bit, so 0x80000001
    // opens with 0x101. Both write modes open alike.
    switch (mode & ~kFileStream) {
        case kFileRead: fs_mode = kFsOpenRead; break;
        case kFileWrite:
        case kFileReadWrite: fs_mode = kFsOpenWrite; break;
        default: return kBadArgument;
    }
    if (mode & kFileStream) fs_mode |= kFsOpenAvStream;
    // Opening happens outside the table lock, which is then held just long enough to add the
    // entry.
    FsFile* f = FS_Open(s->Path(path).c_str(), fs_mode);
    if (!f) return kOpenFailed;
    std::lock_guard l(s->files_mu);
    OpenFile e;
    e.name = path;
    // New entries go to the end and removal keeps the order, so the last id is the highest and one
    // more is free. With 1, 2, 3 open, closing 2 makes the next id 4, while closing 3 makes it 3
    // again.
    e.id = s->files.empty() ? 1 : s->files.back().id + 1;
    e.file = f;
    e.mode = mode;
    s->files.push_back(std::move(e));
    *file_id = s->files.back().id;
    return kOk;
}

Status AVFS_CloseFile(uint32_t disc_id, uint32_t file_id) {
    DiscSlot* s = MountedSlot(disc_id);
    // Tells a bad disc id from a valid slot that is not mounted.
    if (!s) return SlotOf(disc_id) ? kOpenFailed : kBadArgument;
    std::lock_guard l(s->files_mu);
    auto e = std::find_if(s->files.begin(), s->files.end(), [&](const OpenFile& f) { return f.id == file_id; });
    // When the library cannot close the file, its entry stays in the table and the id remains
    // valid for another try.
    if (e == s->files.end() || !FS_Close(e->file)) return kCloseFailed;
    s->files.erase(e);
    return kOk;
}

Status AVFS_RemoveFile(uint32_t disc_id, const char* path) {
    DiscSlot* s = MountedSlot(disc_id);
    // A null path gives kBadArgument even when the slot is free.
    if (!s || !path) return SlotOf(disc_id) && path ? kOpenFailed : kBadArgument;
    return FS_FileRemove(s->Path(path).c_str()) ? kOk : kRemoveFailed;
}

Status AVFS_RenameFile(uint32_t disc_id, const char* old_path, const char* new_path) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s || !old_path || !new_path) return SlotOf(disc_id) && old_path && new_path ? kOpenFailed : kBadArgument;
    return FS_FileRename(s->Path(old_path).c_str(), s->Path(new_path).c_str()) ? kOk : kRemoveFailed;
}

Status AVFS_CreateDirectory(uint32_t disc_id, const char* path) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s || !path) return SlotOf(disc_id) && path ? kOpenFailed : kBadArgument;
    return FS_CreateDirectory(s->Path(path).c_str()) ? kOk : kTableFull;
}

// An id with no open file gives 0 without reaching the library; the read, write, tell and size
// calls below do the same.
int AVFS_SeekFile(uint32_t disc_id, uint32_t file_id, uint32_t low, int32_t high, uint32_t origin) {
    FsFile* f = FileOf(disc_id, file_id);
    return f ? FS_FileSeek(f, low, high, origin) : 0;
}

int AVFS_ReadFile(uint32_t disc_id, uint32_t file_id, void* buffer, uint32_t bytes) {
    FsFile* f = FileOf(disc_id, file_id);
    return f ? FS_FileRead(f, buffer, bytes) : 0;
}

int AVFS_WriteFile(uint32_t disc_id, uint32_t file_id, const void* buffer, uint32_t bytes) {
    FsFile* f = FileOf(disc_id, file_id);
    return f ? FS_FileWrite(f, buffer, bytes) : 0;
}

int AVFS_TellFile(uint32_t disc_id, uint32_t file_id, uint64_t* position) {
    FsFile* f = FileOf(disc_id, file_id);
    return f ? FS_FileTell(f, position) : 0;
}

// The lock covers just the search. Callers use the pointer after it is released, so the file must
// not be closed until their call is done.
FsFile* FileOf(uint32_t disc_id, uint32_t file_id) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s) return nullptr;
    std::lock_guard l(s->files_mu);
    for (const OpenFile& f : s->files)
        if (f.id == file_id) return f.file;
    return nullptr;
}

int AVFS_SetFileSize(uint32_t disc_id, uint32_t file_id, uint32_t low, uint32_t high) {
    FsFile* f = FileOf(disc_id, file_id);
    return f ? FS_FileSetSize(f, low, high) : 0;
}

// Names must match exactly, and the earliest entry wins when a path is open twice. Ids start at 1,
// so 0 can stand for not open.
uint32_t OpenFileId(uint32_t disc_id, const char* path) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s || !path) return 0;
    std::lock_guard l(s->files_mu);
    for (const OpenFile& f : s->files)
        if (f.name == path) return f.id;
    return 0;
}

bool AnyAvWriter(uint32_t disc_id) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s) return false;
    std::lock_guard l(s->files_mu);
    return std::any_of(s->files.begin(), s->files.end(),
                       [](const OpenFile& f) { return (f.stream_state & kWriteTicket) != 0; });
}

namespace {

// Stats a path through the file already open under that name, or opens
// it for the call.
Status StatPath(uint32_t disc_id, const char* path, uint32_t open_mode, uint8_t* stat48) {
    if (!MountedSlot(disc_id)) return kReadOnly;
    // An entry already in the table is used as it is and stays open, whatever mode it was opened
    // with.
    if (uint32_t id = OpenFileId(disc_id, path)) {
        FsFile* f = FileOf(disc_id, id);
        return f && FS_FileStat(f, stat48) ? kOk : kReadOnly;
    }
    uint32_t id = 0;
    if (AVFS_OpenFile(disc_id, path, open_mode, &id) != kOk) return kHostOpenFailed;
    FsFile* f = FileOf(disc_id, id);
    // The result is kept until the close below, so the file opened for this call is closed whether
    // or not the stat worked. A failed close then outranks it.
    const bool ok = f && FS_FileStat(f, stat48);
    if (AVFS_CloseFile(disc_id, id) != kOk) return kHostCloseFailed;
    return ok ? kOk : kReadOnly;
}

}  // namespace

int AVFS_GetFileSize(uint32_t disc_id, uint32_t type, uint64_t* size) {
    const char* path = FileTypePath(type);
    if (!path || !size) return 0;
    uint8_t stat[kFileStatSize] = {};
    // A VRO that has to be opened for this is opened as a stream file, the IFO as a plain one.
    if (StatPath(disc_id, path, type == kTypeIfo ? kFileRead : (kFileRead | kFileStream), stat) != kOk) return 0;
    *size = kiso::bytes::LoadLE64(stat + kFileStatSizeOffset);
    return 1;
}

// The buffer must have room for kFileStatSize bytes.
Status AVFS_StatFile(uint32_t disc_id, const char* path, uint8_t* stat48) {
    if (!path || !stat48) return kBadArgument;
    return StatPath(disc_id, path, kFileRead, stat48);
}

}  // namespace kiso::avfs

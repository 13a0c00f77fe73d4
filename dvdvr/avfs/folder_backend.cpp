/*
 * Presents a host folder holding a DVD-VR file set as a mounted medium, so that it can be opened,
 * read, written and erased through a disc slot. A mount cleans the folder text, takes a slot and,
 * unless told to skip the checks, compares the sizes noted in the work file with what the folder
 * holds now. Writing navigation data renews those notes, so the next mount finds them in step. The
 * choice between the IFO and its copy is made in one helper, which the size and content reads
 * share. Open VRO files sit in the slot's table, changed under files_mu, and keep their locks
 * until they are closed, erased or unmounted.
 */
#include "dvdvr/avfs/folder_backend.h"
#include "dvdvr/avfs/folder_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "dvdvr/avfs/slot_thumbnails.h"
#include "kiso/byte_order.h"
#include "platform/io/full_io.h"
#include "platform/registry/registry.h"

namespace kiso::avfs {

namespace {

constexpr Status kWriteProtected = 0xC0000032;
constexpr char kFolderIfo[] = "/DVD_RTAV/VR_MANGR.IFO";
constexpr char kFolderBup[] = "/DVD_RTAV/VR_MANGR.BUP";
constexpr char kFolderRtav[] = "/DVD_RTAV";
constexpr uint8_t kPackHeader[4] = {0x00, 0x00, 0x01, 0xBA};
constexpr char kNavId[] = "DVD_RTR_VMG0";
// Equals 1048576 bytes; UsableImage rejects a larger file by its size before reading it into
// memory.
constexpr int64_t kMaxImageBytes = 1 << 20;  // the largest image the patch library takes

// File systems a folder cannot be recorded on: those of other machines.
constexpr unsigned long kNetworkFs[] = {
    0x6969,      // NFS
    0x517B,      // SMB
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x564C,      // NCP
    0x01021997,  // 9P
    0x5346414F,  // AFS
    0x00C36400,  // Ceph
    0x73757245,  // Coda
};

// A folder text the back-end takes: absolute, no "." or ".." component,
// short enough for every name below it; the trailing "/" goes.
bool NormaliseFolder(const std::string& text, std::string& root) {
    // Both the empty text and a relative path end here, before text[0] or the component loop can
    // go wrong.
    if (text.empty() || text[0] != '/' || text.size() > kMaxFolderText) return false;
    size_t pos = 0;
    while (pos < text.size()) {
        // For "/video//dvd/" the parts are "", "video", "", "dvd" and ""; empty parts pass, and
        // only "." and ".." are refused.
        size_t next = text.find('/', pos);
        if (next == std::string::npos) next = text.size();
        const std::string part = text.substr(pos, next - pos);
        if (part == "." || part == "..") return false;
        pos = next + 1;
    }
    // "/video/" becomes "/video" and "/" becomes the empty string. File names are appended with
    // their own leading "/", so an empty root still gives "/DVD_RTAV/...".
    root = text;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return true;
}

// A medium a folder may be written on: not read-only and not a network
// file system. A folder that cannot be asked is judged later, when its
// files are made.
bool WritableMedium(const std::string& root) {
    // NormaliseFolder turns the file system's root into an empty text, which the calls below would
    // not accept as a path.
    const std::string at = root.empty() ? "/" : root;
    struct statvfs vs {};
    if (::statvfs(at.c_str(), &vs) == 0 && (vs.f_flag & ST_RDONLY)) return false;
    struct statfs fs {};
    if (::statfs(at.c_str(), &fs) != 0) return true;
    // f_type may be a signed type, so a value with its top bit set, such as 0xFF534D42, can arrive
    // sign-extended. Keeping the low 32 bits lets it match the table.
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFUL;
    return std::find(std::begin(kNetworkFs), std::end(kNetworkFs), type) == std::end(kNetworkFs);
}

// A navigation image a folder's tables can be built from.
bool UsableImage(const std::string& path) {
    // HostFileSize is asked first so that an empty or oversized file costs no read. Passing the
    // size test is not enough: the contents must also be recognised and parsed.
    const int64_t size = HostFileSize(path);
    if (size <= 0 || size > kMaxImageBytes) return false;
    std::vector<uint8_t> image;
    if (ReadHostFile(path, image) != kOk || image.empty()) return false;
    NavInfo nav;
    return IsNavImage(image) && ParseNavInfo(image, nav) == kOk;
}

// The file the navigation data is read from: VR_MANGR.IFO, or its copy when
// the IFO is missing, empty or broken (a save cut short) and the copy holds
// a usable image. Empty when neither exists.
std::string IfoSource(const std::string& root) {
    const std::string ifo = root + kFolderIfo, bup = root + kFolderBup;
    if (UsableImage(ifo)) return ifo;
    if (UsableImage(bup)) return bup;
    // With no usable image the IFO is still named if it exists, so that a reader reports bad data
    // instead of an absent file. A broken BUP alone yields the empty string.
    return IsRegularFile(ifo) ? ifo : std::string{};
}

// Reads the work file; true when all 14796 bytes came.
bool ReadWorkFile(const std::string& root, std::vector<uint8_t>& work) {
    // The buffer is sized even when the open fails, so callers may index it, but its contents
    // count only on a true result. A longer file also passes, with just its first kWorkFileSize
    // bytes read.
    kiso::io::UniqueFd fd(::open((root + kWorkFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    work.assign(kWorkFileSize, 0);
    return fd && kiso::io::ReadFull(fd.get(), work.data(), work.size());
}

uint32_t SectorsOfFd(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return 0;
    // A trailing partial sector is dropped, so 5000 bytes count as 2 sectors. The result is capped
    // at kSizeMask before it is narrowed to 32 bits.
    return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size) / kSectorBytes, kSizeMask));
}

void CloseAll(DiscSlot& s) {
    // Dropping the table entries closes their descriptors, which also gives up the file locks.
    std::lock_guard l(s.files_mu);
    s.folder.files.clear();
}

// Builds the VOB tables from an image: the last VOB of a kind ends at the
// VRO size the thumbnail file recorded, else at the present size.
Status ParseIntoTables(DiscSlot& s, std::span<const uint8_t> image) {
    std::array<uint64_t, kVobTypes> vro{};
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) {
        const int k = TypeIndex(type);
        // Sizes are held in sectors but Rebuild is given bytes: 1000 recorded sectors become
        // 2048000. The recorded size is preferred only when the thumbnail header carries its
        // magic.
        vro[k] = (s.thumb_header.magic == kThumbMagic ? s.thumb_header.vro_sectors[k]
                                                      : FolderKindSectors(s.folder.root, type)) *
                 uint64_t{kSectorBytes};
    }
    bool without = false;
    if (!IsNavImage(image) || s.vobs.Rebuild(image, vro, &without) != kOk) return kBadNavData;
    // kVroWithoutNavData is a notice, not a failure: the tables have been built, and both callers
    // go on with them.
    return without ? kVroWithoutNavData : kOk;
}

// Creates "DVD_RTAV" and a new work file.
Status CreateTree(const std::string& root) {
    // An existing DVD_RTAV is accepted. Only the tag is set in the new work file; its two size
    // words stay zero, which matches a folder without navigation data or VRO files.
    if (::mkdir((root + kFolderRtav).c_str(), 0755) != 0 && errno != EEXIST) return kEraseFailed;
    std::vector<uint8_t> work(kWorkFileSize, 0);
    kiso::bytes::StoreLE32(&work[kWorkTagOffset], kWorkFileTag);
    if (!kiso::io::WriteFileWhole(root + kWorkFileName, O_TRUNC | O_NOFOLLOW, 0644, work.data(), work.size()))
        return kEraseFailed;
    return kOk;
}

std::vector<std::string> KindFiles(const std::string& root, uint32_t type);

// The work-file checks of a mount: the folder is as this back-end left it,
// and no other program holds its VRO files (which stay open, locked).
Status CheckFolder(uint32_t disc_id, const std::string& root) {
    std::vector<uint8_t> work;
    // The read must come first, since the later terms use its bytes. A changed navigation-data
    // size or VRO sector total, for instance after a file was copied in or cut short, fails the
    // mount.
    if (!ReadWorkFile(root, work) || kiso::bytes::LoadLE32(&work[kWorkTagOffset]) != kWorkFileTag ||
        kiso::bytes::LoadLE32(&work[kWorkIfoOffset]) != FolderIfoBytes(root) ||
        kiso::bytes::LoadLE32(&work[kWorkVobsOffset]) != FolderVroSectors(root)) {
        AVFS_LOG(kLogError, "_AVFS_Initalize() Error : %s is not consistent\n", kWorkFileName);
        return kEraseFailed;
    }
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type)
        for (const std::string& name : KindFiles(root, type)) {
            // The ids are not kept here; the entries stay in the slot's table. If a later file is
            // busy, FolderMount closes those already opened.
            uint32_t id = 0;
            if (FolderOpenFile(disc_id, name, kFileRead, &id) != kOk) return kBusy;
        }
    return kOk;
}

bool BeginsWith(const std::string& path, const void* head, size_t n) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // A file shorter than n bytes does not match, because the read has to be complete.
    std::vector<uint8_t> got(n);
    const bool ok = kiso::io::ReadFull(fd, got.data(), n) && std::memcmp(got.data(), head, n) == 0;
    ::close(fd);
    return ok;
}

// The VRO files of a kind that exist: the single file, or parts 01.. up
// to the first missing one.
std::vector<std::string> KindFiles(const std::string& root, uint32_t type) {
    std::vector<std::string> out;
    // A single file hides any numbered parts, even when it is empty.
    if (IsRegularFile(root + FolderVroName(type, 0))) {
        out.push_back(FolderVroName(type, 0));
        return out;
    }
    // With parts 01, 02 and 04 present the result is 01 and 02; a gap ends the list, and so does
    // kMaxPart.
    for (uint32_t part = 1; part <= kMaxPart && IsRegularFile(root + FolderVroName(type, part)); ++part)
        out.push_back(FolderVroName(type, part));
    return out;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    // lstat describes a link itself, so a link to a regular file is not accepted. This agrees with
    // the O_NOFOLLOW used by the opens here.
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

DiscSlot* FolderSlot(uint32_t disc_id) {
    DiscSlot* s = MountedSlot(disc_id);
    return s && s->mount_kind == kKindFolder ? s : nullptr;
}

std::string DefaultFolder() {
    reg::Key key;
    std::string value;
    if (reg::Key::Open(reg::Root::LocalMachine, "Software\\kiso\\qelAvfs", key) == reg::kOk &&
        key.QueryString("FolderPath", value) == reg::kOk)
        return value;
    // A missing key and a missing value look the same to the caller: an empty text, which
    // FolderMount treats as no folder chosen.
    return {};
}

std::string FolderVroName(uint32_t type, uint32_t part) {
    const char* kind = VroName(type);
    if (!kind) return {};
    const std::string name = std::string(kFolderRtav) + "/" + kind;
    // Type kTypeMovie with part 3 gives "/DVD_RTAV/VR_MOVIE.VRO03"; part 0 gives the name without
    // digits. An unknown type gives an empty string.
    return part != 0 ? PieceName(name.c_str(), part) : name;
}

uint64_t FolderKindSectors(const std::string& root, uint32_t type) {
    uint64_t sectors = 0;
    for (const std::string& name : KindFiles(root, type)) {
        const int64_t bytes = HostFileSize(root + name);
        // Each part is rounded down by itself: two parts of 3072 bytes give 1 + 1 = 2 sectors, not
        // 3. Missing or empty files add nothing.
        if (bytes > 0) sectors += static_cast<uint64_t>(bytes) / kSectorBytes;
    }
    return sectors;
}

uint64_t FolderVroSectors(const std::string& root) {
    uint64_t sectors = 0;
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type) sectors += FolderKindSectors(root, type);
    return sectors;
}

// Measures the file that IfoSource picks, so the size may be that of the BUP. FolderReadIfo picks
// the same way, and CheckFolder compares this value with the work file.
uint32_t FolderIfoBytes(const std::string& root) {
    const std::string source = IfoSource(root);
    const int64_t bytes = source.empty() ? -1 : HostFileSize(source);
    return bytes > 0 ? static_cast<uint32_t>(std::min<int64_t>(bytes, UINT32_MAX)) : 0;
}

// Gives the raw bytes without touching a slot or its VOB tables, unlike FolderReadIfo.
Status FolderImage(const std::string& root, std::vector<uint8_t>& image) {
    const std::string source = IfoSource(root);
    return source.empty() ? kHostOpenFailed : ReadHostFile(source, image);
}

std::string FolderRoot(uint32_t disc_id) {
    DiscSlot* s = FolderSlot(disc_id);
    return s ? s->folder.root : std::string{};
}

Status FolderOpenFile(uint32_t disc_id, const std::string& name, uint32_t mode, uint32_t* file_id) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s || !file_id) return kBadArgument;
    if (s->mode == kSlotFree || s->mount_kind != kKindFolder) return kOpenFailed;
    // The access of the descriptor follows the mount, not the requested mode: on a read-write
    // mount even a kFileRead open gets O_RDWR. The mode decides only whether a missing file may be
    // created.
    const bool writable = s->mode == static_cast<int32_t>(kMountReadWrite);
    int flags = (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC;
    if (mode != kFileRead) flags |= O_CREAT;
    kiso::io::UniqueFd fd(::open((s->folder.root + name).c_str(), flags, 0644));
    struct stat st {};
    // The type is checked on the open descriptor, so it concerns the very file that is kept.
    // LOCK_NB makes a file locked elsewhere fail at once instead of blocking the caller.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        AVFS_LOG(kLogError, "_AVFS_OpenFile() Error : %s\n", name.c_str());
        return kOpenFailed;
    }
    // The table is locked only after the file is open and locked, so a failed open leaves no entry
    // and uses up no id.
    std::lock_guard l(s->files_mu);
    FolderFile f;
    f.name = name;
    f.id = ++s->folder.last_id;
    f.size = SectorsOfFd(fd.get());
    // The size is taken on the line before because the move leaves fd without its descriptor.
    f.fd = std::move(fd);
    f.mode = mode;
    s->folder.files.push_back(std::move(f));
    *file_id = s->folder.files.back().id;
    return kOk;
}

Status FolderCloseFile(uint32_t disc_id, uint32_t file_id) {
    DiscSlot* s = FolderSlot(disc_id);
    if (!s) return kCloseFailed;
    std::lock_guard l(s->files_mu);
    auto& files = s->folder.files;
    auto e = std::find_if(files.begin(), files.end(), [&](const FolderFile& f) { return f.id == file_id; });
    if (e == files.end()) return kCloseFailed;
    // Erasing the entry closes its descriptor and so ends the lock. The id is not given out again
    // while the slot stays mounted, since last_id only counts up.
    files.erase(e);
    return kOk;
}

Status FolderMount(uint32_t mode, const char* folder, uint32_t* disc_id) {
    const uint32_t low = mode & 0xFF;
    if (!disc_id || (low != kMountRead && low != kMountReadWrite)) return kBadArgument;
    const std::string text = folder && *folder ? std::string(folder) : DefaultFolder();
    if (text.empty()) return kNotFound;  // no folder chosen: cancelled
    std::string root;
    if (!NormaliseFolder(text, root)) return kBadArgument;
    // Asked before a slot is taken, so a refusal has nothing to undo. Read mounts skip the test
    // and may use network or read-only media.
    if (low == kMountReadWrite && !WritableMedium(root)) return kWriteProtected;
    uint32_t id = 0;
    // From here on a failure must go through the clean-up near the end, or the slot would stay
    // taken.
    if (Status r = AVFS_TakeSlot(low, &id); r != kOk) return r;
    DiscSlot& s = *SlotOf(id);
    s.vobs.set_version(0);
    {
        std::lock_guard l(s.files_mu);
        s.folder.root = root;
    }
    uint32_t thumbs = kThumbPrepareFolder;
    Status r = kOk;
    // With kFolderSkipChecks nothing is compared, created or locked, and the thumbnails are
    // prepared in the plain folder way.
    if (!(mode & kFolderSkipChecks)) {
        s.folder.work_file = true;
        // Without a work file there are four cases: a thumbnail file selects the exported-disc
        // preparation, other DVD-VR data fails the mount, an empty folder is set up when writing
        // is allowed, and a read mount leaves it alone.
        if (!IsRegularFile(root + kWorkFileName)) {
            if (IsRegularFile(root + kThumbFileName)) {
                thumbs = kThumbPrepareFolderFile;  // exported from a disc
            } else if (IsRegularFile(root + kFolderIfo) || FolderVroSectors(root) != 0) {
                AVFS_LOG(kLogError, "_AVFS_Initalize() Error : %s missing\n", kWorkFileName);
                r = kEraseFailed;
            } else if (low == kMountReadWrite) {
                r = CreateTree(root);
            } else {
                // A read mount does not create the work file, so FolderWriteIfo must not expect
                // one.
                s.folder.work_file = false;
            }
        } else {
            r = CheckFolder(id, root);
        }
    }
    if (r == kOk && !PrepareThumbnails(s, thumbs, root)) {
        // A thumbnail file that does not belong to the navigation data is
        // ignored: the folder mounts with an empty store.
        AVFS_LOG(kLogWarning, "VrThumb.ifo ignored\n");
        PrepareThumbnails(s, kThumbPrepareFolder);
    }
    if (r != kOk) {
        // CheckFolder may have opened some VRO files before it failed; they are closed before the
        // slot can go to another mount.
        CloseAll(s);
        AVFS_ReleaseSlot(id);
        return r;
    }
    *disc_id = id;
    AVFS_LOG(kLogSuccess, "_AVFS_Initalize() Success : pDeviceName = %s, path = %s\n", "", root.c_str());
    return kOk;
}

Status FolderUnmount(uint32_t disc_id) {
    DiscSlot* s = SlotOf(disc_id);
    if (!s) return kBadArgument;
    if (s->mode == kSlotFree || s->mount_kind != kKindFolder) return kHostCloseFailed;
    s->vobs.set_version(0);
    // Done while the slot still holds its root and thumbnail state; the assignment below clears
    // the folder part, closing the open files and their locks.
    SaveThumbnails(*s, disc_id);
    {
        std::lock_guard l(s->files_mu);
        s->folder = FolderState{};
    }
    AVFS_ReleaseSlot(disc_id);
    return kOk;
}

uint32_t FolderReadIfo(uint32_t disc_id, uint8_t* buffer, uint32_t size, Status* status) {
    Status dummy = kOk;
    Status& st = status ? *status : dummy;
    st = kOk;
    DiscSlot* s = FolderSlot(disc_id);
    if (!s) {
        st = kBadArgument;
        return 0;
    }
    const std::string root = s->folder.root;
    const std::string source = IfoSource(root);
    // No navigation data is a normal state for a new folder: 0 is returned with kOk, or with
    // kVroWithoutNavData when VRO files hold sectors.
    if (source.empty()) {
        s->vobs.RebuildFromTest({});
        if (FolderVroSectors(root) != 0) st = kVroWithoutNavData;
        return 0;
    }
    const int64_t bytes = HostFileSize(source);
    if (bytes < 0 || bytes > INT32_MAX) {
        st = kHostOpenFailed;
        return 0;
    }
    // Callers ask first with a null buffer, allocate the returned size and call again. Any other
    // size is treated as a question too, so the buffer stays untouched and the tables unchanged.
    if (!buffer || size != static_cast<uint64_t>(bytes)) return static_cast<uint32_t>(bytes);
    std::vector<uint8_t> image;
    // The file can change between the size query and the read, so the length is compared again
    // before the copy into the caller's buffer.
    if (Status r = ReadHostFile(source, image); r != kOk || image.size() != size) {
        st = r != kOk ? r : kHostShortRead;
        return 0;
    }
    std::copy(image.begin(), image.end(), buffer);
    // The buffer is already filled at this point; when parsing fails it holds the bytes even
    // though 0 is returned.
    const Status r = ParseIntoTables(*s, image);
    if (r == kVroWithoutNavData) {
        st = r;
    } else if (r != kOk) {
        AVFS_LOG(kLogError, "_AVFS_ReadIfo() Error : IFO Error !! \n");
        s->vobs.set_version(0);
        st = kBadNavData;
        return 0;
    }
    return size;
}

uint32_t FolderWriteIfo(uint32_t disc_id, const uint8_t* buffer, uint32_t size, Status* status) {
    Status dummy = kOk;
    Status& st = status ? *status : dummy;
    st = kOk;
    DiscSlot* s = FolderSlot(disc_id);
    if (!s || !buffer || size == 0) {
        st = kBadArgument;
        return 0;
    }
    if (s->mode != static_cast<int32_t>(kMountReadWrite)) {
        st = kReadOnly;
        return 0;
    }
    const std::span<const uint8_t> image(buffer, size);
    // Parsing comes before any file is written, so an image that cannot be parsed leaves the IFO
    // and BUP on disk as they were.
    const Status parsed = ParseIntoTables(*s, image);
    if (parsed != kOk && parsed != kVroWithoutNavData) {
        AVFS_LOG(kLogError, "_AVFS_ReadIfo() Error : IFO Error !! \n");
        s->vobs.set_version(0);
        st = kBadNavData;
        return 0;
    }
    const std::string& root = s->folder.root;
    // The order matters: if writing the IFO fails, the BUP has not been touched, and IfoSource can
    // fall back to it when the IFO is left unusable.
    for (const char* name : {kFolderIfo, kFolderBup}) {
        if (Status r = WriteHostFile(root + name, image); r != kOk) {
            st = r;
            return 0;
        }
    }
    if (s->folder.work_file) {
        std::vector<uint8_t> work;
        if (ReadWorkFile(root, work) && kiso::bytes::LoadLE32(&work[kWorkTagOffset]) == kWorkFileTag) {
            // The total comes from the VOB tables just built, so the note says what the navigation
            // data describes. The next mount compares it with the sectors really in the folder.
            // Entries are numbered from 1.
            uint64_t sectors = 0;
            for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type)
                for (uint32_t i = 1; i <= s->vobs.Count(type); ++i) {
                    uint32_t size_i = 0;
                    if (s->vobs.EntryAt(type, i, nullptr, &size_i) == kOk) sectors += size_i;
                }
            uint8_t words[8];
            kiso::bytes::StoreLE32(words, size);
            kiso::bytes::StoreLE32(words + 4, static_cast<uint32_t>(sectors));
            // Both words go in together because their offsets, 68 and 72, adjoin. A size of 12288
            // with 5000 sectors is stored as 00 30 00 00 88 13 00 00.
            std::memcpy(&work[kWorkIfoOffset], words, sizeof words);
            work.resize(kWorkFileSize);
            WriteHostFile(root + kWorkFileName, work);
        }
    }
    const int thumb = ::open((root + kThumbFileName).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (thumb >= 0) {
        uint8_t head[kThumbHeaderSize];
        if (kiso::io::PreadFull(thumb, head, sizeof head, 0) && kiso::bytes::LoadLE32(head + 64) == kThumbMagic) {
            kiso::bytes::StoreLE32(head + 68, size);
            // Only the four size bytes are replaced, leaving the rest of the thumbnail file
            // intact. A failure here is logged but does not fail the call, as the navigation data
            // is already written.
            if (::pwrite(thumb, head + 68, 4, 68) != 4) AVFS_LOG(kLogError, "VrThumb.ifo write failed\n");
        }
        ::close(thumb);
    }
    st = parsed;
    return size;
}

Status FolderErase(uint32_t disc_id) {
    DiscSlot* s = FolderSlot(disc_id);
    if (!s) return kBadArgument;
    s->vobs.set_version(0);
    const std::string root = s->folder.root;
    std::vector<uint8_t> work;
    // A folder without a valid work file is refused, so an exported set that has only a thumbnail
    // file is not erased.
    if (!ReadWorkFile(root, work) || kiso::bytes::LoadLE32(&work[kWorkTagOffset]) != kWorkFileTag) return kNotFound;
    for (const char* name : {kFolderIfo, kFolderBup})
        if (IsRegularFile(root + name) && !BeginsWith(root + name, kNavId, std::strlen(kNavId))) return kNotFound;
    // Every file is examined and its name collected before the first unlink, so one foreign file
    // leaves the whole set in place.
    std::vector<std::string> vro;
    for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type)
        for (const std::string& name : KindFiles(root, type)) {
            if (!BeginsWith(root + name, kPackHeader, sizeof kPackHeader)) return kNotFound;
            vro.push_back(name);
        }
    // The table's descriptors are dropped first; an unlinked file that is still open would go on
    // occupying its space.
    CloseAll(*s);
    for (const char* name : {kFolderIfo, kFolderBup}) ::unlink((root + name).c_str());
    for (const std::string& name : vro) ::unlink((root + name).c_str());
    return kOk;
}

}  // namespace kiso::avfs

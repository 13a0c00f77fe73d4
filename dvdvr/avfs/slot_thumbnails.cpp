/*
 * Connects a slot's thumbnail store to files on the host. PrepareThumbnails resets the slot and
 * sets thumb_header, and the magic in it later decides what SaveThumbnails does: zero means the
 * store is written out, anything else means it is just emptied. Saving reads file sizes and
 * navigation data from the disc, so it has to run while the disc is still mounted. The offline
 * functions keep a reference copy of the disc's navigation data in a folder and compare against it
 * at later mounts.
 */
#include "dvdvr/avfs/slot_thumbnails.h"

#include "platform/io/full_io.h"

#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/host_files.h"
#include "platform/home/home.h"

namespace kiso::avfs {

namespace {

constexpr char kThumbFile[] = "VrThumb.ifo";
constexpr char kIfoName[] = "VR_MANGR.IFO";
constexpr char kOrgName[] = "VR_MANGR.ORG";
// Every unmount of a disc writes its thumbnails and navigation data here,
// under the runtime home.
constexpr char kOfflineTestDir[] = "offlineTest";

// A descriptor for a sub-folder made private (0700) if missing, opened
// without following a link; -1 on failure.
int OpenPrivateDir(int parent, const char* name) {
    // An existing entry is accepted here; the openat below then fails if it is a link or not a
    // folder.
    if (::mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
    return ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The offline-test folder's DVD_RTAV folder, made if needed.
int OpenOfflineTestDir() {
    const std::string home = kiso::home::HomeDir();
    if (!kiso::home::MakeDirs(home)) return -1;
    const int root = ::open(home.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return -1;
    // Each level is opened relative to the descriptor above it, so the refusal of links holds for
    // both folders below the home. The caller closes the returned descriptor.
    const int test = OpenPrivateDir(root, kOfflineTestDir);
    ::close(root);
    if (test < 0) return -1;
    const int rtav = OpenPrivateDir(test, "DVD_RTAV");
    ::close(test);
    return rtav;
}

// An earlier save under this name is truncated, so the folder holds the state of the latest
// unmount. A link in place of the file makes the open fail.
int CreateIn(int dir, const char* name) {
    return ::openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// Rounds down to whole sectors: 5000 bytes give 2. A file whose size cannot be had counts as 0.
uint32_t SectorsOf(uint32_t disc_id, uint32_t type) {
    uint64_t size = 0;
    return AVFS_GetFileSize(disc_id, type, &size) ? static_cast<uint32_t>(size / kSectorBytes) : 0;
}

}  // namespace

int PrepareThumbnails(DiscSlot& slot, uint32_t mode, const std::string& folder) {
    // Everything is reset before the mode is looked at, so a failed load leaves an empty store and
    // a default header.
    slot.offline_folder.clear();
    slot.thumb_header = ThumbHeader{};
    slot.thumbs.Clear();
    if (mode == kThumbPrepareDisc) return 1;
    if (mode == kThumbPrepareFolder) {
        slot.thumb_header.magic = kThumbMagicFolderWithout;
        return 1;
    }
    const std::string rtav = folder + "/DVD_RTAV/";
    const int fd = ::open((rtav + kThumbFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return 0;
    std::array<uint8_t, kThumbHeaderSize> bytes{};
    bool ok = ::read(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ThumbHeader header = ThumbHeader::Parse(bytes);
    const int64_t ifo = HostFileSize(rtav + kIfoName);
    // The saved thumbnails are taken as belonging to this folder when the size of its VR_MANGR.IFO
    // equals the size noted at saving. The records are loaded only after this holds, reading on
    // from where the header ended.
    ok = ok && header.magic == kThumbMagic && ifo >= 0 && static_cast<uint64_t>(ifo) == header.ifo_bytes;
    ok = ok && slot.thumbs.LoadRecords(fd, header.records);
    ::close(fd);
    if (!ok) {
        slot.thumbs.Clear();
        return 0;
    }
    slot.thumb_header = header;
    return 1;
}

// Sizes above 32 bits are refused because the read takes a 32-bit count. An IFO of zero bytes
// gives an empty image and kOk. A failed open and a short read both return kDamagedAudio.
Status ReadDiscIfo(uint32_t disc_id, std::vector<uint8_t>& image) {
    uint64_t size = 0;
    if (!AVFS_GetFileSize(disc_id, kTypeIfo, &size) || size > UINT32_MAX) return kHostOpenFailed;
    uint32_t id = 0;
    if (AVFS_OpenFile(disc_id, kIfoPath, kFileRead, &id) != kOk) return kDamagedAudio;
    image.assign(static_cast<size_t>(size), 0);
    const int got = size ? AVFS_ReadFile(disc_id, id, image.data(), static_cast<uint32_t>(size)) : 0;
    AVFS_CloseFile(disc_id, id);
    return static_cast<uint64_t>(got) == size ? kOk : kDamagedAudio;
}

void SaveThumbnails(DiscSlot& slot, uint32_t disc_id) {
    if (slot.thumb_header.magic == 0) {
        ThumbHeader h;
        h.magic = kThumbMagic;
        uint64_t ifo = 0;
        if (AVFS_GetFileSize(disc_id, kTypeIfo, &ifo)) h.ifo_bytes = static_cast<uint32_t>(ifo);
        for (uint32_t type = kTypeMovie; type <= kTypeAudio; ++type)
            h.vro_sectors[TypeIndex(type)] = SectorsOf(disc_id, type);
        h.records = slot.thumbs.InUse();
        // The buffer starts as zeros, and the header takes just the first volume_label.size()
        // bytes of it.
        char label[256] = {};
        FsDiscInfo info{};
        info.name = label;
        if (FS_GetDiscInfo(slot.Volume().c_str(), &info)) {
            std::memcpy(h.volume_label.data(), label, h.volume_label.size());
            h.volume_serial = info.volume_set_serial;
        }
        const int dir = OpenOfflineTestDir();
        if (dir >= 0) {
            const int fd = CreateIn(dir, kThumbFile);
            if (fd >= 0) {
                const auto bytes = h.Serialize();
                // Header first, then records: PrepareThumbnails reads them back in this order.
                if (!kiso::io::WriteFull(fd, bytes.data(), bytes.size()) || !slot.thumbs.SaveRecords(fd))
                    AVFS_LOG(kLogError, "VrThumb.ifo write failed\n");
                ::close(fd);
            }
            std::vector<uint8_t> image;
            if (slot.mount_kind == kKindDisc && ReadDiscIfo(disc_id, image) == kOk) {
                const int ifo_fd = CreateIn(dir, kIfoName);
                if (ifo_fd >= 0) {
                    kiso::io::WriteFull(ifo_fd, image.data(), image.size());
                    ::close(ifo_fd);
                }
            }
            ::close(dir);
        }
    }
    // The store is emptied whether or not it was written, so the next disc in this slot starts
    // without old pictures.
    slot.thumbs.Clear();
}

std::string OfflineImagePath(const DiscSlot& slot) { return slot.offline_folder + "/" + kIfoName; }

Status CompareOfflineCopy(uint32_t disc_id, const std::string& folder) {
    uint64_t size = 0;
    if (!AVFS_GetFileSize(disc_id, kTypeIfo, &size)) return kHostOpenFailed;
    std::vector<uint8_t> image;
    if (Status r = ReadDiscIfo(disc_id, image); r != kOk) return kDamagedAudio;
    const std::string org = folder + "/" + kOrgName;
    const int64_t org_size = HostFileSize(org);
    // No VR_MANGR.ORG means the folder is used for the first time, so both files are created from
    // the disc. Later mounts compare VR_MANGR.ORG alone, so changes made to the folder's
    // VR_MANGR.IFO do not cause a mismatch.
    if (org_size < 0) {
        if (Status r = WriteHostFile(org, image); r != kOk) return r;
        return WriteHostFile(folder + "/" + kIfoName, image);
    }
    if (static_cast<uint64_t>(org_size) != image.size()) return kOfflineMismatch;
    std::vector<uint8_t> kept;
    if (Status r = ReadHostFile(org, kept); r != kOk) return r;
    return kept == image ? kOk : kOfflineMismatch;
}

Status SetOfflineFolder(uint32_t disc_id, const char* path) {
    DiscSlot* s = SlotOf(disc_id);
    // A path of exactly kMaxFolderPath characters is still accepted. PrepareThumbnails clears the
    // folder, so it has to be set after that call.
    if (!s || !path || std::strlen(path) > kMaxFolderPath) return kBadArgument;
    s->offline_folder = path;
    return kOk;
}

Status StoreThumbnail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                      const uint8_t* picture) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s) return kBadArgument;
    return s->thumbs.Store(s->vobs, type, vob_id, offset, value, picture);
}

Status FetchThumbnail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t offset, uint32_t value,
                      uint8_t* picture) {
    DiscSlot* s = MountedSlot(disc_id);
    if (!s) return kBadArgument;
    return s->thumbs.Fetch(s->vobs, type, vob_id, offset, value, picture);
}

void AdjustThumbnails(uint32_t disc_id, uint32_t type, uint32_t vob_number, uint32_t operation, uint32_t offset,
                      uint32_t sectors) {
    // With no disc mounted under this id the call does nothing and reports nothing.
    if (DiscSlot* s = MountedSlot(disc_id)) s->thumbs.Adjust(type, vob_number, operation, offset, sectors);
}

}  // namespace kiso::avfs

/*
 * Maps the VOBs of a kind onto the host files of a folder and moves their sectors. Opening finds
 * the file that holds the VOB's start and keeps it in the handle with the sectors before it; reads
 * walk on from there through the open parts, while writes append at the end and start a new part
 * when one fills. The slot's open-file table, under files_mu, keeps the file sizes and the writer
 * mark, and the VOB table has to agree with those sizes. Reading on into a later part works
 * because opening an object opens the whole chain.
 */
#include "dvdvr/avfs/folder_objects.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dvdvr/avfs/avfs_log.h"
#include "dvdvr/avfs/disc_slots.h"
#include "dvdvr/avfs/folder_backend.h"

namespace kiso::avfs {

namespace {

constexpr PiResult kPiNoSpace = -52;

// Open-file table operations, each under the slot's file-table lock.
FolderFile* Entry(DiscSlot& s, uint32_t id) {
    // The caller holds files_mu for as long as it uses the result, since a change to the vector
    // can move or drop the entry.
    for (FolderFile& f : s.folder.files)
        if (f.id == id) return &f;
    return nullptr;
}

uint32_t WriterId(DiscSlot& s) {
    std::lock_guard l(s.files_mu);
    for (const FolderFile& f : s.folder.files)
        if (f.size & kWriterMark) return f.id;
    return 0;
}

void SetWriterMark(DiscSlot& s, uint32_t id, bool on) {
    std::lock_guard l(s.files_mu);
    if (FolderFile* f = Entry(s, id)) f->size = on ? (f->size | kWriterMark) : (f->size & kSizeMask);
}

void AddSectors(DiscSlot& s, uint32_t id, uint32_t sectors) {
    std::lock_guard l(s.files_mu);
    // The mark is taken off for the sum and put back afterwards: 0x80000005 plus 3 sectors gives
    // 0x80000008.
    if (FolderFile* f = Entry(s, id)) f->size = (f->size & kWriterMark) | ((f->size & kSizeMask) + sectors);
}

void SetSize(DiscSlot& s, uint32_t id, uint32_t sectors) {
    std::lock_guard l(s.files_mu);
    // The mask also drops the writer mark.
    if (FolderFile* f = Entry(s, id)) f->size = sectors & kSizeMask;
}

// The descriptor and size of a file id; -1 when it is not open.
int FileOf(DiscSlot& s, uint32_t id, uint32_t* sectors) {
    std::lock_guard l(s.files_mu);
    const FolderFile* f = Entry(s, id);
    if (!f) return -1;
    if (sectors) *sectors = f->size & kSizeMask;
    // The table keeps ownership. The lock ends here, so the number is good only while the file
    // stays open in the table.
    return f->fd.get();
}

uint64_t TotalSize(DiscSlot& s) {
    std::lock_guard l(s.files_mu);
    uint64_t total = 0;
    for (const FolderFile& f : s.folder.files) total += f.size & kSizeMask;
    return total;
}

uint32_t IdOfName(DiscSlot& s, const std::string& name) {
    std::lock_guard l(s.files_mu);
    for (const FolderFile& f : s.folder.files)
        if (f.name == name) return f.id;
    return 0;
}

std::string NameOf(DiscSlot& s, uint32_t id) {
    std::lock_guard l(s.files_mu);
    const FolderFile* f = Entry(s, id);
    return f ? f->name : std::string{};
}

// The part number of a part file's name; 0 for a single file.
uint32_t PartOf(const std::string& name) {
    if (name.size() < 2 || !std::isdigit(static_cast<unsigned char>(name[name.size() - 1])) ||
        !std::isdigit(static_cast<unsigned char>(name[name.size() - 2])))
        return 0;
    return static_cast<uint32_t>((name[name.size() - 2] - '0') * 10 + (name[name.size() - 1] - '0'));
}

std::string WithPart(const std::string& name, uint32_t part) {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%02u", part);
    const uint32_t old = PartOf(name);
    // Replaces an old number or adds a first one: VRO with part 1 becomes VRO01, VRO09 with part
    // 10 becomes VRO10.
    return (old ? name.substr(0, name.size() - 2) : name) + digits;
}

// The open part after a part file; 0 for the single file or the last part.
uint32_t NextPartForReading(DiscSlot& s, uint32_t id) {
    const std::string name = NameOf(s, id);
    const uint32_t part = PartOf(name);
    if (part == 0 || part >= kMaxPart) return 0;
    return IdOfName(s, WithPart(name, part + 1));
}

// The id of a file, opened when it is not open yet.
Status Open(uint32_t disc_id, DiscSlot& s, const std::string& name, uint32_t mode, uint32_t* id) {
    *id = IdOfName(s, name);
    return *id ? kOk : FolderOpenFile(disc_id, name, mode, id);
}

// The file that holds a sector of a kind's data and the sectors of the
// parts before it. Every existing part ends up open.
Status FindFile(uint32_t disc_id, DiscSlot& s, uint32_t type, uint32_t start, bool writes, uint32_t* file_id,
                uint32_t* base) {
    const std::string& root = s.folder.root;
    const uint32_t mode = writes ? kFileWrite : kFileRead;
    const std::string single = FolderVroName(type, 0);
    *base = 0;
    if (IsRegularFile(root + single)) return Open(disc_id, s, single, mode, file_id);
    uint64_t total = 0;
    uint32_t found = 0;
    bool any = false;
    // The loop does not stop at the file it finds, because reading and cutting look up the later
    // parts in the open table. A gap in the numbers ends the chain.
    for (uint32_t part = 1; part <= kMaxPart && IsRegularFile(root + FolderVroName(type, part)); ++part) {
        any = true;
        uint32_t id = 0, size = 0;
        if (Open(disc_id, s, FolderVroName(type, part), mode, &id) != kOk) return kHostOpenFailed;
        FileOf(s, id, &size);
        total += size;
        // A start on a boundary belongs to the earlier part, which lets a writer continue from a
        // full last part. With parts of 1000000 and 500000 sectors, start 1200000 gives part 2 and
        // base 1000000, while start 1000000 gives part 1 and base 0.
        if (!found && total >= start) {
            found = id;
            *base = static_cast<uint32_t>(total - size);
        }
    }
    if (found) {
        *file_id = found;
        return kOk;
    }
    // With no file at all, a writer begins with the single file. With parts that end before start,
    // the files and the VOB table disagree and the open fails.
    if (writes && !any) return Open(disc_id, s, single, kFileWrite, file_id);
    return kHostOpenFailed;
}

// Moves writing on to the next part: the single file becomes part 01 (the
// open descriptor follows the rename) and part 02 is opened; a part file is
// followed by the part with the next number.
Status NextPartForWriting(uint32_t disc_id, DiscSlot& s, uint32_t id, uint32_t* new_id) {
    std::string name = NameOf(s, id);
    uint32_t part = PartOf(name);
    if (name.empty() || part >= kMaxPart) return kHostOpenFailed;
    if (part == 0) {
        const std::string first = WithPart(name, 1);
        const std::string& root = s.folder.root;
        // rename would silently replace an existing part 01, so its presence is a failure.
        if (IsRegularFile(root + first) || ::rename((root + name).c_str(), (root + first).c_str()) != 0)
            return kHostOpenFailed;
        // The entry must carry the new name, or IdOfName would miss the open file. The lock ends
        // with this block, before Open takes it again.
        std::lock_guard l(s.files_mu);
        if (FolderFile* f = Entry(s, id)) f->name = first;
        name = first;
        part = 1;
    }
    return Open(disc_id, s, WithPart(name, part + 1), kFileWrite, new_id);
}

// Bytes read at an offset, up to the end of the file.
size_t PreadSome(int fd, uint8_t* buffer, size_t n, uint64_t at) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::pread(fd, buffer + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return got;
}

// Whole sectors written at the end of a file of `size` sectors.
uint32_t WriteSectors(int fd, const uint8_t* buffer, uint32_t sectors, uint32_t size) {
    const size_t n = size_t{sectors} * kSectorBytes;
    const uint64_t at = uint64_t{size} * kSectorBytes;
    size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd, buffer + done, n - done, static_cast<off_t>(at + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
    }
    // A sector written in part is not counted; the size in the table leaves it out, and the next
    // write starts over it.
    return static_cast<uint32_t>(done / kSectorBytes);
}

}  // namespace

Status FolderOpenObject(PiObjectHandle& h) {
    const uint32_t disc_id = h.disc->slot;
    DiscSlot* s = FolderSlot(disc_id);
    if (!s || !IsVobType(h.kind)) return kBadArgument;
    const bool writes = (h.access & 0xFF) != kFileRead;
    if (writes) {
        if (s->mode != static_cast<int32_t>(kMountReadWrite)) return kHostOpenFailed;
        if (WriterId(*s) != 0) return kBusy;
        // The lock spans choosing the id and appending it, so two opens cannot pick the same one.
        // The id is one above the largest: after 3 and 7 comes 8.
        std::lock_guard l(s->vobs.lock());
        const uint32_t id = s->vobs.Count(h.kind) == 0 ? 1 : s->vobs.LargestId(h.kind) + 1;
        if (s->vobs.Append(h.kind, VobEntry{id, 0, kVobBeingWritten}) != kOk) return kTableFull;
        h.vob_id = id;
    }
    AVFS_LOG(kLogEntry, "_AVFS_OpenObject(discID = %d, fileType = %d, objectID)\n", static_cast<int>(disc_id),
             static_cast<int>(h.kind));
    const uint32_t start = s->vobs.StartSector(h.kind, h.vob_id);
    uint32_t file = 0, base = 0;
    Status r = FindFile(disc_id, *s, h.kind, start, writes, &file, &base);
    uint32_t size = 0;
    if (r == kOk && !writes && s->vobs.Find(h.kind, h.vob_id, nullptr, &size) != kOk) r = kNotFound;
    if (r != kOk) {
        // Takes back the entry appended above; otherwise a VOB without a file would stay in the
        // table.
        if (writes) s->vobs.Edit(h.kind, h.vob_id, 0, kEditRemove, nullptr);
        return r;
    }
    h.file_id = file;
    h.ticket = base;
    if (!writes) h.sectors = size;
    AVFS_LOG(kLogSuccess, "_AVFS_OpenObject() Success : objectSize = %d\n", static_cast<int>(h.sectors));
    return kOk;
}

uint32_t FolderReadObject(PiObjectHandle& h, uint8_t* buffer, uint32_t sectors) {
    DiscSlot* s = FolderSlot(h.disc->slot);
    if (!s) return 0;
    AVFS_LOG(kLogData, "_AVFS_ReadObject(discID = %d, fileType = %d, objectID) readSize = %d\n",
             static_cast<int>(h.disc->slot), static_cast<int>(h.kind), static_cast<int>(sectors));
    const int64_t start = s->vobs.StartSector(h.kind, h.vob_id);
    // The target is a sector within the file the handle names. With start 900000, position 200000
    // and ticket 0 it is 1100000; past a first part of 1000000 the loop leaves 100000 in part 2. A
    // target equal to size stays, reads nothing there and goes on in the next part.
    int64_t target = start + h.position - int64_t{h.ticket};
    uint32_t id = h.file_id, size = 0;
    int fd = FileOf(*s, id, &size);
    while (fd >= 0 && target > size) {
        target -= size;
        id = NextPartForReading(*s, id);
        fd = id ? FileOf(*s, id, &size) : -1;
    }
    if (fd < 0 || target < 0) {
        h.last_error = TranslateB(kShortRead);
        return 0;
    }
    const size_t want = size_t{sectors} * kSectorBytes;
    size_t got = PreadSome(fd, buffer, want, static_cast<uint64_t>(target) * kSectorBytes);
    // A request that crosses the end of a part goes on at offset 0 of the next. The handle's
    // file_id and ticket stay as they are, because the next call starts again from them.
    while (got < want && (id = NextPartForReading(*s, id)) != 0 && (fd = FileOf(*s, id, nullptr)) >= 0)
        got += PreadSome(fd, buffer + got, want - got, 0);
    const uint32_t n = static_cast<uint32_t>(got / kSectorBytes);
    h.position += n;
    h.last_error = n == sectors ? kPiOk : TranslateB(kShortRead);
    AVFS_LOG(kLogData, "_AVFS_ReadObject() Success : readSize = %d %d handle = %x, seek = %d\n",
             static_cast<int>(n), static_cast<int>(sectors), static_cast<unsigned>(id), static_cast<int>(target));
    return n;
}

uint32_t FolderWriteObject(PiObjectHandle& h, const uint8_t* buffer, uint32_t sectors) {
    DiscSlot* s = FolderSlot(h.disc->slot);
    if (!s) return 0;
    AVFS_LOG(kLogData, "_AVFS_WriteObject(discID = %d, fileType = %d, objectID) writeSize = %d\n",
             static_cast<int>(h.disc->slot), static_cast<int>(h.kind), static_cast<int>(sectors));
    h.last_error = kPiOk;
    SetWriterMark(*s, h.file_id, true);
    const uint64_t total = TotalSize(*s);
    // With 2099990 sectors used and 20 asked, 10 are written and kPiNoSpace is left in the handle.
    if (total + sectors > kFolderMediumSectors) {
        sectors = total >= kFolderMediumSectors ? 0 : static_cast<uint32_t>(kFolderMediumSectors - total);
        h.last_error = kPiNoSpace;
    }
    uint32_t size = 0;
    int fd = FileOf(*s, h.file_id, &size);
    if (fd < 0) {
        h.last_error = kPiSystemCall;
        return 0;
    }
    uint32_t written = 0;
    while (sectors > 0) {
        const uint32_t room = size < kFolderFileSectors ? kFolderFileSectors - size : 0;
        // A file of 999990 sectors has room for 10: of 30 sectors, 10 fill it and the next round
        // puts 20 in the following part.
        const uint32_t chunk = std::min(sectors, room);
        const uint32_t w = chunk ? WriteSectors(fd, buffer + size_t{written} * kSectorBytes, chunk, size) : 0;
        AddSectors(*s, h.file_id, w);
        written += w;
        sectors -= w;
        if (w < chunk) {
            h.last_error = kPiShortWrite;
            break;
        }
        if (chunk < room) break;  // the file did not fill
        // The file is full: writing goes on in the next part, even when
        // nothing is left to write.
        uint32_t next = 0;
        // Failing to move on is no error once all sectors are written; the next write finds room 0
        // and tries again.
        if (NextPartForWriting(h.disc->slot, *s, h.file_id, &next) != kOk) {
            if (sectors > 0) h.last_error = kPiShortWrite;
            break;
        }
        SetWriterMark(*s, h.file_id, false);
        SetWriterMark(*s, next, true);
        // Here size is still the length before this write, so size + w is the whole finished part,
        // and ticket again counts what lies before file_id. This has to come before FileOf reloads
        // size.
        h.ticket += size + w;
        h.file_id = next;
        fd = FileOf(*s, next, &size);
    }
    // Sectors that did reach the file count even after an error, so the VOB's size in the table
    // keeps up with the files.
    h.sectors += written;
    h.position = h.sectors;
    s->vobs.UpdateSize(h.kind, h.vob_id, h.sectors);
    AVFS_LOG(kLogData, "_AVFS_WriteObject() Success : writeSize = %d objSize = %d\n", static_cast<int>(written),
             static_cast<int>(h.sectors));
    return written;
}

void FolderSeekObject(PiObjectHandle& h, int32_t offset, uint32_t origin) {
    // Signed 64-bit copies keep the sums and negations from wrapping, even for an offset of
    // INT32_MIN. With size 100 and position 40, origin 2 with -50 gives 0, and origin 3 with -30
    // gives 70.
    const int64_t size = h.sectors, position = h.position, off = offset;
    int64_t to = position;
    switch (origin) {
        case 1: to = off < 0 ? 0 : std::min(off, size); break;
        case 2: to = off > 0 ? std::min(position + off, size) : (-off > position ? 0 : position + off); break;
        case 3: to = off > 0 ? size : (-off > size ? 0 : size + off); break;
        default: break;
    }
    h.position = static_cast<uint32_t>(to);
}

Status FolderCloseObject(PiObjectHandle& h) {
    DiscSlot* s = FolderSlot(h.disc->slot);
    if (!s) return kOk;
    SetWriterMark(*s, h.file_id, false);
    if ((h.access & 0xFF) != kFileRead) {
        const int fd = FileOf(*s, h.file_id, nullptr);
        if (fd >= 0) ::fdatasync(fd);
    }
    return kOk;
}

Status FolderCutTail(uint32_t disc_id, uint32_t type, uint32_t vob_id, uint32_t sectors) {
    DiscSlot* s = FolderSlot(disc_id);
    if (!s || !IsVobType(type)) return kBadArgument;
    if (s->mode != static_cast<int32_t>(kMountReadWrite)) return kReadOnly;
    if (!s->vobs.IsLast(type, vob_id)) return kBadArgument;
    const uint64_t start = s->vobs.StartSector(type, vob_id);
    uint32_t size = 0;
    if (s->vobs.Find(type, vob_id, nullptr, &size) != kOk) return kNotFound;
    if (sectors > size) return kBadArgument;
    uint32_t any = 0, base = 0;
    // Called for its side effect: the parts must be open before their sizes are compared, and
    // start 0 suits any chain.
    if (FindFile(disc_id, *s, type, 0, false, &any, &base) != kOk) return kNotFound;

    // The files from the last one down, and the checks before any cut:
    // they must all be open and end where the VOB does.
    std::vector<uint32_t> ids;
    const std::string& root = s->folder.root;
    if (IsRegularFile(root + FolderVroName(type, 0))) {
        ids.push_back(IdOfName(*s, FolderVroName(type, 0)));
    } else {
        for (uint32_t part = 1; part <= kMaxPart && IsRegularFile(root + FolderVroName(type, part)); ++part)
            ids.insert(ids.begin(), IdOfName(*s, FolderVroName(type, part)));
    }
    uint64_t total = 0;
    for (uint32_t id : ids) {
        uint32_t n = 0;
        if (id == 0 || FileOf(*s, id, &n) < 0) return kNotFound;
        total += n;
    }
    // Cutting from the end is right only if the VOB ends there; with a mismatch the cut would take
    // sectors that are not its own.
    if (ids.empty() || total != start + size) {
        AVFS_LOG(kLogError, "_AVFS_CutTailObject() Error : files do not end with the VOB\n");
        return kNotFound;
    }

    uint32_t left = sectors;
    for (uint32_t id : ids) {
        if (left == 0) break;
        uint32_t n = 0;
        const int fd = FileOf(*s, id, &n);
        // Cutting 400000 sectors from parts of 1000000 and 300000 deletes part 2 and shortens part
        // 1 to 900000. A lone file is shortened, even to 0, and not deleted; n cannot be below
        // left there, since the VOB's size bounds the cut.
        if (n > left || ids.size() == 1) {
            if (::ftruncate(fd, static_cast<off_t>(uint64_t{n - left} * kSectorBytes)) != 0) return kNotFound;
            SetSize(*s, id, n - left);
            left = 0;
        } else {
            // Closing drops the table entry, so the name is taken before it.
            const std::string name = NameOf(*s, id);
            FolderCloseFile(disc_id, id);
            if (::unlink((root + name).c_str()) != 0) return kNotFound;
            left -= n;
        }
    }
    if (sectors == size)
        s->vobs.Edit(type, vob_id, 0, kEditRemove, nullptr);
    else
        s->vobs.UpdateSize(type, vob_id, size - sectors);
    return kOk;
}

}  // namespace kiso::avfs

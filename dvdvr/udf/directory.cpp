/*
 * Reads and edits UDF directories, whose data is a run of file identifier descriptors (FIDs), and
 * builds path lookup, listing, create, remove and rename on them. A DirCursor steps from FID to
 * FID by adding lengths, and SearchDirectory uses it when the name cache has no answer. Edits end
 * in WriteFidBytes, which tags a FID with the block that holds it, and run under the volume's
 * directory_slots, which remember deleted FIDs and the end of the live ones. Path operations reach
 * directories through DirRef, and those that change the volume do so inside an IntegrityBracket.
 */
#include "dvdvr/udf/directory.h"

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/extended_attributes.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <cstring>

namespace kiso::udf {

namespace {

// Rounds the sum up to a multiple of 4, so that the next FID starts on such a boundary: 45 becomes
// 48, and 48 stays 48.
uint32_t FidLength(size_t impl_use, size_t name) { return static_cast<uint32_t>((kFidFixedSize + impl_use + name + 3) & ~size_t(3)); }

// The logical block that holds byte `offset` of a directory's data.
uint32_t BlockAtOffset(const IcbObject& d, uint64_t offset) {
    // Embedded data lies inside the file entry, so the entry's own block is the location a tag has
    // to name.
    if (d.ad_form() == kEmbedded) return d.icb_block;
    uint64_t start = 0;
    for (const Extent& e : d.extents) {
        // With 2048-byte blocks and a first extent of 4096 bytes, offset 7000 lies 2904 bytes into
        // the second extent, so in the block at its position + 1.
        if (offset < start + e.length) return e.position + static_cast<uint32_t>((offset - start) / d.block_size);
        start += e.length;
    }
    return 0xFFFFFFFF;
}

// Reads the raw FID at `pos` (at most one block); its length in `length`.
bool LoadRawFid(RequestContext& ctx, IcbObject& dir, int64_t pos, std::vector<uint8_t>& raw, uint32_t& length) {
    uint64_t size = dir.info_length();
    // Running off the end is reported as kErrEndOfDirectory, which the walking loops take as the
    // normal finish and tell apart from read errors.
    if (pos < 0 || uint64_t(pos) >= size) {
        ctx.SetError(kErrEndOfDirectory);
        return false;
    }
    // One block is enough because a longer FID is refused below. The read may still cross a block
    // boundary; the tag then names the block where the FID starts.
    size_t n = static_cast<size_t>(std::min<uint64_t>(size - uint64_t(pos), dir.block_size));
    raw.assign(n, 0);
    if (ReadFileData(ctx, dir, uint64_t(pos), int64_t(n), kTransferDirectory, raw.data()) != int64_t(n)) return false;
    if (n < kFidFixedSize) {
        ctx.SetError(kErrEndOfDirectory);
        return false;
    }
    if (VerifyDescriptorTag(ctx, kTagFileIdentifier, BlockAtOffset(dir, uint64_t(pos)), n, raw.data()) !=
        kTagFileIdentifier) {
        return false;
    }
    length = FidLength(LE16(raw.data() + 36), raw[19]);
    // The 16 bits at offset 28 are the partition reference of the ICB address. FidInfo keeps only
    // a block number, so an entry in another partition could not be followed and is refused.
    if (length > dir.block_size || length > n || LE16(raw.data() + 28) != 0) {
        RecordVolumeError(ctx, ctx.Volume(), kErrBadFid);
        return false;
    }
    raw.resize(length);
    return true;
}

void ParseFid(const std::vector<uint8_t>& raw, int64_t pos, FidInfo& out) {
    const uint8_t* b = raw.data();
    out.version = LE16(b + 16);
    out.characteristics = b[18];
    // The top two bits of an extent length give its type and are not part of the size.
    out.icb_length = LE32(b + 20) & 0x3FFFFFFF;
    out.icb_block = LE32(b + 24);
    out.unique_id = LE32(b + 32);
    out.position = pos;
    out.name.Set(b + kFidFixedSize + LE16(b + 36), b[19]);
}

// Leaves the tag and the implementation regid zero; WriteFidBytes fills both when the FID gets its
// place.
std::vector<uint8_t> BuildFid(const FidInfo& fid) {
    std::vector<uint8_t> b(FidLength(kFidImplUseSize, fid.name.length()), 0);
    PutLE16(b.data() + 16, fid.version);
    b[18] = fid.characteristics;
    b[19] = static_cast<uint8_t>(fid.name.length());
    PutLE32(b.data() + 20, fid.icb_length);
    PutLE32(b.data() + 24, fid.icb_block);
    PutLE32(b.data() + 32, fid.unique_id);
    PutLE16(b.data() + 36, kFidImplUseSize);
    if (fid.name.length()) std::memcpy(b.data() + kFidFixedSize + kFidImplUseSize, fid.name.data(), fid.name.length());
    return b;
}

bool WriteFidBytes(RequestContext& ctx, IcbObject& dir, int64_t pos, std::vector<uint8_t>& fid);

// Writes every FID again after the directory's data moved, so that each
// tag names the block that now holds it.
bool RetagDirectory(RequestContext& ctx, IcbObject& dir) {
    int64_t pos = 0;
    std::vector<uint8_t> raw;
    uint64_t size = dir.info_length();
    while (uint64_t(pos) + kFidFixedSize <= size) {
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(size - uint64_t(pos), dir.block_size)));
        // The tags are not verified here: they still name the old blocks, so LoadRawFid would
        // reject them. Each FID keeps its offset and length and only its tag is made anew.
        if (ReadFileData(ctx, dir, uint64_t(pos), int64_t(bytes.size()), kTransferDirectory, bytes.data()) !=
            int64_t(bytes.size())) {
            return false;
        }
        uint32_t len = FidLength(LE16(bytes.data() + 36), bytes[19]);
        if (len > bytes.size()) {
            RecordVolumeError(ctx, ctx.Volume(), kErrFidMoved);
            return false;
        }
        bytes.resize(len);
        MakeDescriptorTag(ctx.Volume()->stamp(), kTagFileIdentifier, len, BlockAtOffset(dir, uint64_t(pos)),
                          bytes.data());
        if (WriteFileData(ctx, dir, uint64_t(pos), len, kTransferDirectory, bytes.data()) != int64_t(len)) return false;
        pos += len;
    }
    return true;
}

bool WriteFidBytes(RequestContext& ctx, IcbObject& dir, int64_t pos, std::vector<uint8_t>& fid) {
    UdfVolume* v = ctx.Volume();
    if (!v) return false;
    if (fid.size() > dir.block_size) {
        RecordVolumeError(ctx, v, kErrBadFid);
        return false;
    }
    // Remembers where the data began, to notice below whether the write moved it. An empty
    // directory has no earlier FIDs to retag, so it gets the "no block" value.
    uint32_t first = dir.info_length() ? BlockAtOffset(dir, 0) : 0xFFFFFFFF;
    if (LE16(fid.data() + 36) >= kFidImplUseSize) {
        FillImplementationRegid(fid.data() + kFidFixedSize);
    }
    const uint8_t zero = 0;
    // The tag must name the block that holds the FID, and at the end of the data that block may
    // not exist yet. Writing one byte first makes the directory reach `pos`, so BlockAtOffset has
    // an answer; the full write then covers the byte.
    if (WriteFileData(ctx, dir, uint64_t(pos), 1, kTransferDirectory, &zero) != 1) return false;
    MakeDescriptorTag(v->stamp(), kTagFileIdentifier, fid.size(), BlockAtOffset(dir, uint64_t(pos)), fid.data());
    if (WriteFileData(ctx, dir, uint64_t(pos), int64_t(fid.size()), kTransferDirectory, fid.data()) !=
        int64_t(fid.size())) {
        return false;
    }
    // A new first block means the data moved, and the tags of the other FIDs still name the old
    // blocks, so later reads would refuse them.
    if (first != 0xFFFFFFFF && BlockAtOffset(dir, 0) != first) return RetagDirectory(ctx, dir);
    return true;
}

// Parses the FID at c.position once and keeps it while c.loaded is set. Code that moves the
// position or changes the bytes there has to clear c.loaded, or the cursor goes on answering with
// the old FID.
bool LoadCurrent(RequestContext& ctx, DirCursor& c) {
    if (c.loaded) return true;
    std::vector<uint8_t> raw;
    if (!LoadRawFid(ctx, *c.dir, c.position, raw, c.length)) return false;
    ParseFid(raw, c.position, c.current);
    c.loaded = true;
    return true;
}

// A directory reached through the lock table, so that every user of it
// shares one file entry.
class DirRef {
public:
    DirRef(RequestContext& ctx, uint32_t block) : ctx_(ctx) {
        lock_ = AttachIcbLock(ctx, block, false);
        if (lock_) icb_ = SharedIcbObject(ctx, *lock_);
    }
    ~DirRef() {
        if (!lock_) return;
        // The shared object is released while the lock handle still exists, since the release
        // needs it; only then is the handle given up.
        ReleaseSharedIcbObject(ctx_, *lock_);
        DetachIcbLock(ctx_, std::move(lock_));
    }
    DirRef(const DirRef&) = delete;
    DirRef& operator=(const DirRef&) = delete;
    IcbObject* get() const { return icb_; }
    bool is_directory() const { return icb_ && icb_->work[efe::kFileType] == kFileTypeDirectory; }

private:
    RequestContext& ctx_;
    std::unique_ptr<LockHandle> lock_;
    IcbObject* icb_ = nullptr;
};

// The lock handle an operation holds on the entry it changes: attached with
// the check, so that an entry being removed is not reached.
class EntryLock {
public:
    EntryLock(RequestContext& ctx, uint32_t block) : ctx_(ctx), handle_(AttachIcbLock(ctx, block, true)) {}
    ~EntryLock() { DetachIcbLock(ctx_, std::move(handle_)); }
    EntryLock(const EntryLock&) = delete;
    EntryLock& operator=(const EntryLock&) = delete;
    LockHandle* get() const { return handle_.get(); }

private:
    RequestContext& ctx_;
    std::unique_ptr<LockHandle> handle_;
};

// Finds a live entry by name, from the cache or the directory (filling the
// cache from where its last scan stopped).
bool SearchDirectory(RequestContext& ctx, uint32_t block, IcbObject& dir, const DString& name, FidInfo& out) {
    if (CacheLookupName(ctx, block, name, out)) return true;
    DirCursor c;
    c.dir = &dir;
    // The position of the last FID the cache has registered for this directory, or negative if
    // there is none. The cache has already answered for names up to there, so the scan loads that
    // FID and steps behind it.
    int64_t resume = CacheResumePosition(ctx, block);
    int64_t previous = resume;
    if (resume >= 0) {
        if (FID_Seek(ctx, c, resume) < 0 || FID_Seek(ctx, c, kSeekNext) < 0) return false;
    }
    for (;;) {
        if (!LoadCurrent(ctx, c)) return false;
        const FidInfo& f = c.current;
        if (!(f.characteristics & kFidDeleted)) {
            // Passes the position of the live FID before this one, so the cache can tell that the
            // scan is unbroken. Deleted FIDs are stepped over and do not change `previous`. Parent
            // entries are registered too, but the name test below leaves them out.
            CacheRegisterScanned(ctx, block, previous, f);
            previous = f.position;
            if (!(f.characteristics & kFidParent) &&
                DStringNamesEqual(f.name.data(), f.name.length(), name.data(), name.length())) {
                out = f;
                return true;
            }
        }
        // A name that is not there ends the loop through LoadCurrent with kErrEndOfDirectory.
        // CreateEntry and RenameEntry rely on that code to tell a free name from a failed read.
        if (FID_Seek(ctx, c, kSeekNext) < 0) return false;
    }
}

// No FID names the root directory, so one is made up for the walk to start from; position -1 marks
// that it has no place in any directory.
FidInfo RootFid(RequestContext& ctx) {
    FidInfo root;
    root.version = 1;
    root.characteristics = kFidDirectory;
    root.icb_block = Volume_GetRootICB(ctx);
    root.position = -1;
    return root;
}

// Walks `count` components; each directory's block goes to `trail`.
bool Walk(RequestContext& ctx, const PathComponents& path, size_t count, FidInfo& out,
          std::vector<uint32_t>* trail = nullptr) {
    out = RootFid(ctx);
    if (trail) trail->push_back(out.icb_block);
    for (size_t i = 0; i < count; ++i) {
        if (!(out.characteristics & kFidDirectory)) {
            ctx.SetError(kErrNotDirectory);
            return false;
        }
        // Lives for one round of the loop, so a directory is released before the next one is
        // attached.
        DirRef dir(ctx, out.icb_block);
        if (!dir.get()) return false;
        if (!dir.is_directory()) {
            ctx.SetError(kErrNotDirectory);
            return false;
        }
        FidInfo next;
        if (!SearchDirectory(ctx, out.icb_block, *dir.get(), path[i], next)) {
            uint32_t err = ctx.error;
            // For a/b/c, a missing c gives kErrNotFound and a missing b gives kErrEndOfDirectory,
            // so callers can tell a missing name from a missing path. Other errors are kept for b
            // but also become kErrNotFound for c.
            if (err == kErrEndOfDirectory || err == 0) ctx.SetError(i + 1 == count ? kErrNotFound : kErrEndOfDirectory);
            else if (i + 1 == count) ctx.SetError(kErrNotFound);
            return false;
        }
        out = next;
        if (trail) trail->push_back(out.icb_block);
    }
    return true;
}

bool WalkToParent(RequestContext& ctx, const PathComponents& path, FidInfo& parent, std::vector<uint32_t>* trail = nullptr) {
    if (path.empty()) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    if (!Walk(ctx, path, path.size() - 1, parent, trail)) {
        // The last component walked here is still a directory on the way to the real target, so
        // its absence counts as a missing path.
        if (ctx.error == kErrNotFound) ctx.SetError(kErrEndOfDirectory);
        return false;
    }
    // Walk checks a component's type only before going below it, so the last one it reaches may
    // still be a file.
    if (!(parent.characteristics & kFidDirectory)) {
        ctx.SetError(kErrNotDirectory);
        return false;
    }
    return true;
}

bool FreeBlocks(RequestContext& ctx, uint32_t first, uint32_t count) {
    // Blocks are freed by way of an allocation list: an empty one is opened, the extent is put on
    // it, and finishing the list gives the blocks back. It is finished even if the extent could
    // not be added.
    auto list = AllocateBlocks(ctx, 0, kTransferFileEntry);
    if (!list) return false;
    bool ok = AddExtent(ctx, *list, {first, count});
    return FinishAllocList(ctx, std::move(list)) && ok;
}

bool DeleteAt(RequestContext& ctx, IcbObject& dir, int64_t position) {
    DirCursor c;
    c.dir = &dir;
    return FID_Seek(ctx, c, position) >= 0 && DeleteFid(ctx, c);
}

bool AppendTo(RequestContext& ctx, IcbObject& dir, FidInfo& fid) {
    DirCursor c;
    c.dir = &dir;
    return AppendFid(ctx, c, fid);
}

// Keeps the first error of a sequence of steps.
struct FirstError {
    RequestContext& ctx;
    uint32_t code = 0;
    void Keep() {
        if (!code) code = ctx.error ? ctx.error : kErrGeneric;
    }
    bool Fail() {
        Keep();
        ctx.SetError(code);
        return false;
    }
};

uint64_t UniqueIdOf(const IcbObject& dir) { return LE64(dir.work.data() + efe::kUniqueId); }

// Walks the whole directory once for its slots: where the live identifiers
// end, and the deleted ones before that.
bool LearnSlots(RequestContext& ctx, IcbObject& dir, DirectorySlots& s) {
    DirCursor c;
    c.dir = &dir;
    // Held back until the walk is over, because only then is the end known. With live FIDs at 0
    // and 96 and deleted ones at 48 and 144, each 48 bytes long, the end is 144 and only the slot
    // at 48 lies before it.
    std::vector<std::pair<int64_t, uint32_t>> deleted;
    for (;;) {
        if (!LoadCurrent(ctx, c)) {
            if (ctx.error != kErrEndOfDirectory) return false;
            break;
        }
        if (c.current.characteristics & kFidDeleted) deleted.emplace_back(c.position, c.length);
        c.position += c.length;
        if (!(c.current.characteristics & kFidDeleted)) c.end = c.position;
        c.loaded = false;
    }
    s.end = c.end;
    for (const auto& [position, length] : deleted) s.AddDeleted(position, length);
    s.known = true;
    return true;
}

// Writes an edited identifier back in its place; the directory's slots
// follow whether it is deleted now.
bool RewriteFid(RequestContext& ctx, UdfVolume& v, DirCursor& c, std::vector<uint8_t>& raw, uint32_t len) {
    IcbObject& dir = *c.dir;
    const bool deleted = raw[18] & kFidDeleted;
    return v.directory_slots.With(dir.icb_block, UniqueIdOf(dir), dir.info_length(), [&](DirectorySlots& s) {
        if (!WriteFidBytes(ctx, dir, c.position, raw)) {
            // After a failed write the state of the data is uncertain, so the slots are forgotten
            // and the next append walks the directory again.
            s.known = false;
            return false;
        }
        if (s.known) {
            if (deleted) {
                s.AddDeleted(c.position, len);
            } else {
                // A FID that is live now must not be handed out as a free slot. If it lies behind
                // the known end, the end moves after it, or the next append would cut it off.
                s.RemoveDeleted(c.position);
                s.end = std::max(s.end, c.position + int64_t(len));
            }
            // The size is passed to With on the next call, so it has to match the directory as
            // this write left it.
            s.size = dir.info_length();
        }
        return true;
    });
}

}  // namespace

std::unique_ptr<DirCursor> OpenDirCursor(RequestContext&, IcbObject& dir) {
    auto c = std::make_unique<DirCursor>();
    c->dir = &dir;
    return c;
}

// Returns the new position, or -1 on failure. Stepping past the last FID succeeds and leaves the
// cursor at the end of the data; it is the next load that fails with kErrEndOfDirectory.
int64_t FID_Seek(RequestContext& ctx, DirCursor& c, int64_t where) {
    if (!c.dir) {
        ctx.SetError(kErrBadObject);
        return 0;
    }
    switch (where) {
        case kSeekStay: return c.position;
        case kSeekRewind:
            c.position = 0;
            c.loaded = false;
            return 0;
        case kSeekNext: {
            if (!LoadCurrent(ctx, c)) return -1;
            c.position += c.length;
            if (!(c.current.characteristics & kFidDeleted)) c.end = c.position;
            c.loaded = false;
            return c.position;
        }
        // Walks on from the present position. The result is the end of the last live FID, which
        // lies before the end of the data when deleted FIDs trail behind it.
        case kSeekEnd:
            for (;;) {
                if (LoadCurrent(ctx, c)) {
                    c.position += c.length;
                    if (!(c.current.characteristics & kFidDeleted)) c.end = c.position;
                    c.loaded = false;
                    continue;
                }
                if (ctx.error != kErrEndOfDirectory) return -1;
                c.position = c.end;
                c.loaded = false;
                return c.position;
            }
        default:
            if (where < 0) {
                ctx.SetError(kErrBadArgument);
                return -1;
            }
            if (where == c.position && c.loaded) return where;
            c.position = where;
            c.loaded = false;
            // The position must be the start of a FID: it is loaded at once, and its tag check
            // fails for an offset in the middle of one.
            return LoadCurrent(ctx, c) ? where : -1;
    }
}

bool ReadFidInfo(RequestContext& ctx, DirCursor& c, FidInfo& out) {
    if (!LoadCurrent(ctx, c)) return false;
    out = c.current;
    return true;
}

// Changes a FID in place. Name and implementation use stay as they are on the disc and fid.name is
// ignored, so the length cannot change and the FIDs behind it stay put.
bool UpdateFid(RequestContext& ctx, DirCursor& c, const FidInfo& fid) {
    UdfVolume* v = ctx.Volume();
    std::vector<uint8_t> raw;
    uint32_t len;
    if (!v || !LoadRawFid(ctx, *c.dir, c.position, raw, len)) return false;
    PutLE16(raw.data() + 16, fid.version);
    raw[18] = fid.characteristics;
    // Clears the whole ICB address, its partition reference and implementation use included,
    // before the three known fields go back in.
    std::memset(raw.data() + 20, 0, 16);
    PutLE32(raw.data() + 20, fid.icb_length);
    PutLE32(raw.data() + 24, fid.icb_block);
    PutLE32(raw.data() + 32, fid.unique_id);
    c.loaded = false;
    return RewriteFid(ctx, *v, c, raw, len);
}

bool DeleteFid(RequestContext& ctx, DirCursor& c) {
    UdfVolume* v = ctx.Volume();
    std::vector<uint8_t> raw;
    uint32_t len;
    if (!v || !LoadRawFid(ctx, *c.dir, c.position, raw, len)) return false;
    // The FID is only marked, not cut out, so the positions of the others, held in the cache and
    // in cursors, stay valid.
    raw[18] |= kFidDeleted;
    std::memset(raw.data() + 20, 0, 16);
    uint8_t name_length = raw[19];
    uint8_t* name = raw.data() + kFidFixedSize + LE16(raw.data() + 36);
    // The first byte of a name is its compression id, 8 or 16 bits per character. From UDF 2.00
    // on, a deleted name carries 254 or 255 there instead.
    if (VolumeUdfRevision(ctx) >= 0x0200 && name_length) {
        if (name[0] == 8) name[0] = 254;
        else if (name[0] == 16) name[0] = 255;
    }
    c.loaded = false;
    return RewriteFid(ctx, *v, c, raw, len);
}

// A new identifier takes the place of a deleted one of its length when
// there is one; else the directory is cut after its last live identifier
// (dropping deleted ones at its end) and the new one goes there. Where
// those are is learnt by one walk of the directory and kept up to date by
// every edit, so a create costs the same in a large directory as in a
// small one.
bool AppendFid(RequestContext& ctx, DirCursor& c, FidInfo& fid) {
    // The length has to fit the single byte that BuildFid stores it in.
    if (fid.name.length() > 255) {
        ctx.SetError(kErrNameTooLong);
        return false;
    }
    UdfVolume* v = ctx.Volume();
    if (!v) {
        ctx.SetError(kErrInvalidHandle);
        return false;
    }
    IcbObject& dir = *c.dir;
    auto bytes = BuildFid(fid);
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    return v->directory_slots.With(dir.icb_block, UniqueIdOf(dir), dir.info_length(), [&](DirectorySlots& s) {
        if (!s.known && !LearnSlots(ctx, dir, s)) return false;
        int64_t at;
        if (std::optional<int64_t> reused = s.TakeDeleted(length)) {
            at = *reused;
        } else {
            // Cutting here also drops the deleted FIDs behind the end, so the new one follows
            // directly on the last live one and no gap is left that a walk could not step over.
            if (uint64_t(s.end) < dir.info_length() && !SetFileSize(ctx, dir, uint64_t(s.end), kTransferDirectory)) {
                s.known = false;
                return false;
            }
            at = s.end;
        }
        if (!WriteFidBytes(ctx, dir, at, bytes)) {
            s.known = false;
            return false;
        }
        // Only an appended FID moves the end: at 144 with 48 bytes it goes to 192. A reused slot
        // lies before the end and leaves it alone.
        if (at == s.end) s.end += length;
        s.size = dir.info_length();
        // Callers take the position from here to register the entry in the cache or to delete it
        // again.
        fid.position = at;
        c.position = at;
        c.end = s.end;
        c.loaded = false;
        return true;
    });
}

PathComponents SplitPath(std::string_view path) {
    PathComponents out;
    size_t pos = 0;
    for (;;) {
        DString comp;
        pos = PathComponentToDString(path, pos, comp);
        if (pos == std::string_view::npos) break;
        CompressDString(comp);
        // A DString counts its leading compression byte, so a length of 1 or less is an empty
        // component and is dropped.
        if (comp.length() > 1) out.push_back(std::move(comp));
    }
    return out;
}

bool LookupPath(RequestContext& ctx, const PathComponents& path, FidInfo& out) {
    return Walk(ctx, path, path.size(), out);
}

bool ListDirectory(RequestContext& ctx, uint32_t block, std::vector<FidInfo>& out) {
    DirRef dir(ctx, block);
    if (!dir.is_directory()) {
        // Without an object the attach failed, and the error is left as it stands.
        if (dir.get()) ctx.SetError(kErrNotDirectory);
        return false;
    }
    out.clear();
    DirCursor c;
    c.dir = dir.get();
    for (;;) {
        // A complete listing also finishes by running into the end, so after a true result
        // ctx.error still holds kErrEndOfDirectory; callers have to go by the return value.
        if (!LoadCurrent(ctx, c)) return ctx.error == kErrEndOfDirectory;
        if (!(c.current.characteristics & (kFidDeleted | kFidParent))) out.push_back(c.current);
        if (FID_Seek(ctx, c, kSeekNext) < 0) return ctx.error == kErrEndOfDirectory;
    }
}

bool CreateEntry(RequestContext& ctx, const PathComponents& path, uint16_t strategy, uint8_t file_type, bool hidden) {
    UdfVolume* v = ctx.Volume();
    FidInfo parent_fid;
    if (!v || !WalkToParent(ctx, path, parent_fid)) return false;
    const DString& name = path.back();
    if (name.length() > 255) {
        ctx.SetError(kErrNameTooLong);
        return false;
    }
    DirRef parent(ctx, parent_fid.icb_block);
    if (!parent.is_directory()) {
        if (parent.get()) ctx.SetError(kErrNotDirectory);
        return false;
    }
    FidInfo found;
    if (SearchDirectory(ctx, parent_fid.icb_block, *parent.get(), name, found)) {
        ctx.SetError(kErrAlreadyExists);
        return false;
    }
    // Any other code means the search broke off, and the name might exist further on. The expected
    // code is cleared so that FirstError does not report it for a later step that sets none.
    if (ctx.error != kErrEndOfDirectory) return false;
    ctx.error = 0;

    const bool is_dir = file_type == kFileTypeDirectory;
    FirstError first{ctx};
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    // Counts the new entry before it is made; the failure paths below take the count back through
    // undo_count.
    if (!UpdateIntegrity(ctx, is_dir ? kDirsUp : kFilesUp)) return false;
    auto undo_count = [&]() { UpdateIntegrity(ctx, is_dir ? kDirsDown : kFilesDown); };

    auto list = AllocateBlocks(ctx, 1, kTransferFileEntry);
    BlockExtent icb{};
    if (!list || !TakeNextExtent(ctx, *list, icb)) {
        first.Keep();
        undo_count();
        return first.Fail();
    }
    // The entry's block has been taken from the list and stays allocated, so from here on a
    // failure has to free it explicitly.
    FinishAllocList(ctx, std::move(list));
    const uint64_t unique = NextUniqueId(ctx);
    const bool udf2 = v->udf_revision >= 0x0200;
    bool ok = unique != 0 && ICB_Create(ctx, icb.first, strategy, file_type, unique);
    std::unique_ptr<IcbObject> entry = ok ? ReadIcb(ctx, icb.first) : nullptr;
    ok = entry != nullptr;
    if (ok) {
        uint8_t now[12];
        MakeTimestamp(now);
        ok = SetFileTime(ctx, *entry, now, 0) && SetFileTime(ctx, *entry, now, 1) && SetFileTime(ctx, *entry, now, 2) &&
             AddNewEntryAttributes(ctx, *entry, now);
    }
    if (ok && is_dir) {
        // A new directory starts with a nameless FID that leads to its parent. That FID is one
        // more link to the parent's file entry, hence the raised link count.
        FidInfo up;
        up.version = 1;
        up.characteristics = kFidDirectory | kFidParent;
        up.icb_block = parent_fid.icb_block;
        up.icb_length = v->block_size;
        up.unique_id = udf2 ? static_cast<uint32_t>(NextUniqueId(ctx)) : 0;
        ok = AppendTo(ctx, *entry, up);
        if (ok) {
            CacheRegister(ctx, icb.first, up);
            ok = AdjustLinkCount(ctx, *parent.get(), 1) > 0;
            CacheDropDirectory(ctx, parent_fid.icb_block);
        }
    }
    if (ok) {
        FidInfo fid;
        fid.version = 1;
        fid.characteristics = static_cast<uint8_t>((is_dir ? kFidDirectory : 0) | (hidden ? kFidHidden : 0));
        fid.icb_length = icb.count * v->block_size;
        fid.icb_block = icb.first;
        fid.unique_id = udf2 ? static_cast<uint32_t>(unique) : 0;
        fid.name = name;
        // The name goes into the parent last, so a lookup cannot reach the entry before its file
        // entry, times and attributes are written.
        ok = AppendTo(ctx, *parent.get(), fid);
        if (ok) CacheRegister(ctx, parent_fid.icb_block, fid);
    }
    if (ok) return true;
    first.Keep();
    // The block is freed only when no link is left on the entry.
    if (ReleaseLink(ctx, icb.first) == 0) FreeBlocks(ctx, icb.first, 1);
    undo_count();
    return first.Fail();
}

bool RemoveEntry(RequestContext& ctx, const PathComponents& path) {
    FidInfo parent_fid;
    if (!WalkToParent(ctx, path, parent_fid)) return false;
    DirRef parent(ctx, parent_fid.icb_block);
    if (!parent.is_directory()) {
        if (parent.get()) ctx.SetError(kErrNotDirectory);
        return false;
    }
    FidInfo found;
    if (!SearchDirectory(ctx, parent_fid.icb_block, *parent.get(), path.back(), found)) {
        ctx.SetError(kErrNotFound);
        return false;
    }
    EntryLock handle(ctx, found.icb_block);
    // The exclusive lock is held until the function returns, so the entry is not removed under
    // another user that holds a lock on it.
    if (!handle.get() || !LockIcb(ctx, *handle.get(), kLockExclusive)) return false;

    const bool is_dir = found.characteristics & kFidDirectory;
    if (is_dir) {
        // A directory that still lists entries is not removed: its files
        // would be orphaned and their space lost.
        std::vector<FidInfo> inside;
        if (!ListDirectory(ctx, found.icb_block, inside)) return false;
        if (!inside.empty()) {
            ctx.SetError(kErrDirectoryNotEmpty);
            return false;
        }
    }
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;
    if (is_dir) {
        CacheDropDirectory(ctx, found.icb_block);
        // The removed directory's parent entry was a link to this parent, which now goes away.
        if (AdjustLinkCount(ctx, *parent.get(), -1) < 0) return false;
    }
    // The name goes before the file entry, so that no live FID points to blocks already freed.
    if (!DeleteAt(ctx, *parent.get(), found.position)) return false;
    CacheDrop(ctx, parent_fid.icb_block, found);
    uint32_t ea_file = 0;
    // The extended attribute ICB has to be read now, as the file entry may be gone after
    // ReleaseLink. A length of 0, without the two type bits, means there is none.
    if (auto entry = ReadIcb(ctx, found.icb_block)) {
        if (LE32(entry->work.data() + efe::kEaIcb) & 0x3FFFFFFF) ea_file = LE32(entry->work.data() + efe::kEaIcb + 4);
    }
    int links = ReleaseLink(ctx, found.icb_block);
    if (links < 0) return false;
    // With links left, other names still lead to the entry, and its blocks stay.
    if (links == 0) {
        // Rounds up to whole blocks and frees at least one: with 2048-byte blocks, lengths 0 and
        // 2048 give 1 and 2049 gives 2.
        uint32_t blocks = std::max<uint32_t>(1, (found.icb_length + ctx.Volume()->block_size - 1) / ctx.Volume()->block_size);
        if (!FreeBlocks(ctx, found.icb_block, blocks)) return false;
        // The entry's extended attribute file goes with it.
        if (ea_file && ReleaseLink(ctx, ea_file) == 0 && !FreeBlocks(ctx, ea_file, 1)) return false;
    }
    return UpdateIntegrity(ctx, is_dir ? kDirsDown : kFilesDown);
}

bool RenameEntry(RequestContext& ctx, const PathComponents& from, const PathComponents& to) {
    FidInfo old_parent_fid, new_parent_fid, old_fid;
    // Collects the blocks of the directories from the root down to the new parent. Moving a to
    // a/b/c gives the root, a and b; a is among them, so the move is refused below.
    std::vector<uint32_t> trail;
    if (!WalkToParent(ctx, from, old_parent_fid) || !WalkToParent(ctx, to, new_parent_fid, &trail)) return false;
    if (to.back().length() > 255) {
        ctx.SetError(kErrNameTooLong);
        return false;
    }
    DirRef old_parent(ctx, old_parent_fid.icb_block);
    DirRef new_parent(ctx, new_parent_fid.icb_block);
    if (!old_parent.is_directory() || !new_parent.is_directory()) {
        ctx.SetError(kErrNotDirectory);
        return false;
    }
    if (!SearchDirectory(ctx, old_parent_fid.icb_block, *old_parent.get(), from.back(), old_fid)) {
        ctx.SetError(kErrNotFound);
        return false;
    }
    const bool is_dir = old_fid.characteristics & kFidDirectory;
    // A directory cannot move into itself or below itself.
    if (is_dir && std::find(trail.begin(), trail.end(), old_fid.icb_block) != trail.end()) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    FidInfo existing;
    if (SearchDirectory(ctx, new_parent_fid.icb_block, *new_parent.get(), to.back(), existing)) {
        // A match at the old position in the same directory is the entry itself, as when the new
        // name compares equal to the old one, and does not block the rename.
        if (new_parent_fid.icb_block != old_parent_fid.icb_block || existing.position != old_fid.position) {
            ctx.SetError(kErrAlreadyExists);
            return false;
        }
    } else if (ctx.error != kErrEndOfDirectory) {
        return false;
    }
    ctx.error = 0;
    EntryLock handle(ctx, old_fid.icb_block);
    if (!handle.get()) return false;
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return false;

    FidInfo moved = old_fid;
    moved.name = to.back();
    // The new name is written before the old one is deleted, so a failure in between leaves the
    // entry reachable. Appending moves no live FID, so old_fid.position still holds when both
    // names are in one directory.
    if (!AppendTo(ctx, *new_parent.get(), moved)) return false;
    CacheRegister(ctx, new_parent_fid.icb_block, moved);
    if (!DeleteAt(ctx, *old_parent.get(), old_fid.position)) {
        FirstError first{ctx};
        first.Keep();
        // Takes the new name out again, so the entry is not left with two.
        DeleteAt(ctx, *new_parent.get(), moved.position);
        CacheDrop(ctx, new_parent_fid.icb_block, moved);
        return first.Fail();
    }
    CacheDrop(ctx, old_parent_fid.icb_block, old_fid);

    if (is_dir && old_parent_fid.icb_block != new_parent_fid.icb_block) {
        // The moved directory's parent entry now names the new parent.
        DirRef dir(ctx, old_fid.icb_block);
        if (!dir.get()) return false;
        DirCursor c;
        c.dir = dir.get();
        bool updated = false;
        while (LoadCurrent(ctx, c)) {
            if (c.current.characteristics & kFidParent && !(c.current.characteristics & kFidDeleted)) {
                // Copied from the FID on the disc, so only the block changes and the other fields
                // are written back as they were.
                FidInfo up = c.current;
                up.icb_block = new_parent_fid.icb_block;
                if (!UpdateFid(ctx, c, up)) return false;
                // The cache may still hold the parent entry with the old block.
                CacheDropDirectory(ctx, old_fid.icb_block);
                updated = true;
                break;
            }
            if (FID_Seek(ctx, c, kSeekNext) < 0) break;
        }
        // Reached when the walk found no live parent entry; the directory then gets a new one.
        if (!updated) {
            FidInfo up;
            up.characteristics = kFidDirectory | kFidParent;
            up.icb_block = new_parent_fid.icb_block;
            up.icb_length = ctx.Volume()->block_size;
            if (!AppendTo(ctx, *dir.get(), up)) return false;
        }
        // The parent entry was a link to the old parent and is now one to the new parent, so one
        // count moves across. A rename within one directory skips this.
        if (AdjustLinkCount(ctx, *old_parent.get(), -1) < 0 || AdjustLinkCount(ctx, *new_parent.get(), 1) < 0) {
            return false;
        }
    }
    return true;
}

}  // namespace kiso::udf

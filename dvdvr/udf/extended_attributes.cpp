/*
 * Keeps a file's extended attributes as a one-block working copy and writes the whole space back
 * after an edit. OpenEaSpace has to come first: it loads the bytes, checks region bounds and
 * attribute lengths, and moves a free-space attribute to the end of its region.
 * PutExtendedAttribute then replaces or inserts one attribute, shifting region starts, total and
 * the free-space position together, before WriteEaSpace stores the result in the file entry or in
 * a separate extended attribute file. The copy holds a plain pointer to its IcbObject, which must
 * outlive it.
 */
#include "dvdvr/udf/extended_attributes.h"

#include "dvdvr/udf/descriptor_tag.h"
#include "dvdvr/udf/space_bitmap.h"
#include "dvdvr/udf/udf_errors.h"
#include "dvdvr/udf/udf_volume.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kiso::udf {

namespace {

// Sixteen fixed bytes plus a 32-byte regid at offset 16. The header checksum covers exactly these
// 48 bytes and is stored right behind them, as the first two data bytes.
constexpr size_t kImplHeader = 48;  // type .. regid of an implementation-use attribute
// Stands in the header for a region that does not exist. Reading accepts it at any revision;
// UpdateHeader writes it from revision 2.00 on.
constexpr uint32_t kNoLocation = 0xFFFFFFFF;

// The type number alone decides the region: 5 gives 0, 2048 gives 1 and 65536 gives 2.
int RegionOfType(uint32_t type) { return type < kEaTypeImplementation ? 0 : type < kEaTypeApplication ? 1 : 2; }

// The regions touch, so the end of one is the start of the next and an empty region has equal
// start and end. Moving one boundary therefore changes two regions.
uint32_t RegionStart(const EaSpace& s, int r) { return r == 0 ? s.ecma_start : r == 1 ? s.impl_start : s.app_start; }
uint32_t RegionEnd(const EaSpace& s, int r) { return r == 0 ? s.impl_start : r == 1 ? s.app_start : s.total; }

// The ranges are half-open, so an empty region matches nothing. A position inside the header or at
// the end of the space gives -1.
int RegionAt(const EaSpace& s, uint32_t pos) {
    for (int r = 0; r < 3; ++r) {
        if (pos >= RegionStart(s, r) && pos < RegionEnd(s, r)) return r;
    }
    return -1;
}

bool IsRegidAttribute(uint32_t type) { return type == kEaTypeImplementation || type == kEaTypeApplication; }

// Both pointers are to whole attributes. Offset 17 skips the regid's flags byte, and 23 bytes stop
// before its suffix, so attributes that differ in the recorded UDF revision still count as the
// same one.
bool SameIdentifier(const uint8_t* a, const uint8_t* b) { return std::memcmp(a + 17, b + 17, 23) == 0; }

bool IsFreeSpaceAttribute(const uint8_t* attr, size_t length) {
    return length >= kImplHeader && LE32(attr) == kEaTypeImplementation && RegidMatches(kFreeEaSpaceId, attr + 16);
}

// The sum cannot exceed 48 * 255 = 12240, so the cast to 16 bits loses nothing.
uint16_t HeaderChecksum(const uint8_t* attr) {
    uint32_t sum = 0;
    for (size_t i = 0; i < kImplHeader; ++i) sum += attr[i];
    return static_cast<uint16_t>(sum);
}

UdfVolume* VolumeOf(RequestContext& ctx) {
    UdfVolume* v = ctx.Volume();
    if (!v) ctx.SetError(kErrInvalidHandle);
    return v;
}

// Writes the free-space attribute of `length` bytes at `pos`, data zeroed.
void BuildFreeAttribute(RequestContext& ctx, EaSpace& s, uint32_t pos, uint32_t length) {
    uint8_t* p = s.buffer.data() + pos;
    std::memset(p, 0, length);
    PutLE32(p, kEaTypeImplementation);
    p[4] = 1;
    PutLE32(p + 8, length);
    // The data length includes the two checksum bytes that open the data.
    PutLE32(p + 12, length - kImplHeader);
    FillRegid(kFreeEaSpaceId, static_cast<int>(RegidKind::Udf), VolumeUdfRevision(ctx), p + 16);
    // The checksum comes after all header fields because it sums them.
    PutLE16(p + kImplHeader, HeaderChecksum(p));
    s.free_position = pos;
    s.free_data = length - kImplHeader;
}

// Must run after region starts have moved and before the space is written. Bytes 0 to 15 are left
// to the descriptor tag that WriteEaSpace makes. Below revision 2.00 an empty region is recorded
// as the position where it would begin.
void UpdateHeader(RequestContext& ctx, EaSpace& s) {
    uint8_t* h = s.buffer.data();
    bool udf2 = VolumeUdfRevision(ctx) >= 0x0200;
    PutLE32(h + 16, udf2 && s.impl_start == s.app_start ? kNoLocation : s.impl_start);
    PutLE32(h + 20, udf2 && s.app_start == s.total ? kNoLocation : s.app_start);
}

// The attribute of this type (and, for regid attributes, identifier).
int64_t FindAttribute(const EaSpace& s, const uint8_t* attr) {
    // Searches just the region the type belongs to, so the starts in the space must already be
    // right.
    uint32_t type = LE32(attr);
    int r = RegionOfType(type);
    const uint8_t* b = s.buffer.data();
    for (uint32_t p = RegionStart(s, r); p + 12 <= RegionEnd(s, r);) {
        uint32_t len = LE32(b + p + 8);
        // A length too small for an attribute ends the search; a zero length would otherwise keep
        // the loop on the same spot.
        if (len < 16) break;
        if (LE32(b + p) == type && (!IsRegidAttribute(type) || (len >= kImplHeader && SameIdentifier(b + p, attr)))) {
            return p;
        }
        p += len;
    }
    return -1;
}

// There are two ways to find room: cut it from the free-space attribute, which leaves app_start
// and total alone, or lengthen the space. Example for the first: an ECMA attribute of 32 bytes
// with impl_start 56 and a 180-byte free-space attribute at 100. Bytes 56 to 99 move to 88,
// impl_start becomes 88, and the free-space attribute is rebuilt at 132 with 148 bytes, still
// ending at 280.
bool InsertAttribute(RequestContext& ctx, EaSpace& s, const std::vector<uint8_t>& attr) {
    const uint32_t len = static_cast<uint32_t>(attr.size());
    const int r = RegionOfType(LE32(attr.data()));
    const bool is_free = IsFreeSpaceAttribute(attr.data(), attr.size());
    uint8_t* b = s.buffer.data();
    // More than two data bytes must remain so that the shrunken attribute can still hold its
    // checksum. Application attributes lie behind the free-space attribute and lengthen the space
    // instead.
    if (r < 2 && s.free_position >= 0 && !is_free && len + 2 < s.free_data) {
        // The room comes out of the free-space attribute.
        uint32_t fp = static_cast<uint32_t>(s.free_position);
        uint32_t free_len = LE32(b + fp + 8);
        // For an implementation attribute the insertion point is the free-space attribute itself,
        // so nothing moves and the new attribute takes over its front.
        uint32_t ins = r == 0 ? s.impl_start : fp;
        std::memmove(b + ins + len, b + ins, fp - ins);
        std::memcpy(b + ins, attr.data(), len);
        if (r == 0) s.impl_start += len;
        BuildFreeAttribute(ctx, s, fp + len, free_len - len);
        return true;
    }
    if (uint64_t(s.total) + len > s.block_size) {
        ctx.SetError(kErrEaSpaceSize);
        return false;
    }
    // The new attribute goes at the end of its region, and everything behind that point shifts up
    // by its length, including a free-space attribute that starts there or later.
    uint32_t end = RegionEnd(s, r);
    std::memmove(b + end + len, b + end, s.total - end);
    std::memcpy(b + end, attr.data(), len);
    if (r == 0) s.impl_start += len;
    if (r <= 1) s.app_start += len;
    s.total += len;
    if (s.free_position >= int64_t(end)) s.free_position += len;
    if (is_free) {
        s.free_position = end;
        s.free_data = len - kImplHeader;
    }
    return true;
}

// Mirror of InsertAttribute. If a free-space attribute lies behind the removed one, it grows by
// the removed length and total stays; otherwise the space gets shorter.
bool RemoveAttribute(RequestContext& ctx, EaSpace& s, uint32_t pos) {
    uint8_t* b = s.buffer.data();
    uint32_t len = LE32(b + pos + 8);
    // The type must fit the region the position falls in and the length must end inside it, since
    // both moves below rely on that length.
    int r = RegionAt(s, pos);
    if (r < 0 || r != RegionOfType(LE32(b + pos)) || pos + len > RegionEnd(s, r)) {
        RecordVolumeError(ctx, ctx.Volume(), kErrEaInconsistent);
        return false;
    }
    // Removing the free-space attribute itself ends the tracking first, so the space shrinks
    // below.
    if (int64_t(pos) == s.free_position) {
        s.free_position = -1;
        s.free_data = 0;
    } else if (r < 2 && s.free_position > int64_t(pos)) {
        // The free-space attribute takes the room back.
        uint32_t fp = static_cast<uint32_t>(s.free_position);
        uint32_t free_len = LE32(b + fp + 8);
        // Only the bytes between the removed attribute and the free-space attribute slide down.
        // With 32 bytes removed and the free-space attribute at 132 with 148 bytes, it ends up at
        // 100 with 180.
        std::memmove(b + pos, b + pos + len, fp - (pos + len));
        if (r == 0) s.impl_start -= len;
        BuildFreeAttribute(ctx, s, fp - len, free_len + len);
        return true;
    }
    std::memmove(b + pos, b + pos + len, s.total - (pos + len));
    // Clears the vacated tail while total still has its old value, so this must stay ahead of the
    // subtraction.
    std::memset(b + s.total - len, 0, len);
    if (r == 0) s.impl_start -= len;
    if (r <= 1) s.app_start -= len;
    s.total -= len;
    if (s.free_position > int64_t(pos)) s.free_position -= len;
    return true;
}

// Checks every attribute of every region.
bool WalkRegions(const EaSpace& s) {
    const uint8_t* b = s.buffer.data();
    for (int r = 0; r < 3; ++r) {
        uint32_t start = RegionStart(s, r), end = RegionEnd(s, r);
        if (start > end) return false;
        for (uint32_t p = start; p < end;) {
            if (p + 12 > end) return false;
            uint32_t len = LE32(b + p + 8);
            // Lengths are multiples of 4 and at least 13, so 16 is the smallest accepted.
            // Comparing with end - p cannot overflow, and the chain has to end exactly on the
            // region's end.
            if (len < 13 || len % 4 || len > end - p || RegionOfType(LE32(b + p)) != r) return false;
            p += len;
        }
    }
    return true;
}

// The extended attribute file that the entry names, if any.
bool HasEaFile(const IcbObject& icb) { return (LE32(icb.work.data() + efe::kEaIcb) & 0x3FFFFFFF) != 0; }
uint32_t EaFileBlock(const IcbObject& icb) { return LE32(icb.work.data() + efe::kEaIcb + 4); }

// Where the header of a space kept in an extended attribute file lies.
uint32_t EaFileHeaderBlock(const IcbObject& ea) {
    // The header's tag records the block it lies in. For embedded data, or a file without extents,
    // that is the block of the file's own entry.
    return ea.ad_form() == kEmbedded || ea.extents.empty() ? ea.icb_block : ea.extents[0].position;
}

// Puts the space into the file entry's area, before the descriptors.
bool StoreInEntry(RequestContext& ctx, IcbObject& icb, size_t length, const uint8_t* space) {
    std::vector<uint8_t> embedded;
    bool is_embedded = icb.ad_form() == kEmbedded;
    // Embedded file data directly follows the attributes and will shift, so it is copied out
    // before the area is wiped. Allocation descriptors need no copy: StoreAllocation encodes them
    // again from the extents. The caller has checked that everything fits.
    if (is_embedded) embedded.assign(icb.area() + icb.ea_length(), icb.area() + icb.ea_length() + icb.ad_length());
    std::memset(icb.area(), 0, icb.area_size());
    std::memcpy(icb.area(), space, length);
    icb.set_ea_length(static_cast<uint32_t>(length));
    if (is_embedded) {
        std::memcpy(icb.area() + length, embedded.data(), embedded.size());
        return WriteFileEntry(ctx, icb);
    }
    return StoreAllocation(ctx, icb);
}

}  // namespace

std::vector<uint8_t> MakeImplementationAttribute(const char* identifier, uint32_t data_length, const uint8_t* data,
                                                 uint16_t udf_revision) {
    // The attribute is padded to a multiple of 4 while the recorded data length stays as given: 5
    // data bytes give an attribute of 48 + 8 = 56.
    uint32_t length = static_cast<uint32_t>(kImplHeader) + ((data_length + 3) & ~3u);
    std::vector<uint8_t> a(length, 0);
    PutLE32(a.data(), kEaTypeImplementation);
    a[4] = 1;
    PutLE32(a.data() + 8, length);
    PutLE32(a.data() + 12, data_length);
    FillRegid(identifier, static_cast<int>(RegidKind::Udf), udf_revision, a.data() + 16);
    // The caller's data starts behind the checksum, so it is two bytes shorter than data_length.
    // Null leaves zeros.
    if (data && data_length > 2) std::memcpy(a.data() + kImplHeader + 2, data, data_length - 2);
    PutLE16(a.data() + kImplHeader, HeaderChecksum(a.data()));
    return a;
}

// The result is the full length of the space even when `maximum` cut the copy short, so a caller
// has to compare it with its buffer size.
int ReadEaSpace(RequestContext& ctx, IcbObject& icb, size_t maximum, uint8_t* buffer) {
    UdfVolume* v = VolumeOf(ctx);
    if (!v) return -1;
    // Set in advance so that a result of 0 carries this code. The successful paths clear it, and
    // OpenEaSpace clears it for an empty space.
    ctx.SetError(kErrNoExtendedAttributes);
    uint32_t held = icb.ea_length();
    if (held > 0) {
        // A space is held either in the entry or in a file; an entry that shows both is refused.
        if (HasEaFile(icb)) {
            RecordVolumeError(ctx, v, kErrEaInconsistent);
            return -1;
        }
        size_t n = std::min<size_t>(held, maximum);
        std::memcpy(buffer, icb.area(), n);
        if (VerifyDescriptorTag(ctx, kTagExtendedAttributeHeader, icb.icb_block, n, buffer) !=
            kTagExtendedAttributeHeader) {
            return -1;
        }
        ctx.error = 0;
        return static_cast<int>(held);
    }
    if (!HasEaFile(icb)) return 0;
    auto ea = ReadIcb(ctx, EaFileBlock(icb));
    if (!ea) return -1;
    if (ea->work[efe::kFileType] != kFileTypeEaFile) {
        RecordVolumeError(ctx, v, kErrEaInconsistent);
        return -1;
    }
    uint64_t size = ea->info_length();
    size_t n = static_cast<size_t>(std::min<uint64_t>(size, maximum));
    if (ReadFileData(ctx, *ea, 0, int64_t(n), kTransferEaFile, buffer) != int64_t(n)) return -1;
    if (VerifyDescriptorTag(ctx, kTagExtendedAttributeHeader, EaFileHeaderBlock(*ea), n, buffer) !=
        kTagExtendedAttributeHeader) {
        return -1;
    }
    ctx.error = 0;
    return static_cast<int>(std::min<uint64_t>(size, 0x7FFFFFFF));
}

// Tries the file entry first and falls back to an extended attribute file. Once an entry names
// such a file, the space keeps going there.
int WriteEaSpace(RequestContext& ctx, IcbObject& icb, size_t length, uint8_t* space) {
    UdfVolume* v = VolumeOf(ctx);
    if (!v) return -1;
    if (length < kEaHeaderSize || length > icb.block_size) {
        ctx.SetError(kErrEaSpaceSize);
        return -1;
    }
    IntegrityBracket bracket(ctx);
    if (!bracket.ok()) return -1;
    // Copies of the raw entry, put back into the object if storing the changed entry fails.
    const std::vector<uint8_t> work = icb.work, fe = icb.fe;
    auto restore = [&]() {
        icb.work = work;
        icb.fe = fe;
        return -1;
    };
    if (!HasEaFile(icb)) {
        uint32_t room = icb.area_size() - icb.ad_length();
        // Embedded file data is moved out to blocks if that makes the space fit, leaving more than
        // 32 bytes for descriptors. Example: with an area of 1800 bytes, 1700 bytes of data and a
        // 200-byte space, the room of 100 is too small, but 232 is below 1800, so the data moves.
        if (length > room && length + 32 < icb.area_size() && icb.ad_form() == kEmbedded) {
            if (!ConvertEmbeddedToShortAds(ctx, icb, kTransferFileData)) return -1;
            room = icb.area_size() - icb.ad_length();
        }
        if (length <= room) {
            MakeDescriptorTag(v->stamp(), kTagExtendedAttributeHeader, kEaHeaderSize, icb.icb_block, space);
            return StoreInEntry(ctx, icb, length, space) ? static_cast<int>(length) : restore();
        }
    }

    // The space goes to an extended attribute file of its own.
    bool made = false;
    uint32_t block = EaFileBlock(icb);
    if (!HasEaFile(icb)) {
        auto list = AllocateBlocks(ctx, 1, kTransferFileEntry);
        if (!list) return -1;
        BlockExtent e;
        TakeNextExtent(ctx, *list, e);
        block = e.first;
        bool created = ICB_Create(ctx, block, 4, kFileTypeEaFile, NextUniqueId(ctx));
        if (!created) list->next = 0;  // the block goes back
        FinishAllocList(ctx, std::move(list));
        if (!created) return -1;
        made = true;
    }
    auto ea = ReadIcb(ctx, block);
    if (!ea) return -1;
    // One of these two calls does the work: a longer file is cut, a shorter one grows, so the
    // file's length ends up equal to the space's.
    if (ea->info_length() > length && !TruncateFile(ctx, *ea, length)) return -1;
    if (!ExtendFile(ctx, *ea, length, kTransferEaFile)) return -1;
    // The tag needs the block of the first extent, which a newly created file gets in ExtendFile,
    // so it cannot be made earlier.
    MakeDescriptorTag(v->stamp(), kTagExtendedAttributeHeader, kEaHeaderSize, EaFileHeaderBlock(*ea), space);
    if (WriteFileData(ctx, *ea, 0, int64_t(length), kTransferEaFile, space) != int64_t(length)) return -1;
    // The reference is written last, after the file's contents, so a failure up to here leaves the
    // entry without a reference.
    if (made) {
        // The entry refers to the file: ICB extent length and block.
        uint8_t* ref = icb.work.data() + efe::kEaIcb;
        std::memset(ref, 0, 16);
        PutLE32(ref, icb.block_size);
        PutLE32(ref + 4, block);
        uint8_t none = 0;
        if (!StoreInEntry(ctx, icb, 0, &none)) return restore();
    }
    return static_cast<int>(length);
}

std::unique_ptr<EaSpace> OpenEaSpace(RequestContext& ctx, IcbObject& icb) {
    UdfVolume* v = VolumeOf(ctx);
    if (!v) return nullptr;
    auto s = std::make_unique<EaSpace>();
    s->icb = &icb;
    s->block_size = icb.block_size;
    s->buffer.assign(icb.block_size, 0);
    int len = ReadEaSpace(ctx, icb, s->buffer.size(), s->buffer.data());
    if (len < 0) return nullptr;
    // The length may exceed the buffer, as the read reports the full size; this check comes before
    // it is used as a bound.
    if (uint32_t(len) > icb.block_size || len % 4) {
        ctx.SetError(kErrEaSpaceSize);
        return nullptr;
    }
    ctx.error = 0;
    // Order: ECMA, implementation, application, end. Without attributes all four become the header
    // size, which makes three empty regions.
    int64_t starts[4] = {-1, -1, -1, int64_t(kEaHeaderSize)};
    if (len > int(kEaHeaderSize)) {
        uint32_t impl = LE32(s->buffer.data() + 16), app = LE32(s->buffer.data() + 20);
        starts[0] = kEaHeaderSize;
        starts[1] = impl == kNoLocation ? -1 : int64_t(impl);
        starts[2] = app == kNoLocation ? -1 : int64_t(app);
        starts[3] = len;
    }
    // Going backwards, a missing start takes the start of the region after it and so becomes
    // empty. With both locations absent and a length of 200, the starts become 24, 200, 200, 200:
    // everything is ECMA.
    for (int i = 2; i >= 0; --i) {
        if (starts[i] == -1) starts[i] = starts[i + 1];
        starts[i] = (starts[i] + 3) & ~int64_t(3);
    }
    for (int i = 0; i < 3; ++i) {
        if (starts[i] > starts[i + 1] || starts[i + 1] > int64_t(icb.block_size)) {
            RecordVolumeError(ctx, v, kErrEaInconsistent);
            return nullptr;
        }
    }
    s->ecma_start = static_cast<uint32_t>(starts[0]);
    s->impl_start = static_cast<uint32_t>(starts[1]);
    s->app_start = static_cast<uint32_t>(starts[2]);
    s->total = static_cast<uint32_t>(starts[3]);
    // Has to pass before the loop below, which steps by the recorded lengths.
    if (!WalkRegions(*s)) {
        RecordVolumeError(ctx, v, kErrEaInconsistent);
        return nullptr;
    }
    // A free-space attribute moves to the end of its region, emptied.
    uint8_t* b = s->buffer.data();
    for (uint32_t p = s->impl_start; p < s->app_start; p += LE32(b + p + 8)) {
        uint32_t alen = LE32(b + p + 8);
        if (!IsFreeSpaceAttribute(b + p, alen) || alen < kImplHeader + 4) continue;
        // The attributes behind it close the gap and the free-space attribute is rebuilt last.
        // Example: found at 24 with 180 bytes and app_start 260, the 56 bytes at 204 move to 24
        // and it is rebuilt at 80. Only the buffer changes here.
        std::memmove(b + p, b + p + alen, s->app_start - (p + alen));
        BuildFreeAttribute(ctx, *s, s->app_start - alen, alen);
        break;
    }
    return s;
}

bool PutExtendedAttribute(RequestContext& ctx, EaSpace& s, const std::vector<uint8_t>& attr) {
    if (attr.size() < 16 || attr.size() % 4 || !s.icb) return false;
    uint32_t len = static_cast<uint32_t>(attr.size());
    int64_t old = FindAttribute(s, attr.data());
    // Equal length means that no offset changes, so the bytes are simply overwritten.
    if (old >= 0 && LE32(s.buffer.data() + old + 8) == len) {
        std::memcpy(s.buffer.data() + old, attr.data(), len);
        if (old == s.free_position) s.free_data = len - kImplHeader;
    } else {
        uint32_t old_len = old >= 0 ? LE32(s.buffer.data() + old + 8) : 0;
        // Checked before the old attribute is removed, so a refusal leaves the space as it was.
        // With total 2000, an old length of 100 and a new one of 140, 2040 fits a 2048-byte block.
        if (uint64_t(s.total) + len - old_len > s.block_size) {
            ctx.SetError(kErrEaSpaceSize);
            return false;
        }
        if (old >= 0 && !RemoveAttribute(ctx, s, static_cast<uint32_t>(old))) return false;
        if (!InsertAttribute(ctx, s, attr)) return false;
    }
    UpdateHeader(ctx, s);
    return WriteEaSpace(ctx, *s.icb, s.total, s.buffer.data()) == int(s.total);
}

bool SetFreeEaSpace(RequestContext& ctx, EaSpace& s, uint32_t data_size) {
    if ((data_size >= 1 && data_size <= 3) || data_size > s.block_size) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    // Found by its identifier, so an existing free-space attribute is replaced, not doubled. A
    // size of 128 gives 176 bytes in all.
    return PutExtendedAttribute(ctx, s, MakeImplementationAttribute(kFreeEaSpaceId, data_size, nullptr,
                                                                    VolumeUdfRevision(ctx)));
}

bool SetCgmsInfo(RequestContext& ctx, EaSpace& s, const uint8_t* six_bytes) {
    // Eight data bytes: the two of the checksum and the six given.
    return PutExtendedAttribute(ctx, s, MakeImplementationAttribute(kCgmsInfoId, 8, six_bytes, VolumeUdfRevision(ctx)));
}

// The attribute holds a 32-bit mask at offset 16 and then one 12-byte timestamp for each set bit,
// in ascending bit order. An existing stamp is overwritten in place; a new bit needs a rebuilt
// attribute.
bool SetFileTimesAttribute(RequestContext& ctx, EaSpace& s, const uint8_t* timestamp, int bit) {
    if (bit < 0 || bit > 31 || !timestamp) {
        ctx.SetError(kErrBadArgument);
        return false;
    }
    uint8_t* b = s.buffer.data();
    int64_t found = -1;
    for (uint32_t p = s.ecma_start; p + 12 <= s.impl_start; p += LE32(b + p + 8)) {
        if (LE32(b + p) == kEaTypeFileTimes) {
            found = p;
            break;
        }
        if (LE32(b + p + 8) < 16) break;
    }
    uint32_t bits = 0;
    const uint8_t* old_times = nullptr;
    if (found >= 0) {
        uint8_t* a = b + found;
        uint32_t alen = LE32(a + 8), dlen = LE32(a + 12);
        bits = alen >= 20 ? LE32(a + 16) : 0;
        // Counts the set bits below `bit` to find its slot. With mask 1101 in binary and bit 3,
        // two lower bits are set, so the stamp lies at 20 + 24 = 44.
        uint32_t index = std::popcount(bits & ((1u << bit) - 1));
        bool room = alen >= 20 && dlen <= alen - 20 && uint64_t(index + 1) * 12 <= dlen;
        if (room && (bits >> bit & 1)) {
            std::memcpy(a + 20 + 12 * index, timestamp, kTimestampSize);
            return WriteEaSpace(ctx, *s.icb, s.total, b) == int(s.total);
        }
        if (alen >= 20) old_times = a + 20;
        // A mask that promises more stamps than the attribute holds is dropped, and the rebuilt
        // attribute carries just the new stamp.
        if (alen < 20 || uint64_t(std::popcount(bits)) * 12 > alen - 20) bits = 0, old_times = nullptr;
    }
    uint32_t all = bits | (1u << bit);
    uint32_t k = std::popcount(all);
    std::vector<uint8_t> attr(20 + 12 * k, 0);
    PutLE32(attr.data(), kEaTypeFileTimes);
    attr[4] = 1;
    PutLE32(attr.data() + 8, static_cast<uint32_t>(attr.size()));
    PutLE32(attr.data() + 12, 12 * k);
    PutLE32(attr.data() + 16, all);
    uint32_t out = 0, in = 0;
    for (int i = 0; i < 32; ++i) {
        if (!(all >> i & 1)) continue;
        // `in` advances for each bit of the old mask, so a replaced stamp is skipped in the
        // source. With no old stamps the new bit is the only one set, and old_times is not
        // touched.
        const uint8_t* src = i == bit ? timestamp : old_times + 12 * in;
        std::memcpy(attr.data() + 20 + 12 * out++, src, kTimestampSize);
        if (bits >> i & 1) ++in;
    }
    return PutExtendedAttribute(ctx, s, attr);
}

bool AddNewEntryAttributes(RequestContext& ctx, IcbObject& icb, const uint8_t* creation_time) {
    auto space = OpenEaSpace(ctx, icb);
    if (!space) return false;
    // The extended entry has its own creation time field; the plain one does not and carries the
    // time as an attribute.
    if (icb.extended) {
        if (!SetFileTime(ctx, icb, creation_time, 3)) return false;
    } else if (!SetFileTimesAttribute(ctx, *space, creation_time, 0)) {
        return false;
    }
    const uint8_t cgms[6] = {};
    // The free-space attribute goes in first so that the CGMS attribute can be cut out of it: 56
    // bytes leave 72 of the 128 data bytes, and the total length does not change.
    return SetFreeEaSpace(ctx, *space, kNewFileFreeEaSpace) && SetCgmsInfo(ctx, *space, cgms);
}

}  // namespace kiso::udf

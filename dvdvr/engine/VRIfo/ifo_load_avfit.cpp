// Reading the two AV file tables of an image: the table heads go into the
// tree, the stream information and the VOB, still-picture group and
// additional-audio group records into the caches.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dvdvr/engine/VRIfo/image_cursor.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// Upper limit for the 16-bit counts of VOBs, still groups and audio groups. A larger count fails
// the load before anything is allocated for it.
constexpr uint32_t kMaxSearchPointers = 999;
// Serves twice: as the limit on entries in one audio group, and as the highest entry number a
// still picture may refer to.
constexpr uint32_t kMaxAaEntries = 64;

// A list being built: header and elements in one buffer, copied into its
// cache slot (with the lists its elements refer to) when complete.
class ListBuffer {
public:
    template <class T>
    static ListBuffer Of(uint32_t tag, const std::vector<T>& elements) {
        ListBuffer b;
        // Header and elements share one allocation because readers find the first element directly
        // behind the header, at list + 1.
        b.bytes_.resize(sizeof(VrTaggedList) + elements.size() * sizeof(T));
        auto* head = reinterpret_cast<VrTaggedList*>(b.bytes_.data());
        *head = VrTaggedList{tag, uint32_t(b.bytes_.size()), uint32_t(elements.size()), sizeof(T)};
        if (!elements.empty()) std::memcpy(head + 1, elements.data(), elements.size() * sizeof(T));
        return b;
    }
    // The pointer survives a move of the ListBuffer, as a moved vector hands over its heap block,
    // but it dies with the last owner of that block.
    VrTaggedList* Head() { return reinterpret_cast<VrTaggedList*>(bytes_.data()); }

private:
    std::vector<uint8_t> bytes_;
};

template <class T>
Result Hang(VrTaggedList*& slot, uint32_t tag, const std::vector<T>& elements) {
    ListBuffer buffer = ListBuffer::Of(tag, elements);
    // The tag must be one FindListKind knows, since the result is dereferenced unchecked. The
    // buffer ends with this function, so the slot has to get its own copy.
    return VrTaggedListRef(*FindListKind(tag), slot).Assign(buffer.Head());
}


// V_ATR as eight bytes; its reserved bits stay in the last one.
VrVideoAttr8 VideoAttr(uint16_t v) {
    // The eight fields together cover all 16 bits, so nothing of the word is lost. For example
    // 0x4100 gives 1, 0, 0, 1 and then four zeros.
    return VrVideoAttr8{uint8_t(v >> 14 & 3), uint8_t(v >> 12 & 3), uint8_t(v >> 10 & 3), uint8_t(v >> 8 & 3),
                        uint8_t(v >> 7 & 1),  uint8_t(v >> 6 & 1),  uint8_t(v >> 3 & 7),  uint8_t(v & 7)};
}

void Palette(ImageCursor& c, VrPaletteEntry4* palette) {
    for (int i = 0; i < 16; ++i) {
        // Each entry takes three bytes of the image and four in memory: 0x108080 becomes 0x10,
        // 0x80, 0x80 and a zero. The loop always consumes 48 bytes.
        const uint32_t yCrCb = uint32_t(c.Number(3));
        palette[i] = VrPaletteEntry4{uint8_t(yCrCb >> 16), uint8_t(yCrCb >> 8), uint8_t(yCrCb), 0};
    }
}

VrMVobSti ReadMVobSti(ImageCursor& c) {
    VrMVobSti s{};
    s.video = VideoAttr(c.U16());
    s.numAudioStreams = c.U8();
    s.numSubPictureStreams = c.U8();
    // Every audio slot is read whatever numAudioStreams says, because the record has a fixed
    // length and the palette comes after all of them.
    for (auto& a : s.audio) {
        const uint32_t v = uint32_t(c.Number(3));
        // Bits 18 to 20 and 12 to 13 are not kept. For example 0x21C180 gives 1, 1, 3, 1 and 0x80.
        a = VrMVobAudioAttr{uint8_t(v >> 21 & 7), uint8_t(v >> 16 & 3), uint8_t(v >> 14 & 3), uint8_t(v >> 8 & 15),
                            uint8_t(v), {}};
    }
    c.Skip(2);  // SP_ATR
    Palette(c, s.palette);
    return s;
}

VrSVobSti ReadSVobSti(ImageCursor& c) {
    VrSVobSti s{};
    s.video = VideoAttr(c.U16());
    const uint16_t a = c.U16();
    // Three fields from one word, the bits between them dropped: 0x4041 gives AcMode 2, QuantDRC 1
    // and NumChannel 1.
    s.AcMode = uint8_t(a >> 13 & 7);
    s.QuantDRC = uint8_t(a >> 6 & 3);
    s.NumChannel = uint8_t(a & 15);
    c.Skip(2);
    Palette(c, s.palette);
    return s;
}

VrSAaSti ReadSAaSti(ImageCursor& c) {
    const uint16_t a = c.U16();
    // The same bit positions as the audio word in ReadSVobSti; the second member has no source in
    // the image and is set to 0.
    return VrSAaSti{uint8_t(a >> 13 & 7), 0, uint8_t(a >> 6 & 3), uint8_t(a & 15), {}};
}

// Reads `stored` stream-information records and keeps the first 64 in the
// cache slot.
template <class T>
Result ReadStiCache(ImageCursor& c, uint32_t stored, T (*read)(ImageCursor&), VrTaggedList*& slot, uint32_t tag) {
    std::vector<T> kept;
    kept.reserve(std::min(stored, kMaxSti));
    for (uint32_t i = 0; i < stored; ++i) {
        // Records past the limit are still read, so that the cursor ends behind the whole table,
        // where the caller goes on reading.
        const T record = read(c);
        if (i < kMaxSti) kept.push_back(record);
    }
    // Asked before Hang, so a table that runs past the image never gets into the cache slot.
    if (!c.ok()) return kErrNavData;
    return Hang(slot, tag, kept);
}

struct Date {
    uint16_t year;
    uint8_t month, day, hour, minute, second;
};

Date ReadDate(ImageCursor& c) {
    // Five bytes hold 14 bits of year, 4 of month, 5 of day, 5 of hour, 6 of minute and 6 of
    // second, 40 in all. The values are not checked against the calendar.
    const uint64_t v = c.Number(5);
    return Date{uint16_t(v >> 26 & 0x3FFF), uint8_t(v >> 22 & 15), uint8_t(v >> 17 & 31), uint8_t(v >> 12 & 31),
                uint8_t(v >> 6 & 63), uint8_t(v & 63)};
}

// Consumes six bytes: a 32-bit base and a 16-bit extension.
void ReadPtm(ImageCursor& c, uint32_t& base, uint32_t& ext) {
    base = c.U32();
    ext = c.U16();
}

// Reads the time map and the VOBU entries into the lists of the VOB's
// record in the cache (made here).
Result ReadTmapi(ImageCursor& c, VrMVobi& v) {
    const uint16_t tmNs = c.U16();
    const uint16_t vobuNs = c.U16();
    const uint16_t tmOfs = c.U16();
    const uint32_t adrOfs = c.U32();
    // At least one time map entry is required. A vobuNs of 0 is refused too, further down, since
    // no entry number can then lie within 1 to vobuNs.
    if (!c.ok() || tmNs == 0) return kErrNavData;
    // Looked up once for the whole run, as this function is called for each VOB.
    static const VrListKind& tmapKind = *FindListKind(kTagTmapEntry);
    static const VrListKind& vobuKind = *FindListKind(kTagVobuEntry);
    VrTaggedListRef tmap(tmapKind, v.tmap);
    if (Result made = tmap.CreateSized(tmNs); made != kOk) return made;
    // Taking all entries as one block needs a single bounds check; the product stays below 460,000
    // even for 65535 entries, well within int32_t.
    const uint8_t* t = c.Bytes(7 * int32_t{tmNs});
    if (!t) return kErrNavData;
    for (VrTmapEntry *e = tmap.At<VrTmapEntry>(0), *end = e + tmNs; e != end; ++e, t += 7) {
        e->vobuEntryNumber = uint16_t(t[0] << 8 | t[1]);
        e->timeDiff = t[2];
        // The top byte is widened before the shift, because a value of 0x80 or more shifted by 24
        // would not fit a signed int.
        e->vobuAddress = uint32_t(t[3]) << 24 | uint32_t(t[4]) << 16 | uint32_t(t[5]) << 8 | t[6];
        // Entry numbers count from 1, so vobuNs itself is still valid.
        if (e->vobuEntryNumber < 1 || e->vobuEntryNumber > vobuNs) return kErrNavData;
    }
    VrTaggedListRef vobus(vobuKind, v.vobu);
    if (Result made = vobus.CreateSized(vobuNs); made != kOk) return made;
    const uint8_t* b = c.Bytes(3 * int32_t{vobuNs});
    if (!b) return kErrNavData;
    // Three bytes split into 8, 6 and 10 bits. For example 0x05, 0x7D, 0x2C gives 5, then 0x7D >>
    // 2 = 31, then 1 << 8 | 0x2C = 300.
    for (VrVobuEntry *e = vobus.At<VrVobuEntry>(0), *end = e + vobuNs; e != end; ++e, b += 3)
        *e = VrVobuEntry{b[0], uint8_t(b[1] >> 2), uint16_t((b[1] & 3) << 8 | b[2])};
    v.TM_OFS = tmOfs;
    v.ADR_OFS = adrOfs;
    return kOk;
}

Result ReadMVobi(ImageCursor& c, VrMVobi& v) {
    // Held back until the fixed part has been read; its bits then decide which optional parts
    // follow in the image.
    const uint16_t ty = c.U16();
    const Date rec = ReadDate(c);
    v.VOB_REC_TM_SUB = c.U8();
    v.M_VOB_STIN = c.U8();
    ReadPtm(c, v.vStartPtmBase, v.vStartPtmExt);
    ReadPtm(c, v.vEndPtmBase, v.vEndPtmExt);
    v.reserved1 = c.U8();
    v.reserved2 = c.U8();
    v.recYear = rec.year;
    v.recMonth = rec.month;
    v.recDay = rec.day;
    v.recHour = rec.hour;
    v.recMinute = rec.minute;
    v.recSecond = rec.second;
    // With ty = 0x80A0, TE, SML_FLG and A0_GAP_LOC become 1 and the other fields 0, so both
    // optional parts below are present, 12 and 16 bytes long.
    v.TE = uint8_t(ty >> 15 & 1);
    v.A0_STATUS = uint8_t(ty >> 13 & 3);
    v.A1_STATUS = uint8_t(ty >> 11 & 3);
    v.SML_FLG = uint8_t(ty >> 7 & 1);
    v.A0_GAP_LOC = uint8_t(ty >> 5 & 3);
    v.A1_GAP_LOC = uint8_t(ty >> 3 & 3);
    if (v.SML_FLG) {
        ReadPtm(c, v.firstScrBase, v.firstScrExt);
        ReadPtm(c, v.prevLastScrBase, v.prevLastScrExt);
    }
    // One 16-byte part serves both audio streams and is stored when either of them has a gap
    // location, so it must be read whole in both cases.
    if (v.A0_GAP_LOC || v.A1_GAP_LOC) {
        ReadPtm(c, v.aStopPtm0Base, v.aStopPtm0Ext);
        ReadPtm(c, v.aStopPtm1Base, v.aStopPtm1Ext);
        v.aGapLen0 = c.U16();
        v.aGapLen1 = c.U16();
    }
    // Checked before ReadTmapi, so that no lists are made for a record that was cut short.
    if (!c.ok()) return kErrNavData;
    return ReadTmapi(c, v);
}

// Places the cursor at an entry of a table: its start address from the
// table's head, or, for an address of 0, where the last entry ended.
void SeekEntry(ImageCursor& c, int32_t tableStart, uint32_t address) {
    // Addresses count from the table's first byte: with the table at 1000, address 300 means
    // position 1300. Nothing is returned, so callers look at c.ok() afterwards.
    if (address) c.Seek(int64_t(tableStart) + address);
}

}  // namespace

// Compares neighbours only: each VOB must start at or after the end of the one before it. A VOB at
// 100 with units of 300 and 200 ends at 600, so the next may start at 600 but not at 599. Without
// a list there is nothing to compare.
Result CIfoManager::VerifyMVobiAddresses() const {
    const VrTaggedList* list = Caches() ? Caches()->mVobi : nullptr;
    if (!list) return kOk;
    const auto* vobs = reinterpret_cast<const VrMVobi*>(list + 1);
    for (uint32_t i = 1; i < list->count; ++i) {
        // Summed in 64 bits, since a 32-bit total could wrap and let an overlap pass.
        uint64_t end = vobs[i - 1].ADR_OFS;
        const VrTaggedList* vobus = vobs[i - 1].vobu;
        for (uint32_t k = 0; vobus && k < vobus->count; ++k)
            end += reinterpret_cast<const VrVobuEntry*>(vobus + 1)[k].VOBU_SZ;
        if (vobs[i].ADR_OFS < end) return kErrNavData;
    }
    return kOk;
}

// Starts at imagePos and moves it behind the table only when the table has been read to its end.
// On an error the tree and caches may be partly filled, and LoadIfo clears them.
Result CIfoManager::LoadMAvfit() {
    if (!root || !Caches()) return kErrNavData;
    const int32_t start = imagePos;
    ImageCursor c(image, imageSize, start);
    auto& head = root->M_AVFIT.M_AVFITI;
    const uint8_t* reserved = c.Bytes(2);
    uint8_t avfiNs = c.U8();
    uint8_t stiNs = c.U8();
    const uint32_t ea = c.U32();
    // Must come before the copy, as the reserved bytes are only there when the whole eight-byte
    // head lies within the image.
    if (!c.ok()) return kErrNavData;
    CopyBytes(head.reserved1, reserved);
    head.M_AVFIT_EA.SetValue(ea);
    if (avfiNs > 1 || stiNs > kMaxSti) {
        head.M_AVFI_Ns.SetValue(avfiNs);
        head.M_VOB_STI_Ns.SetValue(stiNs);
        return kErrNavData;
    }
    // An information block without any stream information is treated as absent, and the state
    // records that the tree differs from the image.
    if (avfiNs == 1 && stiNs == 0) {
        avfiNs = 0;
        state = kStateWriteProtected;
    }
    head.M_AVFI_Ns.SetValue(avfiNs);
    head.M_VOB_STI_Ns.SetValue(stiNs);
    if (avfiNs == 0) {
        // An empty table leaves the position at its head, not behind the bytes just read.
        imagePos = start;
        return kOk;
    }

    if (Result rc = ReadStiCache(c, stiNs, ReadMVobSti, Caches()->mVobSti, kTagMVobSti); rc != kOk) return rc;

    auto& avfi = root->M_AVFIT.M_AVFI;
    const uint16_t n = c.U16();
    if (!c.ok()) return kErrNavData;
    if (n > kMaxSearchPointers) {
        // The count is set to 0 so that the tree does not announce search pointers its array does
        // not have.
        avfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(0);
        return kErrNavData;
    }
    avfi.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(n);
    if (n == 0) {
        // The end address is the offset of the last byte, hence one less than the length: a table
        // of 100 bytes ends at 99.
        head.M_AVFIT_EA.SetValue(uint32_t(c.pos() - start - 1));
        imagePos = c.pos();
        return kOk;
    }
    if (avfi.M_VOBI_SRP_Array.SetNumofElements(n) != n) return kErrNoMemory;
    std::vector<uint32_t> addresses(n);
    for (uint16_t i = 0; i < n; ++i) {
        addresses[i] = c.U32();
        avfi.M_VOBI_SRP_Array[i].M_VOBI_SA.StoreRead(addresses[i], avfi.M_VOBI_SRP_Array);
        // A zero address is replaced by the place where the previous entry ended; dirty lets
        // GetLoadStatus report the repair.
        if (addresses[i] == 0) dirty = 1;
    }
    if (!c.ok()) return kErrNavData;

    // The records are read straight into the cache's list; one that fails
    // to read is left empty, as are the ones after it.
    VrTaggedListRef vobList(*FindListKind(kTagMVobi), Caches()->mVobi);
    if (Result made = vobList.CreateSized(n); made != kOk) return made;
    Result rc = kOk;
    for (uint16_t i = 0; i < n && rc == kOk; ++i) {
        VrMVobi& vob = *vobList.At<VrMVobi>(i);
        SeekEntry(c, start, addresses[i]);
        rc = c.ok() ? ReadMVobi(c, vob) : kErrNavData;
        // ReadTmapi may have hung a list on the record before it failed, so the element is reset
        // and not left half filled.
        if (rc != kOk) vobList.ResetElement(i);
    }
    if (rc != kOk) return rc;
    // Has to wait for the last record, as it needs the unit sizes of each VOB and the address of
    // its successor.
    if (Result verified = VerifyMVobiAddresses(); verified != kOk) return verified;

    const int64_t read = int64_t(c.pos()) - start;
    if (read != int64_t(ea) + 1) head.M_AVFIT_EA.SetValue(uint32_t(read - 1));
    imagePos = c.pos();
    return kOk;
}

// Reads in stored order: head, video stream information, still groups, audio stream information,
// audio groups. The later parts are reached by reading on, so the cursor must pass over everything
// stored, kept or not.
Result CIfoManager::LoadSAvfit() {
    if (!root || !Caches()) return kErrNavData;
    const int32_t start = imagePos;
    ImageCursor c(image, imageSize, start);
    auto& t = root->S_AVFIT;
    auto& head = t.S_AVFITI;
    uint8_t avfiNs = c.U8();
    uint8_t aafiNs = c.U8();
    const uint8_t storedVSti = c.U8();
    const uint8_t storedASti = c.U8();
    const uint32_t ea = c.U32();
    if (!c.ok()) return kErrNavData;
    // The stored counts say how many records to step over, these copies what the tree shows. They
    // differ when a count is cut: 70 stored records are all read, 64 are announced.
    uint8_t vStiNs = storedVSti, aStiNs = storedASti;
    head.S_AVFIT_EA.SetValue(ea);
    // Captures by reference, so each later call writes the counts as they stand at that moment.
    auto setCounts = [&] {
        head.S_AVFI_Ns.SetValue(avfiNs);
        head.S_AAFI_Ns.SetValue(aafiNs);
        head.S_VOB_STI_Ns.SetValue(vStiNs);
        head.S_AA_STI_Ns.SetValue(aStiNs);
    };
    if (avfiNs > 1 || aafiNs > 1) {
        setCounts();
        state = kStateWriteProtected;
        return kErrNavData;
    }
    if (vStiNs > kMaxSti) {
        vStiNs = kMaxSti;
        state = kStateWriteProtected;
    } else if (avfiNs == 1 && vStiNs == 0) {
        avfiNs = 0;
        state = kStateWriteProtected;
    }
    if (aStiNs > kMaxSti) {
        aStiNs = kMaxSti;
        state = kStateWriteProtected;
    } else if (aafiNs == 1 && aStiNs == 0) {
        aStiNs = 1;
        state = kStateWriteProtected;
    }
    setCounts();
    if (avfiNs == 0) {
        imagePos = start;
        return kOk;
    }

    if (Result rc = ReadStiCache(c, storedVSti, ReadSVobSti, Caches()->sVobSti, kTagSVobSti); rc != kOk) return rc;

    // S_AVFI: the still VOB groups.
    auto& avfi = t.S_AVFI;
    const uint16_t groups = c.U16();
    if (!c.ok() || groups < 1 || groups > kMaxSearchPointers) {
        avfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(0);
        // The audio parts lie behind the groups and are not reached from here, so their counts go
        // to 0 as well.
        aStiNs = 0;
        aafiNs = 0;
        setCounts();
        return kErrNavData;
    }
    avfi.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(groups);
    if (avfi.S_VOGI_SRP_Array.SetNumofElements(groups) != groups) return kErrNoMemory;
    std::vector<uint32_t> addresses(groups);
    for (uint16_t i = 0; i < groups; ++i) {
        addresses[i] = c.U32();
        avfi.S_VOGI_SRP_Array[i].S_VOGI_SA.SetValue(addresses[i]);
        if (addresses[i] == 0) dirty = 1;
    }
    std::vector<VrSVogi> vogis(groups);
    std::vector<ListBuffer> pictureLists;
    // The records in vogis point into these buffers, which must therefore stay alive until Hang
    // has copied both.
    pictureLists.reserve(groups);
    for (uint16_t i = 0; i < groups && c.ok(); ++i) {
        SeekEntry(c, start, addresses[i]);
        VrSVogi& g = vogis[i];
        const uint8_t pictures = c.U8();
        g.S_VOB_STIN = c.U8();
        // Declarators in one statement are initialized from left to right, so the first date is
        // read before the last.
        const Date first = ReadDate(c), last = ReadDate(c);
        g.S_VOG_SA = c.U32();
        const uint8_t* reserved = c.Bytes(2);
        if (reserved) g.zero1 = uint32_t(reserved[0] << 8 | reserved[1]);  // kept for the writer
        g.firstYear = first.year;
        g.lastYear = last.year;
        g.firstMonth = first.month;
        g.lastMonth = last.month;
        g.firstDay = first.day;
        g.lastDay = last.day;
        g.firstHour = first.hour;
        g.lastHour = last.hour;
        g.firstMinute = first.minute;
        g.lastMinute = last.minute;
        g.firstSecond = first.second;
        g.lastSecond = last.second;
        std::vector<VrStillVobEntry> entries(pictures);
        for (auto& e : entries) {
            const uint8_t ty = c.U8();
            e.MAP_TY = ty >> 6;
            e.TE = ty >> 5 & 1;
            e.SPST_Ns = ty & 1;
            e.videoSize = c.U8();
            // The type decides the entry's length: 2 bytes for type 0, 6 for type 1, 5 for type 2
            // and 9 for type 3, which carries both parts.
            if (e.MAP_TY == 1 || e.MAP_TY == 3) {
                e.audioSize = c.U16();
                e.audioPlaybackTime = c.U16();
            }
            if (e.MAP_TY == 2 || e.MAP_TY == 3) {
                e.aaGroupNumber = c.U16();
                e.aaEntryNumber = c.U8();
                if (e.aaEntryNumber > kMaxAaEntries) {
                    // Only the reference to additional audio is dropped: type 2 becomes 0, and
                    // type 3 becomes 1 and keeps its own audio fields. The bytes are already
                    // consumed, so the next entry is still found.
                    e.MAP_TY = e.MAP_TY == 2 ? 0 : 1;
                    e.aaGroupNumber = 0;
                    e.aaEntryNumber = 0;
                    state = kStateWriteProtected;
                }
            }
        }
        pictureLists.push_back(ListBuffer::Of(kTagStillVobEntry, entries));
        g.entries = pictureLists.back().Head();
    }
    // The loop above also ends early on a failed read, so the groups may be incomplete until this
    // test has passed.
    if (!c.ok()) return kErrNavData;
    if (Result rc = Hang(Caches()->sVogi, kTagSVogi, vogis); rc != kOk) return rc;

    // The additional-audio stream information and groups.
    if (Result rc = ReadStiCache(c, storedASti, ReadSAaSti, Caches()->sAaSti, kTagSAaSti); rc != kOk) return rc;

    if (aafiNs == 1 && aStiNs != 0) {
        auto& aafi = t.S_AAFI;
        // Takes the audio side out of the tree and cache and hands back the code it was given, so
        // that a caller can return through it. The still groups already cached are left alone, but
        // the load still fails.
        auto dropAudio = [&](Result rc) {
            VrTaggedListRef(*FindListKind(kTagSAaSti), Caches()->sAaSti).Free();
            aStiNs = 0;
            setCounts();
            aafi.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(0);
            aafi.S_AAGI_SRP_Array.SetNumofElements(0);
            return rc;
        };
        const uint16_t aag = c.U16();
        if (!c.ok() || aag < 1 || aag > kMaxSearchPointers) return dropAudio(kErrNavData);
        aafi.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(aag);
        if (aafi.S_AAGI_SRP_Array.SetNumofElements(aag) != aag) return dropAudio(kErrNoMemory);
        std::vector<uint32_t> aagAddresses(aag);
        for (uint16_t i = 0; i < aag; ++i) {
            aagAddresses[i] = c.U32();
            aafi.S_AAGI_SRP_Array[i].S_AAGI_SA.SetValue(aagAddresses[i]);
            // Unlike a still group, an audio group must have an address of its own; 0 is not taken
            // as following on.
            if (aagAddresses[i] == 0) return dropAudio(kErrNavData);
        }
        std::vector<VrSAagi> aagis(aag);
        std::vector<ListBuffer> entryLists;
        entryLists.reserve(aag);
        for (uint16_t i = 0; i < aag; ++i) {
            SeekEntry(c, start, aagAddresses[i]);
            const uint8_t n = c.U8();
            aagis[i].S_AA_STIN = c.U8();
            aagis[i].S_AAG_SA = c.U32();
            // The count is checked before the entry vector is sized by it; an empty group is an
            // error.
            if (!c.ok() || n < 1 || n > kMaxAaEntries) return dropAudio(kErrNavData);
            std::vector<VrAaEntry> entries(n);
            for (auto& e : entries) {
                e.TE = c.U8() >> 5 & 1;
                e.value1 = c.U16();
                e.value2 = c.U16();
            }
            if (!c.ok()) return dropAudio(kErrNavData);
            entryLists.push_back(ListBuffer::Of(kTagAaEntry, entries));
            aagis[i].entries = entryLists.back().Head();
        }
        if (Result rc = Hang(Caches()->sAagi, kTagSAagi, aagis); rc != kOk) return dropAudio(rc);
    }

    const int64_t read = int64_t(c.pos()) - start;
    // A wrong end address is corrected in the tree and also protects the disc from writing: after
    // 500 bytes read, anything but 499 counts as wrong.
    if (read != int64_t(ea) + 1) {
        head.S_AVFIT_EA.SetValue(uint32_t(read - 1));
        state = kStateWriteProtected;
    }
    imagePos = c.pos();
    return kOk;
}

}  // namespace vr::ifo

// Reading a whole navigation image: the manager information with the
// playlist search pointers, the AV file tables, the original program chain,
// the playlists' chains, the text data and the manufacturer information,
// each found through its start address, then the checks at the end of a
// load. Every read is bounded by the image's byte count.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/image_cursor.h"
#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

constexpr int32_t kVmgiMatBytes = 512;
constexpr int32_t kPlSrpBytes = 146;
constexpr uint32_t kMaxTextManager = 0x8000;
// The 32 bytes of MNF_ID and the 5 of MNFI_REC_TM that stand before the data of each manufacturer
// entry.
constexpr int32_t kMnfiHeadBytes = 37;

// The codes that keep the tree: success, readable but not writable, and repaired. Anything else
// makes LoadImageBlocks give up.
bool Continues(Result rc) { return rc == kOk || rc == kErrWriteProtected || rc == kErrRepaired; }

// Loads a fixed-size block whole through its members.
bool LoadBlock(ImageCursor& c, CNaviDataRoot& block, int32_t bytes) {
    const uint8_t* p = c.Bytes(bytes);
    if (!p) return false;
    NdArchive ar = NdArchive::ForLoading({p, size_t(bytes)});
    block.Serialize(ar);
    // The members must use up exactly the bytes taken from the cursor; a mismatch would mean the
    // fields were read at wrong offsets.
    return ar.Position() == size_t(bytes);
}

// The answers of the place step in LoadImageBlocks: read the block now, the image has none, or its
// address points before the running position.
enum class Place { Here, Absent, Behind };

}  // namespace

// Starts at offset 0 and leaves imagePos behind the playlist search pointers, where the search for
// the next block begins. A bad identifier or a version below 0x0008 fails the load; a version
// above 0x0018 is still read, but write protected.
Result CIfoManager::LoadRtrVmgi() {
    ImageCursor c(image, imageSize, 0);
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    if (!LoadBlock(c, mat, kVmgiMatBytes)) return kErrNavData;
    if (!mat.VMG_ID.GetData() || std::memcmp(mat.VMG_ID.GetData(), "DVD_RTR_VMG0", 12) != 0) return kErrNavData;
    const uint16_t version = mat.VERN.GetValue();
    if (version < 0x0008) return kErrNavData;
    if (version > 0x0018) state = kStateWriteProtected;
    const uint8_t still = mat.STILL_TM.GetValue();
    // A still time above 10 is cut to 10 and marks the tree changed, so 37 becomes 10. A stored 0
    // becomes 1 without marking it.
    if (still > 10) {
        mat.STILL_TM.SetValue(10);
        dirty = 1;
    } else if (still == 0) {
        mat.STILL_TM.SetValue(1);
    }
    if (VerifyChrs() != kOk) dirty = 1;
    if (!AsciiClean(mat.DISC_REP_NM.TXTI_ASCII)) FillBytes(mat.DISC_REP_NM.TXTI_ASCII, 0);

    auto& srpt = root->RTR_VMGI.PL_SRPT;
    const int32_t start = c.pos();
    if (!LoadBlock(c, srpt.PL_SRPTI, 8)) return kErrNavData;
    const int32_t playlists = srpt.PL_SRPTI.PL_SRP_Ns.GetValue();
    const uint32_t ea = srpt.PL_SRPTI.PL_SRPT_EA.GetValue();
    // With too many playlists no search pointer is read and the count is cleared, so later steps
    // see none. The table is then skipped by its end address below.
    if (playlists > kMaxPlaylists) {
        state = kStateWriteProtected;
        srpt.PL_SRPTI.PL_SRP_Ns.SetValue(0);
    } else if (playlists > 0) {
        if (srpt.PL_SRP_Array.SetNumofElements(playlists) != playlists) return kErrNoMemory;
        for (int32_t i = 0; i < playlists; ++i)
            if (!LoadBlock(c, srpt.PL_SRP_Array[i], kPlSrpBytes)) return kErrNavData;
        // End addresses name the last byte, counted from the block's start. Two playlists take 8 +
        // 2 * 146 = 300 bytes, so the end address must be 299; another value is replaced, and the
        // position follows what was really read.
        const int64_t read = int64_t(c.pos()) - start;
        if (read != int64_t(ea) + 1) srpt.PL_SRPTI.PL_SRPT_EA.SetValue(uint32_t(read - 1));
        imagePos = c.pos();
        return GetLoadStatus();
    }
    // An end address of 7 means the 8-byte head alone, which the cursor has already passed. The
    // sum is made in 64 bits because a stored address can be as large as 32 bits allow, then held
    // to the image size.
    imagePos = ea != 7 ? int32_t(std::min<int64_t>(int64_t(start) + ea + 1, imageSize)) : c.pos();
    return GetLoadStatus();
}

Result CIfoManager::LoadOrgPgci() {
    // Each cell is checked as it is read. The chain's check then checks
    // every cell once more; a second check of a cell that the first left as
    // it was changes nothing, so only the cells the first changed are
    // checked again here.
    std::vector<int32_t> changed;
    // LoadPgci answers the position behind the chain or a negative code, and collects in changed
    // the numbers of the cells its check altered.
    const int32_t end = LoadPgci(0, root->ORG_PGCI, imagePos, &changed);
    if (end < 0) return end;
    imagePos = end;
    int32_t cells = 0;
    if (Result rc = VerifyPgciPrograms(0, root->ORG_PGCI, cells); rc != kOk) return rc;
    // VerifyPgciPrograms sets the cell count, so this has to follow it; numbers beyond that count
    // are skipped.
    for (const int32_t c : changed)
        if (c <= cells) VerifyCell(root->ORG_PGCI, c);
    return kOk;
}

// Needs the original program chain in place, since playlists without programs are refused. A
// failure here does not end the whole load: LoadImageBlocks drops the playlists and goes on.
Result CIfoManager::LoadUdPgcit() {
    if (root->ORG_PGCI.PGC_GI.PG_Ns.GetValue() == 0) return kErrNavData;
    const int32_t start = imagePos;
    ImageCursor c(image, imageSize, start);
    auto& t = root->UD_PGCIT;
    if (!LoadBlock(c, t.UD_PGCITI, 6)) return kErrNavData;
    const int32_t n = t.UD_PGCITI.UD_PGCI_SRP_Ns.GetValue();
    // Search pointers and chains are paired by index, so the two stored counts must agree before
    // any chain is read.
    if (n != root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.GetValue()) {
        state = kStateWriteProtected;
        return kErrWriteProtected;
    }
    if (t.UD_PGCI_SRP_Array.SetNumofElements(n) != n || t.UD_PGCI_Array.SetNumofElements(n) != n)
        return kErrNoMemory;
    for (int32_t i = 0; i < n; ++i) t.UD_PGCI_SRP_Array[i].UD_PGCI_SA.SetValue(c.U32());
    if (!c.ok()) return kErrNavData;
    for (int32_t i = 0; i < n; ++i) {
        const int64_t at = int64_t(start) + t.UD_PGCI_SRP_Array[i].UD_PGCI_SA.GetValue();
        // Chain addresses count from the start of this table. The limit is tested in 64 bits
        // before the address is narrowed, so a huge value cannot wrap into a valid position.
        const int32_t end = at <= imageSize ? LoadPgci(1, t.UD_PGCI_Array[i], int32_t(at)) : kErrNavData;
        if (end < 0) return end;
    }
    VerifyPlayListSearchPointers();
    // The next position comes from the table's own end address, not from the last chain read,
    // because the chains may lie in any order.
    imagePos = int32_t(std::min<int64_t>(int64_t(start) + t.UD_PGCITI.UD_PGCIT_EA.GetValue() + 1, imageSize));
    return kOk;
}

Result CIfoManager::LoadTxtdtMg() {
    const int32_t start = imagePos;
    ImageCursor c(image, imageSize, start);
    auto& t = root->TXTDT_MG;
    if (!LoadBlock(c, t.TXTDTI, 8)) return kErrNavData;
    const int32_t n = t.TXTDTI.IT_TXT_SRP_Ns.GetValue();
    const uint32_t ea = t.TXTDTI.TXTDT_MG_EA.GetValue();
    // The texts are given up but the load continues. Every program and playlist reference is
    // cleared too, or it would name a text that is not in the array.
    if (ea > kMaxTextManager) {
        state = kStateWriteProtected;
        t.IT_TXT_SRP_Array.SetNumofElements(0);
        t.TXTDTI.IT_TXT_SRP_Ns.SetValue(0);
        auto& org = root->ORG_PGCI.PGI_Array;
        for (int32_t i = 0; i < org.GetCount(); ++i) org[i].IT_TXT_SRPN.SetValue(0);
        auto& pls = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
        for (int32_t i = 0; i < pls.GetCount(); ++i) pls[i].IT_TXT_SRPN.SetValue(0);
    } else if (n > 0) {
        if (t.IT_TXT_SRP_Array.SetNumofElements(n) != n || t.IT_TXT_Array.SetNumofElements(n) != n)
            return kErrNoMemory;
        for (int32_t i = 0; i < n; ++i)
            if (!LoadBlock(c, t.IT_TXT_SRP_Array[i], 4)) return kErrNavData;
        for (int32_t i = 0; i < n; ++i) {
            const auto& srp = t.IT_TXT_SRP_Array[i];
            // Each text is found through its own address, so texts need not follow one another.
            // One that runs past the image fails this block.
            c.Seek(int64_t(start) + srp.IT_TXT_SA.GetValue());
            const int32_t size = srp.IT_TXT_SZ.GetValue();
            const uint8_t* bytes = c.Bytes(size);
            if (!bytes) return kErrNavData;
            auto& text = t.IT_TXT_Array[i];
            text.SetSize(size);
            if (size) CopyBytes(text, bytes);
        }
        if (VerifyTextData() != kOk) state = kStateWriteProtected;
    }
    imagePos = int32_t(std::min<int64_t>(int64_t(start) + ea + 1, imageSize));
    return GetLoadStatus();
}

Result CIfoManager::LoadMnfit() {
    const int32_t start = imagePos;
    ImageCursor c(image, imageSize, start);
    auto& t = root->MNFIT;
    if (!LoadBlock(c, t.MNFITI, 38)) return kErrNavData;
    const int32_t stored = t.MNFITI.MNFI_Ns.GetValue();
    const int32_t n = std::min(stored, kMaxManufacturers);
    if (stored > kMaxManufacturers) {
        t.MNFITI.MNFI_Ns.SetValue(uint16_t(n));
        state = kStateWriteProtected;
    }
    // One past the table's last byte, relative to its start; it also serves as the end of the last
    // entry.
    const int64_t end = int64_t(t.MNFITI.MNFIT_EA.GetValue()) + 1;
    if (n > 0) {
        if (t.MNFI_SRP_Array.SetNumofElements(n) != n || t.MNFI_Array.SetNumofElements(n) != n) return kErrNoMemory;
        for (int32_t i = 0; i < n; ++i) t.MNFI_SRP_Array[i].MNFI_SA.SetValue(c.U16());
        if (!c.ok()) return kErrNavData;
        for (int32_t i = 0; i < n; ++i) {
            const int64_t sa = t.MNFI_SRP_Array[i].MNFI_SA.GetValue();
            // Data lengths are not stored but follow from the next entry's start. With starts at
            // 100 and 187 the data is 187 - 100 - 37 = 50 bytes. Addresses out of order would give
            // a negative length, which becomes 0, and kMaxMnfiData caps the other side.
            const int64_t next = i + 1 < n ? int64_t(t.MNFI_SRP_Array[i + 1].MNFI_SA.GetValue()) : end;
            const int32_t length = int32_t(std::clamp<int64_t>(next - sa - kMnfiHeadBytes, 0, kMaxMnfiData));
            auto& mnfi = t.MNFI_Array[i];
            c.Seek(int64_t(start) + sa);
            if (!LoadBlock(c, mnfi.MNF_ID, 32) || !LoadBlock(c, mnfi.MNFI_REC_TM, 5)) return kErrNavData;
            const uint8_t* data = c.Bytes(length);
            if (!data) return kErrNavData;
            mnfi.MNFI_DT.SetSize(length);
            if (length) CopyBytes(mnfi.MNFI_DT, data);
        }
    }
    imagePos = int32_t(std::min<int64_t>(int64_t(start) + end, imageSize));
    return GetLoadStatus();
}

// Walks the blocks in rising address order with imagePos as the running position, so each loader
// must leave it behind its own block. The manager information and both AV file tables are
// required; the other blocks may be missing.
Result CIfoManager::LoadImageBlocks() {
    if (!root || !image) return kErrNavData;
    imagePos = 0;
    if (!Continues(LoadRtrVmgi())) return kErrNavData;
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    auto& playlists = root->RTR_VMGI.PL_SRPT;

    // Where a block starts: at its start address when it lies at or behind
    // the running position (bytes between are skipped).
    auto place = [&](CNDULong& address, bool absent) {
        if (absent) return Place::Absent;
        // With imagePos at 700 an address of 600 is cleared to 0 and reported as Behind. An
        // address past the image is held to its end instead, where the block's first read fails.
        if (address.GetValue() < uint32_t(imagePos)) {
            address.SetValue(0);
            return Place::Behind;
        }
        imagePos = int32_t(std::min<int64_t>(address.GetValue(), imageSize));
        return Place::Here;
    };
    if (place(mat.M_AVFIT_SA, false) != Place::Here || !Continues(LoadMAvfit())) return kErrNavData;
    if (place(mat.S_AVFIT_SA, false) != Place::Here || !Continues(LoadSAvfit())) return kErrNavData;
    switch (place(mat.ORG_PGCI_SA, mat.ORG_PGCI_SA.GetValue() == 0)) {
    case Place::Behind: return kErrNavData;
    case Place::Here:
        if (!Continues(LoadOrgPgci())) return kErrNavData;
        break;
    case Place::Absent: break;
    }
    if (playlists.PL_SRPTI.PL_SRP_Ns.GetValue() != 0) {
        // Absence is not accepted while playlists are counted: an address of 0 lies before the
        // running position and so comes out as Behind.
        const Place where = place(mat.UD_PGCIT_SA, false);
        const Result rc = where == Place::Here ? LoadUdPgcit() : kErrWriteProtected;
        if (where == Place::Behind) state = kStateWriteProtected;
        // Stricter than Continues: kErrWriteProtected also drops the playlists here, as it stands
        // for a count mismatch or a table that was not read.
        if (rc != kOk && rc != kErrRepaired) {
            // Playlists whose chains were not read are dropped.
            playlists.PL_SRPTI.PL_SRP_Ns.SetValue(0);
            playlists.PL_SRP_Array.SetNumofElements(0);
            root->UD_PGCIT.UD_PGCI_Array.SetNumofElements(0);
        }
    }
    for (auto [address, load] : {std::pair{&mat.TXTDT_MG_SA, &CIfoManager::LoadTxtdtMg},
                                 std::pair{&mat.MNFIT_SA, &CIfoManager::LoadMnfit}}) {
        const Place where = place(*address, address->GetValue() == 0);
        if (where == Place::Behind) state = kStateWriteProtected;
        // The result is not looked at, so a damaged text or manufacturer block does not fail the
        // load.
        if (where == Place::Here) (this->*load)();
    }

    // The last block read leaves imagePos one past its end, so a position of 4096 calls for an end
    // address of 4095. Any other value marks the tree changed, so that a save can write it anew.
    if (mat.RTR_VMG_EA.GetValue() != uint32_t(imagePos - 1)) dirty = 1;
    VerifyResumeMarker();
    VerifyDiscRepPict();
    charSet = mat.CHRS.GetValue();
    // Has to follow the AV file tables, whose stream information it scans, and come before the
    // capacity check, which depends on the TV system. A negative capacity other than
    // kErrNoCapacity makes the tree write protected.
    tvSystem = ScanTvSystem(Caches()->mVobSti, Caches()->sVobSti);
    if (tvSystem == 2) {
        state = kStateWriteProtected;
    } else if (tvSystem != kTvNotSet) {
        const int32_t room = GetIfoSpaceCapacity(tvSystem);
        if (room < 0 && room != kErrNoCapacity) state = kStateWriteProtected;
    }
    return GetLoadStatus();
}

}  // namespace vr::ifo

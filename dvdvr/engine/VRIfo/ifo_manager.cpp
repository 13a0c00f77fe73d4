/*
 * Takes the navigation data of one disc from image to tree and back. LoadIfo has the codec fill
 * the tree and caches; CommitEdit saves a changed tree, writes it through the disc's function
 * table, then reads it back and loads it again. RollbackEdit reloads the stored image instead,
 * unless discChanged says that image no longer fits the disc, in which case the tree is committed.
 * The fields state and dirty decide whether anything is written, and unreadDisc_ keeps a disc
 * write-protected across loads until ForgetDisc.
 */
#include "dvdvr/engine/VRIfo/ifo_manager.h"

#include <cstring>
#include <new>

#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The built-in reader and writer of images.
class BuiltInCodec final : public IfoImageCodec {
public:
    // The image arguments go unused because LoadIfo has already put them into the manager, where
    // the block loaders pick them up. The tree must exist before they run.
    Result Load(CIfoManager& m, const uint8_t*, int32_t) override {
        if (Result rc = m.NewTree(); rc != kOk) return rc;
        return m.LoadImageBlocks();
    }
    Result Save(CIfoManager& m, uint8_t* image, int32_t capacity, int32_t* size) override {
        return m.SaveImageBlocks(image, capacity, size);
    }
};

// Returns the number of bytes and reports failure through error. ReadBack also calls it with no
// buffer and size 0 to learn the image's length.
int32_t FsReadIfo(const VrDiscHandle* disc, void* buffer, int32_t size, int32_t* error) {
    if (!disc || !disc->fsio || !disc->fsio->ReadIfo) {
        *error = kErrNotOffered;
        return 0;
    }
    return disc->fsio->ReadIfo(disc->fsDisc, 1, buffer, size, error, 0);
}

int32_t FsWriteIfo(const VrDiscHandle* disc, const void* buffer, int32_t size, int32_t* error) {
    if (!disc || !disc->fsio || !disc->fsio->WriteIfo) {
        *error = kErrNotOffered;
        return 0;
    }
    return disc->fsio->WriteIfo(disc->fsDisc, 1, buffer, size, error, 0);
}

}  // namespace

CIfoManager::CIfoManager() : codec_(std::make_unique<BuiltInCodec>()) {
    std::memcpy(mnfId, kEngineMnfId, sizeof kEngineMnfId - 1);
}

CIfoManager::~CIfoManager() { FreeTree(); }

void CIfoManager::SetImageCodec(std::unique_ptr<IfoImageCodec> codec) {
    // A null codec brings back the built-in one, so Load and Save can use codec_ without a check.
    codec_ = codec ? std::move(codec) : std::make_unique<BuiltInCodec>();
}

Result CIfoManager::CheckWritable() const {
    switch (state) {
    case kStateWritable: return kOk;
    case kStateWriteProtected: return kErrWriteProtected;
    case kStateReadOnly: return kErrReadOnly;
    default: return kErrNavData;
    }
}

// Protection outranks repair: a repaired tree is reported as such only while the disc is writable.
Result CIfoManager::GetLoadStatus() const {
    if (state == kStateReadOnly) return kErrReadOnly;
    if (state == kStateWriteProtected) return kErrWriteProtected;
    if (state == kStateWritable && dirty == 1) return kErrRepaired;
    return kOk;
}

// The slots are plain pointers, so each list is freed through its own kind before the struct
// holding them goes. The tree only borrows the caches, so its pointer is cleared too.
void CIfoManager::FreeCaches() {
    if (caches_) {
        for (auto [slot, tag] : {std::pair{&caches_->mVobSti, kTagMVobSti}, {&caches_->mVobi, kTagMVobi},
                                 {&caches_->sVobSti, kTagSVobSti}, {&caches_->sVogi, kTagSVogi},
                                 {&caches_->sAaSti, kTagSAaSti}, {&caches_->sAagi, kTagSAagi}})
            VrTaggedListRef(*FindListKind(tag), *slot).Free();
        caches_.reset();
    }
    if (root) root->caches = nullptr;
}

// Empties the tree but keeps the root object, whereas FreeTree destroys it.
Result CIfoManager::ClearNaviData() {
    FreeCaches();
    if (root) root->Clear();
    return kOk;
}

void CIfoManager::FreeTree() {
    // Goes first because it still reaches into root to clear the borrowed pointer.
    FreeCaches();
    root.reset();
}

Result CIfoManager::NewTree() {
    FreeTree();
    try {
        root = std::make_unique<CNdRtrRTR_VMG>(arenaStock_, NodeParent{}, "RTR_VMG",
                                               "Real Time Recording Video manager");
        caches_ = std::make_unique<VrIfoCaches>();
        root->caches = caches_.get();
    } catch (const std::bad_alloc&) {
        // The root may already exist when the caches cannot be allocated; dropping it means a root
        // is never left without caches.
        root.reset();
        return kErrNoMemory;
    }
    return kOk;
}

Result CIfoManager::CreateEmptyIfo(int32_t stillTime, const VrTimeZone* timeZone, uint8_t charSet_) {
    if (Result rc = NewTree(); rc != kOk) return kErrGeneral;
    state = kStateWritable;
    const VrTimeZone tz = timeZone ? *timeZone : VrTimeZone{defaultTzType, defaultTzOffset};

    auto& mat = root->RTR_VMGI.VMGI_MAT;
    mat.VMG_ID.SetString("DVD_RTR_VMG0");
    mat.RTR_VMG_EA.SetValue(0);
    mat.VMGI_EA.SetValue(0);
    FillBytes(mat.reserved1, 0);
    FillBytes(mat.reserved2, 0);
    mat.VERN.SetValue(0x11);
    mat.TM_ZONE.TZ_TY.SetValue(uint32_t(tz.type));
    mat.TM_ZONE.TZ_OFFSET.SetValue(uint32_t(tz.offset));
    mat.STILL_TM.SetValue(uint8_t(stillTime));
    mat.CHRS.SetValue(charSet_);
    for (auto* marker : {&mat.RSM_MRKI.PGCN, &mat.RSM_MRKI.PGN, &mat.DISC_REP_PICTI.PGCN, &mat.DISC_REP_PICTI.PGN})
        marker->SetValue(255);
    mat.RSM_MRKI.CN.SetValue(0xFFFF);
    mat.DISC_REP_PICTI.CN.SetValue(0xFFFF);
    FillUnset(mat.RSM_MRKI.MRK_PT);
    FillUnset(mat.RSM_MRKI.MRK_TM);
    FillUnset(mat.DISC_REP_PICTI.PICT_PT);
    FillUnset(mat.DISC_REP_PICTI.REP_PICT_CREATE_TM);
    mat.DISC_REP_NM.TXTI_ASCII.SetString("");
    mat.DISC_REP_NM.TXTI_OTHER.SetString("");
    for (auto* reserved : {&mat.reserved3, &mat.reserved4, &mat.reserved5, &mat.reserved6}) FillBytes(*reserved, 0);
    for (auto* sa : {&mat.M_AVFIT_SA, &mat.S_AVFIT_SA, &mat.ORG_PGCI_SA, &mat.UD_PGCIT_SA, &mat.TXTDT_MG_SA,
                     &mat.MNFIT_SA})
        sa->SetValue(0);

    auto& plInfo = root->RTR_VMGI.PL_SRPT.PL_SRPTI;
    FillBytes(plInfo.reserved1, 0);
    plInfo.PL_SRP_Ns.SetValue(0);
    plInfo.PL_SRPT_EA.SetValue(0);

    auto& mInfo = root->M_AVFIT.M_AVFITI;
    FillBytes(mInfo.reserved1, 0);
    mInfo.M_AVFI_Ns.SetValue(0);
    mInfo.M_VOB_STI_Ns.SetValue(0);
    mInfo.M_AVFIT_EA.SetValue(0);
    root->M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(0);

    auto& sInfo = root->S_AVFIT.S_AVFITI;
    for (auto* n : {&sInfo.S_AVFI_Ns, &sInfo.S_AAFI_Ns, &sInfo.S_VOB_STI_Ns, &sInfo.S_AA_STI_Ns}) n->SetValue(0);
    sInfo.S_AVFIT_EA.SetValue(0);
    root->S_AVFIT.S_AVFI.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(0);

    auto& pgc = root->ORG_PGCI.PGC_GI;
    FillBytes(pgc.reserved1, 0);
    pgc.PG_Ns.SetValue(0);
    pgc.CI_SRP_Ns.SetValue(0);

    if (SetDefaultMnfit() != kOk) {
        dirty = 1;
        return kErrGeneral;
    }

    // Without this SaveIfo would return at once with size 0 and the new tree would never reach the
    // disc.
    dirty = 1;
    return kOk;
}

// Needs an existing root. The end address stays 0 until the block is complete, so a failed
// allocation leaves it at 0.
Result CIfoManager::SetDefaultMnfit() {
    auto& mnfit = root->MNFIT;
    mnfit.MNFITI.MNFI_Ns.SetValue(1);
    mnfit.MNFITI.MNFIT_EA.SetValue(0);
    CopyBytes(mnfit.MNFITI.LAST_MNF_ID, mnfId);
    if (mnfit.MNFI_SRP_Array.SetNumofElements(1) != 1 || mnfit.MNFI_Array.SetNumofElements(1) != 1) {
        return kErrGeneral;
    }
    mnfit.MNFI_SRP_Array[0].MNFI_SA.SetValue(40);
    auto& mnfi = mnfit.MNFI_Array[0];
    CopyBytes(mnfi.MNF_ID, mnfId);
    StampNow(mnfi.MNFI_REC_TM);
    mnfi.MNFI_DT.SetSize(128);
    FillBytes(mnfi.MNFI_DT, 0x01);
    mnfit.MNFITI.MNFIT_EA.SetValue(204);
    return kOk;
}

Result CIfoManager::LoadIfo(VrDiscHandle* disc, const uint8_t* image_, int32_t size, Result fsReadResult,
                            int32_t) {
    state = disc && FsOpenMode(disc->fsDisc) == 1 ? kStateReadOnly : kStateWritable;
    // Comes after the open mode and overrides it. A disc remembered in unreadDisc_ stays protected
    // however often it is loaded.
    if (fsReadResult == kFsWarnNavMismatch || (disc && disc == unreadDisc_)) state = kStateWriteProtected;
    dirty = 0;
    imagePos = 0;
    // Both counters run across all program chains of a load; values left from an earlier one would
    // use up the disc-wide limits.
    epCount = 0;
    userMarkerCount = 0;
    discHandle = disc;
    image = image_;
    imageSize = size;
    Result rc = image_ && size > 0 ? codec_->Load(*this, image_, size) : kErrNavData;
    // The image belongs to the caller and is borrowed only for the codec's call, so no pointer to
    // it is kept.
    image = nullptr;
    imageSize = 0;
    // Protection and repair still leave a usable tree. After any other code the contents are
    // dropped, and the caller gets kErrNavData whatever the cause.
    if (rc != kOk && rc != kErrWriteProtected && rc != kErrRepaired) {
        ClearNaviData();
        return kErrNavData;
    }
    return GetLoadStatus();
}

Result CIfoManager::SaveIfo(VrDiscHandle* disc, uint8_t* image_, int32_t* size) {
    if (!size || !image_) return kErrParam;
    *size = 0;
    if (!IsCurrentDisc(disc) || !root) return kErrParam;
    // Success with a size of 0 means there was nothing to write, so callers must look at both.
    if (dirty != 1) return kOk;
    // A tree whose edit already split or removed objects on the disc is the
    // only description of them left: when the commit that ended the edit
    // could not be written, it is written here all the same (at unmount),
    // or the next mount would load an image naming objects that are gone.
    if (state != kStateWritable && !(state == kStateWriteProtected && discChanged)) return kErrWriteProtected;
    int32_t n = 0;
    if (Result rc = codec_->Save(*this, image_, kIfoImageMax, &n); rc != kOk) return rc;
    if (n <= 0 || n > kIfoImageMax) return kErrNavData;
    *size = n;
    return kOk;
}

// Asks for the length first, then expects exactly that many bytes. The caller may use buffer and
// size only when the result is kOk.
Result CIfoManager::ReadBack(std::unique_ptr<uint8_t[]>& buffer, int32_t* size) {
    int32_t error = 0;
    const int32_t m = FsReadIfo(discHandle, nullptr, 0, &error);
    // Also bounds the allocation below. A bad length without an error code counts as bad
    // navigation data.
    if (m <= 0 || m > kIfoImageMax) return error ? error : kErrNavData;
    buffer.reset(new (std::nothrow) uint8_t[size_t(m)]);
    if (!buffer) return kErrNoMemory;
    error = 0;
    const int32_t n = FsReadIfo(discHandle, buffer.get(), m, &error);
    if (error) return error;
    if (n != m) return kErrNavData;
    *size = m;
    return kOk;
}

void CIfoManager::ProtectedEmptyTree() {
    ClearNaviData();
    state = kStateWriteProtected;
    dirty = 0;
}

Result CIfoManager::Reload(const uint8_t* buffer, int32_t size) {
    const Result rc = LoadIfo(discHandle, buffer, size, kOk, 0);
    // A repair during loading sets dirty; clearing it here means the repair alone causes no
    // further write.
    if (rc == kOk || rc == kErrRepaired || rc == kErrWriteProtected || rc == kErrReadOnly) dirty = 0;
    else ProtectedEmptyTree();
    // Called after a failure as well, since the old contents of the tree are gone either way.
    if (reloadListener) reloadListener(discHandle);
    return rc;
}

// Apart from having nothing to write, success means written, read back and loaded again, so
// pointers into the old tree or caches are no longer valid afterwards.
Result CIfoManager::CommitEdit() {
    if (state != kStateWritable) return kErrWriteProtected;
    if (dirty != 1) return kOk;
    if (!discHandle) return kErrParam;

    std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCommitBufferSize]);
    if (!buffer) return kErrNoMemory;
    int32_t size = kIfoImageMax;
    if (Result rc = SaveIfo(discHandle, buffer.get(), &size); rc != kOk || size <= 0) {
        // The tree still holds the edits; the disc is not written again.
        state = kStateWriteProtected;
        // Without this a new load of the same disc would make it writable again.
        if (discChanged) unreadDisc_ = discHandle;
        return rc != kOk ? rc : kErrNavData;
    }

    int32_t error = 0;
    const int32_t written = FsWriteIfo(discHandle, buffer.get(), size, &error);
    // A short write counts as failure even when no error code came with it.
    if (written != size || error) {
        dirty = 1;
        state = kStateWriteProtected;
        // The stored image names objects the disc no longer holds: nothing
        // is written until the disc is mounted again.
        if (discChanged) unreadDisc_ = discHandle;
        return error ? error : kErrGeneral;
    }
    // Cleared once the write is complete, before reading back, because a failed read does not undo
    // what was written.
    dirty = 0;
    discChanged = 0;

    std::unique_ptr<uint8_t[]> stored;
    int32_t storedSize = 0;
    if (Result rc = ReadBack(stored, &storedSize); rc != kOk) {
        // Written, but what the disc holds cannot be seen: keep the tree as
        // written and write nothing more until the next mount.
        state = kStateWriteProtected;
        unreadDisc_ = discHandle;
        return rc;
    }
    return Reload(stored.get(), storedSize);
}

Result CIfoManager::RollbackEdit() {
    if (!discHandle) return kErrParam;
    if (discChanged) return CommitChangedDisc();
    // The edits are given up before the stored image is read, so a failed read ends with an empty,
    // protected tree.
    ClearNaviData();
    std::unique_ptr<uint8_t[]> stored;
    int32_t storedSize = 0;
    if (Result rc = ReadBack(stored, &storedSize); rc != kOk) {
        ProtectedEmptyTree();
        unreadDisc_ = discHandle;
        return rc;
    }
    return Reload(stored.get(), storedSize);
}

Result CIfoManager::CommitChangedDisc() {
    // The stored image no longer matches the objects on the disc; the tree
    // does, so it is committed instead. When it cannot be, the tree is kept
    // and nothing is written until the next mount.
    if (state != kStateWritable) {
        state = kStateWriteProtected;
        unreadDisc_ = discHandle;
        return kErrWriteProtected;
    }
    // CommitEdit would otherwise return kOk without writing when no edit had marked the tree.
    dirty = 1;
    const Result committed = CommitEdit();
    if (committed != kOk && committed != kErrRepaired) state = kStateWriteProtected;
    return committed;
}

void CIfoManager::ForgetDisc(const VrDiscHandle* disc) {
    // Stands before the test below because the remembered disc need not be the current one. This
    // is where its write protection across loads ends.
    if (disc && disc == unreadDisc_) unreadDisc_ = nullptr;
    if (!IsCurrentDisc(disc)) return;
    FreeTree();
    discHandle = nullptr;
    state = kStateWritable;
    dirty = 0;
    discChanged = 0;
    tvSystem = kTvNotSet;
}

}  // namespace vr::ifo

// The manager-data classes: the root's assignment, the cell's still-picture
// form built on first use, and the registration of every class for
// creation by name.
#include "dvdvr/engine/VRIfo/rtr_manager_info.h"

namespace vr::ifo {

// An invalid source, or the root itself, changes nothing, parent links included. The caches
// pointer is not copied here, so the root keeps the one it had.
CNaviDataRoot& CNdRtrRTR_VMG::Assign(const CNaviDataRoot& source) {
    if (!source.IsValid() || &source == this) return *this;
    CNaviDataBlock::Assign(source);
    const int32_t n = GetNumofChildren();
    // Runs after the copy and covers the tables built without a parent: from here on M_AVFIT,
    // S_AVFIT and their fillers name this root as parent like the other members.
    for (int32_t i = 0; i < n; ++i) GetChild(i)->GetParentRef() = this;
    return *this;
}

// The way the form is given up must match the way BuildStillForm got it: stillArena_ is null for a
// form from plain new and otherwise names the arena that holds it.
CNdRtrCI::~CNdRtrCI() {
    if (!stillForm_) return;
    if (!stillArena_) {
        delete stillForm_;
    } else if (!stillArena_->Discarding()) {
        // The arena lives on, so the form is destroyed in place first and its room handed back
        // after; delete would be wrong for arena memory.
        stillForm_->~CNdRtrS_CI();
        stillArena_->Release(stillForm_);
    } else if (stillForm_->HeapInside()) {
        // The tree is ending: the arena's chunks take the memory.
        stillForm_->~CNdRtrS_CI();
    }
}

CNdRtrS_CI& CNdRtrCI::BuildStillForm() {
    // It enrols itself as the member after M_CI, its place in the cell.
    const NodeTexts& texts = VR_ND_TEXTS_("S_CI", "Still Picture Cell Information");
    NodeArena* arena = FindNodeArena();
    try {
        // If construction throws, stillForm_ is not assigned, so the destructor never sees a
        // half-built form.
        stillForm_ = arena ? arena->New<CNdRtrS_CI>(member(texts), texts.nameText, texts.commentText)
                           : new CNdRtrS_CI(member(texts), texts.nameText, texts.commentText);
    } catch (...) {
        // The constructor may have enrolled the form before it threw. A base count of kChildren
        // shows that it did, and the entry is dropped so that no member points to a dead object.
        if (CNaviDataBlock::GetNumofChildren() == kChildren) DropLastMember();
        throw;
    }
    // Set only once the form exists; the destructor reads null here as "delete it".
    stillArena_ = arena;
    if (!arena) NoteHeap();
    return *stillForm_;
}

// Asking for the last index builds the still form, even on a const cell, so a plain walk over the
// children can allocate and throw. S_CIIfBuilt looks without building.
CNaviDataRoot* CNdRtrCI::GetChild(int32_t index) const {
    if (index == kChildren - 1) return &const_cast<CNdRtrCI*>(this)->S_CI();
    return CNaviDataBlock::GetChild(index);
}

CNaviDataRoot& CNdRtrCI::Assign(const CNaviDataRoot& source) {
    const auto* cell = dynamic_cast<const CNdRtrCI*>(&source);
    // Built before the base assignment so that a valid still form in the source finds its
    // counterpart in place. A source that is no cell, or has no valid form, causes no building
    // here.
    if (cell && cell != this && cell->stillForm_ && cell->stillForm_->IsValid()) S_CI();
    return CNaviDataBlock::Assign(source);
}

namespace {

// One line per class; basic types such as CNDUChar are not registered here.
VR_ND_REGISTER(CNdRtrM_AVFITI);
VR_ND_REGISTER(CNdRtrM_AVFI_GI);
VR_ND_REGISTER(CNdRtrM_VOBI_SRP);
VR_ND_REGISTER(CNdRtrM_VOBI_SRP_Array);
VR_ND_REGISTER(CNdRtrM_AVFI);
VR_ND_REGISTER(CNdRtrM_AVFIT);
VR_ND_REGISTER(CNdRtrM_VOB_GI);
VR_ND_REGISTER(CNdRtrSMLI);
VR_ND_REGISTER(CNdRtrAGAPI);
VR_ND_REGISTER(CNdRtrTMAP_GI);
VR_ND_REGISTER(CNdRtrTMAPI);
VR_ND_REGISTER(CNdRtrS_AVFITI);
VR_ND_REGISTER(CNdRtrS_AVFI_GI);
VR_ND_REGISTER(CNdRtrS_VOGI_SRP);
VR_ND_REGISTER(CNdRtrS_VOGI_SRP_Array);
VR_ND_REGISTER(CNdRtrS_AVFI);
VR_ND_REGISTER(CNdRtrS_AAFI_GI);
VR_ND_REGISTER(CNdRtrS_AAGI_SRP);
VR_ND_REGISTER(CNdRtrS_AAGI_SRP_Array);
VR_ND_REGISTER(CNdRtrS_AAFI);
VR_ND_REGISTER(CNdRtrS_AVFIT);
VR_ND_REGISTER(CNdRtrS_VOG_GI);
VR_ND_REGISTER(CNdRtrS_AAG_GI);
VR_ND_REGISTER(CNdRtrRSM_MRKI);
VR_ND_REGISTER(CNdRtrDISC_REP_PICTI);
VR_ND_REGISTER(CNdRtrVMGI_MAT);
VR_ND_REGISTER(CNdRtrPL_SRPTI);
VR_ND_REGISTER(CNdRtrPL_SRP);
VR_ND_REGISTER(CNdRtrPL_SRP_Array);
VR_ND_REGISTER(CNdRtrPL_SRPT);
VR_ND_REGISTER(CNdRtrRTR_VMGI);
VR_ND_REGISTER(CNdRtrRTR_VMG);
VR_ND_REGISTER(CNdRtrPGC_GI);
VR_ND_REGISTER(CNdRtrPGI);
VR_ND_REGISTER(CNdRtrPGI_Array);
VR_ND_REGISTER(CNdRtrCI_SRP);
VR_ND_REGISTER(CNdRtrCI_SRP_Array);
VR_ND_REGISTER(CNdRtrM_C_GI);
VR_ND_REGISTER(CNdRtrM_C_EPI);
VR_ND_REGISTER(CNdRtrM_C_EPI_Array);
VR_ND_REGISTER(CNdRtrM_CI);
VR_ND_REGISTER(CNdRtrS_C_GI);
VR_ND_REGISTER(CNdRtrS_C_EPI);
VR_ND_REGISTER(CNdRtrS_C_EPI_Array);
VR_ND_REGISTER(CNdRtrS_CI);
VR_ND_REGISTER(CNdRtrCI);
VR_ND_REGISTER(CNdRtrCI_Array);
VR_ND_REGISTER(CNdRtrPGCI);
VR_ND_REGISTER(CNdRtrPGCI_Array);
VR_ND_REGISTER(CNdRtrUD_PGCITI);
VR_ND_REGISTER(CNdRtrUD_PGCI_SRP);
VR_ND_REGISTER(CNdRtrUD_PGCI_SRP_Array);
VR_ND_REGISTER(CNdRtrUD_PGCIT);
VR_ND_REGISTER(CNdRtrPTM);
VR_ND_REGISTER(CNdRtrDateAndTime);
VR_ND_REGISTER(CNdRtrTM_ZONE);
VR_ND_REGISTER(CNdRtrV_ATR);
VR_ND_REGISTER(CNdRtrA_ATR);
VR_ND_REGISTER(CNdRtrA_ATR16);
VR_ND_REGISTER(CNdRtrOA_ATR);
VR_ND_REGISTER(CNdRtrAA_ATR);
VR_ND_REGISTER(CNdRtrSP_ATR);
VR_ND_REGISTER(CNdRtrPaletteEntry);
VR_ND_REGISTER(CNdRtrPaletteEntry_Array);
VR_ND_REGISTER(CNdRtrVOB_TY);
VR_ND_REGISTER(CNdRtrVOBU_ENT);
VR_ND_REGISTER(CNdRtrS_VOB_ENT_TY);
VR_ND_REGISTER(CNdRtrAA_TY);
VR_ND_REGISTER(CNdRtrPG_TY);
VR_ND_REGISTER(CNdRtrC_TY);
VR_ND_REGISTER(CNdRtrEP_TY);
VR_ND_REGISTER(CNdRtrVMG_ID);
VR_ND_REGISTER(CNdRtrMNF_ID);
VR_ND_REGISTER(CNdRtrIT_TXT);
VR_ND_REGISTER(CNdRtrMNFI_DT);
VR_ND_REGISTER(CNdRtrFiller);
VR_ND_REGISTER(CNdRtrPRM_TXTI);
VR_ND_REGISTER(CNdRtrTHM_PTRI);
VR_ND_REGISTER(CNdRtrTXTDTI);
VR_ND_REGISTER(CNdRtrIT_TXT_SRP);
VR_ND_REGISTER(CNdRtrIT_TXT_SRP_Array);
VR_ND_REGISTER(CNdRtrIT_TXT_Array);
VR_ND_REGISTER(CNdRtrTXTDT_MG);
VR_ND_REGISTER(CNdRtrMNFITI);
VR_ND_REGISTER(CNdRtrMNFI_SRP);
VR_ND_REGISTER(CNdRtrMNFI_SRP_Array);
VR_ND_REGISTER(CNdRtrMNFI);
VR_ND_REGISTER(CNdRtrMNFI_Array);
VR_ND_REGISTER(CNdRtrMNFIT);

}  // namespace

// Kept by hand: it equals the number of VR_ND_REGISTER lines above, so adding or removing one
// means changing it too.
int RtrNodeClassCount() { return 89; }

}  // namespace vr::ifo

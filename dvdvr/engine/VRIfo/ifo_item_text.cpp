// Item texts of programs and playlists: reading, replacing and deleting them
// in the text data manager, which is kept packed: every text that nothing
// names any more is removed, the texts after it move down, and the
// references are renumbered.
#include <algorithm>
#include <cstring>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

// The text data manager never grows beyond this many bytes, so every
// address and size in it fits 16 bits.
constexpr int64_t kMaxTextDataBytes = 32764;

bool HasTextManager(const CNdRtrRTR_VMG& root) { return root.RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.GetValue() != 0; }

// Texts that are really there: within the stored count and the array.
int32_t TextCount(const CNdRtrTXTDT_MG& t) {
    return std::min<int32_t>(t.TXTDTI.IT_TXT_SRP_Ns.GetValue(), t.IT_TXT_Array.GetCount());
}

// The item text reference of program or playlist `id`, once CheckPGPLId has
// passed; null when the id lies outside the loaded array.
CNDUShort* ItemTextRefOf(const CNdRtrRTR_VMG& root, int32_t selector, int32_t id) {
    if (selector == 0 && id <= root.ORG_PGCI.PGI_Array.GetCount()) return &root.ORG_PGCI.PGI_Array[id - 1].IT_TXT_SRPN;
    const auto& pls = root.RTR_VMGI.PL_SRPT.PL_SRP_Array;
    if (selector == 1 && id <= pls.GetCount()) return &pls[id - 1].IT_TXT_SRPN;
    return nullptr;
}

// One search pointer per text, each text right behind the one before it,
// the first behind the search pointers.
void PackTextData(CNdRtrTXTDT_MG& t) {
    const int32_t n = t.IT_TXT_Array.GetCount();
    t.IT_TXT_SRP_Array.SetNumofElements(n);
    uint32_t address = 8 + 4 * uint32_t(n);
    for (int32_t i = 0; i < n && i < t.IT_TXT_SRP_Array.GetCount(); ++i) {
        const int32_t size = t.IT_TXT_Array[i].GetLength();
        t.IT_TXT_SRP_Array[i].IT_TXT_SA.SetValue(uint16_t(address));
        t.IT_TXT_SRP_Array[i].IT_TXT_SZ.SetValue(uint16_t(size));
        address += uint32_t(size);
    }
    t.TXTDTI.IT_TXT_SRP_Ns.SetValue(uint16_t(n));
    t.TXTDTI.TXTDT_MG_EA.SetValue(address - 1);
}

}  // namespace

Result CIfoManager::CheckItemTextEntries(int32_t size, const uint8_t* bytes) {
    for (int32_t pos = 0; bytes && pos < size;) {
        const uint8_t code = bytes[pos];
        const bool known = (code >= 0x30 && code <= 0x3C) || (code >= 0x60 && code <= 0x62) || code == 0x80 ||
                           code == 0x90;
        if (!known) return kErrParam;
        if (pos + 1 >= size) break;
        pos += bytes[pos + 1] + 2;
    }
    return kOk;
}

int32_t CIfoManager::GetItemTextCharCode() const {
    if (!root || !HasTextManager(*root)) return kErrNoTextManager;
    return root->TXTDT_MG.TXTDTI.CHRS.GetValue();
}

int32_t CIfoManager::GetItemText(int32_t selector, int32_t id, int32_t bufferSize, uint8_t* buffer) const {
    if (!root || !HasTextManager(*root)) return kErrNoTextManager;
    if (Result rc = CheckPGPLId(selector, id); rc != kOk) return rc;
    const CNDUShort* ref = ItemTextRefOf(*root, selector, id);
    if (!ref) return kErrParam;
    const auto& t = root->TXTDT_MG;
    const int32_t n = ref->GetValue();
    if (n == 0 || n > TextCount(t)) return kErrNoItemText;
    const auto& text = t.IT_TXT_Array[n - 1];
    const int32_t size = text.GetLength();
    if (buffer && bufferSize >= size && size > 0) std::memcpy(buffer, text.GetData(), size_t(size));
    return size;
}

Result CIfoManager::SetItemText(int32_t selector, int32_t id, int32_t length, const uint8_t* bytes) {
    if (Result rc = CheckWritable(); rc != kOk) return rc;
    if (!root) return kErrNavData;
    if (length < 0 || (length > 0 && !bytes)) return kErrParam;
    if (Result rc = CheckPGPLId(selector, id); rc != kOk) return rc;
    CNDUShort* ref = ItemTextRefOf(*root, selector, id);
    if (!ref) return kErrParam;
    // The first text of a disc is checked like every later one, although
    // there is no text data manager yet.
    if (Result rc = CheckItemTextEntries(length, bytes); rc != kOk) return rc;

    auto& t = root->TXTDT_MG;
    if (length > 0) {
        // The size the manager keeps once the current text is released:
        // every text that something other than this reference names.
        int64_t kept = 8;
        if (HasTextManager(*root)) {
            const int32_t count = TextCount(t);
            const int32_t current = ref->GetValue();
            const bool releases = current <= count;  // a reference past the table releases nothing
            for (int32_t n = 1; n <= count; ++n)
                if (!releases || CountItemTextRefs(n) - (n == current ? 1 : 0) > 0)
                    kept += 4 + t.IT_TXT_Array[n - 1].GetLength();
        }
        if (kept > kMaxTextDataBytes - length) return kErrTextTooLong;
    }

    ReleaseItemText(selector, id);  // fails harmlessly without a text data manager
    if (length > 0) {
        auto& mat = root->RTR_VMGI.VMGI_MAT;
        if (!HasTextManager(*root)) {
            mat.TXTDT_MG_SA.SetValue(1);
            t.TXTDTI.CHRS.SetValue(mat.CHRS.GetValue() != 0 ? mat.CHRS.GetValue() : uint8_t(1));
            t.IT_TXT_Array.SetNumofElements(0);
            t.IT_TXT_SRP_Array.SetNumofElements(0);
            t.TXTDTI.IT_TXT_SRP_Ns.SetValue(0);
            t.TXTDTI.TXTDT_MG_EA.SetValue(1);
        }
        const int32_t n = TextCount(t);
        if (t.IT_TXT_Array.SetNumofElements(n + 1) != n + 1 || t.IT_TXT_Array[n].SetSize(length) != length) {
            t.IT_TXT_Array.SetNumofElements(n);
            PackTextData(t);
            return kErrNoMemory;
        }
        CopyBytes(t.IT_TXT_Array[n], bytes);
        PackTextData(t);
        ref->SetValue(uint16_t(n + 1));
    }
    dirty = 1;
    return kOk;
}

Result CIfoManager::ReleaseItemText(int32_t selector, int32_t id) {
    if (Result rc = CheckWritable(); rc != kOk) return rc;
    if (!root || !HasTextManager(*root)) return kErrNoTextManager;
    if (Result rc = CheckPGPLId(selector, id); rc != kOk) return rc;
    CNDUShort* ref = ItemTextRefOf(*root, selector, id);
    if (!ref || ref->GetValue() > TextCount(root->TXTDT_MG)) return kErrParam;
    ref->SetValue(0);
    for (int32_t n = TextCount(root->TXTDT_MG); n >= 1; --n)
        if (CountItemTextRefs(n) == 0)
            if (Result rc = DeleteItemText(n); rc != kOk) return rc;
    dirty = 1;
    return kOk;
}

Result CIfoManager::DeleteItemText(int32_t n) {
    if (!root) return kErrParam;
    auto& t = root->TXTDT_MG;
    const int32_t c = t.IT_TXT_Array.GetCount();
    if (n < 1 || n > c) return kErrParam;
    RemoveAt(t.IT_TXT_Array, n - 1);
    PackTextData(t);
    if (c == 1) root->RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(0);
    return RenumberItemTextRefs(n);
}

int32_t CIfoManager::CountItemTextRefs(int32_t n) const {
    if (!root) return 0;
    int32_t refs = 0;
    const auto& pgis = root->ORG_PGCI.PGI_Array;
    for (int32_t i = 0; i < pgis.GetCount(); ++i) refs += pgis[i].IT_TXT_SRPN.GetValue() == n;
    const auto& pls = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    for (int32_t i = 0; i < pls.GetCount(); ++i) refs += pls[i].IT_TXT_SRPN.GetValue() == n;
    return refs;
}

Result CIfoManager::RenumberItemTextRefs(int32_t n) {
    if (!root) return kErrParam;
    auto renumber = [n](CNDUShort& ref) {
        const int32_t v = ref.GetValue();
        if (v == n) ref.SetValue(0);
        else if (v > n) ref.SetValue(uint16_t(v - 1));
    };
    auto& pgis = root->ORG_PGCI.PGI_Array;
    for (int32_t i = 0; i < pgis.GetCount(); ++i) renumber(pgis[i].IT_TXT_SRPN);
    auto& pls = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    for (int32_t i = 0; i < pls.GetCount(); ++i) renumber(pls[i].IT_TXT_SRPN);
    dirty = 1;
    return kOk;
}

}  // namespace vr::ifo

// Reading a program chain of an image into the tree: programs, cell search
// pointers, cells with their entry points, with the disc-wide limits of
// entry points and user markers.
#include <algorithm>
#include <type_traits>

#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/image_cursor.h"
#include "dvdvr/engine/VRIfo/ifo_constants.h"
#include "dvdvr/engine/VRIfo/tree_access.h"

namespace vr::ifo {
namespace {

constexpr int32_t kMaxEntryPoints = 1998;
constexpr int32_t kPgiBytes = 142;
constexpr int32_t kTextBytes = 128;
// Cells built ahead of the one being read.
constexpr int32_t kCellsBuiltAhead = 7;

// A pack or byte field read whole (every bit, reserved ones included);
// given a block that is valid with its ancestors, validity rises only up
// to it. A pack's sub-fields take their bits from it when asked.
bool ReadField(ImageCursor& c, CNDByteArray& field, CNaviDataRoot* top = nullptr) {
    const uint8_t* bytes = c.Bytes(field.GetLength());
    if (!bytes) return false;
    CopyBytes(field, bytes, top);
    return true;
}

bool ReadText(ImageCursor& c, CNdRtrPRM_TXTI& text, CNaviDataRoot* top = nullptr) {
    return ReadField(c, text.TXTI_ASCII, top) && ReadField(c, text.TXTI_OTHER, top);
}

bool ReadPgi(ImageCursor& c, CNdRtrPGI& pgi) {
    if (!ReadField(c, pgi.reserved1) || !ReadField(c, pgi.PG_TY)) return false;
    pgi.C_Ns.SetValue(c.U16());
    if (!ReadText(c, pgi.PRM_TXTI)) return false;
    pgi.IT_TXT_SRPN.SetValue(c.U16());
    pgi.THM_PTRI.CN.SetValue(c.U16());
    return ReadField(c, pgi.THM_PTRI.THM_PT);
}

}  // namespace

int32_t CIfoManager::LoadPgci(int32_t kind, CNdRtrPGCI& pgci, int32_t pos, std::vector<int32_t>* changed) {
    const int32_t start = pos;
    ImageCursor c(image, imageSize, pos);
    auto& gi = pgci.PGC_GI;
    if (!ReadField(c, gi.reserved1)) return kErrNavData;
    const int32_t storedPrograms = c.U8();
    const int32_t storedCells = c.U16();
    if (!c.ok()) return kErrNavData;
    int32_t programs = storedPrograms, cells = storedCells;
    if (kind == 0 && programs > kMaxPrograms) {
        programs = kMaxPrograms;
        state = kStateWriteProtected;
    } else if (kind != 0 && programs != 0) {
        programs = 0;
        state = kStateWriteProtected;
    }
    if (cells > kMaxCells) {
        cells = kMaxCells;
        state = kStateWriteProtected;
    }
    gi.PG_Ns.SetValue(uint8_t(programs));
    gi.CI_SRP_Ns.SetValue(uint16_t(cells));
    if (kind == 0 && programs == 0) return c.pos();

    if (kind == 0) {
        if (pgci.PGI_Array.SetNumofElements(programs) != programs) return kErrNoMemory;
        int32_t firstCell = 1;
        for (int32_t p = 0; p < programs; ++p) {
            auto& pgi = pgci.PGI_Array[p];
            if (!ReadPgi(c, pgi)) return kErrNavData;
            pgi.startCellId.SetValue(uint16_t(firstCell));
            firstCell += pgi.C_Ns.GetValue();
        }
        c.Skip(int64_t(storedPrograms - programs) * kPgiBytes);
    }
    if (cells == 0) return c.ok() ? c.pos() : kErrNavData;

    if (pgci.CI_SRP_Array.SetNumofElements(cells) != cells) return kErrNoMemory;
    uint32_t firstAddress = 0;
    for (int32_t i = 0; i < storedCells; ++i) {
        const uint32_t address = c.U32();
        if (i == 0) firstAddress = address;
        // The array was made valid with its ancestors as it was sized.
        if (i < cells) pgci.CI_SRP_Array[i].CI_SA.StoreRead(address, pgci.CI_SRP_Array);
    }
    if (!c.ok()) return kErrNavData;
    if (c.pos() != int64_t(start) + firstAddress && !c.Seek(int64_t(start) + firstAddress)) return kErrNavData;

    // Cells are built a few at a time right before they are read, while
    // their memory is at hand, and named together; the run ends with
    // SetNumofElements as if all had been built at once (a chain that fails
    // to load is dropped whole).
    if (!pgci.CI_Array.Reserve(cells)) return kErrNoMemory;
    for (int32_t n = 1; n <= cells; ++n) {
        if (n > pgci.CI_Array.GetCount() && !pgci.CI_Array.AppendUpTo(std::min(n + kCellsBuiltAhead, cells)))
            return kErrNoMemory;
        auto& ci = pgci.CI_Array[n - 1];
        // The first field makes the cell and its ancestors valid; the rest
        // of the cell's fields need only their way up to it, or to the
        // nearer block an earlier field of theirs made valid.
        if (!ReadField(c, ci.reserved1) || !ReadField(c, ci.C_TY, &ci)) return kErrNavData;
        const uint32_t type = ci.C_TY.C_TY1.GetValue();
        if (type > kStillCell) return kErrNavData;

        // Entry points: kept within the disc-wide limits, texts of user
        // markers beyond the limit skipped.
        auto readEntryPoints = [&](auto& eps, CNDUShort& count, auto readPosition) -> bool {
            const int32_t stored = count.GetValue();
            // Entry points are kept up to the disc-wide limit. All but the
            // last one kept are built before they are read; the last one goes
            // through SetNumofElements as every one did before it.
            const int32_t keeps = std::clamp(kMaxEntryPoints - epCount, 0, stored);
            if (keeps > 0 && !eps.Reserve(keeps)) return false;
            if (keeps > 1 && !eps.AppendUpTo(keeps - 1)) return false;
            int32_t kept = 0;
            for (int32_t e = 0; e < stored; ++e) {
                const uint8_t* ty = c.Bytes(1);
                if (!ty) return false;
                const bool marker = (ty[0] >> 6) == 1;
                if (epCount >= kMaxEntryPoints) {
                    readPosition(nullptr);
                    if (marker) c.Skip(kTextBytes);
                    dirty = 1;
                    continue;
                }
                if (kept + 1 == keeps && eps.SetNumofElements(keeps) != keeps) return false;
                auto& ep = eps[kept++];
                CopyBytes(ep.EP_TY, ty, &ci);
                readPosition(&ep);
                ++epCount;
                if (marker) {
                    if (userMarkerCount >= kMaxUserMarkers) {
                        ep.EP_TY.EP_TY1.SetValue(0);
                        c.Skip(kTextBytes);
                        dirty = 1;
                    } else {
                        if (!ReadText(c, ep.PRM_TXTI(), &ep)) return false;
                        ++userMarkerCount;
                    }
                }
            }
            count.StoreRead(uint16_t(kept), ci);
            return c.ok();
        };

        if (type == kMovieCell) {
            auto& m = ci.M_CI.M_C_GI;
            CopyBytes(m.C_TY, ci.C_TY.GetData(), &ci);
            m.M_VOBI_SRPN.StoreRead(c.U16(), m);
            m.C_EPI_Ns.StoreRead(c.U16(), m);
            if (!ReadField(c, m.C_V_S_PTM, &m) || !ReadField(c, m.C_V_E_PTM, &m)) return kErrNavData;
            const bool ok = readEntryPoints(ci.M_CI.M_C_EPI_Array, m.C_EPI_Ns, [&](CNdRtrM_C_EPI* ep) {
                if (ep) ReadField(c, ep->EP_PTM, ep);
                else c.Skip(6);
            });
            if (!ok) return kErrNavData;
        } else {
            auto& s = ci.S_CI().S_C_GI;
            CopyBytes(s.C_TY, ci.C_TY.GetData(), &ci);
            s.S_VOGI_SRPN.StoreRead(c.U16(), s);
            s.C_EPI_Ns.StoreRead(c.U16(), s);
            s.S_S_VOB_ENTN.StoreRead(c.U8(), s);
            s.E_S_VOB_ENTN.StoreRead(c.U8(), s);
            if (!c.ok()) return kErrNavData;
            const bool ok = readEntryPoints(ci.S_CI().S_C_EPI_Array, s.C_EPI_Ns, [&](CNdRtrS_C_EPI* ep) {
                const uint8_t picture = c.U8();
                if (ep) ep->S_VOB_ENTN.StoreRead(picture, *ep);
            });
            if (!ok) return kErrNavData;
        }

        bool cellChanged = false;
        const Result checked = VerifyCell(pgci, n, &cellChanged);
        if (checked != kOk && checked != kErrWriteProtected && checked != kErrRepaired) {
            gi.CI_SRP_Ns.SetValue(uint16_t(n));
            pgci.CI_Array.SetNumofElements(n);
            pgci.CI_Array.CalcSize();  // as after cutting the cells behind
            return checked;
        }
        if (cellChanged && changed) changed->push_back(n);
    }
    if (pgci.CI_Array.SetNumofElements(cells) != cells) return kErrNoMemory;
    return c.pos();
}

}  // namespace vr::ifo

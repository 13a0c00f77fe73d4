// What the navigation data says about the disc as a whole: version, time
// zone, still time, the character set of its texts, the resume marker, the
// disc's representative picture and name, and the last manufacturer id.
#include <cstring>

#include "dvdvr/engine/VRIfo/cell_lookup.h"

namespace vr::ifo {
namespace {

// Reads and edits the disc-wide fields of the navigation tree under root, nearly all of them in
// VMGI_MAT. Callers name a place by program or playlist and frame, while the tree stores a cell
// number and a PTM: the setters convert with FrameToCellPosition, the getters convert back through
// PointPosition. Setters need a writable manager, change the tree in memory and set dirty; nothing
// here commits the change. A getter for a place first fills its output with kNoPosition, so an
// unset place reads as id -1 and frame -1 with kOk.
constexpr VrPgPlPosition kNoPosition{0, -1, -1};

// A text field from at most 64 bytes, up to the first zero byte; the rest
// of the field zero.
void SetTextHalf(CNDByteArrayString& field, const uint8_t* bytes) {
    // The 65th byte stays zero, so a text that fills all 64 bytes still ends. The copy takes 64
    // bytes whatever the text's length, so the source must have that many readable.
    char half[65] = {};
    std::memcpy(half, bytes, 64);
    field.SetString(half);
}

// The second half of a text becomes a copy of its first.
void CopyAsciiHalf(CNdRtrPRM_TXTI& text) {
    uint8_t bytes[128];
    ReadTextHalves(text, bytes);
    CopyBytes(text.TXTI_OTHER, bytes);
}

void CopyAsciiHalvesOfEntryPoints(CNdRtrPGCI& chain) {
    // Chain cells are numbered from 1, and the walk ends at the first number for which CellOf
    // gives null. Only entry points with EP_TY1 equal to 1 carry a text; the others are left
    // alone.
    for (int32_t c = 1; CNdRtrCI* ci = CellOf(chain, c); ++c) {
        if (CellTypeOf(*ci) == kMovieCell) {
            auto& eps = ci->M_CI.M_C_EPI_Array;
            for (int32_t i = 0; i < eps.GetCount(); ++i)
                if (eps[i].EP_TY.EP_TY1.GetValue() == 1) CopyAsciiHalf(eps[i].PRM_TXTI());
        } else if (CellTypeOf(*ci) == kStillCell) {
            auto& eps = ci->S_CI().S_C_EPI_Array;
            for (int32_t i = 0; i < eps.GetCount(); ++i)
                if (eps[i].EP_TY.EP_TY1.GetValue() == 1) CopyAsciiHalf(eps[i].PRM_TXTI());
        }
    }
}

// The position of a point of chain cell cn, which must be a cell of
// program or playlist id; kErrParam for another cell.
Result PointPosition(const CIfoManager& m, int32_t selector, int32_t id, int32_t cn, uint32_t pointBase,
                     VrPgPlPosition* out) {
    const ProgramCells p = CellsOf(m, selector, id);
    if (p.rc != kOk || cn < p.first || cn >= p.end()) return kErrParam;
    // Negative values from the two helpers are error codes and go back unchanged. The output is
    // written only after both succeed, so the caller's preset value survives a failure. A point 45
    // frames into a cell that starts at frame 300 gives frame 345.
    const int32_t offset = FramesIntoCell(m, *p.chain, cn, pointBase);
    if (offset < 0) return offset;
    const int32_t before = m.GetCellsDuration(selector, id, cn, 0);
    if (before < 0) return before;
    *out = VrPgPlPosition{selector, id, before + offset};
    return kOk;
}

}  // namespace

int32_t CIfoManager::GetVersion() const { return root ? int32_t(root->RTR_VMGI.VMGI_MAT.VERN.GetValue()) : kErrParam; }

Result CIfoManager::GetTimeZone(int32_t out[2]) const {
    if (!root || !out) return kErrParam;
    const auto& tz = root->RTR_VMGI.VMGI_MAT.TM_ZONE;
    // With TZ_TY zero the offset is reported as 0, whatever TZ_OFFSET holds.
    const bool local = tz.TZ_TY.GetValue() != 0;
    out[0] = local ? 1 : 0;
    out[1] = local ? int32_t(tz.TZ_OFFSET.GetValue()) : 0;
    return kOk;
}

Result CIfoManager::SetStillTime(int32_t seconds) {
    if (!root) return kErrParam;
    if (state != kStateWritable) return kErrWriteProtected;
    if (seconds < 0 || seconds > 10) return kErrParam;
    auto& field = root->RTR_VMGI.VMGI_MAT.STILL_TM;
    if (seconds == field.GetValue()) return kOk;
    // The field never receives 0 here: a request for 0 seconds is stored as 1, and 1 to 10 are
    // stored as given.
    field.SetValue(uint8_t(seconds == 0 ? 1 : seconds));
    dirty = 1;
    return kOk;
}

Result CIfoManager::GetDiscRepPict(VrPgPlPosition* out) const {
    if (!root || !out) return kErrParam;
    const auto& d = root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI;
    *out = kNoPosition;
    const int32_t pgn = d.PGN.GetValue();
    // A picture outside a program, or a program number that is 0 or too high, counts as no
    // picture: kOk with kNoPosition, not an error.
    if (d.PGCN.GetValue() != 0 || pgn == 0 || pgn > kMaxPrograms) return kOk;
    return PointPosition(*this, 0, pgn, d.CN.GetValue(), d.PICT_PT.PTM_base.GetValue(), out);
}

Result CIfoManager::SetDiscRepPict(const VrPgPlPosition& position) {
    if (!root) return kErrParam;
    if (state != kStateWritable) return kErrWriteProtected;
    auto& d = root->RTR_VMGI.VMGI_MAT.DISC_REP_PICTI;
    // Either value being -1 removes the picture. This comes before the range checks below, which
    // would refuse -1.
    if (position.id == -1 || position.frame == -1) {
        ClearMarker(d, d.PICT_PT, d.REP_PICT_CREATE_TM);
        dirty = 1;
        return kOk;
    }
    // The picture is stored as a place in a program: a playlist frame
    // would name the wrong picture.
    if (position.selector != 0 || CheckPGPLId(0, position.id) != kOk) return kErrParam;
    // Valid frames run from 0 to whole - 1. All checks and the conversion come before the first
    // SetValue, so a refused position leaves the old picture in place.
    const int32_t whole = GetCellsDuration(0, position.id, -1, 0);
    if (whole < 0) return whole;
    if (position.frame < 0 || position.frame >= whole) return kErrParam;
    VrCellPosition at{};
    if (Result rc = FrameToCellPosition(0, position.id, position.frame, &at, 0); rc != kOk) return rc;
    d.PGCN.SetValue(0);
    d.PGN.SetValue(uint8_t(position.id));
    d.CN.SetValue(uint16_t(at.cell));
    d.PICT_PT.PTM_base.SetValue(at.ptmBase);
    d.PICT_PT.PTM_extension.SetValue(at.ptmExtension);
    StampNow(d.REP_PICT_CREATE_TM);
    dirty = 1;
    return kOk;
}

Result CIfoManager::GetDiscRepName(uint8_t* name) const {
    if (!root || !name) return kErrParam;
    ReadTextHalves(root->RTR_VMGI.VMGI_MAT.DISC_REP_NM, name);
    return kOk;
}

Result CIfoManager::SetDiscRepName(const uint8_t* name) {
    if (!root || !name) return kErrParam;
    if (state != kStateWritable) return kErrWriteProtected;
    auto& text = root->RTR_VMGI.VMGI_MAT.DISC_REP_NM;
    // The caller passes 128 bytes, 64 for each half, and each half ends at its own first zero
    // byte.
    SetTextHalf(text.TXTI_ASCII, name);
    SetTextHalf(text.TXTI_OTHER, name + 64);
    dirty = 1;
    return kOk;
}

Result CIfoManager::GetResumeMarker(VrPgPlPosition* out) const {
    if (!root || !out) return kErrParam;
    *out = kNoPosition;
    const auto& r = root->RTR_VMGI.VMGI_MAT.RSM_MRKI;
    const int32_t pgcn = r.PGCN.GetValue();
    int32_t selector = 0, id = r.PGN.GetValue();
    if (pgcn > kMaxPrograms) return kErrParam;
    if (pgcn != 0) {
        // The playlist that plays chain PGCN.
        selector = 1;
        // The chain number itself serves as the playlist number when no search pointer names that
        // chain.
        id = pgcn;
        const auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
        for (int32_t i = 0; i < srps.GetCount() && i < GetNumofPGPL(1); ++i)
            if (srps[i].PGCN.GetValue() == uint32_t(pgcn)) {
                id = i + 1;
                break;
            }
    }
    // Program number 255 stands for no marker, so the output stays kNoPosition and the call
    // succeeds.
    if (id == 255) return kOk;
    const Result rc = PointPosition(*this, selector, id, r.CN.GetValue(), r.MRK_PT.PTM_base.GetValue(), out);
    return rc == kErrNavData ? kErrParam : rc;
}

Result CIfoManager::SetResumeMarker(int32_t selector, int32_t id, int32_t frame) {
    if (!root) return kErrParam;
    if (state != kStateWritable) return kErrWriteProtected;
    if (id < 0 || id > kMaxPrograms || frame < -1) return kErrParam;
    auto& r = root->RTR_VMGI.VMGI_MAT.RSM_MRKI;
    StampNow(r.MRK_TM);
    dirty = 1;
    // Frame -1 blanks only the cell and the point; the program and chain numbers keep their
    // values.
    if (frame == -1) {
        r.CN.SetValue(0xFFFF);
        FillUnset(r.MRK_PT);
        return kOk;
    }
    const ProgramCells p = (selector == 0 || selector == 1) ? CellsOf(*this, selector, id) : ProgramCells{};
    VrCellPosition at{};
    // A place that can't be resolved clears the whole marker and still answers kOk, so the caller
    // can't tell from the result that its position was dropped.
    if (p.rc != kOk || p.count == 0 || FrameToCellPosition(selector, id, frame, &at, 0) != kOk) {
        ClearMarker(r, r.MRK_PT, r.MRK_TM);
        return kOk;
    }
    if (selector == 0) {
        r.PGCN.SetValue(0);
        r.PGN.SetValue(uint8_t(id));
    } else {
        // A playlist is stored by its chain number with PGN 0, which GetResumeMarker turns back.
        // If playlist 3 plays chain 5, PGCN becomes 5, and the search there finds 5 at index 2 and
        // answers playlist 3.
        r.PGCN.SetValue(root->RTR_VMGI.PL_SRPT.PL_SRP_Array[id - 1].PGCN.GetValue());
        r.PGN.SetValue(0);
    }
    r.CN.SetValue(uint16_t(at.cell >= p.end() ? 0xFFFF : at.cell));
    r.MRK_PT.PTM_base.SetValue(at.ptmBase);
    r.MRK_PT.PTM_extension.SetValue(at.ptmExtension);
    return kOk;
}

Result CIfoManager::GetLastMnfId(uint8_t* id) {
    if (!root || !id) return kErrParam;
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    // Asking for the id can change the tree: with unsaved edits pending, this manager's own mnfId
    // is put in as the last one, after a default table is made if MNFIT_SA is 0.
    if (dirty == 1) {
        if (mat.MNFIT_SA.GetValue() == 0)
            if (Result rc = SetDefaultMnfit(); rc != kOk) return rc;
        CopyBytes(root->MNFIT.MNFITI.LAST_MNF_ID, mnfId);
    }
    if (mat.M_AVFIT_SA.GetValue() != 0) {
        std::memcpy(id, root->MNFIT.MNFITI.LAST_MNF_ID.GetData(), 32);
        return kOk;
    }
    std::memset(id, 0, 32);
    return kErrNoManufacturerId;
}

Result CIfoManager::ApplyDiscCharSet(uint8_t c) {
    if (!root) return kErrParam;
    auto& mat = root->RTR_VMGI.VMGI_MAT;
    // The character set can be given only once, while CHRS is still 0. In the other cases the call
    // does nothing and reports kOk, so kOk doesn't prove that c was stored.
    if (mat.CHRS.GetValue() != 0 || c == 0 || CheckWritable() != kOk) return kOk;
    mat.CHRS.SetValue(c);
    charSet = c;
    dirty = 1;
    CopyAsciiHalf(mat.DISC_REP_NM);
    auto& pgis = root->ORG_PGCI.PGI_Array;
    // The loop is bounded by both the reported count and the array size, since the two come from
    // different places. Programs for which IsProtected doesn't answer kOk keep their second half.
    for (int32_t id = 1; id <= GetNumofPGPL(0) && id <= pgis.GetCount(); ++id)
        if (IsProtected(id) == kOk) CopyAsciiHalf(pgis[id - 1].PRM_TXTI);
    auto& srps = root->RTR_VMGI.PL_SRPT.PL_SRP_Array;
    for (int32_t id = 1; id <= GetNumofPGPL(1) && id <= srps.GetCount(); ++id) CopyAsciiHalf(srps[id - 1].PRM_TXTI);
    CopyAsciiHalvesOfEntryPoints(root->ORG_PGCI);
    auto& chains = root->UD_PGCIT.UD_PGCI_Array;
    for (int32_t g = 0; g < chains.GetCount(); ++g) CopyAsciiHalvesOfEntryPoints(chains[g]);
    return kOk;
}

}  // namespace vr::ifo

/*
 * Works out from the parsed structures how many bytes a record or table takes and how many sectors
 * its AV data fills, without storing anything. Lengths build up from the smallest record: entry
 * points into cells, cells into chains, chains into tables. The base functions stop at the first
 * record, behind the header and search pointers, which is where the counting of record addresses
 * starts. Record counts come from the vectors' sizes, so a result holds only until records are
 * added or removed.
 */
#include "dvdvr/navpatch/nav_lengths.h"

#include <algorithm>

namespace vr::navpatch {

// A type 0 entry point is its type byte plus a 6-byte PTM (7) in a movie cell or a 1-byte still
// entry number (2) otherwise; type 1 adds 128 bytes of text, giving 135 and 130. Other types are
// the type byte alone, which is also all the parser reads of them.
size_t EntryPointLength(const EntryPoint& ep, bool movie_cell) {
    switch (ep.Type()) {
    case 0: return movie_cell ? 7 : 2;
    case 1: return movie_cell ? 135 : 130;
    default: return 1;
    }
}

size_t CellLength(const Cell& cell) {
    size_t len;
    if (cell.IsMovie()) {
        len = kMovieCellFixedSize;
    } else if (cell.IsStill()) {
        len = kStillCellFixedSize;
    } else {
        return kOtherCellSize;
    }
    for (const EntryPoint& ep : cell.entry_points) len += EntryPointLength(ep, cell.IsMovie());
    return len;
}

size_t PgciCellBase(const Pgci& pgci) {
    return kPgciHeaderSize + kPgiSize * pgci.pgis.size() + 4 * pgci.cells.size();
}

size_t PgciLength(const Pgci& pgci) {
    size_t len = PgciCellBase(pgci);
    for (const Cell& c : pgci.cells) len += CellLength(c);
    return len;
}

// Program 0 or one past the last gets an empty range. With C_Ns of 2, 3 and 4, program 2 starts at
// 2 and ends at 5; a chain that has just 4 cells cuts that end to 4.
ProgramCellRange ProgramCells(const Pgci& pgci, size_t program) {
    size_t first = 0;
    for (size_t i = 0; i + 1 < program && i < pgci.pgis.size(); ++i) first += pgci.pgis[i].c_ns;
    ProgramCellRange r;
    r.first = std::min(first, pgci.cells.size());
    size_t own = program >= 1 && program <= pgci.pgis.size() ? pgci.pgis[program - 1].c_ns : 0;
    r.end = std::min(r.first + own, pgci.cells.size());
    return r;
}

size_t MVobiLength(const MVobi& vobi) {
    return kMVobiFixedSize + (vobi.HasSmli() ? kSmliSize : 0) + (vobi.HasAgapi() ? kAgapiSize : 0) +
           kTmapGiSize + kTimeEntrySize * vobi.time_entries.size() +
           kVobuEntrySize * vobi.vobu_entries.size();
}

uint64_t MVobSectors(const MVobi& vobi) {
    uint64_t sum = 0;
    for (const VobuEntry& e : vobi.vobu_entries) sum += VobuSize(e);
    return sum;
}

size_t MVobiBase(const MAvfit& t) {
    return kMAvfitHeaderSize + kMVobStiSize * t.stis.size() + 2 + 4 * t.vobis.size();
}

size_t MAvfitLength(const MAvfit& t) {
    size_t len = kMAvfitHeaderSize + kMVobStiSize * t.stis.size();
    // Without file information the count and search pointers are left out too, though MVobiBase
    // includes them regardless.
    if (t.m_avfi_ns != 0) {
        len += 2 + 4 * t.vobis.size();
        for (const MVobi& v : t.vobis) len += MVobiLength(v);
    }
    return len;
}

size_t SVogiLength(const SVogi& vogi) {
    size_t len = kSVogiFixedSize;
    for (const StillVobEntry& e : vogi.entries) len += e.Length();
    return len;
}

uint64_t SVogSectors(const SVogi& vogi) {
    uint64_t sum = 0;
    for (const StillVobEntry& e : vogi.entries) sum += e.Sectors();
    return sum;
}

size_t SAagiLength(const SAagi& aagi) { return kSAagiFixedSize + kAudioEntrySize * aagi.entries.size(); }

uint64_t SAagSectors(const SAagi& aagi) {
    uint64_t sum = 0;
    for (const AudioEntry& e : aagi.entries) sum += e.size;
    return sum;
}

size_t SAvfiLength(const SAvfit& t) {
    if (t.s_avfi_ns == 0) return 0;
    size_t len = 2 + 4 * t.vogis.size();
    for (const SVogi& g : t.vogis) len += SVogiLength(g);
    return len;
}

size_t SVogiBase(const SAvfit& t) {
    return kSAvfitHeaderSize + kSVobStiSize * t.vob_stis.size() + 2 + 4 * t.vogis.size();
}

// The audio groups come after the whole still part, so adding a still group moves this base as
// well.
size_t SAagiBase(const SAvfit& t) {
    return kSAvfitHeaderSize + kSVobStiSize * t.vob_stis.size() + SAvfiLength(t) +
           kSAaStiSize * t.aa_stis.size() + 2 + 4 * t.aagis.size();
}

size_t SAvfitLength(const SAvfit& t) {
    size_t len = kSAvfitHeaderSize + kSVobStiSize * t.vob_stis.size() + SAvfiLength(t) +
                 kSAaStiSize * t.aa_stis.size();
    if (t.s_aafi_ns != 0) {
        len += 2 + 4 * t.aagis.size();
        for (const SAagi& g : t.aagis) len += SAagiLength(g);
    }
    return len;
}

size_t RtrVmgiLength(const RtrVmgi& t) { return kRtrVmgiFixedSize + kPlSrpSize * t.pl_srps.size(); }

size_t UdPgciBase(const UdPgcit& t) { return kUdPgcitHeaderSize + 4 * t.pgcis.size(); }

size_t UdPgcitLength(const UdPgcit& t) {
    size_t len = UdPgciBase(t);
    for (const Pgci& p : t.pgcis) len += PgciLength(p);
    return len;
}

size_t ItemTextBase(const TxtdtMg& t) { return kTxtdtHeaderSize + 4 * t.items.size(); }

size_t TxtdtMgLength(const TxtdtMg& t) {
    size_t len = ItemTextBase(t);
    for (const ItemText& it : t.items) len += it.text.size();
    return len;
}

size_t MnfitLength(const Mnfit& t) { return size_t{t.mnfit_ea} + 1; }

// Equals MnfitLength once the rebuild has set the end address from these same records.
size_t MnfitRecordsLength(const Mnfit& t) {
    size_t len = kMnfitHeaderSize + 2 * t.items.size();
    for (const Mnfi& m : t.items) len += kMnfiFixedSize + m.data.size();
    return len;
}

}  // namespace vr::navpatch

// Lengths of the tables and records as the writer lays them out, and the
// sizes in sectors of the AV data they describe. The parser's strict
// checks, the validation, the rebuild and the writer all use these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dvdvr/navpatch/nav_tables.h"

namespace vr::navpatch {

size_t EntryPointLength(const EntryPoint& ep, bool movie_cell);
size_t CellLength(const Cell& cell);
size_t PgciLength(const Pgci& pgci);
// Where the first cell of a chain starts: after the PGIs and CI_SA table.
size_t PgciCellBase(const Pgci& pgci);

size_t MVobiLength(const MVobi& vobi);
uint64_t MVobSectors(const MVobi& vobi);
// Where the first M_VOBI starts, from the M_AVFIT start.
size_t MVobiBase(const MAvfit& t);
size_t MAvfitLength(const MAvfit& t);

size_t SVogiLength(const SVogi& vogi);
uint64_t SVogSectors(const SVogi& vogi);
size_t SAagiLength(const SAagi& aagi);
uint64_t SAagSectors(const SAagi& aagi);
// The S_AVFI part: its S_VOGI count, search pointers and groups.
size_t SAvfiLength(const SAvfit& t);
size_t SVogiBase(const SAvfit& t);
size_t SAagiBase(const SAvfit& t);
size_t SAvfitLength(const SAvfit& t);

// The cells of program k (1-based) of a chain, as 0-based indexes
// [first, end): the C_Ns cells after those of the programs before it, cut
// to the cells the chain has.
struct ProgramCellRange {
    size_t first = 0;
    size_t end = 0;
};
ProgramCellRange ProgramCells(const Pgci& pgci, size_t program);

size_t RtrVmgiLength(const RtrVmgi& t);
size_t UdPgciBase(const UdPgcit& t);
size_t UdPgcitLength(const UdPgcit& t);
size_t ItemTextBase(const TxtdtMg& t);
size_t TxtdtMgLength(const TxtdtMg& t);
// From its end address, as the table gives it.
size_t MnfitLength(const Mnfit& t);
// From the records it holds, as the writer emits them.
size_t MnfitRecordsLength(const Mnfit& t);

}  // namespace vr::navpatch

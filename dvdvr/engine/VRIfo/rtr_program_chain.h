// Program chain information: the original program chain and the
// user-defined ones of the playlists, with programs, cell search pointers,
// cells and entry points.
#pragma once

#include "dvdvr/engine/VRIfo/lazy_tail_block.h"
#include "dvdvr/engine/VRIfo/rtr_shared_types.h"

namespace vr::ifo {

class CNdRtrPGC_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPGC_GI, "PGC_GI", "PGC General Information")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, PG_Ns, "Number of PGs");
    VR_ND_FIELD(CNDUShort, CI_SRP_Ns, "Number of CI_SRPs");
};

// A program. startCellId (the number of its first cell) is kept in memory
// only and recomputed whenever programs or cells change.
class CNdRtrPGI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPGI, "PGI", "Program Information")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNdRtrPG_TY, PG_TY, "Program Type");
    VR_ND_FIELD(CNDUShort, C_Ns, "Number of Cells in this PG");
    VR_ND_FIELD(CNdRtrPRM_TXTI, PRM_TXTI, "Primary Text Information");
    VR_ND_FIELD(CNDUShort, IT_TXT_SRPN, "IT_TXT_SRP number");
    VR_ND_FIELD(CNdRtrTHM_PTRI, THM_PTRI, "Thumbnail Pointer Information");
    VR_ND_MEMORY_FIELD(CNDUShort, startCellId, "");
};

class CNdRtrPGI_Array : public CNDArrayOf<CNdRtrPGI> {
    VR_ND_ARRAY(CNdRtrPGI_Array, CNdRtrPGI, 99, "PGI_Array")
};

class CNdRtrCI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrCI_SRP, "CI_SRP", "Cell Information Serach Pointer")
    VR_ND_FIELD(CNDULong, CI_SA, "Start Address of CI");
};

class CNdRtrCI_SRP_Array : public CNDArrayOf<CNdRtrCI_SRP> {
    VR_ND_ARRAY(CNdRtrCI_SRP_Array, CNdRtrCI_SRP, 1998, "CI_SRP_Array")
};

// The head of a movie cell. Its first two bytes are the cell's own
// reserved byte and C_TY; the members standing for them here are kept in
// memory only, so the bytes are not written twice.
class CNdRtrM_C_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_C_GI, "M_C_GI", "Movie Cell General Information")
    VR_ND_MEMORY_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_MEMORY_FIELD(CNdRtrC_TY, C_TY, "Cell Type");
    VR_ND_FIELD(CNDUShort, M_VOBI_SRPN, "Movie VOBI Search Pointer number");
    VR_ND_FIELD(CNDUShort, C_EPI_Ns, "Number of Cell Entry Point Information");
    VR_ND_FIELD(CNdRtrPTM, C_V_S_PTM, "Start PTM of this Cell");
    VR_ND_FIELD(CNdRtrPTM, C_V_E_PTM, "End PTM of this Cell");
};

// The text of an entry point, valid (and written) only when EP_TY1 is 1:
// built when it is first asked for.
#define VR_ND_ENTRY_POINT_TEXT                                                                    \
    CNdRtrPRM_TXTI& PRM_TXTI() { return Tail(); }                                                 \
    const CNdRtrPRM_TXTI& PRM_TXTI() const { return Tail(); }                                     \
    static const NodeTexts& TailTexts() { return VR_ND_TEXTS_("PRM_TXTI", "Primary Text Information"); }

// An entry point of a movie cell.
class CNdRtrM_C_EPI : public CNdLazyTailBlock<CNdRtrM_C_EPI, CNdRtrPRM_TXTI> {
    VR_ND_CLASS_(CNdRtrM_C_EPI, "M_C_EPI", "Movie Cell Entry Point Information",
                 CNdLazyTailBlock(parent, name, comment))
    VR_ND_FIELD(CNdRtrEP_TY, EP_TY, "Entry Point Type");
    VR_ND_FIELD(CNdRtrPTM, EP_PTM, "PTM of Entry Point");
    VR_ND_ENTRY_POINT_TEXT
};

class CNdRtrM_C_EPI_Array : public CNDArrayOf<CNdRtrM_C_EPI> {
    VR_ND_ARRAY(CNdRtrM_C_EPI_Array, CNdRtrM_C_EPI, 65535, "M_C_EPI_Array")
};

class CNdRtrM_CI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_CI, "M_CI", "Movie Cell Information")
    VR_ND_FIELD(CNdRtrM_C_GI, M_C_GI, "Movie Cell General Information");
    VR_ND_FIELD(CNdRtrM_C_EPI_Array, M_C_EPI_Array, CNdRtrM_C_EPI_Array::DefaultComment());
};

// The head of a still-picture cell; its first two bytes are the cell's, as
// for movie cells.
class CNdRtrS_C_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_C_GI, "S_C_GI", "Still Picture Cell General Information")
    VR_ND_MEMORY_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_MEMORY_FIELD(CNdRtrC_TY, C_TY, "Cell Type");
    VR_ND_FIELD(CNDUShort, S_VOGI_SRPN, "S_VOGI Search Pointer number");
    VR_ND_FIELD(CNDUShort, C_EPI_Ns, "Number of Cell Entry Point Information");
    VR_ND_FIELD(CNDUChar, S_S_VOB_ENTN, "Start S_VOB_ENT number");
    VR_ND_FIELD(CNDUChar, E_S_VOB_ENTN, "End S_VOB_ENT number");
};

// An entry point of a still-picture cell.
class CNdRtrS_C_EPI : public CNdLazyTailBlock<CNdRtrS_C_EPI, CNdRtrPRM_TXTI> {
    VR_ND_CLASS_(CNdRtrS_C_EPI, "S_C_EPI", "Still Picture Cell Entry Point Information",
                 CNdLazyTailBlock(parent, name, comment))
    VR_ND_FIELD(CNdRtrEP_TY, EP_TY, "Entry Point Type");
    VR_ND_FIELD(CNDUChar, S_VOB_ENTN, "S_VOB_ENT number");
    VR_ND_ENTRY_POINT_TEXT
};

class CNdRtrS_C_EPI_Array : public CNDArrayOf<CNdRtrS_C_EPI> {
    VR_ND_ARRAY(CNdRtrS_C_EPI_Array, CNdRtrS_C_EPI, 65535, "S_C_EPI_Array")
};

class CNdRtrS_CI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_CI, "S_CI", "Still Picture Cell Information")
    VR_ND_FIELD(CNdRtrS_C_GI, S_C_GI, "Still Picture Cell General Information");
    VR_ND_FIELD(CNdRtrS_C_EPI_Array, S_C_EPI_Array, CNdRtrS_C_EPI_Array::DefaultComment());
};

// A cell: a movie cell or a still-picture cell as C_TY1 says; only that
// alternative is valid and takes bytes. Nearly every cell is a movie cell:
// the still-picture form is built when it is first asked for.
class CNdRtrCI : public CNdLazyTailBlock<CNdRtrCI, CNdRtrS_CI> {
    VR_ND_CLASS_(CNdRtrCI, "CI", "Cell Information", CNdLazyTailBlock(parent, name, comment))
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNdRtrC_TY, C_TY, "Cell Type");
    VR_ND_FIELD(CNdRtrM_CI, M_CI, "Movie Cell Information");

    CNdRtrS_CI& S_CI() { return Tail(); }
    const CNdRtrS_CI& S_CI() const { return Tail(); }
    CNdRtrS_CI* S_CIIfBuilt() const { return TailIfBuilt(); }
    static const NodeTexts& TailTexts() { return VR_ND_TEXTS_("S_CI", "Still Picture Cell Information"); }
};

class CNdRtrCI_Array : public CNDArrayOf<CNdRtrCI> {
    VR_ND_ARRAY(CNdRtrCI_Array, CNdRtrCI, 1998, "CI_Array")
};

class CNdRtrPGCI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPGCI, "PGCI", "PGC Information")
    VR_ND_FIELD(CNdRtrPGC_GI, PGC_GI, "PGC General Information");
    VR_ND_FIELD(CNdRtrPGI_Array, PGI_Array, CNdRtrPGI_Array::DefaultComment());
    VR_ND_FIELD(CNdRtrCI_SRP_Array, CI_SRP_Array, CNdRtrCI_SRP_Array::DefaultComment());
    VR_ND_FIELD(CNdRtrCI_Array, CI_Array, CNdRtrCI_Array::DefaultComment());
};

class CNdRtrPGCI_Array : public CNDArrayOf<CNdRtrPGCI> {
    VR_ND_ARRAY(CNdRtrPGCI_Array, CNdRtrPGCI, 99, "PGCI_Array")
};

class CNdRtrUD_PGCITI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrUD_PGCITI, "UD_PGCITI", "User Defined PGC Information Table Information")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, UD_PGCI_SRP_Ns, "Number of UD_PGCI_SRPs");
    VR_ND_FIELD(CNDULong, UD_PGCIT_EA, "End address of UD_PGCIT");
};

class CNdRtrUD_PGCI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrUD_PGCI_SRP, "UD_PGCI_SRP", "User Defined PGCI Search Pointer")
    VR_ND_FIELD(CNDULong, UD_PGCI_SA, "Start address of UD_PGCI");
};

class CNdRtrUD_PGCI_SRP_Array : public CNDArrayOf<CNdRtrUD_PGCI_SRP> {
    VR_ND_ARRAY(CNdRtrUD_PGCI_SRP_Array, CNdRtrUD_PGCI_SRP, 99, "UD_PGCI_SRP_Array")
};

class CNdRtrUD_PGCIT : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrUD_PGCIT, "UD_PGCIT", "User Defined PGC Information Table")
    VR_ND_FIELD(CNdRtrUD_PGCITI, UD_PGCITI, "User Defined PGC Information Table Information");
    VR_ND_FIELD(CNdRtrUD_PGCI_SRP_Array, UD_PGCI_SRP_Array, CNdRtrUD_PGCI_SRP_Array::DefaultComment());
    VR_ND_FIELD(CNdRtrPGCI_Array, UD_PGCI_Array, "Array of \"User Defined PGC Information\"");
};

}  // namespace vr::ifo

// The movie and still-picture AV file information tables. The tree holds
// their fixed heads and search pointers; stream and VOB information live in
// the tagged lists of the caches. The record classes (M_VOB_GI, SMLI, AGAPI,
// TMAPI, TMAP_GI, S_VOG_GI, S_AAG_GI) describe the layout of those records
// and are not part of the tree.
#pragma once

#include "dvdvr/engine/VRIfo/rtr_shared_types.h"

namespace vr::ifo {

// ------------------------------------------------------------------ M_AVFIT

class CNdRtrM_AVFITI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_AVFITI, "M_AVFITI", "Movie AV File Information Table")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 2, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, M_AVFI_Ns, "Number of Movie AV File Information");
    VR_ND_FIELD(CNDUChar, M_VOB_STI_Ns, "Number of M_VOB_STIs");
    // The two reserved bytes and two one-byte counts put this address at byte 4 of the block.
    // S_AVFITI reaches the same offset with four counts and no reserved bytes.
    VR_ND_FIELD(CNDULong, M_AVFIT_EA, "End address of M_AVFIT");
};

// Kept as a block of its own ahead of the search pointers, so the count is read before the array
// it describes.
class CNdRtrM_AVFI_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_AVFI_GI, "M_AVFI_GI", "M_AVFI General Information")
    VR_ND_FIELD(CNDUShort, M_VOBI_SRP_Ns, "Number of M_VOBI_SRPs");
};

class CNdRtrM_VOBI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_VOBI_SRP, "M_VOBI_SRP", "")
    VR_ND_FIELD(CNDULong, M_VOBI_SA, "Start Address of Movie VOB Information");
};

// The limit of 999 belongs to the array. M_VOBI_SRP_Ns is a plain number field whose declaration
// carries no such range.
class CNdRtrM_VOBI_SRP_Array : public CNDArrayOf<CNdRtrM_VOBI_SRP> {
    VR_ND_ARRAY(CNdRtrM_VOBI_SRP_Array, CNdRtrM_VOBI_SRP, 999, "M_VOBI_SRP_Array")
};

// Declaration order is disc order: the general information has to stay ahead of the array. No link
// between the count and the array length is declared here, so a change to one must be matched in
// the other by the code that makes it.
class CNdRtrM_AVFI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_AVFI, "M_AVFI", "Movie AV File Information")
    VR_ND_FIELD(CNdRtrM_AVFI_GI, M_AVFI_GI, "M_AVFI General Information");
    // Reuses the array class's own comment, so the member and a standalone array describe
    // themselves alike.
    VR_ND_FIELD(CNdRtrM_VOBI_SRP_Array, M_VOBI_SRP_Array, CNdRtrM_VOBI_SRP_Array::DefaultComment());
};

// A table that stands apart from the root (no parent) while its arrays
// keep their elements in the root's arena, as those of the root's own
// members do.
class CNdDetachedTable : public CNaviDataBlock {
public:
    using CNaviDataBlock::CNaviDataBlock;
    // The arena of the root the table stands beside (null: the heap).
    void LendArena(NodeArena* arena) { arena_ = arena; }

protected:
    // Answers the lent arena without giving up or taking ownership. The arena has to outlive the
    // elements placed in it.
    NodeArena* OwnNodeArena() override { return arena_; }

private:
    // Null until LendArena is called. Setting it only stores the pointer and moves no existing
    // elements, so it belongs before the arrays are filled.
    NodeArena* arena_ = nullptr;
};

class CNdRtrM_AVFIT : public CNdDetachedTable {
    // Spells out the base initialiser because VR_ND_BLOCK would name CNaviDataBlock, which is not
    // the direct base here, and a constructor can initialise only its direct bases.
    VR_ND_CLASS_(CNdRtrM_AVFIT, "M_AVFIT", "Movie AV File Information Table", CNdDetachedTable(parent, name, comment))
    VR_ND_FIELD(CNdRtrM_AVFITI, M_AVFITI, "Movie AV File Information Table");
    // A single member and not an array, so the table has room for one M_AVFI whatever number
    // M_AVFI_Ns holds.
    VR_ND_FIELD(CNdRtrM_AVFI, M_AVFI, "Movie AV File Information");
};

// Records of a movie VOB's information (kept in the caches).

class CNdRtrM_VOB_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrM_VOB_GI, "M_VOB_GI", "Movie VOB General Information")
    VR_ND_FIELD(CNdRtrVOB_TY, VOB_TY, "VOB Type");
    VR_ND_FIELD(CNdRtrDateAndTime, VOB_REC_TM, "Time when the head of this VOB was recorded");
    // Kept apart from VOB_REC_TM, so ordering two recordings made within the same second needs
    // both fields.
    VR_ND_FIELD(CNDUChar, VOB_REC_TM_SUB, "Time when the head of this VOB was recorded (Sub-second information)");
    // Selects one of the stream information entries that M_VOB_STI_Ns in M_AVFITI counts.
    VR_ND_FIELD(CNDUChar, M_VOB_STIN, "Movie VOB Stream information number");
    // A PTM has a base in 90 kHz units and an extension of 0 to 299 in 27 MHz units, so the full
    // time is base * 300 + extension. A base of 90000 with extension 150 gives 27000150 ticks,
    // just over one second. Comparing bases alone loses up to 299 ticks.
    VR_ND_FIELD(CNdRtrPTM, VOB_V_S_PTM, "Start PTM of this VOB");
    VR_ND_FIELD(CNdRtrPTM, VOB_V_E_PTM, "End PTM of this VOB");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 2, "reserved for future extension");
};

// Holds both sides of the join between two VOBs: where this one starts and where the one before it
// stopped. Both use the PTM format, so they can be compared once each is turned into 27 MHz ticks.
class CNdRtrSMLI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrSMLI, "SMLI", "Seamless Information")
    VR_ND_FIELD(CNdRtrPTM, VOB_FIRST_SCR, "FIRST_SCR of this VOB");
    VR_ND_FIELD(CNdRtrPTM, PREV_VOB_LAST_SCR, "LAST_SCR of the previous VOB");
};

// Fields are grouped by kind, not by gap: both stop times come first, then both lengths. The entry
// with index 1 is therefore VOB_A_STP_PTM_1 with VOB_A_GAP_LEN_1, which are not adjacent on disc.
class CNdRtrAGAPI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrAGAPI, "AGAPI", "Audio Gap Information")
    VR_ND_FIELD(CNdRtrPTM, VOB_A_STP_PTM_0, "");
    VR_ND_FIELD(CNdRtrPTM, VOB_A_STP_PTM_1, "Audio_1 Stop PTM in VOB");
    VR_ND_FIELD(CNDUShort, VOB_A_GAP_LEN_0, "");
    VR_ND_FIELD(CNDUShort, VOB_A_GAP_LEN_1, "Audio_1 Gap Length");
};

// Counts two separate tables, time entries and VOBU entries, and gives the offsets that apply to
// them. The entries themselves are not members.
class CNdRtrTMAP_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrTMAP_GI, "TMAP_GI", "Time Map General Information")
    VR_ND_FIELD(CNDUShort, TM_ENT_Ns, "Number of Time Entries");
    VR_ND_FIELD(CNDUShort, VOBU_ENT_Ns, "Number of VOBU Entries");
    VR_ND_FIELD(CNDUShort, TM_OFS, "Time Offset");
    VR_ND_FIELD(CNDULong, ADR_OFS, "Address Offset");
};

// Covers only the fixed head of a time map. Loading or sizing this block does not take in the
// entries that TMAP_GI counts.
class CNdRtrTMAPI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrTMAPI, "TMAPI", "Time Map Information")
    VR_ND_FIELD(CNdRtrTMAP_GI, TMAP_GI, "Time Map General Information");
};

// ------------------------------------------------------------------ S_AVFIT

class CNdRtrS_AVFITI : public CNaviDataBlock {
    // One head serves two kinds of content: pictures and additional audio each have their own file
    // count and their own stream information count.
    VR_ND_BLOCK(CNdRtrS_AVFITI, "S_AVFITI", "Still Picture AV File Information Table Information")
    VR_ND_FIELD(CNDUChar, S_AVFI_Ns, "Number of Still Picture AV File Information");
    VR_ND_FIELD(CNDUChar, S_AAFI_Ns, "Number of Additional Audio File Information");
    VR_ND_FIELD(CNDUChar, S_VOB_STI_Ns, "Number of Still Picture VOB Stream Information");
    VR_ND_FIELD(CNDUChar, S_AA_STI_Ns, "Number of Still Picture Additional Audio Stream Information");
    VR_ND_FIELD(CNDULong, S_AVFIT_EA, "End address of S_AVFIT");
};

class CNdRtrS_AVFI_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AVFI_GI, "S_AVFI_GI", "S_AVFI General Information")
    VR_ND_FIELD(CNDUShort, S_VOGI_SRP_Ns, "Number of S_VOGI_SRPs");
};

class CNdRtrS_VOGI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_VOGI_SRP, "S_VOGI_SRP", "")
    VR_ND_FIELD(CNDULong, S_VOGI_SA, "Start Address of S_VOGI");
};

// Bounded at 999 elements like the movie array, and likewise independent of the number stored in
// S_VOGI_SRP_Ns.
class CNdRtrS_VOGI_SRP_Array : public CNDArrayOf<CNdRtrS_VOGI_SRP> {
    VR_ND_ARRAY(CNdRtrS_VOGI_SRP_Array, CNdRtrS_VOGI_SRP, 999, "S_VOGI_SRP_Array")
};

// Same shape as M_AVFI, with the count block first and the search pointers after it, so the order
// of the two members must stay.
class CNdRtrS_AVFI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AVFI, "S_AVFI", "Still Picture AV File Information")
    VR_ND_FIELD(CNdRtrS_AVFI_GI, S_AVFI_GI, "S_AVFI General Information");
    VR_ND_FIELD(CNdRtrS_VOGI_SRP_Array, S_VOGI_SRP_Array, CNdRtrS_VOGI_SRP_Array::DefaultComment());
};

class CNdRtrS_AAFI_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AAFI_GI, "S_AAFI_GI", "S_AAFI General Information")
    VR_ND_FIELD(CNDUShort, S_AAGI_SRP_Ns, "Number of S_AAGI_SRPs");
};

class CNdRtrS_AAGI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AAGI_SRP, "S_AAGI_SRP", "")
    VR_ND_FIELD(CNDULong, S_AAGI_SA, "Start Address of S_AAGI");
};

class CNdRtrS_AAGI_SRP_Array : public CNDArrayOf<CNdRtrS_AAGI_SRP> {
    VR_ND_ARRAY(CNdRtrS_AAGI_SRP_Array, CNdRtrS_AAGI_SRP, 999, "S_AAGI_SRP_Array")
};

// The additional-audio counterpart of S_AVFI, with its own count and its own array of up to 999
// search pointers.
class CNdRtrS_AAFI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AAFI, "S_AAFI", "Still Picture Additional Audio File Information")
    VR_ND_FIELD(CNdRtrS_AAFI_GI, S_AAFI_GI, "S_AAFI General Information");
    VR_ND_FIELD(CNdRtrS_AAGI_SRP_Array, S_AAGI_SRP_Array, CNdRtrS_AAGI_SRP_Array::DefaultComment());
};

// Derives from CNdDetachedTable like M_AVFIT, so its two arrays, one in S_AVFI and one in S_AAFI,
// can use the lent arena.
class CNdRtrS_AVFIT : public CNdDetachedTable {
    VR_ND_CLASS_(CNdRtrS_AVFIT, "S_AVFIT", "Still Picture AV File Information Table",
                 CNdDetachedTable(parent, name, comment))
    VR_ND_FIELD(CNdRtrS_AVFITI, S_AVFITI, "Still Picture AV File Information Table Information");
    VR_ND_FIELD(CNdRtrS_AVFI, S_AVFI, "Still Picture AV File Information");
    // A direct member, so it exists in memory even when S_AAFI_Ns is zero. Check the count, not
    // the presence of the node.
    VR_ND_FIELD(CNdRtrS_AAFI, S_AAFI, "Still Picture Additional Audio File Information");
};

// Records of still VOB groups and additional-audio groups (kept in the
// caches).

class CNdRtrS_VOG_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_VOG_GI, "S_VOG_GI", "Still Picture VOB Group General Information")
    VR_ND_FIELD(CNDUChar, S_VOB_Ns, "Number of S_VOBs");
    VR_ND_FIELD(CNDUChar, S_VOB_STIN, "Still Picture VOB stream Information");
    VR_ND_FIELD(CNdRtrDateAndTime, FIRST_VOB_REC_TM, "Time when the first VOB in this VOB Group was recorded");
    // With FIRST_VOB_REC_TM this spans the recording times of the whole group; for a group of one
    // picture both describe the same VOB.
    VR_ND_FIELD(CNdRtrDateAndTime, LAST_VOB_REC_TM, "Time when the last VOB in this VOB Group was recorded");
    // Locates picture data in the AV file, whereas S_VOGI_SA in the search pointer locates the
    // information record. The two addresses are not interchangeable.
    VR_ND_FIELD(CNDULong, S_VOG_SA, "Start Address of this VOB Group in Still Picture AV File");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 2, "reserved for future extension");
};

class CNdRtrS_AAG_GI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrS_AAG_GI, "S_AAG_GI", "Still Picture AAG General Information")
    VR_ND_FIELD(CNDUChar, AA_ENT_Ns, "Number of AA_ENTs");
    VR_ND_FIELD(CNDUChar, S_AA_STIN, "Still Picture Additional Audio Stream Information number");
    // Points into the additional audio file, not the picture file that S_VOG_SA refers to.
    VR_ND_FIELD(CNDULong, S_AAG_SA, "Start Address of this AAG in Still Picture Additional Audio File");
};

}  // namespace vr::ifo

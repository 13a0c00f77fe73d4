// The manager data as a whole: the root RTR_VMG with its thirteen members in
// the order of the file, and the first table, the manager information
// RTR_VMGI with its management table and playlist search pointers.
#pragma once

#include "dvdvr/engine/VRIfo/rtr_av_file_info.h"
#include "dvdvr/engine/VRIfo/rtr_program_chain.h"
#include "dvdvr/engine/VRIfo/rtr_shared_types.h"
#include "dvdvr/engine/VRIfo/rtr_text_and_manufacturer.h"
#include "dvdvr/engine/VRIfo/tagged_list.h"

namespace vr::ifo {

// A place in a program chain and when it was set (resume marker, disc
// representative picture).
class CNdRtrRSM_MRKI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrRSM_MRKI, "RSM_MRKI", "Resume Marker Information")
    VR_ND_FIELD(CNDUChar, PGCN, "PGC number");
    VR_ND_FIELD(CNDUChar, PGN, "PG number");
    VR_ND_FIELD(CNDUShort, CN, "Cell number");
    VR_ND_FIELD(CNdRtrPTM, MRK_PT, "Marker Point");
    VR_ND_FIELD(CNdRtrDateAndTime, MRK_TM, "Time when this Marker was made");
};

class CNdRtrDISC_REP_PICTI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrDISC_REP_PICTI, "DISC_REP_PICTI", "Disc Representative Picture Information")
    VR_ND_FIELD(CNDUChar, PGCN, "PGC number");
    VR_ND_FIELD(CNDUChar, PGN, "PG number");
    VR_ND_FIELD(CNDUShort, CN, "Cell number");
    VR_ND_FIELD(CNdRtrPTM, PICT_PT, "Picture Point");
    VR_ND_FIELD(CNdRtrDateAndTime, REP_PICT_CREATE_TM,
                "Time when this Disc Representative Picture Information was made");
};

class CNdRtrVMGI_MAT : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrVMGI_MAT, "VMGI_MAT", "Video Manager Information Management Table")
    VR_ND_FIELD(CNdRtrVMG_ID, VMG_ID, "VMG Identifier");
    VR_ND_FIELD(CNDULong, RTR_VMG_EA, "End address of RTR_VMG");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 12, "reserved for future extension");
    VR_ND_FIELD(CNDULong, VMGI_EA, "End address of VMGI");
    VR_ND_FIELD(CNDUShort, VERN, "Version number of DVD Specifications for Video Recording");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved2, 30, "reserved for future extension");
    VR_ND_FIELD(CNdRtrTM_ZONE, TM_ZONE, "Time Zone");
    VR_ND_FIELD(CNDUChar, STILL_TM, "Still Time for Still Picture");
    VR_ND_FIELD(CNDUChar, CHRS, "Character Set");
    VR_ND_FIELD(CNdRtrRSM_MRKI, RSM_MRKI, "Resume Marker Information");
    VR_ND_FIELD(CNdRtrDISC_REP_PICTI, DISC_REP_PICTI, "Disc Representative Picture Information");
    VR_ND_FIELD(CNdRtrPRM_TXTI, DISC_REP_NM, "");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved3, 30, "reserved for future extension");
    VR_ND_FIELD(CNDULong, M_AVFIT_SA, "Start Address of M_AVFIT");
    VR_ND_FIELD(CNDULong, S_AVFIT_SA, "Start Address of S_AVFIT");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved4, 40, "reserved for future extension");
    VR_ND_FIELD(CNDULong, ORG_PGCI_SA, "Start Address of ORG_PGCI");
    VR_ND_FIELD(CNDULong, UD_PGCIT_SA, "Start Address of UD_PGCIT");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved5, 40, "reserved for future extension");
    VR_ND_FIELD(CNDULong, TXTDT_MG_SA, "Start Address of TXTDT_MG");
    VR_ND_FIELD(CNDULong, MNFIT_SA, "Start Address of MNFIT");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved6, 152, "reserved for future extension");
};

class CNdRtrPL_SRPTI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPL_SRPTI, "PL_SRPTI", "Play List Search Pointer Table Information")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 3, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, PL_SRP_Ns, "Number of Play List Search Pointers");
    VR_ND_FIELD(CNDULong, PL_SRPT_EA, "End address of PL_SRPT");
};

class CNdRtrPL_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPL_SRP, "PL_SRP", "Play List Search Pointer")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, PL_TY, "Play List Type");
    VR_ND_FIELD(CNDUChar, PGCN, "PGC number");
    VR_ND_FIELD(CNdRtrDateAndTime, PL_CREATE_TM, "Time when this Play List was created");
    VR_ND_FIELD(CNdRtrPRM_TXTI, PRM_TXTI, "Primary Text Information");
    VR_ND_FIELD(CNDUShort, IT_TXT_SRPN, "IT_TXT_SRP number");
    VR_ND_FIELD(CNdRtrTHM_PTRI, THM_PTRI, "Thumbnail Pointer Information");
};

class CNdRtrPL_SRP_Array : public CNDArrayOf<CNdRtrPL_SRP> {
    VR_ND_ARRAY(CNdRtrPL_SRP_Array, CNdRtrPL_SRP, 255, "PL_SRP_Array")
};

class CNdRtrPL_SRPT : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrPL_SRPT, "PL_SRPT", "Play List Search Pointer Table")
    VR_ND_FIELD(CNdRtrPL_SRPTI, PL_SRPTI, "Play List Search Pointer Table Information");
    VR_ND_FIELD(CNdRtrPL_SRP_Array, PL_SRP_Array, CNdRtrPL_SRP_Array::DefaultComment());
};

class CNdRtrRTR_VMGI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrRTR_VMGI, "RTR_VMGI", "RTR Video manager Information")
    VR_ND_FIELD(CNdRtrVMGI_MAT, VMGI_MAT, "Video Manager Information Management Table");
    VR_ND_FIELD(CNdRtrPL_SRPT, PL_SRPT, "Play List Search Pointer Table");
};

// The root. M_AVFIT, S_AVFIT and the fillers behind them stand apart (no
// parent), so a value set inside them marks their table valid but not the
// root. Beside the members the root refers to the caches (stream and VOB
// information lists), which it does not own. The elements of the tree's
// arrays, the tables apart included, are held in the root's arena.
class CNdRtrRTR_VMG : public NodeArenaOwner, public CNaviDataBlock {
    VR_ND_HEAD_(CNdRtrRTR_VMG, "RTR_VMG", "Real Time Recording Video manager")
        : CNaviDataBlock(parent, name, comment) {
        LendArena();
    }
    VR_ND_FIELD(CNdRtrRTR_VMGI, RTR_VMGI, "RTR Video manager Information");
    VR_ND_FIELD(CNdRtrFiller, fillerRTR_VMGI, "Filler just after RTR_VMGI Block");
    VR_ND_DETACHED_FIELD(CNdRtrM_AVFIT, M_AVFIT, "M_AVFIT", "Movie AV File Information Table");
    VR_ND_DETACHED_FIELD(CNdRtrFiller, fillerM_AVFIT, "Filler", "Filler");
    VR_ND_DETACHED_FIELD(CNdRtrS_AVFIT, S_AVFIT, "S_AVFIT", "Still Picture AV File Information Table");
    VR_ND_DETACHED_FIELD(CNdRtrFiller, fillerS_AVFIT, "Filler", "Filler");
    VR_ND_FIELD(CNdRtrPGCI, ORG_PGCI, "Original PGC Information");
    VR_ND_FIELD(CNdRtrFiller, fillerORG_PGCI, "Filler just after ORG_PGCI Block");
    VR_ND_FIELD(CNdRtrUD_PGCIT, UD_PGCIT, "User Defined PGC Information Table");
    VR_ND_FIELD(CNdRtrFiller, fillerUD_PGCIT, "Filler just after UD_PGCIT Block");
    VR_ND_FIELD(CNdRtrTXTDT_MG, TXTDT_MG, "Text Data Manager");
    VR_ND_FIELD(CNdRtrFiller, fillerTXTDT_MG, "Filler just after TXTDT_MG Block");
    VR_ND_FIELD(CNdRtrMNFIT, MNFIT, "Manufacturer's Information Table");

public:
    // A root whose arena takes its chunks from, and gives them back to,
    // `stock` from the start (the root's own members take room in it).
    CNdRtrRTR_VMG(std::shared_ptr<NodeArenaStock> stock, const NodeParent& parent, const char* name,
                  const char* comment)
        : NodeArenaOwner(std::move(stock)), CNaviDataBlock(parent, name, comment) {
        LendArena();
    }

    // The elements of the tree's arrays that hold nothing outside the arena
    // go with it, without being destroyed one by one.
    ~CNdRtrRTR_VMG() override { GetNodeArena().BeginDiscard(); }

    // Block assignment, then every member made a child of this root (the
    // members that stand apart included).
    CNaviDataRoot& Assign(const CNaviDataRoot& source) override;

    VrIfoCaches* caches = nullptr;  // set and owned by the tree's owner

protected:
    NodeArena* OwnNodeArena() override { return &GetNodeArena(); }

private:
    void LendArena() {
        M_AVFIT.LendArena(&GetNodeArena());
        S_AVFIT.LendArena(&GetNodeArena());
    }
};

// Number of manager-data classes creatable by name.
int RtrNodeClassCount();

}  // namespace vr::ifo

// The text data manager (item texts of programs and playlists) and the
// manufacturer's information table.
#pragma once

#include "dvdvr/engine/VRIfo/rtr_shared_types.h"

namespace vr::ifo {

// Fixed head of the text data manager. Its count and end address describe what follows it in
// CNdRtrTXTDT_MG, so both must be kept in step with the two arrays there.
class CNdRtrTXTDTI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrTXTDTI, "TXTDTI", "Text Data Information")
    VR_ND_FIELD(CNDUChar, CHRS, "Character Set");
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNDUShort, IT_TXT_SRP_Ns, "Number of IT_TXT_SRPs");
    VR_ND_FIELD(CNDULong, TXTDT_MG_EA, "End address of TXTDT_MG");
};

// Locates one item text by start and size together, so a text can be found without walking the
// texts before it.
class CNdRtrIT_TXT_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrIT_TXT_SRP, "IT_TXT_SRP", "Item Text Search Pointer")
    VR_ND_FIELD(CNDUShort, IT_TXT_SA, "Start address of IT_TXT");
    VR_ND_FIELD(CNDUShort, IT_TXT_SZ, "Size of IT_TXT");
};

// The limit of 65535 is the largest count that a 16-bit IT_TXT_SRP_Ns can announce.
class CNdRtrIT_TXT_SRP_Array : public CNDArrayOf<CNdRtrIT_TXT_SRP> {
    VR_ND_ARRAY(CNdRtrIT_TXT_SRP_Array, CNdRtrIT_TXT_SRP, 65535, "IT_TXT_SRP_Array")
};

class CNdRtrIT_TXT_Array : public CNDArrayOf<CNdRtrIT_TXT> {
    VR_ND_ARRAY(CNdRtrIT_TXT_Array, CNdRtrIT_TXT, 65535, "IT_TXT_Array")
};

// Declaration order is byte order: first the head, then the search pointers, then the texts.
// Moving a member changes the stored image. The arrays need their element counts before a load.
class CNdRtrTXTDT_MG : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrTXTDT_MG, "TXTDT_MG", "Text Data Manager")
    VR_ND_FIELD(CNdRtrTXTDTI, TXTDTI, "Text Data Information");
    VR_ND_FIELD(CNdRtrIT_TXT_SRP_Array, IT_TXT_SRP_Array, CNdRtrIT_TXT_SRP_Array::DefaultComment());
    VR_ND_FIELD(CNdRtrIT_TXT_Array, IT_TXT_Array, CNdRtrIT_TXT_Array::DefaultComment());
};

class CNdRtrMNFITI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrMNFITI, "MNFITI", "Manufacturer's Information Table Information")
    VR_ND_FIELD(CNDUShort, MNFI_Ns, "Number of Manufacturer's Information");
    VR_ND_FIELD(CNDULong, MNFIT_EA, "End address of MNFIT");
    VR_ND_FIELD(CNdRtrMNF_ID, LAST_MNF_ID, "Manufacturer ID of Recorder which modified the disc last");
};

// Unlike IT_TXT_SRP this pointer carries a start address but no size.
class CNdRtrMNFI_SRP : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrMNFI_SRP, "MNFI_SRP", "Manufacturer's Information Search Pointer")
    VR_ND_FIELD(CNDUShort, MNFI_SA, "Start address of MNFI");
};

// The limit is 5 although MNFI_Ns is a wider number, so a count read from a disc can exceed what
// the array is declared to hold.
class CNdRtrMNFI_SRP_Array : public CNDArrayOf<CNdRtrMNFI_SRP> {
    VR_ND_ARRAY(CNdRtrMNFI_SRP_Array, CNdRtrMNFI_SRP, 5, "MNFI_SRP_Array")
};

class CNdRtrMNFI : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrMNFI, "MNFI", "Manufacturer's Information")
    VR_ND_FIELD(CNdRtrMNF_ID, MNF_ID, "Manufacturer ID");
    VR_ND_FIELD(CNdRtrDateAndTime, MNFI_REC_TM, "Time when this MNFI was recorded");
    VR_ND_FIELD(CNdRtrMNFI_DT, MNFI_DT, "Manufacturer's Information Data");
};

// Has the same limit of 5 as the search pointers, which lets each entry have its own pointer.
class CNdRtrMNFI_Array : public CNDArrayOf<CNdRtrMNFI> {
    VR_ND_ARRAY(CNdRtrMNFI_Array, CNdRtrMNFI, 5, "MNFI_Array")
};

// Same pattern as the text data manager: head, search pointers, then the entries they point to.
class CNdRtrMNFIT : public CNaviDataBlock {
    VR_ND_BLOCK(CNdRtrMNFIT, "MNFIT", "Manufacturer's Information Table")
    VR_ND_FIELD(CNdRtrMNFITI, MNFITI, "Manufacturer's Information Table Information");
    VR_ND_FIELD(CNdRtrMNFI_SRP_Array, MNFI_SRP_Array, CNdRtrMNFI_SRP_Array::DefaultComment());
    VR_ND_FIELD(CNdRtrMNFI_Array, MNFI_Array, CNdRtrMNFI_Array::DefaultComment());
};

}  // namespace vr::ifo

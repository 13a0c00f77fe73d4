// Field types that several tables of the manager file share: presentation
// time, date and time, time zone, stream attributes, type bytes, palette
// entries, the fixed-length texts and data fields, the filler, and the two
// small blocks PRM_TXTI and THM_PTRI. Sub-fields are listed from the most
// significant bit down and cover every bit of their pack.
#pragma once

#include "dvdvr/engine/VRIfo/nd_declare.h"

namespace vr::ifo {

// ------------------------------------------------ presentation time, dates

class CNdRtrPTM : public CNDBitFieldPack {
    // Six bytes hold 32 bits of base and 16 of extension. One base tick is 300 extension ticks (27
    // MHz / 90 kHz), so the full time is PTM_base * 300 + PTM_extension. 450 ticks of 27 MHz are
    // stored as base 1, extension 150.
    VR_ND_PACK(CNdRtrPTM, 6, "PTM", "RTR PTM Format")
    VR_ND_SUB(PTM_base, 47, 16, 0, 0xFFFFFFFF, "PTM's Base Value (90 kHz unit)");
    // Stops at 299 because 300 would be one more base tick, though 16 bits could hold far more.
    // The arguments are high bit, low bit, lowest and highest value.
    VR_ND_SUB(PTM_extension, 15, 0, 0, 299, "PTM's Extension Value (27 MHz unit)");
};

class CNdRtrDateAndTime : public CNDBitFieldPack {
    // 14 + 4 + 5 + 5 + 6 + 6 bits fill the 40. With the year on top, packed values compare in time
    // order. 2001-02-03 04:05:06 packs to 0x1F44864146.
    VR_ND_PACK(CNdRtrDateAndTime, 5, "DateAndTime", "Date And Time Describing Format for RTR")
    VR_ND_SUB(Year, 39, 26, 1, 9999, "Year of Date&Time Describing Format");
    // Month and day count from 1, so a zero there is outside the range, while a zero hour, minute
    // or second is an ordinary value.
    VR_ND_SUB(Month, 25, 22, 1, 12, "Month of Date&Time Describing Format");
    VR_ND_SUB(Day, 21, 17, 1, 31, "Day of Date&Time Describing Format");
    VR_ND_SUB(Hour, 16, 12, 0, 23, "Hour of Date&Time Describing Format");
    VR_ND_SUB(Minute, 11, 6, 0, 59, "Minute of Date&Time Describing Format");
    VR_ND_SUB(Second, 5, 0, 0, 59, "Second of Date&Time Describing Format");
};

class CNdRtrTM_ZONE : public CNDBitFieldPack {
    VR_ND_PACK(CNdRtrTM_ZONE, 2, "TM_ZONE", "Time Zone")
    VR_ND_SUB(TZ_TY, 15, 12, 0, 1, "Local Time Flag");
    // In minutes, so nine hours is 540. The range admits every 12-bit pattern as an unsigned
    // number; a sign is not told apart here.
    VR_ND_SUB(TZ_OFFSET, 11, 0, 0, 4095, "TimeZone offset, described in minutes");
};

// ------------------------------------------------------ stream attributes

class CNdRtrV_ATR : public CNDBitFieldPack {
    // Several sub-fields are wider than their range needs: a two-bit field with a maximum of 1
    // leaves 2 and 3 out of range. MPEG2, 625/50 and wide, with the rest zero, gives 0x5400.
    VR_ND_PACK(CNdRtrV_ATR, 2, "V_ATR", "Video Attribute")
    VR_ND_SUB(VdCompMode, 15, 14, 0, 1, "Video Compression Mode (0:MPEG1, 1:MPEG2)");
    VR_ND_SUB(TvSystem, 13, 12, 0, 1, "TV System (0:525/60, 1:625/50)");
    VR_ND_SUB(AspectRatio, 11, 10, 0, 1, "Aspect Ratio (0:Normal, 1:Wide)");
    VR_ND_SUB(AppFlag, 9, 8, 0, 1, "Application Flag");
    VR_ND_SUB(L21Swt1, 7, 7, 0, 1, "Line21 Switch 1");
    VR_ND_SUB(L21Swt2, 6, 6, 0, 1, "Line21 Switch 2");
    VR_ND_SUB(VdResolution, 5, 3, 0, 5, "Video Resolution");
    VR_ND_RESERVED_SUB(reserved1, 2, 0, 0, 7, "reserved for future extension");
};

class CNdRtrA_ATR : public CNDBitFieldPack {
    // Unlike the 16-bit form below, this one carries AppFlag and Bitrate, and its shared
    // sub-fields sit at other bits, so values must be moved field by field and not as raw bytes.
    VR_ND_PACK(CNdRtrA_ATR, 3, "A_ATR", "Audio Attribute")
    VR_ND_SUB(AcMode, 23, 21, 0, 4, "Audio Coding Mode");
    VR_ND_RESERVED_SUB(reserved1, 20, 18, 0, 7, "reserved for future extension");
    VR_ND_SUB(AppFlag, 17, 16, 0, 1, "Application Flag");
    VR_ND_SUB(QuantDRC, 15, 14, 0, 3, "Quantization / DRC");
    VR_ND_SUB(fs, 13, 12, 0, 0, "fs");
    VR_ND_SUB(NumChannel, 11, 8, 0, 9, "Number of Audio Channels");
    // The range starts at 1, so a pack left at zero is out of range in this sub-field.
    VR_ND_SUB(Bitrate, 7, 0, 1, 14, "Bitrate");
};

class CNdRtrA_ATR16 : public CNDBitFieldPack {
    VR_ND_PACK(CNdRtrA_ATR16, 2, "A_ATR16", "16 bits Audio Attribute")
    VR_ND_SUB(AcMode, 15, 13, 0, 4, "Audio Coding Mode");
    VR_ND_RESERVED_SUB(reserved1, 12, 8, 0, 31, "reserved for future extension");
    // Ends at 1 here but at 3 in CNdRtrA_ATR, so not every value of the longer form fits the
    // range.
    VR_ND_SUB(QuantDRC, 7, 6, 0, 1, "Quantization / DRC");
    VR_ND_SUB(fs, 5, 4, 0, 0, "fs");
    VR_ND_SUB(NumChannel, 3, 0, 0, 9, "Number of Audio Channels");
};

class CNdRtrOA_ATR : public CNdRtrA_ATR16 {
    // Same bits and ranges as the base; only the class, name and comment differ, which lets it be
    // registered as a type of its own.
    VR_ND_DERIVED(CNdRtrOA_ATR, CNdRtrA_ATR16, "OA_ATR", "Audio Attribute for Original Audio stream")
};

class CNdRtrAA_ATR : public CNdRtrA_ATR16 {
    VR_ND_DERIVED(CNdRtrAA_ATR, CNdRtrA_ATR16, "AA_ATR", "Audio Attribute for Additional Audio stream")
};

class CNdRtrSP_ATR : public CNDBitFieldPack {
    // Each range is 0 to 0, so zero is the only value of the whole pack within range.
    VR_ND_PACK(CNdRtrSP_ATR, 2, "SP_ATR", "Sub-picture Attribute")
    VR_ND_RESERVED_SUB(reserved1, 15, 10, 0, 0, "Sub Field of CNdRtrSP_ATR");
    VR_ND_SUB(APP_FLAG, 9, 8, 0, 0, "Sub Field of CNdRtrSP_ATR");
    VR_ND_RESERVED_SUB(reserved2, 7, 0, 0, 0, "Sub Field of CNdRtrSP_ATR");
};

class CNdRtrPaletteEntry : public CNDBitFieldPack {
    // Cr comes before Cb. The limits are those of studio-range video, where black is Y 16 with
    // both colour differences at 128, or 0x108080; an entry of zero is below all three minimums.
    VR_ND_PACK(CNdRtrPaletteEntry, 3, "PaletteEntry", "Y,Cr,Cb Color Palette Entry")
    VR_ND_SUB(Y, 23, 16, 16, 235, "Sub Field of CNdRtrPaletteEntry");
    VR_ND_SUB(Cr, 15, 8, 16, 240, "Sub Field of CNdRtrPaletteEntry");
    VR_ND_SUB(Cb, 7, 0, 16, 240, "Sub Field of CNdRtrPaletteEntry");
};

class CNdRtrPaletteEntry_Array : public CNDArrayOf<CNdRtrPaletteEntry> {
    VR_ND_ARRAY(CNdRtrPaletteEntry_Array, CNdRtrPaletteEntry, 16, "PaletteEntry_Array")
};

// ----------------------------------------------------- type bytes, entries

class CNdRtrVOB_TY : public CNDBitFieldPack {
    // The two audio streams are not alike: A0_STATUS ends at 1, A1_STATUS at 3. An A1_STATUS of 2
    // alone gives 0x1000.
    VR_ND_PACK(CNdRtrVOB_TY, 2, "VOB_TY", "VOB Type")
    VR_ND_SUB(TE, 15, 15, 0, 1, "Temporarily Erased Flag");
    VR_ND_SUB(A0_STATUS, 14, 13, 0, 1, "Audio Stream#0 Status");
    VR_ND_SUB(A1_STATUS, 12, 11, 0, 3, "Audio Stream#1 Status");
    VR_ND_RESERVED_SUB(reserved1, 10, 8, 0, 7, "Sub Field of CNdRtrVOB_TY");
    VR_ND_SUB(SML_FLG, 7, 7, 0, 1, "Seamless Flag");
    VR_ND_SUB(A0_GAP_LOC, 6, 5, 0, 3, "Audio Gap Status of Audio Stream#0");
    VR_ND_SUB(A1_GAP_LOC, 4, 3, 0, 3, "Audio Gap Status of Audio Stream#1");
    VR_ND_RESERVED_SUB(reserved2, 2, 0, 0, 7, "Sub Field of CNdRtrVOB_TY");
};

class CNdRtrVOBU_ENT : public CNDBitFieldPack {
    // Every pattern is in range, so a writer must keep within the widths itself. Sizes 20 and 300
    // with 30 fields pack to 0x14792C: 20 << 16, 30 << 10 and 300.
    VR_ND_PACK(CNdRtrVOBU_ENT, 3, "VOBU_ENT", "")
    VR_ND_SUB(FIRSTREF_SZ, 23, 16, 0, 255, "Size of the first Reference Picture of this VOB");
    VR_ND_SUB(VOBU_PB_TM, 15, 10, 0, 63, "Number of Playback Video Fields");
    VR_ND_SUB(VOBU_SZ, 9, 0, 0, 1023, "Size of this VOB");
};

class CNdRtrS_VOB_ENT_TY : public CNDBitFieldPack {
    // TE is bit 5 here and in CNdRtrAA_TY (mask 0x20), but the top bit in CNdRtrVOB_TY, so one
    // mask does not serve them all.
    VR_ND_PACK(CNdRtrS_VOB_ENT_TY, 1, "S_VOB_ENT_TY", "Still Picture VOB Entry type")
    VR_ND_SUB(MAP_TY, 7, 6, 0, 3, "MAP Data Type");
    VR_ND_SUB(TE, 5, 5, 0, 1, "Temporarily Erased Flag");
    VR_ND_RESERVED_SUB(reserved1, 4, 1, 0, 15, "reserved for future extension");
    VR_ND_SUB(SPST_Ns, 0, 0, 0, 1, "Number of Sub-Picture stream");
};

class CNdRtrAA_TY : public CNDBitFieldPack {
    VR_ND_PACK(CNdRtrAA_TY, 1, "AA_TY", "Additional Audio type")
    VR_ND_RESERVED_SUB(reserved1, 7, 6, 0, 3, "Sub Field of CNdRtrAA_TY");
    VR_ND_SUB(TE, 5, 5, 0, 1, "Temporarily Erased Flag");
    VR_ND_RESERVED_SUB(reserved2, 4, 0, 0, 31, "Sub Field of CNdRtrAA_TY");
};

class CNdRtrPG_TY : public CNDBitFieldPack {
    // A protected program has 0x80 set; the other seven bits are reserved.
    VR_ND_PACK(CNdRtrPG_TY, 1, "PG_TY", "Program Type")
    VR_ND_SUB(Protect, 7, 7, 0, 1, "Protected Flag of this Program");
    VR_ND_RESERVED_SUB(reserved1, 6, 0, 0, 127, "reserved for future extension");
};

class CNdRtrC_TY : public CNDBitFieldPack {
    // Decides which form of a cell is valid: with the reserved bits zero, 0x00 is a movie cell and
    // 0x20 a still-picture cell. Three bits are set aside, but values from 2 up are out of range.
    VR_ND_PACK(CNdRtrC_TY, 1, "C_TY", "Cell Type")
    VR_ND_SUB(C_TY1, 7, 5, 0, 1, "Cell Type (0:Movie-Cell, 1:Still-Picture-Cell)");
    VR_ND_RESERVED_SUB(reserved1, 4, 0, 0, 31, "reserved for future extension");
};

class CNdRtrEP_TY : public CNDBitFieldPack {
    // EP_TY1 of 1 (0x40) means that a PRM_TXTI follows, so this byte settles the length of the
    // entry point: the text adds 128 bytes.
    VR_ND_PACK(CNdRtrEP_TY, 1, "EP_TY", "Entry Point Type")
    VR_ND_SUB(EP_TY1, 7, 6, 0, 1, "EntryPoint Data Type");
    VR_ND_RESERVED_SUB(reserved1, 5, 0, 0, 63, "reserved for future extension");
};

// ----------------------------------------- texts, data fields, the filler

class CNdRtrVMG_ID : public CNDByteArrayString {
    // Fixed at 12 bytes at the head of VMGI_MAT; another length would shift every field behind it.
    VR_ND_BYTES(CNdRtrVMG_ID, CNDByteArrayString, 12, "VMG_ID", "VMG Identifier")
};

class CNdRtrMNF_ID : public CNDByteArrayString {
    VR_ND_BYTES(CNdRtrMNF_ID, CNDByteArrayString, 32, "MNF_ID", "Manufacturer ID")
};

// Resized to its stored size when read.
class CNdRtrIT_TXT : public CNDByteArrayString {
    VR_ND_VARIABLE_BYTES(CNdRtrIT_TXT, CNDByteArrayString, 4, "IT_TXT", "Item Text")
};

// Resized to its stored size when read.
class CNdRtrMNFI_DT : public CNDByteArray {
    VR_ND_VARIABLE_BYTES(CNdRtrMNFI_DT, CNDByteArray, 4, "MNFI_DT", "Manufacturer's Information Data")
};

// Stands for the bytes that may follow a table.
class CNdRtrFiller : public CNDByteArray {
    // The size given is 0, against 4 for the two resizable types above, so a filler adds nothing
    // to the layout until it is given bytes.
    VR_ND_VARIABLE_BYTES(CNdRtrFiller, CNDByteArray, 0, "Filler", "Filler")
};

// --------------------------------------------------------- shared blocks

class CNdRtrPRM_TXTI : public CNaviDataBlock {
    // Both codings have their full 64 bytes whatever the text length, so the block is 128 bytes
    // wherever it is embedded, as in programs and playlist search pointers.
    VR_ND_BLOCK(CNdRtrPRM_TXTI, "PRM_TXTI", "Primary Text Information")
    VR_ND_BYTE_FIELD(CNDByteArrayString, TXTI_ASCII, 64, "ASCII-Coded Primary Text Information");
    VR_ND_BYTE_FIELD(CNDByteArrayString, TXTI_OTHER, 64, "Other-Character-Set-Coded Primary Text Information");
};

class CNdRtrTHM_PTRI : public CNaviDataBlock {
    // Holds a cell number but no PGC number, unlike the resume marker, so the program chain has to
    // be known from the program or playlist that contains it.
    VR_ND_BLOCK(CNdRtrTHM_PTRI, "THM_PTRI", "Thumbnail Pointer Information")
    VR_ND_FIELD(CNDUShort, CN, "Cell number");
    VR_ND_FIELD(CNdRtrPTM, THM_PT, "Thumbnail Point");
};

}  // namespace vr::ifo

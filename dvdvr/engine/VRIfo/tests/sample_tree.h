// A small structure family declared on the framework, as the manager-data
// classes are: a table with an information block and an array of entries,
// each entry holding a nested block with a bit-field pack.
#pragma once

#include <vector>

#include "dvdvr/engine/VRIfo/nd_archive.h"
#include "dvdvr/engine/VRIfo/nd_declare.h"

namespace vr::ifo::testing {

class TestPtm : public CNDBitFieldPack {
    VR_ND_PACK(TestPtm, 6, "PTM", "RTR PTM Format")
    VR_ND_SUB(PTM_base, 47, 16, 0, 0xFFFFFFFF, "PTM's Base Value (90 kHz unit)");
    VR_ND_SUB(PTM_extension, 15, 0, 0, 299, "PTM's Extension Value (27 MHz unit)");
};

class TestThm : public CNaviDataBlock {
    VR_ND_BLOCK(TestThm, "THM_PTRI", "Thumbnail Pointer Information")
    VR_ND_FIELD(CNDUShort, CN, "Cell number");
    VR_ND_FIELD(TestPtm, THM_PT, "Thumbnail Point");
};

class TestId : public CNDByteArrayString {
    VR_ND_BYTES(TestId, CNDByteArrayString, 4, "TEST_ID", "Test Identifier")
};

class TestEntry : public CNaviDataBlock {
    VR_ND_BLOCK(TestEntry, "ENT", "Test Entry")
    VR_ND_BYTE_FIELD(CNDByteArray, reserved1, 1, "reserved for future extension");
    VR_ND_FIELD(CNDUChar, ENT_TY, "Entry Type");
    VR_ND_FIELD(TestThm, THM_PTRI, "Thumbnail Pointer Information");
    VR_ND_FIELD(CNDULong, ENT_SZ, "Entry Size");
};

class TestEntry_Array : public CNDArrayOf<TestEntry> {
    VR_ND_ARRAY(TestEntry_Array, TestEntry, 3, "ENT_Array")
};

class TestTableI : public CNaviDataBlock {
    VR_ND_BLOCK(TestTableI, "TBLI", "Test Table Information")
    VR_ND_NAMED_FIELD(TestId, id, "TBL_ID", "Table Identifier");
    VR_ND_FIELD(CNDUShort, ENT_Ns, "Number of Entries");
    VR_ND_FIELD(CNDULong, TBL_EA, "End address of TBL");
};

class TestTable : public CNaviDataBlock {
    VR_ND_BLOCK(TestTable, "TBL", "Test Table")
    VR_ND_FIELD(TestTableI, TBLI, "Test Table Information");
    VR_ND_FIELD(TestEntry_Array, ENT_Array, TestEntry_Array::DefaultComment());
};

// The bytes a node stores into an archive.
inline std::vector<uint8_t> StoreBytes(CNaviDataRoot& n) {
    std::vector<uint8_t> out;
    NdArchive ar = NdArchive::ForStoring(out);
    n.Serialize(ar);
    return out;
}

// Entry i gets type 10 + i, cell 100 + i, base 1000 + i, extension i and
// size 0x01020304 + i.
inline void FillSample(TestTable& t, int entries) {
    t.TBLI.id.SetString("TBL0");
    t.TBLI.ENT_Ns.SetValue(static_cast<uint16_t>(entries));
    t.ENT_Array.SetNumofElements(entries);
    for (int i = 0; i < entries; ++i) {
        TestEntry& e = t.ENT_Array[i];
        e.reserved1.SetValueText("");
        e.ENT_TY.SetValue(static_cast<uint8_t>(10 + i));
        e.THM_PTRI.CN.SetValue(static_cast<uint16_t>(100 + i));
        e.THM_PTRI.THM_PT.PTM_base.SetValue(1000 + static_cast<uint32_t>(i));
        e.THM_PTRI.THM_PT.PTM_extension.SetValue(static_cast<uint32_t>(i));
        e.ENT_SZ.SetValue(0x01020304u + static_cast<uint32_t>(i));
    }
    t.TBLI.TBL_EA.SetValue(static_cast<uint32_t>(10 + 14 * entries - 1));
}

}  // namespace vr::ifo::testing

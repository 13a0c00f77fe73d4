// The engine over the fake file-system plug-in with the small sample disc
// in its tree, for tests of cell tables and of what works on them.
#pragma once

#include <cstring>
#include <vector>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"
#include "dvdvr/engine/tests/engine_fixture.h"
#include "vr/vr_cell_table.h"

namespace vr::testing {

class CellTableFixture : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        Initialize();
        StoreImage(kDrive, 2);
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
        ifo::testing::FillSampleDisc(ifo::IfoManager());
    }
    void TearDown() override {
        CtAllCellTableFree();
        EngineTest::TearDown();
    }

    VrCellTable* Load(int32_t selector, int32_t id) {
        int32_t err = 0;
        VrCellTable* t = VRCtLoad(disc, selector, id, &err, 0);
        EXPECT_TRUE(t) << selector << "/" << id << " err " << std::hex << err;
        return t;
    }
    int32_t Total(VrCellTable* t) { return CtGetTotalDuration(*CtFindTable(t)); }
    // A listed table of movie cells of the given lengths on VOB 1.
    VrCellTable* Movie(std::vector<uint32_t> lengths) {
        CtTable& ct = CtNewTable();
        for (uint32_t n : lengths) ct.cells.push_back(VrCellInfo{0, 1, 0, n, 0, n, int32_t(n), 0});
        ct.Sync();
        return &ct.t;
    }
    // A listed table of the given cells and entry points.
    VrCellTable* Cells(std::vector<VrCellInfo> cells, std::vector<VrEpInfo> eps = {}) {
        CtTable& ct = CtNewTable();
        ct.cells = std::move(cells);
        ct.eps = std::move(eps);
        ct.Sync();
        return &ct.t;
    }
    void SetText(VrCellTable* t, int32_t ep, const char* ascii) {
        uint8_t text[128] = {};
        std::strncpy(reinterpret_cast<char*>(text), ascii, 64);
        ASSERT_EQ(VRCtSetEPText(disc, t, ep, text, 0), kOk);
    }

    VrDiscHandle* disc = nullptr;
};

}  // namespace vr::testing

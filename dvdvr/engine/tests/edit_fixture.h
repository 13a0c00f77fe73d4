// Edits of programs, playlists and cells on a recorded disc of the fake
// file-system plug-in: three recorded programs, playlists made from them,
// and the checks that the tree and the stored image describe the disc.
#pragma once

#include <string>

#include "dvdvr/engine/VRCellTable/ct_table.h"
#include "dvdvr/engine/tests/recording_fixture.h"

namespace vr::testing {

// Three recorded programs of one movie cell each (VOBs 1..3, 120 frames in
// 8 VOBUs of 15 frames and 100 sectors).
class EditTest : public RecordingTest {
protected:
    static constexpr uint32_t kStart = 90000;  // the fake's start PTM
    static constexpr uint32_t kFrame = 3003;

    void SetUp() override {
        RecordingTest::SetUp();
        for (int i = 0; i < 3; ++i) RecordMovie(Delivery());
        ASSERT_EQ(Programs(), 3);
    }

    // A new playlist playing programs `from`..`to`.
    void MakePlaylist(int32_t from, int32_t to) {
        int32_t err = 0;
        VrCellTable* table = VRCtLoad(disc, 0, from, &err, 0);
        ASSERT_TRUE(table);
        for (int32_t pg = from + 1; pg <= to; ++pg) {
            VrCellTable* more = VRCtLoad(disc, 0, pg, &err, 0);
            ASSERT_TRUE(more);
            ASSERT_EQ(AppendCell(*CtFindTable(table), *CtFindTable(more)), kOk);
            VRCtFree(disc, more, 0);
        }
        ASSERT_EQ(VRCtSave(disc, -1, table, 0), kOk);
        VRCtFree(disc, table, 0);
        ASSERT_EQ(M().CommitEdit(), kOk);
    }

    // The one cell of program `pg` becomes two cells of its one object: the
    // second plays the VOB from frame `at` on (movie), or the pictures from
    // picture `at` on (still).
    void SplitCellOf(int32_t pg, int32_t at) {
        auto& org = M().root->ORG_PGCI;
        const int32_t c = org.PGI_Array[pg - 1].startCellId.GetValue() - 1;
        ASSERT_TRUE(ifo::InsertAt(org.CI_Array, c + 1));
        org.CI_Array[c + 1].Assign(org.CI_Array[c]);
        if (ifo::CellTypeOf(org.CI_Array[c]) == ifo::kStillCell) {
            org.CI_Array[c].S_CI().S_C_GI.E_S_VOB_ENTN.SetValue(uint8_t(at - 1));
            org.CI_Array[c + 1].S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(uint8_t(at));
        } else {
            const uint32_t cut = kStart + uint32_t(at) * kFrame;
            org.CI_Array[c].M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(cut);
            org.CI_Array[c + 1].M_CI.M_C_GI.C_V_S_PTM.PTM_base.SetValue(cut);
        }
        ASSERT_TRUE(ifo::InsertAt(org.CI_SRP_Array, c + 1));
        org.PGC_GI.CI_SRP_Ns.SetValue(org.PGC_GI.CI_SRP_Ns.GetValue() + 1);
        org.PGI_Array[pg - 1].C_Ns.SetValue(2);
        ifo::RecomputeStartCells(org);
        M().dirty = 1;
        ASSERT_EQ(M().CommitEdit(), kOk);
    }
    void SplitFirstCell(int32_t frames) { SplitCellOf(1, frames); }

    // A fourth program of one still cell: four pictures of one group.
    void RecordFourStills() {
        VrRecResource* rec = Alloc();
        ASSERT_TRUE(rec);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(VRRecStart(rec, kRecStill, 0, nullptr, 0, 0, 0), kOk);
        ASSERT_EQ(VRRecStop(rec, 0), kOk);
        ASSERT_EQ(HostDouble::Get().Wait(4).size(), 4u);
        ASSERT_EQ(VRRecFreeResources(rec, 0), kOk);
    }

    static int32_t Playlists() { return M().GetNumofPGPL(1); }
    static int32_t Cells(int32_t pg) { return int32_t(M().root->ORG_PGCI.PGI_Array[pg - 1].C_Ns.GetValue()); }

    // Every movie cell of every chain plays a part of a VOB the disc holds,
    // and both markers name places that exist.
    void ExpectTreeMatchesDisc(const std::string& when) {
        SCOPED_TRACE(when);
        ASSERT_TRUE(M().root && M().Caches());
        const uint32_t vobs = ifo::ListCount(Caches().mVobi);
        EXPECT_EQ(int32_t(vobs), objects(kDrive, 2));
        EXPECT_EQ(int32_t(ifo::ListCount(Caches().sVogi)), objects(kDrive, 3));
        uint32_t address = 0;
        for (int32_t n = 1; const ifo::VrMVobi* v = Vob(n); ++n) {
            EXPECT_EQ(v->ADR_OFS, address) << "VOB " << n;
            for (int32_t i = 1; const auto* e = ifo::ListEntry<ifo::VrVobuEntry>(v->vobu, i); ++i) address += e->VOBU_SZ;
        }
        auto check = [&](const ifo::CNdRtrPGCI& chain, const std::string& what) {
            for (int32_t c = 1; const ifo::CNdRtrCI* ci = ifo::CellOf(chain, c); ++c) {
                if (ifo::CellTypeOf(*ci) == ifo::kStillCell) {
                    const auto& gi = ci->S_CI().S_C_GI;
                    const auto* g = ifo::ListEntry<ifo::VrSVogi>(Caches().sVogi, int32_t(gi.S_VOGI_SRPN.GetValue()));
                    ASSERT_TRUE(g) << what << " cell " << c;
                    EXPECT_LE(gi.E_S_VOB_ENTN.GetValue(), ifo::ListCount(g->entries)) << what << " cell " << c;
                    continue;
                }
                const auto& gi = ci->M_CI.M_C_GI;
                const ifo::VrMVobi* v = Vob(int32_t(gi.M_VOBI_SRPN.GetValue()));
                ASSERT_TRUE(v) << what << " cell " << c;
                EXPECT_GE(gi.C_V_S_PTM.PTM_base.GetValue(), v->vStartPtmBase) << what << " cell " << c;
                EXPECT_LE(gi.C_V_E_PTM.PTM_base.GetValue(), v->vEndPtmBase) << what << " cell " << c;
            }
        };
        check(M().root->ORG_PGCI, "program chain");
        const auto& chains = M().root->UD_PGCIT.UD_PGCI_Array;
        for (int32_t g = 0; g < chains.GetCount() && g < Playlists(); ++g) check(chains[g], "playlist");
        EXPECT_EQ(M().VerifyResumeMarker(), kOk);
        EXPECT_EQ(M().VerifyDiscRepPict(), kOk);
    }

    // After a committed edit the stored image describes the disc.
    void ExpectStoredImageMatchesDisc(const std::string& when) {
        ASSERT_EQ(M().dirty, 0) << when;
        ASSERT_EQ(VRDiscUnMount(disc, 0, 0), kOk);
        int32_t error = 0;
        disc = Mount(kDrive, &error);
        ASSERT_TRUE(disc);
        EXPECT_EQ(error, kOk) << when;
        ExpectTreeMatchesDisc(when + ", mounted again");
    }

    ifo::VrDeleteResult result{};
};

}  // namespace vr::testing

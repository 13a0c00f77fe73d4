#include <gtest/gtest.h>

#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {
namespace {

template <class T>
std::vector<uint8_t> List(uint32_t tag, const std::vector<T>& elements) {
    std::vector<uint8_t> bytes(sizeof(VrTaggedList) + elements.size() * sizeof(T));
    auto* head = reinterpret_cast<VrTaggedList*>(bytes.data());
    *head = VrTaggedList{tag, uint32_t(bytes.size()), uint32_t(elements.size()), sizeof(T)};
    std::copy(elements.begin(), elements.end(), reinterpret_cast<T*>(head + 1));
    return bytes;
}

VrTaggedList* Head(std::vector<uint8_t>& bytes) { return reinterpret_cast<VrTaggedList*>(bytes.data()); }

void Put(VrTaggedList*& slot, uint32_t tag, std::vector<uint8_t>& source) {
    ASSERT_EQ(VrTaggedListRef(*FindListKind(tag), slot).Assign(Head(source)), kOk);
}

constexpr uint32_t kF525 = 3003, kF625 = 3600;

void MovieCell(CNdRtrCI& ci, uint16_t vob, uint32_t startPtm, uint32_t endPtm) {
    ci.C_TY.C_TY1.SetValue(0);
    ci.M_CI.M_C_GI.M_VOBI_SRPN.SetValue(vob);
    ci.M_CI.M_C_GI.C_V_S_PTM.PTM_base.SetValue(startPtm);
    ci.M_CI.M_C_GI.C_V_S_PTM.PTM_extension.SetValue(0);
    ci.M_CI.M_C_GI.C_V_E_PTM.PTM_base.SetValue(endPtm);
    ci.M_CI.M_C_GI.C_V_E_PTM.PTM_extension.SetValue(0);
}

// Program 1: a 525/60 cell of 100 frames (VOB 1) and a 625/50 cell of 50
// frames (VOB 2). Program 2: one still cell over pictures 1..4 of still VOB
// group 1 (no audio; own audio of 30 frames; additional audio of 50
// frames; both). Playlist 1: frames 10..40 of VOB 1 with an entry point at
// frame 15. Still time 2 s.
class IfoPosition : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(m.NewTree(), kOk);
        auto& r = *m.root;
        r.RTR_VMGI.VMGI_MAT.STILL_TM.SetValue(2);
        r.M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(2);
        r.S_AVFIT.S_AVFI.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(1);
        r.S_AVFIT.S_AVFITI.S_AA_STI_Ns.SetValue(1);
        r.S_AVFIT.S_AVFITI.S_AAFI_Ns.SetValue(1);
        r.S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(1);

        auto& org = r.ORG_PGCI;
        org.PGC_GI.PG_Ns.SetValue(2);
        org.PGC_GI.CI_SRP_Ns.SetValue(3);
        ASSERT_EQ(org.PGI_Array.SetNumofElements(2), 2);
        org.PGI_Array[0].C_Ns.SetValue(2);
        org.PGI_Array[0].startCellId.SetValue(1);
        org.PGI_Array[1].C_Ns.SetValue(1);
        org.PGI_Array[1].startCellId.SetValue(3);
        ASSERT_EQ(org.CI_Array.SetNumofElements(3), 3);
        MovieCell(org.CI_Array[0], 1, 0, 100 * kF525);
        MovieCell(org.CI_Array[1], 2, 1000 * kF625, 1050 * kF625);
        auto& still = org.CI_Array[2];
        still.C_TY.C_TY1.SetValue(1);
        still.S_CI.S_C_GI.S_VOGI_SRPN.SetValue(1);
        still.S_CI.S_C_GI.S_S_VOB_ENTN.SetValue(1);
        still.S_CI.S_C_GI.E_S_VOB_ENTN.SetValue(4);
        ASSERT_EQ(still.S_CI.S_C_EPI_Array.SetNumofElements(1), 1);
        still.S_CI.S_C_EPI_Array[0].S_VOB_ENTN.SetValue(3);

        auto& pls = r.RTR_VMGI.PL_SRPT;
        pls.PL_SRPTI.PL_SRP_Ns.SetValue(2);
        ASSERT_EQ(pls.PL_SRP_Array.SetNumofElements(2), 2);
        pls.PL_SRP_Array[0].PGCN.SetValue(1);
        pls.PL_SRP_Array[1].PGCN.SetValue(0);  // an unused slot
        ASSERT_EQ(r.UD_PGCIT.UD_PGCI_Array.SetNumofElements(2), 2);
        auto& pl = r.UD_PGCIT.UD_PGCI_Array[0];
        pl.PGC_GI.CI_SRP_Ns.SetValue(1);
        ASSERT_EQ(pl.CI_Array.SetNumofElements(1), 1);
        MovieCell(pl.CI_Array[0], 1, 10 * kF525, 40 * kF525);
        ASSERT_EQ(pl.CI_Array[0].M_CI.M_C_EPI_Array.SetNumofElements(1), 1);
        pl.CI_Array[0].M_CI.M_C_EPI_Array[0].EP_PTM.PTM_base.SetValue(15 * kF525);

        VrMVobSti ntsc{}, pal{};
        ntsc.video.TvSystem = 0;
        pal.video.TvSystem = 1;
        auto mSti = List<VrMVobSti>(kTagMVobSti, {ntsc, pal});
        Put(m.Caches()->mVobSti, kTagMVobSti, mSti);

        auto vobus1 = List<VrVobuEntry>(kTagVobuEntry, {{0, 30, 100}, {0, 30, 200}});
        auto vobus2 = List<VrVobuEntry>(kTagVobuEntry, {{0, 25, 7}});
        VrMVobi v1{}, v2{};
        v1.M_VOB_STIN = 1;
        v1.vStartPtmBase = 0;
        v1.vEndPtmBase = 100 * kF525;
        v1.vobu = Head(vobus1);
        v2.M_VOB_STIN = 2;
        v2.vStartPtmBase = 1000 * kF625;
        v2.vStartPtmExt = 3;
        v2.vEndPtmBase = 1050 * kF625;
        v2.vEndPtmExt = 9;
        v2.vobu = Head(vobus2);
        auto mVobi = List<VrMVobi>(kTagMVobi, {v1, v2});
        Put(m.Caches()->mVobi, kTagMVobi, mVobi);

        VrSVobSti sSti{};
        auto sStis = List<VrSVobSti>(kTagSVobSti, {sSti});
        Put(m.Caches()->sVobSti, kTagSVobSti, sStis);
        auto pictures = List<VrStillVobEntry>(kTagStillVobEntry, {{0, 0, 0, 10, 0, 0, 0, 0, 0},
                                                                  {1, 0, 0, 10, 0, 4, 59, 0, 0},
                                                                  {2, 0, 0, 10, 0, 0, 0, 1, 1},
                                                                  {3, 0, 0, 10, 0, 4, 59, 1, 1}});
        VrSVogi group{};
        group.S_VOB_STIN = 1;
        group.entries = Head(pictures);
        auto sVogi = List<VrSVogi>(kTagSVogi, {group});
        Put(m.Caches()->sVogi, kTagSVogi, sVogi);
        auto audio = List<VrAaEntry>(kTagAaEntry, {{0, {}, 7, 99, {}}});
        VrSAagi aag{};
        aag.entries = Head(audio);
        auto sAagi = List<VrSAagi>(kTagSAagi, {aag});
        Put(m.Caches()->sAagi, kTagSAagi, sAagi);
    }

    VrStillVobEntry& Picture(int n) {
        auto* group = reinterpret_cast<VrSVogi*>(m.Caches()->sVogi + 1);
        return reinterpret_cast<VrStillVobEntry*>(group->entries + 1)[n - 1];
    }
    VrMVobi& Vob(int n) { return reinterpret_cast<VrMVobi*>(m.Caches()->mVobi + 1)[n - 1]; }
    const CNdRtrPGCI& Org() { return m.root->ORG_PGCI; }

    CIfoManager m;
};

TEST_F(IfoPosition, IdsOfProgramsAndUsedPlaylists) {
    struct Row {
        int32_t selector, id;
        Result want;
    };
    for (const Row& r : std::vector<Row>{
             {0, 0, kErrParam}, {0, 1, kOk}, {0, 2, kOk}, {0, 3, kErrParam},
             {1, 1, kOk}, {1, 2, kErrParam}, {1, 3, kErrParam}, {2, 1, kErrParam}})
        EXPECT_EQ(m.CheckPGPLId(r.selector, r.id), r.want) << r.selector << "/" << r.id;
}

TEST_F(IfoPosition, CellDurationsAndAttributes) {
    int32_t error = 1;
    EXPECT_EQ(m.GetCellVideoAttr(Org(), 2, &error).TvSystem, 1);
    EXPECT_EQ(error, kOk);
    const VrVideoAttributes bad = m.GetCellVideoAttr(Org(), 4, &error);
    EXPECT_EQ(error, kErrParam);
    EXPECT_EQ(bad.VdCompMode, 1);
    EXPECT_EQ(bad.TvSystem, 0);

    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), 100);
    EXPECT_EQ(m.GetCellDuration(Org(), 2, 0), 50);
    EXPECT_EQ(m.GetCellDuration(Org(), 3, 0), 60 + 30 + 50 + 50);
    Vob(1).TE = 1;
    Picture(2).TE = 1;
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 1), 0);
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), 100);
    EXPECT_EQ(m.GetCellDuration(Org(), 3, 1), 60 + 50 + 50);
    m.root->ORG_PGCI.CI_Array[0].C_TY.C_TY1.SetValue(2);  // outside the field's range: an unknown type
    EXPECT_EQ(m.GetCellDuration(Org(), 1, 0), kErrParam);
}

TEST_F(IfoPosition, StillDurationFollowsTheStillAudioType) {
    // Pictures: no audio, own audio (30), additional audio (50), both.
    struct Row {
        int32_t type;
        std::vector<int32_t> frames;
    };
    for (const Row& r : std::vector<Row>{{0, {60, 30, 50, 50}},
                                         {1, {60, 30, 60, 30}},
                                         {2, {60, 60, 50, 50}},
                                         {3, {60, 60, 60, 60}},
                                         {4, {60, 30, 50, 30}},
                                         {9, {60, 30, 50, 50}}}) {
        m.stillAudioType = r.type;
        for (int p = 1; p <= 4; ++p) EXPECT_EQ(m.GetStillDuration(1, p, 0), r.frames[size_t(p - 1)]) << r.type << "/" << p;
    }
    m.stillAudioType = 0;
    EXPECT_EQ(m.GetStillDuration(1, 5, 0), kErrParam);
    EXPECT_EQ(m.GetStillDuration(2, 1, 0), kErrParam);
    Picture(1).MAP_TY = 4;
    EXPECT_EQ(m.GetStillDuration(1, 1, 0), kErrParam);
    Picture(3).aaEntryNumber = 0;
    EXPECT_EQ(m.GetStillDuration(1, 3, 0), kErrNavData);
    m.root->S_AVFIT.S_AVFITI.S_AA_STI_Ns.SetValue(0);  // no additional audio on the disc
    EXPECT_EQ(m.GetStillDuration(1, 4, 0), kErrNavData);
}

TEST_F(IfoPosition, CellsDurationAndBoundaries) {
    EXPECT_EQ(m.GetCellsDuration(0, 1, -1, 0), 150);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 2, 0), 100);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 1, 0), 0);
    EXPECT_EQ(m.GetCellsDuration(0, 1, 4, 0), kErrParam);
    EXPECT_EQ(m.GetCellsDuration(0, 3, -1, 0), kErrParam);
    EXPECT_EQ(m.GetCellsDuration(1, 1, -1, 0), 30);

    int32_t values[3] = {-7, -7, -7};
    EXPECT_EQ(m.GetCellBoundaryList(0, 1, 0, values), 3);
    EXPECT_EQ(values[0], -7);
    EXPECT_EQ(m.GetCellBoundaryList(0, 1, 3, values), 3);
    EXPECT_EQ(std::vector<int32_t>(values, values + 3), (std::vector<int32_t>{0, 100, 150}));
    EXPECT_EQ(m.GetCellBoundaryList(2, 1, 3, values), kErrParam);
}

TEST_F(IfoPosition, OffsetsOfCellsAndEntryPoints) {
    const CNdRtrPGCI& pl = m.root->UD_PGCIT.UD_PGCI_Array[0];
    EXPECT_EQ(m.GetCellStartOffset(pl, 1), 10);
    EXPECT_EQ(m.GetCellEndOffset(pl, 1), 40);
    EXPECT_EQ(m.GetCellVobLength(pl, 1), 100);
    EXPECT_EQ(m.GetEPOffsetInVob(pl, 1, 1), 5);
    EXPECT_EQ(m.GetEPOffsetInCell(pl, 1, 1), 5);
    EXPECT_EQ(m.GetEPOffsetInVob(pl, 1, 2), kErrParam);

    EXPECT_EQ(m.GetCellStartOffset(Org(), 3), 1);
    EXPECT_EQ(m.GetCellEndOffset(Org(), 3), 4);
    EXPECT_EQ(m.GetCellVobLength(Org(), 3), 4);
    EXPECT_EQ(m.GetEPOffsetInVob(Org(), 3, 1), 3);
    EXPECT_EQ(m.GetEPOffsetInCell(Org(), 3, 1), 3);
    EXPECT_EQ(m.GetCellStartOffset(Org(), 9), kErrParam);
}

TEST_F(IfoPosition, FrameToCellPosition) {
    struct Row {
        int32_t selector, id, frame, forward;
        VrCellPosition want;
    };
    const std::vector<Row> rows{
        {0, 1, 99, 0, {0, 1, 1, 99, 99 * kF525, 0}},
        {0, 1, 100, 0, {0, 1, 2, 0, 1000 * kF625, 0}},
        {0, 1, 149, 0, {0, 1, 2, 49, 1049 * kF625, 0}},
        // Past the end: the last cell, the PTM held at the VOB's end.
        {0, 1, 200, 0, {0, 1, 2, 100, 1050 * kF625, 9}},
        {1, 1, 5, 0, {1, 1, 1, 5, 15 * kF525, 0}},
        // Still cell: pictures last 60, 30, 50, 50 frames.
        {0, 2, 0, 0, {0, 2, 3, 0, 1u << 24, 0}},
        {0, 2, 61, 0, {0, 2, 3, 61, 2u << 24, 0}},
        {0, 2, 60, 0, {0, 2, 3, 60, 2u << 24, 0}},
        {0, 2, 59, 1, {0, 2, 3, 59, 2u << 24, 0}},
        {0, 2, 500, 0, {0, 2, 3, 500, 4u << 24, 0}},
    };
    for (const Row& r : rows) {
        VrCellPosition got{};
        ASSERT_EQ(m.FrameToCellPosition(r.selector, r.id, r.frame, &got, r.forward), kOk) << r.frame;
        EXPECT_EQ(std::vector<uint32_t>({uint32_t(got.selector), uint32_t(got.id), uint32_t(got.cell),
                                         uint32_t(got.offset), got.ptmBase, got.ptmExtension}),
                  std::vector<uint32_t>({uint32_t(r.want.selector), uint32_t(r.want.id), uint32_t(r.want.cell),
                                         uint32_t(r.want.offset), r.want.ptmBase, r.want.ptmExtension}))
            << r.selector << "/" << r.id << " frame " << r.frame;
    }
    Picture(1).TE = 1;
    VrCellPosition got{};
    ASSERT_EQ(m.FrameToCellPosition(0, 2, 0, &got, 0), kOk);
    EXPECT_EQ(got.ptmBase, 2u << 24);
    EXPECT_EQ(m.FrameToCellPosition(0, 5, 0, &got, 0), kErrParam);
}

TEST_F(IfoPosition, DataSizes) {
    EXPECT_EQ(m.GetVobDataSize(1, 1), 300);
    EXPECT_EQ(m.GetVobDataSize(1, 2), 7);
    // Per picture: video 10; own audio 4 (types 1, 3); additional audio 7
    // (types 2, 3).
    EXPECT_EQ(m.GetVobDataSize(2, 1), 10 + 14 + 17 + 21);
    EXPECT_EQ(m.GetVobDataSize(3, 1), kErrParam);
    EXPECT_EQ(m.GetVobDataSize(1, 3), kErrParam);
    EXPECT_EQ(m.GetPGDataSize(1), 307);
    EXPECT_EQ(m.GetPGDataSize(2), 62);
    EXPECT_EQ(m.GetPGDataSize(3), kErrParam);
    m.root->ORG_PGCI.PGI_Array[1].C_Ns.SetValue(2);  // runs past the last cell
    EXPECT_EQ(m.GetPGDataSize(2), kErrNavData);
    m.root->S_AVFIT.S_AVFITI.S_AAFI_Ns.SetValue(0);
    EXPECT_EQ(m.GetVobDataSize(2, 1), kErrNavData);
}

}  // namespace
}  // namespace vr::ifo

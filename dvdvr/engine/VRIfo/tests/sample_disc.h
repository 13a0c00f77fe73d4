// A small disc in the IFO manager for tests of its arithmetic and checks.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo::testing {

// The public sample disc's information file, as it is stored.
inline std::vector<uint8_t> PublicSample() {
    // Binary mode keeps every byte as stored. A file that cannot be opened gives an empty vector
    // and no test failure, so a caller that needs the data has to check the size.
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Lays out one contiguous block, the header followed by the elements, in the form Assign reads.
// Pointers inside the elements are copied as they stand, so the lists they point to must stay
// alive until the block has been used.
template <class T>
std::vector<uint8_t> List(uint32_t tag, const std::vector<T>& elements) {
    // Two VOBU entries of 4 bytes after the 16-byte header give 24 bytes, which the header records
    // as its total size with count 2 and element size 4.
    std::vector<uint8_t> bytes(sizeof(VrTaggedList) + elements.size() * sizeof(T));
    auto* head = reinterpret_cast<VrTaggedList*>(bytes.data());
    *head = VrTaggedList{tag, uint32_t(bytes.size()), uint32_t(elements.size()), sizeof(T)};
    std::copy(elements.begin(), elements.end(), reinterpret_cast<T*>(head + 1));
    return bytes;
}

// The pointer borrows the vector's storage: it is good only while the vector lives and is not
// resized, and it must not be freed.
inline VrTaggedList* Head(std::vector<uint8_t>& bytes) { return reinterpret_cast<VrTaggedList*>(bytes.data()); }

// Assign copies the source together with its nested lists, so the caller's vectors may go out of
// scope afterwards. The slot is a reference to the pointer because Assign sets it. The tag must be
// a known one, since FindListKind gives null otherwise. A failed assertion leaves only this
// helper, and the caller runs on.
inline void Put(VrTaggedList*& slot, uint32_t tag, std::vector<uint8_t>& source) {
    ASSERT_EQ(VrTaggedListRef(*FindListKind(tag), slot).Assign(Head(source)), kOk);
}

// Ticks of the 90 kHz PTM clock per frame: 90000 / 3003 is about 29.97 frames a second, 90000 /
// 3600 is 25.
inline constexpr uint32_t kF525 = 3003, kF625 = 3600;

inline void MovieCell(CNdRtrCI& ci, uint16_t vob, uint32_t startPtm, uint32_t endPtm) {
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
inline void FillSampleDisc(CIfoManager& m) {
    // Creation comes first, because everything below writes into the tree under root. The dirty
    // state is reset straight after it, so nothing left by creation carries over into a test.
    ASSERT_EQ(m.CreateEmptyIfo(2, nullptr, 0), kOk);
    m.dirty = 0;
    auto& r = *m.root;
    r.RTR_VMGI.VMGI_MAT.STILL_TM.SetValue(2);
    // These counts are set by hand and must agree with the lists put into the caches below: two
    // movie VOBs, one still group, one audio group.
    r.M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(2);
    r.S_AVFIT.S_AVFI.S_AVFI_GI.S_VOGI_SRP_Ns.SetValue(1);
    r.S_AVFIT.S_AVFITI.S_AA_STI_Ns.SetValue(1);
    r.S_AVFIT.S_AVFITI.S_AAFI_Ns.SetValue(1);
    r.S_AVFIT.S_AAFI.S_AAFI_GI.S_AAGI_SRP_Ns.SetValue(1);

    auto& org = r.ORG_PGCI;
    org.PGC_GI.PG_Ns.SetValue(2);
    org.PGC_GI.CI_SRP_Ns.SetValue(3);
    // An array has to be sized before its elements are indexed. The matching count field is
    // separate and is not set by this call.
    ASSERT_EQ(org.PGI_Array.SetNumofElements(2), 2);
    // Cell numbers start at 1 and run on across programs: program 1 takes cells 1 and 2, so
    // program 2 starts at cell 3, which is CI_Array[2].
    org.PGI_Array[0].C_Ns.SetValue(2);
    org.PGI_Array[0].startCellId.SetValue(1);
    org.PGI_Array[1].C_Ns.SetValue(1);
    org.PGI_Array[1].startCellId.SetValue(3);
    ASSERT_EQ(org.CI_Array.SetNumofElements(3), 3);
    MovieCell(org.CI_Array[0], 1, 0, 100 * kF525);
    MovieCell(org.CI_Array[1], 2, 1000 * kF625, 1050 * kF625);
    auto& still = org.CI_Array[2];
    still.C_TY.C_TY1.SetValue(1);
    still.S_CI().S_C_GI.S_VOGI_SRPN.SetValue(1);
    still.S_CI().S_C_GI.S_S_VOB_ENTN.SetValue(1);
    still.S_CI().S_C_GI.E_S_VOB_ENTN.SetValue(4);
    ASSERT_EQ(still.S_CI().S_C_EPI_Array.SetNumofElements(1), 1);
    still.S_CI().S_C_EPI_Array[0].S_VOB_ENTN.SetValue(3);

    auto& pls = r.RTR_VMGI.PL_SRPT;
    pls.PL_SRPTI.PL_SRP_Ns.SetValue(2);
    ASSERT_EQ(pls.PL_SRP_Array.SetNumofElements(2), 2);
    pls.PL_SRP_Array[0].PGCN.SetValue(1);
    pls.PL_SRP_Array[1].PGCN.SetValue(0);  // an unused slot
    ASSERT_EQ(r.UD_PGCIT.UD_PGCI_Array.SetNumofElements(2), 2);
    auto& pl = r.UD_PGCIT.UD_PGCI_Array[0];
    pl.PGC_GI.CI_SRP_Ns.SetValue(1);
    ASSERT_EQ(pl.CI_Array.SetNumofElements(1), 1);
    // Runs from 30030 to 120120, inside VOB 1, which spans 0 to 300300. The entry point set below,
    // 45045, lies within the cell.
    MovieCell(pl.CI_Array[0], 1, 10 * kF525, 40 * kF525);
    ASSERT_EQ(pl.CI_Array[0].M_CI.M_C_EPI_Array.SetNumofElements(1), 1);
    pl.CI_Array[0].M_CI.M_C_EPI_Array[0].EP_PTM.PTM_base.SetValue(15 * kF525);

    VrMVobSti ntsc{}, pal{};
    ntsc.video.TvSystem = 0;
    pal.video.TvSystem = 1;
    // The order matters: M_VOB_STIN below counts from 1, so 1 selects the 525/60 element and 2 the
    // 625/50 one.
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
    // The extensions differ from the zeros in the cell over this VOB, while the bases are equal
    // (3600000 and 3780000), so the two ranges differ in the extensions alone.
    v2.vStartPtmExt = 3;
    v2.vEndPtmBase = 1050 * kF625;
    v2.vEndPtmExt = 9;
    v2.vobu = Head(vobus2);
    auto mVobi = List<VrMVobi>(kTagMVobi, {v1, v2});
    Put(m.Caches()->mVobi, kTagMVobi, mVobi);

    VrSVobSti sSti{};
    auto sStis = List<VrSVobSti>(kTagSVobSti, {sSti});
    Put(m.Caches()->sVobSti, kTagSVobSti, sStis);
    // Rows follow the order of pictures given above the function: the pair 4, 59 appears where a
    // picture has its own audio, the closing 1, 1 where it has additional audio.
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

// Gives each test a freshly filled disc. The accessors return references into the cached lists, so
// a test can alter an element in place, but a reference must not be kept across a call that
// replaces the list.
class SampleDisc : public ::testing::Test {
protected:
    void SetUp() override { FillSampleDisc(m); }

    // Counts from 1 and does no range check: Picture(3) is element 2 of the first still group.
    // Adding 1 to a list pointer steps over the header to the first element.
    VrStillVobEntry& Picture(int n) {
        auto* group = reinterpret_cast<VrSVogi*>(m.Caches()->sVogi + 1);
        return reinterpret_cast<VrStillVobEntry*>(group->entries + 1)[n - 1];
    }
    VrSVobSti& StillSti() { return *reinterpret_cast<VrSVobSti*>(m.Caches()->sVobSti + 1); }
    VrMVobi& Vob(int n) { return reinterpret_cast<VrMVobi*>(m.Caches()->mVobi + 1)[n - 1]; }
    const CNdRtrPGCI& Org() { return m.root->ORG_PGCI; }

    CIfoManager m;
};

}  // namespace vr::ifo::testing

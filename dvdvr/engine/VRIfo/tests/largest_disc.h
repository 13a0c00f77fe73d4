// A disc at the limits the engine keeps: 99 programs over 1998 cells, 99
// playlists with 990 cells, 1998 entry points of which 99 are user
// markers, 999 movie VOBs with time maps, 99 item texts and 5
// manufacturer entries. Used by the round-trip test and the benchmark.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo::testing {

// 999 is also the maximum of M_VOBI_SRP_Array. With 60 VOBUs in each VOB the disc holds 59940
// VOBUs.
inline constexpr int kLargestVobs = 999;
inline constexpr int kLargestVobus = 60;

// Fills one movie cell that plays VOB number `vob`, counted from 1, from its start to its end. The
// cell gets one entry point or none, and `marker` has no effect without `entryPoint`, since the
// function returns before reading it.
inline void LargestCell(CNdRtrCI& ci, int vob, bool entryPoint, bool marker) {
    ci.C_TY.C_TY1.SetValue(0);
    auto& gi = ci.M_CI.M_C_GI;
    gi.M_VOBI_SRPN.SetValue(uint16_t(vob));
    gi.C_V_S_PTM.PTM_base.SetValue(0);
    gi.C_V_S_PTM.PTM_extension.SetValue(0);
    // 60 x 15 x 3003 = 2702700, the product AddMovieVobs stores in vEndPtmBase for 60 VOBUs. The
    // two must change together, or the cells no longer end where their VOBs do.
    gi.C_V_E_PTM.PTM_base.SetValue(kLargestVobus * 15 * 3003);
    gi.C_V_E_PTM.PTM_extension.SetValue(0);
    gi.C_EPI_Ns.SetValue(entryPoint ? 1 : 0);
    if (!entryPoint) return;
    ci.M_CI.M_C_EPI_Array.SetNumofElements(1);
    auto& ep = ci.M_CI.M_C_EPI_Array[0];
    ep.EP_TY.EP_TY1.SetValue(marker ? 1 : 0);
    ep.EP_PTM.PTM_base.SetValue(10 * 3003);
    ep.EP_PTM.PTM_extension.SetValue(0);
    // Only a marker gets a primary text, which makes its entry point 135 bytes long instead of 7.
    if (marker) {
        ep.PRM_TXTI().TXTI_ASCII.SetString("marker");
        ep.PRM_TXTI().TXTI_OTHER.SetString("");
    }
}

// Gives a new disc `vobs` movie VOBs of `vobus` VOBUs each, with a time
// entry every `vobusPerTimeEntry` VOBUs, and one NTSC stream.
inline void AddMovieVobs(CIfoManager& m, int vobs, int vobus, int vobusPerTimeEntry) {
    auto& r = *m.root;
    VrMVobSti sti{};
    sti.video.VdCompMode = 1;
    // Each list built here is one byte block: a header with the tag, the size in bytes including
    // the header, the element count and the element size, then the elements. The vector's size and
    // the header must come from the same numbers.
    std::vector<uint8_t> stiList(sizeof(VrTaggedList) + sizeof sti);
    *reinterpret_cast<VrTaggedList*>(stiList.data()) = {kTagMVobSti, uint32_t(stiList.size()), 1, sizeof sti};
    std::memcpy(stiList.data() + sizeof(VrTaggedList), &sti, sizeof sti);
    VrTaggedListRef(*FindListKind(kTagMVobSti), m.Caches()->mVobSti).Assign(
        reinterpret_cast<VrTaggedList*>(stiList.data()));
    // `vobusPerTimeEntry` must not be 0. The division drops a remainder, and a value above `vobus`
    // gives an empty map; 60 / 60 gives one entry.
    const int timeEntries = vobus / vobusPerTimeEntry;
    std::vector<uint8_t> tmap(sizeof(VrTaggedList) + size_t(timeEntries) * sizeof(VrTmapEntry));
    *reinterpret_cast<VrTaggedList*>(tmap.data()) = {kTagTmapEntry, uint32_t(tmap.size()), uint32_t(timeEntries),
                                                     sizeof(VrTmapEntry)};
    // VOBU numbers count from 1 and offsets from 0, at 100 per VOBU. An entry every 20 VOBUs would
    // give 1 at 0, 21 at 2000 and 41 at 4000.
    for (int i = 0; i < timeEntries; ++i)
        reinterpret_cast<VrTmapEntry*>(tmap.data() + sizeof(VrTaggedList))[i] = {
            uint16_t(1 + i * vobusPerTimeEntry), 0, uint32_t(i * vobusPerTimeEntry * 100)};
    std::vector<uint8_t> vobuList(sizeof(VrTaggedList) + size_t(vobus) * sizeof(VrVobuEntry));
    *reinterpret_cast<VrTaggedList*>(vobuList.data()) = {kTagVobuEntry, uint32_t(vobuList.size()), uint32_t(vobus),
                                                         sizeof(VrVobuEntry)};
    for (int i = 0; i < vobus; ++i)
        reinterpret_cast<VrVobuEntry*>(vobuList.data() + sizeof(VrTaggedList))[i] = {7, 30, 100};
    std::vector<uint8_t> vobList(sizeof(VrTaggedList) + size_t(vobs) * sizeof(VrMVobi));
    *reinterpret_cast<VrTaggedList*>(vobList.data()) = {kTagMVobi, uint32_t(vobList.size()), uint32_t(vobs),
                                                        sizeof(VrMVobi)};
    auto* list = reinterpret_cast<VrMVobi*>(vobList.data() + sizeof(VrTaggedList));
    for (int i = 0; i < vobs; ++i) {
        VrMVobi v{};
        v.M_VOB_STIN = 1;
        v.recYear = 2024;
        v.recMonth = 1;
        v.recDay = 1;
        v.vEndPtmBase = uint32_t(vobus * 15 * 3003);
        // The VOBs lie end to end: with 60 VOBUs each, the first starts at 0, the second at 6000
        // and the last of 999 at 5988000.
        v.ADR_OFS = uint32_t(i * vobus * 100);
        // All records share these two local lists, so both vectors must stay alive until the
        // Assign below has run.
        v.tmap = reinterpret_cast<VrTaggedList*>(tmap.data());
        v.vobu = reinterpret_cast<VrTaggedList*>(vobuList.data());
        list[i] = v;
    }
    VrTaggedListRef(*FindListKind(kTagMVobi), m.Caches()->mVobi).Assign(
        reinterpret_cast<VrTaggedList*>(vobList.data()));
    // The tree receives just the counts here, while the VOB records go to the manager's caches.
    // This count has to match the length of that list.
    r.M_AVFIT.M_AVFITI.M_AVFI_Ns.SetValue(1);
    r.M_AVFIT.M_AVFI.M_AVFI_GI.M_VOBI_SRP_Ns.SetValue(uint16_t(vobs));
}

// Gives a disc `count` item texts of 202 bytes.
inline void AddItemTexts(CIfoManager& m, int count) {
    auto& r = *m.root;
    r.RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(1);
    r.TXTDT_MG.TXTDTI.CHRS.SetValue(0x11);
    r.TXTDT_MG.IT_TXT_Array.SetNumofElements(count);
    for (int t = 0; t < count; ++t) {
        auto& text = r.TXTDT_MG.IT_TXT_Array[t];
        // Two leading bytes and 200 letters; byte 1 repeats the 200. Text 0 is all 'a', text 1 all
        // 'b', and text 26 is 'a' again.
        text.SetSize(202);
        text.GetData()[0] = 0x30;
        text.GetData()[1] = 200;
        std::memset(text.GetData() + 2, 'a' + t % 26, 200);
        text.SetValid();
    }
}

// Builds the disc into the manager (which must be writable).
inline void BuildLargestDisc(CIfoManager& m) {
    // This comes before `m.root` is read, because it builds the tree that the reference below is
    // bound to.
    m.CreateEmptyIfo(3, nullptr, 0);
    auto& r = *m.root;

    // 999 VOBs of 60 VOBUs with one time entry, one NTSC stream.
    AddMovieVobs(m, kLargestVobs, kLargestVobus, kLargestVobus);

    // 99 programs over 1998 cells; 1008 of them have an entry point, the
    // first 50 of them user markers.
    auto& org = r.ORG_PGCI;
    org.PGC_GI.PG_Ns.SetValue(99);
    org.PGC_GI.CI_SRP_Ns.SetValue(1998);
    org.PGI_Array.SetNumofElements(99);
    int first = 1;
    for (int p = 0; p < 99; ++p) {
        auto& pgi = org.PGI_Array[p];
        // 18 x 21 + 81 x 20 = 1998 cells. Program 18 starts at cell 358, program 19 at 379 and
        // program 99 at 1979, so the last one ends exactly at 1998.
        const int cells = p < 18 ? 21 : 20;
        pgi.PG_TY.Protect.SetValue(p % 2);
        pgi.C_Ns.SetValue(uint16_t(cells));
        pgi.startCellId.SetValue(uint16_t(first));
        pgi.PRM_TXTI.TXTI_ASCII.SetString(("program " + std::to_string(p + 1)).c_str());
        pgi.PRM_TXTI.TXTI_OTHER.SetString("");
        pgi.IT_TXT_SRPN.SetValue(uint16_t(p + 1));
        pgi.THM_PTRI.CN.SetValue(0xFFFF);
        first += cells;
    }
    org.CI_Array.SetNumofElements(1998);
    int markers = 0;
    for (int c = 0; c < 1998; ++c) {
        // 999 even cells plus the 9 odd ones below 18. The fiftieth marker falls on c = 80.
        const bool ep = c % 2 == 0 || c < 18;  // 1008 entry points
        const bool marker = ep && markers < 50;
        markers += marker;
        // Cell 998 plays VOB 999 and cell 999 starts again at VOB 1, so each VOB is used by two
        // cells.
        LargestCell(org.CI_Array[c], c % kLargestVobs + 1, ep, marker);
    }

    // 99 playlists of 10 cells with an entry point each, 49 of them markers.
    auto& srpt = r.RTR_VMGI.PL_SRPT;
    srpt.PL_SRPTI.PL_SRP_Ns.SetValue(99);
    srpt.PL_SRP_Array.SetNumofElements(99);
    r.UD_PGCIT.UD_PGCITI.UD_PGCI_SRP_Ns.SetValue(99);
    r.UD_PGCIT.UD_PGCI_Array.SetNumofElements(99);
    for (int p = 0; p < 99; ++p) {
        auto& srp = srpt.PL_SRP_Array[p];
        srp.PL_TY.SetValue(0);
        srp.PGCN.SetValue(uint8_t(p + 1));
        srp.PRM_TXTI.TXTI_ASCII.SetString(("playlist " + std::to_string(p + 1)).c_str());
        srp.PRM_TXTI.TXTI_OTHER.SetString("");
        srp.THM_PTRI.CN.SetValue(0xFFFF);
        auto& chain = r.UD_PGCIT.UD_PGCI_Array[p];
        chain.PGC_GI.PG_Ns.SetValue(0);
        chain.PGC_GI.CI_SRP_Ns.SetValue(10);
        chain.CI_Array.SetNumofElements(10);
        for (int c = 0; c < 10; ++c) {
            const bool marker = p < 49 && c == 0;
            // The 49 markers here and the 50 above make 99; the 990 entry points here and the 1008
            // above make 1998.
            LargestCell(chain.CI_Array[c], (p * 10 + c) % kLargestVobs + 1, true, marker);
        }
    }

    AddItemTexts(m, 99);

    // Five manufacturer entries of 2000 bytes.
    auto& mn = r.MNFIT;
    r.RTR_VMGI.VMGI_MAT.MNFIT_SA.SetValue(1);
    mn.MNFITI.MNFI_Ns.SetValue(5);
    mn.MNFI_SRP_Array.SetNumofElements(5);
    mn.MNFI_Array.SetNumofElements(5);
    for (int i = 0; i < 5; ++i) {
        auto& mnfi = mn.MNFI_Array[i];
        mnfi.MNF_ID.SetString(("maker " + std::to_string(i)).c_str());
        for (auto* f : {&mnfi.MNFI_REC_TM.Year, &mnfi.MNFI_REC_TM.Month, &mnfi.MNFI_REC_TM.Day})
            f->SetValue(f == &mnfi.MNFI_REC_TM.Year ? 2024 : 1);
        mnfi.MNFI_REC_TM.Hour.SetValue(0);
        mnfi.MNFI_REC_TM.Minute.SetValue(0);
        mnfi.MNFI_REC_TM.Second.SetValue(0);
        mnfi.MNFI_DT.SetSize(2000);
        std::memset(mnfi.MNFI_DT.GetData(), i, 2000);
        mnfi.MNFI_DT.SetValid();
    }
    // The edits above go straight to the nodes, so the manager is told here that the tree has
    // changed.
    m.dirty = 1;
}

}  // namespace vr::ifo::testing

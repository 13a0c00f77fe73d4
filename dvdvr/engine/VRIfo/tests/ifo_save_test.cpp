#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/ifo_manager.h"

namespace vr::ifo {
namespace {

std::vector<uint8_t> Sample() {
    std::ifstream in(VRIFO_TEST_DATA "/dvdvrconv_VR_MANGR.IFO", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SaveImage : public ::testing::Test {
protected:
    Result Load(const std::vector<uint8_t>& image) {
        return m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0);
    }
    // Saves whatever the tree holds.
    std::vector<uint8_t> Save() {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = -1;
        m.dirty = 1;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        out.resize(size_t(std::max(size, 0)));
        return out;
    }

    VrDiscHandle disc{};
    CIfoManager m;
};

TEST_F(SaveImage, PublicSampleSavesAsStoredAndRoundTrips) {
    const auto sample = Sample();
    ASSERT_EQ(Load(sample), kOk);
    const auto saved = Save();
    ASSERT_EQ(saved.size(), sample.size());
    // Two places differ: STILL_TM 0 loads as 1, and every save stamps this
    // engine's identifier as LAST_MNF_ID.
    const uint32_t mnfit = uint32_t(sample[356] << 24 | sample[357] << 16 | sample[358] << 8 | sample[359]);
    EXPECT_EQ(sample[66], 0);
    EXPECT_EQ(saved[66], 1);
    for (size_t i = 0; i < sample.size(); ++i) {
        if (i != 66 && (i < mnfit + 6 || i >= mnfit + 38)) {
            EXPECT_EQ(saved[i], sample[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::string(saved.begin() + mnfit + 6, saved.begin() + mnfit + 6 + 24), kEngineMnfId);

    ASSERT_EQ(Load(saved), kOk);
    EXPECT_EQ(Save(), saved);
}

TEST_F(SaveImage, EmptyTreeBecomesACompleteImage) {
    ASSERT_EQ(m.CreateEmptyIfo(3, nullptr, 0), kOk);
    m.discHandle = &disc;
    const auto image = Save();
    ASSERT_GE(image.size(), 512u + 8 + 8 + 8 + 4 + 205);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 12), "DVD_RTR_VMG0");
    EXPECT_EQ(image[33], 0x11);
    const size_t mnfit = size_t(image[356] << 24 | image[357] << 16 | image[358] << 8 | image[359]);
    EXPECT_EQ(image.size() - mnfit, 205u);
    EXPECT_EQ(image[mnfit + 38] << 8 | image[mnfit + 39], 40);
    EXPECT_EQ(image.back(), 0x01);

    ASSERT_EQ(Load(image), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 3);
    EXPECT_EQ(m.root->MNFIT.MNFI_Array[0].MNFI_DT.GetLength(), 128);
    EXPECT_EQ(Save(), image);
}

TEST_F(SaveImage, NeverWritesPastTheBuffer) {
    ASSERT_EQ(Load(Sample()), kOk);
    std::vector<uint8_t> out(600, 0xEE);
    int32_t size = -1;
    EXPECT_EQ(m.SaveImageBlocks(out.data(), 512, &size), kErrNavData);
    EXPECT_EQ(size, -1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 512, out.end()), std::vector<uint8_t>(88, 0xEE));
    EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 3);  // the tree is kept
}

}  // namespace
}  // namespace vr::ifo

#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

// The sample disc with what a saved image needs (time maps, one playlist
// with its chain, an item text) goes through save, load, save, load, save.
class SaveSampleDisc : public testing::SampleDisc {};

TEST_F(SaveSampleDisc, MoviesStillsPlaylistsAndTextsRoundTrip) {
    auto& r = *m.root;
    r.M_AVFIT.M_AVFITI.M_AVFI_Ns.SetValue(1);
    r.S_AVFIT.S_AVFITI.S_AVFI_Ns.SetValue(1);
    r.RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.SetValue(1);
    r.RTR_VMGI.PL_SRPT.PL_SRP_Array.SetNumofElements(1);
    r.RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PRM_TXTI.TXTI_ASCII.SetString("list");
    r.UD_PGCIT.UD_PGCI_Array.SetNumofElements(1);
    r.ORG_PGCI.PGI_Array[0].PRM_TXTI.TXTI_ASCII.SetString("first");
    r.ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(1);
    r.RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(1);
    r.TXTDT_MG.TXTDTI.CHRS.SetValue(0x11);
    ASSERT_EQ(r.TXTDT_MG.IT_TXT_Array.SetNumofElements(1), 1);
    r.TXTDT_MG.IT_TXT_Array[0].SetSize(5);
    const uint8_t text[] = {0x30, 3, 'a', 'b', 'c'};
    std::memcpy(r.TXTDT_MG.IT_TXT_Array[0].GetData(), text, 5);
    r.TXTDT_MG.IT_TXT_Array[0].SetValid();
    for (int v = 1; v <= 2; ++v) {
        auto tmap = testing::List<VrTmapEntry>(kTagTmapEntry, {{1, 0, 0}});
        ASSERT_EQ(VrTaggedListRef(*FindListKind(kTagTmapEntry), Vob(v).tmap).Assign(testing::Head(tmap)), kOk);
    }
    Vob(2).ADR_OFS = 300;

    VrDiscHandle disc{};
    m.discHandle = &disc;
    auto save = [&] {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = -1;
        m.dirty = 1;
        m.state = kStateWritable;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        out.resize(size_t(std::max(size, 0)));
        return out;
    };
    auto load = [&](const std::vector<uint8_t>& image) {
        return m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0);
    };
    // The disc holds 525/60 and 625/50 streams, so it loads write protected.
    const auto first = save();
    EXPECT_EQ(load(first), kErrWriteProtected);
    EXPECT_EQ(m.tvSystem, 2);
    const auto second = save();
    ASSERT_EQ(load(second), kErrWriteProtected);
    EXPECT_EQ(save(), second);

    // What the image carried.
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 2);
    EXPECT_EQ(m.Caches()->mVobi->count, 2u);
    EXPECT_EQ(Picture(4).MAP_TY, 3);
    EXPECT_EQ(Picture(4).aaEntryNumber, 1);
    EXPECT_EQ(m.Caches()->sAagi->count, 1u);
    EXPECT_TRUE(m.root->ORG_PGCI.PGI_Array[0].PRM_TXTI.TXTI_ASCII.IsEqualText("first"));
    EXPECT_TRUE(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PRM_TXTI.TXTI_ASCII.IsEqualText("list"));
    EXPECT_EQ(m.GetCellsDuration(1, 1, -1, 0), 30);
    EXPECT_EQ(m.GetCellsDuration(0, 1, -1, 0), 150);
    EXPECT_EQ(m.GetCellsDuration(0, 2, -1, 0), 60 + 30 + 50 + 50);
    ASSERT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 1);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array[0].GetData()[4], 'c');
    EXPECT_EQ(m.root->ORG_PGCI.CI_Array[2].S_CI.S_C_EPI_Array[0].S_VOB_ENTN.GetValue(), 3);
}

}  // namespace
}  // namespace vr::ifo

#include "dvdvr/engine/VRIfo/tests/largest_disc.h"

namespace vr::ifo {
namespace {

TEST(SaveLargestDisc, RoundTripsByteForByte) {
    CIfoManager m;
    VrDiscHandle disc{};
    testing::BuildLargestDisc(m);
    m.discHandle = &disc;
    auto save = [&] {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = -1;
        m.dirty = 1;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        out.resize(size_t(std::max(size, 0)));
        return out;
    };
    const auto first = save();
    ASSERT_GT(first.size(), 300000u);
    ASSERT_EQ(m.LoadIfo(&disc, first.data(), int32_t(first.size()), kOk, 0), kOk);
    EXPECT_EQ(m.epCount, 1998);
    EXPECT_EQ(m.userMarkerCount, 99);
    EXPECT_EQ(m.root->ORG_PGCI.CI_Array.GetCount(), 1998);
    EXPECT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 99);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 99);
    EXPECT_EQ(m.root->MNFIT.MNFI_Array[4].MNFI_DT.GetLength(), 2000);
    EXPECT_EQ(save(), first);
}

}  // namespace
}  // namespace vr::ifo

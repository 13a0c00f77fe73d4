/*
 * Checks that saving a navigation tree and loading the image again loses nothing, mostly by
 * comparing whole images byte for byte. SaveImage starts from stored images, an empty tree or the
 * largest disc, while SaveSampleDisc starts from the in-memory sample tree, which Prepare must
 * complete before the first save. Loading may normalise or cut data, so the usual proof is that an
 * image which has been through a load is saved again unchanged. The manager m is shared by the
 * loads and saves of a test, and each load replaces the tree that the next save writes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "dvdvr/engine/VRIfo/big_endian.h"
#include "dvdvr/engine/VRIfo/ifo_manager.h"
#include "dvdvr/engine/VRIfo/tests/largest_disc.h"
#include "dvdvr/engine/VRIfo/tests/sample_disc.h"

namespace vr::ifo {
namespace {

class SaveImage : public ::testing::Test {
protected:
    // Passes the fixture's disc handle to the manager. Tests that build the tree in memory have no
    // such step and set m.discHandle themselves before saving.
    Result Load(const std::vector<uint8_t>& image) {
        return m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0);
    }
    // Saves whatever the tree holds.
    std::vector<uint8_t> Save() {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = -1;
        // Marks the tree as changed by hand, since the tests edit fields directly or save straight
        // after a load.
        m.dirty = 1;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        // Trims the buffer to the reported size. The clamp keeps a failed save, which can leave
        // size at -1, from becoming a huge unsigned length.
        out.resize(size_t(std::max(size, 0)));
        return out;
    }

    VrDiscHandle disc{};
    CIfoManager m;
};

TEST_F(SaveImage, PublicSampleSavesAsStoredAndRoundTrips) {
    const auto sample = testing::PublicSample();
    ASSERT_EQ(Load(sample), kOk);
    const auto saved = Save();
    ASSERT_EQ(saved.size(), sample.size());
    // Two places differ: STILL_TM 0 loads as 1, and every save stamps this
    // engine's identifier as LAST_MNF_ID.
    const uint32_t mnfit = uint32_t(sample[356] << 24 | sample[357] << 16 | sample[358] << 8 | sample[359]);
    EXPECT_EQ(sample[66], 0);
    EXPECT_EQ(saved[66], 1);
    // Skips byte 66 and the 32 bytes of the identifier field at mnfit + 6 to mnfit + 37; every
    // other byte must match the stored sample.
    for (size_t i = 0; i < sample.size(); ++i) {
        if (i != 66 && (i < mnfit + 6 || i >= mnfit + 38)) {
            EXPECT_EQ(saved[i], sample[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::string(saved.begin() + mnfit + 6, saved.begin() + mnfit + 6 + 24), kEngineMnfId);

    // The two differences arise only once: the saved image already holds both new values, so
    // another load and save reproduces it exactly.
    ASSERT_EQ(Load(saved), kOk);
    EXPECT_EQ(Save(), saved);
}

TEST_F(SaveImage, EmptyTreeBecomesACompleteImage) {
    // The 3 is the still time, read back below as STILL_TM after the round trip.
    ASSERT_EQ(m.CreateEmptyIfo(3, nullptr, 0), kOk);
    m.discHandle = &disc;
    const auto image = Save();
    ASSERT_GE(image.size(), 512u + 8 + 8 + 8 + 4 + 205);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 12), "DVD_RTR_VMG0");
    EXPECT_EQ(image[33], 0x11);
    const size_t mnfit = size_t(image[356] << 24 | image[357] << 16 | image[358] << 8 | image[359]);
    // The manufacturer table is the last part of the image, so its length is whatever follows its
    // start address.
    EXPECT_EQ(image.size() - mnfit, 205u);
    EXPECT_EQ(image[mnfit + 38] << 8 | image[mnfit + 39], 40);
    EXPECT_EQ(image.back(), 0x01);

    ASSERT_EQ(Load(image), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 3);
    EXPECT_EQ(m.root->MNFIT.MNFI_Array[0].MNFI_DT.GetLength(), 128);
    EXPECT_EQ(Save(), image);
}

// A manufacturer entry longer than the engine keeps is cut on load; the
// save writes the addresses and lengths of what it kept.
TEST_F(SaveImage, CutManufacturerEntryStillSaves) {
    auto image = testing::PublicSample();
    const size_t mnfit = LoadBE32(&image[356]);
    image.insert(image.end(), 0x3000, 0x22);  // the last entry grows
    // The table's end address is an offset from the table's start to its last byte, hence the - 1.
    // It has to grow with the image for the added bytes to belong to the last entry.
    StoreBE32(&image[mnfit + 2], uint32_t(image.size() - mnfit - 1));
    // kErrRepaired still leaves a usable tree. The entry gained 0x3000 bytes but only 0x2800 are
    // kept in all.
    ASSERT_EQ(Load(image), kErrRepaired);
    const auto& entries = m.root->MNFIT.MNFI_Array;
    ASSERT_EQ(entries[entries.GetCount() - 1].MNFI_DT.GetLength(), 0x2800);

    const auto saved = Save();
    ASSERT_GT(saved.size(), 512u);
    const size_t savedMnfit = LoadBE32(&saved[356]);
    EXPECT_EQ(LoadBE32(&saved[savedMnfit + 2]), saved.size() - savedMnfit - 1);
    // The rewritten addresses now fit the shortened entry, so this load needs no repair.
    ASSERT_EQ(Load(saved), kOk);
    EXPECT_EQ(Save(), saved);
}

TEST_F(SaveImage, NeverWritesPastTheBuffer) {
    ASSERT_EQ(Load(testing::PublicSample()), kOk);
    // The save is told of 512 bytes although the vector holds 600. The 88 bytes beyond the limit
    // keep their 0xEE fill unless something writes past it.
    std::vector<uint8_t> out(600, 0xEE);
    int32_t size = -1;
    EXPECT_EQ(m.SaveImageBlocks(out.data(), 512, &size), kErrNavData);
    // A failed save leaves the caller's size as it was.
    EXPECT_EQ(size, -1);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 512, out.end()), std::vector<uint8_t>(88, 0xEE));
    EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 3);  // the tree is kept
}

}  // namespace
}  // namespace vr::ifo

namespace vr::ifo {
namespace {

// Takes m and its tree from SampleDisc, so the first save writes data that never came from an
// image.
class SaveSampleDisc : public testing::SampleDisc {
protected:
    // What a saved image needs: the AV files present, time maps, VOB 2
    // behind VOB 1, and one playlist with its chain.
    void Prepare() {
        // The file counts, the playlist count and the two playlist arrays are set together,
        // because a count must agree with the elements behind it. The function returns void since
        // ASSERT_EQ can only be used in such functions.
        auto& r = *m.root;
        r.M_AVFIT.M_AVFITI.M_AVFI_Ns.SetValue(1);
        r.S_AVFIT.S_AVFITI.S_AVFI_Ns.SetValue(1);
        r.RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.SetValue(1);
        r.RTR_VMGI.PL_SRPT.PL_SRP_Array.SetNumofElements(1);
        r.UD_PGCIT.UD_PGCI_Array.SetNumofElements(1);
        for (int v = 1; v <= 2; ++v) {
            auto tmap = testing::List<VrTmapEntry>(kTagTmapEntry, {{1, 0, 0}});
            ASSERT_EQ(VrTaggedListRef(*FindListKind(kTagTmapEntry), Vob(v).tmap).Assign(testing::Head(tmap)), kOk);
        }
        // 300 is the data size of VOB 1 in the sample, so VOB 2 begins right where VOB 1 ends.
        Vob(2).ADR_OFS = 300;
        m.discHandle = &disc;
    }
    std::vector<uint8_t> Save() {
        std::vector<uint8_t> out(kIfoImageMax);
        int32_t size = -1;
        m.dirty = 1;
        // Loading this disc ends in kErrWriteProtected, so the state is set back to writable
        // before each save.
        m.state = kStateWritable;
        EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
        out.resize(size_t(std::max(size, 0)));
        return out;
    }
    Result Load(const std::vector<uint8_t>& image) {
        return m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0);
    }

    VrDiscHandle disc{};
};

// The sample disc with an item text goes through save, load, save, load,
// save.
TEST_F(SaveSampleDisc, MoviesStillsPlaylistsAndTextsRoundTrip) {
    Prepare();
    auto& r = *m.root;
    r.RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PRM_TXTI.TXTI_ASCII.SetString("list");
    r.ORG_PGCI.PGI_Array[0].PRM_TXTI.TXTI_ASCII.SetString("first");
    // Links program 1 to the first item text, which is added below.
    r.ORG_PGCI.PGI_Array[0].IT_TXT_SRPN.SetValue(1);
    r.RTR_VMGI.VMGI_MAT.TXTDT_MG_SA.SetValue(1);
    r.TXTDT_MG.TXTDTI.CHRS.SetValue(0x11);
    ASSERT_EQ(r.TXTDT_MG.IT_TXT_Array.SetNumofElements(1), 1);
    r.TXTDT_MG.IT_TXT_Array[0].SetSize(5);
    const uint8_t text[] = {0x30, 3, 'a', 'b', 'c'};
    std::memcpy(r.TXTDT_MG.IT_TXT_Array[0].GetData(), text, 5);
    r.TXTDT_MG.IT_TXT_Array[0].SetValid();

    // The disc holds 525/60 and 625/50 streams, so it loads write protected.
    const auto first = Save();
    EXPECT_EQ(Load(first), kErrWriteProtected);
    // 2 stands for a disc that mixes both TV systems.
    EXPECT_EQ(m.tvSystem, 2);
    // The first image is not compared with this one. Only from here on must a load and save repeat
    // the bytes.
    const auto second = Save();
    ASSERT_EQ(Load(second), kErrWriteProtected);
    EXPECT_EQ(Save(), second);

    // What the image carried.
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 2);
    EXPECT_EQ(m.Caches()->mVobi->count, 2u);
    EXPECT_EQ(Picture(4).MAP_TY, 3);
    EXPECT_EQ(Picture(4).aaEntryNumber, 1);
    EXPECT_EQ(m.Caches()->sAagi->count, 1u);
    EXPECT_TRUE(m.root->ORG_PGCI.PGI_Array[0].PRM_TXTI.TXTI_ASCII.IsEqualText("first"));
    EXPECT_TRUE(m.root->RTR_VMGI.PL_SRPT.PL_SRP_Array[0].PRM_TXTI.TXTI_ASCII.IsEqualText("list"));
    // The same durations as in the unsaved sample: 30 for the playlist, 150 and 190 for the
    // programs. They show that cells, VOBs and stills are still linked correctly.
    EXPECT_EQ(m.GetCellsDuration(1, 1, -1, 0), 30);
    EXPECT_EQ(m.GetCellsDuration(0, 1, -1, 0), 150);
    EXPECT_EQ(m.GetCellsDuration(0, 2, -1, 0), 60 + 30 + 50 + 50);
    ASSERT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 1);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array[0].GetData()[4], 'c');
    EXPECT_EQ(m.root->ORG_PGCI.CI_Array[2].S_CI().S_C_EPI_Array[0].S_VOB_ENTN.GetValue(), 3);
}

// Reserved bits set in an image come back unchanged from load and save.
TEST_F(SaveSampleDisc, ReservedBitsSurviveLoadAndSave) {
    Prepare();
    // The image to be altered has itself been through a load and save, so the bits set below are
    // the only thing that can make the final comparison fail.
    const auto first = Save();
    ASSERT_EQ(Load(first), kErrWriteProtected);
    auto image = Save();
    const size_t org = LoadBE32(&image[304]), movies = LoadBE32(&image[256]), stills = LoadBE32(&image[260]);
    // The first still VOB group: its pointer follows the one still stream
    // record (54 bytes) and the group count.
    const size_t group = stills + LoadBE32(&image[stills + 8 + 54 + 2]);
    struct Row {
        const char* what;
        size_t at;
        uint8_t bits;
    };
    const Row rows[] = {{"PG_TY of program 1", org + 5, 0x05},
                        {"V_ATR of movie stream 1", movies + 9, 0x05},
                        {"V_ATR of still stream 1", stills + 9, 0x03},
                        {"S_VOG_GI reserved bytes", group + 16, 0xBE},
                        {"S_VOG_GI reserved bytes", group + 17, 0xEF}};
    for (const Row& r : rows) {
        // Each bit must be clear beforehand, otherwise setting it would change nothing and the row
        // would prove nothing.
        ASSERT_EQ(image[r.at] & r.bits, 0) << r.what;
        image[r.at] |= r.bits;
    }
    ASSERT_EQ(Load(image), kErrWriteProtected);
    const auto saved = Save();
    for (const Row& r : rows) EXPECT_EQ(saved[r.at], image[r.at]) << r.what;
    // Beyond the altered bytes, the whole image must match, so keeping the bits may not disturb
    // their neighbours.
    EXPECT_TRUE(saved == image);
}

TEST_F(SaveImage, LargestDiscRoundTripsByteForByte) {
    testing::BuildLargestDisc(m);
    m.discHandle = &disc;
    const auto first = Save();
    // Guards against a nearly empty image, which would also round-trip without error.
    ASSERT_GT(first.size(), 300000u);
    ASSERT_EQ(Load(first), kOk);
    // The counts are read from the loaded tree, so entries dropped by the load show up here by
    // name and not just as differing bytes.
    EXPECT_EQ(m.epCount, 1998);
    EXPECT_EQ(m.userMarkerCount, 99);
    EXPECT_EQ(m.root->ORG_PGCI.CI_Array.GetCount(), 1998);
    EXPECT_EQ(m.root->UD_PGCIT.UD_PGCI_Array.GetCount(), 99);
    EXPECT_EQ(m.root->TXTDT_MG.IT_TXT_Array.GetCount(), 99);
    EXPECT_EQ(m.root->MNFIT.MNFI_Array[4].MNFI_DT.GetLength(), 2000);
    EXPECT_EQ(Save(), first);
}

}  // namespace
}  // namespace vr::ifo

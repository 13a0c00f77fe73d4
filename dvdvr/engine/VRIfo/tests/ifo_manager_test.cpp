/*
 * Checks the manager's own rules around the image: when writing is allowed, what a blank disc
 * holds, and how loading and saving change state, dirty flag and tree. Most of these tests swap in
 * a small test codec whose results can be set, so the manager's decisions are seen apart from real
 * parsing. State and dirty flag together decide the outcome: the state can forbid writing, and the
 * flag marks changes that a save still has to write.
 */
#include "dvdvr/engine/VRIfo/ifo_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dvdvr/engine/VRIfo/tests/test_image_codec.h"

namespace vr::ifo {
namespace {

using testing::InstallTestCodec;
using testing::TestImage;

// Copies the field so that it can be compared with an expected vector, length included.
std::vector<uint8_t> FieldBytes(const CNDByteArray& field) {
    return std::vector<uint8_t>(field.GetData(), field.GetData() + field.GetLength());
}

// The stored identifier is 32 bytes wide, with the name at the front and zeros behind it, so the
// name may not be longer than that.
std::vector<uint8_t> EngineMnfId() {
    std::vector<uint8_t> id(32, 0);
    std::memcpy(id.data(), kEngineMnfId, std::strlen(kEngineMnfId));
    return id;
}

TEST(IfoManager, WriteCheckAndLoadStatusFollowStateAndDirtyFlag) {
    struct Row {
        int32_t state, dirty;
        Result writable, status;
    };
    CIfoManager m;
    // The dirty flag shows only in the load status and only while the disc is writable; a
    // protected or read-only state hides it. The unknown state 5 forbids writing but does not
    // change the load status.
    for (const Row& r : std::vector<Row>{{0, 0, kOk, kOk},
                                         {0, 1, kOk, kErrRepaired},
                                         {1, 0, kErrWriteProtected, kErrWriteProtected},
                                         {1, 1, kErrWriteProtected, kErrWriteProtected},
                                         {16, 1, kErrReadOnly, kErrReadOnly},
                                         {5, 0, kErrNavData, kOk}}) {
        m.state = r.state;
        m.dirty = r.dirty;
        EXPECT_EQ(m.CheckWritable(), r.writable) << r.state << "/" << r.dirty;
        EXPECT_EQ(m.GetLoadStatus(), r.status) << r.state << "/" << r.dirty;
    }
}

TEST(IfoManager, EmptyTreeHoldsOnlyTheManagerDataOfABlankDisc) {
    CIfoManager m;
    EXPECT_EQ(m.tvSystem, kTvNotSet);
    // Start from a protected disc to show that a new tree makes the manager writable again.
    m.state = kStateWriteProtected;
    const VrTimeZone tz{0, 60};
    ASSERT_EQ(m.CreateEmptyIfo(3, &tz, 0x11), kOk);
    EXPECT_EQ(m.state, kStateWritable);
    EXPECT_EQ(m.dirty, 1);
    ASSERT_TRUE(m.Caches());
    EXPECT_EQ(m.Caches()->mVobi, nullptr);

    const auto& mat = m.root->RTR_VMGI.VMGI_MAT;
    EXPECT_TRUE(mat.VMG_ID.IsEqualText("DVD_RTR_VMG0"));
    EXPECT_EQ(mat.VERN.GetValue(), 0x11);
    EXPECT_EQ(mat.TM_ZONE.TZ_TY.GetValue(), 0u);
    EXPECT_EQ(mat.TM_ZONE.TZ_OFFSET.GetValue(), 60u);
    EXPECT_EQ(mat.STILL_TM.GetValue(), 3);
    EXPECT_EQ(mat.CHRS.GetValue(), 0x11);
    // 255 and 0xFFFF stand for no place, so a blank disc has neither a resume point nor a
    // representative picture.
    for (const auto* marker : {&mat.RSM_MRKI.PGCN, &mat.RSM_MRKI.PGN, &mat.DISC_REP_PICTI.PGCN,
                               &mat.DISC_REP_PICTI.PGN})
        EXPECT_EQ(marker->GetValue(), 255);
    EXPECT_EQ(mat.RSM_MRKI.CN.GetValue(), 0xFFFF);
    EXPECT_EQ(FieldBytes(mat.RSM_MRKI.MRK_PT), std::vector<uint8_t>(6, 0xFF));
    EXPECT_EQ(FieldBytes(mat.DISC_REP_PICTI.REP_PICT_CREATE_TM), std::vector<uint8_t>(5, 0xFF));
    EXPECT_EQ(mat.RSM_MRKI.MRK_PT.PTM_base.GetValue(), 0xFFFFFFFFu);
    EXPECT_EQ(FieldBytes(mat.reserved6), std::vector<uint8_t>(152, 0));
    EXPECT_EQ(m.root->ORG_PGCI.PGC_GI.PG_Ns.GetValue(), 0);
    EXPECT_EQ(m.root->RTR_VMGI.PL_SRPT.PL_SRPTI.PL_SRP_Ns.GetValue(), 0);

    const auto& mnfit = m.root->MNFIT;
    EXPECT_EQ(mnfit.MNFITI.MNFI_Ns.GetValue(), 1);
    // The one record starts at 2 + 4 + 32 + 2 = 40 and takes 32 + 5 + 128 = 165 bytes, so its last
    // byte is 40 + 165 - 1 = 204.
    EXPECT_EQ(mnfit.MNFITI.MNFIT_EA.GetValue(), 204u);
    EXPECT_EQ(FieldBytes(mnfit.MNFITI.LAST_MNF_ID), EngineMnfId());
    ASSERT_EQ(mnfit.MNFI_Array.GetCount(), 1);
    EXPECT_EQ(mnfit.MNFI_SRP_Array[0].MNFI_SA.GetValue(), 40);
    EXPECT_EQ(FieldBytes(mnfit.MNFI_Array[0].MNF_ID), EngineMnfId());
    EXPECT_EQ(FieldBytes(mnfit.MNFI_Array[0].MNFI_DT), std::vector<uint8_t>(128, 0x01));
    // The recording time comes from the system clock, so only a lower bound can be checked.
    EXPECT_GE(mnfit.MNFI_Array[0].MNFI_REC_TM.Year.GetValue(), 2024u);

    // A second empty tree replaces the first one with its caches.
    ASSERT_EQ(m.CreateEmptyIfo(5, nullptr, 0), kOk);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 5);
    // Without a time zone from the caller the offset becomes 540.
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.TM_ZONE.TZ_OFFSET.GetValue(), 540u);
}

TEST(IfoManager, LoadSetsTheStateFromTheMountAndTheReader) {
    PiDiscHandle fsDisc{kFsDiscHandleTag, 56, 0, 3, 1, 0, {}};
    VrDiscHandle disc{kTagDiscHandle, sizeof(VrDiscHandle), 0, &fsDisc, nullptr, nullptr, nullptr, 0, 0};
    const auto image = TestImage(4, 1);
    struct Row {
        uint32_t openMode;
        Result fsRead, reader, want;
    };
    CIfoManager m;
    auto& codec = InstallTestCodec(m);
    // Open mode 1 makes the disc read only, and a mismatch warning from the file system protects
    // it even when the reader succeeds. Repair and write protection pass through from the reader,
    // while another failure such as kErrNoMemory comes out as kErrNavData.
    for (const Row& r : std::vector<Row>{{3, kOk, kOk, kOk},
                                         {1, kOk, kOk, kErrReadOnly},
                                         {3, kFsWarnNavMismatch, kOk, kErrWriteProtected},
                                         {3, kOk, kErrRepaired, kErrRepaired},
                                         {3, kOk, kErrWriteProtected, kErrWriteProtected},
                                         {3, kOk, kErrNoMemory, kErrNavData}}) {
        fsDisc.openMode = r.openMode;
        codec.loadResult = r.reader;
        EXPECT_EQ(m.LoadIfo(&disc, image.data(), int32_t(image.size()), r.fsRead, 0), r.want) << std::hex << r.reader;
        // The disc becomes the current one even when its image cannot be read.
        EXPECT_TRUE(m.IsCurrentDisc(&disc));
        // The test image carries still time 4. After an error it is 0, because the tree is empty.
        EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), r.want == kErrNavData ? 0 : 4);
    }
    EXPECT_EQ(m.LoadIfo(&disc, image.data(), 5, kOk, 0), kErrNavData);
}

TEST(IfoManager, SaveWritesOnlyPendingChangesOfItsOwnDiscAndKeepsTheTree) {
    VrDiscHandle disc{}, other{};
    CIfoManager m;
    auto& codec = InstallTestCodec(m);
    const auto image = TestImage(4);
    ASSERT_EQ(m.LoadIfo(&disc, image.data(), int32_t(image.size()), kOk, 0), kOk);
    // SaveIfo gets no buffer length, so the buffer must have room for the largest image.
    std::vector<uint8_t> out(kIfoImageMax);
    int32_t size = -1;
    // Nothing is pending, so the save succeeds with size 0 and does not call the codec.
    EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(codec.saves, 0);

    m.root->RTR_VMGI.VMGI_MAT.STILL_TM.SetValue(7);
    m.dirty = 1;
    EXPECT_EQ(m.SaveIfo(&other, out.data(), &size), kErrParam);
    // A failed save must keep both the tree and the dirty flag. The next save writes although
    // nobody marks the change again.
    codec.saveResult = kErrNavData;
    EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kErrNavData);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 7);
    codec.saveResult = kOk;
    EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kOk);
    EXPECT_EQ(size, testing::kTestImageSize);
    // The test format keeps the still time in byte 12, which shows that the changed value was
    // written.
    EXPECT_EQ(out[12], 7);
    EXPECT_EQ(m.root->RTR_VMGI.VMGI_MAT.STILL_TM.GetValue(), 7);

    m.state = kStateWriteProtected;
    EXPECT_EQ(m.SaveIfo(&disc, out.data(), &size), kErrWriteProtected);
    // The size of the earlier save must not remain after a refusal, or a caller could take it for
    // valid output.
    EXPECT_EQ(size, 0);
}

}  // namespace
}  // namespace vr::ifo
